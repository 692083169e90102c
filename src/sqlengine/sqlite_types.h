// Value conversion of a SQLite connection: variant values into the texts, bytes and storage classes SQLite
// receives. Used by the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_type.h"
#include "foundation/variant.h"

namespace zbx {

class TSQLiteConnection;
class TSQLiteTypes;

// SQLite storage classes.
constexpr int32_t kLiteInteger = 1;
constexpr int32_t kLiteFloat = 2;
constexpr int32_t kLiteText = 3;
constexpr int32_t kLiteBlob = 4;
constexpr int32_t kLiteNull = 5;

// A value-conversion class: makes the conversion object of a connection.
using TSQLiteTypesClass = std::unique_ptr<TSQLiteTypes> (*)(TSQLiteConnection& connection);
template <class T>
std::unique_ptr<TSQLiteTypes> SQLiteTypesClassOf(TSQLiteConnection& connection) {
  return std::make_unique<T>(connection);
}

// Turns variant values into the texts, bytes and storage classes that SQLite receives as
// function results and column values, with the text rules of its connection.
class TSQLiteTypes {
public:
  explicit TSQLiteTypes(TSQLiteConnection& connection) : Connection(connection) {}
  virtual ~TSQLiteTypes() = default;
  TSQLiteTypes(const TSQLiteTypes&) = delete;
  TSQLiteTypes& operator=(const TSQLiteTypes&) = delete;

  // The text of a value as SQLite receives it (UTF-8). A shared object must be a TBlob
  // ("Cannot convert type"), whose text is taken.
  virtual std::string ValueToText(const Variant& value);

  // The storage class of a data type; `isDate` tells the date and time types among the texts.
  static int32_t GetSQLiteType(DataType dataType, bool& isDate);
  // The data type of a variant type (dtUnknown for strings and every type not listed).
  static DataType GetVarDataType(VarType varType);
  // A date or time as text: dtDate "yyyy-mm-dd", dtTime "hh:nn:ss" and dtDateTime "yyyy-mm-dd
  // hh:nn:ss", each with the milliseconds at `precision` fraction digits when that is not 0;
  // dtSQLTimeStamp with its milliseconds, dtSQLTimeStampOffset also with " " and its offset.
  // Any other type: the value's text.
  std::string DateTimeToText(DataType dataType, int32_t precision, const Variant& value);
  // The bytes of a value: a byte array's data, a TBlob's bytes ("Cannot convert type" for another
  // shared object), or the value's text.
  std::vector<uint8_t> ValueToBytes(const Variant& value);

  TSQLiteConnection& Connection;
};

}  // namespace zbx
