// The code of sqlite_command.h: runs SQL text on a SQLite connection. Used by the SQL engine and the Python
// binding.
#include "sqlengine/sqlite_command.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/cr_transaction.h"
#include "foundation/flag_scope.h"
#include "foundation/number_text.h"
#include "platform/lock_wait.h"
#include "platform/ticks.h"
#include "sqlengine/lite_attach_text.h"
#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/lite_type_map.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_error.h"
#include "sqlengine/sqlite_info.h"

namespace zbx {
namespace {

// Whether the busy window of `busyTimeout` (seconds; the connection hands SQLite the same number
// as milliseconds) is still open `start` ticks on.
bool WithinBusyWindow(int32_t busyTimeout, uint64_t start) {
  return static_cast<uint64_t>(busyTimeout) * 1000 >= platform::GetTickCount64() - start;
}

// False where waits have ended (platform::EndLockWaits): the busy wait gives up.
bool SleepOneMillisecond() { return platform::PauseForLock(std::chrono::milliseconds(1)); }

// No connection: none was set, or it was destroyed (ForgetConnection).
constexpr const char* kNoConnectionText = "Connection is not defined";
constexpr const char* kDisconnectedText = "the connection was disconnected while the result was read";
constexpr const char* kAbandonedText = "a value of an earlier row did not fit its column, which ended the result";
constexpr const char* kStepFailedText = "a step of the statement failed, which ended the result";

}  // namespace

// ---- TSQLiteCommandClass -------------------------------------------------------------------

const TSQLiteCommandClass& TSQLiteCommandClass::Instance() {
  static const TSQLiteCommandClass instance;
  return instance;
}

std::unique_ptr<TCRCommand> TSQLiteCommandClass::Create() const { return Construct<TSQLiteCommand>(); }

TCRTableInfoClass TSQLiteCommandClass::GetTableInfoClass() const { return &TableInfoClassOf<TSQLiteTableInfo>; }

TSQLInfoClass TSQLiteCommandClass::GetSQLInfoClass() const { return &SQLInfoClassOf<TSQLiteInfo>; }

TSQLParserClass TSQLiteCommandClass::GetParserClass() const { return &SQLParserClassOf<TLiteParser>; }

TParamDescClass TSQLiteCommandClass::GetParamDescClass() const { return &ParamDescClassOf<TSQLiteParamDesc>; }

TCRMapRulesClass TSQLiteCommandClass::GetMapRulesClass() const { return &MapRulesClassOf<TLiteMapRules>; }

// ---- TSQLiteCommand ------------------------------------------------------------------------

TSQLiteCommand::TSQLiteCommand(CreateKey key) : TCRCommand(key) { SetDefaultDateTimeFormats(); }

TSQLiteCommand::~TSQLiteCommand() {
  if (LiteConnection) {
    ReleaseStatement();
    LiteConnection->UnregisterCommand(this);
  }
}

void TSQLiteCommand::CheckNotRunning(std::string_view owner, std::string_view what) const {
  if (stepDepth_ > 0)
    throw ESQLiteError(SQLITE_MISUSE, "The " + std::string(owner) + " cannot " + std::string(what) +
                                          " while its statement runs a handler");
}

int32_t TSQLiteCommand::StepStatement(sqlite3_stmt* statement) {
  ++stepDepth_;
  const int32_t rc = LiteConnection->API->sqlite3_step(statement);
  --stepDepth_;
  return rc;
}

void TSQLiteCommand::SetConnection(TCRConnection* value) {
  if (value == Connection) return;
  CheckNotRunning("command", "change its connection");
  Unprepare();
  if (LiteConnection) LiteConnection->UnregisterCommand(this);
  TCRCommand::SetConnection(value);
  LiteConnection = dynamic_cast<TSQLiteConnection*>(value);
  if (LiteConnection) LiteConnection->RegisterCommand(this);
  InitDateTimeFormats();
}

void TSQLiteCommand::ForgetConnection() {
  Statement = nullptr;
  readBack_ = nullptr;
  readingBack_ = false;
  readBackTransaction_ = false;
  CursorState = cstInactive;
  LiteConnection = nullptr;
  Connection = nullptr;
}

bool TSQLiteCommand::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prRowsAffected: value = Variant::FromInteger(RowsAffected); return true;
    case prLastInsertId: value = Variant::FromInt64(LiteConnection ? LiteConnection->LastInsertId : 0); return true;
    default: return TCRCommand::GetProp(prop, value);
  }
}

