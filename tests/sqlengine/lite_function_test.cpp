/*
 * Checks the function manager that keeps a connection's list of user scalar and aggregate
 * functions and registers them with SQLite. Scalar handlers are lambdas passed to
 * RegisterFunction, and aggregates are TLiteFunctionDesc objects with StepMethod and FinalMethod
 * passed to AddFunction. QueryText runs SQL and gives back the first value as text, or the error
 * message when the statement fails, and several tests rely on that. The tests cover replacement by
 * name and argument count, how SQLite values become Variant arguments and how results go back, how
 * handler exceptions come through, refusals while a statement runs, and functions added to a
 * closed connection, which reach SQLite only on Connect.
 */
#include "sqlengine/lite_function.h"

#include <gtest/gtest.h>

#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "foundation/variant_convert.h"
#include "lite_test_support.h"
#include "sqlengine/lite_collation.h"
#include "virtual_connection_support.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

using testing::MakeLiteConnection;
using testing::OpenLiteConnection;
using testing::QueryText;

TLiteScalarMethod Constant(int32_t value) {
  // The handler ignores its arguments and returns value as an integer.
  return [value](TLiteFunctionArgs, Variant& result) { result = Variant::FromInteger(value); };
}

TEST(LiteFunction, SameNameAndCountReplaces) {
  auto connection = OpenLiteConnection();
  TSQLiteFunctionManager& functions = connection->GetFunctionManager();
  // The connection registers its own functions, so counts are taken relative to this.
  const int32_t before = functions.Count();
  functions.RegisterFunction("F", 1, Constant(1));
  functions.RegisterFunction("F", 1, Constant(2));
  functions.RegisterFunction("F", 2, Constant(3));
  // F/1 twice replaces the first entry and F/2 adds one, so the list grows by 2 and F(0) returns
  // the later constant.
  EXPECT_EQ(functions.Count(), before + 2);
  EXPECT_EQ(QueryText(*connection, "SELECT F(0)"), "2");
  EXPECT_EQ(QueryText(*connection, "SELECT F(0, 0)"), "3");
  // Names compare case-sensitively in the list (SQLite's own lookup ignores case).
  functions.RegisterFunction("f", 1, Constant(4));
  // "f" adds a third entry even though SQLite would find either name.
  EXPECT_EQ(functions.Count(), before + 3);
  EXPECT_EQ(QueryText(*connection, "SELECT f(0)"), "4");
}

// The argument an argument-capturing function saw, as "type:text".
struct Captured {
  VarType type = varEmpty;
  std::string text;
  // wide is set only for varUString arguments and bytes only for arrays; a Captured reused across
  // calls keeps the values from earlier calls in the fields a call doesn't set.
  std::u16string wide;
  size_t bytes = 0;
};

TLiteScalarMethod Capture(Captured& captured) {
  // Captures by reference, so captured must outlive every query that can call the handler.
  return [&captured](TLiteFunctionArgs args, Variant& result) {
    captured.type = args[0].Type();
    if (args[0].Type() == varString) captured.text = args[0].AnsiText();
    if (args[0].Type() == varUString) captured.wide = args[0].WideText();
    if (args[0].IsArray()) captured.bytes = args[0].Array()->DataSize();
    result = Variant::Null();
  };
}

TEST(LiteFunction, ArgumentsFollowTheTextRule) {
  struct Case {
    bool useUnicode;
    bool ansiTexts;
    VarType type;
    std::string text;
  };
  // The stored bytes FF 41 are no UTF-8: only the 8-bit rule passes them on unconverted.
  const Case cases[] = {
      {true, false, varUString, ""},
      {false, false, varString, "\xEF\xBF\xBD" "A"},
      {false, true, varString, "\xFF" "A"},
  };
  for (const Case& c : cases) {
    // The flags are set before Connect, so each case needs its own connection.
    auto connection = MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
    connection->SetProp(prUseUnicode, Variant::FromBoolean(c.useUnicode));
    connection->SetProp(prAnsiTexts, Variant::FromBoolean(c.ansiTexts));
    connection->Connect("");
    Captured captured;
    connection->GetFunctionManager().RegisterFunction("CAP", 1, Capture(captured));
    // Casting a blob to TEXT stores the bytes as they are, giving a text value that isn't valid
    // UTF-8.
    QueryText(*connection, "SELECT CAP(CAST(x'FF41' AS TEXT))");
    EXPECT_EQ(captured.type, c.type);
    if (c.type == varUString) {
      EXPECT_EQ(captured.wide, u"\uFFFDA");
    } else {
      EXPECT_EQ(captured.text, c.text);
    }
  }
  auto connection = OpenLiteConnection();
  Captured captured;
  connection->GetFunctionManager().RegisterFunction("CAP", 1, Capture(captured));
  QueryText(*connection, "SELECT CAP(x'')");
  // An empty blob still arrives as a byte array, of size 0, not as null.
  EXPECT_EQ(captured.type, varArray | varByte);
  EXPECT_EQ(captured.bytes, 0u);
  QueryText(*connection, "SELECT CAP(x'0102')");
  EXPECT_EQ(captured.bytes, 2u);
  QueryText(*connection, "SELECT CAP(7)");
  // Integer arguments arrive as varInt64 and real ones as varDouble.
  EXPECT_EQ(captured.type, varInt64);
  QueryText(*connection, "SELECT CAP(7.5)");
  EXPECT_EQ(captured.type, varDouble);
  QueryText(*connection, "SELECT CAP(NULL)");
  EXPECT_EQ(captured.type, varNull);
}

