// GUID text helpers of the converters. Used within the type map.
#pragma once
#include <cstdint>
#include <string_view>

#include "typemap/convert_info.h"

namespace zbx {

// GUID text helpers of the converters. Part of TDataConverters.
struct TGuidText {
  // The dtGuid target (38 characters): the text trimmed, given its missing braces (when longer
  // than one character) and checked as GUID text; letter case is kept. An invalid text gives
  // csInvalidGUIDValue (the zero GUID text with ignoreErrors). SourceLength becomes the text's
  // length and DestLength the characters written.
  static TConvertStatus TextToGuidText(std::string_view text, int32_t& sourceLength, char* dest,
                                       int32_t& destLength, bool ignoreErrors);
  // GUID text to 16 bytes in text order (no byte swapping); a leading "{" drops the braces,
  // "-" are removed, and decoding stops at the first pair that is not hexadecimal (the rest
  // stays 0). A room below 16 bytes gives csBinaryTruncated (zero bytes stored with ignoreErrors).
  static TConvertStatus GuidTextToBytes(const char* text, int32_t textLength, uint8_t* dest, int32_t destLength,
                                        bool ignoreErrors);
};

}  // namespace zbx
