// The code of virtual_type_map.h: the converter registry of the virtual engine: every rule of the SQLite registry
// plus the fetch rules of the virtual database types. Used within the SQL engine.
#include "sqlengine/virtual_type_map.h"

#include <sqlite3.h>

#include <memory>

#include "foundation/errors.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

constexpr DataType dtCursor = 40;
constexpr DataType dtXML = 41;

// hasLength is passed to the catalogue with the name; dataType is what DBTypeToDataType and
// DataTypeToDBType read.
struct VirtualType {
  uint16_t code;
  const char* name;  // the catalogue name; nullptr: not entered
  bool hasLength;
  DataType dataType;
};

// 5001-5039 in code order.
constexpr VirtualType kVirtualTypes[] = {
    {vdbString, "String", true, dtString},
    {vdbExtString, nullptr, false, dtExtString},
    {vdbWideString, "WideString", true, dtWideString},
    {vdbExtWideString, nullptr, false, dtExtWideString},
    {vdbChar, "Char", true, dtString},
    {vdbWideChar, "WideChar", true, dtWideString},
    {vdbTinyInt, "TinyInt", false, dtInt8},
    {vdbByte, "Byte", false, dtUInt8},
    {vdbSmallInt, "SmallInt", false, dtInt16},
    {vdbInteger, "Integer", false, dtInt32},
    {vdbWord, "Word", false, dtUInt16},
    {vdbLongWord, "LongWord", false, dtUInt32},
    {vdbInt64, "Int64", false, dtInt64},
    {vdbUInt64, "UInt64", false, dtUInt64},
    {vdbSingle, "Single", false, dtSingle},
    {vdbFloat, "Float", false, dtFloat},
    {vdbExtended, "Extended", false, dtExtended},
    {vdbCurrency, "Currency", false, dtCurrency},
    {vdbNumeric, "Numeric", false, dtUnknown},  // the record set decides
    {vdbBCD, "BCD", false, dtBCD},
    {vdbFmtBCD, "FmtBCD", false, dtFmtBCD},
    {vdbDate, "Date", false, dtDate},
    {vdbTime, "Time", false, dtTime},
    {vdbDateTime, "DateTime", false, dtDateTime},
    {vdbTimestamp, "Timestamp", false, dtSQLTimeStamp},
    {vdbTimestampOffset, "TimestampOffset", false, dtSQLTimeStampOffset},
    {vdbBoolean, "Boolean", false, dtBool},
    {vdbBytes, "Bytes", true, dtBytes},
    {vdbVarBytes, "VarBytes", true, dtVarBytes},
    {vdbExtVarBytes, "ExtVarBytes", true, dtExtVarBytes},
    {vdbBlob, "BLOB", false, dtBlob},
    {vdbMemo, "Memo", false, dtMemo},
    {vdbWideMemo, "WideMemo", false, dtWideMemo},
    {vdbObject, "Object", false, dtReserved35},
    {vdbArray, "Array", true, dtReserved37},
    {vdbTable, "Table", false, dtReserved38},
    {vdbGuid, "GUID", false, dtGuid},
    {vdbCursor, "Cursor", false, dtCursor},
    {vdbXML, "XML", false, dtXML},
};
// DBTypeToDataType indexes the table by code minus 5001, so a missing row would shift every later
// code; the assert checks only the count, not the order.
static_assert(std::size(kVirtualTypes) == vdbXML - vdbString + 1);

// GetDBTypeByName compares each name whole and case-sensitively. Several spellings can share a
// code: FLOAT and DOUBLE both give 5016, and MONEY and CURRENCY both give 5018.
struct TypeName {
  const char* name;
  uint16_t code;
};

