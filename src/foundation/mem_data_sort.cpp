// The in-memory record set's sort: the sort specification and the ordering of the record list. Used through
// mem_data.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/blob.h"
#include "foundation/bool_parser.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/field_desc.h"
#include "foundation/mem_data.h"

namespace zbx {

namespace {

// The error every malformed sort specification ends in.
[[noreturn]] void InvalidFormat() { throw Exception("Invalid IndexFieldNames format!"); }

// Strips bytes below 33 (space and control characters) from both ends; input made only of such
// bytes gives an empty view.
std::string_view TrimBelow33(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

// Only a to z are changed, so bytes outside ASCII letters stay as they are when keywords are
// compared.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The value of a stored integer field that orders exactly as the field comparison does.
bool IntegerKeyType(DataType t) {
  // Each listed type, up to 32-bit unsigned, fits an int64 with its order kept.
  return t == dtInt8 || t == dtInt16 || t == dtInt32 || t == dtInt64 || t == dtUInt8 || t == dtUInt16 ||
         t == dtUInt32;
}

int64_t IntegerKey(const uint8_t* slot, DataType t) {
  switch (t) {
    case dtInt8: return LoadLE<int8_t>(slot);
    case dtInt16: return LoadLE<int16_t>(slot);
    case dtInt32: return LoadLE<int32_t>(slot);
    case dtInt64: return LoadLE<int64_t>(slot);
    case dtUInt8: return LoadLE<uint8_t>(slot);
    case dtUInt16: return LoadLE<uint16_t>(slot);
    // Reached for dtUInt32 once IntegerKeyType has passed the type.
    default: return LoadLE<uint32_t>(slot);
  }
}

bool IsSeparator(LexemCode code, const std::string& lexem) {
  return code == lexSymbol && (lexem == ";" || lexem == ",");
}

}  // namespace

// Equal text returns before the edit check. An active set is parsed and sorted again; a prepared
// one is only parsed.
void TMemData::SetIndexFieldNames(std::string_view text) {
  if (text == IndexFieldNames) return;
  CheckEdit("change its sort order");
  IndexFieldNames.assign(text);
  if (Active) {
    ParseIndexFieldNames();
    SortItems();
  } else if (Prepared) {
    ParseIndexFieldNames();
  }
}

// The expansion buffers are freed here and allocated again by ExpandForSort on demand. A clone
// leaves the column list as it is.
void TMemData::ClearSortColumns() {
  std::free(sortBuf1_);
  std::free(sortBuf2_);
  sortBuf1_ = sortBuf2_ = nullptr;
  if (SortColumns && !IsClone()) SortColumns->clear();
}

// Columns are separated by ";" or ",". Each one is an identifier, number, string or bracketed
// name, followed by at most one of DESC/ASC and at most one of CIS/CS/BIN, in any case. Example:
// "Name desc cis; [Order Date]" gives Name descending with SortType 1, then Order Date with no
// options.
void TMemData::ParseIndexFieldNames() {
  if (IsClone() || !SortColumns) return;
  ClearSortColumns();
  std::string_view text = TrimBelow33(IndexFieldNames);
  if (text.empty()) return;
  CheckIndexFieldNames();
  auto parser = TParser::Create<TBoolParser>(std::string(text));
  parser->OmitBlank = true;
  parser->KeepQuotes = true;
  std::string lexem;
  // Parser errors become the format error; assertion failures pass through unchanged.
  auto next = [&]() -> LexemCode {
    try {
      return parser->GetNext(lexem);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const Exception&) {
      InvalidFormat();
    }
  };
  LexemCode code = next();
  while (code != lexEnd) {
    if (IsSeparator(code, lexem)) {
      code = next();
      continue;
    }
    std::string name;
    if (code == lxbLeftBracket) {
      // Blanks are kept inside brackets, so spaces belong to the name; text running to the end
      // without a right bracket is taken as the name.
      parser->OmitBlank = false;
      parser->SetBracketMode(true);
      code = next();
      while (code != lexEnd && code != lxbRightBracket) {
        name += lexem;
        code = next();
      }
      parser->OmitBlank = true;
      parser->SetBracketMode(false);
    } else if (code == lexIdentifier || code == lexNumber || code == lexString) {
      name = lexem;
    } else {
      InvalidFormat();
    }
    TFieldDesc* field = FindField(name);
    // With KeepQuotes a quoted lexem keeps its quotes. Example: 'Price' is tried as Price. Single
    // quotes need at least one character inside; for double quotes two characters suffice.
    if (!field && name.size() >= 2) {
      bool single = name.front() == '\'' && name.back() == '\'' && name.size() >= 3;
      bool dbl = name.front() == '"' && name.back() == '"';
      if (single || dbl) {
        name = name.substr(1, name.size() - 2);
        field = FindField(name);
      }
    }
    if (!field) throw Exception("Field " + name + " not found");
    // The column is added before its options are read, so the options below set it in place.
    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    SortColumns->push_back(std::move(column));
    TSortColumn* col = SortColumns->back().get();
    bool direction = false, kind = false;
    code = next();
    while (code != lexEnd && !IsSeparator(code, lexem)) {
      if (code != lexIdentifier) InvalidFormat();
      std::string word = UpperAscii(lexem);
      if (word == "DESC" || word == "ASC") {
        // A second direction word, as in "Name ASC DESC", is a format error.
        if (direction) InvalidFormat();
        direction = true;
        col->DescendingOrder = word == "DESC";
      } else if (word == "CIS" || word == "CS" || word == "BIN") {
        if (kind) InvalidFormat();
        kind = true;
        // CIS gives 1, BIN gives 2 and CS gives 0.
        col->SortType = word == "CIS" ? 1 : (word == "BIN" ? 2 : 0);
      } else {
        InvalidFormat();
      }
      code = next();
    }
  }
}

// The buffer is zero-filled at RecordSize + CalcRecordSize bytes on first use and reused until
// ClearSortColumns. Each call copies the stored part and lets OnGetCalcFields fill the calculated
// part.
uint8_t* TMemData::ExpandForSort(uint8_t* rec, uint8_t*& buffer) {
  if (!buffer) {
    buffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(RecordSize) + CalcRecordSize));
    if (!buffer) throw EOutOfMemory("Out of memory");
  }
  std::memcpy(buffer, rec, static_cast<size_t>(RecordSize));
  if (OnGetCalcFields) {
    THookScope hook(*this, "OnGetCalcFields", true);
    OnGetCalcFields(buffer, false);
  }
  return buffer;
}

