// The engine-neutral bulk loader and its target columns. Used by the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_props.h"
#include "foundation/data_type.h"
#include "foundation/object_list.h"
#include "foundation/shared_object.h"
#include "foundation/variant.h"

namespace zbx {

class TCRCommand;
class TCRConnection;
class TCRLoader;
class TCRTransaction;
class TFieldDesc;

constexpr TPropId prNullParamsAfterRow = 98;

// One target column of a loader.
class TCRLoaderColumn {
public:
  TCRLoaderColumn() = default;
  virtual ~TCRLoaderColumn() = default;
  TCRLoaderColumn(const TCRLoaderColumn&) = delete;
  TCRLoaderColumn& operator=(const TCRLoaderColumn&) = delete;

  DataType GetDataType() const { return dataType_; }
  virtual void SetDataType(DataType value) { dataType_ = value; }

  int32_t FieldNo = -1;
  std::string Name;
  DataType SubDataType = dtUnknown;
  int32_t Size = 0;
  int32_t DataSize = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;

private:
  DataType dataType_ = dtUnknown;
};

class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
public:
  TCRLoaderColumn* GetItem(int32_t index) const { return Items(index); }
};

// A loader-column class: makes a column, not yet added to a loader.
using TCRLoaderColumnClass = std::unique_ptr<TCRLoaderColumn> (*)();
template <class T>
std::unique_ptr<TCRLoaderColumn> LoaderColumnClassOf() {
  return std::make_unique<T>();
}

// The class reference of the loader family. An engine derives from the metaclass of its parent
// class, overrides ClassName and Create (with Construct<TMyLoader>()) and hands one object out
// from a static accessor; the connection's metaclass answers it from GetLoaderClass.
class TCRLoaderClass {
public:
  TCRLoaderClass() = default;
  virtual ~TCRLoaderClass() = default;
  TCRLoaderClass(const TCRLoaderClass&) = delete;
  TCRLoaderClass& operator=(const TCRLoaderClass&) = delete;

  // The metaclass of TCRLoader itself.
  static const TCRLoaderClass& Base();

  virtual const char* ClassName() const { return "TCRLoader"; }
  // The virtual constructor: a loader of this class with its columns (and, for a simple
  // loader, its command).
  virtual std::unique_ptr<TCRLoader> Create() const;

protected:
  // Makes a T (which derives from TCRLoader and has a constructor taking TCRLoader::CreateKey)
  // and completes it (CreateCommand of a simple loader).
  template <class T>
  std::unique_ptr<TCRLoader> Construct() const;
};

// The engine-neutral bulk loader: the target table and its columns, and PutColumnData calls that
// deliver values cell by cell (rows numbered from 1, one row after the other). The base checks
// the cells and keeps the row counters; TCRSimpleLoader writes the rows.
//
// Order of use: columns added (CreateColumn, FillColumn) -> Prepare -> PutColumnData for the
// cells of row 1, row 2, ... -> FlushRow after the last cell -> Finish.
class TCRLoader {
public:
  class CreateKey {
  public:
    const TCRLoaderClass& Class() const { return *class_; }

  private:
    friend class TCRLoaderClass;
    explicit CreateKey(const TCRLoaderClass& cls) : class_(&cls) {}
    const TCRLoaderClass* class_;
  };

  explicit TCRLoader(CreateKey key) : class_(&key.Class()) {}
  virtual ~TCRLoader() = default;
  TCRLoader(const TCRLoader&) = delete;
  TCRLoader& operator=(const TCRLoader&) = delete;

  const TCRLoaderClass& ClassType() const { return *class_; }
  const char* ClassName() const { return class_->ClassName(); }

