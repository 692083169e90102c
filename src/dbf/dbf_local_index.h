// The DBF data source's local indexes: in-memory indexes a query builds over one field. Used by the DBF data source
// (dbf_data.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlengine/field_accessor.h"
#include "sqlengine/virtual_constraint.h"
#include "sqlengine/virtual_local_index.h"

namespace zbx {

class TDBFData;

// Key kinds of a DBF table's local indexes, by the field's database type: texts of C and V
// fields, integers of I, autoincrement, and N and F fields without decimals (read as 64-bit
// integers, so every digit counts; a value no such integer holds keeps its double), floats of
// N and F fields with decimals and of doubles, and dates as day counts. Other fields have no
// key.
constexpr int32_t dkNone = 0;
constexpr int32_t dkInteger = 1;
constexpr int32_t dkFloat = 2;
constexpr int32_t dkDateKey = 3;
constexpr int32_t dkText = 4;

// The key kind of a field of a database type with `decimals` decimals.
int32_t DBFKeyKind(uint16_t dbType, int32_t decimals);

// One record of a local index, with its key read once from the record.
struct TVirtualDBFIndexItem {
  int32_t RecordNo = 0;  // row id (record number + 1)
  bool KeyStale = true;  // the key must be read from the record before use
  bool KeyIsNull = false;
  // An integer key that is its FloatKey: a whole number beyond 64 bits (19 and 20 digits), or a
  // fraction another program wrote into a field without decimals.
  bool KeyIsFloat = false;
  int64_t IntKey = 0;
  double FloatKey = 0;
  std::string TextKey;  // UTF-8, without trailing blanks
};

// The sign of an item's integer key (its integer, or its double where KeyIsFloat) minus a value,
// exactly: in the order of the scan's comparisons.
int CompareIntegerKey(const TVirtualDBFIndexItem& item, int64_t value);
int CompareIntegerKey(const TVirtualDBFIndexItem& item, double value);

// Reads the keys of local-index items for the searches of the base index.
class TDBFFieldAccessor : public TFieldAccessor {
public:
  int64_t AsInt64(int32_t keyKind, const void* itemKey) const override { return Item(itemKey).IntKey; }
  double AsDouble(int32_t keyKind, const void* itemKey) const override { return Item(itemKey).FloatKey; }
  std::string_view AsString(int32_t keyKind, const void* itemKey, std::string& buffer) const override {
    return Item(itemKey).TextKey;
  }
  std::u16string_view AsWideString(int32_t keyKind, const void* itemKey, std::u16string& buffer) const override;
  static const TDBFFieldAccessor& Instance();

private:
  static const TVirtualDBFIndexItem& Item(const void* key) { return *static_cast<const TVirtualDBFIndexItem*>(key); }
};

// An in-memory index of every record of a DBF table (deleted ones included; searches skip
// them), sorted by the field of the driving term of the constraint set it was built for.
class TVirtualDBFIndex : public TVirtualLocalIndex {
public:
  TVirtualDBFIndex(TVirtualData* data, int32_t capacity);
  const char* ClassName() const override { return "TVirtualDBFIndex"; }

  int32_t GetKeyKind(int32_t nativeIndex) const override;
  const void* GetItemKey(TVirtualIndexItem item) const override { return item; }
  // NULL keys first; numbers and dates exactly (the searches compare with a tolerance, whose
  // ranges are contiguous in this order), texts by the term's collation.
  int CompareItems(int32_t keyKind, TVirtualIndexItem a, TVirtualIndexItem b, uint8_t collationKind,
                   std::string_view collation) const override;
  bool IsIntegerKind(int32_t keyKind) const override { return keyKind == dkInteger; }
  bool IsDateTimeKind(int32_t keyKind) const override { return keyKind == dkDateKey; }
  bool IsFloatKind(int32_t keyKind) const override { return keyKind == dkFloat; }
  bool IsStringKind(int32_t keyKind) const override { return keyKind == dkText; }
  bool IsWideStringKind(int32_t keyKind) const override { return false; }
  bool IsNullKey(int32_t keyKind, TVirtualIndexItem item) const override;
  void Clear() override;

  // One item per record 1 .. record count, keys read in record order, then sorted for the
  // set's driving term.
  void Build(const TVirtualConstraint& constraint);
  // Takes the record's item out (a deleted record).
  void RemoveRecord(int64_t rowId);
  // Reads the record's key again and moves its item to its place (an updated record).
  void RefreshRecord(int64_t rowId);
  // The column the index is sorted by.
  int32_t GetKeyField() const { return keyField_; }

private:
  TDBFData& Source() const;
  static TVirtualDBFIndexItem& ItemOf(TVirtualIndexItem item) { return *static_cast<TVirtualDBFIndexItem*>(item); }

  std::vector<TVirtualDBFIndexItem> entries_;  // in record order; Items point into it
  int32_t keyField_ = -1;
  int32_t keyKind_ = dkNone;
  uint8_t collationKind_ = vcBinary;
};

}  // namespace zbx
