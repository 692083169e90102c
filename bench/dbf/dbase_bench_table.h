#pragma once
// The table of the benchmarks: NAME C(20), QTY N(10), optionally with a tag on NAME (dBase IV:
// MDX, FoxPro 2: CDX), kept open exclusively.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "dbf/dbf_table_classes.h"

namespace zbx::bench {

// Writes the empty table `name` in `folder` (and its index) and answers it open for writing.
inline std::unique_ptr<TDBFDBase> MakeBenchTable(const std::string& folder, const std::string& name, bool indexed,
                                                 TDBFFormat format = dfdBaseIV) {
  std::string h(32, '\0');
  h[0] = format == dfdBaseIV ? 0x0B : 0x03;
  h[8] = static_cast<char>(32 + 2 * 32 + 1);
  h[10] = 1 + 20 + 10;
  auto field = [](const char* fieldName, char letter, int length) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(fieldName), fieldName);
    d[11] = letter;
    d[16] = static_cast<char>(length);
    return d;
  };
  h += field("NAME", 'C', 20) + field("QTY", 'N', 10) + "\x0D\x1A";
  std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << h;
  auto table = DBFClassForFormat(format).Create(folder, name, format);
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  table->SetOptions(options);
  table->Open();
  if (indexed) {
    table->Reopen(false, false);
    table->GetIndexFileClass().Create(*table, table->DerivedFileName(table->GetIndexExtension()), true, {{0, "NAME"}});
    table->Header()[28] = 1;
    table->WriteHeader();
    table->Close();
    table->Open();
  }
  table->Reopen(false, false);
  return table;
}

}  // namespace zbx::bench
