// Comparison of stored field values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "foundation/bcd.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/currency_text.h"
#include "foundation/data.h"
#include "foundation/date_time_format.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/float_text.h"
#include "foundation/marshal.h"
#include "foundation/memory_utils.h"
#include "foundation/sql_timestamp.h"
#include "foundation/utf_text.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_object.h"
#include "foundation/vector_value.h"
#include "foundation/decimal_text.h"
#include "platform/case_map.h"
#include "platform/collation.h"

namespace zbx {

namespace {

// Two day counts whose difference is at most this compare equal in CompareDayCounts. So 100.5 and
// 100.5 plus 1e-8 give 0, while values a full millisecond apart (about 1.157e-8 days) give -1 or
// 1.
constexpr double kDateTimeTolerance = 1.15e-8;  // just under one millisecond, in days

// Raised whenever a value's code has no text reading that a string key could be compared with.
[[noreturn]] void RaiseCannotConvert() { throw EConvertError("Cannot convert type"); }

bool IsString8(DataType t) { return t == dtString || t == dtExtString; }
bool IsString16(DataType t) { return t == dtWideString || t == dtExtWideString; }
bool IsDateType(DataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }
// Relies on the vector and sparse-vector codes being numbered without gaps from 42 to 54.
bool IsVectorType(DataType t) { return t >= dtVectorVariant && t <= dtSparseVectorUInt8; }

// Folds the raw sign of memcmp or of an object's comparer into -1, 0 or 1.
int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

template <typename T>
int CompareScalar(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;  // equal, or unordered (NaN)
}

// An integer slot read with its own width and signedness.
__int128 ReadInteger(const void* p, DataType t) {
  const auto* b = static_cast<const uint8_t*>(p);
  switch (t) {
    case dtInt8:
      // The byte is sign-extended, so 0xFF reads as -1 here and as 255 under dtUInt8.
      return int8_t(b[0]);
    case dtUInt8:
      return b[0];
    case dtInt16:
      return LoadLE<int16_t>(p);
    case dtUInt16:
      return LoadLE<uint16_t>(p);
    case dtInt32:
      return LoadLE<int32_t>(p);
    case dtUInt32:
      return LoadLE<uint32_t>(p);
    case dtInt64:
      return LoadLE<int64_t>(p);
    default:  // dtUInt64
      return LoadLE<uint64_t>(p);
  }
}

// The text of a heap-held or in-record 8-bit value of `len` bytes; nil heap references are
// empty. A length below 1 reads up to the 0 terminator.
std::string_view Text8(const void* value, int32_t len, DataType t) {
  // Only dtExtString follows the stored heap pointer; any other code, dtGuid included, reads the
  // bytes in place.
  const char* p = t == dtExtString ? LoadPtr<const char>(value) : static_cast<const char*>(value);
  if (!p) return {};
  if (len < 1) return std::string_view(p);
  return std::string_view(p, size_t(len));
}

// The same up to the first 0 within the length.
std::string_view Text8Z(const void* value, int32_t len, DataType t) {
  std::string_view s = Text8(value, len, t);
  // Even with an explicit length, an embedded 0 still ends the text: "abc", 0, "xy" of length 6
  // gives "abc".
  size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

// UTF-16 units copied out of a (possibly odd-aligned) slot or heap buffer.
std::u16string Text16(const void* value, int32_t len, DataType t) {
  // The heap pointer is followed only for dtExtWideString. The bytes are copied rather than viewed
  // because the slot need not be aligned for char16_t.
  const uint8_t* p = t == dtExtWideString ? LoadPtr<const uint8_t>(value) : static_cast<const uint8_t*>(value);
  if (!p) return {};
  if (len < 1) {
    len = 0;
    while (LoadLE<char16_t>(p + 2 * size_t(len)) != 0) ++len;
  }
  std::u16string s(size_t(len), u'\0');
  std::memcpy(s.data(), p, 2 * size_t(len));
  return s;
}

// The span views the data without copying; a nil heap pointer or a length below 1 gives an empty
// span.
std::span<const uint8_t> Bytes(const void* value, int32_t len, DataType t) {
  const uint8_t* p = t == dtExtVarBytes ? LoadPtr<const uint8_t>(value) : static_cast<const uint8_t*>(value);
  if (!p || len < 1) return {};
  return {p, size_t(len)};
}

std::string TrimCopyA(std::string_view s) {
  std::string out;
  TrimTrailingCopyA(out, s.data(), int32_t(s.size()));
  return out;
}

std::u16string TrimCopyW(const std::u16string& s) {
  std::u16string out;
  TrimTrailingCopyW(out, s.data(), int32_t(s.size()));
  return out;
}

// Three modes. coPartialCompare asks whether a occurs anywhere in b and answers 0 or 1, never -1:
// a {2,3} in b {1,2,3} gives 0. coPartialKey compares a with the first a.size() bytes of b, and a
// b shorter than a gives 1. Otherwise the bytes are compared lexicographically, and when one is a
// prefix of the other the shorter sorts first: {1,2} before {1,2,0}.
int ByteCompare(std::span<const uint8_t> a, std::span<const uint8_t> b, TCompareOptions options) {
  const size_t l1 = a.size(), l2 = b.size();
  if (options & coPartialCompare) {
    if (l2 < l1) return 1;
    for (size_t i = 0; i + l1 <= l2; ++i)
      if (l1 == 0 || std::memcmp(a.data(), b.data() + i, l1) == 0) return 0;
    return 1;
  }
  if (options & coPartialKey) {
    if (l2 < l1) return 1;
    int c = l1 ? std::memcmp(a.data(), b.data(), l1) : 0;
    return Sign(c);
  }
  const size_t n = std::min(l1, l2);
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return Sign(c);
  return CompareScalar(l1, l2);
}

platform::CollationStrength Strength(TCompareOptions options) {
  return (options & coCaseInsensitive) ? platform::CollationStrength::IgnoreCase
                                       : platform::CollationStrength::CaseSensitive;
}

// memcmp orders bytes as unsigned values, so bytes of 0x80 and above sort after ASCII; equal
// prefixes leave the shorter text first.
int OrdinalCompare8(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return Sign(c);
  return CompareScalar(a.size(), b.size());
}

// Orders by raw UTF-16 unit values, so a surrogate pair sorts by its lead unit, not by its code
// point.
int OrdinalCompare16(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return CompareScalar(a.size(), b.size());
}

// The string comparison of an 8-bit key with an 8-bit value.
int StringCompare8(std::string_view s1, std::string_view s2, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (s1.empty()) return 1;
    if (options & coCaseInsensitive) {
      // Both sides are upper-cased in full before the search, since a collation strength does not
      // apply to find.
      std::string u1 = platform::UpperCaseUtf8(s1), u2 = platform::UpperCaseUtf8(s2);
      return u2.find(u1) != std::string::npos ? 0 : 1;
    }
    return s2.find(s1) != std::string_view::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    // An empty key keeps the whole value, so the key is then compared with the whole value.
    size_t n = s1.empty() ? s2.size() : s1.size();
    if (s2.size() < n) return 1;
    s2 = s2.substr(0, n);
  }
  if (options & coOrdinal) return OrdinalCompare8(s1, s2);
  return platform::CompareUtf8(s1, s2, Strength(options));
}

// The string comparison of a UTF-16 key with a UTF-16 value.
int StringCompare16(std::u16string_view s1, std::u16string_view s2, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (s1.empty()) return 1;
    if (options & coCaseInsensitive) {
      std::u16string u1 = platform::UpperCaseWide(s1), u2 = platform::UpperCaseWide(s2);
      return u2.find(u1) != std::u16string::npos ? 0 : 1;
    }
    return s2.find(s1) != std::u16string_view::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    const size_t n = s1.size();
    if (s2.size() < n) return 1;
    s2 = s2.substr(0, n);
  }
  if (options & coOrdinal) return OrdinalCompare16(s1, s2);
  return platform::CompareWide(s1, s2, Strength(options));
}

// A negative value prints through int64_t and any other through uint64_t, so both the most
// negative Int64 and the largest UInt64 print exactly.
std::string IntegerText(const void* p, DataType t) {
  const __int128 v = ReadInteger(p, t);
  if (v < 0) return std::to_string(int64_t(v));
  return std::to_string(uint64_t(v));
}

// The format joins the default short date and long time formats; the ".zzz" part is added only
// when the stamp has nonzero fractions.
std::string SQLTimeStampText(const void* p) {
  TSQLTimeStamp ts;
  // Copied out byte-wise, which reads the slot whatever its alignment.
  std::memcpy(&ts, p, sizeof ts);
  const TFormatSettings& fs = DefaultFormatSettings();
  std::string format = ConvertToAnsiString(fs.ShortDateFormat) + " " + ConvertToAnsiString(fs.LongTimeFormat);
  if (ts.Fractions != 0) format += ".zzz";
  return SQLTimeStampToStr(format, ts);
}

TBlob* SlotBlob(const void* p) { return static_cast<TBlob*>(LoadPtr<TSharedObject>(p)); }

const Variant* SlotVariant(const void* p) {
  // A nil holder gives nullptr, which VariantCompare treats as an empty variant.
  auto* holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(p));
  return holder ? &holder->Value : nullptr;
}

