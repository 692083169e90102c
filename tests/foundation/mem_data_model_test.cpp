// Random edits of the in-memory record list against a model of its records: after every
// change the visible records, their count, their numbers and the positioning by number
// must agree with the model, whatever filter, sort and cached-update state is in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "mem_data_fixture.h"

namespace zbx::test {
namespace {

// applied is true once ApplyUpdates or CommitUpdates has handled the change, and false again after
// the next edit. It decides whether a delete erases an appended record and whether an edit turns
// it into an update.
struct ModelRecord {
  int32_t key = 0;
  int32_t oldKey = 0;  // the key of the rollback record: before the first update, or as last applied
  TItemStatus status = isUnmodified;
  bool applied = false;
};

// Drives a MemTable with random steps and after each one compares it with model_, a map from
// record id to expected key and status.
class RecordListModel {
public:
  // Eight loaded rows. FilterFunc hides keys divisible by 7 only while hookOn_ is set, which
  // Visible mirrors.
  RecordListModel(bool cached, uint32_t seed) : cached_(cached), rng_(seed), t_({{"Id", dtInt32}, {"K", dtInt32}}) {
    for (int i = 0; i < 8; ++i) t_.Rows.push_back(NewRow(isUnmodified));
    t_.CachedUpdates = cached;
    t_.UpdateStatusFilter = 0x07;
    t_.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) { action = urApplied; };
    t_.FilterFunc = [this](uint8_t* rec) { return !hookOn_ || Key(rec) % 7 != 0; };
    t_.Open();
  }

  // Stops at the first failing check, so the operation and step in its message are the first
  // divergence.
  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      std::string op = Step();
      Check(op + " at step " + std::to_string(step));
      if (::testing::Test::HasFailure()) return;
    }
  }

