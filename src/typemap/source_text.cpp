// The code of source_text.h: the 8-bit text of a string source (dtString, dtExtString, dtWideString,
// dtExtWideString) as the parsing converters read it. Used by the type map and the Python binding.
#include "typemap/source_text.h"

#include <algorithm>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"

namespace zbx {

std::string SourceAnsiText(const TConvertInfo& info, DataType sourceType) {
  int32_t length = info.SourceLength;
  if (length <= 0) return {};
  const void* chars = info.Source;
  if (sourceType == dtExtString || sourceType == dtExtWideString) {
    chars = LoadPtr<const void>(info.Source);
    if (chars == nullptr) return {};
    const int32_t unit = sourceType == dtExtWideString ? 2 : 1;
    length = std::min(length, TStringHeap::BufSize(chars) / unit);
  }
  switch (sourceType) {
    case dtString:
    case dtExtString:
      return std::string(static_cast<const char*>(chars), static_cast<size_t>(length));
    case dtWideString:
    case dtExtWideString:
      return ConvertToAnsiStringReplacing(
          std::u16string_view(static_cast<const char16_t*>(chars), static_cast<size_t>(length)));
    default:
      ZBX_ASSERT(false && "not a string type", "SourceText");
  }
  return {};
}

}  // namespace zbx
