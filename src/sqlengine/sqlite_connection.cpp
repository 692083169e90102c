// The code of sqlite_connection.h: the SQLite connection: one database handle. Used by the SQL engine and the DBF
// engine.
#include "sqlengine/sqlite_connection.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/lexem_list.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "platform/secure_wipe.h"
#include "sqlengine/lite_codec.h"
#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_collation.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/lite_type_map.h"
#include "sqlengine/lite_uri.h"
#include "sqlengine/sqlite_command.h"
#include "sqlengine/sqlite_info.h"
#include "sqlengine/sqlite_loader.h"
#include "sqlengine/sqlite_meta_data.h"
#include "sqlengine/sqlite_record_set.h"
#include "sqlengine/sqlite_transaction.h"

namespace zbx {
namespace {

constexpr const char* kLockingModes[] = {"NORMAL", "EXCLUSIVE"};
constexpr const char* kSynchronousModes[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
constexpr const char* kJournalModes[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
constexpr uint8_t kJournalModeUnchanged = 6;
// A file the codec does not reach (another VFS named in the URI) would be written in plain.
constexpr const char* kNotThroughCodecText =
    "The database file cannot be encrypted: it is not opened through the page codec";

// A mode code of a property: 0..`last`, anything else the range error.
uint8_t ModeValue(const Variant& value, uint8_t last) {
  const uint8_t mode = PropByte(value);
  if (mode > last) throw ERangeError("Range check error");
  return mode;
}

// Sets a field of a setting that the open handle does not take (its commands' formats and types,
// the key text it answers, what the next connect opens), noting a change of its value in `session`
// (an open connection's): the next user of a pooled connection would work with it.
template <class T>
void SetSetting(T& field, const Variant& value, TLiteSessionState& session) {
  const T before = field;
  SetPropField(field, value);
  if (field != before) session.NoteChange();
}

}  // namespace

// ---- TSQLiteConnectionClass ----------------------------------------------------------------

const TSQLiteConnectionClass& TSQLiteConnectionClass::Instance() {
  static const TSQLiteConnectionClass instance;
  return instance;
}

std::unique_ptr<TCRConnection> TSQLiteConnectionClass::Create() const { return Construct<TSQLiteConnection>(); }

const TCRCommandClass& TSQLiteConnectionClass::GetCommandClass() const { return TSQLiteCommandClass::Instance(); }

const TCRRecordSetClass& TSQLiteConnectionClass::GetRecordSetClass() const { return TSQLiteRecordSetClass::Instance(); }

const TCRMetaDataClass& TSQLiteConnectionClass::GetMetaDataClass() const { return TSQLiteMetaDataClass::Instance(); }

TCRTransactionClass TSQLiteConnectionClass::GetTransactionClass() const {
  return &TransactionClassOf<TSQLiteTransaction>;
}

const TCRLoaderClass& TSQLiteConnectionClass::GetLoaderClass() const { return TSQLiteLoaderClass::Instance(); }

TCRMapRulesClass TSQLiteConnectionClass::GetMapRulesClass() const { return &MapRulesClassOf<TLiteMapRules>; }

// ---- TSQLiteConnection ---------------------------------------------------------------------

TSQLiteConnection::TSQLiteConnection(CreateKey key) : TCRConnection(key), API(std::make_unique<TSQLite3API>()) {}

TSQLiteConnection::~TSQLiteConnection() {
  CloseForDestruction();
  // Commands that outlive the connection no longer reach it from their destructors.
  for (TSQLiteCommand* command : commands_) command->ForgetConnection();
  commands_.clear();
  CollationManager.reset();
  FunctionManager.reset();
  Types.reset();
  API.reset();
}

TSQLiteTypesClass TSQLiteConnection::GetTypesClass() const { return &SQLiteTypesClassOf<TSQLiteTypes>; }

TSQLiteFunctionManagerClass TSQLiteConnection::GetFunctionManagerClass() const {
  return &SQLiteFunctionManagerClassOf<TSQLiteFunctionManager>;
}

int32_t TSQLiteConnection::GetOpenFlags() const {
  int32_t flags = OpenMode == 2 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (ForceCreateDatabase) flags |= SQLITE_OPEN_CREATE;
  flags |= SharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
  // The handle is used by one thread at a time: no SQLite mutex.
  return flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

void TSQLiteConnection::OpenDatabase() {
  // A name cut short at a NUL byte would open another file.
  if (Database.find('\0') != std::string::npos) RaiseError(SQLITE_CANTOPEN, TCustomSQLite3API::ErrorText(SQLITE_CANTOPEN));
  // Databases open through the page codec's file layer, which passes their pages through unchanged
  // until a key is set; an in-memory one too, for the files it attaches and its temporary files.
  const bool codecLayer = Direct && CodecVfsRegistered();
  // The key of the URI is the connection's to apply (Connect).
  TCodecConnectionOpenScope scope(SharedCache);
  const int rc = API->sqlite3_open_v2(Database.c_str(), &API->DatabaseHandle, GetOpenFlags(),
                                      codecLayer ? kCodecVfsName : nullptr);
  // The files the handle opens later (ATTACH on the handle, VACUUM) are shared as its flags say.
  if (codecLayer) NoteCodecConnection(API->DatabaseHandle, SharedCache);
  if (Direct) NoteHandleSession(API->DatabaseHandle, &Session);
  Check(rc);
}

std::string TSQLiteConnection::MainDatabaseKey() const {
  if (!EncryptionKey.empty() || !Direct) return EncryptionKey;
  const TLiteUriKey uriKey = LiteUriKey(sqlite3_db_filename(API->DatabaseHandle, "main"));
  if (uriKey.Malformed) throw Exception("Malformed hex key: a key is pairs of hex digits (0-9, A-F) without a prefix");
  if (uriKey.Named && EncryptionAlgorithm == leDefault)
    throw Exception("The key in the database URI needs an encryption algorithm: set EncryptionAlgorithm");
  return uriKey.Key;
}

void TSQLiteConnection::RunOnHandle(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  Session.Refusal.clear();
  int rc = API->sqlite3_prepare_v2(API->DatabaseHandle, sql.c_str(), static_cast<int>(sql.size() + 1), &statement,
                                   nullptr);
  if (rc == SQLITE_OK && statement != nullptr) {
    do {
      rc = API->sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    // The step's error stays the database's through the finalize.
    API->sqlite3_finalize(statement);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  Check(rc);
}

void TSQLiteConnection::RunOwnStatement(const std::string& sql) {
  if (OwnStatementsOnHandle())
    RunOnHandle(sql);
  else
    ExecuteSQL(sql);
}

void TSQLiteConnection::ApplyPragma(const std::string& sql, bool lockedAtOpen) {
  try {
    RunOwnStatement(sql);
  } catch (const ESQLiteError& e) {
    // A PRAGMA that reads the schema cannot run while another connection holds the database;
    // a database found locked at open still connects.
    if (!lockedAtOpen || !IsLiteBusyCode(e.ErrorCode())) throw;
  }
}

void TSQLiteConnection::ApplyModes(bool lockedAtOpen) {
  ApplyPragma(std::string("PRAGMA locking_mode = ") + kLockingModes[LockingMode], lockedAtOpen);
  ApplyPragma(std::string("PRAGMA synchronous = ") + kSynchronousModes[Synchronous], lockedAtOpen);
  if (JournalMode != kJournalModeUnchanged)
    ApplyPragma(std::string("PRAGMA journal_mode = ") + kJournalModes[JournalMode], lockedAtOpen);
}

void TSQLiteConnection::Connect(std::string_view connectString) {
  if (Connected) return;
  if (Direct && EncryptionAlgorithm == leDefault && !EncryptionKey.empty())
    throw Exception("The EncryptionKey property must be empty when no encryption algorithm specified");
  if (!API->Loaded) {
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  API->DatabaseHandle = nullptr;
  Session = TLiteSessionState();
  openSettings_.reset();
  changesBase_ = 0;
  builtInFunctions_.reset();
  builtInFunctionsRead_ = false;
  try {
    OpenDatabase();
    if (Direct) {
      SetLimit(SQLITE_LIMIT_EXPR_DEPTH, 1000);
      // The file name and the KEY of an ATTACH statement reach the codec through these functions
      // (see the command); statements on the handle pass the authorizer.
      Check(API->sqlite3_create_function(API->DatabaseHandle, kAttachKeyFunction, 1,
                                         SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &LiteAttachKeyFunction,
                                         nullptr, nullptr));
      Check(API->sqlite3_create_function(API->DatabaseHandle, kAttachFileFunction, 1,
                                         SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &LiteAttachFileFunction,
                                         nullptr, nullptr));
      Session.Refuse = [this](int action, const char* first, const char* second, const char* schema) {
        return StatementRefusal(action, first, second, schema);
      };
      Check(InstallLiteAuthorizer(API->DatabaseHandle, &Session));
      sqlite3_commit_hook(API->DatabaseHandle, &TSQLiteConnection::RefuseUncoveredCommit, this);
      // The WAL hook the open set (automatic checkpoints every so many frames, its argument), which
      // ResetForNextUser puts back.
      walAutoCheckpoint_ = static_cast<int>(
          reinterpret_cast<intptr_t>(sqlite3_wal_hook(API->DatabaseHandle, nullptr, nullptr)));
      sqlite3_wal_autocheckpoint(API->DatabaseHandle, walAutoCheckpoint_);
      // The row counts of the connection's current user (ResetForNextUser), in place of SQLite's.
      Check(API->sqlite3_create_function(API->DatabaseHandle, "changes", 0, SQLITE_UTF8, this, &ChangesFunction,
                                         nullptr, nullptr));
      Check(API->sqlite3_create_function(API->DatabaseHandle, "total_changes", 0, SQLITE_UTF8, this,
                                         &TotalChangesFunction, nullptr, nullptr));
    }
    // A codec before any key: the open shares the pager (and codec) of a file another connection
    // keyed for a shared cache.
    if (Direct && LiteCodecMainAlgorithm(API->DatabaseHandle) != leDefault)
      RaiseError(SQLITE_NOTADB, kSharedKeyedFileText);
    // A key for a file in a shared cache: the key of the URI given is not the one of the pager's
    // name when the open shares another connection's pager.
    if (const TCodecFile* file = Direct ? CodecDatabaseFile(API->DatabaseHandle, "main") : nullptr;
        file != nullptr && file->Sharable && (!EncryptionKey.empty() || LiteUriNamesKey(Database)))
      throw Exception(kSharedCacheKeyText);
    // The key property, else the key the database's URI names.
    if (std::string key = MainDatabaseKey(); !key.empty()) {
      const platform::SecureWipeOnExit wipe(key);
      if (const char* path = Direct ? sqlite3_db_filename(API->DatabaseHandle, "main") : nullptr;
          path != nullptr && *path != '\0' && CodecDatabaseFile(API->DatabaseHandle, "main") == nullptr)
        throw Exception(kNotThroughCodecText);
      ExecuteSQL(std::string("PRAGMA encryption=") + EncryptionAlgorithmNames[EncryptionAlgorithm]);
      // A key that does not open the file is refused with SQLite's text for it.
      const int rc = API->sqlite3_key(API->DatabaseHandle, key.data(), static_cast<int>(key.size()));
      if (rc == SQLITE_NOTADB) RaiseError(rc, sqlite3_errstr(rc));
      Check(rc);
      if (Direct && !LiteCodecCoversMainFile(API->DatabaseHandle)) throw Exception(kNotThroughCodecText);
    } else if (Direct && CodecDatabaseFile(API->DatabaseHandle, "main") == nullptr &&
               !FileOpensWithoutKey(sqlite3_db_filename(API->DatabaseHandle, "main"))) {
      // Another VFS ("vfs=unix") bypasses the codec's checks: SQLite would delete the hot journal
      // or the WAL of an encrypted file.
      Check(SQLITE_NOTADB);
    }
    Check(API->sqlite3_extended_result_codes(API->DatabaseHandle, 1));
    bool locked = false;
    try {
      RunOwnStatement("select * from sqlite_master limit 0");
    } catch (const ESQLiteError& e) {
      if (!IsLiteBusyCode(e.ErrorCode())) throw;
      locked = true;
    }
    Connected = true;
    TextEncoding = GetTextEncoding();
    ApplyModes(locked);
    Check(API->sqlite3_busy_timeout(API->DatabaseHandle, BusyTimeout));
    RunOwnStatement(ReadUncommitted ? "PRAGMA read_uncommitted = true" : "PRAGMA read_uncommitted = false");
    RunOwnStatement(ForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    if (UniNoCase) GetCollationManager().RegisterDefaultCollations();
    if (EnableLoadExtension) Check(API->sqlite3_enable_load_extension(API->DatabaseHandle, 1));
    Session.LoadsExtensions = EnableLoadExtension;
    NativeConnection = true;
    RegisterMathFunctions();
    GetFunctionManager().RegisterAll();
    TCRConnection::Connect(connectString);
    NoteOpenSettings();
    Session.Tracking = true;
  } catch (const EFailOver&) {
    // The fail-over handler reconnected; this attempt ends here.
  } catch (...) {
    if (API->DatabaseHandle != nullptr) {
      ForgetCodecConnection(API->DatabaseHandle);
      ForgetHandleSession(API->DatabaseHandle);
      API->sqlite3_close(API->DatabaseHandle);
      API->DatabaseHandle = nullptr;
    }
    API->Unload();
    Connected = false;
    throw;
  }
}

bool TSQLiteConnection::HasBuiltInFunction(std::string_view name, int32_t argCount) {
  using TFunctionList = std::vector<std::pair<std::string, int32_t>>;
  if (!builtInFunctionsRead_ && API->DatabaseHandle != nullptr) {
    builtInFunctionsRead_ = true;
    // Built-in functions are the library's: read once per library (its entry point and version
    // name it) and shared by its connections, a statement of most of a millisecond saved per connect.
    static std::mutex listsLock;
    static std::map<std::pair<const void*, std::string>, std::shared_ptr<const TFunctionList>> lists;
    const auto* version = API->sqlite3_libversion();
    const std::pair<const void*, std::string> library(reinterpret_cast<const void*>(API->sqlite3_prepare_v2),
                                                      version ? version : "");
    {
      const std::lock_guard<std::mutex> guard(listsLock);
      if (const auto found = lists.find(library); found != lists.end()) builtInFunctions_ = found->second;
    }
    if (!builtInFunctions_) {
      auto read = std::make_shared<TFunctionList>();
      sqlite3_stmt* statement = nullptr;
      static constexpr char kSql[] = "SELECT name, narg FROM pragma_function_list WHERE builtin";
      bool complete = false;
      if (API->sqlite3_prepare_v2(API->DatabaseHandle, kSql, -1, &statement, nullptr) == SQLITE_OK) {
        int result;
        while ((result = API->sqlite3_step(statement)) == SQLITE_ROW) {
          const auto* text = reinterpret_cast<const char*>(API->sqlite3_column_text(statement, 0));
          if (text != nullptr) read->emplace_back(AsciiUpperCopy(text), API->sqlite3_column_int(statement, 1));
        }
        complete = result == SQLITE_DONE;
      }
      API->sqlite3_finalize(statement);
      // Sorted by name: a lookup is a binary search.
      std::sort(read->begin(), read->end());
      builtInFunctions_ = std::move(read);
      if (complete && !builtInFunctions_->empty()) {
        const std::lock_guard<std::mutex> guard(listsLock);
        lists.emplace(library, builtInFunctions_);
      }
    }
  }
  if (!builtInFunctions_) return false;
  const std::string upper = AsciiUpperCopy(name);
  const auto byName = [](const std::pair<std::string, int32_t>& function, const std::string& key) {
    return function.first < key;
  };
  for (auto at = std::lower_bound(builtInFunctions_->begin(), builtInFunctions_->end(), upper, byName);
       at != builtInFunctions_->end() && at->first == upper; ++at)
    if (at->second == argCount || at->second == -1) return true;
  return false;
}

bool TSQLiteConnection::IsDigitText(std::string_view text) {
  if (text.size() < 19 || text.size() > 80) return false;
  const size_t sign = text[0] == '+' || text[0] == '-' ? 1 : 0;
  return text.size() > sign && text.find_first_not_of("0123456789", sign) == std::string_view::npos;
}

bool TSQLiteConnection::IsBoundNumberText(std::string_view text) const {
  if (BoundNumberTexts.empty() && ColumnNumberTexts.empty()) return false;
  const auto holds = [&](const std::vector<std::string>& texts) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  const std::string key(text);
  return (holds(BoundNumberTexts) || ColumnNumberTexts.count(key) != 0) && !holds(BoundDigitTexts) &&
         ColumnDigitTexts.count(key) == 0;
}

void TSQLiteConnection::NoteColumnText(std::string_view text, bool numeric) {
  if (!IsDigitText(text)) return;
  int64_t unused;
  if (!numeric)
    ColumnDigitTexts.emplace(text);
  else if (!TryParseIntegerText(text, unused))
    ColumnNumberTexts.emplace(text);
}

void TSQLiteConnection::NoteDigitLiterals(std::string_view sql) {
  // Each '...' literal ('' inside one doubles a quote, which no digit text holds).
  for (size_t at = sql.find('\''); at != std::string_view::npos;) {
    const size_t end = sql.find('\'', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view literal = sql.substr(at + 1, end - at - 1);
    if (IsDigitText(literal)) ColumnDigitTexts.emplace(literal);
    at = sql.find('\'', end + 1);
  }
}

void TSQLiteConnection::ForgetNumberTexts() {
  BoundNumberTexts.clear();
  BoundDigitTexts.clear();
  ColumnNumberTexts.clear();
  ColumnDigitTexts.clear();
}

bool TSQLiteConnection::RunsStatement() const {
  sqlite3* db = API->DatabaseHandle;
  if (db == nullptr) return false;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(db, statement))
    if (sqlite3_stmt_busy(statement) != 0) return true;
  return false;
}

void TSQLiteConnection::CheckNoHandlerRuns(std::string_view what) const {
  if (callbackDepth_ > 0)
    throw ESQLiteError(SQLITE_MISUSE,
                       "The connection cannot " + std::string(what) + " while one of its statements runs a handler");
}

void TSQLiteConnection::Disconnect() {
  if (!Connected) return;
  CheckDisconnectAllowed();
  Connected = false;
  Session.Tracking = false;
  const auto dropHandle = [this] {
    API->DatabaseHandle = nullptr;
    NativeConnection = true;
  };
  try {
    if (NativeConnection) {
      // An unfinalized statement would keep sqlite3_close from closing the database.
      FinalizeStatements();
      sqlite3* db = API->DatabaseHandle;
      ForgetCodecConnection(db);
      ForgetHandleSession(db);
      if (Direct && sqlite3_next_stmt(db, nullptr) != nullptr) {
        // Statements other code prepared on the handle and left unfinalized: each lets its read
        // lock go, a transaction left open is rolled back, and the handle closes once the last of
        // them is finalized, where it stayed open with its locks (a pooled connection given back
        // so held them for good).
        for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(db, statement))
          sqlite3_reset(statement);
        if (sqlite3_get_autocommit(db) == 0) RunAsOwnWork([&] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); });
        Check(sqlite3_close_v2(db));
      } else {
        Check(API->sqlite3_close(db));
      }
    }
  } catch (...) {
    dropHandle();
    throw;
  }
  dropHandle();
}

bool TSQLiteConnection::HoldsSessionState() const {
  sqlite3* db = API->DatabaseHandle;
  if (Session.Changed || TCRConnection::HoldsSessionState()) return true;
  if (db != nullptr && (API->sqlite3_get_autocommit(db) == 0 || sqlite3_txn_state(db, nullptr) != SQLITE_TXN_NONE))
    return true;
  // What other code changed on the handle itself (sqlite3_limit, sqlite3_db_config or
  // sqlite3_set_authorizer on it, ...).
  return openSettings_ && HandleSettings() != *openSettings_;
}

std::vector<int32_t> TSQLiteConnection::HandleSettings() const {
  sqlite3* db = API->DatabaseHandle;
  if (db == nullptr) return {};
  std::vector<int32_t> settings;
  for (int id = 0; id <= SQLITE_LIMIT_WORKER_THREADS; ++id) settings.push_back(API->sqlite3_limit(db, id, -1));
  // The handle's switches (triggers, double-quoted strings, extension loading, defensive mode ...),
  // each as an int query; one the library does not know counts as -1.
  if (Direct) {
    for (int op = SQLITE_DBCONFIG_ENABLE_FKEY; op <= SQLITE_DBCONFIG_MAX; ++op) {
      int value = -1;
      if (sqlite3_db_config(db, op, -1, &value) != SQLITE_OK) value = -1;
      settings.push_back(value);
    }
  }
  // The prepare passes the handle's authorizer: whether the connection's own one heard it tells
  // whether it still sees the statements (other code may have replaced or removed it, and what its
  // user did meanwhile went unnoted).
  Session.AuthorizerHeard = false;
  Session.Probing = true;
  sqlite3_stmt* statement = nullptr;
  if (API->sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &statement, nullptr) == SQLITE_OK &&
      API->sqlite3_step(statement) == SQLITE_ROW)
    settings.push_back(API->sqlite3_column_int(statement, 0));
  Session.Probing = false;
  settings.push_back(Session.AuthorizerHeard ? 1 : 0);
  API->sqlite3_finalize(statement);
  return settings;
}

void TSQLiteConnection::NoteOpenSettings() {
  Session.OwnSettingsChanged = false;
  openSettings_ = NativeConnection ? std::optional<std::vector<int32_t>>(HandleSettings()) : std::nullopt;
}

void TSQLiteConnection::ResetForNextUser() noexcept {
  LastInsertId = 0;
  sqlite3* db = API->DatabaseHandle;
  if (db == nullptr || !Direct) return;
  sqlite3_set_last_insert_rowid(db, 0);
  changesBase_ = sqlite3_total_changes64(db);
  if (!NativeConnection) return;  // the handle's owner set its handlers
  // Handlers and hooks that other code may have set on the handle itself, which SQLite does not
  // report: the next user's statements would call them with their owner's data, freed by then.
  sqlite3_busy_timeout(db, BusyTimeout);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  sqlite3_commit_hook(db, &TSQLiteConnection::RefuseUncoveredCommit, this);
  sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_update_hook(db, nullptr, nullptr);
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  sqlite3_collation_needed(db, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(db, walAutoCheckpoint_);
  sqlite3_extended_result_codes(db, 1);
  // Extension loading by SQL's load_extension() as prEnableLoadExtension says (SQLite does not
  // report it); the C call's switch, which the give-back compared, stays the open's.
  int loadByCall = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, -1, &loadByCall);
  sqlite3_enable_load_extension(db, EnableLoadExtension ? 1 : 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, loadByCall, nullptr);
}

void TSQLiteConnection::ChangesFunction(sqlite3_context* context, int, sqlite3_value**) {
  const auto& connection = *static_cast<const TSQLiteConnection*>(sqlite3_user_data(context));
  sqlite3* db = sqlite3_context_db_handle(context);
  // The count of the last statement that changed rows, none before one of this user's did.
  sqlite3_result_int64(context, sqlite3_total_changes64(db) == connection.changesBase_ ? 0 : sqlite3_changes64(db));
}

void TSQLiteConnection::TotalChangesFunction(sqlite3_context* context, int, sqlite3_value**) {
  const auto& connection = *static_cast<const TSQLiteConnection*>(sqlite3_user_data(context));
  sqlite3_result_int64(context, sqlite3_total_changes64(sqlite3_context_db_handle(context)) - connection.changesBase_);
}

void TSQLiteConnection::RegisterCommand(TSQLiteCommand* command) {
  if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) commands_.push_back(command);
}

void TSQLiteConnection::UnregisterCommand(TSQLiteCommand* command) { std::erase(commands_, command); }

void TSQLiteConnection::FinalizeStatements() {
  for (TSQLiteCommand* command : std::vector<TSQLiteCommand*>(commands_))
    if (command->GetStatement() != nullptr) command->FinalizeForDisconnect();
}

void TSQLiteConnection::Ping() { ExecuteSQL("SELECT 1"); }

void TSQLiteConnection::Interrupt() {
  if (Connected) API->sqlite3_interrupt(API->DatabaseHandle);
}

void TSQLiteConnection::SetLimit(int32_t id, int32_t value) { API->sqlite3_limit(API->DatabaseHandle, id, value); }

int32_t TSQLiteConnection::GetLastError(int32_t code, std::string& message) const {
  const int32_t extended = API->GetExtendedErrorCode();
  if (extended != 0) {
    message = API->GetErrorMessage();
    return extended;
  }
  message = TCustomSQLite3API::ErrorText(code);
  return code;
}

namespace {

// Two texts one after the other as sentences ("a. b"); either alone where the other is empty.
std::string JoinSentences(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return first + second;
  return first + (first.back() == '.' ? " " : ". ") + second;
}

}  // namespace

void TSQLiteConnection::AddStatementErrorNote(const std::string& note) {
  statementErrorNote_ = JoinSentences(statementErrorNote_, note);
}

namespace {

// Why a change to the database of that name is refused inside a transaction over the virtual tables.
std::string UncoveredChangeText(std::string_view schema) {
  return "Changes to the database \"" + std::string(schema) +
         "\" cannot be part of the transaction, which undoes those of the DBF tables only: make them outside a "
         "transaction (with autocommit on)";
}

bool IsRekeyPragma(const char* name) {
  return EqualsNoCase(name, "rekey") || EqualsNoCase(name, "hexrekey") || EqualsNoCase(name, "textrekey");
}

}  // namespace

bool TSQLiteConnection::IsOwnSchema(std::string_view schema) { return EqualsNoCase(schema, "main"); }

std::string TSQLiteConnection::StatementRefusal(int action, const char* first, const char* second,
                                                const char* schema) {
  if (action == SQLITE_DETACH && first != nullptr && !EqualsNoCase(first, "main") && IsOwnSchema(first))
    return "The database \"" + std::string(first) + "\" holds the connection's tables: it cannot be detached";
  // A name known only as the statement runs (DETACH ?) could be that of such a schema.
  if (action == SQLITE_DETACH && first == nullptr && HasOwnSchemaBesideMain())
    return "DETACH names its database by a literal on this connection, whose tables a schema of its own holds";
  if (!VirtualTablesTransaction) return std::string();
  if (action == SQLITE_PRAGMA && first != nullptr && second != nullptr && IsRekeyPragma(first)) {
    const char* name = schema != nullptr ? schema : "main";
    if (!IsOwnSchema(name)) return UncoveredChangeText(name);
  }
  // A statement that SQLite prepares inside VACUUM, which has begun to rewrite the file; COMMIT and
  // ROLLBACK end such a transaction.
  if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT) return std::string();
  sqlite3* db = API->DatabaseHandle;
  for (int i = 0; const char* name = sqlite3_db_name(db, i); ++i)
    if (sqlite3_txn_state(db, name) == SQLITE_TXN_WRITE && !IsOwnSchema(name)) return UncoveredChangeText(name);
  return std::string();
}

int TSQLiteConnection::RefuseUncoveredCommit(void* data) {
  auto& connection = *static_cast<TSQLiteConnection*>(data);
  if (!connection.VirtualTablesTransaction) return 0;
  try {
    sqlite3* db = connection.API->DatabaseHandle;
    for (int i = 0; const char* name = sqlite3_db_name(db, i); ++i) {
      if (sqlite3_txn_state(db, name) != SQLITE_TXN_WRITE || connection.IsOwnSchema(name)) continue;
      connection.commitRefusal_ = UncoveredChangeText(name);
      return 1;
    }
    return 0;
  } catch (...) {
    connection.commitRefusal_ = "The transaction could not tell which databases a statement changed";
    return 1;
  }
}

void TSQLiteConnection::RaiseCheckError(int32_t code) {
  std::string message;
  const int32_t errorCode = GetLastError(code, message);
  if (!commitRefusal_.empty()) {
    if (errorCode == SQLITE_CONSTRAINT_COMMITHOOK) message = commitRefusal_;
    commitRefusal_.clear();
  }
  // A refusal of the connection's own (StatementRefusal) says it all, in place of "not authorized".
  if (errorCode == SQLITE_AUTH && Session.RefusalIsMessage && !Session.Refusal.empty()) message = Session.Refusal;
  Session.Refusal.clear();
  std::string note = std::move(statementErrorNote_);
  statementErrorNote_.clear();
  if (pendingDataError_) {
    std::exception_ptr pending = std::move(pendingDataError_);
    pendingDataError_ = nullptr;
    if (message == pendingDataMessage_) {
      if (note.empty()) std::rethrow_exception(pending);
      try {
        std::rethrow_exception(pending);
      } catch (Exception& e) {
        e.SetMessage(JoinSentences(e.Message(), note));
        throw;
      }
    }
  }
  message = JoinSentences(message, note);
  RaiseError(errorCode, message);
  throw ESQLiteError(errorCode, message);  // for an override of RaiseError that returns
}

void TSQLiteConnection::RaiseError(int32_t code, const std::string& message) {
  ESQLiteError error(code, message);
  bool fail = true;
  DoError(error, fail);
  if (fail) throw error;
  throw EAbort("Operation aborted");
}

std::string TSQLiteConnection::GetClientVersion() {
  if (!API->Loaded) {
    API->Direct = Direct;
    API->ClientLibrary = ClientLibrary;
    API->Load();
  }
  const char* version = API->sqlite3_libversion();
  return version != nullptr ? version : std::string();
}

std::string TSQLiteConnection::GetServerVersionFull() {
  std::string version = GetServerVersion();
  if (Direct) version += " (direct access)";
  return version;
}

void TSQLiteConnection::Assign(const TCRConnection& source) {
  TCRConnection::Assign(source);
  const auto* lite = dynamic_cast<const TSQLiteConnection*>(&source);
  if (lite == nullptr) return;
  Database = lite->Database;
  ClientLibrary = lite->ClientLibrary;
  AnsiTexts = lite->AnsiTexts;
  BusyTimeout = lite->BusyTimeout;
  UniNoCase = lite->UniNoCase;
  EncryptionKey = lite->EncryptionKey;
  SharedCache = lite->SharedCache;
  EnableLoadExtension = lite->EnableLoadExtension;
  ReadUncommitted = lite->ReadUncommitted;
  UseUnicode = lite->UseUnicode;
  ForeignKeys = lite->ForeignKeys;
  LockingMode = lite->LockingMode;
  Synchronous = lite->Synchronous;
  JournalMode = lite->JournalMode;
  API->Unload();
  API->Assign(*lite->API);
  API->DatabaseHandle = nullptr;
}

void TSQLiteConnection::AssignConnect(TCRConnection& source) {
  if (&source == this) return;
  Disconnect();
  auto* other = dynamic_cast<TSQLiteConnection*>(&source);
  if (other == nullptr) throw EInvalidCast("Invalid class typecast");
  TSQLiteConnection& lite = *other;
  Assign(lite);
  API->Assign(*lite.API);
  InternalTransaction->AssignState(*lite.InternalTransaction);
  Connected = API->DatabaseHandle != nullptr;
  NativeConnection = false;
}

TSQLiteTypes& TSQLiteConnection::GetTypes() {
  if (!Types) Types = GetTypesClass()(*this);
  return *Types;
}

TSQLiteCollationManager& TSQLiteConnection::GetCollationManager() {
  if (!CollationManager) CollationManager = std::make_unique<TSQLiteCollationManager>(*this);
  return *CollationManager;
}

TSQLiteFunctionManager& TSQLiteConnection::GetFunctionManager() {
  if (!FunctionManager) FunctionManager = GetFunctionManagerClass()(*this);
  return *FunctionManager;
}

std::string TSQLiteConnection::EncodeWideText(std::u16string_view value) const { return ConvertToAnsiString(value); }

std::u16string TSQLiteConnection::DecodeWideText(const char* text) const {
  return text != nullptr ? ConvertToUnicodeString(text) : std::u16string();
}

std::string TSQLiteConnection::NormalizeName(std::string_view name) {
  const TSQLInfo& info = GetSQLInfo();
  std::string dest(name);
  if (info.IsQuoted(dest)) dest = info.UnquoteName(dest);
  if (info.QuotesNeeded(dest)) dest = info.Quote(name);
  if (!info.IsQuoted(dest) &&
      (LiteKeywordLexems().FindLexem(dest) >= 0 || dest.find('.') != std::string::npos))
    dest = info.Quote(dest);
  return dest;
}

bool TSQLiteConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prDatabase: SetSetting(Database, value, Session); return true;
    case prUseUnicode: SetSetting(UseUnicode, value, Session); return true;
    case prClientLibrary: SetSetting(ClientLibrary, value, Session); return true;
    case prEncryptionKey: SetSetting(EncryptionKey, value, Session); return true;
    case prAnsiTexts: {
      const bool ansi = PropBool(value);
      if (ansi != AnsiTexts) Disconnect();
      AnsiTexts = ansi;
      return true;
    }
    case prSharedCache: SetSetting(SharedCache, value, Session); return true;
    case prBusyTimeout:
      SetPropField(BusyTimeout, value);
      if (Connected) {
        Check(API->sqlite3_busy_timeout(API->DatabaseHandle, BusyTimeout));
        Session.NoteChange();  // the handle's time-out, which no statement sets
      }
      return true;
    case prReadUncommitted:
      SetPropField(ReadUncommitted, value);
      if (Connected) ExecuteSQL(ReadUncommitted ? "PRAGMA read_uncommitted = true" : "PRAGMA read_uncommitted = false");
      return true;
    case prUniNoCaseCollation:
      SetPropField(UniNoCase, value);
      if (Connected) {
        if (UniNoCase) {
          GetCollationManager().RegisterDefaultCollations();
        } else {
          GetCollationManager().UnRegisterDefaultCollations();
        }
      }
      return true;
    case prDateFormat: SetSetting(DateFormat, value, Session); return true;
    case prTimeFormat: SetSetting(TimeFormat, value, Session); return true;
    case prForeignKeys:
      SetPropField(ForeignKeys, value);
      if (Connected) ExecuteSQL(ForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
      return true;
    case prDirect: {
      const bool direct = PropBool(value);
      if (direct != Direct) Disconnect();
      if (API->Direct != direct && API->Loaded) API->Unload();
      Direct = direct;
      if (!direct && EncryptionAlgorithm != leDefault) SetProp(prEncryptionAlgorithm, Variant::FromInteger(leDefault));
      return true;
    }
    case prForceCreateDatabase: SetSetting(ForceCreateDatabase, value, Session); return true;
    case prEncryptionAlgorithm: {
      const TLiteEncryptionAlgorithm algorithm = ModeValue(value, leDefault);
      if (algorithm != EncryptionAlgorithm) Session.NoteChange();
      EncryptionAlgorithm = algorithm;
      return true;
    }
    case prUnixJulianDates: SetSetting(UnixJulianDates, value, Session); return true;
    case prEnableLoadExtension: {
      const bool before = EnableLoadExtension;
      SetPropField(EnableLoadExtension, value);
      if (Connected) {
        Check(API->sqlite3_enable_load_extension(API->DatabaseHandle, EnableLoadExtension ? 1 : 0));
        Session.LoadsExtensions = EnableLoadExtension;
        // The handle's setting, which no statement makes: the next user could load extensions.
        if (EnableLoadExtension != before) Session.NoteChange();
      }
      return true;
    }
    case prOpenMode: {
      const uint8_t mode = PropByte(value);
      if (mode != OpenMode) Disconnect();
      OpenMode = mode;
      return true;
    }
    case prLockingMode:
    case prSynchronous:
    case prJournalMode:
      if (prop == prLockingMode) LockingMode = ModeValue(value, 1);
      if (prop == prSynchronous) Synchronous = ModeValue(value, 3);
      if (prop == prJournalMode) JournalMode = ModeValue(value, kJournalModeUnchanged);
      if (Connected) ApplyModes(false);
      return true;
    case prIntegerAsBigInt: SetSetting(IntegerAsBigInt, value, Session); return true;
    case prRealAsFloat: SetSetting(RealAsFloat, value, Session); return true;
    default: return TCRConnection::SetProp(prop, value);
  }
}

bool TSQLiteConnection::GetProp(TPropId prop, Variant& value) {
  value.Clear();
  switch (prop) {
    case prDatabase: value = PropValue(Database); return true;
    case prLastInsertId: value = Variant::FromInt64(LastInsertId); return true;
    case prUseUnicode: value = PropValue(UseUnicode); return true;
    case prClientLibrary: value = PropValue(ClientLibrary); return true;
    case prEncryptionKey: value = PropValue(EncryptionKey); return true;
    case prAnsiTexts: value = PropValue(AnsiTexts); return true;
    case prSharedCache: value = PropValue(SharedCache); return true;
    case prBusyTimeout: value = PropValue(BusyTimeout); return true;
    case prReadUncommitted: value = PropValue(ReadUncommitted); return true;
    case prUniNoCaseCollation: value = PropValue(UniNoCase); return true;
    case prDateFormat: value = PropValue(DateFormat); return true;
    case prTimeFormat: value = PropValue(TimeFormat); return true;
    case prForeignKeys: value = PropValue(ForeignKeys); return true;
    case prDirect: value = PropValue(Direct); return true;
    case prForceCreateDatabase: value = PropValue(ForceCreateDatabase); return true;
    case prEncryptionAlgorithm: value = PropValue(EncryptionAlgorithm); return true;
    case prUnixJulianDates: value = PropValue(UnixJulianDates); return true;
    case prEnableLoadExtension: value = PropValue(EnableLoadExtension); return true;
    case prOpenMode: value = PropValue(OpenMode); return true;
    case prLockingMode: value = PropValue(LockingMode); return true;
    case prSynchronous: value = PropValue(Synchronous); return true;
    case prJournalMode: value = PropValue(JournalMode); return true;
    case prIntegerAsBigInt: value = PropValue(IntegerAsBigInt); return true;
    case prRealAsFloat: value = PropValue(RealAsFloat); return true;
    default: return TCRConnection::GetProp(prop, value);
  }
}

}  // namespace zbx
