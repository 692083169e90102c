// What a table still owes its file (dbf_disk_debts.h): each debt is paid only over a file that still
// holds what it held when the debt was made, and dropped where another program wrote it since. And
// what a table an earlier build marked is owed: the mend of its count mark another program appended
// after.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/dbf_disk_debts.h"
#include "dbf/dbf_table_layout.h"
#include "dbf_connection_support.h"
#include "dbf_table_image.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using Bytes = std::vector<uint8_t>;

// A dBase III fixed header counting `count` records, with the unfinished mark where `marked`.
Bytes Header(uint32_t count, bool marked = false) {
  Bytes header(32, 0);
  header[0] = 0x03;
  StoreLE<uint32_t>(header.data(), kHeaderRecordCount, count);
  StoreLE<uint16_t>(header.data(), kHeaderLength, 97);
  StoreLE<uint16_t>(header.data(), kHeaderRecordLength, 16);
  SetUnfinishedMark(header, marked);
  return header;
}

// The first `n` bytes of `part` over `whole`: a write of `part` torn after n bytes.
Bytes Torn(const Bytes& whole, const Bytes& part, size_t n) {
  Bytes bytes = whole;
  std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n), bytes.begin());
  return bytes;
}

TEST(DBFDiskDebts, TheMarkAndTheEarlierCount) {
  EXPECT_FALSE(IsMarkedUnfinished(Header(12)));
  EXPECT_TRUE(IsMarkedUnfinished(Header(12, true)));
  EXPECT_TRUE(IsMarkedUnfinished(Header(kEarlierCountMark)));
  EXPECT_TRUE(HasEarlierCountMark(Header(kEarlierCountMark)));
  // Past it: the file's length tells an appended-after mark from a damaged count.
  EXPECT_FALSE(IsMarkedUnfinished(Header(kEarlierCountMark + 1)));
  EXPECT_FALSE(HasEarlierCountMark(Header(12, true)));
  // Taken away, the mark leaves a byte another program keeps there.
  Bytes header = Header(12);
  header[kHeaderUnfinished] = 0x07;
  SetUnfinishedMark(header, false);
  EXPECT_EQ(header[kHeaderUnfinished], 0x07);
  SetUnfinishedMark(header, true);
  SetUnfinishedMark(header, false);
  EXPECT_EQ(header[kHeaderUnfinished], 0);
}