void TSQLiteCommand::SetSQL(std::string_view value) {
  CheckNotRunning("command", "change its text");
  TCRCommand::SetSQL(value);
  TailPosition = 0;
  RemainingLength = 0;
}

std::string TSQLiteCommand::GetProcCallText(std::string_view) {
  throw Exception("SQLite does not support stored procedures");
}

void TSQLiteCommand::BreakExec() {
  if (CursorState != cstInactive && LiteConnection) LiteConnection->Interrupt();
}

void TSQLiteCommand::CheckResult(int32_t code) {
  if (code != SQLITE_OK) LiteConnection->Check(code);
}

void TSQLiteCommand::Prepare() {
  if (Statement) return;
  rowsLost_ = nullptr;
  if (!LiteConnection) throw Exception(kNoConnectionText);
  if (TrimControlChars(SQL).empty()) throw Exception("No SQL statement provided");
  if (RemainingLength == 0) {
    StatementText = SQL;
    CurrentPosition = 0;
    RemainingLength = StatementText.size();
  }
  const bool first = CurrentPosition == 0;
  InternalPrepare();
  if (SingleStatement && first && HasFollowingStatement()) {
    ReleaseStatement();
    RemainingLength = 0;
    throw ESeveralStatements("You can only execute one statement at a time.");
  }
  CursorState = cstPrepared;
}

void TSQLiteCommand::InternalPrepare() {
  TSQLiteConnection& connection = *LiteConnection;
  if (RemainingLength > INT_MAX)
    connection.RaiseError(SQLITE_TOOBIG, TCustomSQLite3API::ErrorText(SQLITE_TOOBIG));
  const char* text = StatementText.data() + CurrentPosition;
  const char* tail = nullptr;
  uint64_t start = 0;  // the busy window opens at the first busy answer
  int rc;
  for (;;) {
    // The command hands the file name of an ATTACH to the codec's guard (PrepareAttach).
    rc = PrepareAsCommand([&] {
      return connection.API->sqlite3_prepare_v2(connection.GetDatabaseHandle(), text,
                                                static_cast<int>(RemainingLength), &Statement, &tail);
    });
    if (connection.BusyTimeout == 0 || !IsLiteBusyCode(rc)) break;
    if (start == 0) start = platform::GetTickCount64();
    if (!SleepOneMillisecond() || !WithinBusyWindow(connection.BusyTimeout, start)) break;
  }
  if (rc != SQLITE_OK) {
    Statement = nullptr;
    CheckResult(rc);
  }
  const size_t consumed = tail != nullptr ? static_cast<size_t>(tail - text) : RemainingLength;
  preparedText_.assign(text, consumed);
  compound_ = -1;
  AttachStatement = false;
  AttachFileName.reset();
  if (Statement != nullptr && connection.Direct) PrepareAttach(std::string_view(text, consumed));
  RemainingLength = consumed < RemainingLength ? RemainingLength - consumed : 0;
  TailPosition = CurrentPosition + consumed;
  while (RemainingLength > 0 && static_cast<unsigned char>(StatementText[TailPosition]) <= 32) {
    ++TailPosition;
    --RemainingLength;
  }
  // A text of one statement may read its inserted rows back.
  if (Statement != nullptr && !AttachStatement && CurrentPosition == 0 && !HasFollowingStatement())
    PrepareReadBack(std::string_view(text, consumed));
}

