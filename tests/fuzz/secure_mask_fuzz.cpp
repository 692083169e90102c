// Wildcard masks: a mask and a text from the input, compiled and matched; masks of "*", "?" and
// plain characters are checked against a dynamic-programming matcher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "secure/base/mask.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

namespace {

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The answer for a mask without sets: "*" any run, "?" one byte (dropped right after a "*"),
// other bytes equal ignoring ASCII case. -1 when the mask has more than 30 items after stars.
int Reference(std::string_view mask, std::string_view text) {
  struct Token {
    bool star;
    bool any;
    uint8_t c;
  };
  std::vector<Token> tokens;
  bool pending = false;
  int starred = 0;
  for (char ch : mask) {
    if (ch == '*') {
      if (!pending) tokens.push_back({true, false, 0});
      pending = true;
      continue;
    }
    if (ch == '?' && pending) continue;
    if (pending) ++starred;
    pending = false;
    tokens.push_back({false, ch == '?', Upper(static_cast<uint8_t>(ch))});
  }
  if (pending) ++starred;  // the terminating item
  if (starred > zbx::secure::TScMask::kMaxSkipItems) return -1;
  // matched[j]: the tokens so far match text[0, j).
  std::vector<char> matched(text.size() + 1, 0);
  matched[0] = 1;
  for (const Token& t : tokens) {
    std::vector<char> next(text.size() + 1, 0);
    for (size_t j = 0; j <= text.size(); ++j) {
      if (t.star) {
        next[j] = matched[j] || (j > 0 && next[j - 1]);
      } else if (j > 0 && matched[j - 1]) {
        next[j] = t.any || Upper(static_cast<uint8_t>(text[j - 1])) == t.c;
      }
    }
    matched.swap(next);
  }
  return matched[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t maskLength = data[0] % (size);
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (maskLength > input.size()) maskLength = input.size();
  std::string_view mask = input.substr(0, maskLength);
  std::string_view text = input.substr(maskLength);
  bool simple = mask.find('[') == std::string_view::npos && mask.size() * text.size() < (1u << 22);
  try {
    zbx::secure::TScMask compiled(mask);
    bool matches = compiled.Matches(text);
    if (simple && Reference(mask, text) != (matches ? 1 : 0)) std::abort();
  } catch (const zbx::Exception&) {
    if (simple && Reference(mask, text) != -1) std::abort();
  }
  return 0;
}
