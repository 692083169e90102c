// The code of dbf_memo_file.h: the memo file of a table: long values kept as chains of blocks, referenced from
// records by their first block. Used by dbf_table.h and dbf_table_memo.cpp.
#include "dbf/dbf_memo_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dbf/dbf_codecs.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "platform/file_system.h"
#include "sqlengine/virtual_value.h"

namespace zbx {
namespace {

// Module tag given to ZBX_ASSERT when a check on the stream or header fails.
constexpr const char* kModule = "DBFMemo";
// Prefixes of short-read errors; RaiseShortRead appends the bytes read and the bytes expected.
constexpr const char* kDBaseIIIReadError = "Error when reading BLOB data: ";
constexpr const char* kDBTReadError = "DBT read error, ";
constexpr const char* kBlobReadError = "BLOB read error, ";

// The header before a value: 4 bytes of sign or kind, then a 4-byte length.
constexpr uint32_t kBlockHeaderSize = 8;

// The memo file headers. Every dialect starts with the next free block (uint32; big-endian in
// FoxPro); the other fields by dialect:
constexpr size_t kHeaderNextFree = 0;
constexpr size_t kDBaseIVHeaderName = 8;        // the table's name, at most 8 bytes
constexpr size_t kDBaseIVHeaderNameSize = 8;
constexpr size_t kDBaseIVHeaderVersion = 16;    // 4 bytes
constexpr size_t kDBaseIVHeaderBlockSize = 20;  // uint16
constexpr size_t kFoxProHeaderBlockSize = 6;    // uint16, big-endian
constexpr size_t kHiPerSixHeaderBlockSize = 4;  // uint16
constexpr size_t kHiPerSixHeaderSignature = 8;  // "SIxMemo" (6 in older files)
constexpr size_t kHiPerSixOldSignature = 6;

// The header of a value's first block: a sign (dBase IV) or a kind (FoxPro, big-endian), then
// the length (uint32; dBase IV counts this header, FoxPro does not).
constexpr size_t kBlockSign = 0;
constexpr size_t kBlockLength = 4;
// The first bytes of a value's block header tell these dialects apart; DBTValuesOf reads them at
// the file's first value.
constexpr uint32_t kDBaseIVBlockSign = 0x0008FFFF;
constexpr uint32_t kClipperBlockSign = 0x0080FFFF;
// Size of the DBT blocks: the first value of such a file starts at byte 512.
constexpr int64_t kDBTBlockSize = 512;
constexpr uint32_t kFoxProBlockKindMemo = 1;
// The first read of a value with a block header takes its header and, mostly, the whole value.
constexpr uint64_t kFirstReadSize = 1024;
// A dBase III chain is searched for its terminator this many blocks at a time.
constexpr uint64_t kDBaseIIIReadBlocks = 16;
// Buffers kept between values are given back above this size.
constexpr size_t kKeptBufferSize = size_t{1} << 22;
// Keeps the value length plus its 8-byte block header within a uint32, as the dBase IV and Clipper
// headers store the sum.
constexpr uint64_t kMaxValueSize = std::numeric_limits<uint32_t>::max() - kBlockHeaderSize;
constexpr char kHiPerSixSignature[] = "SIxMemo";
// The size excludes the string's terminating NUL, so 7 bytes are compared and written.
constexpr size_t kHiPerSixSignatureSize = sizeof(kHiPerSixSignature) - 1;

// Most significant byte first: 0x00001234 is stored as 00 00 12 34.
void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Eight upper-case hex digits with leading zeros: 0x1234 becomes "00001234".
std::string HexWord(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%.8X", v);
  return text;
}

template <class V>
void GiveBackLarge(V& buffer) {
  // Swapping with an empty vector frees buffers above 4 MiB (1 << 22 bytes). Smaller buffers keep
  // their capacity for the next value.
  if (buffer.capacity() > kKeptBufferSize) V().swap(buffer);
}

// UTF-8 text in `encoding` (UTF-8 when none), appended to `out`.
void AppendEncoded(const Encoding* encoding, std::string_view text, std::vector<uint8_t>& out) {
  // With no encoding the UTF-8 bytes are stored as they are.
  if (!encoding) {
    out.insert(out.end(), text.begin(), text.end());
  } else if (encoding->GetSingleByteTable()) {
    const size_t at = out.size();
    out.resize(at + text.size());  // one byte per character at most
    // Shrinks to what the encoder wrote. For example "héllo" is 6 UTF-8 bytes and becomes 5
    // code-page bytes, so 1 spare byte is cut.
    out.resize(at + encoding->EncodeFromUtf8(text, std::span<uint8_t>(out).subspan(at)));
  } else {
    // Multi-byte code pages go through GetAnsiBytes.
    TBytes bytes = encoding->GetAnsiBytes(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
}

constexpr TDBFMemoFile::TMemoLayout kDBaseIIILayout{4, 512, false, 512, 1, 512};
constexpr TDBFMemoFile::TMemoLayout kDBaseIVLayout{22, 22, false, 1024, 1, 1024};
constexpr TDBFMemoFile::TMemoLayout kFoxProLayout{512, 512, true, 64, 8, 512};
constexpr TDBFMemoFile::TMemoLayout kHiPerSixLayout{16, 512, false, 64, 8, 512};

}  // namespace

// ---- TDBFMemoFile: dBase III ----

TDBFMemoFile::TDBFMemoFile(TDBFMemoOwner& owner, std::string fileName)
    : TDBFMemoFile(owner, std::move(fileName), kDBaseIIILayout) {}

// Nothing is opened here. OpenStream and OpenFile open an existing file, and CreateFile makes a
// new one.
TDBFMemoFile::TDBFMemoFile(TDBFMemoOwner& owner, std::string fileName, const TMemoLayout& layout)
    : owner_(owner), fileName_(std::move(fileName)), layout_(layout) {}

TDBFMemoFile::~TDBFMemoFile() = default;

void TDBFMemoFile::OpenStream() {
  // The name is resolved on disk ignoring letter case, and the found spelling replaces the stored
  // one before the open.
  fileName_ = platform::FindFileIgnoringCase(fileName_);
  const TDBFFileMode mode = owner_.GetMemoFileMode();
  stream_ = OpenTableFile(fileName_, mode.Access, mode.Share);
}

void TDBFMemoFile::CreateFile() {
  // The block size is set before InitHeader, because dialect headers store it.
  blockSize_ = layout_.NewBlockSize;
  header_.assign(layout_.HeaderSize, 0);
  nextFreeBlock_ = layout_.NewNextFreeBlock;
  StoreNextFreeBlock(nextFreeBlock_);
  InitHeader();
  std::vector<uint8_t> content(layout_.NewFileSize, 0);
  std::copy(header_.begin(), header_.end(), content.begin());
  // CreateAlways replaces any existing file. The header is written padded with zeros to the
  // layout's new file size, and a short write raises.
  stream_ = std::make_unique<platform::FileStream>(fileName_, platform::FileAccess::ReadWrite,
                                                   platform::FileShare::Exclusive,
                                                   platform::FileCreation::CreateAlways);
  const int64_t written = stream_->Write(content.data(), static_cast<int64_t>(content.size()));
  if (written != static_cast<int64_t>(content.size()))
    throw Exception("Write error, written " + std::to_string(written) + " instead of " +
                    std::to_string(content.size()));
  fileSize_ = content.size();
}

uint32_t TDBFMemoFile::OpenFile() {
  header_.assign(layout_.HeaderSize, 0);
  stream_->SetPosition(0);
  if (stream_->Read(header_.data(), static_cast<int64_t>(header_.size())) != static_cast<int64_t>(header_.size()))
    RaiseOpenError();
  const uint32_t blockSize = HeaderBlockSize();
  // A block size of 0 would make every offset 0 and every division fail, so the open is refused.
  if (blockSize == 0) RaiseOpenError();
  blockSize_ = static_cast<uint16_t>(blockSize);
  nextFreeBlock_ = LoadNextFreeBlock();
  fileSize_ = static_cast<uint64_t>(stream_->GetSize());
  return nextFreeBlock_;
}

void TDBFMemoFile::Zap() {
  CheckOpen();
  // The file is cut back to the dialect's first free block. For FoxPro with 64-byte blocks that is
  // block 8, a 512-byte file.
  const uint32_t first = ZapFirstBlock();
  const uint64_t size = uint64_t{first} * blockSize_;
  // The new header over the old header area and block 0, zeros up to the first free block.
  std::vector<uint8_t> content(size, 0);
  // Keeps the old bytes of the header area and block 0, but no more than the new size. For example
  // a 22-byte area over 512-byte blocks keeps 512 bytes; header_ is then copied over the start.
  const uint64_t kept = std::min<uint64_t>(size, std::max<uint64_t>(layout_.HeaderArea, blockSize_));
  stream_->SetPosition(0);
  stream_->Read(content.data(), static_cast<int64_t>(kept));
  // The previous header is saved so that a failed replace leaves the in-memory header matching the
  // file on disk.
  const std::vector<uint8_t> oldHeader = header_;
  StoreNextFreeBlock(first);
  std::copy(header_.begin(), header_.end(), content.begin());

  // The replace needs the file free of every open, this one's too.
  const platform::FileAccess access = stream_->GetAccess();
  const platform::FileShare share = stream_->GetShare();
  stream_.reset();
  auto reopen = [&] { stream_ = OpenTableFile(fileName_, access, share); };
  try {
    platform::ReplaceFile(fileName_, content);
  } catch (...) {
    header_ = oldHeader;
    reopen();
    throw;
  }
  reopen();
  // The next free block and size change only after the replace succeeded.
  nextFreeBlock_ = first;
  fileSize_ = size;
}

void TDBFMemoFile::ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t, bool binary) {
  // dBase III values have no length header. The chain is read 16 blocks at a time (8192 bytes with
  // 512-byte blocks) until a 1A byte appears.
  uint64_t offset = BeginRead(firstBlock, kDBaseIIIReadError, blockSize_);
  // The value ends before the first 1A of its chain.
  const uint64_t span = kDBaseIIIReadBlocks * blockSize_;
  for (;;) {
    const size_t at = value_.size();
    const uint64_t got = ReadAppend(offset, span);
    // Only the bytes of this step are searched, since earlier steps held no 1A.
    const void* end = got ? std::memchr(value_.data() + at, 0x1A, got) : nullptr;
    if (end) {
      value_.resize(static_cast<const uint8_t*>(end) - value_.data());
      break;
    }
    // A step shorter than the span with no 1A means the file ended first. The error reports the
    // bytes found in the last, partial block.
    if (got < span) RaiseShortRead(kDBaseIIIReadError, got % blockSize_, blockSize_);
    offset += got;
  }
  AppendChunk(blob, binary);
}

uint32_t TDBFMemoFile::WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) {
  // Two 1A bytes close a dBase III value; a reader stops at the first one.
  static constexpr uint8_t kTerminator[] = {0x1A, 0x1A};
  CheckValuesFormat();
  return WriteChain(value, binary, firstBlock, 0, kTerminator, nullptr);
}

TDBTValues DBTValuesOf(platform::FileStream& stream) {
  uint8_t head[4];
  // The first value of a DBT lies at byte 512. A file too short to hold its first 4 bytes holds no
  // values (None).
  stream.SetPosition(kDBTBlockSize);
  if (stream.Read(head, sizeof head) != static_cast<int64_t>(sizeof head)) return TDBTValues::None;
  return LoadLE<uint32_t>(head) == kClipperBlockSign ? TDBTValues::Clipper : TDBTValues::DBaseIII;
}

void TDBFMemoFile::CheckValuesFormat() {
  const TDBTValues own = OwnValues();
  // The check runs once per object, and only for dialects that report their own value format.
  if (valuesChecked_ || own == TDBTValues::None) return;
  CheckOpen();
  const TDBTValues held = DBTValuesOf(*stream_);
  // Writing another dialect's values into a file that holds the other kind would mix two formats,
  // so the write is refused with the DBFFormat to use.
  if (held != TDBTValues::None && held != own) {
    const char* dialect = held == TDBTValues::Clipper ? "Clipper" : "dBaseIII";
    throw Exception("The memo file " + fileName_ + " holds values in the " + dialect +
                    " memo format, which this table's dialect does not write: open the table with DBFFormat=" +
                    dialect + " to change its memo fields");
  }
  valuesChecked_ = true;
}

// The file size and next free block before a change, which CutBack can restore when the change
// fails.
TDBFMemoFile::TMark TDBFMemoFile::Mark() const {
  CheckOpen();
  return {stream_->GetSize(), nextFreeBlock_};
}

void TDBFMemoFile::CutBack(const TMark& mark) {
  CheckOpen();
  // Nothing is done when no mark was taken or the file has not grown past it.
  if (!mark.IsSet() || stream_->GetSize() <= mark.Size) return;
  // The header first: a cut without it leaves a next free block past the end, which no writer
  // follows into a value; a header without the cut names blocks no record refers to.
  StoreNextFreeBlock(mark.NextFreeBlock);
  nextFreeBlock_ = mark.NextFreeBlock;
  WriteHeader();
  stream_->SetSize(mark.Size);
  fileSize_ = static_cast<uint64_t>(mark.Size);
}

uint32_t TDBFMemoFile::FirstDataBlock() const {
  // Data starts at the first block after the header area: a 512-byte area over 64-byte blocks
  // gives block 8, and a 22-byte area over 1024-byte blocks gives block 1.
  return std::max<uint32_t>(1, static_cast<uint32_t>(PadToBlock(layout_.HeaderArea)));
}

void TDBFMemoFile::RaiseOpenError() const { throw Exception("Error opening memo file\r\n" + fileName_); }

uint32_t TDBFMemoFile::LoadNextFreeBlock() const {
  const uint8_t* at = header_.data() + kHeaderNextFree;
  // The next free block sits at offset 0 in every dialect; the layout decides its byte order.
  return layout_.BigEndian ? LoadBE32(at) : LoadLE<uint32_t>(at);
}

void TDBFMemoFile::StoreNextFreeBlock(uint32_t block) {
  uint8_t* at = header_.data() + kHeaderNextFree;
  if (layout_.BigEndian)
    StoreBE32(at, block);
  else
    StoreLE<uint32_t>(at, block);
}

void TDBFMemoFile::WriteHeader() {
  stream_->SetPosition(0);
  stream_->Write(header_.data(), static_cast<int64_t>(header_.size()));
}

uint64_t TDBFMemoFile::WriteValueBytes(const TVirtualValue& value, bool binary, std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  // Text written as binary becomes ANSI bytes. Wide text is encoded with the owner's encoding or
  // UTF-8, other text goes through AppendEncoded, blobs are copied raw, and any other value type
  // raises.
  switch (value.ValueType) {
    case vvText:
    case vvAnsiText:
    case vvWideText:
      if (binary) {
        TBytes bytes = Encoding::GetANSI()->GetAnsiBytes(VarToAnsiText(value.Value));
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else if (value.ValueType == vvWideText) {
        const Encoding* encoding = owner_.GetEncoding();
        TBytes bytes = (encoding ? encoding : Encoding::GetUTF8())->GetBytes(VarToWideText(value.Value));
        out.insert(out.end(), bytes.begin(), bytes.end());
      } else {
        AppendEncoded(owner_.GetEncoding(), VarToAnsiText(value.Value), out);
      }
      break;
    case vvBlob: AppendVariantBytes(value.Value, out); break;
    default: RaiseUnknownValueType(value.ValueType);
  }
  const uint64_t n = out.size() - at;
  // Counts only the bytes this value added after `at`, so any header placeholder before it is not
  // counted.
  if (n > kMaxValueSize) throw Exception("BLOB too large, " + std::to_string(n) + " bytes");
  return n;
}

uint32_t TDBFMemoFile::WriteChain(const TVirtualValue& value, bool binary, uint32_t& firstBlock, uint32_t headerSize,
                                  std::span<const uint8_t> trailer, TStampBlockHeader stamp) {
  CheckOpen();
  // Zeros reserve the block header, which the stamp fills once the length is known.
  chain_.assign(headerSize, 0);
  const uint64_t n = WriteValueBytes(value, binary, chain_);
  // A value holding the trailer's first byte would be cut at that byte on reading, so such a value
  // is refused.
  if (!trailer.empty() && std::find(chain_.begin() + headerSize, chain_.end(), trailer[0]) != chain_.end()) {
    char end[3];
    std::snprintf(end, sizeof end, "%02X", trailer[0]);
    throw EDBFMemoEndInValue("a value of this memo file ends at its first byte " + std::string(end) + "\r\n" +
                             fileName_);
  }
  // The stamp receives the value's own length, without header or trailer.
  if (stamp) stamp(chain_.data(), static_cast<uint32_t>(n));
  chain_.insert(chain_.end(), trailer.begin(), trailer.end());
  // Rounds up to whole blocks: a 100-byte value with an 8-byte header in 512-byte blocks takes 1
  // block, padded with zeros to 512 bytes.
  const uint64_t blocks = PadToBlock(chain_.size());
  chain_.resize(blocks * blockSize_, 0);

  // Values go after every block the file holds, never inside the header: a next free block
  // that points into stored values (a stale header) or past the end of the file is not
  // followed, and the header gets the true one after the write.
  fileSize_ = static_cast<uint64_t>(stream_->GetSize());
  // With 512-byte blocks, a 1000-byte file puts the value at block 2 (PadToBlock(1000)).
  const uint64_t first = std::max<uint64_t>(FirstDataBlock(), PadToBlock(fileSize_));
  // Raises "Memo file is full" when the block after the value would pass the uint32 range.
  const uint32_t next = CheckedBlock(first + blocks);

  stream_->SetPosition(static_cast<int64_t>(first * blockSize_));
  stream_->Write(chain_.data(), static_cast<int64_t>(chain_.size()));
  ZBX_ASSERT(static_cast<uint64_t>(stream_->GetPosition()) == uint64_t{next} * blockSize_, kModule);
  GiveBackLarge(chain_);
  // The max keeps the size from shrinking if the stream had grown beyond the value's end.
  fileSize_ = std::max(fileSize_, uint64_t{next} * blockSize_);

  // The header is written only after the value, so it never names blocks that were not written.
  StoreNextFreeBlock(next);
  WriteHeader();
  nextFreeBlock_ = next;
  firstBlock = static_cast<uint32_t>(first);
  return static_cast<uint32_t>(n);
}

// Ceiling division: 513 bytes in 512-byte blocks take 2 blocks.
uint64_t TDBFMemoFile::PadToBlock(uint64_t byteCount) const { return (byteCount + blockSize_ - 1) / blockSize_; }

uint32_t TDBFMemoFile::CheckedBlock(uint64_t block) const {
  if (block > std::numeric_limits<uint32_t>::max()) throw Exception("Memo file is full\r\n" + fileName_);
  return static_cast<uint32_t>(block);
}

void TDBFMemoFile::RaiseShortRead(const char* text, uint64_t got, uint64_t expected) {
  throw Exception(std::string(text) + std::to_string(got) + " bytes instead of " + std::to_string(expected));
}

void TDBFMemoFile::CheckOpen() const {
  ZBX_ASSERT(stream_ && header_.size() == layout_.HeaderSize && blockSize_ != 0, kModule);
}

uint64_t TDBFMemoFile::BeginRead(uint32_t firstBlock, const char* shortReadText, uint64_t expected) {
  CheckOpen();
  value_.clear();
  const uint64_t offset = uint64_t{firstBlock} * blockSize_;
  // An offset past the known end refreshes the size first, since the file may have grown since it
  // was last measured.
  if (offset >= fileSize_) fileSize_ = static_cast<uint64_t>(stream_->GetSize());
  // A block inside the header area or past the end holds no value, so this raises as a read of 0
  // bytes.
  if (firstBlock < FirstDataBlock() || offset >= fileSize_) RaiseShortRead(shortReadText, 0, expected);
  return offset;
}

uint64_t TDBFMemoFile::ReadAppend(uint64_t offset, uint64_t count) {
  // The count is clamped to the file's end. value_ is trimmed to the bytes actually read, and that
  // count is answered.
  if (offset + count > fileSize_) fileSize_ = static_cast<uint64_t>(stream_->GetSize());
  const uint64_t n = offset < fileSize_ ? std::min(count, fileSize_ - offset) : 0;
  if (n == 0) return 0;
  const size_t at = value_.size();
  value_.resize(at + n);
  stream_->SetPosition(static_cast<int64_t>(offset));
  const auto got = static_cast<uint64_t>(stream_->Read(value_.data() + at, static_cast<int64_t>(n)));
  value_.resize(at + got);
  return got;
}

void TDBFMemoFile::ReadValueBytes(uint64_t offset, uint64_t length, const char* shortReadText) {
  const uint64_t got = ReadAppend(offset, length);
  // Reports the total bytes held against the total needed: value_ already holds the got bytes, so
  // the expected total is the size minus got plus length.
  if (got < length) RaiseShortRead(shortReadText, value_.size(), value_.size() - got + length);
}

bool TDBFMemoFile::ReadHeadedValue(uint32_t firstBlock, const char* shortReadText, TValueLength lengthOf,
                                   bool signedOnly) {
  const uint64_t offset = BeginRead(firstBlock, shortReadText, kBlockHeaderSize);
  // The first read takes max(block size, 1024) bytes, enough for the header and most values.
  const uint64_t got = ReadAppend(offset, std::max<uint64_t>(blockSize_, kFirstReadSize));
  // Only when signedOnly is set: a value whose first two bytes both differ from FF has no block
  // header, so false is answered with value_ emptied.
  if (signedOnly && (got < 2 || (value_[0] != 0xFF && value_[1] != 0xFF))) {
    value_.clear();
    return false;
  }
  if (got < kBlockHeaderSize) RaiseShortRead(shortReadText, got, kBlockHeaderSize);
  const uint64_t length = lengthOf(value_.data());
  // Keeps just the value's bytes from the first read. The rest, if the length is longer, is read
  // straight after.
  const uint64_t have = std::min(got - kBlockHeaderSize, length);
  value_.erase(value_.begin(), value_.begin() + kBlockHeaderSize);
  value_.resize(have);
  if (have < length) ReadValueBytes(offset + kBlockHeaderSize + have, length - have, shortReadText);
  return true;
}

void TDBFMemoFile::AppendChunk(TBlob& blob, bool binary) {
  // Binary values and tables without an encoding keep their bytes. Other text is decoded to UTF-8,
  // and textReplaced_ tells whether any bytes were not valid text.
  const Encoding* encoding = binary ? nullptr : owner_.GetEncoding();
  textReplaced_ = false;
  if (!encoding) {
    // UTF-8 text is kept as it is; bytes that are no UTF-8 are no text of it.
    if (!binary) textReplaced_ = !IsWellFormedUtf8(std::string_view(reinterpret_cast<const char*>(value_.data()), value_.size()));
    if (!value_.empty()) blob.Write(blob.GetSize(), value_.size(), value_.data());
  } else if (!value_.empty()) {
    // Sized for the worst case, in which each byte decodes to several UTF-8 bytes.
    text_.resize(Encoding::GetMaxUtf8Count(value_.size()));
    const size_t n = encoding->DecodeToUtf8(value_, text_.data(), textReplaced_);
    blob.Write(blob.GetSize(), n, text_.data());
  }
  GiveBackLarge(value_);
  GiveBackLarge(text_);
}

// ---- TDBFClipperMemo ----

void TDBFClipperMemo::ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) {
  // A Clipper value may carry a block header that has FF in its first two bytes. Without one it is
  // read as a dBase III chain ended by 1A.
  const bool headed = ReadHeadedValue(
      firstBlock, kDBTReadError,
      [](const uint8_t* blockHeader) -> uint64_t {
        // Clipper's length counts the 8-byte header, so a total below 8 is invalid.
        const uint32_t total = LoadLE<uint32_t>(blockHeader + kBlockLength);
        if (total < kBlockHeaderSize) throw Exception("Invalid DBT format");
        return total - kBlockHeaderSize;
      },
      true);
  if (!headed) {
    TDBFMemoFile::ReadBlob(blob, firstBlock, length, binary);
    return;
  }
  AppendChunk(blob, binary);
}

uint32_t TDBFClipperMemo::WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) {
  CheckValuesFormat();
  // Clipper values get a signed header and no terminator, since their length is stored.
  return WriteChain(value, binary, firstBlock, kBlockHeaderSize, {}, [](uint8_t* blockHeader, uint32_t length) {
    StoreLE<uint32_t>(blockHeader + kBlockSign, kClipperBlockSign);
    StoreLE<uint32_t>(blockHeader + kBlockLength, length + kBlockHeaderSize);
  });
}

