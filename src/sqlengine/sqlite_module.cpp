// The code of sqlite_module.h: the virtual-table module "LiteModule" of a virtual connection. Used by the SQL
// engine and the DBF engine.
#include "sqlengine/sqlite_module.h"

#include <cstring>
#include <exception>
#include <new>

#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/data_type.h"
#include "foundation/blob.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/sqlite_error.h"
#include "sqlengine/sqlite_types.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_data.h"

namespace zbx {
namespace {

// A constraint operator of SQLite as a term operation; 0 for one the sources do not answer.
uint8_t OperationOf(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return voEqual;
    case SQLITE_INDEX_CONSTRAINT_GT: return voGreater;
    case SQLITE_INDEX_CONSTRAINT_LT: return voLess;
    case SQLITE_INDEX_CONSTRAINT_GE: return voGreaterOrEqual;
    case SQLITE_INDEX_CONSTRAINT_LE: return voLessOrEqual;
    case SQLITE_INDEX_CONSTRAINT_NE: return voNotEqual;
    case SQLITE_INDEX_CONSTRAINT_ISNULL: return voIsNull;
    case SQLITE_INDEX_CONSTRAINT_ISNOTNULL: return voIsNotNull;
    default: return 0;
  }
}

uint8_t CollationKindOf(std::string_view collation) {
  if (EqualsNoCase(collation, "BINARY")) return vcBinary;
  if (EqualsNoCase(collation, "NOCASE")) return vcNoCase;
  if (EqualsNoCase(collation, "RTRIM")) return vcRTrim;
  return vcOther;
}

// A copy of `text` in memory from sqlite3_malloc, NUL-terminated; nullptr when out of memory.
char* SQLiteCopy(const TSQLite3API& api, std::string_view text) {
  auto* copy = static_cast<char*>(api.sqlite3_malloc(static_cast<int>(text.size() + 1)));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

// Frees the blobs that ReadArgValue put into values.
void ReleaseBlob(TVirtualValue& value) {
  if (value.ValueType == vvBlob && value.Value.Type() == varSharedObject)
    TSharedObject::Free(TSharedObject::FromVariant(value.Value));
  value.SetNull();
}

void ReleaseItems(TVirtualConstraint& constraint) {
  for (TVirtualConstraintItem& item : constraint.Items) ReleaseBlob(item.Value);
}

// Reads one SQLite value into `value` as the connection's text rules ask.
void ReadArgValue(TCRVirtualConnection& connection, sqlite3_value* argument, TVirtualValue& value) {
  const TSQLite3API& api = *connection.API;
  switch (api.sqlite3_value_type(argument)) {
    case SQLITE_INTEGER: value.SetInt64(api.sqlite3_value_int64(argument)); break;
    case SQLITE_FLOAT: value.SetDouble(api.sqlite3_value_double(argument)); break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(argument));
      const std::string_view bytes(text != nullptr ? text : "",
                                   text != nullptr ? static_cast<size_t>(api.sqlite3_value_bytes(argument)) : 0);
      if (connection.UseUnicode) {
        value.SetWideText(ConvertToUnicodeString(bytes));
      } else {
        value.SetAnsiText(bytes);
      }
      value.NumberText = connection.IsBoundNumberText(bytes);
      break;
    }
    case SQLITE_BLOB: {
      // An empty blob (x'', b'') is a value, as in SQLite: never NULL.
      const int size = api.sqlite3_value_bytes(argument);
      const auto* bytes = static_cast<const uint8_t*>(api.sqlite3_value_blob(argument));
      value.SetNull();
      auto* blob = new TBlob();
      try {
        if (size > 0 && bytes != nullptr) blob->SetBytes(std::vector<uint8_t>(bytes, bytes + size));
      } catch (...) {
        TSharedObject::Free(blob);
        throw;
      }
      value.ValueType = vvBlob;
      TSharedObject::ToVariant(blob, value.Value);
      break;
    }
    default: value.SetNull(); break;
  }
}

// A blob result; an empty one is the empty blob it is (a null pointer would make it NULL).
void ResultBytes(const TSQLite3API& api, sqlite3_context* context, const void* bytes, size_t size) {
  if (size == 0)
    api.sqlite3_result_zeroblob(context, 0);
  else
    api.sqlite3_result_blob(context, bytes, static_cast<int>(size), SQLITE_TRANSIENT);
}

// Whether a text is a whole number beyond 64 bits: a sign and decimal digits that no 64-bit
// integer holds.
template <typename Text>
bool IsWholeBeyond64Bits(const Text& text) {
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() <= sign) return false;
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= sign && (text[i] < '0' || text[i] > '9')) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  int64_t unused;
  return !TryParseIntegerText(narrow, unused);
}

}  // namespace

void ReleaseVirtualConstraintValues(TVirtualConstraint& constraint) { ReleaseItems(constraint); }