// The columns decide in order: the first non-zero comparison wins, negated for a descending
// column. Both records are expanded at most once per call, and only when a calculated column comes
// up.
int32_t TMemData::CompareRecords(uint8_t* rec1, uint8_t* rec2) {
  if (!SortColumns) return 0;
  uint8_t* calc1 = nullptr;
  uint8_t* calc2 = nullptr;
  for (const auto& col : *SortColumns) {
    int32_t sign = col->DescendingOrder ? -1 : 1;
    uint8_t* r1 = rec1;
    uint8_t* r2 = rec2;
    if (col->FieldDesc->FieldKind == fkCalculated) {
      if (!calc1) {
        calc1 = ExpandForSort(rec1, sortBuf1_);
        calc2 = ExpandForSort(rec2, sortBuf2_);
      }
      r1 = calc1;
      r2 = calc2;
    }
    int32_t c = CompareFieldValue(r1, r2, col->FieldDesc, GetSortCompareOptions(*col));
    if (c != 0) return c * sign;
  }
  return 0;
}

// When the new buffer and the stored record share a blob object with a pending change, both sides
// would read the same new value. A copy of the replaced record with a clone in that slot gives the
// comparison the old value.
int32_t TMemData::CompareWithReplaced(uint8_t* rec, uint8_t* replaced) {
  if (!SortColumns || !HasBlobFields) return CompareRecords(rec, replaced);
  // The replaced record with its own blob object, holding the old value, in each shared slot.
  std::vector<uint8_t> old;
  std::vector<TBlob*> clones;
  for (const auto& col : *SortColumns) {
    TFieldDesc* f = col->FieldDesc;
    if (!f->IsBlob() || !IsStoredField(f)) continue;
    TBlob* blob = GetBlob(f, rec);
    if (!blob || blob != GetBlob(f, replaced) || !blob->GetRollback()) continue;
    // Only the stored part is copied; CompareRecords computes any calculated fields itself.
    if (old.empty()) old.assign(replaced, replaced + RecordSize);
    clones.push_back(blob->Clone(true));
    SetBlob(f, old.data(), clones.back());
  }
  const auto release = [&] {
    // The clones are released whether the comparison succeeds or throws.
    for (TBlob* clone : clones) clone->Release();
  };
  int32_t result;
  try {
    result = CompareRecords(rec, old.empty() ? replaced : old.data());
  } catch (...) {
    release();
    throw;
  }
  release();
  return result;
}

