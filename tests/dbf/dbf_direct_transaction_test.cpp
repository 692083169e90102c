// The DBF transaction over connections that give it their tables: start, commit and rollback
// walk every table, registering tables that are only listed; tables registered during the
// transaction join it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "access/cr_connection.h"
#include "dbf/dbf_direct_transaction.h"
#include "dbf/dialect_table_builder.h"
#include "error_message.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// A connection over a folder as the DBF connection will be: tables listed by name, registered
// (opened) on first use or by the transaction's walk.
class TFolderConnection : public TCRConnection, public IDBFTransactionTables {
public:
  using TCRConnection::TCRConnection;
  ~TFolderConnection() override { CloseForDestruction(); }
  void Disconnect() override {}

  void ForEachTransactionTable(const std::function<void(TDBFDBase&)>& visit) override {
    Walked.clear();
    for (const std::string& name : Listed) {
      Walked.push_back(name);
      visit(Use(name));
    }
  }
  void NoteTransaction(bool active) override { Noted = active; }
  // The table a statement names, registered when it is not yet.
  TDBFDBase& Use(const std::string& name) {
    auto& slot = Registered[name];
    if (!slot) {
      TDBFTableOptions options;
      options.ConnectMode = cmShared;
      std::unique_ptr<TDBFDBase> table = DBFClassForFormat(dfdBaseIV).Create(Folder, name, dfdBaseIV);
      table->SetOptions(options);
      try {
        table->Open();
      } catch (...) {
        Registered.erase(name);
        throw;
      }
      TDBFDirectTransaction::JoinIfActive(*this, *table);
      slot = std::move(table);
    }
    return *slot;
  }

  std::string Folder;
  std::vector<std::string> Listed;
  std::vector<std::string> Walked;
  std::map<std::string, std::unique_ptr<TDBFDBase>> Registered;
  bool Noted = false;  // the transaction's last word: active or not
};

// A connection of another engine in the same transaction: skipped by the walk.
class TOtherConnection : public TCRConnection {
public:
  using TCRConnection::TCRConnection;
  ~TOtherConnection() override { CloseForDestruction(); }
  void Disconnect() override {}
};

// The class of a test connection C, with the DBF transaction.
template <class C>
class TTestConnectionClass : public TCRConnectionClass {
public:
  static const TTestConnectionClass& Instance() {
    static const TTestConnectionClass instance;
    return instance;
  }
  std::unique_ptr<TCRConnection> Create() const override { return this->template Construct<C>(); }
  TCRTransactionClass GetTransactionClass() const override { return &TransactionClassOf<TDBFDirectTransaction>; }
};

class DirectTransaction : public ::testing::Test {
protected:
  std::unique_ptr<TFolderConnection> Connect(const std::string& folder) {
    std::unique_ptr<TCRConnection> made = TTestConnectionClass<TFolderConnection>::Instance().Create();
    auto connection = std::unique_ptr<TFolderConnection>(static_cast<TFolderConnection*>(made.release()));
    connection->Folder = folder;
    return connection;
  }
  // A dBase IV table with a tag on NAME and the rows given.
  static void MakeTable(const std::string& folder, const std::string& name, const std::vector<std::string>& rows) {
    DialectTable spec;
    spec.Folder = folder;
    spec.Name = name;
    spec.Columns = {Column("NAME", "CHAR", 10)};
    spec.Tags = {"NAME"};
    auto table = spec.Create();
    for (const std::string& r : rows) {
      TVirtualValues values{TextValue(r)};
      table->AppendRecord(values);
    }
  }
  static void Set(TDBFDBase& table, int32_t recNo, const std::string& name) {
    table.SetRecNo(recNo);
    TVirtualValues values{TextValue(name)};
    table.UpdateRecord(values);
    table.Close();  // the statement ends
  }
  static std::vector<std::string> Names(const std::string& folder, const std::string& name) {
    auto table = OpenTable(folder, name, dfdBaseIV);
    table->Reopen(true, false);
    std::vector<std::string> names;
    for (table->First(); table->GetRecNo() >= 0 && !table->IsEof(); table->Next())
      if (table->ReadRecord()) names.push_back((table->IsDeleted() ? "*" : "") + std::string(table->GetFieldText(0)));
    return names;
  }
  // A connection listing a.dbf ("a1") and b.dbf ("b1"), its transaction started.
  std::unique_ptr<TFolderConnection> StartOnTwoTables() {
    MakeTable(folder_.Path(), "a.dbf", {"a1"});
    MakeTable(folder_.Path(), "b.dbf", {"b1"});
    auto connection = Connect(folder_.Path());
    connection->Listed = {"a.dbf", "b.dbf"};
    TransactionOf(*connection).StartTransaction();
    return connection;
  }
  static TDBFDirectTransaction& TransactionOf(TCRConnection& connection) {
    return dynamic_cast<TDBFDirectTransaction&>(*connection.GetInternalTransaction());
  }

