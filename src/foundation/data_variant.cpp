// Field values as variants.
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/bcd.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/data.h"
#include "foundation/errors.h"
#include "foundation/marshal.h"
#include "foundation/memory_utils.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/number_text.h"
#include "foundation/single_narrowing.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_object.h"

namespace zbx {

namespace {

// Module tag passed to AssertionFailedText.
constexpr const char* kModule = "MemData";
// Returned for a GUID slot of zero length.
constexpr const char* kEmptyGuid = "{00000000-0000-0000-0000-000000000000}";

// Shared failure for a source kind that a target type does not accept.
[[noreturn]] void RaiseCannotConvert() { throw EConvertError("Cannot convert type"); }

// A string parsed as a 32-bit decimal integer, with the integer error text.
int32_t ParseInt32(const Variant& v) {
  // Text outside the 32-bit range fails with the same message as text that does not parse.
  // Example: "3000000000" parses but is refused.
  const std::string text = VarToAnsiText(v);
  int64_t value = 0;
  if (!TryParseIntegerText(text, value) || value < INT32_MIN || value > INT32_MAX)
    throw EConvertError("\"" + text + "\" is an invalid integer");
  return int32_t(value);
}

// Text that does not parse as a number raises with the floating-point error text.
double ParseFloat(const Variant& v) {
  const std::string text = VarToAnsiText(v);
  double value = 0;
  if (!TryParseFloatText(text, value)) throw EConvertError("\"" + text + "\" is an invalid floating point value");
  return value;
}

// A value that does not fit its slot is refused rather than wrapped.
template <typename T>
T Checked(int64_t value) {
  // Example: Checked<uint8_t>(300) raises, and Checked<int16_t>(-5) returns -5.
  if (value < int64_t(std::numeric_limits<T>::min()) || value > int64_t(std::numeric_limits<T>::max()))
    RaiseVariantOverflowError();
  return T(value);
}

uint64_t CheckedUnsigned(int64_t value) {
  // A negative value has no unsigned form, so it raises an overflow error.
  if (value < 0) RaiseVariantOverflowError();
  return uint64_t(value);
}

// The integer of a variant for the 16- and 32-bit codes: numbers convert, strings parse.
int64_t IntegerOf(const Variant& v) {
  if (IsNumericVarType(v.Type())) return VarToInt32(v);
  if (IsStringVarType(v.Type())) return ParseInt32(v);
  // RaiseCannotConvert never returns, so no value is needed after it.
  RaiseCannotConvert();
}

// A blob's rollback value is shown while it is read, when asked and not shown already.
class RollbackView {
public:
  // Rollback is shown only if it is asked for, the blob is cached, a rollback exists and it is not
  // already shown. The destructor undoes only what this view changed.
  RollbackView(TBlob* blob, bool useRollback)
      : blob_(useRollback && blob->GetCached() && blob->GetRollback() && !blob->RollbackShown() ? blob
                                                                                                : nullptr) {
    if (blob_) blob_->ShowRollback(true);
  }
  ~RollbackView() {
    if (blob_) blob_->ShowRollback(false);
  }
  RollbackView(const RollbackView&) = delete;
  RollbackView& operator=(const RollbackView&) = delete;

private:
  // Null means the view changed nothing.
  TBlob* blob_;
};

Variant BlobAsVariant(TBlob* blob, DataType t, bool useRollback) {
  // A missing blob and a null blob both give Null. The view stays alive until the value has been
  // read.
  if (!blob) return Variant::Null();
  RollbackView view(blob, useRollback);
  if (blob->IsNull()) return Variant::Null();
  if (t == dtMemo) return Variant::FromAnsiString(blob->GetAsString());
  if (t == dtWideMemo) return Variant::FromUnicodeString(blob->GetAsWideString());
  // A plain blob becomes a byte array variant.
  const std::vector<uint8_t> bytes = blob->GetBytes();
  return Variant::FromBytes(bytes.data(), bytes.size());
}

// Stores at most `length` characters of `s`: inline with a terminator, or as a heap copy
// whose pointer replaces the slot's old one. Answers the count stored.
template <typename Char>
uint16_t PutText(TStringHeap& heap, uint8_t* out, const std::basic_string<Char>& s, uint16_t length, bool inlined) {
  // Example: 10 characters with length 6 store 6.
  const uint16_t n = uint16_t(std::min<size_t>(s.size(), length));
  if (inlined) {
    if (n) std::memcpy(out, s.data(), n * sizeof(Char));
    // The terminator is one Char wide: one byte for ANSI text, two for wide text.
    std::memset(out + n * sizeof(Char), 0, sizeof(Char));
    return n;
  }
  Char* copy;
  if constexpr (sizeof(Char) == 1)
    copy = heap.NewAnsiString(s.data(), n);
  else
    copy = heap.NewWideString(s.data(), n);
  // The old buffer is released only after the new copy exists.
  heap.DisposeBuf(LoadPtr<void>(out));
  StorePtr<Char>(out, copy);
  return n;
}

// Maps each heap kind to its inline counterpart, for buffers that hold the value inline instead of
// a heap pointer.
DataType InlineTwin(DataType t) {
  switch (t) {
    case dtExtString:
      return dtString;
    case dtExtWideString:
      return dtWideString;
    case dtExtVarBytes:
      return dtVarBytes;
    default:
      return t;
  }
}

}  // namespace

void TData::GetFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool useRollback) {
  // A null field reads as Null, not as an empty variant.
  value.Clear();
  if (GetNull(field, recBuf)) {
    value = Variant::Null();
    return;
  }
  if (!field->HasParent()) {
    // Only sized fields have a stored length. Other types pass 0.
    const uint16_t len = field->IsSized() ? SlotLength(field, recBuf) : 0;
    GetDataAsVariant(recBuf + field->DataOffset, len, StoredType(field), field->GetSubDataType(),
                     false, field->Fixed, value, useRollback);
    return;
  }
  void* valuePtr = nullptr;
  uint16_t len = 0;
  bool isBlank = true, nativeBuffer = true;
  GetChildFieldValue(field, recBuf, valuePtr, len, isBlank, nativeBuffer);
  // A child with no buffer reads as Null.
  if (!valuePtr) {
    value = Variant::Null();
    return;
  }
  HGlobalGuard buffer(valuePtr, !nativeBuffer);
  GetDataAsVariant(valuePtr, len, StoredType(field), field->GetSubDataType(), true, field->Fixed, value,
                   useRollback);
}

