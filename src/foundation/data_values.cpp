// Record buffers, their complex values and field access in mapped form.
#include <cmath>
#include <cstring>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/common_routines.h"
#include "foundation/data.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/marshal.h"
#include "foundation/memory_utils.h"
#include "foundation/single_narrowing.h"
#include "foundation/string_heap.h"
#include "foundation/variant.h"
#include "foundation/variant_object.h"

namespace zbx {

namespace {

constexpr const char* kModule = "MemData";

// Only these three stored types keep a pointer to a StringHeap buffer in their slot instead of
// inline data. Callers use the test to choose StringHeap AddRef and DisposeBuf over TSharedObject
// reference counting, and to skip null fields that have nothing to read.
bool IsHeapType(DataType t) { return t == dtExtString || t == dtExtWideString || t == dtExtVarBytes; }

// Copies up to len units from src to dst. Each lone LF becomes a CRLF pair, an existing CRLF pair
// is kept as it is, and copying stops early at a zero unit. Because a pair can be written when out
// is limit-1, dst must have room for limit+1 units.
template <typename Ch>
uint16_t ConvertEOL(const Ch* src, uint16_t len, Ch* dst, uint16_t limit) {
  // out is a wide signed counter, so a pair written at limit-1 can reach limit+1 without wrapping
  // before it is clamped below.
  int32_t out = 0;
  int32_t i = 0;
  while (i < len && out < limit) {
    Ch c = src[i];
    if (c == Ch('\r') && i + 1 < len && src[i + 1] == Ch('\n')) {
      dst[out++] = Ch('\r');
      dst[out++] = Ch('\n');
      i += 2;
    } else if (c == 0) {
      break;
    } else if (c == Ch('\n')) {
      dst[out++] = Ch('\r');
      dst[out++] = Ch('\n');
      ++i;
    } else {
      dst[out++] = c;
      ++i;
    }
  }
  // Example with limit 3 and src "ab\n": 'a' and 'b' give out=2, then CR and LF give out=4. The
  // clamp sets out to 3 and the terminator overwrites the LF, so the result is "ab\r" with length
  // 3.
  if (out > limit) out = limit;
  dst[out] = 0;
  return uint16_t(out);
}

// Marked noreturn, so the range checks that call it need no fallback value after the call.
[[noreturn]] void RaiseInvalidTimeStamp(double value) {
  throw EConvertError("'" + std::to_string(value) + "' is not a valid timestamp");
}

}  // namespace

// Reads the 16-bit length kept at f->Offset. For inline kinds it clamps that length to the field's
// Length, and for GUIDs to 38, so a larger stored count never reads past the slot. Any other
// stored type returns the raw count.
uint16_t TData::SlotLength(const TFieldDesc* f, const uint8_t* recBuf) {
  uint16_t len = LoadLE<uint16_t>(recBuf + f->Offset);
  switch (StoredType(f)) {
    case dtString:
    case dtWideString:
    case dtBytes:
    case dtVarBytes:
      return len > f->Length ? f->Length : len;
    case dtGuid:
      return len > 38 ? 38 : len;
    default:
      return len;
  }
}

// ---- date and time forms ---------------------------------------------------------------

void TData::DateTimeToInternal(const void* source, void* dest, bool, TDateTimeKind kind) {
  // dkDateTime needs no conversion: the 8 bytes are copied unchanged.
  if (kind == dkDateTime) {
    std::memcpy(dest, source, 8);
    return;
  }
  // Any other kind leaves dest untouched.
  if (kind != dkTimeStamp && kind != dkTime && kind != dkDate) return;
  // The slot holds a day count as a double, with the time of day as its fraction.
  const double value = LoadLE<double>(source);
  // Rounds to whole milliseconds, with halves going away from zero.
  const double t = std::round(value * double(kMSecsPerDay));  // half away from zero
  // The check runs before the int64 cast so that cast cannot overflow. NaN fails the comparison
  // and also raises.
  if (!(std::fabs(t) < 9.0e18)) RaiseInvalidTimeStamp(value);
  const int64_t ms = int64_t(t);
  const int64_t date = kDateDelta + ms / kMSecsPerDay;
  // The time of day is always taken as a non-negative remainder, whatever the sign of ms.
  const int64_t time = (ms < 0 ? -ms : ms) % kMSecsPerDay;
  switch (kind) {
    case dkTimeStamp:
      // The timestamp form is a single millisecond count, built from the offset date and the time.
      StoreLE<double>(dest, double(date * kMSecsPerDay + time));
      break;
    case dkTime:
      StoreLE<int32_t>(dest, int32_t(time));
      break;
    default:  // dkDate
      // The date form is 32-bit, so a day count outside that range raises instead of being
      // truncated.
      if (date < INT32_MIN || date > INT32_MAX) RaiseInvalidTimeStamp(value);
      StoreLE<int32_t>(dest, int32_t(date));
      break;
  }
}

// Inverse of DateTimeToInternal. It builds a TTimeStamp from the internal form and writes the
// double produced by TimeStampToDateTime into dest.
void TData::InternalToDateTime(void* dest, const void* source, bool, TDateTimeKind kind) {
  TTimeStamp ts{};
  switch (kind) {
    case dkTimeStamp: {
      const double m = LoadLE<double>(source);
      if (!(std::fabs(m) < 9.0e18)) RaiseInvalidTimeStamp(m);
      // The cast drops any fractional milliseconds.
      const int64_t ms = int64_t(m);
      const int64_t date = ms / kMSecsPerDay;
      // Here the remainder keeps the sign of ms, because C++ division truncates toward zero.
      const int64_t time = ms - date * kMSecsPerDay;
      if (date < INT32_MIN || date > INT32_MAX) RaiseInvalidTimeStamp(m);
      ts.Date = int32_t(date);
      ts.Time = int32_t(time);
      break;
    }
    case dkTime:
      // A pure time is placed on day kDateDelta, so only its milliseconds count.
      ts.Date = kDateDelta;
      ts.Time = LoadLE<int32_t>(source);
      break;
    case dkDate:
      ts.Date = LoadLE<int32_t>(source);
      ts.Time = 0;
      break;
    case dkDateTime:
      std::memcpy(dest, source, 8);
      return;
    default:
      // An unrecognized kind writes 0.0 instead of leaving dest unset.
      StoreLE<double>(dest, 0.0);
      return;
  }
  StoreLE<double>(dest, TimeStampToDateTime(ts));
}

// Rounds x to `scale` decimal places, with halves going away from zero. Example: 1.25 at scale 1
// gives y=12.5, then trunc(13.0)=13, then 1.3. For -1.25 it gives -1.3.
double RoundFloatToScale(double x, uint16_t scale) {
  if (scale == 0) return x;
  const uint64_t bits = LoadLE<uint64_t>(&x);
  const int32_t exponent = int32_t((bits >> 52) & 0x7FF);
  // Reads the biased exponent from the IEEE bits. A field of 0 means zero or subnormal. An
  // unbiased exponent of 50 or more, meaning |x| of 2^50 or more, infinity or NaN, is returned
  // unrounded.
  if (exponent == 0 || exponent - 1023 >= 50) return x;  // zero, subnormal, large, inf, NaN
  const double p = Power10(scale);
  const double y = x * p;
  // If y already has no fraction, x is returned as it is, with no multiply-and-divide error added.
  if (!std::isfinite(y) || y == std::trunc(y)) return x;
  const double r = x >= 0 ? std::trunc(y + 0.5) : std::trunc(y - 0.5);
  return r / p;
}

// ---- record buffers --------------------------------------------------------------------

void TData::AllocRecBuf(uint8_t*& recBuf) const {
  // The buffer is RecordSize bytes and comes from Marshal. It must be released with FreeRecBuf.
  recBuf = static_cast<uint8_t*>(Marshal::AllocHGlobal(RecordSize));
}

void TData::FreeRecBuf(uint8_t* recBuf) { Marshal::FreeHGlobal(recBuf); }

void TData::InitRecord(uint8_t* recBuf) {
  // The buffer is zeroed only when complex fields exist, so their pointer slots start null.
  // CreateComplexField, FreeComplexField and the nil checks all depend on that.
  if (HasComplexFields) std::memset(recBuf, 0, size_t(RecordSize));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    // Every stored field then starts null. For blob fields SetNull also clears any blob that is
    // already attached.
    if (f && IsStoredField(f)) SetNull(f, recBuf, true);
  }
}

