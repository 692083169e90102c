// The undo log of a table in a transaction and its rollback: records, index keys and memo
// references come back together in every connect mode, whatever closes the files between the
// changes.
#include <gtest/gtest.h>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "dbf/dbf_foxpro.h"
#include "dbf/dbf_variant.h"
#include "dbf/dialect_table_builder.h"
#include "error_message.h"
#include "foundation/variant_convert.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

struct TableKind {
  const char* Name;
  TDBFFormat Format;
  uint8_t Version;
  bool Indexed;  // tags on NAME and QTY
};

const TableKind kKinds[] = {
    {"dBaseIII", dfdBaseIII, 0x03, false},
    {"dBaseIV", dfdBaseIV, 0x0B, true},
    {"FoxPro2", dfFoxPro2, 0xF5, true},
    {"VisualFoxPro", dfVisualFoxPro, 0x30, true},
};

const TDBFConnectMode kModes[] = {cmShared, cmExclusive, cmUnsafe};

struct Row {
  bool Deleted;
  std::string Name;
  int64_t Qty;
  std::string Note;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << (r.Deleted ? "*" : " ") << r.Name << "/" << r.Qty << "/" << r.Note;
}

TVirtualValues Values(const std::string& name, int64_t qty, const std::string& note) {
  return {TextValue(name), IntValue(qty), TextValue(note)};
}

std::string MemoText(TDBFDBase& table, int32_t field) {
  if (table.IsFieldNull(field)) return "<null>";
  Variant v = table.ReadFieldVariant(field);
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
  std::string text = blob->GetAsString();
  blob->Free();
  return text;
}

std::vector<Row> ReadRows(TDBFDBase& table) {
  std::vector<Row> rows;
  table.Reopen(true, false);
  for (table.First(); table.GetRecNo() >= 0 && !table.IsEof(); table.Next()) {
    if (!table.ReadRecord()) break;
    rows.push_back({table.IsDeleted(), std::string(table.GetFieldText(0)), VarToInt64(table.ReadFieldVariant(1)),
                    MemoText(table, 2)});
  }
  return rows;
}

// The record numbers of a tag from its first key to its last.
std::vector<int32_t> WalkUndoTag(TDBFDBase& table, int32_t tag) {
  TDBFIndexFile& index = *table.GetIndexFile();
  std::vector<int32_t> records;
  TIndexPath path = index.First(tag);
  do {
    index.CollectRecords(path, path, tag, records);
  } while (index.Next(path, tag));
  return records;
}

std::vector<std::vector<int32_t>> WalkUndoTags(TDBFDBase& table) {
  std::vector<std::vector<int32_t>> walks;
  table.Reopen(true, false);
  if (TDBFIndexFile* index = table.GetIndexFile())
    for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) walks.push_back(WalkUndoTag(table, tag));
  return walks;
}

// The walks of the tags without the entries of the given records (deleted ones, which keep
// their keys).
std::vector<std::vector<int32_t>> Without(std::vector<std::vector<int32_t>> walks, std::set<int32_t> records) {
  for (std::vector<int32_t>& walk : walks) std::erase_if(walk, [&](int32_t r) { return records.count(r) != 0; });
  return walks;
}

// The records an indexed search for `value` in the tag of `field` finds.
std::vector<int32_t> Search(TDBFDBase& table, int32_t field, const TVirtualValue& value) {
  table.Reopen(true, false);
  TDBFIndexFile& index = *table.GetIndexFile();
  int32_t tag = index.IndexOfTag(table.GetFieldName(field));
  TIndexKey key;
  table.BuildIndexKey(key, value, field, tag);
  bool found = false;
  TIndexPath path = index.Seek(tag, key, found);
  std::vector<int32_t> records;
  if (found) {
    TIndexPath last = index.SeekLast(tag, key, found);
    index.CollectRecords(path, last, tag, records);
  }
  // Deleted records keep their keys; a search skips them.
  std::erase_if(records, [&](int32_t r) {
    table.SetRecNo(r - 1);
    return !table.ReadRecord() || table.IsDeleted();
  });
  return records;
}

