/*
 * Tests how a command turns user SQL into driver text with "?" marks and parameter descriptors,
 * how it types statements with a plain SQL info and with a dialect that supports RETURNING, its
 * property rules, the refusals of the abstract base class, and batch execution. Batch tests run
 * against a recording connection: its Log lists each executed statement, and an AfterExecute
 * callback records the outcome along with whether the transaction's lock could be taken from
 * another thread at that moment. Each test builds fresh commands; only the static dialect class
 * instance is shared.
 */
#include "access/cr_command.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "access/cr_transaction.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeCommand;
using testing::MakeConnection;
using testing::TRecordingCommand;
using testing::TRecordingCommandClass;
using testing::TRecordingConnection;

// A dialect with RETURNING and one engine statement (COMMIT).
class TDialectInfo : public TSQLInfo {
public:
  using TSQLInfo::TSQLInfo;
  // With RETURNING supported, the dialect turns stInsert and stUpdate into stInsertReturning and
  // stUpdateReturning for texts that end in RETURNING.
  bool IsReturningSupported() const override { return true; }
  bool IsEngineStatement(LexemCode code) const override { return code == lxCOMMIT; }
};

// A command class whose commands take their SQL info from TDialectInfo; all other behaviour comes
// from the recording class.
class TDialectCommandClass : public TRecordingCommandClass {
public:
  // A function-local static, built on the first call and shared by every test after that.
  static const TDialectCommandClass& Instance() {
    static const TDialectCommandClass instance;
    return instance;
  }
  TSQLInfoClass GetSQLInfoClass() const override { return &SQLInfoClassOf<TDialectInfo>; }
};

// Collects the names in index order, so a comparison checks the order of the marks as well as
// their names.
std::vector<std::string> ParamNames(const TCRCommand& command) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < command.Params.Count(); ++i) names.push_back(command.Params.GetItem(i)->Name);
  return names;
}

// In each case a named mark becomes "?", and a bare "?" gets a generated name (p0, p1 and so on).
// ":=", "::" and marks inside quotes or comments are left alone. As the "SELECT 1" case shows, a
// text containing neither ':' nor '?' stays stNotDetected.
TEST(Command, ParameterScan) {
  const struct {
    const char* text;
    const char* sql;
    std::vector<std::string> params;
    TCRStatementType type;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :b", "SELECT * FROM t WHERE a = ? AND b = ?", {"a", "b"}, stSelect},
      {"INSERT INTO t VALUES (?, ?)", "INSERT INTO t VALUES (?, ?)", {"p0", "p1"}, stInsert},
      {"x := 1", "x := 1", {}, stOther},
      {"SELECT :from", "SELECT ?", {"from"}, stSelect},
      {"SELECT a::int FROM t", "SELECT a::int FROM t", {}, stSelect},
      {"SELECT ':a' /* :b */ FROM t", "SELECT ':a' /* :b */ FROM t", {}, stSelect},
      {"SELECT :\"my name\", :1a", "SELECT ?, ?", {"my name", "1a"}, stSelect},
      {"SELECT 1", "SELECT 1", {}, stNotDetected},
      {"DELETE FROM t WHERE id=:id -- :no\n", "DELETE FROM t WHERE id=? -- :no\n", {"id"}, stDelete},
      {"UPDATE t SET a = :@x, b = f(:2)", "UPDATE t SET a = ?, b = f(?)", {"@x", "2"}, stUpdate},
      {"WITH q AS (SELECT 1) SELECT * FROM q WHERE x = :x", "WITH q AS (SELECT 1) SELECT * FROM q WHERE x = ?",
       {"x"}, stSelect},
      {"INSERT INTO t VALUES (:a) RETURNING id", "INSERT INTO t VALUES (?) RETURNING id", {"a"}, stInsert},
      {"SELECT ?", "SELECT ?", {"p0"}, stSelect},
  };
  for (const auto& c : cases) {
    auto command = MakeCommand();
    command->SetSQL(c.text);
    EXPECT_EQ(command->UserSQL, c.text);
    EXPECT_EQ(command->SQL, c.sql) << c.text;
    EXPECT_EQ(ParamNames(*command), c.params) << c.text;
    EXPECT_EQ(command->StatementType, c.type) << c.text;
    // There is one position record per descriptor, and each record points back to its descriptor
    // and the descriptor back to the command.
    ASSERT_EQ(command->ParamsInfo.Count(), command->Params.Count()) << c.text;
    for (int32_t i = 0; i < command->ParamsInfo.Count(); ++i) {
      const TDAParamInfo* info = command->ParamsInfo.GetItem(i);
      EXPECT_EQ(info->Param, command->Params.GetItem(i));
      EXPECT_EQ(info->Param->Command, command.get());
      EXPECT_EQ(info->ParamName, c.params[static_cast<size_t>(i)]);
      // StartPosition is 1-based. In "SELECT ?" the '?' sits at index 7, so StartPosition is 8 and
      // EndPosition is 9: each mark takes exactly one character of SQL.
      ASSERT_GE(info->StartPosition, 1);
      EXPECT_EQ(command->SQL[static_cast<size_t>(info->StartPosition - 1)], '?') << c.text;
      EXPECT_EQ(info->EndPosition, info->StartPosition + 1);
    }
  }
}