// ---- TDBFIVMemo ----

TDBFIVMemo::TDBFIVMemo(TDBFMemoOwner& owner, std::string fileName)
    : TDBFMemoFile(owner, std::move(fileName), kDBaseIVLayout) {}

void TDBFIVMemo::StoreName(const std::string& fileName) {
  // Takes the last part of the path, drops a 4-character extension and keeps at most 8 bytes:
  // "data/customers.dbt" gives "customer".
  const size_t slash = fileName.rfind('/');
  std::string_view name = std::string_view(fileName).substr(slash == std::string::npos ? 0 : slash + 1);
  // A name of 4 bytes or fewer becomes empty, leaving the field all zeros.
  name = name.substr(0, name.size() > 4 ? name.size() - 4 : 0).substr(0, kDBaseIVHeaderNameSize);
  std::fill(header_.begin() + kDBaseIVHeaderName, header_.begin() + kDBaseIVHeaderName + kDBaseIVHeaderNameSize, 0);
  std::copy(name.begin(), name.end(), header_.begin() + kDBaseIVHeaderName);
}

void TDBFIVMemo::SetHeaderName(const std::string& fileName) {
  CheckOpen();
  // The name is written to the file at once, not only to the header in memory.
  StoreName(fileName);
  WriteHeader();
}

