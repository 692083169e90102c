// The bulk loader of the SQLite connection: the simple loader's INSERT through a SQLite command. Used by
// sqlite_connection.cpp.
#pragma once
#include <cstdint>
#include <memory>

#include "access/cr_loader.h"

namespace zbx {

class TSQLiteLoaderClass : public TCRLoaderClass {
public:
  static const TSQLiteLoaderClass& Instance();

  const char* ClassName() const override { return "TSQLiteLoader"; }
  std::unique_ptr<TCRLoader> Create() const override;
};

// The bulk loader of the SQLite connection: the simple loader's INSERT through a SQLite command.
// With AutoCommit (prAutoCommitFlag) on, the load runs in transactions: Prepare commits what is
// open and begins one, every CommitInterval rows (prCommitInterval) commit and begin again, and
// Finish commits the rest. An interval of 0 or below commits only in Finish. The transaction is
// the loader's own when set, else the connection's internal one.
class TSQLiteLoader : public TCRSimpleLoader {
public:
  using TCRSimpleLoader::TCRSimpleLoader;

  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  void Finish() override;

  bool AutoCommit = false;
  bool CommitActive = false;  // AutoCommit as taken by the last Prepare
  int32_t CommitInterval = 0;

protected:
  void CreateCommand() override;
  void InternalPrepare() override;
  void LoadRow() override;

private:
  TCRTransaction* UsedTransaction() const;
  void CommitIfActive();
  void CommitAndRestart();
};

}  // namespace zbx
