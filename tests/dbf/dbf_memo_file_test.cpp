/*
 * Tests the memo-file classes of five xBase formats: their byte layouts, how they read block
 * headers, how they treat damaged input, and whether they read the sample tables. Each test builds
 * a memo object through a format's class factory, passing an Owner that supplies the code page and
 * file mode. It then writes through WriteBlob or reads through Read, and compares the file's raw
 * bytes, taken by FileBytes, with the expected ones. CraftedMemo writes chosen bytes to a
 * temporary folder and opens them, so reading checks start from files that no write of this code
 * produced. Some tests run their work in a child process through RunInChild, either to kill it
 * partway through a step or to measure its memory.
 */
#include "dbf/dbf_memo_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf_codecs.h"
#include "dbf/json_value.h"
#include "dbf/utf8_chars.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "platform/file_system.h"
#include "sqlengine/virtual_value.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx {
namespace {

using platform::FileAccess;
using platform::FileShare;

// Answers the memo object's two questions, the text encoding and the file mode. The defaults are a
// null encoding and read-write access with writes by others denied.
class Owner : public TDBFMemoOwner {
public:
  explicit Owner(const Encoding* encoding = nullptr, TDBFFileMode mode = {FileAccess::ReadWrite, FileShare::DenyWrite})
      : encoding_(encoding), mode_(mode) {}
  const Encoding* GetEncoding() const override { return encoding_; }
  TDBFFileMode GetMemoFileMode() const override { return mode_; }

private:
  const Encoding* encoding_;
  TDBFFileMode mode_;
};

// Ties a display name to a format's class factory and its file extension. BlockHeaderChecks also
// uses the extension to choose which block to read.
struct Format {
  const char* Name;
  TDBFMemoFileClass Class;
  const char* Extension;
};
// The accessors below index this array by position, so their order must follow it; several tests
// loop over all five entries.
const Format kFormats[] = {
    {"dBase III", &TDBFMemoFile::ClassOf<TDBFMemoFile>, ".dbt"},
    {"Clipper", &TDBFMemoFile::ClassOf<TDBFClipperMemo>, ".dbt"},
    {"dBase IV", &TDBFMemoFile::ClassOf<TDBFIVMemo>, ".dbt"},
    {"FoxPro", &TDBFMemoFile::ClassOf<TDBFFoxProMemo>, ".fpt"},
    {"HiPer-Six", &TDBFMemoFile::ClassOf<TDBFHiPerSixMemo>, ".smt"},
};
const Format& DBaseIII() { return kFormats[0]; }
const Format& Clipper() { return kFormats[1]; }
const Format& DBaseIV() { return kFormats[2]; }
const Format& FoxPro() { return kFormats[3]; }
const Format& HiPerSix() { return kFormats[4]; }

// Splits the text at whitespace and parses each token as a base-16 byte, so "01 1A" gives the two
// bytes 0x01 and 0x1A.
std::string Hex(std::string_view text) {
  std::string out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
  return out;
}

// The file's bytes (or its first `limit`), read past the share modes of the memo objects.
std::string FileBytes(const std::string& path, size_t limit = SIZE_MAX) {
  // Opening at the end makes tellg the file's size; the buffer is the smaller of that size and
  // limit, and the read then starts again at offset 0.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string data(std::min(static_cast<size_t>(in.tellg()), limit), '\0');
  in.seekg(0).read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// Fills both the variant and the AsAnsiString copy, so the value looks like narrow text whichever
// of the two the memo code reads.
TVirtualValue Text(std::string_view text) {
  TVirtualValue v;
  v.ValueType = vvAnsiText;
  v.Value = Variant::FromAnsiString(text);
  v.AsAnsiString = std::string(text);
  return v;
}

TVirtualValue Wide(std::u16string_view text) {
  TVirtualValue v;
  v.ValueType = vvWideText;
  v.Value = Variant::FromUnicodeString(text);
  v.AsWideString = std::u16string(text);
  return v;
}

// A blob-kind value whose variant holds the bytes themselves, not a shared object; WriteBlob is
// given it with the binary flag false.
TVirtualValue ByteArray(std::string_view bytes) {
  TVirtualValue v;
  v.ValueType = vvBlob;
  v.Value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return v;
}

// A kind-6 value holding a blob; the value keeps the blob alive.
struct MemoBlobValue {
  // The variant holds only a raw pointer to the blob, so the Ref member keeps the blob alive as
  // long as the value is in use.
  explicit MemoBlobValue(std::string_view bytes) : blob(MakeShared<TBlob>()) {
    blob->Write(0, bytes.size(), bytes.data());
    value.ValueType = vvBlob;
    value.Value = Variant::FromSharedObject(blob.Get());
  }
  Ref<TBlob> blob;
  TVirtualValue value;
};

// A length of 0 leaves the value's length to the block's own header. A binary read returns the
// stored bytes without converting them from the code page, as TextInTheTableCodePage shows.
std::string Read(TDBFMemoFile& memo, uint32_t block, uint32_t length = 0, bool binary = false) {
  TBlob blob;
  memo.ReadBlob(blob, block, length, binary);
  std::vector<uint8_t> bytes = blob.GetBytes();
  return std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<TDBFMemoFile> Open(const Format& format, Owner& owner, const std::string& path) {
  // With false the factory opens an existing file; OpenFile then reads and checks the header and
  // answers the next free block.
  std::unique_ptr<TDBFMemoFile> memo = format.Class(owner, path, false);
  memo->OpenFile();
  return memo;
}

// A memo file of the given bytes, opened.
struct CraftedMemo {
  CraftedMemo(const Format& format, const std::string& bytes) {
    // The members are built before this body runs, and memo is destroyed first, so the file is
    // closed before the folder is removed.
    path = folder.Write(std::string("t") + format.Extension, bytes);
    memo = Open(format, owner, path);
  }
  TempFolder folder;
  Owner owner;
  std::string path;
  std::unique_ptr<TDBFMemoFile> memo;
};

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The header of a FoxPro file: next free block and block size, big-endian.
std::string FoxProHeader(uint32_t nextFree, uint16_t blockSize) {
  // With FoxProHeader(8, 64) the first eight bytes are 00 00 00 08 00 00 00 40, the same as the
  // layout of a new FoxPro file.
  std::string h = Zeros(512);
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(nextFree >> (24 - 8 * i));
  h[6] = static_cast<char>(blockSize >> 8);
  h[7] = static_cast<char>(blockSize);
  return h;
}

// The block of a dBase IV file: next free block and block size at 20.
std::string DBaseIVHeader(uint32_t nextFree, uint16_t blockSize, size_t size) {
  // memcpy copies the numbers in host byte order. The size argument sets the length of the header
  // block, so a short size builds the truncated headers used in DamagedFiles.
  std::string h = Zeros(size);
  std::memcpy(h.data(), &nextFree, 4);
  std::memcpy(h.data() + 20, &blockSize, 2);
  return h;
}

// The next free block is at 0, the block size at 4, and the signature at signatureAt; a
// signatureAt of 0 writes no signature at all.
std::string HiPerSixHeader(uint32_t nextFree, uint16_t blockSize, size_t signatureAt = 8) {
  std::string h = Zeros(512);
  std::memcpy(h.data(), &nextFree, 4);
  std::memcpy(h.data() + 4, &blockSize, 2);
  if (signatureAt) std::memcpy(h.data() + signatureAt, "SIxMemo", 7);
  return h;
}

// ---- layouts ----

TEST(DBFMemoFile, LayoutsByteForByte) {
  // 510 bytes plus two 1A bytes fill one 512-byte block exactly. 511 bytes need a second block, so
  // that file is 1536 bytes long with next free block 3.
  const std::string text510(510, 'a');
  const std::string text511(511, 'b');
  struct Case {
    const Format& format;
    const char* fileName;
    std::function<void(TDBFMemoFile&)> action;
    size_t size;
    std::vector<std::pair<size_t, std::string>> bytes;  // offset, bytes
    // Each case is checked twice, on the object that wrote and again after a reopen. The block
    // headers show their length words as 8 plus the value's length: 0x12 is 8 + 10 for Clipper and
    // 0x0B is 8 + 3 for dBase IV.
    uint32_t nextFree;
  } cases[] = {
      {DBaseIII(), "t.dbt", nullptr, 512, {{0, Hex("01 00 00 00") + Zeros(508)}}, 1},
      {DBaseIII(), "t.dbt", [&](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text(text510), false, b); },
       1024, {{0, Hex("02 00 00 00")}, {512, text510 + Hex("1A 1A")}}, 2},
      {DBaseIII(), "t.dbt", [&](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text(text511), false, b); },
       1536, {{0, Hex("03 00 00 00")}, {512, text511 + Hex("1A 1A") + Zeros(510)}}, 3},
      {Clipper(), "t.dbt", [](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text("0123456789"), false, b); },
       1024, {{0, Hex("02 00 00 00")}, {512, Hex("FF FF 80 00 12 00 00 00") + "0123456789" + Zeros(494)}}, 2},
      {DBaseIV(), "ORDERS.DBT", nullptr, 1024,
       {{0, Hex("01 00 00 00 00 00 00 00") + "ORDERS" + Zeros(2) + Hex("00 00 02 01 00 04") + Zeros(1002)}}, 1},
      {DBaseIV(), "ORDERS.DBT", [](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text("xyz"), false, b); },
       2048, {{0, Hex("02 00 00 00")}, {1024, Hex("FF FF 08 00 0B 00 00 00") + "xyz" + Zeros(1013)}}, 2},
      {FoxPro(), "t.fpt", nullptr, 512, {{0, Hex("00 00 00 08 00 00 00 40") + Zeros(504)}}, 8},
      {FoxPro(), "t.fpt", [](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text("hello"), false, b); },
       576, {{0, Hex("00 00 00 09 00 00 00 40")}, {512, Hex("00 00 00 01 00 00 00 05") + "hello" + Zeros(51)}}, 9},
      {HiPerSix(), "t.smt", nullptr, 512, {{0, Hex("08 00 00 00 40 00 00 00") + "SIxMemo" + Zeros(497)}}, 8},
      {HiPerSix(), "t.smt", [](TDBFMemoFile& m) { uint32_t b; m.WriteBlob(Text("hello"), false, b); },
       517, {{0, Hex("09 00 00 00 40 00 00 00") + "SIxMemo"}, {512, "hello"}}, 9},
      {FoxPro(), "t.fpt",
       [](TDBFMemoFile& m) {
         uint32_t b;
         m.WriteBlob(Text(std::string(300, 'z')), false, b);
         m.Zap();
       },
       512, {{0, Hex("00 00 00 08 00 00 00 40") + Zeros(504)}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.Name) + " " + std::to_string(c.size));
    TempFolder folder;
    Owner owner;
    // True creates the file and writes its empty header during construction. With FoxPro's 64-byte
    // blocks that header takes 512 / 64 = 8 blocks, hence next free block 8, and "hello" then
    // makes the file 576 bytes long.
    std::unique_ptr<TDBFMemoFile> memo = c.format.Class(owner, folder / c.fileName, true);
    if (c.action) c.action(*memo);
    EXPECT_EQ(memo->GetNextFreeBlock(), c.nextFree);
    const std::string file = FileBytes(folder / c.fileName);
    EXPECT_EQ(file.size(), c.size);
    for (const auto& [offset, bytes] : c.bytes) EXPECT_EQ(file.substr(offset, bytes.size()), bytes) << offset;
    // The header as written reads back.
    memo.reset();
    EXPECT_EQ(Open(c.format, owner, folder / c.fileName)->GetNextFreeBlock(), c.nextFree);
  }
}

