// The count recogniser over arbitrary text, and the count function over arbitrary plans: no crash,
// no hang, no read past the text; an accepted text names a table and terms with a column, an
// operation of = < <= > >= and a value.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sqlengine/virtual_connection.h"
#include "sqlengine/virtual_constraint.h"
#include "sqlengine/virtual_count.h"
#include "startup/library_startup.h"

namespace {

void Check(const std::string& text) {
  zbx::TVirtualCountQuery query;
  if (!zbx::ParseVirtualCountQuery(text, query)) return;
  if (query.Table.size() > text.size() || query.ColumnName.size() > text.size()) std::abort();
  for (const zbx::TVirtualCountTerm& term : query.Terms)
    if (term.Value.empty() || term.Operation < zbx::voEqual || term.Operation > zbx::voLessOrEqual) std::abort();
}

zbx::TCRVirtualConnection& Connection() {
  static std::unique_ptr<zbx::TCRVirtualConnection> connection = [] {
    std::unique_ptr<zbx::TCRConnection> made = zbx::TCRVirtualConnectionClass::Instance().Create();
    auto* virtualConnection = static_cast<zbx::TCRVirtualConnection*>(made.release());
    virtualConnection->Connect("");
    return std::unique_ptr<zbx::TCRVirtualConnection>(virtualConnection);
  }();
  return *connection;
}

// The function with the text as its plan and one or two values.
void Call(const std::string& plan) {
  sqlite3* db = Connection().GetDatabaseHandle();
  for (const char* sql : {"select zbx_count_rows(?, 1)", "select zbx_count_rows(?, 'a', 2.5)"}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_text(statement, 1, plan.data(), static_cast<int>(plan.size()), SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text);
  Check("select count(*) from t where " + text);
  Check("select count(*) " + text);
  Call(text);
  return 0;
}