namespace {

// Whether an UPDATE of the source leaves the columns it does not set unread and unwritten.
bool KeepsUnchanged(const TVirtualData& data, const TSQLite3API& api) {
  return data.KeepsUnchangedColumns && api.HasNoChange();
}

// Runs a callback body: an exception becomes the table's message and `failure` (or 19 for a
// type-cast error where `typeCastCode` is set). A value error and a change of the source's
// columns are kept to be raised as they are once SQLite returns.
template <class Body>
int Guard(TSQLiteVirtualTable& table, Body&& body, int typeCastCode = 0) noexcept {
  try {
    body();
    return SQLITE_OK;
  } catch (const EVariantTypeCastError& e) {
    table.SetErrorMessage(e.what());
    return typeCastCode != 0 ? typeCastCode : table.GetErrorCode();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const EDataValueError& e) {
    table.SetErrorMessage(e.what());
    table.Module.Connection.SetPendingDataError(std::current_exception(), table.Module.Connection.EncodeText(e.what()));
    return table.GetErrorCode();
  } catch (const EColumnsChanged& e) {
    // Reaches the statement's caller as itself, which prepares the statement again.
    table.SetErrorMessage(e.what());
    table.Module.Connection.SetPendingDataError(std::current_exception(), table.Module.Connection.EncodeText(e.what()));
    return table.GetErrorCode();
  } catch (const std::exception& e) {
    table.SetErrorMessage(e.what());
    return table.GetErrorCode();
  } catch (...) {
    table.SetErrorMessage("Unknown error");
    return table.GetErrorCode();
  }
}

// The calls whose result SQLite ignores and whose error message it never takes (xClose, xCommit,
// xRollback): a failure leaves no message on the table, where it would leak or be taken as the error of
// a later call.
template <class Body>
int Untaken(Body&& body) noexcept {
  try {
    body();
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

// ---- the callbacks ----

int CreateOrConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** vtab,
                    char** error) noexcept {
  auto& module = *static_cast<TSQLiteModule*>(aux);
  TCRVirtualConnection& connection = module.Connection;
  *vtab = nullptr;
  *error = nullptr;
  try {
    if (argc < 3) throw Exception("Invalid virtual table arguments");
    const std::string schema = connection.DecodeText(argv[1]);
    const std::string name = connection.NormalizeName(connection.DecodeText(argv[2]));
    TSQLiteVirtualTable* table = nullptr;
    if (EqualsNoCase(schema, "main")) {
      const std::string defaultSchema = connection.SchemaKey(connection.DefaultSchema);
      TSQLiteVirtualTable* target = connection.FindVirtualTable("main", name);
      table = module.LinkTables.Find("main", name);
      if (target == nullptr) {
        // Another name of a registered table (CreateLinkName) links to it already.
        if (table == nullptr || !table->IsLink())
          throw Exception("Table " + defaultSchema + "." + name + " was not found");
      } else if (table == nullptr || table->Link != target) {
        if (table != nullptr) module.LinkTables.Remove(table);
        module.LinkTables.Add(connection.GetVirtualTableClass().CreateLink(module, "main", name, *target));
        table = module.LinkTables.Items(module.LinkTables.Count() - 1);
      }
    } else {
      const std::string schemaKey = connection.NormalizeName(schema);
      table = module.Tables.Find(schemaKey, name);
      if (table == nullptr) throw Exception("Table " + schemaKey + "." + name + " was not found");
    }
    table->VTab.Owner = table;
    table->Declare();
    *vtab = &table->VTab.Base;
    return SQLITE_OK;
  } catch (const ESQLiteError& e) {
    return e.ErrorCode();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    *error = SQLiteCopy(*connection.API, connection.EncodeText(e.what()));
    return SQLITE_ERROR;
  } catch (...) {
    return SQLITE_ERROR;
  }
}

void CloseIfUnused(TSQLiteVirtualTable& table);

int XBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  bool wasOpen = true;
  const int result = Guard(table, [&] {
    TVirtualData& data = *table.GetData();
    wasOpen = data.IsOpen();
    const TSQLite3API& api = *table.Module.Connection.API;
    data.CheckPrepared();
    if (!data.UseConstraints) return;
    TVirtualConstraint set;
    int32_t argument = 1;
    const std::vector<TSQLiteAffinity>& affinities = data.ColumnAffinities();
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& entry = info->aConstraint[i];
      TVirtualConstraintItem& item = set.Items.emplace_back();
      const uint8_t operation = OperationOf(entry.op);
      // Row-id equality and ranges (=, <, <=, >, >=) reach the source, which may position by
      // them; <> on the row id stays SQLite's.
      const bool inList = entry.iColumn >= 0 && entry.op == SQLITE_INDEX_CONSTRAINT_EQ && api.IsInList(info, i);
      const bool usable = entry.usable && operation != 0 &&
                          (entry.iColumn >= 0 || (entry.iColumn == -1 && operation <= voLessOrEqual)) &&
                          !(data.ListsInOnePass && inList);
      if (!usable) continue;
      const char* collation = api.sqlite3_vtab_collation(info, i);
      const std::string_view collationName = collation != nullptr ? collation : "BINARY";
      // An IN list on a text column in another collation than the column's own (BINARY) may be
      // an OR of terms in different collations that SQLite made one list of under one of them
      // ("s = 'A' OR s COLLATE NOCASE = 'aB'"), and SQLite tests that list, not the OR, on the
      // rows it is given: such a list is left to SQLite, as an index of the column would be.
      if (inList && CollationKindOf(collationName) != vcBinary) {
        const DataType type = data.GetConversionType(entry.iColumn);
        if (IsCharCode(type) || IsMemoCode(type)) continue;
      }
      // An IN list on a TEXT column is left to SQLite too: a term handed to the filter is tested
      // again by SQLite value by value, as "column = value" under the column's affinity, and
      // that is not the list's own comparison where its values come from a column of a numeric
      // type (compared under NUMERIC affinity: '07' is IN (SELECT 7)). Left to SQLite, the whole
      // IN is tested on every row. (A list of constants cannot be told from such a query here.)
      const bool textColumn = entry.iColumn >= 0 && static_cast<size_t>(entry.iColumn) < affinities.size() &&
                              affinities[static_cast<size_t>(entry.iColumn)] == TSQLiteAffinity::Text;
      if (inList && textColumn) continue;
      item.FieldIndex = entry.iColumn >= 0 ? entry.iColumn : kRowIdField;
      item.ArgIndex = argument++;
      item.Operation = operation;
      item.Comparable = entry.iColumn >= 0 && data.SupportsIndexes(entry.iColumn);
      item.Collation = collationName;
      item.CollationKind = CollationKindOf(item.Collation);
      item.VariableOperand = textColumn && !api.HasConstantOperand(info, i);
    }
    if (argument == 1) return;
    double cost = data.GetIndexCost(set);
    for (size_t i = 0; i < set.Items.size(); ++i) {
      const TVirtualConstraintItem& item = set.Items[i];
      if (item.FieldIndex != kUnusableField && item.Comparable && item.Operation >= voEqual &&
          item.Operation <= voLessOrEqual) {
        set.CurrentItem = static_cast<int32_t>(i);
        break;
      }
    }
    // Planning reads no data: a local index is only marked; the first filter builds it.
    if (set.CurrentItem >= 0) data.PlanLocalIndex(set);
    const bool localIndex = set.LocalIndex != -1;
    // Without SQLite's conversions of the arguments (ReadOperand) a term may pass records SQLite
    // would not keep: SQLite then tests every term.
    const bool exactOperands = api.HasValueCopies();
    for (int i = 0; i < info->nConstraint; ++i) {
      const TVirtualConstraintItem& item = set.Items[static_cast<size_t>(i)];
      info->aConstraintUsage[i].argvIndex = item.ArgIndex;
      // A term whose comparison is not known here (VariableOperand) is tested again by SQLite.
      info->aConstraintUsage[i].omit =
          localIndex && exactOperands && item.ArgIndex > 0 && !item.VariableOperand && data.IsExactTerm(item) ? 1 : 0;
    }
    if (!localIndex) cost *= 100;
    info->estimatedCost = cost;
    int32_t plan = data.FindConstraintSet(set) + 1;
    if (plan == 0) plan = data.AddConstraintSet(set);
    info->idxNum = plan;
    // The plan travels with SQLite's plan itself, so that a filter never reads another plan's
    // terms after the stored sets were cleared.
    info->idxStr = SQLiteCopy(api, EncodeVirtualPlan(set));
    if (info->idxStr == nullptr) throw std::bad_alloc();
    info->needToFreeIdxStr = 1;
  });
  // Planning may open the storage (to read the fields and the tags) but reads no record: a source
  // that closes when unused lets it go again unless a scan reads it. A plan that never runs (a
  // WHERE that SQLite finds false) opens no cursor whose end would close it, and would keep
  // other programs from writing the table.
  const int closed = wasOpen ? SQLITE_OK : Guard(table, [&] { CloseIfUnused(table); });
  return result != SQLITE_OK ? result : closed;
}

