// Record search of the DBF data source: the local index, the table's index tags and the scan;
// comparison of a record's field with a constraint value; the local indexes' upkeep.
#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

#include "dbf/dbf_data.h"
#include "dbf/dbf_types.h"
#include "dbf/dbf_variant.h"
#include "foundation/ascii_text.h"
#include "foundation/blob.h"
#include "foundation/encoding.h"
#include "foundation/variant_convert.h"
#include "sqlengine/virtual_key_compare.h"

namespace zbx {
namespace {

// A walk of the tags without a share lock that another program's writes may have torn.
struct ETagsInMotion {};

// The cursor's search state when it is of type T (an exact type test: it runs per row).
template <class T>
T* SearchStateAs(TVirtualConstraint& constraint) {
  TVirtualSearchState* state = constraint.SearchState.get();
  return state != nullptr && typeid(*state) == typeid(T) ? static_cast<T*>(state) : nullptr;
}


// The record lists of a search through the table's index tags: one per term, the record
// numbers (1-based) of the term's key range in tag order; the driving list is walked, the
// others are sorted copies asked by bisection.
// The record numbers (1-based) a scan is bounded to by the terms on the row id, set on the
// scan's first step.
}  // namespace

// A term of a scan that compares an N or F field with a number: the number taken from the term
// once, and also as an integer of the field's decimals (ScaledValue / 10^Decimals) where that
// reads as exactly the same double. Field -1: the term is tested as any other.
struct TDBFNumberTerm {
  int32_t Field = -1;
  uint8_t Operation = 0;
  bool Binary = false;     // an integer field of binary bytes (I, +): compared as the integer it reads as
  bool Whole = false;      // the field has no decimals: its values are integers
  bool IsInteger = false;  // the number is Integer, else Real
  int64_t Integer = 0;
  double Real = 0;
  bool Scaled = false;
  int32_t Decimals = 0;
  int64_t ScaledValue = 0;
};

namespace {

struct TDBFScanBounds : TVirtualSearchState {
  bool BoundsSet = false;
  int64_t First = 1;
  int64_t Last = INT64_MAX;
  std::vector<TDBFNumberTerm> Numbers;  // one per term of the constraint
};

constexpr int64_t kPlainLimit = 1000000000000000;  // 10^15: the magnitudes of plain number texts

// The number term for `item` when the scan may compare it by TestNumberTerm, which keeps what
// TestConstraintItem would: a binary or NOCASE comparison of a field of digits with the number
// the term's value converted to once.
TDBFNumberTerm NumberTermOf(const TDBFDBase& table, const TVirtualConstraintItem& item) {
  TDBFNumberTerm term;
  const int32_t field = item.FieldIndex;
  if (field < 0 || field >= table.FieldCount() || item.Operation < voEqual || item.Operation > voNotEqual ||
      item.Value.ValueType == vvNull || item.Prepared || item.FieldValueState != vfConverted ||
      (item.CollationKind != vcBinary && item.CollationKind != vcNoCase))
    return term;
  const TDBFFieldInfo& info = table.FieldInfo(field);
  const bool binary = info.Letter == 'I' || info.Letter == '+';
  if ((info.Letter != 'N' && info.Letter != 'F' && !binary) || info.Decimals > 15) return term;
  const Variant& value = item.FieldValue;
  term.IsInteger = TryGetVarInteger(value, term.Integer);
  if (!term.IsInteger && !VarIsFloatKind(value)) return term;
  if (!term.IsInteger) term.Real = VarToDouble(value);
  term.Field = field;
  term.Operation = item.Operation;
  term.Binary = binary;
  if (binary) return term;
  term.Whole = info.Decimals == 0;
  term.Decimals = info.Decimals;
  if (term.Whole) return term;
  // Two texts of at most 15 digits with the same decimals read as distinct doubles in their
  // order: the digits compare as the doubles do.
  int64_t scale = 1;
  for (int32_t i = 0; i < term.Decimals; ++i) scale *= 10;
  if (term.IsInteger) {
    if (term.Integer > -kPlainLimit / scale && term.Integer < kPlainLimit / scale) {
      term.Scaled = true;
      term.ScaledValue = term.Integer * scale;
    }
    return term;
  }
  const double scaled = term.Real * static_cast<double>(scale);
  if (!(std::fabs(scaled) < static_cast<double>(kPlainLimit))) return term;
  const int64_t digits = std::llround(scaled);
  if (std::llabs(digits) >= kPlainLimit) return term;
  TDBFPlainNumber plain{digits < 0, static_cast<uint64_t>(std::llabs(digits)), term.Decimals};
  int64_t unused;
  double back = 0;
  plain.Value(false, unused, back);
  if (back == term.Real) {
    term.Scaled = true;
    term.ScaledValue = digits;
  }
  return term;
}

// The record lists of a search through the table's index tags: one per term, the record
// numbers (1-based) of the term's key range in tag order (a lower and an upper bound on one
// tag give one list between them); the driving list is walked, the others are sorted copies
// asked by bisection.
struct TDBFNativeSearch : TDBFScanBounds {
  std::vector<std::vector<int32_t>> Lists;
  std::vector<uint8_t> Usable;
  int32_t Driving = -1;
  size_t Position = 0;
};

// A term's keys on a tag, while the native lists are built: the records of the term lie between
// Low and High, both included (a missing bound is the tag's end).
struct TDBFTermKey {
  int32_t Tag = -1;
  uint8_t Operation = 0;
  std::optional<TIndexKey> Low, High;
  // A text of other characters than ASCII sought in a table that marks no code page: read as
  // UTF-8, its keys may be another program's page, where the text would have other bytes.
  bool UnsureText = false;
};

bool IsLowerBound(uint8_t operation) { return operation == voGreater || operation == voGreaterOrEqual; }
bool IsUpperBound(uint8_t operation) { return operation == voLess || operation == voLessOrEqual; }

// Doubles hold whole numbers exactly up to 2^53.
constexpr double kExactWhole = 9007199254740992.0;

// The ten-thousandths `units` whose double as SQLite gets it (units / 10000) is at least
// `value` (first) and at most `value` (last): the currency keys of the records a term on the
// double can hold. Searched by bisection over the monotonic mapping.
std::pair<int64_t, int64_t> CurrencyUnitsAround(double value) {
  const auto asDouble = [](int64_t units) { return static_cast<double>(units) / 10000.0; };
  // The middle of [lo, hi], rounded down or up, without overflow.
  const auto middle = [](int64_t lo, int64_t hi, bool up) {
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + span / 2 + (up ? span % 2 : 0));
  };
  int64_t lo = INT64_MIN, hi = INT64_MAX;  // the first units not below the value
  while (lo < hi) {
    const int64_t mid = middle(lo, hi, false);
    if (asDouble(mid) >= value) hi = mid; else lo = mid + 1;
  }
  const int64_t first = lo;
  lo = INT64_MIN;
  hi = INT64_MAX;  // the last units not above the value
  while (lo < hi) {
    const int64_t mid = middle(lo, hi, true);
    if (asDouble(mid) <= value) lo = mid; else hi = mid - 1;
  }
  return {first, lo};
}

// Narrows [first, last] by one term on the row id. Values that are no number, or not finite,
// leave the bounds as they are (the term is still checked record by record).
void NarrowRowIdBounds(const TVirtualConstraintItem& item, int64_t& first, int64_t& last) {
  int64_t integer;
  double real = 0;
  bool isInteger = TryGetRowIdValue(item.Value, integer);
  if (!isInteger) {
    if (item.Value.ValueType != vvFloat) return;
    real = item.Value.AsDouble;
    if (!(std::fabs(real) < 4.0e18)) return;
  }
  // The smallest row id above the value and the largest below it.
  const int64_t above = isInteger ? (integer == INT64_MAX ? INT64_MAX : integer + 1)
                                  : static_cast<int64_t>(std::floor(real)) + 1;
  const int64_t below = isInteger ? (integer == INT64_MIN ? INT64_MIN : integer - 1)
                                  : static_cast<int64_t>(std::ceil(real)) - 1;
  switch (item.Operation) {
    case voEqual:
      if (!isInteger) {
        first = 1;
        last = 0;
        return;
      }
      first = std::max(first, integer);
      last = std::min(last, integer);
      break;
    case voGreater: first = std::max(first, above); break;
    case voGreaterOrEqual: first = std::max(first, isInteger ? integer : above); break;
    case voLess: last = std::min(last, below); break;
    case voLessOrEqual: last = std::min(last, isInteger ? integer : below); break;
    default: break;
  }
}

// The terms of a local-index search that end it, each as a set of its own.
struct TDBFLocalBounds : TVirtualSearchState {
  std::vector<TVirtualConstraint> Bounds;
};

// A term value as the table's key builder takes it.
TVirtualValue KeyValueOf(const Variant& value) {
  TVirtualValue result;
  result.Value = value;
  result.ValueType = VariantKind(value);
  if (result.ValueType == vvInteger) result.AsInt64 = VarToInt64(value);
  if (result.ValueType == vvFloat) result.AsDouble = VarToDouble(value);
  if (result.ValueType == vvText) result.ValueType = vvAnsiText;
  return result;
}

// A text field reads without its trailing blanks and control characters (bytes below 0x21,
// the same in every code page), but its keys hold them: 'ab\t' and 'ab\0' read 'ab' and lie
// below the key of 'ab', which pads with blanks. As a lower bound a text's key therefore has zero
// bytes in place of its padding, and the range up to its blank-padded key holds every record that
// reads as the text (the records' values decide on the others the range holds).
TIndexKey LowestKeyOfText(TIndexKey key) {
  size_t n = key.size();
  while (n > 0 && key[n - 1] == ' ') key[--n] = 0;
  return key;
}

// Whether a text holds a control character (below the blank): a key of it bounds no range from
// above, since stored text may read shorter than its key ('a' + \x1F reads 'a', which is below
// 'a\tb', while its key is above).
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Floats compared exactly; a NaN on either side counts as greater.
int CompareFloats(double stored, double value) {
  if (std::isnan(stored) || std::isnan(value)) return 1;
  return stored == value ? 0 : (stored > value ? 1 : -1);
}

// A stored number against a term's number, exactly: a whole number is not made a double first.
int CompareNumbers(double stored, const Variant& value) {
  int64_t integer;
  if (TryGetVarInteger(value, integer)) return std::isnan(stored) ? 1 : -CompareInt64WithDouble(integer, stored);
  return CompareFloats(stored, VarToDouble(value));
}

// The bytes of a term's blob value (a TBlob, a byte array), or its text.
std::string OperandBytes(const Variant& value) {
  if (value.Type() == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
    return blob ? blob->GetAsString() : std::string();
  }
  if (value.IsArray()) return std::string(reinterpret_cast<const char*>(value.Array()->Data()), value.Array()->DataSize());
  return VarToAnsiText(value);
}

}  // namespace

