// The code of mdx_file.h: the multiple-index file of the dBase IV, V and VII dialects: open, create, tags,
// searches and key writes. Made through the index-file registry for the dBase tables.
#include "dbf/mdx_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "dbf/dbf_codecs.h"
#include "dbf/dbf_code_page.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_variant.h"
#include "dbf/mdx_numeric_key.h"
#include "foundation/byte_order.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "platform/case_map.h"
#include "platform/time_zone.h"

namespace zbx {
namespace {

// Module name passed to AssertionFailedText in every assertion message of this file.
constexpr const char* kModule = "MDXFile";
// A page goes to cache slot (block / 2) % 32, since pages here advance by two blocks. Blocks 4 and
// 6 land in slots 2 and 3; block 68 gives 34 % 32 = 2 and shares block 4's slot.
constexpr int32_t kCacheSlots = 32;
// Items start right after the page header. Item i is at kPageHeader + i * ItemLength, and the
// trailing pointer is at index Count.
constexpr int32_t kPageHeader = kMdxPageItems;  // key count and the previous page of the tag

// Factory held by MDXFileClass. It forwards `create` and `tags` so the constructor can build a new
// file at once.
std::unique_ptr<TDBFIndexFile> CreateMDXFile(TDBFDBase& table, const std::string& fileName, bool create,
                                             const TIndexFieldArray& tags) {
  return std::make_unique<TMDXFile>(table, fileName, create, tags);
}

// Number of keys in a page, stored little-endian at kMdxPageCount.
int32_t PageCount(const uint8_t* page) { return LoadLE<int32_t>(page, kMdxPageCount); }
// The 4-byte pointer that begins item `index`: a record number in a leaf, a child block in an
// interior page. Index Count reads the trailing pointer, which TagPage takes as zero in a leaf.
uint32_t PointerAt(const uint8_t* page, int32_t itemLength, int32_t index) {
  return LoadLE<uint32_t>(page, kPageHeader + static_cast<size_t>(index) * itemLength);
}
// Start of the key bytes of item `index`, kMdxItemKey bytes into the item.
const uint8_t* KeyAt(const uint8_t* page, int32_t itemLength, int32_t index) {
  return page + kPageHeader + static_cast<size_t>(index) * itemLength + kMdxItemKey;
}

// Text of a fixed-width field, cut at its first zero byte, with bytes at or below a blank dropped
// at both ends. For example, "  NAME \0xy" with width 10 gives "NAME".
std::string TrimmedText(const uint8_t* bytes, size_t width) {
  size_t n = 0;
  while (n < width && bytes[n] != 0) ++n;
  while (n > 0 && bytes[n - 1] <= ' ') --n;
  size_t start = 0;
  while (start < n && bytes[start] <= ' ') ++start;
  return std::string(reinterpret_cast<const char*>(bytes) + start, n - start);
}

// The offset of the first byte of text (above a blank) in a tag's header page where the layout
// has none: past the key expression's end in its field, or after the header fields; -1 when
// there is none.
int32_t TextOutsideLayout(std::span<const uint8_t, TMDXFile::kPageSize> page) {
  // Skips the expression's own bytes, stopping at its zero terminator or at the field's end.
  size_t at = kMdxTagExpression;
  while (at < kMdxTagExpressionEnd && page[at] != 0) ++at;
  for (; at < page.size(); ++at) {
    // Bytes from the expression field's end up to kTagHeaderSize are header fields, so the scan
    // jumps over them.
    if (at == kMdxTagExpressionEnd) at = TMDXFile::kTagHeaderSize;
    if (page[at] > ' ') return static_cast<int32_t>(at);
  }
  return -1;
}

// Three-way compare. A NaN on either side is neither equal nor less, so it gives 1.
int CompareDoubles(double x, double y) {
  if (x == y) return 0;
  return x < y ? -1 : 1;
}

// Whole milliseconds of a timestamp key; both keys of a comparison the same way.
double TimestampKeyMSecs(const uint8_t* key) {
  // The 8 key bytes are read most significant first and reinterpreted as a double. NaN counts as
  // 0, and truncation makes keys that differ only below a millisecond compare equal.
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | key[i];
  double ms;
  std::memcpy(&ms, &bits, 8);
  return std::isnan(ms) ? 0.0 : std::trunc(ms);
}

}  // namespace

// One class record per process, pairing the class name with CreateMDXFile.
const TDBFIndexFileClass& MDXFileClass() {
  static constexpr TDBFIndexFileClass kClass("TMDXFile", CreateMDXFile);
  return kClass;
}

// The cache has kCacheSlots slots from the start. The version guessed here from the table format
// only matters for CreateFile; Open takes it from the file's header instead.
TMDXFile::TMDXFile(TDBFDBase& table, const std::string& fileName, bool create, const TIndexFieldArray& tags)
    : TDBFIndexFile(table, fileName, create), cache_(kCacheSlots) {
  version_ = table.GetFormat() == dfdBaseVII ? 3 : 2;
  if (create) CreateFile(tags);
}

TMDXFile::~TMDXFile() = default;

// Bounds-checked access to a tag. An index outside 0..GetTagCount()-1 fails an assertion that
// names the tag and the file.
TMDXFile::TTag& TMDXFile::Tag(int32_t tag) {
  if (tag < 0 || tag >= GetTagCount())
    AssertionFailedText(kModule, "No tag " + std::to_string(tag) + " in " + GetFileName());
  return tags_[static_cast<size_t>(tag)];
}

// The next free block lives in header_. SetNextFreeBlock changes only that copy until WriteHeader
// puts it on disk.
uint32_t TMDXFile::NextFreeBlock() const { return LoadLE<uint32_t>(header_.data(), kMdxHeaderNextFree); }
void TMDXFile::SetNextFreeBlock(uint32_t block) { StoreLE<uint32_t>(header_.data(), kMdxHeaderNextFree, block); }

// ---- file input and output ----

void TMDXFile::OpenStream() {
  // Opening happens once: a stream already set is kept, and a new one takes the table's current
  // access and share modes.
  if (GetStream()) return;
  TDBFFileMode mode = GetTable().CurrentFileMode();
  SetStream(OpenTableFile(GetFileName(), mode.Access, mode.Share));
}

// Seeks, then insists on exactly `count` bytes. A short read or write throws with the caller's
// text.
void TMDXFile::ReadAt(int64_t position, uint8_t* buffer, int64_t count, const char* error) {
  GetStream()->Seek(position, platform::SeekOrigin::Begin);
  if (GetStream()->Read(buffer, count) != count) throw Exception(error);
}

void TMDXFile::WriteAt(int64_t position, const uint8_t* buffer, int64_t count, const char* error) {
  GetStream()->Seek(position, platform::SeekOrigin::Begin);
  if (GetStream()->Write(buffer, count) != count) throw Exception(error);
}

// Only kHeaderSize bytes are written; the rest of block 0 stays as it is on disk.
void TMDXFile::WriteHeader() { WriteAt(0, header_.data(), kHeaderSize, "Write header exception"); }

void TMDXFile::WriteTagHeader(const TTag& tag) {
  // Only the header fields are written (kTagHeaderSize bytes). Whatever the file holds later in
  // the tag's header page is left alone.
  WriteAt(int64_t{tag.HeaderBlock} * kBlockSize, tag.Header.data(), kTagHeaderSize, "TIndexHeader size exception");
}

void TMDXFile::WriteTagEntry(int32_t index, const TTag& tag) {
  // Entry `index` goes in slot index + 1 of the entry area that starts at block 1. Slot 0 is the
  // one CreateFile marks with the right-thread byte.
  WriteAt(kBlockSize + int64_t{index + 1} * EntryLength(), tag.Entry.data(), EntryLength(), "Write MDX tag exception");
}

void TMDXFile::SeekBlock(uint32_t block) {
  // Blocks below HeaderBlocks() hold the file header and tag entries, never a page, so a pointer
  // into them is refused.
  if (block < HeaderBlocks())
    throw Exception("SeekBlock error: BlockNo " + std::to_string(block) + " in " + GetFileName());
  const int64_t wanted = int64_t{block} * kBlockSize;
  // A seek that lands anywhere but the wanted offset throws with both numbers.
  const int64_t reached = GetStream()->Seek(wanted, platform::SeekOrigin::Begin);
  if (reached != wanted)
    throw Exception("Seek error: " + std::to_string(reached) + " instead of " + std::to_string(wanted));
}

std::vector<uint8_t> TMDXFile::ReadPage(uint32_t block) {
  // Copies the page out, so the caller's bytes survive later reads that reuse the cache slot.
  const uint8_t* bytes = CachedPage(block);
  return std::vector<uint8_t>(bytes, bytes + kPageSize);
}

const uint8_t* TMDXFile::CachedPage(uint32_t block) {
  // With the cache off, every page shares slot 0 and is read anew each time.
  TCacheSlot& slot = cache_[cacheEnabled_ ? (block / 2) % kCacheSlots : 0];
  // Block 0 marks an empty slot, so it never counts as a hit. The returned pointer stays valid
  // only until another read or write maps to the same slot.
  if (cacheEnabled_ && slot.Block == block && block != 0) return slot.Bytes.data();
  // The slot is marked empty before reading, so a failed seek or read leaves no slot claiming
  // half-read bytes.
  slot.Block = 0;
  SeekBlock(block);
  // A page at or past the end of the file is a pointer no page answers.
  if (int64_t{block} * kBlockSize >= GetStream()->GetSize())
    throw Exception("SeekBlock error: BlockNo " + std::to_string(block) + " in " + GetFileName());
  if (GetStream()->Read(slot.Bytes.data(), kPageSize) != kPageSize)
    throw Exception("Read FPageSize exception: block " + std::to_string(block) + " of " + GetFileName());
  // The slot gets its block number only after a complete read.
  slot.Block = block;
  return slot.Bytes.data();
}

void TMDXFile::ClearCache() {
  // Only the block numbers are cleared; the bytes stay until overwritten.
  for (TCacheSlot& slot : cache_) slot.Block = 0;
}

void TMDXFile::WritePage(uint32_t block, const std::vector<uint8_t>& page) {
  // The buffer must hold a whole page; exactly kPageSize bytes are written.
  if (page.size() < kPageSize)
    AssertionFailedText(kModule, "Wrong block size " + std::to_string(page.size()) + ", expected " +
                                     std::to_string(kPageSize));
  SeekBlock(block);
  if (GetStream()->Write(page.data(), kPageSize) != kPageSize) throw Exception("Write FPageSize exception");
  // Write-through: the slot gets the written bytes so later reads hit it. With the cache off, slot
  // 0 is just emptied.
  TCacheSlot& slot = cache_[cacheEnabled_ ? (block / 2) % kCacheSlots : 0];
  if (cacheEnabled_) {
    std::memcpy(slot.Bytes.data(), page.data(), kPageSize);
    slot.Block = block;
  } else {
    slot.Block = 0;
  }
}

// Reads a page of `tag` and checks it. A count outside 0..MaxKeys throws. A zero trailing pointer
// (item Count) makes the page a leaf, and an interior page without keys fails an assertion.
TMDXFile::TPageView TMDXFile::TagPage(uint32_t block, const TTag& tag) {
  const uint8_t* bytes = CachedPage(block);
  const int32_t count = PageCount(bytes);
  if (count < 0 || count > tag.MaxKeys)
    throw Exception("Invalid key count " + std::to_string(count) + " in block " + std::to_string(block) + " of " +
                    GetFileName());
  const bool leaf = PointerAt(bytes, tag.ItemLength, count) == 0;
  if (!leaf && count == 0)
    AssertionFailedText(kModule, "Interior page without keys in block " + std::to_string(block) + " of " + GetFileName());
  // The view points into the cache slot and goes stale when that slot is reused.
  return {bytes, count, leaf};
}

// Blocks in the file plus one. No walk over distinct pages can take more steps, so loops past it
// are treated as cycles.
int64_t TMDXFile::PageLimit() const { return GetStream()->GetSize() / kBlockSize + 1; }

uint8_t TMDXFile::LanguageByte() const {
  const TDBFDBase& table = GetTable();
  // The configured code page's driver byte wins. Otherwise the byte is taken from the table
  // header, or 0 when the header is too short to hold it.
  if (table.GetOptions().CodePage != dpDefault) return GetDBFCodePageInfo(table.GetOptions().CodePage).DriverByte;
  return table.GetHeader().size() > kHeaderLanguageDriver ? table.GetHeader()[kHeaderLanguageDriver] : 0;
}

void TMDXFile::Today(uint8_t* date) const {
  const int64_t utc = platform::CurrentUnixSeconds();
  // Local seconds are UTC plus the local bias in minutes times 60.
  const int64_t local = utc + int64_t{platform::LocalBiasMinutesAt(utc)} * 60;
  int64_t days = local / 86400;
  // Floor division for times before the epoch: local = -1 gives days = -1, not 0.
  if (local < 0 && local % 86400 != 0) --days;
  uint16_t year, month, day;
  // The day count is shifted by 25569 into the day numbering DecodeDatePart takes.
  DecodeDatePart(static_cast<double>(days + 25569), year, month, day);
  // Stored as three bytes: year minus 1900, month, day. For example, 2024 is stored as 124.
  date[0] = static_cast<uint8_t>(year - 1900);
  date[1] = static_cast<uint8_t>(month);
  date[2] = static_cast<uint8_t>(day);
}

// ---- keys ----

int TMDXFile::CompareKeys(const uint8_t* a, const uint8_t* b, char keyType, int32_t length) {
  // A fixed-size key type needs that many bytes; 0 means the type takes the tag's length. Too
  // short a tag throws before any byte is read past the key.
  const int32_t needed = IndexKeyLength(keyType);
  if (needed > length)
    throw Exception("Key length " + std::to_string(length) + " too short for key type " + LetterText(keyType) + ": " +
                    GetFileName());
  switch (keyType) {
    // Character keys compare over the tag's whole KeyLength; 'I' compares a 4-byte binary form.
    case 'C': return CompareStringKeys(a, b, length);
    case 'I': return CompareBinaryKeys(a, b, 4);
    case 'N': return CompareNumericKeys(a, b);
    case 'D': return CompareDoubles(LoadLE<double>(a), LoadLE<double>(b));
    // Timestamps compare by truncated milliseconds, so a NaN key sorts as 0.
    case kTimestampLetter: return CompareDoubles(TimestampKeyMSecs(a), TimestampKeyMSecs(b));
    case '+':
    case 'O':
      // '+' and 'O' keys exist only in dBase VII files; elsewhere they fail an assertion.
      if (GetTable().GetFormat() != dfdBaseVII) AssertionFailedText(kModule, "dfdBaseVII only type " + LetterText(keyType));
      if (keyType == '+') {
        int32_t x = DecodeInt32Key(std::span<const uint8_t, 4>(a, 4)), y = DecodeInt32Key(std::span<const uint8_t, 4>(b, 4));
        return x == y ? 0 : (x < y ? -1 : 1);
      }
      return CompareDoubles(DecodeDoubleKey(std::span<const uint8_t, 8>(a, 8)),
                            DecodeDoubleKey(std::span<const uint8_t, 8>(b, 8)));
    default: throw Exception("Unknown type " + LetterText(keyType) + " or cannot be indexed");
  }
}

int TMDXFile::CompareInTag(int32_t tag, const uint8_t* entryKey, const uint8_t* key) {
  // A null key equals every entry. FindPath without a key therefore stops at the first item of
  // each page it meets.
  if (!key) return 0;
  const TTag& t = tags_[static_cast<size_t>(tag)];
  int result = CompareKeys(entryKey, key, t.KeyType, t.KeyLength);
  // Format bit 0x08 marks a descending tag; negating reverses the order, so -1 becomes 1. All tree
  // walks go through this function, so they follow the tag's own order.
  return (t.Format() & 0x08) ? -result : result;
}

const uint8_t* TMDXFile::KeyBuffer(int32_t tag, const TIndexKey& key) {
  const size_t length = static_cast<size_t>(Tag(tag).KeyLength);
  // The key is padded with zero bytes, or cut, to the tag's KeyLength. For example, "AB" for
  // length 5 becomes 'A','B',0,0,0.
  keyBuffer_.assign(length, 0);
  std::memcpy(keyBuffer_.data(), key.data(), std::min(length, key.size()));
  // A single member buffer: the next KeyBuffer call overwrites it, which is why InsertKey and
  // DeleteKey copy the result.
  return keyBuffer_.data();
}

// ---- opening, creating, resetting ----

void TMDXFile::Open() {
  OpenStream();
  // Everything from an earlier open is forgotten before the header is read again.
  ClearCache();
  tags_.clear();
  ClearTagExpressions();
  // Caching is off only in cmUnsafe connect mode.
  cacheEnabled_ = GetTable().GetOptions().ConnectMode != cmUnsafe;
  header_.fill(0);
  ReadAt(0, header_.data(), kHeaderSize, "TMDXFile.Open exception");
  // Any version byte other than 3 is treated as version 2.
  version_ = header_[kMdxHeaderVersion] == 3 ? 3 : 2;
  // More than kMaxTags is refused before any entry is read.
  const int32_t count = LoadLE<uint16_t>(header_.data(), kMdxHeaderTagCount);
  if (count > kMaxTags)
    throw Exception("Too many tags (" + std::to_string(count) + ") in " + GetFileName());
  const int64_t fileSize = GetStream()->GetSize();
  for (int32_t k = 0; k < count; ++k) {
    TTag tag;
    // Entry k sits in slot k + 1, as WriteTagEntry writes it.
    ReadAt(kBlockSize + int64_t{k + 1} * EntryLength(), tag.Entry.data(), EntryLength(), "TMDXFile.Open tag exception");
    tag.HeaderBlock = LoadLE<uint32_t>(tag.Entry.data(), kMdxEntryHeaderBlock);
    // A header block inside the header area, or past the end of the file, throws before any seek.
    if (tag.HeaderBlock < HeaderBlocks() || int64_t{tag.HeaderBlock} * kBlockSize >= fileSize)
      throw Exception("SeekBlock error: BlockNo " + std::to_string(tag.HeaderBlock) + " in " + GetFileName());
    ReadAt(int64_t{tag.HeaderBlock} * kBlockSize, tag.Header.data(), kTagHeaderSize, "TIndexHeader exception");
    // The rest of the header page, as far as the file holds it.
    GetStream()->Read(tag.Header.data() + kTagHeaderSize, kPageSize - kTagHeaderSize);
    // The read's count is not checked. A file ending inside the header page leaves the remaining
    // bytes as the fresh TTag had them. TextOffset then feeds GetForCondition.
    tag.TextOffset = TextOutsideLayout(tag.Header);
    tag.Root = LoadLE<uint32_t>(tag.Header.data(), kMdxTagRoot);
    // The key type comes from the entry's tail, not from the tag header.
    tag.KeyType = static_cast<char>(tag.Entry[EntryTail() + kMdxTailKeyType]);
    tag.KeyLength = LoadLE<uint16_t>(tag.Header.data(), kMdxTagKeyLength);
    tag.MaxKeys = LoadLE<uint16_t>(tag.Header.data(), kMdxTagMaxKeys);
    tag.ItemLength = LoadLE<uint16_t>(tag.Header.data(), kMdxTagItemLength);
    // Room for two keys, items that hold their keys, pages that hold their items.
    const int32_t room = static_cast<int32_t>(kPageSize) - kPageHeader - 4;
    // room is the page minus its header and the 4-byte trailing pointer. The key must be at least
    // 1 byte, two items of key plus pointer must fit, items must hold key and pointer, and MaxKeys
    // items (at least 2) must fit. For a given room R this allows keys of at most R / 2 - 4 bytes.
    if (tag.KeyLength < 1 || room / (tag.KeyLength + 4) < 2 || tag.ItemLength < tag.KeyLength + 4 ||
        tag.MaxKeys < 2 || int64_t{tag.MaxKeys} * tag.ItemLength > room)
      throw Exception("Invalid key length " + std::to_string(tag.KeyLength) + " (item " +
                      std::to_string(tag.ItemLength) + ", " + std::to_string(tag.MaxKeys) + " keys) of tag " +
                      std::to_string(k + 1) + " in " + GetFileName());
    // Keys of a fixed-size type are built at that size: a tag that gives them fewer bytes
    // cannot be searched or written.
    const int32_t typed = IndexKeyLength(tag.KeyType);
    if (tag.KeyLength < typed)
      throw Exception("Invalid key length " + std::to_string(tag.KeyLength) + " of tag " + std::to_string(k + 1) +
                      " (key type " + LetterText(tag.KeyType) + " needs " + std::to_string(typed) + ") in " +
                      GetFileName());
    // The expression is loaded even for tags checked below. Its index equals tags_.size() because
    // the tag is pushed only at the end of the loop.
    std::string expression = TrimmedText(tag.Header.data() + kMdxTagExpression, kExpressionWidth);
    LoadTagExpression(expression);
    // A tag over one field keys it by the field's type: keys of another type would be built
    // from the field's values in a form the stored keys do not have.
    const TDBFExpression* parsed = GetTagExpression(static_cast<int32_t>(tags_.size()));
    if (parsed && parsed->Kind == ekField && parsed->FieldNo >= 0) {
      const char letter = GetTable().FieldInfo(parsed->FieldNo).Letter;
      // The version-3 mapping is used for both versions. A field type it gives 0 for is not
      // checked.
      const char fitting = MDXKeyTypeV3(letter);
      if (fitting != 0 && tag.KeyType != fitting)
        throw Exception("Invalid key type " + LetterText(tag.KeyType) + " of tag " + std::to_string(k + 1) +
                        " over the field " + GetTable().GetFieldName(parsed->FieldNo) + " of type " +
                        LetterText(letter) + " in " + GetFileName());
    }
    // A throw further on leaves tags_ holding the tags read before it.
    tags_.push_back(tag);
  }
}

void TMDXFile::Close() {
  tags_.clear();
  keyBuffer_.clear();
  ClearCache();
  // Tags, key buffer and cache go first; the base class then closes the stream.
  TDBFIndexFile::Close();
}

void TMDXFile::CreateFile(const TIndexFieldArray& tags) {
  // With no tags nothing happens, and no file or stream is made.
  if (tags.empty()) return;
  tags_.clear();
  ClearTagExpressions();
  ClearCache();
  // CreateAlways with exclusive sharing: an existing file is replaced.
  SetStream(std::make_unique<platform::FileStream>(GetFileName(), platform::FileAccess::ReadWrite,
                                                   platform::FileShare::Exclusive,
                                                   platform::FileCreation::CreateAlways));
  cacheEnabled_ = GetTable().GetOptions().ConnectMode != cmUnsafe;
  header_.fill(0);
  // The version chosen in the constructor: 3 for dBase VII tables, 2 otherwise.
  header_[kMdxHeaderVersion] = static_cast<uint8_t>(version_);
  Today(&header_[kMdxHeaderCreated]);
  // The table's name, at most 8 characters: that of the table a rewrite writes the file for, never
  // the temporary file's.
  const std::string name = GetTable().GetAlias();
  // The alias is cut to kMdxHeaderDataFileSize bytes. A shorter name is followed by the zeros of
  // the cleared header.
  std::memcpy(&header_[kMdxHeaderDataFile], name.data(), std::min<size_t>(name.size(), kMdxHeaderDataFileSize));
  StoreLE<uint16_t>(header_.data(), kMdxHeaderPageBlocks, kPageSize / kBlockSize);
  StoreLE<uint16_t>(header_.data(), kMdxHeaderPageSize, kPageSize);
  header_[kMdxHeaderProduction] = 1;
  // This byte always holds the slot count kMaxTags. The tags in use are counted in
  // kMdxHeaderTagCount.
  header_[kMdxHeaderEntryCount] = kMaxTags;
  header_[kMdxHeaderEntryLength] = static_cast<uint8_t>(EntryLength());
  header_[kMdxHeaderLanguage] = LanguageByte();
  // The first page goes right after the header area.
  SetNextFreeBlock(HeaderBlocks());
  Today(&header_[kMdxHeaderUpdated]);

  // Block 0 is written whole, the header padded with zeros.
  std::vector<uint8_t> block0(kBlockSize, 0);
  std::memcpy(block0.data(), header_.data(), kHeaderSize);
  WriteAt(0, block0.data(), kBlockSize, "Write MDX header exception");
  // The entry area covers blocks 1 to HeaderBlocks() - 1, all zero except slot 0's right-thread
  // byte.
  std::vector<uint8_t> area((HeaderBlocks() - 1) * kBlockSize, 0);
  area[EntryTail() + kMdxTailRightThread] = 1;
  WriteAt(kBlockSize, area.data(), static_cast<int64_t>(area.size()), "Write MDX index tags exception");
  // Each AddTag writes its entry, header page, empty root and the file header, so the tags get
  // blocks in list order.
  for (const TIndexFieldValue& t : tags) AddTag(t.FieldNo, t.TagName, {}, t.Descending);
}

// Empties every tag and keeps its definition. Header pages go to base + 2k and roots to base + 2 *
// count + 2k. With base 4 and 3 tags, headers are at 4, 6, 8, roots at 10, 12, 14, and the file
// ends at block 16.
void TMDXFile::Reset() {
  ClearCache();
  const uint32_t base = HeaderBlocks();
  const uint32_t count = static_cast<uint32_t>(tags_.size());
  Today(&header_[kMdxHeaderUpdated]);
  SetNextFreeBlock(base + 4 * count);
  // The 8 free-list bytes are cleared.
  std::memset(&header_[kMdxHeaderFreeList], 0, 8);
  std::vector<uint8_t> area((base - 1) * kBlockSize);
  // The entry area is read back so bytes outside the rewritten entries stay as they are.
  ReadAt(kBlockSize, area.data(), static_cast<int64_t>(area.size()), "File read exception");
  for (uint32_t k = 0; k < count; ++k) {
    TTag& tag = tags_[k];
    tag.HeaderBlock = base + 2 * k;
    tag.Root = base + 2 * count + 2 * k;
    StoreLE<uint32_t>(tag.Entry.data(), kMdxEntryHeaderBlock, tag.HeaderBlock);
    std::memcpy(area.data() + (k + 1) * EntryLength(), tag.Entry.data(), static_cast<size_t>(EntryLength()));
    StoreLE<uint32_t>(tag.Header.data(), kMdxTagRoot, tag.Root);
    // One page (two blocks), which is also the first and last page of the tag.
    StoreLE<uint32_t>(tag.Header.data(), kMdxTagBlocks, 2);
    tag.Header[kMdxTagState] = 1;
    StoreLE<uint32_t>(tag.Header.data(), kMdxTagFirstPage, tag.Root);
    StoreLE<uint32_t>(tag.Header.data(), kMdxTagLastPage, tag.Root);
    Today(&tag.Header[kMdxTagUpdated]);
  }
  WriteAt(0, header_.data(), kHeaderSize, "Write MDX header exception");
  WriteAt(kBlockSize, area.data(), static_cast<int64_t>(area.size()), "Write MDX index tags exception");
  // Each header page whole: what another program keeps past the header fields stays.
  for (const TTag& tag : tags_)
    WriteAt(int64_t{tag.HeaderBlock} * kBlockSize, tag.Header.data(), kPageSize, "Write MDX index headers exception");
  std::vector<uint8_t> page(kPageSize, 0);
  for (const TTag& tag : tags_)
    WriteAt(int64_t{tag.Root} * kBlockSize, page.data(), kPageSize, "Write MDX root pages exception");
  // Cuts the file at the new next free block, dropping every old page. BuildTag or InsertKey add
  // pages from there.
  GetStream()->SetSize(int64_t{NextFreeBlock()} * kBlockSize);
}

// ---- tags ----

int32_t TMDXFile::IndexOfTag(std::string_view name) {
  // Case-insensitive by UTF-8 upper case. Returns the first match in tag order, or -1.
  const std::string upper = platform::UpperCaseUtf8(name);
  for (int32_t tag = 0; tag < GetTagCount(); ++tag)
    if (platform::UpperCaseUtf8(GetTagName(tag)) == upper) return tag;
  return -1;
}

std::string TMDXFile::GetTagName(int32_t tag) {
  const TTag& t = Tag(tag);
  std::span<const uint8_t> entry(t.Entry.data(), static_cast<size_t>(EntryLength()));
  // The name is decoded from the stored entry with the decoder of the file's version.
  return version_ == 3 ? DecodeTagName33(entry, GetTable().GetEncoding())
                       : DecodeTagName11(entry, GetTable().GetEncoding());
}

void TMDXFile::GetTagExpressions(std::vector<std::string>& list) {
  list.clear();
  for (const TTag& t : tags_)
    list.push_back(platform::UpperCaseUtf8(TrimmedText(t.Header.data() + kMdxTagExpression, kExpressionWidth)));
}

TDBFExpression* TMDXFile::GetForCondition(int32_t tag) {
  const TTag& t = Tag(tag);
  // No text outside the layout means no condition (null). Any such text makes the tag one this
  // code cannot keep, so it throws.
  if (t.TextOffset < 0) return nullptr;
  throw Exception("FOR condition of index " + GetTagName(tag) + " cannot be read: the tag's header page in " +
                  GetFileName() + " holds text at its byte " + std::to_string(t.TextOffset) +
                  ", past the key expression, that this module does not read; the tag cannot be kept up to date "
                  "(drop the index, or change the table with the program that made it)");
}

// Checks everything before writing anything: field, name length, duplicate name, tag capacity, key
// type, expression length, key length and parse.
void TMDXFile::AddTag(int32_t fieldNo, std::string_view tagName, std::string_view expression, bool descending) {
  TDBFDBase& table = GetTable();
  if (fieldNo < 0 || fieldNo >= table.FieldCount())
    throw Exception("No field " + std::to_string(fieldNo) + " for an index of " + GetFileName());
  const std::string fieldName = table.GetFieldName(fieldNo);
  // The name as stored: upper case in the table's encoding, ended by a zero byte within the entry.
  CheckTagNameLength(table, tagName.empty() ? fieldName : tagName, NameWidth() - 1);
  // A name at most NameWidth() - 1 bytes long leaves its zero terminator inside the entry.
  std::vector<uint8_t> nameBytes(static_cast<size_t>(NameWidth()), 0);
  table.TextEncoding().EncodeFromUtf8(platform::UpperCaseUtf8(tagName.empty() ? fieldName : tagName), nameBytes);
  std::vector<uint8_t> probe(4, 0);
  // Shaped like an entry, with the name after a 4-byte prefix. The duplicate check then uses the
  // name exactly as it will read back from the file.
  probe.insert(probe.end(), nameBytes.begin(), nameBytes.end());
  const std::string name = version_ == 3 ? DecodeTagName33(probe, table.GetEncoding())
                                         : DecodeTagName11(probe, table.GetEncoding());
  if (IndexOfTag(name) >= 0) throw Exception("Index " + name + " already exists");
  if (GetTagCount() >= TagCapacity()) throw Exception("Too much indexes");
  const char letter = table.FieldInfo(fieldNo).Letter;
  // A 0 here means the field type has no key type in this version.
  const char keyType = version_ == 3 ? MDXKeyTypeV3(letter) : MDXKeyTypeV2(letter);
  if (keyType == 0) throw Exception("Unknown index type for field type " + LetterText(letter));
  const std::string text = platform::UpperCaseUtf8(expression.empty() ? fieldName : expression);
  // The limit counts bytes of the upper-cased text, which can be longer than the original.
  if (static_cast<int32_t>(text.size()) > kExpressionWidth)
    throw Exception("Index expression of " + name + " is longer than " + std::to_string(kExpressionWidth) + " bytes");
  int32_t keyLength = IndexKeyLength(keyType);
  // Types without a fixed size take the field's length: a 20-byte C field gives 20-byte keys.
  if (keyLength == 0) keyLength = table.FieldInfo(fieldNo).Length;
  const int32_t room = static_cast<int32_t>(kPageSize) - kPageHeader - 4;
  if (keyLength < 1 || room / (keyLength + 4) < 2)
    throw Exception("Invalid key length " + std::to_string(keyLength) + " for index " + name);
  // An expression that does not parse throws while the file is still unchanged.
  if (!ParseKeyExpression(text)) throw Exception("Index expression is empty");

  TTag tag;
  // The real end of the file, not the header's value. If the file ends at block 16, the header
  // page goes at 16, the root at 18, and the next free block becomes 20.
  uint32_t next = CheckedNextFreeBlock();
  tag.HeaderBlock = next;
  tag.Root = next + 2;
  StoreLE<uint32_t>(tag.Entry.data(), kMdxEntryHeaderBlock, tag.HeaderBlock);
  std::memcpy(&tag.Entry[kMdxEntryName], nameBytes.data(), nameBytes.size());
  const size_t tail = EntryTail();
  // 0x10 always, plus 0x08 for a descending tag, giving 0x18.
  const uint8_t format = descending ? 0x18 : 0x10;  // 0x08: descending
  tag.Entry[tail + kMdxTailKeyFormat] = format;
  tag.Entry[tail + kMdxTailReserved] = 2;
  tag.Entry[tail + kMdxTailKeyType] = static_cast<uint8_t>(keyType);
  tag.KeyType = keyType;
  tag.KeyLength = keyLength;
  tag.ItemLength = keyLength + 4;
  // As many items as the room holds: MaxKeys = room / ItemLength.
  tag.MaxKeys = room / tag.ItemLength;
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagRoot, tag.Root);
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagBlocks, 2);
  tag.Header[kMdxTagKeyFormat] = format;
  tag.Header[kMdxTagKeyType] = static_cast<uint8_t>(keyType);
  // Only version-2 tag headers get the language byte.
  if (version_ == 2) tag.Header[kMdxTagLanguage] = LanguageByte();
  StoreLE<uint16_t>(tag.Header.data(), kMdxTagKeyLength, static_cast<uint16_t>(keyLength));
  StoreLE<uint16_t>(tag.Header.data(), kMdxTagMaxKeys, static_cast<uint16_t>(tag.MaxKeys));
  StoreLE<uint16_t>(tag.Header.data(), kMdxTagItemLength, static_cast<uint16_t>(tag.ItemLength));
  tag.Header[kMdxTagState] = 1;
  // Fits because the text was checked against kExpressionWidth.
  std::memcpy(&tag.Header[kMdxTagExpression], text.data(), text.size());
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagFirstPage, tag.Root);
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagLastPage, tag.Root);
  Today(&tag.Header[kMdxTagUpdated]);

  // Write order: entry, header page, empty root, then the file header with the new count. A throw
  // before the file header leaves the new entry uncounted.
  const int32_t index = GetTagCount();
  WriteTagEntry(index, tag);
  // The header page goes whole through WritePage, so it is also cached.
  std::vector<uint8_t> page(tag.Header.begin(), tag.Header.end());
  WritePage(tag.HeaderBlock, page);
  std::fill(page.begin(), page.end(), 0);
  WritePage(tag.Root, page);
  SetNextFreeBlock(next + 4);
  // The tag count and next free block reach disk together in WriteHeader.
  StoreLE<uint16_t>(header_.data(), kMdxHeaderTagCount, static_cast<uint16_t>(index + 1));
  WriteHeader();
  tags_.push_back(tag);
  // tags_ and the loaded expression change only after every write succeeded.
  LoadTagExpression(text);
}

