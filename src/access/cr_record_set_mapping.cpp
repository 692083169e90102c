// The record set's fields: record layout with field marks, type mapping through the mapping
// rules, and mapped values converted on demand.
#include <algorithm>
#include <cstring>
#include <vector>

#include "access/cr_connection.h"
#include "access/cr_record_set.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/marshal.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"
#include "typemap/converter_format_settings.h"
#include "typemap/converter_manager.h"
#include "typemap/map_rules.h"

namespace zbx {

namespace {

bool IsDateTimeType(DataType t) { return t == dtDate || t == dtTime || t == dtDateTime; }

// dtDate maps to dkDate and dtTime to dkTime; every other type, in practice dtDateTime, maps to
// dkTimeStamp. Callers check IsDateTimeType first.
TDateTimeKind NativeKind(DataType t) { return t == dtDate ? dkDate : t == dtTime ? dkTime : dkTimeStamp; }

// Whether a rule gives a field the form it has already.
bool LeavesStoredForm(const TCRMapRule& rule, const TCRFieldDesc& field) {
  // The types must be equal. A rule length or scale of -1 matches anything. Example: a stored
  // dtString of length 20 with a rule of dtString and length -1 gives true, so MapField drops the
  // rule.
  const DataType stored = StoredType(&field);
  if (rule.FieldType != stored) return false;
  const bool sameLength = rule.FieldLength == -1 || rule.FieldLength == field.Length;
  switch (stored) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      // For strings and byte types only the length matters besides the type.
      return sameLength;
    case dtBCD:
    case dtFmtBCD:
      return sameLength && (rule.FieldScale == -1 || rule.FieldScale == field.Scale);
    default:
      // Fixed-size types match on type alone.
      return true;
  }
}

// Whether a rule's target holds a column of `dataType` as it comes.
bool TargetFits(DataType target, DataType dataType) {
  // A dtString target also holds dtExtString, and a dtWideString target also holds
  // dtExtWideString.
  if (target == dtString) return dataType == dtString || dataType == dtExtString;
  if (target == dtWideString) return dataType == dtWideString || dataType == dtExtWideString;
  return target == dataType;
}

// A mapped length or scale: the rule's when it gives one, else the converter's size function of
// the stored one, else `otherwise`.
int32_t MappedSize(int32_t ruleValue, TSizeConvertFunction derive, int32_t stored, int32_t otherwise) {
  // Example from MapField: with a rule length of -1, no LengthConverter and a sized target, the
  // result is the fallback 32.
  if (ruleValue >= 0) return ruleValue;
  return derive ? derive(stored) : otherwise;
}

// A slot length for a mapped form: the 16-bit range of record lengths.
int32_t SlotLengthRange(int32_t length) { return std::clamp<int32_t>(length, 0, UINT16_MAX); }

}  // namespace

std::unique_ptr<TFieldDesc> TCRRecordSet::NewFieldDesc() {
  // Each descriptor is created with this record set and its type class.
  return std::make_unique<TCRFieldDesc>(this, &GetTypeClass());
}

void TCRRecordSet::ClearFields() {
  CheckNotClone("clear its fields");  // before anything of its own changes
  // The caches and the identity field refer to descriptors that go now.
  DropFieldCaches(false);
  IdentityField = nullptr;
  KeyGeneratorField = nullptr;
  // A named updating table is marked pending so that it is resolved again for the new fields.
  if (updatingTableNamed_) updatingTablePending_ = true;
  // No field is mapped now; MapFields sets the flag again once fields are created.
  hasMappedFields_ = false;
  TMemData::ClearFields();
}

// ---- record layout and field marks ----------------------------------------------------------

void TCRRecordSet::CalcRecordLayout() {
  // The mark bitmap follows the data and the indicators, with one bit per field. Example: 9 fields
  // take (9-1)/8+1 = 2 bytes. An offset of 37 plus 2 bytes gives 39, which is rounded up to 40.
  TMemData::CalcRecordLayout();
  FieldMarksOffset = DataSize + GetIndicatorSize();
  markBytes_ = FieldMarks ? (Fields->Count() - 1) / 8 + 1 : 0;
  // The sum is formed in 64 bits so that an oversized layout is caught instead of wrapping.
  int64_t size = int64_t{FieldMarksOffset} + markBytes_;
  if (size & 1) ++size;
  if (size > INT32_MAX) throw ERangeError("Record size of " + std::to_string(size) + " bytes exceeds the limit");
  RecordSize = int32_t(size);
}