// ---- finding records ----

int64_t TDBFData::FindRecord(TVirtualConstraint* constraint) {
  // Between statements the files are suspended (or closed): the reopen sees what other
  // programs changed meanwhile, once per statement rather than per search.
  OpenForStatement();
  Table->SetRecNo(-1);
  recordLoaded_ = false;
  if (!constraint) return -1;
  constraint->SearchState.reset();
  if (constraint->Index && constraint->LocalIndex >= 0)
    return NextLocalMatch(*constraint, constraint->Index->FindFirst(*constraint)) ? GetRecordId() : -1;
  return TVirtualData::FindRecord(constraint);
}

bool TDBFData::CountMatches(TVirtualConstraint& constraint, int64_t& count) {
  // Opened as for a search: what other programs changed is seen, changed columns refused.
  OpenForStatement();
  if (Table->IsBroken()) return false;
  if (!constraint.Items.empty()) return TVirtualData::CountMatches(constraint, count);
  count = Table->CountLiveRecords();
  return true;
}

void TDBFData::PrepareSearch(TVirtualConstraint& constraint) {
  OpenForStatement();
  TVirtualData::PrepareSearch(constraint);
}

bool TDBFData::NextMatch(TVirtualConstraint& constraint) {
  if (constraint.Index && constraint.LocalIndex >= 0)
    return NextLocalMatch(constraint, constraint.Index->FindNext(constraint));
  bool used = false;
  const bool found = NextNativeMatch(constraint, used);
  return used ? found : NextScanMatch(constraint);
}

