// The code of sql_generator.h: the operations every SQL generator offers. Used by its tests.
#include "access/sql_generator.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_errors.h"
#include "access/cr_props.h"
#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "access/sql_info.h"
#include "foundation/ascii_text.h"
#include "foundation/blob.h"
#include "foundation/block_manager.h"
#include "foundation/errors.h"
#include "foundation/lexem_codes.h"
#include "foundation/number_text.h"

namespace zbx {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kClauseMarker = "&";

// Bytes at or above 0x80 count as name characters, so the non-ASCII bytes of a multi-byte name
// stay inside one word. The cast to unsigned char matters: with a signed char those bytes would be
// negative and the 0x80 test would never hold.
bool IsBareNameChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#' || c >= 0x80;
}

// These four are the only separators OrderByList skips. Any other control character ends a word
// and then fails the parse.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The end (just past the closing quote) of the quoted name starting at `pos`; npos when it is
// not closed. "..." and `...` close at a quote that is not doubled, [...] at the first "]".
size_t QuotedNameEnd(std::string_view text, size_t pos) {
  // Example: for "a""b" starting at 0, i reaches the quote at 2, sees it doubled, steps to 3, then
  // reads b at 4 and the closing quote at 5, and returns 6. For [a]]b] it returns 3 at the first
  // "]", because doubling is honoured only for " and `.
  const char open = text[pos];
  const char close = open == '[' ? ']' : open;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] != close) continue;
    if (open != '[' && i + 1 < text.size() && text[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  // OrderByList treats npos as an unclosed name and fails.
  return std::string_view::npos;
}

// Moves `count` entries of both lists so that every entry whose builder is `footer` follows the
// others, each group keeping its order. The command's descriptors follow when they pair with
// the entries one to one.
void MoveFooterEntriesLast(TDAParamsInfo& paramsInfo, TParamDescs* params, const AnsiStringBuilder* footer) {
  // The loop counts visits, not positions. A moved entry leaves `index` on the next unvisited one,
  // and counting up to `count` keeps moved entries from being seen again. Example: F,A,F,B with F
  // the footer gives A,F,B,F after the first move, then A,B,F,F.
  const int32_t count = paramsInfo.Count();
  // When the counts differ, the descriptors are left in their order and only the info list moves.
  const bool paired = params && params->Count() == count;
  int32_t index = 0;
  for (int32_t seen = 0; seen < count; ++seen) {
    if (paramsInfo.GetItem(index)->SecondParam == footer) {
      paramsInfo.Move(index, count - 1);
      if (paired) params->Move(index, count - 1);
    } else {
      ++index;
    }
  }
}

}  // namespace

// ---- service -------------------------------------------------------------------------

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }

// The four service hooks that follow raise in the base service. A descendant service that a
// statement kind depends on must override them.
uint8_t* TSQLGeneratorService::GetOldRecBuf() { RaiseAbstractError(); }

uint8_t* TSQLGeneratorService::GetNewRecBuf(TFieldDesc*) { RaiseAbstractError(); }

std::string TSQLGeneratorService::GetUserSQL() { RaiseAbstractError(); }

std::string TSQLGeneratorService::GetFinalSQL() { RaiseAbstractError(); }

// ---- generator -----------------------------------------------------------------------

TDASQLGenerator::TDASQLGenerator(TSQLGeneratorServiceClass serviceClass)
    : Service(serviceClass()), serviceClass_(serviceClass) {}

TDASQLGenerator::~TDASQLGenerator() = default;

// The service's hook runs first. The throw after it covers an override that returns instead of
// throwing.
void TDASQLGenerator::RaiseError(const std::string& message) {
  Service->RaiseError(message);
  throw Exception(message);
}

// The clone gets a fresh service from the same class and shares only the record set. Builders,
// buffers and spare parameter infos start empty.
std::unique_ptr<TSQLGenerator> TDASQLGenerator::Clone() {
  auto clone = std::make_unique<TDASQLGenerator>(serviceClass_);
  clone->SetRecordSet(RecordSet);
  return clone;
}

// Command is taken from the record set. A null record set leaves the earlier Command in place.
void TDASQLGenerator::SetRecordSet(TCRRecordSet* recordSet) {
  RecordSet = recordSet;
  if (recordSet) Command = recordSet->GetCommand();
}

// Without a command, names are quoted and normalized by the default SQL info.
TSQLInfo& TDASQLGenerator::GetSQLInfo() const { return Command ? Command->GetSQLInfo() : DefaultSQLInfo(); }

TSQLParserClass TDASQLGenerator::GetParserClass() const {
  return Command ? Command->ClassType().GetParserClass() : &SQLParserClassOf<TSQLParser>;
}

