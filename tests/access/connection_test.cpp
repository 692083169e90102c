/*
 * Exercises the connection base through a recording engine: MakeConnection gives a
 * TRecordingConnection that logs disconnects, connects and executed SQL, counts the commands it
 * makes, and can be told to fail a disconnect or connect. The property tests drive SetProp and
 * GetProp and compare a text Snapshot of every readable property before and after, so a refused
 * write is shown to change nothing. The command tests follow one cached internal command through
 * ExecuteSQL, GetInternalCommand and ReleaseInternalCommand. The DoError tests install OnError,
 * OnReconnectSuccess and OnReconnectError handlers and trace the reconnect passes through the
 * recorded log and counters.
 */
#include "access/cr_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "access/cr_command.h"
#include "access/cr_transaction.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeConnection;
using testing::TRecordingCommand;
using testing::TRecordingConnection;
using testing::MakeRecordSet;

// Every property the base answers, as text, to show that a refused write changed nothing.
std::vector<std::string> Snapshot(TCRConnection& connection) {
  // Collects one "id=value" line per property, so two snapshots compare equal only if every listed
  // property reads back the same text.
  std::vector<std::string> out;
  // The loop after this list relies on the ids from prHttpEnabled to prSSHClientKeyPassword being
  // consecutive, so every option-set property numbered in that span is read too.
  std::vector<TPropId> ids = {prUsername, prPassword, prServer, prAutoCommitFlag, prOption22, prOption47, prTimeKind};
  for (TPropId id = prHttpEnabled; id <= prSSHClientKeyPassword; ++id) ids.push_back(id);
  for (TPropId id : ids) {
    Variant value;
    // The result of GetProp is not checked; each id here is one the base answers, and only the
    // text of the value is compared.
    connection.GetProp(id, value);
    // VarToAnsiText turns every kind of value into text, so booleans, integers and strings can sit
    // in one vector and compare alike.
    out.push_back(std::to_string(id) + "=" + VarToAnsiText(value));
  }
  // Fields that GetProp refuses, such as ConvertEOL (read through the base it raises "Invalid
  // Prop: 16"), are read straight from the object instead.
  out.push_back("eol=" + std::to_string(connection.ConvertEOL) + " bcd=" + std::to_string(connection.EnableBCD) +
                std::to_string(connection.EnableFmtBCD) + " nrf=" + std::to_string(connection.NewRecordFlag));
  return out;
}

// Booleans are expected as -1 when true: prOption47 and prProxyResolveDNS start true, every other
// listed property starts at 0 or false.
TEST(Connection, FreshPropertyValues) {
  auto connection = MakeConnection();
  const struct {
    TPropId id;
    VarType type;
    int64_t value;
  } cases[] = {
      {prOption47, varBoolean, -1}, {prAutoCommitFlag, varBoolean, 0}, {prTimeKind, varInteger, 0},
      {prOption22, varInteger, 0},  {prMaxStringSize, varInteger, 0},  {prLastInsertId, varInteger, 0},
      {prProxyResolveDNS, varBoolean, -1}, {prProxySocksVersion, varInteger, 0},
  };
  for (const auto& c : cases) {
    // The variant starts as a string so that both a new type and a new value show that GetProp
    // overwrote it.
    Variant value = Variant::FromAnsiString("stale");
    ASSERT_TRUE(connection->GetProp(c.id, value)) << c.id;
    EXPECT_EQ(value.Type(), c.type) << c.id;
    int64_t actual = 0;
    // TryGetVarInteger reads a boolean as an integer, which is how a true value compares with the
    // -1 in the table.
    EXPECT_TRUE(TryGetVarInteger(value, actual));
    EXPECT_EQ(actual, c.value) << c.id;
  }
  // A fresh connection is not connected, but already counts as pool-valid and native.
  EXPECT_FALSE(connection->Connected);
  EXPECT_TRUE(connection->PoolValid);
  EXPECT_TRUE(connection->NativeConnection);
}

