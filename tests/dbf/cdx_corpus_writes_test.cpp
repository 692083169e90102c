// Copies of the sample tables changed through the table object: afterwards every tag of their
// compound index holds exactly the live records it should, in key order, as the runtime that
// wrote the files would walk them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_table_image.h"
#include "foundation/byte_order.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::unique_ptr<TDBFDBase> OpenCopy(const std::string& folder, const std::string& file, TDBFFormat format,
                                    TDBFCodePage codePage = dpDefault) {
  return OpenIndexedTable(folder, file, format, codePage, true);
}

// The key of the record as the table holds it; empty when the tag's condition excludes it.
TIndexKey CurrentKey(TDBFDBase& table, int32_t tag, int32_t recNo) {
  table.SetRecNo(recNo - 1);
  EXPECT_TRUE(table.ReadRecord());
  TIndexKey key;
  table.BuildIndexKey(key, TVirtualValue(), -1, tag);
  return key;
}

// Every tag: keys in order (equal keys by record number), each entry's key the key of its
// record, each record at most once; the records in a tag, deleted ones included, are exactly
// those with a key (unique tags: one record per distinct key, none repeated).
void ExpectTagsRight(TDBFDBase& table) {
  TCDXFile& index = CDXOf(table);
  std::set<int32_t> live;
  for (int32_t r = 1; r <= table.GetRecordCount(); ++r) live.insert(r);
  for (int32_t tag = 0; tag < index.GetTagCount(); ++tag) {
    SCOPED_TRACE(index.GetTagName(tag));
    const char type = index.GetKeyType(tag);
    const int32_t length = index.GetKeyLength(tag);
    std::vector<TagEntry> entries = WalkTag(index, tag);
    std::set<int32_t> seen, liveInTag;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TagEntry& e = entries[i];
      EXPECT_TRUE(seen.insert(e.RecNo).second) << "record " << e.RecNo << " twice";
      if (i > 0) {
        int order = index.CompareKeys(entries[i - 1].Key.data(), e.Key.data(), type, length);
        EXPECT_TRUE(order < 0 || (order == 0 && !index.IsUnique(tag) && entries[i - 1].RecNo < e.RecNo))
            << "entries " << i - 1 << " and " << i << " (records " << entries[i - 1].RecNo << ", " << e.RecNo << ")";
      }
      if (live.count(e.RecNo) == 0) continue;
      liveInTag.insert(e.RecNo);
      EXPECT_EQ(CurrentKey(table, tag, e.RecNo), e.Key) << "record " << e.RecNo;
    }
    if (index.IsUnique(tag)) continue;
    std::set<int32_t> keyed;
    for (int32_t r : live)
      if (!CurrentKey(table, tag, r).empty()) keyed.insert(r);
    EXPECT_EQ(liveInTag, keyed);
  }
}

TVirtualValues InventoryRow(const std::string& sku, int qty, double price, const std::string& added, bool active) {
  TVirtualValue activeValue = IntValue(active ? 1 : 0);
  return {TextValue(sku), IntValue(qty), FloatValue(price), added.empty() ? NullValue() : TextValue(added),
          activeValue, TextValue("note of " + sku)};
}

int32_t PrefixEntries(TDBFDBase& table) {
  TCDXFile& index = CDXOf(table);
  return static_cast<int32_t>(WalkTag(index, index.IndexOfTag("PREFIX")).size());
}

TEST(CDXCorpusWrites, Inventory) {
  TempFolder temp;
  const std::string folder = CopySample(temp, "cdx_fpt");
  auto table = OpenCopy(folder, "inventory.dbf", dfFoxPro2);
  ExpectTagsRight(*table);

  // A SKU whose prefix exists adds no PREFIX entry; a new prefix adds one.
  const int32_t prefixes = PrefixEntries(*table);
  TVirtualValues row = InventoryRow("SKU-0099Z", 5, 12.5, "2024-02-29", true);
  table->AppendRecord(row);
  EXPECT_EQ(PrefixEntries(*table), prefixes);
  row = InventoryRow("SKX-1", 5, 12.5, "", false);
  table->AppendRecord(row);
  EXPECT_EQ(PrefixEntries(*table), prefixes + 1);

  // Enough new records to split leaves and interior nodes of every tag.
  for (int i = 0; i < 400; ++i) {
    row = InventoryRow("NEW-" + std::to_string(i * 7919 % 1000), i % 50 - 25, (i * 37 % 1000) / 10.0,
                       i % 13 == 0 ? "" : "2001-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10),
                       i % 3 != 0);
    table->AppendRecord(row);
  }
  // Keys, FOR conditions and prefixes changed; records deleted and recalled.
  for (int32_t r = 1; r <= 300; r += 7) {
    table->SetRecNo(r - 1);
    row = InventoryRow("UPD-" + std::to_string(r), r % 90, r * 1.25, r % 2 ? "1998-12-31" : "", r % 4 == 0);
    table->UpdateRecord(row);
  }
  for (int32_t r = 2; r <= 700; r += 11) {
    table->SetRecNo(r - 1);
    table->SetDeleted(true);
  }
  table->SetRecNo(12);
  table->SetDeleted(false);
  ExpectTagsRight(*table);

  // As written to the file.
  table->Close();
  table = OpenCopy(folder, "inventory.dbf", dfFoxPro2);
  EXPECT_EQ(table->GetRecordCount(), 702);
  ExpectTagsRight(*table);
}

