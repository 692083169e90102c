// What a record set answers the SQL generator: updating table, identity, key and data fields,
// quoted names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "error_message.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeRecordSet;
using testing::TRecordingRecordSet;
using testing::TTestColumn;
using testing::TTestResult;

TTestColumn Col(std::string name, int32_t table, DataType type = dtInt32) {
  TTestColumn column = testing::Column(std::move(name), type, type == dtString ? 10 : 0);
  column.Table = table;
  return column;
}

// A join of ORDERS O (ID auto-increment, NAME, RO read-only) with CUSTOMERS C (CNAME), and a
// calculated field.
std::shared_ptr<TTestResult> Join() {
  auto result = std::make_shared<TTestResult>();
  result->Tables = {{"ORDERS", "O"}, {"CUSTOMERS", "C"}};
  TTestColumn id = Col("ID", 0);
  id.AutoIncrement = true;
  TTestColumn readOnly = Col("RO", 0);
  readOnly.ReadOnly = true;
  TTestColumn calculated = Col("CALC", 0);
  calculated.Kind = 2;
  result->Columns = {id, Col("NAME", 0, dtString), Col("CNAME", 1, dtString), readOnly, calculated};
  return result;
}

std::unique_ptr<TRecordingRecordSet> Open(std::shared_ptr<TTestResult> result) {
  auto rs = MakeRecordSet();
  rs->SetResult(std::move(result));
  rs->Open();
  return rs;
}

std::vector<std::string> Names(const TFieldDescArray& fields) {
  std::vector<std::string> names;
  for (const TCRFieldDesc* f : fields) names.push_back(f->Name);
  return names;
}

std::vector<std::string> KeyNames(TCRRecordSet& rs) {
  TFieldDescArray fields;
  rs.GetKeyFieldDescs(fields);
  return Names(fields);
}

using NameList = std::vector<std::string>;

TEST(KeyFields, NamedKeyFields) {
  auto rs = Open(Join());
  for (const char* text : {"ID; NAME", "ID;;NAME", " ID ;NAME;"}) {
    rs->SetProp(prKeyFields, Variant::FromAnsiString(text));
    EXPECT_EQ(KeyNames(*rs), (NameList{"ID", "NAME"})) << text;
  }
  rs->SetProp(prKeyFields, Variant::FromAnsiString("ID;BAD"));
  EXPECT_EQ(MessageOf([&] { KeyNames(*rs); }), "Field BAD not found");

  // A second request answers the list it made; setting the text again looks the names up again.
  rs->SetProp(prKeyFields, Variant::FromAnsiString("NAME"));
  EXPECT_EQ(KeyNames(*rs), NameList{"NAME"});
  TFieldDesc* name = rs->FindField("NAME");
  name->Name = name->ActualName = "RENAMED";
  EXPECT_EQ(KeyNames(*rs), NameList{"RENAMED"});
  rs->SetProp(prKeyFields, Variant::FromAnsiString("NAME"));
  EXPECT_EQ(MessageOf([&] { KeyNames(*rs); }), "Field NAME not found");
}

TEST(KeyFields, IdentityFieldAndDataFields) {
  auto rs = Open(Join());
  rs->SetProp(prUpdatingTable, Variant::FromAnsiString("O"));  // an alias selects its table
  EXPECT_EQ(rs->UpdatingTableIndex, 0);
  ASSERT_NE(rs->IdentityField, nullptr);
  EXPECT_EQ(rs->IdentityField->Name, "ID");
  TKeyAndDataFields fields;
  rs->GetKeyAndDataFields(fields, false, false);
  EXPECT_EQ(Names(fields.KeyFieldDescs), NameList{"ID"});
  EXPECT_EQ(Names(fields.DataFieldDescs), NameList{"NAME"});  // no identity, read-only or other table's field
  TFieldDescArray all;
  rs->GetDataFieldDescs(all, true);
  EXPECT_EQ(Names(all), (NameList{"NAME", "CNAME"}));
  rs->GetTableDataFieldDescs(all, false, true);
  EXPECT_EQ(Names(all), (NameList{"ID", "NAME", "RO"}));

  rs->SetProp(prUpdatingTable, Variant::FromAnsiString("CUSTOMERS"));
  EXPECT_EQ(rs->UpdatingTableIndex, 1);
  EXPECT_EQ(rs->IdentityField, nullptr);
  rs->GetDataFieldDescs(all, false);
  EXPECT_EQ(Names(all), NameList{"CNAME"});
  // No key fields, no identity: the engine supplies no key names, so there are none.
  EXPECT_EQ(KeyNames(*rs), NameList{});
}

