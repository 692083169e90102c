// The table file: header, descriptors, records, the end marker, damaged layouts and the share
// modes of the connect modes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dbf/dbf_table_image.h"
#include "error_message.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t CountOnDisk(const std::string& path) {
  std::string bytes = ReadBytes(path);
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 + i])) << (8 * i);
  return count;
}

// Every record from the first on; the C field of each.
std::vector<std::string> ReadAll(TDBFDBase& table) {
  std::vector<std::string> texts;
  table.Reopen(true, false);
  for (table.First(); !table.IsEof(); table.Next()) {
    if (!table.ReadRecord()) break;
    texts.emplace_back(table.GetFieldText(0));
  }
  return texts;
}

TEST(DBFTableFile, ShortHeader) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", std::string(20, '\x03'));
  EXPECT_EQ(MessageOf([&] { OpenTable(folder.Path(), "t.dbf", dfdBaseIII); }),
            "Error reading file header: " + path + "\r\nFile size: 20, readed: 20");
}

TEST(DBFTableFile, Descriptors) {
  TempFolder folder;
  // A header length that covers two of three descriptors ends the list there, without a terminator.
  DbfImage cut(0x03, {{"A", 'C', 2}, {"B", 'C', 2}, {"C", 'C', 2}});
  cut.HeaderLength = 32 + 2 * 32;
  folder.Write("cut.dbf", cut.Bytes());
  auto table = OpenTable(folder.Path(), "cut.dbf", dfdBaseIII);
  ASSERT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->GetFieldName(1), "B");

  // An 11-character name fills its bytes without a NUL.
  folder.Write("long.dbf", DbfImage(0x03, {{"ABCDEFGHIJK", 'C', 3}, {"X", 'N', 4}}).Record("abc  12").Bytes());
  table = OpenTable(folder.Path(), "long", dfdBaseIII);  // ".DBF" added, found whatever its case
  EXPECT_EQ(table->GetFileName(), folder / "long.dbf");
  EXPECT_EQ(table->GetFieldName(0), "ABCDEFGHIJK");
  EXPECT_EQ(table->FieldInfo(1).Offset, 4);
  EXPECT_EQ(table->FindField("abcdefghijk"), 0);
  EXPECT_EQ(table->FindField("Y"), -1);
}

// A C field of 300 keeps the high byte of its width in its decimal count. The dialects with wide
// fields read it whole; the others read the length byte alone where the record length says so
// (45 bytes), and refuse the table where only the wide reading fills its records (301).
TEST(DBFTableFile, SixteenBitCharacterLengths) {
  TempFolder folder;
  DbfImage image(0x03, {{"WIDE", 'C', 300}, {"LAST", 'C', 5}});
  folder.Write("t.dbf", image.Bytes());
  image.RecordLength = 50;
  folder.Write("narrow.dbf", image.Bytes());
  struct Case {
    TDBFFormat Format;
    int32_t Length;  // of the wide table's field; 0: refused
  } cases[] = {{dfFoxPro2, 300}, {dfVisualFoxPro, 300}, {dfHiPerSix, 300}, {dfClipper, 300},
               {dfdBaseIII, 0},  {dfdBaseIV, 0},        {dfCodebase, 0}};
  for (const Case& c : cases) {
    if (c.Length == 0) {
      EXPECT_EQ(MessageOf([&] { OpenTable(folder.Path(), "t.dbf", c.Format); }),
                "Invalid record size (306): read as a table of type " + DBFFormatName(c.Format) +
                    ", its fields fill 50 bytes of each record; they fill all of them where the decimal counts of "
                    "its C fields are the high bytes of their widths, as Clipper and HiPer-Six keep C fields wider "
                    "than 255: DBFFormat=Clipper reads it so. " + (folder / "t.dbf"));
      auto table = OpenTable(folder.Path(), "narrow.dbf", c.Format);
      EXPECT_EQ(table->FieldInfo(0).Length, 44) << DBFFormatName(c.Format);
      EXPECT_EQ(table->FieldInfo(1).Offset, 45) << DBFFormatName(c.Format);
      continue;
    }
    auto table = OpenTable(folder.Path(), "t.dbf", c.Format);
    EXPECT_EQ(table->FieldInfo(0).Length, c.Length) << DBFFormatName(c.Format);
    EXPECT_EQ(table->FieldInfo(0).Decimals, 0) << DBFFormatName(c.Format);
    EXPECT_EQ(table->FieldInfo(1).Offset, 301) << DBFFormatName(c.Format);
  }
}

