// The code of vector_value.h: the element store of a vector: Count elements of ElementSize bytes each. Used by the
// foundation and the SQL engine.
#include "foundation/vector_value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <typeinfo>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "foundation/single_narrowing.h"
#include "foundation/variant_convert.h"

namespace zbx {

// ---- half precision ----

uint16_t SingleToHalf(float value) {
  // The float's raw bits; a bits value of 0 is only +0.0, while -0.0 falls through to the
  // underflow branch below and also comes out as 0.
  uint32_t bits = std::bit_cast<uint32_t>(value);
  if (bits == 0) return 0;
  // Moves the sign from bit 31 of the single to bit 15 of the half.
  uint32_t sign = (bits >> 16) & 0x8000;
  int32_t exponent = int32_t((bits >> 23) & 0xFF);
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF)  // infinity or NaN: the top mantissa bits survive
    return uint16_t(sign | 0x7C00 | (mantissa >> 13));
  // Rebias from the single's 127 to the half's 15: 1.0f has exponent 127 and gets e = 15.
  int32_t e = exponent - 127 + 15;
  if (e <= 0) {
    if (e < -10) return 0;  // too small even for a subnormal; the sign goes too
    // Restores the implicit leading 1 and shifts right by 1 - e, so e = 0 shifts by one place and
    // the result is a half subnormal once the low 13 bits are dropped.
    mantissa = (mantissa | 0x800000) >> (1 - e);
    // Rounds half up at bit 12, the first bit the shift by 13 drops; adding 0x2000 adds one unit
    // to the kept part.
    if (mantissa & 0x1000) mantissa += 0x2000;
    return uint16_t(sign | (mantissa >> 13));
  }
  // 0x1000 is half of the lowest kept unit, so the magnitude is rounded half up before the low 13
  // bits are dropped.
  mantissa += 0x1000;
  if (mantissa & 0x800000) {  // the rounding carried out of the mantissa
    mantissa = 0;
    ++e;
  }
  // Exponent 31 is reserved for infinity and NaN, so overflow gives signed infinity: 65520.0f has
  // e = 30, its rounding carries, e becomes 31 and the result is infinity.
  if (e > 30) return uint16_t(sign | 0x7C00);
  return uint16_t(sign | (uint32_t(e) << 10) | (mantissa >> 13));
}