TEST(Connection, PropertyWritesAndRefusals) {
  auto connection = MakeConnection();
  std::vector<std::string> before = Snapshot(*connection);
  // Accepted without effect (the recording engine keeps 4 itself; the base part is asked directly).
  for (TPropId id : {prReserved19, prDatabase, prReserved25})
    EXPECT_TRUE(connection->SetProp(id, Variant::FromAnsiString("x"))) << id;
  // The qualified call skips the recording engine's own SetProp and asks the base part alone.
  EXPECT_TRUE(connection->TCRConnection::SetProp(prFailOverDisconnect, Variant::FromInteger(1)));
  // Neither the three ids written above nor the base write of prFailOverDisconnect shows up in any
  // readable property.
  EXPECT_EQ(Snapshot(*connection), before);
  Variant failOver;
  EXPECT_TRUE(connection->TCRConnection::GetProp(prFailOverDisconnect, failOver));
  // The base accepts the write yet reads back 0, so it stores nothing for this id.
  EXPECT_EQ(failOver.AsInteger(), 0);

  // prMaxStringSize can be read but not written; the message carries the property's number, 26.
  EXPECT_EQ(MessageOf([&] { connection->SetProp(prMaxStringSize, Variant::FromInteger(10)); }),
            "Internal error in TCRConnection.SetProp.\r\nInvalid Prop: 26");
  // An unknown id gives the same message shape with the id as written.
  EXPECT_EQ(MessageOf([&] { connection->SetProp(9999, Variant::FromInteger(10)); }),
            "Internal error in TCRConnection.SetProp.\r\nInvalid Prop: 9999");
  Variant value;
  // prDatabase is accepted by SetProp but refused by GetProp through the base.
  EXPECT_EQ(MessageOf([&] { connection->GetProp(prDatabase, value); }),
            "Internal error in TCRConnection.GetProp.\r\nInvalid Prop: 24");
  // Written, but not readable through the base.
  EXPECT_TRUE(connection->SetProp(prConvertEOL, Variant::FromBoolean(true)));
  // The write lands in the public ConvertEOL field even though the base cannot read the property
  // back.
  EXPECT_TRUE(connection->ConvertEOL);
  EXPECT_EQ(MessageOf([&] { connection->GetProp(prConvertEOL, value); }),
            "Internal error in TCRConnection.GetProp.\r\nInvalid Prop: 16");
  // Reset because Snapshot records ConvertEOL and the comparison below expects the starting state.
  connection->ConvertEOL = false;

  // Refused values leave everything as it was: a code beyond 8 bits, a value of the wrong kind.
  EXPECT_THROW(connection->SetProp(prOption22, Variant::FromInteger(300)), ERangeError);
  // 256 is the first value past a byte's range.
  EXPECT_THROW(connection->SetProp(prNewRecordFlag, Variant::FromInteger(256)), ERangeError);
  // A negative TimeKind is out of range as well.
  EXPECT_THROW(connection->SetProp(prTimeKind, Variant::FromInteger(-1)), ERangeError);
  EXPECT_THROW(connection->SetProp(prHttpAuthenticationType, Variant::FromInteger(1000)), ERangeError);
  // A string that is not a boolean cannot be converted, and no part of the value is stored.
  EXPECT_THROW(connection->SetProp(prAutoCommitFlag, Variant::FromAnsiString("maybe")), EVariantError);
  // 2 to the power of 40 overflows the port's integer, which raises an overflow error rather than
  // a range error.
  EXPECT_THROW(connection->SetProp(prProxyPort, Variant::FromInt64(int64_t{1} << 40)), EVariantOverflowError);
  // A null variant is refused rather than read as false.
  EXPECT_THROW(connection->SetProp(prSSHEnabled, Variant::Null()), EVariantError);
  // Every refusal above raised before anything was stored: the snapshot matches the one taken at
  // the start.
  EXPECT_EQ(Snapshot(*connection), before);

  // No error text carries the value written.
  std::string message = MessageOf<EVariantError>(
      [&] { connection->SetProp(prProxyPort, Variant::FromAnsiString("s3cr3t")); });
  // The message is searched for the written text itself, which must be absent.
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;

  // 255 is the largest accepted Option22 value and reads back unchanged.
  connection->SetProp(prOption22, Variant::FromInteger(255));
  // A byte-typed variant is accepted for prNewRecordFlag and lands in the field as 2.
  connection->SetProp(prNewRecordFlag, Variant::FromByte(2));
  connection->GetProp(prOption22, value);
  EXPECT_EQ(value.AsInteger(), 255);
  EXPECT_EQ(connection->NewRecordFlag, 2);
}

