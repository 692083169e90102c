// The code of virtual_data.h: the tabular data source behind one SQLite virtual table. Used by the SQL engine and
// the DBF engine.
#include "sqlengine/virtual_data.h"

#include <algorithm>

#include "access/cr_errors.h"
#include "foundation/ascii_text.h"
#include "sqlengine/lite_parser.h"

namespace zbx {
namespace {

// A name in a local-index key: as it is, or in double quotes (inner ones doubled) when it holds
// a character that separates the key's parts, so that no two sets share a key by accident.
void AppendKeyName(std::string& key, std::string_view name) {
  // A name without ';', '/' or '"' goes in as it is; otherwise it is quoted, so "a;b" becomes
  // "\"a;b\"" and cannot be read as two terms. Each ';' ends a term, '/' starts a collation and
  // '"' starts a quoted name.
  if (name.find_first_of(";/\"") == std::string_view::npos) {
    key += name;
    return;
  }
  key += '"';
  // Doubling an inner quote keeps the quoted form unambiguous: x"y is written as "x""y".
  for (char ch : name) {
    key += ch;
    if (ch == '"') key += '"';
  }
  key += '"';
}

// Indexed by the DataType number in GetFieldTypeName; a type past the end of the table is declared
// as BLOB there.
const char* const kTypeNames[] = {
    "NULL",     "VARCHAR", "EXTVARCHAR", "WVARCHAR",  "EXTWVARCHAR", "CHAR",      "WCHAR",           "TINYINT",
    "SMALLINT", "INTEGER", "BIGINT",     "BYTE",      "WORD",        "LONGWORD",  "UBIGINT",         "REAL",
    "FLOAT",    "EXTENDED", "MONEY",     "BCD",       "FMTBCD",      "DATE",      "TIME",            "DATETIME",
    "TIMESTAMP", "TIMESTAMPOFFSET", "BOOLEAN", "BYTES", "VARBYTES",  "BLOB",      "EXTVARBYTES",     "BLOB",
    "TEXT",     "WTEXT",   "BLOB",       "OBJECT",    "BLOB",        "ARRAY",     "ATABLE",          "GUID",
    "CURSOR",   "XML",
};

}  // namespace

TVirtualData::TVirtualData() = default;

// Qualified so that the base version frees the local indexes and stored sets; a descendant's
// override has already been destroyed at this point.
TVirtualData::~TVirtualData() { TVirtualData::ClearConstraints(); }

// ---- classes and naming ----

TVirtualLocalIndexClass TVirtualData::GetLocalIndexClass() const { return &LocalIndexClassOf<TVirtualLocalIndex>; }

// The base has no accessor. A descendant that is asked for one must supply it.
const TFieldAccessor& TVirtualData::GetFieldAccessorClass() const { RaiseAbstractError(); }

std::unique_ptr<TVirtualSQLInfo> TVirtualData::CreateSQLInfo() const {
  return std::make_unique<TVirtualSQLInfo>(&SQLParserClassOf<TLiteParser>, &LiteKeywordLexems());
}

const TVirtualSQLInfo& TVirtualData::SQLInfo() const {
  // Made on first use rather than in the constructor, so that a descendant's CreateSQLInfo
  // override is the one that runs. sqlInfo_ is mutable so this const getter can cache it.
  if (!sqlInfo_) sqlInfo_ = CreateSQLInfo();
  return *sqlInfo_;
}

// ---- declaration ----

void TVirtualData::GetKeyFields(std::vector<std::string>& list) const {
  // The list is cleared first. A name already present is skipped by a linear search, so the first
  // key column's position sets the order.
  list.clear();
  for (const TVirtualFieldDesc& field : FieldDescs)
    if (field.IsKey && std::find(list.begin(), list.end(), field.Name) == list.end()) list.push_back(field.Name);
}

std::string TVirtualData::GetFieldTypeName(const TVirtualFieldDesc& field) const {
  // A float with a scale is declared NUMERIC: Length 10 with Scale 2 becomes "NUMERIC(10, 2)", and
  // Scale 0 becomes "FLOAT(10, 0)".
  if (field.DataType == dtFloat) return field.Scale != 0 ? "NUMERIC" : "FLOAT";
  if (field.DataType < std::size(kTypeNames)) return kTypeNames[field.DataType];
  return "BLOB";
}

std::string TVirtualData::GetFieldDeclaration(const TVirtualFieldDesc& field) const {
  std::string text = GetFieldTypeName(field);
  // Appends each argument to text in order.
  auto add = [&text](auto... parts) { ((text += parts), ...); };
  switch (field.DataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtGuid:
      // Size takes precedence over Length. Size 0 with Length 20 adds "(20)"; when both are 0 the
      // bare type name stays.
      if (field.Size > 0) {
        add("(", std::to_string(field.Size), ")");
      } else if (field.Length > 0) {
        add("(", std::to_string(field.Length), ")");
      }
      break;
    case dtFloat: add("(", std::to_string(field.Length), ", ", std::to_string(field.Scale), ")"); break;
    case dtBCD:
    // Length 18 with Scale 4 gives "(18, 4) COLLATE BCD" after the type name.
    case dtFmtBCD: add("(", std::to_string(field.Length), ", ", std::to_string(field.Scale), ") COLLATE BCD"); break;
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      // Fractional-second precision is shown only when it is set: Scale 3 adds "(3)", and Scale 0
      // adds nothing.
      if (field.Scale > 0) add("(", std::to_string(field.Scale), ")");
      break;
    default: break;
  }
  return text;
}

std::string TVirtualData::GetTableDeclaration() const {
  // A source without columns yields an empty declaration.
  if (FieldDescs.empty()) return std::string();
  std::vector<std::string> keys;
  GetKeyFields(keys);
  const TVirtualSQLInfo& info = SQLInfo();
  std::string text;
  text.reserve(1024);
  text += "CREATE TABLE VT(";
  for (size_t i = 0; i < FieldDescs.size(); ++i) {
    const TVirtualFieldDesc& field = FieldDescs[i];
    text += info.QuoteIfNeeded(field.Name);
    text += ' ';
    // SQLite leaves a HIDDEN column out of SELECT * on a virtual table.
    if (field.Hidden) text += "HIDDEN ";
    text += GetFieldDeclaration(field);
    // A required sole key of type dtInt32 is declared without NOT NULL. With two keys, every
    // required column, keys included, gets NOT NULL.
    if (field.Required && !(field.IsKey && keys.size() <= 1 && field.DataType == dtInt32)) text += " NOT NULL";
    // One key is marked inline. Two or more keys, such as A and B, are written as a table
    // constraint instead: ", PRIMARY KEY(A, B)".
    if (keys.size() == 1 && keys[0] == field.Name) text += " PRIMARY KEY";
    if (i + 1 < FieldDescs.size()) text += ", ";
  }
  if (keys.size() > 1) {
    text += ", PRIMARY KEY(";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) text += ", ";
      text += info.QuoteIfNeeded(keys[i]);
    }
    text += ')';
  }
  text += ')';
  return text;
}