bool TDBFData::NextLocalMatch(TVirtualConstraint& constraint, int32_t position) {
  TVirtualLocalIndex& index = *constraint.Index;
  auto* bounds = SearchStateAs<TDBFLocalBounds>(constraint);
  if (!bounds) {
    // The terms that bound the index's column from above: once an item fails one of them,
    // every later item does (BETWEEN and ranges stop there instead of at the index's end). An
    // equality bounds it as <= does: items below its value fail it too, and later ones may not.
    auto made = std::make_unique<TDBFLocalBounds>();
    const TVirtualConstraintItem* driving = constraint.Current();
    for (size_t i = 0; driving && i < constraint.Items.size(); ++i) {
      const TVirtualConstraintItem& item = constraint.Items[i];
      if (static_cast<int32_t>(i) == constraint.CurrentItem || item.FieldIndex != driving->FieldIndex ||
          item.CollationKind != driving->CollationKind || !IsKeyTerm(item) ||
          (item.Operation != voLess && item.Operation != voLessOrEqual && item.Operation != voEqual))
        continue;
      TVirtualConstraint bound;
      bound.Items = {item};
      if (item.Operation == voEqual) bound.Items[0].Operation = voLessOrEqual;
      bound.CurrentItem = 0;
      made->Bounds.push_back(std::move(bound));
    }
    bounds = made.get();
    constraint.SearchState = std::move(made);
  }
  for (; position != -1; position = index.FindNext(constraint)) {
    for (TVirtualConstraint& bound : bounds->Bounds)
      if (index.CompareWithConstraint(position, bound) == -1) return false;
    const auto* item = static_cast<const TVirtualDBFIndexItem*>(index.GetItem(position));
    SetRecordNo(item->RecordNo);
    // Every term is tested, the driving one too: the index may hold entries beside its range.
    if (recordLoaded_ && Table->IsRow() && !OmitRecord(constraint, -1)) return true;
  }
  return false;
}

