// The code of python_columns.h: the columns of a result as the cursor reads them. Used within the Python binding.
#include "python/python_columns.h"

#include <utility>

#include "access/cr_field_desc.h"
#include "python/python_helpers.h"

namespace zbx {

// Copies the slot and the descriptor properties that a reader and a description are made from.
TColumnShape TColumnShape::Of(const TFieldSlot& slot) {
  const TCRFieldDesc& f = *slot.Field;
  return TColumnShape{slot,        f.Name,    f.DBType, f.GetDataType(), f.GetSubDataType(), f.DBLength,
                      f.GetLength(), f.Scale, f.Size,   f.Required};
}

// Compares against the descriptor in place, so no shape and no Name copy is made per column.
bool TColumnShape::Fits(const TFieldSlot& slot) const {
  const TCRFieldDesc& f = *slot.Field;
  // Of, Fits and operator== must cover the same members; a member added to TColumnShape has to be
  // added to all three.
  return Slot.Field == slot.Field && Slot.StoredType == slot.StoredType && Slot.ValueOffset == slot.ValueOffset &&
         Slot.LengthOffset == slot.LengthOffset && Slot.NullOffset == slot.NullOffset && Slot.Fixed == slot.Fixed &&
         Slot.Mapped == slot.Mapped && Name == f.Name && DBType == f.DBType && Type == f.GetDataType() &&
         SubType == f.GetSubDataType() && DBLength == f.DBLength && Length == f.GetLength() && Scale == f.Scale &&
         Size == f.Size && Required == f.Required;
}

bool TColumnShape::operator==(const TColumnShape& o) const {
  return Slot.Field == o.Slot.Field && Slot.StoredType == o.Slot.StoredType && Slot.ValueOffset == o.Slot.ValueOffset &&
         Slot.LengthOffset == o.Slot.LengthOffset && Slot.NullOffset == o.Slot.NullOffset && Slot.Fixed == o.Slot.Fixed &&
         Slot.Mapped == o.Slot.Mapped && Name == o.Name && DBType == o.DBType && Type == o.Type &&
         SubType == o.SubType && DBLength == o.DBLength && Length == o.Length && Scale == o.Scale && Size == o.Size &&
         Required == o.Required;
}

TResultColumns& TResultColumns::operator=(TResultColumns&& other) noexcept {
  if (this != &other) {
    // This object's own references are released before it takes over the other's.
    Clear();
    Columns = std::move(other.Columns);
    Shapes = std::move(other.Shapes);
    // exchange nulls the other's tuple pointer, and the clears empty its vectors, so its
    // destructor releases nothing that moved here.
    Description = std::exchange(other.Description, nullptr);
    other.Columns.clear();
    other.Shapes.clear();
  }
  return *this;
}

void TResultColumns::Clear() {
  // References are released only while the calling thread holds the interpreter lock; otherwise
  // the vectors and pointer are just reset.
  if (HoldsInterpreterLock()) {
    for (TColumnReader& c : Columns) Py_CLEAR(c.Name);
    Py_CLEAR(Description);
  }
  Columns.clear();
  Shapes.clear();
  Description = nullptr;
}

}  // namespace zbx