void TVirtualData::PrepareFields(TVirtualTypeNames& typeNames) {
  // The source must be open before it can describe its fields.
  if (!IsActive()) Open();
  DescribeFields(typeNames);
  FieldsPrepared = true;
  // Bumping the counter makes DescribeColumnKinds recompute its cached types and affinities on the
  // next call.
  ++fieldsDescribed_;
}

void TVirtualData::DescribeColumnKinds() {
  // A column added after the description (a table without fields shows SQLite one) counts too.
  if (kindsDescribed_ == fieldsDescribed_ && columnTypes_.size() == FieldDescs.size()) return;
  // For example, after a second PrepareFields, fieldsDescribed_ is 2 and kindsDescribed_ is 1, so
  // both vectors are rebuilt. Affinities come from the same declaration text that
  // GetTableDeclaration writes.
  columnTypes_.resize(FieldDescs.size());
  columnAffinities_.resize(FieldDescs.size());
  for (size_t i = 0; i < FieldDescs.size(); ++i) {
    columnTypes_[i] = GetFieldType(static_cast<int32_t>(i));
    columnAffinities_[i] = AffinityOfDeclaredType(GetFieldDeclaration(FieldDescs[i]));
  }
  kindsDescribed_ = fieldsDescribed_;
}

const std::vector<DataType>& TVirtualData::ColumnTypes() {
  DescribeColumnKinds();
  return columnTypes_;
}