// One command is reused across all three texts. The ":x" in "COMMIT :x" makes SetSQL scan the
// text, so the dialect's engine-statement check applies.
TEST(Command, ParameterScanAgainstADialect) {
  std::unique_ptr<TCRCommand> command = TDialectCommandClass::Instance().Create();
  command->SetSQL("INSERT INTO t VALUES (:a) RETURNING id");
  EXPECT_EQ(command->StatementType, stInsertReturning);
  command->SetSQL("UPDATE t SET a = :a RETURNING a");
  EXPECT_EQ(command->StatementType, stUpdateReturning);
  command->SetSQL("COMMIT :x");
  EXPECT_EQ(command->StatementType, stEngineSpecific);
}

// Calling ScanStatementType directly types texts without marks too ("SELECT 1" becomes
// stSelectNoFrom, where SetSQL leaves stNotDetected). INTO before or after FROM gives
// stSelectInto, keywords match in any case, and an empty text is stOther.
TEST(Command, ScanStatementType) {
  const struct {
    const char* sql;
    TCRStatementType base;
    TCRStatementType dialect;
  } cases[] = {
      {"SELECT a INTO b FROM t", stSelectInto, stSelectInto},
      {"SELECT a FROM t INTO x", stSelectInto, stSelectInto},
      {"SELECT a FROM t", stSelect, stSelect},
      {"SELECT (SELECT a FROM b)", stSelect, stSelect},
      {"SELECT 1", stSelectNoFrom, stSelectNoFrom},
      {"WITH q AS (SELECT 1) SELECT * FROM q", stSelect, stSelect},
      {"DELETE FROM t", stDelete, stDelete},
      {"INSERT INTO t VALUES (1) RETURNING id", stInsert, stInsertReturning},
      {"INSERT INTO t VALUES (1)", stInsert, stInsert},
      {"update t set a = 1 returning a", stUpdate, stUpdateReturning},
      {"COMMIT", stOther, stEngineSpecific},
      {"PRAGMA x", stOther, stOther},
      {"", stOther, stOther},
  };
  for (const auto& c : cases) {
    auto command = MakeCommand();
    command->ScanStatementType(c.sql);
    EXPECT_EQ(command->StatementType, c.base) << c.sql;
    // A new dialect command for each case, so no type carries over from the previous text.
    std::unique_ptr<TCRCommand> dialect = TDialectCommandClass::Instance().Create();
    dialect->ScanStatementType(c.sql);
    EXPECT_EQ(dialect->StatementType, c.dialect) << c.sql;
  }
}

