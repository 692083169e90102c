// The SQLite record set's fields: one per statement column, described from the column's name,
// origin, column metadata and declared type (or its first value), with the type rules that
// turn a database type into a field data type.
#include <algorithm>
#include <string>

#include "access/cr_tables_info.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "platform/case_map.h"
#include "sqlengine/lite_type_length.h"
#include "sqlengine/lite_type_map.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_info.h"
#include "sqlengine/sqlite_record_set.h"
#include "typemap/converter_manager.h"

namespace zbx {

namespace {

constexpr int32_t kMaxSlotLength = 65535;

}  // namespace

void TSQLiteRecordSet::InternalInitFieldDescs() {
  TSQLiteCommand& command = *LiteCommand;
  const bool unprepared = command.GetCursorState() == cstInactive;
  try {
    if (unprepared && command.ResultKind != rkNoColumns) {
      InternalPrepare();
      if (InInitFields) ExecCommand(1, 0);
    }
    if (command.ResultKind != rkColumns) throw Exception("SQL statement doesn't return rows");
    TCRTablesInfo& tables = *GetTablesInfo();
    tables.BeginUpdate();
    try {
      TSQLiteConnection& connection = *command.GetLiteConnection();
      if (!connection.API->HasColumnMetadata()) {
        tables.SetCaseSensitive(false);
        command.GetSQLInfo().ParseTablesInfo(command.SQL, tables);
      }
      keyCounts_.clear();
      DetectionPending = false;
      describedAsLiterals_ = FieldsAsLiterals;
      CreateColumnFields(connection.API->sqlite3_column_count(command.GetStatement()));
      describedReprepares_ = connection.API->Reprepares(command.GetStatement());
      describedColumns_ = StatementColumns();
      // Values give types only from a run with the caller's parameters: a statement merely
      // prepared is never stepped here, its fields are described again once it has run.
      if (ValueTypeDetection && DetectionPending) {
        TypesFromValues = true;
        if (command.GetCursorState() >= cstExecuted) DetectTypesFromValues();
      }
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        auto* field = static_cast<TCRFieldDesc*>(Fields->Items(i));
        if (ValueTypeDetection && size_t(i) < ColumnTypeStates.size() && ColumnTypeStates[size_t(i)] > 0) {
          const auto detected = static_cast<uint16_t>(ColumnTypeStates[size_t(i)]);
          if (StoredType(field) == dtGuid) {
            DataType subDataType = 0;
            field->SetSubDataType(DataTypeFromDBType(detected, subDataType));
          } else {
            field->DBType = detected;
            ApplyFieldType(field);
          }
        }
        // A key of several columns has no auto-increment column.
        if (field->TableInfo && size_t(field->TableInfo->Index) < keyCounts_.size() &&
            keyCounts_[size_t(field->TableInfo->Index)] > 1)
          field->IsAutoIncrement = false;
      }
    } catch (...) {
      tables.EndUpdate();
      throw;
    }
    tables.EndUpdate();
  } catch (...) {
    if (unprepared) {
      try {
        InternalUnPrepare();
        if (InInitFields) ResetCommandState();
      } catch (...) {
      }
    }
    throw;
  }
  if (unprepared) {
    InternalUnPrepare();
    if (InInitFields) ResetCommandState();
  }
}

void TSQLiteRecordSet::CreateColumnFields(int32_t count) {
  ColumnTypeStates.assign(ValueTypeDetection ? size_t(count) : 0, 0);
  valueTyped_.assign(size_t(count), false);
  columnReadings_.assign(size_t(count), TColumnReading::Declared);
  TypesFromValues = false;
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TFieldDesc> desc = NewFieldDesc();
    DescribeColumn(static_cast<TCRFieldDesc*>(desc.get()), i);
    Fields->Add(std::move(desc));
  }
}