TEST(KeyFields, DescribingAgainDropsTheCaches) {
  auto rs = Open(Join());
  rs->SetProp(prUpdatingTable, Variant::FromAnsiString("ORDERS"));
  TFieldDescArray data;
  rs->GetDataFieldDescs(data, true);
  EXPECT_EQ(KeyNames(*rs), NameList{"ID"});
  // A new statement on the same record set: its fields are described anew.
  rs->Close();
  auto other = std::make_shared<TTestResult>();
  other->Tables = {{"ORDERS", ""}};
  TTestColumn id = Col("ID", 0);
  id.AutoIncrement = true;
  other->Columns = {Col("X", 0), id};
  rs->SetResult(other, "SELECT X, ID FROM ORDERS");
  rs->Open();
  // The lists are made from the new fields; the identity field is the new ID.
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], rs->FindField("ID"));
  rs->GetDataFieldDescs(data, true);
  EXPECT_EQ(Names(data), NameList{"X"});
}

TEST(KeyFields, UpdatingTable) {
  auto rs = Open(Join());
  EXPECT_EQ(MessageOf([&] { rs->SetProp(prUpdatingTable, Variant::FromAnsiString("Z")); }),
            "Wrong UpdatingTable value - table Z is unknown");
  EXPECT_EQ(rs->UpdatingTableIndex, -1);
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
  rs->SetProp(prUpdatingTable, Variant::FromAnsiString(""));
  EXPECT_EQ(rs->UpdatingTableIndex, 0);

  // Without tables the name becomes one.
  auto plain = std::make_shared<TTestResult>();
  plain->Columns = {Col("A", -1)};
  auto bare = Open(plain);
  bare->SetProp(prUpdatingTable, Variant::FromAnsiString("Z"));
  EXPECT_TRUE(bare->UpdatingTableAdded);
  ASSERT_NE(bare->GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(bare->GetUpdatingTableInfo()->GetTableName(), "Z");

  // Set while closed, the name is looked up when the record set opens.
  auto later = MakeRecordSet();
  later->SetProp(prUpdatingTable, Variant::FromAnsiString("C"));
  EXPECT_EQ(later->UpdatingTableIndex, -1);
  later->SetResult(Join());
  later->Open();
  EXPECT_EQ(later->UpdatingTableIndex, 1);
  TFieldDescArray data;
  later->GetDataFieldDescs(data);
  EXPECT_EQ(Names(data), NameList{"CNAME"});

  // Likewise for a prepared record set, whose fields the open does not describe again.
  auto prepared = MakeRecordSet();
  prepared->SetResult(Join());
  prepared->Prepare();
  prepared->SetProp(prUpdatingTable, Variant::FromAnsiString("CUSTOMERS"));
  prepared->Open();
  EXPECT_EQ(prepared->UpdatingTableIndex, 1);
}

TEST(KeyFields, QuotedActualName) {
  auto rs = Open(Join());
  auto* f = static_cast<TCRFieldDesc*>(rs->FindField("NAME"));
  TSQLInfo& sqlInfo = rs->GetCommand()->GetSQLInfo();
  f->ActualName = "my col";
  EXPECT_EQ(f->GetActualNameQuoted(sqlInfo, false), "\"my col\"");
  f->ActualName = "plain";
  EXPECT_EQ(f->GetActualNameQuoted(sqlInfo, false), "\"my col\"");  // the first answer stands
  EXPECT_EQ(f->GetActualNameQuoted(sqlInfo, true), "\"plain\"");
  auto* g = static_cast<TCRFieldDesc*>(rs->FindField("CNAME"));
  EXPECT_EQ(g->GetActualNameQuoted(sqlInfo, false), "CNAME");
}

TEST(KeyFields, ReadOnlyByTable) {
  auto rs = Open(Join());
  TCRTableInfo* orders = rs->GetTablesInfo()->GetItem(0);
  struct Case {
    const char* field;
    bool readOnly;
    bool expectReadOnly, expectRequired;
  };
  // Every field starts writable and required; NAME is of ORDERS, CNAME of CUSTOMERS, A of none.
  const Case cases[] = {{"NAME", true, false, true},   {"CNAME", true, true, true},  {"A", true, true, true},
                        {"NAME", false, false, true}, {"CNAME", false, false, false}, {"A", false, false, false},
                        {"CALC", true, false, true}};
  for (const Case& c : cases) {
    TCRFieldDesc f;
    f.Name = c.field;
    f.Required = true;
    if (std::string(c.field) == "NAME") f.TableInfo = orders;
    if (std::string(c.field) == "CNAME") f.TableInfo = rs->GetTablesInfo()->GetItem(1);
    if (std::string(c.field) == "CALC") f.FieldKind = 2;
    f.ReadOnly = !c.readOnly;
    f.SetReadOnlyByTable(c.readOnly, orders);
    if (std::string(c.field) != "CALC") {
      EXPECT_EQ(f.ReadOnly, c.expectReadOnly) << c.field << c.readOnly;
    } else {
      EXPECT_EQ(f.ReadOnly, !c.readOnly) << "a calculated field is left alone";
    }
    EXPECT_EQ(f.Required, c.expectRequired) << c.field << c.readOnly;
  }
}

}  // namespace
}  // namespace zbx
