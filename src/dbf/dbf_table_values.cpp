// The table object's field values: decoding a field's bytes by type letter and encoding values into the record
// buffer. Used through dbf_table.h by the DBF data source.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_variant.h"
#include "dbf/decimal_digits.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/decimal_text.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "platform/code_page.h"
#include "sqlengine/lite_date_time_text.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

std::string_view AsText(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A 0 byte in a number's bytes is damage wherever it stands, never padding around the digits
// (dbfread refuses it too).
bool HoldsZeroByte(std::span<const uint8_t> bytes) {
  return std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end();
}

// The parts of a text in the form values are bound in, "yyyy-mm-dd", optionally followed by a
// blank or a 'T' and "hh:mm:ss" with a fraction of any digits: what the general reader takes
// from it (the fraction cut to milliseconds), read without it. False for any other text.
bool TryReadIsoDateTimeParts(std::string_view text, DateTimeParts& parts) {
  const size_t n = text.size();
  if (n != 10 && n < 19) return false;
  const auto number = [&](size_t at, size_t digits, uint32_t& value) {
    value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return true;
  };
  uint32_t year, month, day;
  if (!number(0, 4, year) || text[4] != '-' || !number(5, 2, month) || text[7] != '-' || !number(8, 2, day) ||
      year < 1 || month < 1 || month > 12 || day < 1 ||
      static_cast<int>(day) > DaysInMonth(static_cast<uint16_t>(year), static_cast<uint16_t>(month)))
    return false;
  parts = DateTimeParts{};
  parts.HasDate = true;
  parts.Year = static_cast<uint16_t>(year);
  parts.Month = static_cast<uint16_t>(month);
  parts.Day = static_cast<uint16_t>(day);
  if (n == 10) return true;
  uint32_t hour, minute, second, ms = 0;
  if ((text[10] != ' ' && text[10] != 'T') || !number(11, 2, hour) || text[13] != ':' || !number(14, 2, minute) ||
      text[16] != ':' || !number(17, 2, second) || hour > 23 || minute > 59 || second > 59)
    return false;
  if (n > 19) {
    if (text[19] != '.' || n == 20) return false;
    for (size_t i = 20; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      if (i < 23) ms = ms * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    for (size_t i = n; i < 23; ++i) ms *= 10;
  }
  parts.HasTime = true;
  parts.Hour = static_cast<uint16_t>(hour);
  parts.Minute = static_cast<uint16_t>(minute);
  parts.Second = static_cast<uint16_t>(second);
  parts.MSec = static_cast<uint16_t>(ms);
  return true;
}

std::string_view TrimRightControls(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 32) --n;
  return text.substr(0, n);
}

// Decimal digits with an optional sign and nothing else, read without a trip through a
// double; false for any other text and for a value beyond 64 bits (`overflow` then true).
bool TryParseDecimalInt64(std::string_view text, int64_t& value, bool& overflow) {
  overflow = false;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<uint64_t>(c - '0'), &magnitude))
      overflow = true;
  }
  uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) {
    overflow = true;
    return false;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A memo block number as stored: decimal digits with an optional sign, within 32 bits. No radix
// prefix: "x10" or "$10" in a field is no block 16.
bool TryParseBlockNumber(std::string_view text, int32_t& value) {
  int64_t v;
  bool overflow;
  if (!TryParseDecimalInt64(text, v, overflow) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A part of a stored date: decimal digits, blanks around them allowed; nothing else (no sign, no
// radix prefix: "x1" is no 1).
bool TryParseDateDigits(std::string_view text, int64_t& value) {
  text = TrimControlChars(text);
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Eight zeros in a date field: the empty date as other xBase writers leave it.
bool IsZeroDate(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::all_of(bytes.begin(), bytes.begin() + 8, [](uint8_t b) { return b == '0'; });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// The trimmed text of an N or F field as a number: "OUT" (any case) is 0, the first ',' reads as
// the decimal point; false for text that is no decimal number (no radix prefix either).
bool TryParseNumberText(std::string_view text, double& value) {
  if (EqualsIgnoringCase(text, "OUT")) {
    value = 0;
    return true;
  }
  // A digit before the exponent: "e5", "." and "-" are no number (not 0).
  const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
  if (std::none_of(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  char buffer[256];
  if (text.size() >= sizeof buffer) return false;
  std::memcpy(buffer, text.data(), text.size());
  char* separator = std::find_if(buffer, buffer + text.size(), [](char c) { return c == ',' || c == '.'; });
  if (separator != buffer + text.size()) *separator = '.';
  if (!TryParseFloatText(std::string_view(buffer, text.size()), value, u'.', u',')) return false;
  // "inf" and "nan" are words, no decimal number; digits beyond the double range are one.
  return std::isfinite(value) || std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a TVirtualValue that carries an integer exactly (integer Variants, integral
// doubles within 64 bits, decimal integer text); false otherwise.
bool TryExactInteger(const Variant& value, int64_t& result) {
  VarType t = value.Type();
  if (IsInt64VarType(t)) return TryGetVarInteger(value, result);
  if (t == varDouble || t == varSingle) {
    double d = t == varDouble ? value.AsDouble() : value.AsSingle();
    if (!(d >= -0x1p63 && d < 0x1p63) || std::trunc(d) != d) return false;
    result = static_cast<int64_t>(d);
    return true;
  }
  if (IsStringVarType(t)) {
    bool overflow;
    return TryParseDecimalInt64(TrimControlChars(VarToAnsiText(value)), result, overflow);
  }
  return false;
}


// Code-point starts of UTF-8 text: the offset of a byte that is no continuation byte.
bool IsUtf8Start(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
}

// UTF-8 text encoded into a field, cut after the last whole character that fits: never half
// a multi-byte sequence, which would make the field undecodable.
size_t EncodeTextCut(const Encoding& encoding, std::string_view text, std::span<uint8_t> out) {
  const bool utf8 = dynamic_cast<const UTF8Encoding*>(&encoding) != nullptr;
  if (utf8) {
    size_t n = std::min(text.size(), out.size());
    while (n > 0 && !IsUtf8Start(text, n)) --n;
    std::memcpy(out.data(), text.data(), n);
    return n;
  }
  if (encoding.IsSingleByte()) return encoding.EncodeFromUtf8(text, out);
  TBytes all = encoding.GetAnsiBytes(text);
  if (all.size() > out.size()) {
    // The longest prefix of whole characters whose bytes fit.
    std::vector<size_t> starts;
    for (size_t i = 0; i <= text.size(); ++i)
      if (IsUtf8Start(text, i)) starts.push_back(i);
    size_t low = 0, high = starts.size() - 1;
    while (low < high) {
      const size_t mid = (low + high + 1) / 2;
      if (encoding.GetAnsiBytes(text.substr(0, starts[mid])).size() <= out.size())
        low = mid;
      else
        high = mid - 1;
    }
    all = encoding.GetAnsiBytes(text.substr(0, starts[low]));
  }
  const size_t n = std::min(all.size(), out.size());
  if (n != 0) std::memcpy(out.data(), all.data(), n);  // an empty text may have no bytes at all
  return n;
}

}  // namespace

// ---- NULL test ----

bool TDBFDBase::IsFieldNull(int32_t field) {
  const TDBFFieldInfo& f = fields_[static_cast<size_t>(field)];
  if (f.Length == 0) return true;
  std::span<const uint8_t> bytes = FieldBytes(field);
  switch (f.Letter) {
    // Text, and a number wherever it stands in the field (right-aligned as written here,
    // left-aligned or centred by other writers; each read by its own bytes): only a blank field
    // has none.
    case 'C':
    case 'F':
    case 'N': return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == ' '; });
    case 'D': return bytes[0] == ' ' || IsZeroDate(bytes);
    case 'L': return bytes[0] == ' ' || bytes[0] == '?';  // '?': not yet set, as dBase writes it
    case 'B':
    case 'G':
    case 'M':
    case 'W': {
      std::string_view text = AsText(bytes);
      if (TrimControlChars(text).empty()) return true;
      if (bytes.size() != 10) return false;
      // A block number below 1; text that is no number (left-aligned digits included) counts as 0.
      size_t i = 0;
      while (i < text.size() && text[i] == ' ') ++i;
      int32_t block;
      return !TryParseBlockNumber(text.substr(i), block) || block < 1;
    }
    default: throw Exception("Unknown type " + LetterText(f.Letter));
  }
}

// ---- reading ----

void TDBFDBase::ReadFieldValue(int32_t field, TDBFFieldValue& value) {
  value.Clear();
  switch (FieldInfo(field).Letter) {
    case 'C': ReadTextValue(field, FieldBytes(field), value); break;
    case 'D': ReadDateValue(field, value); break;
    case 'F':
    case 'N': ReadNumberValue(field, value); break;
    case 'L': ReadLogicalValue(field, value); break;
    case 'B':
    case 'M': ReadMemoField(field, value, FieldInfo(field).Letter == 'B'); break;
    default: throw Exception("Unknown type " + LetterText(FieldInfo(field).Letter));
  }
}

std::string_view TDBFDBase::DecodeFieldText(int32_t field, std::span<const uint8_t> bytes, bool* replaced) {
  char* out = text_.data() + Encoding::GetMaxUtf8Count(static_cast<size_t>(FieldInfo(field).Offset));
  bool any = false;
  size_t n = TextEncoding().DecodeToUtf8(bytes, out, any);
  if (replaced) *replaced = any;
  return std::string_view(out, n);
}

void TDBFDBase::ReadTextValue(int32_t field, std::span<const uint8_t> bytes, TDBFFieldValue& value) {
  // Bytes up to 0x20 decode to themselves in every table code page: trimming before decoding
  // saves converting the padding.
  const std::string_view raw = TrimRightControls(AsText(bytes));
  const std::span<const uint8_t> used(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  bool replaced;
  value.SetText(TDBFValueKind::Text, TrimRightControls(DecodeFieldText(field, used, &replaced)));
  value.Replaced = replaced;
}

std::string_view TDBFDBase::GetFieldText(int32_t field) {
  TDBFFieldValue value;
  ReadTextValue(field, FieldBytes(field), value);
  return value.Text;
}

void TDBFDBase::ReadDateValue(int32_t field, TDBFFieldValue& value) {
  std::span<const uint8_t> bytes = FieldBytes(field);
  if (bytes.size() >= 8 && std::all_of(bytes.begin(), bytes.begin() + 8, [](uint8_t b) { return b >= '0' && b <= '9'; })) {
    // Eight digits, as nearly every stored date: no text parsing.
    auto number = [&](size_t from, size_t count) {
      int n = 0;
      for (size_t i = from; i < from + count; ++i) n = n * 10 + (bytes[i] - '0');
      return n;
    };
    int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    double date;
    if (year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
        TryEncodeDateDays(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date)) {
      value.SetFloat(TDBFValueKind::Date, date);
      return;
    }
  }
  std::string_view text = TrimControlChars(AsText(bytes.first(std::min<size_t>(8, bytes.size()))));
  if (text.empty() || IsZeroDate(bytes)) {
    // A blank date, or the eight zeros other programs write for one, is no date, whether or not
    // the field may hold NULL: never day 0 (1899-12-30).
    value.SetNull();
    return;
  }
  auto part = [&](size_t from, size_t count, int64_t& out) {
    return from < text.size() && TryParseDateDigits(text.substr(from, count), out);
  };
  int64_t year, month, day;
  // A day the month does not have (2021-02-31) is damaged data like any other.
  double date;
  if (part(0, 4, year) && part(4, 2, month) && part(6, 2, day) && year >= 1 && year <= 9999 && month >= 1 &&
      month <= 12 && day >= 1 && day <= 31 &&
      TryEncodeDateDays(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date)) {
    value.SetFloat(TDBFValueKind::Date, date);
    return;
  }
  if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
  // Tolerated, a damaged date reads NULL, never day 0.
  value.SetNull();
}

bool TDBFPlainNumber::Value(bool wholeField, int64_t& integer, double& real) const {
  // Below 10^15 the digits and every power of ten to 10^15 are exact doubles: the one rounding of
  // the division gives the nearest double, as the full parse does.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (wholeField && Decimals == 0) {
    integer = Negative ? -static_cast<int64_t>(Magnitude) : static_cast<int64_t>(Magnitude);
    return true;
  }
  const double d = static_cast<double>(Magnitude) / kPowers[Decimals];
  if (wholeField && std::trunc(d) == d) {
    integer = Negative ? -static_cast<int64_t>(d) : static_cast<int64_t>(d);
    return true;
  }
  real = Negative ? -d : d;
  return false;
}

bool TDBFDBase::ReadPlainNumber(int32_t field, TDBFPlainNumber& number) const {
  const TDBFFieldInfo& f = fields_[static_cast<size_t>(field)];
  if (static_cast<size_t>(f.Offset) + static_cast<size_t>(f.Length) > record_.size()) return false;
  const uint8_t* p = record_.data() + f.Offset;
  const uint8_t* const end = p + f.Length;
  if constexpr (std::endian::native == std::endian::little) {
    // The blanks before a right-aligned number, eight at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const uint64_t other = word ^ 0x2020202020202020;
      if (other != 0) {
        p += std::countr_zero(other) / 8;
        break;
      }
      p += 8;
    }
  }
  // Controls and blanks around the number are padding; a 0 byte is damage wherever it stands.
  for (; p < end && *p <= 32; ++p)
    if (*p == 0) return false;
  number.Negative = false;
  if (p < end && (*p == '-' || *p == '+')) number.Negative = *p++ == '-';
  const uint8_t* const first = p;
  const uint8_t* point = nullptr;
  uint64_t magnitude = 0;  // wraps beyond 19 digits, which are refused below
  unsigned digit;
  for (; p < end && (digit = static_cast<unsigned>(*p) - '0') < 10; ++p) magnitude = magnitude * 10 + digit;
  if (p < end && *p == '.') {
    point = p++;
    for (; p < end && (digit = static_cast<unsigned>(*p) - '0') < 10; ++p) magnitude = magnitude * 10 + digit;
  }
  const ptrdiff_t digits = (p - first) - (point ? 1 : 0);
  if (digits == 0 || digits > 15 || (point && (point == first || point + 1 == p))) return false;
  number.Decimals = point ? static_cast<int32_t>(p - point - 1) : 0;
  for (; p < end; ++p)
    if (*p == 0 || *p > 32) return false;
  number.Magnitude = magnitude;
  return true;
}

void TDBFDBase::ReadNumberValue(int32_t field, TDBFFieldValue& value) {
  const bool whole = FieldInfo(field).Decimals == 0;
  TDBFPlainNumber plain;
  if (ReadPlainNumber(field, plain)) {
    int64_t integer;
    double real;
    if (plain.Value(whole, integer, real))
      value.SetInteger(integer);
    else
      value.SetFloat(TDBFValueKind::Float, real);
    return;
  }
  const std::span<const uint8_t> bytes = FieldBytes(field);
  std::string_view text = TrimControlChars(AsText(bytes));
  if (text.empty() || HoldsZeroByte(bytes)) {
    // Only blanks are no value: NUL (or other control) bytes are no number either, nor digits
    // with a NUL beside them.
    if (!std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == ' '; })) {
      if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
      value.SetNull();
      return;
    }
    if (IsNullableField(field))
      value.SetNull();
    else if (whole)
      value.SetInteger(0);
    else
      value.SetFloat(TDBFValueKind::Float, 0);
    return;
  }
  if (whole) {
    // Whole numbers keep every digit: no trip through a double.
    int64_t integer;
    bool overflow;
    if (TryParseDecimalInt64(text, integer, overflow)) {
      value.SetInteger(integer);
      return;
    }
    if (overflow) {
      // Beyond 64 bits (other programs write such numbers into fields of 19 digits or more):
      // the digits themselves, and the double SQLite compares them as.
      double nearest;
      if (TryParseNumberText(text, nearest)) {
        value.SetText(TDBFValueKind::LargeInteger, text);
        value.Float = nearest;
        return;
      }
      if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
      value.SetNull();  // tolerated, a number no integer holds reads NULL, never 0
      return;
    }
  }
  double d;
  if (!TryParseNumberText(text, d)) {
    if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
    value.SetNull();  // tolerated, bytes that are no number read NULL, never 0
    return;
  }
  if (whole && d >= -0x1p63 && d < 0x1p63 && std::trunc(d) == d)
    value.SetInteger(static_cast<int64_t>(d));
  else
    value.SetFloat(TDBFValueKind::Float, d);
}

double TDBFDBase::GetFieldFloat(int32_t field, bool ignoreErrors) {
  const std::span<const uint8_t> bytes = FieldBytes(field);
  double d;
  if (!HoldsZeroByte(bytes) && TryParseNumberText(TrimControlChars(AsText(bytes)), d)) return d;
  if (!ignoreErrors && !options_.IgnoreDataErrors) RaiseInvalidData(field);
  return 0;
}

void TDBFDBase::ReadLogicalValue(int32_t field, TDBFFieldValue& value) {
  TDBFFieldInfo& f = fields_[static_cast<size_t>(field)];
  uint8_t b = FieldBytes(field)[0];
  if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');  // 't', 'n' as other programs read them
  if (b == ' ') {
    if (IsNullableField(field))
      value.SetNull();
    else
      value.SetBoolean(false);
    return;
  }
  if (b == 'T' || b == 'F' || b == 'Y' || b == 'N') {
    if (f.LogicalStyle == lsUnknown) f.LogicalStyle = (b == 'T' || b == 'F') ? lsTrueFalse : lsYesNo;
    value.SetBoolean(b == 'T' || b == 'Y');
    return;
  }
  if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
}

void TDBFDBase::ReadMemoField(int32_t field, TDBFFieldValue& value, bool binary) {
  std::string_view text = TrimControlChars(AsText(FieldBytes(field)));
  int32_t block = 0;
  if (!text.empty() && !TryParseBlockNumber(text, block)) {
    if (!options_.IgnoreDataErrors) RaiseInvalidData(field);
    block = 0;
  }
  if (block > 0) ReadMemoValue(value, field, static_cast<uint32_t>(block), false, binary);
}

Variant TDBFDBase::ReadFieldVariant(int32_t field) {
  if (IsFieldNull(field)) return Variant::Null();
  TDBFFieldValue value;
  ReadFieldValue(field, value);
  return value.ToVariant();
}

namespace {

// A value as an error message shows it: a text quoted (its first 40 bytes), bytes by their count.
std::string ShownValue(const Variant& value) {
  const auto bytes = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); };
  if (value.Type() == (varArray | varByte)) return bytes(value.Array()->DataSize());
  if (value.Type() == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
    return blob != nullptr ? bytes(blob->GetSize()) : "the value given";
  }
  std::string text;
  try {
    text = VarToAnsiText(value);
  } catch (const std::exception&) {
    return "the value given";
  }
  if (!VarIsText(value)) return "the value " + text;
  if (text.size() > 40) {
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return "the text '" + text + "'";
}

bool IsDateLetter(char letter) { return letter == 'D' || letter == 'T' || letter == '@'; }

}  // namespace

void TDBFDBase::RaiseValueNotHeld(int32_t field, const Variant& value) const {
  throw EDBFValueOutOfRange("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                            " (type " + std::string(1, FieldInfo(field).Letter) + ") cannot hold " +
                            ShownValue(value) + ".\r\n" + fileName_);
}

void TDBFDBase::StoreFieldValue(int32_t field, TVirtualValue& value, bool appending) {
  try {
    WriteFieldValue(field, value, appending);
  } catch (const EVariantError&) {
    RaiseValueNotHeld(field, value.Value);
  } catch (const EConvertError&) {
    RaiseValueNotHeld(field, value.Value);
  } catch (const EDBFInvalidData&) {
    // Writing a date, date-time or timestamp field, only the value given can be invalid.
    if (!IsDateLetter(FieldInfo(field).Letter)) throw;
    RaiseValueNotHeld(field, value.Value);
  }
}

void TDBFDBase::RaiseInvalidData(int32_t field) const {
  // No field: the value of a key expression of no field (a constant) that its tag cannot hold.
  if (field < 0)
    throw EDBFInvalidData("Invalid data for a key of record " + std::to_string(recNo_ + 1) + ".\r\n" + fileName_);
  throw EDBFInvalidData("Invalid data for the field \"" + GetFieldName(field) + "\".\r\n" + fileName_);
}

void TDBFDBase::RaiseTextNotOfPage(int32_t field) const {
  // A table that marks no code page is read as UTF-8: its text may be an old program's DOS or
  // Windows page, which CodePage names.
  const std::string page = codePage_ != 0 ? "code page " + std::to_string(codePage_)
                                          : "code page 65001 (UTF-8, read so where no page is marked; CodePage names another)";
  throw EDBFTextNotOfPage("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                          " holds bytes that are no text in the table's " + page + ".\r\n" + fileName_);
}

double TDBFDBase::ParseDateTime(std::string_view text, int32_t field) const {
  DateTimeParts parts;
  if (TryReadIsoDateTimeParts(text, parts)) return DateTimePartsToValue(parts);
  std::string copy(TrimControlChars(text));
  if (copy.size() > 10 && copy[10] == 'T') copy[10] = ' ';  // ISO form
  // A date names its year, month and day: "12" or "01-12" would take the rest from today.
  const std::string_view date = std::string_view(copy).substr(0, copy.find(' '));
  if (!TryTextToDateTimeParts(copy, dateSettings_, parts) ||
      (parts.HasDate && std::count(date.begin(), date.end(), '-') != 2))
    RaiseInvalidData(field);
  return DateTimePartsToValue(parts);
}

bool TDBFDBase::JulianDayOfValue(int32_t field, const Variant& value, bool wholeDays, double& days) const {
  if (!IsNumericVarType(value.Type())) return false;
  if (!TryJulianDayToDayCount(wholeDays ? dtDate : dtDateTime, VarToDouble(value), days)) RaiseValueNotHeld(field, value);
  return true;
}

double TDBFDBase::DateTimeOfValue(int32_t field, const TVirtualValue& value) const {
  if (value.Value.Type() == varDate) return value.Value.AsDouble();
  double days;
  if (JulianDayOfValue(field, value.Value, false, days)) return days;
  if (!VarIsText(value.Value)) RaiseValueNotHeld(field, value.Value);
  return ParseDateTime(VarToAnsiText(value.Value), field);
}

// ---- writing ----

bool TDBFDBase::HasValue(const TVirtualValue& value) const {
  return value.ValueType != vvNull && !value.Value.IsNull() && !value.Value.IsEmpty();
}

void TDBFDBase::RefuseAutoIncrementValue(int32_t field, const TVirtualValue& value, bool appending,
                                         int64_t stored) const {
  if (appending ? !HasValue(value)
                : (VarIsIntegerKind(value.Value) && VarToInt64(value.Value) == stored) ||
                      (VarIsFloatKind(value.Value) && VarToDouble(value.Value) == static_cast<double>(stored)))
    return;
  throw Exception("An autoincrement value cannot be set: the field \"" + GetFieldName(field) +
                  "\" takes its numbers from the table's counter. " + fileName_);
}

void TDBFDBase::WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) {
  const char letter = FieldInfo(field).Letter;
  switch (letter) {
    case 'C': WriteVariantValue(field, true, false, false, value); break;
    case 'B':
    case 'M':
      if (HasValue(value))
        WriteVariantValue(field, false, letter == 'B', false, value);
      else
        WriteMemoReference(field, 0, 0);
      break;
    case 'D': WriteDateValue(field, value); break;
    case 'L': WriteLogicalValue(field, value); break;
    case 'F':
    case 'N': WriteNumberValue(field, value); break;
    default: throw Exception("Unknown type " + LetterText(letter));
  }
}

void TDBFDBase::CheckTextHeld(int32_t field, const Variant& value, bool binary) const {
  const Encoding& encoding = binary ? *Encoding::GetANSI() : TextEncoding();
  const std::string converted = value.Type() == varString ? std::string() : VarToAnsiText(value);
  const std::string& text = value.Type() == varString ? value.AnsiText() : converted;
  // Text arrives as UTF-8: bytes that are none would be kept as they are in a UTF-8 table, where
  // no read passes them, and are no text of any code page either.
  if (!IsWellFormedUtf8(text))
    throw EDBFTextNotHeld("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                          " cannot hold the text given: its bytes are no UTF-8 text.\r\n" + fileName_);
  if (encoding.HoldsText(text)) return;
  // The first character the code page does not hold, for the message.
  std::string character;
  char code[16] = "";
  for (size_t at = 0; at < text.size();) {
    size_t next = at + 1;
    while (next < text.size() && !IsUtf8Start(text, next)) ++next;
    const std::string_view one(text.data() + at, next - at);
    if (!encoding.HoldsText(one)) {
      character.assign(one);
      const std::u16string wide = ConvertToUnicodeString(one);
      const uint32_t point = wide.size() == 2 ? 0x10000 + ((wide[0] - 0xD800u) << 10) + (wide[1] - 0xDC00u)
                                              : (wide.empty() ? 0 : wide[0]);
      std::snprintf(code, sizeof code, "U+%04X", point);
      break;
    }
    at = next;
  }
  const std::string page = binary ? "the ANSI code page " + std::to_string(platform::GetSystemAnsiCodePage()) +
                                        " (a text in a binary field)"
                                  : "the table's code page " + std::to_string(codePage_);
  throw EDBFTextNotHeld("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                        " cannot hold the text given: " + page + " has no character '" + character + "' (" + code +
                        ").\r\n" + fileName_);
}

std::string TDBFDBase::PageTextOfBytes(int32_t field, const Variant& value) const {
  std::vector<uint8_t> data;
  if (value.Type() == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
    if (!blob) RaiseValueNotHeld(field, value);
    data = blob->GetBytes();
  } else if (value.Type() == (varArray | varByte)) {
    data.assign(value.Array()->Data(), value.Array()->Data() + value.Array()->DataSize());
  } else {
    RaiseValueNotHeld(field, value);
  }
  const Encoding& encoding = TextEncoding();
  std::string text = encoding.GetAnsiString(data);
  if (IsWellFormedUtf8(text) && encoding.GetAnsiBytes(text) == data) return text;
  const std::string page = codePage_ != 0 ? "the table's code page " + std::to_string(codePage_) : "UTF-8, the table's text";
  throw EDBFTextNotHeld("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                        " cannot hold the bytes given: they are no text in " + page + ".\r\n" + fileName_);
}

int32_t TDBFDBase::WriteVariantValue(int32_t field, bool inlineValue, bool binary, bool varying,
                                     const TVirtualValue& value) {
  // Bytes for a text field go in as the text they are in the table's code page: bytes that are
  // none would read back as an error or as U+FFFD; a cut ends on a character.
  if (value.ValueType == vvBlob && !binary) {
    TVirtualValue text;
    text.SetAnsiText(PageTextOfBytes(field, value.Value));
    return TDBFDBase::WriteVariantValue(field, inlineValue, binary, varying, text);
  }
  // A number is neither text nor bytes: refused before anything is written, memo file included;
  // so are the digits of one given as a number (beyond 64 bits).
  if (value.ValueType == vvInteger || value.ValueType == vvFloat) RaiseValueNotHeld(field, value.Value);
  if (value.NumberText) {
    Bcd number{};
    RaiseValueNotHeld(field, TryParseDecimalText(VarToAnsiText(value.Value), number, u'.', u'\0')
                                 ? VarFMTBcdCreate(number)
                                 : value.Value);
  }
  const bool text = value.ValueType == vvText || value.ValueType == vvAnsiText || value.ValueType == vvWideText;
  if (text) CheckTextHeld(field, value.Value, binary);
  if (!inlineValue) return WriteMemoValue(field, binary, value);
  std::span<uint8_t> bytes = FieldBytes(field);
  std::fill(bytes.begin(), bytes.end(), ' ');
  auto mismatch = [&] { RaiseValueNotHeld(field, value.Value); };
  size_t stored = 0;
  auto copy = [&](const uint8_t* data, size_t count) {
    stored = std::min(count, bytes.size());
    if (stored != 0) std::memcpy(bytes.data(), data, stored);  // no bytes may come without a buffer
  };
  switch (value.ValueType) {
    case vvNull: break;
    case vvText:
    case vvAnsiText:
    case vvWideText:
      if (binary) {
        TBytes ansi = Encoding::GetANSI()->GetAnsiBytes(VarToAnsiText(value.Value));
        copy(ansi.data(), ansi.size());
      } else {
        stored = EncodeTextCut(TextEncoding(), VarToAnsiText(value.Value), bytes);
      }
      break;
    case vvBlob: {
      const Variant& v = value.Value;
      if (v.Type() == varSharedObject) {
        auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
        if (!blob) mismatch();
        std::vector<uint8_t> data = blob->GetBytes();
        copy(data.data(), data.size());
      } else if (v.Type() == (varArray | varByte)) {
        copy(v.Array()->Data(), v.Array()->DataSize());
      } else {
        mismatch();
      }
      break;
    }
    default: mismatch(); break;
  }
  if (varying && stored < bytes.size()) bytes.back() = static_cast<uint8_t>(stored);
  return static_cast<int32_t>(stored);
}

void TDBFDBase::WriteMemoReference(int32_t field, uint32_t block, uint32_t length) {
  std::span<uint8_t> bytes = FieldBytes(field);
  std::fill(bytes.begin(), bytes.end(), ' ');
  if (block == 0) return;
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, block).ptr;
  size_t n = static_cast<size_t>(end - digits);
  if (n > bytes.size()) RaiseInvalidData(field);
  std::memcpy(bytes.data() + bytes.size() - n, digits, n);
}

void TDBFDBase::WriteDateValue(int32_t field, const TVirtualValue& value) {
  std::span<uint8_t> bytes = FieldBytes(field);
  std::fill(bytes.begin(), bytes.end(), ' ');
  if (!HasValue(value)) return;
  std::string digits;
  double days;
  if (value.Value.Type() == varDate) {
    digits = DateDigits(value.Value.AsDouble());
  } else if (JulianDayOfValue(field, value.Value, true, days)) {
    digits = DateDigits(days);
  } else if (!VarIsText(value.Value)) {
    // Bytes are no date.
    RaiseValueNotHeld(field, value.Value);
  } else {
    // YYYY-MM-DD or YYYYMMDD of a valid date; only a time the date-time fields read may follow
    // ("2020-01-05 12:30"). No sign: "-0001-05-06" is no date of year 1.
    const std::string text(TrimControlChars(VarToAnsiText(value.Value)));
    const std::string_view t = text;
    const bool dashed = t.size() >= 10 && t[4] == '-' && t[7] == '-';
    digits = dashed ? std::string(t.substr(0, 4)) + std::string(t.substr(5, 2)) + std::string(t.substr(8, 2))
                    : std::string(t.substr(0, std::min<size_t>(8, t.size())));
    const std::string_view rest = t.substr(std::min(t.size(), size_t{dashed ? 10u : 8u}));
    bool ok = digits.size() == 8 && digits.find_first_not_of("0123456789") == std::string::npos;
    double date;
    if (ok) {
      auto number = [&](size_t from, size_t count) {
        uint16_t n = 0;
        for (size_t i = from; i < from + count; ++i) n = static_cast<uint16_t>(n * 10 + (digits[i] - '0'));
        return n;
      };
      ok = TryEncodeDateDays(number(0, 4), number(4, 2), number(6, 2), date);
    }
    if (!ok || (!rest.empty() && rest[0] != ' ' && rest[0] != 'T')) RaiseInvalidData(field);
    if (!rest.empty()) ParseDateTime(IsoDateOfDigits(digits) + std::string(rest), field);
  }
  std::memcpy(bytes.data(), digits.data(), std::min(digits.size(), bytes.size()));
}

void TDBFDBase::WriteLogicalValue(int32_t field, const TVirtualValue& value) {
  std::span<uint8_t> bytes = FieldBytes(field);
  std::fill(bytes.begin(), bytes.end(), ' ');
  if (!HasValue(value)) return;
  bool b = VarToBoolean(value.Value);
  bool yesNo = FieldInfo(field).LogicalStyle == lsYesNo;
  bytes[0] = static_cast<uint8_t>(b ? (yesNo ? 'Y' : 'T') : (yesNo ? 'N' : 'F'));
}

void TDBFDBase::StoreFieldText(int32_t field, std::string_view text) {
  std::span<uint8_t> bytes = FieldBytes(field);
  std::memcpy(bytes.data() + bytes.size() - text.size(), text.data(), text.size());
}

void TDBFDBase::WriteNumberValue(int32_t field, const TVirtualValue& value) {
  std::span<uint8_t> bytes = FieldBytes(field);
  std::fill(bytes.begin(), bytes.end(), ' ');
  if (!HasValue(value)) return;
  // Whole numbers beyond 64 bits too, digit for digit: they read back as they are.
  StoreFieldText(field, FixedNumberText(field, value.Value, bytes.size(), FieldInfo(field).Decimals));
}

int64_t TDBFDBase::CurrencyUnits(int32_t field, const Variant& value) const {
  if (value.Type() == varCurrency) return value.AsCurrency().units;
  // Ten-thousandths from the exact decimal digits, never through a double's rounding.
  std::string text = FixedNumberText(field, value, 48, 4);
  text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
  int64_t units;
  bool overflow;
  if (!TryParseDecimalInt64(text, units, overflow))
    throw EDBFValueOutOfRange("Value " + VarToAnsiText(value) + " does not fit the currency field \"" +
                              GetFieldName(field) + "\".\r\n" + fileName_);
  return units;
}

int32_t TDBFDBase::WholeNumber(int32_t field, const Variant& value) const {
  // An integer, or a whole double, is its own number (FixedNumberText would give its digits).
  int64_t integer;
  if (!IsStringVarType(value.Type()) && TryExactInteger(value, integer)) {
    if (integer < INT32_MIN || integer > INT32_MAX) RaiseValueNotHeld(field, value);
    return static_cast<int32_t>(integer);
  }
  std::string text;
  try {
    text = FixedNumberText(field, value, 24, 0);
  } catch (const EDBFValueOutOfRange&) {
    RaiseValueNotHeld(field, value);
  }
  int64_t number;
  bool overflow;
  if (!TryParseDecimalInt64(text, number, overflow) || number < INT32_MIN || number > INT32_MAX)
    RaiseValueNotHeld(field, value);
  return static_cast<int32_t>(number);
}

double TDBFDBase::DoubleOfValue(int32_t field, const Variant& value) const {
  double d;
  if (IsStringVarType(value.Type())) {
    const std::string text(TrimControlChars(VarToAnsiText(value)));
    if (!TryParseFloatText(text, d, u'.', u',') || (std::isfinite(d) && !IsDecimalNumberText(text)))
      RaiseValueNotHeld(field, value);
  } else {
    d = VarToDouble(value);
  }
  if (std::isnan(d)) RaiseValueNotHeld(field, value);
  return d;
}

std::string TDBFDBase::FixedNumberText(int32_t field, const Variant& value, size_t width, int32_t decimals) const {
  // Exact decimal digits of the value: integers and decimal text as given, a double by its
  // shortest round-trip form (the digits the caller wrote).
  DecimalDigits number;
  int64_t integer;
  bool ok;
  if (TryExactInteger(value, integer)) {
    ok = DecimalDigitsOfInteger(integer, number);
  } else if (VarIsFMTBcd(value)) {
    ok = ParseDecimalDigits(BcdToText(VarToBcd(value), u'.'), number);
  } else if (IsStringVarType(value.Type())) {
    // Text is a number only in decimal notation with "." (no "1,500", "e5" or "."): as SQLite reads it.
    const std::string text(TrimControlChars(VarToAnsiText(value)));
    if (!IsDecimalNumberText(text)) RaiseValueNotHeld(field, value);
    ok = ParseDecimalDigits(text, number);
    if (!ok) {
      double d;
      ok = TryParseFloatText(text, d, u'.', u',') && DecimalDigitsOfDouble(d, number);
    }
  } else {
    ok = DecimalDigitsOfDouble(VarToDouble(value), number);
  }
  std::string text;
  if (ok) text = RoundedFixedText(number, decimals < 0 ? 0 : decimals);
  // "0.5" in a field of three: ".50", as the xBase programs write it.
  if (ok && text.size() > width) {
    const size_t zero = text[0] == '-' ? 1 : 0;
    if (text.size() == width + 1 && text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
  }
  if (!ok || text.size() > width) {
    throw EDBFValueOutOfRange("Value " + VarToAnsiText(value) + " does not fit the field \"" + GetFieldName(field) + "\" (" +
                              std::string(1, FieldInfo(field).Letter) + " " + std::to_string(width) + "," +
                              std::to_string(decimals) + ").\r\n" + fileName_);
  }
  return text;
}

}  // namespace zbx