TEST(Connection, PropertiesReachTheOptionSets) {
  auto connection = MakeConnection();
  using Field = std::function<std::string(TCRConnection&)>;
  // Turns a number or boolean into decimal text, so true becomes "1"; strings pass through.
  auto text = [](auto value) {
    // The compile-time branch is needed because std::to_string has no overload for std::string.
    if constexpr (std::is_same_v<decltype(value), std::string>) {
      return value;
    } else {
      return std::to_string(value);
    }
  };
  const struct {
    TPropId id;
    Variant value;
    // Reads the option-set member the property should have reached, as text.
    Field field;
    std::string expected;
  } cases[] = {
      {prHttpEnabled, Variant::FromBoolean(true), [&](TCRConnection& c) { return text(c.HttpOptions->Enabled); }, "1"},
      {prHttpUrl, Variant::FromAnsiString("https://h"), [&](TCRConnection& c) { return c.HttpOptions->Url; },
       "https://h"},
      {prHttpPassword, Variant::FromAnsiString("hp"), [&](TCRConnection& c) { return c.HttpOptions->Password; }, "hp"},
      {prHttpAuthenticationType, Variant::FromInteger(1),
       [&](TCRConnection& c) { return text(c.HttpOptions->AuthenticationType); }, "1"},
      {prProxyHostname, Variant::FromAnsiString("px"), [&](TCRConnection& c) { return c.ProxyOptions->Hostname; },
       "px"},
      {prProxyPort, Variant::FromAnsiString("3128"), [&](TCRConnection& c) { return text(c.ProxyOptions->Port); },
       "3128"},
      {prProxySocksVersion, Variant::FromInteger(2),
       [&](TCRConnection& c) { return text(c.ProxyOptions->SocksVersion); }, "2"},
      {prProxyUseSystemSettings, Variant::FromBoolean(true),
       [&](TCRConnection& c) { return text(c.ProxyOptions->UseSystemSettings); }, "1"},
      {prSSLCA, Variant::FromAnsiString("ca.pem"), [&](TCRConnection& c) { return c.SslOptions->CA; }, "ca.pem"},
      {prSSLIgnoreServerCertificateInsecurity, Variant::FromBoolean(true),
       [&](TCRConnection& c) { return text(c.SslOptions->IgnoreServerCertificateInsecurity); }, "1"},
      {prSSLKeyPassword, Variant::FromAnsiString("kp"), [&](TCRConnection& c) { return c.SslOptions->KeyPassword; },
       "kp"},
      {prSSHPort, Variant::FromInteger(22), [&](TCRConnection& c) { return text(c.SshOptions->Port); }, "22"},
      {prSSHServerKey, Variant::FromAnsiString("sk"), [&](TCRConnection& c) { return c.SshOptions->ServerKey; }, "sk"},
      {prSSHClientKeyPassword, Variant::FromAnsiString("ckp"),
       [&](TCRConnection& c) { return c.SshOptions->ClientKeyPassword; }, "ckp"},
  };
  // Each case writes the property, checks the option-set member, then reads the property back
  // through GetProp.
  for (const auto& c : cases) {
    ASSERT_TRUE(connection->SetProp(c.id, c.value)) << c.id;
    EXPECT_EQ(c.field(*connection), c.expected) << c.id;
    Variant back;
    ASSERT_TRUE(connection->GetProp(c.id, back));
    // Both sides go through VarToAnsiText, so the port written as the string "3128" matches the
    // value read back.
    EXPECT_EQ(VarToAnsiText(back), VarToAnsiText(c.value)) << c.id;
  }
}