TEST(DBFTableFile, CodePageOfTheText) {
  TempFolder folder;
  DbfImage image(0x03, {{"\x86", 'C', 2}});  // cp866 "Ж" in the name and the value
  image.Record("\x86\xE0");                  // "Жр"
  image.Driver = 0x65;                       // cp866
  folder.Write("t.dbf", image.Bytes());
  struct Case {
    TDBFCodePage CodePage;
    bool UseFile;
    std::string Text, Name;
  } cases[] = {
      {dpDefault, true, "Жр", "Ж"},                       // the driver byte
      {dpWindowsANSILatin1, true, "†à", "†"},             // the option wins
      {dpDefault, false, "\x86\xE0", "\x86"},            // no encoding: the bytes as they are
      {dpWindowsANSILatin1, false, "\x86\xE0", "\x86"},
  };
  for (const Case& c : cases) {
    TDBFTableOptions options;
    options.CodePage = c.CodePage;
    options.UseFileCodepage = c.UseFile;
    auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
    EXPECT_EQ(ReadAll(*table), std::vector<std::string>{c.Text}) << c.CodePage << c.UseFile;
    EXPECT_EQ(table->GetFieldName(0), c.Name);
  }
  image.Driver = 0;  // no driver byte: no encoding unless the option names one
  folder.Write("t.dbf", image.Bytes());
  EXPECT_EQ(ReadAll(*OpenTable(folder.Path(), "t.dbf", dfdBaseIII)), std::vector<std::string>{"\x86\xE0"});
}

// Crafted files: the error, and what IgnoreBrokenTables makes of them.
TEST(DBFTableFile, DamagedLayouts) {
  TempFolder folder;
  std::vector<FieldSpec> fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}};
  struct Case {
    std::string Name;
    std::string Bytes;
    TDBFFormat Format;
    std::string Message;  // "%s" stands for the file
  };
  std::vector<Case> cases;
  {
    DbfImage image(0x03, fields);
    image.RecordLength = 12;
    cases.push_back({"sum", image.Bytes(), dfdBaseIII, "Invalid record size (12): %s"});
  }
  {
    DbfImage image(0xF5, {{"WIDE", 'C', 300}});
    image.RecordLength = 45;
    cases.push_back({"wide", image.Bytes(), dfFoxPro2, "Invalid record size (45): %s"});
  }
  {
    DbfImage image(0x03, fields);
    image.HeaderLength = 32;
    cases.push_back({"low", image.Bytes(), dfdBaseIII, "Invalid header size (32): %s"});
  }
  {
    DbfImage image(0x03, fields);
    image.HeaderLength = 4000;
    cases.push_back({"beyond", image.Bytes(), dfdBaseIII, "Invalid header size (4000): %s"});
  }
  {
    DbfImage image(0x03, fields);
    image.RecordLength = 0;
    cases.push_back({"zero", image.Bytes(), dfdBaseIII, "Invalid record size (0): %s"});
  }
  // The file ends inside the descriptors.
  cases.push_back({"torn", DbfImage(0x03, fields).Bytes().substr(0, 50), dfdBaseIII, "Invalid header size (97): %s"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = folder.Write(c.Name + ".dbf", c.Bytes);
    std::string message = c.Message;
    message.replace(message.find("%s"), 2, path);
    EXPECT_EQ(MessageOf([&] { OpenTable(folder.Path(), c.Name + ".dbf", c.Format); }), message);
    TDBFTableOptions options;
    options.IgnoreBrokenTables = true;
    auto table = OpenTable(folder.Path(), c.Name + ".dbf", c.Format, options);
    EXPECT_EQ(table->FieldCount(), 0);
    EXPECT_EQ(table->GetRecordCount(), 0);
    TVirtualValues none;
    EXPECT_EQ(MessageOf([&] { table->AppendRecord(none); }), message);  // never written
    EXPECT_EQ(ReadBytes(path), c.Bytes);
  }
}

