// Arbitrary bytes opened as a dBase VII table: every record and value is read, every field
// described with its properties, then one record is appended. Any outcome but a crash, a
// leak, a hang or an allocation beyond the input's size is fine.
//
// Input: byte 0 chooses the Ignore options (bits 0-2); the rest is the table file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dbf/dbf_table_classes.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  char pattern[] = "/tmp/zbx-dbase7-table-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  if (size < 1) return 0;
  std::ofstream(folder + "/t.dbf", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  TDBFTableOptions options;
  options.IgnoreDataErrors = (data[0] & 1) != 0;
  options.IgnoreMetadataErrors = (data[0] & 2) != 0;
  options.IgnoreBrokenTables = (data[0] & 4) != 0;
  options.AllFieldsAsNullable = (data[0] & 8) != 0;
  options.ConnectMode = cmExclusive;
  try {
    std::unique_ptr<TDBFDBase> t = DBFClassForFormat(dfdBaseVII).Create(folder, "t.dbf", dfdBaseVII);
    t->SetOptions(options);
    t->Open();
    t->Reopen(true, false);
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
      try {
        TVirtualFieldDesc desc;
        int32_t bits = 0;
        t->GetFieldDBType(i, bits, desc);
      } catch (const Exception&) {
      }
    }
    for (t->First(); !t->IsEof(); t->Next()) {
      if (!t->ReadRecord()) break;
      for (int32_t i = 0; i < t->FieldCount(); ++i) {
        try {
          Variant v = t->ReadFieldVariant(i);
          if (v.Type() == varSharedObject) TSharedObject::Free(TSharedObject::FromVariant(v));
        } catch (const Exception&) {
        }
      }
    }
    TVirtualValues blank(static_cast<size_t>(t->FieldCount()));
    t->AppendRecord(blank);
  } catch (const Exception&) {
  }
  return 0;
}
