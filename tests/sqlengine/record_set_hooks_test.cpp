// The record set's own hooks (edit and cache events, record-filter hooks, OnGetCalcFields, the
// command's AfterExecute) calling back into it: every call either is refused before it changes
// anything or leaves the records, their count and their numbers right, and an edit acts on the
// record it was called for wherever its event moved.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "lite_record_set_support.h"
#include "sqlengine/sqlite_command.h"

namespace zbx {
namespace {

using testing::Exec;
using testing::MakeLiteRecordSet;
using testing::OpenLiteConnection;

constexpr int32_t kRows = 80;

// A record set over ids 1..80 (names "n<id>"), read in blocks of 25; prepared (described) before
// it opens with `prepare`.
struct HookedSet {
  explicit HookedSet(bool prepare = false) : connection(OpenLiteConnection()) {
    Exec(*connection, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20)); WITH RECURSIVE c(x) AS (SELECT 1 "
                      "UNION ALL SELECT x + 1 FROM c WHERE x < 80) INSERT INTO t SELECT x, 'n' || x FROM c");
    rs = MakeLiteRecordSet(*connection, "SELECT id, name FROM t ORDER BY id");
    rs->SetProp(prFetchRows, Variant::FromInteger(25));
    if (prepare) rs->Prepare();
  }
  ~HookedSet() {
    for (uint8_t* buffer : buffers) TData::FreeRecBuf(buffer);
  }

  // A record buffer holding id and name; none before the fields are described (while the record
  // set opens, where the call is refused before it reads the buffer).
  uint8_t* Buffer(int32_t id, const std::string& name) {
    if (rs->Fields->Count() == 0) return nullptr;
    uint8_t* buffer = nullptr;
    rs->AllocRecBuf(buffer);
    buffers.push_back(buffer);
    rs->InitRecord(buffer);
    rs->PutFieldAsVariant(rs->Fields->Items(0), buffer, Variant::FromInteger(id), false);
    rs->PutFieldAsVariant(rs->Fields->Items(1), buffer, Variant::FromAnsiString(name), false);
    return buffer;
  }
  int32_t IdOf(TItemHeader* item) {
    Variant v;
    rs->GetFieldAsVariant(rs->Fields->Items(0), rs->ItemRecord(item), v, false);
    return VarToInt32(v);
  }
  std::string NameOf(TItemHeader* item) {
    Variant v;
    rs->GetFieldAsVariant(rs->Fields->Items(1), rs->ItemRecord(item), v, false);
    return v.AnsiText();
  }
  // Record 5 edited ("edited"), posted.
  void EditFifth() {
    rs->SetRecordNo(5);
    rs->PostRecord(Buffer(5, "edited"));
  }

  std::unique_ptr<TSQLiteConnection> connection;
  std::unique_ptr<TSQLiteRecordSet> rs;
  std::vector<uint8_t*> buffers;
};

// Every row read; the visible records counted and numbered 1..n in list order; answers their ids
// and names as "id:name".
std::vector<std::string> CheckedRecords(HookedSet& set) {
  TSQLiteRecordSet& rs = *set.rs;
  rs.FetchAll();
  std::vector<TItemHeader*> shown;
  for (TItemHeader* item = rs.FirstItem; item != nullptr; item = item->Next)
    if (!rs.IsItemOmitted(item)) shown.push_back(item);
  EXPECT_EQ(rs.GetRecordCount(), static_cast<int32_t>(shown.size()));
  std::vector<std::string> records;
  for (size_t i = 0; i < shown.size(); ++i) {
    rs.SetRecordNo(static_cast<int32_t>(i + 1));
    EXPECT_EQ(rs.GetCurrentItem(), shown[i]) << "record " << i + 1;
    EXPECT_EQ(rs.GetRecordNo(), static_cast<int32_t>(i + 1));
    records.push_back(std::to_string(set.IdOf(shown[i])) + ":" + set.NameOf(shown[i]));
  }
  return records;
}

// The records of ids 1..80, with `name` for id 5, without id 5 (`name` "-"), and `appended` at
// the end.
std::vector<std::string> Expected(const std::string& name = "n5", const std::string& appended = "") {
  std::vector<std::string> records;
  for (int32_t id = 1; id <= kRows; ++id) {
    if (id == 5 && name == "-") continue;
    records.push_back(std::to_string(id) + ":" + (id == 5 ? name : "n" + std::to_string(id)));
  }
  if (!appended.empty()) records.push_back(appended);
  return records;
}

using Call = std::function<void(HookedSet&)>;

// A hook: installs `run` (called the first time the hook runs) and makes the record set run it;
// answers the records the hook's operation leaves.
struct Hook {
  const char* Name;
  bool FixedList;  // the list is being counted, numbered, reverted or opened: no move, no fetch
  std::function<std::vector<std::string>(HookedSet&, const Call& run)> Trigger;
};

// `run` made to run the first time it is called only.
std::function<void()> Once(HookedSet& set, const Call& run) {
  auto done = std::make_shared<bool>(false);
  return [&set, run, done] {
    if (*done) return;
    *done = true;
    run(set);
  };
}

// Whether a record buffer holds id 60.
bool IsSixty(HookedSet& set, uint8_t* record) {
  Variant id;
  set.rs->GetFieldAsVariant(set.rs->Fields->Items(0), record, id, false);
  return VarToInt32(id) == 60;
}

void OpenCached(HookedSet& set) {
  set.rs->CachedUpdates = true;
  set.rs->UpdateStatusFilter = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
  set.rs->Open();
  set.rs->OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) { action = urApplied; };
}

