// The SQL generator's readers of outside text: order lists of the table statement, the split
// of a SELECT for the key-first statement and aliases. No crash, no hang; an order list either
// raises "Invalid ORDER BY list" or gives a list that reads back to itself (only names and
// directions reach the SQL), and split positions stay inside the halves they point into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "access/sql_generator.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

constexpr std::string_view kHead = "SELECT * FROM T\r\nORDER BY ";

// A quoted name may hold a line break; the list itself stays on its line.
bool HasLineBreakOutsideQuotes(std::string_view list) {
  char close = 0;
  for (char c : list) {
    if (close != 0) {
      if (c == close) close = 0;  // a doubled quote closes and opens again
    } else if (c == '"' || c == '`') {
      close = c;
    } else if (c == '[') {
      close = ']';
    } else if (c == '\r' || c == '\n') {
      return true;
    }
  }
  return false;
}

void CheckOrderList(zbx::TDASQLGenerator& generator, const std::string& text) {
  std::string sql;
  try {
    sql = generator.GenerateTableSQL("T", text);
  } catch (const zbx::Exception& e) {
    if (e.Message().rfind("Invalid ORDER BY list: ", 0) != 0) std::abort();
    return;
  }
  if (sql == "SELECT * FROM T\r\n") return;
  if (sql.rfind(kHead, 0) != 0 || sql.size() < kHead.size() + 2) std::abort();
  const std::string list = sql.substr(kHead.size(), sql.size() - kHead.size() - 2);
  if (list.find('\0') != std::string::npos || HasLineBreakOutsideQuotes(list)) std::abort();
  if (generator.GenerateTableSQL("T", list) != sql) std::abort();
}

void CheckSplit(zbx::TDASQLGenerator& generator, const std::string& text, uint8_t flags) {
  if (text.empty()) return;
  zbx::TSmartFetchInfo info;
  for (int i = 0; i < 3; ++i) {
    zbx::TDAParamInfo* item = info.ParamsInfo.AddItem();
    item->StartPosition = static_cast<int32_t>((size_t(flags) * size_t(i + 1)) % text.size()) + 1;
    item->EndPosition = item->StartPosition + 1;
  }
  try {
    generator.PrepareSmartFetchInfo(text, info);
  } catch (const zbx::Exception&) {
    return;
  }
  if (info.SQLAfterWhere.size() > text.size()) std::abort();
  for (const auto& item : info.ParamsInfo) {
    if (item->SecondParam != &generator.FooterSB) continue;
    if (item->StartPosition < 1 || size_t(item->StartPosition) > info.SQLAfterWhere.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  zbx::TDASQLGenerator generator(&zbx::SQLGeneratorServiceClassOf<zbx::TSQLGeneratorService>);
  CheckOrderList(generator, text);
  CheckSplit(generator, text, flags);
  (void)generator.FieldIndexOfAlias(text);
  return 0;
}
