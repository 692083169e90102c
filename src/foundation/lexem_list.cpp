// The code of lexem_list.h: symbol or keyword table of a lexer: keys in upper case, values lexeme codes. Used by
// the foundation, the data-access framework, the SQL engine and the DBF engine.
#include "foundation/lexem_list.h"

#include <algorithm>
#include <cstring>

#include "foundation/object_list.h"

namespace zbx {

TLexemList::TLexemList() = default;

TLexemList::~TLexemList() { delete index_.load(); }

// The old index is detached but not freed, because a lookup on another thread may already hold the
// pointer from its own load. It moves to retired_ and lives until the list is destroyed, and the
// next lookup builds a fresh index.
void TLexemList::Changed() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const LengthIndex* old = index_.exchange(nullptr, std::memory_order_acq_rel);
  if (old) retired_.emplace_back(old);
}

const TLexemList::LengthIndex* TLexemList::BuildLengthIndex() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Loads the index again under the lock, so when two threads miss at the same time only the first
  // builds it and the second returns that one.
  if (const LengthIndex* built = index_.load(std::memory_order_acquire)) return built;
  auto index = std::make_unique<LengthIndex>();
  // Slot 0 exists from the start, but it is never filled because empty keys are skipped. With no
  // keys at all, maxLength therefore comes out as 0.
  index->buckets.resize(1);
  for (int32_t i = 0; i < GetCount(); ++i) {
    size_t length = GetKey(i).size();
    if (length == 0) continue;
    if (index->buckets.size() < length + 1) {
      index->buckets.resize(length + 1);
      index->keys.resize(length + 1);
    }
    auto& bucket = index->buckets[length];
    if (!bucket) bucket = std::make_unique<std::vector<int32_t>>();
    bucket->push_back(i);
    // Keys are copied in item order, and FindLexem binary-searches them, which depends on the list
    // having been sorted. For example, "AS" and "SELECT" give seven buckets with maxLength 6; only
    // buckets 2 and 6 are filled.
    index->keys[length].push_back(GetKey(i));
  }
  index->keys.resize(index->buckets.size());
  index->maxLength = static_cast<int32_t>(index->buckets.size()) - 1;
  // Publishes the index only after it is fully built. The release store pairs with the acquire
  // load in Index.
  const LengthIndex* published = index.release();
  index_.store(published, std::memory_order_release);
  return published;
}

std::unique_ptr<TLexemList> MakeLexemList(std::span<const LexemEntry> entries) {
  auto table = std::make_unique<TLexemList>();
  // Add runs while the list is still unsorted, so a repeated key would be kept twice. No index
  // exists yet, so the Changed calls made by Add and Sort retire nothing.
  for (const LexemEntry& e : entries) table->Add(e.key, e.code);
  table->Sort();
  return table;
}

const std::vector<int32_t>* TLexemList::GetLengthBucket(int32_t length) const {
  const LengthIndex* index = Index();
  // Gives null for a negative length, for a length above every key, and for lengths that no key
  // has, including 0.
  if (length < 0 || length > index->maxLength) return nullptr;
  return index->buckets[static_cast<size_t>(length)].get();
}

int32_t TLexemList::GetMaxLength() const { return Index()->maxLength; }

int32_t TLexemList::FindLexem(std::string_view token) const {
  const LengthIndex* index = Index();
  if (token.empty() || token.size() > static_cast<size_t>(index->maxLength)) return -1;
  const std::vector<int32_t>* bucket = index->buckets[token.size()].get();
  if (!bucket) return -1;
  const std::vector<std::string>& keys = index->keys[token.size()];
  // The token with "a"-"z" mapped to "A"-"Z"; nothing else changes.
  char small[64];
  std::string large;
  // Tokens of up to 64 bytes are upper-cased on the stack; only longer ones allocate.
  char* upper = small;
  if (token.size() > sizeof(small)) {
    large.resize(token.size());
    upper = large.data();
  }
  for (size_t i = 0; i < token.size(); ++i) {
    char ch = token[i];
    upper[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 0x20) : ch;
  }
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(bucket->size()) - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    // memcmp compares as unsigned bytes.
    int c = std::memcmp(keys[static_cast<size_t>(mid)].data(), upper, token.size());
    // Returns the item index taken from the bucket, not the lexeme code.
    if (c == 0) return (*bucket)[static_cast<size_t>(mid)];
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

LexemCode TClauseList::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseListIndexError(index);
  return codes_[static_cast<size_t>(index)];
}

// A linear search that returns the first position holding the code.
int32_t TClauseList::IndexOf(LexemCode code) const {
  auto it = std::find(codes_.begin(), codes_.end(), code);
  return it == codes_.end() ? -1 : static_cast<int32_t>(it - codes_.begin());
}

}  // namespace zbx