void TDBFIVMemo::InitHeader() {
  StoreName(fileName_);
  static constexpr uint8_t kVersion[] = {0x00, 0x00, 0x02, 0x01};
  std::copy(std::begin(kVersion), std::end(kVersion), header_.begin() + kDBaseIVHeaderVersion);
  // The block size is stored little-endian at offset 20.
  StoreLE<uint16_t>(header_.data() + kDBaseIVHeaderBlockSize, blockSize_);
}

uint32_t TDBFIVMemo::HeaderBlockSize() const { return LoadLE<uint16_t>(header_.data() + kDBaseIVHeaderBlockSize); }

void TDBFIVMemo::ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t, bool binary) {
  ReadHeadedValue(firstBlock, kDBTReadError, [](const uint8_t* blockHeader) -> uint64_t {
    const uint32_t sign = LoadLE<uint32_t>(blockHeader + kBlockSign);
    if (sign != kDBaseIVBlockSign) throw Exception("Wrong DBT BlockHeader Sign " + HexWord(sign));
    const uint32_t total = LoadLE<uint32_t>(blockHeader + kBlockLength);
    // dBase IV's length also counts the header, so totals below 8 are refused.
    if (total < kBlockHeaderSize) throw Exception("Wrong DBT BlockHeader Size " + HexWord(total));
    return total - kBlockHeaderSize;
  });
  AppendChunk(blob, binary);
}