// A header write failed after the file held `held` (the mark of a change, count 14); the files were
// let go owing `owed` (count 14, the change undone); the next open finds what another program left.
// A debt that goes leaves record 15, which the tried count counts, counted on disk.
TEST(DBFDiskDebts, AnOwedHeaderIsWrittenOnlyOverOneAsLeft) {
  const Bytes held = Header(14, true), tried = Header(15), owed = Header(14);
  constexpr int64_t kSize = 97 + 14 * 16 + 1;
  struct Case {
    const char* Name;
    Bytes OnDisk;
    int64_t Size;
    bool Ours;
    bool Written = false;  // the file's times moved on since it was let go
  };
  const Case cases[] = {
      {"as held", held, kSize, true},
      {"the tried image whole", tried, kSize, true},
      {"torn after the count's first byte", Torn(held, tried, 5), kSize, true},
      {"torn the other way", Torn(tried, held, 5), kSize, true},
      {"another program's count", Header(16), kSize + 32, false},
      {"another program's count over the torn one", Torn(Header(16, true), tried, 4), kSize + 32, false},
      {"the tried count, records appended past it", tried, kSize + 16, false},
      {"a date another program wrote", [&] {
         Bytes b = held;
         b[kHeaderLastUpdate + 2] = 9;
         return b;
       }(), kSize, false},
      {"the tried count, a record written in place since", tried, kSize, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.HeaderRead(held);
    EXPECT_FALSE(debts.OwesHeader());
    debts.HeaderFailed(tried);
    EXPECT_TRUE(debts.OwesHeader());
    EXPECT_FALSE(debts.MarkOnDisk());
    // Within the open nothing is let go: no check, the image is written as the table holds it.
    EXPECT_TRUE(debts.OwedOver(c.OnDisk, c.Size).empty());
    EXPECT_TRUE(debts.OwesHeader());
    platform::FileStream::State left;
    left.Size = kSize;
    debts.LetGo(owed, left);
    EXPECT_TRUE(debts.WasLetGo());
    platform::FileStream::State found = left;
    if (c.Written) found.ModifiedNs = found.ChangedNs = 1'000'000'000;
    debts.Opened(found);
    const Bytes got = debts.OwedOver(c.OnDisk, c.Size);
    EXPECT_EQ(got.empty(), !c.Ours);
    EXPECT_EQ(debts.LeftCounted(), c.Ours ? std::make_pair(0u, 0u) : std::make_pair(14u, 15u));
    if (c.Ours) {
      EXPECT_EQ(got, owed);
      EXPECT_TRUE(debts.OwesHeader());  // until a write stores it
      EXPECT_FALSE(debts.WasLetGo());
      debts.HeaderWritten(owed);
    }
    EXPECT_FALSE(debts.OwesHeader());
  }
}

TEST(DBFDiskDebts, NothingOwedNothingKept) {
  TDBFDiskDebts debts;
  debts.HeaderRead(Header(3));
  debts.HeaderWritten(Header(3, true));
  EXPECT_TRUE(debts.MarkOnDisk());
  debts.LetGo(Header(3), platform::FileStream::State());
  EXPECT_FALSE(debts.WasLetGo());
  EXPECT_TRUE(debts.OwedOver(Header(9), 0).empty());
  debts.Opened(platform::FileStream::State());
  EXPECT_FALSE(debts.MarkOnDisk());
}

// A record torn by a failed write whose put-back failed: its bytes as read back, or where they could
// not be read, parts of the images written to it. Where the write stored every byte that differs (the
// record holds the image it was writing, whole), another program that wrote that image since leaves
// the same bytes: the record counts as torn only where the file is as it was let go.
TEST(DBFDiskDebts, ATornRecordIsRepairedOnlyWhileItHoldsWhatTheFailureLeft) {
  const Bytes old(16, 'o'), fresh(16, 'n');
  const Bytes torn = Torn(old, fresh, 8);
  struct Case {
    const char* Name;
    Bytes ReadBack;  // the bytes read back after the failure (empty: unread)
    Bytes OnDisk;
    bool FileChanged;  // another program may have written the file since it was let go
    bool StillTorn;
  };
  const Case cases[] = {
      {"as torn", torn, torn, true, true},
      {"written whole since with the failed image", torn, fresh, true, false},
      {"written whole since with the old image", torn, old, true, false},
      {"torn otherwise since", torn, Torn(old, fresh, 4), false, false},
      {"unread, parts of the images", Bytes(), Torn(old, fresh, 4), true, true},
      {"unread, a byte of neither", Bytes(), Torn(old, Bytes(16, 'x'), 1), false, false},
      {"the failed image stored whole, the file as let go", fresh, fresh, false, true},
      {"the failed image stored whole, the file written since", fresh, fresh, true, false},
      {"unread, the failed image whole, the file written since", Bytes(), fresh, true, false},
  };
  platform::FileStream::State left;
  left.Size = 500;
  left.ModifiedNs = left.ChangedNs = 1'000'000'000;
  platform::FileStream::State written = left;
  written.ChangedNs += 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.NoteTorn(4, old, fresh, c.ReadBack);
    ASSERT_EQ(debts.Torn().size(), 1u);
    EXPECT_EQ(debts.Torn()[0].Wanted, old);
    debts.LetGo({}, left);
    debts.Opened(c.FileChanged ? written : left);
    EXPECT_EQ(debts.StillTorn(debts.Torn()[0], c.OnDisk), c.StillTorn);
    debts.NoteWhole(4);
    EXPECT_TRUE(debts.Torn().empty());
  }
  // Torn again by another image: the parts of both count, the bytes read last decide.
  TDBFDiskDebts debts;
  const Bytes other(16, 'p');
  debts.NoteTorn(2, old, fresh, Bytes());
  debts.NoteTorn(2, old, other, Bytes());
  ASSERT_EQ(debts.Torn().size(), 1u);
  EXPECT_TRUE(debts.StillTorn(debts.Torn()[0], Torn(Torn(old, other, 8), fresh, 3)));
  debts.NoteTorn(2, old, other, Torn(old, other, 8));
  EXPECT_FALSE(debts.StillTorn(debts.Torn()[0], Torn(Torn(old, other, 8), fresh, 3)));
  // Stored whole, then a file opened again with nothing kept of its state: any program may have
  // written it.
  debts.NoteTorn(2, old, other, other);
  EXPECT_TRUE(debts.StillTorn(debts.Torn()[0], other));
  debts.Opened(left);
  EXPECT_FALSE(debts.StillTorn(debts.Torn()[0], other));
}

