// The code of dbf_local_index.h: keys read from records and compared by key kind. Used by the DBF data source
// (dbf_data.h).
#include "dbf/dbf_local_index.h"

#include <algorithm>

#include "dbf/dbf_data.h"
#include "dbf/dbf_types.h"
#include "foundation/utf_text.h"
#include "sqlengine/virtual_key_compare.h"

namespace zbx {

// Maps a field's database type to the kind of key its local index compares. N and F fields depend
// on their decimals: N(10,0) gives dkInteger and N(10,2) gives dkFloat. Doubles are always float
// keys, and dates are day-count keys. Any type not listed here has no key (dkNone).
int32_t DBFKeyKind(uint16_t dbType, int32_t decimals) {
  switch (dbType) {
    case dbChar:
    case dbVarChar: return dkText;
    case dbNumeric:
    case dbFloat: return decimals == 0 ? dkInteger : dkFloat;
    case dbDouble: return dkFloat;
    case dbDate: return dkDateKey;
    case dbInteger:
    case dbAutoincrement: return dkInteger;
    default: return dkNone;
  }
}

// Gives the sign of the item's key minus the value. Where the item holds a double, the mixed
// helper compares the value with that double, so its sign is negated to keep the item on the left.
int CompareIntegerKey(const TVirtualDBFIndexItem& item, int64_t value) {
  return item.KeyIsFloat ? -CompareInt64WithDouble(value, item.FloatKey) : CompareInt64Keys(item.IntKey, value);
}

// Both sides are doubles when the item holds a float key, so they are ordered directly. Otherwise
// the item's 64-bit integer is compared with the double.
int CompareIntegerKey(const TVirtualDBFIndexItem& item, double value) {
  return item.KeyIsFloat ? OrderDoubleKeys(item.FloatKey, value) : CompareInt64WithDouble(item.IntKey, value);
}

// Text keys are stored as UTF-8, so wide readers get them converted into the caller's buffer. The
// answered view points into that buffer and lives only as long as it does.
std::u16string_view TDBFFieldAccessor::AsWideString(int32_t, const void* itemKey, std::u16string& buffer) const {
  buffer = ConvertToUnicodeString(Item(itemKey).TextKey);
  return buffer;
}

// A function-local static gives one shared accessor, built on the first call.
const TDBFFieldAccessor& TDBFFieldAccessor::Instance() {
  static const TDBFFieldAccessor accessor;
  return accessor;
}

TVirtualDBFIndex::TVirtualDBFIndex(TVirtualData* data, int32_t capacity) : TVirtualLocalIndex(data, capacity) {}

// The static cast holds only when the index was made over a TDBFData.
TDBFData& TVirtualDBFIndex::Source() const { return static_cast<TDBFData&>(*Data); }

int32_t TVirtualDBFIndex::GetKeyKind(int32_t nativeIndex) const { return Source().GetKeyKind(nativeIndex); }

int TVirtualDBFIndex::CompareItems(int32_t keyKind, TVirtualIndexItem a, TVirtualIndexItem b, uint8_t collationKind,
                                   std::string_view) const {
  const TVirtualDBFIndexItem& x = ItemOf(a);
  const TVirtualDBFIndexItem& y = ItemOf(b);
  // Null keys equal each other and sort before every value, so comparing null with 5 gives -1.
  if (x.KeyIsNull || y.KeyIsNull) return x.KeyIsNull == y.KeyIsNull ? 0 : (x.KeyIsNull ? -1 : 1);
  switch (keyKind) {
    // Either side of an integer kind may hold a double (KeyIsFloat). The form of y picks the
    // overload, and CompareIntegerKey handles the form of x.
    case dkInteger: return y.KeyIsFloat ? CompareIntegerKey(x, y.FloatKey) : CompareIntegerKey(x, y.IntKey);
    case dkFloat:
    // Dates are kept as day counts in FloatKey, so they share the float ordering.
    case dkDateKey: return OrderDoubleKeys(x.FloatKey, y.FloatKey);
    case dkText: return CompareTextKeys(x.TextKey, y.TextKey, collationKind);
    // Keys of kind dkNone compare equal in every pair.
    default: return 0;
  }
}

bool TVirtualDBFIndex::IsNullKey(int32_t, TVirtualIndexItem item) const { return ItemOf(item).KeyIsNull; }

void TVirtualDBFIndex::Clear() {
  TVirtualLocalIndex::Clear();
  entries_.clear();
  entries_.shrink_to_fit();
}

void TVirtualDBFIndex::Build(const TVirtualConstraint& constraint) {
  TDBFData& source = Source();
  const TVirtualConstraintItem* term = constraint.Current();
  if (!term || term->FieldIndex < 0) throw Exception("A local index needs a term on a column");
  keyField_ = term->FieldIndex;
  keyKind_ = GetKeyKind(keyField_);
  collationKind_ = term->CollationKind;
  // Only the base items are cleared here: entries_ is reassigned just below, which would leave old
  // Items pointing at freed memory.
  TVirtualLocalIndex::Clear();
  // Room for the records the file holds, not for a damaged count beyond them.
  const int64_t count = source.GetTable().RecordsInFile();
  // entries_ is sized once and not grown afterwards, so the pointers AddItem stores stay valid.
  // RemoveRecord and RefreshRecord index it by rowId - 1.
  entries_.assign(static_cast<size_t>(count), TVirtualDBFIndexItem());
  Items.reserve(static_cast<size_t>(count));
  // Keys are read in record order, so that the table reads its file ahead.
  for (int64_t i = 0; i < count; ++i) {
    TVirtualDBFIndexItem& item = entries_[static_cast<size_t>(i)];
    item.RecordNo = static_cast<int32_t>(i + 1);
    source.LoadIndexKey(item, keyField_, keyKind_);
    AddItem(&item);
  }
  Sort(constraint);
}

void TVirtualDBFIndex::RemoveRecord(int64_t rowId) {
  // Row ids outside 1 .. the count Build saw are ignored, for example a record appended after the
  // build.
  if (rowId < 1 || rowId > static_cast<int64_t>(entries_.size())) return;
  RemoveItem(&entries_[static_cast<size_t>(rowId - 1)]);
}

void TVirtualDBFIndex::RefreshRecord(int64_t rowId) {
  if (rowId < 1 || rowId > static_cast<int64_t>(entries_.size())) return;
  TVirtualDBFIndexItem& item = entries_[static_cast<size_t>(rowId - 1)];
  // A linear search finds the item's place. An item already taken out (a deleted record) is left
  // as it is.
  auto it = std::find(Items.begin(), Items.end(), static_cast<TVirtualIndexItem>(&item));
  if (it == Items.end()) return;
  DeleteItem(static_cast<int32_t>(it - Items.begin()));
  // Marking the key stale makes LoadIndexKey read it again from the record instead of reusing the
  // old key.
  item.KeyStale = true;
  Source().LoadIndexKey(item, keyField_, keyKind_);
  // The item goes back by binary search with the same comparison Sort used. upper_bound puts it
  // after the items whose keys are equal to its key.
  auto at = std::upper_bound(Items.begin(), Items.end(), static_cast<TVirtualIndexItem>(&item),
                             [this](TVirtualIndexItem a, TVirtualIndexItem b) {
                               return CompareItems(keyKind_, a, b, collationKind_, {}) < 0;
                             });
  Items.insert(at, &item);
  // Null keys sort first, so a reinserted null item moves the first non-null position one place
  // on.
  if (item.KeyIsNull) ++FirstValuePos;
}

}  // namespace zbx