uint32_t TDBFIVMemo::WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) {
  return WriteChain(value, binary, firstBlock, kBlockHeaderSize, {}, [](uint8_t* blockHeader, uint32_t length) {
    StoreLE<uint32_t>(blockHeader + kBlockSign, kDBaseIVBlockSign);
    StoreLE<uint32_t>(blockHeader + kBlockLength, length + kBlockHeaderSize);
  });
}

// ---- TDBFFoxProMemo ----

TDBFFoxProMemo::TDBFFoxProMemo(TDBFMemoOwner& owner, std::string fileName)
    : TDBFMemoFile(owner, std::move(fileName), kFoxProLayout) {}

void TDBFFoxProMemo::InitHeader() {
  // FoxPro stores the block size big-endian at offset 6.
  header_[kFoxProHeaderBlockSize] = static_cast<uint8_t>(blockSize_ >> 8);
  header_[kFoxProHeaderBlockSize + 1] = static_cast<uint8_t>(blockSize_);
}

uint32_t TDBFFoxProMemo::HeaderBlockSize() const { return LoadBE16(header_.data() + kFoxProHeaderBlockSize); }

// Zapping a FoxPro file keeps at least 8 blocks before the first free one.
uint32_t TDBFFoxProMemo::ZapFirstBlock() const { return std::max<uint32_t>(8, FirstDataBlock()); }