// withBlobs=false skips blob fields, so an existing blob pointer is left alone.
void TData::CreateComplexFields(uint8_t* recBuf, bool withBlobs) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (f && IsStoredField(f) && f->HasValueObject() && (withBlobs || !f->IsBlob())) CreateComplexField(recBuf, f);
  }
}

// Heap kinds start with no buffer. A blob kind gets a new cached TCompressedBlob, marked Unicode
// for dtWideMemo, and a variant gets an empty TVariantObject.
void TData::CreateComplexField(uint8_t* recBuf, TFieldDesc* field) {
  uint8_t* slot = recBuf + field->DataOffset;
  switch (StoredType(field)) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      StorePtr<void>(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      Ref<TCompressedBlob> blob = MakeShared<TCompressedBlob>(false);
      if (StoredType(field) == dtWideMemo) blob->SetIsUnicode(true);
      blob->EnableCache();
      // Detach passes the Ref's reference to the slot, so the slot owns the blob from then on.
      SetBlob(field, recBuf, blob.Detach());
      break;
    }
    case dtVariant:
      StorePtr<TSharedObject>(slot, new TVariantObject());
      break;
    default:
      break;
  }
}

// Adds one reference per heap buffer or shared object in recBuf, for when its pointers are kept by
// a second owner. If createMissing is set, an empty object slot is filled with a new object
// instead.
void TData::AddRefComplexFields(uint8_t* recBuf, bool createMissing) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (!f || !IsStoredField(f) || !f->HasValueObject()) continue;
    uint8_t* slot = recBuf + f->DataOffset;
    if (IsHeapType(StoredType(f))) {
      StringHeap->AddRef(LoadPtr<void>(slot));
    } else if (TSharedObject* obj = LoadPtr<TSharedObject>(slot)) {
      obj->AddRef();
    } else if (createMissing) {
      CreateComplexField(recBuf, f);
    }
  }
}