TEST(DBFDiskDebts, ACutIsPaidOnlyOverTheFileAsLeft) {
  struct Case {
    const char* Name;
    uint32_t Count;
    int64_t Size;
    bool Ours;
  };
  const Case cases[] = {
      {"as left", 12, 500, true},
      {"another program appended at the count", 13, 500, false},
      {"another program appended after the leftovers", 12, 516, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBFDiskDebts debts;
    debts.TailLeft(12, 500);
    EXPECT_TRUE(debts.OwesTail());
    EXPECT_EQ(debts.TakeTail(c.Count, c.Size), c.Ours);
    EXPECT_FALSE(debts.OwesTail());
  }
}


// ---- an earlier build's count mark another program appended after ----

// ID N(8), NAME C(20): a record of 29 bytes after a header of 97.
std::string MarkRecord(int id) {
  char text[32];
  std::snprintf(text, sizeof text, " %8d%-20s", id, ("name " + std::to_string(id)).c_str());
  return text;
}
constexpr int64_t kMarkHeaderLength = 97, kMarkRecordLength = 29;

// A dBase III table that an earlier build's statement, killed after record `own` (4), left with the count
// 2,147,483,646 (records 1 to `own`, then the end marker); another program then appended records
// own + 2 and own + 3 after that count (as the dbf package appends), which made the file that many
// records long, sparse. Record `zeroed` (from 1; 0: none) holds zero bytes, as a crash may leave it.
std::string EarlierMarkTable(const TempFolder& folder, int own = 4, int zeroed = 0) {
  testing::DbfImage image(0x03, {{"ID", 'N', 8}, {"NAME", 'C', 20}});
  for (int id = 1; id <= own; ++id) image.Record(MarkRecord(id).substr(1));
  image.Count = kEarlierCountMark + 2;
  std::string bytes = image.Bytes();
  if (zeroed > 0) bytes.replace(kMarkHeaderLength + (zeroed - 1) * kMarkRecordLength, kMarkRecordLength, kMarkRecordLength, '\0');
  const std::string path = folder.Write("t.dbf", bytes);
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(kMarkHeaderLength + int64_t{kEarlierCountMark} * kMarkRecordLength);
  out << MarkRecord(own + 2) << MarkRecord(own + 3);
  return path;
}

const char kMarkOptions[] = "DBFFormat=dBaseIII;ConnectMode=";
const char kMarkQuery[] = "SELECT ID FROM t ORDER BY ID";
const testing::Rows kMended = {{"1"}, {"2"}, {"3"}, {"4"}, {"6"}, {"7"}};

std::string HeaderOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string header(32, '\0');
  in.read(header.data(), 32);
  return header;
}

// The writes and cuts of a statement counted from 1; from failAt on, the one there fails (EIO), and with
// failAfter every one after it too: what a kill there leaves, since nothing past it reaches the file.
// With tear, the write at failAt stores its first `tear` bytes (all but one of fewer) and what they
// replaced cannot be put back.
int markOperations = 0, failAt = 0;
bool failAfter = false;
int64_t tear = 0;
int MarkFaultHook(platform::FileOperation operation, const std::string&) {
  if (operation != platform::FileOperation::Write && operation != platform::FileOperation::Truncate) return 0;
  ++markOperations;
  if (tear > 0 && markOperations == failAt && operation == platform::FileOperation::Write) {
    platform::StorePartOfFailingWrite(std::min<int64_t>(tear, platform::FileOperationBytes() - 1));
    platform::FailPutBackOfFailingWrite();
  }
  return failAt > 0 && (markOperations == failAt || (failAfter && markOperations > failAt)) ? EIO : 0;
}