  virtual void SetConnection(TCRConnection* value) { Connection = value; }
  virtual void SetTransaction(TCRTransaction* value) { Transaction = value; }
  // A field descriptor's number, name, data type and sub type into the column; numbers keep
  // the field's length as Precision and its scale, other types its length as Size and its slot
  // size as DataSize.
  virtual void FillColumn(TCRLoaderColumn& column, const TFieldDesc& field);
  // Properties 21 (prQuoteNames) and 98 (prNullParamsAfterRow); others raise the internal error
  // naming "TCRLoader.SetProp" / "TCRLoader.GetProp".
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
  virtual TCRLoaderColumnClass GetColumnClass() const { return &LoaderColumnClassOf<TCRLoaderColumn>; }
  // "TableName must be defined" for a blank table name; then Reset and InternalPrepare.
  virtual void Prepare();
  // No row filled, none loaded.
  virtual void Reset();
  // Executes a row still pending.
  virtual void FlushRow() {}
  virtual void Finish() {}
  // One cell: `col` 0-based (below the column count: "Invalid column number"), `row` 1-based,
  // the row being filled or the next one ("Invalid row number"); "The PutColumnData method
  // must be called from the OnPutData event only" when the loader is not prepared. A refused
  // cell changes nothing.
  virtual void PutColumnData(int32_t col, int32_t row, const Variant& value);

  // A new column of the column class, appended.
  TCRLoaderColumn* CreateColumn();
  int32_t GetLastRow() const { return LastRow; }
  int32_t GetLoadedRows() const { return LoadedRows; }

  TCRConnection* Connection = nullptr;    // not owned
  TCRTransaction* Transaction = nullptr;  // not owned
  std::string TableName;
  TCRLoaderColumns Columns;
  int32_t LastRow = -1;    // 0-based index of the row being filled
  int32_t LoadedRows = 0;  // rows executed
  bool HasObjects = false;
  bool QuoteNames = false;
  bool NullParamsAfterRow = true;

protected:
  // Runs once the object is complete (virtual calls reach the engine's overrides).
  virtual void AfterConstruction() {}
  virtual void InternalPrepare() {}
  virtual void DoPutColumnData(int32_t col, int32_t row, const Variant& value) {}
  virtual bool IsPutAllowed() { return true; }
  // The three checks of PutColumnData.
  void CheckColumnData(int32_t col, int32_t row);

private:
  friend class TCRLoaderClass;
  const TCRLoaderClass* class_;
};

// The loader that writes each row with one prepared INSERT whose parameters take the cells:
// "INSERT INTO T(A,B) VALUES (?,?)", the table name through the command's dialect quoting, each
// column's own name quoted where it would not read as itself (every one with QuoteNames). A row
// is executed when the first cell of the next row arrives, or by FlushRow. Object values (blobs,
// vectors) are held while their row needs them.
class TCRSimpleLoader : public TCRLoader {
public:
  using TCRLoader::TCRLoader;
  ~TCRSimpleLoader() override;

  void Reset() override;
  void FlushRow() override;
  // Unprepares the command, then Reset.
  void Finish() override;
  // Executes the pending row first when `row` is the next one.
  void PutColumnData(int32_t col, int32_t row, const Variant& value) override;

  TCRCommand* GetCommand() const { return Command.get(); }

  std::unique_ptr<TCRCommand> Command;

protected:
  void AfterConstruction() override;
  // Makes the engine's command and hands it to Command (EAbstractError here).
  virtual void CreateCommand();
  void InternalPrepare() override;
  void DoPutColumnData(int32_t col, int32_t row, const Variant& value) override;
  // The command has its INSERT text.
  bool IsPutAllowed() override;
  // Executes the row, counts it, releases its object values and (NullParamsAfterRow) empties
  // the parameters. A cell the engine cannot bind raises its error with the field's name and
  // the row's number put in front.
  virtual void LoadRow();

private:
  void ReleaseHeldObjects();

  std::vector<Ref<TSharedObject>> heldObjects_;  // per column: the object value put in last
};

template <class T>
std::unique_ptr<TCRLoader> TCRLoaderClass::Construct() const {
  std::unique_ptr<TCRLoader> loader(new T(TCRLoader::CreateKey(*this)));
  loader->AfterConstruction();
  return loader;
}

}  // namespace zbx
