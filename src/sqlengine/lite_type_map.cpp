// The code of lite_type_map.h: the converter registry of the SQLite engine. Used within the SQL engine.
#include "sqlengine/lite_type_map.h"

#include <sqlite3.h>

#include <memory>
#include <string>

#include "foundation/errors.h"
#include "sqlengine/lite_data_converters.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// One row of the type catalogue: the code, the display name, and whether a declaration of the type
// carries a length and a scale. RegisterLiteDBTypes passes the four fields on as they stand.
struct DBTypeEntry {
  uint16_t code;
  const char* name;
  bool hasLength;
  bool hasScale;
};

// In registration order.
constexpr DBTypeEntry kLiteDBTypes[] = {
    {liteInteger, "Integer", false, false},
    {liteReal, "Real", false, false},
    {liteText, "Text", false, false},
    {liteBlob, "BLOB", false, false},
    {liteUnknown, "Unknown", false, false},
    {liteAutoInc, "AutoInc", false, false},
    {liteBit, "Bit", false, false},
    {liteTinyInt, "TinyInt", false, false},
    {liteSmallInt, "SmallInt", false, false},
    {liteInt2, "Int2", false, false},
    {liteInt, "Int", false, false},
    {liteMediumInt, "MediumInt", false, false},
    {liteBigInt, "BigInt", false, false},
    {liteUnsignedBigInt, "Unsigned BigInt", false, false},
    {liteInt8, "Int8", false, false},
    {liteInt64, "Int64", false, false},
    {liteChar, "Char", true, false},
    {liteVarChar, "VarChar", true, false},
    {liteClob, "CLOB", false, false},
    {liteFloat, "Float", false, false},
    {liteDouble, "Double", false, false},
    {liteNumeric, "Numeric", true, true},
    {liteDecimal, "Decimal", true, true},
    {liteNumber, "Number", true, true},
    {liteMoney, "Money", false, false},
    {liteBool, "Bool", false, false},
    {liteBinary, "Binary", true, false},
    {liteVarBinary, "VarBinary", true, false},
    {liteDate, "Date", false, false},
    {liteTime, "Time", false, false},
    {liteDateTime, "DateTime", false, false},
    {liteTimestamp, "Timestamp", false, false},
    {liteTimestampTZ, "Timestamp with time zone", false, false},
    {liteGuid, "GUID", false, false},
    {liteVector, "Vector", true, false},
};
// Keeps the table at the 35 types that the header promises RegisterLiteDBTypes enters, so adding a
// row means raising this count too.
static_assert(std::size(kLiteDBTypes) == 35);

// Lengths that a record slot holds; longer character columns are fetched as memos.
constexpr int32_t kMaxSlotLength = 65535;

// Vector requests that unknown, text and blob columns accept as requested (see the end of the
// constructor).
constexpr DataType kVectorTypes[] = {dtVectorFloat32, dtVectorFloat16, dtVectorInt8, dtVectorUInt8,
                                     dtVectorBit};

// The one registry of the process. It is null before InitLiteTypeMap and after FiniLiteTypeMap,
// and LiteConverterManager asserts on that.
std::unique_ptr<TLiteConverterManager> liteManager;

// substr clamps to the length of s, so a prefix longer than s just compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The wider of two integer data types.
DataType Wider(DataType a, DataType b) {
  // Byte width of an integer type. Any type not listed, dtInt64 among them, counts as 8, and a tie
  // keeps `a`: Wider(dtInt8, dtInt16) compares 1 with 2 and gives dtInt16.
  auto width = [](DataType t) {
    switch (t) {
      case dtInt8: return 1;
      case dtInt16: return 2;
      case dtInt32: return 4;
      default: return 8;
    }
  };
  return width(a) >= width(b) ? a : b;
}

}  // namespace

// Table order is the order of entry. InitLiteTypeMap calls this before it builds the registry.
void RegisterLiteDBTypes() {
  for (const DBTypeEntry& e : kLiteDBTypes) DBTypeInfos().Add(e.code, e.name, e.hasLength, e.hasScale);
}

// Reached from GetDBType for a storage class outside the five SQLite defines.
void RaiseInvalidSQLType(const char* method, int32_t sqlType) {
  throw Exception(std::string("Internal error in ") + method + ".\r\nInvalid SQLType: " + std::to_string(sqlType));
}

