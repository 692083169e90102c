// The converter registry of the virtual engine: every rule of the SQLite registry plus the fetch rules of the
// virtual database types. Used within the SQL engine.
#pragma once
#include <cstdint>
#include <string_view>

#include "foundation/data_type.h"
#include "sqlengine/lite_type_map.h"
#include "typemap/map_rules.h"

namespace zbx {

// Database types of the virtual engine's columns (provider 5000), one per data type of the
// record model. 5000, 5002, 5004 and 5040 are not entered in the catalogue.
constexpr uint16_t vdbProvider = 5000;
constexpr uint16_t vdbString = 5001;
constexpr uint16_t vdbExtString = 5002;
constexpr uint16_t vdbWideString = 5003;
constexpr uint16_t vdbExtWideString = 5004;
constexpr uint16_t vdbChar = 5005;
constexpr uint16_t vdbWideChar = 5006;
constexpr uint16_t vdbTinyInt = 5007;
constexpr uint16_t vdbByte = 5008;
constexpr uint16_t vdbSmallInt = 5009;
constexpr uint16_t vdbInteger = 5010;
constexpr uint16_t vdbWord = 5011;
constexpr uint16_t vdbLongWord = 5012;
constexpr uint16_t vdbInt64 = 5013;
constexpr uint16_t vdbUInt64 = 5014;
constexpr uint16_t vdbSingle = 5015;
constexpr uint16_t vdbFloat = 5016;
constexpr uint16_t vdbExtended = 5017;
constexpr uint16_t vdbCurrency = 5018;
constexpr uint16_t vdbNumeric = 5019;
constexpr uint16_t vdbBCD = 5020;
constexpr uint16_t vdbFmtBCD = 5021;
constexpr uint16_t vdbDate = 5022;
constexpr uint16_t vdbTime = 5023;
constexpr uint16_t vdbDateTime = 5024;
constexpr uint16_t vdbTimestamp = 5025;
constexpr uint16_t vdbTimestampOffset = 5026;
constexpr uint16_t vdbBoolean = 5027;
constexpr uint16_t vdbBytes = 5028;
constexpr uint16_t vdbVarBytes = 5029;
constexpr uint16_t vdbExtVarBytes = 5030;
constexpr uint16_t vdbBlob = 5031;
constexpr uint16_t vdbMemo = 5032;
constexpr uint16_t vdbWideMemo = 5033;
constexpr uint16_t vdbObject = 5034;
constexpr uint16_t vdbArray = 5035;
constexpr uint16_t vdbTable = 5036;
constexpr uint16_t vdbGuid = 5037;
constexpr uint16_t vdbCursor = 5038;
constexpr uint16_t vdbXML = 5039;
constexpr uint16_t vdbNull = 5040;

// Enters the virtual engine's database types in the database-type catalogue.
void RegisterVirtualDBTypes();

// The converter registry of the virtual engine: every rule of the SQLite registry plus the
// fetch rules of the virtual database types. One per process (VirtualConverterManager()).
class TVirtualConverterManager : public TLiteConverterManager {
public:
  TVirtualConverterManager();

  uint16_t GetDBProvider() const override { return vdbProvider; }
  // The type of an exact (case-sensitive) type name; 5000 for any other text. The flag is
  // not used.
  uint16_t GetDBTypeByName(std::string_view name, bool flag) const override;
  // The type of an SQLite storage class (1-5); raises for any other value.
  uint16_t GetDBType(int32_t sqlType, bool flag) const override;

  // The data type of a virtual type; 0 for 5019, 5040 and codes outside 5001-5039.
  static DataType DBTypeToDataType(uint16_t dbType);
  // The virtual type of a data type; 5000 for a data type without one.
  static uint16_t DataTypeToDBType(DataType dataType);
  // The virtual type a new field takes for a column of SQLite's type `liteType` (601-635), which
  // a column of a table of SQLite's own has (CREATE TABLE ... AS SELECT): vdbNull, a field chosen
  // by the column's values, for the numbers other than integers and reals (NUMERIC, DECIMAL) and
  // for types that say nothing of their values; 0 for a code of no SQLite type.
  static uint16_t FromLiteDBType(uint16_t liteType);
};

// The mapping rules of virtual commands: validated and resolved by the virtual registry.
class TVirtualMapRules : public TCRMapRules {
public:
  TConverterManager& GetConverterManager() const override;
};

// The process-wide virtual registry (exists between InitVirtualTypeMap and FiniVirtualTypeMap).
TVirtualConverterManager& VirtualConverterManager();

// Start-up step, after InitLiteTypeMap: registers the virtual database types, then creates the
// registry / frees it.
void InitVirtualTypeMap();
void FiniVirtualTypeMap();

}  // namespace zbx
