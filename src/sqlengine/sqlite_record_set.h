// The result set of one SQLite statement. Used by the SQL engine and the Python binding.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_record_set.h"
#include "sqlengine/lite_props.h"
#include "sqlengine/sqlite_field_readers.h"

namespace zbx {

class TSQLite3API;
class TSQLiteCommand;
class TSQLiteConnection;

// Data-type code of SQLite's auto-increment integers: a signed 32-bit value in an 8-byte slot.
constexpr DataType dtAutoInc = 420;

// The classification of the SQLite record set: vectors (43, 44, 46, 47, 48) are object values.
class TLiteDataTypeClass : public TDataTypeClass {
public:
  static const TLiteDataTypeClass& Instance();
  static bool IsVectorType(DataType dataType);
  bool IsBlobOrObjectType(DataType dataType) const override;
};

class TSQLiteRecordSetClass : public TCRRecordSetClass {
public:
  static const TSQLiteRecordSetClass& Instance();
  const char* ClassName() const override { return "TSQLiteRecordSet"; }
  std::unique_ptr<TCRRecordSet> Create() const override;
};

// The result set of one SQLite statement. Each column becomes a field whose data type follows
// from the column's declared type (from the column metadata, else sqlite3_column_decltype),
// else from the storage class of its first value; rows are read block by block (25 rows per
// block by default) straight from sqlite3_column_* into the record slots, through one reader
// per field chosen when the fields are laid out. prFieldsAsLiterals reads every value as its
// SQL literal text; prDetectTypesFromValues types the columns without a usable declared type
// by the storage class of their first non-null value, and keeps each of their values as SQLite
// computed it (an integer, a real, text or bytes) in a dtVariant slot, whatever the rows before
// it held.
//
// The virtual record set derives from it and replaces the type rules (DBTypeFromDeclaredType
// to DataTypeFromDBType); everything else reads the same.
class TSQLiteRecordSet : public TCRRecordSet {
public:
  TSQLiteRecordSet();

  TSQLiteRecordSet* AsSQLiteRecordSet() noexcept final { return this; }
  const TDataTypeClass& GetTypeClass() const override { return TLiteDataTypeClass::Instance(); }

  // ---- property bag ------------------------------------------------------------------
  // 1003, 1022, 1023, 1036 are stored; GetProp answers all but 1003 (which the base refuses).
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;

  // ---- statement ---------------------------------------------------------------------
  TSQLiteCommand* GetLiteCommand() const { return LiteCommand; }
  TSQLiteConnection* GetLiteConnection() const;
  void InternalPrepare() override;
  void InternalClose() override;
  // A statement that reads as a query but that SQLite prepared without result columns
  // (WITH ... INSERT) is not one.
  bool IsQuery() override;
  void ExecCommand(int32_t iterations, int32_t offset) override;
  void SetToEnd() override;
  void InitFields() override;
  // A result whose statement a disconnect finalized before its last row was read raises
  // (ESQLiteError, SQLITE_MISUSE) instead of ending there; it is not fetched in full.
  bool Fetch(bool fetchBack) override;
  bool IsFetchedAll() override;