void TMDXFile::DropTag(std::string_view tagName) {
  // The name is normalised as AddTag stores it, so a drop matches whatever case the caller gives.
  std::vector<uint8_t> nameBytes(static_cast<size_t>(NameWidth()), 0);
  GetTable().TextEncoding().EncodeFromUtf8(platform::UpperCaseUtf8(tagName), nameBytes);
  std::vector<uint8_t> probe(4, 0);
  probe.insert(probe.end(), nameBytes.begin(), nameBytes.end());
  const std::string name = version_ == 3 ? DecodeTagName33(probe, GetTable().GetEncoding())
                                         : DecodeTagName11(probe, GetTable().GetEncoding());
  const int32_t found = IndexOfTag(name);
  if (found < 0) throw Exception("Index " + std::string(tagName) + " not found");
  // Later tags move down one slot, and their entries are rewritten at their new indexes.
  tags_.erase(tags_.begin() + found);
  for (int32_t k = 0; k < GetTagCount(); ++k)
    WriteAt(kBlockSize + int64_t{k + 1} * EntryLength(), tags_[static_cast<size_t>(k)].Entry.data(), EntryLength(),
            "TMDXFile.Open tag exception");
  // The count excludes the last slot on disk, so its old bytes are not read.
  StoreLE<uint16_t>(header_.data(), kMdxHeaderTagCount, static_cast<uint16_t>(GetTagCount()));
  WriteHeader();
  // The tags and their expressions as the file now has them.
  Open();
}