bool TDASQLGenerator::QuoteAllNames() const { return Command && Command->QuoteNames; }

// Either flag makes refresh statements build on the user's own SQL rather than on a generated
// SELECT.
bool TDASQLGenerator::RefreshByFlags() const {
  return RecordSet && (RecordSet->FullRefresh || RecordSet->RefreshByQuery);
}

std::string TDASQLGenerator::QuoteNameIfNeeded(std::string_view name) const {
  const TSQLInfo& info = GetSQLInfo();
  if (QuoteAllNames() || info.NameNeedsQuotes(name)) return info.QuoteRaw(name);
  return std::string(name);
}

std::string TDASQLGenerator::NormalizeTableName(std::string_view name) const {
  return GetSQLInfo().NormalizeWrittenName(name, QuoteAllNames());
}

// The table prefix is added only when asked for, when the field has table info and when the record
// set spans more than one table. The alias is preferred over the name, so field name of table
// orders aliased o gives o.name. RecordSet must be set when a prefix can be needed.
std::string TDASQLGenerator::GetActualFieldName(TCRFieldDesc* field, bool withTablePrefix) {
  std::string name = field->GetActualNameQuoted(GetSQLInfo(), QuoteAllNames());
  if (!withTablePrefix || !field->TableInfo || RecordSet->GetTablesInfo()->GetCount() == 1) return name;
  const TCRTableInfo& table = *field->TableInfo;
  const std::string& prefix = table.GetTableAlias().empty() ? table.GetTableName() : table.GetTableAlias();
  return NormalizeTableName(prefix) + "." + name;
}

std::string TDASQLGenerator::GetFieldTableName(const TCRFieldDesc* field) const {
  return field->TableInfo ? field->TableInfo->GetTableNameFull() : std::string();
}

// "_12" gives 12. "_" alone, a name without the leading underscore, text that does not parse as an
// integer, or a value outside int32 such as "_99999999999" all give -1.
int32_t TDASQLGenerator::FieldIndexOfAlias(std::string_view alias) const {
  if (alias.size() <= 1 || alias[0] != '_') return -1;
  int64_t value;
  if (!TryParseIntegerText(alias.substr(1), value)) return -1;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(value);
}

// The six builders are always joined in this fixed order, whatever order they were filled in.
// GetParamOffset relies on this order.
std::string TDASQLGenerator::AssembleSQL() const {
  std::string sql;
  sql.reserve(size_t(HeaderSB.Length()) + FieldsSB.Length() + MiddleSB.Length() + ValuesSB.Length() +
              ConditionSB.Length() + FooterSB.Length());
  for (const AnsiStringBuilder* sb : {&HeaderSB, &FieldsSB, &MiddleSB, &ValuesSB, &ConditionSB, &FooterSB})
    sql += sb->View();
  return sql;
}

// Dropping the record buffer pointers makes ObtainRecBufs fetch them again from the service for
// the next statement.
void TDASQLGenerator::Clear() {
  for (AnsiStringBuilder* sb : {&HeaderSB, &FieldsSB, &MiddleSB, &ValuesSB, &ConditionSB, &FooterSB})
    sb->SetLength(0);
  OldRecBuf = nullptr;
  NewRecBuf = nullptr;
}

// Turns a builder-relative position into one within the assembled SQL by adding the lengths of the
// builders before it. Example: Header 12, Fields 20, Middle 8, Values 15 gives Fields 12, Values
// 40 and Condition 55. Entries on HeaderSB or MiddleSB end in an internal error.
int32_t TDASQLGenerator::GetParamOffset(const TDAParamInfo& paramInfo) const {
  const AnsiStringBuilder* sb = paramInfo.SecondParam;
  int32_t offset = HeaderSB.Length();
  if (sb == &FieldsSB) return offset;
  offset += FieldsSB.Length() + MiddleSB.Length();
  if (sb == &ValuesSB) return offset;
  offset += ValuesSB.Length();
  if (sb == &ConditionSB) return offset;
  offset += ConditionSB.Length();
  if (sb == &FooterSB) return offset;
  RaiseInternalError("TDASQLGenerator.GetParamOffset", "ParamInfo.SB", "Unknown");
}

// ---- value tests ---------------------------------------------------------------------

void TDASQLGenerator::ObtainRecBufs(TFieldDesc* field) {
  // Buffers are fetched lazily, once per statement; only the new-buffer hook is given the field.
  if (!NewRecBuf) NewRecBuf = Service->GetNewRecBuf(field);
  if (!OldRecBuf) OldRecBuf = Service->GetOldRecBuf();
}

