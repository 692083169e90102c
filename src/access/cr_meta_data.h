// Catalogue questions (tables, columns, indexes, ...) answered as in-memory results with a fixed column layout per
// metadata kind. Used by the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data_type.h"

namespace zbx {

class TCRConnection;
class TCRMetaData;
class TCRRecordSet;
class TCRTransaction;
class TData;
class TDataHelper;
class TMemData;
class TStrValueStringList;

// The class reference of the metadata providers. An engine derives from the metaclass of its
// parent class, overrides ClassName and Create (with Construct<TMyMetaData>()) and hands one
// object out from a static accessor.
class TCRMetaDataClass {
public:
  TCRMetaDataClass() = default;
  virtual ~TCRMetaDataClass() = default;
  TCRMetaDataClass(const TCRMetaDataClass&) = delete;
  TCRMetaDataClass& operator=(const TCRMetaDataClass&) = delete;

  virtual const char* ClassName() const { return "TCRMetaData"; }
  // The virtual constructor: a provider with its result and source record set. Abstract here.
  virtual std::unique_ptr<TCRMetaData> Create() const;

protected:
  // Makes a T (which derives from TCRMetaData) and creates its result and its source record set
  // (the engine's CreateRecordSet) on the complete object.
  template <class T>
  static std::unique_ptr<TCRMetaData> Construct();
};

// Catalogue questions (tables, columns, indexes, ...) answered as in-memory results with a fixed
// column layout per metadata kind. A caller names the kind and passes restrictions as name=value
// pairs; the engine fills the result, usually from an engine query it runs through its source
// record set. The result belongs to the provider and stays valid until its next call.
class TCRMetaData {
public:
  TCRMetaData();
  virtual ~TCRMetaData();
  TCRMetaData(const TCRMetaData&) = delete;
  TCRMetaData& operator=(const TCRMetaData&) = delete;

  // Closes the previous result and the source, gives the source the connection and the
  // transaction, and answers the result of the kind (trimmed, compared in lower case).
  TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction, std::string_view metaDataKind,
                     const TStrValueStringList& restrictions);

  // Appends a column to the result's layout; answers its field number.
  int32_t AddField(std::string_view name, DataType dataType, int32_t length);
  // Copies fields of the source's current record into the result's buffer, position by position.
  void CopyRecord(const std::vector<int32_t>& sourceColumns, const std::vector<int32_t>& destColumns);
  // One flag per name: all true for an empty value, else true for each name that an item of the
  // comma-separated value equals (trimmed, ignoring case).
  static std::vector<bool> ParseListRestriction(std::string_view value, const std::vector<std::string>& names);
  // Appends "<column> = '<value>'" (quotes doubled), or "<column> IS NULL" for an empty value
  // with addIfEmpty, joined to a non-empty condition by " AND ".
  void AddWhereCondition(std::string& where, std::string_view column, std::string_view value, bool addIfEmpty);

  TMemData* GetMemData() const { return MemData.get(); }
  TCRRecordSet* GetRecordSet() const { return RecordSet.get(); }

  std::unique_ptr<TMemData> MemData;
  std::unique_ptr<TDataHelper> MemDataHelper;
  std::unique_ptr<TCRRecordSet> RecordSet;
  std::unique_ptr<TDataHelper> RecordSetHelper;
  std::string Operator = "=";

protected:
  friend class TCRMetaDataClass;

  // The engine's source record set.
  virtual std::unique_ptr<TCRRecordSet> CreateRecordSet();
  virtual TData* InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions);

  virtual void CreateMetaDataKindsFields();
  virtual std::vector<std::string> GetMetaDataKindsList();
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  // The restriction names of a kind (lower-case name).
  virtual std::vector<std::string> GetRestrictionsList(const std::string& kind);
  virtual TData* GetRestrictions(const TStrValueStringList& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrValueStringList& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrValueStringList& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrValueStringList& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrValueStringList& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrValueStringList& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrValueStringList& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrValueStringList& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStrValueStringList& restrictions);
  virtual TData* GetDatabases(const TStrValueStringList& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrValueStringList& restrictions);
  virtual TData* GetUsers(const TStrValueStringList& restrictions);
  virtual TData* GetRoles(const TStrValueStringList& restrictions);
  virtual TData* GetUserDefinedTypes(const TStrValueStringList& restrictions);
  virtual TData* GetPackages(const TStrValueStringList& restrictions);

  // A column of a layout: name, data type, length (0: none).
  struct TColumnSpec {
    const char* Name;
    DataType Type;
    int32_t Length;
  };
  // Clears the result's fields, adds the columns and lays the record out.
  void CreateLayout(std::initializer_list<TColumnSpec> columns);
  // Opens the result and readies the helper's buffer for appending rows.
  void OpenResult();
  // Positions the result at its beginning and answers it.
  TData* FinishResult();

private:
  // Creates the result, the source record set and the helpers.
  void CreateObjects();
};

template <class T>
std::unique_ptr<TCRMetaData> TCRMetaDataClass::Construct() {
  std::unique_ptr<TCRMetaData> metaData = std::make_unique<T>();
  metaData->CreateObjects();
  return metaData;
}

}  // namespace zbx