const Hook kHooks[] = {
    {"OnUpdateRecord", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->OnUpdateRecord = [once](uint8_t*) { once(); };
       set.rs->Open();
       set.EditFifth();
       return Expected("edited");
     }},
    {"OnInsertRecord", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->OnInsertRecord = [once](uint8_t*) { once(); };
       set.rs->Open();
       set.rs->SetRecordNo(5);
       set.rs->AppendRecord(set.Buffer(81, "appended"));
       return Expected("n5", "81:appended");
     }},
    {"OnDeleteRecord", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->OnDeleteRecord = [once] { once(); };
       set.rs->Open();
       set.rs->SetRecordNo(5);
       set.rs->DeleteRecord();
       return Expected("-");
     }},
    {"OnApplyRecord", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       OpenCached(set);
       set.EditFifth();
       set.rs->OnApplyRecord = [once](TUpdateRecKind, TUpdateRecAction& action, bool) {
         action = urApplied;
         once();
       };
       set.rs->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
       return Expected("edited");
     }},
    {"OnRevertRecord", true,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       OpenCached(set);
       set.EditFifth();
       set.rs->OnRevertRecord = once;
       set.rs->RevertRecord();
       return Expected();
     }},
    {"OnCancelUpdates", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       OpenCached(set);
       set.EditFifth();
       set.rs->OnCancelUpdates = once;
       set.rs->CancelUpdates();
       return Expected();
     }},
    {"OnUpdatesApplied", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       OpenCached(set);
       set.EditFifth();
       set.rs->OnUpdatesApplied = once;
       set.rs->ApplyUpdates(ukkUpdated);
       return Expected("edited");
     }},
    {"OnAfterApplyUpdates", false,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       OpenCached(set);
       set.EditFifth();
       set.rs->OnAfterApplyUpdates = once;
       set.rs->ApplyUpdates(ukkUpdated);
       return Expected("edited");
     }},
    // The record-filter hooks and OnGetCalcFields at record 60, in the middle of the third block.
    {"FilterFunc", true,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->FilterFunc = [&set, once](uint8_t* record) {
         if (IsSixty(set, record)) once();
         return true;
       };
       set.rs->Open();
       testing::RowTexts(*set.rs);
       return Expected();
     }},
    {"FilterMDFunc", true,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->FilterMDFunc = [&set, once](uint8_t* record) {
         if (IsSixty(set, record)) once();
         return true;
       };
       set.rs->Open();
       testing::RowTexts(*set.rs);
       return Expected();
     }},
    {"FilterRangeFunc", true,
     [](HookedSet& set, const Call& run) {
       // Consulted as the records are walked.
       const auto once = Once(set, run);
       set.rs->FilterRangeFunc = [&set, once](uint8_t* record) {
         if (IsSixty(set, record)) once();
         return true;
       };
       set.rs->Open();
       testing::RowTexts(*set.rs);
       return Expected();
     }},
    {"OnGetCalcFields", true,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->OnGetCalcFields = [&set, once](uint8_t* record, bool) {
         if (IsSixty(set, record)) once();
       };
       set.rs->Open();
       testing::RowTexts(*set.rs);
       return Expected();
     }},
    // While the record set opens: its statement has run, nothing is described or read yet.
    {"AfterExecute", true,
     [](HookedSet& set, const Call& run) {
       const auto once = Once(set, run);
       set.rs->GetCommand()->AfterExecute = [once](bool) { once(); };
       set.rs->Open();
       return Expected();
     }},
};

