// One constraint set: the usable terms of one plan. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/shared_object.h"
#include "foundation/variant.h"
#include "sqlengine/virtual_value.h"

namespace zbx {

class TVirtualLocalIndex;

// Operations of a WHERE term.
constexpr uint8_t voEqual = 1;
constexpr uint8_t voGreater = 2;
constexpr uint8_t voLess = 3;
constexpr uint8_t voGreaterOrEqual = 4;
constexpr uint8_t voLessOrEqual = 5;
constexpr uint8_t voNotEqual = 6;
constexpr uint8_t voIsNull = 41;
constexpr uint8_t voIsNotNull = 42;

// Collation kinds of a term.
constexpr uint8_t vcBinary = 0;
constexpr uint8_t vcNoCase = 1;  // ASCII letters folded
constexpr uint8_t vcRTrim = 2;   // blanks and control characters stripped at both ends
constexpr uint8_t vcOther = 3;   // compared as BINARY

// Field indexes of a term that names no column.
constexpr int32_t kRowIdField = -1;
constexpr int32_t kUnusableField = -100;

// LocalIndex of a planned set that a local index can serve; the first search builds or finds it.
constexpr int32_t kLocalIndexPending = -2;

// What a term's value became for its column, computed once per search (TVirtualData::PrepareSearch).
// A source's test of a term never keeps fewer records than SQLite's own comparison would.
constexpr uint8_t vfNotConverted = 0;
constexpr uint8_t vfConverted = 1;      // FieldValue holds the value as the column compares with it, exactly
constexpr uint8_t vfNotComparable = 2;  // the value cannot be compared with the column
constexpr uint8_t vfClassOrder = 3;     // of another storage class: every value compares as ClassOrder
constexpr uint8_t vfByText = 4;         // compared with the column's text (a date text in another form)
constexpr uint8_t vfPassed = 5;         // SQLite's comparison is not known: every record passes

// ClassOrder of a term whose value SQLite would convert in a way not known here.
constexpr int8_t kClassOrderUnknown = 2;

// One WHERE term.
struct TVirtualConstraintItem {
  int32_t FieldIndex = kUnusableField;  // column; kRowIdField the row id; kUnusableField not used
  int32_t ArgIndex = 0;                 // 1-based position among the filter arguments; 0 unused
  uint8_t Operation = 0;                // vo...
  TVirtualValue Value;                  // the right-hand value, filled when the cursor filters
  bool Comparable = false;              // the source compares and indexes the column natively
  // The value is no constant of the statement (a column of another table, a parameter, an
  // expression, an IN list) and the column is of TEXT affinity: SQLite compares such a value
  // under the column's affinity or, where it is a column of a numeric type, under NUMERIC
  // affinity, which reads the column's texts as numbers ('07' equals 7). Which one is not known
  // here: the cursor widens the test to keep both (ReadOperand) and SQLite tests the term again.
  bool VariableOperand = false;
  bool Prepared = false;                // Value holds the local index's key form
  uint8_t CollationKind = vcBinary;
  std::string Collation;  // as SQLite reported it
  uint8_t FieldValueState = vfNotConverted;
  Variant FieldValue;
  // Set when the cursor filters, from the column's affinity applied to Value as SQLite applies
  // it: -1 or 1 where every value of the column is below or above Value by storage class alone
  // (a number against a text that reads as none), kClassOrderUnknown, or 0.
  int8_t ClassOrder = 0;
};

// What a data source keeps about a search in progress (record lists, positions). It belongs
// to the cursor's constraint set, so every cursor searches on its own.
class TVirtualSearchState {
public:
  virtual ~TVirtualSearchState() = default;
};

// One constraint set: the usable terms of one plan. A stored set is the plan; each cursor
// filters with its own copy, which also carries the cursor's search: the local index it uses
// (held, so clearing the source's list does not free it under the cursor), FoundPos and the
// source's SearchState. Copies start without a search state.
struct TVirtualConstraint {
  int32_t LocalIndex = -1;   // position in the source's local indexes; -1 none; kLocalIndexPending
  int32_t FoundPos = -1;     // last position tested in that local index
  int32_t CurrentItem = -1;  // the term that drives the local index
  std::vector<TVirtualConstraintItem> Items;
  Ref<TVirtualLocalIndex> Index;  // the local index this cursor searches, set by PrepareSearch
  std::unique_ptr<TVirtualSearchState> SearchState;

  TVirtualConstraint();
  ~TVirtualConstraint();
  TVirtualConstraint(const TVirtualConstraint& other);
  TVirtualConstraint(TVirtualConstraint&& other) noexcept;
  TVirtualConstraint& operator=(const TVirtualConstraint& other);
  TVirtualConstraint& operator=(TVirtualConstraint&& other) noexcept;

  // The same plan: LocalIndex and CurrentItem, the number of items and, item by item,
  // FieldIndex, ArgIndex, Operation and the collation (kind, and the name for vcOther).
  bool SameShape(const TVirtualConstraint& other) const;
  // The driving term, or nullptr when CurrentItem names none.
  const TVirtualConstraintItem* Current() const;
};

using TVirtualConstraints = std::vector<TVirtualConstraint>;

// A term operation as SQL writes it ("=", "<=", "<>", "IS NULL" ...).
const char* VirtualOperationText(uint8_t operation);

}  // namespace zbx