void TData::GetDataAsVariant(const void* dataPtr, uint16_t dataLen, DataType dataType, uint16_t subDataType,
                             bool hasParent, bool fixed, Variant& value, bool useRollback) {
  (void)subDataType;
  const auto* p = static_cast<const uint8_t*>(dataPtr);
  const bool trim = TrimFlag(fixed);
  switch (dataType) {
    case dtString:
    case dtExtString: {
      const char* text = dataType == dtString ? reinterpret_cast<const char*>(p) : LoadPtr<const char>(p);
      // A null heap pointer reads as empty text.
      const uint16_t len = text ? dataLen : 0;
      if (trim) {
        std::string s;
        // Trailing characters are removed only when TrimFlag says so for this fixed flag.
        TrimTrailingCopyA(s, text ? text : "", len);
        value = Variant::FromAnsiString(s);
      } else {
        value = Variant::FromAnsiString(std::string_view(text ? text : "", len));
      }
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const uint8_t* text = dataType == dtWideString ? p : LoadPtr<const uint8_t>(p);
      // Copied into aligned storage, because a slot may sit at any address.
      std::u16string s(text ? dataLen : 0, u'\0');
      if (!s.empty()) std::memcpy(s.data(), text, 2 * s.size());
      if (trim) {
        std::u16string t;
        TrimTrailingCopyW(t, s.data(), int32_t(s.size()));
        s = std::move(t);
      }
      value = Variant::FromUnicodeString(s);
      break;
    }
    case dtInt8:
      value = Variant::FromShortInt(int8_t(p[0]));
      break;
    case dtInt16:
      value = Variant::FromSmallint(LoadLE<int16_t>(p));
      break;
    case dtInt32:
      value = Variant::FromInteger(LoadLE<int32_t>(p));
      break;
    case dtInt64:
      value = Variant::FromInt64(LoadLE<int64_t>(p));
      break;
    case dtUInt8:
      value = Variant::FromByte(p[0]);
      break;
    case dtUInt16:
      value = Variant::FromWord(LoadLE<uint16_t>(p));
      break;
    case dtUInt32:
      value = Variant::FromLongWord(LoadLE<uint32_t>(p));
      break;
    case dtUInt64:
      value = Variant::FromUInt64(LoadLE<uint64_t>(p));
      break;
    case dtSingle:
      value = Variant::FromSingle(LoadLE<float>(p));
      break;
    case dtFloat:
    // These kinds all keep an 8-byte double.
    case dtExtended:
    case dtCurrency:
      value = Variant::FromDouble(LoadLE<double>(p));
      break;
    case dtBCD:
      // A dtBCD slot holds the int64 units of a Currency.
      value = Variant::FromCurrency(Currency{LoadLE<int64_t>(p)});
      break;
    case dtFmtBCD: {
      Bcd b;
      std::memcpy(&b, p, sizeof b);
      value = VarFMTBcdCreate(b);
      break;
    }
    case dtDate: {
      uint8_t day[4];
      DateTimeToInternal(p, day, hasParent, dkDate);
      // The slot's double becomes an offset day count. Subtracting kDateDelta gives whole days.
      // Example: slot 2.75 gives 2.0.
      value = Variant::FromDate(double(LoadLE<int32_t>(day) - kDateDelta));
      break;
    }
    case dtTime: {
      uint8_t ms[4];
      DateTimeToInternal(p, ms, hasParent, dkTime);
      // Only the time of day is kept. Example: slot 2.75 gives 0.75.
      value = Variant::FromDate(double(LoadLE<int32_t>(ms)) / kMSecsPerDay);
      break;
    }
    case dtDateTime: {
      uint8_t stamp[8], back[8];
      DateTimeToInternal(p, stamp, hasParent, dkTimeStamp);
      // The round trip through the timestamp form rounds the value to whole milliseconds.
      InternalToDateTime(back, stamp, hasParent, dkTimeStamp);
      value = Variant::FromDate(LoadLE<double>(back));
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, p, sizeof ts);
      value = VarSQLTimeStampCreate(ts);
      break;
    }
    case dtBool:
      // A boolean is stored as a 16-bit word. Any nonzero word reads as true.
      value = Variant::FromBoolean(LoadLE<uint16_t>(p) != 0);
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const uint8_t* bytes = dataType == dtExtVarBytes ? LoadPtr<const uint8_t>(p) : p;
      // dtBytes and dtVarBytes read from the slot itself. dtExtVarBytes reads from its heap
      // buffer.
      value = Variant::FromBytes(bytes, bytes ? dataLen : 0);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      value = BlobAsVariant(static_cast<TBlob*>(LoadPtr<TSharedObject>(p)), dataType, useRollback);
      break;
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(p));
      value = holder ? holder->Value : Variant();
      break;
    }
    case dtGuid: {
      std::string_view text(reinterpret_cast<const char*>(p), dataLen > 38 ? 38 : dataLen);
      // An empty GUID reads as kEmptyGuid, not as an empty string.
      value = Variant::FromAnsiString(text.empty() ? std::string_view(kEmptyGuid) : text);
      break;
    }
    default:
      // Any other type raises, with its numeric type code in the message.
      throw EConvertError("Cannot convert type " + std::to_string(dataType));
  }
}