// Zap keeps the 512-byte header whole whatever the block size, and the bytes of the header area.
TEST(DBFMemoFile, ZapKeepsTheHeaderWhole) {
  // In every case the expected size is nextFree times the block size: 32 × 16, 8 × 512, 1 × 1024,
  // 6 × 100 (512 / 100 rounded up), and 1 × 512.
  struct Case {
    const Format& format;
    std::string header;
    uint32_t nextFree;
    size_t size;
  } cases[] = {
      {FoxPro(), FoxProHeader(40, 16), 32, 512},
      {FoxPro(), FoxProHeader(12, 512), 8, 4096},
      {HiPerSix(), HiPerSixHeader(5, 1024), 1, 1024},
      {HiPerSix(), HiPerSixHeader(50, 100), 6, 600},
      {DBaseIV(), DBaseIVHeader(9, 512, 512), 1, 512},
      {DBaseIII(), Hex("07 00 00 00") + "kept" + Zeros(504), 1, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.Name) + " " + std::to_string(c.size));
    // The 6000 bytes of 'v' after the header stand for old values, which the zap must cut away.
    CraftedMemo m(c.format, c.header + std::string(6000, 'v'));
    m.memo->Zap();
    EXPECT_EQ(m.memo->GetNextFreeBlock(), c.nextFree);
    const std::string file = FileBytes(m.path);
    ASSERT_EQ(file.size(), c.size);
    // Bytes 0 to 3 hold the next free block, which the zap rewrites; the other 508 bytes of the
    // header must come back unchanged.
    EXPECT_EQ(file.substr(4, 508), c.header.substr(4, 508));
    // The next value goes to the first free block, after the header.
    uint32_t block = 0;
    m.memo->WriteBlob(Text("after"), false, block);
    EXPECT_EQ(block, c.nextFree);
    EXPECT_EQ(Read(*m.memo, block, 5), "after");
  }
}

