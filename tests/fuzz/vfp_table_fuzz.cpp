// Arbitrary bytes opened as a Visual FoxPro table (or, by the selector, a HiPer-Six or Codebase
// table), with a memo file beside it: every record and every value is read, then one record is
// written back and one appended. Any outcome but a crash, a leak, a hang or an allocation
// beyond the input's size is fine.
//
// Input: byte 0 chooses the dialect (bits 0-1: Visual FoxPro, HiPer-Six, Codebase, Visual
// FoxPro) and the Ignore options (bits 2-4); bytes 1-2 give the size of the table file
// (little-endian); the rest after the table is the memo file.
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
  char pattern[] = "/tmp/zbx-vfp-table-fuzz-XXXXXX";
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
  static constexpr TDBFFormat kFormats[] = {dfVisualFoxPro, dfHiPerSix, dfCodebase, dfVisualFoxPro};
  const TDBFFormat format = kFormats[selector & 3];
  WriteFile("t.dbf", table, tableSize);
  WriteFile(format == dfHiPerSix ? "t.smt" : "t.fpt", table + tableSize, size - 3 - tableSize);
  ::unlink((folder + "/t.cdx").c_str());

  TDBFTableOptions options;
  options.IgnoreDataErrors = (selector & 4) != 0;
  options.IgnoreMetadataErrors = (selector & 8) != 0;
  options.IgnoreBrokenTables = (selector & 16) != 0;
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