enum class Kind { Move, Fetch, Change, Other };

struct CallCase {
  const char* Name;
  Kind CallKind;
  const char* What;  // as the refusal names it
  Call Run;
};

const CallCase kCalls[] = {
    {"Close", Kind::Change, "close", [](HookedSet& s) { s.rs->Close(); }},
    {"Close, Open", Kind::Change, "close",
     [](HookedSet& s) {
       s.rs->Close();
       s.rs->Open();
     }},
    {"Reopen", Kind::Change, "reopen", [](HookedSet& s) { s.rs->Reopen(); }},
    {"UnPrepare", Kind::Change, "unprepare", [](HookedSet& s) { s.rs->UnPrepare(); }},
    {"ExecCommand", Kind::Change, "run its statement", [](HookedSet& s) { s.rs->ExecCommand(1, 0); }},
    {"SetSQL", Kind::Change, "change its text", [](HookedSet& s) { s.rs->SetSQL("SELECT 1 AS id, 'x' AS name"); }},
    {"PostRecord", Kind::Change, "post a record", [](HookedSet& s) { s.rs->PostRecord(s.Buffer(1, "posted")); }},
    {"AppendRecord", Kind::Change, "append a record",
     [](HookedSet& s) { s.rs->AppendRecord(s.Buffer(99, "appended")); }},
    {"InsertRecord", Kind::Change, "insert a record",
     [](HookedSet& s) { s.rs->InsertRecord(s.Buffer(99, "inserted")); }},
    {"DeleteRecord", Kind::Change, "delete a record", [](HookedSet& s) { s.rs->DeleteRecord(); }},
    {"ApplyUpdates", Kind::Change, "apply its updates", [](HookedSet& s) { s.rs->ApplyUpdates(ukkUpdated); }},
    {"CommitUpdates", Kind::Change, "commit its updates", [](HookedSet& s) { s.rs->CommitUpdates(); }},
    {"CancelUpdates", Kind::Change, "cancel its updates", [](HookedSet& s) { s.rs->CancelUpdates(); }},
    {"RestoreUpdates", Kind::Change, "restore its updates", [](HookedSet& s) { s.rs->RestoreUpdates(); }},
    {"RevertRecord", Kind::Change, "revert a record", [](HookedSet& s) { s.rs->RevertRecord(); }},
    {"SetFilterText", Kind::Change, "change its filter", [](HookedSet& s) { s.rs->SetFilterText("id > 70"); }},
    {"SetIndexFieldNames", Kind::Change, "change its sort order",
     [](HookedSet& s) { s.rs->SetProp(prIndexFieldNames, Variant::FromAnsiString("id DESC")); }},
    {"SetUpdateStatusFilter", Kind::Change, "change its status filter",
     [](HookedSet& s) { s.rs->SetUpdateStatusFilter(0x0F); }},
    {"FetchAll", Kind::Fetch, "fetch", [](HookedSet& s) { s.rs->FetchAll(); }},
    {"SetRecordNo(1)", Kind::Move, "move", [](HookedSet& s) { s.rs->SetRecordNo(1); }},
    {"SetRecordNo(70)", Kind::Move, "move", [](HookedSet& s) { s.rs->SetRecordNo(70); }},
    {"walk every record", Kind::Move, "move",
     [](HookedSet& s) {
       s.rs->SetToBegin();
       do s.rs->GetNextRecord(nullptr);
       while (!s.rs->GetEOF());
     }},
    {"SetToEnd", Kind::Move, "move", [](HookedSet& s) { s.rs->SetToEnd(); }},
    {"GetRecord", Kind::Move, "read a record",
     [](HookedSet& s) {
       uint8_t* buffer = nullptr;
       s.rs->AllocRecBuf(buffer);
       s.buffers.push_back(buffer);
       s.rs->GetRecord(buffer);
     }},
    {"another record set", Kind::Other, "",
     [](HookedSet& s) {
       auto other = MakeLiteRecordSet(*s.connection, "SELECT count(*) FROM t");
       other->Open();
       EXPECT_EQ(testing::RowTexts(*other), (std::vector<std::vector<std::string>>{{"80"}}));
       other->Close();
     }},
};