void TCRRecordSet::InitRecord(uint8_t* recBuf) {
  TMemData::InitRecord(recBuf);
  // A new record starts with every field unmarked.
  if (markBytes_ > 0) std::memset(recBuf + FieldMarksOffset, 0, size_t(markBytes_));
}

bool TCRRecordSet::IsFieldMarked(TFieldDesc* field, uint8_t* recBuf) {
  // Field 10 is bit 9, which is bit 1 of byte 1. A field whose bit lies past the bitmap of the
  // current layout reads as unmarked.
  if (!FieldMarks || field->FieldNo < 1) return false;
  const int32_t bit = field->FieldNo - 1;
  if (bit / 8 >= markBytes_) return false;
  return (recBuf[FieldMarksOffset + bit / 8] >> (bit % 8)) & 1;
}

void TCRRecordSet::SetFieldMarked(TFieldDesc* field, uint8_t* recBuf, bool value) {
  // The bitmap exists only in a layout made while FieldMarks was on.
  if (!FieldMarks || field->FieldNo < 1) return;
  const int32_t bit = field->FieldNo - 1;
  // A bit beyond the bitmap is ignored rather than written past the record.
  if (bit / 8 >= markBytes_) return;
  uint8_t& byte = recBuf[FieldMarksOffset + bit / 8];
  const uint8_t mask = uint8_t(1u << (bit % 8));
  byte = value ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

// ---- complex values -------------------------------------------------------------------------

void TCRRecordSet::AcquireRecordValues(uint8_t* recBuf) { AddRefComplexFields(recBuf, false); }

// The second parameter is unused; blobs are freed only when withBlobs is set.
void TCRRecordSet::ReleaseRecordValues(uint8_t* recBuf, bool, bool withBlobs) { FreeComplexFields(recBuf, withBlobs); }

bool TCRRecordSet::IsEncryptableDataType(DataType t) const {
  // The ranges depend on the order of the DataType enumeration.
  return (t >= dtString && t <= dtExtWideString) || t == dtVarBytes || (t >= dtExtVarBytes && t <= dtWideMemo);
}

// ---- type mapping ---------------------------------------------------------------------------

void TCRRecordSet::CreateFieldDescs() {
  TMemData::CreateFieldDescs();
  MapFields();
}

void TCRRecordSet::MapFields() {
  // The flag is reset first, so every early return below leaves no field mapped.
  hasMappedFields_ = false;
  if (!MapRules || !MapRules->Enabled) return;
  const TCRMapRules* connectionRules = GetConnectionMapRules();
  // When neither the record set nor the connection has any rule, no field needs a lookup.
  if (MapRules->Count() == 0 && (!connectionRules || connectionRules->Count() == 0)) return;
  for (int32_t i = 0; i < Fields->Count(); ++i)
    if (auto* field = dynamic_cast<TCRFieldDesc*>(Fields->Items(i))) MapField(field);
}

void TCRRecordSet::MapField(TCRFieldDesc* field) {
  // Any earlier mapping is cleared, so remapping a field never keeps a stale converter.
  field->MapRule = nullptr;
  field->Converter = nullptr;
  TCRMapRule* rule = nullptr;
  TOnDemandConverter* converter = GetFieldConverter(field, rule);
  // No rule, or a rule that leaves the stored form: the field stays unmapped.
  if (!rule || LeavesStoredForm(*rule, *field)) return;
  field->MapRule = rule;
  field->MapIgnoreErrors = rule->IgnoreErrors;
  field->MapFormat = rule->Format;
  if (!converter) return;  // the rule names no conversion: values keep the stored form
  field->Converter = converter;
  field->MappedIsSized = IsSizedType(converter->TargetType);
  // The mapped length is the rule's, else derived by the converter, else 32 for sized targets or
  // the stored length; it is then clamped to 0..65535.
  field->MappedLength = SlotLengthRange(MappedSize(rule->FieldLength, converter->LengthConverter, field->Length,
                                                   field->MappedIsSized ? 32 : field->Length));
  field->MappedScale = MappedSize(rule->FieldScale, converter->ScaleConverter, field->Scale, field->Scale);
  // One converted field is enough to send values through the mapped path.
  hasMappedFields_ = true;
}

TOnDemandConverter* TCRRecordSet::GetFieldConverter(TCRFieldDesc* field, TCRMapRule*& rule) {
  return GetOnDemandConverter(field->Name, StoredType(field), field->DBType, field->DBLength, field->DBScale, rule);
}

TOnDemandConverter* TCRRecordSet::GetOnDemandConverter(std::string_view name, DataType dataType, uint16_t dbType,
                                                       int32_t dbLength, int32_t dbScale, TCRMapRule*& rule) {
  // A rule whose target already holds the column's type, with a matching database length and
  // scale, is discarded; rule is set back to null so that callers treat the field as unmapped.
  rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  if (TargetFits(rule->FieldType, dataType) && (rule->FieldLength == -1 || rule->FieldLength == dbLength) &&
      (rule->FieldScale == -1 || rule->FieldScale == dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  // Length-prefixed byte slots are converted from their bytes.
  DataType source = dataType;
  // Variable byte slots are converted as plain bytes, and extended ones as bytes held by
  // reference.
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtBytesByRef;
  return MapRules->GetConverterManager().GetOnDemandConverter(source, rule->FieldType);
}

TCRMapRule* TCRRecordSet::FindMapRule(std::string_view name, uint16_t dbType, int32_t dbLength,
                                      int32_t dbScale) const {
  if (!MapRules || !MapRules->Enabled) return nullptr;
  const TCRMapRules* connectionRules = GetConnectionMapRules();
  // Order of lookup: the record set's field rules, then the connection's field rules, then the
  // record set's type rules, then the connection's. A connection field rule therefore beats a
  // record-set type rule.
  if (TCRMapRule* rule = MapRules->FindFieldRule(name, dbType, dbLength, dbScale)) return rule;
  if (connectionRules)
    if (TCRMapRule* rule = connectionRules->FindFieldRule(name, dbType, dbLength, dbScale)) return rule;
  if (TCRMapRule* rule = MapRules->FindTypeRule(dbType, dbLength, dbScale)) return rule;
  return connectionRules ? connectionRules->FindTypeRule(dbType, dbLength, dbScale) : nullptr;
}

const TCRMapRules* TCRRecordSet::GetConnectionMapRules() const {
  const TCRConnection* connection = GetConnection();
  return connection ? connection->MapRules.get() : nullptr;
}

TFetchConverter* TCRRecordSet::GetFieldMapRule(std::string_view name, uint16_t dbType, int32_t dbLength,
                                               int32_t dbScale) const {
  const TCRMapRule* rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  // Unlike GetOnDemandConverter, this asks for a converter from the database type straight to the
  // rule's target type.
  return MapRules->GetConverterManager().GetFetchConverter(dbType, dbLength, dbScale, rule->FieldType);
}

// ---- native date and time buffers -----------------------------------------------------------

void* TCRRecordSet::AllocDateTimeBuffer(const TData&, void* value, DataType dataType, bool hasParent, bool fill) {
  // Types other than date and time come back as the same pointer; callers compare it with value to
  // know whether a buffer was allocated. DateTime takes 8 bytes, date and time 4.
  if (!IsDateTimeType(dataType)) return value;
  void* buffer = Marshal::AllocHGlobal(dataType == dtDateTime ? 8 : 4);
  if (fill) {
    try {
      // If filling fails the new buffer is freed before the error goes on.
      TData::DateTimeToInternal(value, buffer, hasParent, NativeKind(dataType));
    } catch (...) {
      Marshal::FreeHGlobal(buffer);
      throw;
    }
  }
  return buffer;
}

void TCRRecordSet::ReadDateTimeBuffer(const TData&, const void* buffer, void* dest, DataType dataType,
                                      bool hasParent) {
  // Other types are left untouched in dest.
  if (IsDateTimeType(dataType)) TData::InternalToDateTime(dest, buffer, hasParent, NativeKind(dataType));
}

// ---- mapped values --------------------------------------------------------------------------

TCRFieldDesc* TCRRecordSet::MappedField(TFieldDesc* field, bool needConvert) const {
  // Answers the field only when conversion is asked for, some field is mapped and this one has a
  // converter; otherwise the caller uses the base path.
  if (!needConvert || !hasMappedFields_) return nullptr;
  auto* f = dynamic_cast<TCRFieldDesc*>(field);
  return f && f->Converter ? f : nullptr;
}

void TCRRecordSet::FillConvertInfo(const TCRFieldDesc& field) {
  // ConvertInfo is a single member shared by all conversions, so each call refills every field of
  // it.
  ConvertInfo.StringHeap = StringHeap.Get();
  ConvertInfo.SourceOffset = 0;
  ConvertInfo.DestOffset = 0;
  ConvertInfo.IgnoreConvertErrors = field.MapIgnoreErrors;
  ConvertInfo.Format = field.MapFormat;
  ConvertInfo.FormatSettings = &ConverterFormatSettings();
}

void TCRRecordSet::GetMappedFieldValue(TFieldDesc* field, const void* valuePtr, uint16_t& len, void* dest,
                                       bool needConvert) {
  TCRFieldDesc* f = MappedField(field, needConvert);
  if (!f) {
    TMemData::GetMappedFieldValue(field, valuePtr, len, dest, needConvert);
    return;
  }
  const DataType stored = StoredType(f);
  void* native = AllocDateTimeBuffer(*this, const_cast<void*>(valuePtr), stored, f->HasParent(), true);
  // The guard frees the native buffer only when one was allocated.
  HGlobalGuard nativeGuard(native, native != valuePtr);
  FillConvertInfo(*f);
  ConvertInfo.Source = native;
  // Sized types pass their current length; fixed ones pass the declared Length.
  ConvertInfo.SourceLength = IsSizedType(stored) ? len : f->Length;
  ConvertInfo.SourceScale = f->Scale;
  ConvertInfo.Dest = dest;
  ConvertInfo.DestLength = f->MappedLength;
  ConvertInfo.DestScale = f->MappedScale;
  const TConvertStatus status =
      f->Converter->ForwardConverter ? f->Converter->ForwardConverter(ConvertInfo) : csInvalidDataMapping;
  if (status == csSuccess || ConvertInfo.IgnoreConvertErrors) {
    // With errors ignored the converted value is taken as it is. Fixed-size targets report a
    // length of 0.
    len = f->MappedIsSized ? uint16_t(SlotLengthRange(ConvertInfo.DestLength)) : 0;
    return;
  }
  // The stored length is kept for the message because len is zeroed before raising.
  const uint16_t storedLen = len;
  len = 0;
  RaiseMappingError(f, status, valuePtr, storedLen, stored, false);
}

void TCRRecordSet::PutMappedFieldValue(TFieldDesc* field, void* dest, void* destLen, const void* source,
                                       uint16_t sourceLen, bool needConvert, bool isDatabaseValue) {
  TCRFieldDesc* f = MappedField(field, needConvert);
  if (!f) {
    TMemData::PutMappedFieldValue(field, dest, destLen, source, sourceLen, needConvert, isDatabaseValue);
    return;
  }
  // The converter writes into a copy of the slot (a native buffer for dates and times), which
  // replaces the slot only when it succeeds: a refused value leaves the record as it was.
  const DataType stored = StoredType(f);
  const bool dateTime = IsDateTimeType(stored);
  // The copy covers the value bytes only, not the length prefix of a sized field.
  const size_t valueSize = size_t(std::max(f->Size - (f->IsSized() ? kSizedPrefixSize : 0), 0));
  std::vector<uint8_t> copy;
  void* target = AllocDateTimeBuffer(*this, dest, stored, f->HasParent(), false);
  HGlobalGuard nativeGuard(target, dateTime);
  if (!dateTime) {
    copy.assign(static_cast<const uint8_t*>(dest), static_cast<const uint8_t*>(dest) + valueSize);
    // The 8 spare bytes lie past valueSize, so the copy back below never writes them into the
    // slot.
    copy.resize(valueSize + 8);  // room for a terminator the converter may add
    target = copy.data();
  }
  FillConvertInfo(*f);
  ConvertInfo.Source = source;
  // The source is in the mapped form, so its length follows the mapped size rules.
  ConvertInfo.SourceLength = f->MappedIsSized ? sourceLen : f->MappedLength;
  ConvertInfo.SourceScale = f->MappedScale;
  ConvertInfo.Dest = target;
  ConvertInfo.DestLength = f->Length;
  ConvertInfo.DestScale = f->Scale;
  const TConvertStatus status =
      f->Converter->BackwardConverter ? f->Converter->BackwardConverter(ConvertInfo) : csInvalidDataMapping;
  // Raising here happens before any copy back, so the slot keeps its old value. With errors
  // ignored, the result is still written.
  if (status != csSuccess && !ConvertInfo.IgnoreConvertErrors)
    RaiseMappingError(f, status, source, sourceLen, f->GetDataType(), true);
  if (dateTime) {
    ReadDateTimeBuffer(*this, target, dest, stored, f->HasParent());
  } else {
    std::memcpy(dest, copy.data(), valueSize);
  }
  // The new length prefix is written little-endian and clamped to 16 bits.
  if (IsSizedType(stored) && destLen) StoreLE<uint16_t>(destLen, uint16_t(SlotLengthRange(ConvertInfo.DestLength)));
}

void* TCRRecordSet::PrepareMappedBuffer(TFieldDesc* field, void* valuePtr, uint16_t& len, DataType& dataType,
                                        bool& hasParent, bool& fixed, bool& nativeBuffer) {
  TCRFieldDesc* f = MappedField(field, true);
  // Unmapped fields return valuePtr, and the out parameters stay unchanged.
  if (!f) return valuePtr;
  const DataType mapped = f->Converter->TargetType;
  // At least 8 bytes, enough for the day count of a date or time target.
  const int32_t size = std::max(GetFieldStoreSize(mapped, uint16_t(f->MappedLength)), 8);
  auto* buffer = static_cast<uint8_t*>(Marshal::AllocHGlobal(size));
  try {
    std::memset(buffer, 0, size_t(size));
    if (IsDateTimeType(mapped)) {
      // The converter answers the native form; the buffer holds the day count.
      uint8_t native[8] = {};
      // The conversion goes into a native 8-byte buffer, which ReadDateTimeBuffer turns into the
      // day count.
      GetMappedFieldValue(f, valuePtr, len, native, true);
      ReadDateTimeBuffer(*this, native, buffer, mapped, false);
    } else {
      GetMappedFieldValue(f, valuePtr, len, buffer, true);
      // A length-prefixed target is handed out as its bytes, like a slot's value.
      if (mapped == dtVarBytes)
        std::memmove(buffer, buffer + kSizedPrefixSize, std::min<size_t>(len, size_t(size - kSizedPrefixSize)));
    }
  } catch (...) {
    // The buffer is freed if either conversion throws.
    Marshal::FreeHGlobal(buffer);
    throw;
  }
  dataType = mapped;
  hasParent = false;
  fixed = false;
  nativeBuffer = false;
  // The buffer belongs to the caller; nativeBuffer false tells it this is not a native date
  // buffer.
  return buffer;
}

void TCRRecordSet::RaiseMappingError(TCRFieldDesc* field, TConvertStatus status, const void* value,
                                     uint16_t length, DataType dataType, bool nativeForm) {
  std::string text;
  try {
    // A timestamp is formatted with the field's map format.
    if (dataType == dtSQLTimeStamp) {
      TSQLTimeStamp ts;
      std::memcpy(&ts, value, sizeof ts);
      text = SQLTimeStampToStr(field->MapFormat, ts);
    } else {
      // A date or time offered for writing comes in its native form.
      uint8_t dayCount[8] = {};
      if (nativeForm && IsDateTimeType(dataType)) {
        ReadDateTimeBuffer(*this, value, dayCount, dataType, false);
        value = dayCount;
      }
      Variant v;
      // The value is rendered through a Variant to put it in the message.
      GetDataAsVariant(value, length, dataType, 0, false, false, v, false);
      text = VarToAnsiText(v);
    }
  } catch (...) {
    // The value has no text form; the status says what went wrong.
  }
  // When no text could be made, the message carries only the field name and the status.
  RaiseDataMappingError(field->Name, status, text);
}

}  // namespace zbx
