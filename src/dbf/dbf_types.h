// The DBF engine's converter registry: the whole matrix of its base, provider 2500. Used by the DBF engine and the
// Python binding.
#pragma once
#include <cstdint>

#include "typemap/converter_manager.h"

namespace zbx {

// Database type codes of the DBF engine, which the table layer gives fields by type letter.
constexpr uint16_t dbChar = 501;
constexpr uint16_t dbMemo = 502;
constexpr uint16_t dbNumeric = 503;
constexpr uint16_t dbDate = 504;
constexpr uint16_t dbTime = 505;
constexpr uint16_t dbLogical = 507;
constexpr uint16_t dbFloat = 508;
constexpr uint16_t dbDouble = 509;
constexpr uint16_t dbInteger = 510;
constexpr uint16_t dbBlob = 511;
constexpr uint16_t dbVarBinary = 512;
constexpr uint16_t dbVarChar = 513;
constexpr uint16_t dbCurrency = 551;
constexpr uint16_t dbAutoincrement = 552;

// An N field without decimals this wide or wider holds whole numbers beyond 64 bits (19 nines,
// 20 digits): they read as their digits (TDBFValueKind::LargeInteger), reach SQLite as text and
// Python as int.
constexpr int32_t kLargeIntegerDigits = 19;

// The DBF engine's converter registry: the whole matrix of its base, provider 2500.
class TDBFConverterManager : public TConverterManager {
public:
  uint16_t GetDBProvider() const override { return 2500; }
};

// The single registry, from start-up to shut-down.
TDBFConverterManager& DBFConverterManager();

// Start-up step: registers the DBF database types in the process-wide catalogue (after the
// type map's steps) and creates the registry; the finalisation frees the registry.
void InitDBFTypes();
void FiniDBFTypes();

}  // namespace zbx
