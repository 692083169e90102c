// The table list of a statement. Used by the data-access framework, the SQL engine and the Python binding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/class_refs.h"
#include "foundation/object_list.h"

namespace zbx {

class TCRTablesInfo;

// One table of a statement's table list: its name and alias as written (normalised).
class TCRTableInfo {
public:
  explicit TCRTableInfo(TCRTablesInfo* owner) : Owner(owner) {}
  virtual ~TCRTableInfo() = default;
  TCRTableInfo(const TCRTableInfo&) = delete;
  TCRTableInfo& operator=(const TCRTableInfo&) = delete;

  // The full name; the base answers TableName and ignores a new value (a dialect may keep a
  // full name of its own).
  virtual std::string GetTableNameFull() const { return TableName; }
  virtual void SetTableNameFull(std::string_view value) {}

  const std::string& GetTableName() const { return TableName; }
  const std::string& GetTableAlias() const { return TableAlias; }
  // Store the text and rebuild the owner's name or alias index.
  void SetTableName(std::string_view value);
  void SetTableAlias(std::string_view value);

  TCRTablesInfo* Owner;  // not owned
  int32_t Index = -1;    // position in the owner; -1 until added
  std::string TableName;
  std::string TableAlias;
};

// The table list of a statement. Lookups by name and by alias go through two sorted indexes,
// which ignore ASCII case until SetCaseSensitive(true). Inside BeginUpdate / EndUpdate the
// indexes are not rebuilt and lookups search the items in order.
class TCRTablesInfo {
public:
  explicit TCRTablesInfo(TCRTableInfoClass tableInfoClass);
  virtual ~TCRTablesInfo() = default;
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  virtual void BeginUpdate() { ++UpdateCount; }
  // Leaves an update; the indexes are rebuilt when the last one ends.
  virtual void EndUpdate();

  // A new item of the table-info class, appended; its Index is its position.
  TCRTableInfo* Add();
  // Frees every item, then rebuilds the indexes.
  void Clear();
  int32_t GetCount() const { return Items.Count(); }
  // "List index (<index>) out of bounds" outside 0..count-1.
  TCRTableInfo* GetItem(int32_t index) const;

  // Position of the table with that name (or alias), -1 when absent.
  int32_t IndexByName(std::string_view name) const;
  int32_t IndexByAlias(std::string_view alias) const;
  TCRTableInfo* FindByName(std::string_view name) const;
  // The first table whose name matches and whose alias matches `alias` or, with strictAlias
  // false, is empty.
  TCRTableInfo* FindByNameAndAlias(std::string_view name, std::string_view alias, bool strictAlias) const;

  bool GetCaseSensitive() const { return CaseSensitive; }
  void SetCaseSensitive(bool value);

  TCRTableInfoClass GetTableInfoClass() const { return TableInfoClass; }

  // Rebuild one index (only while no update is open).
  void RebuildNameIndex();
  void RebuildAliasIndex();

  bool CaseSensitive = false;
  TCRObjectList<TCRTableInfo> Items;
  int32_t UpdateCount = 0;

private:
  using Index = std::vector<std::pair<std::string, TCRTableInfo*>>;

  bool SameName(std::string_view a, std::string_view b) const;
  int32_t Lookup(const Index& index, std::string_view key, const std::string TCRTableInfo::*field) const;
  void Rebuild(Index& index, const std::string TCRTableInfo::*field);

  TCRTableInfoClass TableInfoClass;
  Index NameIndex;
  Index AliasIndex;
};

// One item of a select list: a column (Name, optionally Table) or an expression (Expr), and
// its alias.
class TCRColumnInfo {
public:
  std::string Name;
  std::string Table;
  int32_t TableIndex = -1;  // matched to a table by the record set
  std::string Expr;
  std::string Alias;
  bool Used = false;  // a field took its origin from it
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {
public:
  TCRColumnInfo* GetItem(int32_t index) const { return Items(index); }
};

}  // namespace zbx