// A zap killed while it replaces the file leaves the old file whole.
TEST(DBFMemoFile, ZapIsOneStep) {
  // Static, so that the captureless lambda passed as the hook can read the chosen step.
  static platform::ReplaceStep killAt;
  for (platform::ReplaceStep step : {platform::ReplaceStep::HalfWritten, platform::ReplaceStep::Renamed}) {
    TempFolder folder;
    Owner owner;
    const std::string path = folder / "t.fpt";
    uint32_t block = 0;
    {
      auto memo = FoxPro().Class(owner, path, true);
      memo->WriteBlob(Text(std::string(5000, 'k')), false, block);
    }
    const std::string before = FileBytes(path);
    // The zap runs in a child so that the SIGKILL ends only the child; the status 128 + SIGKILL
    // shows the kill happened at the hooked step.
    int rc = RunInChild([&] {
      killAt = step;
      platform::SetReplaceStepHook([](platform::ReplaceStep s) {
        if (s == killAt) ::kill(::getpid(), SIGKILL);
      });
      Open(FoxPro(), owner, path)->Zap();
      return 0;
    });
    EXPECT_EQ(rc, 128 + SIGKILL);
    // A kill after the rename leaves the new, bare header; a kill while the replacement is half
    // written leaves the old bytes.
    EXPECT_EQ(FileBytes(path), step == platform::ReplaceStep::Renamed ? FoxProHeader(8, 64) : before);
  }
}

