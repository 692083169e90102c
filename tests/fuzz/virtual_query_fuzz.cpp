// Arbitrary SQL text against a virtual connection with a fixture table, through the virtual
// record set, in both table modes: any outcome but a crash, a leak or a hang is fine.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "sqlengine/memory_data_source.h"
#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_record_set.h"
#include "startup/library_startup.h"

namespace {

// Long-running statements (recursive queries, huge joins) stop after a bounded amount of work.
int StopLongStatements(void* steps) { return ++*static_cast<int*>(steps) > 2000 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace zbx;
  const uint8_t mode = data[0] & 1;
  const std::string sql(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<TCRConnection> made = TCRVirtualConnectionClass::Instance().Create();
  auto& connection = static_cast<TCRVirtualConnection&>(*made);
  connection.SetProp(prVirtualTablesMode, Variant::FromInteger(mode));
  try {
    connection.Connect("");
    sqlite3* db = connection.GetDatabaseHandle();
    // No files: nothing may be attached (VACUUM INTO attaches too); values stay small.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    int steps = 0;
    sqlite3_progress_handler(db, 1000, &StopLongStatements, &steps);
    auto source = std::make_unique<fixture::TMemoryDataSource>();
    source->AddColumn("id", fixture::MemKind::Int64, dtUnknown, false, true, true);
    source->AddColumn("name", fixture::MemKind::Text);
    source->AddColumn("price", fixture::MemKind::Double);
    source->AddColumn("born", fixture::MemKind::Date);
    for (int i = 0; i < 20; ++i)
      source->AddRow({i + 1, i % 3 == 0 ? fixture::MemCell() : fixture::MemCell("name " + std::to_string(i % 7)),
                      i * 0.75, 40000.0 + i});
    source->UseLocalIndexes = (data[0] & 2) != 0;
    connection.RegisterTable("main", "t", std::move(source));
    std::unique_ptr<TCRRecordSet> recordSet = connection.ClassType().GetRecordSetClass().Create();
    recordSet->SetConnection(&connection);
    recordSet->SetSQL(sql);
    try {
      recordSet->Open();
      recordSet->FetchAll();
      recordSet->Close();
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
  try {
    connection.Disconnect();
  } catch (const std::exception&) {
  }
  return 0;
}
