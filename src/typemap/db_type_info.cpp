// The code of db_type_info.h: one database type code an engine declares: its display name and whether mapping rules
// may give a length and a scale for it. Used across the library.
#include "typemap/db_type_info.h"

#include <memory>

#include "foundation/errors.h"

namespace zbx {
namespace {

std::unique_ptr<TDBTypeInfos> catalogue;

}  // namespace

void TDBTypeInfos::Add(uint16_t dbType, std::string name, bool hasLength, bool hasScale) {
  if (Find(dbType) != nullptr) return;
  items_.Add(std::make_unique<TDBTypeInfo>(dbType, std::move(name), hasLength, hasScale));
}

TDBTypeInfo* TDBTypeInfos::Find(uint16_t dbType) const {
  for (const auto& item : items_)
    if (item->DBType == dbType) return item.get();
  return nullptr;
}

TDBTypeInfos& DBTypeInfos() {
  ZBX_ASSERT(catalogue != nullptr, "DBTypeInfos");
  return *catalogue;
}

void InitDBTypeInfos() { catalogue = std::make_unique<TDBTypeInfos>(); }

void FiniDBTypeInfos() { catalogue.reset(); }

}  // namespace zbx
