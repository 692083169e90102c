// The memo file of a table: long values kept as chains of blocks, referenced from records by their first block.
// Used by dbf_table.h and dbf_table_memo.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbf/dbf_file_mode.h"
#include "foundation/errors.h"
#include "platform/file_stream.h"

namespace zbx {

class Encoding;
class TBlob;
class TVirtualValue;

// What a memo file needs of the table that owns it.
class TDBFMemoOwner {
public:
  // The table's text encoding; nullptr when it has none (memo text is then UTF-8).
  virtual const Encoding* GetEncoding() const = 0;
  // The mode the table's connect mode gives for its last reopen.
  virtual TDBFFileMode GetMemoFileMode() const = 0;

protected:
  ~TDBFMemoOwner() = default;
};

class TDBFMemoFile;

// The format of the values a .DBT of 512-byte blocks holds, told by its first value (block 1):
// Clipper's start with the block header FF FF 80 00, dBase III's are bare text; None without one.
enum class TDBTValues : uint8_t { None, DBaseIII, Clipper };
TDBTValues DBTValuesOf(platform::FileStream& stream);

// A value holding the byte that ends a value in its format (1A in dBase III): stored, it would
// read back cut there. Raised before anything is written; the table names the field and record.
ZBX_DECLARE_EXCEPTION(EDBFMemoEndInValue, EDataValueError);

// A memo file class: makes the object and, with `create`, a new file (CreateFile); otherwise
// opens the existing file, found next to the table without regard to letter case, and the
// caller then reads its header with OpenFile.
using TDBFMemoFileClass = std::unique_ptr<TDBFMemoFile> (*)(TDBFMemoOwner& owner, const std::string& fileName,
                                                            bool create);

// The memo file of a table: long values kept as chains of blocks, referenced from records by
// their first block. Block n starts at n * block size; the header fills the start of the file.
// This class is the dBase III format (.DBT): 512-byte blocks, a value ends with 1A 1A.
//
// Every block number, length and block size taken from a file or a record is checked against
// the file before use: reads never allocate more than the file holds, and a damaged file
// gives the format's read error.
class TDBFMemoFile {
public:
  // A format's constants.
  struct TMemoLayout {
    uint32_t HeaderSize;    // header bytes kept in memory and rewritten at offset 0
    uint32_t HeaderArea;    // bytes the header reserves at the start of the file
    bool BigEndian;         // the header's numbers
    uint16_t NewBlockSize;  // of a created file
    uint32_t NewNextFreeBlock;
    uint32_t NewFileSize;
  };

  TDBFMemoFile(TDBFMemoOwner& owner, std::string fileName);
  virtual ~TDBFMemoFile();
  TDBFMemoFile(const TDBFMemoFile&) = delete;
  TDBFMemoFile& operator=(const TDBFMemoFile&) = delete;