bool TDBFData::NextScanMatch(TVirtualConstraint& constraint) {
  TDBFScanBounds* bounds = SearchStateAs<TDBFScanBounds>(constraint);
  if (!bounds) bounds = SearchStateAs<TDBFNativeSearch>(constraint);  // a native search gone to a scan
  if (!bounds) {
    constraint.SearchState = std::make_unique<TDBFScanBounds>();
    bounds = static_cast<TDBFScanBounds*>(constraint.SearchState.get());
  }
  if (!bounds->BoundsSet) {
    bounds->BoundsSet = true;
    for (const TVirtualConstraintItem& item : constraint.Items)
      if (item.FieldIndex == kRowIdField && item.Value.ValueType != vvNull)
        NarrowRowIdBounds(item, bounds->First, bounds->Last);
  }
  if (bounds->Numbers.size() != constraint.Items.size()) {
    bounds->Numbers.clear();
    for (const TVirtualConstraintItem& item : constraint.Items) bounds->Numbers.push_back(NumberTermOf(*Table, item));
  }
  // Row ids are record numbers + 1: the scan starts at the first bound and ends past the last.
  if (Table->GetRecNo() + 1 < bounds->First - 1)
    Table->SetRecNo(static_cast<int32_t>(std::min<int64_t>(bounds->First, int64_t{INT32_MAX}) - 2));
  // Without terms only the deletion flags are read (count(*)); a column read copies the record.
  const bool flagsOnly = constraint.Items.empty();
  for (;;) {
    Table->Next();
    bool row = false;
    if (flagsOnly && !Table->IsEof() && Table->GetRecNo() + 1 <= bounds->Last &&
        Table->PeekRow(Table->GetRecNo(), row)) {
      if (!row) continue;
      recordLoaded_ = false;
      return true;
    }
    if (Table->IsEof() || Table->GetRecNo() + 1 > bounds->Last || !ReadRecordAt(Table->GetRecNo())) {
      recordLoaded_ = false;
      return false;
    }
    if (Table->IsRow() && !OmitScannedRecord(constraint, bounds->Numbers)) return true;
  }
}

bool TDBFData::OmitScannedRecord(const TVirtualConstraint& constraint, const std::vector<TDBFNumberTerm>& numbers) {
  // A binary integer field is read once for all its terms (both bounds of a BETWEEN).
  int32_t readField = -1;
  bool readInteger = false;
  int64_t stored = 0;
  for (size_t i = 0; i < constraint.Items.size(); ++i) {
    const TVirtualConstraintItem& item = constraint.Items[i];
    const TDBFNumberTerm& term = numbers[i];
    if (term.Field >= 0 && term.Binary) {
      if (term.Field != readField) {
        readField = term.Field;
        ReadField(term.Field, value_);
        readInteger = value_.Kind == TDBFValueKind::Integer;
        stored = value_.Integer;
        value_.Clear();
      }
      // As CompareFieldValue compares the integer the field reads as; NULL and the rest as any term.
      if (!(readInteger ? IntegerTermHolds(term, stored) : TestConstraintItem(item))) return true;
      continue;
    }
    if (!(term.Field >= 0 ? TestNumberTerm(term, item) : TestConstraintItem(item))) return true;
  }
  return false;
}

bool TDBFData::IntegerTermHolds(const TDBFNumberTerm& term, int64_t stored) {
  const int sign = term.IsInteger ? CompareInt64Keys(stored, term.Integer) : CompareInt64WithDouble(stored, term.Real);
  return term.Operation == voNotEqual ? sign != 0 : OperationHolds(term.Operation, sign);
}

bool TDBFData::TestNumberTerm(const TDBFNumberTerm& term, const TVirtualConstraintItem& item) {
  TDBFPlainNumber plain;
  // NULL, blank and every text but the usual one: as any term.
  if (Table->IsFieldNull(term.Field) || !Table->ReadPlainNumber(term.Field, plain)) return TestConstraintItem(item);
  int sign;
  if (term.Scaled && plain.Decimals == term.Decimals) {
    const int64_t digits =
        plain.Negative ? -static_cast<int64_t>(plain.Magnitude) : static_cast<int64_t>(plain.Magnitude);
    sign = CompareInt64Keys(digits, term.ScaledValue);
  } else {
    // As CompareFieldValue compares the value the field reads as.
    int64_t integer = 0;
    double real = 0;
    if (plain.Value(term.Whole, integer, real))
      sign = term.IsInteger ? CompareInt64Keys(integer, term.Integer) : CompareInt64WithDouble(integer, term.Real);
    else
      sign = term.IsInteger ? -CompareInt64WithDouble(term.Integer, real) : CompareFloats(real, term.Real);
  }
  return term.Operation == voNotEqual ? sign != 0 : OperationHolds(term.Operation, sign);
}

