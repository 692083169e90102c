// The code of python_connection.h: one session with a folder of DBF tables. Used within the Python binding.
#include "python/python_connection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <string>
#include <utility>

#include "access/connection_pool.h"
#include "access/cr_connection.h"
#include "access/cr_transaction.h"
#include "foundation/number_text.h"
#include "foundation/variant_convert.h"
#include "platform/file_system.h"
#include "platform/lock_wait.h"
#include "python/python_connection_pool.h"
#include "python/python_consts.h"
#include "python/python_cursor.h"
#include "python/python_dbf_link.h"
#include "python/python_error.h"
#include "python/python_helpers.h"
#include "python/python_lock_wait.h"
#include "python/python_module.h"
#include "typemap/map_rules.h"

namespace zbx {
namespace {

const TEnumTypeInfo& TimeKindInfo() {
  static const TEnumTypeInfo info("TTimeKind", {"tkLocal", "tkUTC"});
  return info;
}

bool TextAsBoolean(const Variant& value, bool otherwise) {
  if (value.Type() == varBoolean) return VarToBoolean(value);
  bool result;
  return TryParseBooleanText(VarToAnsiText(value), result) ? result : otherwise;
}

TPyConnectionObject* AsConnection(PyObject* self) { return reinterpret_cast<TPyConnectionObject*>(self); }

// Every native connection alive; read and changed under the interpreter lock only.
std::vector<TPythonConnection*>& LiveConnections() {
  static std::vector<TPythonConnection*> live;
  return live;
}

bool IsLive(TPythonConnection* connection) {
  return std::find(LiveConnections().begin(), LiveConnections().end(), connection) != LiveConnections().end();
}

void RaiseClosed(PyObject* self) {
  TPythonConnection* native = AsConnection(self)->native;
  RaiseError(native ? &native->ErrorHandler : PythonModuleErrorHandler(), DbApiError::Interface,
             "connection is closed");
}

// False with ProgrammingError raised for a connection of the process that forked this one.
bool OfThisProcess(TPythonConnection* native) {
  if (!native->OpenedInAnotherProcess()) return true;
  RaiseError(&native->ErrorHandler, DbApiError::Programming, kOpenedInAnotherProcess);
  return false;
}

// For a close that cannot raise and closed the connection all the same: what close() would have raised.
void SayClosedWithError(const char* whose, const std::string& error) {
  std::fprintf(stderr, "zibex: the close of %s: %s\n", whose, error.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Connection-string builder.

void TPythonConnectionStringBuilder::InitParams() {
  AddParam(0, "DisablePooling", {"disable_pooling"}, prDisablePooling, cvtBoolean, Variant::FromBoolean(false));
  AddParam(0, "PoolId", {"pool_id"}, prPoolId, cvtInteger, Variant::FromInteger(0));
  AddParam(0, "Autocommit", {}, prAutocommit, cvtBoolean, Variant::FromBoolean(true));
  AddParam(0, "TimeKind", {}, prTimeKind, cvtEnum, Variant::FromInteger(tkLocal), &TimeKindInfo(), "tk");
  AddParam(0, "CachedStatements", {"cached_statements"}, prCachedStatements, cvtInteger,
           Variant::FromInteger(static_cast<int32_t>(TStatementCache<TCachedStatement>::kDefaultCapacity)));
}

void TPythonConnectionStringBuilder::Constructed() {
  SetExtraBuilderClass(DBFConnectionStringBuilderClass());
}

bool TPythonConnectionStringBuilder::AcceptUnknownParam(std::string_view name, std::string_view value) {
  if (!value.empty()) return false;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "DSN" || upper == "HOST" || upper == "PORT" || upper == "USER" || upper == "PASSWORD" ||
         upper == "DATABASE";
}

// ---------------------------------------------------------------------------------------
// Native connection.

TPythonConnection::TPythonConnection() : database_(CreateDBFConnection()) {
  builder_ = TConnectionStringBuilder::Create<TPythonConnectionStringBuilder>(
      [this](TPropId prop) { return GetProp(prop); },
      [this](TPropId prop, const Variant& value) { SetProp(prop, value); });
  LiveConnections().push_back(this);
}

TPythonConnection::~TPythonConnection() {
  std::erase(LiveConnections(), this);
  try {
    Close();
  } catch (const std::exception& e) {
    // The end of the last call of a connection closed during it: no one to raise to.
    if (StillOpen())
      KeepUntilRolledBack(e.what());
    else
      SayClosedWithError("a connection closed during a call of it", e.what());
  } catch (...) {
  }
  if (database_) {
    try {
      ReleaseDatabase(std::move(database_), false);
    } catch (...) {
    }
  }
}

void TPythonConnection::Abandon() { std::erase(LiveConnections(), this); }

void TPythonConnection::DetachAllFromPools() {
  for (TPythonConnection* connection : LiveConnections()) {
    // A connection of the process that forked this one is taken out of the list as it is closed; one
    // still open belongs to a pool of that process, which this one must not touch.
    if (connection->OpenedInAnotherProcess()) continue;
    TCRConnection* database = connection->database_.get();
    if (database && database->Pool) database->Pool->DetachConnection(*database);
  }
}

void TPythonConnection::AcquirePooledConnection() {
  TPythonConnectionPooling* pooling = PythonConnectionPooling();
  if (!pooling || !pooling->Enabled || DisablePooling) return;
  const TPythonConnectionPool& settings = pooling->Pools.GetPool(PoolId);
  TCRConnectionParameters params;
  params.ConnectionString = builder_->GetConnectionString();
  params.PoolId = PoolId;
  params.MinPoolSize = settings.MinPoolSize();
  params.MaxPoolSize = settings.MaxPoolSize();
  params.ConnectionLifeTime = settings.ConnectionLifetime();
  params.Validate = settings.Validate();
  std::unique_ptr<TCRConnection> pooled =
      TCRConnectionPoolManager::GetConnection(TPythonConnectionPoolManagerClass::Instance(), params, nullptr);
  if (pooled) {
    database_ = std::move(pooled);
    Pooled = true;
  } else {
    database_->Pool = params.Pool;
    database_->PoolVersion = params.PoolVersion;
  }
}

bool TPythonConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prAutocommit:
      SetAutocommit(TextAsBoolean(value, true));
      return true;
    case prDisablePooling:
      DisablePooling = TextAsBoolean(value, false);
      return true;
    case prPoolId:
      PoolId = VarToInt32(value);
      return true;
    case prCachedStatements: {
      const int32_t capacity = VarToInt32(value);
      if (capacity < 0) throw Exception("CachedStatements must not be negative");
      Statements.SetCapacity(static_cast<size_t>(capacity));
      return true;
    }
    default:
      return database_->SetProp(prop, value);
  }
}

Variant TPythonConnection::GetProp(TPropId prop) {
  switch (prop) {
    case prAutocommit:
      return Variant::FromAnsiString(autocommit_ ? "True" : "False");
    case prDisablePooling:
      return Variant::FromAnsiString(DisablePooling ? "True" : "False");
    case prPoolId:
      return Variant::FromInteger(PoolId);
    case prCachedStatements:
      return Variant::FromInteger(static_cast<int32_t>(Statements.Capacity()));
    default: {
      Variant value;
      database_->GetProp(prop, value);
      return value;
    }
  }
}

void TPythonConnection::SetConnectionString(std::string_view text) { builder_->SetConnectionString(text); }

void TPythonConnection::Open() {
  if (!database_->GetConnected()) {
    database_->SetProp(2002, Variant::FromBoolean(true));  // direct access to the files
    database_->Connect("");
  }
  database_->MapRules->Clear();
  baseRuleCount_ = 0;
}

bool TPythonConnection::Connected() const { return database_ && database_->GetConnected(); }

void TPythonConnection::AddCursor(TPythonCursor* cursor) {
  std::lock_guard<std::mutex> guard(cursorsLock_);
  if (std::find(cursors_.begin(), cursors_.end(), cursor) == cursors_.end()) cursors_.push_back(cursor);
}

void TPythonConnection::RemoveCursor(TPythonCursor* cursor) {
  std::lock_guard<std::mutex> guard(cursorsLock_);
  std::erase(cursors_, cursor);
}

void TPythonConnection::Close() {
  // Before anything closes: a rollback that cannot be written yet keeps the connection as it is.
  std::exception_ptr ended;
  if (calls_.empty() && InTransaction()) {
    try {
      database_->GetInternalTransaction()->Rollback();
    } catch (...) {
      if (InTransaction()) throw;
      // Rolled back as far as it can be (the error says what stays): the close goes on and raises it.
      ended = std::current_exception();
    }
  }
  std::vector<TPythonCursor*> open;
  {
    std::lock_guard<std::mutex> guard(cursorsLock_);
    open = cursors_;
  }
  // A cursor leaves the list as it closes; a busy one only takes note and closes as its call ends.
  for (TPythonCursor* cursor : open) CloseCursorObject(cursor);
  if (!calls_.empty()) {
    closing_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(cursorsLock_);
    cursors_.clear();
  }
  // The statements go before the database connection they were prepared on.
  Statements.Clear();
  if (!database_) return;
  std::unique_ptr<TCRConnection> database = std::move(database_);
  try {
    TCRTransaction* transaction = database->GetInternalTransaction();
    if (transaction && transaction->GetInTransaction()) transaction->Rollback();
    // What failed statements said close() writes (a DBF table's record count): an error where it
    // cannot, since no later step would.
    database->PayOwedWrites();
  } catch (...) {
    if (database->GetInternalTransaction() && database->GetInternalTransaction()->GetInTransaction()) {
      // A close that waited for calls: its rollback still cannot be written.
      database_ = std::move(database);
      throw;
    }
    ReleaseDatabase(std::move(database), false);
    throw;
  }
  if (ended) {
    ReleaseDatabase(std::move(database), false);
    std::rethrow_exception(ended);
  }
  ReleaseDatabase(std::move(database), true);
}

namespace {

// A database connection closed with a transaction whose rollback could not be written yet, and the
// error of its last try.
struct TKeptRollback {
  std::unique_ptr<TCRConnection> Database;
  std::string Error;
};

// The kept rollbacks of the process. Each has one holder at a time: a try takes its entries out under
// the lock and puts back those still pending, so no two threads roll back, or free, the same
// connection. From the exit's tries on no other try takes any (the exit waits for those taken out).
class TKeptRollbacks {
public:
  // Takes the entry; false (left to the caller) once the exit took the list.
  bool Keep(TKeptRollback& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (exited_) return false;
    entries_.push_back(std::move(entry));
    return true;
  }
  // Every entry, for one try; none from the exit on. Those taken must be put back (PutBack).
  std::vector<TKeptRollback> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TKeptRollback> taken;
    if (exited_ || entries_.empty()) return taken;
    taken.swap(entries_);
    out_ += taken.size();
    ++takers_;
    return taken;
  }
  // After a try of the `taken` entries that Take gave: those still pending go back.
  void PutBack(std::vector<TKeptRollback>& pending, size_t taken) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (TKeptRollback& entry : pending) entries_.push_back(std::move(entry));
      out_ -= taken;
      tries_ += taken;
      --takers_;
    }
    pending.clear();
    returned_.notify_all();
  }
  // For the exit: no try takes entries from now on; waits for those under way to put theirs back,
  // then answers every entry, which no one else holds any more.
  std::vector<TKeptRollback> TakeForExit() {
    std::unique_lock<std::mutex> guard(lock_);
    exited_ = true;
    returned_.wait(guard, [&] { return takers_ == 0; });
    std::vector<TKeptRollback> taken;
    taken.swap(entries_);
    return taken;
  }
  void CountTries(size_t tries) {
    std::lock_guard<std::mutex> guard(lock_);
    tries_ += tries;
  }
  TKeptRollbackCounts Counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return {entries_.size() + out_, out_, tries_};
  }

