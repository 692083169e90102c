// The code of dbf_statement.h: executing DBF statements (CREATE TABLE and the table-side DDL) through their host.
// Used by the DBF connection and its command.
#include "dbf/dbf_statement.h"

#include <sys/stat.h>

#include "dbf/dbf_format_detection.h"
#include "dbf/dbf_table_classes.h"
#include "foundation/ascii_text.h"
#include "platform/case_map.h"
#include "platform/file_switch.h"
#include "platform/file_system.h"

namespace zbx {
namespace {

// A name that could reach outside the folder.
bool NameReachesOutside(std::string_view name) {
  return name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

// A name whose file no statement would find as a table: a "." anywhere but in a last ".dbf"
// after a name without one ("x.y" would write the file x.y, ".dbf" a hidden file).
bool NameMakesNoTable(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  return dot == 0 || name.size() - dot != 4 || !EqualsNoCase(name.substr(dot), ".dbf");
}

std::string WithExtension(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".DBF" : name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The statement's name in a message.
const char* StatementName(const TDBFStatement& s) {
  switch (s.Kind) {
    case dskPack: return "PACK";
    case dskZap: return "ZAP";
    case dskReindex: return "REINDEX";
    case dskAlterTable: return "ALTER TABLE";
    case dskCreateIndex: return "CREATE INDEX";
    case dskDropIndex: return "DROP INDEX";
    default: return "DROP TABLE";
  }
}

// Registers a table again once a statement took effect on it. Another program may hold the new
// files by now; the statement succeeded all the same, and the table registers when a later
// statement names it.
void RegisterAfterwards(IDBFStatementHost& host, const std::string& plain) {
  try {
    host.RegisterTable(plain);
  } catch (const std::exception&) {
  }
}

TDBFTableOptions DDLOptions(const TDBFStatementSettings& settings) {
  TDBFTableOptions options = settings.Options;
  options.ConnectMode = cmExclusive;
  options.IndexOnReading = ikNative;
  options.IgnoreDataErrors = false;
  options.IgnoreMetadataErrors = false;
  options.IgnoreBrokenTables = false;
  return options;
}

// Adds `note` to the message of the error about to be raised again.
// The note follows the error's text as a sentence of its own (the system's texts end without a
// full stop).
void AddNote(Exception& e, const std::string& note) {
  std::string message = e.Message();
  if (!message.empty() && message.back() != '.') message += '.';
  e.SetMessage(message + note);
}
// The notes of a statement that did not take effect.
constexpr const char* kNoTableCreated = " The statement did not take effect; no table was created.";
constexpr const char* kFilesAsTheyWere = " The statement did not take effect; the table's files are as they were.";

// Runs `change`, whose I/O error then says what it left: `tookEffect` after a switch that could not
// complete (its marker completes it later), `didNot` after any other.
template <class Change>
void SayingWhatItLeft(Change&& change, const char* tookEffect, const char* didNot) {
  try {
    change();
  } catch (platform::EFileSwitchIncomplete& e) {
    AddNote(e, tookEffect);
    throw;
  } catch (EOSError& e) {
    AddNote(e, didNot);
    throw;
  }
}

void CreateTable(const TDBFStatement& s, const TDBFStatementSettings& settings, IDBFStatementHost& host) {
  const std::string plain = s.PlainTableName();
  if (NameReachesOutside(plain) || plain == ".") throw Exception("Invalid table name \"" + plain + "\"");
  if (NameMakesNoTable(plain))
    throw Exception("Invalid table name \"" + plain + "\": a table name holds no \".\" (its file is the name with " +
                    "the extension .DBF)");
  std::string cased = plain;
  if (settings.Options.IdentifierCase == icLower)
    cased = platform::LowerCaseUtf8(plain);
  else if (settings.Options.IdentifierCase == icUpper)
    cased = platform::UpperCaseUtf8(plain);
  struct stat st;
  if (!FindTableFile(settings.Folder, plain).empty() ||
      ::lstat(platform::JoinPath(settings.Folder, WithExtension(cased)).c_str(), &st) == 0) {
    if (s.Kind == dskCreateTableIfNotExists || s.IfNotExists) return;
    throw Exception("Table \"" + s.TableName + "\" already exists");
  }
  std::unique_ptr<TDBFDBase> table = DBFClassForFormat(settings.Format).Create(settings.Folder, plain, settings.Format);
  table->SetOptions(DDLOptions(settings));
  TTableMembers members = s.Members;
  if (s.Kind == dskCreateTableAsSelect) table->FitQueryColumns(members, host.OpenQuery(s.SelectText));
  SayingWhatItLeft([&] { table->CreateTable(plain, members); },
                   " The statement took effect; the files it could not switch in are switched in by the next "
                   "statement that names the table.",
                   kNoTableCreated);
  if (s.Kind == dskCreateTableAsSelect) {
    // A query that fails part-way leaves no table behind; a table that cannot be removed again
    // is named in the error.
    try {
      table->AppendFromRecordSet(host.OpenQuery(s.SelectText));
    } catch (std::exception& failed) {
      std::string kept;
      try {
        table->DropTable();
      } catch (const platform::EFileSwitchIncomplete&) {
        // Removed by the next statement that names the table.
      } catch (const std::exception& e) {
        kept = e.what();
      }
      if (kept.empty()) {
        if (auto* os = dynamic_cast<EOSError*>(&failed)) AddNote(*os, kNoTableCreated);
        throw;
      }
      throw Exception(std::string(failed.what()) + " The table " + table->GetFileName() +
                      " was created with the rows before the error and could not be removed: " + kept);
    } catch (...) {
      try {
        table->DropTable();
      } catch (...) {
      }
      throw;
    }
  }
  table->Close();
  if (settings.ConnectMode != cmUnsafe) RegisterAfterwards(host, plain);
}

void RewriteTable(const TDBFStatement& s, TDBFDBase* table) {
  switch (s.Kind) {
    case dskPack: table->Pack(s.PackMemo, s.PackDbf); break;
    case dskZap: table->Zap(); break;
    case dskReindex: table->Reindex(); break;
    case dskAlterTable:
      if (s.AlterAction == daAdd)
        table->AddColumn(s.Members);
      else if (s.AlterAction == daDrop)
        table->DropColumn(s.Members);
      else if (s.AlterAction == daAlter)
        table->AlterColumn(s.Members);
      break;
    case dskCreateIndex: table->CreateIndex(s.Members); break;
    case dskDropIndex: table->DropIndex(s.Members); break;
    default: break;
  }
}

// Runs a statement other than CREATE TABLE on an open table object. A rewrite's I/O error says
// what it left: the old files, or (once its switch took effect) the new ones, in place or
// completed by the next open.
void RunOnTable(const TDBFStatement& s, TDBFDBase* table) {
  table->Reopen(false, false);
  table->RemoveLeftovers(true);
  if (s.Kind == dskDropTable || s.Kind == dskDropTableIfExists) {
    SayingWhatItLeft([&] { table->DropTable(); },
                     " The statement took effect; the files it could not remove are removed by the next statement "
                     "that names the table.",
                     kFilesAsTheyWere);
    return;
  }
  SayingWhatItLeft([&] { RewriteTable(s, table); },
                   " The statement took effect; the files it could not switch in are switched in by the next open "
                   "of the table.",
                   kFilesAsTheyWere);
}

}  // namespace

std::string FindTableFile(const std::string& folder, const std::string& plainName) {
  if (NameReachesOutside(plainName)) return {};
  std::vector<std::string> names = FindTableFileNames(folder, WithExtension(plainName));
  if (names.empty()) return {};
  try {
    return platform::ResolveNameInFolder(folder, names.front());
  } catch (const std::exception&) {
    return {};
  }
}

void ExecuteDBFStatement(const TDBFStatement& s, const TDBFStatementSettings& settings, IDBFStatementHost& host) {
  if (s.Kind >= dskCreateTable && s.Kind <= dskCreateTableAsSelect) {
    CreateTable(s, settings, host);
    return;
  }
  if (s.Kind < dskDropTable || s.Kind > dskDropIndex) return;
  const std::string plain = s.PlainTableName();
  const std::string path = FindTableFile(settings.Folder, plain);
  if (path.empty()) {
    if (s.Kind == dskDropTableIfExists) return;
    throw Exception("Table \"" + s.TableName + "\" not found");
  }
  const bool drops = s.Kind == dskDropTable || s.Kind == dskDropTableIfExists;
  // A table the host holds exclusively: the statement runs on that hold, since a second open
  // would be refused and letting go first would let another program in.
  if (std::unique_ptr<TDBFDBase> table = host.TakeHeldTable(plain)) {
    const TDBFTableOptions kept = table->GetOptions();
    const bool logged = table->HoldsTransactionChanges();
    const uint32_t rewrites = table->GetRewriteCount();
    table->SetOptions(DDLOptions(settings));
    auto giveBack = [&](bool dropped) {
      if (!dropped && logged && table->GetRewriteCount() != rewrites)
        host.NoteUndoLogEnded(table->GetFileName(), StatementName(s));
      if (dropped) return;
      table->SetOptions(kept);
      host.ReturnHeldTable(plain, std::move(table));
    };
    try {
      RunOnTable(s, table.get());
    } catch (const std::exception& e) {
      try {
        // A DROP TABLE that did not take effect keeps the hold too.
        giveBack(drops && dynamic_cast<const platform::EFileSwitchIncomplete*>(&e) != nullptr);
      } catch (const std::exception&) {
        // The statement's error is the one to report; the table registers again when next named.
      }
      throw;
    }
    try {
      giveBack(drops);
    } catch (const std::exception&) {
      // The statement took effect; the table registers again when next named.
    }
    return;
  }
  TDBFFormat layout = settings.Format;
  const TDBFFormat format = host.TableFormat(path, settings.Format, layout);
  // The registered table (its undo log with it) stays until the statement takes effect.
  const bool logged = host.LetGoOfTable(plain);
  std::unique_ptr<TDBFDBase> table = DBFClassForFormat(format).Create(settings.Folder, BaseName(path), layout);
  table->SetOptions(DDLOptions(settings));
  // An exclusive connection keeps a table that a statement named to itself until it closes, whether the
  // statement succeeded or not: the object goes to the host with its files still open.
  const auto handOver = [&] {
    if (settings.ConnectMode != cmExclusive || drops || !table || !table->HoldsTableFile()) return false;
    table->SetOptions(settings.Options);
    try {
      host.ReturnHeldTable(plain, std::move(table));
    } catch (const std::exception&) {
      // The table registers again when next named.
    }
    return true;
  };
  // Once the files were switched or removed, the SQL engine takes the table anew, whatever the
  // outcome and the connect mode: a statement prepared before (an executemany under way) finds it.
  auto tookEffect = [&] {
    const bool rewritten = table->GetRewriteCount() != 0;
    if (!drops && !rewritten) return false;
    const std::string fileName = table->GetFileName();
    std::unique_ptr<TDBFDBase> kept;
    if (settings.ConnectMode == cmExclusive && !drops && table->HoldsTableFile()) kept = std::move(table);
    table.reset();
    if (logged && rewritten) host.NoteUndoLogEnded(fileName, StatementName(s));
    try {
      host.ForgetTable(plain);
    } catch (const std::exception&) {
      // The statement took effect; its table object finds the new files at its next open.
    }
    table = std::move(kept);
    if (!handOver() && !drops) RegisterAfterwards(host, plain);
    return true;
  };
  try {
    table->Open();
    RunOnTable(s, table.get());
  } catch (const platform::EFileSwitchIncomplete&) {
    tookEffect();
    throw;
  } catch (const std::exception&) {
    handOver();
    throw;
  }
  if (settings.ConnectMode == cmExclusive && !drops) {
    if (!tookEffect()) handOver();
    return;
  }
  if (!drops) table->Close();
  tookEffect();
}

bool RunDBFStatement(std::string_view sql, const TDBFStatementSettings& settings, IDBFStatementHost& host) {
  TDBFStatement statement;
  if (!ParseDBFStatement(sql, host, statement)) return false;
  ExecuteDBFStatement(statement, settings, host);
  return true;
}

TDBFFormat IDBFStatementHost::TableFormat(const std::string& path, TDBFFormat configured, TDBFFormat& layout) {
  return DetectDBFFormat(path, configured, layout);
}

// ---- the folder's tables without an SQL engine ----

std::unique_ptr<TDBFDBase> TDBFFolderHost::OpenTable(const std::string& table) {
  const std::string path = FindTableFile(settings_.Folder, table);
  if (path.empty()) throw Exception("Table " + table + " not found");
  TDBFFormat layout = settings_.Format;
  const TDBFFormat format = TableFormat(path, settings_.Format, layout);
  std::unique_ptr<TDBFDBase> object = DBFClassForFormat(format).Create(settings_.Folder, BaseName(path), layout);
  TDBFTableOptions options = settings_.Options;
  if (options.ConnectMode == cmExclusive) options.ConnectMode = cmShared;
  object->SetOptions(options);
  object->Open();
  return object;
}

int32_t TDBFFolderHost::FieldCount(const std::string& table) {
  std::unique_ptr<TDBFDBase> object = OpenTable(table);
  return object->FieldCount() - (object->GetNullFlagsField() >= 0 ? 1 : 0);
}

int32_t TDBFFolderHost::FieldNumber(const std::string& table, const std::string& field) {
  std::unique_ptr<TDBFDBase> object = OpenTable(table);
  int32_t number = object->FindField(field);
  return number == object->GetNullFlagsField() ? -1 : number;
}

void TDBFFolderHost::DescribeQuery(const std::string& select, TTableMembers& members) {
  throw Exception("CREATE TABLE ... AS SELECT needs a connection: " + select);
}

TDBFRowSource TDBFFolderHost::OpenQuery(const std::string& select) {
  throw Exception("CREATE TABLE ... AS SELECT needs a connection: " + select);
}

}  // namespace zbx
