// The DBF statement recogniser over arbitrary text, alone and behind each statement's leading
// words: any outcome but a crash, a leak or a hang; a recognised statement names a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dbf/dbf_statement.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

// Three tables of three fields; queries of one column.
class Host : public zbx::IDBFStatementHost {
public:
  int32_t FieldCount(const std::string& table) override {
    if (table != "t" && table != "u" && table != "my table") throw zbx::Exception("Table " + table + " not found");
    return 3;
  }
  int32_t FieldNumber(const std::string& table, const std::string& field) override {
    FieldCount(table);
    return field == "a" ? 0 : field == "b" ? 1 : -1;
  }
  void DescribeQuery(const std::string&, zbx::TTableMembers& members) override { members.Columns.emplace_back(); }
  zbx::TDBFRowSource OpenQuery(const std::string&) override {
    return [](zbx::TVirtualValues&) { return false; };
  }
};

void Check(const std::string& text) {
  Host host;
  zbx::TDBFStatement statement;
  try {
    if (zbx::ParseDBFStatement(text, host, statement) && statement.Kind > zbx::dskDropIndex) std::abort();
  } catch (const zbx::Exception&) {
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
  for (const char* lead : {"CREATE TABLE ", "CREATE INDEX i ON t ", "ALTER TABLE t ", "PACK ", "DROP TABLE "})
    Check(lead + text);
  return 0;
}
