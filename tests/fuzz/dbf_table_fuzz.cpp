// Arbitrary bytes opened as a table in the dBase III and FoxPro layouts, with a memo file
// beside it: every record and every value is read, then one record is written back and one
// appended. Any outcome but a crash, a leak, a hang or an allocation beyond the input's size
// is fine.
//
// Input: byte 0 chooses the dialect (bit 0) and the Ignore options (bits 1-3); bytes 1-2 give
// the size of the table file (little-endian); the rest after the table is the memo file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/library_startup.h"
#include "table_fuzz.h"

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  folder = zbx::fuzzing::MakeFuzzFolder("/tmp/zbx-dbf-table-fuzz-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  const bool foxPro = size > 0 && (data[0] & 1) != 0;
  fuzzing::FuzzTableInput(folder, data, size, foxPro ? dfFoxPro2 : dfdBaseIII, foxPro ? "t.fpt" : "t.dbt", 1);
  return 0;
}
