// TScHttpParser: URL, header, token-list and challenge-parameter splitting.
#include "secure/transport/http_parser.h"

#include <algorithm>
#include <cctype>

#include "foundation/hex_text.h"

namespace zbx::secure {
namespace {

// Letters, digits, '+', '-' and '.': the characters a scheme may hold after its first letter.
// ParseURL uses this test without checking for a letter first.
bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Moves the text of w from `pos` to its end into `out`.
void CutFrom(std::string& w, size_t pos, std::string& out) {
  if (pos == std::string::npos) return;
  out = w.substr(pos);
  w.erase(pos);
}

// One quote is removed from each end independently, so an unmatched opening quote is dropped too:
// "abc gives abc.
std::string_view StripQuotes(std::string_view text) {
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The five components of RFC 3986 appendix B; a component that is absent is not `defined`.
struct UriComponents {
  // The flags tell an absent part from an empty one: "h?" has an empty query, and the rebuilt
  // address keeps its "?".
  std::string scheme, authority, path, query, fragment;
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

UriComponents SplitUri(std::string_view text) {
  UriComponents u;
  size_t i = 0;
  while (i < text.size() && text[i] != ':' && text[i] != '/' && text[i] != '?' && text[i] != '#') ++i;
  // A scheme is one or more characters before a ':' that comes ahead of any '/', '?' or '#', and
  // it must start with a letter. So neither "a/b:c" nor "1x:y" has one.
  if (i > 0 && i < text.size() && text[i] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), IsSchemeChar)) {
    u.hasScheme = true;
    u.scheme = std::string(text.substr(0, i));
    text.remove_prefix(i + 1);
  }
  if (text.starts_with("//")) {
    const size_t end = text.find_first_of("/?#", 2);
    u.hasAuthority = true;
    u.authority = std::string(text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  // The fragment is cut first, so a '?' inside it stays there: "p#a?b" has the fragment a?b and no
  // query.
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  u.path = std::string(text);
  return u;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  // Trace of "/a/b/../c/./d": "/a" and "/b" move to out, "/../" removes "/b", "/c" moves, "/./"
  // becomes "/", and "/d" moves, giving "/a/c/d".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // The last segment written goes, with its slash: out "/a/b" becomes "/a". With no slash in
      // out, out empties.
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment moves with its leading '/' up to the next '/'. That next '/' stays in the input
      // for the following step.
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const size_t take = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, take));
      in.remove_prefix(take);
    }
  }
  return out;
}

}  // namespace

std::string TScHttpParser::PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else {
      out += '%';
      // The high half of the byte is written first, then the low half, so 0x20 gives "%20".
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string TScHttpParser::PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the '%', and both must be hexadecimal digits. So "%4" at the
    // end and "%zz" stay as written, while "%41" becomes the byte 0x41.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view TScHttpParser::Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool TScHttpParser::SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void TScHttpParser::ParseURL(std::string_view url, TScUrlParts& parts) {
  parts = TScUrlParts();
  std::string w(url);

  // The scan stops two characters before the end, so w[i] and w[i + 1] always exist. A protocol
  // needs ':' followed by '/', so "mailto:x" has none, and in "host:8080/x" the text host:8080 is
  // read as the host.
  if (w.size() >= 3) {
    size_t i = 0;
    while (i < w.size() - 2 && IsSchemeChar(w[i])) ++i;
    if (w[i] == ':' && w[i + 1] == '/') {
      parts.Protocol = w.substr(0, i + 1);
      w.erase(0, i + 1);
    }
  }
  // The fragment is cut before the query, so a '?' inside it stays in Fragment. Both keep their
  // leading '#' or '?'.
  CutFrom(w, w.find('#'), parts.Fragment);
  CutFrom(w, w.find('?'), parts.Query);

  if (w.starts_with("//")) {
    // The host runs to the next '/', because the query and fragment are already gone; the path
    // keeps that slash.
    const size_t slash = w.find('/', 2);
    parts.Host = w.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    w = slash == std::string::npos ? std::string() : w.substr(slash);
  } else {
    // Without "//", the text before the first '/' is the host, so "example.com/a" splits into host
    // and path. Text that starts with '/' has no host.
    const size_t slash = w.find('/');
    if (slash == std::string::npos) {
      parts.Host = std::move(w);
      w.clear();
    } else if (slash > 0) {
      parts.Host = w.substr(0, slash);
      w.erase(0, slash);
    }
  }

  CutFrom(w, w.find(';'), parts.Params);
  // A document is split off only when a '.' stands anywhere in the rest. "/x/index.html" gives the
  // Path "/x/" and the Document index.html, and so does "/a.b/c" (Document c), while "/x/y" stays
  // whole as the path.
  if (w.find('.') != std::string::npos) {
    const size_t slash = w.rfind('/');
    if (slash != std::string::npos) {
      parts.Document = w.substr(slash + 1);
      w.erase(slash + 1);
    }
  }
  parts.Path = w.empty() ? std::string("/") : std::move(w);

  if (parts.Host.empty()) return;
  // The first '@' ends the user part, and the first ':' inside it starts the password: "u:p@h"
  // gives u, p and h.
  const size_t at = parts.Host.find('@');
  if (at != std::string::npos) {
    const std::string user = parts.Host.substr(0, at);
    parts.Host.erase(0, at + 1);
    const size_t colon = user.find(':');
    parts.User = user.substr(0, colon);
    if (colon != std::string::npos) parts.Password = user.substr(colon + 1);
  }
  // A bracketed IPv6 literal keeps its colons; the port starts after the closing bracket.
  size_t portFrom = 0;
  if (parts.Host.starts_with('[')) {
    const size_t close = parts.Host.find(']');
    if (close != std::string::npos) portFrom = close + 1;
  }
  // Port keeps its ':', so "[::1]:443" gives Host "[::1]" and Port ":443". An unclosed '[' is
  // searched from the start.
  CutFrom(parts.Host, parts.Host.find(':', portFrom), parts.Port);
}

