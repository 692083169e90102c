// The multiple-index file of the dBase IV, V and VII dialects, made through the index-file registry
// (dbf_index_file.h) for the dBase tables (dbf_dbase_tables.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_index_file.h"

namespace zbx {

// The on-disk layout of a multiple-index file (offsets in bytes, multi-byte values little-endian).
// The file header, block 0:
constexpr size_t kMdxHeaderVersion = 0;        // 2 (dBase IV and V) or 3 (dBase VII)
constexpr size_t kMdxHeaderCreated = 1;        // year from 1900, month, day
constexpr size_t kMdxHeaderDataFile = 4;       // the table's name, at most 8 bytes
constexpr size_t kMdxHeaderDataFileSize = 8;
constexpr size_t kMdxHeaderPageBlocks = 20;    // uint16: blocks per page
constexpr size_t kMdxHeaderPageSize = 22;      // uint16: bytes per page
constexpr size_t kMdxHeaderProduction = 24;    // 1: the table's production index
constexpr size_t kMdxHeaderEntryCount = 25;    // entries in the tag table
constexpr size_t kMdxHeaderEntryLength = 26;   // bytes per tag table entry
constexpr size_t kMdxHeaderTagCount = 28;      // uint16
constexpr size_t kMdxHeaderLanguage = 31;      // the table's code-page byte
constexpr size_t kMdxHeaderNextFree = 32;      // uint32: the first unused block
constexpr size_t kMdxHeaderFreeList = 36;      // 8 bytes, zero (pages are never freed)
constexpr size_t kMdxHeaderUpdated = 44;       // year from 1900, month, day
// A tag table entry, from block 1 (entry 0 is the table's own): the tag header's block, the
// tag's name (11 bytes; 33 in version 3), then the fields from the tail on.
constexpr size_t kMdxEntryHeaderBlock = 0;     // uint32
constexpr size_t kMdxEntryName = 4;
constexpr size_t kMdxEntryTailV2 = 15;
constexpr size_t kMdxEntryTailV3 = 37;
constexpr size_t kMdxTailKeyFormat = 0;        // 0x10
constexpr size_t kMdxTailRightThread = 2;
constexpr size_t kMdxTailReserved = 4;         // 2
constexpr size_t kMdxTailKeyType = 5;          // the key type letter
// A tag header, at the block its entry names:
constexpr size_t kMdxTagRoot = 0;              // uint32: the root page's block
constexpr size_t kMdxTagBlocks = 4;            // uint32: blocks the tag's pages take
constexpr size_t kMdxTagKeyFormat = 8;         // 0x10
constexpr size_t kMdxTagKeyType = 9;
constexpr size_t kMdxTagLanguage = 10;         // version 2: the code-page byte
constexpr size_t kMdxTagKeyLength = 12;        // uint16
constexpr size_t kMdxTagMaxKeys = 14;          // uint16: items per page
constexpr size_t kMdxTagItemLength = 18;       // uint16: a page pointer and the key
constexpr size_t kMdxTagState = 20;            // 1 as built, 2 once keys were added
constexpr size_t kMdxTagExpression = 24;       // kExpressionWidth bytes
constexpr size_t kMdxTagExpressionEnd = 244;   // the expression's field: its text and a zero
constexpr size_t kMdxTagKeysAdded = 246;       // 1 once keys were added
constexpr size_t kMdxTagFirstPage = 248;       // uint32
constexpr size_t kMdxTagLastPage = 252;        // uint32: the page added last
constexpr size_t kMdxTagUpdated = 257;         // year from 1900, month, day
// The rest of the header page (to kPageSize) holds nothing of this layout: this module keeps it
// as it finds it and writes zeros there.
// A page: the key count (int32) and the previous page of the tag (uint32), then the items,
// each a pointer (uint32: a record number in a leaf, a child page's block above) and the key;
// an interior page ends with one more pointer.
constexpr size_t kMdxPageCount = 0;
constexpr size_t kMdxPagePrevious = 4;
constexpr size_t kMdxPageItems = 8;
constexpr size_t kMdxItemKey = 4;

// The multiple-index file of the dBase IV, V and VII dialects: up to 48 tags, each a B-tree
// of fixed-length keys in 1024-byte pages (two 512-byte blocks) behind a header area of 4
// blocks (version 2, dBase IV and V) or 6 blocks (version 3, dBase VII).
//
// Every count and pointer read from the file is checked before use: tag counts, key
// lengths, key counts of pages, child blocks (inside the header area or past the end of the
// file), tree depth and cycles on a path give an error, never a read past a buffer or an
// endless walk. Pages are never freed or reused.
class TMDXFile : public TDBFIndexFile {
public:
  static constexpr uint32_t kBlockSize = 512;
  static constexpr uint32_t kPageSize = 1024;
  static constexpr int32_t kHeaderSize = 47;
  static constexpr int32_t kTagHeaderSize = 260;
  static constexpr int32_t kMaxTags = 48;
  static constexpr int32_t kExpressionWidth = 219;