// ---- paths ----

TIndexPathEntry* TMDXFile::PushPage(TIndexPath& path, uint32_t page) {
  // A page already on the path means the tree points back into itself; throwing stops an endless
  // descent.
  for (const TIndexPathEntry* e = path.Root(); e; e = e->Child.get())
    if (e->Page == page)
      throw Exception("Index tree of " + GetFileName() + " meets block " + std::to_string(page) + " twice on one path");
  return path.Push(page, 0, false, GetFileName());
}

// Page 0 means the tag's root. Each page is scanned for the first item not below the key, and an
// interior page follows the pointer at that position. Position Count follows the trailing pointer.
TIndexPathEntry* TMDXFile::FindPath(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key, bool& found) {
  const TTag& t = Tag(tag);
  const uint8_t* k = key ? KeyBuffer(tag, *key) : nullptr;
  if (page == 0) page = t.Root;
  found = false;
  for (;;) {
    TIndexPathEntry* entry = PushPage(path, page);
    TPageView p = TagPage(page, t);
    entry->Leaf = p.Leaf;
    int32_t i = 0;
    // Starting at 1 means an empty leaf reports no match.
    int result = 1;
    for (; i < p.Count; ++i) {
      result = CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, i), k);
      if (result >= 0) break;
    }
    entry->Position = i;
    if (p.Leaf) {
      // A match is decided only in the leaf; an equal separator only steers the descent.
      found = i < p.Count && result == 0;
      return entry;
    }
    page = PointerAt(p.Bytes, t.ItemLength, i);
  }
}