void TData::GetMappedFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, Variant& value, bool useRollback,
                                    bool mapHeapTypes) {
  value.Clear();
  uint16_t len = 0;
  DataType dataType = dtUnknown;
  bool hasParent = false, fixed = false, isBlank = false, nativeBuffer = true;
  void* p = GetFieldBuf(recBuf, field, len, dataType, hasParent, fixed, isBlank, nativeBuffer);
  // The guard owns the buffer only when it is not the record's own.
  HGlobalGuard buffer(p, !nativeBuffer);
  // Blank or bufferless fields read as Null.
  if (isBlank || !p) {
    value = Variant::Null();
    return;
  }
  // Only a buffer of the mapping holds heap values inline; the record's own slot does not.
  if (mapHeapTypes && !nativeBuffer) dataType = InlineTwin(dataType);
  GetDataAsVariant(p, len, dataType, field->GetSubDataType(), hasParent, fixed, value, useRollback);
}

// Like GetMappedFieldAsVariant, but for a value the caller holds. It does no null check.
void TData::GetMappedDataAsVariant(TFieldDesc* field, void* dataPtr, uint16_t dataLen, Variant& value,
                                   bool useRollback, bool mapHeapTypes) {
  value.Clear();
  DataType dataType = StoredType(field);
  bool hasParent = field->HasParent(), fixed = field->Fixed, nativeBuffer = true;
  uint16_t len = dataLen;
  void* p = PrepareMappedBuffer(field, dataPtr, len, dataType, hasParent, fixed, nativeBuffer);
  HGlobalGuard buffer(p, !nativeBuffer);
  if (mapHeapTypes && !nativeBuffer) dataType = InlineTwin(dataType);
  GetDataAsVariant(p, len, dataType, field->GetSubDataType(), hasParent, fixed, value, useRollback);
}