  TempFolder folder_;
  TempFolder other_;
};

// One transaction over two DBF connections (two folders) and a connection of another engine:
// rollback undoes the changes of every table of both folders, statement after statement.
TEST_F(DirectTransaction, RollbackWalksEveryTableOfEveryConnection) {
  MakeTable(folder_.Path(), "a.dbf", {"a1", "a2"});
  MakeTable(folder_.Path(), "b.dbf", {"b1"});
  MakeTable(other_.Path(), "c.dbf", {"c1"});
  auto first = Connect(folder_.Path());
  first->Listed = {"b.dbf", "a.dbf"};
  auto second = Connect(other_.Path());
  second->Listed = {"c.dbf"};
  auto other = TTestConnectionClass<TOtherConnection>::Instance().Create();
  TDBFDirectTransaction& transaction = TransactionOf(*first);
  transaction.AddConnection(other.get());
  transaction.AddConnection(second.get());

  transaction.StartTransaction();
  EXPECT_TRUE(transaction.GetInTransaction());
  EXPECT_TRUE(first->Noted && second->Noted);
  EXPECT_EQ(first->Walked, (std::vector<std::string>{"b.dbf", "a.dbf"}));
  Set(first->Use("a.dbf"), 0, "x1");
  Set(first->Use("a.dbf"), 1, "x2");
  Set(first->Use("b.dbf"), 0, "y1");
  Set(second->Use("c.dbf"), 0, "z1");
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), "Can't perform operation on active transaction");
  EXPECT_EQ(first->Use("a.dbf").UndoLog().Count(), 2);  // a second start kept the logs

  transaction.Rollback();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_FALSE(first->Noted || second->Noted);
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(Names(folder_.Path(), "b.dbf"), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(Names(other_.Path(), "c.dbf"), (std::vector<std::string>{"c1"}));
  for (auto* c : {first.get(), second.get()})
    for (auto& [name, table] : c->Registered) EXPECT_FALSE(table->GetInTransaction()) << name;
}

// Commit keeps the changes and ends every log; with no change it still walks every listed
// table and registers those only listed. A transaction not started has nothing to commit.
TEST_F(DirectTransaction, CommitWalksAndRegisters) {
  MakeTable(folder_.Path(), "a.dbf", {"a1"});
  MakeTable(folder_.Path(), "b.dbf", {"b1"});
  auto connection = Connect(folder_.Path());
  connection->Listed = {"a.dbf"};
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  transaction.StartTransaction();
  Set(connection->Use("a.dbf"), 0, "kept");
  connection->Listed.push_back("b.dbf");
  transaction.Commit();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_FALSE(connection->Noted);
  ASSERT_EQ(connection->Registered.size(), 2u);
  EXPECT_FALSE(connection->Registered["a.dbf"]->GetInTransaction());
  EXPECT_FALSE(connection->Registered["b.dbf"]->GetInTransaction());
  transaction.Rollback();
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"kept"}));

  auto fresh = Connect(folder_.Path());
  fresh->Listed = {"a.dbf", "b.dbf"};
  EXPECT_EQ(MessageOf([&] { TransactionOf(*fresh).Commit(); }), "Can't perform operation on inactive transaction");
  EXPECT_TRUE(fresh->Registered.empty());
  TransactionOf(*fresh).StartTransaction();
  TransactionOf(*fresh).Commit();
  EXPECT_EQ(fresh->Registered.size(), 2u);
}