// Texts of field values that string keys are compared with. `answerAtOnce` is set for
// the codes whose key is compared with coCaseInsensitive added and without trimming.
struct ValueText {
  bool ok = true;
  bool answerAtOnce = false;
};

// Writes the text of a non-string value into s2 and returns true. For a code without a text
// reading (byte arrays, vectors and any code not listed) it returns false, and both callers then
// raise the conversion error. answerAtOnce is set only for dtBCD and dtFmtBCD.
bool NonStringText8(const void* v2, int32_t len2, DataType t2, std::string& s2, bool& answerAtOnce) {
  answerAtOnce = false;
  if (IsIntegerCode(t2)) {
    s2 = IntegerText(v2, t2);
  } else if (t2 == dtSingle) {
    // A single is printed with 7 digits and the default decimal separator.
    s2 = FloatToTextDigits(LoadLE<float>(v2), 7, DefaultFormatSettings().DecimalSeparator);
  } else if (t2 == dtFloat || t2 == dtCurrency) {
    s2 = FloatToText(LoadLE<double>(v2));
  } else if (t2 == dtBCD) {
    // dtBCD is stored as an int64 scaled by 10000 and is printed through the currency text
    // routine.
    s2 = CurrencyToText(LoadLE<int64_t>(v2));
    answerAtOnce = true;
  } else if (t2 == dtFmtBCD) {
    Bcd b;
    std::memcpy(&b, v2, sizeof b);
    s2 = BcdToText(b);
    answerAtOnce = true;
  } else if (t2 == dtDate) {
    s2 = FormatDateTimeText("ddddd", LoadLE<double>(v2));
  } else if (t2 == dtTime) {
    s2 = FormatDateTimeText("tt", LoadLE<double>(v2));
  } else if (t2 == dtDateTime) {
    s2 = FormatDateTimeText("c", LoadLE<double>(v2));
  } else if (t2 == dtSQLTimeStamp) {
    s2 = SQLTimeStampText(v2);
  } else if (t2 == dtVariant) {
    const Variant* v = SlotVariant(v2);
    // A nil variant holder gives empty text.
    s2 = v ? VarToAnsiText(*v) : std::string();
  } else {
    (void)len2;
    return false;
  }
  return true;
}

}  // namespace

