// Random edits, applies, commits, cancels, reverts and deletes of a cached record set with a text
// and a memo field, against a model of each record's current and old values. After every step the
// visible records and their old records must agree with the model; every apply must hand the event
// the model's old and new values, and the UPDATE the SQL generator makes of them must set every
// field whose value changed. Then every sequence of a few steps over one record with a text, a memo
// and a blob field, restores among them, against a model of the same rules.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "access/sql_generator.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeRecordSet;
using testing::TRecordingRecordSet;
using testing::TTestResult;

struct Values {
  std::string a, m;
  bool operator==(const Values&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Values& v) { return os << v.a << "/" << v.m; }
};

struct ModelRecord {
  Values cur, old;  // old: the values before the first cached change, or as last applied
  TItemStatus status = isUnmodified;
  bool applied = false;
};

// Hands the generator the buffers the apply fills.
class ApplyService : public TSQLGeneratorService {
public:
  uint8_t* GetOldRecBuf() override { return Old; }
  uint8_t* GetNewRecBuf(TFieldDesc*) override { return New; }
  std::string GetUserSQL() override { return "SELECT * FROM T"; }
  std::string GetFinalSQL() override { return "SELECT * FROM T"; }
  uint8_t* Old = nullptr;
  uint8_t* New = nullptr;
};

class CachedBlobModel {
public:
  explicit CachedBlobModel(uint32_t seed) : rng_(seed) {
    auto result = std::make_shared<TTestResult>();
    result->Tables = {{"T", ""}};
    result->Columns = {testing::Column("ID", dtInt32), testing::Column("A", dtString, 20),
                       testing::Column("M", dtMemo)};
    for (auto& c : result->Columns) c.Table = 0;
    for (int32_t id = 1; id <= 4; ++id) {
      model_[id] = {{"a" + std::to_string(id), "m" + std::to_string(id)}, {}};
      model_[id].old = model_[id].cur;
      result->Rows.push_back({Variant::FromInteger(id), Variant::FromAnsiString(model_[id].cur.a),
                              Variant::FromAnsiString(model_[id].cur.m)});
    }
    nextId_ = 5;
    rs_ = MakeRecordSet();
    rs_->SetResult(result, "SELECT * FROM T");
    rs_->SetProp(prUpdatingTable, Variant::FromAnsiString("T"));
    rs_->SetProp(prKeyFields, Variant::FromAnsiString("ID"));
    rs_->Open();
    rs_->CachedUpdates = true;
    rs_->UpdateStatusFilter = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
    newBuf_.assign(size_t(rs_->RecordSize), 0);
    oldBuf_.assign(size_t(rs_->RecordSize), 0);
    rs_->SetCacheRecBuf(newBuf_.data(), oldBuf_.data());
    gen_ = std::make_unique<TDASQLGenerator>(&SQLGeneratorServiceClassOf<ApplyService>);
    gen_->SetRecordSet(rs_.get());
    rs_->OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      OnApply(kind);
      action = urApplied;
    };
  }

  void Run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      trace_ += Step() + " ";
      Check();
    }
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "steps: " << trace_;
  }

