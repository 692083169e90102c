#pragma once
// TScASN1Reader: decodes one DER value from its content octets by type (integers, object
// identifiers, times, texts). The value accessors of the description nodes call it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "secure/keys/asn1_types.h"

namespace zbx::secure {

// A definite-length DER element at the front of some bytes: its tag, and where its content starts
// and where the element ends (offsets into those bytes).
struct TScDERElement {
  uint8_t Tag = 0;
  size_t ContentStart = 0;
  size_t End = 0;
};

class TScASN1Reader {
public:
  TScASN1Reader() = delete;

  // BIT: the content after the unused-bits octet (empty below 2 octets); others unchanged.
  static std::vector<uint8_t> ReadBytes(std::span<const uint8_t> content, TScASN1DataType type);
  static bool ReadBoolean(std::span<const uint8_t> content);
  // At most 8 octets, big-endian without sign extension; more raise seCannotConvert.
  static int64_t ReadInteger(std::span<const uint8_t> content);
  // The content without leading 00 octets, at least one octet kept.
  static std::vector<uint8_t> ReadIntegerBytes(std::span<const uint8_t> content);
  // Dotted text; an arc past 32 bits or content ending inside an arc raises seWrongDataFormat.
  static std::string ReadOID(std::span<const uint8_t> content);
  // YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ as a UTC day count; a wrong length or a bad field raises
  // seCannotConvert, a missing "Z" seWrongDataFormat; empty content gives 0.
  static double ReadDateTimeUTC(std::span<const uint8_t> content, TScASN1DataType type);
  // The same instant in local time by the zone rules in force at that date.
  static double ReadDateTime(std::span<const uint8_t> content, TScASN1DataType type);
  // Seconds since 1970 as the day count the readers give, so that the current time and a time
  // read for the same second compare equal.
  static double UnixSecondsToDayCount(int64_t seconds);
  // A day count in the default short date and long time formats (the date alone at midnight).
  static std::string DateTimeToDisplayText(double value);
  // The value as text (UTF-8), by type.
  static std::string ReadAsString(std::span<const uint8_t> content, TScASN1DataType type);
  // Whether the content is a well-formed strict DER object identifier (no 80 leading an arc,
  // no arc left open, every arc within 32 bits).
  static bool IsStrictOID(std::span<const uint8_t> content);
  // The element at the front of data (a low tag number, at most 4 length octets); nullopt when its
  // header is malformed, its length indefinite or running past the data.
  static std::optional<TScDERElement> ReadElement(std::span<const uint8_t> data);
};

}  // namespace zbx::secure
