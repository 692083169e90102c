// Rows per second through the record set's fetch loop: an engine writes 200,000 prepared rows
// (ID Int64, VALUE Float, NAME String(20)) straight into the slots of each fetch block, and the
// reader takes every row of every block in full through the block view (ID through its
// converter when a mapping rule applies). Blocks of 25 and 1000 rows, UniDirectional and not,
// with and without the rule; beside a plain loop that copies the same rows into a std::vector
// of structs and reads them, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "access/cr_command.h"
#include "access/cr_record_set.h"
#include "foundation/byte_order.h"
#include "foundation/field_spec.h"
#include "typemap/converter_manager.h"
#include "typemap/db_type_info.h"
#include "typemap/map_rules.h"

namespace {

using namespace zbx;

// 200,000 rows, or 2,000 when ZBX_BENCH_QUICK is set.
const int32_t kRows = zbx::bench::Size(200000, 2000);
// The DB type stamped on the ID column. BM_FetchThroughBlockView registers it under the name
// BENCHINT, and the mapping rule matches on it.
constexpr uint16_t dbBenchInt = 9101;

// name holds nameLength bytes with no terminating zero; InternalFetch adds the zero when it writes
// a row into a slot.
struct SourceRow {
  int64_t id;
  double value;
  uint16_t nameLength;
  char name[20];
};

const std::vector<SourceRow>& SourceRows() {
  static const std::vector<SourceRow> rows = [] {
    std::vector<SourceRow> made(kRows);
    for (int32_t i = 0; i < kRows; ++i) {
      SourceRow& row = made[size_t(i)];
      // IDs run from 1 to kRows, so their sum is never zero unless no row was read; the benchmark
      // checks for that.
      row.id = i + 1;
      row.value = i * 0.25;
      // For example, i = 1 gives "name 7919", which has length 9. The remainder is below 1,000003,
      // so a name is at most 12 characters and fits the 20-byte field with room for the zero. The
      // largest product, 199,999 * 7919, still fits in int32.
      const std::string name = "name " + std::to_string(i * 7919 % 1000003);
      row.nameLength = uint16_t(name.size());
      std::memcpy(row.name, name.data(), name.size());
    }
    return made;
  }();
  return rows;
}

class TBenchCommand : public TCRCommand {
public:
  using TCRCommand::TCRCommand;
  bool GetPrepared() override { return State == cstPrepared; }
  // Setting Position back to 0 makes every Open read the source from its first row again.
  void Execute() override {
    Position = 0;
    State = cstExecuted;
  }
  TCursorState GetCursorState() override { return State; }
  void SetCursorState(TCursorState value) override { State = value; }

  TCursorState State = cstInactive;
  // The index of the next source row. InternalFetch advances it through Cmd().
  size_t Position = 0;
};

class TBenchMapRules : public TCRMapRules {
public:
  TConverterManager& GetConverterManager() const override {
    static TConverterManager manager;
    return manager;
  }
};

class TBenchCommandClass : public TCRCommandClass {
public:
  static const TBenchCommandClass& Instance() {
    static const TBenchCommandClass instance;
    return instance;
  }
  std::unique_ptr<TCRCommand> Create() const override { return Construct<TBenchCommand>(); }
  TSQLParserClass GetParserClass() const override { return &SQLParserClassOf<TSQLParser>; }
  TCRMapRulesClass GetMapRulesClass() const override { return &MapRulesClassOf<TBenchMapRules>; }
};

// The engine: describes the three columns and copies source rows into the block's slots.
class TBenchRecordSet : public TCRRecordSet {
public:
  // Assumes Command was made by CreateCommand, which always builds a TBenchCommand.
  TBenchCommand& Cmd() const { return static_cast<TBenchCommand&>(*Command); }

  void InternalInitFieldDescs() override {
    const TFieldSpec specs[] = {{"ID", dtInt64}, {"VALUE", dtFloat}, {"NAME", dtString, 20}};
    DescribeFields(*this, specs);
    // Only ID gets this type, so the mapping rule can apply to ID and to no other column.
    static_cast<TCRFieldDesc*>(Fields->Items(0))->DBType = dbBenchInt;
  }