// In the order they are tested.
constexpr TypeName kTypeNames[] = {
    {"BOOLEAN", vdbBoolean},       {"TINYINT", vdbTinyInt},
    {"BYTE", vdbByte},             {"SMALLINT", vdbSmallInt},
    {"INTEGER", vdbInteger},       {"WORD", vdbWord},
    {"LONGWORD", vdbLongWord},     {"BIGINT", vdbInt64},
    {"UBIGINT", vdbUInt64},        {"EXTVARCHAR", vdbExtString},
    {"CHAR", vdbChar},             {"WCHAR", vdbWideChar},
    {"VARCHAR", vdbString},        {"WVARCHAR", vdbWideString},
    {"EXTWVARCHAR", vdbExtWideString}, {"TEXT", vdbMemo},
    {"WTEXT", vdbWideMemo},        {"REAL", vdbSingle},
    {"FLOAT", vdbFloat},           {"DOUBLE", vdbFloat},
    {"EXTENDED", vdbExtended},     {"MONEY", vdbCurrency},
    {"CURRENCY", vdbCurrency},     {"DATE", vdbDate},
    {"TIME", vdbTime},             {"DATETIME", vdbDateTime},
    {"TIMESTAMP", vdbTimestamp},   {"TIMESTAMPOFFSET", vdbTimestampOffset},
    {"BCD", vdbBCD},               {"NUMERIC", vdbNumeric},
    {"FMTBCD", vdbFmtBCD},         {"BLOB", vdbBlob},
    {"BYTES", vdbBytes},           {"VARBYTES", vdbVarBytes},
    {"EXTVARBYTES", vdbExtVarBytes}, {"ARRAY", vdbArray},
    {"OBJECT", vdbObject},         {"GUID", vdbGuid},
    {"CURSOR", vdbCursor},         {"XML", vdbXML},
    {"ATABLE", vdbTable},
};

// Null outside InitVirtualTypeMap and FiniVirtualTypeMap; VirtualConverterManager asserts on it.
std::unique_ptr<TVirtualConverterManager> virtualManager;

}  // namespace

void RegisterVirtualDBTypes() {
  // Rows with a null name (5002 and 5004) are skipped, and 5000 and 5040 have no row, so these
  // four codes never reach the catalogue.
  for (const VirtualType& t : kVirtualTypes)
    if (t.name != nullptr) DBTypeInfos().Add(t.code, t.name, t.hasLength, false);
}

TVirtualConverterManager::TVirtualConverterManager() {
  for (uint16_t db : {vdbString, vdbWideString, vdbChar, vdbWideChar}) AddCharRules(db, true);

  // Each unsigned type is given the signed data type of its width: Byte with dtInt8, Word with
  // dtInt16, LongWord with dtInt32 and UInt64 with dtInt64.
  AddIntegerRules(vdbTinyInt, dtInt8);
  AddIntegerRules(vdbByte, dtInt8);
  AddIntegerRules(vdbSmallInt, dtInt16);
  AddIntegerRules(vdbWord, dtInt16);
  AddIntegerRules(vdbInteger, dtInt32);
  AddIntegerRules(vdbLongWord, dtInt32);
  AddIntegerRules(vdbInt64, dtInt64);
  AddIntegerRules(vdbUInt64, dtInt64);

  // Each floating type lists the other floating data types and dtCurrency, some with a third
  // argument. Currency also lists dtCurrency itself, and every one of them gets the text rules.
  AddRules(vdbSingle, {dtFloat, dtExtended});
  AddRules(vdbSingle, {dtCurrency}, dtFloat);
  AddTextRules(vdbSingle);
  AddRules(vdbFloat, {dtSingle}, dtFloat);
  AddRules(vdbFloat, {dtExtended});
  AddRules(vdbFloat, {dtCurrency}, dtFloat);
  AddTextRules(vdbFloat);
  AddRules(vdbExtended, {dtSingle, dtFloat, dtCurrency}, dtExtended);
  AddTextRules(vdbExtended);
  AddRules(vdbCurrency, {dtSingle, dtFloat, dtCurrency});
  AddTextRules(vdbCurrency);

  AddNumericRules(vdbNumeric);
  // Besides the numeric rules, Numeric also accepts both string data types.
  AddRules(vdbNumeric, {dtString, dtWideString});

  AddRules(vdbDate, {dtDateTime});
  AddTextRules(vdbDate);
  AddRules(vdbTime, {dtDateTime});
  AddTextRules(vdbTime);
  AddRules(vdbDateTime, {dtTime, dtDate}, dtDateTime);
  AddTextRules(vdbDateTime);
  AddRules(vdbTimestamp, {dtTime, dtDate, dtDateTime}, dtSQLTimeStamp);
  AddTextRules(vdbTimestamp);

  // Both memo types take both memo data types, plus both string data types with dtMemo as the
  // third argument.
  for (uint16_t db : {vdbMemo, vdbWideMemo}) {
    AddRules(db, {dtMemo, dtWideMemo});
    AddRules(db, {dtString, dtWideString}, dtMemo);
  }

  // vdbNull, which GetDBType and FromLiteDBType give for a column with no fixed type, gets the
  // unknown rules.
  AddUnknownRules(vdbNull);
}