void TData::FreeComplexFields(uint8_t* recBuf, bool withBlobs) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (f && IsStoredField(f) && f->HasValueObject() && (withBlobs || !f->IsBlob())) FreeComplexField(recBuf, f);
  }
}

// Drops one reference from the slot's buffer or object. The slot's pointer is cleared only when
// that reference was the last one.
void TData::FreeComplexField(uint8_t* recBuf, TFieldDesc* field) {
  uint8_t* slot = recBuf + field->DataOffset;
  const DataType t = StoredType(field);
  if (IsHeapType(t)) {
    // If the heap is empty there is no buffer to dispose of.
    if (StringHeap->Empty()) return;
    void* buf = LoadPtr<void>(slot);
    if (!buf) return;
    // The count is read before disposal, because after the last reference the buffer may no longer
    // exist.
    const bool last = TStringHeap::RefCount(buf) == TStringHeap::RefOne;
    StringHeap->DisposeBuf(buf);
    if (last) StorePtr<void>(slot, nullptr);
    return;
  }
  if (t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtVariant) {
    TSharedObject* obj = LoadPtr<TSharedObject>(slot);
    if (!obj) return;
    const bool last = obj->RefCount() == 1;
    obj->Release();
    if (last) StorePtr<TSharedObject>(slot, nullptr);
  }
}

// withBlobs follows the same rule as in CreateComplexFields and FreeComplexFields.
void TData::CopyComplexFields(const uint8_t* source, uint8_t* dest, bool withBlobs) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* f = Fields->Items(i);
    if (f && IsStoredField(f) && f->HasValueObject() && (withBlobs || !f->IsBlob()))
      CopyComplexField(source, dest, f);
  }
}

// Heap values get a private buffer in dest instead of a shared reference. A variant's value is
// copied into dest's own object, which must already exist, for example from CreateComplexFields.
void TData::CopyComplexField(const uint8_t* source, uint8_t* dest, TFieldDesc* field) {
  const DataType t = StoredType(field);
  if (IsHeapType(t)) {
    const void* src = LoadPtr<void>(source + field->DataOffset);
    if (!src) {
      // With no source buffer, dest gets a length of zero and a null pointer.
      StoreLE<uint16_t>(dest + field->Offset, 0);
      StorePtr<void>(dest + field->DataOffset, nullptr);
      return;
    }
    const uint16_t n = LoadLE<uint16_t>(source + field->Offset);
    // The buffer size depends on the kind. ANSI text gets n+1 bytes for the terminator, wide text
    // 2n+2, and bytes exactly n. For example, wide text with n=5 gets 12 bytes.
    const int32_t bytes = t == dtExtString ? n + 1 : t == dtExtWideString ? 2 * int32_t(n) + 2 : n;
    void* buf = StringHeap->NewBuf(bytes);
    if (bytes > 0) std::memcpy(buf, src, size_t(bytes));
    StoreLE<uint16_t>(dest + field->Offset, n);
    StorePtr<void>(dest + field->DataOffset, buf);
  } else if (t == dtVariant) {
    auto* from = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(source + field->DataOffset));
    auto* to = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(dest + field->DataOffset));
    if (!to) AssertionFailedText(kModule, "Object for field " + field->Name + " = nil");
    // A missing source object copies as an empty Variant.
    to->Value = from ? from->Value : Variant();
  }
}

