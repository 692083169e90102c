// The compound index file of the FoxPro family. Used by cdx_keys.cpp.
#pragma once
#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dbf/cdx_node.h"
#include "dbf/dbf_index_file.h"

namespace zbx {

// What the file keeps of one tag.
struct TCDXIndexInfo {
  std::string Name;           // trimmed
  std::string Expression;     // as stored
  std::string ForExpression;  // empty: none
  char KeyType = 0;           // 0 until known
  bool Searchable = false;    // the expression is one field of the table
  bool Descending = false;
  uint32_t Root = 0;
  uint32_t HeaderOffset = 0;
  int32_t KeyLength = 0;
  int32_t EntryLength = 0;  // key length + 8
  uint8_t Options = 0;
  bool Nullable = false;  // keys start with a null-marker byte
};
using TCDXIndexInfoArray = std::vector<TCDXIndexInfo>;

// The compound index file of the FoxPro family: a tag directory and any number of tags, each a
// B-tree of 512-byte nodes with compressed leaves. Tag -1 is the directory (key length 10,
// type C, unique), whose keys are the tag names padded with blanks and whose record numbers are
// the offsets of the tags' headers.
//
// Every offset, count and bit width read from the file is checked before use; walks are
// bounded (a tree deeper than 64 levels, or a walk entering more nodes than the file holds,
// is an error). A damaged file raises "Index file %s is damaged at %d: %s"; once any damage is
// seen, the file refuses every change until REINDEX empties and rebuilds it.
class TCDXFile : public TDBFIndexFile {
public:
  TCDXFile(TDBFDBase& table, std::string fileName, bool create, const TIndexFieldArray& tags);
  ~TCDXFile() override;

  int CompareKeys(const uint8_t* a, const uint8_t* b, char keyType, int32_t length) override;
  void SeekBlock(uint32_t page) override;
  std::vector<uint8_t> ReadPage(uint32_t page) override;
  void WritePage(uint32_t page, const std::vector<uint8_t>& bytes) override;
  void CreateFile(const TIndexFieldArray& tags) override;
  // Reads the directory (every node of it) and every tag's header.
  void Open() override;
  void Close() override;
  void Reload() override;
  // Reads the directory header, the directory's nodes and the tag headers the last load read in
  // one read: as they were, the tags stay (the pages kept are dropped, and the pointers are checked
  // again unless the file still has the stamp noted as sound); else the tags are loaded from what
  // it read.
  void ReloadAsLeft() override;
  void LetGo() override;
  // Empties every tag and cuts the file behind the directory, the headers and the roots.
  void Reset() override;
  int32_t IndexOfTag(std::string_view name) override;
  int32_t GetTagCount() override { return static_cast<int32_t>(tags_.size()); }
  std::string GetTagName(int32_t tag) override;
  // A tag with a FOR condition or the unique mark never answers searches.
  bool CanSeek(int32_t tag) override;
  bool HasNoConditionOfItsOwn(int32_t tag) override;
  bool IsDescending(int32_t tag) override;
  bool IsUnique(int32_t tag) override;
  char GetKeyType(int32_t tag) override;
  void SetKeyType(int32_t tag, char keyType) override;
  int32_t GetKeyLength(int32_t tag) override;
  bool IsNullableKey(int32_t tag) override;
  void GetTagExpressions(std::vector<std::string>& list) override;
  // Adds a tag over one field; its name (the field's when empty) holds up to 10 bytes. A
  // descending tag keeps its keys in ascending order, as the FoxPro programs keep them; its
  // header marks the order.
  void AddTag(int32_t fieldNo, std::string_view tagName, std::string_view expression, bool descending) override;
  void DropTag(std::string_view tagName) override;
  bool Next(TIndexPath& path, int32_t tag) override;
  bool Prior(TIndexPath& path, int32_t tag) override;
  TIndexPath First(int32_t tag) override;
  TIndexPath Last(int32_t tag) override;
  TIndexPath Seek(int32_t tag, const TIndexKey& key, bool& found) override;
  TIndexPath SeekLast(int32_t tag, const TIndexKey& key, bool& found) override;
  TIndexPath SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) override;
  void CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                      std::vector<int32_t>& records) override;
  // From the first equal key on, leaf entry after leaf entry while the keys stay equal.
  void CollectEqualRecords(int32_t tag, const TIndexKey& key, std::vector<int32_t>& records) override;
  TIndexPathEntry* FindPath(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key,
                            bool& found) override;
  // Adds the record's key among the keys equal to it by record number; a unique tag that
  // holds the key already is left as it is.
  void InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) override;
  bool DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) override;
  // Sorts the keys once (equal keys by record number, one record per key in a unique tag),
  // packs full leaves, then the interior levels above them, and writes every node at once: the
  // top node at the tag's root offset, the others at the end of the file. Keys that fit one
  // leaf give the bytes InsertKey gives.
  void BuildTag(int32_t tag, const TIndexKeyList& list) override;

  // ---- CDX specifics ----
  const TCDXIndexInfo& GetTagInfo(int32_t tag) const { return tags_.at(static_cast<size_t>(tag)); }
  // The tag's FOR condition, parsed strictly on first use; null when the tag has none. A
  // condition that does not parse raises an error naming the tag.
  TDBFExpression* GetForCondition(int32_t tag) override;
  // The entry at a path's leaf: its key and record number; false when the path stands past
  // the keys of its node.
  bool GetEntry(const TIndexPath& path, int32_t tag, TIndexKey& key, int32_t& recNo) override;

  // The class reference's factory.
  static std::unique_ptr<TDBFIndexFile> Make(TDBFDBase& table, const std::string& fileName, bool create,
                                             const TIndexFieldArray& tags);