TEST(DBFTableFile, FieldChecks) {
  TempFolder folder;
  struct Case {
    FieldSpec Field;
    std::string Message;  // "" when it opens; "%s" stands for the file
    std::string Ignoring;  // with IgnoreMetadataErrors
  } cases[] = {
      {{"PAY", 'B', 10}, "Type \"B\" of the field \"PAY\" is not allowed for a table of type dBaseIII (%s).", ""},
      {{"N", 'N', 33}, "Field \"N\" of type \"N\" has a wrong size 33 (%s).", ""},
      {{"N", 'N', 0}, "Field \"N\" of type \"N\" has a wrong size 0 (%s).", ""},
      {{"C", 'C', 255}, "Field \"C\" of type \"C\" has a wrong size 255 (%s).", ""},
      {{"D", 'D', 7}, "Field \"D\" of type \"D\" has a wrong size 7 (%s).", "Field \"D\" of type \"D\" has a wrong size 7 (%s)."},
      {{"D", 'D', 9}, "Field \"D\" of type \"D\" has a wrong size 9 (%s).", ""},
      {{"L", 'L', 2}, "Field \"L\" of type \"L\" has a wrong size 2 (%s).", ""},
      {{"M", 'M', 0}, "Field \"M\" of type \"M\" has a wrong size 0 (%s).", "Field \"M\" of type \"M\" has a wrong size 0 (%s)."},
      {{"P", 'P', 10}, "Field \"P\" of type \"P\" (picture) is not supported (%s).",
       "Field \"P\" of type \"P\" (picture) is not supported (%s)."},
      {{"X", 'X', 10}, "Unknown type X\r\n%s", "Unknown type X\r\n%s"},
      {{"Z", '\0', 10}, "Type \"0\" of the field \"Z\" is not allowed for a table of type dBaseIII (%s).",
       "Type \"0\" of the field \"Z\" is not allowed for a table of type dBaseIII (%s)."},
      {{"OK", 'C', 254}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Field.Name + " " + std::to_string(c.Field.Length));
    std::string path = folder.Write("t.dbf", DbfImage(0x03, {c.Field}).Bytes());
    auto expect = [&](std::string message, bool ignore) {
      if (!message.empty()) message.replace(message.find("%s"), 2, path);
      TDBFTableOptions options;
      options.IgnoreMetadataErrors = ignore;
      std::string got = MessageOf([&] { OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options); });
      EXPECT_EQ(got, message.empty() ? "<no exception>" : message) << "ignoring: " << ignore;
    };
    expect(c.Message, false);
    expect(c.Ignoring, true);
  }
}

TEST(DBFTableFile, AppendToEmptyTable) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 4}, {"QTY", 'N', 3}});
  std::string before = image.Bytes();
  std::string path = folder.Write("t.dbf", before);
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII);
  TVirtualValues values{TextValue("ab"), IntValue(7)};
  table->AppendRecord(values);
  table.reset();
  std::string after = ReadBytes(path);
  const size_t headerLength = 32 + 64 + 1;
  ASSERT_EQ(after.size(), headerLength + 8 + 1);
  EXPECT_EQ(after.substr(headerLength), " ab    7\x1A");
  EXPECT_EQ(CountOnDisk(path), 1u);
  EXPECT_EQ(after.substr(0, 4), before.substr(0, 4));  // version and date bytes unchanged
  EXPECT_EQ(after.substr(8, headerLength - 8), before.substr(8, headerLength - 8));
}