// ---- reading rules ----

TEST(DBFMemoFile, BlockHeaderChecks) {
  struct Case {
    const Format& format;
    std::string file;
    std::string expected;  // the value read, or the error
  } cases[] = {
      {DBaseIV(), DBaseIVHeader(2, 512, 512) + Hex("FF FF 08 01 0B 00 00 00") + "abc",
       "Wrong DBT BlockHeader Sign 0108FFFF"},
      {DBaseIV(), DBaseIVHeader(2, 512, 512) + Hex("FF FF 08 00 07 00 00 00") + "abc",
       "Wrong DBT BlockHeader Size 00000007"},
      {DBaseIV(), DBaseIVHeader(2, 512, 512) + Hex("FF FF 08 00 0B 00 00 00") + "abcdef", "abc"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("FF 00 80 00 0B 00 00 00") + "abcdef", "abc"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("00 FF 80 00 0B 00 00 00") + "abcdef", "abc"},
      // No sign: a value in the dBase III form, which other Clipper tools write, up to its 1A.
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + "abc" + Hex("1A 1A"), "abc"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("00 00 80 00 0B 00 00 00") + "abcdef",
       "Error when reading BLOB data: 14 bytes instead of 512"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("FF FF 80 00 03 00 00 00") + "abcdef", "Invalid DBT format"},
      // The type of a FoxPro block is not checked.
      {FoxPro(), FoxProHeader(9, 64) + Hex("00 00 00 07 00 00 00 03") + "abcdef", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.Name) + " " + c.expected);
    CraftedMemo m(c.format, c.file);
    std::string got;
    // FoxPro's first value block is 8, just past a 512-byte header of 64-byte blocks; the other
    // formats use block 1.
    std::string error = MessageOf([&] { got = Read(*m.memo, c.format.Extension == std::string(".fpt") ? 8 : 1); });
    // Compares a value read, or the error raised instead, against a single expected string.
    EXPECT_EQ(error == "<no exception>" ? got : error, c.expected);
  }
}

TEST(DBFMemoFile, HiPerSixSignature) {
  // Only a signature at 6 or 8 lets the file open. At 0 no signature is written, and 7 is refused.
  for (size_t at : {0, 6, 7, 8}) {
    SCOPED_TRACE(at);
    TempFolder folder;
    Owner owner;
    const std::string path = folder.Write("t.smt", HiPerSixHeader(9, 64, at) + "abc");
    std::unique_ptr<TDBFMemoFile> memo = HiPerSix().Class(owner, path, false);
    std::string error = MessageOf([&] { memo->OpenFile(); });
    EXPECT_EQ(error, at == 6 || at == 8 ? "<no exception>" : "Error opening memo file\r\n" + path);
  }
}

// A HiPer-Six value is as long as the record says, although the next one follows at once.
TEST(DBFMemoFile, HiPerSixReadsTheRecordLength) {
  // The file is 512 + 150 = 662 bytes, and its header says the next free block is 11.
  CraftedMemo m(HiPerSix(), HiPerSixHeader(11, 64) + std::string(100, 'a') + std::string(50, 'b'));
  EXPECT_EQ(Read(*m.memo, 8, 100), std::string(100, 'a'));
  // Its writes pad the value before, never the value itself.
  uint32_t block = 0;
  EXPECT_EQ(m.memo->WriteBlob(Text("next"), false, block), 4u);
  EXPECT_EQ(block, 11u);
  // The write goes to block 11 at offset 704, so 42 bytes of padding fill the gap before it. The
  // value's own 4 bytes are not padded, giving 11 × 64 + 4 = 708 bytes.
  EXPECT_EQ(FileBytes(m.path).size(), 11 * 64 + 4u);
  EXPECT_EQ(m.memo->GetNextFreeBlock(), 12u);
  // The padding lies after the old bytes, so 150 bytes read from block 8 are still the 100 of 'a'
  // and the 50 of 'b'.
  EXPECT_EQ(Read(*m.memo, 8, 150), std::string(100, 'a') + std::string(50, 'b'));
}

