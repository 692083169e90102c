// Arbitrary bytes opened as a table in the dBase III and FoxPro layouts, with a memo file
// beside it: every record and every value is read, then one record is written back and one
// appended. Any outcome but a crash, a leak, a hang or an allocation beyond the input's size
// is fine.
//
// Input: byte 0 chooses the dialect (bit 0) and the Ignore options (bits 1-3); bytes 1-2 give
// the size of the table file (little-endian); the rest after the table is the memo file.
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

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  char pattern[] = "/tmp/zbx-dbf-table-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  size_t tableSize = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  const uint8_t* table = data + 3;
  const bool foxPro = (selector & 1) != 0;
  const TDBFFormat format = foxPro ? dfFoxPro2 : dfdBaseIII;
  WriteFile("t.dbf", table, tableSize);
  WriteFile(foxPro ? "t.fpt" : "t.dbt", table + tableSize, size - 3 - tableSize);

  TDBFTableOptions options;
  options.IgnoreDataErrors = (selector & 2) != 0;
  options.IgnoreMetadataErrors = (selector & 4) != 0;
  options.IgnoreBrokenTables = (selector & 8) != 0;
  options.ConnectMode = cmExclusive;
  try {
    std::unique_ptr<TDBFDBase> t = DBFClassForFormat(format).Create(folder, "t.dbf", format);
    t->SetOptions(options);
    t->Open();
    t->Reopen(true, false);
    TVirtualValues first;
    for (t->First(); !t->IsEof(); t->Next()) {
      if (!t->ReadRecord()) break;
      for (int32_t i = 0; i < t->FieldCount(); ++i) {
        try {
          TVirtualValue v;
          v.Value = t->ReadFieldVariant(i);
          v.ValueType = VariantKind(v.Value);
          if (v.ValueType == 6) {  // a memo: the variant carries the blob's reference
            TSharedObject::Free(TSharedObject::FromVariant(v.Value));
            v = TVirtualValue();
          }
          if (t->GetRecNo() == 0) first.push_back(v);
        } catch (const Exception&) {
        }
      }
    }
    if (t->GetRecordCount() > 0 && first.size() == static_cast<size_t>(t->FieldCount())) {
      t->SetRecNo(0);
      t->UpdateRecord(first);
    }
    TVirtualValues blank(static_cast<size_t>(t->FieldCount()));
    t->AppendRecord(blank);
  } catch (const Exception&) {
  }
  return 0;
}