// Goes from the path's leaf down to the first or last leaf below it. Interior pages take pointer 0
// or the trailing pointer. An empty leaf gets position -1 when descending to the last entry.
void TMDXFile::Descend(TIndexPath& path, const TTag& t, bool first) {
  for (;;) {
    TIndexPathEntry* entry = path.Leaf();
    TPageView p = TagPage(entry->Page, t);
    entry->Leaf = p.Leaf;
    if (p.Leaf) {
      entry->Position = first ? 0 : p.Count - 1;
      return;
    }
    entry->Position = first ? 0 : p.Count;
    PushPage(path, PointerAt(p.Bytes, t.ItemLength, entry->Position));
  }
}

// Orders by key and then by record number, the order InsertKey keeps equal keys in.
int TMDXFile::CompareEntry(int32_t tag, const uint8_t* entryKey, uint32_t entryRecNo, const uint8_t* key,
                           uint32_t recNo) {
  const int result = CompareInTag(tag, entryKey, key);
  if (result != 0) return result;
  return entryRecNo == recNo ? 0 : (entryRecNo < recNo ? -1 : 1);
}

// Compares the last entry of the subtree under `page` with (key, recNo). An empty last leaf counts
// as below. The path is its own, so the caller's path is untouched.
int TMDXFile::CompareLastBelow(uint32_t page, int32_t tag, const uint8_t* key, uint32_t recNo) {
  const TTag& t = Tag(tag);
  TIndexPath path;
  PushPage(path, page);
  Descend(path, t, false);
  TPageView p = TagPage(path.Leaf()->Page, t);
  if (p.Count == 0) return -1;
  return CompareEntry(tag, KeyAt(p.Bytes, t.ItemLength, p.Count - 1), PointerAt(p.Bytes, t.ItemLength, p.Count - 1),
                      key, recNo);
}