bool TDASQLGenerator::IsNullValue(TFieldDesc* field, bool old, TCRRecordSet& recordSet, uint8_t* oldRecBuf,
                                  uint8_t* newRecBuf) {
  uint8_t* recBuf = old ? oldRecBuf : newRecBuf;
  // The asserted buffer comes from the service; a service returning null stops here.
  ZBX_ASSERT(recBuf != nullptr, "DASQLGenerator");
  return recordSet.GetNull(field, recBuf);
}

bool TDASQLGenerator::FieldIsNull(TFieldDesc* field, bool old) {
  ObtainRecBufs(field);
  return IsNullValue(field, old, *RecordSet, OldRecBuf, NewRecBuf);
}

// For a blob under cached updates, only the blob object's identity is compared. Otherwise a blob
// counts as changed when it holds a rollback copy or the service reports a change. Other fields
// use an ordinal value comparison.
bool TDASQLGenerator::ValueChanged(TFieldDesc* field, TCRRecordSet& recordSet, uint8_t* oldRecBuf,
                                   uint8_t* newRecBuf) {
  ZBX_ASSERT(oldRecBuf != nullptr && newRecBuf != nullptr, "DASQLGenerator");
  if (field->IsBlob()) {
    TBlob* newBlob = recordSet.GetBlob(field, newRecBuf);
    if (recordSet.CachedUpdates) return newBlob != recordSet.GetBlob(field, oldRecBuf);
    // A changed blob keeps its earlier value for a rollback.
    return (newBlob && newBlob->GetRollback() != nullptr) || Service->BlobChanged(field);
  }
  return recordSet.CompareFieldValue(oldRecBuf, newRecBuf, field, coOrdinal) != 0;
}

bool TDASQLGenerator::FieldModified(TFieldDesc* field) {
  ObtainRecBufs(field);
  return ValueChanged(field, *RecordSet, OldRecBuf, NewRecBuf);
}

// ---- parameter marks -----------------------------------------------------------------

void TDASQLGenerator::EmptyParamsInfo(TDAParamsInfo& paramsInfo) {
  while (paramsInfo.Count() > 0) spareParamInfos_.push_back(paramsInfo.ExtractAt(paramsInfo.Count() - 1));
}

// A reused entry has only Param reset; its other fields keep stale values until AddParam
// overwrites them.
TDAParamInfo* TDASQLGenerator::NewParamInfo(TDAParamsInfo& paramsInfo) {
  if (spareParamInfos_.empty()) return paramsInfo.AddItem();
  std::unique_ptr<TDAParamInfo> item = std::move(spareParamInfos_.back());
  spareParamInfos_.pop_back();
  item->Param = nullptr;
  TDAParamInfo* raw = item.get();
  paramsInfo.Add(std::move(item));
  return raw;
}

void TDASQLGenerator::AddParam(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb, TCRFieldDesc* field,
                               TStatementKind kind, uint8_t paramKind, int32_t index, bool old, bool forceAdd) {
  // When names cannot be quoted and named marks are used, blanks become underscores.
  const TSQLInfo& info = GetSQLInfo();
  const bool quoteAllowed = info.ParamQuoteAllowed();
  const bool blanksToUnderscores = !quoteAllowed && !GetUseQuestionMarks();
  std::string name = field->Name;
  if (blanksToUnderscores) std::replace(name.begin(), name.end(), ' ', '_');
  int32_t number = index;
  // Refresh parameters the service flags get the P_1_ prefix even when no index was passed.
  if (kind == skRefresh && Service->RefreshParamNeedsPrefix(name)) number = 1;
  std::string paramName;
  // A negative number omits the prefix. Example: index 2, old, field Price gives P_2_Old_Price,
  // while index -1 gives Price.
  if (number >= 0) {
    paramName = "P_";
    paramName += std::to_string(number);
    paramName += '_';
  }
  if (old) paramName += "Old_";
  bool nameKept = true;
  // A name too long or needing quotes that cannot be written falls back to the field's 1-based
  // position. Example: fourth field, index 2, old gives P_2_Old_4.
  if (int64_t(paramName.size()) + int64_t(name.size()) > MaxParamNameLength() ||
      (!quoteAllowed && info.QuotesNeeded(name))) {
    paramName += std::to_string(RecordSet->Fields->IndexOf(field) + 1);
    nameKept = false;
  } else {
    paramName += name;
  }
  // The fallback name is quoted only when all names are quoted, since it holds only name
  // characters.
  if (quoteAllowed && (QuoteAllNames() || (nameKept && info.QuotesNeeded(field->Name))))
    paramName = info.QuoteRaw(paramName);

  // Positions are 1-based and the end is one past the mark. Example: sb "a = " (length 4) plus
  // mark ":P" gives start 5 and end 7.
  const int32_t start = sb.Length() + 1;
  if (GetUseQuestionMarks()) {
    sb.Append(QuestionMark(paramsInfo));
  } else {
    sb.AppendChar(ParamMarkChar());
    sb.Append(paramName);
  }
  // Without forceAdd, a matching field and name adds no entry. Kind 3 is carried onto the existing
  // entry, and the mark text is still appended.
  if (!forceAdd) {
    for (const auto& item : paramsInfo) {
      if (item->FieldRef != field || item->ParamName != paramName) continue;
      if (paramKind == 3) item->ParamKind = 3;
      return;
    }
  }
  TDAParamInfo* item = NewParamInfo(paramsInfo);
  item->FieldRef = field;
  item->FieldFlag = old;
  item->ParamName = std::move(paramName);
  item->ParamKind = paramKind;
  item->SecondParam = &sb;
  item->StartPosition = start;
  item->EndPosition = sb.Length() + 1;
}