// Copy-on-write for variant slots. A holder shared with another owner (refcount 2 or more) is
// replaced in the slot by a private copy, and the shared one loses one reference. An empty slot
// returns null.
TVariantObject* TData::VariantObjectToWrite(void* slot) {
  auto* holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(slot));
  if (!holder || holder->RefCount() < 2) return holder;
  auto* own = new TVariantObject();
  own->Value = holder->Value;
  StorePtr<TSharedObject>(slot, own);
  holder->Release();
  return own;
}

TSharedObject* TData::GetFieldObject(TFieldDesc* field, uint8_t* recBuf) {
  // Child fields and heap kinds have no TSharedObject in a slot of their own, so they answer null.
  if (field->HasParent() || !field->HasValueObject() || IsHeapType(StoredType(field))) return nullptr;
  return LoadPtr<TSharedObject>(recBuf + field->DataOffset);
}

// ---- null indicators -------------------------------------------------------------------

namespace {
// Each field has one indicator item. Regular fields sit after DataSize, indexed by FieldNo-1.
// Calculated fields sit after RecordSize+CalcDataSize, indexed by ActualFieldNo-1. Example:
// FieldNo 3 with an item size of 1 gives recBuf+DataSize+2.
uint8_t* IndicatorOf(const TData& data, const TFieldDesc* f, uint8_t* recBuf) {
  if (f->FieldKind == fkCalculated)
    return recBuf + data.RecordSize + data.CalcDataSize + (f->ActualFieldNo - 1) * data.GetIndicatorItemSize();
  return recBuf + data.DataSize + (f->FieldNo - 1) * data.GetIndicatorItemSize();
}
}  // namespace

bool TData::GetNull(TFieldDesc* field, uint8_t* recBuf) {
  // A child field's null state comes from its top-level parent's child values.
  if (field->HasParent()) return GetChildFieldIsNull(field, recBuf);
  // The indicator value 1 means null. Any other value means not null.
  if (*IndicatorOf(*this, field, recBuf) != 1) return false;
  if (field->IsBlob()) {
    auto* blob = static_cast<TBlob*>(LoadPtr<TSharedObject>(recBuf + field->DataOffset));
    // A blob that holds data counts as not null even when flagged null. Its flag is cleared here
    // as a side effect.
    if (blob && blob->GetSize() > 0) {
      SetNull(field, recBuf, false);
      return false;
    }
  }
  return true;
}

void TData::SetNull(TFieldDesc* field, uint8_t* recBuf, bool value) {
  if (field->HasParent()) {
    // A child field has no indicator of its own. Writing a null source through its parent is how
    // it is made null, and value is ignored.
    PutChildFieldValue(field, recBuf, nullptr, 0);
    return;
  }
  *IndicatorOf(*this, field, recBuf) = value ? 1 : 0;
  // Nulling a blob also empties it. Otherwise GetNull would see its data and report it as not null
  // again.
  if (value && field->IsBlob()) {
    if (auto* blob = static_cast<TBlob*>(LoadPtr<TSharedObject>(recBuf + field->DataOffset))) blob->Clear();
  }
}

// ---- reading ---------------------------------------------------------------------------