void TSQLiteCommand::PrepareReadBack(std::string_view text) {
  TSQLiteConnection& connection = *LiteConnection;
  const TSQLite3API& api = *connection.API;
  if (readBack_ != nullptr) {
    api.sqlite3_finalize(readBack_);
    readBack_ = nullptr;
  }
  if (api.sqlite3_column_count(Statement) == 0 || !api.Writes(Statement)) return;
  const std::string sql = ReadBackText(text, Statement);
  if (sql.empty()) return;
  sqlite3_stmt* query = nullptr;
  const int rc = api.sqlite3_prepare_v2(connection.GetDatabaseHandle(), sql.c_str(), static_cast<int>(sql.size()),
                                        &query, nullptr);
  // A query that does not give the statement's columns leaves SQLite's own rows.
  if (rc != SQLITE_OK || query == nullptr || api.sqlite3_column_count(query) != api.sqlite3_column_count(Statement) ||
      api.sqlite3_bind_parameter_count(query) != api.sqlite3_bind_parameter_count(Statement) + 2) {
    if (query != nullptr) api.sqlite3_finalize(query);
    return;
  }
  readBack_ = query;
}

bool TSQLiteCommand::HasFollowingStatement() const {
  if (Statement == nullptr || RemainingLength == 0 || TailPosition >= StatementText.size()) return false;
  const std::string_view rest = std::string_view(StatementText).substr(TailPosition, RemainingLength);
  for (size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (static_cast<unsigned char>(c) <= 32 || c == ';') {
      ++i;
    } else if (rest.compare(i, 2, "--") == 0) {
      const size_t end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.compare(i, 2, "/*") == 0) {
      const size_t end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;
    } else {
      return true;
    }
  }
  return false;
}

int TSQLiteCommand::PrepareAsCommand(const std::function<int()>& prepare) {
  TLiteSessionState& session = LiteConnection->Session;
  const TFlagScope command(session.CommandPrepares);
  session.Refusal.clear();
  const int rc = prepare();
  // Why the authorizer refused, after SQLite's "not authorized" (or in its place: RaiseCheckError).
  if (rc == SQLITE_AUTH && !session.Refusal.empty() && !session.RefusalIsMessage)
    LiteConnection->AddStatementErrorNote(session.Refusal);
  return rc;
}

void TSQLiteCommand::PrepareAttach(std::string_view statement) {
  const TAttachText parts = ParseAttachText(statement);
  AttachStatement = parts.IsAttach;
  AttachFileName = AttachFileLiteral(statement, parts);
  if (!parts.IsAttach) return;
  if (!parts.Whole) throw Exception("The ATTACH statement holds a character its reader does not know");
  const std::string text = GuardedAttachText(statement, parts, kAttachFileFunction, kAttachKeyFunction);
  if (text == statement) return;  // a text literal as the name, no KEY: the authorizer saw it all
  TSQLiteConnection& connection = *LiteConnection;
  ReleaseStatement();
  const int rc = PrepareAsCommand([&] {
    return connection.API->sqlite3_prepare_v2(connection.GetDatabaseHandle(), text.c_str(),
                                              static_cast<int>(text.size()), &Statement, nullptr);
  });
  if (rc != SQLITE_OK) {
    Statement = nullptr;
    CheckResult(rc);
  }
}

void TSQLiteCommand::ReleaseStatement() {
  CheckNotRunning("command", "release its statement");
  if (readBack_ != nullptr) {
    try {
      StopReadingBack();
    } catch (const std::exception&) {
      // A commit that failed has rolled the rows back; nothing is left to report them to.
    }
    LiteConnection->API->sqlite3_finalize(readBack_);
    readBack_ = nullptr;
  }
  preparedText_.clear();
  compound_ = -1;
  if (Statement == nullptr) return;
  LiteConnection->API->sqlite3_finalize(Statement);
  Statement = nullptr;
}

bool TSQLiteCommand::ResultOfCompound() {
  if (compound_ < 0) compound_ = PlanHasResultCompound() ? 1 : 0;
  return compound_ == 1;
}

