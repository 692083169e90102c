// The prepared statements a connection keeps for its cursors, by their text. Used within the Python binding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zbx {

// What a statement was prepared under besides its text: the connection's type casts (their
// change count), the tables' columns (the database connection's schema version) and the cache's
// clearings (a definition ran since). A statement prepared under other conditions is never
// handed out nor kept.
struct TStatementConditions {
  uint64_t CastChanges = 0;
  uint64_t SchemaVersion = 0;
  uint64_t Clearings = 0;
  bool operator==(const TStatementConditions&) const = default;
};

// A bounded cache of prepared statements, one per text, the least recently given back leaving
// first. A cursor takes the statement of a text out for its run and gives it back when it runs
// another text or closes; a statement out with a cursor is not in the cache, so two cursors never
// share one. TStatement is movable and default-constructible; one whose RecordSet is null is no
// statement.
template <class TStatement>
class TStatementCache {
public:
  static constexpr size_t kDefaultCapacity = 128;

  explicit TStatementCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;

  size_t Capacity() const { return capacity_; }
  // A smaller capacity lets the least recently used statements go at once.
  void SetCapacity(size_t capacity) {
    capacity_ = capacity;
    Trim();
  }
  size_t Count() const { return entries_.size(); }

  // The statement of `text` prepared under `conditions`, taken out of the cache; none (a null
  // RecordSet) when there is none. One prepared under other conditions is freed.
  TStatement Take(std::string_view text, const TStatementConditions& conditions) {
    const auto found = byText_.find(text);
    if (found == byText_.end()) return TStatement();
    const auto it = found->second;
    byText_.erase(found);
    TStatement statement = std::move(it->Statement);
    const bool current = it->Conditions == conditions;
    entries_.erase(it);
    if (!current) return TStatement();
    ++Hits;
    return statement;
  }

  // Keeps a statement whose result is closed; it is freed instead when the capacity is 0, it
  // was prepared before the last clearing or the cache holds the text already.
  void Give(std::string text, const TStatementConditions& conditions, TStatement statement) {
    if (capacity_ == 0 || !statement.RecordSet || conditions.Clearings != clearings_ || byText_.count(text) != 0)
      return;
    entries_.push_front(Entry{std::move(text), conditions, std::move(statement)});
    byText_.emplace(entries_.front().Text, entries_.begin());
    Trim();
  }

  // Frees every statement (after a change of the tables, and before the connection goes);
  // statements out with cursors, prepared before, are not kept when they come back.
  void Clear() {
    ++clearings_;
    byText_.clear();
    entries_.clear();
  }
  uint64_t Clearings() const { return clearings_; }

  // Statements handed out by Take since the cache was made.
  uint64_t Hits = 0;

private:
  struct Entry {
    std::string Text;
    TStatementConditions Conditions;
    TStatement Statement;
  };
  void Trim() {
    while (entries_.size() > capacity_) {
      byText_.erase(entries_.back().Text);
      entries_.pop_back();
    }
  }

  size_t capacity_;
  uint64_t clearings_ = 0;
  std::list<Entry> entries_;  // the most recently given back first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> byText_;  // views of the entries' texts
};

}  // namespace zbx