int XDisconnect(sqlite3_vtab*) noexcept { return SQLITE_OK; }

int XDestroy(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  return Guard(table, [&] {
    if (!table.IsLink()) table.Data->Close();
  });
}

int XOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** cursor) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  *cursor = nullptr;
  return Guard(table, [&] {
    std::unique_ptr<TSQLiteVirtualTableCursor> made = table.CreateCursor();
    TSQLiteVirtualTableCursor* raw = made.get();
    raw->VTabCursor.Base.pVtab = &table.VTab.Base;
    raw->VTabCursor.Owner = raw;
    table.Cursors.Add(std::move(made));
    *cursor = &raw->VTabCursor.Base;
  });
}

int XClose(sqlite3_vtab_cursor* vtabCursor) noexcept {
  TSQLiteVirtualTableCursor& cursor = TSQLiteVirtualTableCursor::Of(vtabCursor);
  TSQLiteVirtualTable& table = cursor.Table;
  int result = Untaken([&] { cursor.Close(); });
  TVirtualData* data = table.GetData();
  table.Registered().PositionedCursor = nullptr;
  table.Cursors.Remove(&cursor);
  // The storage is released when no cursor of any table over the source is left.
  const int closed = Untaken([&] {
    if (table.Module.CursorCount(data) > 0) return;
    if (data->CloseWhenUnused) {
      data->CloseUnused();
    } else {
      data->LastCursorClosed();
    }
  });
  return result != SQLITE_OK ? result : closed;
}

int XFilter(sqlite3_vtab_cursor* vtabCursor, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) noexcept {
  TSQLiteVirtualTableCursor& cursor = TSQLiteVirtualTableCursor::Of(vtabCursor);
  return Guard(
      cursor.Table,
      [&] {
        ReleaseItems(cursor.Constraint);
        cursor.Constraint = TVirtualConstraint();
        cursor.RowId = -1;
        if (idxNum != 0 && (idxStr == nullptr || !DecodeVirtualPlan(idxStr, cursor.Constraint)))
          throw Exception("Invalid virtual table plan");
        if (static_cast<size_t>(argc) != cursor.Constraint.Items.size())
          throw Exception("Invalid virtual table plan");
        cursor.AttachData();
        for (int j = 0; j < argc; ++j) cursor.ReadOperand(argv[j], cursor.Constraint.Items[static_cast<size_t>(j)]);
        TVirtualConstraint& set = cursor.Constraint;
        if (!set.Items.empty() && (set.CurrentItem < 0 || set.CurrentItem >= static_cast<int32_t>(set.Items.size())))
          set.CurrentItem = 0;
        cursor.Search();
      },
      SQLITE_CONSTRAINT);
}

int XNext(sqlite3_vtab_cursor* vtabCursor) noexcept {
  TSQLiteVirtualTableCursor& cursor = TSQLiteVirtualTableCursor::Of(vtabCursor);
  return Guard(cursor.Table, [&] { cursor.Next(); });
}

