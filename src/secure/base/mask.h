#pragma once
// TScMask, a compiled wildcard mask ("*", "?", "[a-c]", "[!a-c]", letters ignoring ASCII case),
// and MatchesMask; used for host names and file names of the storages and the transport.
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zbx::secure {

class TScMask {
public:
  // Compiles the mask; an invalid one raises Exception "'%s' is an invalid mask at (%d)" with
  // the mask and the 1-based position of the offending character.
  explicit TScMask(std::string_view mask);

  // The whole text matches. Runs in time proportional to the text length times the number of
  // items: a failed item retries only the segment after the most recent "*".
  bool Matches(std::string_view text) const;

  // At most this many items may follow a "*" (the terminating item included).
  static constexpr int32_t kMaxSkipItems = 30;

private:
  enum class ItemKind : uint8_t { Literal, AnyChar, Set, TwoByte, End };
  struct Item {
    bool skipTo = false;  // a "*" came before it
    ItemKind kind = ItemKind::Literal;
    bool negate = false;  // Set: matches the characters outside it
    uint8_t first = 0;    // Literal (upper case), TwoByte lead byte
    uint8_t second = 0;   // TwoByte trail byte
    std::bitset<256> set;
  };

  // Whether item matches at text[pos]; width receives the bytes it covers.
  static bool ItemMatches(const Item& item, std::string_view text, size_t pos, size_t& width);

  std::vector<Item> items_;
};

bool MatchesMask(std::string_view text, std::string_view mask);

}  // namespace zbx::secure