// Compares an 8-bit key text with a field value of any code by first turning the value into 8-bit
// text. Strings, wide strings, GUIDs, blobs and numeric or date values each take their own
// reading. Trimming applies to the key only when the value is itself text, and hasParent is not
// consulted.
int32_t TData::CompareStrings8(const void* value1, int32_t len1, const void* value2, int32_t len2, DataType type2,
                               bool hasParent, bool trim, TCompareOptions options) {
  (void)hasParent;
  const bool partial = (options & (coPartialKey | coPartialCompare)) != 0;
  std::string s2;
  if (IsString8(type2)) {
    if (!partial && !trim) {
      // Every byte of the values, a 0 byte too ('a\0b' is not 'a\0c', nor 'a\0c' 'a'), as the
      // UTF-16 comparison takes every unit.
      if (options & coOrdinal) return OrdinalCompare8(Text8(value1, len1, dtString), Text8(value2, len2, type2));
      return platform::CompareUtf8(Text8(value1, len1, dtString), Text8(value2, len2, type2), Strength(options));
    }
    // Partial or trimmed 8-bit values are copied so that the trimmed form can be held in s2.
    std::string_view raw = Text8(value2, len2, type2);
    s2 = trim ? TrimCopyA(raw) : std::string(raw);
  } else if (IsString16(type2)) {
    std::u16string w = Text16(value2, len2, type2);
    // The UTF-16 value is trimmed before it is narrowed to 8-bit text.
    s2 = ConvertToAnsiString(trim ? TrimCopyW(w) : w);
  } else if (type2 == dtGuid) {
    // On both sides the GUID text ends at its first 0, and it is always compared
    // case-insensitively, so letter case never matters.
    s2 = std::string(Text8Z(value2, len2, dtGuid));
    return StringCompare8(Text8Z(value1, -1, dtString), s2, options | coCaseInsensitive);
  } else if (IsBlobType(type2)) {
    TBlob* blob = SlotBlob(value2);
    // A nil blob pointer reads as empty text.
    s2 = blob ? blob->GetAsString() : std::string();
  } else {
    bool answerAtOnce = false;
    if (!NonStringText8(value2, len2, type2, s2, answerAtOnce)) RaiseCannotConvert();
    // For BCD values the key is read only up to its terminator, untrimmed, and compared ignoring
    // case.
    if (answerAtOnce) return StringCompare8(Text8Z(value1, -1, dtString), s2, options | coCaseInsensitive);
  }
  std::string_view raw1 = Text8(value1, len1, dtString);
  // The key is trimmed only when the value is text; a numeric value is compared with the key as
  // stored.
  std::string s1 = (trim && (IsString8(type2) || IsString16(type2))) ? TrimCopyA(raw1) : std::string(raw1);
  return StringCompare8(s1, s2, options);
}