// Reads only the cursor's row id: it cannot fail.
int XEof(sqlite3_vtab_cursor* vtabCursor) noexcept { return TSQLiteVirtualTableCursor::Of(vtabCursor).Eof() ? 1 : 0; }

int XColumn(sqlite3_vtab_cursor* vtabCursor, sqlite3_context* context, int index) noexcept {
  TSQLiteVirtualTableCursor& cursor = TSQLiteVirtualTableCursor::Of(vtabCursor);
  return Guard(cursor.Table, [&] { cursor.ColumnToResult(context, index); });
}

int XRowid(sqlite3_vtab_cursor* vtabCursor, sqlite3_int64* rowId) noexcept {
  *rowId = TSQLiteVirtualTableCursor::Of(vtabCursor).RowId;
  return SQLITE_OK;
}

// Row ids up to this many are remembered per statement (a bit each); beyond, repeats go uncounted.
constexpr int64_t kRememberedRowIds = int64_t{1} << 31;

// Notes that the running statement updated row `rowId` of `table`; a row it updated before is
// counted as a repeat.
void NoteUpdatedRow(TSQLiteVirtualTable& table, TSQLiteConnection& connection, int64_t rowId) {
  if (table.UpdatedSerial != connection.StatementSerial) {
    table.UpdatedSerial = connection.StatementSerial;
    if (table.UpdatedListFull)
      table.UpdatedRows.assign(table.UpdatedRows.size(), false);
    else
      for (const int64_t row : table.UpdatedList) table.UpdatedRows[static_cast<size_t>(row)] = false;
    table.UpdatedList.clear();
    table.UpdatedListFull = false;
  }
  if (rowId < 0 || rowId >= kRememberedRowIds) return;
  const auto at = static_cast<size_t>(rowId);
  if (at >= table.UpdatedRows.size()) table.UpdatedRows.resize(at + 1);
  if (table.UpdatedRows[at]) {
    ++connection.RepeatedRowChanges;
    return;
  }
  table.UpdatedRows[at] = true;
  // Past a word's worth of bits per entry, clearing every bit costs less than the list.
  if (table.UpdatedListFull) return;
  if (table.UpdatedList.size() * 64 >= table.UpdatedRows.size() + 64 * 64) {
    table.UpdatedListFull = true;
    table.UpdatedList.clear();
    return;
  }
  table.UpdatedList.push_back(rowId);
}

int XUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowId) noexcept {
  if (argc < 1) return SQLITE_MISUSE;
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  TCRVirtualConnection& connection = table.Module.Connection;
  TVirtualValues values;
  const int result = Guard(table, [&] {
    TVirtualData& data = *table.GetData();
    const TSQLite3API& api = *connection.API;
    // A source numbers its rows itself: a row id given to an INSERT (REPLACE, INSERT OR IGNORE)
    // or changed by an UPDATE would be dropped while the statement reports success.
    if (argc > 1 && api.sqlite3_value_type(argv[1]) != SQLITE_NULL &&
        (api.sqlite3_value_type(argv[0]) == SQLITE_NULL || api.sqlite3_value_type(argv[1]) != SQLITE_INTEGER ||
         api.sqlite3_value_int64(argv[1]) != api.sqlite3_value_int64(argv[0])))
      throw Exception("A row id cannot be set: the row ids of a table are given by its records");
    data.NoteStatement(connection.StatementSerial);
    table.Registered().PositionedCursor = nullptr;
    TVirtualValue old;
    ReadArgValue(connection, argv[0], old);
    // The storage is opened before positioning: a source that closed it would otherwise
    // position on, and write, a record of nothing.
    data.EnsureOpen();
    int64_t oldRowId = -1;
    if (old.ValueType != vvNull) {
      if (!TryGetRowIdValue(old, oldRowId)) throw Exception("Invalid row id");
      data.SetRecordNo(oldRowId);
    }
    if (argc == 1) {
      old.ChangeKind = ckDeleted;
      values.push_back(std::move(old));
      data.DeleteRecord(values);
      data.DataChanged(values);
      table.Module.ForEachCursor(&data, [&](TSQLiteVirtualTableCursor& cursor) {
        if (cursor.FirstRowId == oldRowId) cursor.FirstRowId = -1;
      });
      *rowId = data.GetRecordId();
    } else {
      // argv[1], the new row id, is the old one or NULL here (refused above otherwise).
      values.resize(static_cast<size_t>(argc - 2));
      const bool keepsUnchanged = old.ValueType != vvNull && KeepsUnchanged(data, *connection.API);
      for (int i = 2; i < argc; ++i) {
        TVirtualValue& value = values[static_cast<size_t>(i - 2)];
        if (keepsUnchanged && connection.API->sqlite3_value_nochange(argv[i]))
          value.ChangeKind = ckUnchanged;
        else
          ReadArgValue(connection, argv[i], value);
      }
      if (old.ValueType == vvNull) {
        data.AppendRecord(values);
        for (TVirtualValue& value : values) value.ChangeKind = ckInserted;
        data.DataChanged(values);
        *rowId = data.GetRecordId();
      } else {
        for (TVirtualValue& value : values)
          if (value.ChangeKind != ckUnchanged) value.ChangeKind = ckUpdated;
        data.UpdateRecord(values);
        data.DataChanged(values);
        NoteUpdatedRow(table.Registered(), connection, oldRowId);
      }
    }
    if (data.CloseAfterWrite && table.Module.CursorCount(&data) == 0) data.Close();
  });
  for (TVirtualValue& value : values) ReleaseBlob(value);
  return result;
}