const std::vector<TSQLiteAffinity>& TVirtualData::ColumnAffinities() {
  DescribeColumnKinds();
  return columnAffinities_;
}

bool TVirtualData::CountMatches(TVirtualConstraint& constraint, int64_t& count) {
  // Preparing first resolves the local index and converts the values that FindRecord and
  // NextRecord test against. The base walks every match and always answers true.
  PrepareSearch(constraint);
  count = 0;
  for (int64_t rowId = FindRecord(&constraint); rowId != -1; rowId = NextRecord(rowId, &constraint)) ++count;
  return true;
}

void TVirtualData::CheckPrepared() {
  // Reopens only when all three hold: the fields are not yet described, the source closes when
  // unused, and it is closed now.
  if (!FieldsPrepared && CloseWhenUnused && !IsOpen()) ReopenSource();
}

// ---- navigation ----

bool TVirtualData::OmitRecord(const TVirtualConstraint& constraint, int32_t skipItem) {
  for (size_t i = 0; i < constraint.Items.size(); ++i) {
    // skipItem lets a caller leave out a term it has already satisfied. -1 matches no position, so
    // every term is tested.
    if (static_cast<int32_t>(i) == skipItem) continue;
    if (!TestConstraintItem(constraint.Items[i])) return true;
  }
  return false;
}

bool TVirtualData::NextMatch(TVirtualConstraint& constraint) {
  // The loop steps before testing, so the search starts after the current record. A descendant
  // therefore positions before its first record.
  for (;;) {
    // Checking before MoveNext keeps the loop from stepping past the end.
    if (IsEof()) return false;
    MoveNext();
    if (IsEof()) return false;
    if (!OmitRecord(constraint, -1)) {
      // The hook runs only for a record that passes every term.
      RecordFound();
      return true;
    }
  }
}

bool TVirtualData::IsRowIdLookup(const TVirtualConstraint& constraint) {
  return constraint.Items.size() == 1 && constraint.Items[0].FieldIndex == kRowIdField &&
         constraint.Items[0].Operation == voEqual;
}

int64_t TVirtualData::FindRecord(TVirtualConstraint* constraint) {
  if (!constraint) return -1;
  if (IsRowIdLookup(*constraint)) {
    int64_t rowId;
    // A value that does not read as a row id, such as the text "abc", or a row id RecordExists
    // rejects (0 in the base) finds nothing.
    if (!TryGetRowIdValue(constraint->Items[0].Value, rowId) || !RecordExists(rowId)) return -1;
    SetRecordNo(rowId);
    RecordFound();
    return rowId;
  }
  return NextMatch(*constraint) ? GetRecordId() : -1;
}

int64_t TVirtualData::NextRecord(int64_t rowId, TVirtualConstraint* constraint) {
  // A row-id lookup found its only record.
  if (rowId == -1 || !constraint || IsRowIdLookup(*constraint)) return -1;
  // Repositioning to rowId lets the walk resume from that row, whatever position another cursor's
  // search left the source in.
  SetRecordNo(rowId);
  return NextMatch(*constraint) ? GetRecordId() : -1;
}

void TVirtualData::EnsureOpen() {
  // The base FindRecord answers -1 for a null set at once. Opening relies on a descendant's
  // FindRecord, which opens its storage before calling the base.
  if (!IsOpen()) FindRecord(nullptr);
}

// Base row ids run from 1 to the record count: with 10 records, 1 to 10 exist and 0 or 11 do not.
bool TVirtualData::RecordExists(int64_t rowId) { return rowId >= 1 && rowId <= GetRecordCount(); }

