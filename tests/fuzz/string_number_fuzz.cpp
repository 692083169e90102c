// Feeds arbitrary text to the string-to-number and Boolean converters through every string
// source kind, with and without IgnoreConvertErrors, and checks the contract's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/data_type.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "startup/library_startup.h"
#include "typemap/data_converters.h"

using namespace zbx;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = ConvertToUnicodeString(text);
  static const DataType kTargets[] = {dtInt8,   dtUInt8, dtInt16,    dtUInt16, dtInt32,  dtUInt32, dtInt64, dtUInt64,
                                      dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFmtBCD, dtBool};
  TStringHeap heap;
  uint8_t slot[8];
  for (DataType source : {dtString, dtExtString, dtWideString, dtExtWideString}) {
    TConvertInfo info;
    info.StringHeap = &heap;
    switch (source) {
      case dtString:
        info.Source = text.data();
        info.SourceLength = static_cast<int32_t>(text.size());
        break;
      case dtWideString:
        info.Source = wide.data();
        info.SourceLength = static_cast<int32_t>(wide.size());
        break;
      case dtExtString:
        StorePtr(slot, heap.NewAnsiString(text.data(), static_cast<int32_t>(text.size())));
        info.Source = slot;
        info.SourceLength = static_cast<int32_t>(text.size());
        break;
      default:
        StorePtr(slot, heap.NewWideString(wide.data(), static_cast<int32_t>(wide.size())));
        info.Source = slot;
        info.SourceLength = static_cast<int32_t>(wide.size());
        break;
    }
    for (DataType target : kTargets) {
      for (bool ignore : {false, true}) {
        uint8_t dest[sizeof(Bcd) + 8];
        std::memset(dest, 0xA5, sizeof dest);
        info.Dest = dest;
        info.DestLength = size > 0 ? data[0] % 40 : 0;
        info.DestScale = size > 1 ? data[1] % 8 : 0;
        info.IgnoreConvertErrors = ignore;
        const TConvertStatus status = TDataConverters::FindStringNumberConverter(source, target)(info);
        if (status >= kConvertStatusCount) std::abort();
        // Nothing is written past the target's slot.
        if (dest[sizeof(Bcd)] != 0xA5) std::abort();
      }
    }
    if (source == dtExtString || source == dtExtWideString) heap.DisposeBuf(LoadPtr<void>(slot));
  }
  return 0;
}