private:
  int32_t Random(int32_t from, int32_t to) { return std::uniform_int_distribution<int32_t>(from, to)(rng_); }

  // Ids only grow, so model_'s id order is the order Check expects after sorting the walked (id,
  // key) pairs. oldKey starts equal to key.
  Row NewRow(TItemStatus status) {
    int32_t id = nextId_++;
    int32_t key = Random(0, 20);
    model_[id] = {key, key, status};
    return {I(id), I(key)};
  }

  int32_t Key(uint8_t* rec) {
    Variant v;
    t_.GetFieldAsVariant(t_.F(1), rec, v, false);
    return v.AsInteger();
  }

  // The status filter only narrows the list when updates are cached. An uncached list shows
  // records whatever their status.
  bool Visible(const ModelRecord& r) const {
    if (cached_ && !(t_.UpdateStatusFilter & (1u << r.status))) return false;
    if (filterBelow_ >= 0 && r.key >= filterBelow_) return false;
    return !(hookOn_ && r.key % 7 == 0);
  }

  // Positions the record set on a random visible record and answers its id; -1 when none.
  int32_t PickRecord() {
    int32_t count = t_.GetRecordCount();
    if (count == 0) return -1;
    t_.SetRecordNo(Random(1, count));
    return t_.Value(0).AsInteger();
  }

  // An appended record disappears. An updated record takes back oldKey, which after an apply is
  // the applied key rather than the loaded one.
  void Revert(int32_t id) {
    ModelRecord& r = model_[id];
    if (r.status == isAppended) {
      model_.erase(id);
      return;
    }
    if (r.status == isUpdated) r.key = r.oldKey;
    r.status = isUnmodified;
    r.applied = false;
  }

  // After an apply, oldKey of an updated record becomes its current key, so a later revert or
  // delete returns to the applied value.
  void Apply() {
    for (auto& [id, r] : model_) {
      if (r.status == isUnmodified) continue;
      r.applied = true;
      if (r.status == isUpdated) r.oldKey = r.key;
    }
  }

  std::string Step() {
    // Without cached updates, only kinds 0–7 run: append, insert, edit, delete, sort and filter.
    // Status filter, revert, cancel, commit and apply need a cache.
    const int kinds = cached_ ? 14 : 8;
    switch (Random(0, kinds - 1)) {
      case 0:
      case 1:
        t_.Append(NewRow(cached_ ? isAppended : isUnmodified));
        return "append";
      case 2:
        // Insert places the new row at the current record, so it needs one.
        if (PickRecord() < 0) return "no insert";
        t_.Insert(NewRow(cached_ ? isAppended : isUnmodified));
        return "insert";
      case 3:
      case 4: {
        int32_t id = PickRecord();
        // Deleted records can be visible under some status masks; editing them is skipped.
        if (id < 0 || model_[id].status == isDeleted) return "no edit";
        ModelRecord& r = model_[id];
        // The first edit of an unmodified record, or of an appended one already applied, makes it
        // an update and saves its key as oldKey. Later edits leave oldKey alone.
        if (cached_ && (r.status == isUnmodified || (r.status == isAppended && r.applied))) {
          r.status = isUpdated;
          r.oldKey = r.key;
        }
        r.key = Random(0, 20);
        r.applied = false;
        t_.Edit(1, I(r.key));
        return "edit";
      }
      case 5: {
        int32_t id = PickRecord();
        if (id < 0) return "no delete";
        t_.DeleteRecord();
        ModelRecord& r = model_[id];
        // An uncached delete, or the delete of an appended record never applied, removes the
        // record. Otherwise it becomes deleted with its old key back; a second delete changes
        // nothing.
        if (!cached_ || (r.status == isAppended && !r.applied)) {
          model_.erase(id);
        } else if (r.status != isDeleted) {
          if (r.status == isUpdated) r.key = r.oldKey;
          r.status = isDeleted;
          r.applied = false;
        }
        return "delete";
      }
      case 6: {
        static const char* const specs[] = {"", "K", "K DESC", "K; Id DESC"};
        t_.SetIndexFieldNames(specs[Random(0, 3)]);
        return "sort " + t_.GetIndexFieldNames();
      }
      case 7:
        if (Random(0, 2) == 0) {
          // FilterFunc's result changes without the table being told, so RenumberRecords follows
          // the toggle.
          hookOn_ = !hookOn_;
          t_.RenumberRecords();
          return "hook";
        }
        // About one time in four the filter is cleared. Otherwise the bound is 3..21, and with
        // keys 0..20 a bound of 21 hides none.
        filterBelow_ = Random(0, 3) == 0 ? -1 : Random(3, 21);
        t_.SetFilterText(filterBelow_ < 0 ? "" : "K < " + std::to_string(filterBelow_));
        return "filter " + t_.GetFilterText();
      case 8: {
        static const TItemStatuses masks[] = {0x07, 0x0F, 0x01, 0x03, 0x05, 0x06, 0x08, 0x0B};
        t_.SetUpdateStatusFilter(masks[Random(0, 7)]);
        return "status filter";
      }
      case 9:
      case 10: {
        int32_t id = PickRecord();
        if (id < 0) return "no revert";
        t_.RevertRecord();
        Revert(id);
        return "revert";
      }
      case 11:
        t_.CancelUpdates();
        // The iterator advances before Revert, because Revert may erase the current element.
        for (auto it = model_.begin(); it != model_.end();) {
          int32_t id = (it++)->first;
          if (model_[id].status != isUnmodified) Revert(id);
        }
        return "cancel";
      case 12:
        t_.CommitUpdates();
        Apply();
        // Commit drops deleted records from the model and resets every other record to unmodified,
        // not applied.
        for (auto it = model_.begin(); it != model_.end();) {
          ModelRecord& r = it->second;
          if (r.status == isDeleted) {
            it = model_.erase(it);
            continue;
          }
          r.status = isUnmodified;
          r.applied = false;
          ++it;
        }
        return "commit";
      default:
        t_.ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
        Apply();
        return "apply";
    }
  }

  // Compares the walk, sorted by id, with the visible model records, and the count with the walk's
  // length. It also checks that the numbers run 1..n, the key order under a sort, and three random
  // SetRecordNo positions.
  void Check(const std::string& where) {
    std::vector<std::pair<int32_t, int32_t>> walked;  // (id, key) in list order
    std::vector<int32_t> numbers;
    t_.SetToBegin();
    for (t_.GetNextRecord(nullptr); !t_.GetEOF(); t_.GetNextRecord(nullptr)) {
      walked.emplace_back(t_.Value(0).AsInteger(), t_.Value(1).AsInteger());
      numbers.push_back(t_.GetRecordNo());
    }
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (const auto& [id, r] : model_)
      if (Visible(r)) expected.emplace_back(id, r.key);
    std::vector<std::pair<int32_t, int32_t>> sorted = walked;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, expected) << where;
    ASSERT_EQ(t_.GetRecordCount(), static_cast<int32_t>(walked.size())) << where;
    std::vector<int32_t> oneToN(walked.size());
    for (size_t i = 0; i < oneToN.size(); ++i) oneToN[i] = static_cast<int32_t>(i + 1);
    ASSERT_EQ(numbers, oneToN) << where;
    const std::string& spec = t_.GetIndexFieldNames();
    for (size_t i = 1; i < walked.size() && !spec.empty(); ++i) {
      // Only "K DESC" sorts K descending. "K" and "K; Id DESC" both order K ascending.
      bool desc = spec == "K DESC";
      ASSERT_TRUE(desc ? walked[i - 1].second >= walked[i].second : walked[i - 1].second <= walked[i].second)
          << where << ": not sorted at " << i;
    }
    for (int k = 0; k < 3 && !walked.empty(); ++k) {
      int32_t n = Random(1, static_cast<int32_t>(walked.size()));
      t_.SetRecordNo(n);
      ASSERT_EQ(t_.GetRecordNo(), n) << where;
      ASSERT_EQ(t_.Value(0).AsInteger(), walked[size_t(n - 1)].first) << where << ": record " << n;
    }
  }

  bool cached_;
  std::mt19937 rng_;
  MemTable t_;
  std::map<int32_t, ModelRecord> model_;
  int32_t nextId_ = 1;
  int32_t filterBelow_ = -1;
  bool hookOn_ = false;
};

TEST(RecordListModel, DirectChangesKeepTheNumbers) {
  // Twenty seeds of 400 steps each. On failure the seed is reported, so the run can be repeated.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    RecordListModel model(false, seed);
    model.Run(400);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

TEST(RecordListModel, CachedChangesKeepTheNumbers) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RecordListModel model(true, seed);
    model.Run(400);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

}  // namespace
}  // namespace zbx::test
