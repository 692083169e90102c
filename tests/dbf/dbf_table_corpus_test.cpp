// Tables written by an independent xBase runtime read through the table object equal that
// runtime's own dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "dbf/dbf_table_image.h"
#include "dbf/dbf_variant.h"
#include "dbf/json_value.h"
#include "test_paths.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string SampleFolder(const std::string& sub) { return XBaseSamples() + sub; }

// The whole file is read in binary and parsed as one JSON value.
JsonValue ReadDump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return JsonReader(text.str()).Read();
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A dump value in the form Shown gives: blank texts, empty dates and empty memos are NULL.
std::string Expected(const JsonValue& v, char letter) {
  switch (v.kind) {
    case JsonValue::Bool: return v.boolean ? "T" : "F";
    case JsonValue::Number: return "#" + std::to_string(v.AsNumber());
    case JsonValue::Null: return "NULL";
    default: {
      std::string text = letter == 'C' || letter == 'D' ? RightTrimmed(v.text) : v.text;
      return text.empty() ? "NULL" : text;
    }
  }
}

std::string Shown(TDBFDBase& table, int32_t field) {
  if (table.IsFieldNull(field)) return "NULL";
  TDBFFieldValue value;
  table.ReadFieldValue(field, value);
  switch (value.Kind) {
    // The integer is turned into a double so its text matches the dump's JSON number, whether or
    // not the field is integral.
    case TDBFValueKind::Integer: return "#" + std::to_string(static_cast<double>(value.Integer));
    case TDBFValueKind::Float: return "#" + std::to_string(value.Float);
    case TDBFValueKind::Boolean: return value.Integer ? "T" : "F";
    case TDBFValueKind::Date: return DateDigits(value.Float);
    case TDBFValueKind::Text: return std::string(value.Text);
    case TDBFValueKind::Blob: {
      std::string text = value.Blob->GetAsString();
      return text.empty() ? "NULL" : text;
    }
    // This string flags a value kind that no branch covers.
    default: return "unassigned";
  }
}

// table takes the form "folder/name". The dump is folder/name.json and the table is
// folder/name.dbf, split at the first slash.
void ExpectTableEqualsDump(const std::string& table, TDBFFormat format, TDBFCodePage codePage = dpDefault) {
  SCOPED_TRACE(table);
  size_t slash = table.find('/');
  JsonValue dump = ReadDump(SampleFolder(table + ".json"));
  TDBFTableOptions options;
  options.CodePage = codePage;
  auto t = OpenTable(SampleFolder(table.substr(0, slash)), table.substr(slash + 1) + ".dbf", format, options);
  const JsonValue& fields = dump["fields"];
  const JsonValue& rows = dump["rows"];
  // Both counts are asserted first, so rows.items[recNo] in the loop stays in range.
  ASSERT_EQ(t->FieldCount(), static_cast<int32_t>(fields.items.size()));
  ASSERT_EQ(t->GetRecordCount(), static_cast<int32_t>(rows.items.size()));
  t->Reopen(true, false);
  int32_t recNo = 0;
  for (t->First(); !t->IsEof(); t->Next(), ++recNo) {
    ASSERT_TRUE(t->ReadRecord());
    const JsonValue& row = rows.items[static_cast<size_t>(recNo)];
    // Records are reported 1-based.
    EXPECT_EQ(t->IsDeleted(), row["deleted"].boolean) << "record " << recNo + 1;
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
      // The first item of each "fields" entry is the field's name.
      std::string name = fields.items[static_cast<size_t>(i)].items[0].text;
      ASSERT_EQ(t->GetFieldName(i), name);
      EXPECT_EQ(Shown(*t, i), Expected(row[name], t->FieldInfo(i).Letter)) << "record " << recNo + 1 << " " << name;
    }
  }
  // This catches an EOF that is reached before every dumped row is read.
  EXPECT_EQ(recNo, static_cast<int32_t>(rows.items.size()));
}

TEST(DBFTableCorpus, DBaseIIIWithMemo) { ExpectTableEqualsDump("dbase3_dbt/journal", dfdBaseIII); }

TEST(DBFTableCorpus, FoxProWithMemo) { ExpectTableEqualsDump("cdx_fpt/inventory", dfFoxPro2); }

TEST(DBFTableCorpus, CodePageGivenByTheConnection) {
  // The code page comes from the options, not from the table file.
  ExpectTableEqualsDump("cp866/towns", dfdBaseIII, dpRussianDOS);
}

}  // namespace
}  // namespace zbx