void TData::GetField(TFieldDesc* field, uint8_t* recBuf, void* dest, uint16_t& destLen, bool needConvert,
                     bool& isBlank) {
  destLen = 0;
  isBlank = GetNull(field, recBuf);
  // With no dest only the null state is reported. destLen stays 0.
  if (!dest) return;
  const DataType st = StoredType(field);
  // A null field without an object returns without writing anything. A null blob still falls
  // through, so its pointer is copied out, which GetBlob relies on.
  if (isBlank && (!field->HasValueObject() || IsHeapType(st) || st == dtVariant)) return;
  if (!field->HasParent()) {
    if (field->IsSized()) destLen = SlotLength(field, recBuf);
    GetMappedFieldValue(field, recBuf + field->DataOffset, destLen, dest, needConvert);
  } else {
    void* valuePtr = nullptr;
    bool nativeBuffer = true;
    // The child buffer may be one the caller must free. The guard is given ownership only when
    // nativeBuffer is false.
    GetChildFieldValue(field, recBuf, valuePtr, destLen, isBlank, nativeBuffer);
    if (valuePtr) {
      HGlobalGuard buffer(valuePtr, !nativeBuffer);
      GetMappedFieldValue(field, valuePtr, destLen, dest, needConvert);
    }
  }
  // Trimming and padding use the mapped type from GetDataType, not the stored type.
  if (isBlank || destLen == 0) return;
  const DataType mt = field->GetDataType();
  const bool trim = TrimFlag(field->Fixed);
  if ((mt == dtString || mt == dtExtString) && trim) {
    destLen = uint16_t(TrimTrailingInPlaceA(static_cast<char*>(dest), destLen));
    static_cast<char*>(dest)[destLen] = 0;
  } else if ((mt == dtWideString || mt == dtExtWideString) && trim) {
    destLen = uint16_t(TrimTrailingInPlaceW(static_cast<char16_t*>(dest), destLen));
    static_cast<char16_t*>(dest)[destLen] = 0;
  } else if (mt == dtBytes) {
    const uint16_t full = field->GetLength();
    // Fixed bytes are zero-padded to the field's full length. With length 8 and destLen 5, three
    // zero bytes follow.
    if (full > destLen) std::memset(static_cast<uint8_t*>(dest) + destLen, 0, size_t(full - destLen));
  }
}

// Turns a slot into the caller's form. len is the slot length on entry and the written length on
// exit.
void TData::GetMappedFieldValue(TFieldDesc* field, const void* valuePtr, uint16_t& len, void* dest, bool) {
  const auto* src = static_cast<const uint8_t*>(valuePtr);
  auto* out = static_cast<uint8_t*>(dest);
  const DataType st = StoredType(field);
  switch (st) {
    case dtString:
    case dtExtString: {
      const char* text = st == dtString ? reinterpret_cast<const char*>(src) : LoadPtr<const char>(src);
      // A heap slot with no buffer reads as empty text.
      if (!text) len = 0;
      if (NeedConvertEOL() && text) {
        // Expanding line ends can make the text longer, up to field->Length, so out needs room for
        // Length+1 characters.
        len = ConvertEOL<char>(text, len, reinterpret_cast<char*>(out), field->Length);
      } else {
        if (len) std::memcpy(out, text, len);
        out[len] = 0;
      }
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const uint8_t* text = st == dtWideString ? src : LoadPtr<const uint8_t>(src);
      if (!text) len = 0;
      if (NeedConvertEOL() && text) {
        // Copy through aligned storage: slots may sit at any address.
        std::u16string units(len, u'\0');
        if (len) std::memcpy(units.data(), text, 2 * size_t(len));
        // Gives ConvertEOL room to write up to index Length, which is the terminator slot.
        std::u16string converted(size_t(field->Length) + 2, u'\0');
        len = ConvertEOL<char16_t>(units.data(), len, converted.data(), field->Length);
        // Copies the converted units together with their terminator.
        std::memcpy(out, converted.data(), 2 * size_t(len) + 2);
      } else {
        if (len) std::memcpy(out, text, 2 * size_t(len));
        StoreLE<uint16_t>(out + 2 * size_t(len), 0);
      }
      break;
    }
    case dtUInt32:
      // An unsigned 32-bit value is widened to int64 in the caller's form.
      StoreLE<int64_t>(out, int64_t(LoadLE<uint32_t>(src)));
      break;
    case dtSingle:
      // The slot holds a float, but callers get a double.
      StoreLE<double>(out, double(LoadLE<float>(src)));
      break;
    case dtFmtBCD:
      std::memcpy(out, src, 34);
      break;
    case dtDate:
      // For the date kinds the slot holds a date-time double, and the caller gets the internal
      // form.
      DateTimeToInternal(src, out, field->HasParent(), dkDate);
      break;
    case dtTime:
      DateTimeToInternal(src, out, field->HasParent(), dkTime);
      break;
    case dtDateTime:
      DateTimeToInternal(src, out, field->HasParent(), dkTimeStamp);
      break;
    case dtBytes:
      if (len) std::memcpy(out, src, len);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const uint8_t* bytes = st == dtVarBytes ? src : LoadPtr<const uint8_t>(src);
      if (!bytes) len = 0;
      // The caller's form for variable bytes is a 16-bit length followed by the data.
      StoreLE<uint16_t>(out, len);
      if (len) std::memcpy(out + 2, bytes, len);
      break;
    }
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(LoadPtr<TSharedObject>(src));
      *static_cast<Variant*>(dest) = holder ? holder->Value : Variant();
      break;
    }
    case dtGuid:
      if (len) std::memcpy(out, src, len);
      out[len] = 0;
      break;
    default:
      // A blob slot copies its 8-byte pointer field. Other fixed types copy field->Size bytes.
      std::memcpy(out, src, field->IsBlob() ? 8 : size_t(field->Size));
      break;
  }
}

