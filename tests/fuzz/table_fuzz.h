#pragma once
// What the table fuzz targets do with a table they open: every record and every value is
// read, then the first record is written back with the values read and a blank record is
// appended. Errors of the documented kind are expected.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dbf/dbf_table_classes.h"
#include "platform/exception.h"

namespace zbx::fuzzing {

inline void ExerciseTable(const std::string& folder, const std::string& file, TDBFFormat format,
                          const TDBFTableOptions& options) {
  try {
    std::unique_ptr<TDBFDBase> t = DBFClassForFormat(format).Create(folder, file, format);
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
}

// A new folder for a target's files, from a mkdtemp pattern.
inline std::string MakeFuzzFolder(std::string pattern) {
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// An input of the table targets: byte 0 the selector, bytes 1-2 the size of the table file
// (little-endian), then the table and the memo file. Bits `optionBit` .. `optionBit` + 2 of the
// selector turn on IgnoreDataErrors, IgnoreMetadataErrors and IgnoreBrokenTables.
inline void FuzzTableInput(const std::string& folder, const uint8_t* data, size_t size, TDBFFormat format,
                           const std::string& memoName, int optionBit) {
  if (size < 3) return;
  const uint8_t selector = data[0];
  size_t tableSize = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  WriteFuzzFile(folder + "/t.dbf", data + 3, tableSize);
  WriteFuzzFile(folder + "/" + memoName, data + 3 + tableSize, size - 3 - tableSize);
  TDBFTableOptions options;
  options.IgnoreDataErrors = (selector >> optionBit & 1) != 0;
  options.IgnoreMetadataErrors = (selector >> (optionBit + 1) & 1) != 0;
  options.IgnoreBrokenTables = (selector >> (optionBit + 2) & 1) != 0;
  options.ConnectMode = cmExclusive;
  ExerciseTable(folder, "t.dbf", format, options);
}

}  // namespace zbx::fuzzing