const std::vector<Row> kOriginal = {
    {false, "delta", 40, "memo of delta"},
    {false, "alpha", 10, "memo of alpha"},
    {false, "charlie", 30, "memo of charlie"},
    {false, "bravo", 20, std::string(700, 'b')},  // more than one memo block
};

class UndoLog : public ::testing::Test {
protected:
  // Writes the table with the original rows and answers it opened in `mode`.
  std::unique_ptr<TDBFDBase> Make(const TableKind& kind, TDBFConnectMode mode) {
    std::filesystem::remove_all(folder_.Path());
    std::filesystem::create_directories(folder_.Path());
    DialectTable spec;
    spec.Folder = folder_.Path();
    spec.Format = kind.Format;
    spec.Version = kind.Version;
    spec.Columns = {Column("NAME", "CHAR", 10), Column("QTY", "NUMERIC", 5, 0), Column("NOTE", "MEMO")};
    if (kind.Indexed) spec.Tags = {"NAME", "QTY"};
    {
      auto table = spec.Create();
      for (const Row& r : kOriginal) {
        TVirtualValues values = Values(r.Name, r.Qty, r.Note);
        table->AppendRecord(values);
      }
    }
    return Open(kind, mode);
  }
  std::unique_ptr<TDBFDBase> Open(const TableKind& kind, TDBFConnectMode mode) {
    TDBFTableOptions options;
    options.ConnectMode = mode;
    return OpenTable(folder_.Path(), "t.dbf", kind.Format, options);
  }
  // One statement as the data source runs it: the files are read first, and outside
  // cmExclusive they close when the statement ends.
  template <class F>
  static void Statement(TDBFDBase& table, F change) {
    table.Reopen(true, false);
    change();
    if (table.GetOptions().ConnectMode != cmExclusive) table.Close();
  }
  static void Update(TDBFDBase& table, int32_t recNo, const std::string& name, int64_t qty, const std::string& note) {
    Statement(table, [&] {
      table.SetRecNo(recNo);
      TVirtualValues values = Values(name, qty, note);
      table.UpdateRecord(values);
    });
  }
  static void Append(TDBFDBase& table, const std::string& name, int64_t qty, const std::string& note) {
    Statement(table, [&] {
      TVirtualValues values = Values(name, qty, note);
      table.AppendRecord(values);
    });
  }
  static void Delete(TDBFDBase& table, int32_t recNo, bool deleted = true) {
    Statement(table, [&] {
      table.SetRecNo(recNo);
      table.SetDeleted(deleted);
    });
  }

  TempFolder folder_;
};

