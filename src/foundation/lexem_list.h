// Symbol or keyword table of a lexer: keys in upper case, values lexeme codes. Used by the foundation, the data-
// access framework, the SQL engine and the DBF engine.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/int_value_string_list.h"
#include "foundation/lexem_codes.h"

namespace zbx {

// Symbol or keyword table of a lexer: keys in upper case, values lexeme codes.
// Lookups go through an index by key length that is built on first use and
// dropped by every change. To extend a table, Assign it into a new list, Add
// the new words (codes from lxFirstDialectCode) and Sort.
class TLexemList : public TIntValueStringList {
public:
  TLexemList();
  ~TLexemList() override;

  // Item indexes of the keys of `length` bytes, in item order; null when none.
  const std::vector<int32_t>* GetLengthBucket(int32_t length) const;
  // The longest key length.
  int32_t GetMaxLength() const;
  // Item index of `token` (ASCII letters compared in upper case), or -1. The
  // list must be sorted; keys holding lower-case letters are never found.
  int32_t FindLexem(std::string_view token) const;

protected:
  void Changed() override;

private:
  struct LengthIndex {
    std::vector<std::unique_ptr<std::vector<int32_t>>> buckets;  // entry 0 always null
    std::vector<std::vector<std::string>> keys;  // the keys of each bucket, for the search
    int32_t maxLength = 0;
  };

  const LengthIndex* Index() const {
    const LengthIndex* index = index_.load(std::memory_order_acquire);
    return index ? index : BuildLengthIndex();
  }
  const LengthIndex* BuildLengthIndex() const;

  mutable std::recursive_mutex lock_;
  mutable std::atomic<const LengthIndex*> index_{nullptr};
  // Indexes dropped while lookups may still read them; freed with the list.
  mutable std::vector<std::unique_ptr<const LengthIndex>> retired_;
};

// One row of a built-in lexeme table.
struct LexemEntry {
  const char* key;
  LexemCode code;
};

// A sorted table holding `entries`.
std::unique_ptr<TLexemList> MakeLexemList(std::span<const LexemEntry> entries);

// Ordered list of clause keyword codes.
class TClauseList {
public:
  void Add(LexemCode code) { codes_.push_back(code); }
  LexemCode GetItem(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(codes_.size()); }
  // Position of `code`, or -1.
  int32_t IndexOf(LexemCode code) const;

private:
  std::vector<LexemCode> codes_;
};

}  // namespace zbx
