// A production index file beside a table: several named tags, each ordering the table's records by the key of its
// expression. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/dbf_expression.h"
#include "platform/file_stream.h"

namespace zbx {

class TDBFDBase;
class TDBFIndexFile;

// Key bytes of one index entry; every key of a tag has the tag's key length.
using TIndexKey = std::vector<uint8_t>;

// The definition of a new tag: the indexed field, the tag's name and its order.
struct TIndexFieldValue {
  int32_t FieldNo = 0;
  std::string TagName;
  bool Descending = false;
};
using TIndexFieldArray = std::vector<TIndexFieldValue>;

// The keys of one tag gathered for a bulk build, in record order: key bytes side by side, each
// cut or padded with zero bytes to KeyLength (the first key of another length is remembered,
// for the formats that refuse such keys), and the record number of each.
struct TIndexKeyList {
  int32_t KeyLength = 0;
  std::vector<uint8_t> Keys;
  std::vector<int32_t> RecNos;
  size_t MismatchedLength = 0;  // the length of the first key that did not have KeyLength; 0 none
  bool HoldsNul = false;        // a key holds a 0 byte (a shorter key's padding among them)

  size_t Count() const { return RecNos.size(); }
  const uint8_t* Key(size_t i) const { return Keys.data() + i * static_cast<size_t>(KeyLength); }
  void Add(const TIndexKey& key, int32_t recNo);
};

// Paths deeper than this come only from damaged files.
constexpr int32_t kMaxIndexPathDepth = 64;

// One tree level of a position in a tag. The parent owns its child.
struct TIndexPathEntry {
  TIndexPathEntry* Parent = nullptr;
  std::unique_ptr<TIndexPathEntry> Child;
  uint32_t Page = 0;      // MDX block number or CDX node offset
  int32_t Position = 0;   // index of the current entry within the page
  bool Leaf = false;
};

// A position in a tag: an owned chain of entries from the root level to the deepest one.
// Operations take and give whole paths; the deepest entry is the leaf entry.
class TIndexPath {
public:
  TIndexPath() = default;
  TIndexPath(TIndexPath&& other) noexcept { *this = std::move(other); }
  TIndexPath& operator=(TIndexPath&& other) noexcept {
    if (this != &other) {
      Clear();
      root_ = std::move(other.root_);
      leaf_ = std::exchange(other.leaf_, nullptr);
      depth_ = std::exchange(other.depth_, 0);
      PagesEntered = std::exchange(other.PagesEntered, 0);
    }
    return *this;
  }
  ~TIndexPath() { Clear(); }

  bool IsEmpty() const { return !root_; }
  TIndexPathEntry* Root() const { return root_.get(); }
  TIndexPathEntry* Leaf() const { return leaf_; }
  int32_t Depth() const { return depth_; }
  // Adds an entry below the deepest one and answers it; a chain of kMaxIndexPathDepth
  // entries is a damaged file: raises "Index tree deeper than %d levels: %s" naming `fileName`.
  TIndexPathEntry* Push(uint32_t page, int32_t position, bool leaf, std::string_view fileName);
  // Drops the deepest entry.
  void Pop();
  // Frees every entry.
  void Clear();