// ---- statement parts -----------------------------------------------------------------

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int32_t index) {
  // Fields and Values get separators together, so the Nth column lines up with the Nth mark.
  if (FieldsSB.Length() > 0) {
    FieldsSB.Append(", ");
    ValuesSB.Append(", ");
  }
  FieldsSB.Append(field->GetActualNameQuoted(GetSQLInfo(), QuoteAllNames()));
  AddParam(paramsInfo, ValuesSB, field, skInsert, 1, index, false, true);
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, bool, int32_t index) {
  if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
  FieldsSB.Append(field->GetActualNameQuoted(GetSQLInfo(), QuoteAllNames()));
  FieldsSB.Append(" = ");
  AddParam(paramsInfo, FieldsSB, field, skUpdate, 1, index, false, true);
}

// The alias is built from the field's zero-based index in the record set.
void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* field) {
  if (FieldsSB.Length() > 0) FieldsSB.Append(", ");
  FieldsSB.Append(field->GetActualNameQuoted(GetSQLInfo(), QuoteAllNames()));
  FieldsSB.Append(" AS ");
  FieldsSB.Append(FieldAlias(std::to_string(RecordSet->Fields->IndexOf(field))));
}

void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb, TCRFieldDesc* field,
                                          TStatementKind kind, int32_t index) {
  if (sb.Length() > 0) sb.Append(" AND ");
  ZBX_ASSERT(field != nullptr, "DASQLGenerator");
  sb.Append(GetActualFieldName(field, kind == skRefresh && RefreshByFlags()));
  // Refresh tests the new buffer for null; the other kinds test the old one. A null emits IS NULL
  // and adds no parameter.
  if (FieldIsNull(field, kind != skRefresh)) {
    sb.Append(" IS NULL");
    return;
  }
  sb.Append(" = ");
  // Refresh binds new values, except under cached updates outside cache processing, where old
  // values are bound as for the other kinds.
  const bool old = kind != skRefresh || (RecordSet->CachedUpdates && !RecordSet->InCacheProcessing);
  AddParam(paramsInfo, sb, field, kind, 1, index, old, true);
}