void TLiteConverterManager::AddRules(uint16_t dbType, std::initializer_list<DataType> requested,
                                     DataType stored) {
  for (DataType t : requested) AddFetchConverterSized(dbType, t, stored, nullptr, nullptr);
}

void TLiteConverterManager::AddRules(uint16_t dbType, std::initializer_list<DataType> requested) {
  for (DataType t : requested) AddFetchConverter(dbType, t);
}

// Large-object requests pass through unchanged; numeric, binary, date and time types reuse this
// group.
void TLiteConverterManager::AddLongRules(uint16_t dbType) { AddRules(dbType, {dtMemo, dtWideMemo, dtBlob}); }

// Short string requests on a large-object column are stored as the memo of the same width, so the
// value is never held in a fixed slot.
void TLiteConverterManager::AddMemoRules(uint16_t dbType) {
  AddRules(dbType, {dtMemo, dtWideMemo});
  AddRules(dbType, {dtString}, dtMemo);
  AddRules(dbType, {dtWideString}, dtWideMemo);
}

void TLiteConverterManager::AddTextRules(uint16_t dbType) {
  AddRules(dbType, {dtString, dtWideString});
  AddLongRules(dbType);
}

// Each signed and unsigned request is stored at the wider of its own width and `natural`. With
// natural dtInt16, a dtInt8 request is stored as dtInt16 and a dtUInt32 request as dtInt32.
// Currency requests are stored as floats.
void TLiteConverterManager::AddIntegerRules(uint16_t dbType, DataType natural) {
  const struct {
    DataType requested[2];
    DataType width;
  } kRequests[] = {{{dtInt8, dtUInt8}, dtInt8},
                   {{dtInt16, dtUInt16}, dtInt16},
                   {{dtInt32, dtUInt32}, dtInt32},
                   {{dtInt64, dtUInt64}, dtInt64}};
  for (const auto& r : kRequests)
    for (DataType t : r.requested) AddFetchConverterSized(dbType, t, Wider(r.width, natural), nullptr, nullptr);
  AddRules(dbType, {dtCurrency}, dtFloat);
  AddTextRules(dbType);
}

// Rules split by declared length at kMaxSlotLength: up to 65535 the value is stored as `inSlot`,
// from 65536 as `beyond`. For example, VARCHAR(70000) requested as dtString is stored as dtMemo.
void TLiteConverterManager::AddCharRules(uint16_t dbType, bool fixedChars) {
  const struct {
    DataType requested;
    DataType inSlot;
    DataType beyond;
  } kRequests[] = {{dtString, dtString, dtMemo},
                   {dtWideString, dtWideString, dtWideMemo},
                   {dtFixedChar, dtString, dtMemo},
                   {dtFixedWideChar, dtWideString, dtWideMemo}};
  for (const auto& r : kRequests) {
    // VARCHAR passes false, so fixed-char requests on it match no rule from this group.
    if (!fixedChars && (r.requested == dtFixedChar || r.requested == dtFixedWideChar)) continue;
    AddFetchConverterRangeSized(dbType, -1, kMaxSlotLength, -1, -1, r.requested, r.inSlot, nullptr, nullptr);
    AddFetchConverterRangeSized(dbType, kMaxSlotLength + 1, -1, -1, -1, r.requested, r.beyond, nullptr, nullptr);
  }
}

// Precision rows apply only when the scale is exactly 0. NUMERIC(3) asked for dtInt8 is stored as
// dtInt16, NUMERIC(7) asked for dtInt16 as dtInt32, and NUMERIC(12) asked for any integer as
// dtInt64.
void TLiteConverterManager::AddNumericRules(uint16_t dbType) {
  // Scale 0: integer requests by precision (the length).
  const struct {
    int32_t min;
    int32_t max;
    DataType small;  // stored for dtInt8, dtInt16, dtUInt16
    DataType whole;  // stored for dtInt32, dtUInt32
  } kPrecisions[] = {{1, 4, dtInt16, dtInt32}, {5, 9, dtInt32, dtInt32}, {10, -1, dtInt64, dtInt64}};
  for (const auto& p : kPrecisions) {
    for (DataType t : {dtInt8, dtInt16, dtUInt16})
      AddFetchConverterRangeSized(dbType, p.min, p.max, 0, 0, t, p.small, nullptr, nullptr);
    for (DataType t : {dtInt32, dtUInt32})
      AddFetchConverterRangeSized(dbType, p.min, p.max, 0, 0, t, p.whole, nullptr, nullptr);
    for (DataType t : {dtInt64, dtUInt64})
      AddFetchConverterRangeSized(dbType, p.min, p.max, 0, 0, t, dtInt64, nullptr, nullptr);
  }
  // A scale: fractional requests as they are.
  for (DataType t : {dtFloat, dtCurrency, dtBCD, dtFmtBCD}) AddFetchConverterRange(dbType, -1, -1, 1, -1, t);
  // Numeric columns can also be read whole as memos or blobs.
  AddLongRules(dbType);
}