float HalfToSingle(uint16_t half) {
  // The half's sign goes to bit 31; the 5 exponent bits and 10 mantissa bits are taken apart
  // below.
  uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      // A half subnormal is mantissa times 2^-24; each shift that brings the top bit to 0x400
      // lowers the exponent by one. For mantissa 0x200 (2^-15) one shift gives e = 112, and
      // 2^(112-127) = 2^-15.
      int32_t e = 113;
      while (!(mantissa & 0x400)) {
        mantissa <<= 1;
        --e;
      }
      mantissa &= 0x3FF;
      bits = sign | (uint32_t(e) << 23) | (mantissa << 13);
    }
  } else if (exponent == 31) {
    // Infinity and NaN keep their mantissa bits, widened to the top of the single's 23.
    bits = sign | 0x7F800000 | (mantissa << 13);
  } else {
    // 112 = 127 - 15 rebiases a normal half exponent to the single's bias.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

namespace {

[[noreturn]] void InvalidFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void InvalidInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Fixed notation with `decimals` fraction digits: the value is taken to 18 significant
// digits, then rounded half away from zero at the last digit shown.
std::string FormatFixed(double value, int32_t decimals, char decimalSeparator) {
  // NaN and infinity ignore `decimals` and have fixed texts.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  decimals = std::clamp(decimals, 0, 18);
  // signbit counts -0.0 as negative; the zero test further down keeps "-0" from appearing.
  bool negative = std::signbit(value);
  std::string digits;  // significant digits; value = 0.digits * 10^(exponent + 1)
  int32_t exponent = 0;
  if (value != 0) {
    char buffer[40];
    // %.17e prints one digit before the point and 17 after: 18 significant digits. 0.125 prints as
    // 1.25000000000000000e-01, which gives digits "125000..." and exponent -1.
    std::snprintf(buffer, sizeof buffer, "%.17e", std::fabs(value));
    for (const char* p = buffer; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits += *p;
    // A zero value skips this, leaving digits empty and exponent 0, so every shown position pads
    // with '0'.
    exponent = std::atoi(std::strchr(buffer, 'e') + 1);
  }
  // Keep the digits down to 10^-decimals, rounding at the first one dropped.
  int64_t keep = int64_t(exponent) + 1 + decimals;
  // keep counts the digits down to 10^-decimals. For 0.125 with 2 decimals keep = -1 + 1 + 2 = 2,
  // digits[2] is '5', "12" rounds up to "13", giving 0.13; the digits are of the magnitude, so
  // this rounds half away from zero.
  if (keep < int64_t(digits.size())) {
    // A negative keep means the first dropped digit lies left of all significant digits and is
    // zero, so there is no rounding up. keep = 0 rounds on digits[0]: for 0.006 with 2 decimals
    // digits become empty and the carry below inserts "1" at exponent -2, giving "0.01".
    bool up = keep >= 0 && digits[size_t(keep)] >= '5';
    digits.resize(size_t(std::max<int64_t>(keep, 0)));
    if (up) {
      int64_t i = int64_t(digits.size()) - 1;
      for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
      if (i >= 0) {
        ++digits[size_t(i)];
      } else {
        // A carry past the first digit adds a new leading 1: 9.996 with 2 decimals becomes
        // "10.00".
        digits.insert(digits.begin(), '1');
        ++exponent;
      }
    }
  }
  // Integral part: digits at positions 0..exponent; fraction after it.
  std::string integral, fraction;
  // Positions past the 18 digits pad with '0' for large values; a negative exponent runs no
  // iteration and leaves "0".
  for (int64_t pos = 0; pos <= exponent; ++pos) integral += pos < int64_t(digits.size()) ? digits[size_t(pos)] : '0';
  if (integral.empty()) integral = "0";
  for (int64_t k = 1; k <= decimals; ++k) {
    int64_t pos = exponent + k;
    // Negative positions are the zeros between the point and the first significant digit.
    fraction += (pos >= 0 && pos < int64_t(digits.size())) ? digits[size_t(pos)] : '0';
  }
  // A result that rounds to all zeros drops the sign: -0.001 with 2 decimals gives "0.00".
  bool zero = integral.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos;
  std::string text = (negative && !zero) ? "-" : "";
  text += integral;
  if (decimals > 0) {
    text += decimalSeparator;
    text += fraction;
  }
  return text;
}

double ParseFloat(std::string_view text, const TFormatSettings& settings) {
  double value;
  // Reads with the settings' decimal and thousand separators; text that does not read raises
  // EConvertError quoting it.
  if (!TryParseFloatText(text, value, settings.DecimalSeparator, settings.ThousandSeparator)) InvalidFloat(text);
  return value;
}

int64_t ParseInteger(std::string_view text) {
  int64_t value;
  if (!TryParseIntegerText(text, value)) InvalidInteger(text);
  return value;
}

// Integer elements take only values they can hold.
template <typename T>
T CheckedElement(int64_t value) {
  // Both bounds are compared in 64 bits, so a Byte element refuses 256 and -1 with ERangeError.
  if (value < int64_t(std::numeric_limits<T>::min()) || value > int64_t(std::numeric_limits<T>::max()))
    throw ERangeError("Range check error");
  return T(value);
}

int CompareFloat(double a, double b, double epsilon) {
  // Absolute tolerance: values within epsilon of each other are equal whatever their size.
  if (a == b || std::fabs(a - b) <= epsilon) return 0;
  return a < b ? -1 : 1;  // a NaN answers 1 both ways
}

// Swaps two elements of `size` bytes. An index beyond the end lengthens the store first, so
// that no element address is taken before the store moves.
void SwapElementBytes(TCRVectorValue& values, int32_t i, int32_t j, int32_t size) {
  values.GetItemPtr(std::max(i, j));
  uint8_t* a = values.GetItemPtr(i);
  std::swap_ranges(a, a + size, values.GetItemPtr(j));
}

// Element `index` of another store of the same kind.
template <typename T>
T OtherItem(const TCRVectorValue& other, int32_t index) {
  // No bounds check: the index must be below the other store's Count, which Compare ensures by
  // matching counts first.
  return LoadLE<T>(other.GetData().data() + size_t(index) * sizeof(T));
}

template <typename T>
int CompareInteger(T a, T b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

template <class T>
std::unique_ptr<TCRVectorValue> MakeValues(TCRVector* owner) {
  // A factory of the TCRVectorValueClass signature; GetValueClass returns one per element type.
  return std::make_unique<T>(owner);
}

}  // namespace

// ---- TCRVectorValue ----

void TCRVectorValue::SetCount(int32_t n) {
  // A matching count returns before the negative check; a negative n that differs raises
  // ERangeError.
  if (n == Count) return;
  if (n < 0) throw ERangeError("Range check error");
  // Growth fills with zero bytes and shrinking drops the tail; the size is computed in size_t so n
  // times ElementSize cannot overflow 32 bits.
  Data.resize(size_t(n) * size_t(ElementSize), 0);
  Count = n;
}

// The base store has no element type: reads give an empty string or variant and writes are
// ignored.
std::string TCRVectorValue::GetItemAsString(int32_t) { return std::string(); }
void TCRVectorValue::SetItemAsString(int32_t, std::string_view) {}
Variant TCRVectorValue::GetItemAsVariant(int32_t) { return Variant(); }
void TCRVectorValue::SetItemAsVariant(int32_t, const Variant&) {}

void TCRVectorValue::SetBytes(const void* p, int64_t byteCount) {
  // The count must be a non-negative multiple of ElementSize: 12 bytes of 4-byte elements give 3
  // elements, 10 bytes raise.
  if (byteCount < 0 || byteCount % ElementSize != 0) throw Exception("Invalid bytes number");
  if (byteCount / ElementSize > INT32_MAX) throw Exception("Invalid bytes number");
  // A null pointer empties the store whatever byteCount passed the checks.
  if (!p) {
    SetCount(0);
    return;
  }
  SetCount(int32_t(byteCount / ElementSize));
  // Skipped for zero bytes, where the empty Data may have no buffer.
  if (byteCount > 0) std::memcpy(Data.data(), p, size_t(byteCount));
}

// Descendants provide swapping and element comparison; the base raises EAbstractError.
void TCRVectorValue::SwapItems(int32_t, int32_t) { throw EAbstractError("Abstract Error"); }

int TCRVectorValue::CompareItem(const TCRVectorValue&, int32_t) const { throw EAbstractError("Abstract Error"); }

uint8_t* TCRVectorValue::GetItemPtr(int32_t index) {
  if (index < 0) throw ERangeError("Range check error");
  // The returned pointer stays valid only until Data next changes size; a later growing call can
  // move it.
  if (index >= Count) SetCount(index + 1);
  if (Count == 0) return nullptr;
  return Data.data() + size_t(index) * size_t(ElementSize);
}

void TCRVectorValue::InsertItem(int32_t index) {
  // index == Count appends; the new element is all zero bytes.
  if (index < 0 || index > Count) throw ERangeError("Range check error");
  Data.insert(Data.begin() + ptrdiff_t(index) * ElementSize, size_t(ElementSize), 0);
  ++Count;
}

void TCRVectorValue::DeleteItem(int32_t index) {
  if (index < 0 || index >= Count) throw ERangeError("Range check error");
  // Later elements move down one place.
  auto at = Data.begin() + ptrdiff_t(index) * ElementSize;
  Data.erase(at, at + ElementSize);
  --Count;
}

int TCRVectorValue::Compare(const TCRVectorValue& other) const {
  // Elements are read as this store's type: stores of another kind do not compare.
  if (typeid(*this) != typeid(other) || ElementSize != other.ElementSize) throw Exception("Invalid compare type");
  // Length decides first: any 3-element store is greater than any 2-element one.
  if (Count != other.Count) return Count > other.Count ? 1 : -1;
  for (int32_t i = 0; i < Count; ++i)
    if (int r = CompareItem(other, i)) return r;
  return 0;
}

void TCRVectorValue::AssignTo(TCRVectorValue& dest) const {
  // Goes through dest's own SetBytes, which checks the byte count against dest's element size.
  dest.SetBytes(Data.data(), int64_t(Count) * ElementSize);
}

// ---- element types ----

namespace {

std::string FloatElementText(double value, const TCRVector& owner) {
  // Uses the owner's FloatDecimals and its decimal separator cut down to one char.
  return FormatFixed(value, owner.FloatDecimals, char(owner.FormatSettings.DecimalSeparator));
}

// A float element takes what rounds to a finite single.
float NarrowedElement(double value) {
  float single;
  if (!TryNarrowToSingle(value, single)) throw ERangeError("Range check error");
  return single;
}

}  // namespace

struct HalfElement {
  using Stored = uint16_t;
  static std::string ToText(Stored v, const TCRVector& owner) { return FloatElementText(HalfToSingle(v), owner); }
  static Stored FromText(std::string_view text, const TCRVector& owner) {
    // The text is read as a double and narrowed to float; values beyond the half range become
    // infinity in SingleToHalf instead of raising.
    return SingleToHalf(float(ParseFloat(text, owner.FormatSettings)));
  }
  static Variant ToVariant(Stored v) { return Variant::FromWord(v); }  // the raw pattern
  // Takes the variant as a 16-bit word, the raw pattern ToVariant gives out.
  static Stored FromVariant(const Variant& value) { return VarAsType(value, varWord).AsWord(); }
  static int Compare(Stored x, Stored y) {
    const float a = HalfToSingle(x), b = HalfToSingle(y);
    // A NaN on either side counts as equal to the other value.
    if (std::isnan(a) || std::isnan(b)) return 0;
    if (a == b) return 0;  // also +0 against -0
    return a < b ? -1 : 1;
  }
};

struct SingleElement {
  using Stored = float;
  static std::string ToText(Stored v, const TCRVector& owner) { return FloatElementText(v, owner); }
  static Stored FromText(std::string_view text, const TCRVector& owner) {
    return NarrowedElement(ParseFloat(text, owner.FormatSettings));
  }
  // The variant carries the single widened to double.
  static Variant ToVariant(Stored v) { return Variant::FromDouble(v); }
  static Stored FromVariant(const Variant& value) { return VarAsType(value, varSingle).AsSingle(); }
  // Absolute tolerance of 1.19E-7: 1E-8 and 5E-8 compare equal.
  static int Compare(Stored a, Stored b) { return CompareFloat(a, b, 1.19E-7); }
};

struct DoubleElement {
  using Stored = double;
  static std::string ToText(Stored v, const TCRVector& owner) { return FloatElementText(v, owner); }
  static Stored FromText(std::string_view text, const TCRVector& owner) {
    return ParseFloat(text, owner.FormatSettings);
  }
  static Variant ToVariant(Stored v) { return Variant::FromDouble(v); }
  static Stored FromVariant(const Variant& value) { return VarToDouble(value); }
  // Absolute tolerance of 2.22E-16, the same for large and small values.
  static int Compare(Stored a, Stored b) { return CompareFloat(a, b, 2.22E-16); }
};

struct ShortIntElement {
  using Stored = int8_t;
  // to_string promotes int8_t to int, so the number prints, not a character.
  static std::string ToText(Stored v, const TCRVector&) { return std::to_string(v); }
  // Text must be an integer from -128 to 127, else EConvertError or ERangeError.
  static Stored FromText(std::string_view text, const TCRVector&) { return CheckedElement<Stored>(ParseInteger(text)); }
  static Variant ToVariant(Stored v) { return Variant::FromShortInt(v); }
  static Stored FromVariant(const Variant& value) { return VarAsType(value, varShortInt).AsShortInt(); }
  static int Compare(Stored a, Stored b) { return CompareInteger(a, b); }
};

struct ByteElement {
  using Stored = uint8_t;
  static std::string ToText(Stored v, const TCRVector&) { return std::to_string(v); }
  // Text must be an integer from 0 to 255.
  static Stored FromText(std::string_view text, const TCRVector&) { return CheckedElement<Stored>(ParseInteger(text)); }
  static Variant ToVariant(Stored v) { return Variant::FromByte(v); }
  static Stored FromVariant(const Variant& value) { return VarAsType(value, varByte).AsByte(); }
  static int Compare(Stored a, Stored b) { return CompareInteger(a, b); }
};

// ---- element classes ----

template <class E>
TCRTypedVectorValue<E>::TCRTypedVectorValue(TCRVector* owner)
    : TCRVectorValue(owner, int32_t(sizeof(typename E::Stored))) {}

template <class E>
std::string TCRTypedVectorValue<E>::GetItemAsString(int32_t index) {
  // Reads through GetItemPtr, so reading past Count lengthens the store with zero elements.
  return E::ToText(LoadLE<typename E::Stored>(GetItemPtr(index)), *Owner);
}

template <class E>
void TCRTypedVectorValue<E>::SetItemAsString(int32_t index, std::string_view text) {
  const typename E::Stored v = E::FromText(text, *Owner);  // read before the store may grow
  StoreLE<typename E::Stored>(GetItemPtr(index), v);
}

template <class E>
Variant TCRTypedVectorValue<E>::GetItemAsVariant(int32_t index) {
  return E::ToVariant(LoadLE<typename E::Stored>(GetItemPtr(index)));
}

template <class E>
void TCRTypedVectorValue<E>::SetItemAsVariant(int32_t index, const Variant& value) {
  // As in SetItemAsString, the value is converted before GetItemPtr, so a failed conversion leaves
  // the store unchanged.
  const typename E::Stored v = E::FromVariant(value);
  StoreLE<typename E::Stored>(GetItemPtr(index), v);
}

template <class E>
void TCRTypedVectorValue<E>::SwapItems(int32_t i, int32_t j) {
  SwapElementBytes(*this, i, j, ElementSize);
}

template <class E>
int TCRTypedVectorValue<E>::CompareItem(const TCRVectorValue& other, int32_t index) const {
  using Stored = typename E::Stored;
  // ItemPtr is unchecked; Compare has already matched the counts.
  return E::Compare(LoadLE<Stored>(ItemPtr(index)), OtherItem<Stored>(other, index));
}

// The element structs are defined only here, so these instantiations serve the extern declarations
// in the header.
template class TCRTypedVectorValue<HalfElement>;
template class TCRTypedVectorValue<SingleElement>;
template class TCRTypedVectorValue<DoubleElement>;
template class TCRTypedVectorValue<ShortIntElement>;
template class TCRTypedVectorValue<ByteElement>;

void TCRBitVectorValue::SetCount(int32_t n) {
  // The multiple-of-8 test comes first: -3 raises the dimension message, -8 the range error.
  if (n % 8 != 0) throw Exception("Dimension mismatch. The value must be a multiple of 8.");
  if (n < 0) throw ERangeError("Range check error");
  if (n == Count) return;
  Data.resize(size_t(n / 8), 0);
  Count = n;
}

bool TCRBitVectorValue::GetBit(int32_t index) {
  if (index < 0) throw ERangeError("Range check error");
  // Lengthening goes through SetCount(index + 1), so on an empty store index 7 grows it to 8 bits,
  // while index 3 raises the dimension mismatch.
  if (index >= Count) SetCount(index + 1);
  // Bit index % 8 of byte index / 8: index 10 is bit 2 of byte 1.
  return (Data[size_t(index / 8)] >> (index % 8)) & 1;
}

void TCRBitVectorValue::SetBit(int32_t index, bool value) {
  GetBit(index);  // checks and lengthens
  uint8_t mask = uint8_t(1u << (index % 8));
  uint8_t& byte = Data[size_t(index / 8)];
  byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

std::string TCRBitVectorValue::GetItemAsString(int32_t index) { return GetBit(index) ? "1" : "0"; }

void TCRBitVectorValue::SetItemAsString(int32_t index, std::string_view text) {
  // Only the integer 1 sets the bit; "2" or "0" clear it, and non-integer text raises
  // EConvertError.
  SetBit(index, ParseInteger(text) == 1);
}

// The bit reads as a byte variant of 0 or 1.
Variant TCRBitVectorValue::GetItemAsVariant(int32_t index) { return Variant::FromByte(GetBit(index) ? 1 : 0); }

void TCRBitVectorValue::SetBytes(const void* p, int64_t byteCount) {
  // The limit keeps byteCount * 8 within int32; any byte count is whole bits, so no multiple test
  // is needed.
  if (byteCount < 0 || byteCount > INT32_MAX / 8) throw Exception("Invalid bytes number");
  if (!p) {
    SetCount(0);
    return;
  }
  SetCount(int32_t(byteCount * 8));
  if (byteCount > 0) std::memcpy(Data.data(), p, size_t(byteCount));
}

void TCRBitVectorValue::SetItemAsVariant(int32_t index, const Variant& value) {
  Variant v = value.Resolved();
  // Null or empty clears the bit; anything else sets it only when it reads as exactly 1.0.
  SetBit(index, !v.IsNull() && !v.IsEmpty() && VarToDouble(v) == 1.0);
}

void TCRBitVectorValue::SwapItems(int32_t i, int32_t j) {
  // Both bits are read before either is written, so i == j leaves the bit unchanged.
  bool a = GetBit(i), b = GetBit(j);
  SetBit(i, b);
  SetBit(j, a);
}

// The index is ignored: the whole byte data is compared at once, byte values ordering so bit 7 of
// a byte weighs most.
int TCRBitVectorValue::CompareItem(const TCRVectorValue& other, int32_t) const {
  const std::vector<uint8_t>& b = other.GetData();
  size_t n = std::min(Data.size(), b.size());
  for (size_t k = 0; k < n; ++k)
    if (Data[k] != b[k]) return Data[k] < b[k] ? -1 : 1;
  if (Data.size() == b.size()) return 0;
  return Data.size() < b.size() ? -1 : 1;
}

// Count counts bits here, so the byte length is Data's size, not Count times ElementSize.
void TCRBitVectorValue::AssignTo(TCRVectorValue& dest) const { dest.SetBytes(Data.data(), int64_t(Data.size())); }

// ---- TCRVector ----

TCRVector::~TCRVector() {
  // Values is null when Init never ran or failed before creating the store.
  if (Values) ResetValue();
}

// The virtual answers are read first, then the store is made, then SetDimension sizes it;
// SetDimension needs TypeCode, Sparse and Values set.
void TCRVector::Init(DataType code, int32_t dimension) {
  OpenBracket = GetOpenBracket();
  CloseBracket = GetCloseBracket();
  Separator = GetSeparator();
  FormatSettings = DefaultFormatSettings();
  FormatSettings.DecimalSeparator = char16_t(GetDecimalSeparator());
  TypeCode = code;
  Sparse = IsSparseCode(code);
  FloatDecimals = GetFloatDecimals(code);
  Tag = GetDefaultTag();
  // Raises "Unsupported vector type" for codes with no element class, the Variant codes included,
  // even though they have a type name.
  Values = GetValueClass(code)(this);
  SetDimension(dimension);
}

// Dense and sparse codes share a name; only the dense Bit code has one, and unknown codes give an
// empty string.
std::string TCRVector::GetElementTypeName(DataType code) const {
  switch (code) {
    case dtVectorVariant:
    case dtSparseVectorVariant:
      return "Variant";
    case dtVectorFloat16:
    case dtSparseVectorFloat16:
      return "Float16";
    case dtVectorFloat32:
    case dtSparseVectorFloat32:
      return "Float32";
    case dtVectorFloat64:
    case dtSparseVectorFloat64:
      return "Float64";
    case dtVectorInt8:
    case dtSparseVectorInt8:
      return "Int8";
    case dtVectorUInt8:
    case dtSparseVectorUInt8:
      return "UInt8";
    case dtVectorBit:
      return "Bit";
    default:
      return std::string();
  }
}

// Each dense and sparse pair shares one store class.
TCRVectorValueClass TCRVector::GetValueClass(DataType code) const {
  switch (code) {
    case dtVectorFloat16:
    case dtSparseVectorFloat16:
      return &MakeValues<TCRHalfVectorValue>;
    case dtVectorFloat32:
    case dtSparseVectorFloat32:
      return &MakeValues<TCRSingleVectorValue>;
    case dtVectorFloat64:
    case dtSparseVectorFloat64:
      return &MakeValues<TCRDoubleVectorValue>;
    case dtVectorInt8:
    case dtSparseVectorInt8:
      return &MakeValues<TCRShortIntVectorValue>;
    case dtVectorUInt8:
    case dtSparseVectorUInt8:
      return &MakeValues<TCRByteVectorValue>;
    case dtVectorBit:
      return &MakeValues<TCRBitVectorValue>;
    default:
      throw Exception("Unsupported vector type");
  }
}

void TCRVector::SetDimension(int64_t dimension) {
  int32_t maximum = GetMaxDimension(TypeCode);
  // The maximum comes from the virtual GetMaxDimension, 65535 by default; a bit store also needs a
  // multiple of 8.
  if (dimension < 0 || dimension > maximum)
    throw Exception("Invalid vector dimensions. The value must be in range 0 - " + std::to_string(maximum) + ".");
  // A sparse vector starts with no stored elements; Dimension only records the bound.
  int32_t count = Sparse ? 0 : int32_t(dimension);
  Values->SetCount(count);
  // Set after SetCount, so a failing SetCount leaves the old Dimension.
  Dimension = int32_t(dimension);
  // One zero index per stored element: none for a sparse vector.
  Indexes.assign(size_t(count), 0);
}

void TCRVector::ResetValue() {
  Values->SetCount(0);
  Indexes.clear();
}

// A dense vector of dimension 0 and a sparse one with nothing stored both read as null.
bool TCRVector::GetIsNull() const { return !Values || Values->GetCount() == 0; }

void TCRVector::SetIsNull(bool value) {
  // Only true acts; false keeps the current value.
  if (value) ResetValue();
}

std::string TCRVector::GetAsString() const {
  std::string text(1, OpenBracket);
  // Lists the stored elements only: a sparse vector prints its values without their positions.
  for (int32_t i = 0; i < Values->GetCount(); ++i) {
    if (i > 0) text += Separator;
    text += Values->GetItemAsString(i);
  }
  text += CloseBracket;
  return text;
}

void TCRVector::ParseBounds(std::string_view text, int32_t& first, int32_t& last, int32_t& count,
                            int32_t& count2) const {
  // Every output stays zero when no open bracket is found, and last and count stay zero without a
  // close bracket.
  first = last = count = count2 = 0;
  size_t open = text.find(OpenBracket);
  if (open == std::string_view::npos || open >= size_t(INT32_MAX - 1)) return;
  // The 1-based position just after the bracket: for "[1,2]" first = 2, last = 4 and count = 2.
  first = int32_t(open) + 2;
  int64_t separators = 0;
  bool content = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == CloseBracket) {
      last = int32_t(i);  // 1-based position before the bracket
      // Separators plus one when any non-space character appeared: "[]" and "[ ]" give 0, "[,]"
      // gives 1.
      int64_t n = separators + (content ? 1 : 0);
      count = count2 = int32_t(std::min<int64_t>(n, INT32_MAX));
      return;
    }
    if (c == Separator)
      ++separators;
    else if (c != ' ')
      content = true;
  }
}

void TCRVector::SetItemAsString(int32_t position, std::string_view text) {
  if (!Sparse) {
    // A dense position is a store index; writing past Count lengthens the store.
    Values->SetItemAsString(position, text);
    return;
  }
  if (position < 0) throw ERangeError("Range check error");
  if (BulkUpdate) {  // new positions are appended; the order is restored at the end
    Values->SetItemAsString(int32_t(Indexes.size()), text);
    Indexes.push_back(position);
    return;
  }
  // Indexes stays ascending; lower_bound finds the slot for the position or its existing entry.
  auto at = std::lower_bound(Indexes.begin(), Indexes.end(), position,
                             [](int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b); });
  int32_t slot = int32_t(at - Indexes.begin());
  if (at != Indexes.end() && *at == position) {
    Values->SetItemAsString(slot, text);
    return;
  }
  // Pads the store when it holds fewer values than Indexes has entries, so InsertItem's index <=
  // Count rule holds.
  if (slot > Values->GetCount()) Values->SetCount(slot);
  Values->InsertItem(slot);
  try {
    Values->SetItemAsString(slot, text);
  } catch (...) {
    Values->DeleteItem(slot);
    throw;
  }
  // The position is recorded only after its value was stored.
  Indexes.insert(Indexes.begin() + slot, position);
}

void TCRVector::SortSparse() {
  auto less = [](int32_t a, int32_t b) { return uint32_t(a) < uint32_t(b); };
  if (std::is_sorted(Indexes.begin(), Indexes.end(), less)) return;
  // order[k] = the entry that belongs at k; applied cycle by cycle, elements moving along.
  std::vector<size_t> order(Indexes.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // order is the permutation that sorts Indexes; stable_sort keeps duplicate positions in their
  // written order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(Indexes[a], Indexes[b]); });
  std::vector<bool> done(order.size(), false);
  // Values are swapped along with the indexes only when the store holds one per index.
  bool withValues = Values->GetCount() >= int32_t(Indexes.size());
  for (size_t start = 0; start < order.size(); ++start) {
    if (done[start]) continue;
    size_t k = start;
    // Walks one cycle from its start: for Indexes [5,2], order is [1,0], one swap gives [2,5], and
    // order[1] == 0 ends the cycle.
    while (!done[order[k]] && order[k] != start) {
      size_t next = order[k];
      std::swap(Indexes[k], Indexes[next]);
      if (withValues) Values->SwapItems(int32_t(k), int32_t(next));
      done[k] = true;
      k = next;
    }
    done[k] = true;
  }
}

void TCRVector::SetAsString(std::string_view text) {
  int32_t first, last, count, count2;
  ParseBounds(text, first, last, count, count2);
  // first is 0 only without an open bracket and last is 0 only without a close bracket; either
  // raises.
  if (first == 0 || last == 0) throw Exception("Invalid vector string");
  // The element count becomes the dimension, so more pieces than GetMaxDimension allows raise
  // before any element is set.
  SetDimension(count);
  if (count == 0) return;
  // Makes sparse writes append; the i-th piece goes to position i, so they arrive in ascending
  // order.
  BulkUpdate = true;
  try {
    // For "[]" last = 1 is below first = 2, so the body is empty.
    std::string_view body = last >= first ? text.substr(size_t(first - 1), size_t(last - first + 1)) : "";
    int32_t position = 0;
    size_t start = 0;
    for (;;) {
      size_t end = body.find(Separator, start);
      std::string_view piece = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // Each piece between separators is trimmed by TrimControlChars before it is read.
      SetItemAsString(position++, TrimControlChars(piece));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } catch (...) {
    // On failure elements already set remain, but the sparse order is restored and bulk mode ended
    // before rethrowing.
    BulkUpdate = false;
    if (Sparse) SortSparse();
    throw;
  }
  BulkUpdate = false;
  if (Sparse) SortSparse();
}

void TCRVector::Assign(const TCRSharedObject& source) {
  const auto* vector = dynamic_cast<const TCRVector*>(&source);
  if (!vector) throw EInvalidCast("Invalid class typecast");
  // The source's IsClassOf decides whether this vector's class may take its value.
  if (!vector->IsClassOf(*this)) throw Exception("Invalid assign type");
  if (vector == this) return;
  // Only element data and, for a sparse source, Indexes are copied; TypeCode and Dimension stay as
  // they were, and a dense source leaves Indexes unchanged.
  vector->Values->AssignTo(*Values);
  if (vector->Sparse) Indexes = vector->Indexes;
}

void TCRVector::SetBytes(const void* p, int64_t byteCount) { Values->SetBytes(p, byteCount); }

void TCRVector::GetBytes(const uint8_t*& p, int32_t& byteCount) const {
  const std::vector<uint8_t>& data = Values->GetData();
  // The pointer points into the store and is null when it is empty; it stays valid only until the
  // store next changes.
  p = data.empty() ? nullptr : data.data();
  byteCount = int32_t(data.size());
}

int TCRVector::Compare(const TCRVector& other) const {
  if (!IsClassOf(other)) throw Exception("Invalid compare type");
  // After the class test, Values->Compare also requires the same store class and element size.
  return Values->Compare(*other.Values);
}

}  // namespace zbx