TEST(Connection, InternalCommandCache) {
  auto connection = MakeConnection();
  // Destroyed is a counter shared by all recording commands, so only the change from this baseline
  // is checked.
  int destroyed = TRecordingCommand::Destroyed;
  connection->ExecuteSQL("PRAGMA a");
  connection->ExecuteSQL("PRAGMA b");
  // Both statements ran on one command: the first ExecuteSQL made it and cached it, the second
  // reused it.
  EXPECT_EQ(connection->CommandsMade, 1);
  EXPECT_EQ(connection->Log, (std::vector<std::string>{"PRAGMA a", "PRAGMA b"}));

  // An incompatible cached command is freed and replaced.
  connection->Compatible = false;
  connection->ExecuteSQL("PRAGMA c");
  // The incompatible cached command is not reused: a second command is made and the first is
  // destroyed.
  EXPECT_EQ(connection->CommandsMade, 2);
  EXPECT_EQ(TRecordingCommand::Destroyed, destroyed + 1);
  connection->Compatible = true;

  // A second command given back while one is cached is freed.
  std::unique_ptr<TCRCommand> first = connection->GetInternalCommand();
  // With the cached command already handed to first, this call has to make a new one, the third so
  // far.
  std::unique_ptr<TCRCommand> second = connection->GetInternalCommand();
  EXPECT_EQ(first->GetConnection(), connection.get());
  // The raw pointer is kept because ReleaseInternalCommand takes ownership and nulls the caller's
  // pointer.
  TCRCommand* kept = first.get();
  // The cache slot is empty, so first becomes the cached command.
  connection->ReleaseInternalCommand(first);
  // The slot is now full, so second is destroyed, which raises the count to two past the baseline.
  connection->ReleaseInternalCommand(second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(connection->CachedCommand.get(), kept);
  EXPECT_EQ(TRecordingCommand::Destroyed, destroyed + 2);

  // A failing statement passes its error on and gives the command back.
  EXPECT_THROW(connection->ExecuteSQL("FAIL now"), ECRError);
  // The command that ran the failing statement went back into the cache.
  EXPECT_EQ(connection->CachedCommand.get(), kept);
  connection->ExecuteSQL("PRAGMA d");
  EXPECT_EQ(connection->CommandsMade, 3);
}

// Bundles a recording connection with counters the handlers update, so each failover test reads
// how many times each handler ran and with which attempt numbers.
struct FailOverCase {
  std::unique_ptr<TRecordingConnection> connection = MakeConnection();
  int handlerCalls = 0;
  int successCalls = 0;
  int errorCalls = 0;
  // The attempt number passed to OnError on each call, in order.
  std::vector<int32_t> attempts;

  // Installs a handler that asks for a reconnect in pass 0 (with `reexecute`) and gives up in
  // the passes after it.
  void Install(bool reexecute) {
    // The handler's outputs are, in order, fail, reconnect, re-execute, and a flag that later
    // appears as FailOverFlag on the EFailOver raised.
    connection->OnError = [this, reexecute](const Exception&, bool& fail, bool& reconnect, bool& reexec,
                                            int32_t attempt, bool& flag) {
      ++handlerCalls;
      attempts.push_back(attempt);
      // Only pass 0 asks for a reconnect; any later pass sets reconnect to false, which ends the
      // loop.
      if (attempt == 0) {
        reconnect = true;
        reexec = reexecute;
        flag = true;
        fail = false;
      } else {
        reconnect = false;
      }
    };
    connection->OnReconnectSuccess = [this] { ++successCalls; };
    // The notice checks that the connection still reports Connected and InProcessError while it
    // runs, then throws to show that DoError does not pass this error on.
    connection->OnReconnectError = [this] {
      ++errorCalls;
      EXPECT_TRUE(connection->Connected);
      EXPECT_TRUE(connection->InProcessError);
      throw ECRError(4, "handler error");
    };
  }
};

// With no OnError handler, DoError leaves the fail flag exactly as given, and never disconnects or
// reconnects.
TEST(Connection, DoErrorWithoutHandler) {
  auto connection = MakeConnection();
  ECRError error(1, "broken");
  for (bool fail : {true, false}) {
    bool result = fail;
    connection->DoError(error, result);
    EXPECT_EQ(result, fail);
  }
  EXPECT_TRUE(connection->Log.empty());
}

// A reconnect with re-execution ends in EFailOver, with an empty message and the handler's flag
// set.
TEST(Connection, DoErrorReconnectAndReexecute) {
  FailOverCase c;
  c.Install(true);
  ECRError error(1, "broken");
  bool fail = true;
  try {
    c.connection->DoError(error, fail);
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_TRUE(e.FailOverFlag);
    EXPECT_EQ(e.Message(), "");
  }
  // The handler cleared fail in pass 0, and DoError hands that back.
  EXPECT_FALSE(fail);
  // Disconnect ran with property 4 set to 1, which was restored afterwards.
  EXPECT_EQ(c.connection->Log, (std::vector<std::string>{"disconnect(1)", "connect"}));
  // 7 is the value the recording connection held before the disconnect.
  EXPECT_EQ(c.connection->FailOverDisconnect, 7);
  EXPECT_EQ(c.successCalls, 1);
  EXPECT_EQ(c.handlerCalls, 1);
  // The in-error state is cleared once DoError returns, here by the EFailOver exception.
  EXPECT_FALSE(c.connection->InProcessError);
  EXPECT_TRUE(c.connection->Connected);
}

// Without re-execution a successful reconnect returns normally, with no EFailOver.
TEST(Connection, DoErrorReconnectWithoutReexecute) {
  FailOverCase c;
  c.Install(false);
  ECRError error(1, "broken");
  bool fail = true;
  EXPECT_NO_THROW(c.connection->DoError(error, fail));
  EXPECT_TRUE(c.connection->ReconnectSucceeded);
  EXPECT_EQ(c.handlerCalls, 1);
  EXPECT_EQ(c.errorCalls, 0);
}

TEST(Connection, DoErrorSwallowsReconnectFailures) {
  FailOverCase c;
  c.Install(true);
  // Both the disconnect and the connect fail in this case.
  c.connection->FailDisconnect = true;
  c.connection->FailConnect = true;
  ECRError error(1, "broken");
  bool fail = true;
  EXPECT_NO_THROW(c.connection->DoError(error, fail));
  // Pass 0 reconnects and fails; pass 1 gives up, and the reconnect-error notice runs.
  EXPECT_EQ(c.attempts, (std::vector<int32_t>{0, 1}));
  // Both steps ran once despite failing; pass 1 did not reconnect again.
  EXPECT_EQ(c.connection->Log, (std::vector<std::string>{"disconnect(1)", "connect"}));
  EXPECT_EQ(c.connection->FailOverDisconnect, 7);
  EXPECT_EQ(c.errorCalls, 1);
  EXPECT_EQ(c.successCalls, 0);
  // The failed connect leaves the connection closed, and the in-error state is cleared even though
  // the notice threw.
  EXPECT_FALSE(c.connection->Connected);
  EXPECT_FALSE(c.connection->InProcessError);
}

// A DoError call made from inside the handler returns at once and leaves its fail flag untouched.
TEST(Connection, DoErrorNestedAndFailingHandlers) {
  auto connection = MakeConnection();
  ECRError error(1, "broken");
  int calls = 0;
  connection->OnError = [&](const Exception& e, bool& fail, bool&, bool&, int32_t, bool&) {
    ++calls;
    bool inner = true;
    connection->DoError(e, inner);  // does nothing while the handler runs
    EXPECT_TRUE(inner);
  };
  bool fail = true;
  connection->DoError(error, fail);
  // One call shows the nested DoError did not reach the handler again.
  EXPECT_EQ(calls, 1);

  // An exception from the handler itself leaves DoError with its own message.
  connection->OnError = [](const Exception&, bool&, bool&, bool&, int32_t, bool&) {
    throw ECRError(9, "handler failed");
  };
  EXPECT_EQ(MessageOf<ECRError>([&] { connection->DoError(error, fail); }), "handler failed");
  // The in-error state is cleared even when the handler throws, so later errors are handled again.
  EXPECT_FALSE(connection->InProcessError);
}

// Assign copies connection settings, option-set values and the OnError handler, but not the
// reconnect notices, AutoCommit or Option22.
TEST(Connection, AssignCopiesSettingsButNotState) {
  auto source = MakeConnection();
  auto target = MakeConnection();
  int handled = 0;
  source->OnError = [&](const Exception&, bool&, bool&, bool&, int32_t, bool&) { ++handled; };
  source->OnReconnectError = [] {};
  source->OnReconnectSuccess = [] {};
  source->Server = "srv";
  source->Username = "u";
  source->Password = "p";
  source->AutoCommit = true;
  source->Option22 = 5;
  source->Option47 = false;
  source->TimeKind = tkUTC;
  source->EnableFmtBCD = true;
  source->SslOptions->CA = "ca";
  source->ProxyOptions->ResolveDNS = false;
  target->Assign(*source);
  EXPECT_EQ(target->Server, "srv");
  EXPECT_EQ(target->Username, "u");
  EXPECT_EQ(target->Password, "p");
  EXPECT_FALSE(target->Option47);
  EXPECT_EQ(target->TimeKind, tkUTC);
  EXPECT_TRUE(target->EnableFmtBCD);
  EXPECT_EQ(target->SslOptions->CA, "ca");
  EXPECT_FALSE(target->ProxyOptions->ResolveDNS);
  ASSERT_TRUE(static_cast<bool>(target->OnError));
  bool fail = true;
  // The target's DoError runs the handler copied from the source, which raises the source's
  // counter.
  target->DoError(ECRError(1, "x"), fail);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(target->OnReconnectError);
  EXPECT_FALSE(target->OnReconnectSuccess);
  // AutoCommit and Option22 keep the target's own starting values.
  EXPECT_FALSE(target->AutoCommit);
  EXPECT_EQ(target->Option22, 0);
}

TEST(Connection, BaseOperations) {
  auto connection = MakeConnection();
  // Enlist and Unenlist refuse with the same message whatever is passed.
  EXPECT_EQ(MessageOf([&] { connection->Enlist(nullptr); }), "MS DTC transactions not supported");
  EXPECT_EQ(MessageOf([&] { connection->Unenlist(nullptr); }), "MS DTC transactions not supported");
  EXPECT_EQ(MessageOf([&] { connection->UnsupportedOperation(1, nullptr); }),
            "Operation is not supported by the database");
  // Operations that the engine does not supply raise EAbstractError from the base.
  EXPECT_THROW(connection->Ping(), EAbstractError);
  EXPECT_TRUE(connection->CheckIsValid());  // no check of its own: valid
  EXPECT_THROW(connection->GetServerVersion(), EAbstractError);
  EXPECT_THROW(connection->GetServerVersionFull(), EAbstractError);
  EXPECT_THROW(connection->GetClientVersion(), EAbstractError);
  EXPECT_THROW(connection->AssignConnect(*connection), EAbstractError);

  // The base class descriptor has no command, record-set, transaction, loader or metadata class,
  // and each getter raises.
  const TCRConnectionClass& base = TCRConnectionClass::Base();
  EXPECT_THROW(base.GetCommandClass(), EAbstractError);
  EXPECT_THROW(base.GetRecordSetClass(), EAbstractError);
  EXPECT_THROW(base.GetTransactionClass(), EAbstractError);
  EXPECT_THROW(base.GetLoaderClass(), EAbstractError);
  EXPECT_THROW(base.GetMetaDataClass(), EAbstractError);
  EXPECT_THROW(base.Create(), EAbstractError);  // no transaction class
  // The recording engine's class also supplies no record-set class.
  EXPECT_THROW(connection->ClassType().GetRecordSetClass(), EAbstractError);

  // A connection without a pool cannot be handed back.
  connection->OnError = [](const Exception&, bool&, bool&, bool&, int32_t, bool&) {};
  // ReturnToPool raises an assertion failure, and the handler installed just before it survives.
  EXPECT_THROW(connection->ReturnToPool(), EAssertionFailed);
  EXPECT_TRUE(static_cast<bool>(connection->OnError));

  connection->PoolValid = false;
  // Connect sets PoolValid again even after it was cleared.
  connection->Connect("");
  EXPECT_TRUE(connection->PoolValid);
  EXPECT_TRUE(connection->Connected);
}

TEST(Connection, ClassesOfTheEngine) {
  auto connection = MakeConnection();
  EXPECT_STREQ(connection->ClassName(), "TRecordingConnection");
  EXPECT_STREQ(connection->GetInternalTransaction()->ClassName(), "TRecordingTransaction");
  // A fresh recording connection already has map rules.
  EXPECT_NE(connection->MapRules, nullptr);
  // The SQL info is the command class's, made once.
  TSQLInfo& info = connection->GetSQLInfo();
  // GetSQLInfo answers the same object on every call.
  EXPECT_EQ(&connection->GetSQLInfo(), &info);
  EXPECT_EQ(info.ParserClass, &SQLParserClassOf<TSQLParser>);
  auto command = connection->GetInternalCommand();
  EXPECT_STREQ(command->ClassName(), "TRecordingCommand");
  // The internal command shares the connection's SQL info object.
  EXPECT_EQ(&command->GetSQLInfo(), &info);
  // The command is given back so the connection keeps it cached.
  connection->ReleaseInternalCommand(command);

  auto recordSet = MakeRecordSet();
  // InitInternalRecordSet sets exactly three properties, in this order: inline values off, long
  // strings kept, fetch-all on.
  connection->InitInternalRecordSet(*recordSet);
  ASSERT_EQ(recordSet->Props.size(), 3u);
  EXPECT_EQ(recordSet->Props[0].first, prInlineValues);
  EXPECT_FALSE(recordSet->Props[0].second.AsBooleanWord());
  EXPECT_EQ(recordSet->Props[1].first, prKeepLongStrings);
  EXPECT_TRUE(recordSet->Props[1].second.AsBooleanWord());
  EXPECT_EQ(recordSet->Props[2].first, prFetchAll);
  EXPECT_TRUE(recordSet->Props[2].second.AsBooleanWord());
}

}  // namespace
}  // namespace zbx