private:
  int32_t Random(int32_t from, int32_t to) { return std::uniform_int_distribution<int32_t>(from, to)(rng_); }
  TFieldDesc* F(int32_t i) const { return rs_->Fields->Items(i); }

  std::string Text(int32_t field, uint8_t* rec) {
    Variant v;
    rs_->GetFieldAsVariant(F(field), rec, v, false);
    return v.IsNull() ? "null" : VarToAnsiText(v);
  }
  int32_t Id(uint8_t* rec) { return std::stoi(Text(0, rec)); }
  Values ValuesOf(uint8_t* rec) { return {Text(1, rec), Text(2, rec)}; }

  // Positions the record set on a random visible record and answers its id; -1 when none.
  int32_t PickRecord() {
    int32_t count = rs_->GetRecordCount();
    if (count == 0) return -1;
    rs_->SetRecordNo(Random(1, count));
    return Id(rs_->ItemRecord(rs_->GetCurrentItem()));
  }

  // Posts new values of A and/or M over the current record, the way an edit does.
  void Post(int32_t id, bool a, bool m) {
    ModelRecord& r = model_[id];
    if (r.status == isUnmodified || (r.status == isAppended && r.applied)) {
      r.status = isUpdated;
      r.old = r.cur;
    }
    r.applied = false;
    uint8_t* buf = nullptr;
    rs_->AllocRecBuf(buf);
    rs_->GetRecord(buf);
    rs_->AddRefComplexFields(buf, false);
    if (a) {
      r.cur.a = "a" + std::to_string(++edits_);
      rs_->PutFieldAsVariant(F(1), buf, Variant::FromAnsiString(r.cur.a), false);
    }
    if (m) {
      r.cur.m = "m" + std::to_string(++edits_);
      rs_->PutFieldAsVariant(F(2), buf, Variant::FromAnsiString(r.cur.m), false);
    }
    rs_->PostRecord(buf);
    TData::FreeRecBuf(buf);
  }

  void Revert(int32_t id) {
    ModelRecord& r = model_[id];
    if (r.status == isAppended) {
      model_.erase(id);
      return;
    }
    if (r.status == isUpdated) r.cur = r.old;
    r.status = isUnmodified;
    r.applied = false;
  }

  void Apply() {
    for (auto& [id, r] : model_) {
      if (r.status == isUnmodified) continue;
      r.applied = true;
      if (r.status == isUpdated) r.old = r.cur;
    }
  }

  // The event sees the model's values; the generated UPDATE sets every changed field.
  void OnApply(TUpdateRecKind kind) {
    const int32_t id = Id(newBuf_.data());
    ASSERT_TRUE(model_.count(id)) << id;
    const ModelRecord& r = model_[id];
    ASSERT_EQ(ValuesOf(newBuf_.data()), r.cur) << "new values of " << id;
    if (kind != ukUpdate) return;
    ASSERT_EQ(ValuesOf(oldBuf_.data()), r.old) << "old values of " << id;
    auto& service = static_cast<ApplyService&>(gen_->GetService());
    service.Old = oldBuf_.data();
    service.New = newBuf_.data();
    std::string sql;
    TDAParamsInfo params;
    gen_->GenerateSQL(sql, params, skUpdate, true, -1);
    const std::string set = sql.substr(0, sql.find("WHERE"));
    EXPECT_EQ(set.find(" A = ?") != std::string::npos, r.cur.a != r.old.a) << id << ": " << sql;
    if (r.cur.m != r.old.m) {
      EXPECT_NE(set.find(" M = ?"), std::string::npos) << id << ": " << sql;
    }
  }

  std::string Step() {
    switch (Random(0, 11)) {
      case 0:
      case 1:
      case 2: {
        int32_t id = PickRecord();
        if (id < 0) return "-";
        const int what = Random(0, 2);
        Post(id, what != 1, what != 0);
        return std::string(what == 0 ? "A" : what == 1 ? "M" : "AM") + std::to_string(id);
      }
      case 3: {
        const int32_t id = nextId_++;
        model_[id] = {{"a" + std::to_string(++edits_), "m" + std::to_string(++edits_)}, {}, isAppended};
        uint8_t* buf = nullptr;
        rs_->AllocRecBuf(buf);
        rs_->InitRecord(buf);
        rs_->CreateComplexFields(buf, true);
        rs_->PutFieldAsVariant(F(0), buf, Variant::FromInteger(id), false);
        rs_->PutFieldAsVariant(F(1), buf, Variant::FromAnsiString(model_[id].cur.a), false);
        rs_->PutFieldAsVariant(F(2), buf, Variant::FromAnsiString(model_[id].cur.m), false);
        rs_->AppendRecord(buf);
        TData::FreeRecBuf(buf);
        return "append" + std::to_string(id);
      }
      case 4: {
        int32_t id = PickRecord();
        if (id < 0) return "-";
        rs_->DeleteRecord();
        ModelRecord& r = model_[id];
        if (r.status == isAppended && !r.applied) {
          model_.erase(id);
        } else {
          if (r.status == isUpdated) r.cur = r.old;
          r.status = isDeleted;
          r.applied = false;
        }
        return "delete" + std::to_string(id);
      }
      case 5:
      case 6:
        rs_->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
        Apply();
        return "apply";
      case 7:
        rs_->CommitUpdates();
        Apply();
        for (auto it = model_.begin(); it != model_.end();) {
          if (it->second.status == isDeleted) {
            it = model_.erase(it);
            continue;
          }
          it->second.status = isUnmodified;
          it->second.applied = false;
          ++it;
        }
        return "commit";
      case 8:
        rs_->CancelUpdates();
        for (auto it = model_.begin(); it != model_.end();) Revert((it++)->first);
        return "cancel";
      default: {
        int32_t id = PickRecord();
        if (id < 0) return "-";
        rs_->RevertRecord();
        Revert(id);
        return "revert" + std::to_string(id);
      }
    }
  }

  void Check() {
    std::map<int32_t, Values> seen;
    std::vector<uint8_t> old(size_t(rs_->RecordSize));
    rs_->SetToBegin();
    for (rs_->GetNextRecord(nullptr); !rs_->GetEOF(); rs_->GetNextRecord(nullptr)) {
      uint8_t* rec = rs_->ItemRecord(rs_->GetCurrentItem());
      const int32_t id = Id(rec);
      seen[id] = ValuesOf(rec);
      ASSERT_TRUE(model_.count(id)) << id;
      const ModelRecord& r = model_[id];
      rs_->GetOldRecord(old.data());
      ASSERT_EQ(ValuesOf(old.data()), r.status == isUpdated ? r.old : r.cur) << "old record of " << id;
    }
    std::map<int32_t, Values> expected;
    for (const auto& [id, r] : model_)
      if (r.status != isDeleted) expected[id] = r.cur;
    ASSERT_EQ(seen, expected);
  }

  std::mt19937 rng_;
  std::unique_ptr<TRecordingRecordSet> rs_;
  std::unique_ptr<TDASQLGenerator> gen_;
  std::vector<uint8_t> newBuf_, oldBuf_;
  std::map<int32_t, ModelRecord> model_;
  int32_t nextId_ = 1;
  int edits_ = 0;
  std::string trace_;
};

