// Arbitrary bytes as a table name, the way statements hand names to a DBF connection: quoted
// into a query (so SQLite's "no such table" reaches the folder lookup) and given to the
// folder's lookup as they are. A name may only ever find a table file of the folder; a table
// planted beside the folder must never be registered.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dbf/dbf_connection.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_direct_command.h"
#include "startup/library_startup.h"
#include "table_fuzz.h"

namespace {

std::string outer;
std::string folder;
// Never freed: it must outlive every run, and the library stops before static destructors run.
zbx::TDBFConnection* connection = nullptr;

void WriteTable(const std::string& path) {
  // dBase III, one field N(3,0), one record.
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[4] = 1;
  bytes[8] = 32 + 32 + 1;
  bytes[10] = 4;
  std::string field(32, '\0');
  field.replace(0, 2, "ID");
  field[11] = 'N';
  field[16] = 3;
  bytes += field + "\x0D" + "   7" + "\x1A";
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  outer = zbx::fuzzing::MakeFuzzFolder("/tmp/zbx-dbf-connection-fuzz-XXXXXX");
  folder = outer + "/db";
  ::mkdir(folder.c_str(), 0700);
  WriteTable(folder + "/inside.dbf");
  WriteTable(outer + "/outside.dbf");
  std::unique_ptr<zbx::TCRConnection> made = zbx::TDBFConnectionClass::Instance().Create();
  connection = static_cast<zbx::TDBFConnection*>(made.release());
  connection->SetProp(zbx::prDatabase, zbx::Variant::FromAnsiString(folder));
  connection->SetProp(zbx::prDBFDirect, zbx::Variant::FromBoolean(true));
  connection->SetProp(zbx::prDBFFormat, zbx::Variant::FromInteger(zbx::dfAuto));  // the tables are dBase III
  connection->Connect("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  const std::string name(reinterpret_cast<const char*>(data), size);
  std::string quoted = "\"";
  for (char ch : name) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  quoted += '"';
  try {
    std::unique_ptr<TCRCommand> command = connection->GetCommandClass().Create();
    command->SetConnection(connection);
    command->SetSQL("SELECT * FROM " + quoted);
    command->Execute();
  } catch (const Exception&) {
  }
  try {
    connection->GetDatabase()->FindOrAddTable(name);
  } catch (const Exception&) {
  }
  TDBFDatabase& database = *connection->GetDatabase();
  for (int32_t i = 0; i < database.TableCount(); ++i) {
    TDBFTable& table = database.Table(i);
    if (table.Registered && table.GetData()->GetPath() != database.GetFolderPath()) std::abort();
    if (table.FileName.find('/') != std::string::npos) std::abort();
  }
  if (database.TableCount() > 1) {
    // Only inside.dbf exists; any other entry came from outside the folder.
    std::abort();
  }
  return 0;
}