// Insert two rows, update an indexed field and the memo of a third, delete a fourth, roll back:
// the live records, every tag and the memo are as before; the inserted records stay in the
// file, deleted.
TEST_F(UndoLog, RollbackRestoresRecordsKeysAndMemos) {
  for (const TableKind& kind : kKinds) {
    for (TDBFConnectMode mode : kModes) {
      SCOPED_TRACE(std::string(kind.Name) + " mode " + std::to_string(mode));
      auto table = Make(kind, mode);
      const std::vector<std::vector<int32_t>> walks = WalkUndoTags(*table);
      ASSERT_EQ(walks.size(), kind.Indexed ? 2u : 0u);
      if (kind.Indexed) {
        EXPECT_EQ(walks[0], (std::vector<int32_t>{2, 4, 3, 1}));
        EXPECT_EQ(walks[1], (std::vector<int32_t>{2, 4, 3, 1}));
      }
      table->StartTransaction();
      Append(*table, "echo", 50, "memo of echo");
      Append(*table, "aaa", 5, "memo of aaa");
      Update(*table, 1, "zulu", 99, "a new memo");
      Delete(*table, 2);
      EXPECT_EQ(table->UndoLog().Count(), 4);
      std::vector<Row> changed = ReadRows(*table);
      ASSERT_EQ(changed.size(), 6u);
      EXPECT_EQ(changed[1], (Row{false, "zulu", 99, "a new memo"}));
      EXPECT_TRUE(changed[2].Deleted);
      if (kind.Indexed) {
        // The deleted record 3 keeps its key.
        EXPECT_EQ(WalkUndoTags(*table)[0], (std::vector<int32_t>{6, 4, 3, 1, 5, 2}));
      }
      if (mode != cmExclusive) table->Close();

      table->RollbackTransaction();
      EXPECT_FALSE(table->GetInTransaction());
      EXPECT_EQ(table->UndoLog().Count(), 0);
      table.reset();

      auto again = Open(kind, mode);
      std::vector<Row> rows = ReadRows(*again);
      ASSERT_EQ(rows.size(), 6u);
      EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 4), kOriginal);
      EXPECT_EQ(rows[4], (Row{true, "echo", 50, "memo of echo"}));
      EXPECT_EQ(rows[5], (Row{true, "aaa", 5, "memo of aaa"}));
      if (!kind.Indexed) continue;
      // The inserted records stay, deleted, with their keys.
      EXPECT_EQ(WalkUndoTags(*again), (std::vector<std::vector<int32_t>>(2, {6, 2, 4, 3, 1, 5})));
      EXPECT_EQ(walks, (std::vector<std::vector<int32_t>>(2, {2, 4, 3, 1})));
      EXPECT_EQ(Search(*again, 0, TextValue("alpha")), (std::vector<int32_t>{2}));
      EXPECT_TRUE(Search(*again, 0, TextValue("zulu")).empty());
      EXPECT_EQ(Search(*again, 1, IntValue(10)), (std::vector<int32_t>{2}));
      EXPECT_TRUE(Search(*again, 1, IntValue(99)).empty());
      EXPECT_EQ(Search(*again, 0, TextValue("charlie")), (std::vector<int32_t>{3}));
      EXPECT_TRUE(Search(*again, 0, TextValue("aaa")).empty());
    }
  }
}

// Several changes of one record, an appended record changed afterwards: the replay runs from
// the last change to the first.
TEST_F(UndoLog, ReplayRunsBackwards) {
  for (const TableKind& kind : {kKinds[1], kKinds[3]}) {
    SCOPED_TRACE(kind.Name);
    auto table = Make(kind, cmShared);
    const auto walks = WalkUndoTags(*table);
    table->StartTransaction();
    Append(*table, "new", 1, "n1");
    Update(*table, 4, "newer", 2, "n2");
    Update(*table, 0, "d1", 41, "m1");
    Update(*table, 0, "d2", 42, "m2");
    Delete(*table, 0);
    Delete(*table, 4);
    table->RollbackTransaction();
    std::vector<Row> rows = ReadRows(*table);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 4), kOriginal);
    EXPECT_EQ(rows[4], (Row{true, "new", 1, "n1"}));
    const auto after = WalkUndoTags(*table);
    EXPECT_EQ(Without(after, {5}), walks);
    for (const auto& walk : after) EXPECT_EQ(std::count(walk.begin(), walk.end(), 5), 1);
  }
}