// After the statement (or batch) that changed the table: a source that closes when unused
// closes now unless a scan still reads it, so other programs may open the files (an INSERT
// has no scan whose end would close them).
void CloseIfUnused(TSQLiteVirtualTable& table) {
  TVirtualData* data = table.GetData();
  if (data->CloseWhenUnused && table.Module.CursorCount(data) == 0) data->CloseUnused();
}

int XBegin(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  return Guard(table, [&] {
    table.Module.Connection.ClearStatementErrorNote();
    table.GetData()->StartTransaction();
  });
}

// Before SQLite commits: a failure here rolls the statement back (one of xCommit would be lost).
int XSync(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  return Guard(table, [&] { table.GetData()->SyncTransaction(); });
}

// The end of a transaction lets go of the source's files also where it failed: held on, they would
// keep other writers out until the next statement.
int XCommit(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  const int committed = Untaken([&] { table.GetData()->CommitTransaction(); });
  const int closed = Untaken([&] { CloseIfUnused(table); });
  return committed != SQLITE_OK ? committed : closed;
}

int XRollback(sqlite3_vtab* vtab) noexcept {
  TSQLiteVirtualTable& table = TSQLiteVirtualTable::Of(vtab);
  const int rolledBack = Untaken([&] {
    // A statement that failed before changing this table leaves the earlier ones' changes.
    table.GetData()->NoteStatement(table.Module.Connection.StatementSerial);
    try {
      table.GetData()->RollbackTransaction();
    } catch (const std::exception& e) {
      // SQLite neither reports nor takes (frees) an error of this call: the failing statement's own
      // error carries it instead.
      table.Module.Connection.AddStatementErrorNote(e.what());
    }
  });
  const int closed = Untaken([&] { CloseIfUnused(table); });
  return rolledBack != SQLITE_OK ? rolledBack : closed;
}

int XFindFunction(sqlite3_vtab*, int, const char*, void (**)(sqlite3_context*, int, sqlite3_value**), void**) noexcept {
  return 0;
}

int XRename(sqlite3_vtab*, const char*) noexcept { return SQLITE_OK; }

int XSavepoint(sqlite3_vtab*, int) noexcept { return SQLITE_OK; }

}  // namespace

// ---- plan text ----------------------------------------------------------------------------

std::string EncodeVirtualPlan(const TVirtualConstraint& constraint) {
  // "L<local index>;C<driving term>;" then per usable term, in argument order,
  // "<field>,<operation>,<collation kind>,<comparable>,<variable operand>,<name length>:<collation name>;".
  int32_t current = -1;
  int32_t position = 0;
  std::string items;
  for (size_t i = 0; i < constraint.Items.size(); ++i) {
    const TVirtualConstraintItem& item = constraint.Items[i];
    if (item.FieldIndex == kUnusableField || item.ArgIndex <= 0) continue;
    if (static_cast<int32_t>(i) == constraint.CurrentItem) current = position;
    ++position;
    items += std::to_string(item.FieldIndex) + ',' + std::to_string(item.Operation) + ',' +
             std::to_string(item.CollationKind) + ',' + (item.Comparable ? '1' : '0') + ',' +
             (item.VariableOperand ? '1' : '0') + ',' + std::to_string(item.Collation.size()) + ':' + item.Collation + ';';
  }
  return 'L' + std::to_string(constraint.LocalIndex) + ";C" + std::to_string(current) + ';' + items;
}

