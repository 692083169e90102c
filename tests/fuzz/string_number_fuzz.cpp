// Feeds arbitrary text to the string-to-number and Boolean converters through every string
// source kind, with and without IgnoreConvertErrors, and checks the contract's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/data_type.h"
#include "startup/library_startup.h"
#include "string_source.h"
#include "typemap/data_converters.h"

using namespace zbx;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 4096 bytes are skipped.
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const DataType kTargets[] = {dtInt8,   dtUInt8, dtInt16,    dtUInt16, dtInt32,  dtUInt32, dtInt64, dtUInt64,
                                      dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFmtBCD, dtBool};
  for (DataType source : {dtString, dtExtString, dtWideString, dtExtWideString}) {
    // The text is wrapped as each string kind in turn, and its conversion info is reused for every
    // target.
    StringSource src(source, text);
    TConvertInfo& info = src.info;
    for (DataType target : kTargets) {
      for (bool ignore : {false, true}) {
        // The buffer holds a Bcd plus 8 guard bytes, all filled with 0xA5, so a write past the
        // slot shows up as a changed byte.
        uint8_t dest[sizeof(Bcd) + 8];
        std::memset(dest, 0xA5, sizeof dest);
        info.Dest = dest;
        // Length 0-39 and scale 0-7 come from the first two input bytes, so one text is tried with
        // odd sizes; a first byte of 45 gives length 5.
        info.DestLength = size > 0 ? data[0] % 40 : 0;
        info.DestScale = size > 1 ? data[1] % 8 : 0;
        info.IgnoreConvertErrors = ignore;
        const TConvertStatus status = TDataConverters::FindStringNumberConverter(source, target)(info);
        // Only the defined status values may come back.
        if (status >= kConvertStatusCount) std::abort();
        // Nothing is written past the target's slot.
        if (dest[sizeof(Bcd)] != 0xA5) std::abort();
      }
    }
  }
  return 0;
}