bool TDBFData::NextNativeMatch(TVirtualConstraint& constraint, bool& used) {
  used = false;
  TDBFIndexFile* index = Table->GetIndexFile();
  const uint8_t kind = Table->GetIndexKind();
  if (!index || (kind != 1 && kind != 2) || constraint.Items.empty()) return false;
  auto* search = SearchStateAs<TDBFNativeSearch>(constraint);
  if (!search) {
    auto state = std::make_unique<TDBFNativeSearch>();
    search = state.get();
    search->Lists.resize(constraint.Items.size());
    search->Usable.assign(constraint.Items.size(), 0);
    uint8_t badOperation = 0;
    std::vector<TDBFTermKey> terms(constraint.Items.size());
    // Without a share lock another program may change the tags during the walk: a walk that
    // overlapped a change may list a record twice or miss it, or meet a page that looks damaged.
    // Only a walk that began in a quiet moment and found the index file unchanged at its end
    // counts; otherwise the table is scanned, which reads each record once.
    const bool unlocked = Table->ReadsWithoutLock();
    TDBFDBase::TTagsLook look;
    try {
      if (unlocked) Table->LookAtTags(look);
      for (size_t i = 0; i < constraint.Items.size(); ++i) {
        const TVirtualConstraintItem& item = constraint.Items[i];
        const int32_t field = item.FieldIndex;
        if (field < 0 || field >= Table->FieldCount() || item.Value.ValueType == vvNull) continue;
        // Only a tag named after the field whose key is the field itself orders the field's values.
        const std::string name = Table->GetFieldName(field);
        const int32_t tag = index->IndexOfTag(name);
        if (tag < 0 || !index->CanSeek(tag) || !EqualsNoCase(index->GetTagFieldName(tag), name)) continue;
        const uint8_t operation = item.Operation;
        if (operation < voEqual || operation > voNotEqual) {
          badOperation = operation;
          break;
        }
        // Other collations order otherwise; values of another class, or in another form than the
        // column's, are only tested record by record.
        if (!IsKeyTerm(item) || item.CollationKind != vcBinary) continue;
        const char letter = Table->FieldInfo(field).Letter;
        double number = 0;
        const bool isNumber = VarIsIntegerKind(item.FieldValue) || VarIsFloatKind(item.FieldValue);
        if (isNumber) number = VarToDouble(item.FieldValue);
        // Keys of doubles, and of decimal digits from them, stand exactly for numbers below 2^53;
        // a logical key only for 0 and 1.
        if (isNumber && !(std::fabs(number) < kExactWhole)) continue;
        if (letter == 'L' && !(isNumber && (number == 0 || number == 1))) continue;
        // Key bytes of a text are in the table's code page: their order is the order of the
        // UTF-8 text SQLite compares only for ASCII values (or a UTF-8 table).
        const bool text = DBFKeyKind(GetFieldDBType(field), 0) == dkText;
        const Encoding* encoding = Table->GetEncoding();
        if (text && operation != voEqual && encoding && encoding != Encoding::GetUTF8() &&
            !IsAscii(VarToAnsiText(item.FieldValue)))
          continue;
        const bool paddedText = letter == 'C';
        if (paddedText && IsUpperBound(operation) && HasControlCharacter(VarToAnsiText(item.FieldValue))) continue;
        TDBFTermKey term{tag, operation, std::nullopt, std::nullopt, text && !encoding && !IsAscii(VarToAnsiText(item.FieldValue))};
        try {
          const auto keyOf = [&](const Variant& v) {
            TIndexKey key;
            TVirtualValue value = KeyValueOf(v);
            Table->BuildIndexKey(key, value, field, tag);
            return key;
          };
          if (letter == 'Y' && isNumber) {
            // Currency keys hold ten-thousandths; SQLite compares their doubles with the value.
            const auto [first, last] = CurrencyUnitsAround(number);
            if (operation == voEqual || IsLowerBound(operation)) term.Low = keyOf(Variant::FromCurrency(Currency{first}));
            if (operation == voEqual || IsUpperBound(operation)) term.High = keyOf(Variant::FromCurrency(Currency{last}));
          } else if (operation != voNotEqual) {
            TIndexKey key = keyOf(item.FieldValue);
            if (operation == voEqual || IsLowerBound(operation)) term.Low = paddedText ? LowestKeyOfText(key) : key;
            if (operation == voEqual || IsUpperBound(operation)) term.High = std::move(key);
          }
        } catch (const Exception&) {
          continue;  // a value the tag cannot hold: the term is checked record by record
        }
        search->Usable[i] = 1;
        if (search->Driving < 0) search->Driving = static_cast<int32_t>(i);
        terms[i] = std::move(term);
      }
      if (unlocked && !look.Usable) throw ETagsInMotion();
      for (size_t i = 0; i < terms.size(); ++i) {
        if (!search->Usable[i]) continue;
        TDBFTermKey& term = terms[i];
        const int32_t tag = term.Tag;
        // A lower and an upper bound on one tag make one range; the partner's own list is not
        // needed (every record is checked against every term).
        const TIndexKey* lower = term.Low ? &*term.Low : nullptr;
        const TIndexKey* upper = term.High ? &*term.High : nullptr;
        if (IsLowerBound(term.Operation) || IsUpperBound(term.Operation)) {
          const bool isLower = IsLowerBound(term.Operation);
          for (size_t j = i + 1; j < terms.size(); ++j) {
            if (!search->Usable[j] || terms[j].Tag != tag) continue;
            if (!(isLower ? IsUpperBound(terms[j].Operation) : IsLowerBound(terms[j].Operation))) continue;
            (isLower ? upper : lower) = isLower ? &*terms[j].High : &*terms[j].Low;
            search->Usable[j] = 0;
            break;
          }
        }
        if ((lower && lower->empty()) || (upper && upper->empty())) continue;
        std::vector<int32_t>& list = search->Lists[i];
        // Ranges hold the equal keys too: a key may stand for values that differ from the term's
        // (rounded numbers, text cut to the key length), and OmitRecord decides on them.
        bool found;
        const bool descending = kind == 1 && index->IsDescending(tag);
        auto collect = [&](const TIndexPath& from, const TIndexPath& to) {
          const size_t before = list.size();
          index->CollectRecords(from, to, tag, list);
          TagEntriesRead += static_cast<int64_t>(list.size() - before);
        };
        if (term.Operation == voEqual && *lower == *upper) {
          const size_t before = list.size();
          index->CollectEqualRecords(tag, *lower, list);
          TagEntriesRead += static_cast<int64_t>(list.size() - before);
          continue;
        }
        if (!lower && !upper) {
          collect(index->First(tag), index->Last(tag));
          continue;
        }
        // No key lies between bounds that cross.
        if (lower && upper &&
            index->CompareKeys(lower->data(), upper->data(), index->GetKeyType(tag), index->GetKeyLength(tag)) > 0)
          continue;
        // In tag order: from the first key at the start bound to the last key at the end bound.
        const TIndexKey* start = descending ? upper : lower;
        const TIndexKey* stop = descending ? lower : upper;
        TIndexPath from = start ? index->Seek(tag, *start, found) : index->First(tag);
        collect(from, stop ? index->SeekLast(tag, *stop, found) : index->Last(tag));
      }
      // Such a text found nowhere may be in records whose bytes are no UTF-8: the scan reads them
      // as any read does (and fails where they are no text of the table).
      for (size_t i = 0; i < terms.size(); ++i)
        if (search->Usable[i] && terms[i].UnsureText && search->Lists[i].empty()) search->Driving = -1;
      if (unlocked && !Table->TagsUnchangedSince(look)) throw ETagsInMotion();
    } catch (const ETagsInMotion&) {
      search->Driving = -1;
    } catch (const Exception&) {
      // A tag that cannot be read is passed over when index errors are ignored: the table is
      // scanned. So is one that another program was writing meanwhile.
      if (!GetIgnoreIndexErrors() && !(unlocked && !Table->TagsUnchangedSince(look))) throw;
      search->Driving = -1;
    }
    if (badOperation != 0) throw Exception("Unknown operation " + std::to_string(badOperation));
    for (size_t i = 0; i < search->Lists.size(); ++i)
      if (search->Usable[i] && static_cast<int32_t>(i) != search->Driving)
        std::sort(search->Lists[i].begin(), search->Lists[i].end());
    // Ranges test their records by the scan's number terms, made once; a lookup of one record
    // tests it as it is.
    if (search->Driving >= 0 && search->Lists[static_cast<size_t>(search->Driving)].size() > 1)
      for (const TVirtualConstraintItem& item : constraint.Items) search->Numbers.push_back(NumberTermOf(*Table, item));
    constraint.SearchState = std::move(state);
  }
  if (search->Driving < 0) return false;
  used = true;
  const bool numberTerms = search->Numbers.size() == constraint.Items.size();
  const std::vector<int32_t>& driving = search->Lists[static_cast<size_t>(search->Driving)];
  while (search->Position < driving.size()) {
    const int32_t recordNo = driving[search->Position++];
    if (recordNo < 1 || recordNo > GetRecordCount()) continue;
    bool inAll = true;
    for (size_t i = 0; i < search->Lists.size() && inAll; ++i)
      if (search->Usable[i] && static_cast<int32_t>(i) != search->Driving)
        inAll = std::binary_search(search->Lists[i].begin(), search->Lists[i].end(), recordNo);
    if (!inAll) continue;
    SetRecordNo(recordNo);
    if (recordLoaded_ && Table->IsRow() &&
        !(numberTerms ? OmitScannedRecord(constraint, search->Numbers) : OmitRecord(constraint, -1)))
      return true;
  }
  // The record last read stays current and loaded: the cursor's close, which makes its first row
  // current again, reads nothing when that was the only row.
  search->Lists.clear();
  search->Position = SIZE_MAX;
  return false;
}