bool DecodeVirtualPlan(std::string_view text, TVirtualConstraint& constraint) {
  constraint = TVirtualConstraint();
  size_t pos = 0;
  // The numbers EncodeVirtualPlan writes: decimal digits (at most 18), a minus sign before them
  // for a negative one, then `end`.
  const auto number = [&](char end, int64_t& value) {
    size_t at = pos;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    const size_t first = at;
    int64_t magnitude = 0;
    while (at < text.size() && at - first < 18 && text[at] >= '0' && text[at] <= '9')
      magnitude = magnitude * 10 + (text[at++] - '0');
    if (at == first || at >= text.size() || text[at] != end) return false;
    value = negative ? -magnitude : magnitude;
    pos = at + 1;
    return true;
  };
  const auto expect = [&](char ch) {
    if (pos >= text.size() || text[pos] != ch) return false;
    ++pos;
    return true;
  };
  int64_t local, current;
  if (!expect('L') || !number(';', local) || !expect('C') || !number(';', current)) return false;
  if (local != -1 && local != kLocalIndexPending) return false;
  constraint.LocalIndex = static_cast<int32_t>(local);
  constraint.CurrentItem = static_cast<int32_t>(current);
  while (pos < text.size()) {
    int64_t field, operation, kind, comparable, variable, length;
    if (!number(',', field) || !number(',', operation) || !number(',', kind) || !number(',', comparable) ||
        !number(',', variable) || !number(':', length))
      return false;
    if (length < 0 || static_cast<size_t>(length) > text.size() - pos) return false;
    TVirtualConstraintItem& item = constraint.Items.emplace_back();
    item.FieldIndex = static_cast<int32_t>(field);
    item.ArgIndex = static_cast<int32_t>(constraint.Items.size());
    item.Operation = static_cast<uint8_t>(operation);
    item.CollationKind = static_cast<uint8_t>(kind);
    item.Comparable = comparable != 0;
    item.VariableOperand = variable != 0;
    item.Collation.assign(text.substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
    if (!expect(';')) return false;
  }
  return true;
}

// ---- TSQLiteVirtualTableCursor ------------------------------------------------------------

TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor(TSQLiteVirtualTable& table)
    : Table(table), api_(table.Module.Connection.API.get()) {}

void TSQLiteVirtualTableCursor::AttachData() {
  Data = Table.GetData();
  columnTypes_ = Data->ColumnTypes();
  columnAffinities_ = Data->ColumnAffinities();
  fmtBcdAsText_ = Table.Module.Connection.EnableFmtBCD;
  keepsUnchanged_ = KeepsUnchanged(*Data, *api_);
}

void TSQLiteVirtualTableCursor::ReadOperand(sqlite3_value* argument, TVirtualConstraintItem& item) {
  TCRVirtualConnection& connection = Table.Module.Connection;
  TVirtualValue& value = item.Value;
  item.ClassOrder = 0;
  const bool column = item.FieldIndex >= 0 && static_cast<size_t>(item.FieldIndex) < columnTypes_.size();
  if (!column && item.FieldIndex != kRowIdField) {
    ReadArgValue(connection, argument, value);
    return;
  }
  // The row id compares as an INTEGER column.
  const TSQLiteAffinity affinity =
      column ? columnAffinities_[static_cast<size_t>(item.FieldIndex)] : TSQLiteAffinity::Integer;
  const TSQLiteClass columnClass = column ? ColumnValueClass(columnTypes_[static_cast<size_t>(item.FieldIndex)]) : scNumber;
  const int type = api_->sqlite3_value_type(argument);
  // Before comparing, SQLite makes numbers text for a TEXT column, and text that reads as a
  // number that number for a numeric one: its own conversions, on a copy of the argument.
  const bool toText = affinity == TSQLiteAffinity::Text && (type == SQLITE_INTEGER || type == SQLITE_FLOAT);
  const bool toNumber = affinity >= TSQLiteAffinity::Numeric && type == SQLITE_TEXT;
  if ((toText || toNumber) && !api_->HasValueCopies()) {
    ReadArgValue(connection, argument, value);
    item.ClassOrder = kClassOrderUnknown;
    return;
  }
  if (toText || toNumber) {
    sqlite3_value* copy = api_->sqlite3_value_dup(argument);
    if (copy == nullptr) throw std::bad_alloc();
    struct Free {
      TSQLite3API& api;
      sqlite3_value* copy;
      ~Free() { api.sqlite3_value_free(copy); }
    } release{*api_, copy};
    if (toText) {
      const auto* text = reinterpret_cast<const char*>(api_->sqlite3_value_text(copy));
      if (text == nullptr) throw std::bad_alloc();
      const std::string_view bytes(text, static_cast<size_t>(api_->sqlite3_value_bytes(copy)));
      if (connection.UseUnicode)
        value.SetWideText(ConvertToUnicodeString(bytes));
      else
        value.SetAnsiText(bytes);
    } else {
      api_->sqlite3_value_numeric_type(copy);
      ReadArgValue(connection, copy, value);
    }
  } else {
    ReadArgValue(connection, argument, value);
  }
  const TSQLiteClass valueClass = ValueClassOf(value.ValueType);
  if (columnClass != scNull && valueClass != scNull && columnClass != valueClass)
    item.ClassOrder = columnClass < valueClass ? -1 : 1;
  if (item.VariableOperand) WidenVariableOperand(type, item);
}

void TSQLiteVirtualTableCursor::WidenVariableOperand(int type, TVirtualConstraintItem& item) {
  // A value that is no constant meets a TEXT column under the column's affinity (the value made
  // text) or, where it comes from a column of a numeric type, under NUMERIC affinity: the
  // column's texts that read as numbers become numbers, below every text. The test keeps what
  // either comparison keeps:
  // - a number: each text of the column may read as a number, equal to it or not: every record
  //   passes;
  // - a text for < and <=: the texts that read as numbers (they start with a blank, a control
  //   character, a sign, a point or a digit: all below ":") are below every text, so the bound
  //   is ":" at least;
  // - a text for =, <>, > and >=: a text that reads as a number is never equal to or above a
  //   text that reads as none (a numeric column's text reads as none, else it would be a
  //   number): the text comparison keeps them all;
  // - but a whole number beyond 64 bits, which numeric columns give as text (no SQLite integer
  //   holds it), reads as a number too: every record passes, as for a number.
  TVirtualValue& value = item.Value;
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT ||
      (value.ValueType == vvAnsiText && IsWholeBeyond64Bits(value.AsAnsiString)) ||
      (value.ValueType == vvWideText && IsWholeBeyond64Bits(value.AsWideString))) {
    item.ClassOrder = kClassOrderUnknown;
    return;
  }
  if (item.Operation != voLess && item.Operation != voLessOrEqual) return;
  if (value.ValueType == vvWideText) {
    if (value.AsWideString.empty() || value.AsWideString[0] < u':') value.SetWideText(u":");
  } else if (value.ValueType == vvAnsiText) {
    if (value.AsAnsiString.empty() || static_cast<unsigned char>(value.AsAnsiString[0]) < ':') value.SetAnsiText(":");
  }
}

void TSQLiteVirtualTableCursor::Search() {
  Table.Registered().PositionedCursor = nullptr;
  Data->PrepareSearch(Constraint);
  RowId = Data->FindRecord(&Constraint);
  FirstRowId = RowId;
}

void TSQLiteVirtualTableCursor::Close() {
  if (Data != nullptr && FirstRowId != -1) {
    Table.Registered().PositionedCursor = nullptr;
    Data->SetRecordNo(FirstRowId);
  }
  ReleaseItems(Constraint);
  DetachData();
}

void TSQLiteVirtualTableCursor::Next() {
  Table.Registered().PositionedCursor = nullptr;
  RowId = Data->NextRecord(RowId, &Constraint);
}

void TSQLiteVirtualTableCursor::PositionOnRow() {
  // The source is positioned once per row, at its first column.
  TSQLiteVirtualTable& owner = Table.Registered();
  if (owner.PositionedCursor == this && owner.PositionedRowId == RowId) return;
  Data->SetRecordNo(RowId);
  owner.PositionedCursor = this;
  owner.PositionedRowId = RowId;
}