// Each write and cut of the mend fails in turn, once or with every one after it, or is torn with every
// one after it failing: its first 5 or 16 bytes stored (of the note, of the records moved, of the
// header: the count's first byte, or the whole count without the unfinished mark). The read that meets the failure raises naming the table and the mark (but
// where only what lies past the new count is left to cut); whatever the mend had done, the next read has
// every record once, and the next INSERT ends the file after the records.
TEST(DBFEarlierMark, AMendStoppedAnywhereIsTakenUpAgain) {
  int operations = 0;
  {
    TempFolder folder;
    EarlierMarkTable(folder);
    markOperations = failAt = 0;
    platform::SetFileOperationHook(MarkFaultHook);
    const testing::Rows rows = testing::QueryDBF(*testing::ConnectDBF(folder.Path(), kMarkOptions + std::string("Shared")), kMarkQuery);
    platform::SetFileOperationHook(nullptr);
    operations = markOperations;
    EXPECT_EQ(rows, kMended);
  }
  ASSERT_GE(operations, 3) << "the note, the records moved, the header";
  int raised = 0;
  for (const std::string mode : {"Shared", "Exclusive"}) {
    for (int at = 1; at <= operations; ++at) {
      for (int way = 0; way < 4; ++way) {
        const bool after = way > 0;
        tear = way == 2 ? 5 : way == 3 ? 16 : 0;
        SCOPED_TRACE(mode + ": operation " + std::to_string(at) + (tear ? " torn after " + std::to_string(tear) : "") +
                     (after ? " and every one after it" : "") + " failing");
        TempFolder folder;
        const std::string path = EarlierMarkTable(folder);
        markOperations = 0;
        failAt = at;
        failAfter = after;
        platform::SetFileOperationHook(MarkFaultHook);
        const std::string error =
            MessageOf([&] { testing::QueryDBF(*testing::ConnectDBF(folder.Path(), kMarkOptions + mode), kMarkQuery); });
        platform::SetFileOperationHook(nullptr);
        failAt = 0;
        tear = 0;
        if (error != "<no exception>") {
          ++raised;
          EXPECT_NE(error.find("holds records another program appended after the record count 2147483646"),
                    std::string::npos) << error;
          EXPECT_NE(error.find(path), std::string::npos) << error;
        }
        auto connection = testing::ConnectDBF(folder.Path(), kMarkOptions + mode);
        EXPECT_EQ(testing::QueryDBF(*connection, kMarkQuery), kMended);
        testing::ExecDBF(*connection, "INSERT INTO t VALUES (8, 'next')");
        connection.reset();
        EXPECT_EQ(LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(HeaderOf(path).data()), kHeaderRecordCount), 7u);
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), kMarkHeaderLength + 7 * kMarkRecordLength + 1);
      }
    }
  }
  EXPECT_GE(raised, 2 * 3 * 4) << "the note, the records moved and the header failing, in the two modes";
}

// The table's own records hold a zero-filled one before their end (10 records, the 4th zero bytes, as a
// crash may leave them): the mend finds the gap from the other program's records back, so every record
// stays, in its place, and the other program's follow them.
TEST(DBFEarlierMark, AZeroFilledRecordAmongTheTablesOwnIsKept) {
  for (const std::string mode : {"Shared", "Exclusive"}) {
    SCOPED_TRACE(mode);
    TempFolder folder;
    const std::string path = EarlierMarkTable(folder, 10, 4);
    auto connection = testing::ConnectDBF(folder.Path(), kMarkOptions + mode);
    // The zero-filled record stays in the file, and is no row.
    EXPECT_EQ(testing::QueryDBF(*connection, "SELECT count(*), group_concat(trim(NAME, 'name '), ',') FROM t"),
              (testing::Rows{{"11", "1,2,3,5,6,7,8,9,10,12,13"}}));
    connection.reset();
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path)), kMarkHeaderLength + 12 * kMarkRecordLength + 1);
  }
}

