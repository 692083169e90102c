// The code of python_columns.h: the columns of a result as the cursor reads them. Used within the Python binding.
#include "python/python_columns.h"

#include <utility>

#include "python/python_helpers.h"

namespace zbx {

bool TColumnShape::operator==(const TColumnShape& o) const {
  return Slot.Field == o.Slot.Field && Slot.StoredType == o.Slot.StoredType && Slot.ValueOffset == o.Slot.ValueOffset &&
         Slot.LengthOffset == o.Slot.LengthOffset && Slot.NullOffset == o.Slot.NullOffset && Slot.Fixed == o.Slot.Fixed &&
         Slot.Mapped == o.Slot.Mapped && Name == o.Name && DBType == o.DBType && Type == o.Type &&
         SubType == o.SubType && DBLength == o.DBLength && Length == o.Length && Scale == o.Scale && Size == o.Size &&
         Required == o.Required;
}

TResultColumns& TResultColumns::operator=(TResultColumns&& other) noexcept {
  if (this != &other) {
    Clear();
    Columns = std::move(other.Columns);
    Shapes = std::move(other.Shapes);
    Description = std::exchange(other.Description, nullptr);
    other.Columns.clear();
    other.Shapes.clear();
  }
  return *this;
}

void TResultColumns::Clear() {
  if (HoldsInterpreterLock()) {
    for (TColumnReader& c : Columns) Py_CLEAR(c.Name);
    Py_CLEAR(Description);
  }
  Columns.clear();
  Shapes.clear();
  Description = nullptr;
}

}  // namespace zbx