TEST(Command, ScanSwitchAndRawText) {
  auto command = MakeCommand();
  command->SetSQL("SELECT :a");
  command->Params.GetItem(0)->Name = "renamed";
  // prScanParams is already true, as the Properties test shows, so this write returns true without
  // rescanning and the renamed descriptor survives.
  EXPECT_TRUE(command->SetProp(prScanParams, Variant::FromBoolean(true)));  // unchanged: no scan
  EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"renamed"}));

  // Without the scan the marks still become "?" and take the existing descriptors by position.
  command->SetProp(prScanParams, Variant::FromBoolean(false));
  // With the scan off, marks are still replaced. The single existing descriptor is bound to the
  // first mark and the second mark gets a null Param.
  command->SetSQL("SELECT :a, :b");
  EXPECT_EQ(command->SQL, "SELECT ?, ?");
  EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"renamed"}));
  ASSERT_EQ(command->ParamsInfo.Count(), 2);
  EXPECT_EQ(command->ParamsInfo.GetItem(0)->Param, command->Params.GetItem(0));
  EXPECT_EQ(command->ParamsInfo.GetItem(1)->Param, nullptr);
  // Switching it on scans the user text at once.
  command->SetProp(prScanParams, Variant::FromBoolean(true));
  // The rescan starts from UserSQL and replaces the renamed descriptor with the names written in
  // the text.
  EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"a", "b"}));

  // In raw mode SetSQL copies the text unchanged and leaves the type undetected.
  command->SetProp(prRawSQL, Variant::FromBoolean(true));
  command->SetSQL("SELECT :c");
  EXPECT_EQ(command->SQL, "SELECT :c");
  EXPECT_EQ(command->StatementType, stNotDetected);

  // Without a list, marks are renamed.
  EXPECT_EQ(command->ParseSQL("SELECT :c, ?", nullptr, "@"), "SELECT @c, @p1");
}

// Invalid property numbers appear in the message. prAutoCommitFlag is refused by GetProp but
// accepted by SetProp.
TEST(Command, Properties) {
  auto command = MakeCommand();
  Variant value;
  EXPECT_EQ(MessageOf([&] { command->SetProp(prReserved32, Variant::FromBoolean(true)); }),
            "Internal error in TCRCommand.SetProp.\r\nInvalid Prop: 32");
  EXPECT_EQ(MessageOf([&] { command->GetProp(prBatchIters, value); }),
            "Internal error in TCRCommand.GetProp.\r\nInvalid Prop: 96");
  EXPECT_EQ(MessageOf([&] { command->GetProp(prAutoCommitFlag, value); }),
            "Internal error in TCRCommand.GetProp.\r\nInvalid Prop: 5");
  EXPECT_THROW(command->SetProp(prReserved40, Variant::FromBoolean(true)), Exception);
  EXPECT_THROW(command->SetProp(1000, Variant::FromBoolean(true)), Exception);
  EXPECT_TRUE(command->SetProp(prAutoCommitFlag, Variant::FromBoolean(true)));

  command->GetProp(prReserved49, value);
  EXPECT_EQ(value.Type(), varInteger);
  EXPECT_EQ(value.AsInteger(), 2);
  command->GetProp(prReserved29, value);
  EXPECT_TRUE(value.AsBooleanWord());
  command->GetProp(prReserved32, value);
  EXPECT_EQ(value.Type(), varBoolean);
  EXPECT_FALSE(value.AsBooleanWord());
  command->GetProp(prScanParams, value);
  EXPECT_TRUE(value.AsBooleanWord());

  command->SetProp(prBatchIters, Variant::FromInteger(10));
  command->SetProp(prBatchOffset, Variant::FromInteger(4));
  EXPECT_EQ(command->BatchIters, 10);
  EXPECT_EQ(command->BatchOffset, 4);
  // A value that cannot be converted raises EVariantError before assigning, so BatchIters keeps
  // 10.
  EXPECT_THROW(command->SetProp(prBatchIters, Variant::FromAnsiString("ten")), EVariantError);
  EXPECT_EQ(command->BatchIters, 10);
  // Setting new SQL resets the batch window to one iteration at offset 0.
  command->SetSQL("SELECT 1");
  EXPECT_EQ(command->BatchIters, 1);
  EXPECT_EQ(command->BatchOffset, 0);
}

