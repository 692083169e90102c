// One million rows of ten fields written and read through the record set's field-value API,
// beside the same values copied with memcpy into plain structs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_size.h"
#include "foundation/data.h"
#include "foundation/field_desc.h"
#include "foundation/field_spec.h"

namespace {

const int32_t kRows = zbx::bench::Size(1000000, 1000);

// The same ten values in their native widths, copied with memcpy and never passed through the
// field-value API, as the baseline for BM_FieldValueApi.
struct PlainRow {
  int32_t id;
  int64_t count;
  double price;
  char name[16];
  uint16_t active;
  double stamp;
  int16_t small;
  uint32_t flags;
  float ratio;
  uint8_t code[8];
};

class BenchDataBase : public zbx::TData {
public:
  // The spec order matches RowValues and PlainRow, so field index f lines up with sources[f] and
  // lengths[f] in the benchmark. NAME holds 15 characters and CODE holds 8 bytes.
  void InternalInitFieldDescs() override {
    static const zbx::TFieldSpec specs[] = {
        {"ID", zbx::dtInt32},       {"COUNT", zbx::dtInt64},  {"PRICE", zbx::dtFloat}, {"NAME", zbx::dtString, 15},
        {"ACTIVE", zbx::dtBool},    {"STAMP", zbx::dtDateTime}, {"SMALL", zbx::dtInt16}, {"FLAGS", zbx::dtUInt32},
        {"RATIO", zbx::dtSingle},   {"CODE", zbx::dtBytes, 8}};
    zbx::DescribeFields(*this, specs);
  }
};
using BenchData = zbx::TDataInstance<BenchDataBase>;

// The mapped-form source values of one row.
struct RowValues {
  int32_t id;
  int64_t count;
  double price;
  char name[16];
  uint16_t active;
  double stamp;  // milliseconds, the native form of dtDateTime
  int16_t small;
  int64_t flags;  // dtUInt32 travels as a 64-bit integer
  double ratio;   // dtSingle travels as binary64
  uint8_t code[8];
};

// Every value is derived from i. For i = 7: count 7000, price 1.75, active 1, small 7, flags 21,
// ratio 0.5, and every code byte is 0x07.
RowValues MakeRow(int32_t i) {
  RowValues r{};
  r.id = i;
  r.count = int64_t(i) * 1000;
  r.price = i * 0.25;
  // Copies the 15 characters without the terminator. The r{} above already zeroed name[15].
  std::memcpy(r.name, "row-name-000000", 15);
  r.active = uint16_t(i & 1);
  r.stamp = (693594.0 + i % 10000) * 86400000.0 + 3600000.0;
  r.small = int16_t(i);
  // The product is formed in 32 bits and then widened, so it wraps the way a dtUInt32 value would.
  r.flags = uint32_t(i) * 3u;
  r.ratio = 0.5;
  std::memset(r.code, i & 0xFF, sizeof r.code);
  return r;
}

void BM_FieldValueApi(benchmark::State& state) {
  BenchData data;
  data.InitFields();
  // RecordSize is read after InitFields. The buffer holds kRows records back to back, and record r
  // starts at r * size.
  const int32_t size = data.RecordSize;
  std::vector<uint8_t> rows(size_t(kRows) * size_t(size));
  std::vector<zbx::TFieldDesc*> fields;
  // The field pointers are cached here so that the timed loops do not pay for Fields->Items.
  for (int32_t i = 0; i < data.Fields->Count(); ++i) fields.push_back(data.Fields->Items(i));
  // One row's values are written into every record, so the write pass measures the API and not the
  // cost of making values.
  const RowValues row = MakeRow(7);
  const void* sources[10] = {&row.id,    &row.count, &row.price, row.name,   &row.active,
                             &row.stamp, &row.small, &row.flags, &row.ratio, row.code};
  // A length is nonzero only for the string and bytes fields, and it matches their spec sizes of
  // 15 and 8.
  const uint16_t lengths[10] = {0, 0, 0, 15, 0, 0, 0, 0, 0, 8};
  for (auto _ : state) {
    for (int32_t r = 0; r < kRows; ++r) {
      uint8_t* rec = rows.data() + size_t(r) * size_t(size);
      data.InitRecord(rec);
      for (int32_t f = 0; f < 10; ++f) data.PutFieldValue(fields[size_t(f)], rec, sources[f], lengths[f], false, true);
    }
    uint8_t out[32];
    uint16_t len = 0;
    bool blank = false;
    int64_t checksum = 0;
    for (int32_t r = 0; r < kRows; ++r) {
      uint8_t* rec = rows.data() + size_t(r) * size_t(size);
      for (int32_t f = 0; f < 10; ++f) {
        // Adding the first byte and len of each read to checksum keeps the compiler from removing
        // the reads.
        data.GetField(fields[size_t(f)], rec, out, len, false, blank);
        checksum += out[0] + len;
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  // Items are rows × 10 fields × 2 (one write and one read). The plain benchmark uses the same
  // formula, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * int64_t(kRows) * 10 * 2);
}
BENCHMARK(BM_FieldValueApi)->Unit(benchmark::kMillisecond)->Iterations(zbx::bench::Size(3, 1));

void BM_PlainStructMemcpy(benchmark::State& state) {
  std::vector<PlainRow> rows(kRows);
  const RowValues row = MakeRow(7);
  for (auto _ : state) {
    for (int32_t r = 0; r < kRows; ++r) {
      PlainRow& p = rows[size_t(r)];
      std::memcpy(&p.id, &row.id, sizeof p.id);
      std::memcpy(&p.count, &row.count, sizeof p.count);
      std::memcpy(&p.price, &row.price, sizeof p.price);
      std::memcpy(p.name, row.name, sizeof p.name);
      std::memcpy(&p.active, &row.active, sizeof p.active);
      std::memcpy(&p.stamp, &row.stamp, sizeof p.stamp);
      std::memcpy(&p.small, &row.small, sizeof p.small);
      // flags and ratio are narrowed back to 32 bits before the copy. This is the narrowing that
      // the dtUInt32 and dtSingle fields imply, so the plain path does equal conversion work.
      const uint32_t flags = uint32_t(row.flags);
      std::memcpy(&p.flags, &flags, sizeof p.flags);
      const float ratio = float(row.ratio);
      std::memcpy(&p.ratio, &ratio, sizeof p.ratio);
      std::memcpy(p.code, row.code, sizeof p.code);
      // Keeps the stores to p from being merged away or dropped, since rows is read only in the
      // next pass.
      benchmark::ClobberMemory();
    }
    uint8_t out[32];
    int64_t checksum = 0;
    // Copies each field into out and adds its first byte, mirroring a GetField call followed by
    // the checksum add.
    auto read = [&](const void* value, size_t size) {
      std::memcpy(out, value, size);
      checksum += out[0];
    };
    for (int32_t r = 0; r < kRows; ++r) {
      const PlainRow& p = rows[size_t(r)];
      read(&p.id, sizeof p.id);
      read(&p.count, sizeof p.count);
      read(&p.price, sizeof p.price);
      read(p.name, sizeof p.name);
      read(&p.active, sizeof p.active);
      read(&p.stamp, sizeof p.stamp);
      read(&p.small, sizeof p.small);
      read(&p.flags, sizeof p.flags);
      read(&p.ratio, sizeof p.ratio);
      read(p.code, sizeof p.code);
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kRows) * 10 * 2);
}
BENCHMARK(BM_PlainStructMemcpy)->Unit(benchmark::kMillisecond)->Iterations(zbx::bench::Size(3, 1));

}  // namespace