TEST(DBFMemoFile, TextInTheTableCodePage) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC 5";  // Grüße € 5
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.Name);
    TempFolder folder;
    // In code page 1252 each of the nine characters is one byte, so both writes report 9.
    Owner owner(Encoding::GetEncoding(1252));
    auto memo = format.Class(owner, folder / (std::string("t") + format.Extension), true);
    uint32_t narrow = 0, wide = 0;
    EXPECT_EQ(memo->WriteBlob(Text(text), false, narrow), 9u);
    EXPECT_EQ(memo->WriteBlob(Wide(u"Gr\u00FC\u00DFe \u20AC 5"), false, wide), 9u);
    const std::string file = FileBytes(folder / (std::string("t") + format.Extension));
    // The narrow and the wide value are stored as the same code-page bytes. A text read turns them
    // back into UTF-8, and a binary read returns them as stored.
    EXPECT_NE(file.find("Gr\xFC\xDF" "e \x80 5"), std::string::npos);
    EXPECT_EQ(Read(*memo, narrow, 9), text);
    EXPECT_EQ(Read(*memo, wide, 9), text);
    EXPECT_EQ(Read(*memo, wide, 9, true), "Gr\xFC\xDF" "e \x80 5");
  }
}

// Bytes go to the file as they are, whatever the code page, and come back byte for byte.
TEST(DBFMemoFile, BinaryValuesKeepTheirBytes) {
  const std::string bytes = Hex("00 FF 1A 80 C3");
  for (const Format& format : kFormats) {
    for (uint32_t codePage : {0u, 1252u, 932u}) {
      SCOPED_TRACE(std::string(format.Name) + " " + std::to_string(codePage));
      TempFolder folder;
      Owner owner(codePage ? Encoding::GetEncoding(codePage) : nullptr);
      auto memo = format.Class(owner, folder / (std::string("t") + format.Extension), true);
      MemoBlobValue blob(bytes);
      // There are two write paths: a shared blob written with the binary flag set, and a byte
      // array written with it cleared.
      uint32_t fromBlob = 0, fromArray = 0;
      if (&format == &DBaseIII()) {
        // dBase III ends a value at its first 1A: such a value is refused before anything is written.
        const uint32_t next = memo->GetNextFreeBlock();
        EXPECT_THROW(memo->WriteBlob(blob.value, true, fromBlob), EDBFMemoEndInValue);
        EXPECT_THROW(memo->WriteBlob(ByteArray(bytes), false, fromArray), EDBFMemoEndInValue);
        // The refusal is shown by the unchanged next free block and by a file size of exactly next
        // × block size.
        EXPECT_EQ(memo->GetNextFreeBlock(), next);
        EXPECT_EQ(memo->GetStream()->GetSize(), int64_t{next} * memo->GetBlockSize());
        continue;
      }
      EXPECT_EQ(memo->WriteBlob(blob.value, true, fromBlob), bytes.size());
      EXPECT_EQ(memo->WriteBlob(ByteArray(bytes), false, fromArray), bytes.size());
      EXPECT_EQ(Read(*memo, fromBlob, 5, true), bytes);
      EXPECT_EQ(Read(*memo, fromArray, 5, true), bytes);
    }
  }
}

TEST(DBFMemoFile, ValuesThatCannotBeStored) {
  TVirtualValue integer;
  integer.ValueType = vvInteger;
  integer.Value = Variant::FromInteger(5);
  TVirtualValue other = integer;
  other.ValueType = vvBlob;
  TVirtualValue none;
  TVirtualValue floating;
  floating.ValueType = vvFloat;
  TVirtualValue unknown;
  unknown.ValueType = 7;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.Name);
    TempFolder folder;
    Owner owner;
    const std::string path = folder / (std::string("t") + format.Extension);
    auto memo = format.Class(owner, path, true);
    const std::string before = FileBytes(path);
    uint32_t block = 0;
    EXPECT_EQ(MessageOf([&] { memo->WriteBlob(none, false, block); }), "Unknown ValueType 0");
    EXPECT_EQ(MessageOf([&] { memo->WriteBlob(integer, false, block); }), "Unknown ValueType 1");
    EXPECT_EQ(MessageOf([&] { memo->WriteBlob(floating, true, block); }), "Unknown ValueType 2");
    EXPECT_EQ(MessageOf([&] { memo->WriteBlob(unknown, true, block); }), "Unknown ValueType 7");
    // The kind says blob but the variant holds an integer, so the error names the variant's type
    // instead of the kind.
    EXPECT_EQ(MessageOf([&] { memo->WriteBlob(other, false, block); }), "Unknown v_type 3");
    // No refused value may change a single byte of the file.
    EXPECT_EQ(FileBytes(path), before);
  }
}