private:
  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<TKeptRollback> entries_;
  size_t out_ = 0;     // the entries taken out for tries under way
  int takers_ = 0;     // the tries under way
  bool exited_ = false;
  uint64_t tries_ = 0;
};

// Made anew in the child of a fork: the parent's connections are never touched there, and a thread of
// the parent may have held the lock. Never freed (used at the process's end).
TKeptRollbacks* keptRollbacks = new TKeptRollbacks();

TKeptRollbacks& KeptRollbacks() {
  static const bool forks = (platform::AtFork(nullptr, nullptr, [] { keptRollbacks = new TKeptRollbacks(); }), true);
  (void)forks;
  return *keptRollbacks;
}

// A kept connection done with: its rollback was written (or ended with an error, which says what
// stays), or the exit gave up on it. Disconnected and freed.
void FreeKept(TKeptRollback& entry) {
  std::unique_ptr<TCRConnection> database = std::move(entry.Database);
  try {
    database->Disconnect();
  } catch (...) {
  }
}

// One try of each rollback, as a statement runs (with the interpreter lock, letting it go while it waits
// for a table); those written are freed and leave `kept`.
void TryKept(std::vector<TKeptRollback>& kept) {
  for (size_t i = 0; i < kept.size();) {
    TKeptRollback& entry = kept[i];
    TDetachedUse use(*entry.Database);
    TCRTransaction* transaction = entry.Database->GetInternalTransaction();
    entry.Error.clear();
    try {
      if (transaction && transaction->GetInTransaction()) transaction->Rollback();
    } catch (const std::exception& e) {
      entry.Error = e.what();
    }
    if (transaction && transaction->GetInTransaction()) {
      ++i;
      continue;
    }
    if (!entry.Error.empty())
      std::fprintf(stderr, "zibex: the kept rollback of a closed connection: %s\n", entry.Error.c_str());
    FreeKept(entry);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void SayChangesStay(const char* what, const std::string& error) {
  std::fprintf(stderr,
               "zibex: the rollback of %s could not be written before the interpreter's exit (%s); its "
               "uncommitted changes stay in the tables\n",
               what, error.c_str());
}

const char* const kClosedConnection = "a connection closed with its transaction open";

}  // namespace

void TPythonConnection::KeepUntilRolledBack(const std::string& error) {
  if (!database_) return;
  {
    std::lock_guard<std::mutex> guard(cursorsLock_);
    cursors_.clear();
  }
  Statements.Clear();
  std::unique_ptr<TCRConnection> database = std::move(database_);
  if (database->Pool) database->Pool->DetachConnection(*database);
  TKeptRollback entry{std::move(database), error};
  if (KeptRollbacks().Keep(entry)) {
    std::fprintf(stderr,
                 "zibex: a connection closed with its transaction open could not roll it back yet (%s); its "
                 "undo logs are kept, and the rollback is tried again at the next connect() or close() and at "
                 "the interpreter's exit\n",
                 error.c_str());
    return;
  }
  // After the exit's tries (a connection the interpreter's end frees): nothing tries it again. The exit
  // named one it gave up on already.
  if (!changesStaySaid_) SayChangesStay(kClosedConnection, error);
  FreeKept(entry);
}

void TPythonConnection::RetryKeptRollbacks() {
  TKeptRollbacks& list = KeptRollbacks();
  std::vector<TKeptRollback> taken = list.Take();
  if (taken.empty()) return;
  const size_t count = taken.size();
  try {
    TryKept(taken);
  } catch (...) {
  }
  list.PutBack(taken, count);
}

TKeptRollbackCounts TPythonConnection::KeptRollbackCounts() { return KeptRollbacks().Counts(); }

bool TPythonConnection::LeaveCall(TPythonConnection* connection) {
  std::vector<std::thread::id>& calls = connection->calls_;
  calls.erase(std::find(calls.begin(), calls.end(), std::this_thread::get_id()));
  if (!calls.empty() || !connection->closing_) return false;
  // The close waited for this call; the connection object let go of its native one then.
  delete connection;
  return true;
}

bool TPythonConnection::CalledFromAnotherThread() const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(calls_.begin(), calls_.end(), [&](std::thread::id id) { return id != self; });
}

