// The class-level classification of data-type codes of a record-set class. Used across the library.
#pragma once
#include <cstdint>

namespace zbx {

// Data-type codes of in-memory values. Engines add codes of their own and ranges are
// tested numerically, hence plain constants rather than an enum class.
using DataType = uint16_t;

constexpr DataType dtUnknown = 0;
constexpr DataType dtString = 1;           // 8-bit string in the slot (Length + 1 bytes)
constexpr DataType dtExtString = 2;        // 8-bit string in the string heap
constexpr DataType dtWideString = 3;       // UTF-16 string in the slot (even offset)
constexpr DataType dtExtWideString = 4;    // UTF-16 string in the string heap
constexpr DataType dtFixedChar = 5;        // requested by type mapping only; no storage of its own
constexpr DataType dtFixedWideChar = 6;    // requested by type mapping only; no storage of its own
constexpr DataType dtInt8 = 7;
constexpr DataType dtInt16 = 8;
constexpr DataType dtInt32 = 9;
constexpr DataType dtInt64 = 10;
constexpr DataType dtUInt8 = 11;
constexpr DataType dtUInt16 = 12;
constexpr DataType dtUInt32 = 13;
constexpr DataType dtUInt64 = 14;
constexpr DataType dtSingle = 15;
constexpr DataType dtFloat = 16;
constexpr DataType dtExtended = 17;        // held as binary64
constexpr DataType dtCurrency = 18;        // held as binary64
constexpr DataType dtBCD = 19;             // int64 scaled by 10000
constexpr DataType dtFmtBCD = 20;          // 34-byte packed decimal
constexpr DataType dtDate = 21;            // day count (binary64)
constexpr DataType dtTime = 22;            // day count (binary64)
constexpr DataType dtDateTime = 23;        // day count (binary64)
constexpr DataType dtSQLTimeStamp = 24;
constexpr DataType dtSQLTimeStampOffset = 25;
constexpr DataType dtBool = 26;
constexpr DataType dtBytes = 27;           // fixed-length byte array in the slot
constexpr DataType dtVarBytes = 28;        // variable-length byte array in the slot
constexpr DataType dtBytesByRef = 29;      // pointer to Length bytes, no length prefix
constexpr DataType dtExtVarBytes = 30;     // byte array in the string heap
constexpr DataType dtBlob = 31;
constexpr DataType dtMemo = 32;
constexpr DataType dtWideMemo = 33;
constexpr DataType dtVariant = 34;
constexpr DataType dtReserved35 = 35;
constexpr DataType dtReserved36 = 36;
constexpr DataType dtReserved37 = 37;      // child fields are its elements, named "[" index "]"
constexpr DataType dtReserved38 = 38;
constexpr DataType dtGuid = 39;            // 38-character GUID text
constexpr DataType dtReserved40 = 40;
constexpr DataType dtReserved41 = 41;
constexpr DataType dtVectorVariant = 42;
constexpr DataType dtVectorFloat16 = 43;
constexpr DataType dtVectorFloat32 = 44;
constexpr DataType dtVectorFloat64 = 45;
constexpr DataType dtVectorInt8 = 46;
constexpr DataType dtVectorUInt8 = 47;
constexpr DataType dtVectorBit = 48;
constexpr DataType dtSparseVectorVariant = 49;
constexpr DataType dtSparseVectorFloat16 = 50;
constexpr DataType dtSparseVectorFloat32 = 51;
constexpr DataType dtSparseVectorFloat64 = 52;
constexpr DataType dtSparseVectorInt8 = 53;
constexpr DataType dtSparseVectorUInt8 = 54;
constexpr DataType dtInternal251 = 251;    // internal 12-byte value
constexpr DataType dtInternal252 = 252;    // internal 16-byte value

// Groups of codes. Each group is tested here and nowhere else.
constexpr bool IsCharCode(DataType t) { return t >= dtString && t <= dtFixedWideChar; }  // text, slot, heap or fixed
constexpr bool IsTextCode(DataType t) { return t >= dtString && t <= dtExtWideString; }  // text with storage
constexpr bool IsWideCode(DataType t) { return t == dtWideString || t == dtExtWideString; }
constexpr bool IsIntegerCode(DataType t) { return t >= dtInt8 && t <= dtUInt64; }
constexpr bool IsFloatCode(DataType t) { return t >= dtSingle && t <= dtExtended; }  // binary floating point
constexpr bool IsDateCode(DataType t) { return t >= dtDate && t <= dtSQLTimeStampOffset; }
constexpr bool IsByteCode(DataType t) { return t >= dtBytes && t <= dtExtVarBytes; }
constexpr bool IsBlobCode(DataType t) { return t >= dtBlob && t <= dtWideMemo; }
constexpr bool IsMemoCode(DataType t) { return t == dtMemo || t == dtWideMemo; }

// Size of the length prefix of sized slots; the value starts after it.
constexpr int32_t kSizedPrefixSize = 2;

// The class-level classification of data-type codes of a record-set class. A record-set
// class owns one such object (a metaclass); engines derive from it to widen the
// predicates. IsBlobOrObjectType and HasValueObject are composed through the virtual
// predicates, so widening IsObjectType or IsBlobOrObjectType widens them too.
class TDataTypeClass {
public:
  virtual ~TDataTypeClass() = default;

  // Slot size in bytes of a value of the code and length.
  virtual int32_t GetFieldStoreSize(DataType dataType, uint16_t length) const;

  virtual bool IsBlobType(DataType dataType) const;          // 31, 32, 33
  virtual bool IsObjectType(DataType dataType) const;        // none here
  virtual bool IsBlobOrObjectType(DataType dataType) const;  // blob or object
  virtual bool HasValueObject(DataType dataType) const;      // 2, 4, 30, 34, blob or object
  virtual bool IsSizedType(DataType dataType) const;         // 1-6, 27, 28, 30, 39

  // The base classification, shared by every record set that does not widen it.
  static const TDataTypeClass& Base();
};

}  // namespace zbx