  // Fills at most block->ItemCount rows. When the source runs out, it marks the cursor fetched and
  // reports the short count. With 25-row blocks, 200,000 rows make 8,000 full blocks; the next
  // call then returns 0 at once.
  void InternalFetch(TBlockHeader* block, bool, int32_t& rowsFetched) override {
    const TFieldDesc* id = Fields->Items(0);
    const TFieldDesc* value = Fields->Items(1);
    const TFieldDesc* name = Fields->Items(2);
    const std::vector<SourceRow>& source = SourceRows();
    const int64_t stride = BlockManager->ItemSize();
    uint8_t* record = BlockRecord(block, 0);
    size_t& position = Cmd().Position;
    rowsFetched = 0;
    for (; rowsFetched < block->ItemCount; ++rowsFetched, record += stride) {
      if (position == source.size()) {
        Cmd().State = cstFetched;
        break;
      }
      const SourceRow& row = source[position++];
      StoreLE<int64_t>(record + id->DataOffset, row.id);
      StoreLE<double>(record + value->DataOffset, row.value);
      // The name's 16-bit length goes at Offset and its characters at DataOffset.
      StoreLE<uint16_t>(record + name->Offset, row.nameLength);
      std::memcpy(record + name->DataOffset, row.name, row.nameLength);
      record[name->DataOffset + row.nameLength] = 0;
      // There is one null byte per column after the data, and 0 means not null. ReadBlock treats 1
      // as null.
      std::memset(record + DataSize, 0, 3);  // no value is null
    }
  }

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

// The totals accumulate across every iteration and pass through DoNotOptimize, so the reads cannot
// be removed.
struct Totals {
  int64_t ids = 0;
  double values = 0;
  int64_t nameBytes = 0;
};

// Reads every row of the last block: the slots directly, a mapped field through its converter.
void ReadBlock(TCRRecordSet& rs, const std::vector<TFieldSlot>& slots, Totals& totals) {
  const TRecordBlockView view = rs.GetLastBlockView();
  const TFieldSlot& id = slots[0];
  const TFieldSlot& value = slots[1];
  const TFieldSlot& name = slots[2];
  const uint8_t* record = view.FirstRecord;
  for (int32_t i = 0; i < view.RowCount; ++i, record += view.Stride) {
    // A mapped ID is read only through the converter as an int32, and its null byte is not
    // consulted.
    if (id.Mapped) {
      int32_t mapped = 0;
      uint16_t len = 0;
      rs.GetMappedFieldValue(id.Field, record + id.ValueOffset, len, &mapped, true);
      totals.ids += mapped;
    } else if (record[id.NullOffset] != 1) {
      totals.ids += LoadLE<int64_t>(record + id.ValueOffset);
    }
    if (record[value.NullOffset] != 1) totals.values += LoadLE<double>(record + value.ValueOffset);
    if (record[name.NullOffset] != 1) {
      const uint16_t len = LoadLE<uint16_t>(record + name.LengthOffset);
      // Adding the last character forces a read of the final byte of the name. For "name 7919",
      // this gives 9 + 57 = 66.
      totals.nameBytes += len + record[name.ValueOffset + len - 1];
    }
  }
}

void BM_FetchThroughBlockView(benchmark::State& state) {
  const int32_t fetchRows = int32_t(state.range(0));
  const bool uniDirectional = state.range(1) != 0;
  const bool mapped = state.range(2) != 0;
  // This function runs once for each argument set and again while iterations are being estimated.
  // The Find guard registers the type only once per process.
  if (!DBTypeInfos().Find(dbBenchInt)) DBTypeInfos().Add(dbBenchInt, "BENCHINT", false, false);
  // Builds the source rows before the timed loop, so their creation is not measured.
  SourceRows();
  std::unique_ptr<TCRRecordSet> rs = TBenchRecordSetClass::Instance().Create();
  rs->SetProp(prFetchRows, Variant::FromInteger(fetchRows));
  rs->SetProp(prUniDirectional, Variant::FromBoolean(uniDirectional));
  if (mapped) rs->MapRules->AddRule("", dbBenchInt, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  rs->SetSQL("SELECT ID, VALUE, NAME FROM T");
  Totals totals;
  // Each iteration opens the set, closes it, and reads every block in between. The do/while reads
  // the block that Open fetched before the first call to Fetch.
  for (auto _ : state) {
    rs->Open();
    const std::vector<TFieldSlot> slots = rs->GetFieldSlots();
    do {
      ReadBlock(*rs, slots, totals);
    } while (rs->Fetch(false));
    rs->Close();
  }
  benchmark::DoNotOptimize(totals);
  if (totals.ids == 0) state.SkipWithError("no rows read");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FetchThroughBlockView)
    ->ArgNames({"FetchRows", "UniDirectional", "Mapped"})
    ->ArgsProduct({{25, 1000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The reference: the same rows copied into a vector of structs, then read.
void BM_CopyIntoVectorOfStructs(benchmark::State& state) {
  struct Row {
    int64_t id;
    double value;
    std::string name;
  };
  const std::vector<SourceRow>& source = SourceRows();
  Totals totals;
  for (auto _ : state) {
    std::vector<Row> rows;
    // The reserve keeps push_back from reallocating, so the timing is the copy plus the read.
    rows.reserve(source.size());
    for (const SourceRow& row : source) rows.push_back({row.id, row.value, std::string(row.name, row.nameLength)});
    for (const Row& row : rows) {
      totals.ids += row.id;
      totals.values += row.value;
      // Uses the same sum as ReadBlock. back() is safe because every name starts with "name ".
      totals.nameBytes += int64_t(row.name.size()) + row.name.back();
    }
    benchmark::DoNotOptimize(rows.data());
  }
  benchmark::DoNotOptimize(totals);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CopyIntoVectorOfStructs)->Unit(benchmark::kMillisecond);

}  // namespace