void TPythonConnection::ReleaseDatabase(std::unique_ptr<TCRConnection> database, bool giveBack) {
  if (database->Pool) {
    if (giveBack) {
      // Refused only where a rollback cannot be written, which close() did first: then closed as
      // a connection outside the pool is.
      try {
        database->ReturnToPool();
        database.release();  // the pool keeps it or has freed it
        return;
      } catch (...) {
      }
    }
    database->Pool->DetachConnection(*database);
  }
  database->Disconnect();
}

TStatementConditions TPythonConnection::StatementConditions() const {
  return TStatementConditions{TypeCastChanges, database_ ? database_->GetSchemaVersion() : 0, Statements.Clearings()};
}

bool TPythonConnection::InTransaction() const {
  TCRTransaction* transaction = database_ ? database_->GetInternalTransaction() : nullptr;
  return transaction && transaction->GetInTransaction();
}

void TPythonConnection::StartTransaction() { database_->GetInternalTransaction()->StartTransaction(); }

void TPythonConnection::Commit() {
  if (InTransaction()) database_->GetInternalTransaction()->Commit();
}

void TPythonConnection::Rollback() {
  if (InTransaction()) database_->GetInternalTransaction()->Rollback();
}

void TPythonConnection::SetAutocommit(bool value) {
  if (value == autocommit_) return;
  if (value && InTransaction()) Commit();
  autocommit_ = value;
}

