#pragma once
// TScHttpParser: stateless splitting of URLs, header lines, comma-separated token lists and the
// parameters of authentication challenges. Malformed text gives empty or partial pieces, never
// an error. Used by the HTTP request, response, authentication and the tunnel.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/str_value_string_list.h"

namespace zbx::secure {

// The pieces of a URL. Protocol keeps its ":" ("http:"), Port its leading ":"; Path + Document +
// Params + Query + Fragment give back the text after the authority (Path is "/" when that is
// empty). A bracketed IPv6 host stays whole ("[::1]").
struct TScUrlParts {
  std::string Protocol, User, Password, Host, Port, Path, Document, Params, Query, Fragment;
};

class TScHttpParser {
public:
  TScHttpParser() = delete;

  static void ParseURL(std::string_view url, TScUrlParts& parts);
  // The target of `reference` (a Location value) seen from the absolute address `base`, as RFC 3986
  // section 5.2 resolves it: a relative path merges with the base's folder, dot segments go, a
  // reference of only a query keeps the base's path.
  static std::string ResolveReference(std::string_view base, std::string_view reference);
  // Name is the text before the first ":" as written; Value the rest, trimmed.
  static void ParseHeader(std::string_view line, std::string& name, std::string& value);
  // Trimmed pieces; a trailing delimiter adds no empty piece.
  static std::vector<std::string> Split(std::string_view text, char delimiter);
  // Whether a trimmed piece of the comma-separated list equals token, ignoring ASCII case.
  static bool ContainsToken(std::string_view token, std::string_view list);
  // Replaces the first piece equal to name with value, removes it for an empty value, or appends.
  static std::string SetToken(std::string_view list, std::string_view name, std::string_view value);
  // name=value (or name:value) items separated by commas; quoted values may hold the separators.
  static std::unique_ptr<TStrValueStringList> ParseParameters(std::string_view text);

  // `text` with every byte that `keep` refuses written as %XX (upper-case hexadecimal).
  static std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));
  // %XX escapes decoded; a "%" not followed by two hexadecimal digits stays as written.
  static std::string PercentDecode(std::string_view text);

  static bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static std::string_view Trim(std::string_view text);
  static bool SameText(std::string_view a, std::string_view b);
};

}  // namespace zbx::secure
