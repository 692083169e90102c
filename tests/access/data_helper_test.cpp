// The record helper: building rows in a data object and reading them back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/data_helper.h"
#include "foundation/errors.h"
#include "foundation/field_spec.h"
#include "foundation/mem_data.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"

namespace zbx {
namespace {

// A closed list with the fields A Int32, B String(10), M Memo.
std::unique_ptr<TMemData> Table() {
  auto data = testing::MakeMemData();
  data->AutoInitFields = false;
  const TFieldSpec specs[] = {{"A", dtInt32}, {"B", dtString, 10}, {"M", dtMemo}};
  DescribeFields(*data, specs);
  data->InternalInitFields();
  data->Open();
  return data;
}

std::string Text(const Variant& v) { return v.IsNull() ? "<null>" : VarToAnsiText(v); }

TEST(DataHelper, BuildsRowsAndReadsThemBack) {
  auto data = Table();
  TDataHelper writer(data.get());
  writer.AllocBuffer();
  writer.AllocBuffer();  // the first buffer is freed
  writer.InitRecord();
  writer.AppendRecord();  // nothing set: every column null
  writer.InitRecord();
  writer.SetFieldValue(1, Variant::FromInteger(7));
  writer.SetFieldValue(2, Variant::FromAnsiString("seven"));
  writer.SetFieldValue(3, Variant::FromAnsiString("a memo"));
  writer.AppendRecord();
  // The buffer serves the next row; the appended one keeps its values.
  writer.InitRecord();
  writer.SetFieldValue(1, Variant::FromInteger(8));
  writer.AppendRecord();

  TDataHelper reader(data.get());
  reader.AllocBuffer();
  data->SetToBegin();
  std::vector<std::string> rows;
  while (reader.NextRecord())
    rows.push_back(Text(reader.GetFieldValue(1)) + "|" + Text(reader.GetFieldValue(2)) + "|" +
                   Text(reader.GetFieldValue(3)));
  EXPECT_EQ(rows, (std::vector<std::string>{"<null>|<null>|<null>", "7|seven|a memo", "8|<null>|<null>"}));
  EXPECT_FALSE(reader.NextRecord());
}

TEST(DataHelper, NextRecordOnEmptyData) {
  auto data = Table();
  TDataHelper reader(data.get());
  reader.AllocBuffer();
  EXPECT_FALSE(reader.NextRecord());
}

TEST(DataHelper, BadFieldNumbersAndValues) {
  auto data = Table();
  TDataHelper helper(data.get());
  helper.AllocBuffer();
  helper.InitRecord();
  for (int32_t fieldNo : {0, -1, 4, 1000}) {
    EXPECT_THROW(helper.SetFieldValue(fieldNo, Variant::FromInteger(1)), EListError) << fieldNo;
    EXPECT_THROW(helper.GetFieldValue(fieldNo), EListError) << fieldNo;
  }
  helper.SetFieldValue(1, Variant::FromInteger(5));
  EXPECT_THROW(helper.SetFieldValue(1, Variant::FromAnsiString("five")), EConvertError);
  EXPECT_THROW(helper.SetFieldValue(1, Variant::FromInt64(int64_t{1} << 40)), EVariantError);
  EXPECT_EQ(Text(helper.GetFieldValue(1)), "5");
  helper.AppendRecord();
}

}  // namespace
}  // namespace zbx