// ---- comparing a field with a value ----

bool TDBFData::CompareFieldValue(int32_t fieldIndex, uint8_t operation, const Variant& value, uint8_t collationKind) {
  if (fieldIndex < 0 || fieldIndex >= Table->FieldCount()) return operation == voIsNotNull;
  ReadField(fieldIndex, value_);
  const bool null = value_.Kind == TDBFValueKind::Null;
  if (operation == voIsNull || operation == voIsNotNull) {
    value_.Clear();
    return null == (operation == voIsNull);
  }
  if (null || value.IsNull() || value.IsEmpty()) {
    value_.Clear();
    return false;
  }
  int sign = -2;
  switch (value_.Kind) {
    case TDBFValueKind::Text:
      // Texts as SQLite sees them: the stored text without trailing blanks, by bytes.
      sign = CompareTextKeys(value_.Text, VarToAnsiText(value), collationKind);
      break;
    case TDBFValueKind::Blob: {
      // A text memo compares by the collation; binary ones, as blobs, by their bytes.
      const std::string stored = value_.Blob ? value_.Blob->GetAsString() : std::string();
      if (GetFieldType(fieldIndex) == dtMemo)
        sign = CompareTextKeys(stored, VarToAnsiText(value), collationKind);
      else
        sign = CompareTextKeys(stored, OperandBytes(value), vcBinary);
      break;
    }
    case TDBFValueKind::Bytes: sign = CompareTextKeys(value_.Text, OperandBytes(value), vcBinary); break;
    case TDBFValueKind::Boolean:
      // SQLite gets 0 or 1 and compares it with the number itself.
      if (value.Type() == varBoolean)
        sign = CompareInt64Keys(value_.Integer, VarToBoolean(value) ? 1 : 0);
      else
        sign = CompareNumbers(static_cast<double>(value_.Integer), value);
      break;
    case TDBFValueKind::Integer: {
      int64_t integer;
      if (TryGetVarInteger(value, integer))
        sign = CompareInt64Keys(value_.Integer, integer);
      else
        sign = CompareInt64WithDouble(value_.Integer, VarToDouble(value));
      break;
    }
    case TDBFValueKind::LargeInteger: sign = CompareNumbers(value_.Float, value); break;  // as SQLite compares it
    case TDBFValueKind::Float:
    case TDBFValueKind::Currency: {
      // A currency value as SQLite gets it: the double of its ten-thousandths.
      const double stored =
          value_.Kind == TDBFValueKind::Currency ? static_cast<double>(value_.Integer) / 10000.0 : value_.Float;
      sign = CompareNumbers(stored, value);
      break;
    }
    case TDBFValueKind::Date:
    case TDBFValueKind::DateTime: {
      Variant date;
      if (!CoerceVariant(value, varDate, date)) {
        value_.Clear();
        return false;
      }
      if (value_.Kind == TDBFValueKind::DateTime) {
        // Date-times compare to the millisecond: two day counts of one moment may differ in the
        // last bits of the fraction. Before 1899-12-30 the time of day counts away from zero, so
        // the counts are made linear first.
        const auto milliseconds = [](double dayCount) {
          const double day = std::trunc(dayCount);
          return std::round((day + std::fabs(dayCount - day)) * 86400000.0);
        };
        const double a = milliseconds(value_.Float), b = milliseconds(date.AsDouble());
        sign = a < b ? -1 : a > b ? 1 : 0;
      } else {
        sign = CompareFloats(value_.Float, date.AsDouble());
      }
      break;
    }
    default: break;
  }
  value_.Clear();
  // Anything but equal holds for <>, also a value that does not compare.
  return operation == voNotEqual ? sign != 0 : OperationHolds(operation, sign);
}

