// The code of conversion_matrix.h: the conversion matrix: the 756 on-demand converter pairs that every converter
// registry registers in its constructor. Used by start-up.
#include "typemap/conversion_matrix.h"

#include <initializer_list>

#include "typemap/blob_converters.h"
#include "typemap/byte_converters.h"
#include "typemap/copy_routines.h"
#include "typemap/date_time_converters.h"
#include "typemap/numeric_converters.h"
#include "typemap/string_converters.h"
#include "foundation/data_type.h"
#include "typemap/variant_converters.h"

namespace zbx {
namespace {

// The groups, each in its registration order.
constexpr DataType kNumeric[] = {dtBool,   dtInt8,   dtUInt8,  dtInt16,    dtUInt16, dtInt32,  dtUInt32, dtInt64,
                                 dtUInt64, dtSingle, dtFloat,  dtCurrency, dtExtended, dtBCD, dtFmtBCD};

constexpr bool IsNumeric(DataType t) { return (t >= dtInt8 && t <= dtFmtBCD) || t == dtBool; }
constexpr bool IsDecimal(DataType t) { return t == dtBCD || t == dtFmtBCD; }
// The byte types a value can be mapped to (dtBytesByRef only comes from writing back).
constexpr bool IsByteTarget(DataType t) { return t == dtBytes || t == dtVarBytes || t == dtExtVarBytes; }

// A null member means the pair registers without that size converter.
struct SizeConverters {
  TSizeConvertFunction Length = nullptr;
  TSizeConvertFunction Scale = nullptr;
};

// Rules are tried in order and the first match wins: (dtString, dtBCD) gets ZeroSize twice,
// (dtWideString, dtBytes) DoubleSize, (dtBytes, dtWideString) HalfSize; (dtBCD, dtInt32) matches
// none and gets two nulls.
SizeConverters SizeConvertersOf(DataType a, DataType b) {
  if (IsDecimal(b)) {
    if (IsDecimal(a)) return {&TSizeConverters::SameSize, &TSizeConverters::SameSize};
    // Other sources bound for a decimal, such as dates, fall through to the tests below.
    if (IsNumeric(a) || IsTextCode(a) || IsByteCode(a)) return {&TSizeConverters::ZeroSize, &TSizeConverters::ZeroSize};
  }
  if (b == dtGuid && (IsTextCode(a) || IsByteCode(a))) return {&TSizeConverters::GuidSize, nullptr};
  // Mirror of the line above, but only the byte types IsByteTarget accepts qualify as targets.
  if (a == dtGuid && (IsTextCode(b) || IsByteTarget(b))) return {&TSizeConverters::GuidSize, nullptr};
  if (IsTextCode(a) && IsTextCode(b)) return {&TSizeConverters::SameSize, nullptr};
  if (IsByteCode(a) && IsByteCode(b)) return {&TSizeConverters::SameSize, nullptr};
  if (IsTextCode(a) && IsByteTarget(b))
    return {IsWideCode(a) ? &TSizeConverters::DoubleSize : &TSizeConverters::SameSize, nullptr};
  if (IsByteCode(a) && IsTextCode(b))
    return {IsWideCode(b) ? &TSizeConverters::HalfSize : &TSizeConverters::SameSize, nullptr};
  return {};
}

// The backward converter is the forward converter of the reversed pair, so both directions come
// from GetDataConverter.
void Register(TConverterManager& manager, DataType a, DataType b) {
  TConvertFunction backward = GetDataConverter(b, a);
  if (a == dtBCD && b == dtCurrency) backward = GetDataConverter(dtFloat, dtBCD);
  const SizeConverters size = SizeConvertersOf(a, b);
  manager.AddOnDemandConverter(a, b, GetDataConverter(a, b), backward, size.Length, size.Scale);
}

// Pairs are registered part by part, in the order written.
void RegisterRow(TConverterManager& manager, DataType a, std::initializer_list<std::initializer_list<DataType>> parts) {
  for (const auto& part : parts)
    for (DataType b : part) Register(manager, a, b);
}

}  // namespace

TConvertFunction GetDataConverter(DataType source, DataType target) {
  // Tested before the families, since IsNumeric would otherwise send these two pairs to the
  // numeric converters.
  if ((source == dtFloat && target == dtCurrency) || (source == dtCurrency && target == dtFloat))
    return &TCopyRoutines::CopyFloatValue;
  if (IsNumeric(source)) return GetNumericConverter(source, target);
  if (IsDateCode(source)) return GetDateTimeConverter(source, target);
  if (IsTextCode(source)) return GetStringConverter(source, target);
  if (IsByteCode(source)) return GetByteArrayConverter(source, target);
  if (IsBlobCode(source)) return GetBlobConverter(source, target);
  if (source == dtVariant || source == dtGuid) return GetVariantConverter(source, target);
  return nullptr;
}

void RegisterConversionMatrix(TConverterManager& m) {
  // Numbers and Booleans.
  for (DataType a : kNumeric) {
    if (IsDecimal(a)) {
      // Decimal rows include their own type, giving (dtBCD, dtBCD) and (dtFmtBCD, dtFmtBCD); the
      // other numeric rows skip theirs.
      for (DataType b : kNumeric) Register(m, a, b);
    } else {
      for (DataType b : kNumeric) {
        if (b == a) continue;
        if (a == dtInt16 && b == dtUInt16) continue;  // registered after dtInt32
        Register(m, a, b);
        // Only dtInt16's row moves dtUInt16, to just after dtInt32; the other rows keep kNumeric's
        // order.
        if (a == dtInt16 && b == dtInt32) Register(m, a, dtUInt16);
      }
    }
    // Numeric rows reach text, the three byte targets and variants, but not dtBytesByRef, dates or
    // GUIDs.
    RegisterRow(m, a, {{dtString, dtExtString, dtWideString, dtExtWideString, dtBytes, dtVarBytes, dtExtVarBytes,
                        dtVariant}});
  }

  // Dates and times.
  const std::initializer_list<DataType> kDateTail = {dtString,   dtExtString, dtWideString, dtExtWideString,
                                                         dtBytes,    dtVarBytes,  dtExtVarBytes};
  // Date and time rows end with variants; the two timestamp rows below do not.
  RegisterRow(m, dtDate, {{dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset}, kDateTail, {dtVariant}});
  RegisterRow(m, dtTime, {{dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset}, kDateTail, {dtVariant}});
  RegisterRow(m, dtDateTime, {{dtDate, dtTime, dtSQLTimeStamp, dtSQLTimeStampOffset}, kDateTail, {dtVariant}});
  RegisterRow(m, dtSQLTimeStamp, {{dtDate, dtTime, dtDateTime, dtSQLTimeStampOffset}, kDateTail});
  RegisterRow(m, dtSQLTimeStampOffset, {{dtDate, dtTime, dtDateTime, dtSQLTimeStamp}, kDateTail});

  // Strings.
  const std::initializer_list<DataType> kNumbers = {dtBool,   dtInt8,   dtUInt8,  dtInt16,    dtUInt16,
                                                        dtInt32,  dtUInt32, dtInt64,  dtUInt64,   dtSingle,
                                                        dtFloat,  dtCurrency, dtExtended, dtBCD, dtFmtBCD};
  // The date forms serve as targets for strings, blobs and byte arrays; the variant row takes only
  // the first three.
  const std::initializer_list<DataType> kDateForms = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp,
                                                          dtSQLTimeStampOffset};
  const std::initializer_list<DataType> kTextForms = {dtString, dtExtString, dtWideString, dtExtWideString};
  // kTextForms includes each string type's own, so (dtString, dtString) and the like are
  // registered.
  for (DataType a : {dtString, dtWideString, dtExtString, dtExtWideString})
    RegisterRow(m, a, {kNumbers, kDateForms, kTextForms,
                       {dtMemo, dtWideMemo, dtBytes, dtVarBytes, dtExtVarBytes, dtVariant, dtGuid}});

