#pragma once
// New tables for the dialect and index tests, laid out by a dialect's own descriptor builder
// (GetFieldLength), with the memo file of its memo class and, when tags are named, its
// production index made through the index class with CreateFile and AddTag.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_table_image.h"
#include "foundation/byte_order.h"

namespace zbx::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline TColumnInfo Column(const std::string& name, const std::string& type, int32_t length = 0, int32_t scale = -1,
                          bool autoIncrement = false) {
  TColumnInfo c;
  c.Name = name;
  c.TypeName = type;
  c.Length = length;
  c.Scale = scale;
  c.IsAutoIncrement = autoIncrement;
  return c;
}

struct DialectTable {
  std::string Folder;
  std::string Name = "t.dbf";
  TDBFFormat Format = dfdBaseIV;
  uint8_t Version = 0x0B;
  TDBFCodePage CodePage = dpDefault;
  TDBFConnectMode ConnectMode = cmExclusive;
  std::vector<TColumnInfo> Columns;
  std::vector<std::string> Tags;  // fields given a tag each, named after the field

  TDBFTableOptions Options() const {
    TDBFTableOptions options;
    options.ConnectMode = ConnectMode;
    options.CodePage = CodePage;
    return options;
  }

  // Writes the files and answers the table opened for writing.
  std::unique_ptr<TDBFDBase> Create() const {
    std::unique_ptr<TDBFDBase> table = DBFClassForFormat(Format).Create(Folder, Name, Format);
    table->SetOptions(Options());
    const size_t fixed = static_cast<size_t>(table->GetFixedHeaderSize());
    const size_t size = static_cast<size_t>(table->GetDescriptorSize());
    std::vector<uint8_t> descriptors(Columns.size() * size, 0);
    int32_t recordLength = 1;
    bool memo = false;
    for (size_t i = 0; i < Columns.size(); ++i) {
      TColumnInfo column = Columns[i];
      std::span<uint8_t> d(descriptors.data() + i * size, size);
      table->GetFieldLength(d, column, recordLength);
      memo = memo || table->IsMemoLetter(static_cast<char>(d[size == 48 ? 32 : 11]));
    }
    table->Header()[0] = Version;
    if (memo) table->SetMemoFlag(true);
    std::vector<uint8_t> bytes(fixed, 0);
    bytes[0] = table->GetHeader()[0];
    bytes[28] = table->GetHeader()[28];  // the memo flag of the FoxPro family
    bytes[1] = 124;
    bytes[2] = 1;
    bytes[3] = 1;
    StoreLE<uint16_t>(bytes.data(), 8, static_cast<uint16_t>(fixed + descriptors.size() + 1));
    StoreLE<uint16_t>(bytes.data(), 10, static_cast<uint16_t>(recordLength));
    if (fixed == 68) {
      std::string driver = CodePageToLanguageDriverName(CodePage, table->GetFormat());
      std::copy(driver.begin(), driver.end(), bytes.begin() + 32);
    } else {
      bytes[29] = GetDBFCodePageInfo(CodePage).DriverByte;
    }
    bytes.insert(bytes.end(), descriptors.begin(), descriptors.end());
    bytes.push_back(0x0D);
    bytes.push_back(0x1A);
    {
      platform::FileStream file(table->GetFileName(), platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileCreation::CreateAlways);
      file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    if (memo) table->GetMemoFileClass()(*table, table->DerivedFileName(table->GetMemoExtension()), true);
    table->Open();
    if (!Tags.empty()) {
      TIndexFieldArray tags;
      for (const std::string& name : Tags) tags.push_back({table->FindField(name), name});
      table->Reopen(false, false);
      table->GetIndexFileClass().Create(*table, table->DerivedFileName(table->GetIndexExtension()), true, tags);
      table->Header()[28] |= 0x01;
      table->WriteHeader();
      table->Close();
      table->Open();
    }
    table->Reopen(false, false);
    return table;
  }
};

}  // namespace zbx::testing
