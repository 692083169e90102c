// The compound index files and tables of the sample folder, written by an independent xBase
// runtime, read through the index file and the FoxPro-family dialects exactly as that
// runtime's dumps list them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dbf_types.h"
#include "dbf/dbf_variant.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

using namespace zbx::testing;

struct Sample {
  const char* Path;  // folder/table
  TDBFFormat Format;
  TDBFCodePage CodePage;
};

const Sample kSamples[] = {
    {"cdx_fpt/inventory", dfFoxPro2, dpDefault},
    {"vfp_cdx/measures", dfVisualFoxPro, dpDefault},
    {"cp866/towns", dfFoxPro2, dpRussianDOS},
    {"cdx_smt/letters", dfHiPerSix, dpDefault},
};

std::unique_ptr<TDBFDBase> OpenSample(const Sample& s) {
  std::string path = s.Path;
  size_t slash = path.find('/');
  return OpenIndexedTable(SampleFolder(path.substr(0, slash)), path.substr(slash + 1) + ".dbf", s.Format, s.CodePage,
                          false);
}

// The key the dialect builds for a record as the table holds it.
TIndexKey KeyOfRecord(TDBFDBase& table, int32_t tag, int32_t recNo) {
  table.SetRecNo(recNo - 1);
  EXPECT_TRUE(table.ReadRecord());
  TIndexKey key;
  table.BuildIndexKey(key, TVirtualValue(), -1, tag);
  return key;
}

TEST(CDXCorpus, EveryTagWalksInTheOrderOfTheRuntime) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.Path);
    JsonValue dump = ReadJsonFile(SampleFolder(std::string(s.Path) + ".json"));
    auto table = OpenSample(s);
    ASSERT_EQ(table->GetIndexKind(), 2);
    TCDXFile& index = CDXOf(*table);
    const JsonValue& tags = dump["tags"];
    EXPECT_EQ(index.GetTagCount(), static_cast<int32_t>(tags.names.size()));
    for (size_t t = 0; t < tags.names.size(); ++t) {
      const JsonValue& expected = tags.items[t];
      const std::string name = platform::UpperCaseUtf8(tags.names[t]);
      SCOPED_TRACE(name);
      const int32_t tag = index.IndexOfTag(name);
      ASSERT_GE(tag, 0);
      const TCDXIndexInfo& info = index.GetTagInfo(tag);
      EXPECT_EQ(info.Name, name);
      EXPECT_EQ(info.Expression, expected["expression"].text);
      EXPECT_EQ(info.ForExpression, expected["for"].text);
      EXPECT_EQ(index.IsDescending(tag), expected["descending"].boolean);
      EXPECT_EQ(index.IsUnique(tag), expected["unique"].boolean);

      // Descending tags keep ascending keys: the runtime's order is the walk from the end.
      std::vector<int32_t> order;
      for (const JsonValue& n : expected["order"].items) order.push_back(static_cast<int32_t>(n.AsNumber()));
      const bool descending = expected["descending"].boolean;
      std::vector<TagEntry> entries = WalkTag(index, tag, descending);
      EXPECT_EQ(RecordsOf(entries), order);
      std::vector<int32_t> collected;
      index.CollectRecords(index.First(tag), index.Last(tag), tag, collected);
      std::vector<TagEntry> forward = WalkTag(index, tag);
      EXPECT_EQ(collected, RecordsOf(forward));

      // Every stored key is the key the dialect builds for its record (texts in the table's
      // code page, integers of 8-byte tags as doubles, blank dates as 0.0).
      for (const TagEntry& e : entries) {
        ASSERT_EQ(KeyOfRecord(*table, tag, e.RecNo), e.Key) << "record " << e.RecNo;
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(CDXCorpus, TagsThatAnswerSearches) {
  struct Case {
    const char* Tag;
    bool CanSeek;
    char KeyType;
  };
  auto table = OpenSample(kSamples[0]);
  TCDXFile& inventory = CDXOf(*table);
  // Fields with a tag of their own name are marked indexed.
  EXPECT_TRUE(table->IsFieldIndexed(table->FindField("SKU")));
  EXPECT_TRUE(table->IsFieldIndexed(table->FindField("ADDED")));
  EXPECT_FALSE(table->IsFieldIndexed(table->FindField("ACTIVE")));
  for (const Case& c : {Case{"SKU", true, 'C'}, Case{"QTY", true, 'N'}, Case{"PRICE", true, 'N'},
                        Case{"ADDED", true, 'D'}, Case{"USKU", false, 'C'}, Case{"QTYSKU", false, 'C'},
                        Case{"ACTSKU", false, 'C'}, Case{"PREFIX", false, 'C'}}) {
    SCOPED_TRACE(c.Tag);
    int32_t tag = inventory.IndexOfTag(c.Tag);
    EXPECT_EQ(inventory.CanSeek(tag), c.CanSeek);
    EXPECT_EQ(inventory.GetKeyType(tag), c.KeyType);
  }
  auto measures = OpenSample(kSamples[1]);
  TCDXFile& m = CDXOf(*measures);
  EXPECT_TRUE(m.CanSeek(m.IndexOfTag("ID")));
  EXPECT_FALSE(m.CanSeek(m.IndexOfTag("TAKEN")));  // T keys never answer searches
  EXPECT_EQ(m.GetKeyLength(m.IndexOfTag("ID")), 8);
  EXPECT_EQ(m.IndexOfTag("sensor + str( count, 11 )"), m.IndexOfTag("SENSORCNT"));  // by expression
}

// A float as the dump shows it: rounded to the field's decimals.
std::string NumberText(double x, int decimals) {
  char number[64];
  std::snprintf(number, sizeof number, "%.*f", decimals, x);
  return number;
}

std::string TrimmedEnd(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A table value as the dump writes it: numbers, texts without trailing blanks, dates as
// YYYYMMDD, date-times as YYYYMMDDhhmmssfff; NULL as the runtime reports it (blank).
std::string ValueText(TDBFDBase& table, int32_t field) {
  if (table.IsFieldNull(field)) return "";
  TDBFFieldValue v;
  table.ReadFieldValue(field, v);
  char number[64];
  switch (v.Kind) {
    case TDBFValueKind::Integer: return std::to_string(v.Integer);
    case TDBFValueKind::Float: return NumberText(v.Float, table.FieldInfo(field).Decimals);
    case TDBFValueKind::Boolean: return v.Integer ? "true" : "false";
    case TDBFValueKind::Date: return DateDigits(v.Float);
    case TDBFValueKind::DateTime: {
      double seconds = std::round((v.Float - std::floor(v.Float)) * 86400);
      std::snprintf(number, sizeof number, "%02d%02d%02d000", static_cast<int>(seconds / 3600),
                    static_cast<int>(std::fmod(seconds, 3600) / 60), static_cast<int>(std::fmod(seconds, 60)));
      return DateDigits(v.Float) + number;
    }
    case TDBFValueKind::Text: return std::string(v.Text);
    case TDBFValueKind::Blob: return v.Blob->GetAsString();
    default: return "?";
  }
}

std::string DumpText(const JsonValue& v, const TDBFFieldInfo& f) {
  switch (v.kind) {
    case JsonValue::Bool: return v.boolean ? "true" : "false";
    case JsonValue::Number: return v.text.find('.') == std::string::npos ? v.text : NumberText(v.AsNumber(), f.Decimals);
    default: return f.Letter == 'M' ? v.text : TrimmedEnd(v.text);
  }
}

TEST(CDXCorpus, TablesReadAsTheirDumps) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.Path);
    JsonValue dump = ReadJsonFile(SampleFolder(std::string(s.Path) + ".json"));
    auto table = OpenSample(s);
    const JsonValue& fields = dump["fields"];
    ASSERT_EQ(table->GetRecordCount(), static_cast<int32_t>(dump["rows"].items.size()));
    int32_t recNo = 0;
    for (const JsonValue& row : dump["rows"].items) {
      table->SetRecNo(recNo++);
      ASSERT_TRUE(table->ReadRecord());
      EXPECT_EQ(table->IsDeleted(), row["deleted"].boolean);
      for (size_t i = 0; i < fields.items.size(); ++i) {
        const std::string& name = fields.items[i].items[0].text;
        int32_t field = table->FindField(name);
        ASSERT_GE(field, 0) << name;
        EXPECT_EQ(ValueText(*table, field), DumpText(row[name], table->FieldInfo(field))) << "record " << recNo << " " << name;
      }
    }
  }
}

