// Reading records and their C, N, F, D and L values allocates nothing: one record buffer and
// one text buffer serve every row. A memo value costs one allocation: its blob is used again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_table_image.h"
#include "temp_folder.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
}  // namespace

// Counts the allocations made while `counting` is set. (malloc and free pair up here, whatever
// the compiler infers from the operator names.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zbx {
namespace {

using namespace zbx::testing;

TEST(DBFTableReading, ValuesWithoutAllocation) {
  TempFolder folder;
  DbfImage image(0x03, {{"NAME", 'C', 12}, {"QTY", 'N', 6}, {"RATE", 'F', 8, 3}, {"DAY", 'D', 8}, {"OK", 'L', 1}});
  image.Driver = 0x03;  // code page 1252
  for (int i = 0; i < 500; ++i)
    image.Record("caf\xE9 " + std::to_string(1000 + i) + "   " + std::to_string(100000 + i) + "  12.500" +
                 "2024011" + std::to_string(i % 10) + (i % 2 ? "T" : "F"));
  folder.Write("t.dbf", image.Bytes());
  TDBFTableOptions options;
  options.IgnoreMetadataErrors = true;  // F is no dBase III letter
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
  table->Reopen(true, false);
  TDBFFieldValue value;
  int64_t values = 0, textBytes = 0;
  allocations = 0;
  counting = true;
  for (table->First(); !table->IsEof(); table->Next()) {
    if (!table->ReadRecord()) break;
    for (int32_t f = 0; f < table->FieldCount(); ++f) {
      if (table->IsFieldNull(f)) continue;
      table->ReadFieldValue(f, value);
      textBytes += static_cast<int64_t>(value.Text.size());
      ++values;
    }
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(values, 500 * 5);
  EXPECT_EQ(textBytes, 500 * 10);  // "café 1000": é takes two bytes in UTF-8
  table->SetRecNo(3);
  ASSERT_TRUE(table->ReadRecord());
  table->ReadFieldValue(0, value);
  EXPECT_EQ(value.Text, "café 1003");
}

TEST(DBFTableReading, MemoValuesReuseTheirBlob) {
  TempFolder folder;
  const std::string copy = CopySample(folder, "dbase3_dbt");
  auto table = OpenTable(copy, "journal.dbf", dfdBaseIII);
  table->Reopen(true, false);
  const int32_t memo = table->FindField("TEXT");
  ASSERT_GE(memo, 0);
  TDBFFieldValue value;
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  table->ReadFieldValue(memo, value);  // the first value makes the blob
  int64_t values = 0, bytes = 0;
  allocations = 0;
  counting = true;
  for (table->SetRecNo(1); table->ReadRecord(); table->SetRecNo(table->GetRecNo() + 1)) {
    if (table->IsFieldNull(memo)) continue;
    table->ReadFieldValue(memo, value);
    bytes += static_cast<int64_t>(value.Blob->GetSize());
    ++values;
  }
  counting = false;
  ASSERT_GT(values, 50);
  EXPECT_GT(bytes, values * 16);
  EXPECT_LE(allocations.load(), values);
  // A value still held keeps its blob: the next value gets another one.
  table->SetRecNo(1);
  ASSERT_TRUE(table->ReadRecord());
  TDBFFieldValue held;
  table->ReadFieldValue(memo, held);
  const std::string first = held.Blob->GetAsString();
  table->SetRecNo(2);
  ASSERT_TRUE(table->ReadRecord());
  table->ReadFieldValue(memo, value);
  EXPECT_NE(value.Blob.Get(), held.Blob.Get());
  EXPECT_EQ(held.Blob->GetAsString(), first);
  EXPECT_NE(value.Blob->GetAsString(), first);
}

}  // namespace
}  // namespace zbx