// A rollback puts the deletion flag back as it was: a recalled record is deleted again, a
// deleted record deleted once more stays deleted; the keys of every record stay as they are.
TEST_F(UndoLog, RollbackOfRecallAndOfARepeatedDelete) {
  auto table = Make(kKinds[2], cmExclusive);
  Delete(*table, 1);
  Delete(*table, 3);
  const auto walks = WalkUndoTags(*table);
  EXPECT_EQ(Without(walks, {2, 4})[0], (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(walks[0].size(), 4u);
  table->StartTransaction();
  Delete(*table, 1, false);
  Delete(*table, 3, true);
  EXPECT_EQ(WalkUndoTags(*table), walks);
  table->RollbackTransaction();
  std::vector<Row> rows = ReadRows(*table);
  EXPECT_TRUE(rows[1].Deleted);
  EXPECT_TRUE(rows[3].Deleted);
  EXPECT_FALSE(rows[0].Deleted);
  EXPECT_EQ(WalkUndoTags(*table), walks);
}

TEST_F(UndoLog, CommitAndChangesOutsideATransaction) {
  auto table = Make(kKinds[1], cmShared);
  Update(*table, 0, "outside", 1, "o");
  EXPECT_EQ(table->UndoLog().Count(), 0);  // no transaction: no entry
  table->StartTransaction();
  Update(*table, 1, "inside", 2, "i");
  Append(*table, "appended", 3, "a");
  EXPECT_EQ(table->UndoLog().Count(), 2);
  table->CommitTransaction();
  EXPECT_EQ(table->UndoLog().Count(), 0);
  Delete(*table, 2);
  EXPECT_EQ(table->UndoLog().Count(), 0);  // after the commit: none either
  table->RollbackTransaction();            // nothing to undo
  std::vector<Row> rows = ReadRows(*table);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (Row{false, "outside", 1, "o"}));
  EXPECT_EQ(rows[1], (Row{false, "inside", 2, "i"}));
  EXPECT_TRUE(rows[2].Deleted);
  EXPECT_EQ(rows[4], (Row{false, "appended", 3, "a"}));
  EXPECT_EQ(Search(*table, 0, TextValue("inside")), (std::vector<int32_t>{2}));
}

// A table rewrite ends the log: what was logged before stays, later changes are undone.
TEST_F(UndoLog, ClearedLogKeepsEarlierChanges) {
  auto table = Make(kKinds[1], cmExclusive);
  table->StartTransaction();
  Update(*table, 0, "kept", 1, "k");
  table->ClearUndoLog();
  EXPECT_TRUE(table->GetInTransaction());
  Update(*table, 1, "undone", 2, "u");
  table->RollbackTransaction();
  std::vector<Row> rows = ReadRows(*table);
  EXPECT_EQ(rows[0], (Row{false, "kept", 1, "k"}));
  EXPECT_EQ(rows[1], kOriginal[1]);
}

// Another program changes a record the transaction changed (there are no record locks): the
// rollback leaves that record as the other program wrote it, restores the others and raises; the
// tags answer for what the records hold.
TEST_F(UndoLog, ARecordAnotherProgramChangedStaysAsItWroteIt) {
  for (TDBFConnectMode mode : {cmShared, cmUnsafe}) {
    SCOPED_TRACE(mode);
    const TableKind& kind = kKinds[3];
    auto table = Make(kind, mode);
    table->StartTransaction();
    Update(*table, 0, "mine", 41, "my memo");
    Update(*table, 1, "mine too", 11, "my memo too");
    {
      auto other = Open(kind, mode);
      Update(*other, 1, "theirs", 12, "their memo");
    }
    EXPECT_NE(MessageOf([&] { table->RollbackTransaction(); }).find("cannot be rolled back"), std::string::npos);
    EXPECT_FALSE(table->GetInTransaction());
    table.reset();
    auto again = Open(kind, mode);
    const std::vector<Row> rows = ReadRows(*again);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], kOriginal[0]);
    EXPECT_EQ(rows[1], (Row{false, "theirs", 12, "their memo"}));
    EXPECT_EQ(Search(*again, 0, TextValue("theirs")), (std::vector<int32_t>{2}));
    EXPECT_EQ(Search(*again, 0, TextValue("delta")), (std::vector<int32_t>{1}));
    EXPECT_TRUE(Search(*again, 0, TextValue("mine")).empty());
  }
}