void TSQLiteRecordSet::DescribeColumn(TCRFieldDesc* field, int32_t column) {
  TSQLiteConnection& connection = *LiteCommand->GetLiteConnection();
  const TSQLite3API& api = *connection.API;
  sqlite3_stmt* statement = LiteCommand->GetStatement();
  field->FieldNo = uint16_t(column + 1);
  field->ActualFieldNo = column;
  field->Name = connection.DecodeText(api.sqlite3_column_name(statement, column));
  std::string table, database;
  if (api.HasColumnMetadata()) {
    field->ActualName = connection.DecodeText(api.sqlite3_column_origin_name(statement, column));
    table = connection.DecodeText(api.sqlite3_column_table_name(statement, column));
    database = connection.DecodeText(api.sqlite3_column_database_name(statement, column));
  }
  // A compound SELECT's column holds the values of several SELECTs, while SQLite names the origin
  // and declared type of one of them: its values are typed each by itself, as an expression's.
  const char* declaredType = api.sqlite3_column_decltype(statement, column);
  if ((!table.empty() || declaredType != nullptr) && LiteCommand->ResultOfCompound()) {
    field->ActualName.clear();
    table.clear();
    database.clear();
    declaredType = nullptr;
  }
  if (!table.empty()) {
    TCRTablesInfo& tables = *GetTablesInfo();
    const std::string name = connection.NormalizeName(table);
    TCRTableInfo* info = tables.FindByName(name);
    if (!info) {
      info = tables.Add();
      info->SetTableName(name);
      info->SetTableAlias("");
      info->SetTableNameFull(database.empty() ? name : connection.NormalizeName(database) + "." + name);
    }
    field->TableInfo = info;
  }

  // The declared type, not-null, key and auto-increment flags of a table column.
  std::string declared;
  if (field->TableInfo) {
    const std::string tableName = SQLiteInfo().UnquoteName(field->TableInfo->TableName);
    const std::string& columnName =
        !field->ActualName.empty() && !EqualsNoCase(field->ActualName, field->Name) ? field->ActualName : field->Name;
    const char* dataType = nullptr;
    const char* collation = nullptr;
    int notNull = 0, primaryKey = 0, autoIncrement = 0;
    if (api.sqlite3_table_column_metadata(connection.GetDatabaseHandle(), database.empty() ? nullptr : database.c_str(),
                                          tableName.c_str(), columnName.c_str(), &dataType, &collation, &notNull,
                                          &primaryKey, &autoIncrement) == SQLITE_OK) {
      declared = SQLiteInfo().UnquoteName(platform::UpperCaseUtf8(connection.DecodeText(dataType)));
      field->Required = notNull != 0;
      field->IsKey = primaryKey != 0;
      if (field->IsKey) {
        const auto index = size_t(field->TableInfo->Index);
        if (keyCounts_.size() <= index) keyCounts_.resize(index + 1, 0);
        ++keyCounts_[index];
      }
      field->IsAutoIncrement = autoIncrement != 0;
    }
  }

  if (FieldsAsLiterals) {
    field->SetDataType(dtWideMemo);
    field->SetSubDataType(0);
    field->Length = 0;
    field->Scale = 0;
    field->Fixed = false;
    field->Size = GetFieldStoreSize(dtWideMemo, 0);
  } else {
    if (declared.empty())
      declared = platform::UpperCaseUtf8(connection.DecodeText(declaredType));
    const bool sqliteTypes = !table.empty() && ReadsBySQLiteTypes(database, table);
    TColumnReading reading = sqliteTypes ? TColumnReading::Values : TColumnReading::Declared;
    if (!declared.empty()) {
      int32_t length, scale;
      ParseTypeLength(declared, length, scale);
      declared = std::string(TrimControlChars(declared));
      field->DBType = sqliteTypes ? SQLiteTypeOfColumn(declared, length, scale, reading)
                                  : DBTypeFromDeclaredType(declared, length, scale);
      field->DBLength = length;
      field->DBScale = scale;
      if (reading == TColumnReading::Numbers) valueTyped_[size_t(column)] = true;
      const bool moment = field->DBType == liteDate || field->DBType == liteTime ||
                          field->DBType == liteDateTime || field->DBType == liteTimestamp;
      if (reading == TColumnReading::SQLiteTable && KeepStoredForms && (moment || field->DBType == liteGuid) &&
          !FindMapRule(field->Name, field->DBType, length, scale)) {
        reading = TColumnReading::Stored;
        valueTyped_[size_t(column)] = true;
      }
    }
    // The rows a statement that writes returns (RETURNING) from a table of SQLite's own are read
    // as SQLite keeps each value: its changes are made at its first step, before any row is read,
    // so a value its column's type cannot hold (7 in a BOOLEAN column) must not fail it.
    if (sqliteTypes && api.Writes(statement) && !LiteCommand->ReadsBack()) reading = TColumnReading::Values;
    columnReadings_[size_t(column)] = reading;
    if (reading == TColumnReading::Values) {
      // A type name that says nothing of the values: as no declared type.
      field->DBType = GetUnknownDBType();
      if (ValueTypeDetection) valueTyped_[size_t(column)] = true;
      field->DBLength = -1;
      field->DBScale = -1;
    } else if (declared.empty()) {
      // A table column without a type, or an expression typed by its value.
      field->DBType = !field->ActualName.empty() ? GetUnknownDBType()
                                                 : DBTypeFromStorageClass(api.sqlite3_column_type(statement, column));
      if (ValueTypeDetection && field->ActualName.empty()) TypesFromValues = true;
      // Its values may differ in type from row to row (1, then 2.5): each keeps its own.
      if (ValueTypeDetection) valueTyped_[size_t(column)] = true;
      field->DBLength = -1;
      field->DBScale = -1;
    }
    if (field->DBType == liteInteger && field->IsAutoIncrement && AutoIncrementType) field->DBType = liteAutoInc;
    ApplyFieldType(field);
  }
  if (field->ActualName.empty()) field->ActualName = field->Name;

  if (ValueTypeDetection) {
    int32_t& state = ColumnTypeStates[size_t(column)];
    if (FieldsAsLiterals || (field->DBType != GetUnknownDBType() && field->DBType != liteGuid) ||
        columnReadings_[size_t(column)] == TColumnReading::Stored) {
      state = -1;
    } else if (!GetFieldMapRule(field->Name, field->DBType, field->DBLength, field->DBScale)) {
      state = 0;
      DetectionPending = true;
    }
  }
}