// UTF-16 counterpart of CompareStrings8: the key is read from its own slot or heap by type1, and
// the value is turned into UTF-16 text by its code. Vectors are compared through their text, and a
// GUID value raises a conversion error. Other non-string values go through the same 8-bit texts as
// in CompareStrings8 and are then widened.
int32_t TData::CompareStrings16(const void* value1, int32_t len1, DataType type1, const void* value2, int32_t len2,
                                DataType type2, bool hasParent, bool trim, TCompareOptions options) {
  (void)hasParent;
  std::u16string s2;
  auto key = [&](bool trimKey) {
    std::u16string k = Text16(value1, len1, type1);
    return trimKey ? TrimCopyW(k) : k;
  };
  if (IsString16(type2)) {
    std::u16string w = Text16(value2, len2, type2);
    s2 = trim ? TrimCopyW(w) : w;
  } else if (IsString8(type2)) {
    std::string_view raw = Text8(value2, len2, type2);
    // An 8-bit value is trimmed before widening, matching the UTF-16 trim of a wide value.
    s2 = ConvertToUnicodeString(trim ? TrimCopyA(raw) : std::string(raw));
  } else if (IsBlobType(type2)) {
    TBlob* blob = SlotBlob(value2);
    s2 = blob ? blob->GetAsWideString() : std::u16string();
  } else if (IsVectorType(type2)) {
    auto* vector = static_cast<TCRVector*>(LoadPtr<TSharedObject>(value2));
    s2 = vector ? ConvertToUnicodeString(vector->GetAsString()) : std::u16string();
    // Vector text is compared with the untrimmed key, ignoring case.
    return StringCompare16(key(false), s2, options | coCaseInsensitive);
  } else if (type2 == dtGuid) {
    RaiseCannotConvert();
  } else {
    std::string text;
    bool answerAtOnce = false;
    if (!NonStringText8(value2, len2, type2, text, answerAtOnce)) RaiseCannotConvert();
    s2 = ConvertToUnicodeString(text);
    if (answerAtOnce) return StringCompare16(key(false), s2, options | coCaseInsensitive);
  }
  return StringCompare16(key(trim && (IsString8(type2) || IsString16(type2))), s2, options);
}