// Another program rewrites a memo value the transaction wrote in its own block (the memo formats let a
// value that fits be written over in place) and leaves the record as it is: the rollback leaves that
// record as the other program left it, with its text and with the transaction's changes of it (also a
// later one that wrote no memo value, whose own entry finds the record as it left it), undoes the other
// changes and raises.
TEST_F(UndoLog, AMemoValueAnotherProgramRewroteInItsBlockStays) {
  const std::string mine = "the transaction's value", theirs = "another program's value";
  ASSERT_EQ(mine.size(), theirs.size());
  for (const TableKind& kind : kKinds) {
    for (TDBFConnectMode mode : {cmShared, cmUnsafe}) {
      for (bool laterChange : {false, true}) {
        SCOPED_TRACE(std::string(kind.Name) + " mode " + std::to_string(mode) + (laterChange ? ", NAME changed after" : ""));
        auto table = Make(kind, mode);
        table->StartTransaction();
        Update(*table, 0, "mine", 41, "my memo");
        Update(*table, 2, "charlie", 30, mine);
        if (laterChange) Update(*table, 2, "changed", 30, mine);
        // The other program's write: the value's bytes in the memo file, in place.
        std::string memoPath;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
          const std::string extension = entry.path().extension().string();
          if (strcasecmp(extension.c_str(), ".dbt") == 0 || strcasecmp(extension.c_str(), ".fpt") == 0)
            memoPath = entry.path().string();
        }
        std::ifstream in(memoPath, std::ios::binary);
        std::string memo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = memo.find(mine);
        ASSERT_NE(at, std::string::npos) << memoPath;
        memo.replace(at, theirs.size(), theirs);
        std::ofstream(memoPath, std::ios::binary | std::ios::in | std::ios::out) << memo;
        EXPECT_NE(MessageOf([&] { table->RollbackTransaction(); }).find("cannot be rolled back"), std::string::npos);
        EXPECT_FALSE(table->GetInTransaction());
        table.reset();
        const std::vector<Row> rows = ReadRows(*Open(kind, mode));
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], kOriginal[0]);
        EXPECT_EQ(rows[2], (Row{false, laterChange ? "changed" : "charlie", 30, theirs}));
      }
    }
  }
}

// A failed statement's appends that its undo cut off again leave the table shorter than the records
// they had: that is no rewrite, and the rollback undoes the transaction's earlier changes.
TEST_F(UndoLog, AppendsAFailedStatementCutOffAreNoRewrite) {
  for (TDBFConnectMode mode : kModes) {
    SCOPED_TRACE(mode);
    auto table = Make(kKinds[1], mode);
    table->StartTransaction();
    Update(*table, 0, "changed", 1, "c");
    table->Reopen(true, false);
    table->BeginStatement();
    for (int i = 0; i < 3; ++i) {
      TVirtualValues values = Values("appended", i, "a");
      table->AppendRecord(values);
    }
    table->EndStatement(false);
    if (mode != cmExclusive) table->Close();
    EXPECT_EQ(table->UndoLog().Count(), 1);
    EXPECT_NO_THROW(table->RollbackTransaction());
    EXPECT_EQ(ReadRows(*table), kOriginal);
  }
}

// Fails to build the key of one value after the memo of the record was written.
class FailingKeyTable : public TDBFFoxPro {
public:
  using TDBFFoxPro::TDBFFoxPro;
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override {
    if (field == 0 && VarIsText(value.Value) && VarToAnsiText(value.Value).starts_with("boom"))
      throw Exception("key of boom failed");
    TDBFFoxPro::BuildIndexKey(key, value, field, tag);
  }
};

// An append that fails after writing its memo leaves no entry; the rollback of the other
// changes of the transaction runs through.
TEST_F(UndoLog, FailedAppendInATransaction) {
  Make(kKinds[2], cmShared).reset();
  FailingKeyTable table(folder_.Path(), "t.dbf", dfFoxPro2);
  TDBFTableOptions options;
  options.ConnectMode = cmShared;
  table.SetOptions(options);
  table.Open();
  const auto walks = WalkUndoTags(table);
  const auto memoSize = std::filesystem::file_size(table.DerivedFileName(".FPT"));
  table.StartTransaction();
  Append(table, "first", 1, "f");
  EXPECT_EQ(MessageOf([&] { Append(table, "boom", 2, "memo of the failed append"); }), "key of boom failed");
  table.Close();
  EXPECT_EQ(table.UndoLog().Count(), 1);
  Update(table, 0, "second", 3, "s");
  Append(table, "third", 4, "t");
  table.RollbackTransaction();
  std::vector<Row> rows = ReadRows(table);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 4), kOriginal);
  EXPECT_EQ(rows[4], (Row{true, "first", 1, "f"}));
  EXPECT_EQ(rows[5], (Row{true, "third", 4, "t"}));
  EXPECT_EQ(Without(WalkUndoTags(table), {5, 6}), walks);
  // The memo blocks of the undone changes stay unreferenced in the memo file.
  EXPECT_GT(std::filesystem::file_size(table.DerivedFileName(".FPT")), memoSize);
}

