// The virtual-table module "LiteModule" of a virtual connection. Used by the SQL engine and the DBF engine.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/data_type.h"
#include "foundation/object_list.h"
#include "sqlengine/sqlite_comparison.h"
#include "sqlengine/virtual_constraint.h"
#include "sqlengine/virtual_value.h"

namespace zbx {

class TCRVirtualConnection;
class TSQLite3API;
class TSQLiteModule;
class TSQLiteVirtualTable;
class TVirtualData;

// One scan of a virtual table: SQLite's sqlite3_vtab_cursor followed by a pointer back to the
// object. The cursor filters with its own copy of the plan's terms, so cursors of one table
// (self-joins, correlated subqueries) search on their own.
class TSQLiteVirtualTableCursor {
public:
  struct TVTabCursor {
    sqlite3_vtab_cursor Base;
    TSQLiteVirtualTableCursor* Owner;
  };

  explicit TSQLiteVirtualTableCursor(TSQLiteVirtualTable& table);
  virtual ~TSQLiteVirtualTableCursor() = default;
  TSQLiteVirtualTableCursor(const TSQLiteVirtualTableCursor&) = delete;
  TSQLiteVirtualTableCursor& operator=(const TSQLiteVirtualTableCursor&) = delete;

  static TSQLiteVirtualTableCursor& Of(sqlite3_vtab_cursor* cursor) {
    return *reinterpret_cast<TVTabCursor*>(cursor)->Owner;
  }

  virtual void AttachData();
  virtual void DetachData() { Data = nullptr; }
  // Filters with the plan `plan` (its terms, or every record for an empty plan) and the
  // argument values, then finds the first record.
  virtual void Search();
  virtual void Close();
  virtual void Next();
  bool Eof() const { return RowId == -1; }
  // Hands column `index` of the current record to SQLite.
  virtual void ColumnToResult(sqlite3_context* context, int32_t index);
  // Reads the argument of a term as SQLite compares it with the term's column (after
  // AttachData), and the order of their storage classes (ClassOrder).
  void ReadOperand(sqlite3_value* argument, TVirtualConstraintItem& item);

  TVTabCursor VTabCursor{};
  TSQLiteVirtualTable& Table;
  TVirtualData* Data = nullptr;
  TVirtualConstraint Constraint;
  int64_t RowId = -1;
  int64_t FirstRowId = -1;

private:
  friend class TSQLiteModule;
  void PositionOnRow();
  void ResultVariant(sqlite3_context* context, int32_t index, DataType dataType);
  // Widens the test of a term whose value is no constant on a TEXT column (VariableOperand) to
  // keep what SQLite keeps under either affinity it may compare with; `type` is the value's
  // SQLite type.
  void WidenVariableOperand(int type, TVirtualConstraintItem& item);

  TSQLite3API* api_ = nullptr;
  std::vector<DataType> columnTypes_;  // per column, taken when the cursor filters
  std::vector<TSQLiteAffinity> columnAffinities_;  // of the declared types, likewise
  bool fmtBcdAsText_ = false;          // connection property 28
  bool keepsUnchanged_ = false;        // UPDATE reads no column it does not set
  std::string textBuffer_;             // reused for converted texts
  TVirtualTypedValue typed_;
};

// A table SQLite knows: one registered data source, or a link that stands in schema "main"
// for a table registered under the connection's default schema. SQLite sees the embedded
// sqlite3_vtab, followed by a pointer back to the object.
class TSQLiteVirtualTable {
public:
  struct TVTab {
    sqlite3_vtab Base;
    TSQLiteVirtualTable* Owner;
  };

  // A registered table: owns `data`.
  TSQLiteVirtualTable(TSQLiteModule& module, std::string schema, std::string name, std::unique_ptr<TVirtualData> data);
  // A link table standing for `target`.
  TSQLiteVirtualTable(TSQLiteModule& module, std::string schema, std::string name, TSQLiteVirtualTable& target);
  virtual ~TSQLiteVirtualTable();
  TSQLiteVirtualTable(const TSQLiteVirtualTable&) = delete;
  TSQLiteVirtualTable& operator=(const TSQLiteVirtualTable&) = delete;

  static TSQLiteVirtualTable& Of(sqlite3_vtab* vtab) { return *reinterpret_cast<TVTab*>(vtab)->Owner; }

  // Prepares the data source's fields (the link's target, when it never did) and declares the
  // table to SQLite.
  virtual void Declare();
  virtual std::unique_ptr<TSQLiteVirtualTableCursor> CreateCursor();
  virtual int32_t GetErrorCode() const { return SQLITE_ERROR; }