// The base class can still create and name a command. Anything that needs a parser, or is left to
// a driver class, raises.
TEST(Command, BaseClassOperations) {
  EXPECT_EQ(MessageOf([] { TCRCommandClass::Base().GetParserClass(); }),
            "The TCRCommand.GetParserClass function must be overriden");
  std::unique_ptr<TCRCommand> base = TCRCommandClass::Base().Create();
  EXPECT_STREQ(base->ClassName(), "TCRCommand");
  // SetSQL needs the parser class, so it fails with the same message as GetParserClass.
  EXPECT_EQ(MessageOf([&] { base->SetSQL("SELECT :a"); }), "The TCRCommand.GetParserClass function must be overriden");
  EXPECT_THROW(base->Execute(), EAbstractError);
  EXPECT_THROW(base->GetPrepared(), EAbstractError);
  EXPECT_THROW(base->GetCursorState(), EAbstractError);
  EXPECT_THROW(base->Prepare(), EAbstractError);
  EXPECT_THROW(base->GetProcCallText("p"), EAbstractError);
  EXPECT_TRUE(base->IsPlainDataType(dtWideMemo));
  EXPECT_FALSE(base->IsPlainDataType(dtVariant));

  auto command = MakeCommand();
  TParamDescs other;
  // AddParam fills the list it is given, not the command's own Params, but still points the
  // descriptor back at the command.
  TParamDesc* param = command->AddParam(&other);
  EXPECT_EQ(other.Count(), 1);
  EXPECT_EQ(command->Params.Count(), 0);
  EXPECT_EQ(param->Command, command.get());
  // Without a connection the command keeps an SQL info of its own.
  EXPECT_EQ(command->GetSQLInfo().ParserClass, &SQLParserClassOf<TSQLParser>);
  // A text without marks is typed when a batch asks.
  command->SetSQL("INSERT INTO t VALUES (1)");
  EXPECT_EQ(command->StatementType, stNotDetected);
  // Besides answering, IsValidBatchSQL types the text, which moves the type from stNotDetected to
  // stInsert.
  EXPECT_TRUE(command->IsValidBatchSQL());
  EXPECT_EQ(command->StatementType, stInsert);
}

// Whether another thread can take the transaction's lock now.
bool LockIsFree(TCRTransaction& transaction) {
  // The attempt runs on a fresh thread that is joined before returning, so a lock held by the
  // calling thread reads as held. A successful attempt releases the lock at once, leaving its
  // state unchanged.
  bool free = false;
  std::thread([&] {
    free = transaction.LockObject.try_lock();
    if (free) transaction.LockObject.unlock();
  }).join();
  return free;
}

// The members are initialised in declaration order: the command is made on the connection, and the
// transaction reference points into that connection.
struct BatchCase {
  std::unique_ptr<TRecordingConnection> connection = MakeConnection();
  std::unique_ptr<TRecordingCommand> command = MakeCommand(connection.get());
  TCRTransaction& transaction = *connection->GetInternalTransaction();
  std::vector<std::string> after;  // AfterExecute calls, with the lock state

  // rows sets the array size of the first parameter, which bounds the batch. With 12 rows,
  // ExecuteBatch(10, 2) reaches row 12 and is accepted, while (10, 5) would need 15 and is
  // refused.
  explicit BatchCase(const char* sql, int32_t rows = 12) {
    command->SetSQL(sql);
    if (command->Params.Count() > 0) command->Params.GetItem(0)->SetArraySize(rows);
    command->AfterExecute = [this](bool success) {
      after.push_back(std::string(success ? "true" : "false") + (LockIsFree(transaction) ? " free" : " held"));
    };
  }
};

// Every refusal happens before anything runs: nothing is logged, no auxiliary command is made and
// AfterExecute is not called.
TEST(Command, BatchRefusals) {
  BatchCase select("SELECT * FROM t WHERE a = :a");
  EXPECT_EQ(MessageOf([&] { select.command->ExecuteBatch(2, 0); }),
            "The SQL statement is not allowable for a bulk operation");
  BatchCase insert("INSERT INTO t VALUES (:a)");
  EXPECT_EQ(MessageOf([&] { insert.command->ExecuteBatch(10, 5); }), "Invalid batch parameters count");
  EXPECT_EQ(MessageOf([&] { insert.command->ExecuteBatch(-1, 0); }), "Invalid batch parameters count");
  EXPECT_TRUE(select.connection->Log.empty());
  EXPECT_TRUE(insert.connection->Log.empty());
  EXPECT_EQ(insert.command->GetAuxCommand(), nullptr);
  EXPECT_TRUE(insert.after.empty());
}

TEST(Command, BatchWithoutTransaction) {
  BatchCase c("INSERT INTO t VALUES (:a)");
  c.command->ExecuteBatch(10, 2);
  // Each log entry is the driver SQL followed by "[iters@offset]".
  EXPECT_EQ(c.connection->Log, (std::vector<std::string>{"INSERT INTO t VALUES (?) [10@2]"}));
  TCRCommand* aux = c.command->GetAuxCommand();
  ASSERT_NE(aux, nullptr);
  Variant raw;
  // The auxiliary command runs in raw mode, so the parent's already-converted "?" text is not
  // scanned again.
  aux->GetProp(prRawSQL, raw);
  EXPECT_TRUE(raw.AsBooleanWord());
  EXPECT_EQ(aux->ParentCommand, c.command.get());
  EXPECT_EQ(aux->GetConnection(), c.connection.get());
  EXPECT_EQ(c.after, (std::vector<std::string>{"true free"}));
  // The auxiliary command is made once.
  c.command->ExecuteBatch(2, 0);
  EXPECT_EQ(c.command->GetAuxCommand(), aux);
}