  // Blobs.
  RegisterRow(m, dtMemo, {kNumbers, kDateForms, kTextForms, {dtWideMemo, dtBytes, dtVarBytes, dtBytesByRef,
                                                             dtExtVarBytes}});
  // The memo rows have no variant target, unlike dtBlob's row, which in turn lacks dtBytesByRef.
  RegisterRow(m, dtWideMemo, {kNumbers, kDateForms, kTextForms, {dtMemo, dtBytes, dtVarBytes, dtBytesByRef,
                                                                 dtExtVarBytes}});
  RegisterRow(m, dtBlob, {kNumbers, kDateForms, kTextForms,
                          {dtMemo, dtWideMemo, dtBytes, dtVarBytes, dtExtVarBytes, dtVariant}});

  // Byte arrays.
  for (DataType a : {dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes})
    RegisterRow(m, a, {kNumbers, kDateForms, kTextForms,
                       {dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes, dtVariant, dtBlob, dtGuid}});

  // Variants and GUIDs.
  RegisterRow(m, dtVariant, {kNumbers, {dtDate, dtTime, dtDateTime}, kTextForms,
                             {dtBytes, dtVarBytes, dtExtVarBytes}});
  // GUIDs convert only to text and to the three byte targets.
  RegisterRow(m, dtGuid, {kTextForms, {dtBytes, dtVarBytes, dtExtVarBytes}});
}

// Each registry's constructor calls the installed function, so registries built before this call,
// or after FiniConversionMatrix, lack the matrix pairs.
void InitConversionMatrix() { TConverterManager::SetMatrixRegistration(&RegisterConversionMatrix); }

void FiniConversionMatrix() { TConverterManager::SetMatrixRegistration(nullptr); }

}  // namespace zbx