// Key fields come first, then the identity field, then every non-blob data field. If all data
// fields are blobs, the condition stays empty and the second error is raised.
void TDASQLGenerator::AddKeyCondition(TDAParamsInfo& paramsInfo, AnsiStringBuilder& sb,
                                      const TKeyAndDataFields& keyAndData, TStatementKind kind, int32_t index) {
  if (!keyAndData.KeyFieldDescs.empty()) {
    for (TCRFieldDesc* field : keyAndData.KeyFieldDescs) AddFieldToCondition(paramsInfo, sb, field, kind, index);
    return;
  }
  if (RecordSet->IdentityField) {
    AddFieldToCondition(paramsInfo, sb, RecordSet->IdentityField, kind, index);
    return;
  }
  if (keyAndData.DataFieldDescs.empty()) RaiseError("Key fields not found");
  for (TCRFieldDesc* field : keyAndData.DataFieldDescs)
    if (!field->IsBlob()) AddFieldToCondition(paramsInfo, sb, field, kind, index);
  if (sb.Length() == 0) RaiseError("Key fields not found");
}

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData,
                                        bool modifiedOnly, int32_t index) {
  // With modifiedOnly, a field goes in when it is non-null in the new buffer or is marked. The
  // null test runs first and fetches NewRecBuf that IsFieldMarked reads.
  for (TCRFieldDesc* field : keyAndData.DataFieldDescs)
    if (!modifiedOnly || !FieldIsNull(field, false) || RecordSet->IsFieldMarked(field, NewRecBuf))
      AddFieldToInsertSQL(paramsInfo, field, index);
  // The builders are independent, so the header can be written after the fields. The result is
  // INSERT INTO t, then (cols), VALUES and (marks).
  const std::string table = NormalizeTableName(TableInfo->GetTableNameFull());
  HeaderSB.Append("INSERT INTO ");
  HeaderSB.Append(table);
  HeaderSB.Append(kCRLF);
  HeaderSB.Append("  (");
  MiddleSB.Append(")\r\nVALUES\r\n  (");
  FooterSB.Append(")");
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData,
                                        bool modifiedOnly, int32_t index) {
  for (TCRFieldDesc* field : keyAndData.DataFieldDescs)
    if (!modifiedOnly || FieldModified(field)) AddFieldToUpdateSQL(paramsInfo, field, modifiedOnly, index);
  // When nothing changed, every builder stays empty and the assembled SQL is empty.
  if (FieldsSB.Length() == 0) return;
  HeaderSB.Append("UPDATE ");
  HeaderSB.Append(NormalizeTableName(TableInfo->GetTableNameFull()));
  HeaderSB.Append("\r\nSET\r\n  ");
  MiddleSB.Append("\r\nWHERE\r\n  ");
  AddKeyCondition(paramsInfo, ConditionSB, keyAndData, skUpdate, index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData,
                                        int32_t index) {
  HeaderSB.Append("DELETE FROM ");
  HeaderSB.Append(NormalizeTableName(TableInfo->GetTableNameFull()));
  HeaderSB.Append("\r\nWHERE\r\n  ");
  AddKeyCondition(paramsInfo, ConditionSB, keyAndData, skDelete, index);
}

void TDASQLGenerator::GenerateRefreshSelectPart(const TKeyAndDataFields& keyAndData) {
  HeaderSB.Append("SELECT ");
  // When there are no data fields, the select list falls back to the key fields.
  const TFieldDescArray& fields =
      keyAndData.DataFieldDescs.empty() ? keyAndData.KeyFieldDescs : keyAndData.DataFieldDescs;
  for (TCRFieldDesc* field : fields) AddFieldToRefreshSQL(field);
}

void TDASQLGenerator::GenerateRefreshFromPart() {
  MiddleSB.Append(NormalizeTableName(TableInfo->GetTableNameFull()));
  if (!TableInfo->GetTableAlias().empty()) {
    MiddleSB.AppendChar(' ');
    MiddleSB.Append(NormalizeTableName(TableInfo->GetTableAlias()));
  }
}

void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData) {
  AddKeyCondition(paramsInfo, ConditionSB, keyAndData, skRefresh, -1);
  // With flags set, the condition is merged into the user SQL and moved into the header. Without a
  // condition, the final SQL is used as it stands.
  if (RefreshByFlags()) {
    if (ConditionSB.Length() > 0) {
      HeaderSB.Append(AddWhereCondition(Service->GetUserSQL(), "\r\n  " + ConditionSB.ToString(), GetParserClass(),
                                        false, kClauseMarker));
      ConditionSB.SetLength(0);
    } else {
      HeaderSB.Append(Service->GetFinalSQL());
    }
    return;
  }
  // Assembled as SELECT fields FROM table alias, WHERE, then the condition builder.
  GenerateRefreshSelectPart(keyAndData);
  MiddleSB.Append(" FROM ");
  GenerateRefreshFromPart();
  MiddleSB.Append("\r\nWHERE\r\n  ");
}

void TDASQLGenerator::GenerateRecordByKeySQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndData) {
  AddKeyCondition(paramsInfo, ConditionSB, keyAndData, skRecordByKey, -1);
  // The key condition is merged into the final SQL, and the condition builder is emptied so
  // assembly does not repeat it.
  HeaderSB.Append(
      AddWhereCondition(Service->GetFinalSQL(), ConditionSB.ToString(), GetParserClass(), false, kClauseMarker));
  ConditionSB.SetLength(0);
}

void TDASQLGenerator::AddKeyListField(AnsiStringBuilder& sb, TCRFieldDesc* field) {
  if (sb.Length() > 0) sb.Append(", ");
  sb.Append(GetActualFieldName(field, true));
  // The AS clause appears only when the actual name differs from the field name ignoring case.
  if (!EqualsNoCase(field->ActualName, field->Name)) {
    sb.Append(" AS ");
    sb.Append(QuoteNameIfNeeded(field->Name));
  }
}