// Returns a pointer to the value in slot form, together with its type, parent flag, fixed flag and
// null state. Child fields take all of these from GetChildFieldValue.
void* TData::GetFieldBuf(uint8_t* recBuf, TFieldDesc* field, uint16_t& len, DataType& dataType, bool& hasParent,
                         bool& fixed, bool& isBlank, bool& nativeBuffer) {
  dataType = StoredType(field);
  hasParent = field->HasParent();
  fixed = field->Fixed;
  if (hasParent) {
    void* valuePtr = nullptr;
    GetChildFieldValue(field, recBuf, valuePtr, len, isBlank, nativeBuffer);
    return valuePtr;
  }
  len = 0;
  nativeBuffer = true;
  isBlank = GetNull(field, recBuf);
  // A null field with no object, or a heap kind, has no buffer to return.
  if (isBlank && (!field->HasValueObject() || IsHeapType(dataType))) return nullptr;
  if (field->IsSized()) len = SlotLength(field, recBuf);
  return PrepareMappedBuffer(field, recBuf + field->DataOffset, len, dataType, hasParent, fixed, nativeBuffer);
}

// In this form the slot pointer is returned unchanged, and every in/out parameter is left as it
// was.
void* TData::PrepareMappedBuffer(TFieldDesc*, void* valuePtr, uint16_t&, DataType&, bool&, bool&, bool&) {
  return valuePtr;
}

// ---- writing ---------------------------------------------------------------------------

void TData::PutFieldValue(TFieldDesc* field, uint8_t* recBuf, const void* source, uint16_t sourceLen,
                          bool needConvert, bool isDatabaseValue) {
  // A null source means SQL null. The field is still marked as written.
  if (!source) {
    SetNull(field, recBuf, true);
    SetFieldMarked(field, recBuf, true);
    return;
  }
  if (field->HasParent()) {
    // A child value is written through its parent's values. No indicator or mark is touched here.
    PutChildFieldValue(field, recBuf, source, sourceLen);
    return;
  }
  // Only sized fields get a length slot. Other fields pass null, so setLen does nothing for them.
  PutMappedFieldValue(field, recBuf + field->DataOffset, field->IsSized() ? recBuf + field->Offset : nullptr, source,
                      sourceLen, needConvert, isDatabaseValue);
  // The null flag is cleared only after the value has been stored, so a throw during conversion
  // leaves the previous null state in place.
  SetNull(field, recBuf, false);
  SetFieldMarked(field, recBuf, true);
}