bool TPythonConnection::BeginStatement() {
  if (autocommit_ || InTransaction()) return false;
  StartTransaction();
  return true;
}

void TPythonConnection::EndStatement(bool success) {
  if (!success && InTransaction()) database_->GetInternalTransaction()->Rollback();
}

void TPythonConnection::AddTypeCast(int32_t dbType, DataType dataType, int32_t size) {
  TCRMapRules& rules = *database_->MapRules;
  TCRMapRule* rule = rules.AddRule("", static_cast<uint16_t>(dbType), -1, -1, -1, -1, dataType, size, -1, true, "");
  ++TypeCastChanges;
  Statements.Clear();
  if (rule) rule->SetIndex(rules.Count() - baseRuleCount_ - 1);
}

void TPythonConnection::AddTypeCast(std::string_view fieldName, DataType dataType, int32_t size) {
  TCRMapRules& rules = *database_->MapRules;
  TCRMapRule* rule = rules.AddRule(fieldName, 0, -1, -1, -1, -1, dataType, size, -1, true, "");
  ++TypeCastChanges;
  Statements.Clear();
  if (rule) rule->SetIndex(rules.Count() - baseRuleCount_ - 1);
}

void TPythonConnection::ClearTypeCast() {
  database_->MapRules->Clear();
  baseRuleCount_ = database_->MapRules->Count();
  ++TypeCastChanges;
  Statements.Clear();
}

// ---------------------------------------------------------------------------------------
// Python surface.

TPythonConnection* OpenConnectionOf(PyObject* self) {
  TPythonConnection* native = AsConnection(self)->native;
  if (native && native->Connected()) return OfThisProcess(native) ? native : nullptr;
  RaiseClosed(self);
  return nullptr;
}

TPythonConnection* NativeConnectionOf(PyObject* self) { return AsConnection(self)->native; }

