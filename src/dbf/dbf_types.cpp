// The code of dbf_types.h: the DBF engine's converter registry: the whole matrix of its base, provider 2500. Used
// by the DBF engine and the Python binding.
#include "dbf/dbf_types.h"

#include <memory>

#include "foundation/errors.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

struct TypeRow {
  uint16_t code;
  const char* name;
  bool hasLength;
  bool hasScale;
};

// In registration order.
constexpr TypeRow kTypes[] = {
    {dbChar, "Char", true, false},        {dbVarChar, "VarChar", true, false},
    {dbMemo, "Memo", false, false},       {dbAutoincrement, "Autoincrement", false, false},
    {dbLogical, "Logical", false, false}, {dbInteger, "Integer", false, false},
    {dbFloat, "Float", false, false},     {dbDouble, "Double", false, false},
    {dbCurrency, "Currency", false, false}, {dbNumeric, "Numeric", true, true},
    {dbDate, "Date", false, false},       {dbTime, "Time", false, false},
    {dbVarBinary, "VarBinary", true, false}, {dbBlob, "Blob", false, false},
};

std::unique_ptr<TDBFConverterManager> manager;

}  // namespace

TDBFConverterManager& DBFConverterManager() {
  ZBX_ASSERT(manager != nullptr, "DBFTypes");
  return *manager;
}

void InitDBFTypes() {
  for (const TypeRow& t : kTypes) DBTypeInfos().Add(t.code, t.name, t.hasLength, t.hasScale);
  manager = std::make_unique<TDBFConverterManager>();
}

void FiniDBFTypes() { manager.reset(); }

}  // namespace zbx
