/*
 * Tests TCRTransaction: the list of connections it takes part in, and the cleanup that keeps
 * transactions and connections consistent whichever is destroyed first. It also covers the active
 * and inactive checks, the base operations that throw until a subclass overrides them,
 * AssignState, and the property interface with its range and type checks. The connections come
 * from MakeConnection.
 */
#include "access/cr_transaction.h"

#include <gtest/gtest.h>

#include <memory>

#include "error_message.h"
#include "foundation/errors.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeConnection;

TEST(Transaction, Connections) {
  auto a = MakeConnection();
  auto b = MakeConnection();
  TCRTransaction transaction;
  EXPECT_TRUE(transaction.AddConnection(a.get()));
  // AddConnection returns true only when it adds. A duplicate is refused, and the count stays 1.
  EXPECT_FALSE(transaction.AddConnection(a.get()));
  EXPECT_EQ(transaction.Connections.Count(), 1);
  // Removing a connection that is not listed returns false.
  EXPECT_FALSE(transaction.RemoveConnection(b.get()));
  EXPECT_TRUE(transaction.AddConnection(b.get()));
  EXPECT_TRUE(transaction.RemoveConnection(a.get()));
  // Removing a shifts b to index 0.
  EXPECT_EQ(transaction.Connections.GetItem(0), b.get());
  EXPECT_THROW(transaction.Connections.GetItem(1), EListError);
  EXPECT_THROW(transaction.Connections.GetItem(-1), EListError);

  // Every connection is registered with its own transaction.
  TCRTransaction* own = a->GetInternalTransaction();
  ASSERT_NE(own, nullptr);
  // The connection's own transaction still lists only a, so adding a to another transaction and
  // removing it does not touch its own list.
  EXPECT_EQ(own->Connections.Count(), 1);
  EXPECT_EQ(own->Connections.GetItem(0), a.get());
}

// A transaction lists connections it does not own, and a connection may be in several lists: a
// connection destroyed leaves every transaction that lists it, and a transaction destroyed leaves
// the lists of its connections, whichever goes first.
TEST(Transaction, AConnectionOrATransactionMayGoFirst) {
  auto a = MakeConnection();
  auto b = MakeConnection();
  auto first = std::make_unique<TCRTransaction>();
  auto second = std::make_unique<TCRTransaction>();
  for (TCRTransaction* transaction : {first.get(), second.get()}) {
    transaction->AddConnection(a.get());
    transaction->AddConnection(b.get());
  }
  // Destroying a removes it from both transactions that listed it.
  a.reset();
  for (TCRTransaction* transaction : {first.get(), second.get()}) {
    ASSERT_EQ(transaction->Connections.Count(), 1);
    EXPECT_EQ(transaction->Connections.GetItem(0), b.get());
  }
  first.reset();
  // b is still listed in second after first is destroyed.
  EXPECT_TRUE(second->RemoveConnection(b.get()));
  EXPECT_TRUE(second->AddConnection(b.get()));
  b.reset();  // leaves `second`, not the freed `first`
  // Destroying b removes it from second, leaving the list empty.
  EXPECT_EQ(second->Connections.Count(), 0);
}

TEST(Transaction, StateChecksAndBaseOperations) {
  TCRTransaction transaction;
  EXPECT_NO_THROW(transaction.CheckInactive());
  EXPECT_EQ(MessageOf([&] { transaction.CheckActive(); }), "Can't perform operation on inactive transaction");
  // The base StartTransaction, Commit and Rollback throw until a subclass overrides them.
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }),
            "The TCRTransaction.StartTransaction procedure must be overriden");
  EXPECT_EQ(MessageOf([&] { transaction.Commit(); }), "The TCRTransaction.Commit procedure must be overriden");
  EXPECT_EQ(MessageOf([&] { transaction.Rollback(); }), "The TCRTransaction.Rollback procedure must be overriden");
  // The savepoint and retaining operations report that the database does not support them.
  for (auto op : {+[](TCRTransaction& t) { t.Savepoint("s"); }, +[](TCRTransaction& t) { t.ReleaseSavepoint("s"); },
                  +[](TCRTransaction& t) { t.RollbackToSavepoint("s"); },
                  +[](TCRTransaction& t) { t.CommitRetaining(); }, +[](TCRTransaction& t) { t.RollbackRetaining(); }})
    EXPECT_EQ(MessageOf([&] { op(transaction); }), "Operation is not supported by the database");

  // Setting Active directly flips both checks.
  transaction.Active = true;
  EXPECT_EQ(MessageOf([&] { transaction.CheckInactive(); }), "Can't perform operation on active transaction");
  EXPECT_NO_THROW(transaction.CheckActive());
  // ResetActive clears the state, and GetInTransaction then reports false.
  transaction.ResetActive();
  EXPECT_FALSE(transaction.GetInTransaction());
}

// AssignState copies Active from the source. NativeTransaction ends up true when the source is
// inactive and false when it is active.
TEST(Transaction, AssignState) {
  TCRTransaction source, target;
  target.Active = true;
  target.AssignState(source);  // inactive source
  EXPECT_FALSE(target.Active);
  EXPECT_TRUE(target.NativeTransaction);
  source.Active = true;
  target.AssignState(source);
  EXPECT_TRUE(target.Active);
  EXPECT_FALSE(target.NativeTransaction);
}

TEST(Transaction, Properties) {
  TCRTransaction transaction;
  Variant value;
  ASSERT_TRUE(transaction.GetProp(prIsolationLevel, value));
  EXPECT_EQ(value.Type(), varInteger);
  // The isolation level starts at 0 and reads back as an integer.
  EXPECT_EQ(value.AsInteger(), 0);
  transaction.SetProp(prIsolationLevel, Variant::FromInteger(3));
  transaction.SetProp(prOption23, Variant::FromBoolean(true));
  transaction.GetProp(prIsolationLevel, value);
  EXPECT_EQ(value.AsInteger(), 3);
  transaction.GetProp(prOption23, value);
  EXPECT_EQ(value.Type(), varBoolean);
  // prOption23 reads back as a boolean.
  EXPECT_TRUE(value.AsBooleanWord());

  // 300 does not fit the 8-bit level: refused, not wrapped to 44.
  EXPECT_THROW(transaction.SetProp(prIsolationLevel, Variant::FromInteger(300)), ERangeError);
  // Negative values are refused as well.
  EXPECT_THROW(transaction.SetProp(prIsolationLevel, Variant::FromInteger(-1)), ERangeError);
  // A non-numeric string fails the variant conversion instead of the range check.
  EXPECT_THROW(transaction.SetProp(prIsolationLevel, Variant::FromAnsiString("high")), EVariantError);
  // The refused values leave the earlier level of 3 in place.
  EXPECT_EQ(transaction.IsolationLevel, 3);

  // An unknown property id is reported with the class, the method and the id.
  EXPECT_EQ(MessageOf([&] { transaction.GetProp(24, value); }),
            "Internal error in TCRTransaction.GetProp.\r\nInvalid Prop: 24");
  EXPECT_EQ(MessageOf([&] { transaction.SetProp(24, Variant::FromInteger(1)); }),
            "Internal error in TCRTransaction.SetProp.\r\nInvalid Prop: 24");
}

}  // namespace
}  // namespace zbx