void TData::PutFieldAsVariant(TFieldDesc* field, uint8_t* recBuf, const Variant& value, bool isDatabaseValue) {
  const Variant v = value.Resolved();
  // After resolving, both empty and Null store SQL null and mark the field.
  if (v.IsEmpty() || v.IsNull()) {
    SetNull(field, recBuf, true);
    SetFieldMarked(field, recBuf, true);
    return;
  }
  const DataType t = StoredType(field);
  if (!field->HasParent()) {
    // Sized fields pass their length slot and Length. Other fields pass Size as the length, which
    // dtInt8 and dtUInt8 use to choose 1 or 2 bytes.
    if (field->IsSized())
      PutDataAsVariant(recBuf + field->DataOffset, recBuf + field->Offset, t, field->Length, field->Scale, false, v,
                       isDatabaseValue);
    else
      PutDataAsVariant(recBuf + field->DataOffset, nullptr, t, uint16_t(field->Size), field->Scale, false, v,
                       isDatabaseValue);
  } else {
    void* valuePtr = nullptr;
    uint16_t len = 0;
    bool isBlank = true, nativeBuffer = true;
    // A child value is written into the buffer GetChildFieldValue returns. If there is none,
    // nothing is stored, but the flags below are still set.
    GetChildFieldValue(field, recBuf, valuePtr, len, isBlank, nativeBuffer);
    if (valuePtr) {
      HGlobalGuard buffer(valuePtr, !nativeBuffer);
      PutDataAsVariant(valuePtr, nullptr, t, field->IsSized() ? field->Length : uint16_t(field->Size), field->Scale,
                       true, v, isDatabaseValue);
    }
  }
  // The null flag is cleared only after the store, so a conversion error leaves the old state in
  // place.
  SetNull(field, recBuf, false);
  SetFieldMarked(field, recBuf, true);
}

