#pragma once
// Record sets of the SQLite engine tests: made through their metaclass over a connection, and
// their rows read back as texts.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/data_helper.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant_convert.h"
#include "lite_test_support.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx::testing {

inline std::unique_ptr<TSQLiteRecordSet> MakeLiteRecordSet(TSQLiteConnection& connection, const std::string& sql) {
  // The connection names its record-set class.
  std::unique_ptr<TCRRecordSet> made = connection.ClassType().GetRecordSetClass().Create();
  auto recordSet = std::unique_ptr<TSQLiteRecordSet>(static_cast<TSQLiteRecordSet*>(made.release()));
  recordSet->SetConnection(&connection);
  recordSet->SetSQL(sql);
  return recordSet;
}

// A record set of an engine class derived from TSQLiteRecordSet.
template <class T>
std::unique_ptr<T> MakeRecordSetOf(TSQLiteConnection& connection, const std::string& sql) {
  std::unique_ptr<T> recordSet = TData::Create<T>();
  recordSet->SetConnection(&connection);
  recordSet->SetSQL(sql);
  return recordSet;
}

// Runs statements directly on the connection's database; fails the test on an error.
inline void Exec(TSQLiteConnection& connection, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(connection.GetDatabaseHandle(), sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << message;
}

// An SQL timestamp slot as "y-m-d h:m:s.ms", with " hh:mm" for an offset.
inline std::string TimeStampText(const uint8_t* slot, bool withOffset) {
  TSQLTimeStampOffset ts{};
  std::memcpy(&ts, slot, withOffset ? sizeof(TSQLTimeStampOffset) : sizeof(TSQLTimeStamp));
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(ts.Year), unsigned(ts.Month),
                unsigned(ts.Day), unsigned(ts.Hour), unsigned(ts.Minute), unsigned(ts.Second), unsigned(ts.Fractions));
  std::string result = text;
  if (withOffset) result += " " + std::to_string(ts.TimeZoneHour) + ":" + std::to_string(ts.TimeZoneMinute);
  return result;
}

// The value of a field of the current record buffer as text ("NULL" for a null field); SQL
// timestamps by their fields.
inline std::string FieldText(TDataHelper& helper, int32_t fieldNo) {
  TData& data = *helper.Data;
  TFieldDesc* field = data.Fields->Items(fieldNo - 1);
  const DataType type = StoredType(field);
  if (type == dtSQLTimeStamp || type == dtInternal252 || type == dtSQLTimeStampOffset) {
    if (data.GetNull(field, helper.GetBuffer())) return "NULL";
    return TimeStampText(helper.GetBuffer() + field->DataOffset, type == dtSQLTimeStampOffset);
  }
  const Variant value = helper.GetFieldValue(fieldNo);
  if (value.IsNull() || value.IsEmpty()) return "NULL";
  if (value.Type() == (varArray | varByte)) {
    // Bytes as "X'hex'".
    const VarArray& bytes = *value.Array();
    std::string text = "X'";
    for (size_t i = 0; i < bytes.ElementCount(); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", unsigned(bytes.Data()[i]));
      text += hex;
    }
    return text + "'";
  }
  return VarToAnsiText(value);
}

// Every row from the current position on, each field as text.
inline std::vector<std::vector<std::string>> RowTexts(TData& recordSet) {
  TDataHelper helper(&recordSet);
  helper.AllocBuffer();
  std::vector<std::vector<std::string>> rows;
  while (helper.NextRecord()) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int32_t i = 1; i <= recordSet.Fields->Count(); ++i) row.push_back(FieldText(helper, i));
  }
  return rows;
}

// The field named `name` of a described record set.
inline TCRFieldDesc* FieldOf(TSQLiteRecordSet& recordSet, const std::string& name) {
  return dynamic_cast<TCRFieldDesc*>(recordSet.FindField(name));
}

}  // namespace zbx::testing