// An unknown action stops the replay and leaves the log; the entries before it stay for the next
// rollback, which undoes them.
TEST_F(UndoLog, UnknownAction) {
  auto table = Make(kKinds[1], cmExclusive);
  table->StartTransaction();
  Update(*table, 0, "changed", 1, "c");
  table->UndoLog().Add(1, 7, {}, 0);
  EXPECT_EQ(MessageOf([&] { table->RollbackTransaction(); }), "Unknown action 7");
  EXPECT_TRUE(table->GetInTransaction());
  EXPECT_EQ(table->UndoLog().Count(), 1);
  EXPECT_EQ(ReadRows(*table)[0].Name, "changed");
  table->RollbackTransaction();
  EXPECT_FALSE(table->GetInTransaction());
  EXPECT_EQ(ReadRows(*table)[0], kOriginal[0]);
}

// Another process reading in cmShared while a transaction changes the table and rolls it back
// sees whole records: every live record keeps its name, quantity and memo matched.
TEST_F(UndoLog, SecondProcessReadsWholeRecords) {
  auto table = Make(kKinds[1], cmShared);
  for (int32_t i = 0; i < 4; ++i) Update(*table, i, "r" + std::to_string(i), i, "m" + std::to_string(i));
  table->Close();
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(done[1]);
    int status = 0;
    auto readAll = [&] {
      for (;;) {
        try {
          auto reader = OpenTable(folder_.Path(), "t.dbf", dfdBaseIV);
          return ReadRows(*reader);
        } catch (const platform::EFOpenError&) {
          ::usleep(200);  // the writer holds the file
        }
      }
    };
    auto whole = [](const Row& r) {
      return r.Deleted || (r.Name == "r" + std::to_string(r.Qty) && r.Note == "m" + std::to_string(r.Qty));
    };
    try {
      for (int reads = 0;; ++reads) {
        for (const Row& r : readAll())
          if (!whole(r)) status = 1;
        pollfd p{done[0], POLLIN, 0};
        if (reads > 20 && ::poll(&p, 1, 0) > 0) break;
      }
      std::vector<Row> last = readAll();
      if (last.size() < 4) status = 2;
      for (int32_t i = 0; i < 4 && i < static_cast<int32_t>(last.size()); ++i)
        if (last[i].Name != "r" + std::to_string(i) || last[i].Deleted) status = 3;
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }
  ::close(done[0]);
  auto retry = [](auto change) {
    for (;;) {
      try {
        change();
        return;
      } catch (const platform::EFOpenError&) {
        ::usleep(200);  // the reader holds the file
      }
    }
  };
  for (int round = 0; round < 30; ++round) {
    table->StartTransaction();
    for (int32_t i = 0; i < 4; ++i) {
      int64_t qty = 100 + round * 10 + i;
      retry([&] { Update(*table, i, "r" + std::to_string(qty), qty, "m" + std::to_string(qty)); });
    }
    retry([&] { Append(*table, "r7", 7, "m7"); });
    retry([&] { table->RollbackTransaction(); });
    table->Close();
  }
  ::close(done[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<Row> rows = ReadRows(*table);
  ASSERT_EQ(rows.size(), 34u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)], (Row{false, "r" + std::to_string(i), i, "m" + std::to_string(i)}));
}

}  // namespace
}  // namespace zbx