// What keeps a mend out, which moves records and cuts the file: another open of the table (another
// program's shared reader, its unsafe reader or writer, which take no lock against a reader of this
// module), and a file the process may not write. The read raises naming the table, the mark and the
// cause, and the file stays as it was; once the holder lets go, a read mends it.
TEST(DBFEarlierMark, AMendNeedsTheTableToItself) {
  using platform::FileAccess;
  using platform::FileShare;
  struct Holder {
    const char* Mode;  // the reader's connect mode
    const char* Name;
    FileAccess Access;
    FileShare Share;
  };
  const Holder holders[] = {{"Shared", "shared reader", FileAccess::Read, FileShare::DenyWrite},
                            {"Shared", "unsafe reader", FileAccess::Read, FileShare::DenyNone},
                            {"Unsafe", "unsafe writer", FileAccess::ReadWrite, FileShare::DenyNone}};
  for (const Holder& holder : holders) {
    SCOPED_TRACE(std::string(holder.Mode) + " read beside another program's " + holder.Name);
    TempFolder folder;
    const std::string path = EarlierMarkTable(folder);
    const std::string header = HeaderOf(path);
    const auto size = std::filesystem::file_size(path);
    const std::string options = kMarkOptions + std::string(holder.Mode);
    {
      platform::FileStream held(path, holder.Access, holder.Share);
      const std::string error =
          MessageOf([&] { testing::QueryDBF(*testing::ConnectDBF(folder.Path(), options), kMarkQuery); });
      EXPECT_NE(error.find("holds records another program appended after the record count 2147483646"),
                std::string::npos) << error;
      EXPECT_NE(error.find("being used by another process"), std::string::npos) << error;
      EXPECT_EQ(HeaderOf(path), header);
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
    EXPECT_EQ(testing::QueryDBF(*testing::ConnectDBF(folder.Path(), options), kMarkQuery), kMended);
  }

  // A file (and folder) the process may not write: as another user where the test runs as root.
  TempFolder folder;
  const std::string path = EarlierMarkTable(folder);
  const std::string header = HeaderOf(path);
  const auto size = std::filesystem::file_size(path);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  int messages[2];
  ASSERT_EQ(::pipe(messages), 0);
  const int code = RunInChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    for (const char* mode : {"Shared", "Exclusive"}) {
      const std::string error = MessageOf(
          [&] { testing::QueryDBF(*testing::ConnectDBF(folder.Path(), kMarkOptions + std::string(mode)), kMarkQuery); });
      const std::string line = std::string(mode) + ": " + error + "\n";
      if (::write(messages[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
    return 0;
  });
  ::close(messages[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(messages[0]);
  ::chmod(folder.Path().c_str(), 0755);
  ASSERT_EQ(code, 0) << text;
  for (const char* mode : {"Shared", "Exclusive"}) {
    const size_t at = text.find(std::string(mode) + ": ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string error = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(error.find("holds records another program appended after the record count 2147483646"),
              std::string::npos) << error;
    EXPECT_NE(error.find("System error 13 (EACCES)"), std::string::npos) << error;
  }
  EXPECT_EQ(HeaderOf(path), header);
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

// ---- a header owed over the unfinished mark ----

// The table file's fixed-header writes (32 bytes) from the `headerWritesPassing`th on fail with EIO,
// nothing stored (-1: none fails). From the index file's cut on (a rebuild's emptying of the tags),
// `rebuildStop` stops the writer: the cut fails, or the next page write stores its first 40 bytes and
// cannot put back what it replaced, or the process is killed at the cut.
enum class RebuildStop { None, CutFails, PageTorn, Killed };
int headerWritesPassing = -1;
RebuildStop rebuildStop = RebuildStop::None;
const char* indexExtension = ".mdx";
bool indexCut = false;

bool NameEndsWith(const std::string& path, std::string_view extension) {
  if (path.size() < extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), path.end() - static_cast<std::ptrdiff_t>(extension.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

int OwedHeaderHook(platform::FileOperation operation, const std::string& path) {
  using platform::FileOperation;
  if (operation == FileOperation::Write && headerWritesPassing >= 0 && NameEndsWith(path, ".dbf") &&
      platform::FileOperationBytes() == 32) {
    if (headerWritesPassing == 0) return EIO;
    --headerWritesPassing;
  }
  if (rebuildStop == RebuildStop::None || !NameEndsWith(path, indexExtension)) return 0;
  if (operation == FileOperation::Truncate) {
    indexCut = true;
    if (rebuildStop == RebuildStop::Killed) ::kill(::getpid(), SIGKILL);
    if (rebuildStop == RebuildStop::CutFails) return EIO;
  }
  if (operation == FileOperation::Write && indexCut && rebuildStop == RebuildStop::PageTorn) {
    platform::StorePartOfFailingWrite(40);  // the key count and the first entries of the first page
    platform::FailPutBackOfFailingWrite();
    return EIO;
  }
  return 0;
}

bool HeaderMarked(const std::string& folder) {
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (NameEndsWith(entry.path().string(), ".dbf")) file = entry.path().string();
  const std::string header = HeaderOf(file);
  return IsMarkedUnfinished(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
}

// A writer's change ends but the header that takes its unfinished mark away cannot be written: the
// mark stays on disk and the header is owed when the writer lets go of the table. Another writer
// finds the mark and rebuilds the tags in place, and stops part-way (its cut of the index fails, a
// page write is torn and not put back, or it is killed): the tags are half built and the table file
// untouched, the mark still on it. The first writer's next statement pays its debt over a header as
// it left it: it keeps the mark on disk, so its search goes without the tags and its write rebuilds
// them, and no row is missed through the id tag, by it or by anyone after. Alike for an MDX and a CDX.
TEST(DBFOwedHeader, KeepsTheMarkUnderWhichAnotherWriterStoppedARebuild) {
  struct Dialect {
    const char* Name;
    const char* IndexExtension;
  };
  const Dialect dialects[] = {{"dBaseIV", ".mdx"}, {"VisualFoxPro", ".cdx"}};
  for (const auto& [dialect, extension] : dialects) {
    for (const RebuildStop stop : {RebuildStop::CutFails, RebuildStop::PageTorn, RebuildStop::Killed}) {
      SCOPED_TRACE(std::string(dialect) + ": " +
                   (stop == RebuildStop::CutFails   ? "the cut fails"
                    : stop == RebuildStop::PageTorn ? "a page is torn"
                                                    : "killed"));
      const std::string options = std::string("DBFFormat=") + dialect + ";ConnectMode=Shared";
      indexExtension = extension;
      TempFolder folder;
      {
        auto setup = testing::ConnectDBF(folder.Path(), options);
        testing::ExecDBF(*setup, "CREATE TABLE t (ID NUMERIC(8), NAME CHAR(20), NOTE MEMO)");
        testing::ExecDBF(*setup, "CREATE INDEX id ON t (ID)");
        testing::ExecDBF(*setup, "CREATE INDEX name ON t (NAME)");
        for (int id = 1; id <= 6; ++id)
          testing::ExecDBF(*setup, "INSERT INTO t VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) +
                                       "', 'memo " + std::to_string(id) + "')");
      }
      auto first = testing::ConnectDBF(folder.Path(), options);
      headerWritesPassing = 1;  // the mark goes on disk, the header without it fails
      platform::SetFileOperationHook(OwedHeaderHook);
      EXPECT_EQ(testing::ExecDBF(*first, "UPDATE t SET NAME = 'first' WHERE ID = 1"), 1);
      platform::SetFileOperationHook(nullptr);
      headerWritesPassing = -1;
      ASSERT_TRUE(HeaderMarked(folder.Path()));

      indexCut = false;
      rebuildStop = stop;
      if (stop == RebuildStop::Killed) {
        const int code = RunInChild([&] {
          platform::SetFileOperationHook(OwedHeaderHook);
          testing::ExecDBF(*testing::ConnectDBF(folder.Path(), options), "UPDATE t SET NAME = 'second' WHERE ID = 2");
          return 0;
        });
        EXPECT_EQ(code, 128 + SIGKILL);
      } else {
        platform::SetFileOperationHook(OwedHeaderHook);
        const std::string error = MessageOf([&] {
          testing::ExecDBF(*testing::ConnectDBF(folder.Path(), options), "UPDATE t SET NAME = 'second' WHERE ID = 2");
        });
        platform::SetFileOperationHook(nullptr);
        EXPECT_NE(error, "<no exception>");
        EXPECT_TRUE(indexCut) << error;
      }
      rebuildStop = RebuildStop::None;
      ASSERT_TRUE(HeaderMarked(folder.Path()));

      EXPECT_EQ(testing::QueryDBF(*first, "SELECT trim(NAME) FROM t WHERE ID = 3"), (testing::Rows{{"row 3"}}));
      EXPECT_EQ(testing::ExecDBF(*first, "UPDATE t SET NAME = 'third' WHERE ID = 3"), 1);
      EXPECT_EQ(testing::ExecDBF(*first, "DELETE FROM t WHERE ID = 4"), 1);
      first.reset();
      EXPECT_FALSE(HeaderMarked(folder.Path()));
      auto after = testing::ConnectDBF(folder.Path(), options);
      const std::pair<int, const char*> rows[] = {{1, "first"}, {2, "row 2"}, {3, "third"}, {5, "row 5"}, {6, "row 6"}};
      for (const auto& [id, name] : rows) {
        SCOPED_TRACE(id);
        EXPECT_EQ(testing::QueryDBF(*after, "SELECT trim(NAME) FROM t WHERE ID = " + std::to_string(id)),
                  (testing::Rows{{name}}));
      }
      EXPECT_EQ(testing::QueryDBF(*after, "SELECT count(*) FROM t WHERE ID = 4"), (testing::Rows{{"0"}}));
    }
  }
}

}  // namespace
}  // namespace zbx
