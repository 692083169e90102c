// The CREATE TABLE reader over arbitrary text: no crash, no hang, no read past the text, and the
// members hold together (constraint columns index existing columns, lengths are -1 or above,
// the table name given is kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqlengine/create_table_parser.h"
#include "startup/library_startup.h"

namespace {

void Check(const std::string& text, const std::string& givenName) {
  std::string tableName = givenName;
  zbx::TTableMembers members;
  zbx::ParseCreateTable(text, tableName, members);
  if (!givenName.empty() && tableName != givenName) std::abort();
  if (tableName.size() > text.size() + givenName.size()) std::abort();
  for (const zbx::TColumnInfo& column : members.Columns) {
    if (column.Length < -1 || column.Scale < -1 || column.TypeCode != 0) std::abort();
  }
  for (const zbx::TConstraintInfo& constraint : members.Constraints) {
    if (constraint.Kind > zbx::ctForeignKey || constraint.Name.empty()) std::abort();
    for (const zbx::TIndexColumnInfo& column : constraint.Columns) {
      if (column.ColumnIndex < 0 || static_cast<size_t>(column.ColumnIndex) >= members.Columns.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text, "");
  Check(text, "T");
  Check("CREATE TABLE t (" + text, "");
  return 0;
}
