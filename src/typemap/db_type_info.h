// One database type code an engine declares: its display name and whether mapping rules may give a length and a
// scale for it. Used across the library.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/object_list.h"

namespace zbx {

// One database type code an engine declares: its display name and whether mapping
// rules may give a length and a scale for it.
class TDBTypeInfo {
public:
  TDBTypeInfo(uint16_t dbType, std::string name, bool hasLength, bool hasScale)
      : DBType(dbType), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}

  uint16_t DBType;
  std::string Name;
  bool HasLength;
  bool HasScale;
};

// The catalogue of database types, in registration order; codes are unique and the
// first registration of a code stands. Only grows.
class TDBTypeInfos {
public:
  int32_t Count() const { return items_.Count(); }
  TDBTypeInfo* Items(int32_t index) const { return items_.Items(index); }
  void Add(uint16_t dbType, std::string name, bool hasLength, bool hasScale);
  TDBTypeInfo* Find(uint16_t dbType) const;

private:
  TCRObjectList<TDBTypeInfo> items_;
};

// The process-wide catalogue; engines add their codes in their own module initialisation.
TDBTypeInfos& DBTypeInfos();

// Start-up steps: create the empty catalogue / free it with its entries.
void InitDBTypeInfos();
void FiniDBTypeInfos();

}  // namespace zbx