// Writes the caller's form into a slot. Text and fixed-byte lengths are clamped to field->Length,
// and destLen, if given, receives the stored count.
void TData::PutMappedFieldValue(TFieldDesc* field, void* dest, void* destLen, const void* source,
                                uint16_t sourceLen, bool, bool isDatabaseValue) {
  auto* out = static_cast<uint8_t*>(dest);
  const auto* src = static_cast<const uint8_t*>(source);
  auto setLen = [destLen](uint16_t n) {
    if (destLen) StoreLE<uint16_t>(destLen, n);
  };
  const DataType st = StoredType(field);
  uint16_t n = sourceLen > field->Length ? field->Length : sourceLen;
  switch (st) {
    case dtString:
      if (n) std::memcpy(out, src, n);
      out[n] = 0;
      setLen(n);
      break;
    case dtExtString: {
      // The new copy is made first: the source may be the old buffer itself.
      char* copy = StringHeap->NewAnsiString(reinterpret_cast<const char*>(src), n);
      // The old buffer is released only after the new one is stored in hand.
      StringHeap->DisposeBuf(LoadPtr<void>(out));
      StorePtr<char>(out, copy);
      setLen(n);
      break;
    }
    case dtWideString:
      if (n) std::memcpy(out, src, 2 * size_t(n));
      StoreLE<uint16_t>(out + 2 * size_t(n), 0);
      setLen(n);
      break;
    case dtExtWideString: {
      // The source may not be aligned for char16_t, so it is copied into aligned storage first.
      std::u16string units(n, u'\0');
      if (n) std::memcpy(units.data(), src, 2 * size_t(n));
      char16_t* copy = StringHeap->NewWideString(units.data(), n);
      StringHeap->DisposeBuf(LoadPtr<void>(out));
      StorePtr<char16_t>(out, copy);
      setLen(n);
      break;
    }
    case dtSingle: {
      float single;
      // A double that cannot be narrowed to a float raises instead of storing infinity or a
      // truncated value.
      if (!TryNarrowToSingle(LoadLE<double>(src), single)) throw ERangeError("Range check error");
      StoreLE<float>(out, single);
      break;
    }
    case dtFloat:
      // Values from the database are stored bit for bit. Values from callers are rounded to the
      // field's Scale.
      if (isDatabaseValue)
        std::memcpy(out, src, 8);
      else
        StoreLE<double>(out, RoundFloatToScale(LoadLE<double>(src), field->Scale));
      break;
    case dtDate:
      // The caller supplies the internal form, and the slot receives a date-time double.
      InternalToDateTime(out, src, field->HasParent(), dkDate);
      break;
    case dtTime:
      InternalToDateTime(out, src, field->HasParent(), dkTime);
      break;
    case dtDateTime:
      InternalToDateTime(out, src, field->HasParent(), dkTimeStamp);
      break;
    case dtBytes:
      if (n) std::memcpy(out, src, n);
      setLen(n);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      // The caller's form is a 16-bit count followed by the bytes. The count is clamped to Length,
      // and this path does not use n.
      uint16_t count = src ? LoadLE<uint16_t>(src) : 0;
      if (count > field->Length) count = field->Length;
      if (st == dtVarBytes) {
        if (count) std::memcpy(out, src + 2, count);
      } else {
        void* copy = StringHeap->NewBuf(count);
        if (count) std::memcpy(copy, src + 2, count);
        StringHeap->DisposeBuf(LoadPtr<void>(out));
        StorePtr<void>(out, copy);
      }
      setLen(count);
      break;
    }
    case dtVariant: {
      // A private holder is taken first, so a value shared with another record is not changed.
      TVariantObject* holder = VariantObjectToWrite(out);
      if (!holder) AssertionFailedText(kModule, "Object for field " + field->Name + " = nil");
      holder->Value = *static_cast<const Variant*>(source);
      break;
    }
    case dtGuid:
      // GUID text is limited to 38 characters plus a terminator.
      if (n > 38) n = 38;
      if (n) std::memcpy(out, src, n);
      out[n] = 0;
      setLen(n);
      break;
    default:
      std::memcpy(out, src, field->IsBlob() ? 8 : size_t(field->Size));
      break;
  }
}

// ---- child fields ----------------------------------------------------------------------

namespace {
// The top-level ancestor of a child field and the child's path below it.
TFieldDesc* ChildPath(const TFieldDesc* field, std::string& path) {
  // Builds the path from the nearest ancestor up, stopping below the top-level field, whose name
  // is left out. Example: top T, then A, then f gives "A.f" and returns T. A dtReserved37 parent
  // is joined with no dot.
  path = field->Name;
  TFieldDesc* parent = field->GetParentField();
  while (parent && parent->HasParent()) {
    path = parent->Name + (StoredType(parent) == dtReserved37 ? "" : ".") + path;
    parent = parent->GetParentField();
  }
  return parent;
}

TChildFieldValues* ChildValues(TFieldDesc* top, uint8_t* recBuf) {
  // A field with no parent has no container, so it gives null.
  if (!top) return nullptr;
  // The slot may hold anything: only a live shared object is looked at.
  return dynamic_cast<TChildFieldValues*>(TSharedObject::FromPointer(LoadPtr<void>(recBuf + top->DataOffset)));
}
}  // namespace

void TData::GetChildFieldValue(TFieldDesc* field, uint8_t* recBuf, void*& valuePtr, uint16_t& len, bool& isBlank,
                               bool& nativeBuffer) {
  std::string path;
  TChildFieldValues* values = ChildValues(ChildPath(field, path), recBuf);
  valuePtr = nullptr;
  len = 0;
  isBlank = true;
  nativeBuffer = true;
  // With no values object the defaults stand, and the field reads as blank with no buffer.
  if (values) values->GetChildValue(path, valuePtr, len, isBlank, nativeBuffer);
}

bool TData::GetChildFieldIsNull(TFieldDesc* field, uint8_t* recBuf) {
  std::string path;
  TChildFieldValues* values = ChildValues(ChildPath(field, path), recBuf);
  // A missing container means the child is null.
  return values ? values->GetChildIsNull(path) : true;
}

