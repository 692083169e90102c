// The code of variant_data.h: the bytes of a variant's value. Used by data_converters.h and variant_converters.cpp.
#include "typemap/variant_data.h"

#include <algorithm>
#include <climits>

#include "foundation/variant.h"

namespace zbx {
namespace {

// The value of a variant sits in the 8-byte payload after its 8-byte header.
constexpr size_t kPayloadOffset = 8;

// The pointer is computed from the variant's own address, so it is only valid while that variant
// lives.
const void* Payload(const Variant& v) { return reinterpret_cast<const uint8_t*>(&v) + kPayloadOffset; }

// Caps the size so that a text longer than INT32_MAX bytes reports INT32_MAX rather than wrapping
// to a negative count.
int32_t ClampSize(size_t size) { return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)); }

}  // namespace

TConvertStatus TVariantData::GetVariantData(const Variant& value, const void*& data, int32_t& size) {
  // Cleared first, so the failing path at the end leaves nil and 0.
  data = nullptr;
  size = 0;
  switch (value.Type()) {
    case varEmpty:
    case varNull:
      return csSuccess;
    case varSmallint:
    case varWord:
      data = Payload(value);
      size = 2;
      return csSuccess;
    case varInteger:
    case varLongWord:
    case varSingle:
      data = Payload(value);
      size = 4;
      return csSuccess;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      data = Payload(value);
      size = 8;
      return csSuccess;
    case varBoolean:
    case varShortInt:
    case varByte:
      data = Payload(value);
      size = 1;
      return csSuccess;
    case varOleStr:
    case varUString: {
      const std::u16string& text = value.WideText();
      // Points into the string that WideText returns, not into a copy.
      data = text.c_str();
      // The size counts the terminator. For example, "abc" is 3 units plus 1, which is 4 units or
      // 8 bytes.
      size = ClampSize(2 * (text.size() + 1));
      return csSuccess;
    }
    case varString: {
      const std::string& text = value.AnsiText();
      data = text.c_str();
      size = ClampSize(text.size() + 1);
      return csSuccess;
    }
    default:
      break;
  }
  // Arrays held by reference, or with no array block, fall through to csInvalidDataMapping.
  if (value.IsArray() && !value.IsByRef() && value.Array() != nullptr) {
    const VarArray* array = value.Array();
    data = array->Data();
    // This is an element count, not a byte count. An array with no dimensions gives 0.
    size = array->DimCount() > 0 ? array->Bound(0).ElementCount : 0;
    return csSuccess;
  }
  return csInvalidDataMapping;
}

}  // namespace zbx
