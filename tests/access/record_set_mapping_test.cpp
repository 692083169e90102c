// Type mapping of a record set's fields through the rules of the record set and its connection,
// and mapped values converted on demand.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/cr_record_set.h"
#include "error_message.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"
#include "typemap/converter_manager.h"
#include "typemap/map_rules.h"

namespace zbx {
namespace {

using testing::dbTestBytes;
using testing::dbTestChar;
using testing::dbTestDate;
using testing::dbTestInt;
using testing::DateSpy;
using testing::MakeConnection;
using testing::MakeRecordSet;
using testing::TRecordingRecordSet;
using testing::TTestColumn;
using testing::TTestResult;

TTestColumn Col(std::string name, DataType type, uint16_t length, uint16_t dbType, int32_t dbLength = -1) {
  TTestColumn column = testing::Column(std::move(name), type, length);
  column.DBType = dbType;
  column.DBLength = dbLength;
  return column;
}

// One row: S 'text', F 1000, D 2024-03-05 (day count 45356), N '12', SD '2024-03-05', VB and XB bytes.
std::shared_ptr<TTestResult> Columns() {
  auto result = std::make_shared<TTestResult>();
  result->Columns = {Col("S", dtExtString, 10, dbTestChar, 10), Col("F", dtInt32, 0, dbTestInt),
                     Col("D", dtDate, 0, dbTestDate),           Col("N", dtString, 3, dbTestChar, 3),
                     Col("SD", dtString, 10, dbTestChar, 10),   Col("VB", dtVarBytes, 8, dbTestBytes, 8),
                     Col("XB", dtExtVarBytes, 40, dbTestBytes, 40)};
  const uint8_t bytes[3] = {'a', 'b', 'c'};
  result->Rows = {{Variant::FromAnsiString("text"), Variant::FromInteger(1000), Variant::FromDate(45356),
                   Variant::FromAnsiString("12"), Variant::FromAnsiString("2024-03-05"),
                   Variant::FromBytes(bytes, 3), Variant::FromBytes(bytes, 3)}};
  return result;
}

// A record set whose rules `addRules` sets up, opened on Columns() and positioned on its row.
template <class AddRules>
std::unique_ptr<TRecordingRecordSet> Mapped(AddRules addRules, TCRConnection* connection = nullptr) {
  auto rs = MakeRecordSet(connection);
  addRules(*rs->MapRules);
  rs->SetResult(Columns());
  rs->Open();
  return rs;
}

class Row {
public:
  explicit Row(TCRRecordSet& rs) : rs_(rs) {
    rs.AllocRecBuf(buf_);
    rs.SetToBegin();
    rs.GetNextRecord(buf_);
  }
  ~Row() { TData::FreeRecBuf(buf_); }
  uint8_t* get() const { return buf_; }
  // The field's value in its mapped form.
  Variant Mapped(const char* name) const {
    Variant v;
    rs_.GetMappedFieldAsVariant(rs_.FindField(name), buf_, v, false, false);
    return v;
  }
  // The field's value as stored.
  Variant Stored(const char* name) const {
    Variant v;
    rs_.GetFieldAsVariant(rs_.FindField(name), buf_, v, false);
    return v;
  }

private:
  TCRRecordSet& rs_;
  uint8_t* buf_ = nullptr;
};

TCRFieldDesc* FieldOf(TCRRecordSet& rs, const char* name) { return static_cast<TCRFieldDesc*>(rs.FindField(name)); }

TEST(RecordSetMapping, StringRuleOnAHeapStringColumn) {
  // A rule that asks for the column's own form (any length, or the declared one) maps nothing.
  for (int32_t length : {-1, 10}) {
    auto rs =
        Mapped([&](TCRMapRules& r) { r.AddRule("", dbTestChar, -1, -1, -1, -1, dtString, length, -1, false, ""); });
    TCRFieldDesc* s = FieldOf(*rs, "S");
    EXPECT_EQ(s->Converter, nullptr) << length;
    EXPECT_EQ(s->MapRule, nullptr) << length;
    EXPECT_EQ(s->GetDataType(), dtExtString) << length;
  }
  auto rs = Mapped([](TCRMapRules& r) { r.AddRule("S", 0, -1, -1, -1, -1, dtString, 2, -1, true, ""); });
  TCRFieldDesc* s = FieldOf(*rs, "S");
  ASSERT_NE(s->Converter, nullptr);
  EXPECT_EQ(s->GetDataType(), dtString);
  EXPECT_EQ(s->GetLength(), 2);
  EXPECT_EQ(s->TFieldDesc::GetDataType(), dtExtString);  // the record keeps the stored form
  EXPECT_EQ(VarToAnsiText(Row(*rs).Mapped("S")), "te");
}

TEST(RecordSetMapping, ValueOutOfRange) {
  auto strict = Mapped([](TCRMapRules& r) { r.AddRule("", dbTestInt, -1, -1, -1, -1, dtInt8, -1, -1, false, ""); });
  Row row(*strict);
  EXPECT_EQ(MessageOf<EDataMappingError>([&] { row.Mapped("F"); }), "Field: F\r\nValue is out of range: 1000");
  EXPECT_EQ(VarToInt32(row.Stored("F")), 1000);

  auto lenient = Mapped([](TCRMapRules& r) { r.AddRule("", dbTestInt, -1, -1, -1, -1, dtInt8, -1, -1, true, ""); });
  EXPECT_EQ(VarToInt32(Row(*lenient).Mapped("F")), 127);  // the nearest bound of the target
  // A clone reads the shared fields the same way.
  auto clone = MakeRecordSet();
  clone->ShareDataWith(lenient.get());
  EXPECT_EQ(VarToInt32(Row(*clone).Mapped("F")), 127);
}

TEST(RecordSetMapping, DatesReachTheConverterAsDayNumbers) {
  auto rs = Mapped([](TCRMapRules& r) { r.AddRule("D", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""); });
  TCRFieldDesc* d = FieldOf(*rs, "D");
  ASSERT_NE(d->Converter, nullptr);
  Row row(*rs);
  DateSpy() = {};
  const int32_t dayNumber = 45356 + 693594;  // 0001-01-01 is day 1
  EXPECT_EQ(VarToInt32(row.Mapped("D")), dayNumber);
  EXPECT_EQ(DateSpy().DayNumber, dayNumber);
  // Written back, the converter's day number becomes the stored day count.
  const int32_t next = dayNumber + 1;
  rs->PutFieldValue(d, row.get(), &next, 4, true, false);
  EXPECT_EQ(DateSpy().DayNumber, next);
  EXPECT_EQ(row.Stored("D").AsDouble(), 45357.0);

  // A mapped date target comes back as a date value.
  auto text = Mapped([](TCRMapRules& r) { r.AddRule("SD", 0, -1, -1, -1, -1, dtDate, -1, -1, false, ""); });
  const Variant date = Row(*text).Mapped("SD");
  EXPECT_EQ(date.Type(), varDate);
  EXPECT_EQ(date.AsDouble(), 45356.0);
}

TEST(RecordSetMapping, ByteColumnsConvertFromTheirBytes) {
  auto rs = Mapped([](TCRMapRules& r) { r.AddRule("", dbTestBytes, -1, -1, -1, -1, dtString, 20, -1, false, ""); });
  ASSERT_NE(FieldOf(*rs, "VB")->Converter, nullptr);
  EXPECT_EQ(FieldOf(*rs, "VB")->Converter->SourceType, dtBytes);
  ASSERT_NE(FieldOf(*rs, "XB")->Converter, nullptr);
  EXPECT_EQ(FieldOf(*rs, "XB")->Converter->SourceType, dtBytesByRef);
}

TEST(RecordSetMapping, WhichRuleApplies) {
  // Targets of a field rule and a type rule for F, in the record set and in the connection
  // (dtUnknown: no such rule).
  struct Case {
    const char* what;
    DataType ownField, ownType, connectionField, connectionType;
    bool enabled;
    DataType expected;
  };
  const Case cases[] = {
      {"a field rule of the connection beats a type rule of the record set", dtUnknown, dtInt64, dtInt16, dtUnknown,
       true, dtInt16},
      {"the record set's field rule beats the connection's", dtInt64, dtUnknown, dtInt16, dtUnknown, true, dtInt64},
      {"the record set's type rule beats the connection's", dtUnknown, dtInt64, dtUnknown, dtInt16, true, dtInt64},
      {"the connection's rules alone", dtUnknown, dtUnknown, dtUnknown, dtInt16, true, dtInt16},
      {"mapping disabled", dtInt64, dtUnknown, dtUnknown, dtInt16, false, dtInt32},
  };
  auto add = [](TCRMapRules& rules, DataType field, DataType type) {
    if (field != dtUnknown) rules.AddRule("F", 0, -1, -1, -1, -1, field, -1, -1, false, "");
    if (type != dtUnknown) rules.AddRule("", dbTestInt, -1, -1, -1, -1, type, -1, -1, false, "");
  };
  for (const Case& c : cases) {
    auto connection = MakeConnection();
    auto rs = MakeRecordSet(connection.get());
    add(*rs->MapRules, c.ownField, c.ownType);
    add(*connection->MapRules, c.connectionField, c.connectionType);
    rs->MapRules->Enabled = c.enabled;
    rs->SetResult(Columns());
    rs->Open();
    EXPECT_EQ(rs->FindField("F")->GetDataType(), c.expected) << c.what;
  }
}

TEST(RecordSetMapping, RefusedValuesLeaveTheRecord) {
  auto rs = Mapped([](TCRMapRules& r) { r.AddRule("N", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, ""); });
  TCRFieldDesc* n = FieldOf(*rs, "N");
  Row row(*rs);
  EXPECT_EQ(VarToInt32(row.Mapped("N")), 12);
  const int32_t tooWide = 123456;
  const std::string message =
      MessageOf<EDataMappingError>([&] { rs->PutFieldValue(n, row.get(), &tooWide, 4, true, false); });
  EXPECT_EQ(message.rfind("Field: N\r\n", 0), 0u) << message;
  EXPECT_NE(message.find("123456"), std::string::npos) << message;
  EXPECT_EQ(VarToAnsiText(row.Stored("N")), "12");
  const int32_t fits = 345;
  rs->PutFieldValue(n, row.get(), &fits, 4, true, false);
  EXPECT_EQ(VarToAnsiText(row.Stored("N")), "345");
}

}  // namespace
}  // namespace zbx