// Text is converted as a whole value: multi-byte characters that straddle blocks and reads
// come back unchanged.
TEST(DBFMemoFile, MultiByteTextAcrossBlocks) {
  std::string text = "x";
  // Each repetition is four characters in 12 UTF-8 bytes, so the text has 1 + 1250 × 4 = 5001
  // characters and 15001 bytes.
  for (int i = 0; i < 1250; ++i) text += "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1\xE3\x83\x86";  // 日本ｱテ
  ASSERT_EQ(Utf8Length(text), 5001u);
  for (const Format& format : kFormats) {
    for (uint32_t codePage : {932u, 0u}) {
      SCOPED_TRACE(std::string(format.Name) + " " + std::to_string(codePage));
      TempFolder folder;
      Owner owner(codePage ? Encoding::GetEncoding(codePage) : nullptr);
      auto memo = format.Class(owner, folder / (std::string("t") + format.Extension), true);
      uint32_t first = 0, second = 0;
      const uint32_t length = memo->WriteBlob(Text(text), false, first);
      // In code page 932 each group of four characters takes 7 bytes. With no code page the UTF-8
      // bytes are stored as they are, 15001 of them, which span many blocks in every format.
      EXPECT_EQ(length, codePage ? 1 + 1250 * 7 : text.size());
      memo->WriteBlob(Text(text), false, second);
      EXPECT_EQ(Read(*memo, first, length), text);
      // Read again through a fresh open.
      memo.reset();
      memo = Open(format, owner, folder / (std::string("t") + format.Extension));
      EXPECT_EQ(Read(*memo, second, length), text);
    }
  }
}

// A changed value gets a new chain; the old one stays in the file, which only grows.
TEST(DBFMemoFile, UpdatesAppend) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.Name);
    TempFolder folder;
    Owner owner;
    const std::string path = folder / (std::string("t") + format.Extension);
    auto memo = format.Class(owner, path, true);
    uint32_t first = 0, second = 0, third = 0;
    memo->WriteBlob(Text("first value"), false, first);
    const size_t size1 = FileBytes(path).size();
    memo->WriteBlob(Text("second"), false, second);
    const size_t size2 = FileBytes(path).size();
    memo->WriteBlob(Text("3"), false, third);
    // Block numbers rise with each write, and each earlier value stays readable at its old block.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_LT(size1, size2);
    EXPECT_LT(size2, FileBytes(path).size());
    EXPECT_EQ(Read(*memo, first, 11), "first value");
    EXPECT_EQ(Read(*memo, second, 6), "second");
    EXPECT_EQ(Read(*memo, third, 1), "3");
  }
}

// A header's next free block inside the header or past the end of the file never makes a
// value overwrite the header or leave a gap; a block number beyond 32 bits is refused.
TEST(DBFMemoFile, WritePlacement) {
  struct Case {
    const Format& format;
    std::string file;
    uint32_t block;
  } cases[] = {
      {DBaseIII(), Hex("00 00 00 00") + Zeros(508), 1},
      {FoxPro(), FoxProHeader(3, 64), 8},
      {DBaseIV(), DBaseIVHeader(90, 512, 512) + std::string(512, 'v'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.Name) + " " + std::to_string(c.block));
    CraftedMemo m(c.format, c.file);
    uint32_t block = 0;
    m.memo->WriteBlob(Text("value"), false, block);
    EXPECT_EQ(block, c.block);
    // Everything from offset 4 on must match the crafted file, so only the next-free word changes
    // and the value is appended after the old bytes.
    EXPECT_EQ(FileBytes(m.path).substr(4, c.file.size() - 4), c.file.substr(4));
    EXPECT_EQ(Read(*m.memo, block, 5), "value");
  }
}

TEST(DBFMemoFile, BlockNumbersStayWithin32Bits) {
  // A file of 2^32 one-byte blocks (sparse) whose last block is the next free one.
  CraftedMemo m(FoxPro(), FoxProHeader(0xFFFFFFFF, 1));
  // The resized file has 2^32 one-byte blocks, so a 5-byte value would need block numbers that do
  // not fit in 32 bits.
  std::filesystem::resize_file(m.path, uint64_t{1} << 32);
  uint32_t block = 0;
  EXPECT_EQ(MessageOf([&] { m.memo->WriteBlob(Text("value"), false, block); }), "Memo file is full\r\n" + m.path);
  // The refusal leaves the header, and with it the next free block, unchanged.
  EXPECT_EQ(FileBytes(m.path, 512), FoxProHeader(0xFFFFFFFF, 1));
}

// ---- bad input ----

