// The code of virtual_local_index.h: an in-memory index that a data source builds for one constraint set. Used by
// the SQL engine and the DBF engine.
#include "sqlengine/virtual_local_index.h"

#include <algorithm>
#include <string>

#include "access/cr_errors.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/virtual_data.h"
#include "sqlengine/virtual_key_compare.h"

namespace zbx {
namespace {

// A local index serves the operations 1 to 5.
bool IsIndexOperation(uint8_t operation) { return operation >= voEqual && operation <= voLessOrEqual; }

// What the entries of an index are compared with: the driving term's value in the form of the
// index's key kind.
struct SearchKey {
  enum Form { kInt64, kInt64WithDouble, kDouble, kText, kWideText, kOther };
  Form form = kOther;
  int32_t keyKind = 0;
  uint8_t operation = 0;
  uint8_t collationKind = vcBinary;
  std::string_view collation;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
  std::u16string_view wideText;
  std::string textStore;
  std::u16string wideStore;
};

// The key of the set's driving term; false when the term matches no entry (no usable term,
// a null value, a value that cannot be compared with the column).
bool MakeSearchKey(const TVirtualLocalIndex& index, const TVirtualConstraint& constraint, SearchKey& key) {
  const TVirtualConstraintItem* item = constraint.Current();
  TVirtualData* data = index.Data;
  if (!item || !data || item->FieldIndex < 0 || item->FieldIndex >= static_cast<int32_t>(data->FieldDescs.size()))
    return false;
  if (item->Value.ValueType == vvNull || !IsIndexOperation(item->Operation)) return false;
  key.keyKind = index.GetKeyKind(data->FieldDescs[static_cast<size_t>(item->FieldIndex)].NativeIndex);
  key.operation = item->Operation;
  key.collationKind = item->CollationKind;
  key.collation = item->Collation;
  const bool integerKind = index.IsIntegerKind(key.keyKind);
  const bool floatKind = index.IsFloatKind(key.keyKind) || index.IsDateTimeKind(key.keyKind);
  const bool textKind = index.IsStringKind(key.keyKind);
  const bool wideKind = index.IsWideStringKind(key.keyKind);
  if (!integerKind && !floatKind && !textKind && !wideKind) {
    key.form = SearchKey::kOther;
    return true;
  }
  if (item->Prepared) {
    const TVirtualValue& value = item->Value;
    if (value.ValueType == vvInteger) {
      key.integer = value.AsInt64;
      key.real = static_cast<double>(value.AsInt64);
      key.form = integerKind ? SearchKey::kInt64 : SearchKey::kDouble;
    } else if (value.ValueType == vvFloat) {
      key.real = value.AsDouble;
      key.form = integerKind ? SearchKey::kInt64WithDouble : SearchKey::kDouble;
    } else if (textKind) {
      key.text = value.ValueType == vvWideText ? std::string_view(key.textStore = ConvertToAnsiString(value.AsWideString))
                                               : std::string_view(value.AsAnsiString);
      key.form = SearchKey::kText;
    } else if (wideKind) {
      key.wideText = value.ValueType == vvWideText
                         ? std::u16string_view(value.AsWideString)
                         : std::u16string_view(key.wideStore = ConvertToUnicodeString(value.AsAnsiString));
      key.form = SearchKey::kWideText;
    } else {
      return false;
    }
    return true;
  }
  // Not in key form: the value converted for the column, then read by the key kind.
  Variant value;
  if (item->FieldValueState == vfConverted) {
    value = item->FieldValue;
  } else if (item->FieldValueState == vfNotComparable || !data->ConvertToFieldType(item->FieldIndex, item->Value, value)) {
    return false;
  }
  if (value.IsNull() || value.IsEmpty()) return false;
  try {
    if (integerKind) {
      if (TryGetVarInteger(value, key.integer)) {
        key.form = SearchKey::kInt64;
      } else {
        key.real = VarToDouble(value);
        key.form = SearchKey::kInt64WithDouble;
      }
    } else if (floatKind) {
      key.real = VarToDouble(value);
      key.form = SearchKey::kDouble;
    } else if (textKind) {
      key.textStore = VarToAnsiText(value);
      key.text = key.textStore;
      key.form = SearchKey::kText;
    } else {
      key.wideStore = VarToWideText(value);
      key.wideText = key.wideStore;
      key.form = SearchKey::kWideText;
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

// The sign of the entry's key minus the search key; -2 when they do not compare.
int CompareEntry(const TVirtualLocalIndex& index, const SearchKey& key, TVirtualIndexItem item) {
  const TVirtualData& data = *index.Data;
  const void* itemKey = index.GetItemKey(item);
  switch (key.form) {
    case SearchKey::kInt64: return data.CompareKeyInt64(key.keyKind, itemKey, key.integer);
    case SearchKey::kInt64WithDouble: return data.CompareKeyInt64WithDouble(key.keyKind, itemKey, key.real);
    case SearchKey::kDouble: {
      // The key comparison counts doubles within a tolerance as equal; < and > must not lose an
      // entry below or above by less, so between those the exact order decides.
      const int sign = data.CompareKeyDouble(key.keyKind, itemKey, key.real);
      if (sign != 0 || (key.operation != voLess && key.operation != voGreater)) return sign;
      return OrderDoubleKeys(data.GetFieldAccessorClass().AsDouble(key.keyKind, itemKey), key.real);
    }
    case SearchKey::kText:
      return data.CompareKeyString(key.keyKind, itemKey, key.text, key.collationKind, key.collation);
    case SearchKey::kWideText:
      return data.CompareKeyWideString(key.keyKind, itemKey, key.wideText, key.collationKind, key.collation);
    default: return data.CompareKeyOther(key.keyKind, itemKey);
  }
}

}  // namespace

TVirtualLocalIndex::TVirtualLocalIndex(TVirtualData* data, int32_t capacity) : Data(data) {
  if (capacity > 0) Items.reserve(static_cast<size_t>(capacity));
}

int32_t TVirtualLocalIndex::GetKeyKind(int32_t) const { RaiseAbstractError(); }
const void* TVirtualLocalIndex::GetItemKey(TVirtualIndexItem) const { RaiseAbstractError(); }
int TVirtualLocalIndex::CompareItems(int32_t, TVirtualIndexItem, TVirtualIndexItem, uint8_t, std::string_view) const {
  RaiseAbstractError();
}
bool TVirtualLocalIndex::IsIntegerKind(int32_t) const { RaiseAbstractError(); }
bool TVirtualLocalIndex::IsDateTimeKind(int32_t) const { RaiseAbstractError(); }
bool TVirtualLocalIndex::IsFloatKind(int32_t) const { RaiseAbstractError(); }
bool TVirtualLocalIndex::IsStringKind(int32_t) const { RaiseAbstractError(); }
bool TVirtualLocalIndex::IsWideStringKind(int32_t) const { RaiseAbstractError(); }
bool TVirtualLocalIndex::IsNullKey(int32_t, TVirtualIndexItem) const { return false; }

void TVirtualLocalIndex::Sort(const TVirtualConstraint& constraint) {
  const TVirtualConstraintItem* item = constraint.Current();
  if (!item || Items.empty() || !Data || item->FieldIndex < 0 ||
      item->FieldIndex >= static_cast<int32_t>(Data->FieldDescs.size()))
    return;
  const int32_t keyKind = GetKeyKind(Data->FieldDescs[static_cast<size_t>(item->FieldIndex)].NativeIndex);
  // A merge sort: its comparison count does not depend on the keys, and a comparison that is no
  // strict order (a tolerance) cannot lead it astray.
  std::stable_sort(Items.begin(), Items.end(), [&](TVirtualIndexItem a, TVirtualIndexItem b) {
    return CompareItems(keyKind, a, b, item->CollationKind, item->Collation) < 0;
  });
  size_t first = 0;
  while (first < Items.size() && IsNullKey(keyKind, Items[first])) ++first;
  FirstValuePos = static_cast<int32_t>(first);
}

int32_t TVirtualLocalIndex::FindFirst(TVirtualConstraint& constraint) {
  constraint.FoundPos = -1;
  SearchKey key;
  if (!MakeSearchKey(*this, constraint, key)) return -1;
  const int32_t count = GetCount();
  int32_t lo = std::clamp(FirstValuePos, 0, count);
  if (key.operation == voEqual || key.operation == voGreater || key.operation == voGreaterOrEqual) {
    // The first entry not below the value (not at or below it for >).
    int32_t hi = count;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      int sign = CompareEntry(*this, key, Items[static_cast<size_t>(mid)]);
      if (sign == -2) return -1;
      if (key.operation == voGreater ? sign <= 0 : sign < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  // For < and <= the qualifying entries are the first ones.
  if (lo >= count || !OperationHolds(key.operation, CompareEntry(*this, key, Items[static_cast<size_t>(lo)]))) return -1;
  constraint.FoundPos = lo;
  return lo;
}

void TVirtualLocalIndex::Clear() {
  Items.clear();
  FirstValuePos = 0;
}

void TVirtualLocalIndex::RemoveItem(TVirtualIndexItem item) {
  auto it = std::find(Items.begin(), Items.end(), item);
  if (it != Items.end()) DeleteItem(static_cast<int32_t>(it - Items.begin()));
}

void TVirtualLocalIndex::DeleteItem(int32_t position) {
  if (position < 0 || position >= GetCount()) return;
  Items.erase(Items.begin() + position);
  // An entry without a key going keeps the first keyed entry in reach.
  if (position < FirstValuePos) --FirstValuePos;
}

int32_t TVirtualLocalIndex::CompareWithConstraint(int32_t position, TVirtualConstraint& constraint) {
  constraint.FoundPos = -1;
  if (position < 0 || position < FirstValuePos || position >= GetCount()) return -1;
  SearchKey key;
  if (!MakeSearchKey(*this, constraint, key)) return -1;
  constraint.FoundPos = position;
  return OperationHolds(key.operation, CompareEntry(*this, key, Items[static_cast<size_t>(position)])) ? position : -1;
}

int32_t TVirtualLocalIndex::FindNext(TVirtualConstraint& constraint) {
  return CompareWithConstraint(constraint.FoundPos + 1, constraint);
}

}  // namespace zbx