// A column with no declared type may hold any value, so almost every request is accepted. Bools
// are stored as dtUInt16, integers up to 32 bits as dtInt32, and 64-bit ones as dtInt64.
void TLiteConverterManager::AddUnknownRules(uint16_t dbType) {
  AddRules(dbType, {dtUnknown});
  AddRules(dbType, {dtBool}, dtUInt16);
  AddMemoRules(dbType);
  AddRules(dbType, {dtBlob});
  AddRules(dbType, {dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32}, dtInt32);
  AddRules(dbType, {dtInt64, dtUInt64}, dtInt64);
  AddRules(dbType, {dtBCD, dtFmtBCD, dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes,
                    dtExtended});
}

// Builds every fetch rule of the SQLite types once. LiteConverterManager then serves them to each
// SQLite command.
TLiteConverterManager::TLiteConverterManager() {
  // Large objects.
  AddMemoRules(liteBlob);
  AddMemoRules(liteClob);
  // CHAR admits fixed-char requests; VARCHAR does not.
  AddCharRules(liteChar, true);
  AddCharRules(liteVarChar, false);
  AddMemoRules(liteText);
  // A text column asked for as bool is stored as a memo.
  AddRules(liteText, {dtBool}, dtMemo);
  AddRules(liteText, {dtUnknown, dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtBCD, dtFmtBCD, dtFloat,
                      dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes});

  // Integers, by natural width.
  for (uint16_t db : {liteAutoInc, liteInteger}) AddIntegerRules(db, dtInt32);
  // TINYINT is 8 bits wide, SMALLINT and INT2 are 16, and INT and MEDIUMINT are 32, the same
  // natural width as INTEGER and AutoInc on the line above.
  AddIntegerRules(liteTinyInt, dtInt8);
  AddIntegerRules(liteSmallInt, dtInt16);
  AddIntegerRules(liteInt2, dtInt16);
  AddIntegerRules(liteInt, dtInt32);
  AddIntegerRules(liteMediumInt, dtInt32);
  for (uint16_t db : {liteBigInt, liteUnsignedBigInt, liteInt8, liteInt64}) AddIntegerRules(db, dtInt64);

  // The three decimal spellings share one rule set.
  for (uint16_t db : {liteNumeric, liteDecimal, liteNumber}) AddNumericRules(db);

  AddTextRules(liteBinary);
  AddTextRules(liteVarBinary);

  // Dates and times.
  for (uint16_t db : {liteDate, liteTime}) {
    // DATE and TIME columns accept a dtDateTime request besides the long types.
    AddRules(db, {dtDateTime});
    AddLongRules(db);
  }
  AddRules(liteDateTime, {dtTime, dtDate});
  AddLongRules(liteDateTime);
  for (uint16_t db : {liteTimestamp, liteTimestampTZ}) {
    AddRules(db, {dtTime, dtDate, dtDateTime, dtFloat, dtExtended});
    AddLongRules(db);
  }

  AddRules(liteGuid, {dtString, dtWideString, dtMemo, dtWideMemo, dtBlob}, dtGuid);
  AddUnknownRules(liteUnknown);

  // Converter pairs in both directions between integer or float storage and dtDateTime.
  AddOnDemandConverter(dtInt32, dtDateTime, TLiteDataConverters::Int32ToDateTime,
                       TLiteDataConverters::DateTimeToInt32, nullptr, nullptr);
  AddOnDemandConverter(dtInt64, dtDateTime, TLiteDataConverters::Int64ToDateTime,
                       TLiteDataConverters::DateTimeToInt64, nullptr, nullptr);
  AddOnDemandConverter(dtFloat, dtDateTime, TLiteDataConverters::FloatToDateTime,
                       TLiteDataConverters::DateTimeToFloat, nullptr, nullptr);

  // Vector requests are accepted only from these untyped or text and blob columns.
  for (uint16_t db : {liteUnknown, liteText, liteBlob})
    for (DataType t : kVectorTypes) AddFetchConverter(db, t);
}