// The footer collects the same key names, so assembly yields SELECT keys FROM the final SQL's
// FROM, optionally WHERE, then ORDER BY keys.
void TDASQLGenerator::GenerateKeyListSQL(const TKeyAndDataFields& keyAndData) {
  HeaderSB.Append("SELECT ");
  for (TCRFieldDesc* field : keyAndData.KeyFieldDescs) {
    AddKeyListField(FieldsSB, field);
    if (FooterSB.Length() > 0) FooterSB.Append(", ");
    FooterSB.Append(GetActualFieldName(field, true));
  }
  const std::string finalSQL = Service->GetFinalSQL();
  MiddleSB.Append(" FROM ");
  MiddleSB.Append(FindFromClause(finalSQL, GetParserClass(), false, kClauseMarker));
  const std::string where = FindWhereClause(finalSQL, GetParserClass(), false, kClauseMarker);
  if (!where.empty()) {
    MiddleSB.Append(" WHERE ");
    MiddleSB.Append(where);
  }
  MiddleSB.Append(" ORDER BY ");
}

// ---- statements ----------------------------------------------------------------------

void TDASQLGenerator::GenerateSQL(std::string& sql, TDAParamsInfo& paramsInfo, TStatementKind kind,
                                  bool modifiedOnly, int32_t index) {
  ZBX_ASSERT(RecordSet != nullptr, "DASQLGenerator");
  // A record set with no updating table gets an empty statement rather than an error.
  if (RecordSet->UpdatingTableIndex == -1) {
    sql.clear();
    return;
  }
  // A flag-driven refresh over several tables takes fields from all tables.
  const bool allTables = kind == skRefresh && RefreshByFlags() && RecordSet->GetTablesInfo()->GetCount() != 1;
  TKeyAndDataFields keyAndData;
  RecordSet->GetKeyAndDataFields(keyAndData, allTables, false);
  GenerateSQLForTable(sql, paramsInfo, RecordSet->GetUpdatingTableInfo(), keyAndData, kind, modifiedOnly, index);
}

void TDASQLGenerator::GenerateSQLForTable(std::string& sql, TDAParamsInfo& paramsInfo, TCRTableInfo* tableInfo,
                                          const TKeyAndDataFields& keyAndData, TStatementKind kind,
                                          bool modifiedOnly, int32_t index) {
  // A record set without a table list has no table info for its updating table: no name either.
  if (!tableInfo || tableInfo->GetTableName().empty()) RaiseError("TableInfo name must be provided");
  // Builders and parameter infos are emptied before each statement. TableInfo is set before the
  // builders read it.
  Clear();
  EmptyParamsInfo(paramsInfo);
  TableInfo = tableInfo;
  switch (kind) {
    case skInsert: GenerateInsertSQL(paramsInfo, keyAndData, modifiedOnly, index); break;
    case skUpdate: GenerateUpdateSQL(paramsInfo, keyAndData, modifiedOnly, index); break;
    case skDelete: GenerateDeleteSQL(paramsInfo, keyAndData, index); break;
    case skLock: GenerateLockSQL(paramsInfo, keyAndData, index); break;
    case skRefresh: GenerateRefreshSQL(paramsInfo, keyAndData); break;
    case skRecordByKey: GenerateRecordByKeySQL(paramsInfo, keyAndData); break;
    case skKeyList: GenerateKeyListSQL(keyAndData); break;
    // The record-count text is assembled again after the switch from the same builders.
    case skRecCount: GenerateRecCountSQL(true); break;
    default: RaiseError("Bad statement type");
  }
  sql = AssembleSQL();
}

std::string TDASQLGenerator::GenerateRecCountSQL(bool useUserSQL) {
  const std::string text = useUserSQL ? Service->GetUserSQL() : Service->GetFinalSQL();
  if (text.empty()) RaiseError("No SQL statement provided");
  Clear();
  HeaderSB.Append("SELECT COUNT(*) FROM (");
  MiddleSB.Append(text);
  FooterSB.Append(")");
  return AssembleSQL();
}

