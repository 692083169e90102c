// Decoding of DER values from their content octets.
#include "secure/keys/asn1_reader.h"

#include <cmath>

#include "foundation/date_time_format.h"
#include "foundation/encoding.h"
#include "foundation/format_settings.h"
#include "foundation/utf_text.h"
#include "platform/time_zone.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {
namespace {

// Turns DER content octets into values and display text. Times are checked field by field,
// converted to seconds since 1970 in UTC, and then turned into a day count whose integer part is
// the date (1970-01-01 is 25569) and whose fraction is the time of day. Text types are passed
// through, UniversalString is converted to UTF-8, and BMPString goes through the big-endian
// Unicode encoding. ReadElement reads only the identifier and length of one element and returns
// nullopt for any header it cannot accept.
constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a day count
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so that the leap day falls at the end of the year. An era is 400
  // years, which is 146097 days, and 719468 is the offset of 1970-01-01. For example, 1970-01-01
  // gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // This is floor division, so negative years land in the era before.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t DaysIn(int64_t y, int64_t m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Seconds since the Unix epoch of a UTCTIME or GENTIME content; false for empty content.
bool ReadUnixSeconds(std::span<const uint8_t> content, TScASN1DataType type, int64_t& seconds) {
  if (content.empty()) return false;
  // UTCTime is YYMMDDHHMMSSZ (13 octets) and GeneralizedTime is YYYYMMDDHHMMSSZ (15). Any other
  // type expects 0 octets, so non-empty content raises. Offsets and fractional seconds fail either
  // the length check or the 'Z' check.
  const size_t expected = type == dtUTCTime ? 13 : type == dtGeneralizedTime ? 15 : 0;
  if (content.size() != expected) throw EScError(seCannotConvert);
  if (content.back() != 'Z') throw EScError(seWrongDataFormat);
  for (size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] < '0' || content[i] > '9') throw EScError(seCannotConvert);
  auto field = [&](size_t at, size_t width) {
    int64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v * 10 + (content[at + i] - '0');
    return v;
  };
  size_t pos = 0;
  int64_t year;
  if (type == dtUTCTime) {
    year = field(0, 2);
    // Two-digit years from 00 to 49 mean 2000 to 2049, and years from 50 to 99 mean 1950 to 1999;
    // for example, "49" gives 2049 and "50" gives 1950.
    year += year < 50 ? 2000 : 1900;
    pos = 2;
  } else {
    year = field(0, 4);
    pos = 4;
  }
  const int64_t month = field(pos, 2), day = field(pos + 2, 2), hour = field(pos + 4, 2),
                minute = field(pos + 6, 2), second = field(pos + 8, 2);
  // A year below 1 can only come from a GeneralizedTime "0000".
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    throw EScError(seCannotConvert);
  seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

double SecondsToDayCount(int64_t seconds) {
  // The remainder is made non-negative by borrowing a day; for example, -1 second gives days -1
  // and rest 86399.
  int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // Day counts before 1899-12-30 carry the time as a positive fraction subtracted from the date.
  const double date = static_cast<double>(days + kUnixEpochDay);
  const double time = static_cast<double>(rest) / kSecondsPerDay;
  // For example, 1970-01-01 12:00 gives 25569.5, while noon on the day numbered -1 gives -1.5.
  return date >= 0 ? date + time : date - time;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  // Values beyond U+10FFFF and surrogate values are written as U+FFFD, so the output stays valid
  // UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string UpperHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<uint8_t> TScASN1Reader::ReadBytes(std::span<const uint8_t> content, TScASN1DataType type) {
  if (type == dtBit) {
    // The first octet of a BIT STRING is its unused-bits count and is dropped; content shorter
    // than two octets gives no bytes.
    if (content.size() < 2) return {};
    return {content.begin() + 1, content.end()};
  }
  return {content.begin(), content.end()};
}

bool TScASN1Reader::ReadBoolean(std::span<const uint8_t> content) { return !content.empty() && content[0] != 0; }

int64_t TScASN1Reader::ReadInteger(std::span<const uint8_t> content) {
  // The content is read as an unsigned big-endian number of up to 8 octets and then reinterpreted
  // as int64_t; for example, {01 00} gives 256.
  if (content.size() > 8) throw EScError(seCannotConvert);
  uint64_t v = 0;
  for (uint8_t b : content) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

std::vector<uint8_t> TScASN1Reader::ReadIntegerBytes(std::span<const uint8_t> content) {
  size_t start = 0;
  while (start + 1 < content.size() && content[start] == 0) ++start;
  return {content.begin() + start, content.end()};
}

std::string TScASN1Reader::ReadOID(std::span<const uint8_t> content) {
  std::string out;
  size_t i = 0, subidentifiers = 0;
  bool first = true;
  while (i < content.size()) {
    uint64_t arc = 0;
    bool done = false;
    while (i < content.size()) {
      const uint8_t b = content[i++];
      arc = (arc << 7) | (b & 0x7F);
      // The first subidentifier carries 80 on top of the second arc under arc 2.
      if (arc > 0xFFFFFFFFull + (first ? 80 : 0)) throw EScError(seWrongDataFormat);
      if (!(b & 0x80)) {
        done = true;
        break;
      }
    }
    if (!done) throw EScError(seWrongDataFormat);
    // The first subidentifier holds two arcs.
    if (++subidentifiers > kMaxOidArcs - 1) throw EScError(seWrongDataFormat);
    if (first) {
      // For example, 42 gives "1.2" and 85 gives "2.5"; any value of 80 or more falls under arc 2.
      const uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      out += std::to_string(top);
      out += '.';
      out += std::to_string(arc - top * 40);
      first = false;
    } else {
      out += '.';
      out += std::to_string(arc);
    }
  }
  return out;
}

bool TScASN1Reader::IsStrictOID(std::span<const uint8_t> content) {
  if (content.empty()) return false;
  bool atStart = true;
  for (uint8_t b : content) {
    // A subidentifier that starts with 0x80 has a leading zero group, which is not minimal. A
    // final octet with its high bit set leaves the last subidentifier unfinished.
    if (atStart && b == 0x80) return false;
    atStart = !(b & 0x80);
  }
  if (!atStart) return false;
  try {
    ReadOID(content);
  } catch (const EScError&) {
    return false;
  }
  return true;
}

double TScASN1Reader::UnixSecondsToDayCount(int64_t seconds) { return SecondsToDayCount(seconds); }

double TScASN1Reader::ReadDateTimeUTC(std::span<const uint8_t> content, TScASN1DataType type) {
  int64_t seconds = 0;
  if (!ReadUnixSeconds(content, type, seconds)) return 0;
  return SecondsToDayCount(seconds);
}

double TScASN1Reader::ReadDateTime(std::span<const uint8_t> content, TScASN1DataType type) {
  int64_t seconds = 0;
  if (!ReadUnixSeconds(content, type, seconds)) return 0;
  // The bias in minutes for that instant is added as seconds before the day count is formed, so
  // the result is local time.
  return SecondsToDayCount(seconds + int64_t{platform::LocalBiasMinutesAt(seconds)} * 60);
}

std::string TScASN1Reader::DateTimeToDisplayText(double value) {
  const TFormatSettings& settings = DefaultFormatSettings();
  std::string format = ConvertToAnsiString(settings.ShortDateFormat);
  // The time is shown only when the value has a fractional part, so exactly midnight shows the
  // date alone.
  if (value != std::floor(value)) format += " " + ConvertToAnsiString(settings.LongTimeFormat);
  return FormatDateTimeText(format, value, settings);
}

std::string TScASN1Reader::ReadAsString(std::span<const uint8_t> content, TScASN1DataType type) {
  switch (type) {
    case dtBoolean:
      return ReadBoolean(content) ? "True" : "False";
    case dtInteger:
    case dtEnumerated:
      return UpperHex(content);
    case dtBit:
      return content.size() < 2 ? std::string() : UpperHex(content.subspan(1));
    case dtNull:
      return {};
    case dtObjectIdentifier:
      return ReadOID(content);
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
      return {content.begin(), content.end()};
    case dtUniversalString: {
      std::string out;
      // Every four octets form one code point; a trailing group of fewer than four octets is
      // ignored.
      for (size_t i = 0; i + 4 <= content.size(); i += 4)
        AppendCodePoint(out, (uint32_t{content[i]} << 24) | (uint32_t{content[i + 1]} << 16) |
                                 (uint32_t{content[i + 2]} << 8) | content[i + 3]);
      return out;
    }
    case dtBMPString:
      return Encoding::GetBigEndianUnicode()->GetAnsiString(content);
    case dtUTCTime:
    case dtGeneralizedTime:
      return DateTimeToDisplayText(ReadDateTime(content, type));
    default:
      // Other types, including OCTET STRING and constructed values, are shown as hexadecimal bytes
      // separated by spaces.
      return BytesToHexWithSeparator(content, " ");
  }
}

std::optional<TScDERElement> TScASN1Reader::ReadElement(std::span<const uint8_t> data) {
  // Fewer than two octets, or the high-tag-number form (low five bits all ones), is rejected.
  if (data.size() < 2 || (data[0] & 0x1F) == 0x1F) return std::nullopt;
  size_t length = data[1], header = 2;
  // The long form takes 1 to 4 length octets, and 0x80 (indefinite length) is rejected. For
  // example, 30 82 01 00 gives a length of 256 and a header of 4, so the element ends at 260.
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || data.size() < 2 + octets) return std::nullopt;  // 0: indefinite
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | data[2 + i];
    header += octets;
  }
  // The length is compared with what follows the header by subtraction, so the sum of header and
  // length is never formed unchecked.
  if (length > data.size() - header) return std::nullopt;
  return TScDERElement{data[0], header, header + length};
}

}  // namespace zbx::secure
