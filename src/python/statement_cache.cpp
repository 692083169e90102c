// The code of statement_cache.h: the prepared statements a connection keeps for its cursors. Used within the
// Python binding.
#include "python/statement_cache.h"

#include "access/cr_record_set.h"

namespace zbx {

// byText_ is cleared first because its keys are views of the entries' texts.
TStatementCache::~TStatementCache() {
  byText_.clear();
  entries_.clear();
}

void TStatementCache::SetCapacity(size_t capacity) {
  capacity_ = capacity;
  Trim();
}

// The entry leaves the cache whether or not its conditions match. A stale statement is freed here
// rather than returned, and only a current one counts as a hit.
std::unique_ptr<TCRRecordSet> TStatementCache::Take(std::string_view text, const TStatementConditions& conditions) {
  const auto found = byText_.find(text);
  if (found == byText_.end()) return nullptr;
  const auto it = found->second;
  // The key is erased before the entry, because the entry's text backs the key.
  byText_.erase(found);
  std::unique_ptr<TCRRecordSet> statement = std::move(it->Statement);
  const bool current = it->Conditions == conditions;
  entries_.erase(it);
  if (!current) return nullptr;
  ++Hits;
  return statement;
}

void TStatementCache::Give(std::string text, const TStatementConditions& conditions,
                           std::unique_ptr<TCRRecordSet> statement) {
  // A rejected statement is freed on return. With a duplicate text, the entry already cached
  // stays.
  if (capacity_ == 0 || !statement || conditions.Clearings != clearings_ || byText_.count(text) != 0) return;
  entries_.push_front(Entry{std::move(text), conditions, std::move(statement)});
  // The key views the new entry's text; list nodes never move, so the view lasts until the entry
  // is erased.
  byText_.emplace(entries_.front().Text, entries_.begin());
  Trim();
}

void TStatementCache::Trim() {
  // The back of the list is the least recently given; its key goes first.
  while (entries_.size() > capacity_) {
    byText_.erase(entries_.back().Text);
    entries_.pop_back();
  }
}

void TStatementCache::Clear() {
  // Statements out with cursors carry the old count, so Give refuses them when they come back.
  ++clearings_;
  byText_.clear();
  entries_.clear();
}

}  // namespace zbx