void TDBFFoxProMemo::ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t, bool binary) {
  ReadHeadedValue(firstBlock, kBlobReadError,
                  [](const uint8_t* blockHeader) -> uint64_t { return LoadBE32(blockHeader + kBlockLength); });
  AppendChunk(blob, binary);
}

uint32_t TDBFFoxProMemo::WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) {
  return WriteChain(value, binary, firstBlock, kBlockHeaderSize, {}, [](uint8_t* blockHeader, uint32_t length) {
    // Kind 1 and the bare length, both big-endian.
    StoreBE32(blockHeader + kBlockSign, kFoxProBlockKindMemo);
    StoreBE32(blockHeader + kBlockLength, length);
  });
}

// ---- TDBFHiPerSixMemo ----

TDBFHiPerSixMemo::TDBFHiPerSixMemo(TDBFMemoOwner& owner, std::string fileName)
    : TDBFMemoFile(owner, std::move(fileName), kHiPerSixLayout) {}

void TDBFHiPerSixMemo::InitHeader() {
  StoreLE<uint16_t>(header_.data() + kHiPerSixHeaderBlockSize, blockSize_);
  std::memcpy(header_.data() + kHiPerSixHeaderSignature, kHiPerSixSignature, kHiPerSixSignatureSize);
}

uint32_t TDBFHiPerSixMemo::HeaderBlockSize() const {
  // The signature stands at offset 8, or 6 in older files.
  for (size_t at = kHiPerSixOldSignature; at <= kHiPerSixHeaderSignature + 1; ++at) {
    if (std::memcmp(header_.data() + at, kHiPerSixSignature, kHiPerSixSignatureSize) != 0) continue;
    return at == kHiPerSixOldSignature || at == kHiPerSixHeaderSignature
               ? LoadLE<uint16_t>(header_.data() + kHiPerSixHeaderBlockSize)
               : 0;
  }
  return 0;
}