  TVirtualData* GetData() const;
  bool IsLink() const { return Link != nullptr; }
  // The registered table: the link's target, or this one.
  TSQLiteVirtualTable& Registered() { return Link != nullptr ? Link->Registered() : *this; }
  // The table's message for SQLite (kept when one is already waiting).
  void SetErrorMessage(std::string_view message);

  TVTab VTab{};
  TSQLiteModule& Module;
  TSQLiteVirtualTable* Link = nullptr;  // the target of a link table
  std::string SchemaName;
  std::string TableName;
  std::unique_ptr<TVirtualData> Data;
  OwnedList<TSQLiteVirtualTableCursor> Cursors;
  bool Created = false;  // CREATE VIRTUAL TABLE ran for it
  // The cursor whose record the source was last positioned on, and that row id.
  TSQLiteVirtualTableCursor* PositionedCursor = nullptr;
  int64_t PositionedRowId = -1;
  // The row ids the statement `UpdatedSerial` updated, as bits: a later update of one of them is
  // a repeat (TSQLiteConnection::RepeatedRowChanges). The bits stay allocated from statement to
  // statement; the next one clears those listed in UpdatedList (all of them where the list ran
  // over, UpdatedListFull), so that a statement pays for the rows it updates, not for the table.
  uint64_t UpdatedSerial = 0;
  std::vector<bool> UpdatedRows;
  std::vector<int64_t> UpdatedList;
  bool UpdatedListFull = false;
};

// The class reference of virtual tables: makes registered and link tables. A storage engine
// that needs its own table class derives and has its connection answer it.
class TSQLiteVirtualTableClass {
public:
  virtual ~TSQLiteVirtualTableClass() = default;
  static const TSQLiteVirtualTableClass& Instance();
  virtual std::unique_ptr<TSQLiteVirtualTable> Create(TSQLiteModule& module, std::string schema, std::string name,
                                                      std::unique_ptr<TVirtualData> data) const;
  virtual std::unique_ptr<TSQLiteVirtualTable> CreateLink(TSQLiteModule& module, std::string schema,
                                                          std::string name, TSQLiteVirtualTable& target) const;
};

// An owning list of tables, found by schema and name ignoring ASCII case through a hash of
// the names (the first one added where two share a name).
class TSQLiteVirtualTables : public OwnedList<TSQLiteVirtualTable> {
public:
  ~TSQLiteVirtualTables() override { Clear(); }
  TSQLiteVirtualTable* Find(std::string_view schema, std::string_view name) const;

protected:
  void Notify(TSQLiteVirtualTable* item, ListNotification action) override;

private:
  static std::string KeyOf(std::string_view schema, std::string_view name);
  std::unordered_map<std::string, std::vector<TSQLiteVirtualTable*>> byName_;  // in the order added
};

// The virtual-table module "LiteModule" of a virtual connection: the sqlite3_module record
// whose callbacks bridge SQLite to the data sources, the registered tables and the link tables.
// Every callback catches what is raised beneath it and answers an SQLite code, with the
// message as the table's error message.
class TSQLiteModule {
public:
  TSQLiteModule(TCRVirtualConnection& connection, std::string name);
  ~TSQLiteModule();
  TSQLiteModule(const TSQLiteModule&) = delete;
  TSQLiteModule& operator=(const TSQLiteModule&) = delete;

  // sqlite3_create_module on the connection's database.
  void Register();

  // Number of cursors open on every table over the data source.
  int32_t CursorCount(const TVirtualData* data) const;
  // Calls `action` for every cursor open on a table over the data source.
  template <class Action>
  void ForEachCursor(const TVirtualData* data, Action&& action) const {
    for (const TSQLiteVirtualTables* list : {&Tables, &LinkTables})
      for (int32_t i = 0; i < list->Count(); ++i) {
        TSQLiteVirtualTable* table = list->Items(i);
        if (table->GetData() != data) continue;
        for (int32_t c = 0; c < table->Cursors.Count(); ++c) action(*table->Cursors.Items(c));
      }
  }

  TCRVirtualConnection& Connection;
  TSQLiteVirtualTables Tables;
  TSQLiteVirtualTables LinkTables;
  sqlite3_module Module{};
  std::string Name;
};

// Frees the blobs that reading a filter's arguments (ReadOperand) put into the set's values.
void ReleaseVirtualConstraintValues(TVirtualConstraint& constraint);

// The plan of xBestIndex as idxStr carries it to xFilter: the local-index mark, the driving
// term and the usable terms in argument order. Text, so that SQLite can keep it with its plan.
std::string EncodeVirtualPlan(const TVirtualConstraint& constraint);
// False when the text is no plan of EncodeVirtualPlan; the items get no values.
bool DecodeVirtualPlan(std::string_view text, TVirtualConstraint& constraint);

}  // namespace zbx
