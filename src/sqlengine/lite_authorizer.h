// The authorizer of a connection's SQLite handle: ATTACH guarded for the page codec, and the statements that leave
// state on the connection noted. Used by the SQLite connection and command.
#pragma once
#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zbx {

// Whether an ATTACH of the file `name` opens it through a VFS other than the page codec's layer: a
// "file:" URI whose VFS, as SQLite reads the URI (LiteUriVfs: "vfs%00x=unix" names "unix"), is
// another than the layer or "memdb" (which holds no file). SQLite would read that file, its journal
// and its WAL around the codec's checks, rolling back a hot journal it cannot read or dropping a WAL.
bool AttachBypassesCodec(std::string_view name);

// The SQL function through which the SQLite command hands the file name of an ATTACH statement to
// the guard: a name that bypasses the codec fails the statement before SQLite opens anything. The
// name goes on to the ATTACH the connection runs (NoteAttachName). Answers its argument.
constexpr const char* kAttachFileFunction = "zbx_attach_file";
void LiteAttachFileFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

// A table a statement reads or changes, as SQLite resolved its name: the table's name and its
// schema (null where SQLite gives none: a table read for no column, unqualified in the text), and
// whether the statement inserts into, updates or deletes from it.
struct TLiteTableUse {
  std::string Table;
  std::string Schema;
  bool SchemaGiven = false;
  bool Changed = false;
};

// What the authorizer of a connection's handle keeps of the connection.
struct TLiteSessionState {
  bool Tracking = false;         // the connection is open: its statements from now on count
  bool OwnStatements = false;    // the connection runs statements of its own, which do not count
  // The SQLite command prepares, or runs its ATTACH (which SQLite prepares again after a schema
  // change): it hands file names to kAttachFileFunction.
  bool CommandPrepares = false;
  // A statement that counts attached or detached a database, set a PRAGMA, made a temporary
  // object, wrote statistics or loaded an extension; or a function or collation was registered or
  // removed, or a setting of the handle changed. The connection no longer is as its open left it.
  bool Changed = false;
  std::string Refusal;            // why the authorizer refused the last statement it refused
  bool RefusalIsMessage = false;  // Refusal is the whole message (Refuse's), not a note to SQLite's
  bool LoadsExtensions = false;   // the handle may load extensions: a call of load_extension counts
  // The connection's own refusals, asked for every action of a statement that is not the
  // connection's own (the authorizer's arguments): why the statement is refused, or nothing.
  std::function<std::string(int action, const char* first, const char* second, const char* schema)> Refuse;
  // While set, the tables that the statements being prepared read, insert into, update or delete
  // from go here, each once.
  std::vector<TLiteTableUse>* TableUses = nullptr;

  // The connection's own work (its open too) changed the handle's functions, collations, modules,
  // limits or busy handling: what its open left is to be noted again (the connection's
  // HandleSettings), against which a pool compares the handle at give-back.
  bool OwnSettingsChanged = false;
  // While Probing, the authorizer only notes that it was called (AuthorizerHeard): the connection
  // asks whether its authorizer is still the handle's.
  mutable bool Probing = false;
  mutable bool AuthorizerHeard = false;

  void NoteChange() {
    if (Tracking && !OwnStatements) Changed = true;
  }
  // A change of the handle through the connection's entry-point table.
  void NoteHandleChange() {
    if (Tracking && !OwnStatements) {
      Changed = true;
    } else {
      OwnSettingsChanged = true;
    }
  }
};

// Makes the authorizer of `db` the one that:
// - refuses (SQLITE_DENY, "not authorized") an ATTACH whose file name bypasses the codec, and one
//   whose file name is no literal (known only when it runs) unless the SQLite command prepares it;
// - refuses what state.Refuse refuses;
// - notes in `state` ATTACH, DETACH, PRAGMA with a value (but those that only report: table_info,
//   integrity_check and the like), the creation of temporary tables, indexes, views, triggers
//   and virtual tables, ANALYZE and writes to the statistics tables (sqlite_stat*), which SQLite
//   plans by, and calls of load_extension where the handle may load extensions;
// - records the tables used in state.TableUses while it is set.
// SQLite calls it while statements are prepared; `state` must outlive the handle's statements.
int InstallLiteAuthorizer(sqlite3* db, TLiteSessionState* state);

}  // namespace zbx
