// The code of virtual_sql_info.h: naming rules of a virtual table's declaration. Used by virtual_data.h.
#include "sqlengine/virtual_sql_info.h"

#include "foundation/lexem_list.h"

namespace zbx {
namespace {

struct QuotePair {
  char left;
  char right;
};
// The left characters of the four pairs all differ, so a value's first character picks at most one
// pair. QuoteIfNeeded tries the pairs in this order.
constexpr QuotePair kQuotePairs[] = {{'[', ']'}, {'"', '"'}, {'`', '`'}, {'\'', '\''}};

// The pair that quotes `value` well formed, or nullptr.
const QuotePair* QuotingPair(std::string_view value) {
  if (value.size() < 2) return nullptr;
  for (const QuotePair& pair : kQuotePairs) {
    if (value.front() != pair.left || value.back() != pair.right) continue;
    std::string_view body = value.substr(1, value.size() - 2);
    // Same-character pairs need their inner quotes doubled, and brackets need no "]" inside:
    // "[a]b]" is not quoted, while 'it''s' is.
    bool wellFormed = pair.left == pair.right ? QuotesDoubled(body, pair.right)
                                              : body.find(pair.right) == std::string_view::npos;
    return wellFormed ? &pair : nullptr;
  }
  return nullptr;
}

}  // namespace

bool TVirtualSQLInfo::IsQuoted(std::string_view value) const { return QuotingPair(value) != nullptr; }

std::string TVirtualSQLInfo::UnquoteName(std::string_view value) const {
  const QuotePair* pair = QuotingPair(value);
  if (!pair) return std::string(value);
  std::string_view body = value.substr(1, value.size() - 2);
  // Only same-character pairs have doubled quotes to undo, so 'it''s' gives it's and [a'b] gives
  // a'b.
  return pair->left != pair->right ? std::string(body) : UndoubleQuotes(body, pair->right);
}

std::string TVirtualSQLInfo::QuoteIfNeeded(std::string_view name) const {
  std::string plain = UnquoteName(name);
  bool keyword = Keywords != nullptr && Keywords->FindLexem(plain) >= 0;
  if (!keyword && !QuotesNeeded(plain)) return plain;
  for (const QuotePair& pair : kQuotePairs) {
    // A pair is skipped when the name holds either of its characters: a]b skips the brackets and
    // comes back as "a]b".
    if (plain.find(pair.left) != std::string::npos || plain.find(pair.right) != std::string::npos) continue;
    return pair.left + plain + pair.right;
  }
  // Reached only when the name holds a character of all four pairs; each inner double quote is
  // doubled.
  std::string quoted = "\"";
  for (char ch : plain) {
    quoted += ch;
    if (ch == '"') quoted += '"';
  }
  return quoted + '"';
}

}  // namespace zbx