TEST(DBFTableFile, TornLastRecord) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 4}});
  image.Record("aaaa").Record("bbbb");
  image.Marker = false;
  std::string bytes = image.Bytes();
  folder.Write("t.dbf", bytes.substr(0, bytes.size() - 2));
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII);
  // The whole record is read; a change is refused, and the file stays as it is.
  EXPECT_EQ(ReadAll(*table), std::vector<std::string>{"aaaa"});
  EXPECT_EQ(table->GetRecordCount(), 1);
  table->SetRecNo(0);
  TVirtualValues values{TextValue("cccc")};
  const std::string refusal = "The record count 2 of " + folder / "t.dbf" + " does not fit its size " +
                              std::to_string(bytes.size() - 2) + ": the table is damaged";
  EXPECT_EQ(MessageOf([&] { table->UpdateRecord(values); }), refusal);
  EXPECT_EQ(MessageOf([&] { table->AppendRecord(values); }), refusal);
  table.reset();
  EXPECT_EQ(ReadBytes(folder / "t.dbf"), bytes.substr(0, bytes.size() - 2));
}

// A count of 10 over 8 records and the end marker: the 8 records are read; only a table open
// for writing repairs the count on disk.
TEST(DBFTableFile, CountBeyondTheRecords) {
  struct Case {
    TDBFConnectMode Mode;
    uint32_t OnDisk;
  } cases[] = {{cmExclusive, 8}, {cmShared, 10}, {cmUnsafe, 10}};
  for (const Case& c : cases) {
    TempFolder folder;
    DbfImage image(0x03, {{"NAME", 'C', 2}});
    for (int i = 0; i < 8; ++i) image.Record("r" + std::to_string(i));
    image.Count = 10;
    std::string bytes = image.Bytes();
    std::string path = folder.Write("t.dbf", bytes);
    TDBFTableOptions options;
    options.ConnectMode = c.Mode;
    auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
    std::vector<std::string> rows = ReadAll(*table);
    EXPECT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows.back(), "r7");
    EXPECT_EQ(table->GetRecordCount(), 8);
    EXPECT_EQ(CountOnDisk(path), c.OnDisk) << c.Mode;
    if (c.Mode != cmExclusive) {
      EXPECT_EQ(ReadBytes(path), bytes);
    }
    // The next write puts the repaired count on disk with the new record behind the eighth.
    TVirtualValues values{TextValue("r8")};
    table->AppendRecord(values);
    EXPECT_EQ(CountOnDisk(path), 9u);
    EXPECT_EQ(ReadAll(*table).back(), "r8");
  }
}

TEST(DBFTableFile, HugeCountOverASmallFile) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 2}});
  image.Record("aa").Record("bb");
  image.Count = 0x7FFFFFFF;
  folder.Write("t.dbf", image.Bytes());
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII);
  EXPECT_EQ(ReadAll(*table), (std::vector<std::string>{"aa", "bb"}));
  image.Marker = false;  // records that simply end
  image.Count = 0xFFFFFFFF;
  folder.Write("t.dbf", image.Bytes());
  EXPECT_EQ(ReadAll(*OpenTable(folder.Path(), "t.dbf", dfdBaseIII)), (std::vector<std::string>{"aa", "bb"}));
}

TEST(DBFTableFile, ShareModesWithAnotherProcess) {
  TempFolder folder;
  folder.Write("t.dbf", DbfImage(0x03, {{"NAME", 'C', 2}}).Record("aa").Bytes());
  auto inChild = [&](TDBFConnectMode mode, bool write) {
    return RunInChild([&] {
      TDBFTableOptions options;
      options.ConnectMode = mode;
      try {
        auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
        table->Reopen(!write, false);
        return 0;
      } catch (const platform::EFOpenError& e) {
        return e.ErrorCode() == kErrorSharingViolation ? 1 : 2;
      }
    });
  };
  TDBFTableOptions shared;
  auto reader = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, shared);
  reader->Reopen(true, false);
  EXPECT_EQ(inChild(cmShared, false), 0);   // readers share
  EXPECT_EQ(inChild(cmShared, true), 1);    // a writer is refused at once
  EXPECT_EQ(inChild(cmUnsafe, true), 1);
  EXPECT_EQ(inChild(cmExclusive, false), 1);
  reader.reset();
  TDBFTableOptions exclusive;
  exclusive.ConnectMode = cmExclusive;
  auto owner = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, exclusive);
  EXPECT_EQ(inChild(cmShared, false), 1);
  owner.reset();
  EXPECT_EQ(inChild(cmShared, true), 0);
}