void TSQLiteRecordSet::ApplyFieldType(TCRFieldDesc* field) {
  TSQLiteConnection& connection = *LiteCommand->GetLiteConnection();
  const int32_t dbLength = field->DBLength;
  DataType subDataType = 0;
  DataType dataType = DataTypeFromDBType(field->DBType, subDataType);
  bool unsizedBytes = false;
  if (const TFetchConverter* rule = GetFieldMapRule(field->Name, field->DBType, dbLength, field->DBScale)) {
    dataType = rule->FetchType;
    // Bytes of a column without a width (a TEXT column cast to bytes): a heap value of any
    // length a slot states, not a slot of no room.
    unsizedBytes = (dataType == dtBytes || dataType == dtVarBytes) && dbLength <= 0;
    if (unsizedBytes) dataType = dtExtVarBytes;
  } else {
    if (dataType == dtUnknown) dataType = dtString;
    if (dataType == dtVarBytes && dbLength <= 0) dataType = dtBlob;
    if (dataType == dtString &&
        (dbLength > 8000 || (dbLength >= 255 && dbLength <= 8000 && !KeepLongStrings) ||
         (dbLength < 0 && !UnsizedTextAsString)))
      dataType = dtMemo;
    if (connection.UseUnicode) {
      if (dataType == dtString) dataType = dtWideString;
      if (dataType == dtMemo) dataType = dtWideMemo;
    }
    // The database type (the description's) is the first value's; the slot holds any value. A
    // column read as SQLite keeps its values names its own data type in the sub data type.
    if (IsValueTyped(field)) {
      if (ColumnReading(field) == TColumnReading::Stored) subDataType = dataType;
      dataType = dtVariant;
    }
  }
  const bool fixed = IsFixedCharDBType(field->DBType);
  int64_t length = unsizedBytes ? kMaxSlotLength : dbLength < 0 ? 0 : dbLength;
  int32_t scale = field->DBScale >= 0                                       ? field->DBScale
                  : dataType == dtSQLTimeStamp || dataType == dtInternal252 ? 6
                                                                            : 0;
  if (!connection.UseUnicode &&
      (dataType == dtString || dataType == dtWideString || dataType == dtFixedChar || dataType == dtFixedWideChar))
    length *= connection.TextEncoding;
  switch (dataType) {
    case dtVarBytes:
      // A room beyond the 16-bit length of a record slot is a blob's.
      if (length > kMaxSlotLength)
        dataType = dtBlob;
      else if (length >= 32 && !InlineValues)
        dataType = dtExtVarBytes;
      break;
    case dtFmtBCD:
      if (length > 32 || length <= 0) length = 32;
      if (scale > length) scale = int32_t(length);
      break;
    case dtBCD:
      if (length > 18 || length <= 0) length = 18;
      if (scale > 4) scale = 4;
      break;
    case dtGuid: length = 38; break;
    case dtString:
    case dtWideString:
      if (length <= 0) length = 8192;
      if (!InlineValues && length >= 32) dataType = dataType == dtString ? dtExtString : dtExtWideString;
      break;
    default: break;
  }
  field->SetDataType(dataType);
  field->SetSubDataType(subDataType);
  field->Length = uint16_t(std::min<int64_t>(length, kMaxSlotLength));
  field->Scale = uint16_t(std::clamp(scale, 0, kMaxSlotLength));
  field->Fixed = fixed;
  field->Size = GetFieldStoreSize(dataType, field->Length);
}

