// The HTTP client's text parsers on any input: the first byte picks the parser, the rest is the
// text. ParseURL must give pieces that concatenate back to the text after the authority; a
// resolved Location keeps the base's scheme unless it names its own, and its path holds no dot
// segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "secure/transport/http_parser.h"
#include "secure/transport/http_types.h"
#include "foundation/errors.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0: {
      TScUrlParts p;
      TScHttpParser::ParseURL(text, p);
      const std::string target = p.Path + p.Document + p.Params + p.Query + p.Fragment;
      // The target is a suffix of the URL, or "/" followed by one.
      const std::string tail = target.substr(p.Path == "/" && !text.ends_with(target) ? 1 : 0);
      if (!text.ends_with(tail)) abort();
      if (!p.Host.empty() && text.find(p.Host) == std::string::npos) abort();
      break;
    }
    case 1: {
      std::string name, value;
      TScHttpParser::ParseHeader(text, name, value);
      if (name.size() + value.size() > text.size()) abort();
      break;
    }
    case 2:
      (void)TScHttpParser::Split(text, ';');
      (void)TScHttpParser::ContainsToken("chunked", text);
      break;
    case 3: {
      const size_t cut = text.find('|');
      const std::string list = text.substr(0, cut);
      const std::string value = cut == std::string::npos ? std::string() : text.substr(cut + 1);
      const std::string result = TScHttpParser::SetToken(list, "close", value);
      if (!TScHttpParser::Trim(value).empty() && !TScHttpParser::ContainsToken(std::string(TScHttpParser::Trim(value)), result) &&
          value.find(',') == std::string::npos)
        abort();
      break;
    }
    case 4:
      (void)TScHttpParser::ParseParameters(text);
      break;
    case 5: {
      const std::string target = TScHttpParser::ResolveReference("http://h:1/a/b/c?q", text);
      const size_t end = target.find_first_of("?#");
      std::string path = target.substr(0, end);
      if (!path.starts_with("http:") && text.find(':') == std::string::npos) abort();
      const size_t authority = path.find("//");
      if (authority != std::string::npos) path.erase(0, path.find('/', authority + 2) == std::string::npos ? path.size() : path.find('/', authority + 2));
      path += "/";
      if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos) abort();
      break;
    }
    default: {
      TScVersion v;
      try {
        v.Parse(text);
        if (v.Major < 0 || v.Minor < 0) abort();
      } catch (const zbx::EConvertError&) {
      }
    }
  }
  return 0;
}
