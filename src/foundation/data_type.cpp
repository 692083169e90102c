// The code of data_type.h: the class-level classification of data-type codes of a record-set class. Used across the
// library.
#include "foundation/data_type.h"

namespace zbx {

// Codes without a case take 8 bytes; among them are the 8-byte integers, floats, day counts, BCD,
// variants, blobs and vectors. A dtString of length 10 takes 13 bytes.
int32_t TDataTypeClass::GetFieldStoreSize(DataType dataType, uint16_t length) const {
  switch (dataType) {
    case dtString:
      return int32_t(length) + 3;  // length prefix, characters, terminator
    case dtWideString:
      // Two bytes per unit plus a 2-byte prefix and a 2-byte terminator, so length 10 gives 24.
      return 2 * int32_t(length) + 4;
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      return 10;  // length prefix and a heap pointer
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtFmtBCD:
      return 34;
    case dtSQLTimeStamp:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtBytes:
    case dtVarBytes:
      // A 2-byte length prefix comes ahead of the bytes, so length 10 gives 12.
      return int32_t(length) + 2;
    case dtGuid:
      return 41;  // length prefix, 38 characters, terminator
    case dtInternal251:
      return 12;
    case dtInternal252:
      return 16;
    default:
      return 8;
  }
}

bool TDataTypeClass::IsBlobType(DataType dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TDataTypeClass::IsObjectType(DataType) const { return false; }

bool TDataTypeClass::IsBlobOrObjectType(DataType dataType) const {
  return IsBlobType(dataType) || IsObjectType(dataType);
}

// Heap strings, heap byte arrays and variants always hold a value object; every other code defers
// to the virtual IsBlobOrObjectType.
bool TDataTypeClass::HasValueObject(DataType dataType) const {
  switch (dataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsBlobOrObjectType(dataType);
  }
}

bool TDataTypeClass::IsSizedType(DataType dataType) const {
  return IsCharCode(dataType) || dataType == dtBytes ||
         dataType == dtVarBytes || dataType == dtExtVarBytes || dataType == dtGuid;
}

// The function-local static is built once, on the first call, and C++ makes that construction
// thread-safe.
const TDataTypeClass& TDataTypeClass::Base() {
  static const TDataTypeClass base;
  return base;
}

}  // namespace zbx
