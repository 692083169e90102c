// Arbitrary bytes opened as the compound index file of a fixed FoxPro table: every tag (the
// directory included) is walked both ways and searched, keys are inserted and deleted directly
// and through appends, updates and deletes of the table, and the tags are emptied. Any outcome
// but a crash, a leak, a hang or an allocation beyond the input's size is fine.
//
// Input: byte 0 chooses the ignore-index-errors switch (bit 0) and whether the tags are emptied
// at the end (bit 1); the rest is the index file. The table has the fields NAME C(20),
// TO C(25) and ID N(3), which the tags of the sample index files name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbf/cdx_file.h"
#include "startup/library_startup.h"
#include "table_fuzz.h"

namespace {

std::string folder;
std::string tableBytes;

// A FoxPro table announcing a production index, with three records.
std::string MakeTable() {
  struct Field {
    const char* Name;
    char Letter;
    int Length;
  } fields[] = {{"NAME", 'C', 20}, {"TO", 'C', 25}, {"ID", 'N', 3}};
  std::string b(32, '\0');
  b[0] = 0x03;
  b[4] = 3;
  b[8] = static_cast<char>(32 + 32 * 3 + 1);
  b[10] = 1 + 20 + 25 + 3;
  b[28] = 0x01;
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::string(f.Name).size(), f.Name);
    d[11] = f.Letter;
    d[16] = static_cast<char>(f.Length);
    b += d;
  }
  b += '\x0D';
  const char* names[] = {"Moscow", "Kazan", "Tver"};
  for (int i = 0; i < 3; ++i) {
    std::string name = names[i], to = "Recipient " + std::string(1, static_cast<char>('A' + i));
    b += ' ' + name + std::string(20 - name.size(), ' ') + to + std::string(25 - to.size(), ' ') + "  " +
         std::to_string(i + 1);
  }
  b += '\x1A';
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  folder = zbx::fuzzing::MakeFuzzFolder("/tmp/zbx-cdx-file-fuzz-XXXXXX");
  tableBytes = MakeTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  fuzzing::WriteFuzzFile(folder + "/t.dbf", reinterpret_cast<const uint8_t*>(tableBytes.data()), tableBytes.size());
  fuzzing::WriteFuzzFile(folder + "/t.cdx", data + 1, size - 1);
  SetIgnoreIndexErrors((selector & 1) != 0);
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  try {
    std::unique_ptr<TDBFDBase> t = DBFClassForFormat(dfFoxPro2).Create(folder, "t.dbf", dfFoxPro2);
    t->SetOptions(options);
    t->Open();
    t->Reopen(false, false);
    auto* index = dynamic_cast<TCDXFile*>(t->GetIndexFile());
    if (index) {
      for (int32_t tag = -1; tag < index->GetTagCount(); ++tag) {
        try {
          TIndexKey key;
          int32_t recNo;
          for (bool backwards : {false, true}) {
            TIndexPath path = backwards ? index->Last(tag) : index->First(tag);
            while (index->GetEntry(path, tag, key, recNo))
              if (!(backwards ? index->Prior(path, tag) : index->Next(path, tag))) break;
          }
          TIndexKey probe(static_cast<size_t>(index->GetKeyLength(tag)), ' ');
          bool found;
          TIndexPath from = index->Seek(tag, probe, found);
          TIndexPath to = index->SeekLast(tag, probe, found);
          std::vector<int32_t> records;
          index->CollectRecords(from, to, tag, records);
          index->InsertKey(tag, 2, probe);
          index->DeleteKey(tag, 2, &probe);
          index->DeleteKey(tag, 3, nullptr);
        } catch (const Exception&) {
        }
      }
    }
    TVirtualValues values(3);
    values[0].ValueType = vvAnsiText;
    values[0].Value = Variant::FromAnsiString("Omsk");
    t->AppendRecord(values);
    t->SetRecNo(0);
    t->UpdateRecord(values);
    t->SetRecNo(1);
    t->SetDeleted(true);
    if ((selector & 2) != 0 && t->GetIndexFile()) t->GetIndexFile()->Reset();
  } catch (const Exception&) {
  }
  SetIgnoreIndexErrors(false);
  return 0;
}
