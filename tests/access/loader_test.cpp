// The bulk loader and the simple loader over a recording command that keeps the parameter values
// of every row it runs.
#include "access/cr_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/cr_command.h"
#include "error_message.h"
#include "foundation/field_desc.h"
#include "foundation/variant_convert.h"
#include "foundation/vector_value.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using Texts = std::vector<std::string>;

// Runs nothing: records each row's parameter values ("null" for a null) and fails a row that
// holds the text "FAIL", as a constraint would.
class TRowCommand : public testing::TRecordingCommand {
public:
  using TRecordingCommand::TRecordingCommand;
  // The null check comes before the value, so a null parameter prints "null" whatever it holds. A
  // "FAIL" text throws before push_back, so Rows holds only the rows whose Execute completed.
  void Execute() override {
    std::string row;
    for (const auto& param : Params) {
      if (!row.empty()) row += ",";
      const Variant value = param->GetValue();
      const std::string text = param->GetNull()                          ? "null"
                               : value.Type() == varSharedObject ? "object"
                                                                 : VarToAnsiText(value);
      if (text == "FAIL") throw ECRError(19, "constraint failed");
      row += text;
    }
    Rows.push_back(row);
  }
  Texts Rows;
};

class TRowCommandClass : public testing::TRecordingCommandClass {
public:
  // A function-local static gives one shared class object; Create builds a TRowCommand through
  // Construct.
  static const TRowCommandClass& Instance() {
    static const TRowCommandClass instance;
    return instance;
  }
  std::unique_ptr<TCRCommand> Create() const override { return Construct<TRowCommand>(); }
};

class TTestLoader : public TCRSimpleLoader {
public:
  using TCRSimpleLoader::TCRSimpleLoader;
  // The cast holds because CreateCommand below is the shown place that sets Command, and it always
  // makes a TRowCommand.
  TRowCommand& Cmd() const { return static_cast<TRowCommand&>(*Command); }

protected:
  // The simple loader's command comes from the recording class, so no engine runs the INSERT.
  void CreateCommand() override { Command = TRowCommandClass::Instance().Create(); }
};

class TTestLoaderClass : public TCRLoaderClass {
public:
  static const TTestLoaderClass& Instance() {
    static const TTestLoaderClass instance;
    return instance;
  }
  const char* ClassName() const override { return "TTestLoader"; }
  std::unique_ptr<TCRLoader> Create() const override { return Construct<TTestLoader>(); }
};

// A loader for table T with columns A (integer) and B (text), prepared.
std::unique_ptr<TTestLoader> Loader(bool prepare = true) {
  std::unique_ptr<TCRLoader> made = TTestLoaderClass::Instance().Create();
  // The class object's Create returns the base type; ownership is moved into a TTestLoader
  // pointer, which holds because Create builds a TTestLoader.
  auto loader = std::unique_ptr<TTestLoader>(static_cast<TTestLoader*>(made.release()));
  loader->TableName = "T";
  loader->CreateColumn()->Name = "A";
  loader->Columns.GetItem(0)->SetDataType(dtInt32);
  loader->CreateColumn()->Name = "B";
  loader->Columns.GetItem(1)->SetDataType(dtString);
  // Loader(false) leaves the loader unprepared, so a test can change names or properties before
  // Prepare builds the statement.
  if (prepare) loader->Prepare();
  return loader;
}

Variant Int(int32_t v) { return Variant::FromInteger(v); }
Variant Text(const char* v) { return Variant::FromAnsiString(v); }

TEST(Loader, InsertStatement) {
  auto loader = Loader();
  // One "?" placeholder per column, in the order the columns were created.
  EXPECT_EQ(loader->Cmd().SQL, "INSERT INTO T(A,B) VALUES (?,?)");
  EXPECT_TRUE(loader->Cmd().RawSQL);
  ASSERT_EQ(loader->Cmd().Params.Count(), 2);
  EXPECT_EQ(loader->Cmd().Params.GetItem(1)->GetDataType(), dtString);
  EXPECT_EQ(loader->Cmd().Params.GetItem(1)->GetParamType(), 1);

  // Names go through the dialect's quoting, also when not every name is quoted.
  auto hostile = Loader(false);
  hostile->TableName = "my table";
  hostile->Columns.GetItem(0)->Name = "a\"b";
  hostile->Columns.GetItem(1)->Name = "x); DROP TABLE T; --";
  hostile->Prepare();
  // Without prQuoteNames, only names that need it are quoted, and an embedded double quote is
  // doubled; B would stay bare.
  EXPECT_EQ(hostile->Cmd().SQL, "INSERT INTO \"my table\"(\"a\"\"b\",\"x); DROP TABLE T; --\") VALUES (?,?)");
  hostile->Columns.GetItem(1)->Name = "B";
  // With prQuoteNames every name is quoted, B included.
  hostile->SetProp(prQuoteNames, Variant::FromBoolean(true));
  hostile->Prepare();
  EXPECT_EQ(hostile->Cmd().SQL, "INSERT INTO \"my table\"(\"a\"\"b\",\"B\") VALUES (?,?)");

  for (const char* blank : {"", "   ", "\t"}) {
    auto unnamed = Loader(false);
    unnamed->TableName = blank;
    // An empty or whitespace-only table name is refused before any SQL is set.
    EXPECT_EQ(MessageOf([&] { unnamed->Prepare(); }), "TableName must be defined");
    EXPECT_TRUE(unnamed->Cmd().SQL.empty());
  }
}