int32_t TVirtualData::FindField(std::string_view name) const {
  for (size_t i = 0; i < FieldDescs.size(); ++i)
    if (EqualsNoCase(FieldDescs[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// at() throws std::out_of_range for a bad index; -1 cast to size_t is out of range too.
DataType TVirtualData::GetFieldType(int32_t fieldIndex) const { return FieldDescs.at(static_cast<size_t>(fieldIndex)).DataType; }

int32_t TVirtualData::GetFieldScale(int32_t fieldIndex) const { return FieldDescs.at(static_cast<size_t>(fieldIndex)).Scale; }

DataType TVirtualData::GetConversionType(int32_t fieldIndex) const {
  const TVirtualFieldDesc& field = FieldDescs.at(static_cast<size_t>(fieldIndex));
  // A column with a TypeSource converts values as that column's type.
  return field.TypeSource ? field.TypeSource->DataType : field.DataType;
}

// ---- values ----

void TVirtualData::GetValue(Variant& value, int32_t fieldIndex, bool& isNull) {
  // The value is cleared even for null, so a caller never sees a previous record's value.
  value.Clear();
  isNull = IsFieldNull(fieldIndex);
  if (!isNull) ReadFieldValue(value, fieldIndex);
}

// Answering false sends every read through GetValue.
bool TVirtualData::GetTypedValue(int32_t fieldIndex, TVirtualTypedValue& value) { return false; }

// ---- operations a descendant supplies ----

void TVirtualData::MoveNext() { RaiseAbstractError(); }
// These navigation, read, write and transaction operations have no base behaviour; a storage
// engine must override each one it is asked for.
bool TVirtualData::IsEof() { RaiseAbstractError(); }
bool TVirtualData::CompareFieldValue(int32_t, uint8_t, const Variant&, uint8_t) { RaiseAbstractError(); }
bool TVirtualData::CompareFieldInt64(int32_t, uint8_t, int64_t) { RaiseAbstractError(); }
bool TVirtualData::CompareFieldDouble(int32_t, uint8_t, double) { RaiseAbstractError(); }
bool TVirtualData::IsOpen() { RaiseAbstractError(); }
int64_t TVirtualData::GetRecordId() { RaiseAbstractError(); }
void TVirtualData::SetRecordNo(int64_t) { RaiseAbstractError(); }
int64_t TVirtualData::GetRecordCount() { RaiseAbstractError(); }
bool TVirtualData::IsFieldNull(int32_t) { RaiseAbstractError(); }
void TVirtualData::ReadFieldValue(Variant&, int32_t) { RaiseAbstractError(); }
void TVirtualData::UpdateRecord(TVirtualValues&) { RaiseAbstractError(); }
void TVirtualData::AppendRecord(TVirtualValues&) { RaiseAbstractError(); }
void TVirtualData::DeleteRecord(TVirtualValues&) { RaiseAbstractError(); }
bool TVirtualData::InTransaction() { RaiseAbstractError(); }
void TVirtualData::StartTransaction() { RaiseAbstractError(); }
void TVirtualData::CommitTransaction() { RaiseAbstractError(); }
void TVirtualData::RollbackTransaction() { RaiseAbstractError(); }
bool TVirtualData::SupportsIndexes(int32_t) { RaiseAbstractError(); }

// ---- plans and local indexes ----

bool TVirtualData::CanCreateLocalIndex(const TVirtualConstraint& constraint) { return false; }

// The base builds none, so PrepareSearch leaves the set to a scan.
int32_t TVirtualData::CreateLocalIndex(TVirtualConstraint& constraint) { return -1; }

bool TVirtualData::HasLocalIndexTerm(const TVirtualConstraint& constraint) const {
  const TVirtualConstraintItem* item = constraint.Current();
  // The driving term must name a real column; the row id and unusable terms are rejected.
  if (!item || item->FieldIndex < 0 || item->FieldIndex >= static_cast<int32_t>(FieldDescs.size())) return false;
  if (!item->Comparable || item->Operation < voEqual || item->Operation > voLessOrEqual) return false;
  // A local index orders by bytes: other collations, and RTRIM (which strips leading blanks
  // too) for anything but equality, would lose records SQLite accepts.
  if (item->CollationKind == vcOther) return false;
  return item->CollationKind != vcRTrim || item->Operation == voEqual;
}

int32_t TVirtualData::FindIndex(const TVirtualConstraint& constraint, std::string& key) const {
  // Each usable term adds its column name, '_', its operation number, an optional collation suffix
  // and ';'. A NOCASE term on Name with operation 2 adds "Name_2/NOCASE;".
  key.clear();
  for (const TVirtualConstraintItem& item : constraint.Items) {
    // Unusable terms add nothing, so sets that differ only in them share a key.
    if (item.FieldIndex == kUnusableField) continue;
    if (item.FieldIndex >= 0 && item.FieldIndex < static_cast<int32_t>(FieldDescs.size())) {
      AppendKeyName(key, FieldDescs[static_cast<size_t>(item.FieldIndex)].Name);
    } else {
      // Quoted so that they cannot collide with a column named rowid, which AppendKeyName writes
      // unquoted.
      key += item.FieldIndex == kRowIdField ? "\"rowid\"" : "\"#" + std::to_string(item.FieldIndex) + '"';
    }
    key += '_';
    key += std::to_string(item.Operation);
    switch (item.CollationKind) {
      case vcBinary: break;
      case vcNoCase: key += "/NOCASE"; break;
      case vcRTrim: key += "/RTRIM"; break;
      // A named collation is written under its own name, quoted like a column name when needed.
      default:
        key += '/';
        AppendKeyName(key, item.Collation);
        break;
    }
    key += ';';
  }
  for (size_t i = 0; i < LocalIndexes.size(); ++i) {
    const LocalIndexEntry& entry = LocalIndexes[i];
    // Dropped slots (null Index) and stale indexes never match. Keys compare without case, and the
    // first match wins.
    if (entry.Index && entry.Index->State != kLocalIndexStale && EqualsNoCase(entry.Key, key))
      return static_cast<int32_t>(i);
  }
  return -1;
}

bool TVirtualData::PlanLocalIndex(TVirtualConstraint& constraint) {
  std::string key;
  // Planning never builds an index; the pending mark is resolved by PrepareSearch when filtering
  // starts.
  bool served = FindIndex(constraint, key) >= 0 || CanCreateLocalIndex(constraint);
  constraint.LocalIndex = served ? kLocalIndexPending : -1;
  return served;
}

void TVirtualData::PrepareSearch(TVirtualConstraint& constraint) {
  // The per-search state of this copy starts fresh, so a reused set carries nothing over from its
  // last search.
  constraint.SearchState.reset();
  constraint.FoundPos = -1;
  if (constraint.LocalIndex == kLocalIndexPending) {
    std::string key;
    int32_t position = FindIndex(constraint, key);
    // CreateLocalIndex may answer -1 as well, which leaves the search to a scan.
    constraint.LocalIndex = position >= 0 ? position : CreateLocalIndex(constraint);
  }
  TVirtualLocalIndex* index = GetLocalIndex(constraint.LocalIndex);
  // The copy holds its own reference, so the index stays alive for this search even if
  // DropLocalIndex or ClearConstraints releases the registered entry.
  constraint.Index = Ref<TVirtualLocalIndex>::Share(index);
  if (!index) constraint.LocalIndex = -1;
  const auto convert = [&] {
    for (TVirtualConstraintItem& item : constraint.Items) {
      item.FieldValueState = vfNotConverted;
      item.FieldValue.Clear();
      // Skipped: terms already in key form, terms not on a column, Null values, and operations
      // outside voEqual to voNotEqual.
      if (item.Prepared || item.FieldIndex < 0 || item.FieldIndex >= static_cast<int32_t>(FieldDescs.size()) ||
          item.Value.ValueType == vvNull || item.Operation < voEqual || item.Operation > voNotEqual)
        continue;
      item.FieldValueState = ConvertOperand(item, item.FieldValue);
    }
  };
  // Cleared so that flags left by an earlier search cannot stop values from being converted.
  for (TVirtualConstraintItem& item : constraint.Items) item.Prepared = false;
  // Values in key form serve the local index alone: the other roads take them as SQLite gave them.
  std::vector<TVirtualValue> given;
  // The values SQLite gave are copied before PrepareConstraintValues rewrites them to key form, so
  // they can be restored below.
  if (index) {
    for (const TVirtualConstraintItem& item : constraint.Items) given.push_back(item.Value);
    PrepareConstraintValues(constraint);
  }
  convert();
  // The index walks the driving term's entries only: a term it cannot order exactly leaves the
  // search to a scan (or the tags), which tests every term.
  const TVirtualConstraintItem* current = constraint.Current();
  if (index && (!current || !IsKeyTerm(*current))) {
    constraint.Index = Ref<TVirtualLocalIndex>();
    constraint.LocalIndex = -1;
    for (size_t i = 0; i < constraint.Items.size(); ++i) {
      // Restoring the values and clearing Prepared lets convert() treat every term again, now for
      // a scan.
      constraint.Items[i].Value = std::move(given[i]);
      constraint.Items[i].Prepared = false;
    }
    convert();
  }
}

int32_t TVirtualData::RegisterLocalIndex(std::string key, Ref<TVirtualLocalIndex> index) {
  // Positions never shift, because DropLocalIndex empties a slot instead of removing it; a
  // position stored in a constraint set therefore stays valid.
  LocalIndexes.push_back(LocalIndexEntry{std::move(key), std::move(index)});
  return static_cast<int32_t>(LocalIndexes.size() - 1);
}

TVirtualLocalIndex* TVirtualData::GetLocalIndex(int32_t position) const {
  if (position < 0 || position >= static_cast<int32_t>(LocalIndexes.size())) return nullptr;
  return LocalIndexes[static_cast<size_t>(position)].Index.Get();
}

void TVirtualData::DropLocalIndex(std::string_view key) {
  for (LocalIndexEntry& entry : LocalIndexes) {
    if (entry.Index && EqualsNoCase(entry.Key, key)) {
      // The key is cleared and the slot left empty, so FindIndex passes over it and GetLocalIndex
      // answers nullptr for it.
      entry.Index = Ref<TVirtualLocalIndex>();
      entry.Key.clear();
      return;
    }
  }
}

void TVirtualData::RemoveFromLocalIndexes(TVirtualIndexItem item) {
  // Every live index drops the item; empty slots are skipped.
  for (LocalIndexEntry& entry : LocalIndexes)
    if (entry.Index) entry.Index->RemoveItem(item);
}

void TVirtualData::ClearConstraints() {
  // Cursors that already hold an index through PrepareSearch keep it alive; later lookups by
  // position find nothing.
  LocalIndexes.clear();
  ConstraintSets.clear();
}

// A row-id term, a term on a key column and one other term cost 1 + 5 + 10 = 16.
double TVirtualData::GetIndexCost(const TVirtualConstraint& constraint) {
  double cost = 0;
  for (const TVirtualConstraintItem& item : constraint.Items) {
    if (item.FieldIndex == kUnusableField) continue;
    if (item.FieldIndex == kRowIdField) {
      cost += 1;
    } else if (item.FieldIndex >= 0 && item.FieldIndex < static_cast<int32_t>(FieldDescs.size()) &&
               (FieldDescs[static_cast<size_t>(item.FieldIndex)].IsKey ||
                FieldDescs[static_cast<size_t>(item.FieldIndex)].Indexed)) {
      cost += 5;
    } else {
      cost += 10;
    }
  }
  // Cost stays 0 only when there are no terms or every term is unusable. Four columns then give
  // 40.
  return cost == 0 ? 10.0 * static_cast<double>(FieldDescs.size()) : cost;
}

int32_t TVirtualData::FindConstraintSet(const TVirtualConstraint& constraint) const {
  for (size_t i = 0; i < ConstraintSets.size(); ++i)
    if (ConstraintSets[i].SameShape(constraint)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TVirtualData::AddConstraintSet(const TVirtualConstraint& constraint) {
  ConstraintSets.push_back(constraint);
  // The new count is the new set's position + 1, which is its plan number.
  return GetConstraintSetCount();
}

void TVirtualData::GetConstraintSet(int32_t position, TVirtualConstraint& constraint) const {
  // Hands out a copy, so each cursor searches on its own set; at() throws for a bad position.
  constraint = ConstraintSets.at(static_cast<size_t>(position));
}

}  // namespace zbx