// Finds where (key, recNo) belongs. In a leaf this is the first entry not below it; Position
// equals Count when every entry is below.
TIndexPathEntry* TMDXFile::FindEntryPath(TIndexPath& path, int32_t tag, const uint8_t* key, uint32_t recNo) {
  const TTag& t = Tag(tag);
  uint32_t page = t.Root;
  for (;;) {
    TIndexPathEntry* entry = PushPage(path, page);
    TPageView p = TagPage(page, t);
    entry->Leaf = p.Leaf;
    if (p.Leaf) {
      int32_t i = 0;
      while (i < p.Count &&
             CompareEntry(tag, KeyAt(p.Bytes, t.ItemLength, i), PointerAt(p.Bytes, t.ItemLength, i), key, recNo) < 0)
        ++i;
      entry->Position = i;
      return entry;
    }
    // Child i holds keys up to separator i, the trailing child the greater ones: the children
    // from the first separator not below the key to the first one above it may hold the key.
    int32_t low = 0;
    while (low < p.Count && CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, low), key) < 0) ++low;
    // With separators A, B, B, C and key B: low = 1 and high = 3, so children 1 to 3 may hold B.
    int32_t high = low;
    while (high < p.Count && CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, high), key) == 0) ++high;
    // The first of them whose last entry is not below (key, recNo); the page is read again
    // after each probe, which may have taken its cache slot.
    while (low < high) {
      // A binary search that needs the children's last entries to rise along the page, as inserts
      // keep them.
      const int32_t middle = low + (high - low) / 2;
      const uint32_t child = PointerAt(TagPage(page, t).Bytes, t.ItemLength, middle);
      if (CompareLastBelow(child, tag, key, recNo) >= 0)
        high = middle;
      else
        low = middle + 1;
    }
    entry->Position = low;
    // The page is fetched again here too, since the probes may have evicted it.
    page = PointerAt(TagPage(page, t).Bytes, t.ItemLength, low);
  }
}

// Moves one entry in tag order and returns false at either end. Going back uses min(Position,
// Count) - 1, so a position past the end lands on the last entry.
bool TMDXFile::Step(TIndexPath& path, int32_t tag, bool forward) {
  const TTag& t = Tag(tag);
  TIndexPathEntry* leaf = path.Leaf();
  if (!leaf) return false;
  {
    TPageView p = TagPage(leaf->Page, t);
    const int32_t position = forward ? leaf->Position + 1 : std::min(leaf->Position, p.Count) - 1;
    if (position >= 0 && position < p.Count) {
      leaf->Position = position;
      return true;
    }
  }
  // Across pages: the path is kept to be restored when there is no further entry.
  std::vector<std::pair<uint32_t, int32_t>> saved;
  // Page and position of each level, so a failed move can give the caller back the path it had.
  for (const TIndexPathEntry* e = path.Root(); e; e = e->Child.get()) saved.emplace_back(e->Page, e->Position);
  auto restore = [&] {
    path.Clear();
    for (const auto& [page, position] : saved) path.Push(page, position, false, GetFileName());
    // Restored entries are pushed as non-leaves; only the bottom one is marked as a leaf again.
    path.Leaf()->Leaf = true;
  };
  const int64_t limit = PageLimit();
  for (int64_t skipped = 0;; ++skipped) {
    // Each turn skips one empty leaf. More turns than the file has blocks can only be a cycle.
    if (skipped > limit) throw Exception("Index tree of " + GetFileName() + " loops through its leaves");
    TIndexPathEntry* up = path.Leaf()->Parent;
    while (up) {
      TPageView p = TagPage(up->Page, t);
      const int32_t position = forward ? up->Position + 1 : std::min(up->Position, p.Count) - 1;
      // Interior positions run from 0 to Count, Count being the trailing pointer. Going forward
      // from 2 of 2 gives 3, so the walk climbs a level.
      if (position >= 0 && position <= p.Count) {
        up->Position = position;
        break;
      }
      up = up->Parent;
    }
    // No ancestor has a further child: the walk is at the first or last entry of the tag.
    if (!up) {
      restore();
      return false;
    }
    while (path.Leaf() != up) path.Pop();
    // Levels below the ancestor are popped first, then the new child is pushed and descended.
    PushPage(path, PointerAt(TagPage(up->Page, t).Bytes, t.ItemLength, up->Position));
    Descend(path, t, forward);
    // An empty leaf sends the loop on from its position, a level higher again.
    if (TagPage(path.Leaf()->Page, t).Count > 0) return true;
  }
}

