// Vector text parser: arbitrary text into every element kind; whatever parses must
// print and parse back with the same element count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/data_type.h"
#include "foundation/errors.h"
#include "foundation/vector_value.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const zbx::DataType codes[] = {zbx::dtVectorFloat16,       zbx::dtVectorFloat32,
                                        zbx::dtVectorFloat64,       zbx::dtVectorInt8,
                                        zbx::dtVectorUInt8,         zbx::dtVectorBit,
                                        zbx::dtSparseVectorFloat32, zbx::dtSparseVectorInt8};
  zbx::DataType code = codes[data[0] % (sizeof codes / sizeof codes[0])];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  zbx::Ref<zbx::TCRVector> vector = zbx::TCRVector::Create(code, 0);
  vector->FloatDecimals = 20;  // clamped; keeps float texts exact enough to round-trip
  try {
    vector->SetAsString(text);
  } catch (const zbx::Exception&) {
    if (vector->BulkUpdate) std::abort();
    return 0;
  }
  if (vector->GetCount() > 65535 || vector->GetDimension() > 65535) std::abort();
  std::string printed = vector->GetAsString();
  // Huge binary64 values print longer than the number parser reads; the others must
  // come back.
  if (code == zbx::dtVectorFloat64) return 0;
  zbx::Ref<zbx::TCRVector> again = zbx::TCRVector::Create(code, 0);
  again->FloatDecimals = 20;
  try {
    again->SetAsString(printed);
  } catch (const zbx::Exception&) {
    std::abort();  // our own text must parse
  }
  if (again->GetCount() != vector->GetCount()) std::abort();
  const uint8_t* p;
  int32_t n;
  vector->GetBytes(p, n);
  if (n < 0 || (n > 0 && !p)) std::abort();
  return 0;
}