// A table file copied into the folder during the transaction and changed by a statement is
// rolled back with the others.
TEST_F(DirectTransaction, TableRegisteredDuringTheTransactionJoinsIt) {
  MakeTable(folder_.Path(), "a.dbf", {"a1"});
  MakeTable(other_.Path(), "late.dbf", {"l1", "l2"});
  auto connection = Connect(folder_.Path());
  connection->Listed = {"a.dbf"};
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  transaction.StartTransaction();
  for (const auto& entry : std::filesystem::directory_iterator(other_.Path()))
    std::filesystem::copy(entry.path(), folder_ / entry.path().filename().string());
  connection->Listed.push_back("late.dbf");
  TDBFDBase& late = connection->Use("late.dbf");
  EXPECT_TRUE(late.GetInTransaction());
  Set(late, 1, "changed");
  TVirtualValues values{TextValue("l3")};
  late.AppendRecord(values);
  late.Close();
  transaction.Rollback();
  EXPECT_EQ(Names(folder_.Path(), "late.dbf"), (std::vector<std::string>{"l1", "l2", "*l3"}));
  // Outside a transaction a new table does not log.
  MakeTable(folder_.Path(), "later.dbf", {"x"});
  EXPECT_FALSE(connection->Use("later.dbf").GetInTransaction());
}

// A table whose replay fails does not keep the others from being rolled back.
TEST_F(DirectTransaction, ReplayErrorOfOneTable) {
  auto connection = StartOnTwoTables();
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  Set(connection->Use("a.dbf"), 0, "x");
  connection->Use("a.dbf").UndoLog().Add(0, 7, {}, 0);
  Set(connection->Use("b.dbf"), 0, "y");
  EXPECT_EQ(MessageOf([&] { transaction.Rollback(); }), "Unknown action 7");
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Names(folder_.Path(), "b.dbf"), (std::vector<std::string>{"b1"}));
  // The entry that cannot be undone is gone; the ones before it wait for the next rollback.
  EXPECT_TRUE(transaction.GetInTransaction());
  transaction.Rollback();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"a1"}));
}

// While another program holds a table's file, its rollback cannot start: the transaction stays
// active with the table's log, and a later rollback undoes everything.
TEST_F(DirectTransaction, RollbackBlockedByAnotherHolder) {
  auto connection = StartOnTwoTables();
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  Set(connection->Use("a.dbf"), 0, "x");
  Set(connection->Use("b.dbf"), 0, "y");
  {
    platform::FileStream holder(folder_ / "a.dbf", platform::FileAccess::Read, platform::FileShare::DenyWrite);
    EXPECT_THROW(transaction.Rollback(), platform::EFOpenError);
  }
  EXPECT_TRUE(transaction.GetInTransaction());
  EXPECT_TRUE(connection->Noted);
  EXPECT_EQ(connection->Use("a.dbf").UndoLog().Count(), 1);
  EXPECT_EQ(Names(folder_.Path(), "b.dbf"), (std::vector<std::string>{"b1"}));
  transaction.Rollback();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"a1"}));
}

// A table whose file no longer exists (dropped, its folder removed) has nothing left to undo: its
// rollback says so and ends its log, while a table another program holds keeps the transaction
// active until its own rollback is written.
TEST_F(DirectTransaction, RollbackOfATableThatNoLongerExists) {
  auto connection = StartOnTwoTables();
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  Set(connection->Use("a.dbf"), 0, "x");
  Set(connection->Use("b.dbf"), 0, "y");
  std::filesystem::remove(folder_ / "a.dbf");
  {
    platform::FileStream holder(folder_ / "b.dbf", platform::FileAccess::Read, platform::FileShare::DenyWrite);
    EXPECT_EQ(MessageOf([&] { transaction.Rollback(); }),
              "The table " + (folder_ / "a.dbf") + " no longer exists: the transaction's changes to it have nothing "
              "left to roll back");
  }
  EXPECT_FALSE(connection->Use("a.dbf").GetInTransaction());
  EXPECT_TRUE(connection->Use("b.dbf").GetInTransaction());
  EXPECT_TRUE(transaction.GetInTransaction());
  transaction.Rollback();
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_EQ(Names(folder_.Path(), "b.dbf"), (std::vector<std::string>{"b1"}));
}