namespace {

// The ordering of two variants of the same type, or of two numbers.
int VariantOrder(const Variant& a, const Variant& b) {
  const VarType t1 = a.Type(), t2 = b.Type();
  if (t1 <= varNull || t2 <= varNull) return CompareScalar(t1 > varNull, t2 > varNull);
  auto integral = [](VarType t) { return t == varSmallint || t == varInteger || (t >= varShortInt && t <= varUInt64); };
  if (integral(t1) && integral(t2)) {
    auto wide = [](const Variant& v) -> __int128 {
      return v.Type() == varUInt64 ? __int128(v.AsUInt64()) : __int128(VarToInt64(v));
    };
    return CompareScalar(wide(a), wide(b));
  }
  if (t1 == varCurrency && t2 == varCurrency) return CompareScalar(a.AsCurrency().units, b.AsCurrency().units);
  // The boolean case is chosen by the first type only; both sides are read as nonzero words, so
  // false sorts before true.
  if (t1 == varBoolean) return CompareScalar(a.AsBooleanWord() != 0, b.AsBooleanWord() != 0);
  if (t1 == varString && t2 == varString) return platform::CompareUtf8(a.AnsiText(), b.AnsiText());
  if ((t1 == varUString || t1 == varOleStr) && (t2 == varUString || t2 == varOleStr))
    return platform::CompareWide(a.WideText(), b.WideText());
  if (t1 == t2 && t1 >= varFirstCustom && t1 <= varLastCustom) {
    if (const CustomVariantType* custom = FindCustomVariantType(t1)) return custom->Compare(a, b);
  }
  // The double comparison reports two NaN values, or a NaN and a number, as equal.
  return CompareScalar(VarToDouble(a), VarToDouble(b));
}

// The comparison of two held variants.
int VariantCompare(const Variant* a, const Variant* b) {
  const Variant empty;
  const Variant& v1 = a ? *a : empty;
  const Variant& v2 = b ? *b : empty;
  const VarType t1 = v1.Type(), t2 = v2.Type();
  const VarType bytes = varArray | varByte;
  // With a byte array on either side, null sorts first and two nulls are equal. Two byte arrays
  // compare by element count and then by bytes, and a byte array against another type compares by
  // type code.
  if (t1 == bytes || t2 == bytes) {
    if (v1.IsNull() && v2.IsNull()) return 0;
    if (v2.IsNull()) return 1;
    if (v1.IsNull()) return -1;
    if (t1 == bytes && t2 == bytes) {
      const VarArray* x = v1.Array();
      const VarArray* y = v2.Array();
      const size_t n1 = x ? x->ElementCount() : 0, n2 = y ? y->ElementCount() : 0;
      // Element count decides before content, so a one-byte array {9} sorts before a two-byte {1,
      // 2}.
      if (n1 != n2) return n1 < n2 ? -1 : 1;
      const bool d1 = x && x->Data(), d2 = y && y->Data();
      // An array without data sorts before one with data, and two without data are equal.
      if (!d1 || !d2) return d1 == d2 ? 0 : (d1 ? 1 : -1);
      return ByteCompare({x->Data(), n1}, {y->Data(), n2}, 0);
    }
    return CompareScalar(t1, t2);
  }
  if (t1 != t2 && (!IsNumericVarType(t1) || !IsNumericVarType(t2))) {
    // When either side is a string, both are turned into 8-bit text and compared case-sensitively
    // through the collation; otherwise the type codes decide.
    if (IsStringVarType(t1) || IsStringVarType(t2)) return StringCompare8(VarToAnsiText(v1), VarToAnsiText(v2), 0);
    return CompareScalar(t1, t2);
  }
  return VariantOrder(v1, v2);
}

// Whether a value of code `t2` is stored in the form that a key of code `t1` reads.
bool SameStoredForm(DataType t1, DataType t2) {
  auto isDouble = [](DataType t) { return t == dtFloat || t == dtCurrency || t == dtExtended || IsDateType(t); };
  switch (t1) {
    case dtSingle:
    case dtBCD:
    case dtFmtBCD:
    case dtBool:
    case dtSQLTimeStampOffset:
      return t2 == t1;
    case dtFloat:
    case dtCurrency:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return isDouble(t2);
    case dtSQLTimeStamp:  // the first 16 bytes of an offset timestamp are a timestamp
      return t2 == dtSQLTimeStamp || t2 == dtSQLTimeStampOffset;
    default:
      // Any two integer codes match, since each side is read at its own width; no other key code
      // matches here.
      return IsIntegerCode(t1) && IsIntegerCode(t2);
  }
}

// Only keys with these codes are sent to CompareAcrossForms when the value's stored form differs;
// text, byte, blob, variant and vector keys deal with mixed codes in their own branches.
bool IsFixedSizeKey(DataType t) {
  return IsIntegerCode(t) || IsDateType(t) || t == dtSingle || t == dtFloat || t == dtCurrency || t == dtBCD ||
         t == dtFmtBCD || t == dtSQLTimeStamp || t == dtSQLTimeStampOffset || t == dtBool;
}

// For example, 2.0 against 2.0000000001 gives 0, and 2.0 against 2.001 gives -1.
int CompareDayCounts(double a, double b) {
  if (std::fabs(a - b) <= kDateTimeTolerance) return 0;
  return a < b ? -1 : 1;
}

}  // namespace