// Also the path that lost a memo: edit the text, then the memo, then cancel.
TEST(CachedUpdatesModel, TextAndMemoEditsKeepTheirOldValues) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    CachedBlobModel model(seed);
    model.Run(150);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

// One record of a text, a memo and a blob field through every sequence of steps: edits of each
// field, apply, restore, cancel and commit. After every step the record, its old record and the
// values an apply hands its event must agree with a model of the cache's rules:
//   an edit of an unchanged record keeps the values before it as the old values;
//   an apply of a changed record hands the event (current, old), saves the old values unless an
//   earlier apply saved them, and makes the current values the old ones;
//   a restore brings the saved values back as the old ones;
//   a cancel brings the old values back into the record; a commit applies, then forgets.
// Blob objects are shared between the record, its rollback record and the record an apply saved:
// an edit that splits them must leave each holding its own value.
enum class Step { Text, Memo, Blob, Apply, Restore, Cancel, Commit };
constexpr Step kSteps[] = {Step::Text, Step::Memo, Step::Blob, Step::Apply, Step::Restore, Step::Cancel, Step::Commit};
constexpr const char* kStepNames[] = {"text", "memo", "blob", "apply", "restore", "cancel", "commit"};

struct Fields3 {
  std::string a, m, b;
  bool operator==(const Fields3&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Fields3& v) { return os << v.a << "/" << v.m << "/" << v.b; }
};

class OneRecordModel {
public:
  OneRecordModel() {
    auto result = std::make_shared<TTestResult>();
    result->Tables = {{"T", ""}};
    result->Columns = {testing::Column("ID", dtInt32), testing::Column("A", dtString, 20),
                       testing::Column("M", dtMemo), testing::Column("B", dtBlob)};
    for (auto& c : result->Columns) c.Table = 0;
    result->Rows.push_back({Variant::FromInteger(1), Variant::FromAnsiString(cur_.a),
                            Variant::FromAnsiString(cur_.m), Variant::FromAnsiString(cur_.b)});
    rs_ = testing::MakeRecordSet();
    rs_->SetResult(result, "SELECT * FROM T");
    rs_->Open();
    rs_->CachedUpdates = true;
    rs_->UpdateStatusFilter = (1 << isUnmodified) | (1 << isUpdated);
    newBuf_.assign(size_t(rs_->RecordSize), 0);
    oldBuf_.assign(size_t(rs_->RecordSize), 0);
    rs_->SetCacheRecBuf(newBuf_.data(), oldBuf_.data());
    rs_->OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
      ++events_;
      EXPECT_EQ(kind, ukUpdate);
      EXPECT_EQ(ValuesOf(newBuf_.data()), cur_) << "new values handed to the apply";
      EXPECT_EQ(ValuesOf(oldBuf_.data()), old_) << "old values handed to the apply";
      action = urApplied;
    };
  }

  void Do(Step step) {
    int expectedEvents = events_;
    switch (step) {
      case Step::Text:
      case Step::Memo:
      case Step::Blob: Edit(int32_t(step) + 1); break;
      case Step::Apply:
        if (Pending()) ++expectedEvents;
        rs_->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
        ModelApply();
        break;
      case Step::Restore:
        rs_->RestoreUpdates();
        if (saved_) old_ = *saved_;
        saved_.reset();
        applied_ = false;
        break;
      case Step::Cancel:
        rs_->CancelUpdates();
        if (updated_) cur_ = old_;
        Forget();
        break;
      case Step::Commit:
        if (Pending()) ++expectedEvents;
        rs_->CommitUpdates();
        ModelApply();
        Forget();
        break;
    }
    EXPECT_EQ(events_, expectedEvents) << "apply events";
    ASSERT_EQ(rs_->GetRecordCount(), 1);
    rs_->SetRecordNo(1);
    EXPECT_EQ(ValuesOf(rs_->ItemRecord(rs_->GetCurrentItem())), cur_) << "record";
    std::vector<uint8_t> old(size_t(rs_->RecordSize));
    rs_->GetOldRecord(old.data());
    EXPECT_EQ(ValuesOf(old.data()), updated_ ? old_ : cur_) << "old record";
  }