TEST(LiteFunction, ResultsOfEveryKind) {
  auto connection = OpenLiteConnection();
  const double stamp = EncodeDateTimeEx(2024, 1, 15, 10, 30, 45, 123);
  const Variant results[] = {
      Variant::Null(),
      Variant::FromInt64(-5),
      Variant::FromInteger(7),
      Variant::FromDouble(2.5),
      Variant::FromBoolean(true),
      Variant::FromCurrency(Currency{15000}),
      Variant::FromDate(stamp),
      Variant::FromAnsiString("text"),
      Variant::FromUnicodeString(u"\u00e9"),
      Variant::FromBytes(reinterpret_cast<const uint8_t*>("\x01\x02"), 2),
      Variant::FromBytes(nullptr, 0),
      Variant::FromUInt64(18446744073709551615u),
  };
  // Booleans go back as integer 1, Currency{15000} as real 1.5, dates as text with milliseconds,
  // the largest UInt64, which is past int64, as text, and empty bytes as an empty blob.
  const char* expected[] = {"null:NULL",
                            "integer:-5",
                            "integer:7",
                            "real:2.5",
                            "integer:1",
                            "real:1.5",
                            "text:2024-01-15 10:30:45.123",
                            "text:text",
                            "text:\u00e9",
                            "blob:0102",
                            "blob:",
                            "text:18446744073709551615"};
  connection->GetFunctionManager().RegisterFunction("R", 1, [&](TLiteFunctionArgs args, Variant& result) {
    // The SQL literal is the index into results.
    result = results[VarToInt32(args[0])];
  });
  for (size_t i = 0; i < std::size(results); ++i) {
    const std::string index = std::to_string(i);
    // Calls R up to four times per query: typeof names the storage class, hex shows blobs and
    // coalesce turns NULL into visible text.
    EXPECT_EQ(QueryText(*connection, "SELECT typeof(R(" + index + ")) || ':' || "
                                     "CASE typeof(R(" + index + ")) WHEN 'blob' THEN hex(R(" + index + ")) "
                                     "ELSE coalesce(R(" + index + "), 'NULL') END"),
              expected[i])
        << i;
  }
}

TEST(LiteFunction, Aggregates) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(g, a)");
  connection->ExecuteSQL("INSERT INTO t VALUES (1, 2), (1, 3), (2, 10)");
  int64_t sum = 0;
  auto desc = std::make_unique<TLiteFunctionDesc>(*connection, "SUMX", 1, nullptr);
  // sum is shared by every group and query that uses SUMX.
  desc->StepMethod = [&](TLiteFunctionArgs args) { sum += VarToInt64(args[0]); };
  desc->FinalMethod = [&](Variant& result) {
    result = Variant::FromInt64(sum);
    // Resetting here lets each group and each later query start from 0; GROUP BY g then gives 2+3
    // = 5 and 10.
    sum = 0;
  };
  connection->GetFunctionManager().AddFunction(std::move(desc));
  EXPECT_EQ(QueryText(*connection, "SELECT SUMX(a) FROM t"), "15");
  EXPECT_EQ(QueryText(*connection, "SELECT group_concat(s) FROM (SELECT SUMX(a) AS s FROM t GROUP BY g)"), "5,10");
  // With no rows FinalMethod still runs, so the result is 0, not NULL.
  EXPECT_EQ(QueryText(*connection, "SELECT SUMX(a) FROM t WHERE 0"), "0");
}