// The flag is ignored. "integer" in lower case matches nothing and gives 5000, as any unlisted
// text does.
uint16_t TVirtualConverterManager::GetDBTypeByName(std::string_view name, bool) const {
  for (const TypeName& t : kTypeNames)
    if (name == t.name) return t.code;
  return vdbProvider;
}

uint16_t TVirtualConverterManager::GetDBType(int32_t sqlType, bool) const {
  switch (sqlType) {
    case SQLITE_INTEGER: return vdbInt64;
    case SQLITE_FLOAT: return vdbFloat;
    case SQLITE_TEXT: return vdbString;
    case SQLITE_BLOB: return vdbBlob;
    case SQLITE_NULL: return vdbNull;
    // Any value outside the five storage classes raises, for example 0 or 6.
    default: RaiseInvalidSQLType("TVirtualConverterManager.GetDBType", sqlType);
  }
}

DataType TVirtualConverterManager::DBTypeToDataType(uint16_t dbType) {
  // The range check keeps the index inside the table. 5016 gives index 15, the Float row, so
  // dtFloat; 5000 and 5040 give dtUnknown.
  if (dbType < vdbString || dbType > vdbXML) return dtUnknown;
  return kVirtualTypes[dbType - vdbString].dataType;
}

uint16_t TVirtualConverterManager::DataTypeToDBType(DataType dataType) {
  // The two fixed-width data types have no row of their own, so they are mapped first, to Char and
  // WideChar.
  if (dataType == dtFixedChar) return vdbChar;
  if (dataType == dtFixedWideChar) return vdbWideChar;
  // Tested before the loop because the Numeric row holds dtUnknown; without this test, dtUnknown
  // would give 5019.
  if (dataType == dtUnknown) return vdbProvider;
  // The first type of a data type is its own (String before Char).
  for (const VirtualType& t : kVirtualTypes)
    if (t.dataType == dataType) return t.code;
  return vdbProvider;
}

uint16_t TVirtualConverterManager::FromLiteDBType(uint16_t liteType) {
  switch (liteType) {
    case liteInteger:
    case liteTinyInt:
    case liteInt2:
    case liteSmallInt:
    case liteInt:
    case liteMediumInt:
    case liteBigInt:
    case liteUnsignedBigInt:
    case liteInt8:
    case liteInt64:
    // Every integer spelling, unsigned and auto-increment included, widens to Int64, the width of
    // an SQLite integer.
    case liteAutoInc: return vdbInt64;
    case liteReal:
    case liteFloat:
    case liteDouble: return vdbFloat;
    case liteChar: return vdbChar;
    case liteVarChar:
    // A GUID column is read as String, not as 5037.
    case liteGuid: return vdbString;
    case liteText:
    case liteClob: return vdbMemo;
    case liteBlob: return vdbBlob;
    case liteBinary:
    case liteVarBinary: return vdbVarBytes;
    case liteBool:
    case liteBit: return vdbBoolean;
    case liteDate: return vdbDate;
    case liteTime: return vdbTime;
    case liteDateTime: return vdbDateTime;
    case liteTimestamp: return vdbTimestamp;
    // The range check tells a SQLite type left out of the cases (vdbNull) from a code of no SQLite
    // type (0).
    default: return liteType >= liteInteger && liteType <= liteVector ? vdbNull : 0;
  }
}

// Map rules resolve against the process-wide registry, so they work only between
// InitVirtualTypeMap and FiniVirtualTypeMap.
TConverterManager& TVirtualMapRules::GetConverterManager() const { return VirtualConverterManager(); }

TVirtualConverterManager& VirtualConverterManager() {
  ZBX_ASSERT(virtualManager != nullptr, "VirtualDataTypeMap");
  return *virtualManager;
}

void InitVirtualTypeMap() {
  // The catalogue entries are added before the registry is created; FiniVirtualTypeMap does not
  // remove them.
  RegisterVirtualDBTypes();
  virtualManager = std::make_unique<TVirtualConverterManager>();
}

// After the reset, VirtualConverterManager asserts until InitVirtualTypeMap runs again.
void FiniVirtualTypeMap() { virtualManager.reset(); }

}  // namespace zbx