private:
  using TNodeRef = std::shared_ptr<const TCDXNode>;

  // ---- tags ----
  int32_t TagKeyLength(int32_t tag) const;
  char TagKeyType(int32_t tag) const;
  uint32_t NodeOffset(int32_t tag, uint32_t offset) const;
  void CheckTag(int32_t tag) const;
  // Reads the directory and the tag headers into the tag information; bytes of the file from its
  // start that `start` holds are taken from it instead of read.
  void LoadTags(const std::vector<uint8_t>* start = nullptr);
  // During LoadTags: `count` bytes at `offset`, from the start given or read, noted as loaded.
  void ReadLoading(uint32_t offset, uint8_t* out, int32_t count);
  // Every node of the directory, in no particular order.
  std::vector<uint32_t> DirectoryNodes();
  // The directory key of a name: upper case, encoded, cut to 10 bytes, padded with blanks.
  TIndexKey DirectoryKey(std::string_view name) const;

  // ---- nodes ----
  [[noreturn]] void RaiseDamaged(uint32_t offset, const std::string& reason) const;
  TNodeRef GetNode(int32_t tag, uint32_t offset);
  // Writes a node at an offset (the end of the file appends it); false when it does not fit.
  bool TryPutNode(uint32_t offset, const TCDXNode& node);
  bool TryPutNode(uint32_t offset, TCDXNode&& node);
  void PutNode(uint32_t offset, const TCDXNode& node);
  // The end of the file, as a node offset.
  uint32_t FileEnd() const;
  void WriteEmptyRoot(int32_t keyLength, uint32_t offset);

  // ---- tree ----
  // Moves the entry one key on (dir 1) or back (dir -1), across siblings through the parent.
  bool Step(TIndexPath& path, TIndexPathEntry* entry, int32_t tag, int dir);
  // Moves a leaf standing past its keys onto the next key, when there is one.
  void SettleForward(TIndexPath& path, int32_t tag);
  void SettleBackward(TIndexPath& path, int32_t tag);
  TIndexPath Edge(int32_t tag, bool last);
  void CountPage(TIndexPath& path);
  bool EqualAt(int32_t tag, const TIndexPath& path, const TIndexKey* key);
  // FindPath; with a record number, keys equal to `key` are ordered by their record numbers.
  TIndexPathEntry* Descend(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key, int32_t recNo,
                           bool& found);
  // Writes a node changed at `entry`: in place when it fits, else split in two.
  void StoreNode(TIndexPathEntry* entry, int32_t tag, TCDXNode& node, int32_t preferredSplit, bool lastChanged);
  void ReplaceEntry(TIndexPathEntry* entry, int32_t tag, int32_t index, const std::vector<uint8_t>& value);
  void InsertEntry(TIndexPathEntry* entry, int32_t tag, const std::vector<uint8_t>& value);
  // InsertEntry's way for a new last entry of the leaf page last built, held by the cache alone:
  // the cached node and the page take the entry without a rebuild. False where it does not apply.
  bool AppendInPlace(TIndexPathEntry* entry, int32_t tag, const std::vector<uint8_t>& value);
  void WriteNodeBytes(uint32_t page, const uint8_t* bytes);
  void RemoveEntry(TIndexPathEntry* entry, int32_t tag);
  void SetSibling(int32_t tag, uint32_t offset, bool right, uint32_t value);
  // Reads every node of a tag above its leaves once, so that no pointer of the tag reaches past
  // the end of the file (a torn copy), where the file's new nodes go.
  void CheckTagPointers(int32_t tag);
  // Before any change: refuses once damage was seen in the file (until Reset empties it), except
  // while a failed change takes its keys back; the first change checks the pointers of every tag.
  void CheckBeforeWrite();
  // Notes the file as sound (every tag's pointers checked, no damage seen) with its stamp, so
  // that opened again unchanged it is not checked again; forgets it once damage was seen. Only
  // while the file is held as checked: from LetGo until the next check, nothing is noted.
  void RememberSoundness() noexcept;
  // Raises when a node its parents place first (last) of its level has a left (right) sibling.
  void CheckEdgeNode(uint32_t offset, const TCDXNode& node, bool leftmost, bool rightmost) const;

  std::vector<uint8_t> header_;  // the directory header, 1024 bytes
  // What the last LoadTags read (the directory header, the directory's nodes, the tag headers), by
  // offset, and the load under way: the start of the file it takes bytes from, and whether it took a
  // node from the cache (then what it read is not all it used).
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> loaded_;
  bool loading_ = false;
  bool loadedWhole_ = false;
  bool loadHitCache_ = false;
  const std::vector<uint8_t>* loadingStart_ = nullptr;
  std::vector<uint8_t> reloadStart_;  // ReloadAsLeft's read of the start of the file, kept for the next
  std::unordered_set<int32_t> pointersChecked_;  // tags CheckTagPointers found sound
  mutable std::string damage_;                   // the first damage seen; empty: none
  bool allPointersChecked_ = false;
  TCDXIndexInfoArray tags_;
  std::vector<std::unique_ptr<TDBFExpression>> forConditions_;
  // Nodes read or written, by offset, up to a budget of bytes (their entries and pages; then all
  // dropped at once): a tag of a few thousand nodes stays whole between searches.
  struct TNodeCache {
    // A cached node with the page it was read from or written as, where known (HasImage). A reload
    // within the grain of the file's times (ReloadAsLeft) keeps the nodes that have one as suspects:
    // the next read of such a page that finds these very bytes takes the node again instead of
    // decompressing it (the page is read again all the same: another program may have written it).
    using TImage = std::array<uint8_t, kCDXNodeSize>;
    struct TEntry {
      TNodeRef Node;
      bool HasImage = false;
      TImage Image;
    };
    std::unordered_map<uint32_t, TEntry> Nodes;
    std::unordered_map<uint32_t, TEntry> Suspects;
    size_t Bytes = 0;
    // The nodes last found, by offset: a search walks the same few from the root again and again.
    static constexpr size_t kRecentSlots = 32;
    std::array<std::pair<uint32_t, const TNodeRef*>, kRecentSlots> Recent{};
    const TNodeRef* Find(uint32_t offset) {
      auto& slot = Recent[(offset / kCDXNodeSize) % kRecentSlots];
      if (slot.second != nullptr && slot.first == offset) return slot.second;
      const auto it = Nodes.find(offset);
      if (it == Nodes.end()) return nullptr;
      slot = {offset, &it->second.Node};
      return slot.second;
    }
    // `image`: the page the node was read from or written as (nullptr: not known).
    void Put(uint32_t offset, TNodeRef node, const uint8_t* image);
    void Erase(uint32_t offset);
    // The page of a cached node as a change in place wrote it; DropImage before any write of a page.
    void SetImage(uint32_t offset, const uint8_t* image);
    void DropImage(uint32_t offset);
    void Suspect();
    // The suspect node of `offset` where its page holds `page` now (then cached again), else nullptr.
    TNodeRef Confirm(uint32_t offset, const uint8_t* page);
    // The file's size when last looked at: nodes inside it need no look at the file.
    int64_t FileSize = -1;
    // The leaf page last built and written at BuiltLeaf (0: none): a key appended to it writes
    // only the new entry.
    uint32_t BuiltLeaf = 0;
    std::array<uint8_t, kCDXNodeSize> BuiltPage{};
    void Clear() {
      Nodes.clear();
      Suspects.clear();
      Recent.fill({0, nullptr});
      Bytes = 0;
      FileSize = -1;
      BuiltLeaf = 0;
    }
  };
  TNodeCache cache_;
};

}  // namespace zbx