TEST(LiteFunction, AFailingHandlerFailsItsStatementOnly) {
  auto connection = OpenLiteConnection();
  TSQLiteFunctionManager& functions = connection->GetFunctionManager();
  // The Exception's message becomes the statement's error, raised as ESQLiteError with
  // SQLITE_ERROR.
  functions.RegisterFunction("BOOM", 0, [](TLiteFunctionArgs, Variant&) -> void { throw Exception("boom"); });
  // A thrown value that is not an Exception still fails the statement, with "Unknown exception" as
  // the message.
  functions.RegisterFunction("ODD", 0, [](TLiteFunctionArgs, Variant&) -> void { throw 42; });
  auto step = std::make_unique<TLiteFunctionDesc>(*connection, "BADSTEP", 1, nullptr);
  step->StepMethod = [](TLiteFunctionArgs) { throw Exception("bad step"); };
  step->FinalMethod = [](Variant& result) { result = Variant::FromInteger(0); };
  functions.AddFunction(std::move(step));
  try {
    connection->ExecuteSQL("SELECT BOOM()");
    FAIL() << "the handler's failure was lost";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_ERROR);
    EXPECT_EQ(e.Message(), "boom");
  }
  EXPECT_EQ(QueryText(*connection, "SELECT ODD()"), "Unknown exception");
  EXPECT_EQ(QueryText(*connection, "SELECT BADSTEP(1)"), "bad step");
  // After three failed statements the connection still runs queries.
  EXPECT_EQ(QueryText(*connection, "SELECT 1 + 1"), "2");
}

// A handler that disconnects its own connection is refused: the disconnect would finalize the
// statement running it and close the database under it (a crash on its return). The statement
// goes on, the connection stays open, and it disconnects once the statement is done.
TEST(LiteFunction, AHandlerCannotDisconnectItsConnection) {
  enum class Where { Scalar, Step, Final, Collation, PassesTheError };
  const std::string refusal = "The connection cannot disconnect while one of its statements runs a handler";
  // PassesTheError rethrows the refusal out of the scalar handler, so the statement fails with it
  // instead of going on.
  for (Where where : {Where::Scalar, Where::Step, Where::Final, Where::Collation, Where::PassesTheError}) {
    for (bool isVirtual : {false, true}) {
      SCOPED_TRACE(::testing::Message() << int(where) << (isVirtual ? " virtual" : " plain"));
      std::unique_ptr<TSQLiteConnection> connection;
      if (isVirtual)
        connection = testing::OpenVirtualConnection();
      else
        connection = OpenLiteConnection();
      if (isVirtual) {
        // The virtual table holds the same three rows, b, a and c, as the plain one.
        fixture::TMemoryDataSource& source = testing::Register(static_cast<TCRVirtualConnection&>(*connection), "main", "t");
        source.AddColumn("a", fixture::MemKind::Text);
        for (const char* a : {"b", "a", "c"}) source.AddRow({fixture::MemCell(a)});
        static_cast<TCRVirtualConnection&>(*connection).CreateVirtualTable("main", "t");
      } else {
        connection->ExecuteSQL("CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('b'), ('a'), ('c')");
      }
      std::string seen;
      // seen records either the disconnect or the refusal message.
      const auto bye = [&] {
        try {
          connection->Disconnect();
          seen = "disconnected";
        } catch (const ESQLiteError& e) {
          seen = e.Message();
          if (where == Where::PassesTheError) throw;
        }
      };
      TSQLiteFunctionManager& functions = connection->GetFunctionManager();
      functions.RegisterFunction("BYE", 1, [&](TLiteFunctionArgs args, Variant& result) {
        bye();
        result = args[0];
      });
      auto aggregate = std::make_unique<TLiteFunctionDesc>(*connection, "BYES", 1, nullptr);
      aggregate->StepMethod = [&](TLiteFunctionArgs) {
        if (where == Where::Step) bye();
      };
      aggregate->FinalMethod = [&](Variant& result) {
        if (where == Where::Final) bye();
        result = Variant::FromInteger(3);
      };
      functions.AddFunction(std::move(aggregate));
      connection->GetCollationManager().RegisterCollation("BYE", [&](std::string_view a, std::string_view b) {
        bye();
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
      });
      // Collation sorts through the handler; Step and Final use the aggregate; Scalar and
      // PassesTheError call BYE once per row.
      const char* sql = where == Where::Collation                              ? "SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a COLLATE BYE)"
                        : where == Where::Step || where == Where::Final ? "SELECT BYES(a) FROM t"
                                                                          : "SELECT group_concat(BYE(a)) FROM t";
      auto command = testing::MakeLiteCommand(*connection, sql);
      if (where == Where::PassesTheError) {
        EXPECT_EQ(MessageOf<ESQLiteError>([&] { command->Execute(); }), refusal);
      } else {
        command->Execute();
        // QueryText runs the statement again and so meets the refusal again; the scalar keeps the
        // rows in table order, while the collation sorts them.
        EXPECT_EQ(QueryText(*connection, sql), where == Where::Collation ? "a,b,c" : where == Where::Scalar ? "b,a,c" : "3");
      }
      EXPECT_EQ(seen, refusal);
      EXPECT_TRUE(connection->GetConnected());
      // With the command released and no handler running, Disconnect succeeds.
      command.reset();
      connection->Disconnect();
      EXPECT_FALSE(connection->GetConnected());
    }
  }
}