TEST(CDXCorpus, VisualFoxProNullsAndMemoReferences) {
  auto table = OpenSample(kSamples[1]);
  const int32_t label = table->FindField("LABEL"), remark = table->FindField("REMARK");
  // Record 3: LABEL was never written (its null bit), REMARK points at block 18 of the FPT.
  table->SetRecNo(2);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_TRUE(table->IsFieldNull(label));
  EXPECT_FALSE(table->IsFieldNull(remark));
  EXPECT_EQ(table->ReadFieldVariant(remark).Type(), varSharedObject);
  EXPECT_EQ(table->FieldInfo(remark).Length, 4);
  EXPECT_EQ(table->GetNullFlagsField(), table->FieldCount() - 1);
  EXPECT_TRUE(table->IsNullFlagsField(table->FieldCount() - 1));
  // Record 5: an empty memo is NULL, LABEL holds a value.
  table->SetRecNo(4);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_TRUE(table->IsFieldNull(remark));
  EXPECT_FALSE(table->IsFieldNull(label));
  // The autoincrement counter of ID: the next value 251, step 1.
  TVirtualFieldDesc desc;
  int32_t bits = 1;
  EXPECT_EQ(table->GetFieldDBType(0, bits, desc), dbAutoincrement);
  EXPECT_EQ(table->FieldDescriptor(0)[19], 251);
  EXPECT_EQ(table->FieldDescriptor(0)[23], 1);
}

}  // namespace
}  // namespace zbx