// Rebuilds every link and both list ends from the vector; an empty vector leaves FirstItem and
// LastItem null.
void TMemData::RelinkInOrder(const std::vector<TItemHeader*>& order) {
  TItemHeader* prev = nullptr;
  for (TItemHeader* p : order) {
    p->Prev = prev;
    if (prev) prev->Next = p;
    prev = p;
  }
  if (prev) prev->Next = nullptr;
  FirstItem = order.empty() ? nullptr : order.front();
  LastItem = prev;
}

void TMemData::SortItems() {
  // Nothing is done with no columns and no saved order, or with an empty list.
  if ((GetSortColumnCount() == 0 && !UnsortedSaved) || !FirstItem) return;
  // The items are put in order in a vector and relinked: no recursion over the
  // list, and records with equal keys keep their previous order. The list is
  // untouched when a comparison fails.
  std::vector<TItemHeader*> order;
  for (TItemHeader* p = FirstItem; p; p = p->Next) order.push_back(p);
  if (GetSortColumnCount() > 0) {
    if (!UnsortedSaved) {
      // Remember the places before the first sort.
      int32_t position = 0;
      // Positions run from 1 in list order; records inserted later keep the 0 that InitItem gives.
      for (TItemHeader* p : order) p->UnsortedOrder = ++position;
      UnsortedSaved = true;
    }
    TSortColumn* only = SortColumns->size() == 1 ? SortColumns->front().get() : nullptr;
    TFieldDesc* f = only ? only->FieldDesc : nullptr;
    if (f && IsStoredField(f) && IntegerKeyType(StoredType(f))) {
      // One stored integer column: the keys are read once, nulls first.
      struct Keyed {
        int64_t key;
        bool isNull;
        TItemHeader* item;
      };
      DataType t = StoredType(f);
      std::vector<Keyed> keyed;
      keyed.reserve(order.size());
      for (TItemHeader* p : order) {
        uint8_t* rec = ItemRecord(p);
        bool isNull = GetNull(f, rec);
        keyed.push_back({isNull ? 0 : IntegerKey(rec + f->DataOffset, t), isNull, p});
      }
      bool desc = only->DescendingOrder;
      std::stable_sort(keyed.begin(), keyed.end(), [desc](const Keyed& a, const Keyed& b) {
        // Nulls come first in ascending order and last in descending order.
        if (a.isNull != b.isNull) return desc ? b.isNull : a.isNull;
        return desc ? a.key > b.key : a.key < b.key;
      });
      for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].item;
    } else {
      std::stable_sort(order.begin(), order.end(), [this](TItemHeader* a, TItemHeader* b) {
        return CompareRecords(ItemRecord(a), ItemRecord(b)) < 0;
      });
    }
    RelinkInOrder(order);
    UpdateItemNumbers(nullptr, 2);
  } else {
    std::stable_sort(order.begin(), order.end(), [](TItemHeader* a, TItemHeader* b) {
      int32_t x = a->UnsortedOrder, y = b->UnsortedOrder;
      // Example: UnsortedOrder values 3, 0, 1 give the order 1, 3, 0.
      if ((x > 0) != (y > 0)) return x > 0;  // records added while sorted go last
      return x > 0 ? x < y : x > y;
    });
    RelinkInOrder(order);
    UpdateItemNumbers(nullptr, 2);  // UnsortedSaved is still set: nothing is saved again
    UnsortedSaved = false;
  }
}

// The links outside the pair are fixed first, and FirstItem or LastItem takes over when the pair
// stood at an end.
void TMemData::SwapItems(TItemHeader* a, TItemHeader* b) {
  // a is directly before b.
  TItemHeader* before = a->Prev;
  TItemHeader* after = b->Next;
  if (before)
    before->Next = b;
  else
    FirstItem = b;
  if (after)
    after->Prev = a;
  else
    LastItem = a;
  b->Prev = before;
  b->Next = a;
  a->Prev = b;
  a->Next = after;
}

// Steps CurrentItem one swap at a time toward the end for a positive direction, or toward the
// start for a negative one. It stops at the first neighbour in order, so the rest of the list is
// taken as sorted. Equal keys never swap, and the item stays current.
void TMemData::MoveToSortedPosition(int32_t direction) {
  TItemHeader* item = CurrentItem;
  if (!item || direction == 0 || GetSortColumnCount() == 0) return;
  if (direction > 0) {
    while (item->Next && CompareRecords(ItemRecord(item), ItemRecord(item->Next)) > 0) SwapItems(item, item->Next);
  } else {
    while (item->Prev && CompareRecords(ItemRecord(item), ItemRecord(item->Prev)) < 0) SwapItems(item->Prev, item);
  }
}

}  // namespace zbx