TEST(DBFMemoFile, DamagedFiles) {
  struct Case {
    const Format& format;
    std::string file;
    uint32_t block;
    uint32_t length;
    std::string error;  // "open: ..." for a refused open
  } cases[] = {
      {FoxPro(), FoxProHeader(8, 0), 8, 0, "open"},
      {DBaseIV(), DBaseIVHeader(1, 0, 512), 1, 0, "open"},
      {HiPerSix(), HiPerSixHeader(8, 0), 8, 0, "open"},
      {FoxPro(), FoxProHeader(8, 64).substr(0, 300), 8, 0, "open"},
      {DBaseIV(), DBaseIVHeader(1, 512, 512).substr(0, 21), 1, 0, "open"},
      {HiPerSix(), HiPerSixHeader(8, 64).substr(0, 15), 8, 0, "open"},
      {DBaseIII(), Hex("01 00 00"), 1, 0, "open"},
      // Blocks past the end, inside the header, or 0.
      {DBaseIII(), Hex("02 00 00 00") + Zeros(508) + "a" + Hex("1A"), 2, 0,
       "Error when reading BLOB data: 0 bytes instead of 512"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508), 5, 0, "DBT read error, 0 bytes instead of 8"},
      {DBaseIV(), DBaseIVHeader(1, 512, 512), 0, 0, "DBT read error, 0 bytes instead of 8"},
      {FoxPro(), FoxProHeader(8, 64) + Zeros(64), 7, 0, "BLOB read error, 0 bytes instead of 8"},
      {FoxPro(), FoxProHeader(8, 64) + Zeros(64), 4000000000u, 0, "BLOB read error, 0 bytes instead of 8"},
      {HiPerSix(), HiPerSixHeader(8, 64) + "abc", 3, 3, "BLOB read error, 0 bytes instead of 3"},
      {HiPerSix(), HiPerSixHeader(8, 64) + "abc", 8, 4, "BLOB read error, 3 bytes instead of 4"},
      // Lengths beyond the end of the file.
      {FoxPro(), FoxProHeader(9, 64) + Hex("00 00 00 01 FF FF FF F0") + "abc", 8, 0,
       "BLOB read error, 3 bytes instead of 4294967280"},
      {DBaseIV(), DBaseIVHeader(2, 512, 512) + Hex("FF FF 08 00 F0 FF FF FF") + "abc", 1, 0,
       "DBT read error, 3 bytes instead of 4294967272"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("FF FF 80 00 F0 FF FF FF") + "abc", 1, 0,
       "DBT read error, 3 bytes instead of 4294967272"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("FF FF"), 1, 0, "DBT read error, 2 bytes instead of 8"},
      // A dBase III chain without its terminator.
      {DBaseIII(), Hex("03 00 00 00") + Zeros(508) + std::string(612, 'c'), 1, 0,
       "Error when reading BLOB data: 100 bytes instead of 512"},
      {Clipper(), Hex("02 00 00 00") + Zeros(508) + Hex("FF FF 80 00 03 00 00 00"), 1, 0, "Invalid DBT format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.Name) + " " + c.error);
    TempFolder folder;
    Owner owner;
    const std::string path = folder.Write(std::string("t") + c.format.Extension, c.file);
    std::unique_ptr<TDBFMemoFile> memo = c.format.Class(owner, path, false);
    std::string error = MessageOf([&] { memo->OpenFile(); });
    if (c.error == "open") {
      EXPECT_EQ(error, "Error opening memo file\r\n" + path);
      continue;
    }
    ASSERT_EQ(error, "<no exception>");
    EXPECT_EQ(MessageOf([&] { Read(*memo, c.block, c.length); }), c.error);
  }
}

// A length word that promises gigabytes reads what the file holds and fails, without taking
// more memory than the file.
TEST(DBFMemoFile, HugeLengthsTakeNoMemory) {
  for (const Format* format : {&FoxPro(), &DBaseIV()}) {
    SCOPED_TRACE(format->Name);
    std::string file = format == &FoxPro() ? FoxProHeader(9, 64) + Hex("00 00 00 01 FF FF FF F0")
                                            : DBaseIVHeader(2, 512, 512) + Hex("FF FF 08 00 F0 FF FF FF");
    file += std::string(100000, 'm');
    CraftedMemo m(*format, file);
    const uint32_t block = format == &FoxPro() ? 8 : 1;
    // Runs in a child so that ru_maxrss, the peak resident size in kilobytes, measures this read
    // alone. The child returns 2 if the read did not throw and 3 if its peak grew by 64 MiB or
    // more.
    int rc = RunInChild([&] {
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      try {
        Read(*m.memo, block);
        return 2;
      } catch (const Exception&) {
      }
      ::getrusage(RUSAGE_SELF, &after);
      return after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 3;  // kilobytes
    });
    EXPECT_EQ(rc, 0);
  }
}

// ---- files ----

