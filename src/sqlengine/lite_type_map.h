// The converter registry of the SQLite engine. Used within the SQL engine.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "foundation/data_type.h"
#include "typemap/converter_manager.h"
#include "typemap/map_rules.h"

namespace zbx {

// Database types of SQLite columns (provider 600).
constexpr uint16_t liteInteger = 601;
constexpr uint16_t liteReal = 602;
constexpr uint16_t liteText = 603;
constexpr uint16_t liteBlob = 604;
constexpr uint16_t liteUnknown = 605;
constexpr uint16_t liteTinyInt = 606;
constexpr uint16_t liteInt2 = 607;
constexpr uint16_t liteSmallInt = 608;
constexpr uint16_t liteInt = 609;
constexpr uint16_t liteMediumInt = 610;
constexpr uint16_t liteBigInt = 611;
constexpr uint16_t liteUnsignedBigInt = 612;
constexpr uint16_t liteInt8 = 613;
constexpr uint16_t liteInt64 = 614;
constexpr uint16_t liteChar = 615;
constexpr uint16_t liteVarChar = 616;
constexpr uint16_t liteClob = 617;
constexpr uint16_t liteFloat = 618;
constexpr uint16_t liteDouble = 619;
constexpr uint16_t liteNumeric = 620;
constexpr uint16_t liteDecimal = 621;
constexpr uint16_t liteNumber = 622;
constexpr uint16_t liteMoney = 623;
constexpr uint16_t liteBool = 624;
constexpr uint16_t liteBinary = 625;
constexpr uint16_t liteVarBinary = 626;
constexpr uint16_t liteDate = 627;
constexpr uint16_t liteTime = 628;
constexpr uint16_t liteDateTime = 629;
constexpr uint16_t liteTimestamp = 630;
constexpr uint16_t liteBit = 631;
constexpr uint16_t liteTimestampTZ = 632;
constexpr uint16_t liteGuid = 633;
constexpr uint16_t liteAutoInc = 634;
constexpr uint16_t liteVector = 635;

// Enters the 35 SQLite database types in the database-type catalogue.
void RegisterLiteDBTypes();

// The converter registry of the SQLite engine: the conversion matrix, the fetch rules of the
// SQLite database types and the date-time pairs of TLiteDataConverters. One per process
// (LiteConverterManager()).
class TLiteConverterManager : public TConverterManager {
public:
  TLiteConverterManager();

  uint16_t GetDBProvider() const override { return 600; }
  // The database type of a declared column type, upper-cased by the caller and without its
  // length and scale; any text resolves (605 when unrecognised).
  virtual uint16_t GetDBTypeByName(std::string_view name, bool integerAsBigInt) const;
  // The database type of an SQLite storage class (1-5); raises for any other value.
  virtual uint16_t GetDBType(int32_t sqlType, bool integerAsBigInt) const;

protected:
  // Fetch-rule groups shared with the virtual engine's registry.
  // An integer type whose values are `natural` wide: never stored narrower than that.
  void AddIntegerRules(uint16_t dbType, DataType natural);
  // A character type: up to 65535 characters in the record, longer ones as memos.
  // `fixedChars` also admits dtFixedChar and dtFixedWideChar requests.
  void AddCharRules(uint16_t dbType, bool fixedChars);
  // A decimal type: integer requests by precision when the scale is 0, fractional requests
  // with a scale.
  void AddNumericRules(uint16_t dbType);
  // A column of no known type (NULL storage class or unknown declared type).
  void AddUnknownRules(uint16_t dbType);
  // dtMemo, dtWideMemo and dtBlob as requested.
  void AddLongRules(uint16_t dbType);
  // dtMemo and dtWideMemo as requested, dtString and dtWideString as their memos.
  void AddMemoRules(uint16_t dbType);
  // dtString, dtWideString and the long types as requested.
  void AddTextRules(uint16_t dbType);
  // requested -> stored for each requested type.
  void AddRules(uint16_t dbType, std::initializer_list<DataType> requested, DataType stored);
  // Each type as requested.
  void AddRules(uint16_t dbType, std::initializer_list<DataType> requested);
};

// The mapping rules of SQLite commands: validated and resolved by the SQLite registry.
class TLiteMapRules : public TCRMapRules {
public:
  TConverterManager& GetConverterManager() const override;
};

// The process-wide SQLite registry (exists between InitLiteTypeMap and FiniLiteTypeMap).
TLiteConverterManager& LiteConverterManager();

// Start-up step: registers the SQLite database types, then creates the registry / frees it.
void InitLiteTypeMap();
void FiniLiteTypeMap();

// Raises Exception "Internal error in <method>.\r\nInvalid SQLType: <value>".
[[noreturn]] void RaiseInvalidSQLType(const char* method, int32_t sqlType);

}  // namespace zbx