// Records read ahead are never read stale after the table writes them.
TEST(DBFTableFile, WritesAreReadBack) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 2}});
  for (int i = 0; i < 5; ++i) image.Record("r" + std::to_string(i));
  folder.Write("t.dbf", image.Bytes());
  for (TDBFConnectMode mode : {cmExclusive, cmShared, cmUnsafe}) {
    TDBFTableOptions options;
    options.ConnectMode = mode;
    auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
    table->Reopen(false, false);
    EXPECT_EQ(ReadAll(*table).size(), 5u);
    table->SetRecNo(2);
    TVirtualValues values{TextValue("w" + std::to_string(mode))};
    table->UpdateRecord(values);
    table->SetRecNo(3);
    table->SetDeleted(true);
    table->SetRecNo(2);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_EQ(table->GetFieldText(0), "w" + std::to_string(mode));
    table->SetRecNo(3);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_TRUE(table->IsDeleted());
  }
}

// Outside cmExclusive records are read ahead only while one statement reads them in order: lookups
// of consecutive records, one statement each, read one record each, and a statement that reads on in
// order reads ahead.
TEST(DBFTableFile, ReadAheadFollowsTheOrderOfOneStatement) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 3}});
  for (int i = 0; i < 60; ++i) {
    std::string name = "r" + std::to_string(i);
    name.resize(3, ' ');
    image.Record(name);
  }
  folder.Write("t.dbf", image.Bytes());
  for (TDBFConnectMode mode : {cmShared, cmUnsafe}) {
    TDBFTableOptions options;
    options.ConnectMode = mode;
    auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
    bool row = false;
    for (int32_t recNo = 10; recNo < 14; ++recNo) {
      table->Reopen(true, false);
      table->SetRecNo(recNo);
      ASSERT_TRUE(table->ReadRecord());
      EXPECT_EQ(table->GetFieldText(0), "r" + std::to_string(recNo));
      EXPECT_FALSE(table->PeekRow(recNo + 1, row)) << "a lookup read ahead: record " << recNo << ", mode " << mode;
      table->Suspend();
    }
    table->Reopen(true, false);
    for (int32_t recNo = 20; recNo < 22; ++recNo) {
      table->SetRecNo(recNo);
      ASSERT_TRUE(table->ReadRecord());
    }
    EXPECT_TRUE(table->PeekRow(59, row)) << "reads in order are read ahead, mode " << mode;
    table->Suspend();
  }
}

// Outside cmExclusive a switch between reading and writing closes the files; the undo log of a
// table in a transaction stays with the table object.
TEST(DBFTableFile, ReopenSwitchesThroughCloseAndKeepsTheUndoLog) {
  TempFolder folder;
  folder.Write("t.dbf", DbfImage(0x03, {{"NAME", 'C', 2}}).Record("aa").Bytes());
  for (TDBFConnectMode mode : {cmShared, cmUnsafe, cmExclusive}) {
    TDBFTableOptions options;
    options.ConnectMode = mode;
    auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
    table->StartTransaction();
    table->Reopen(true, false);
    EXPECT_EQ(table->CurrentFileMode().Access,
              mode == cmExclusive ? platform::FileAccess::ReadWrite : platform::FileAccess::Read);
    table->SetRecNo(0);
    table->SetDeleted(true);
    EXPECT_EQ(table->CurrentFileMode().Access, platform::FileAccess::ReadWrite) << mode;
    table->Reopen(true, false);
    EXPECT_EQ(table->CurrentFileMode().Access,
              mode == cmExclusive ? platform::FileAccess::ReadWrite : platform::FileAccess::Read) << mode;
    table->Close();
    EXPECT_EQ(table->UndoLog().Count(), 1) << mode;
    table->SetRecNo(0);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_TRUE(table->IsDeleted());
    table->RollbackTransaction();
    table->SetRecNo(0);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_FALSE(table->IsDeleted()) << mode;
  }
}

}  // namespace
}  // namespace zbx