namespace {

const char* const kConnectionDoc =
    "The connection class encapsulates a database session. It offers cursors, type casting and\r\n"
    "transaction handling. Connections are created with connect().";

PyObject* ConnectionNew(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  TPythonModuleType* moduleType = PythonModuleType();
  if (!moduleType) {
    PyErr_SetString(PyExc_ImportError, "the module is not initialised");
    return nullptr;
  }
  PyObject* result = nullptr;
  CatchNative(PythonModuleErrorHandler(), DbApiError::Operational,
              [&] { result = moduleType->ConnectionType()->CreateInstance(type, args, kwds); });
  return result;
}

// Whether a keyword can stand as a parameter name: letters, digits, "_" and inner blanks (the
// names with blanks are aliases: "DBF Format"). Anything else (";", "=", a quote) would change
// what the connection string says.
bool IsParameterName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '_' || c == ' ';
  });
}

// Whether a value must stand between quotes to be read back as it is: a ";", "=" or quote would
// end it or start another parameter, a comment opener would take the rest of the text, a control
// character would stop the reading, and blanks at either end would be trimmed.
bool NeedsQuotes(std::string_view value) {
  if (value.find_first_of("\";=") != std::string_view::npos || value.find("/*") != std::string_view::npos) return true;
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return true;
  return std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// "key=value" pairs of the keywords, joined by ";". A value is its str(), between double quotes
// (a quote inside doubled) where it needs them, so that it stays one value whatever it holds: a
// ";" or "=" in a folder name starts no other parameter, blanks at its ends stay. A value with a
// NUL, which the connection string cannot carry, is refused. The pairs go to `pairs` as well.
// Errors go through the module's handler: a value's str() may have closed the connection.
bool AppendKeywords(std::string& text, PyObject* kwds, std::vector<std::pair<std::string, std::string>>& pairs) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  bool first = true;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    Py_ssize_t keySize;
    const char* k = PyUnicode_AsUTF8AndSize(key, &keySize);
    if (!k) return false;
    const std::string_view name(k, static_cast<size_t>(keySize));
    if (!IsParameterName(name)) {
      RaiseError(PythonModuleErrorHandler(), DbApiError::Programming,
                 "\"" + std::string(name) + "\" is not a connection parameter name");
      return false;
    }
    PyObject* valueText = PyObject_Str(value);
    if (!valueText) return false;
    Py_ssize_t size;
    const char* v = PyUnicode_AsUTF8AndSize(valueText, &size);
    if (!v) {
      Py_DECREF(valueText);
      return false;
    }
    const std::string_view valueView(v, static_cast<size_t>(size));
    if (valueView.find('\0') != std::string_view::npos) {
      Py_DECREF(valueText);
      RaiseError(PythonModuleErrorHandler(), DbApiError::Programming,
                 "The value of " + std::string(name) + " holds a NUL character, which a connection string cannot carry");
      return false;
    }
    pairs.emplace_back(name, valueView);
    if (!first) text += ';';
    first = false;
    text += name;
    text += '=';
    if (NeedsQuotes(valueView)) {
      text += '"';
      for (char c : valueView) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    } else {
      text += valueView;
    }
    Py_DECREF(valueText);
  }
  return true;
}

// The native connection that __init__ may set up: null with the error raised when the object was
// closed, or is connected already (initialising it again would replace the database connection
// under its cursors).
TPythonConnection* InitialisedOnce(PyObject* self) {
  TPythonConnection* native = AsConnection(self)->native;
  if (!native) {
    RaiseClosed(self);
    return nullptr;
  }
  if (!OfThisProcess(native)) return nullptr;
  if (native->Connected()) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "the connection is already initialized");
    return nullptr;
  }
  return native;
}

