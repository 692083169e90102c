// Arbitrary bytes opened as a Visual FoxPro table (or, by the selector, a HiPer-Six or Codebase
// table), with a memo file beside it: every record and every value is read, then one record is
// written back and one appended. Any outcome but a crash, a leak, a hang or an allocation
// beyond the input's size is fine.
//
// Input: byte 0 chooses the dialect (bits 0-1: Visual FoxPro, HiPer-Six, Codebase, Visual
// FoxPro) and the Ignore options (bits 2-4); bytes 1-2 give the size of the table file
// (little-endian); the rest after the table is the memo file.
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
  folder = zbx::fuzzing::MakeFuzzFolder("/tmp/zbx-vfp-table-fuzz-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  static constexpr TDBFFormat kFormats[] = {dfVisualFoxPro, dfHiPerSix, dfCodebase, dfVisualFoxPro};
  const TDBFFormat format = size > 0 ? kFormats[data[0] & 3] : dfVisualFoxPro;
  fuzzing::FuzzTableInput(folder, data, size, format, format == dfHiPerSix ? "t.smt" : "t.fpt", 2);
  return 0;
}
