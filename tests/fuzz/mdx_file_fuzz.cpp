// Arbitrary bytes opened as the MDX file beside a fixed dBase IV table (fields NAME C(8),
// PRICE N(8,2), DAY D; three records): every tag is walked both ways and searched, then a
// record is appended, one updated and one deleted, which inserts and deletes keys in every
// tag. Any outcome but a crash, a leak, a hang or an allocation beyond the input's size is
// fine.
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
std::string tableBytes;

void WriteFile(const std::string& name, const void* data, size_t size) {
  std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string FixedTable() {
  std::string bytes(32, '\0');
  bytes[0] = 0x0B;
  bytes[4] = 3;
  bytes[8] = static_cast<char>(32 + 3 * 32 + 1);
  bytes[10] = 1 + 8 + 8 + 8;
  bytes[28] = 1;  // the production index
  auto field = [](const std::string& name, char letter, int length, int decimals) {
    std::string d(32, '\0');
    d.replace(0, name.size(), name);
    d[11] = letter;
    d[16] = static_cast<char>(length);
    d[17] = static_cast<char>(decimals);
    return d;
  };
  bytes += field("NAME", 'C', 8, 0) + field("PRICE", 'N', 8, 2) + field("DAY", 'D', 8, 0) + "\x0D";
  bytes += " pear       1.2520240101";
  bytes += " apple     -3.0019991231";
  bytes += " fig        0.00        ";
  bytes += "\x1A";
  return bytes;
}

// Walks a tag both ways, a bounded number of steps (a damaged tree may share pages).
void WalkTag(zbx::TDBFIndexFile& index, int32_t tag, std::vector<zbx::TIndexKey>& keys) {
  using namespace zbx;
  std::vector<int32_t> records;
  TIndexPath path = index.First(tag);
  for (int step = 0; step < 512; ++step) {
    index.CollectRecords(path, path, tag, records);
    if (!index.Next(path, tag)) break;
  }
  path = index.Last(tag);
  for (int step = 0; step < 512 && index.Prior(path, tag); ++step) {
  }
  TIndexPath from = index.First(tag), to = index.Last(tag);
  records.clear();
  index.CollectRecords(from, to, tag, records);
  std::vector<int32_t> pages;
  index.CheckLeafChain(from, to, tag, pages);
  bool found;
  for (const TIndexKey& key : keys) {
    TIndexPath at = index.SeekLast(tag, key, found);
    TIndexPath skipped = index.SkipEqual(at, tag, key, found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  char pattern[] = "/tmp/zbx-mdx-file-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder = pattern;
  tableBytes = FixedTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  WriteFile("t.dbf", tableBytes.data(), tableBytes.size());
  WriteFile("t.mdx", data, size);
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  try {
    std::unique_ptr<TDBFDBase> t = DBFClassForFormat(dfdBaseIV).Create(folder, "t.dbf", dfdBaseIV);
    t->SetOptions(options);
    t->Open();
    t->Reopen(false, false);
    TDBFIndexFile* index = t->GetIndexFile();
    if (!index) return 0;
    std::vector<TIndexKey> keys{TIndexKey(12, 0x34), TIndexKey(8, ' '), TIndexKey(data, data + std::min<size_t>(size, 12))};
    for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
      try {
        WalkTag(*index, tag, keys);
      } catch (const Exception&) {
      }
    }
    try {
      TVirtualValues values(3);
      values[0].ValueType = vvAnsiText;
      values[0].Value = Variant::FromAnsiString("kiwi");
      values[1].ValueType = vvFloat;
      values[1].Value = Variant::FromDouble(-1.5);
      values[2].ValueType = vvAnsiText;
      values[2].Value = Variant::FromAnsiString("2024-02-29");
      t->AppendRecord(values);
      t->SetRecNo(0);
      t->UpdateRecord(values);
      t->SetRecNo(1);
      t->SetDeleted(true);
    } catch (const Exception&) {
    }
    for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
      try {
        WalkTag(*index, tag, keys);
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