bool TMDXFile::Next(TIndexPath& path, int32_t tag) { return Step(path, tag, true); }

bool TMDXFile::Prior(TIndexPath& path, int32_t tag) { return Step(path, tag, false); }

TIndexPath TMDXFile::First(int32_t tag) {
  TIndexPath path;
  // First key: descend by the first pointers, then step past an empty first leaf.
  PushPage(path, Tag(tag).Root);
  Descend(path, Tag(tag), true);
  // A first leaf emptied by deletions: the first key is further on.
  if (TagPage(path.Leaf()->Page, Tag(tag)).Count == 0) Step(path, tag, true);
  return path;
}

TIndexPath TMDXFile::Last(int32_t tag) {
  TIndexPath path;
  PushPage(path, Tag(tag).Root);
  Descend(path, Tag(tag), false);
  // Same as First but by trailing pointers. Stepping back skips a last leaf emptied by deletions.
  if (TagPage(path.Leaf()->Page, Tag(tag)).Count == 0) Step(path, tag, false);
  return path;
}

bool TMDXFile::GetEntry(const TIndexPath& path, int32_t tag, TIndexKey& key, int32_t& recNo) {
  const TTag& t = Tag(tag);
  const TIndexPathEntry* leaf = path.Leaf();
  if (!leaf) return false;
  TPageView p = TagPage(leaf->Page, t);
  // False unless the path ends in a leaf position that holds an entry.
  if (!p.Leaf || leaf->Position < 0 || leaf->Position >= p.Count) return false;
  const uint8_t* k = KeyAt(p.Bytes, t.ItemLength, leaf->Position);
  key.assign(k, k + t.KeyLength);
  // The leaf pointer is the record number.
  recNo = static_cast<int32_t>(PointerAt(p.Bytes, t.ItemLength, leaf->Position));
  return true;
}

TIndexPath TMDXFile::Seek(int32_t tag, const TIndexKey& key, bool& found) {
  TIndexPath path;
  // The path ends at the first leaf entry not below the key, or past the leaf's last entry.
  FindPath(path, 0, tag, &key, found);
  const TTag& t = Tag(tag);
  TIndexPathEntry* leaf = path.Leaf();
  // Every key of the leaf is smaller (or the leaf was emptied): the next leaf holds the first
  // key that is not.
  if (!found && leaf->Position >= TagPage(leaf->Page, t).Count && Step(path, tag, true)) {
    // The key buffer is filled again because the Step may not touch it but the check needs the
    // normalised key.
    TPageView p = TagPage(path.Leaf()->Page, t);
    found = CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, path.Leaf()->Position), KeyBuffer(tag, key)) == 0;
  }
  return path;
}

// Moves a copy of `path` to the last entry equal to `key`. The path given is left as it was, and
// found is false when it does not start at an equal entry.
TIndexPath TMDXFile::SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) {
  const TTag& t = Tag(tag);
  const uint8_t* k = KeyBuffer(tag, key);
  TIndexPath copy = CopyPath(path);
  found = false;
  if (copy.IsEmpty()) return copy;
  auto equalAt = [&](const TIndexPath& at) {
    TPageView p = TagPage(at.Leaf()->Page, t);
    const int32_t position = at.Leaf()->Position;
    return p.Leaf && position >= 0 && position < p.Count &&
           CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, position), k) == 0;
  };
  if (!equalAt(copy)) return copy;
  found = true;
  const int64_t limit = PageLimit();
  // Bounded by PageLimit, as a run of equal keys cannot span more leaves than the file has.
  for (int64_t pages = 0;; ++pages) {
    // Along the page, then on to the next leaf while its first key is equal.
    TPageView p = TagPage(copy.Leaf()->Page, t);
    int32_t& position = copy.Leaf()->Position;
    while (position + 1 < p.Count && CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, position + 1), k) == 0) ++position;
    // The next entry on this page differs, so the current one is the last equal entry.
    if (position + 1 < p.Count) return copy;
    if (pages > limit) throw Exception("Index tree of " + GetFileName() + " loops through its leaves");
    TIndexPath probe = CopyPath(copy);
    // The step is taken on a probe copy, so a next leaf starting with another key leaves `copy` on
    // this page's last equal entry.
    if (!Step(probe, tag, true) || !equalAt(probe)) return copy;
    copy = std::move(probe);
  }
}

TIndexPath TMDXFile::SeekLast(int32_t tag, const TIndexKey& key, bool& found) {
  TIndexPath path = Seek(tag, key, found);
  if (!found) return path;
  TIndexPath last = SkipEqual(path, tag, key, found);
  // The first path is released; only the path to the last equal entry is returned.
  FreePath(path);
  return last;
}

// Calls `visit` on each leaf entry from `at` onward, through `end`'s position when reaching
// `end`'s page (matched by page only). A visitor returning true stops the walk and gives true;
// running out gives false. Position is set to each entry before its visit.
template <class Visit>
bool TMDXFile::VisitEntries(TIndexPath& at, const TIndexPathEntry* end, int32_t tag, Visit visit) {
  const TTag& t = Tag(tag);
  const int64_t limit = PageLimit();
  for (int64_t pages = 0;; ++pages) {
    if (pages > limit) throw Exception("Index tree of " + GetFileName() + " loops through its leaves");
    TIndexPathEntry* leaf = at.Leaf();
    TPageView p = TagPage(leaf->Page, t);
    const bool last = end && end->Page == leaf->Page;
    // `end`'s position is capped at the page's last entry.
    const int32_t stop = last ? std::min(end->Position, p.Count - 1) : p.Count - 1;
    for (int32_t i = std::max(leaf->Position, 0); i <= stop; ++i) {
      leaf->Position = i;
      if (visit(*leaf, PointerAt(p.Bytes, t.ItemLength, i))) return true;
    }
    if (last) return false;
    // Putting the position at the last entry makes the next Step leave the page.
    leaf->Position = std::max(p.Count - 1, 0);
    if (!Step(at, tag, true)) return false;
  }
}

void TMDXFile::CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag, std::vector<int32_t>& records) {
  // An empty start collects nothing. An empty `to` collects up to the tag's last entry.
  if (from.IsEmpty()) return;
  TIndexPath at = CopyPath(from);
  VisitEntries(at, to.Leaf(), tag, [&](TIndexPathEntry&, uint32_t pointer) {
    records.push_back(static_cast<int32_t>(pointer));
    return false;
  });
}

// Walks leaves from `from` to `to`'s leaf page. The first page met twice is appended to `list` and
// ends the walk. With an empty `to`, endPage is 0, a block no page has, so the walk ends at a
// repeated page or throws when the leaves run out.
std::vector<int32_t>& TMDXFile::CheckLeafChain(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                                               std::vector<int32_t>& list) {
  const TTag& t = Tag(tag);
  if (from.IsEmpty()) return list;
  TIndexPath at = CopyPath(from);
  std::vector<uint32_t> met;
  const uint32_t endPage = to.Leaf() ? to.Leaf()->Page : 0;
  for (;;) {
    const uint32_t page = at.Leaf()->Page;
    if (std::find(met.begin(), met.end(), page) != met.end()) {
      list.push_back(static_cast<int32_t>(page));
      return list;
    }
    met.push_back(page);
    if (page == endPage) return list;
    at.Leaf()->Position = std::max(TagPage(page, t).Count - 1, 0);
    if (!Step(at, tag, true)) throw Exception("IncEntryNo Error");
  }
}

// ---- changes ----

uint32_t TMDXFile::CheckedNextFreeBlock() {
  // New pages go at the end of the file. A next free block past the end is damage (pages the
  // file lost); one inside the used blocks is not followed, the header gets the true end.
  const uint32_t block = NextFreeBlock();
  // The file's end in blocks, rounded up: ten blocks and one byte give 11.
  const int64_t size = GetStream()->GetSize();
  const int64_t end = (size + kBlockSize - 1) / kBlockSize;
  // A value below the header area or past the end throws. So does an end leaving no room for the 4
  // blocks a new tag takes below UINT32_MAX.
  if (block < HeaderBlocks() || int64_t{block} > end || end > int64_t{UINT32_MAX} - 4)
    throw Exception("Invalid next free block " + std::to_string(block) + " in " + GetFileName() + " of " +
                    std::to_string(size) + " bytes: the index is damaged");
  // The end is returned even when the header names an earlier block.
  return static_cast<uint32_t>(end);
}