void TSQLiteVirtualTableCursor::ColumnToResult(sqlite3_context* context, int32_t index) {
  if (Data == nullptr || RowId == -1) {
    api_->sqlite3_result_null(context);
    return;
  }
  // A column an UPDATE does not set is left without a result: xUpdate then sees it unchanged.
  if (keepsUnchanged_ && api_->sqlite3_vtab_nochange(context)) return;
  PositionOnRow();
  const DataType dataType = index >= 0 && static_cast<size_t>(index) < columnTypes_.size()
                                ? columnTypes_[static_cast<size_t>(index)]
                                : Data->GetFieldType(index);
  // Byte references, variants, objects, arrays and the types beyond are no SQLite value.
  if (dataType == dtUnknown || dataType == dtBytesByRef || (dataType >= dtVariant && dataType != dtGuid)) {
    api_->sqlite3_result_null(context);
    return;
  }
  const bool asVariant = (dataType >= dtSQLTimeStamp && dataType <= dtSQLTimeStampOffset) ||
                         ((dataType == dtBCD || dataType == dtFmtBCD) && fmtBcdAsText_);
  if (asVariant || !Data->GetTypedValue(index, typed_)) {
    ResultVariant(context, index, dataType);
    return;
  }
  switch (typed_.ValueType) {
    case vvNull: api_->sqlite3_result_null(context); return;
    case vvInteger:
      if (dataType == dtBool) {
        api_->sqlite3_result_int64(context, typed_.AsInt64 != 0 ? 1 : 0);
      } else {
        api_->sqlite3_result_int64(context, typed_.AsInt64);
      }
      return;
    case vvFloat:
      if (dataType >= dtDate && dataType <= dtDateTime) {
        char text[kIsoDateTimeTextSize];
        const size_t length = WriteIsoDateTimeText(dataType, typed_.AsDouble, Data->GetFieldScale(index), text);
        if (length > 0) {
          api_->sqlite3_result_text(context, text, static_cast<int>(length), SQLITE_TRANSIENT);
        } else {
          ResultVariant(context, index, dataType);
        }
        return;
      }
      api_->sqlite3_result_double(context, typed_.AsDouble);
      return;
    case vvAnsiText:
      // A text of as many digits as a number beyond 64 bits, given while a statement writes, is
      // noted: a number column's is that number on its way into another table.
      if (typed_.Bytes.size() >= 19 && Table.Module.Connection.StepWrites)
        Table.Module.Connection.NoteColumnText(typed_.Bytes, !IsTextCode(dataType) && !IsMemoCode(dataType));
      // An empty text is one too (a view without a buffer would make it NULL).
      api_->sqlite3_result_text(context, typed_.Bytes.empty() ? "" : typed_.Bytes.data(),
                                static_cast<int>(typed_.Bytes.size()), SQLITE_TRANSIENT);
      return;
    case vvBlob: ResultBytes(*api_, context, typed_.Bytes.data(), typed_.Bytes.size()); return;
    default: api_->sqlite3_result_null(context); return;
  }
}

void TSQLiteVirtualTableCursor::ResultVariant(sqlite3_context* context, int32_t index, DataType dataType) {
  Variant value;
  bool isNull = false;
  Data->GetValue(value, index, isNull);
  struct Release {
    TVirtualData* data;
    Variant& value;
    ~Release() { data->FreeValue(value); }
  } release{Data, value};
  if (isNull || value.IsNull() || value.IsEmpty()) {
    api_->sqlite3_result_null(context);
    return;
  }
  TSQLiteTypes& types = Table.Module.Connection.GetTypes();
  const auto text = [&](const std::string& bytes) {
    api_->sqlite3_result_text(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  };
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar:
    case dtFixedWideChar:
    case dtGuid:
    case dtMemo:
    case dtWideMemo: textBuffer_ = types.ValueToText(value); text(textBuffer_); return;
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64: api_->sqlite3_result_int64(context, VarToInt64(value)); return;
    case dtBool: api_->sqlite3_result_int64(context, VarToBoolean(value) ? 1 : 0); return;
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency: api_->sqlite3_result_double(context, VarToDouble(value)); return;
    case dtBCD:
    case dtFmtBCD:
      if (fmtBcdAsText_ && VarIsFMTBcd(value)) {
        textBuffer_ = BcdToText(VarToBcd(value));
        text(textBuffer_);
      } else {
        api_->sqlite3_result_double(context, VarToDouble(value));
      }
      return;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      if (value.Type() == varString || value.Type() == varUString || value.Type() == varOleStr) {
        textBuffer_ = types.ValueToText(value);
      } else {
        textBuffer_ = types.DateTimeToText(dataType, Data->GetFieldScale(index), value);
      }
      text(textBuffer_);
      return;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      std::vector<uint8_t> bytes = types.ValueToBytes(value);
      ResultBytes(*api_, context, bytes.data(), bytes.size());
      return;
    }
    default: api_->sqlite3_result_null(context); return;
  }
}

// ---- TSQLiteVirtualTable ------------------------------------------------------------------

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteModule& module, std::string schema, std::string name,
                                         std::unique_ptr<TVirtualData> data)
    : Module(module), SchemaName(std::move(schema)), TableName(std::move(name)), Data(std::move(data)) {
  VTab.Base.pModule = &module.Module;
  VTab.Owner = this;
}

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteModule& module, std::string schema, std::string name,
                                         TSQLiteVirtualTable& target)
    : Module(module), Link(&target), SchemaName(std::move(schema)), TableName(std::move(name)) {
  VTab.Base.pModule = &module.Module;
  VTab.Owner = this;
}

