// The code of guid_text.h: GUID text helpers of the converters. Used within the type map.
#include "typemap/guid_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/guid.h"
#include "foundation/hex_text.h"
#include "foundation/number_text.h"
#include "typemap/copy_routines.h"

namespace zbx {

TConvertStatus TGuidText::TextToGuidText(std::string_view text, int32_t& sourceLength, char* dest,
                                         int32_t& destLength, bool ignoreErrors) {
  std::string guid(TrimControlChars(text));
  if (guid.size() > 1) {
    if (guid.front() != '{') guid.insert(guid.begin(), '{');
    if (guid.back() != '}') guid.push_back('}');
  }
  TGuid parsed;
  const bool valid = TryStringToGuid(guid, parsed);
  if (!valid) {
    if (!ignoreErrors) return csInvalidGUIDValue;
    guid = "{00000000-0000-0000-0000-000000000000}";
  }
  sourceLength = static_cast<int32_t>(guid.size());
  destLength = 38;
  const TConvertStatus status =
      TCopyRoutines::CopyAnsiStringPart(guid.c_str(), 0, sourceLength, dest, 0, destLength, ignoreErrors);
  return valid ? status : csInvalidGUIDValue;
}

TConvertStatus TGuidText::GuidTextToBytes(const char* text, int32_t textLength, uint8_t* dest, int32_t destLength,
                                          bool ignoreErrors) {
  if (destLength < 16) {
    // The GUID is lost either way, so the status reports it also when zeros are stored.
    if (ignoreErrors && destLength > 0) std::memset(dest, 0, static_cast<size_t>(destLength));
    return csBinaryTruncated;
  }
  std::string_view t(text, static_cast<size_t>(std::max(textLength, 0)));
  if (!t.empty() && t.front() == '{') t = t.substr(1, 36);
  std::string hex;
  for (char c : t)
    if (c != '-') hex += c;
  uint8_t bytes[16] = {};
  HexToBinA(hex.c_str(), bytes, 16);  // stops at the terminator or the first non-hex pair
  std::memcpy(dest, bytes, 16);
  return csSuccess;
}

}  // namespace zbx