  // Opens `fileName` in the table's current file mode, or creates it with `tags`.
  TMDXFile(TDBFDBase& table, const std::string& fileName, bool create, const TIndexFieldArray& tags);
  ~TMDXFile() override;

  int CompareKeys(const uint8_t* a, const uint8_t* b, char keyType, int32_t length) override;
  void SeekBlock(uint32_t block) override;
  std::vector<uint8_t> ReadPage(uint32_t block) override;
  void WritePage(uint32_t block, const std::vector<uint8_t>& page) override;
  void CreateFile(const TIndexFieldArray& tags) override;
  void Open() override;
  void Close() override;
  void Reset() override;
  int32_t IndexOfTag(std::string_view name) override;
  int32_t GetTagCount() override { return static_cast<int32_t>(tags_.size()); }
  std::string GetTagName(int32_t tag) override;
  // A unique tag lists one record per distinct key, a tag with a condition only some records:
  // neither answers searches.
  bool CanSeek(int32_t tag) override { return !IsUnique(tag) && Tag(tag).TextOffset < 0; }
  bool IsDescending(int32_t tag) override { return (Tag(tag).Format() & 0x08) != 0; }
  bool IsUnique(int32_t tag) override { return (Tag(tag).Format() & 0x40) != 0; }
  char GetKeyType(int32_t tag) override { return Tag(tag).KeyType; }
  void SetKeyType(int32_t tag, char keyType) override { Tag(tag).KeyType = keyType; }
  int32_t GetKeyLength(int32_t tag) override { return Tag(tag).KeyLength; }
  void GetTagExpressions(std::vector<std::string>& list) override;
  // No FOR condition of a tag is read. A tag whose header page holds text where this layout has
  // none (past its key expression's end in its field, or after the header fields), where
  // another program keeps the tag's FOR condition, raises "FOR condition of index %s cannot be
  // read ..." naming it: it is never keyed. Other tags have none (null).
  TDBFExpression* GetForCondition(int32_t tag) override;
  // A name holds up to 10 bytes (32 in dBase VII's files); a descending tag keeps its keys in
  // descending order.
  void AddTag(int32_t fieldNo, std::string_view tagName, std::string_view expression, bool descending) override;
  void DropTag(std::string_view tagName) override;
  bool Next(TIndexPath& path, int32_t tag) override;
  bool Prior(TIndexPath& path, int32_t tag) override;
  TIndexPath First(int32_t tag) override;
  TIndexPath Last(int32_t tag) override;
  // The path at the first key >= key in tag order, past empty leaves; when every key is
  // smaller it stands past the last entry of the last leaf.
  TIndexPath Seek(int32_t tag, const TIndexKey& key, bool& found) override;
  TIndexPath SeekLast(int32_t tag, const TIndexKey& key, bool& found) override;
  TIndexPath SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) override;
  void CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                      std::vector<int32_t>& records) override;
  // Walks the leaves from `from` to the page of `to` and lists every page met twice.
  std::vector<int32_t>& CheckLeafChain(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                                       std::vector<int32_t>& list) override;
  TIndexPathEntry* FindPath(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key,
                            bool& found) override;
  // Equal keys are kept in record-number order; a unique tag keeps the first record of a key.
  void InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) override;
  // With a key: found where record-number order puts it, else (a file whose equal keys another
  // program put in another order) among every entry of the key.
  bool DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) override;
  // Sorts the keys once (equal keys in record order, one record per key in a unique tag) and
  // lays the pages out in memory exactly as InsertKey of the sorted keys would (full pages,
  // each new page at the next free block), then writes them at once.
  void BuildTag(int32_t tag, const TIndexKeyList& list) override;

  bool GetEntry(const TIndexPath& path, int32_t tag, TIndexKey& key, int32_t& recNo) override;
  int32_t GetVersion() const { return version_; }
  std::span<const uint8_t> GetHeader() const { return std::span<const uint8_t>(header_).first(kHeaderSize); }