TSQLiteVirtualTable::~TSQLiteVirtualTable() { Cursors.Clear(); }

TVirtualData* TSQLiteVirtualTable::GetData() const { return Link != nullptr ? Link->GetData() : Data.get(); }

std::unique_ptr<TSQLiteVirtualTableCursor> TSQLiteVirtualTable::CreateCursor() {
  return std::make_unique<TSQLiteVirtualTableCursor>(*this);
}

void TSQLiteVirtualTable::SetErrorMessage(std::string_view message) {
  // SQLite takes the message after the callback and frees it; a message not yet taken stays.
  if (VTab.Base.zErrMsg != nullptr) return;
  VTab.Base.zErrMsg = SQLiteCopy(*Module.Connection.API, Module.Connection.EncodeText(message));
}

void TSQLiteVirtualTable::Declare() {
  TCRVirtualConnection& connection = Module.Connection;
  TVirtualData& data = *GetData();
  // A link's target registered under "main" never declared itself: its fields are prepared here.
  if (!IsLink() || !data.FieldsPrepared) data.PrepareFields(connection.TypeNames);
  if (data.FieldDescs.empty()) {
    TVirtualFieldDesc placeholder;
    placeholder.Name = "_id";
    placeholder.DataType = dtWideString;
    placeholder.Length = 24;
    placeholder.IsKey = true;
    data.FieldDescs.push_back(placeholder);
  }
  const std::string declaration = data.GetTableDeclaration();
  if (declaration.empty()) return;
  const std::string text = connection.EncodeText(declaration);
  connection.Check(connection.API->sqlite3_declare_vtab(connection.GetDatabaseHandle(), text.c_str()));
  connection.Check(
      connection.API->sqlite3_vtab_config(connection.GetDatabaseHandle(), SQLITE_VTAB_CONSTRAINT_SUPPORT, 1));
}

// ---- TSQLiteVirtualTableClass, TSQLiteVirtualTables ---------------------------------------

const TSQLiteVirtualTableClass& TSQLiteVirtualTableClass::Instance() {
  static const TSQLiteVirtualTableClass instance;
  return instance;
}

std::unique_ptr<TSQLiteVirtualTable> TSQLiteVirtualTableClass::Create(TSQLiteModule& module, std::string schema,
                                                                      std::string name,
                                                                      std::unique_ptr<TVirtualData> data) const {
  return std::make_unique<TSQLiteVirtualTable>(module, std::move(schema), std::move(name), std::move(data));
}

std::unique_ptr<TSQLiteVirtualTable> TSQLiteVirtualTableClass::CreateLink(TSQLiteModule& module, std::string schema,
                                                                          std::string name,
                                                                          TSQLiteVirtualTable& target) const {
  return std::make_unique<TSQLiteVirtualTable>(module, std::move(schema), std::move(name), target);
}

std::string TSQLiteVirtualTables::KeyOf(std::string_view schema, std::string_view name) {
  std::string key = AsciiUpperCopy(schema);
  key += '\0';
  key += AsciiUpperCopy(name);
  return key;
}

TSQLiteVirtualTable* TSQLiteVirtualTables::Find(std::string_view schema, std::string_view name) const {
  const auto found = byName_.find(KeyOf(schema, name));
  return found != byName_.end() ? found->second.front() : nullptr;
}

void TSQLiteVirtualTables::Notify(TSQLiteVirtualTable* item, ListNotification action) {
  std::string key = KeyOf(item->SchemaName, item->TableName);
  if (action == ListNotification::Added) {
    byName_[std::move(key)].push_back(item);
    return;
  }
  const auto found = byName_.find(key);
  if (found == byName_.end()) return;
  std::vector<TSQLiteVirtualTable*>& named = found->second;
  std::erase(named, item);
  if (named.empty()) byName_.erase(found);
}

// ---- TSQLiteModule ------------------------------------------------------------------------

TSQLiteModule::TSQLiteModule(TCRVirtualConnection& connection, std::string name)
    : Connection(connection), Name(std::move(name)) {
  Module.iVersion = 0;
  Module.xCreate = &CreateOrConnect;
  Module.xConnect = &CreateOrConnect;
  Module.xBestIndex = &XBestIndex;
  Module.xDisconnect = &XDisconnect;
  Module.xDestroy = &XDestroy;
  Module.xOpen = &XOpen;
  Module.xClose = &XClose;
  Module.xFilter = &XFilter;
  Module.xNext = &XNext;
  Module.xEof = &XEof;
  Module.xColumn = &XColumn;
  Module.xRowid = &XRowid;
  Module.xUpdate = &XUpdate;
  Module.xBegin = &XBegin;
  Module.xSync = &XSync;
  Module.xCommit = &XCommit;
  Module.xRollback = &XRollback;
  Module.xFindFunction = &XFindFunction;
  Module.xRename = &XRename;
  Module.xSavepoint = &XSavepoint;
  Module.xRelease = &XSavepoint;
  Module.xRollbackTo = &XSavepoint;
}

TSQLiteModule::~TSQLiteModule() {
  LinkTables.Clear();
  Tables.Clear();
}

void TSQLiteModule::Register() {
  const std::string name = Connection.EncodeText(Name);
  Connection.Check(Connection.API->sqlite3_create_module(Connection.GetDatabaseHandle(), name.c_str(), &Module, this));
}

int32_t TSQLiteModule::CursorCount(const TVirtualData* data) const {
  int32_t count = 0;
  ForEachCursor(data, [&](TSQLiteVirtualTableCursor&) { ++count; });
  return count;
}

}  // namespace zbx