// SQLite refuses to replace or remove a function while a statement of the database runs. The
// caller is told (ESQLiteError, SQLITE_BUSY) and the function in place stays, in SQLite and in the
// list; before, the new one was listed as if it served while later statements ran the old one.
TEST(LiteFunction, ChangesRefusedWhileAStatementRunsAreReported) {
  auto connection = OpenLiteConnection();
  connection->ExecuteSQL("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2)");
  TSQLiteFunctionManager& functions = connection->GetFunctionManager();
  const int32_t before = functions.Count();
  TLiteFunctionDesc* first = functions.RegisterFunction("F", 1, Constant(1));
  // The statement is stepped once and left unfinalized, so the database has an active statement
  // for the rest of the checks.
  sqlite3_stmt* running = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connection->GetDatabaseHandle(), "SELECT F(x) FROM t", -1, &running, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
  const std::string busy = "unable to delete/modify user-function due to active statements";
  try {
    // Replacing F/1 now fails with SQLITE_BUSY and the list keeps the old entry.
    functions.RegisterFunction("F", 1, Constant(2));
    FAIL() << "the refused registration was not reported";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(e.Message(), busy);
  }
  // A function of another name or count is no change of one in place: it registers.
  functions.RegisterFunction("G", 0, Constant(7));
  EXPECT_EQ(functions.Count(), before + 2);
  // The entry at position before is still the first F's desc.
  EXPECT_EQ(functions.Items(before), first);
  // Every function stays, the math functions the connection registered too (named after these).
  const std::string kept = MessageOf<ESQLiteError>([&] { functions.UnRegisterAll(); });
  // Each refused function is named as name/count, G/0 (added later) before F/1.
  const std::string named = busy + ": G/0, F/1";
  EXPECT_EQ(kept.substr(0, named.size()), named) << kept;
  EXPECT_EQ(functions.Count(), before + 2);
  ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
  // The running statement still uses the first F.
  EXPECT_EQ(sqlite3_column_int(running, 0), 1);
  sqlite3_finalize(running);
  // Once the statement is finalized, F(0) = 1 and G() = 7 give 8.
  EXPECT_EQ(QueryText(*connection, "SELECT F(0) + G()"), "8");
  // With no statement running both take effect.
  functions.RegisterFunction("F", 1, Constant(2));
  EXPECT_EQ(QueryText(*connection, "SELECT F(0)"), "2");
  functions.UnRegisterAll();
  // UnRegisterAll removes the connection's own functions too, leaving the list empty.
  EXPECT_EQ(functions.Count(), 0);
  EXPECT_EQ(QueryText(*connection, "SELECT F(0)"), "no such function: F");
}

int createFunctionCalls = 0;
// Same signature as sqlite3_create_function, to which it forwards after counting, so the test can
// see whether the manager reached SQLite.
int CountingCreateFunction(sqlite3* db, const char* name, int argCount, int encoding, void* data,
                           void (*scalar)(sqlite3_context*, int, sqlite3_value**),
                           void (*step)(sqlite3_context*, int, sqlite3_value**), void (*final)(sqlite3_context*)) {
  ++createFunctionCalls;
  return sqlite3_create_function(db, name, argCount, encoding, data, scalar, step, final);
}

// alive goes up in the constructor and down in the destructor, so the test can see when the
// manager destroys its descs.
class CountedDesc : public TLiteFunctionDesc {
public:
  CountedDesc(TSQLiteConnection& connection, int& alive) : TLiteFunctionDesc(connection, "C", 0, Constant(1)), alive_(alive) {
    ++alive_;
  }
  ~CountedDesc() override { --alive_; }

private:
  int& alive_;
};

TEST(LiteFunction, ManagerOfAClosedConnection) {
  auto connection = OpenLiteConnection();
  int alive = 0;
  connection->GetFunctionManager().AddFunction(std::make_unique<CountedDesc>(*connection, alive));
  EXPECT_EQ(alive, 1);
  connection->Disconnect();
  // Installed after Disconnect, so only calls made from now on are counted.
  connection->API->sqlite3_create_function = &CountingCreateFunction;
  createFunctionCalls = 0;
  // A function added while closed is only listed, and reaches SQLite when the connection opens.
  connection->GetFunctionManager().RegisterFunction("LATE", 0, Constant(9));
  EXPECT_EQ(createFunctionCalls, 0);
  // Dropping the manager destroys its descs (alive falls to 0) without calling SQLite.
  connection->FunctionManager.reset();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(createFunctionCalls, 0);
  // GetFunctionManager gives a new manager after the reset; LATE is only listed until Connect
  // registers it.
  connection->GetFunctionManager().RegisterFunction("LATE", 0, Constant(9));
  connection->Connect("");
  EXPECT_EQ(QueryText(*connection, "SELECT LATE()"), "9");
}

}  // namespace
}  // namespace zbx
