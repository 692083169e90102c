#pragma once
// TScWebHeaderCollection: the header fields of a request or response, in order, duplicates
// allowed, names looked up without regard to ASCII case.
#include <string>
#include <string_view>

#include "foundation/str_value_string_list.h"

namespace zbx::secure {

class TScWebHeaderCollection : public TStrValueStringList {
public:
  const char* ClassName() const override { return "TScWebHeaderCollection"; }

  // Every pair as Name ": " Value CR LF, in order.
  virtual std::string GetText() const;
  // Clears, then adds one pair per line of name "=" value (a line without "=" is a name alone).
  void SetText(std::string_view text);
};

// The header fields of a response; no check on insertion.
class TScWebResponseHeaderCollection : public TScWebHeaderCollection {
public:
  const char* ClassName() const override { return "TScWebResponseHeaderCollection"; }
};

}  // namespace zbx::secure