void TDBFHiPerSixMemo::ReadBlob(TBlob& blob, uint32_t firstBlock, uint32_t length, bool binary) {
  // HiPerSix values carry no header: the record supplies the length, and exactly that many bytes
  // must be read.
  ReadValueBytes(BeginRead(firstBlock, kBlobReadError, length), length, kBlobReadError);
  AppendChunk(blob, binary);
}

uint32_t TDBFHiPerSixMemo::WriteBlob(const TVirtualValue& value, bool binary, uint32_t& firstBlock) {
  // The value goes at the end of the file, padded to a block boundary; its own last block is
  // not padded.
  CheckOpen();
  fileSize_ = static_cast<uint64_t>(stream_->GetSize());
  const uint64_t first = std::max<uint64_t>(FirstDataBlock(), PadToBlock(fileSize_));
  // The chain starts with zeros that pad the old end to a block boundary. With 64-byte blocks, a
  // 600-byte file puts the value at block 10 after 40 zeros; a 100-byte value then ends at byte
  // 740, so the next free block is 12.
  chain_.assign(first * blockSize_ - fileSize_, 0);
  const uint64_t n = WriteValueBytes(value, binary, chain_);
  const uint64_t end = first * blockSize_ + n;
  const uint32_t next = CheckedBlock(PadToBlock(end));
  stream_->SetPosition(static_cast<int64_t>(fileSize_));
  stream_->Write(chain_.data(), static_cast<int64_t>(chain_.size()));
  GiveBackLarge(chain_);
  // The file size is the value's unpadded end, since no padding follows the value.
  fileSize_ = end;
  StoreNextFreeBlock(next);
  WriteHeader();
  nextFreeBlock_ = next;
  firstBlock = static_cast<uint32_t>(first);
  return static_cast<uint32_t>(n);
}

}  // namespace zbx