// Converts a variant into slot form. hasParent is unused. destLen, if given, receives the stored
// count.
void TData::PutDataAsVariant(void* dest, void* destLen, DataType dataType, uint16_t length, uint16_t scale,
                             bool hasParent, const Variant& value, bool isDatabaseValue) {
  (void)hasParent;
  auto* out = static_cast<uint8_t*>(dest);
  auto setLen = [destLen](uint16_t n) {
    if (destLen) StoreLE<uint16_t>(destLen, n);
  };
  const Variant v = value.Resolved();
  const VarType vt = v.Type();
  // Database values keep their exact bits. Other values are rounded to the scale.
  auto rounded = [&](double x) { return isDatabaseValue ? x : RoundFloatToScale(x, scale); };
  // Fractional numbers and text are rounded to the scale; integers are not.
  auto floatValue = [&]() -> double {
    if (vt == varSingle || vt == varDouble || vt == varCurrency) return rounded(VarToDouble(v));
    if (IsNumericVarType(vt)) return VarToDouble(v);
    if (IsStringVarType(vt)) return rounded(ParseFloat(v));
    RaiseCannotConvert();
  };
  switch (dataType) {
    case dtString:
    case dtExtString:
      // An inline string slot is written inline. An extended one gets a heap copy.
      setLen(PutText(*StringHeap, out, VarToAnsiText(v), length, dataType == dtString));
      break;
    case dtWideString:
    case dtExtWideString:
      setLen(PutText(*StringHeap, out, VarToWideText(v), length, dataType == dtWideString));
      break;
    case dtInt8:
    case dtUInt8: {
      const int32_t x = VarToInt32(v);
      // The range is checked before storing. Example: dtInt8 with -3 and length 2 stores int16 -3.
      // dtUInt8 with 300 raises.
      const uint8_t b = dataType == dtInt8 ? uint8_t(Checked<int8_t>(x)) : Checked<uint8_t>(x);
      if (length == 1)
        out[0] = b;
      else if (length == 2)
        StoreLE<int16_t>(out, dataType == dtInt8 ? int16_t(int8_t(b)) : int16_t(b));
      else
        AssertionFailedText(kModule, "Invalid data length");
      break;
    }
    case dtInt16:
      // IntegerOf accepts numbers and decimal text. The checked cast then enforces the 16-bit
      // range.
      StoreLE<int16_t>(out, Checked<int16_t>(IntegerOf(v)));
      break;
    case dtUInt16:
      StoreLE<uint16_t>(out, Checked<uint16_t>(IntegerOf(v)));
      break;
    case dtInt32:
      StoreLE<int32_t>(out, Checked<int32_t>(IntegerOf(v)));
      break;
    case dtInt64:
      // Numbers convert through VarToInt64. Text goes through ParseInt32, so text beyond the
      // 32-bit range raises.
      if (IsNumericVarType(vt))
        StoreLE<int64_t>(out, VarToInt64(v));
      else if (IsStringVarType(vt))
        StoreLE<int64_t>(out, ParseInt32(v));
      else
        RaiseCannotConvert();
      break;
    case dtUInt32: {
      int64_t x;
      // The small integer kinds convert through VarToInt32, and floats and the wider kinds through
      // VarToInt64. The result must fit 32 unsigned bits: -1 raises, 4294967295 is stored.
      if (vt == varSmallint || vt == varInteger || (vt >= varShortInt && vt <= varWord))
        x = VarToInt32(v);
      else if (vt == varSingle || vt == varDouble || vt == varCurrency || (vt >= varLongWord && vt <= varUInt64))
        x = VarToInt64(v);
      else if (IsStringVarType(vt))
        x = ParseInt32(v);
      else
        RaiseCannotConvert();
      StoreLE<uint32_t>(out, Checked<uint32_t>(x));
      break;
    }
    case dtUInt64: {
      uint64_t x;
      // A uint64 variant is taken as it is. Any other number or text must not be negative.
      if (vt == varUInt64)
        x = VarToUInt64(v);
      else if (IsNumericVarType(vt))
        x = CheckedUnsigned(VarToInt64(v));
      else if (IsStringVarType(vt))
        x = CheckedUnsigned(ParseInt32(v));
      else
        RaiseCannotConvert();
      StoreLE<uint64_t>(out, x);
      break;
    }
    case dtSingle: {
      float single;
      // A value that cannot be narrowed to float raises an overflow error.
      if (!TryNarrowToSingle(floatValue(), single)) RaiseVariantOverflowError();
      StoreLE<float>(out, single);
      break;
    }
    case dtFloat:
    case dtCurrency:
    case dtExtended:
      StoreLE<double>(out, floatValue());
      break;
    case dtBCD:
      // The value is converted to Currency and its int64 units are stored.
      StoreLE<int64_t>(out, VarAsType(v, varCurrency).AsCurrency().units);
      break;
    case dtFmtBCD: {
      const Bcd b = VarToBcd(v);
      std::memcpy(out, &b, sizeof b);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
      // The date kinds store the variant's double directly, which is the slot form that
      // DateTimeToInternal reads.
      StoreLE<double>(out, VarToDouble(v));
      break;
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(v);
      std::memcpy(out, &ts, sizeof ts);
      break;
    }
    case dtBool:
      if (vt == varBoolean) {
        StoreLE<uint16_t>(out, v.AsBooleanWord() != 0 ? 1 : 0);
      } else if (IsNumericVarType(vt)) {
        const int32_t x = VarToInt32(v);
        // A number must fit -32768 to 65535 and is stored as a word. Example: -1 stores 0xFFFF,
        // which reads back as true.
        if (x < INT16_MIN || x > UINT16_MAX) RaiseVariantOverflowError();
        StoreLE<uint16_t>(out, uint16_t(x));
      } else if (IsStringVarType(vt)) {
        const std::string text = VarToAnsiText(v);
        bool b = false;
        if (!TryParseBooleanText(text, b)) throw EConvertError("\"" + text + "\" is not a valid boolean.");
        StoreLE<uint16_t>(out, b ? 1 : 0);
      } else {
        RaiseCannotConvert();
      }
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      // Only byte-array variants are accepted.
      if (vt != (varArray | varByte)) AssertionFailedText(kModule, "Invalid VType");
      const VarArray* array = GetVarArrayDescriptor(v);
      const size_t n = array->ElementCount();
      // Inline kinds may not exceed length. Every kind is limited to the 16-bit count.
      if ((dataType != dtExtVarBytes && n > length) || n > UINT16_MAX)
        AssertionFailedText(kModule, "Invalid data size");
      if (dataType == dtExtVarBytes) {
        void* copy = StringHeap->NewBuf(int32_t(n));
        if (n) std::memcpy(copy, array->Data(), n);
        StringHeap->DisposeBuf(LoadPtr<void>(out));
        StorePtr<void>(out, copy);
      } else if (n) {
        std::memcpy(out, array->Data(), n);
      }
      // The length slot receives the element count.
      setLen(uint16_t(n));
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(LoadPtr<TSharedObject>(out));
      // The blob object must already exist. Text is set in the memo's own encoding.
      if (!blob) AssertionFailedText(kModule, "Object for BLOB field = nil");
      if (dataType == dtWideMemo)
        blob->SetAsWideString(VarToWideText(v));
      else
        blob->SetAsString(VarToAnsiText(v));
      break;
    }
    case dtVariant: {
      // A shared variant holder is replaced by a private copy before the write.
      TVariantObject* holder = VariantObjectToWrite(out);
      if (!holder) AssertionFailedText(kModule, "Object for variant field = nil");
      holder->Value = v;
      break;
    }
    case dtGuid: {
      const std::string s = VarToAnsiText(v);
      // The GUID text is clamped to the smaller of length and 38, then terminated.
      uint16_t n = uint16_t(std::min<size_t>(s.size(), std::min<uint16_t>(length, 38)));
      if (n) std::memcpy(out, s.data(), n);
      out[n] = 0;
      setLen(n);
      break;
    }
    default:
      // Any other target type raises.
      RaiseCannotConvert();
  }
}

}  // namespace zbx