int ConnectionInit(PyObject* self, PyObject* args, PyObject* kwds) {
  TPyConnectionObject* o = AsConnection(self);
  // No TConnectionUse: a connect's lock waits keep the interpreter lock, as the pool's lock may be
  // held meanwhile, which another thread's connect would wait for with the interpreter lock.
  TPythonConnection* native = InitialisedOnce(self);
  if (!native) return -1;
  const Py_ssize_t positional = args ? PyTuple_GET_SIZE(args) : 0;
  const Py_ssize_t keywords = kwds && kwds != Py_None ? PyDict_Size(kwds) : 0;
  if (positional + keywords == 0) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "Database is required");
    return -1;
  }
  if (positional > 1) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "incorrect number of arguments");
    return -1;
  }
  std::string text;
  if (positional == 1) {
    const char* start;
    if (!PyArg_ParseTuple(args, "s", &start)) return -1;
    text = start;
  }
  if (keywords > 0) {
    if (!text.empty()) text += ';';
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!AppendKeywords(text, kwds, pairs)) return -1;
    // A value's str() may have closed or initialised this very connection.
    native = InitialisedOnce(self);
    if (!native) return -1;
    // A keyword that names no parameter is the caller's mistake, as a misspelt keyword argument is.
    for (const auto& [name, value] : pairs)
      if (!native->KnowsParam(name, value)) {
        RaiseError(&native->ErrorHandler, DbApiError::Programming, "Connection parameter name is unknown: " + name);
        return -1;
      }
  }
  std::free(o->connectstring);
  o->connectstring = static_cast<char*>(std::malloc(text.size() + 1));
  if (!o->connectstring) {
    PyErr_NoMemory();
    return -1;
  }
  std::memcpy(o->connectstring, text.c_str(), text.size() + 1);
  bool noDatabase = false;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] {
        native->SetConnectionString(text);
        const Variant database = native->GetProp(prDatabase);
        noDatabase = database.IsEmpty() || database.IsNull() || TrimControlChars(VarToAnsiText(database)).empty();
        // A relative folder is taken in the working directory of the connect, for the pool's key
        // too: a pooled connection of another directory's folder of that name is not this one.
        if (!noDatabase)
          native->SetProp(prDatabase, Variant::FromAnsiString(platform::AbsolutePath(VarToAnsiText(database))));
      }))
    return -1;
  // An empty folder name would stand for the file-system root.
  if (noDatabase) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "Database is required");
    return -1;
  }
  // Before the pool's lock is taken: the kept rollbacks' tries let other threads run.
  TPythonConnection::RetryKeptRollbacks();
  return CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] {
           native->AcquirePooledConnection();
           native->Open();
         })
             ? 0
             : -1;
}

// The close routine: the object forgets its native connection first, so nothing reaches it
// while its cursors close. A connection whose close waits for calls still running is freed by
// the last of them. In the child of a fork the native connection is only forgotten. `explain`: the
// error of a rollback that cannot be written yet says that the connection stays open.
bool CloseConnection(PyObject* self, bool explain) {
  TPyConnectionObject* o = AsConnection(self);
  TPythonConnection* native = o->native;
  o->native = nullptr;
  if (!native) return true;
  if (native->OpenedInAnotherProcess()) {
    native->Abandon();
    return true;
  }
  const bool closed = CatchNative(nullptr, DbApiError::Operational, [&] {
    try {
      native->Close();
    } catch (Exception& e) {
      if (explain && native->StillOpen() && !native->Closing()) {
        std::string message = e.Message();
        if (!message.empty() && message.back() != '.') message += '.';
        e.SetMessage(message +
                     " The connection stays open with its transaction: rollback() or close() can be tried again");
      }
      throw;
    }
  });
  // A rollback that cannot be written yet: the connection stays open with its transaction.
  if (!closed && native->StillOpen() && !native->Closing()) {
    o->native = native;
    return false;
  }
  if (!native->Closing()) delete native;
  return closed;
}

void ConnectionDealloc(PyObject* self) {
  TPyConnectionObject* o = AsConnection(self);
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  {
    TConnectionUse use(self, NativeConnectionOf);
    if (!CloseConnection(self, false)) {
      // The collector's close: a rollback that cannot be written yet is kept for later tries; one closed
      // all the same says what close() would have raised (the changes that stay, say).
      const std::string error = TakePythonErrorText("the rollback failed");
      if (TPythonConnection* native = std::exchange(o->native, nullptr)) {
        native->KeepUntilRolledBack(error);
        delete native;
      } else {
        SayClosedWithError("a connection the garbage collector freed", error);
      }
    }
  }
  PyErr_Restore(type, value, traceback);
  std::free(o->connectstring);
  o->connectstring = nullptr;
  Py_TYPE(self)->tp_free(self);
}

PyObject* ConnectionRepr(PyObject* self) {
  TPyConnectionObject* o = AsConnection(self);
  const char* text = o->connectstring && *o->connectstring ? o->connectstring : "<unintialized>";
  const bool connected = o->native && o->native->Connected();
  return PyUnicode_FromFormat("<connection object at %p; connectstring=\"%s\", connected=%s>", self, text,
                              connected ? "True" : "False");
}