  // Creates (or replaces) the file, opened exclusively, with its first block(s); the object
  // stays usable with it.
  virtual void CreateFile();
  // Reads the header; answers the next free block. A short header or a block size of 0
  // raises "Error opening memo file\r\n%s".
  virtual uint32_t OpenFile();
  // Empties the file: the header is kept with the first free block after it, and the file
  // is rewritten in one step (a crash leaves the old file or the new one).
  virtual void Zap();
  // Appends the value that starts at `firstBlock` to `blob`: bytes unchanged when `binary`,
  // else text converted from the table encoding to UTF-8 as a whole. `length` is the
  // record's length of the value (used by the formats that keep it in the record).
  virtual void ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary);
  // Whether the text ReadBlob read last held bytes that are no text of the table encoding (read
  // as U+FFFD).
  bool LastTextReplaced() const { return textReplaced_; }
  // Writes the value as a new chain at the end of the allocated blocks; answers the value's
  // byte count and its first block. Text goes to the table encoding, or to the ANSI code
  // page when `binary`; blobs and byte arrays are copied as they are. A value holding the
  // format's end byte raises EDBFMemoEndInValue.
  virtual uint32_t WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock);
  // Names a file written under a temporary name after the file `fileName` it becomes, in the
  // formats whose header holds the name; the others keep their header.
  virtual void SetHeaderName(const std::string& fileName) {}
  // Refuses a write into a .DBT whose values are of the other format of 512-byte blocks (a
  // Clipper file written as dBase III's, or the reverse), naming the dialect that writes them:
  // the file would hold values of two formats, which no reader tells apart. WriteBlob asks it;
  // it looks once per opened file.
  void CheckValuesFormat();

  // Where the file ends and the next free block it names: values written after a mark are given
  // back by CutBack. Size -1: no mark.
  struct TMark {
    int64_t Size = -1;
    uint32_t NextFreeBlock = 0;
    bool IsSet() const { return Size >= 0; }
  };
  TMark Mark() const;
  // Gives back the blocks written since `mark` (values no record refers to any more): the header
  // names the mark's next free block again and the file is cut to the mark's size. Nothing where
  // the file is no longer than that.
  void CutBack(const TMark& mark);

  const std::string& GetFileName() const { return fileName_; }
  uint16_t GetBlockSize() const { return blockSize_; }
  uint32_t GetNextFreeBlock() const { return nextFreeBlock_; }

  // The class reference of memo class M.
  template <class M>
  static std::unique_ptr<TDBFMemoFile> ClassOf(TDBFMemoOwner& owner, const std::string& fileName, bool create) {
    std::unique_ptr<TDBFMemoFile> memo = std::make_unique<M>(owner, fileName);
    if (create)
      memo->CreateFile();
    else
      memo->OpenStream();
    return memo;
  }
  platform::FileStream* GetStream() const { return stream_.get(); }

protected:
  TDBFMemoFile(TDBFMemoOwner& owner, std::string fileName, const TMemoLayout& layout);

  // Opens the existing file with the owner's mode.
  void OpenStream();
  // The format's fields of a new header (beside the next free block).
  virtual void InitHeader() {}
  // The block size an opened header gives; 0 when the header is not one of the format.
  virtual uint32_t HeaderBlockSize() const { return 512; }
  // The next free block after Zap.
  virtual uint32_t ZapFirstBlock() const { return FirstDataBlock(); }
  // The values of the format in a .DBT of 512-byte blocks; None for the other formats.
  virtual TDBTValues OwnValues() const { return TDBTValues::DBaseIII; }
  // The first block past the header area.
  uint32_t FirstDataBlock() const;
  [[noreturn]] void RaiseOpenError() const;
  // The next free block of the header bytes, and its update.
  uint32_t LoadNextFreeBlock() const;
  void StoreNextFreeBlock(uint32_t block);
  // Writes `header_` at offset 0.
  void WriteHeader();
  // An internal check: the header has been read or made.
  void CheckOpen() const;

  // Text, blob and byte-array values as the bytes to store, appended to `out`; answers the
  // count. Raises "Unknown ValueType %d" / "Unknown v_type %d" for values that cannot be stored,
  // and an error for a value whose length does not fit the format's 32 bits.
  uint64_t WriteValueBytes(const TVirtualValue& value, bool binary, std::vector<uint8_t>& out) const;
  // Writes a new chain at the next free block: a block header of `headerSize` bytes, filled
  // by `stamp` once the value's length is known, the value's bytes, `trailer`, zeros to the
  // block end; then the file header. Answers the value's byte count. A trailer's first byte
  // ends the value where it is read: a value holding it raises EDBFMemoEndInValue.
  using TStampBlockHeader = void (*)(uint8_t* blockHeader, uint32_t length);
  uint32_t WriteChain(const TVirtualValue& value, bool binary, uint32_t& firstBlock, uint32_t headerSize,
                      std::span<const uint8_t> trailer, TStampBlockHeader stamp);
  // The number of blocks that `byteCount` bytes take.
  uint64_t PadToBlock(uint64_t byteCount) const;
  // A block number that must fit the format's 32 bits.
  uint32_t CheckedBlock(uint64_t block) const;

  // Raises "<text>%d bytes instead of %d".
  [[noreturn]] static void RaiseShortRead(const char* text, uint64_t got, uint64_t expected);
  // Starts reading a value: empties the value bytes, takes the file size, and answers the
  // byte offset of the first block; raises the short-read error (0 of `expected` bytes) when
  // the block is 0, inside the header or past the end of the file.
  uint64_t BeginRead(uint32_t firstBlock, const char* shortReadText, uint64_t expected);
  // Appends up to `count` bytes at `offset` to the value bytes, no more than the file holds;
  // answers the count read.
  uint64_t ReadAppend(uint64_t offset, uint64_t count);
  // Appends `length` bytes at `offset` to the value bytes; a short read raises the
  // short-read error with the value's bytes read and expected.
  void ReadValueBytes(uint64_t offset, uint64_t length, const char* shortReadText);
  // Reads into the value bytes a value that starts with an 8-byte block header, from which
  // `lengthOf` takes the length of the value (raising for a header that is none). With
  // `signedOnly`, a value neither of whose first two bytes is FF (a block header's sign) is left
  // unread, and the answer is false.
  using TValueLength = uint64_t (*)(const uint8_t* blockHeader);
  bool ReadHeadedValue(uint32_t firstBlock, const char* shortReadText, TValueLength lengthOf, bool signedOnly = false);
  // Appends the collected value bytes to the blob, converted to UTF-8 unless `binary`.
  void AppendChunk(TBlob& blob, bool binary);

  std::vector<uint8_t> value_;  // the bytes of the value being read

  TDBFMemoOwner& owner_;
  std::string fileName_;
  std::unique_ptr<platform::FileStream> stream_;
  TMemoLayout layout_;
  std::vector<uint8_t> header_;
  uint16_t blockSize_ = 0;
  uint32_t nextFreeBlock_ = 0;
  uint64_t fileSize_ = 0;  // the size when the current read or write began
  bool valuesChecked_ = false;  // CheckValuesFormat looked at the file's values

  std::vector<uint8_t> chain_;  // the chain being written