void TData::PutChildFieldValue(TFieldDesc* field, uint8_t* recBuf, const void* source, uint16_t sourceLen) {
  std::string path;
  // With no container the write is dropped silently.
  if (TChildFieldValues* values = ChildValues(ChildPath(field, path), recBuf))
    values->PutChildValue(path, source, sourceLen);
}

// ---- blobs -----------------------------------------------------------------------------

TBlob* TData::GetBlob(TFieldDesc* field, uint8_t* recBuf) {
  // This accessor applies only to blob fields; any other field throws.
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  TBlob* blob = nullptr;
  uint16_t len = 0;
  bool isBlank = false;
  // GetField copies the slot's pointer into blob, even for a null blob.
  GetField(field, recBuf, &blob, len, false, isBlank);
  if (!blob)
    AssertionFailedText(kModule, "Object for field " + field->Name + " (" + std::to_string(field->FieldNo - 1) +
                                     ") = nil");
  return blob;
}

void TData::SetBlob(TFieldDesc* field, uint8_t* recBuf, TBlob* blob) {
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  // The pointer is stored directly. The old blob's reference is not released here.
  StorePtr<TSharedObject>(recBuf + field->DataOffset, blob);
}

int32_t TData::GetBlobSize(TFieldDesc* field, uint8_t* recBuf, bool fromRollback, bool asUnicode) {
  // A null blob has size 0.
  if (GetNull(field, recBuf)) return 0;
  TBlob* blob = GetBlob(field, recBuf);
  // The rollback view is shown only when it is asked for and not already shown. It is restored on
  // both the normal and the exception path.
  const bool show = fromRollback && !blob->RollbackShown();
  if (show) blob->ShowRollback(true);
  int32_t size;
  try {
    // The size is taken in the requested encoding, converted when the blob's own encoding differs.
    if (blob->GetIsUnicode() == asUnicode)
      size = int32_t(blob->GetSize());
    else if (asUnicode)
      size = int32_t(blob->GetSizeUni());
    else
      size = int32_t(blob->GetSizeAnsi());
  } catch (...) {
    if (show) blob->ShowRollback(false);
    throw;
  }
  if (show) blob->ShowRollback(false);
  return size;
}

// ---- editing helpers -------------------------------------------------------------------

namespace {
template <typename Fn>
void ForEachBlob(TData& data, uint8_t* recBuf, Fn fn) {
  for (int32_t i = 0; i < data.Fields->Count(); ++i) {
    TFieldDesc* f = data.Fields->Items(i);
    // Empty slots and non-stored fields are skipped.
    if (!f || !f->IsBlob() || !IsStoredField(f)) continue;
    if (auto* blob = static_cast<TBlob*>(LoadPtr<TSharedObject>(recBuf + f->DataOffset))) fn(blob);
  }
}
}  // namespace

void TData::PostRecord(uint8_t* recBuf) {
  // PostingRecord stays true for the whole update and is reset on every exit.
  PostingRecord = true;
  uint8_t* old = nullptr;
  try {
    AllocRecBuf(old);
    // old receives GetRecord's result before UpdateRecord writes recBuf.
    GetRecord(old);
    UpdateRecord(recBuf);
    // Blobs are committed only after UpdateRecord has succeeded.
    if (HasBlobFields) ForEachBlob(*this, recBuf, [](TBlob* b) { b->Commit(); });
    // Only old's non-blob complex values are released, and its blob pointers are left alone.
    FreeComplexFields(old, false);
  } catch (...) {
    PostingRecord = false;
    FreeRecBuf(old);
    throw;
  }
  PostingRecord = false;
  FreeRecBuf(old);
}

void TData::CancelRecord(uint8_t* recBuf) {
  // Pending blob edits are cancelled first, then the edit buffer's non-blob values are released.
  if (HasBlobFields) ForEachBlob(*this, recBuf, [](TBlob* b) { b->Cancel(); });
  FreeComplexFields(recBuf, false);
}

void TData::RefreshComplexFields(uint8_t* recBuf) {
  // recBuf must be loaded before its values are copied.
  EnsureRecordLoaded(recBuf, false);
  uint8_t* current = nullptr;
  AllocRecBuf(current);
  try {
    GetRecord(current);
    // Fresh non-blob objects are created so the copied values do not share objects with recBuf.
    CreateComplexFields(current, false);
    CopyComplexFields(recBuf, current, false);
    PutRecord(current);
  } catch (...) {
    FreeRecBuf(current);
    throw;
  }
  FreeRecBuf(current);
}

}  // namespace zbx