// Each tag's records in walk order, as the sample's dump lists them (deleted records included).
std::map<std::string, std::vector<int32_t>> DumpOrders(const std::string& sample, TCDXFile& index) {
  JsonValue dump = ReadJsonFile(SampleFolder(sample + ".json"));
  std::map<std::string, std::vector<int32_t>> orders;
  const JsonValue& tags = dump["tags"];
  for (size_t t = 0; t < tags.names.size(); ++t) {
    std::vector<int32_t>& order = orders[platform::UpperCaseUtf8(tags.names[t])];
    for (const JsonValue& n : tags.items[t]["order"].items) order.push_back(static_cast<int32_t>(n.AsNumber()));
  }
  EXPECT_EQ(static_cast<int32_t>(orders.size()), index.GetTagCount());
  return orders;
}

std::map<std::string, std::vector<int32_t>> TagOrders(TCDXFile& index) {
  std::map<std::string, std::vector<int32_t>> orders;
  for (int32_t tag = 0; tag < index.GetTagCount(); ++tag)
    orders[index.GetTagName(tag)] = RecordsOf(WalkTag(index, tag, index.IsDescending(tag)));
  return orders;
}

// Deleting and recalling changes no tag: the deleted records keep their keys, as in the tags
// the runtime wrote; PACK leaves the live records in the same order, renumbered.
TEST(CDXCorpusWrites, DeletedRecordsKeepTheirKeys) {
  struct Case {
    const char* Sample;
    const char* File;
    TDBFFormat Format;
  };
  for (const Case& c : {Case{"cdx_fpt/inventory", "inventory.dbf", dfFoxPro2},
                        Case{"vfp_cdx/measures", "measures.dbf", dfVisualFoxPro}}) {
    SCOPED_TRACE(c.Sample);
    TempFolder temp;
    const std::string sub = std::string(c.Sample).substr(0, std::string(c.Sample).find('/'));
    const std::string folder = CopySample(temp, sub);
    auto table = OpenCopy(folder, c.File, c.Format);
    const auto dump = DumpOrders(c.Sample, CDXOf(*table));
    ASSERT_EQ(TagOrders(CDXOf(*table)), dump);

    // Deleted: committed ones, then in a transaction, undone by the rollback (a recall).
    std::set<int32_t> deleted;
    for (int32_t r = 1; r <= table->GetRecordCount(); ++r) {
      table->SetRecNo(r - 1);
      ASSERT_TRUE(table->ReadRecord());
      if (table->IsDeleted()) deleted.insert(r);
    }
    for (int32_t r = 3; r <= table->GetRecordCount(); r += 10) {
      table->SetRecNo(r - 1);
      table->SetDeleted(true);
      deleted.insert(r);
    }
    EXPECT_EQ(TagOrders(CDXOf(*table)), dump);
    table->StartTransaction();
    for (int32_t r = 7; r <= table->GetRecordCount(); r += 10) {
      table->SetRecNo(r - 1);
      table->SetDeleted(true);
    }
    table->SetRecNo(2);
    table->SetDeleted(false);  // a recall of a committed delete, undone too
    EXPECT_EQ(TagOrders(CDXOf(*table)), dump);
    table->RollbackTransaction();
    table->Close();
    table = OpenCopy(folder, c.File, c.Format);
    EXPECT_EQ(TagOrders(CDXOf(*table)), dump);
    ExpectTagsRight(*table);

    // REINDEX builds the same tags; PACK drops the deleted records and keeps the order.
    table->Reindex();
    EXPECT_EQ(TagOrders(CDXOf(*table)), dump);
    const int32_t count = table->GetRecordCount();
    table->Pack(false, true);
    std::map<int32_t, int32_t> renumbered;
    for (int32_t r = 1, n = 0; r <= count; ++r)
      if (deleted.count(r) == 0) renumbered[r] = ++n;
    // A unique tag may take another record of a key whose first record is gone: not compared.
    std::map<std::string, std::vector<int32_t>> packed, got = TagOrders(CDXOf(*table));
    for (const auto& [name, order] : dump) {
      if (CDXOf(*table).IsUnique(CDXOf(*table).IndexOfTag(name))) {
        got.erase(name);
        continue;
      }
      std::vector<int32_t>& kept = packed[name];
      for (int32_t r : order)
        if (renumbered.count(r) != 0) kept.push_back(renumbered[r]);
    }
    EXPECT_EQ(got, packed);
    EXPECT_EQ(table->GetRecordCount(), count - static_cast<int32_t>(deleted.size()));
    table->Close();
    table = OpenCopy(folder, c.File, c.Format);
    ExpectTagsRight(*table);
  }
}