private:
  // One tag: its table entry and its header page image with the values read from them. The
  // header fields take the page's first kTagHeaderSize bytes; the rest is kept as read.
  struct TTag {
    std::array<uint8_t, 43> Entry{};
    std::array<uint8_t, kPageSize> Header{};
    int32_t TextOffset = -1;  // the first byte of text in the header page outside the layout; -1 none
    uint32_t HeaderBlock = 0;
    uint32_t Root = 0;
    int32_t KeyLength = 0;
    int32_t ItemLength = 0;
    int32_t MaxKeys = 0;
    char KeyType = 0;
    uint8_t Format() const { return Header[kMdxTagKeyFormat]; }
  };
  // A page in the cache; valid until the next read.
  struct TPageView {
    const uint8_t* Bytes;
    int32_t Count;
    bool Leaf;
  };

  TTag& Tag(int32_t tag);
  int32_t EntryLength() const { return version_ == 3 ? 43 : 32; }
  uint32_t HeaderBlocks() const { return version_ == 3 ? 6 : 4; }
  int32_t NameWidth() const { return version_ == 3 ? 33 : 11; }
  size_t EntryTail() const { return version_ == 3 ? kMdxEntryTailV3 : kMdxEntryTailV2; }
  int32_t TagCapacity() const { return version_ == 3 ? kMaxTags : kMaxTags - 1; }
  uint32_t NextFreeBlock() const;
  void SetNextFreeBlock(uint32_t block);

  void OpenStream();
  void ReadAt(int64_t position, uint8_t* buffer, int64_t count, const char* error);
  void WriteAt(int64_t position, const uint8_t* buffer, int64_t count, const char* error);
  void WriteHeader();
  void WriteTagHeader(const TTag& tag);
  void WriteTagEntry(int32_t index, const TTag& tag);
  // The tag's key bytes for comparisons: `key` cut or padded with zeros to the key length.
  const uint8_t* KeyBuffer(int32_t tag, const TIndexKey& key);
  // A page of the tag, read through the cache and checked.
  TPageView TagPage(uint32_t block, const TTag& tag);
  const uint8_t* CachedPage(uint32_t block);
  void ClearCache();
  // Compares an entry's key with a search key in tag order (descending tags reversed); every
  // key is equal to a null search key.
  int CompareInTag(int32_t tag, const uint8_t* entryKey, const uint8_t* key);
  // Adds an entry for `page` below the deepest one; a page already on the path is a cycle.
  TIndexPathEntry* PushPage(TIndexPath& path, uint32_t page);
  // Moves to the next or previous entry across leaves, past empty ones; the path is left as
  // it was when there is none.
  bool Step(TIndexPath& path, int32_t tag, bool forward);
  // Descends from the deepest entry to a leaf, at the first or the last position of each page.
  void Descend(TIndexPath& path, const TTag& tag, bool first);
  // Compares an entry (key, record number) with (key, recNo) in tag order, equal keys by
  // record number.
  int CompareEntry(int32_t tag, const uint8_t* entryKey, uint32_t entryRecNo, const uint8_t* key, uint32_t recNo);
  // Compares the last entry below `page` (on its rightmost leaf) with (key, recNo); -1 when
  // that leaf is empty.
  int CompareLastBelow(uint32_t page, int32_t tag, const uint8_t* key, uint32_t recNo);
  // Descends to the leaf position of the first entry at or after (key, recNo), equal keys by
  // record number: where such an entry is inserted or found. Separators equal to the key are
  // told apart by the last entry below each (a binary search), so a run of equal keys costs
  // what one key costs. Answers the leaf entry; its position may be the leaf's end.
  TIndexPathEntry* FindEntryPath(TIndexPath& path, int32_t tag, const uint8_t* key, uint32_t recNo);
  // The pages a walk may meet before it must have met one twice.
  int64_t PageLimit() const;
  // The block new pages start at: the end of the file, checked against the header's next free
  // block.
  uint32_t CheckedNextFreeBlock();
  // A new page of the tag at the end of the file (`block`), chained after its last page; nothing is
  // written or counted yet.
  std::vector<uint8_t> AllocatePage(const TTag& tag, uint32_t& block);
  // Writes a page AllocatePage gave, then the tag's header (its page count and last page, and its
  // root where `root`) and the file's header: no header points to a page the file does not hold.
  void WriteNewPage(TTag& tag, uint32_t block, const std::vector<uint8_t>& page, bool root);
  void InsertEntry(TIndexPathEntry* entry, TTag& tag, uint32_t pointer, uint32_t right, const uint8_t* key);
  void RemoveEntry(const TIndexPathEntry& leaf, const TTag& tag);
  // Calls visit(leaf entry, pointer) for every entry from the one `at` stands on up to the
  // entry `end` stands on (to the end of the tag without one), until it answers true.
  template <class Visit>
  bool VisitEntries(TIndexPath& at, const TIndexPathEntry* end, int32_t tag, Visit visit);
  // Finds the entry of `recNo` from `from` up to the entry `to` stands on (to the end of the
  // tag without one) and removes it.
  bool RemoveRecord(TIndexPath& from, const TIndexPath* to, int32_t tag, int32_t recNo);
  void Today(uint8_t* date) const;
  // The language-driver byte of the table's code page.
  uint8_t LanguageByte() const;

  int32_t version_ = 2;
  std::array<uint8_t, kHeaderSize + 1> header_{};
  std::vector<TTag> tags_;
  std::vector<uint8_t> keyBuffer_;
  std::vector<uint8_t> scratch_;
  bool cacheEnabled_ = true;
  struct TCacheSlot {
    uint32_t Block = 0;
    std::array<uint8_t, kPageSize> Bytes;
  };
  std::vector<TCacheSlot> cache_;
};

}  // namespace zbx
