// Generating the UPDATE of a 20-field record (table T, identity key ID, fields F1 .. F20, question
// marks, every field written), with its 21 parameter entries, beside plain std::string
// concatenation of the same text from a list of the names, in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "access/sql_generator.h"
#include "foundation/field_spec.h"

namespace {

using namespace zbx;

// ID plus F1 to F20 gives 21 columns, so the generated UPDATE is expected to carry 21 parameter
// entries.
constexpr int kFields = 20;

class TBenchCommand : public TCRCommand {
public:
  using TCRCommand::TCRCommand;
  bool GetPrepared() override { return false; }
  // The cursor is marked fetched at once: the record set delivers no rows.
  void Execute() override { State = cstFetched; }
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }

  TCursorState State = cstInactive;
};

class TBenchCommandClass : public TCRCommandClass {
public:
  static const TBenchCommandClass& Instance() {
    static const TBenchCommandClass instance;
    return instance;
  }
  std::unique_ptr<TCRCommand> Create() const override { return Construct<TBenchCommand>(); }
  TSQLParserClass GetParserClass() const override { return &SQLParserClassOf<TSQLParser>; }
};

// Describes ID and F1 .. F20 of table T; delivers no rows.
class TBenchRecordSet : public TCRRecordSet {
public:
  void InternalInitFieldDescs() override {
    std::vector<TFieldSpec> specs = {{"ID", dtInt32}};
    for (int i = 1; i <= kFields; ++i) specs.push_back({"F" + std::to_string(i), dtInt32});
    DescribeFields(*this, specs);
    // Reuses T if the table list already has it, so the table is not added a second time.
    TCRTableInfo* table = GetTablesInfo()->FindByName("T");
    if (!table) {
      table = GetTablesInfo()->Add();
      table->SetTableName("T");
    }
    // Every field is tied to table T, the one named as the updating table in BM_GenerateUpdate.
    for (int32_t i = 0; i < Fields->Count(); ++i) static_cast<TCRFieldDesc*>(Fields->Items(i))->TableInfo = table;
    // Marks ID as the identity column. The concatenated reference expects ID in the WHERE clause
    // and not in SET.
    Fields->Items(0)->IsAutoIncrement = true;
  }
  void InternalFetch(TBlockHeader*, bool, int32_t& rowsFetched) override { rowsFetched = 0; }

protected:
  void CreateCommand() override { SetCommand(TBenchCommandClass::Instance().Create()); }
};

class TBenchRecordSetClass : public TCRRecordSetClass {
public:
  static const TBenchRecordSetClass& Instance() {
    static const TBenchRecordSetClass instance;
    return instance;
  }
  std::unique_ptr<TCRRecordSet> Create() const override { return Construct<TBenchRecordSet>(); }
};

class TBenchService : public TSQLGeneratorService {
public:
  // The old and the new record are the same buffer, filled once before the timed loop.
  uint8_t* GetOldRecBuf() override { return Buffer; }
  uint8_t* GetNewRecBuf(TFieldDesc*) override { return Buffer; }
  // Stays null until BM_GenerateUpdate sets it. The record is owned by the benchmark and released
  // with TData::FreeRecBuf.
  uint8_t* Buffer = nullptr;
};

void BM_GenerateUpdate(benchmark::State& state) {
  std::unique_ptr<TCRRecordSet> rs = TBenchRecordSetClass::Instance().Create();
  rs->SetSQL("SELECT * FROM T");
  rs->SetProp(prUpdatingTable, Variant::FromAnsiString("T"));
  rs->Open();
  uint8_t* record = nullptr;
  rs->AllocRecBuf(record);
  rs->InitRecord(record);
  // Field i gets the value i: ID is 0, F1 is 1, and so on up to F20, which is 20.
  for (int32_t i = 0; i < rs->Fields->Count(); ++i)
    rs->PutFieldAsVariant(rs->Fields->Items(i), record, Variant::FromInteger(i), false);
  // The service class is passed to the generator, and the generator returns the instance through
  // GetService. That instance is cast back to set its Buffer.
  TDASQLGenerator generator(&SQLGeneratorServiceClassOf<TBenchService>);
  generator.SetRecordSet(rs.get());
  static_cast<TBenchService&>(generator.GetService()).Buffer = record;
  TDAParamsInfo params;
  std::string sql;
  for (auto _ : state) {
    generator.GenerateSQL(sql, params, skUpdate, false, -1);
    benchmark::DoNotOptimize(sql.data());
  }
  // Checked after the loop on the last run's parameters: ID and the twenty fields give 21 entries.
  if (params.Count() != kFields + 1) state.SkipWithError("wrong parameter count");
  // The length of the last text generated, for comparison with the reference's counter.
  state.counters["bytes"] = double(sql.size());
  TData::FreeRecBuf(record);
}
BENCHMARK(BM_GenerateUpdate);

// The reference: the same text by concatenation, without parameter entries.
void BM_ConcatenateUpdate(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 1; i <= kFields; ++i) names.push_back("F" + std::to_string(i));
  std::string sql;
  for (auto _ : state) {
    // Assigning here resets the text on every iteration while keeping its capacity.
    sql = "UPDATE T\r\nSET\r\n  ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += names[i];
      sql += " = ?";
    }
    sql += "\r\nWHERE\r\n  ID = ?";
    benchmark::DoNotOptimize(sql.data());
  }
  // The finished text is 203 bytes: 17 before the first name, 51 bytes of names, 20 × 4 for " =
  // ?", 19 separators of 2 bytes, and 17 for the WHERE line.
  state.counters["bytes"] = double(sql.size());
}
BENCHMARK(BM_ConcatenateUpdate);

}  // namespace