// The first match wins, so the order of the tests matters. "UNSIGNED BIGINT" fails the BIGINT
// prefix test and reaches the next test; "FLOATING POINT" contains "INT" and resolves to liteInt
// before the FLOA test is reached. VARCHAR is tested before CHAR because it also contains CHAR.
uint16_t TLiteConverterManager::GetDBTypeByName(std::string_view name, bool integerAsBigInt) const {
  if (name == "NULL") return liteUnknown;
  if (name == "INT2" || StartsWith(name, "SMALLINT") || StartsWith(name, "SMALL INT")) return liteSmallInt;
  if (StartsWith(name, "TINYINT") || StartsWith(name, "TINY INT")) return liteTinyInt;
  if (StartsWith(name, "BIGINT") || StartsWith(name, "BIG INT")) return liteBigInt;
  // Exact INT8 and INT64 land here rather than in the "INT" substring test further down.
  if (StartsWith(name, "UNSIGNED BIGINT") || StartsWith(name, "UNSIGNED BIG INT") || name == "INT8" ||
      name == "INT64")
    return liteUnsignedBigInt;
  // integerAsBigInt affects only the exact word INTEGER; "INT" and other spellings keep their own
  // type.
  if (name == "INTEGER") return integerAsBigInt ? liteBigInt : liteInteger;
  if (name == "INT") return liteInt;
  if (StartsWith(name, "MEDIUMINT") || StartsWith(name, "MEDIUM INT")) return liteMediumInt;
  // Any other spelling that contains INT, such as "UINT" or "POINT", resolves to liteInt.
  if (Contains(name, "INT")) return liteInt;
  if (Contains(name, "VARCHAR")) return liteVarChar;
  if (Contains(name, "CHAR")) return liteChar;
  if (Contains(name, "TEXT")) return liteText;
  if (StartsWith(name, "CLOB")) return liteClob;
  if (Contains(name, "BLOB")) return liteBlob;
  if (Contains(name, "FLOA")) return liteFloat;
  if (Contains(name, "REAL")) return liteReal;
  if (Contains(name, "DOUB")) return liteDouble;
  // Exact matches only: the caller has already removed the parentheses, so "NUMERIC(10,2)" arrives
  // as "NUMERIC".
  if (name == "NUMERIC") return liteNumeric;
  if (name == "DECIMAL") return liteDecimal;
  if (name == "NUMBER") return liteNumber;
  if (name == "MONEY" || name == "CURRENCY") return liteMoney;
  if (StartsWith(name, "BOOL")) return liteBool;
  if (name == "BINARY") return liteBinary;
  if (name == "VARBINARY") return liteVarBinary;
  if (name == "DATE") return liteDate;
  if (name == "TIME") return liteTime;
  if (name == "DATETIME") return liteDateTime;
  if (name == "TIMESTAMP") return liteTimestamp;
  if (name == "TIMESTAMPTZ") return liteTimestampTZ;
  if (name == "BIT") return liteBit;
  if (name == "GUID") return liteGuid;
  return liteUnknown;
}

// Maps an SQLite storage class to a database type with the same integerAsBigInt rule as INTEGER.
// The default branch needs no return because RaiseInvalidSQLType never returns.
uint16_t TLiteConverterManager::GetDBType(int32_t sqlType, bool integerAsBigInt) const {
  switch (sqlType) {
    case SQLITE_INTEGER: return integerAsBigInt ? liteBigInt : liteInteger;
    case SQLITE_FLOAT: return liteFloat;
    case SQLITE_TEXT: return liteText;
    case SQLITE_BLOB: return liteBlob;
    case SQLITE_NULL: return liteUnknown;
    default: RaiseInvalidSQLType("TLiteConverterManager.GetDBType", sqlType);
  }
}

// Map rules of SQLite commands are validated against the process registry.
TConverterManager& TLiteMapRules::GetConverterManager() const { return LiteConverterManager(); }

TLiteConverterManager& LiteConverterManager() {
  ZBX_ASSERT(liteManager != nullptr, "LiteDataTypeMap");
  return *liteManager;
}

// The types enter the catalogue before the registry is created.
void InitLiteTypeMap() {
  RegisterLiteDBTypes();
  liteManager = std::make_unique<TLiteConverterManager>();
}

// After this, LiteConverterManager asserts until InitLiteTypeMap runs again.
void FiniLiteTypeMap() { liteManager.reset(); }

}  // namespace zbx