private:
  std::string text_;  // the value read, as UTF-8
  bool textReplaced_ = false;
};

// Clipper .DBT: as dBase III, but a value starts with an 8-byte block header FF FF 80 00 and
// the value's length + 8 (little-endian), and has no terminator.
class TDBFClipperMemo : public TDBFMemoFile {
public:
  using TDBFMemoFile::TDBFMemoFile;
  // A value with Clipper's block header (an FF among its first two bytes), or, as other Clipper tools
  // write them, one in the dBase III form (no header, ended by 1A). Written with the header.
  void ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) override;
  uint32_t WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) override;

protected:
  TDBTValues OwnValues() const override { return TDBTValues::Clipper; }
};

// dBase IV .DBT: a 22-byte header (next free block, the file's name, the block size at 20);
// 1024-byte blocks when created; a value starts with FF FF 08 00 and its length + 8.
class TDBFIVMemo : public TDBFMemoFile {
public:
  TDBFIVMemo(TDBFMemoOwner& owner, std::string fileName);
  void ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) override;
  uint32_t WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) override;
  void SetHeaderName(const std::string& fileName) override;

protected:
  void InitHeader() override;
  uint32_t HeaderBlockSize() const override;
  TDBTValues OwnValues() const override { return TDBTValues::None; }

private:
  // The name of `fileName` without folder and extension, at most 8 bytes, into bytes 8-15.
  void StoreName(const std::string& fileName);
};

// FoxPro .FPT: a 512-byte header with big-endian numbers (next free block at 0, block size at
// 6); 64-byte blocks when created; a value starts with the big-endian type 1 and its length.
class TDBFFoxProMemo : public TDBFMemoFile {
public:
  TDBFFoxProMemo(TDBFMemoOwner& owner, std::string fileName);
  void ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) override;
  uint32_t WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) override;

protected:
  void InitHeader() override;
  uint32_t HeaderBlockSize() const override;
  TDBTValues OwnValues() const override { return TDBTValues::None; }
  uint32_t ZapFirstBlock() const override;
};

// HiPer-Six .SMT: a 16-byte header (next free block, block size at 4, "SIxMemo" at 8 or 6);
// values are their bytes alone, appended at the end of the file; the record keeps the length.
class TDBFHiPerSixMemo : public TDBFMemoFile {
public:
  TDBFHiPerSixMemo(TDBFMemoOwner& owner, std::string fileName);
  void ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) override;
  uint32_t WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) override;

protected:
  void InitHeader() override;
  uint32_t HeaderBlockSize() const override;
  TDBTValues OwnValues() const override { return TDBTValues::None; }
};

}  // namespace zbx