int32_t TData::CompareAcrossForms(const void* value1, DataType type1, const void* value2, int32_t len2,
                                  DataType type2, bool hasParent) {
  // The value is read in its own form (never past it) and converted to the key's; a value that
  // has no reading in the key's form raises the conversion's error.
  Variant value;
  // A bool value is read as its whole 16-bit word and turned into 0 or 1.
  if (type2 == dtBool)
    value = Variant::FromInteger(LoadLE<uint16_t>(value2) != 0 ? 1 : 0);  // as the integer converters read it
  else
    GetDataAsVariant(value2, uint16_t(std::clamp(len2, 0, 0xFFFF)), type2, 0, hasParent, false, value, false);
  switch (type1) {
    case dtBool:
      // The key's word is tested for nonzero like the value's, so false sorts before true on both
      // sides.
      return CompareScalar(LoadLE<uint16_t>(value1) != 0, VarToBoolean(value));
    case dtFmtBCD: {
      Bcd key;
      std::memcpy(&key, value1, sizeof key);
      return Sign(CompareBcd(key, VarToBcd(value)));
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      // The converted value is compared with the same tolerance as two stored day counts.
      return CompareDayCounts(LoadLE<double>(value1), VarToDateTime(value));
    case dtSQLTimeStamp: {
      TSQLTimeStamp key;
      std::memcpy(&key, value1, sizeof key);
      return CompareSQLTimeStamps(key, VarToSQLTimeStamp(value));
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset key;
      std::memcpy(&key, value1, sizeof key);
      return Sign(CompareSQLTimeStampOffsets(key, VarToSQLTimeStampOffset(value)));
    }
    default: {  // numbers by value
      Variant key;
      // The key is read as a variant and compared by value, so an Int32 key of 5 against a Float
      // value of 5.0 falls to the double comparison and gives 0.
      GetDataAsVariant(value1, 0, type1, 0, hasParent, false, key, false);
      return VariantOrder(key, value);
    }
  }
}

// Compares a key value (value1 of type1) with a field value (value2 of type2) and returns a
// negative, zero or positive number. Fixed-size keys whose value is stored in another form go to
// CompareAcrossForms; otherwise the key's code picks how both slots are read. Lengths matter only
// for text, byte and blob readings, and trimming follows TrimFlag of the field's fixed flag.
int32_t TData::InternalCompareFieldValue(const void* value1, int32_t len1, DataType type1, const void* value2,
                                         int32_t len2, DataType type2, bool hasParent, bool fixed,
                                         TCompareOptions options) {
  const bool trim = TrimFlag(fixed);
  if (IsFixedSizeKey(type1) && !SameStoredForm(type1, type2))
    return CompareAcrossForms(value1, type1, value2, len2, type2, hasParent);
  switch (type1) {
    case dtString:
    case dtExtString:
    case dtGuid: {
      // The 8-bit comparisons read the key in place; a heap key is followed first.
      const char* key = type1 == dtExtString ? LoadPtr<const char>(value1) : static_cast<const char*>(value1);
      static const char emptyText[1] = {0};
      // A nil heap key reads as an empty text of length 0.
      if (!key) key = emptyText, len1 = 0;
      return CompareStrings8(key, len1, value2, len2, type2, hasParent, trim, options);
    }
    case dtWideString:
    case dtExtWideString:
      return CompareStrings16(value1, len1, type1, value2, len2, type2, hasParent, trim, options);
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64: {
      // Each value is read with its own width, so a wide key never reads past a narrow field.
      return CompareScalar(ReadInteger(value1, type1), ReadInteger(value2, type2));
    }
    case dtSingle:
      // A NaN on either side compares equal to anything.
      return CompareScalar(LoadLE<float>(value1), LoadLE<float>(value2));
    case dtFloat:
    case dtCurrency: {
      const double a = LoadLE<double>(value1), b = LoadLE<double>(value2);
      // A float or currency key meets a date value with the date tolerance; two plain numbers are
      // compared exactly.
      if (IsDateType(type2)) return CompareDayCounts(a, b);
      return CompareScalar(a, b);
    }
    case dtBCD:
      // Both values are int64 scaled by the same factor, so integer order is value order.
      return CompareScalar(LoadLE<int64_t>(value1), LoadLE<int64_t>(value2));
    case dtFmtBCD: {
      Bcd a, b;
      std::memcpy(&a, value1, sizeof a);
      std::memcpy(&b, value2, sizeof b);
      // CompareBcd's result is returned without Sign here, unlike the cross-form BCD path.
      return CompareBcd(a, b);
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      return CompareDayCounts(LoadLE<double>(value1), LoadLE<double>(value2));
    case dtSQLTimeStamp: {
      TSQLTimeStamp a, b;
      std::memcpy(&a, value1, sizeof a);
      std::memcpy(&b, value2, sizeof b);
      return CompareSQLTimeStamps(a, b);
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset a, b;
      std::memcpy(&a, value1, sizeof a);
      std::memcpy(&b, value2, sizeof b);
      // As with BCD, the comparer's result is returned without Sign.
      return CompareSQLTimeStampOffsets(a, b);
    }
    case dtBool:  // the whole 16-bit word: 256 is true
      return CompareScalar(LoadLE<uint16_t>(value1) != 0, LoadLE<uint16_t>(value2) != 0);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      std::span<const uint8_t> a = Bytes(value1, len1, type1);
      // The value is followed through the heap only when it is dtExtVarBytes; dtBytes and
      // dtVarBytes values are read in place.
      std::span<const uint8_t> b = Bytes(value2, len2, type2 == dtExtVarBytes ? dtExtVarBytes : dtBytes);
      if (type1 == dtBytes) {
        // Trailing zero bytes of the longer value do not count beyond the shorter length.
        auto trimZeros = [](std::span<const uint8_t>& longer, size_t floor) {
          size_t n = longer.size();
          while (n > floor && longer[n - 1] == 0) --n;
          longer = longer.first(n);
        };
        // Only a dtBytes key trims, and zeros are dropped only down to the shorter length. So
        // {1,2,0,0} equals {1,2}, while {1,0,0} against {1,2} becomes {1,0} and sorts first.
        if (a.size() > b.size())
          trimZeros(a, b.size());
        else if (b.size() > a.size())
          trimZeros(b, a.size());
      }
      // The options are passed through, so the partial modes apply to byte values too.
      return ByteCompare(a, b, options);
    }
    case dtVariant:
      return VariantCompare(SlotVariant(value1), SlotVariant(value2));
    default:
      break;
  }
  if (IsVectorType(type1)) {
    // As the first vector answers it; a missing vector object sorts first.
    auto* a = static_cast<TCRVector*>(LoadPtr<TSharedObject>(value1));
    auto* b = static_cast<TCRVector*>(LoadPtr<TSharedObject>(value2));
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    // The vector's own Compare decides, and Sign folds its result to -1, 0 or 1.
    return Sign(a->Compare(*b));
  }
  if (IsBlobType(type1)) {
    TBlob* blob = SlotBlob(value1);
    // A Unicode blob key is compared as UTF-16 text and any other as 8-bit text, with no trimming
    // either way; a nil blob gives an empty 8-bit key.
    if (blob && blob->GetIsUnicode()) {
      std::u16string key = blob->GetAsWideString();
      return CompareStrings16(key.c_str(), int32_t(key.size()), dtWideString, value2, len2, type2, hasParent, false,
                              options);
    }
    std::string key = blob ? blob->GetAsString() : std::string();
    return CompareStrings8(key.c_str(), int32_t(key.size()), value2, len2, type2, hasParent, false, options);
  }
  throw Exception("Internal error in TData.InternalCompareFieldValuer.\r\nInvalid ValueType: " +
                  std::to_string(type1));
}

// Compares one field across two record buffers. Both values are fetched by the field's layout, and
// nulls are settled before the second value is fetched. The rest goes to InternalCompareFieldValue
// with the field's stored type on both sides. Child fields can hand back buffers that are not
// native to the record, and those are freed on every exit, including when the comparison throws.
int32_t TData::CompareFieldValue(uint8_t* recBuf1, uint8_t* recBuf2, TFieldDesc* field, TCompareOptions options) {
  // native false means ptr was allocated outside the record buffer and must be freed after the
  // comparison.
  struct Value {
    void* ptr = nullptr;
    uint16_t len = 0;
    bool isNull = false;
    bool native = true;
  };
  auto fetch = [&](uint8_t* recBuf, Value& v) {
    if (field->HasParent()) {
      GetChildFieldValue(field, recBuf, v.ptr, v.len, v.isNull, v.native);
      return;
    }
    v.isNull = GetNull(field, recBuf);
    v.ptr = recBuf + field->DataOffset;
    // Only sized fields carry a length; all others keep 0.
    if (field->IsSized()) v.len = SlotLength(field, recBuf);
  };
  auto release = [](Value& v) {
    // Native pointers point into the record buffer and are not freed here.
    if (!v.native && v.ptr) Marshal::FreeHGlobal(v.ptr);
    v.ptr = nullptr;
  };
  Value a, b;
  fetch(recBuf1, a);
  int32_t result;
  try {
    // The second buffer's null flag is read directly, so a null second value is never fetched.
    const bool secondNull = field->HasParent() ? GetChildFieldIsNull(field, recBuf2) : GetNull(field, recBuf2);
    if (a.isNull || secondNull) {
      // A null sorts before any value: null against 5 gives -1, and two nulls give 0.
      result = a.isNull == secondNull ? 0 : (a.isNull ? -1 : 1);
    } else {
      fetch(recBuf2, b);
      const DataType t = StoredType(field);
      result = InternalCompareFieldValue(a.ptr, a.len, t, b.ptr, b.len, t, field->HasParent(), field->Fixed, options);
    }
  } catch (...) {
    release(a);
    release(b);
    // Both buffers are freed before the exception is rethrown; b is still empty if the throw came
    // before its fetch.
    throw;
  }
  release(a);
  release(b);
  return result;
}

}  // namespace zbx