// Each item is a dotted name and an optional ASC or DESC, joined by commas. Example: "name desc,
// t.id" gives "name DESC, t.id" with bare parts quoted as needed.
std::string TDASQLGenerator::OrderByList(std::string_view text) {
  const TSQLInfo& info = GetSQLInfo();
  const auto fail = [&]() { RaiseError("Invalid ORDER BY list: " + std::string(text)); };
  const auto skipBlanks = [&](size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  };
  // A word of name characters from `pos`; empty when none stands there.
  const auto readWord = [&](size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && IsBareNameChar(text[pos])) ++pos;
    return text.substr(start, pos - start);
  };
  std::string out;
  size_t pos = 0;
  for (;;) {
    skipBlanks(pos);
    std::string item;
    for (;;) {  // the name: parts joined by "."
      // An empty list, a trailing comma or a trailing dot all end here.
      if (pos >= text.size()) fail();
      const char ch = text[pos];
      if (ch == '"' || ch == '[' || ch == '`') {
        const size_t end = QuotedNameEnd(text, pos);
        if (end == std::string_view::npos) fail();
        const std::string_view part = text.substr(pos, end - pos);
        // Quoted parts are kept verbatim only when the dialect accepts them as quoted and they
        // contain no NUL.
        if (!info.IsQuoted(part) || part.find('\0') != std::string_view::npos) fail();
        item += part;
        pos = end;
      } else {
        const std::string_view part = readWord(pos);
        if (part.empty()) fail();
        item += QuoteNameIfNeeded(part);
      }
      if (pos >= text.size() || text[pos] != '.') break;
      item += '.';
      ++pos;
    }
    skipBlanks(pos);
    const std::string_view direction = readWord(pos);
    if (EqualsNoCase(direction, "ASC")) {
      item += " ASC";
    } else if (EqualsNoCase(direction, "DESC")) {
      item += " DESC";
    } else if (!direction.empty()) {
      fail();
    }
    skipBlanks(pos);
    if (!out.empty()) out += ", ";
    out += item;
    if (pos >= text.size()) return out;
    // After an item only a comma may follow.
    if (text[pos] != ',') fail();
    ++pos;
  }
}

std::string TDASQLGenerator::GenerateTableSQL(std::string_view tableName, std::string_view orderFields) {
  std::string sql = "SELECT * FROM " + NormalizeTableName(tableName) + std::string(kCRLF);
  const std::string_view order = TrimControlChars(orderFields);
  if (!order.empty()) sql += "ORDER BY " + OrderByList(order) + std::string(kCRLF);
  return sql;
}

std::string TDASQLGenerator::GenerateSelectSQL(std::string_view text) { return "SELECT " + std::string(text); }

std::string TDASQLGenerator::GenerateDeleteAllSQL(std::string_view tableName) {
  return "DELETE FROM " + NormalizeTableName(tableName);
}

std::string TDASQLGenerator::GenerateNoRowsSQL() {
  // Adding 1=0 to the fetch SQL yields its columns with no rows.
  return AddWhereCondition(RecordSet->SmartFetchSQL, "1=0", GetParserClass(), false, kClauseMarker);
}

// ---- key-first fetch -----------------------------------------------------------------

std::string TDASQLGenerator::GenerateSmartFetchKeySQL(const TFieldDescArray& prefetchedFields) {
  Clear();
  TFieldDescArray keys;
  RecordSet->GetKeyFieldDescs(keys, false);
  // Key-first fetching cannot run without keys; a missing SELECT or FROM instead yields an empty
  // string.
  if (keys.empty()) throw ESmartFetchError("Key fields not found");
  for (TCRFieldDesc* field : keys) AddKeyListField(FieldsSB, field);
  // Prefetched fields that are already keys are skipped, so no column is listed twice.
  for (TCRFieldDesc* field : prefetchedFields)
    if (std::find(keys.begin(), keys.end(), field) == keys.end()) AddKeyListField(FieldsSB, field);

  const std::string& text = RecordSet->SmartFetchSQL;
  std::unique_ptr<TSQLParser> parser = GetParserClass()(text);
  parser->OmitBlank = false;
  // Comments are skipped so a keyword inside one is not matched.
  parser->OmitComment = true;
  constexpr LexemCode kQueryStart[] = {lxWITH, lxSELECT};
  LexemCode code = parser->SkipToAnyCode(kQueryStart, false);
  // With a WITH clause, the header keeps the whole clause up to the main SELECT.
  if (code == lxWITH) code = parser->SkipToCode(lxSELECT, true);
  if (code != lxSELECT) return std::string();
  const int64_t selectEnd = parser->GetCurrentOffset();
  if (parser->SkipToCode(lxFROM, true) != lxFROM) return std::string();
  // Four back from the offset after FROM, the keyword's length, so the middle part starts at FROM
  // itself.
  const int64_t fromStart = parser->GetCurrentOffset() - 4;
  HeaderSB.Append(std::string_view(text).substr(0, size_t(selectEnd)));
  HeaderSB.AppendChar(' ');
  MiddleSB.AppendChar(' ');
  MiddleSB.Append(std::string_view(text).substr(size_t(fromStart)));
  return AssembleSQL();
}

