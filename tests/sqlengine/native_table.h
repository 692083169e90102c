/*
 * Opens a private in-memory SQLite database, creates table t with one quoted column per field of
 * the source, and copies each row not marked deleted into it under row id row + 1, all in one
 * transaction. RowIds then runs a WHERE clause over that copy. Exec, Prepare and Step turn any
 * SQLite failure into std::runtime_error, adding the SQL text where there is one.
 */
#pragma once
// A native SQLite table holding the rows of a TMemoryDataSource, to compare the virtual layer's
// answers with SQLite's own: integers as INTEGER, doubles as REAL, texts as TEXT, dates as
// 'yyyy-mm-dd' TEXT, blobs as BLOB, under the same row ids.

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/date_time_format.h"
#include "memory_data_source.h"

namespace zbx::fixture {

class NativeTable {
public:
  explicit NativeTable(TMemoryDataSource& source) {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error("cannot open a native database");
    std::string create = "CREATE TABLE t(", insert = "INSERT INTO t(rowid";
    for (size_t c = 0; c < source.FieldDescs.size(); ++c) {
      // Indexed by the column's MemKind value, so the enum's order picks each declared type.
      static const char* const kTypes[] = {"INTEGER", "REAL", "TEXT", "TEXT", "BLOB"};
      // Only the first column goes without a leading comma, so fields a (Int64) and b (Text) give
      // CREATE TABLE t("a" INTEGER, "b" TEXT).
      create += (c ? ", \"" : "\"") + source.FieldDescs[c].Name + "\" " +
                kTypes[static_cast<int>(source.GetColumn(static_cast<int32_t>(c)).Kind)];
      insert += ", \"" + source.FieldDescs[c].Name + "\"";
    }
    Exec(create + ")");
    insert += ") VALUES(?";
    // One placeholder for the row id plus one per field, so field c binds at index c + 2.
    for (size_t c = 0; c < source.FieldDescs.size(); ++c) insert += ", ?";
    insert += ")";
    // All inserts share one transaction, so the table is filled without a commit per row.
    Exec("BEGIN");
    sqlite3_stmt* stmt = Prepare(insert);
    for (int64_t row = 0; row < source.RowCount(); ++row) {
      // IsDeleted takes the 1-based row id, while the column vectors are read at the 0-based row.
      // A skipped row leaves its id absent from t.
      if (source.IsDeleted(row + 1)) continue;
      sqlite3_bind_int64(stmt, 1, row + 1);
      for (size_t c = 0; c < source.FieldDescs.size(); ++c) BindCell(stmt, static_cast<int>(c) + 2, source, c, row);
      Step(stmt);
      // The reset lets the one prepared statement run again for the next row; the next row's binds
      // overwrite every parameter.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    Exec("COMMIT");
  }
  // Copying is deleted so that exactly one object closes db_.
  ~NativeTable() { sqlite3_close(db_); }
  NativeTable(const NativeTable&) = delete;
  NativeTable& operator=(const NativeTable&) = delete;

  sqlite3* Handle() const { return db_; }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "error";
      sqlite3_free(error);
      throw std::runtime_error(message + ": " + sql);
    }
  }
  // Row ids of `SELECT rowid FROM t WHERE <where>`, in row-id order, with `value` bound to "?".
  std::vector<int64_t> RowIds(const std::string& where, const TVirtualValue& value) {
    sqlite3_stmt* stmt = Prepare("SELECT rowid FROM t WHERE " + where + " ORDER BY rowid");
    // A clause without "?" ignores `value` entirely.
    if (sqlite3_bind_parameter_count(stmt) > 0) BindValue(stmt, 1, value);
    std::vector<int64_t> rows;
    while (Step(stmt)) rows.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return rows;
  }

private:
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    return stmt;
  }
  bool Step(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  static void BindCell(sqlite3_stmt* stmt, int index, TMemoryDataSource& source, size_t c, int64_t row) {
    const TMemoryDataSource::Column& column = source.GetColumn(static_cast<int32_t>(c));
    size_t r = static_cast<size_t>(row);
    // Nulls are checked before the kind, so a null cell binds NULL whatever the column's type.
    if (column.Nulls[r]) {
      sqlite3_bind_null(stmt, index);
      return;
    }
    switch (column.Kind) {
      case MemKind::Int64: sqlite3_bind_int64(stmt, index, column.Ints[r]); break;
      case MemKind::Double: sqlite3_bind_double(stmt, index, column.Reals[r]); break;  // NaN binds as NULL
      case MemKind::Date: {
        // A date is held in Reals as a date-time number and stored as its 'yyyy-mm-dd' text.
        // SQLITE_TRANSIENT makes SQLite copy the local string before it is destroyed.
        std::string text = FormatDateTimeText("yyyy-mm-dd", column.Reals[r]);
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case MemKind::Text:
        sqlite3_bind_text(stmt, index, column.Texts[r].data(), static_cast<int>(column.Texts[r].size()),
                          SQLITE_TRANSIENT);
        break;
      case MemKind::Blob:
        sqlite3_bind_blob(stmt, index, column.Texts[r].data(), static_cast<int>(column.Texts[r].size()),
                          SQLITE_TRANSIENT);
        break;
    }
  }
  static void BindValue(sqlite3_stmt* stmt, int index, const TVirtualValue& value) {
    switch (value.ValueType) {
      case vvInteger: sqlite3_bind_int64(stmt, index, value.AsInt64); break;
      case vvFloat: sqlite3_bind_double(stmt, index, value.AsDouble); break;
      case vvText:
      case vvAnsiText:
        sqlite3_bind_text(stmt, index, value.AsAnsiString.data(), static_cast<int>(value.AsAnsiString.size()),
                          SQLITE_TRANSIENT);
        break;
      // Any other value type, such as a null value, binds NULL.
      default: sqlite3_bind_null(stmt, index); break;
    }
  }

  sqlite3* db_ = nullptr;
};

}  // namespace zbx::fixture
