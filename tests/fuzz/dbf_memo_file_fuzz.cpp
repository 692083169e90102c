// Memo files of arbitrary bytes, opened as each of the five formats and read at arbitrary
// blocks with arbitrary lengths. Any error of the library is fine; a crash, a hang, or a value
// larger than the file could hold is not. With the top bit of the first byte set, a value is
// also written and must read back unchanged.
//
// Input: byte 0 format (low bits) and options, bytes 1-4 first block, 5-8 length, the rest
// the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "dbf/dbf_memo_file.h"
#include "foundation/blob.h"
#include "foundation/encoding.h"
#include "platform/exception.h"
#include "sqlengine/virtual_value.h"
#include "startup/library_startup.h"

namespace {

using namespace zbx;

std::string gPath;

class Owner : public TDBFMemoOwner {
public:
  Owner(const Encoding* encoding, platform::FileAccess access) : encoding_(encoding), access_(access) {}
  const Encoding* GetEncoding() const override { return encoding_; }
  TDBFFileMode GetMemoFileMode() const override { return {access_, platform::FileShare::DenyNone}; }

private:
  const Encoding* encoding_;
  platform::FileAccess access_;
};

const TDBFMemoFileClass kClasses[] = {&TDBFMemoFile::ClassOf<TDBFMemoFile>, &TDBFMemoFile::ClassOf<TDBFClipperMemo>,
                                      &TDBFMemoFile::ClassOf<TDBFIVMemo>, &TDBFMemoFile::ClassOf<TDBFFoxProMemo>,
                                      &TDBFMemoFile::ClassOf<TDBFHiPerSixMemo>};

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/zbx-memo-fuzz-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  gPath = folder + "/memo";
  std::atexit([] {
    ::unlink(gPath.c_str());
    ::rmdir(gPath.substr(0, gPath.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t options = data[0];
  const size_t fileSize = size - 9;
  std::ofstream(gPath, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 9),
                                                                  static_cast<std::streamsize>(fileSize));
  const bool write = (options & 0x80) != 0;
  const uint32_t codePages[] = {0, 1252, 932, 65001};
  const uint32_t codePage = codePages[(options >> 3) & 3];
  Owner owner(codePage ? Encoding::GetEncoding(codePage) : nullptr,
              write ? platform::FileAccess::ReadWrite : platform::FileAccess::Read);
  const bool binary = (options & 0x20) != 0;
  uint32_t block = Word(data + 1);
  uint32_t length = Word(data + 5);
  try {
    std::unique_ptr<TDBFMemoFile> memo = kClasses[(options & 7) % 5](owner, gPath, false);
    memo->OpenFile();
    for (int i = 0; i < 3; ++i) {
      try {
        TBlob blob;
        memo->ReadBlob(blob, block, length, binary);
        // Text may grow to three UTF-8 bytes per byte; nothing else beyond the file.
        if (blob.GetSize() > 3 * fileSize) std::abort();
      } catch (const Exception&) {
      }
      block = block * 7 + 1;
      length = length / 3;
    }
    if (!write) return 0;
    TVirtualValue value;
    value.ValueType = vvAnsiText;
    value.Value = Variant::FromAnsiString("fuzz value");
    uint32_t first = 0;
    const uint32_t n = memo->WriteBlob(value, false, first);
    // What was written reads back, whatever the header said.
    try {
      TBlob blob;
      memo->ReadBlob(blob, first, n, false);
      if (blob.GetAsString() != "fuzz value") std::abort();
    } catch (const Exception&) {
      std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