std::vector<uint8_t> TMDXFile::AllocatePage(const TTag& tag, uint32_t& block) {
  // The page's previous-page field links to the tag's last page. The block is not yet counted
  // anywhere until WriteNewPage.
  block = CheckedNextFreeBlock();
  std::vector<uint8_t> page(kPageSize, 0);
  StoreLE<uint32_t>(page.data(), kMdxPagePrevious, LoadLE<uint32_t>(tag.Header.data(), kMdxTagLastPage));
  return page;
}

void TMDXFile::WriteNewPage(TTag& tag, uint32_t block, const std::vector<uint8_t>& page, bool root) {
  // The page first, past the end of the file: a failure there changes nothing the file holds. Then
  // the headers that count it (and point to it as the root).
  WritePage(block, page);
  // The header and root as they were, to put back if the tag header cannot be written.
  const std::array<uint8_t, kPageSize> header = tag.Header;
  const uint32_t formerRoot = tag.Root;
  // Each page adds two blocks to the tag's count, and the new page becomes its last.
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagBlocks, LoadLE<uint32_t>(tag.Header.data(), kMdxTagBlocks) + 2);
  StoreLE<uint32_t>(tag.Header.data(), kMdxTagLastPage, block);
  if (root) {
    tag.Root = block;
    StoreLE<uint32_t>(tag.Header.data(), kMdxTagRoot, block);
  }
  try {
    WriteTagHeader(tag);
  } catch (...) {
    tag.Header = header;
    tag.Root = formerRoot;
    throw;
  }
  // Advanced only after the tag header is on disk, so a failed write leaves the next free block
  // where it was.
  SetNextFreeBlock(block + 2);
  WriteHeader();
}

namespace {

// Puts (pointer, key) at `position` of a page holding `count` entries; in an interior page
// `right` becomes the pointer after it.
void PutEntry(std::vector<uint8_t>& page, int32_t itemLength, int32_t keyLength, int32_t count, int32_t position,
              uint32_t pointer, const uint8_t* key, uint32_t right, bool interior) {
  // Moves the items from `position` on, together with the 4-byte trailing pointer, one item
  // further. The page must have room for one more item. With count 3 and position 1, items 1 and 2
  // and the trailing pointer shift to 2, 3 and the new trailing slot.
  uint8_t* at = page.data() + kPageHeader + static_cast<size_t>(position) * itemLength;
  std::memmove(at + itemLength, at, static_cast<size_t>(count - position) * itemLength + 4);
  std::memset(at, 0, static_cast<size_t>(itemLength));
  StoreLE<uint32_t>(at, pointer);
  std::memcpy(at + kMdxItemKey, key, static_cast<size_t>(keyLength));
  // `right` overwrites the pointer after the new item: the next item's pointer, or the trailing
  // one.
  if (interior) StoreLE<uint32_t>(at + itemLength, right);
  StoreLE<int32_t>(page.data(), kMdxPageCount, count + 1);
}

}  // namespace

// Puts (pointer, key) at entry->Position of its page. A full page splits and sends a separator to
// the parent, recursing up. A null entry means the split page was the root.
void TMDXFile::InsertEntry(TIndexPathEntry* entry, TTag& tag, uint32_t pointer, uint32_t right, const uint8_t* key) {
  const int32_t item = tag.ItemLength;
  if (!entry) {
    // The root was split: a new root above the two halves.
    uint32_t block;
    std::vector<uint8_t> page = AllocatePage(tag, block);
    PutEntry(page, item, tag.KeyLength, 0, 0, pointer, key, right, true);
    WriteNewPage(tag, block, page, true);
    return;
  }
  TPageView view = TagPage(entry->Page, tag);
  std::vector<uint8_t> page(view.Bytes, view.Bytes + kPageSize);
  const int32_t count = view.Count;
  const bool interior = !view.Leaf;
  // Clamped into 0..Count so a stale position cannot write outside the items.
  const int32_t position = std::clamp(entry->Position, 0, count);
  if (count < tag.MaxKeys) {
    PutEntry(page, item, tag.KeyLength, count, position, pointer, key, right, interior);
    WritePage(entry->Page, page);
    return;
  }
  // Full: entries from the split point on move to a new page; at the end of the page nothing
  // moves and the new page takes only the new entry.
  const int32_t split = position >= tag.MaxKeys ? position : tag.MaxKeys / 2 + 1;
  uint32_t newBlock;
  std::vector<uint8_t> fresh = AllocatePage(tag, newBlock);
  const int32_t moved = count - split;
  const size_t from = kPageHeader + static_cast<size_t>(split) * item;
  // An interior page moves its trailing pointer along with the items.
  std::memcpy(fresh.data() + kPageHeader, page.data() + from, static_cast<size_t>(moved) * item + (interior ? 4 : 0));
  StoreLE<int32_t>(fresh.data(), kMdxPageCount, moved);
  // In an interior page the pointer of item `split` stays for now as the old page's trailing
  // pointer; the step at the end replaces it.
  std::memset(page.data() + from + (interior ? 4 : 0), 0, kPageSize - from - (interior ? 4 : 0));
  StoreLE<int32_t>(page.data(), kMdxPageCount, split);
  if (split > position)
    PutEntry(page, item, tag.KeyLength, split, position, pointer, key, right, interior);
  else
    PutEntry(fresh, item, tag.KeyLength, moved, position - split, pointer, key, right, interior);
  // The new page is on disk, and counted in the headers, before the parent points to it.
  WriteNewPage(tag, newBlock, fresh, false);
  // The old page's last key separates the two pages in the parent.
  const int32_t kept = PageCount(page.data());
  std::vector<uint8_t> separator(KeyAt(page.data(), item, kept - 1), KeyAt(page.data(), item, kept - 1) + tag.KeyLength);
  // The parent gets (old page, separator) at the old page's position. `right` then turns the
  // pointer after it, which used to lead to the old page, to the new block.
  InsertEntry(entry->Parent, tag, entry->Page, newBlock, separator.data());
  if (interior) {
    // The last key goes up; its pointer becomes the trailing one.
    uint8_t* last = page.data() + kPageHeader + static_cast<size_t>(kept - 1) * item;
    // The key that went up is cut off: its pointer becomes the trailing one, and the old trailing
    // pointer is cleared.
    std::memset(last + 4, 0, kPageSize - (last + 4 - page.data()));
    StoreLE<int32_t>(page.data(), kMdxPageCount, kept - 1);
  }
  // The old page is written last, after the parent changed.
  WritePage(entry->Page, page);
}

void TMDXFile::InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) {
  TTag& t = Tag(tag);
  // Copied at once, because Seek below refills the shared key buffer.
  const uint8_t* buffer = KeyBuffer(tag, key);
  std::vector<uint8_t> k(buffer, buffer + t.KeyLength);
  // A unique tag silently ignores a key it already has.
  if (IsUnique(tag)) {
    bool found;
    Seek(tag, key, found);
    if (found) return;
  }
  TIndexPath path;
  // Placed by key and record number, so equal keys stay in record order.
  TIndexPathEntry* leaf = FindEntryPath(path, tag, k.data(), static_cast<uint32_t>(recNo));
  if (leaf->Page < 1) AssertionFailedText(kModule, "Leaf page below block 1");
  InsertEntry(leaf, t, static_cast<uint32_t>(recNo), 0, k.data());
  // The tag header is written only on the tag's first change.
  if (t.Header[kMdxTagState] != 2) {
    t.Header[kMdxTagState] = 2;
    t.Header[kMdxTagKeysAdded] = 1;
    WriteTagHeader(t);
  }
}

// Closes the gap over the removed item, trailing pointer included, and zeroes the page's tail.
// Pages are never merged: a leaf may stay empty, which Step, First and Last skip. Separators above
// stay as they were.
void TMDXFile::RemoveEntry(const TIndexPathEntry& leaf, const TTag& tag) {
  TPageView view = TagPage(leaf.Page, tag);
  std::vector<uint8_t> page(view.Bytes, view.Bytes + kPageSize);
  const int32_t count = view.Count;
  const int32_t item = tag.ItemLength;
  uint8_t* at = page.data() + kPageHeader + static_cast<size_t>(leaf.Position) * item;
  std::memmove(at, at + item, static_cast<size_t>(count - leaf.Position - 1) * item + 4);
  const size_t end = kPageHeader + static_cast<size_t>(count - 1) * item + 4;
  std::memset(page.data() + end, 0, kPageSize - end);
  StoreLE<int32_t>(page.data(), kMdxPageCount, count - 1);
  WritePage(leaf.Page, page);
}

bool TMDXFile::RemoveRecord(TIndexPath& from, const TIndexPath* to, int32_t tag, int32_t recNo) {
  const TTag& t = Tag(tag);
  // Removes the first entry in range pointing at recNo; true only when one was removed.
  return VisitEntries(from, to ? to->Leaf() : nullptr, tag, [&](TIndexPathEntry& leaf, uint32_t pointer) {
    if (pointer != static_cast<uint32_t>(recNo)) return false;
    RemoveEntry(leaf, t);
    return true;
  });
}