void TDASQLGenerator::PrepareSmartFetchInfo(std::string_view sql, TSmartFetchInfo& info) {
  std::string joining;
  int64_t condStart;
  int64_t insertPos;
  InsertWhereCondition(sql, joining, GetParserClass(), false, kClauseMarker, condStart, insertPos);
  // A condStart of -1 means no place for a WHERE condition was found.
  if (condStart == -1) throw ESmartFetchError("Only SELECT statement is allowed");
  for (const auto& item : info.ParamsInfo) {
    // Parameters after the split point move to the footer with positions relative to it. Example:
    // insertPos 40 and start 52 give 12.
    if (item->StartPosition > insertPos) {
      item->SecondParam = &FooterSB;
      item->StartPosition -= int32_t(insertPos);
      item->EndPosition -= int32_t(insertPos);
    } else if (condStart != insertPos && item->StartPosition >= condStart) {
      ++item->StartPosition;
      ++item->EndPosition;
    }
  }
  std::string before(sql.substr(0, size_t(insertPos)));
  before += joining;
  if (insertPos >= condStart) before.insert(size_t(condStart - 1), "(");
  info.SQLBeforeWhere = std::move(before);
  info.SQLAfterWhere = std::string(sql.substr(size_t(insertPos)));
}

std::string TDASQLGenerator::GenerateSmartFetchDataSQL(TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                                       TItemHeader* firstItem, int32_t count) {
  Clear();
  // Each key value is bound through a question mark and a command parameter made here.
  UseQuestionMarks = true;
  paramsInfo.Clear();
  // The copied entries keep their builders and positions from PrepareSmartFetchInfo.
  for (const auto& source : info.ParamsInfo) paramsInfo.AddItem()->Assign(*source);

  const TFieldDescArray& keys = info.KeyFieldDescs;
  ConditionSB.AppendChar('(');
  TItemHeader* item = firstItem;
  // One group per record, stopping at `count` or the list's end. One key gives (k=?); several give
  // ((k1=?) AND (k2 IS NULL)), joined by OR.
  for (int32_t group = 0; group < count && item; ++group, item = item->Next) {
    uint8_t* record = TBlockManager::GetRecordPtr(item);
    if (group > 0) ConditionSB.Append(" OR ");
    ConditionSB.AppendChar('(');
    for (size_t k = 0; k < keys.size(); ++k) {
      TCRFieldDesc* key = keys[k];
      if (keys.size() > 1) {
        if (k > 0) ConditionSB.Append(" AND ");
        ConditionSB.AppendChar('(');
      }
      ConditionSB.Append(GetActualFieldName(key, true));
      if (RecordSet->GetNull(key, record)) {
        ConditionSB.Append(" IS NULL");
      } else {
        ConditionSB.AppendChar('=');
        // The group number goes to AddParam as the index so each record's parameter names differ.
        AddParam(paramsInfo, ConditionSB, key, skKeyValues, 1, group, false, true);
        // The entry just added.
        TDAParamInfo* entry = paramsInfo.GetItem(paramsInfo.Count() - 1);
        TParamDesc* param = Command->AddParam();
        param->SetName(entry->ParamName);
        param->SetParamType(entry->ParamKind);
        DataType dataType = StoredType(key);
        // Ext string and byte types are bound as their base types.
        if (dataType == dtExtString) dataType = dtString;
        if (dataType == dtExtWideString) dataType = dtWideString;
        if (dataType == dtExtVarBytes) dataType = dtVarBytes;
        param->SetDataType(dataType);
        param->SetSubDataType(key->GetSubDataType());
        param->SetSize(key->Length);
        param->SetOptionFlag2(RecordSet->NeedConvertEOL());
        if (key->IsBlob() || key->IsObject()) {
          param->SetObject(RecordSet->GetFieldObject(key, record));
          param->SetNull(false);
        } else {
          Variant value;
          RecordSet->GetFieldAsVariant(key, record, value, false);
          param->SetValue(value);
        }
        entry->Param = param;
      }
      if (keys.size() > 1) ConditionSB.AppendChar(')');
    }
    ConditionSB.AppendChar(')');
  }
  ConditionSB.Append(") ");
  HeaderSB.Append(info.SQLBeforeWhere);
  FooterSB.Append(info.SQLAfterWhere);
  std::string sql = AssembleSQL();
  for (const auto& entry : paramsInfo) {
    // Entries without a builder keep their stored positions.
    if (!entry->SecondParam) continue;
    const int32_t offset = GetParamOffset(*entry);
    entry->StartPosition += offset;
    entry->EndPosition += offset;
  }
  // Footer entries move last, so the list and paired command parameters follow the text's order.
  MoveFooterEntriesLast(paramsInfo, &Command->Params, &FooterSB);
  return sql;
}

}  // namespace zbx
