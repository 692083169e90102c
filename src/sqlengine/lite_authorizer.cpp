// The code of lite_authorizer.h: the authorizer of a connection's SQLite handle. Used by the SQLite connection and
// command.
#include "sqlengine/lite_authorizer.h"

#include <optional>
#include <string>

#include "foundation/ascii_text.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_uri.h"

namespace zbx {
namespace {

// Used both as the authorizer's note when it refuses an ATTACH and as the error
// LiteAttachFileFunction raises, so a bypassing name reads alike whichever way it is caught.
constexpr const char* kBypassText =
    "The database cannot be attached through another VFS (\"vfs=\" in its URI): that VFS would bypass the "
    "page codec, which keeps the journal and WAL of an encrypted file from being rolled back or dropped";

// Set when SQLite hands the authorizer a null file name for an ATTACH, which the header describes
// as a name that is no literal and known only when the statement runs.
constexpr const char* kNoLiteralText =
    "An ATTACH run on the connection's handle names its file by a text literal, which the page codec's guard "
    "reads before the statement runs";

// The pragmas that take a value only to say what to report or check; they leave nothing on the
// connection.
bool ReportingPragma(std::string_view name) {
  static constexpr const char* kNames[] = {"table_info",   "table_xinfo",       "table_list",      "index_info",
                                           "index_xinfo",  "index_list",        "foreign_key_list", "foreign_key_check",
                                           "integrity_check", "quick_check",    "wal_checkpoint",  "incremental_vacuum",
                                           "optimize"};
  for (const char* known : kNames)
    if (EqualsNoCase(name, known)) return true;
  return false;
}

// Entries merge on table, on whether a schema was given and on schema text, so a null schema and
// an empty one stay apart; Changed only ever turns on, so a read of main.t then an update of
// main.t leaves one entry with Changed true.
void NoteTableUse(std::vector<TLiteTableUse>& uses, const char* table, const char* schema, bool changed) {
  const std::string_view schemaText = schema != nullptr ? schema : "";
  for (TLiteTableUse& use : uses)
    if (use.Table == table && use.SchemaGiven == (schema != nullptr) && use.Schema == schemaText) {
      use.Changed = use.Changed || changed;
      return;
    }
  // An allocation failure here throws; Authorize catches it and denies the statement.
  uses.push_back(TLiteTableUse{table, std::string(schemaText), schema != nullptr, changed});
}

// The steps run in order (probe, table uses, the connection's refusals, the codec guard and change
// notes), and a denial at any step skips the rest.
int Authorize(void* data, int action, const char* first, const char* second, const char* schema, const char*) {
  auto& state = *static_cast<TLiteSessionState*>(data);
  // While probing nothing is recorded or refused, so the probing statement leaves no trace on the
  // connection.
  if (state.Probing) {
    state.AuthorizerHeard = true;
    return SQLITE_OK;
  }
  // Only row actions with a table name are recorded; for them `first` is the table and `schema`
  // its schema.
  if (state.TableUses != nullptr && first != nullptr &&
      (action == SQLITE_READ || action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)) {
    try {
      NoteTableUse(*state.TableUses, first, schema, action != SQLITE_READ);
    } catch (...) {
      return SQLITE_DENY;
    }
  }
  // Statements the connection runs for itself are not offered to Refuse; a non-empty answer
  // becomes the whole message.
  if (state.Refuse && !state.OwnStatements) {
    try {
      std::string refusal = state.Refuse(action, first, second, schema);
      if (!refusal.empty()) {
        state.Refusal = std::move(refusal);
        state.RefusalIsMessage = true;
        return SQLITE_DENY;
      }
    } catch (...) {
      // An exception from Refuse refuses the statement rather than crossing into SQLite's C code;
      // Refusal is left as it was.
      return SQLITE_DENY;
    }
  }
  switch (action) {
    case SQLITE_ATTACH:
      // Only the SQLite command may prepare such an ATTACH, because it wraps the name in
      // kAttachFileFunction, which checks it when the statement runs.
      if (first == nullptr && !state.CommandPrepares) {
        state.Refusal = kNoLiteralText;
        state.RefusalIsMessage = false;
        return SQLITE_DENY;
      }
      // A literal name is checked now, before SQLite opens anything.
      if (first != nullptr && AttachBypassesCodec(first)) {
        state.Refusal = kBypassText;
        state.RefusalIsMessage = false;
        return SQLITE_DENY;
      }
      // An allowed ATTACH still changes the connection's set of schemas.
      state.NoteChange();
      break;
    case SQLITE_DETACH:
      // Also a schema of the connection's own whose name is known only when the statement runs.
      state.NoteChange();
      break;
    case SQLITE_PRAGMA:
      if (second != nullptr && first != nullptr && !ReportingPragma(first)) state.NoteChange();
      break;
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      state.NoteChange();
      break;
    case SQLITE_CREATE_VTABLE:
      // Only a virtual table made in temp counts, as with the other temporary objects.
      if (schema != nullptr && EqualsNoCase(schema, "temp")) state.NoteChange();
      break;
    case SQLITE_ANALYZE:
      // Statistics SQLite plans the next user's queries by (ANALYZE makes their table, also
      // where it finds no table of its own to analyze).
      state.NoteChange();
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
      // The prefix is checked from offset 0 in any case, so sqlite_stat1 and sqlite_stat4 both
      // count, as ANALYZE does.
      if (first != nullptr && StartsNoCase(first, 0, "sqlite_stat")) state.NoteChange();
      break;
    case SQLITE_FUNCTION:
      // For SQLITE_FUNCTION `second` is the function's name; the call counts only where the handle
      // may load extensions.
      if (state.LoadsExtensions && second != nullptr && EqualsNoCase(second, "load_extension")) state.NoteChange();
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

}  // namespace

// A name whose URI gives no VFS, or an empty one, does not count; file:a.db?vfs=unix does, while
// file:a.db?vfs=memdb does not.
bool AttachBypassesCodec(std::string_view name) {
  const std::optional<std::string> vfs = LiteUriVfs(name);
  return vfs && !vfs->empty() && *vfs != kCodecVfsName && *vfs != "memdb";
}

// Runs while the ATTACH executes, so a name computed by an expression is checked here; a bypassing
// name fails the statement with kBypassText, and any other name is recorded on the handle.
void LiteAttachFileFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  try {
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // A NULL argument is checked as the empty text.
    const std::string_view text(name != nullptr ? name : "", name != nullptr ? sqlite3_value_bytes(argv[0]) : 0);
    if (AttachBypassesCodec(text)) {
      sqlite3_result_error(context, kBypassText, -1);
      return;
    }
    NoteAttachName(sqlite3_context_db_handle(context), text);
    // The argument itself is the result, so the ATTACH receives exactly the value it passed in.
    sqlite3_result_value(context, argv[0]);
  } catch (...) {
    // Any exception, such as one from recording the name, is reported to SQLite as out of memory.
    sqlite3_result_error_nomem(context);
  }
}

// Answers sqlite3_set_authorizer's result code; installing replaces whatever authorizer the handle
// had.
int InstallLiteAuthorizer(sqlite3* db, TLiteSessionState* state) {
  return sqlite3_set_authorizer(db, Authorize, state);
}

}  // namespace zbx