// The memo file is found without regard to letter case and opened in the owner's mode.
TEST(DBFMemoFile, OpenFindsTheFileAndKeepsTheShareMode) {
  TempFolder folder;
  Owner exclusive(nullptr, {FileAccess::ReadWrite, FileShare::Exclusive});
  Owner shared(nullptr, {FileAccess::Read, FileShare::DenyWrite});
  { FoxPro().Class(exclusive, folder / "orders.fpt", true); }
  auto memo = FoxPro().Class(exclusive, folder / "ORDERS.FPT", false);
  // The uppercase name resolves to the name as it is on disk.
  EXPECT_EQ(memo->GetFileName(), folder / "orders.fpt");
  EXPECT_EQ(memo->OpenFile(), 8u);
  // The exclusive open refuses a second open even for reading.
  EXPECT_THROW(FoxPro().Class(shared, folder / "Orders.fpt", false), platform::EFOpenError);
  memo.reset();
  auto reader = FoxPro().Class(shared, folder / "Orders.fpt", false);
  reader->OpenFile();
  // A reader that denies writes refuses a later read-write open.
  EXPECT_THROW(FoxPro().Class(exclusive, folder / "orders.fpt", false), platform::EFOpenError);
  // A read-only open cannot write.
  uint32_t block = 0;
  EXPECT_THROW(reader->WriteBlob(Text("x"), false, block), EOSError);
  // A missing file is the file layer's error.
  EXPECT_THROW(DBaseIII().Class(shared, folder / "none.dbt", false), platform::EFOpenError);
}

// ---- the sample tables ----

std::string SampleFolder() { return zbx::testing::XBaseSamples(); }

// The memo references of one field of a table, in record order.
struct MemoReference {
  uint32_t Block;
  uint32_t Length;
};
std::vector<MemoReference> MemoReferences(const std::string& table, const std::string& field) {
  // Reads the table header as little-endian numbers: the record count at 4, the header length at 8
  // and the record length at 10.
  std::vector<uint8_t> data = platform::LoadFile(SampleFolder() + table);
  const uint32_t count = LoadLE<uint32_t>(data.data() + 4);
  const uint16_t headerLength = LoadLE<uint16_t>(data.data() + 8);
  const uint16_t recordLength = LoadLE<uint16_t>(data.data() + 10);
  // The offset starts at 1 to step over each record's deletion flag. Field descriptors are 32
  // bytes each from offset 32, with the field's length at byte 16, and the list ends at a 0x0D
  // byte.
  size_t offset = 1, length = 0;
  for (size_t d = 32; data[d] != 0x0D; d += 32) {
    const char* name = reinterpret_cast<const char*>(&data[d]);
    if (std::string(name, strnlen(name, 11)) == field) {
      length = data[d + 16];
      break;
    }
    offset += data[d + 16];
  }
  EXPECT_NE(length, 0u) << field;
  std::vector<MemoReference> refs;
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t* p = data.data() + headerLength + size_t{r} * recordLength + offset;
    // A 4-byte field holds the block number in binary. A longer field holds either the binary form
    // or the block number as decimal digits.
    if (length == 4) {
      refs.push_back({LoadLE<uint32_t>(p), 0});
    } else if (p[0] == 1 && p[1] == 0) {  // binary: type, length, first block
      refs.push_back({LoadLE<uint32_t>(p + 6), LoadLE<uint32_t>(p + 2)});
    } else {
      std::string digits(reinterpret_cast<const char*>(p), length);
      refs.push_back({static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10)), 0});
    }
  }
  return refs;
}

TEST(DBFMemoFile, SampleTables) {
  struct Case {
    const Format& format;
    const char* folder;
    const char* table;
    const char* memo;
    const char* field;
  } cases[] = {
      {DBaseIII(), "dbase3_dbt", "journal", "journal.dbt", "TEXT"},
      {FoxPro(), "cdx_fpt", "inventory", "inventory.fpt", "NOTES"},
      {FoxPro(), "vfp_cdx", "measures", "measures.fpt", "REMARK"},
      {HiPerSix(), "cdx_smt", "letters", "letters.smt", "BODY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string folder = std::string(c.folder) + "/";
    std::vector<MemoReference> refs = MemoReferences(folder + c.table + ".dbf", c.field);
    std::vector<uint8_t> dump = platform::LoadFile(SampleFolder() + folder + c.table + ".json");
    testing::JsonValue rows = testing::JsonReader(std::string(dump.begin(), dump.end())).Read()["rows"];
    ASSERT_EQ(rows.items.size(), refs.size());
    Owner owner(nullptr, {FileAccess::Read, FileShare::DenyWrite});
    auto memo = Open(c.format, owner, SampleFolder() + folder + c.memo);
    size_t values = 0;
    for (size_t r = 0; r < refs.size(); ++r) {
      const std::string& expected = rows.items[r][c.field].text;
      // A block of 0 means the record has no memo value, and its JSON dump must show empty text.
      if (refs[r].Block == 0) {
        EXPECT_EQ(expected, "") << r;
        continue;
      }
      EXPECT_EQ(Read(*memo, refs[r].Block, refs[r].Length), expected) << r;
      ++values;
    }
    // More than half of the rows must carry a value, so the test cannot pass while reading almost
    // nothing.
    EXPECT_GT(values, refs.size() / 2);
  }
}

}  // namespace
}  // namespace zbx