PyObject* ConnectionClose(PyObject* self, PyObject*) {
  TPythonConnection::RetryKeptRollbacks();
  TConnectionUse use(self, NativeConnectionOf);
  if (!AsConnection(self)->native) {
    RaiseClosed(self);
    return nullptr;
  }
  if (!CloseConnection(self, true)) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace

void TPythonConnection::RollBackAtExit() {
  // The tries wait for the tables as statements do, for a few rounds and a few seconds in all, whatever
  // the count of connections and tables: from then on every wait gives up at once (another thread's try
  // under way, which the list waits for, too).
  constexpr int kTries = 8;
  constexpr auto kTriesLast = std::chrono::seconds(4);
  const auto deadline = std::chrono::steady_clock::now() + kTriesLast;
  platform::EndLockWaitsAt(deadline);
  TKeptRollbacks& list = KeptRollbacks();
  std::vector<TKeptRollback> kept;
  RunWithoutInterpreterLock([&] { kept = list.TakeForExit(); });
  // The connections still open with a transaction, each closed as close() closes it: a rollback that
  // cannot be written yet leaves it open for the next try. Closed, it commits nothing a thread goes on
  // with after its rollback.
  struct TOpen {
    TPythonConnection* Connection;
    std::string Error;
  };
  std::vector<TOpen> open;
  for (TPythonConnection* connection : LiveConnections())
    if (!connection->OpenedInAnotherProcess() && connection->InTransaction()) open.push_back({connection, ""});
  for (int attempt = 0; attempt < kTries && !(open.empty() && kept.empty()) && std::chrono::steady_clock::now() < deadline;
       ++attempt) {
    for (TOpen& item : open) {
      TPythonConnection* connection = item.Connection;
      // An earlier close's pauses let the other threads run: one of them may have closed or freed it.
      if (!IsLive(connection) || !connection->InTransaction()) {
        item.Connection = nullptr;
        continue;
      }
      // Another thread's call of it under way (stopped in the caller's code) is that call's.
      if (connection->Closing() || !connection->calls_.empty()) {
        item.Error = "a call of another thread is under way";
        continue;
      }
      PyObject* object = connection->Object;
      Py_INCREF(object);
      {
        TConnectionUse use(object, NativeConnectionOf);
        if (NativeConnectionOf(object) == connection && !connection->Closing() && connection->calls_.empty()) {
          if (CloseConnection(object, false)) {
            item.Connection = nullptr;
          } else {
            item.Error = TakePythonErrorText("the rollback failed");
            // Closed all the same: the error says what stays.
            if (!AsConnection(object)->native) {
              SayClosedWithError("a connection left open, at the interpreter's exit", item.Error);
              item.Connection = nullptr;
            }
          }
        }
      }
      Py_DECREF(object);
    }
    std::erase_if(open, [](const TOpen& item) { return item.Connection == nullptr; });
    const size_t tries = kept.size();
    try {
      TryKept(kept);
    } catch (...) {
    }
    list.CountTries(tries);
  }
  for (const TOpen& item : open) {
    SayChangesStay("a connection left open with its transaction", item.Error);
    if (IsLive(item.Connection)) item.Connection->changesStaySaid_ = true;
  }
  for (TKeptRollback& entry : kept) {
    SayChangesStay(kClosedConnection, entry.Error);
    FreeKept(entry);
  }
}

namespace {

PyObject* ConnectionCursor(PyObject* self, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"name", nullptr};
  PyObject* name = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(keywords), &name)) return nullptr;
  TConnectionUse use(self, NativeConnectionOf);
  if (!OpenConnectionOf(self)) return nullptr;
  PyObject* cursorType = reinterpret_cast<PyObject*>(PythonModuleType()->CursorType()->Type());
  return PyObject_CallFunctionObjArgs(cursorType, self, name, nullptr);
}

template <void (TPythonConnection::*Action)()>
PyObject* ConnectionTransaction(PyObject* self, PyObject*) {
  TConnectionUse use(self, NativeConnectionOf);
  TPythonConnection* native = OpenConnectionOf(self);
  if (!native) return nullptr;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] { (native->*Action)(); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* ConnectionAddTypeCast(PyObject* self, PyObject* args) {
  TConnectionUse use(self, NativeConnectionOf);
  TPythonConnection* native = OpenConnectionOf(self);
  if (!native) return nullptr;
  // A dict source's keys are hashed by their own code, which may close the connection.
  native->EnterCall();
  PyObject* result = AddTypeCastFromArgs(*native, args);
  TPythonConnection::LeaveCall(native);
  return result;
}

PyObject* ConnectionClearTypeCast(PyObject* self, PyObject*) {
  TConnectionUse use(self, NativeConnectionOf);
  TPythonConnection* native = OpenConnectionOf(self);
  if (!native) return nullptr;
  if (!CatchNative(&native->ErrorHandler, DbApiError::Operational, [&] { native->ClearTypeCast(); })) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetAutocommit(PyObject* self, void*) {
  TPythonConnection* native = AsConnection(self)->native;
  if (!native) Py_RETURN_NONE;
  return PyBool_FromLong(native->GetAutocommit());
}

int SetAutocommitAttr(PyObject* self, PyObject* value, void*) {
  TConnectionUse use(self, NativeConnectionOf);
  TPythonConnection* native = AsConnection(self)->native;
  if (!native) {
    RaiseClosed(self);
    return -1;
  }
  if (!OfThisProcess(native)) return -1;
  if (!value || !PyBool_Check(value)) {
    RaiseError(&native->ErrorHandler, DbApiError::Programming, "invalid param type");
    return -1;
  }
  return CatchNative(&native->ErrorHandler, DbApiError::Operational,
                     [&] { native->SetAutocommit(value == Py_True); })
             ? 0
             : -1;
}

PyObject* GetId(PyObject* self, void*) {
  TPythonConnection* native = AsConnection(self)->native;
  if (!native || !native->Database()) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(native->Database())));
}

