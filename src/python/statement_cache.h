// The prepared statements a connection keeps for its cursors, by their text. Used within the Python binding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zbx {

class TCRRecordSet;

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

// A bounded cache of prepared statements (record sets with their SQLite statement prepared and
// their fields described), one per text, the least recently given back leaving first. A cursor
// takes the statement of a text out for its run and gives it back when it runs another text or
// closes; a statement out with a cursor is not in the cache, so two cursors never share one.
class TStatementCache {
public:
  explicit TStatementCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  ~TStatementCache();
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;

  static constexpr size_t kDefaultCapacity = 128;

  size_t Capacity() const { return capacity_; }
  // A smaller capacity lets the least recently used statements go at once.
  void SetCapacity(size_t capacity);
  size_t Count() const { return entries_.size(); }

  // The statement of `text` prepared under `conditions`, taken out of the cache; null when there
  // is none. One prepared under other conditions is freed.
  std::unique_ptr<TCRRecordSet> Take(std::string_view text, const TStatementConditions& conditions);
  // Keeps a statement whose result is closed; it is freed instead when the capacity is 0 or the
  // cache holds the text already.
  void Give(std::string text, const TStatementConditions& conditions, std::unique_ptr<TCRRecordSet> statement);
  // Frees every statement (after a change of the tables, and before the connection goes);
  // statements out with cursors, prepared before, are not kept when they come back.
  void Clear();
  uint64_t Clearings() const { return clearings_; }

  // Statements handed out by Take since the cache was made (the tests watch reuse with it).
  uint64_t Hits = 0;

private:
  struct Entry {
    std::string Text;
    TStatementConditions Conditions;
    std::unique_ptr<TCRRecordSet> Statement;
  };
  void Trim();

  size_t capacity_;
  uint64_t clearings_ = 0;
  std::list<Entry> entries_;  // the most recently given back first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> byText_;  // views of the entries' texts
};

}  // namespace zbx