// What the call answers in the hook: "" when it is let be, else the refusal.
std::string ExpectedAnswer(const Hook& hook, const CallCase& call) {
  const std::string name = hook.Name;
  const std::string refused =
      std::string("The record set cannot ") + call.What + " while its " + hook.Name + " hook runs";
  // OnApplyRecord may take back the change it writes.
  if (name == "OnApplyRecord" && std::string(call.Name) == "RevertRecord") return "";
  // While the record set opens it is not open: a close does nothing, an open is refused.
  if (name == "AfterExecute" && std::string(call.What) == "close")
    return std::string(call.Name) == "Close" ? "" : "The record set cannot open while its AfterExecute hook runs";
  // An append is made at the end: there is no current record to read.
  if (name == "OnInsertRecord" && std::string(call.Name) == "GetRecord") return "The record set has no current record";
  switch (call.CallKind) {
    case Kind::Change: return refused;
    case Kind::Move:
    case Kind::Fetch: return hook.FixedList ? refused : "";
    default: return "";
  }
}

// Before, OnApplyRecord calling CancelUpdates, CommitUpdates, Reopen or Close then Open freed the
// cache entry the apply went on with; a filter hook or OnGetCalcFields closing or reopening freed
// the block being counted; SetIndexFieldNames there left null items; a handler moving made a
// post, delete or append act on another record; AfterExecute reading the rows while the record
// set opened left them over an undescribed layout (heap use after free, wild pointers under
// ASan; wrong counts and records without it).
TEST(RecordSetHooks, EveryCallFromEveryHookIsRefusedOrSound) {
  for (const Hook& hook : kHooks) {
    for (const CallCase& call : kCalls) {
      SCOPED_TRACE(std::string(hook.Name) + " calls " + call.Name);
      // Unprepared, it is described while it opens (after AfterExecute), and unprepares itself
      // once its rows are read.
      HookedSet set(std::string(call.Name) == "UnPrepare");
      std::string answer = "<not called>";
      const Call run = [&](HookedSet& s) {
        try {
          call.Run(s);
          answer = "";
        } catch (const EInvalidOperation& e) {
          answer = e.Message();
        }
      };
      try {
        std::vector<std::string> expected = hook.Trigger(set, run);
        EXPECT_EQ(answer, ExpectedAnswer(hook, call));
        // A revert in OnApplyRecord takes the edit back: the apply leaves the record.
        if (std::string(hook.Name) == "OnApplyRecord" && std::string(call.Name) == "RevertRecord")
          expected = Expected();
        // A refused call changed nothing; a call let be left the records right.
        EXPECT_EQ(CheckedRecords(set), expected);
        // The record set goes on serving.
        set.rs->OnApplyRecord = nullptr;
        set.rs->Close();
        set.rs->Open();
        EXPECT_EQ(set.rs->GetRecordCount(), 25);
      } catch (const Exception& e) {
        ADD_FAILURE() << "raised " << e.Message();
      }
    }
  }
}

// A post's event may read on: the rows it fetches are tested by the record-filter hook, which the
// post passes over for the record it writes only (before, the hook was off for the whole post, and
// every row the event fetched was counted as shown).
TEST(RecordSetHooks, RowsAPostsEventFetchesAreFiltered) {
  HookedSet set;
  set.rs->FilterFunc = [&set](uint8_t* record) {
    Variant id;
    set.rs->GetFieldAsVariant(set.rs->Fields->Items(0), record, id, false);
    return VarToInt32(id) % 2 == 0;
  };
  set.rs->OnUpdateRecord = [&set](uint8_t*) { set.rs->SetToEnd(); };
  set.rs->Open();
  set.rs->SetRecordNo(3);
  set.rs->PostRecord(set.Buffer(6, "edited"));
  std::vector<std::string> expected;
  for (int32_t id = 2; id <= kRows; id += 2)
    expected.push_back(std::to_string(id) + (id == 6 ? ":edited" : ":n" + std::to_string(id)));
  EXPECT_EQ(CheckedRecords(set), expected);
}

}  // namespace
}  // namespace zbx