PyObject* GetPooled(PyObject* self, void*) {
  TPythonConnection* native = AsConnection(self)->native;
  if (!native) Py_RETURN_NONE;
  return PyBool_FromLong(native->Pooled);
}

PyObject* GetPoolId(PyObject* self, void*) {
  TPythonConnection* native = AsConnection(self)->native;
  if (!native) Py_RETURN_NONE;
  return PyLong_FromLong(native->PoolId);
}

PyObject* GetErrorClass(PyObject*, void* closure) {
  PyObject* cls = PythonErrorClass(static_cast<const TPythonExceptionDoc*>(closure)->kind);
  if (!cls) Py_RETURN_NONE;
  return Py_NewRef(cls);
}

}  // namespace

TPythonConnectionType::TPythonConnectionType(TPythonModuleType* owner) : TPythonObjectType(owner) {
  AddMethod("close", ConnectionClose, METH_NOARGS,
            "Closes the connection, its open cursors and an open transaction (rolled back).\r\n"
            "\r\nSYNTAX\r\n    close()\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("cursor", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ConnectionCursor)),
            METH_VARARGS | METH_KEYWORDS,
            "Creates a cursor on the connection.\r\n\r\nSYNTAX\r\n    cursor([name])\r\n\r\nARGUMENTS\r\n"
            "    name\r\n        The cursor's name; a named cursor executes once.\r\n\r\nRETURN VALUE\r\n"
            "    A cursor object.\r\n");
  AddMethod("commit", ConnectionTransaction<&TPythonConnection::Commit>, METH_NOARGS,
            "Commits the open transaction.\r\n\r\nSYNTAX\r\n    commit()\r\n\r\nRETURN VALUE\r\n    None.\r\n");
  AddMethod("rollback", ConnectionTransaction<&TPythonConnection::Rollback>, METH_NOARGS,
            "Rolls the open transaction back.\r\n\r\nSYNTAX\r\n    rollback()\r\n\r\nRETURN VALUE\r\n"
            "    None.\r\n");
  AddMethod("addtypecast", ConnectionAddTypeCast, METH_VARARGS,
            "Adds type-cast rules for the connection's cursors.\r\n\r\nSYNTAX\r\n"
            "    addtypecast(source[, target])\r\n\r\nARGUMENTS\r\n    source\r\n"
            "        A database type code, a column name, a type object, a description, or a\r\n"
            "        sequence or dict of them.\r\n    target\r\n"
            "        A Python type, or an int: a string of that many characters.\r\n\r\n"
            "RETURN VALUE\r\n    None.\r\n");
  AddMethod("cleartypecast", ConnectionClearTypeCast, METH_NOARGS,
            "Removes the connection's type-cast rules.\r\n\r\nSYNTAX\r\n    cleartypecast()\r\n\r\n"
            "RETURN VALUE\r\n    None.\r\n");
  AddMember("connectstring", T_STRING, offsetof(TPyConnectionObject, connectstring), READONLY,
            "The connection string as given to connect().");
  AddGetSet("autocommit", GetAutocommit, SetAutocommitAttr,
            "True (the default): each statement takes effect at once. False: SQL changes of DBF tables are\r\n"
            "kept in a transaction until commit() or rollback(). Setting True commits an open transaction.",
            nullptr);
  AddGetSet("id", GetId, nullptr,
            "A number identifying the connection's database connection: the same again when connect()\r\n"
            "takes that connection from a pool; None once closed.",
            nullptr);
  AddGetSet("pooled", GetPooled, nullptr,
            "Whether connect() took the connection from a pool (an idle one of the same connection string\r\n"
            "and PoolId, with zibex.connection_pool.enabled); None once closed.",
            nullptr);
  AddGetSet("pool_id", GetPoolId, nullptr,
            "The PoolId of the connection string (0 by default): which pool of that string the connection\r\n"
            "comes from and goes to on close(); None once closed.",
            nullptr);
  for (const TPythonExceptionDoc& e : PythonExceptionDocs())
    AddGetSet(e.name, GetErrorClass, nullptr, "", const_cast<TPythonExceptionDoc*>(&e));
}

void TPythonConnectionType::FillType(PyTypeObject& type) {
  FillCommon(type, "connection", sizeof(TPyConnectionObject), kConnectionDoc);
  type.tp_new = ConnectionNew;
  type.tp_init = ConnectionInit;
  type.tp_dealloc = ConnectionDealloc;
  type.tp_repr = ConnectionRepr;
}

PyObject* TPythonConnectionType::CreateInstance(PyTypeObject* type, PyObject*, PyObject*) {
  auto native = std::make_unique<TPythonConnection>();
  PyObject* object = PyType_GenericAlloc(type, 0);
  if (!object) return nullptr;
  native->Object = object;
  AsConnection(object)->native = native.release();
  return object;
}

}  // namespace zbx