  // ---- fields ------------------------------------------------------------------------
  void InternalInitFieldDescs() override;
  void ClearFields() override;
  void CalcRecordLayout() override;
  // One field per statement column, each described from its column.
  virtual void CreateColumnFields(int32_t count);
  // A column without a declared type whose values keep their own type (prDetectTypesFromValues
  // on), or a column read as TColumnReading::Numbers: stored as dtVariant, read by SQLite's
  // storage class of each value.
  bool IsValueTyped(const TFieldDesc* field) const;
  // How the field's statement column is read (Declared for a field of no column).
  TColumnReading ColumnReading(const TFieldDesc* field) const;
  // Whether the field's data type is a type cast's (a mapping rule's fetch type), not its column's.
  bool IsCastTyped(const TFieldDesc* field) const;
  // Raises "The <name> field has unknown data type <code>" (the readers call it for a type
  // they do not read).
  virtual void CheckFieldType(const TSQLite3API& api, sqlite3_stmt* statement, TFieldDesc* field, int32_t column,
                              uint8_t* record);
  // The type rules, which the virtual record set replaces.
  virtual uint16_t DBTypeFromDeclaredType(const std::string& typeName, int32_t& length, int32_t& scale);
  // Whether the columns of table `table` of `database` read by SQLite's own type names and what
  // SQLite stores under them (TColumnReading), where the record set's type rules are another
  // engine's: the virtual record set's tables of SQLite's own. False in the base, whose rules
  // are SQLite's.
  virtual bool ReadsBySQLiteTypes(const std::string& database, const std::string& table) { return false; }
  // Whether the columns read by their declared type (TColumnReading::Declared) hold what SQLite
  // stores, which a write-back must give again as it is (a date-time text in its form): true in
  // the base; the virtual record set's are its module's, which read values back whole.
  virtual bool DeclaredColumnsAreStored() const { return true; }
  virtual uint16_t DBTypeFromStorageClass(int32_t storageClass);
  virtual uint16_t GetUnknownDBType() { return 605; }
  virtual bool IsFixedCharDBType(uint16_t dbType) { return dbType == 615; }
  virtual DataType DataTypeFromDBType(uint16_t dbType, DataType& subDataType);

  // ---- values ------------------------------------------------------------------------
  bool GetNull(TFieldDesc* field, uint8_t* recBuf) override;
  void GetDataAsVariant(const void* dataPtr, uint16_t dataLen, DataType dataType, uint16_t subDataType,
                        bool hasParent, bool fixed, Variant& value, bool useRollback) override;
  void PutDataAsVariant(void* dest, void* destLen, DataType dataType, uint16_t length, uint16_t scale,
                        bool hasParent, const Variant& value, bool isDatabaseValue) override;
  int32_t InternalCompareFieldValue(const void* value1, int32_t len1, DataType type1, const void* value2,
                                    int32_t len2, DataType type2, bool hasParent, bool fixed,
                                    TCompareOptions options) override;
  void CreateComplexField(uint8_t* recBuf, TFieldDesc* field) override;
  void FreeComplexField(uint8_t* recBuf, TFieldDesc* field) override;
  void CopyComplexField(const uint8_t* source, uint8_t* dest, TFieldDesc* field) override;

  // ---- key fields --------------------------------------------------------------------
  bool EngineKnowsFieldOrigins() override;
  bool IdentityFieldIsWritable() override { return true; }
  // The first auto-increment field, or the first named "rowid", of the updating table.
  void DetectIdentityField() override;