// A table that cannot be registered stops the walk; the transaction stays as it was, the tables
// started before it leave transaction mode, and the connection's tables are free for another
// transaction.
TEST_F(DirectTransaction, RegistrationErrorStopsTheWalk) {
  MakeTable(folder_.Path(), "a.dbf", {"a1"});
  auto connection = Connect(folder_.Path());
  connection->Listed = {"missing.dbf", "a.dbf"};
  TDBFDirectTransaction& transaction = TransactionOf(*connection);
  EXPECT_THROW(transaction.StartTransaction(), platform::EFOpenError);
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_EQ(connection->Registered.count("a.dbf"), 0u);

  connection->Listed = {"a.dbf", "missing.dbf"};
  EXPECT_THROW(transaction.StartTransaction(), platform::EFOpenError);
  EXPECT_FALSE(transaction.GetInTransaction());
  ASSERT_EQ(connection->Registered.count("a.dbf"), 1u);
  EXPECT_FALSE(connection->Registered["a.dbf"]->GetInTransaction());
  connection->Listed = {"a.dbf"};
  TDBFDirectTransaction other;
  other.AddConnection(connection.get());
  other.StartTransaction();
  Set(connection->Use("a.dbf"), 0, "x");
  other.Rollback();
  EXPECT_EQ(Names(folder_.Path(), "a.dbf"), (std::vector<std::string>{"a1"}));
}

}  // namespace
}  // namespace zbx

namespace zbx {
namespace {

// SQLite's statements on a table: a failing statement's changes are undone, in a transaction or
// not; the earlier statements of a batch and the transaction's earlier changes stay.
TEST_F(DirectTransaction, AFailingStatementIsUndoneAlone) {
  const std::string folder = folder_.Path();
  MakeTable(folder, "s.dbf", {"a1", "a2", "a3"});
  auto table = OpenTable(folder, "s.dbf", dfdBaseIV);
  const auto append = [&](const std::string& name) {
    TVirtualValues values{TextValue(name)};
    table->AppendRecord(values);
    table->Close();
  };

  // Outside a transaction: the statement's update and append are undone (the appended record
  // goes, the count back), no log is left.
  table->BeginStatement();
  table->NoteStatement(1);
  Set(*table, 0, "x");
  append("new");
  table->EndStatement(false);
  table->Close();  // as SQLite's statement ends
  EXPECT_EQ(Names(folder, "s.dbf"), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_FALSE(table->GetInTransaction());
  EXPECT_TRUE(table->UndoLog().IsEmpty());

  // A batch: the second statement fails, the first stays; a statement that fails before
  // changing the table undoes nothing.
  table->BeginStatement();
  table->NoteStatement(2);
  Set(*table, 0, "s1");
  table->NoteStatement(3);
  Set(*table, 1, "s2");
  table->EndStatement(false);
  table->Close();  // as SQLite's statement ends
  EXPECT_EQ(Names(folder, "s.dbf"), (std::vector<std::string>{"s1", "a2", "a3"}));
  table->BeginStatement();
  table->NoteStatement(4);
  Set(*table, 2, "s3");
  table->NoteStatement(5);
  table->EndStatement(false);
  table->Close();  // as SQLite's statement ends
  EXPECT_EQ(Names(folder, "s.dbf"), (std::vector<std::string>{"s1", "a2", "s3"}));

  // In a transaction: the statement alone is undone, the rollback undoes the rest.
  table->StartTransaction();
  Set(*table, 1, "t");
  table->BeginStatement();
  table->NoteStatement(6);
  Set(*table, 0, "u");
  table->EndStatement(false);
  table->Close();  // as SQLite's statement ends
  EXPECT_EQ(Names(folder, "s.dbf"), (std::vector<std::string>{"s1", "t", "s3"}));
  EXPECT_TRUE(table->GetInTransaction());
  table->BeginStatement();
  table->NoteStatement(7);
  Set(*table, 2, "v");
  table->EndStatement(true);
  table->RollbackTransaction();
  table->Close();  // as SQLite's statement ends
  EXPECT_EQ(Names(folder, "s.dbf"), (std::vector<std::string>{"s1", "a2", "s3"}));
}

}  // namespace
}  // namespace zbx