bool TDBFData::CompareFieldInt64(int32_t fieldIndex, uint8_t operation, int64_t value) {
  return CompareFieldValue(fieldIndex, operation, Variant::FromInt64(value), vcBinary);
}

bool TDBFData::CompareFieldDouble(int32_t fieldIndex, uint8_t operation, double value) {
  return CompareFieldValue(fieldIndex, operation, Variant::FromDouble(value), vcBinary);
}

// ---- plans and local indexes ----

double TDBFData::GetIndexCost(const TVirtualConstraint& constraint) {
  if (!Table->IsFileOpen()) {
    Table->Reopen(true, false);
    recordLoaded_ = false;
  }
  CheckColumns();
  double cost = 0;
  for (const TVirtualConstraintItem& item : constraint.Items) {
    if (item.FieldIndex == kUnusableField) continue;
    if (item.FieldIndex == kRowIdField)
      cost += 1;
    else if (item.FieldIndex >= 0 && item.FieldIndex < Table->FieldCount() &&
             (Table->IsFieldIndexed(item.FieldIndex) || GetFieldDBType(item.FieldIndex) == dbAutoincrement))
      cost += 5;
    else
      cost += 10;
  }
  return cost == 0 ? 10.0 * static_cast<double>(FieldDescs.size()) : cost;
}