  // ---- state -------------------------------------------------------------------------
  TSQLiteCommand* LiteCommand = nullptr;  // the base command, typed
  bool FieldsAsLiterals = false;          // property 1003
  bool UnsizedTextAsString = false;       // property 1022
  bool DetectionPending = false;
  // Some column takes its type from the values: the fields are described at every run.
  bool TypesFromValues = false;
  bool InInitFields = false;
  bool AutoIncrementType = false;         // property 1036
  // Per statement column while ValueTypeDetection is on: -1 typed, 0 to detect, else the
  // database type the values gave.
  std::vector<int32_t> ColumnTypeStates;
  bool ValueTypeDetection = false;        // property 1023
  // The command reads dates and times in the default formats (taken at each execution).
  bool IsoDateFormats = true;
  TSubMilliseconds SubMilliseconds = TSubMilliseconds::Refuse;
  // Fetched rows get a long-value object (blob, memo) only for a non-null value; the slot of a
  // NULL one stays empty. For readers that test the null indicator before the slot (the Python
  // cursor): the rows of a scan then make and free no object for their NULL long values.
  bool LazyLongValues = false;
  // The date, time, date-time and GUID columns of tables of SQLite's own (an attached database)
  // read each value as SQLite keeps it (TColumnReading::Stored), for a reader that turns them into
  // values of its own and needs the stored form to bind them back as they are (the Python cursor:
  // '2020-01-02T03:04:05.250' finds its row only as that text); values their type cannot hold are
  // refused all the same. A column a type cast converts keeps its typed field.
  bool KeepStoredForms = false;
  // The DATE columns of tables of SQLite's own (read by their declared type) keep the time of day a
  // value names in their day count, for a reader that decides what field holds them (CREATE TABLE
  // ... AS SELECT), where a date field drops it.
  bool DatesKeepTimes = false;
  // The rows of an INSERT ... RETURNING read back from the table it wrote (TSQLiteCommand::
  // ReadBackText) leave the transaction that holds the insert open after the last of them, until
  // EndReadBack: a reader that turns the values into its own (the Python cursor) takes them all
  // first, and one it cannot take undoes the insert, as an error of the RETURNING list does.
  bool HoldReadBack = false;
  // Ends the held transaction of the rows read back: commits it, or (`keep` false) rolls it back
  // and the rows not read are lost. Nothing when none is held.
  void EndReadBack(bool keep);
  bool ReadBackHeld() const;

protected:
  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TCRCommand> value) override;
  bool UnprepareAfterFetch() override { return !Prepared; }
  // Fields are described again after a run whose columns may differ from those described: some
  // take their type from the values, or SQLite prepared the statement again (PreparedAgain).
  bool NeedsFieldDescs() override { return TypesFromValues || PreparedAgain() || TCRRecordSet::NeedsFieldDescs(); }
  // Reopen keeps the fields while the statement's columns (names, order, declared types) are those
  // described: it describes them again when the statement was prepared again with other columns
  // (another connection dropped or added one).
  bool DescribeOnReopen() override;
  void InternalFetch(TBlockHeader* block, bool fetchBack, int32_t& rowsFetched) override;

  // Describes field `field` from statement column `column`.
  virtual void DescribeColumn(TCRFieldDesc* field, int32_t column);
  // Sets the data type, sub type, length, scale, fixed flag and slot size from the field's
  // database type, length and scale.
  void ApplyFieldType(TCRFieldDesc* field);
  // The SQLite type (601-635) of a column of a table of SQLite's own declared `typeName` (upper
  // case, without its length and scale) and how its values are read (ReadsBySQLiteTypes).
  static uint16_t SQLiteTypeOfColumn(const std::string& typeName, int32_t& length, int32_t& scale,
                                     TColumnReading& reading);
  // Steps through the rows until every column to detect has a non-null value (or the rows
  // end), then runs the statement again from its start.
  virtual void DetectTypesFromValues();

private:
  // The readers of the current layout; made on the first fetch after the layout changed.
  const TLiteRowReader& RowReader();
  // Whether the statement was prepared anew since its fields were described: by SQLite itself
  // at a step (another program changed a schema it reads: its columns, their names, order and
  // declared types, are those of the new schema) or here after a disconnect.
  bool PreparedAgain() const;
  // The statement's columns as a description reads them: each one's name and declared type.
  std::vector<std::string> StatementColumns() const;

  TLiteRowReader rowReader_;
  bool rowReaderValid_ = false;
  bool describedAsLiterals_ = false;  // FieldsAsLiterals when the fields were described
  // The statement's count of SQLite's own preparations when the fields were described; -1 after
  // a preparation here that no description followed.
  int32_t describedReprepares_ = -1;
  std::vector<std::string> describedColumns_;  // StatementColumns when the fields were described
  std::vector<int32_t> keyCounts_;  // key columns per table info while fields are described
  std::vector<bool> valueTyped_;    // per statement column: IsValueTyped
  std::vector<TColumnReading> columnReadings_;  // per statement column
  std::vector<TFieldDesc*> longValueFields_;    // InternalFetch's buffer (its memory kept)
};

}  // namespace zbx
