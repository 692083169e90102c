// Wildcard mask compilation and matching.
#include "secure/base/mask.h"

#include <algorithm>
#include <string>

#include "platform/ansi_lead_bytes.h"
#include "platform/exception.h"
#include "foundation/format_text.h"

namespace zbx::secure {
namespace {

// Folds only ASCII letters. Other bytes, including those above 127, compare exactly.
uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

[[noreturn]] void InvalidMask(std::string_view mask, size_t position) {
  throw Exception(FormatText("'%s' is an invalid mask at (%d)", {mask, static_cast<int64_t>(position)}));
}

}  // namespace

// A run of "*" only sets pendingSkip, which the next item takes as skipTo. A trailing star lands
// on the End item.
TScMask::TScMask(std::string_view mask) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(mask[i]); };
  bool pendingSkip = false;
  int32_t skipItems = 0;
  auto addItem = [&](Item item, size_t position) {
    item.skipTo = pendingSkip;
    // Counts the items that carry a skip, one per run of stars. The 31st raises, reporting a
    // 1-based position.
    if (pendingSkip && ++skipItems > kMaxSkipItems) InvalidMask(mask, position + 1);
    pendingSkip = false;
    items_.push_back(item);
  };

  size_t i = 0;
  while (i < mask.size()) {
    uint8_t c = at(i);
    Item item;
    if (c == '*') {
      pendingSkip = true;
      ++i;
      continue;
    }
    if (c == '?') {
      if (!pendingSkip) {
        item.kind = ItemKind::AnyChar;
        addItem(item, i);
      }
      ++i;
      continue;
    }
    if (c == '[') {
      size_t start = i++;
      item.kind = ItemKind::Set;
      if (i < mask.size() && at(i) == '!') {
        item.negate = true;
        ++i;
      }
      bool havePrevious = false;
      uint8_t previous = 0;
      bool empty = true;
      for (;;) {
        // A set with no closing "]" raises at one past the mask's end.
        if (i >= mask.size()) InvalidMask(mask, i + 1);
        uint8_t m = at(i);
        if (m == ']') break;
        if (platform::IsAnsiLeadByte(m)) {
          i = std::min(i + 2, mask.size());  // two-byte characters are left out of sets
          havePrevious = false;
          continue;
        }
        // A "-" directly before "]" is taken literally. As a range it needs a preceding single
        // character, so "[-a]" and "[a-c-e]" raise.
        if (m == '-' && i + 1 < mask.size() && at(i + 1) != ']') {
          if (!havePrevious) InvalidMask(mask, i + 1);
          uint8_t last = at(i + 1);
          // Each value from previous to last is set in upper case: "[a-c]" sets A, B and C.
          for (unsigned v = previous; v <= last; ++v) item.set.set(Upper(static_cast<uint8_t>(v)));
          havePrevious = false;
          i += 2;
          empty = false;
          continue;
        }
        item.set.set(Upper(m));
        previous = m;
        havePrevious = true;
        empty = false;
        ++i;
      }
      // "[]" and "[!]" raise.
      if (empty) InvalidMask(mask, i + 1);
      addItem(item, start);
      ++i;
      continue;
    }
    // A lead byte with its trail forms one two-byte item, compared byte for byte with no case
    // folding.
    if (platform::IsAnsiLeadByte(c) && i + 1 < mask.size()) {
      item.kind = ItemKind::TwoByte;
      item.first = c;
      item.second = at(i + 1);
      addItem(item, i);
      i += 2;
      continue;
    }
    item.kind = ItemKind::Literal;
    item.first = Upper(c);
    addItem(item, i);
    ++i;
  }
  Item end;
  end.kind = ItemKind::End;
  addItem(end, mask.size());
}

bool TScMask::ItemMatches(const Item& item, std::string_view text, size_t pos, size_t& width) {
  width = 1;
  switch (item.kind) {
    case ItemKind::End:
      width = 0;
      return pos == text.size();
    case ItemKind::AnyChar:
      return pos < text.size();
    case ItemKind::Literal:
      return pos < text.size() && Upper(static_cast<uint8_t>(text[pos])) == item.first;
    case ItemKind::Set:
      return pos < text.size() && item.set.test(Upper(static_cast<uint8_t>(text[pos]))) != item.negate;
    case ItemKind::TwoByte:
      width = 2;
      return pos + 1 < text.size() && static_cast<uint8_t>(text[pos]) == item.first &&
             static_cast<uint8_t>(text[pos + 1]) == item.second;
  }
  return false;
}

bool TScMask::Matches(std::string_view text) const {
  // The segment after the most recent "*" starts at item segmentItem and is tried at text
  // position segmentText; a failure moves that start one byte on. Every item has a fixed width,
  // so retrying earlier stars could not find a match this misses.
  size_t item = 0;
  size_t pos = 0;
  bool inSegment = false;
  size_t segmentItem = 0;
  size_t segmentText = 0;
  for (;;) {
    const Item& current = items_[item];
    // On a retry of the same segment the start is not reset, so segmentText keeps advancing. For
    // example, with "*b" on "ab", the item B fails at 0, then matches at 1, and End matches at 2.
    if (current.skipTo && !(inSegment && segmentItem == item)) {
      inSegment = true;
      segmentItem = item;
      segmentText = pos;
    }
    size_t width;
    if (ItemMatches(current, text, pos, width)) {
      if (current.kind == ItemKind::End) return true;
      pos += width;
      ++item;
      continue;
    }
    // With no star before the failure, or once the segment start has reached the end of the text,
    // the match fails.
    if (!inSegment || segmentText >= text.size()) return false;
    item = segmentItem;
    pos = ++segmentText;
  }
}

// Compiles the mask on each call. Invalid masks raise as in the constructor.
bool MatchesMask(std::string_view text, std::string_view mask) { return TScMask(mask).Matches(text); }

}  // namespace zbx::secure