int32_t TDBFData::GetKeyKind(int32_t fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= Table->FieldCount()) return dkNone;
  const TDBFFieldInfo& field = Table->FieldInfo(fieldIndex);
  return DBFKeyKind(GetFieldDBType(fieldIndex), field.Decimals);
}

bool TDBFData::SupportsIndexes(int32_t fieldIndex) { return GetKeyKind(fieldIndex) != dkNone; }

int TDBFData::CompareKeyInt64(int32_t, const void* itemKey, int64_t value) const {
  return CompareIntegerKey(*static_cast<const TVirtualDBFIndexItem*>(itemKey), value);
}

int TDBFData::CompareKeyInt64WithDouble(int32_t, const void* itemKey, double value) const {
  return CompareIntegerKey(*static_cast<const TVirtualDBFIndexItem*>(itemKey), value);
}

bool TDBFData::CanCreateLocalIndex(const TVirtualConstraint& constraint) {
  if (Options.IndexOnReading != ikLocal || !HasLocalIndexTerm(constraint)) return false;
  return GetKeyKind(constraint.Current()->FieldIndex) != dkNone;
}

void TDBFData::LoadIndexKey(TVirtualDBFIndexItem& item, int32_t fieldIndex, int32_t keyKind) {
  if (!item.KeyStale) return;
  item.KeyStale = false;
  SetRecordNo(item.RecordNo);
  ReadField(fieldIndex, value_);
  item.KeyIsNull = !recordLoaded_ || !value_.HasValue();
  if (!item.KeyIsNull) {
    switch (keyKind) {
      case dkText: item.TextKey.assign(value_.Text); break;
      case dkInteger:
        // A whole number beyond 64 bits, or a fraction, compares as the scan compares it: by its double.
        item.KeyIsFloat = value_.Kind != TDBFValueKind::Integer;
        if (item.KeyIsFloat)
          item.FloatKey = value_.Float;
        else
          item.IntKey = value_.Integer;
        break;
      case dkFloat:
      case dkDateKey:
        item.FloatKey = value_.Kind == TDBFValueKind::Integer ? static_cast<double>(value_.Integer) : value_.Float;
        break;
      default: item.KeyIsNull = true; break;
    }
  }
  value_.Clear();
}

int32_t TDBFData::CreateLocalIndex(TVirtualConstraint& constraint) {
  if (Options.IndexOnReading != ikLocal) return -1;
  std::string key;
  const int32_t position = FindIndex(constraint, key);
  if (position >= 0 || !CanCreateLocalIndex(constraint)) return position;
  try {
    OpenForStatement();
    Ref<TVirtualLocalIndex> index = GetLocalIndexClass()(this, Table->RecordsInFile());
    static_cast<TVirtualDBFIndex&>(*index).Build(constraint);
    ++LocalIndexBuilds;
    return RegisterLocalIndex(std::move(key), std::move(index));
  } catch (const Exception&) {
    // With index errors ignored the statement goes on without the index.
    if (GetIgnoreIndexErrors()) return -1;
    throw;
  }
}

void TDBFData::DataChanged(TVirtualValues& values) {
  // The local indexes follow this change (or go): the table's writes so far are accounted for.
  if (Table) indexedChanges_ = Table->GetChangeCount();
  if (Options.IndexOnReading != ikLocal) {
    TVirtualData::DataChanged(values);
    return;
  }
  const bool inserted = std::any_of(values.begin(), values.end(), [](const TVirtualValue& v) { return v.ChangeKind == ckInserted; });
  const bool deleted = !values.empty() && values[0].ChangeKind == ckDeleted;
  int64_t deletedRowId = -1;
  if (deleted && !TryGetRowIdValue(values[0], deletedRowId)) deletedRowId = GetRecordId();
  for (int32_t i = 0; i < GetLocalIndexCount(); ++i) {
    auto* index = dynamic_cast<TVirtualDBFIndex*>(GetLocalIndex(i));
    if (!index || index->State != 0) continue;
    if (inserted) {
      // A new record: the next search builds a fresh index.
      index->State = kLocalIndexStale;
      index->Clear();
    } else if (deleted) {
      index->RemoveRecord(deletedRowId);
    } else {
      const size_t field = static_cast<size_t>(index->GetKeyField());
      if (field < values.size() && values[field].ChangeKind == ckUpdated) index->RefreshRecord(GetRecordId());
    }
  }
}

}  // namespace zbx
