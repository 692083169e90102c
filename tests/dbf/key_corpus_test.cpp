// Keys of the sample tables' index tags, computed with the expression calculator, must sort
// the records exactly as the independent runtime that wrote the tags did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "dbf/dbf_expression.h"
#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_expression_visitor.h"
#include "dbf/json_value.h"
#include "dbf/value_text.h"
#include "foundation/ascii_text.h"
#include "foundation/encoding.h"
#include "test_paths.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string KeySampleFolder() { return zbx::testing::XBaseSamples(); }

JsonValue ReadKeyDump(const std::string& path) {
  std::ifstream in(KeySampleFolder() + path, std::ios::binary);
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

// The keys a tag of a compound index file stores, by record number, with their trailing
// blanks restored (FoxPro compact leaf nodes: entries of record number, duplicate and trail
// counts; key bytes packed from the node's end).
class CompoundIndexReader {
public:
  explicit CompoundIndexReader(const std::string& path) {
    std::ifstream in(KeySampleFolder() + path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::map<int32_t, std::string> TagKeys(const std::string& tagName) const {
    for (const auto& [offset, name] : Keys(0))
      if (TrimEnd(name) == tagName) return ByRecord(Keys(offset));
    ADD_FAILURE() << "no tag " << tagName;
    return {};
  }

private:
  static std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  static std::map<int32_t, std::string> ByRecord(const std::vector<std::pair<uint32_t, std::string>>& keys) {
    std::map<int32_t, std::string> out;
    for (const auto& [recno, key] : keys) out[static_cast<int32_t>(recno)] = key;
    return out;
  }
  uint32_t Le(size_t at, int bytes) const {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data_.at(at + static_cast<size_t>(i)));
    return v;
  }
  uint32_t Be32(size_t at) const {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(data_.at(at + i));
    return v;
  }
  // (record number, key) of a tag whose header is at `header`, in tag order.
  std::vector<std::pair<uint32_t, std::string>> Keys(size_t header) const {
    size_t keyLength = Le(header + 12, 2);
    size_t node = Le(header, 4);
    while ((Le(node, 2) & 2) == 0) node = Be32(node + 12 + keyLength + 4);  // leftmost child
    std::vector<std::pair<uint32_t, std::string>> out;
    std::string previous;
    for (int guard = 0; node != 0xFFFFFFFF && guard < 100000; ++guard) {
      size_t count = Le(node + 2, 2);
      uint32_t recMask = Le(node + 14, 4);
      uint32_t dupMask = Le(node + 18, 1), trailMask = Le(node + 19, 1);
      uint32_t recBits = Le(node + 20, 1), dupBits = Le(node + 21, 1), entrySize = Le(node + 23, 1);
      size_t keyEnd = node + 512;
      for (size_t i = 0; i < count; ++i) {
        uint32_t entry = Le(node + 24 + i * entrySize, static_cast<int>(entrySize));
        size_t dup = (entry >> recBits) & dupMask;
        size_t trail = (entry >> (recBits + dupBits)) & trailMask;
        size_t own = keyLength - dup - trail;
        keyEnd -= own;
        std::string key = previous.substr(0, dup) + std::string(data_.begin() + static_cast<std::ptrdiff_t>(keyEnd),
                                                                data_.begin() + static_cast<std::ptrdiff_t>(keyEnd + own));
        key.append(trail, ' ');
        out.emplace_back(entry & recMask, key);
        previous = key;
      }
      node = Le(node + 8, 4);
    }
    return out;
  }

  std::string data_;
};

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

std::string ToUpper(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

// Checks every tag without a FOR condition that is not unique; answers how many it checked.
// Text keys must also equal the stored ones byte for byte.
int CheckTags(const std::string& dumpPath, uint32_t codePage) {
  JsonValue dump = ReadKeyDump(dumpPath);
  CompoundIndexReader index(dumpPath.substr(0, dumpPath.size() - 4) + "cdx");
  std::map<std::string, std::pair<std::string, int>> fieldTypes;
  for (const JsonValue& f : dump["fields"].items)
    fieldTypes[f.items[0].text] = {f.items[1].text, static_cast<int>(f.items[3].AsNumber())};
  const Encoding* encoding = Encoding::GetEncoding(codePage);
  int checked = 0;
  const JsonValue& tags = dump["tags"];
  for (size_t t = 0; t < tags.names.size(); ++t) {
    const std::string& tagName = tags.names[t];
    const JsonValue& tag = tags.items[t];
    if (!tag["for"].text.empty() || tag["unique"].boolean) continue;
    std::string expression = tag["expression"].text;
    auto root = TDBFExpressionNormalizer::Normalize(TDBFExpression::Parse(expression));
    TDBFExpressionCalculator calculator;
    std::vector<Key> keys;
    std::map<int32_t, std::string> stored;
    int textKeys = 0;
    for (const JsonValue& row : dump["rows"].items) {
      TDBFFieldValueCallback callback = [&](Variant& value, const TVirtualValue*, int32_t, std::string_view name) {
        const auto& [type, decimals] = fieldTypes.at(std::string(name));
        value = FieldValue(row[name], type, decimals);
        return type.size() == 1 ? type[0] : '\0';
      };
      const Variant& v = calculator.Calculate(nullptr, root.get(), nullptr, -1, callback)->Value;
      Key key;
      key.recno = static_cast<int32_t>(row["recno"].AsNumber());
      if (VarIsText(v)) {
        key.kind = 2;
        key.bytes = encoding->GetAnsiBytes(v.AnsiText());
        if (stored.empty()) stored = index.TagKeys(ToUpper(tagName));
        EXPECT_EQ(std::string(key.bytes.begin(), key.bytes.end()), stored[key.recno])
            << dumpPath << " tag " << tagName << " record " << key.recno;
        ++textKeys;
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
    EXPECT_TRUE(textKeys == 0 || textKeys == static_cast<int>(keys.size()));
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