  // The pages a walk along this path has stepped onto; formats bound their walks by it, so
  // that a damaged file cannot make a walk endless.
  uint32_t PagesEntered = 0;

private:
  std::unique_ptr<TIndexPathEntry> root_;
  TIndexPathEntry* leaf_ = nullptr;
  int32_t depth_ = 0;
};

// The root and the deepest entry of the chain an entry belongs to.
TIndexPathEntry* PathRoot(TIndexPathEntry* entry);
TIndexPathEntry* PathLeaf(TIndexPathEntry* entry);
// A copy of the whole chain `entry` belongs to, root to deepest entry.
TIndexPath CopyPath(const TIndexPath& path);
// Frees the path's entries; the path becomes empty.
void FreePath(TIndexPath& path);

// Byte-wise unsigned comparison of exactly n bytes: -1, 0 or 1.
inline int CompareBinaryKeys(const uint8_t* a, const uint8_t* b, int32_t n) {
  // Keys of numbers and dates are a few bytes: compared in place, without a call.
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
// Byte-wise unsigned comparison of at most n bytes; a position where both bytes are 0 ends it
// as equal. Never reads past n bytes.
int CompareStringKeys(const uint8_t* a, const uint8_t* b, int32_t n);

// The class of an index file format: its name and how its objects are made.
class TDBFIndexFileClass {
public:
  using Factory = std::unique_ptr<TDBFIndexFile> (*)(TDBFDBase& table, const std::string& fileName, bool create,
                                                     const TIndexFieldArray& tags);
  constexpr TDBFIndexFileClass(const char* name, Factory factory) : name_(name), factory_(factory) {}
  const char* ClassName() const { return name_; }
  // A new object of the class: opens the file (create false) or creates it with `tags`.
  // A class without a format of its own raises "Abstract Error".
  std::unique_ptr<TDBFIndexFile> Create(TDBFDBase& table, const std::string& fileName, bool create,
                                        const TIndexFieldArray& tags) const;

private:
  const char* name_;
  Factory factory_;
};

// The common base, which no table opens, and the classes of the MDX and CDX formats (each
// defined with its format).
const TDBFIndexFileClass& DBFIndexFileClass();
const TDBFIndexFileClass& MDXFileClass();
const TDBFIndexFileClass& CDXFileClass();

// A production index file beside a table: several named tags, each ordering the table's
// records by the key of its expression. The formats store and compare opaque key bytes; the
// table's dialect builds them. Tags are numbered from 0 in file order; record numbers are
// 1-based.
class TDBFIndexFile {
public:
  // Keeps the table (not owned) and the file name; without `create` opens the file in the
  // table's current file mode. A format creating a file calls CreateFile from its own
  // constructor.
  TDBFIndexFile(TDBFDBase& table, std::string fileName, bool create);
  virtual ~TDBFIndexFile();
  TDBFIndexFile(const TDBFIndexFile&) = delete;
  TDBFIndexFile& operator=(const TDBFIndexFile&) = delete;

  virtual int CompareKeys(const uint8_t* a, const uint8_t* b, char keyType, int32_t length) = 0;
  virtual void SeekBlock(uint32_t page) = 0;
  virtual std::vector<uint8_t> ReadPage(uint32_t page) = 0;
  virtual void WritePage(uint32_t page, const std::vector<uint8_t>& bytes) = 0;
  virtual void CreateFile(const TIndexFieldArray& tags) = 0;
  // Reads the header and every tag (formats load their tag expressions with LoadTagExpression).
  virtual void Open() = 0;
  // Frees the stream and the parsed tag expressions.
  virtual void Close();
  // Reads the header and tags again, dropping every page kept in memory: the file was put back
  // as it was under them (deferred writes discarded).
  virtual void Reload() { Open(); }
  // Reload for a file found with the stamp this object left it with: what this object learnt
  // of its soundness still holds.
  virtual void ReloadAsLeft() { Reload(); }
  // The table lets go of its files: other programs may write this one until it is taken again,
  // so what this object learnt of its soundness holds for the file as it is now alone.
  virtual void LetGo() {}
  // Empties every tag.
  virtual void Reset() = 0;
  virtual int32_t IndexOfTag(std::string_view name) = 0;
  virtual int32_t GetTagCount() = 0;
  virtual std::string GetTagName(int32_t tag) = 0;
  virtual bool CanSeek(int32_t tag) { return false; }
  // Whether the tag has no FOR condition or unique mark of its own (whatever its key's type): a
  // tag of one field such as CREATE INDEX makes.
  virtual bool HasNoConditionOfItsOwn(int32_t tag) { return CanSeek(tag); }
  virtual bool IsDescending(int32_t tag) { return false; }
  virtual bool IsUnique(int32_t tag) { return false; }
  virtual char GetKeyType(int32_t tag) = 0;
  virtual void SetKeyType(int32_t tag, char keyType) = 0;
  virtual int32_t GetKeyLength(int32_t tag) = 0;
  virtual bool IsNullableKey(int32_t tag) { return false; }
  // Every tag's expression text, in tag order.
  virtual void GetTagExpressions(std::vector<std::string>& list) = 0;
  // Adds a tag over one field (the field's name when `tagName` is empty). A name longer than the
  // file's tag names hold raises "Index name %s is longer than the %d bytes an index tag name holds".
  virtual void AddTag(int32_t fieldNo, std::string_view tagName, std::string_view expression, bool descending) = 0;
  virtual void DropTag(std::string_view tagName) = 0;
  virtual bool Next(TIndexPath& path, int32_t tag) = 0;
  virtual bool Prior(TIndexPath& path, int32_t tag) = 0;
  virtual TIndexPath First(int32_t tag) = 0;
  virtual TIndexPath Last(int32_t tag) = 0;
  // The path at the first key >= key; `found` tells whether it is equal.
  virtual TIndexPath Seek(int32_t tag, const TIndexKey& key, bool& found) = 0;
  // The path at the last key equal to key (or as Seek).
  virtual TIndexPath SeekLast(int32_t tag, const TIndexKey& key, bool& found) = 0;
  // A new path at the last key equal to key, from `path`, which stays as it is.
  virtual TIndexPath SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) = 0;
  // The record numbers from `from` to `to`.
  virtual void CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                              std::vector<int32_t>& records) = 0;
  // The record numbers of the keys equal to `key`, in tag order: Seek, SkipEqual and
  // CollectRecords; a format may walk its leaves once instead.
  virtual void CollectEqualRecords(int32_t tag, const TIndexKey& key, std::vector<int32_t>& records);
  virtual std::vector<int32_t>& CheckLeafChain(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                                               std::vector<int32_t>& list) {
    return list;
  }
  // Descends from `page` below the deepest entry of `path` to the leaf for key (every key
  // compares equal when key is null); answers the leaf entry.
  virtual TIndexPathEntry* FindPath(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key,
                                    bool& found) = 0;
  virtual void InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) = 0;
  // Fills an emptied tag (after Reset) with the keys of `list`, given in record order. The result
  // reads back as InsertKey of each key in that order gives it; a format may sort the keys once
  // and write its pages bottom-up. This one inserts them one by one.
  virtual void BuildTag(int32_t tag, const TIndexKeyList& list);
  // Removes the record's entry: the one under `key`, or, without a key, wherever it lies.
  // Answers whether an entry was removed.
  virtual bool DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) = 0;
  // The entry a path stands on: its key bytes into `key` and its record number; false when
  // the path stands on no entry (or the format cannot tell).
  virtual bool GetEntry(const TIndexPath& /*path*/, int32_t /*tag*/, TIndexKey& /*key*/, int32_t& /*recNo*/) { return false; }

  // Runs `undo`, which puts the tags back as they were before a change that failed afterwards,
  // also where damage seen in between refuses other changes (see TakingBack).
  void TakeBack(const std::function<void()>& undo);

  // Whether some tag has this name, letter case ignored.
  bool TagExists(std::string_view name);
  // Raises "Index name %s is longer than the %d bytes an index tag name holds" for a name whose
  // bytes (upper case, in the table's code page) exceed `limit`: cut, it would name another tag.
  static void CheckTagNameLength(TDBFDBase& table, std::string_view name, int32_t limit);
  // The tag's FOR condition, parsed on first use; null when the tag has none. A condition the
  // module cannot read raises an error naming the tag: such a tag is never keyed.
  virtual TDBFExpression* GetForCondition(int32_t /*tag*/) { return nullptr; }
  // The parsed expression of a tag (null when it has none, or one the module does not understand).
  TDBFExpression* GetTagExpression(int32_t tag) const;
  // Raises "Key expression of index X (text): why" for a tag whose key expression the module does
  // not understand (see LoadTagExpression): such a tag is never keyed.
  void CheckKeyExpression(int32_t tag);
  // The key expression of a tag as the file stores it.
  const std::string& GetTagExpressionText(int32_t tag) const;
  // Puts the tag in front of an error raised while its key was built for the table's current
  // record: "Key expression of index X (text) in <file> cannot be computed for record N: why"; the
  // error's class stays. An error of the files (EOSError) or of a table another program altered
  // (EColumnsChanged) is left as it is.
  void NameTagInKeyError(int32_t tag, Exception& error);
  // The field's name when a tag's expression is one field, else empty.
  std::string GetTagFieldName(int32_t tag) const;
  // Parses a key expression or a FOR condition, one reading for both, in the syntax of the
  // table's dialect (TDBFExpressionSyntax); every name must be a field of the table, written alone
  // or through the table's own alias (ALIAS.NAME, ALIAS->NAME: it becomes NAME), else it raises "X
  // is no field of the table". It raises as well for a call not computed as the xBase programs
  // compute it (STRIPF(), FSIZE(), TRANSFORM() with a picture), a CTOD text in another order than
  // month/day/year, and operands of kinds the programs refuse together (EDBFOperandKinds, found
  // over a sample value of each field: that evaluation leaves the root's ResultType the kind of
  // the result, 0 where it fails otherwise). A single field is bound to the table's field and the
  // tree is normalised. Null for a text of nothing but blanks.
  std::unique_ptr<TDBFExpression> ParseKeyExpression(std::string_view text) const;
  void ClearTagExpressions() {
    tagExpressions_.clear();
    tagTexts_.clear();
    keyRefusals_.clear();
  }
  int32_t GetTagExpressionCount() const { return static_cast<int32_t>(tagExpressions_.size()); }

  TDBFDBase& GetTable() const { return table_; }
  const std::string& GetFileName() const { return fileName_; }
  uint32_t GetPageUnit() const { return pageUnit_; }
  platform::FileStream* GetStream() const { return stream_.get(); }

protected:
  // Parses a tag's stored expression and appends it to the tag list. An expression that
  // ParseKeyExpression refuses, or an empty one, is appended as none: the tag answers no search,
  // and CheckKeyExpression raises why.
  void LoadTagExpression(std::string_view text);
  void SetStream(std::unique_ptr<platform::FileStream> stream) { stream_ = std::move(stream); }
  // Whether a failed change is taking its keys back (TakeBack).
  bool TakingBack() const { return takingBack_; }

private:
  TDBFDBase& table_;
  uint32_t pageUnit_ = 512;
  std::string fileName_;
  std::unique_ptr<platform::FileStream> stream_;
  std::vector<std::unique_ptr<TDBFExpression>> tagExpressions_;
  std::vector<std::string> tagTexts_;     // per tag: its key expression as stored
  std::vector<std::string> keyRefusals_;  // per tag: why its key expression is not understood, or empty
  bool takingBack_ = false;
};

}  // namespace zbx