// When no transaction is active and BatchTransaction is set, the batch is wrapped in BEGIN and
// COMMIT. On failure it rolls back, the error propagates, and AfterExecute reports false with the
// lock already released.
TEST(Command, BatchInItsOwnTransaction) {
  BatchCase ok("INSERT INTO t VALUES (:a)");
  ok.connection->BatchTransaction = true;
  ok.command->ExecuteBatch(3, 0);
  EXPECT_EQ(ok.connection->Log, (std::vector<std::string>{"BEGIN", "INSERT INTO t VALUES (?) [3@0]", "COMMIT"}));
  EXPECT_FALSE(ok.transaction.Active);

  BatchCase failing("INSERT INTO FAIL VALUES (:a)");
  failing.connection->BatchTransaction = true;
  failing.connection->BatchSavepoint = true;  // no savepoint: the transaction was not active
  EXPECT_EQ(MessageOf<ECRError>([&] { failing.command->ExecuteBatch(3, 0); }), "statement failed");
  EXPECT_EQ(failing.connection->Log,
            (std::vector<std::string>{"BEGIN", "INSERT INTO FAIL VALUES (?) [3@0]", "ROLLBACK"}));
  EXPECT_FALSE(failing.transaction.Active);
  EXPECT_EQ(failing.after, (std::vector<std::string>{"false free"}));
}

// Inside an active transaction with BatchSavepoint set, the batch is guarded by a savepoint named
// SAVEPOINT_BU_ plus 16 hex digits. A failure rolls back to that savepoint only.
TEST(Command, BatchInsideAnActiveTransaction) {
  for (bool fail : {false, true}) {
    BatchCase c(fail ? "INSERT INTO FAIL VALUES (:a)" : "INSERT INTO t VALUES (:a)");
    c.connection->BatchSavepoint = true;
    c.transaction.StartTransaction();
    if (fail) {
      EXPECT_THROW(c.command->ExecuteBatch(3, 1), ECRError);
    } else {
      c.command->ExecuteBatch(3, 1);
    }
    const std::vector<std::string>& log = c.connection->Log;
    ASSERT_EQ(log.size(), fail ? 4u : 3u);
    EXPECT_EQ(log[0], "BEGIN");
    std::smatch m;
    // The captured name is compared with the later ROLLBACK TO entry, so both refer to the same
    // savepoint.
    ASSERT_TRUE(std::regex_match(log[1], m, std::regex("SAVEPOINT (SAVEPOINT_BU_[0-9A-F]{16})"))) << log[1];
    EXPECT_EQ(log[2], std::string(fail ? "INSERT INTO FAIL" : "INSERT INTO t") + " VALUES (?) [3@1]");
    if (fail) {
      EXPECT_EQ(log[3], "ROLLBACK TO SAVEPOINT " + m[1].str());
    }
    EXPECT_TRUE(c.transaction.Active);  // the batch neither commits nor ends it
    // AfterExecute runs after the lock is released on success, before it on failure.
    EXPECT_EQ(c.after, (std::vector<std::string>{fail ? "false held" : "true free"}));
    // Whatever AfterExecute saw, the lock is free once ExecuteBatch has returned or thrown.
    EXPECT_TRUE(LockIsFree(c.transaction));
  }
}

// The batch creates the auxiliary command, and preparing it separately makes its reset by the
// parent's Unprepare observable.
TEST(Command, UnprepareReachesTheAuxiliaryCommand) {
  BatchCase c("INSERT INTO t VALUES (:a)");
  c.command->ExecuteBatch(1, 0);
  auto* aux = static_cast<TRecordingCommand*>(c.command->GetAuxCommand());
  aux->Prepare();
  c.command->Prepare();
  EXPECT_EQ(c.command->State, cstPrepared);
  c.command->Unprepare();
  EXPECT_EQ(c.command->State, cstInactive);
  EXPECT_EQ(aux->State, cstInactive);
}

}  // namespace
}  // namespace zbx
