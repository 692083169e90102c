// The code of virtual_constraint.h: one constraint set: the usable terms of one plan. Used by the SQL engine and
// the DBF engine.
#include "sqlengine/virtual_constraint.h"

#include "foundation/ascii_text.h"
#include "sqlengine/virtual_local_index.h"

namespace zbx {

TVirtualConstraint::TVirtualConstraint() = default;
TVirtualConstraint::~TVirtualConstraint() = default;

// SearchState is a unique_ptr and cannot be copied, so the copy is built member by member: it
// takes the plan, FoundPos and a second hold on the same local index, and its search state stays
// empty.
TVirtualConstraint::TVirtualConstraint(const TVirtualConstraint& other)
    : LocalIndex(other.LocalIndex),
      FoundPos(other.FoundPos),
      CurrentItem(other.CurrentItem),
      Items(other.Items),
      Index(other.Index) {}

// A move, unlike a copy, carries SearchState along, so a moved cursor keeps its search in
// progress.
TVirtualConstraint::TVirtualConstraint(TVirtualConstraint&& other) noexcept = default;

TVirtualConstraint& TVirtualConstraint::operator=(const TVirtualConstraint& other) {
  if (this == &other) return *this;
  LocalIndex = other.LocalIndex;
  FoundPos = other.FoundPos;
  CurrentItem = other.CurrentItem;
  Items = other.Items;
  Index = other.Index;
  // The old search state is dropped because it belonged to the replaced plan and position.
  SearchState.reset();
  return *this;
}

TVirtualConstraint& TVirtualConstraint::operator=(TVirtualConstraint&& other) noexcept = default;

// FoundPos, Index and SearchState are not compared. The collation name matters only for vcOther,
// and case is ignored there.
bool TVirtualConstraint::SameShape(const TVirtualConstraint& other) const {
  if (LocalIndex != other.LocalIndex || CurrentItem != other.CurrentItem || Items.size() != other.Items.size())
    return false;
  for (size_t i = 0; i < Items.size(); ++i) {
    const TVirtualConstraintItem& a = Items[i];
    const TVirtualConstraintItem& b = other.Items[i];
    if (a.FieldIndex != b.FieldIndex || a.ArgIndex != b.ArgIndex || a.Operation != b.Operation ||
        a.CollationKind != b.CollationKind)
      return false;
    if (a.CollationKind == vcOther && !EqualsNoCase(a.Collation, b.Collation)) return false;
  }
  return true;
}

const TVirtualConstraintItem* TVirtualConstraint::Current() const {
  // Example: with three items, CurrentItem -1 or 3 gives nullptr, and 2 gives the last item.
  if (CurrentItem < 0 || CurrentItem >= static_cast<int32_t>(Items.size())) return nullptr;
  return &Items[static_cast<size_t>(CurrentItem)];
}

const char* VirtualOperationText(uint8_t operation) {
  switch (operation) {
    case voEqual: return "=";
    case voGreater: return ">";
    case voLess: return "<";
    case voGreaterOrEqual: return ">=";
    case voLessOrEqual: return "<=";
    case voNotEqual: return "<>";
    case voIsNull: return "IS NULL";
    // Every code not listed above, voIsNotNull and unknown codes alike, yields "IS NOT NULL".
    default: return "IS NOT NULL";
  }
}

}  // namespace zbx
