#pragma once
// TScASN1Writer: encodes values into the content octets a description node stores for the
// encoder (integers, object identifiers, byte strings).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_types.h"

namespace zbx::secure {

class TScASN1Writer {
public:
  TScASN1Writer() = delete;

  // BIT gets the unused-bits octet 00 in front.
  static std::vector<uint8_t> WriteBytes(std::span<const uint8_t> bytes, TScASN1DataType type);
  // Below 1 gives 00; otherwise the shortest big-endian form, 00 in front of a high first octet.
  static std::vector<uint8_t> WriteInteger(int64_t value);
  // The bytes as given, 00 in front of a high first octet.
  static std::vector<uint8_t> WriteIntegerBytes(std::span<const uint8_t> bytes);
  // Dotted text to content octets; a malformed identifier raises seCannotConvert; empty gives 00.
  static std::vector<uint8_t> WriteOID(std::string_view text);
  // Identifier octet and the length octets for a content length.
  static void AppendHeader(std::vector<uint8_t>& out, uint8_t tag, int64_t length);
  static int32_t HeaderSize(int64_t length);
};

}  // namespace zbx::secure