bool TSQLiteCommand::PlanHasResultCompound() const {
  if (Statement == nullptr || preparedText_.empty() || LiteConnection == nullptr) return false;
  const TSQLite3API& api = *LiteConnection->API;
  // The rows of INSERT ... SELECT ... UNION ... RETURNING are those of the table written.
  if (api.Writes(Statement)) return false;
  const std::string sql = "EXPLAIN QUERY PLAN " + preparedText_;
  sqlite3_stmt* plan = nullptr;
  if (api.sqlite3_prepare_v2(LiteConnection->GetDatabaseHandle(), sql.c_str(), static_cast<int>(sql.size()), &plan,
                             nullptr) != SQLITE_OK ||
      plan == nullptr) {
    if (plan != nullptr) api.sqlite3_finalize(plan);
    return false;
  }
  // Each step of the plan: its id, its parent's and its text. A compound's steps read
  // "COMPOUND QUERY" (UNION ALL, or UNION, EXCEPT, INTERSECT through a temporary table),
  // "MERGE (...)" (with ORDER BY) or "SETUP" (a recursive WITH); a subquery that gives one value
  // or a list to an expression reads "SCALAR SUBQUERY n" or "LIST SUBQUERY n" (after
  // "CORRELATED "), and a compound under it reaches no result column.
  struct TStep {
    int32_t Parent;
    bool Expression;
  };
  std::unordered_map<int32_t, TStep> steps;
  std::vector<int32_t> compounds;
  while (api.sqlite3_step(plan) == SQLITE_ROW) {
    const int32_t id = api.sqlite3_column_int(plan, 0);
    const auto* text = reinterpret_cast<const char*>(api.sqlite3_column_text(plan, 3));
    const std::string_view detail = text != nullptr ? text : "";
    steps[id] = TStep{api.sqlite3_column_int(plan, 1), detail.find("SCALAR SUBQUERY") != detail.npos ||
                                                           detail.find("LIST SUBQUERY") != detail.npos};
    if (detail.starts_with("COMPOUND") || detail.starts_with("MERGE (") || detail == "SETUP") compounds.push_back(id);
  }
  api.sqlite3_finalize(plan);
  for (const int32_t id : compounds) {
    bool underExpression = false;
    // Up through the parents to the top; the count of steps bounds the walk.
    auto step = steps.find(id);
    for (size_t hops = 0; step != steps.end() && hops <= steps.size() && !underExpression; ++hops) {
      underExpression = step->second.Expression;
      step = steps.find(step->second.Parent);
    }
    if (!underExpression) return true;
  }
  return false;
}

void TSQLiteCommand::Unprepare() {
  CheckNotRunning("command", "unprepare");
  RemainingLength = 0;
  CursorState = cstInactive;
  ResultKind = rkNone;
  if (Statement == nullptr) return;
  ReleaseStatement();
  FreeBindBuffers();
}

void TSQLiteCommand::FinalizeForDisconnect() {
  if (ResultKind == rkColumns && CursorState > cstPrepared && CursorState < cstFetched) rowsLost_ = kDisconnectedText;
  Unprepare();
}

void TSQLiteCommand::AbandonRows(bool stepFailed) noexcept {
  ReadBackFailed();
  if (Statement != nullptr) LiteConnection->API->sqlite3_reset(Statement);
  CursorState = cstPrepared;
  rowsLost_ = stepFailed ? kStepFailedText : kAbandonedText;
}

void TSQLiteCommand::AllocBindBuffers() {
  if (!TextBuffer) TextBuffer = std::make_unique_for_overwrite<char[]>(kTextBufferSize);
  if (!WideBuffer) {
    WideBuffer = std::make_unique_for_overwrite<char16_t[]>(kWideBufferSize / 2);
    WideBufferUnits = kWideBufferSize / 2;
  }
}

void TSQLiteCommand::FreeBindBuffers() {
  TextBuffer.reset();
  WideBuffer.reset();
  WideBufferUnits = 0;
}

char16_t* TSQLiteCommand::WideBufferFor(size_t units) {
  if (!WideBuffer || units > WideBufferUnits) {
    const size_t size = std::max(units, kWideBufferSize / 2);
    WideBuffer = std::make_unique_for_overwrite<char16_t[]>(size);
    WideBufferUnits = size;
  }
  return WideBuffer.get();
}