bool TMDXFile::DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) {
  // Without a key, every entry of the tag is searched for the record.
  if (!key) {
    TIndexPath path = First(tag);
    return RemoveRecord(path, nullptr, tag, recNo);
  }
  const TTag& t = Tag(tag);
  const uint8_t* buffer = KeyBuffer(tag, *key);
  std::vector<uint8_t> k(buffer, buffer + t.KeyLength);
  TIndexPath path;
  FindEntryPath(path, tag, k.data(), static_cast<uint32_t>(recNo));
  // At a leaf's end the entry may begin the next leaf that has entries.
  if (path.Leaf()->Position < TagPage(path.Leaf()->Page, t).Count || Step(path, tag, true)) {
    // The direct place for (key, recNo) is tried first: it removes the entry only when both the
    // pointer and the key match.
    TPageView p = TagPage(path.Leaf()->Page, t);
    const int32_t at = path.Leaf()->Position;
    if (at < p.Count && PointerAt(p.Bytes, t.ItemLength, at) == static_cast<uint32_t>(recNo) &&
        CompareInTag(tag, KeyAt(p.Bytes, t.ItemLength, at), k.data()) == 0) {
      RemoveEntry(*path.Leaf(), t);
      return true;
    }
  }
  // Otherwise the run of equal keys is searched for the record.
  bool found;
  TIndexPath first = Seek(tag, *key, found);
  if (!found) return false;
  TIndexPath last = SkipEqual(first, tag, *key, found);
  return RemoveRecord(first, &last, tag, recNo);
}

// ---- bulk builds ----

void TMDXFile::BuildTag(int32_t tag, const TIndexKeyList& list) {
  // Fills a tag that Reset left empty. Pages are built in memory from sorted keys, each level
  // appended at its end, and written in one pass.
  TTag& t = Tag(tag);
  // An empty list changes nothing, not even the tag's state bytes.
  if (list.Count() == 0) return;
  // The list's key length must equal the tag's KeyLength, or an assertion fails.
  if (list.KeyLength != t.KeyLength) AssertionFailedText(kModule, "Key list of another key length");
  const int32_t item = t.ItemLength;
  const size_t keyLength = static_cast<size_t>(t.KeyLength);
  // A stable sort in tag order keeps equal keys in record order, as InsertKey orders them.
  std::vector<uint32_t> order(list.Count());
  // Keys are ordered through indexes, so list.Key(i) and list.RecNos[i] stay paired.
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Uses CompareInTag, so a descending tag is built in its own order.
  auto less = [&](uint32_t a, uint32_t b) { return CompareInTag(tag, list.Key(a), list.Key(b)) < 0; };
  // Keys often come in order already (a counter's values in record order).
  if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
  const bool unique = IsUnique(tag);

  // The pages in memory: the tag's root page as Reset left it, then one per allocated block.
  const uint32_t firstRoot = t.Root;
  // New pages are numbered from here, two blocks apart.
  const uint32_t firstFree = NextFreeBlock();
  // A free block or root inside the header area throws before anything is built.
  if (firstFree < HeaderBlocks() || firstRoot < HeaderBlocks())
    throw Exception("Invalid next free block " + std::to_string(firstFree) + " in " + GetFileName());
  std::vector<uint8_t> rootPage(kPageSize, 0);
  std::vector<std::vector<uint8_t>> fresh;
  auto pageOf = [&](uint32_t block) -> std::vector<uint8_t>& {
    // Block 16 with firstFree 16 is fresh[0], 18 is fresh[1], 20 is fresh[2]. This holds because
    // only `allocate` advances the free block, by exactly 2, while the build runs.
    return block == firstRoot ? rootPage : fresh[(block - firstFree) / 2];
  };
  auto allocate = [&](uint32_t& block) -> std::vector<uint8_t>& {
    // The header's value is used as is, without the end-of-file check CheckedNextFreeBlock
    // applies.
    block = NextFreeBlock();
    if (block > UINT32_MAX - 2) throw Exception("Invalid next free block " + std::to_string(block) + " in " + GetFileName());
    // Returns a reference into `fresh`. A later allocation may move the pages, so callers fetch
    // them again through pageOf.
    std::vector<uint8_t>& page = fresh.emplace_back(kPageSize, 0);
    StoreLE<uint32_t>(page.data(), kMdxPagePrevious, LoadLE<uint32_t>(t.Header.data(), kMdxTagLastPage));
    StoreLE<uint32_t>(t.Header.data(), kMdxTagBlocks, LoadLE<uint32_t>(t.Header.data(), kMdxTagBlocks) + 2);
    StoreLE<uint32_t>(t.Header.data(), kMdxTagLastPage, block);
    SetNextFreeBlock(block + 2);
    return page;
  };
  // levels[0] is the leaf level; it starts as the root page alone.
  auto countOf = [](const std::vector<uint8_t>& page) { return PageCount(page.data()); };
  // The last page of each level, leaves first.
  std::vector<uint32_t> levels{firstRoot};

  // Puts (pointer, key) behind the last entry of level `level`'s page, `right` after it in an
  // interior page; a full page gets a new one beside it, announced to the level above with the
  // full page's last key.
  auto append = [&](auto& self, size_t level, uint32_t pointer, const uint8_t* key, uint32_t right) -> void {
    // Level 0 holds leaves; every higher level is interior.
    const bool interior = level > 0;
    // The page that split was the top one, so a new root holds (full page, separator, new page).
    if (level == levels.size()) {
      // The root was full: a new root above the two pages.
      uint32_t block;
      std::vector<uint8_t>& page = allocate(block);
      PutEntry(page, item, t.KeyLength, 0, 0, pointer, key, right, true);
      levels.push_back(block);
      t.Root = block;
      StoreLE<uint32_t>(t.Header.data(), kMdxTagRoot, block);
      return;
    }
    const uint32_t block = levels[level];
    const int32_t count = countOf(pageOf(block));
    // Entries arrive in order, so a page with room just appends at its end.
    if (count < t.MaxKeys) {
      PutEntry(pageOf(block), item, t.KeyLength, count, count, pointer, key, right, interior);
      return;
    }
    uint32_t newBlock;
    std::vector<uint8_t>& added = allocate(newBlock);
    // Fetched after `allocate`, which may have moved the pages.
    std::vector<uint8_t>& full = pageOf(block);
    const size_t from = kPageHeader + static_cast<size_t>(count) * item;
    if (interior) std::memcpy(added.data() + kPageHeader, full.data() + from, 4);
    PutEntry(added, item, t.KeyLength, 0, 0, pointer, key, right, interior);
    // The full page's last key separates it from the new page in the level above.
    std::vector<uint8_t> separator(KeyAt(full.data(), item, count - 1), KeyAt(full.data(), item, count - 1) + keyLength);
    // Later entries of this level go to the new page.
    levels[level] = newBlock;
    // The parent gets (full page, separator), with the new page as the pointer after it.
    self(self, level + 1, block, separator.data(), newBlock);
    if (interior) {
      // The last key went up; its pointer becomes the trailing one.
      std::vector<uint8_t>& kept = pageOf(block);
      // Fetched again: the recursive call may have allocated and moved the pages.
      uint8_t* last = kept.data() + kPageHeader + static_cast<size_t>(count - 1) * item;
      std::memset(last + 4, 0, kPageSize - static_cast<size_t>(last + 4 - kept.data()));
      StoreLE<int32_t>(kept.data(), kMdxPageCount, count - 1);
    }
  };

  // Unique tags keep the first record of a key.
  fresh.reserve(list.Count() / static_cast<size_t>(t.MaxKeys) * 2 + 8);
  // Sorted keys put equals side by side, so comparing with the last kept key is enough.
  const uint8_t* previous = nullptr;
  for (uint32_t i : order) {
    const uint8_t* key = list.Key(i);
    if (unique && previous && CompareInTag(tag, previous, key) == 0) continue;
    append(append, 0, static_cast<uint32_t>(list.RecNos[i]), key, 0);
    previous = key;
  }

  // Every page at once: the new blocks are consecutive from the first free one.
  ClearCache();
  // The cache holds none of the built pages, which go straight to disk. The former root's block
  // now holds the first leaf, or the only page.
  WriteAt(int64_t{firstRoot} * kBlockSize, rootPage.data(), kPageSize, "Write FPageSize exception");
  std::vector<uint8_t> run;
  run.reserve(fresh.size() * kPageSize);
  // The fresh pages in block order, written as one stretch from firstFree's offset.
  for (const std::vector<uint8_t>& page : fresh) run.insert(run.end(), page.begin(), page.end());
  if (!run.empty())
    WriteAt(int64_t{firstFree} * kBlockSize, run.data(), static_cast<int64_t>(run.size()), "Write FPageSize exception");
  // The tag header gets the new root, block count, last page and state. The file header then gets
  // the next free block that `allocate` advanced.
  t.Header[kMdxTagState] = 2;
  t.Header[kMdxTagKeysAdded] = 1;
  WriteTagHeader(t);
  WriteHeader();
}

}  // namespace zbx