bool TSQLiteRecordSet::IsValueTyped(const TFieldDesc* field) const {
  const int32_t column = field->ActualFieldNo;
  return column >= 0 && size_t(column) < valueTyped_.size() && valueTyped_[size_t(column)];
}

bool TSQLiteRecordSet::IsCastTyped(const TFieldDesc* field) const {
  const auto* described = dynamic_cast<const TCRFieldDesc*>(field);
  return described &&
         GetFieldMapRule(described->Name, described->DBType, described->DBLength, described->DBScale) != nullptr;
}

TColumnReading TSQLiteRecordSet::ColumnReading(const TFieldDesc* field) const {
  const int32_t column = field->ActualFieldNo;
  return column >= 0 && size_t(column) < columnReadings_.size() ? columnReadings_[size_t(column)]
                                                                 : TColumnReading::Declared;
}

// ---- type rules -----------------------------------------------------------------------------

uint16_t TSQLiteRecordSet::DBTypeFromDeclaredType(const std::string& typeName, int32_t&, int32_t&) {
  return LiteConverterManager().GetDBTypeByName(typeName, GetLiteConnection()->IntegerAsBigInt);
}

uint16_t TSQLiteRecordSet::SQLiteTypeOfColumn(const std::string& typeName, int32_t& length, int32_t& scale,
                                              TColumnReading& reading) {
  // SQLite keeps under a declared type what its affinity makes of a value, whatever width the
  // name gives: every integer type holds 64 bits, every real type a double, NUMERIC and DECIMAL
  // integers and reals as they came; the type rules of the record set (DataTypeFromDBType) give
  // these types fields that hold them.
  const uint16_t dbType = LiteConverterManager().GetDBTypeByName(typeName, false);
  switch (dbType) {
    case liteNumeric:
    case liteDecimal:
    case liteNumber:
    case liteMoney:
      reading = TColumnReading::Numbers;
      break;
    case liteUnknown:
    case liteTimestampTZ:
      reading = TColumnReading::Values;
      break;
    default:
      reading = TColumnReading::SQLiteTable;
      break;
  }
  // "TIME(3)": the number is the fraction digits.
  if ((dbType == liteTime || dbType == liteDateTime || dbType == liteTimestamp) && scale == -1) {
    scale = length;
    length = -1;
  }
  return dbType;
}

uint16_t TSQLiteRecordSet::DBTypeFromStorageClass(int32_t storageClass) {
  return LiteConverterManager().GetDBType(storageClass, GetLiteConnection()->IntegerAsBigInt);
}