TEST(Loader, RefusedCellsChangeNothing) {
  auto loader = Loader();
  loader->PutColumnData(0, 1, Int(1));
  struct Case {
    int32_t col, row;
    const char* message;
  };
  // With row 1 pending, only rows 1 and 2 are accepted, so 0, -1 and 3 are refused; columns 2 and
  // 5 are outside the two columns.
  const Case cases[] = {
      {0, 0, "Invalid row number"},   {0, -1, "Invalid row number"},     {0, 3, "Invalid row number"},
      {2, 1, "Invalid column number"}, {5, 2, "Invalid column number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(c.col, c.row, Int(9)); }), c.message) << c.col << "," << c.row;
    // A refused put changes nothing: LastRow, LoadedRows and the command's rows stay as they were,
    // and the pending row 1 does not run.
    EXPECT_EQ(loader->LastRow, 0);
    EXPECT_EQ(loader->LoadedRows, 0);
    EXPECT_TRUE(loader->Cmd().Rows.empty());
  }
  // A negative column passes the check and meets the parameter list's.
  EXPECT_THROW(loader->PutColumnData(-1, 1, Int(9)), EListError);

  auto unprepared = Loader(false);
  EXPECT_EQ(MessageOf([&] { unprepared->PutColumnData(0, 1, Int(1)); }),
            "The PutColumnData method must be called from the OnPutData event only");
  // An unprepared loader refuses every put, and its LastRow stays at -1.
  EXPECT_EQ(unprepared->LastRow, -1);
}

TEST(Loader, RowsRunWhenTheNextRowBegins) {
  auto loader = Loader();
  loader->PutColumnData(0, 1, Int(1));
  loader->PutColumnData(1, 1, Text("a"));
  loader->PutColumnData(0, 1, Int(11));  // a cell put twice: the last value counts
  // A row runs only when a put names the next row number or FlushRow is called.
  EXPECT_TRUE(loader->Cmd().Rows.empty());
  loader->PutColumnData(0, 2, Int(2));
  // Moving to row 2 runs row 1 with its last values; LastRow and LoadedRows both become 1.
  EXPECT_EQ(loader->Cmd().Rows, Texts{"11,a"});
  EXPECT_EQ(loader->LoadedRows, 1);
  EXPECT_EQ(loader->LastRow, 1);
  loader->FlushRow();  // row 2 with B left out: null after the previous row
  EXPECT_EQ(loader->Cmd().Rows, (Texts{"11,a", "2,null"}));
  EXPECT_EQ(loader->LoadedRows, 2);
  loader->FlushRow();  // nothing pending
  EXPECT_EQ(loader->Cmd().Rows.size(), 2u);
  loader->PutColumnData(0, 3, Int(3));  // the flushed row does not run again
  EXPECT_EQ(loader->Cmd().Rows.size(), 2u);
  loader->FlushRow();
  EXPECT_EQ(loader->Cmd().Rows, (Texts{"11,a", "2,null", "3,null"}));
  EXPECT_EQ(loader->LoadedRows, 3);
  // Finish resets LastRow to -1 and LoadedRows to 0, and leaves the command with no parameters.
  loader->Finish();
  EXPECT_EQ(loader->LastRow, -1);
  EXPECT_EQ(loader->LoadedRows, 0);
  EXPECT_EQ(loader->Cmd().Params.Count(), 0);

  // Without NullParamsAfterRow a cell left out keeps the previous row's value.
  auto keeping = Loader(false);
  keeping->SetProp(prNullParamsAfterRow, Variant::FromBoolean(false));
  Variant value;
  // GetProp reads the property back as a boolean.
  keeping->GetProp(prNullParamsAfterRow, value);
  EXPECT_FALSE(value.AsBooleanWord());
  keeping->Prepare();
  keeping->PutColumnData(0, 1, Int(1));
  keeping->PutColumnData(1, 1, Text("a"));
  keeping->PutColumnData(0, 2, Int(2));
  keeping->FlushRow();
  // Row 2 never set B, so it reuses "a" from row 1.
  EXPECT_EQ(keeping->Cmd().Rows, (Texts{"1,a", "2,a"}));
}

TEST(Loader, AFailingRowKeepsTheCount) {
  auto loader = Loader();
  const char* values[] = {"a", "b", "FAIL", "d"};
  for (int32_t row = 1; row <= 4; ++row) {
    const auto put = [&] {
      loader->PutColumnData(0, row, Int(row));
      loader->PutColumnData(1, row, Text(values[row - 1]));
    };
    if (row == 4) {
      // Row 3 holds "FAIL" but runs only when row 4's first put arrives, so that put throws;
      // LoadedRows stays at 2 and row 3 is never recorded.
      EXPECT_EQ(MessageOf([&] { put(); }), "constraint failed");
    } else {
      put();
    }
  }
  EXPECT_EQ(loader->LoadedRows, 2);
  EXPECT_EQ(loader->Cmd().Rows, (Texts{"1,a", "2,b"}));
  // FlushRow meets the same failure, and the count still does not move.
  EXPECT_EQ(MessageOf([&] { loader->FlushRow(); }), "constraint failed");
  EXPECT_EQ(loader->LoadedRows, 2);
}

TEST(Loader, ObjectValuesAreHeldForTheirRow) {
  auto loader = Loader();
  Ref<TCRVector> vector = TCRVector::Create<TCRVector>(dtVectorFloat32, 2);
  // The vector starts with one reference, held by `vector`.
  ASSERT_EQ(vector->RefCount(), 1);
  loader->PutColumnData(0, 1, Int(1));
  loader->PutColumnData(1, 1, Variant::FromSharedObject(vector.Get()));
  EXPECT_TRUE(loader->HasObjects);
  // While the object is a parameter value the loader holds one reference of its own and sets
  // HasObjects.
  EXPECT_EQ(vector->RefCount(), 2);
  // Put again in the same row: still one reference of the loader.
  loader->PutColumnData(1, 1, Variant::FromSharedObject(vector.Get()));
  EXPECT_EQ(vector->RefCount(), 2);
  loader->PutColumnData(0, 2, Int(2));
  // Running row 1 nulls its parameters, which drops the loader's reference and leaves the
  // parameter with no object.
  EXPECT_EQ(vector->RefCount(), 1);
  EXPECT_EQ(TSharedObject::FromVariant(loader->Cmd().Params.GetItem(1)->GetValue()), nullptr);

  // Kept for the next row while the parameters keep their values; released by Finish.
  auto keeping = Loader(false);
  keeping->SetProp(prNullParamsAfterRow, Variant::FromBoolean(false));
  keeping->Prepare();
  keeping->PutColumnData(1, 1, Variant::FromSharedObject(vector.Get()));
  keeping->PutColumnData(0, 2, Int(2));
  // With parameter values kept after a row, the reference carries into row 2, and Finish then
  // releases it.
  EXPECT_EQ(vector->RefCount(), 2);
  keeping->FlushRow();
  keeping->Finish();
  EXPECT_EQ(vector->RefCount(), 1);
}

TEST(Loader, ColumnsFromFields) {
  auto loader = Loader(false);
  TFieldDesc number;
  number.Name = "N";
  number.FieldNo = 4;
  number.SetDataType(dtFloat);
  number.Length = 15;
  number.Scale = 2;
  TFieldDesc text;
  text.Name = "S";
  text.SetDataType(dtString);
  text.Length = 30;
  text.Size = 31;
  TCRLoaderColumn* n = loader->CreateColumn();
  loader->FillColumn(*n, number);
  TCRLoaderColumn* s = loader->CreateColumn();
  loader->FillColumn(*s, text);
  // FillColumn copies FieldNo and the data type. For a float, Length becomes Precision, Scale is
  // kept and Size is 0; for a string, Length becomes Size and Size becomes DataSize.
  EXPECT_EQ(n->FieldNo, 4);
  EXPECT_EQ(n->GetDataType(), dtFloat);
  EXPECT_EQ(n->Precision, 15);
  EXPECT_EQ(n->Scale, 2);
  EXPECT_EQ(n->Size, 0);
  EXPECT_EQ(s->Size, 30);
  EXPECT_EQ(s->DataSize, 31);
  EXPECT_EQ(s->Precision, 0);

  // An unknown property number throws an internal error that names the method and the number.
  EXPECT_EQ(MessageOf([&] { loader->SetProp(5, Variant::FromBoolean(true)); }),
            "Internal error in TCRLoader.SetProp.\r\nInvalid Prop: 5");
  Variant value;
  EXPECT_EQ(MessageOf([&] { loader->GetProp(1017, value); }), "Internal error in TCRLoader.GetProp.\r\nInvalid Prop: 1017");
  // The base loader keeps counters only; a simple loader needs an engine's command.
  std::unique_ptr<TCRLoader> base = TCRLoaderClass::Base().Create();
  base->TableName = "T";
  base->CreateColumn();
  base->Prepare();
  base->PutColumnData(0, 1, Int(1));
  base->PutColumnData(0, 2, Int(1));
  // In the base loader, puts only advance LastRow; LoadedRows stays 0 because no command runs a
  // row.
  EXPECT_EQ(base->LastRow, 1);
  EXPECT_EQ(base->LoadedRows, 0);
}

}  // namespace
}  // namespace zbx