void TSQLiteCommand::Execute() {
  if (!LiteConnection) throw Exception(kNoConnectionText);
  if (CursorState > cstPrepared) return;
  CheckNotRunning("command", "run");
  const bool notify = AfterExecute && !ExecutingFromRecordSet;
  try {
    InternalExecute();
  } catch (...) {
    if (notify) AfterExecute(false);
    throw;
  }
  if (notify) AfterExecute(true);
}

void TSQLiteCommand::ExecuteRange(int32_t iters, int32_t offset) {
  if (!LiteConnection) throw Exception(kNoConnectionText);
  CheckNotRunning("command", "run");
  BatchIters = iters;
  BatchOffset = offset;
  const bool prepareHere = !GetPrepared();
  // The batch runs in this command: the range lasts for this call only, and the batch's caller
  // reports the execution.
  const auto restore = [&] {
    BatchIters = 1;
    BatchOffset = 0;
    if (prepareHere) Unprepare();
  };
  try {
    if (prepareHere) Prepare();
    if (CursorState <= cstPrepared) InternalExecute();
    // Nothing reads the rows of a batch (INSERT ... RETURNING): the statement stops at the last
    // run's first row, its writes done, and must not hold the batch's commit back.
    if (ResultKind == rkColumns && Statement) LiteConnection->API->sqlite3_reset(Statement);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

int32_t TSQLiteCommand::Step() {
  TSQLiteConnection& connection = *LiteConnection;
  int32_t rc = StepStatement(Statement);
  if (connection.BusyTimeout == 0 || !IsLiteBusyCode(rc)) return rc;
  // The busy window opens at the first busy answer.
  const uint64_t start = platform::GetTickCount64();
  while (SleepOneMillisecond()) {
    rc = StepStatement(Statement);
    if (!IsLiteBusyCode(rc) || !WithinBusyWindow(connection.BusyTimeout, start)) break;
  }
  return rc;
}

void TSQLiteCommand::InternalExecute() {
  RowsAffected = 0;
  BatchRowsDone = 0;
  for (int32_t i = 0; i < BatchIters; ++i) ExecuteRow(BatchOffset + i);
}

void TSQLiteCommand::ExecuteRow(int32_t row) {
  TSQLiteConnection& connection = *LiteConnection;
  TSQLite3API& api = *connection.API;
  StopReadingBack();
  rowsLost_ = nullptr;
  const bool batch = BatchIters > 1 || BatchOffset > 0;
  bool prepareHere = false;
  // Set once the statement held is not the text's first: the next run starts from the whole text.
  bool advanced = false;
  bool followed = false;  // a following statement was prepared
  const auto finish = [&] {
    connection.GetInternalTransaction()->CheckInTransaction();
    if (prepareHere || advanced) Unprepare();
  };
  try {
    if (!GetPrepared()) {
      Prepare();
      prepareHere = true;
    }
    for (;;) {
      api.sqlite3_reset(Statement);
      BindParams(row);
      if (Statement == nullptr) {
        // The text held no statement, only blanks or comments.
        LastStepResult = SQLITE_DONE;
        ResultKind = rkNoColumns;
      } else {
        {
          // The database an ATTACH opens gets its codec from the statement, which SQLite may
          // prepare again on its way.
          std::optional<TCodecAttachScope> attach;
          std::optional<TFlagScope> command;
          const int32_t schemas = AttachStatement ? SchemaCount() : 0;
          if (AttachStatement) {
            attach.emplace(connection.GetDatabaseHandle(), connection.EncryptionAlgorithm);
            if (AttachFileName) NoteAttachName(connection.GetDatabaseHandle(), *AttachFileName);
            command.emplace(connection.Session.CommandPrepares);
          }
          if (!connection.RunsTransactionStatement) ++connection.StatementSerial;
          connection.RepeatedRowChanges = 0;
          connection.Session.Refusal.clear();
          // The numbers bound as text, and those the tables give as text, count as numbers during
          // this step only.
          connection.StepWrites = true;
          connection.NoteDigitLiterals(SQL);
          struct TForgetNumberTexts {
            TSQLiteConnection& connection;
            ~TForgetNumberTexts() {
              connection.StepWrites = false;
              connection.ForgetNumberTexts();
            }
          } forget{connection};
          if (readBack_ != nullptr && !batch)
            RunWithReadBack(row);
          else
            LastStepResult = Step();
          if (attach && LastStepResult != SQLITE_DONE && attach->Refusal() != nullptr)
            connection.AddStatementErrorNote(attach->Refusal());
          // A statement that SQLite prepares as this one runs (VACUUM's) refused by the authorizer.
          if (LastStepResult == SQLITE_AUTH && !connection.Session.Refusal.empty() &&
              !connection.Session.RefusalIsMessage)
            connection.AddStatementErrorNote(connection.Session.Refusal);
          if (attach && LastStepResult == SQLITE_DONE && !attach->OpenedFile())
            RefuseSharedKeyedSchema(schemas, attach->AsksForKey());
        }
        if (LastStepResult != SQLITE_ROW && LastStepResult != SQLITE_DONE) CheckResult(LastStepResult);
        ResultKind = api.sqlite3_column_count(Statement) > 0 || RowsReturningPragma ? 2 : 1;
        if (ResultKind != rkColumns) {
          RowsAffected += StatementChanges();
          if (batch) ++BatchRowsDone;
        } else if (batch && api.Writes(Statement)) {
          // Nothing reads the rows of a batch (INSERT ... RETURNING): the statement runs to its
          // end, and its changes count as any insert's.
          while (LastStepResult == SQLITE_ROW) LastStepResult = Step();
          if (LastStepResult != SQLITE_DONE) CheckResult(LastStepResult);
          RowsAffected += StatementChanges();
          ++BatchRowsDone;
        }
      }
      if (RemainingLength == 0) break;
      // Another statement follows.
      sqlite3_stmt* previous = Statement;
      Statement = nullptr;
      CurrentPosition = TailPosition;
      advanced = true;
      try {
        Prepare();
      } catch (...) {
        api.sqlite3_finalize(previous);
        throw;
      }
      if (Statement == nullptr) {
        // Only blanks or comments followed: the statement run is kept.
        Statement = previous;
        advanced = followed;
        break;
      }
      api.sqlite3_finalize(previous);
      followed = true;
    }
    // A query has no row id of its own; a write that returns rows (INSERT ... RETURNING) has made
    // its inserts at its first step.
    connection.LastInsertId = ResultKind == rkColumns && !api.Writes(Statement)
                                  ? 0
                                  : api.sqlite3_last_insert_rowid(connection.GetDatabaseHandle());
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

int32_t TSQLiteCommand::SchemaCount() const {
  int32_t count = 0;
  while (sqlite3_db_name(LiteConnection->GetDatabaseHandle(), count) != nullptr) ++count;
  return count;
}

void TSQLiteCommand::RefuseSharedKeyedSchema(int32_t index, bool asksForKey) {
  sqlite3* db = LiteConnection->GetDatabaseHandle();
  const char* name = sqlite3_db_name(db, index);
  if (name == nullptr) return;
  const bool keyed = LiteCodecSchemaAlgorithm(db, name) != leDefault;
  // A key for a database without a file (in memory) goes nowhere.
  if (!keyed && !(asksForKey && CodecDatabaseFile(db, name) != nullptr)) return;
  RunTransactionStatement(("DETACH " + GetSQLInfo().QuoteRawName(name, '"', '"')).c_str());
  if (keyed) LiteConnection->RaiseError(SQLITE_NOTADB, kSharedKeyedFileText);
  LiteConnection->RaiseError(SQLITE_CANTOPEN, kSharedCacheKeyText);
}

int32_t TSQLiteCommand::StatementChanges() const {
  const int64_t changes = LiteConnection->API->sqlite3_changes(LiteConnection->GetDatabaseHandle());
  // Repeats counted inside a trigger are no part of sqlite3_changes: never below 0.
  return static_cast<int32_t>(std::max<int64_t>(changes - LiteConnection->RepeatedRowChanges, 0));
}

void TSQLiteCommand::RunWithReadBack(int32_t row) {
  TSQLiteConnection& connection = *LiteConnection;
  TSQLite3API& api = *connection.API;
  sqlite3* db = connection.GetDatabaseHandle();
  // The table written stays held, its SQLite transaction open, until its rows are read back:
  // no other program changes them in between, and a failure to read them undoes the insert,
  // as a failed RETURNING does.
  if (api.sqlite3_get_autocommit(db) != 0) {
    RunTransactionStatement("BEGIN");
    readBackTransaction_ = true;
  }
  try {
    // Every insert is made at the first step; the rows SQLite returns hold the values given.
    int rc = Step();
    while (rc == SQLITE_ROW) rc = Step();
    if (rc != SQLITE_DONE) CheckResult(rc);
    const int changes = api.sqlite3_changes(db);
    const int64_t last = api.sqlite3_last_insert_rowid(db);
    RowsAffected += changes;
    // The inserted records are appended: their row ids run to the last one.
    api.sqlite3_reset(readBack_);
    std::swap(Statement, readBack_);
    try {
      BindParamsNamedBy(readBack_, row);
    } catch (...) {
      std::swap(Statement, readBack_);
      throw;
    }
    std::swap(Statement, readBack_);
    const int count = api.sqlite3_bind_parameter_count(Statement);
    CheckResult(api.sqlite3_bind_int64(readBack_, count + 1, changes > 0 ? last - changes + 1 : 1));
    CheckResult(api.sqlite3_bind_int64(readBack_, count + 2, changes > 0 ? last : 0));
    readingBack_ = true;
    LastStepResult = StepStatement(readBack_);
    if (LastStepResult == SQLITE_DONE)
      ReadBackDone();
    else if (LastStepResult != SQLITE_ROW)
      CheckResult(LastStepResult);
  } catch (...) {
    ReadBackFailed();
    throw;
  }
}

void TSQLiteCommand::RunTransactionStatement(const char* sql) {
  TSQLiteConnection& connection = *LiteConnection;
  const TSQLite3API& api = *connection.API;
  sqlite3_stmt* statement = nullptr;
  int rc = api.sqlite3_prepare_v2(connection.GetDatabaseHandle(), sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = api.sqlite3_step(statement);
    api.sqlite3_finalize(statement);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  connection.GetInternalTransaction()->CheckInTransaction();
  CheckResult(rc);
}

void TSQLiteCommand::EndReadBackTransaction(bool commit) {
  if (!readBackTransaction_) return;
  readBackTransaction_ = false;
  try {
    RunTransactionStatement(commit ? "COMMIT" : "ROLLBACK");
  } catch (...) {
    // A commit that fails leaves no transaction open behind it.
    if (LiteConnection->API->sqlite3_get_autocommit(LiteConnection->GetDatabaseHandle()) == 0) {
      try {
        RunTransactionStatement("ROLLBACK");
      } catch (...) {
      }
    }
    throw;
  }
}

void TSQLiteCommand::ReadBackDone() {
  if (readingBack_) EndReadBackTransaction(true);
}

void TSQLiteCommand::ReadBackFailed() noexcept {
  if (readingBack_) LiteConnection->API->sqlite3_reset(readBack_);
  readingBack_ = false;
  try {
    EndReadBackTransaction(false);
  } catch (...) {
  }
}

void TSQLiteCommand::StopReadingBack() {
  if (!readingBack_) return;
  readingBack_ = false;
  LiteConnection->API->sqlite3_reset(readBack_);
  EndReadBackTransaction(true);
}

void TSQLiteCommand::ResetRows() {
  CheckNotRunning("command", "reset its rows");
  rowsLost_ = nullptr;
  StopReadingBack();
  if (CursorState <= cstPrepared) return;
  if (Statement) LiteConnection->API->sqlite3_reset(Statement);
  CursorState = cstPrepared;
}

}  // namespace zbx