DataType TSQLiteRecordSet::DataTypeFromDBType(uint16_t dbType, DataType& subDataType) {
  subDataType = 0;
  switch (dbType) {
    case liteInteger:
    case liteInt:
    case liteMediumInt: return dtInt32;
    case liteReal: {
      const DataType dataType = GetLiteConnection()->RealAsFloat ? dtFloat : dtSingle;
      subDataType = dataType;
      return dataType;
    }
    case liteText:
    case liteClob: return dtMemo;
    case liteBlob: return dtBlob;
    case liteTinyInt:
    case liteSmallInt: return dtInt16;
    case liteBigInt:
    case liteUnsignedBigInt: return dtInt64;
    case liteChar: subDataType = dtFixedChar; return dtString;
    case liteVarChar: subDataType = dtString; return dtString;
    case liteFloat:
    case liteDouble: subDataType = dtFloat; return dtFloat;
    case liteNumeric:
    case liteDecimal:
    case liteNumber: {
      const TCRConnection* connection = GetLiteConnection();
      if (Command->EnableFmtBCD || connection->EnableFmtBCD) return dtFmtBCD;
      if (Command->EnableBCD || connection->EnableBCD) return dtBCD;
      return dtFloat;
    }
    case liteMoney: return dtCurrency;
    case liteBool:
    case liteBit: return dtBool;
    case liteBinary:
    case liteVarBinary: return dtVarBytes;
    case liteDate: return dtDate;
    case liteTime: return dtInternal252;
    case liteDateTime:
    case liteTimestamp: subDataType = dtDateTime; return dtSQLTimeStamp;
    case liteTimestampTZ: return dtSQLTimeStampOffset;
    case liteGuid: return dtGuid;
    case liteAutoInc: return dtAutoInc;
    default: return dtUnknown;
  }
}

void TSQLiteRecordSet::CheckFieldType(const TSQLite3API&, sqlite3_stmt*, TFieldDesc* field, int32_t, uint8_t*) {
  throw Exception("The " + field->Name + " field has unknown data type " + std::to_string(StoredType(field)));
}

// ---- types from values ----------------------------------------------------------------------

void TSQLiteRecordSet::DetectTypesFromValues() {
  TSQLiteCommand& command = *LiteCommand;
  TSQLiteConnection& connection = *command.GetLiteConnection();
  const TSQLite3API& api = *connection.API;
  sqlite3_stmt* statement = command.GetRowStatement();
  // The executed statement stands on its first row (or past its end).
  int rc = command.GetCursorState() == cstExecuted ? SQLITE_ROW : SQLITE_DONE;
  // Only a query may run twice: a statement that changes data (RETURNING, after a WITH clause
  // too) is typed by its first row.
  if (command.StatementType == stNotDetected && !command.SQL.empty()) command.DetectStatementType();
  const bool mayRunAgain = (command.StatementType == stSelect || command.StatementType == stSelectNoFrom) &&
                           !api.Writes(command.GetStatement());
  bool stepped = false;
  while (rc == SQLITE_ROW) {
    bool nullSeen = false;
    for (size_t i = 0; i < ColumnTypeStates.size(); ++i) {
      if (ColumnTypeStates[i] != 0) continue;
      const int32_t storageClass = api.sqlite3_column_type(statement, int32_t(i));
      if (storageClass == SQLITE_NULL)
        nullSeen = true;
      else
        ColumnTypeStates[i] = DBTypeFromStorageClass(storageClass);
    }
    if (!nullSeen || !mayRunAgain) break;
    rc = command.StepStatement(statement);
    stepped = true;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) connection.Check(rc);
  if (!stepped) return;
  // Rows were read past the first: the statement runs again from its start, with the same
  // parameter values.
  connection.Check(api.sqlite3_reset(statement));
  command.SetCursorState(cstPrepared);
  if (IsBatchExecution(command.BatchIters, command.BatchOffset))
    ExecCommand(command.BatchIters, command.BatchOffset);
  else
    ExecCommand(1, 0);
}

}  // namespace zbx
