// The catalogue of a DBF connection, answered from the folder's table list and the tables' own descriptions. Used
// by dbf_connection.cpp.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "access/cr_meta_data.h"

namespace zbx {

class TDBFConnection;
class TDBFDatabase;
class TDBFTable;

class TDBFMetaDataClass : public TCRMetaDataClass {
public:
  static const TDBFMetaDataClass& Instance();
  const char* ClassName() const override { return "TDBFMetaData"; }
  std::unique_ptr<TCRMetaData> Create() const override;
};

// The catalogue of a DBF connection, answered from the folder's table list and the tables' own
// descriptions (restriction values are compared with names, never put into SQL). Table and
// column names are cased by IdentifierCase; TABLE_CATALOG is the folder.
class TDBFMetaData : public TCRMetaData {
protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  std::vector<std::string> GetMetaDataKindsList() override;
  std::vector<std::string> GetRestrictionsList(const std::string& kind) override;
  TData* GetTables(const TStrValueStringList& restrictions) override;
  TData* GetColumns(const TStrValueStringList& restrictions) override;
  TData* GetProcedures(const TStrValueStringList& restrictions) override;
  TData* GetProcedureParameters(const TStrValueStringList& restrictions) override;
  TData* GetIndexes(const TStrValueStringList& restrictions) override;
  TData* GetIndexColumns(const TStrValueStringList& restrictions) override;
  TData* GetConstraints(const TStrValueStringList& restrictions) override;
  TData* GetConstraintColumns(const TStrValueStringList& restrictions) override;

private:
  TDBFConnection& Connection() const;
  // The folder database; "Not connected" without one.
  TDBFDatabase& Database() const;
  // A name cased by the connection's IdentifierCase.
  std::string Cased(const std::string& name) const;
  // The tables whose name matches the TABLE_NAME restriction (all when it is empty), in list
  // order; with `registered` each is registered first: one that fails leaves the list, and
  // its error passes on unless no table was named and IgnoreBrokenTables is on (it is left
  // out then).
  std::vector<TDBFTable*> MatchingTables(const TStrValueStringList& restrictions, bool registered);
  // Index and IndexColumns rows: one per tag of each matching table with an index file.
  TData* GetIndexRows(const TStrValueStringList& restrictions, bool columns);
  // The first three columns of a row of a table.
  void SetTableColumns(const TDBFTable& table);
};

}  // namespace zbx