std::string TScHttpParser::ResolveReference(std::string_view base, std::string_view reference) {
  const UriComponents b = SplitUri(base);
  const UriComponents r = SplitUri(Trim(reference));
  UriComponents t;
  if (r.hasScheme) {
    // A reference with its own scheme is taken whole; only its dot segments are removed.
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.hasQuery = r.hasQuery || b.hasQuery;
        t.query = r.hasQuery ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = RemoveDotSegments(r.path);
        } else if (b.hasAuthority && b.path.empty()) {
          t.path = RemoveDotSegments("/" + r.path);
        } else {
          // The base path up to and including its last '/' is joined to the reference: base "/a/b"
          // with "../c" gives "/a/../c", which becomes "/c". A base path with no '/' adds nothing.
          const size_t slash = b.path.rfind('/');
          t.path = RemoveDotSegments((slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path);
        }
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
      t.hasAuthority = b.hasAuthority;
      t.authority = b.authority;
    }
    t.hasScheme = b.hasScheme;
    t.scheme = b.scheme;
  }
  // The fragment always comes from the reference; the base's fragment is never kept.
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;

  std::string out;
  if (t.hasScheme) out += t.scheme + ":";
  if (t.hasAuthority) out += "//" + t.authority;
  out += t.path;
  if (t.hasQuery) out += "?" + t.query;
  if (t.hasFragment) out += "#" + t.fragment;
  return out;
}

void TScHttpParser::ParseHeader(std::string_view line, std::string& name, std::string& value) {
  // The name is not trimmed: "Host : x" gives the name "Host " and the value x. A line without ':'
  // is all name.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    name = std::string(line);
    value.clear();
    return;
  }
  name = std::string(line.substr(0, colon));
  value = std::string(Trim(line.substr(colon + 1)));
}

std::vector<std::string> TScHttpParser::Split(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The loop stops once start reaches the end, so "a,b," gives a and b. "a,,b" keeps an empty
  // middle piece, and empty text gives no piece at all.
  while (start < text.size()) {
    const size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(Trim(text.substr(start)));
      break;
    }
    pieces.emplace_back(Trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

bool TScHttpParser::ContainsToken(std::string_view token, std::string_view list) {
  for (const std::string& piece : Split(list, ','))
    if (SameText(piece, token)) return true;
  return false;
}

std::string TScHttpParser::SetToken(std::string_view list, std::string_view name, std::string_view value) {
  // Only the first matching piece changes. Replacing b in "a, b, c" with x gives "a, x, c", and
  // removing it gives "a, c".
  size_t start = 0;
  while (start < list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string_view::npos ? list.size() : comma;
    if (SameText(Trim(list.substr(start, end - start)), name)) {
      const std::string before(list.substr(0, start));
      if (comma != std::string_view::npos) {
        // Removing the first piece keeps the space that followed its comma: "a, b" without a gives
        // " b".
        if (value.empty()) return before + std::string(list.substr(comma + 1));
        if (start == 0) return std::string(value) + std::string(list.substr(comma));
        return before + " " + std::string(value) + std::string(list.substr(comma));
      }
      if (start == 0) return std::string(value);
      if (!value.empty()) return before + " " + std::string(value);
      // Removing the last piece drops the comma before it: "a, b" without b gives "a".
      return before.substr(0, before.size() - 1);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // With no match, the value is appended after ", ", or becomes the whole list when the list is
  // empty. An empty value leaves the list as it is.
  if (list.empty()) return std::string(value);
  if (value.empty()) return std::string(list);
  return std::string(list) + ", " + std::string(value);
}

std::unique_ptr<TStrValueStringList> TScHttpParser::ParseParameters(std::string_view text) {
  auto result = std::make_unique<TStrValueStringList>();
  std::string_view t = Trim(text);
  if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = Trim(t.substr(1, t.size() - 2));

  const size_t n = t.size();
  size_t itemStart = 0;
  size_t nameEnd = std::string_view::npos;  // one past the name's last character
  size_t valueStart = std::string_view::npos;
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < n && IsWhiteSpace(t[i])) ++i;
  };
  while (true) {
    // At a comma or at the end, the item is emitted. Its name runs to the split point, and its
    // value runs from after the split and any following spaces up to the comma. Each loses one
    // quote from each end, and spaces before a separator or comma stay.
    if (i >= n || t[i] == ',') {
      const size_t itemEnd = i < n ? i : n;
      const size_t nameStop = nameEnd == std::string_view::npos ? itemEnd : nameEnd;
      const std::string_view name = StripQuotes(t.substr(itemStart, nameStop - itemStart));
      const std::string_view value =
          valueStart == std::string_view::npos ? std::string_view() : StripQuotes(t.substr(valueStart, itemEnd - valueStart));
      // Items without a name, such as "=x" or the gap between two commas in a row, are skipped.
      if (!name.empty()) result->Add(name, value);
      if (i >= n) break;
      ++i;
      skipSpace();
      itemStart = i;
      nameEnd = valueStart = std::string_view::npos;
      continue;
    }
    if (t[i] == '"') {
      // A quoted run is skipped whole, so its commas, '=' and ':' split nothing: realm="a,b" gives
      // a,b. An unclosed quote runs to the end.
      const size_t close = t.find('"', i + 1);
      i = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    if (t[i] == '=' || t[i] == ':') {
      nameEnd = i;
      ++i;
      skipSpace();
      valueStart = i;
      continue;
    }
    ++i;
  }
  return result;
}

}  // namespace zbx::secure
