// Keys of the sample tables' index tags, computed with the expression calculator, must sort
// the records exactly as the independent runtime that wrote the tags did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dbf/dbf_expression.h"
#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_expression_visitor.h"
#include "dbf/json_value.h"
#include "dbf/value_text.h"
#include "foundation/encoding.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string SampleFolder() {
  const char* root = std::getenv("ZBX_TESTDATA");
  return std::string(root ? root : "../shared/testdata") + "/xbase/";
}

JsonValue ReadDump(const std::string& path) {
  std::ifstream in(SampleFolder() + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return JsonReader(text.str()).Read();
}

// A field value of the dump as the table delivers it.
Variant FieldValue(const JsonValue& value, const std::string& type, int decimals) {
  char letter = type[0];
  switch (letter) {
    case 'N':
      return decimals == 0 ? I(static_cast<int32_t>(value.AsNumber())) : F(value.AsNumber());
    case 'I': return I(static_cast<int32_t>(value.AsNumber()));
    case 'B': return F(value.AsNumber());
    case 'L': return B(value.boolean);
    case 'D':
    case 'T':
    case '@': {
      const std::string& t = value.text;
      if (t.find_first_not_of(' ') == std::string::npos) return Nul();  // an empty date
      auto part = [&t](size_t pos, size_t n) { return std::stoi(t.substr(pos, n)); };
      if (t.size() == 8) return D(part(0, 4), part(4, 2), part(6, 2));
      return D(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2));
    }
    default: return S(value.text);
  }
}

// A computed key: texts in the table's code page, compared by bytes; numbers and dates by
// value; Null first.
struct Key {
  int kind = 0;  // 0 null, 1 number, 2 bytes
  double number = 0;
  std::vector<uint8_t> bytes;
  int32_t recno = 0;
};

bool KeyLess(const Key& a, const Key& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.kind == 1 && a.number != b.number) return a.number < b.number;
  if (a.kind == 2 && a.bytes != b.bytes) return a.bytes < b.bytes;
  return a.recno < b.recno;
}

// Checks every tag without a FOR condition that is not unique; answers how many it checked.
int CheckTags(const std::string& dumpPath, uint32_t codePage) {
  JsonValue dump = ReadDump(dumpPath);
  std::map<std::string, std::pair<std::string, int>> fieldTypes;
  for (const JsonValue& f : dump["fields"].items)
    fieldTypes[f.items[0].text] = {f.items[1].text, static_cast<int>(f.items[3].AsNumber())};
  const Encoding* encoding = Encoding::GetEncoding(codePage);
  int checked = 0;
  for (const auto& [tagName, tag] : dump["tags"].members) {
    if (!tag["for"].text.empty() || tag["unique"].boolean) continue;
    std::string expression = tag["expression"].text;
    auto root = TDBFExpressionNormalizer::Normalize(TDBFExpression::Parse(expression));
    TDBFExpressionCalculator calculator;
    std::vector<Key> keys;
    for (const JsonValue& row : dump["rows"].items) {
      TDBFFieldValueCallback callback = [&](Variant& value, const TVirtualValue*, int32_t, std::string_view name) {
        const auto& [type, decimals] = fieldTypes.at(std::string(name));
        value = FieldValue(row[name], type, decimals);
      };
      const Variant& v = calculator.Calculate(nullptr, root.get(), nullptr, -1, callback)->Value;
      Key key;
      key.recno = static_cast<int32_t>(row["recno"].AsNumber());
      if (VarIsText(v)) {
        key.kind = 2;
        key.bytes = encoding->GetAnsiBytes(v.AnsiText());
      } else if (!VarIsNull(v)) {
        key.kind = 1;
        key.number = VarToDouble(v);
      }
      keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end(), KeyLess);
    if (tag["descending"].boolean) std::reverse(keys.begin(), keys.end());
    std::vector<int32_t> order, expected;
    for (const Key& k : keys) order.push_back(k.recno);
    for (const JsonValue& n : tag["order"].items) expected.push_back(static_cast<int32_t>(n.AsNumber()));
    EXPECT_EQ(order, expected) << dumpPath << " tag " << tagName << ": " << expression;
    ++checked;
  }
  return checked;
}

TEST(KeyCorpus, TagOrdersMatchTheRuntimeThatWroteThem) {
  // sku qty price added usku qtysku (actsku has a FOR condition, prefix is unique)
  EXPECT_EQ(CheckTags("cdx_fpt/inventory.json", 1252), 6);
  // id value count sensorcnt taken
  EXPECT_EQ(CheckTags("vfp_cdx/measures.json", 1252), 5);
  EXPECT_EQ(CheckTags("cdx_smt/letters.json", 1252), 1);
  // Russian names in code page 866
  EXPECT_EQ(CheckTags("cp866/towns.json", 866), 1);
}

}  // namespace
}  // namespace zbx
