// The code of lite_uri.h: the query parameters of a "file:" URI as SQLite reads them. Used by the ATTACH guard of
// the page codec.
#include "sqlengine/lite_uri.h"

#include <cstring>

#include "foundation/hex_text.h"

namespace zbx {
namespace {

// Where SQLite's reading of a URI stands.
enum class TUriPart { Path, Name, Value };

}  // namespace

std::vector<std::pair<std::string, std::string>> LiteUriParameters(std::string_view uri) {
  uri = uri.substr(0, uri.find('\0'));
  if (!uri.starts_with("file:")) return {};
  const auto at = [&](size_t i) { return i < uri.size() ? uri[i] : '\0'; };
  size_t i = 5;
  if (at(5) == '/' && at(6) == '/') {
    i = 7;
    while (i < uri.size() && uri[i] != '/') ++i;
    if (i != 7 && (i != 16 || uri.substr(7, 9) != "localhost")) return {};
  }
  // The path, then each name and value, every one ended by a NUL, as SQLite lays them out.
  std::string out;
  TUriPart part = TUriPart::Path;
  for (char c; (c = at(i)) != '\0' && c != '#';) {
    ++i;
    if (c == '%' && HexDigitValue(at(i)) >= 0 && HexDigitValue(at(i + 1)) >= 0) {
      const int octet = HexDigitValue(at(i)) << 4 | HexDigitValue(at(i + 1));
      i += 2;
      if (octet == 0) {
        // The rest of the path, name or value is skipped.
        for (; (c = at(i)) != '\0' && c != '#'; ++i) {
          if (part == TUriPart::Path && c == '?') break;
          if (part == TUriPart::Name && (c == '=' || c == '&')) break;
          if (part == TUriPart::Value && c == '&') break;
        }
        continue;
      }
      c = static_cast<char>(octet);
    } else if (part == TUriPart::Name && (c == '&' || c == '=')) {
      if (out.empty() || out.back() == '\0') {
        // No name: the parameter is dropped, up to and with the next '&'.
        while (at(i) != '\0' && at(i) != '#' && uri[i - 1] != '&') ++i;
        continue;
      }
      if (c == '&') out += '\0';  // a name without '=': an empty value
      else part = TUriPart::Value;
      c = '\0';
    } else if ((part == TUriPart::Path && c == '?') || (part == TUriPart::Value && c == '&')) {
      c = '\0';
      part = TUriPart::Name;
    }
    out += c;
  }
  if (part == TUriPart::Name) out += '\0';
  out.append(2, '\0');
  std::vector<std::pair<std::string, std::string>> parameters;
  size_t p = out.find('\0') + 1;
  while (out[p] != '\0') {
    const size_t nameEnd = out.find('\0', p);
    const size_t valueEnd = out.find('\0', nameEnd + 1);
    parameters.emplace_back(out.substr(p, nameEnd - p), out.substr(nameEnd + 1, valueEnd - nameEnd - 1));
    p = valueEnd + 1;
  }
  return parameters;
}

std::optional<std::string> LiteUriVfs(std::string_view uri) {
  std::optional<std::string> vfs;
  for (auto& [name, value] : LiteUriParameters(uri))
    if (name == "vfs") vfs = std::move(value);
  return vfs;
}

bool LiteUriNamesKey(std::string_view uri) {
  std::optional<std::string> hexKey, key, textKey;
  for (auto& [name, value] : LiteUriParameters(uri)) {
    if (name == "hexkey") hexKey = std::move(value);
    if (name == "key") key = std::move(value);
    if (name == "textkey") textKey = std::move(value);
  }
  return hexKey || (key && !key->empty()) || (textKey && !textKey->empty());
}

const char* LiteUriLastValue(sqlite3_filename name, std::string_view key) {
  if (name == nullptr) return nullptr;
  const char* value = nullptr;
  // SQLite keeps each parameter's value after its name, both ended by a NUL.
  for (int i = 0; const char* parameter = sqlite3_uri_key(name, i); ++i)
    if (parameter == key) value = parameter + std::strlen(parameter) + 1;
  return value;
}

std::optional<bool> LiteUriSharedCache(sqlite3_filename name) {
  const char* cache = LiteUriLastValue(name, "cache");
  if (cache == nullptr) return std::nullopt;
  // SQLite opens no file whose "cache" is neither.
  if (std::strcmp(cache, "shared") == 0) return true;
  if (std::strcmp(cache, "private") == 0) return false;
  return std::nullopt;
}

}  // namespace zbx