TEST(CDXCorpusWrites, MeasuresWithAutoincrementAndNulls) {
  TempFolder temp;
  const std::string folder = CopySample(temp, "vfp_cdx");
  auto table = OpenCopy(folder, "measures.dbf", dfVisualFoxPro);
  for (int i = 0; i < 300; ++i) {
    TVirtualValues row{NullValue(),
                       TextValue("N" + std::to_string(i % 7)),
                       FloatValue(i * -2.5 + 100),
                       IntValue((i % 2 ? -1 : 1) * int64_t{i} * 70001),
                       TextValue("2024-01-0" + std::to_string(1 + i % 9) + " 1" + std::to_string(i % 10) + ":30:00"),
                       i % 4 == 0 ? NullValue() : TextValue("new " + std::to_string(i)),
                       TextValue("remark")};
    table->AppendRecord(row);
    // New autoincrement values follow the last one the runtime gave.
    EXPECT_EQ(VarToInt64(row[0].Value), 251 + i);
  }
  for (int32_t r = 1; r <= 550; r += 9) {
    table->SetRecNo(r - 1);
    TVirtualValues row{NullValue(), TextValue("U"), FloatValue(r), IntValue(-r),
                       TextValue("2022-12-31 23:59:59"), r % 2 ? NullValue() : TextValue("label"), NullValue()};
    row[0].ChangeKind = ckUnchanged;  // the autoincrement value is the counter's, never set
    table->UpdateRecord(row);
  }
  for (int32_t r = 5; r <= 550; r += 13) {
    table->SetRecNo(r - 1);
    table->SetDeleted(true);
  }
  ExpectTagsRight(*table);
  table->Close();
  table = OpenCopy(folder, "measures.dbf", dfVisualFoxPro);
  ExpectTagsRight(*table);
  // The counter on disk.
  EXPECT_EQ(LoadLE<uint32_t>(table->FieldDescriptor(0).data(), 19), 551u);
}

TEST(CDXCorpusWrites, TownsInCodePage866) {
  TempFolder temp;
  const std::string folder = CopySample(temp, "cp866");
  auto table = OpenCopy(folder, "towns.dbf", dfFoxPro2, dpRussianDOS);
  const char* names[] = {"Архангельск", "Ярославль", "Екатеринбург", "Абакан", "Москва"};
  int id = 6;
  for (const char* name : names) {
    TVirtualValues row{IntValue(id++), TextValue(name)};
    table->AppendRecord(row);
  }
  table->SetRecNo(2);
  TVirtualValues row{IntValue(3), TextValue("Владимир")};
  table->UpdateRecord(row);
  ExpectTagsRight(*table);
  // In 866 byte order: А(80) В(82) Е(85) К(8A) М(8C) О(8E) С(91) Я(9F).
  TCDXFile& index = CDXOf(*table);
  EXPECT_EQ(RecordsOf(WalkTag(index, 0)), (std::vector<int32_t>{9, 6, 3, 8, 2, 1, 10, 4, 5, 7}));
}

TEST(CDXCorpusWrites, LettersOfHiPerSix) {
  TempFolder temp;
  const std::string folder = CopySample(temp, "cdx_smt");
  auto table = OpenCopy(folder, "letters.dbf", dfHiPerSix);
  TVirtualValues row{IntValue(61), TextValue("Recipient AA"), TextValue(std::string(100, 'x'))};
  table->AppendRecord(row);
  ExpectTagsRight(*table);
  TCDXFile& index = CDXOf(*table);
  std::vector<int32_t> order = RecordsOf(WalkTag(index, 0));
  // "Recipient AA" after the two "Recipient A" records.
  EXPECT_EQ(std::find(order.begin(), order.end(), 61) - order.begin(), 2);
  table->SetRecNo(60);
  ASSERT_TRUE(table->ReadRecord());
  TDBFFieldValue body;
  table->ReadFieldValue(2, body);
  ASSERT_EQ(body.Kind, TDBFValueKind::Blob);
  EXPECT_EQ(body.Blob->GetAsString(), std::string(100, 'x'));
}

}  // namespace
}  // namespace zbx