private:
  TFieldDesc* F(int32_t i) const { return rs_->Fields->Items(i); }
  std::string Text(int32_t field, uint8_t* rec) {
    if (field == 1) {
      Variant v;
      rs_->GetFieldAsVariant(F(1), rec, v, false);
      return VarToAnsiText(v);
    }
    return rs_->GetBlob(F(field), rec)->GetAsString();
  }
  Fields3 ValuesOf(uint8_t* rec) { return {Text(1, rec), Text(2, rec), Text(3, rec)}; }
  bool Pending() const { return updated_ && !applied_; }

  // Writes a new value into the field of an edit buffer that shares the record's values (a blob
  // is written in place, as an editor writes it), then posts it.
  void Edit(int32_t field) {
    if (!updated_) old_ = cur_;
    updated_ = true;
    applied_ = false;
    std::string& value = field == 1 ? cur_.a : field == 2 ? cur_.m : cur_.b;
    value = std::string(1, value[0]) + std::to_string(++edits_);
    rs_->SetRecordNo(1);
    uint8_t* buf = nullptr;
    rs_->AllocRecBuf(buf);
    rs_->GetRecord(buf);
    rs_->AddRefComplexFields(buf, false);
    if (field == 1)
      rs_->PutFieldAsVariant(F(1), buf, Variant::FromAnsiString(value), false);
    else
      rs_->GetBlob(F(field), buf)->SetAsString(value);
    rs_->PostRecord(buf);
    rs_->FreeComplexFields(buf, true);
    TData::FreeRecBuf(buf);
  }

  void ModelApply() {
    if (!Pending()) return;
    if (!saved_) saved_ = old_;
    old_ = cur_;
    applied_ = true;
  }
  void Forget() {
    updated_ = applied_ = false;
    saved_.reset();
  }

  std::unique_ptr<testing::TRecordingRecordSet> rs_;
  std::vector<uint8_t> newBuf_, oldBuf_;
  Fields3 cur_{"a0", "m0", "b0"}, old_;
  std::optional<Fields3> saved_;
  bool updated_ = false, applied_ = false;
  int edits_ = 0;
  int events_ = 0;
};

// Every sequence of five steps (each shorter one is checked as the prefix of longer ones). Before,
// an edit after an apply split a blob from the rollback record only: the saved record kept the
// shared object, so a restore brought the new value back as the old one (and a cancel kept it).
TEST(CachedUpdatesModel, EverySequenceOfStepsOverOneRecord) {
  constexpr int kLength = 5;
  constexpr int kStepCount = int(std::size(kSteps));
  int sequence[kLength] = {};
  for (bool done = false; !done;) {
    OneRecordModel model;
    std::string trace;
    for (int i = 0; i < kLength && !HasFailure(); ++i) {
      trace += std::string(trace.empty() ? "" : " ") + kStepNames[sequence[i]];
      model.Do(kSteps[sequence[i]]);
    }
    if (HasFailure()) FAIL() << "steps: " << trace;
    // The next sequence, as an odometer.
    int digit = kLength - 1;
    while (digit >= 0 && ++sequence[digit] == kStepCount) sequence[digit--] = 0;
    done = digit < 0;
  }
}

}  // namespace
}  // namespace zbx
