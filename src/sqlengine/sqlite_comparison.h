// How SQLite compares a column of a virtual table with a value: the affinity of the column's
// declared type and the storage class of the column's values. Used by the virtual-table module.
#pragma once
#include <cstdint>
#include <string_view>

#include "foundation/data_type.h"

namespace zbx {

// The column affinities of SQLite.
enum class TSQLiteAffinity : uint8_t { Blob, Text, Numeric, Integer, Real };

// The affinity of a column declaration's type (the text before a COLLATE clause), by SQLite's
// rules in their order: "INT" gives INTEGER; "CHAR", "CLOB" or "TEXT" TEXT; "BLOB" or no type
// BLOB; "REAL", "FLOA" or "DOUB" REAL; anything else NUMERIC (letter case ignored).
TSQLiteAffinity AffinityOfDeclaredType(std::string_view declaredType);

// Storage classes in the order SQLite compares them: NULL below every number, numbers (integer
// and real alike) below every text, texts below every blob.
enum TSQLiteClass : uint8_t { scNull, scNumber, scText, scBlob };

// The class of the values a column of `dataType` gives SQLite: numbers for integers, Booleans,
// floats and currency, text for strings, memos, GUIDs and every date-time kind, blobs for byte
// arrays and BLOBs; scNull where it gives none or no single class (BCD, numbers or text).
TSQLiteClass ColumnValueClass(DataType dataType);

// The class of a value of a value type (vv...).
TSQLiteClass ValueClassOf(uint8_t valueType);

}  // namespace zbx
