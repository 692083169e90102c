// The code of cdx_file.h: the compound index file of the FoxPro family. Used by cdx_keys.cpp.
#include "dbf/cdx_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_variant.h"
#include "foundation/byte_order.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

// The directory header fills the file's first kHeaderSize bytes, so CreateFile writes the
// directory's root right after it and GetNode refuses any node offset below it; each tag header
// added by AddTag also takes this many bytes, with the tag's root right behind it.
constexpr int32_t kHeaderSize = 1024;  // the directory header and each tag header
// A tag header (the directory's too), little-endian: the root node's offset, the key length,
// the options, the sort order and the lengths of the key and FOR texts, which follow from
// kExpressionOffset on, each zero-terminated.
constexpr size_t kTagRoot = 0;               // uint32
// LoadTags rejects a stored value outside 1 to kCDXMaxKeyLength; an entry's working length is this
// plus 8.
constexpr size_t kTagKeyLength = 12;         // uint16
constexpr size_t kTagOptions = 14;
// Written as 1 by CreateFile and AddTag; nothing here reads it back.
constexpr size_t kTagSignature = 15;         // 1
// LoadTags takes any nonzero value as descending; AddTag writes 1 or 0.
constexpr size_t kTagDescending = 502;       // uint16
// The length counts the terminator, so 1 stands for an empty text: an expression "NAME" is stored
// with length 5. LoadTags reads the text only when the length is above 1.
constexpr size_t kTagKeyTextLength = 504;    // uint16, with the terminator
constexpr size_t kTagForTextLength = 506;    // uint16, with the terminator
// AddTag writes the same value as the key text length; LoadTags does not read it.
constexpr size_t kTagExpressionLength = 510; // uint16
// The key text and the FOR text share the header's bytes from here to kHeaderSize; LoadTags raises
// damage where their two lengths add up past that end.
constexpr int32_t kExpressionOffset = 512;
// Written only into the directory's own header. IsUnique answers true for the directory (tag -1)
// without reading any options byte.
constexpr uint8_t kDirectoryOptions = 0xE0;
// Directory keys are tag names, upper-cased and padded with blanks to this many bytes
// (DirectoryKey); CheckTagNameLength bounds new names against it.
constexpr int32_t kDirectoryKeyLength = 10;
constexpr char kDirectoryKeyType = 'C';
// The budget for TNodeCache::Put and Confirm, counted as each node's entry bytes plus one page
// image; going over it empties the whole cache instead of evicting one node.
constexpr size_t kNodeCacheBytes = 8 << 20;
// Options byte of a tag created by AddTag. IsUnique masks it with kUniqueOptions, and 0x60 & 0x05
// is 0, so such a tag is never unique.
constexpr uint8_t kNewTagOptions = 0x60;
constexpr uint8_t kUniqueOptions = 0x05;

// Names and expressions without their trailing blanks and NULs.
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  // Stops at the first byte that is neither a blank nor a NUL, so "AB \0\0" becomes "AB" and a
  // text of nothing but blanks becomes empty.
  return text;
}

// A zero-terminated text of at most `length` bytes at `offset` of a header.
std::string HeaderText(const std::vector<uint8_t>& header, size_t offset, size_t length) {
  // Callers keep offset plus length inside the header: LoadTags has already checked that both
  // texts end within kHeaderSize.
  std::string_view text(reinterpret_cast<const char*>(header.data()) + offset, length);
  // Cut at the first NUL; when there is none, all `length` bytes are kept (npos leaves substr
  // unbounded).
  return std::string(text.substr(0, text.find('\0')));
}

// The key length of a tag over a field of type `letter`, without a NULL marker.
int32_t FieldKeyLength(char letter, int32_t fieldLength) {
  const char keyType = CDXKeyType(letter);
  // Type N keys are always 8 bytes, whatever the field's width; a type whose IndexKeyLength is 0
  // falls back to the field's own length, so a C field of width 20 keys 20 bytes.
  const int32_t typed = keyType == 'N' ? 8 : IndexKeyLength(keyType);
  return typed != 0 ? typed : fieldLength;
}

}  // namespace

const TDBFIndexFileClass& CDXFileClass() {
  // A function-local static holds the class record, so every caller gets the same object naming
  // "TCDXFile" and its factory.
  static constexpr TDBFIndexFileClass kClass("TCDXFile", TCDXFile::Make);
  return kClass;
}

// The factory stored in CDXFileClass; it only forwards to the constructor.
std::unique_ptr<TDBFIndexFile> TCDXFile::Make(TDBFDBase& table, const std::string& fileName, bool create,
                                              const TIndexFieldArray& tags) {
  return std::make_unique<TCDXFile>(table, fileName, create, tags);
}

TCDXFile::TCDXFile(TDBFDBase& table, std::string fileName, bool create, const TIndexFieldArray& tags)
    : TDBFIndexFile(table, std::move(fileName), create) {
  // Only a create builds the file here; otherwise the stream is opened later, in Open.
  if (create) CreateFile(tags);
}

// Notes the file as sound (or forgets it, if damaged) so that a later opening of an unchanged file
// can skip CheckTagPointers.
TCDXFile::~TCDXFile() { RememberSoundness(); }

// ---- pages ----

void TCDXFile::SeekBlock(uint32_t page) {
  // Pages are addressed by their byte offset from the start of the file, not by page number.
  int64_t reached = GetStream()->Seek(page, platform::SeekOrigin::Begin);
  if (reached != page)
    throw Exception("Seek error: " + std::to_string(reached) + " instead of " + std::to_string(page));
}

std::vector<uint8_t> TCDXFile::ReadPage(uint32_t page) {
  std::vector<uint8_t> bytes(kCDXNodeSize);
  // During LoadTags every read goes through ReadLoading, so ReloadAsLeft later knows which bytes
  // the load depended on.
  if (loading_) {
    ReadLoading(page, bytes.data(), kCDXNodeSize);
    return bytes;
  }
  SeekBlock(page);
  // A short read, such as a page that runs past the end of the file, raises instead of returning a
  // partly filled page.
  if (GetStream()->Read(bytes.data(), kCDXNodeSize) != kCDXNodeSize)
    throw Exception("Read FPageSize exception: node " + std::to_string(page) + " of " + GetFileName());
  return bytes;
}

void TCDXFile::ReadLoading(uint32_t offset, uint8_t* out, int32_t count) {
  // The sum is taken in 64 bits so that an offset near UINT32_MAX plus count cannot wrap. The
  // range is served from the start buffer only when it lies wholly inside it; otherwise it comes
  // from the stream.
  if (loadingStart_ && int64_t{offset} + count <= static_cast<int64_t>(loadingStart_->size())) {
    std::memcpy(out, loadingStart_->data() + offset, static_cast<size_t>(count));
  } else {
    SeekBlock(offset);
    if (GetStream()->Read(out, count) != count)
      throw Exception("TCDXFile read exception: " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                      " of " + GetFileName());
  }
  // Every region read during a load is kept with a copy of its bytes: ReloadAsLeft compares each
  // one with the file to decide whether the load still holds.
  loaded_.emplace_back(offset, std::vector<uint8_t>(out, out + count));
}

void TCDXFile::WritePage(uint32_t page, const std::vector<uint8_t>& bytes) {
  // Only whole pages are written, since cache images and Confirm compare full pages.
  if (bytes.size() != static_cast<size_t>(kCDXNodeSize)) throw Exception("Write FPageSize exception");
  // The copy kept in cache_.BuiltPage describes the old contents of this page, so it can no longer
  // be appended to in place.
  if (page == cache_.BuiltLeaf) cache_.BuiltLeaf = 0;
  WriteNodeBytes(page, bytes.data());
}

void TCDXFile::WriteNodeBytes(uint32_t page, const uint8_t* bytes) {
  // Until the caller notes what it wrote, the page's image is not known (a failed write leaves it so).
  cache_.DropImage(page);
  SeekBlock(page);
  // A short write raises; by then DropImage has already marked the page's image as unknown.
  if (GetStream()->Write(bytes, kCDXNodeSize) != kCDXNodeSize) throw Exception("Write FPageSize exception");
}

uint32_t TCDXFile::FileEnd() const {
  int64_t size = GetStream()->GetSize();
  // The file size rounded up to a whole number of nodes, which is where new nodes go: a file 2.5
  // nodes long gives the offset of node 3.
  int64_t end = (size + kCDXNodeSize - 1) / kCDXNodeSize * kCDXNodeSize;
  // Room is kept for two header-sized blocks past the end so that offsets, stored as 32 bits,
  // cannot overflow when a tag header and its root are added.
  if (end + 2 * kHeaderSize > static_cast<int64_t>(UINT32_MAX)) throw Exception("Index file " + GetFileName() + " is full");
  return static_cast<uint32_t>(end);
}

void TCDXFile::RaiseDamaged(uint32_t offset, const std::string& reason) const {
  std::string message = "Index file " + GetFileName() + " is damaged at " + std::to_string(offset) + ": " + reason;
  // Only the first damage found is kept; CheckBeforeWrite then refuses writes with it until Reset
  // clears it.
  if (damage_.empty()) damage_ = message;
  throw Exception(message);
}

namespace {

// Index files this process found sound, with their stamps when it last closed them. Statements
// of the shared modes open a file anew each time; one left as it was is not checked again.
std::mutex soundFilesLock;
std::unordered_map<std::string, platform::FileStamp>& SoundFiles() {
  // A function-local static map from file name to stamp; every access takes soundFilesLock, since
  // several files may be open at once.
  static std::unordered_map<std::string, platform::FileStamp> files;
  return files;
}

}  // namespace

void TCDXFile::CheckBeforeWrite() {
  // A damaged file refuses any write other than the one TakingBack allows.
  if (!damage_.empty() && !TakingBack()) throw Exception(damage_ + "; REINDEX rebuilds it");
  // The check runs once per load: LoadTags, ReloadAsLeft and LetGo reset this flag.
  if (allPointersChecked_) return;
  bool known = false;
  {
    const platform::FileStamp stamp = GetStream()->GetStamp();
    std::lock_guard<std::mutex> lock(soundFilesLock);
    auto it = SoundFiles().find(GetFileName());
    // The stored stamp must match exactly; any other stamp, or no entry, means every tag's tree is
    // walked.
    known = it != SoundFiles().end() && it->second == stamp;
  }
  // Only the tags are checked here, not the directory (tag -1). A known file only marks each tag
  // as checked, which lets StoreNode's CheckTagPointers call return at once.
  for (int32_t tag = 0; tag < GetTagCount(); ++tag) {
    if (known)
      pointersChecked_.insert(tag);
    else
      CheckTagPointers(tag);
  }
  // Also what RememberSoundness needs before it notes the file as sound.
  allPointersChecked_ = true;
}

// noexcept because it runs from the destructor: any failure just leaves the file unnoted, so the
// next write checks it again.
void TCDXFile::RememberSoundness() noexcept {
  try {
    // Without a stream there is no stamp to note.
    if (!GetStream()) return;
    std::lock_guard<std::mutex> lock(soundFilesLock);
    // A damaged file is forgotten, so no later opening skips its check; a file that was neither
    // damaged nor fully checked keeps whatever entry it had.
    if (!damage_.empty())
      SoundFiles().erase(GetFileName());
    else if (allPointersChecked_)
      // Looked up where this object wrote the file since its last look: an exact status-change time
      // (which the file system then moves on at another program's next write).
      SoundFiles()[GetFileName()] = GetStream()->GetStamp();
  } catch (const std::exception&) {
    // Not remembered: the next change checks the file again.
  }
}

void TCDXFile::TNodeCache::Put(uint32_t offset, TNodeRef node, const uint8_t* image) {
  // An earlier entry for the offset leaves first so that its bytes are not counted twice.
  Erase(offset);
  // Over budget, everything is dropped, this node's earlier entry included; then the new node is
  // counted.
  if (Bytes + node->Entries.size() + sizeof(TImage) > kNodeCacheBytes) Clear();
  Bytes += node->Entries.size() + sizeof(TImage);
  TEntry& entry = Nodes[offset];
  entry.Node = std::move(node);
  // A node put without an image can never be brought back by Confirm after a Suspect.
  entry.HasImage = image != nullptr;
  if (image) std::memcpy(entry.Image.data(), image, entry.Image.size());
}

void TCDXFile::TNodeCache::Erase(uint32_t offset) {
  // Recent is a direct-mapped table indexed by page number modulo kRecentSlots; the slot is
  // cleared only when it holds this very offset.
  auto& slot = Recent[(offset / kCDXNodeSize) % kRecentSlots];
  if (slot.first == offset) slot = {0, nullptr};
  // A suspect for the offset goes too, so Confirm cannot bring back an older node.
  Suspects.erase(offset);
  const auto it = Nodes.find(offset);
  if (it == Nodes.end()) return;
  // The same size formula as Put, so Bytes returns to what it was before this node was added.
  Bytes -= it->second.Node->Entries.size() + sizeof(TImage);
  Nodes.erase(it);
}

void TCDXFile::TNodeCache::SetImage(uint32_t offset, const uint8_t* image) {
  const auto it = Nodes.find(offset);
  // Only a node that is already cached takes an image; nothing is added.
  if (it == Nodes.end()) return;
  std::memcpy(it->second.Image.data(), image, it->second.Image.size());
  it->second.HasImage = true;
}

void TCDXFile::TNodeCache::DropImage(uint32_t offset) {
  // The node stays usable while the file is kept, but without an image it cannot survive a later
  // Suspect.
  Suspects.erase(offset);
  if (const auto it = Nodes.find(offset); it != Nodes.end()) it->second.HasImage = false;
}

void TCDXFile::TNodeCache::Suspect() {
  // The live nodes are set aside before Clear runs, so whatever Clear resets leaves them alone;
  // they then become the suspects, and Bytes starts from what Clear left.
  std::unordered_map<uint32_t, TEntry> nodes;
  nodes.swap(Nodes);
  Clear();
  Suspects.swap(nodes);
}

TCDXFile::TNodeRef TCDXFile::TNodeCache::Confirm(uint32_t offset, const uint8_t* page) {
  const auto it = Suspects.find(offset);
  if (it == Suspects.end()) return nullptr;
  // Extracted whether or not it matches: a suspect is looked at once, and one that does not match
  // is simply dropped.
  auto kept = Suspects.extract(it);
  TEntry& entry = kept.mapped();
  // Brought back only when its image equals the page just read, byte for byte; a suspect without
  // an image is dropped.
  if (!entry.HasImage || std::memcmp(entry.Image.data(), page, entry.Image.size()) != 0) return nullptr;
  // Coming back into the live map counts against the budget the same way Put does.
  if (Bytes + entry.Node->Entries.size() + sizeof(TImage) > kNodeCacheBytes) Clear();
  TNodeRef node = entry.Node;
  Bytes += node->Entries.size() + sizeof(TImage);
  Nodes.insert(std::move(kept));
  return node;
}

TCDXFile::TNodeRef TCDXFile::GetNode(int32_t tag, uint32_t offset) {
  // A node is shared only with a tag of the same key length and fill byte, since the same page
  // decompresses differently under other values.
  const int32_t keyLength = TagKeyLength(tag);
  const uint8_t fill = CDXFillByte(TagKeyType(tag));
  if (const TNodeRef* cached = cache_.Find(offset); cached && (*cached)->KeyLength == keyLength && (*cached)->Fill == fill) {
    // A node of the load read before it: what the load read is not all it used.
    if (loading_ &&
        std::none_of(loaded_.begin(), loaded_.end(), [&](const auto& region) { return region.first == offset; }))
      loadHitCache_ = true;
    return *cached;
  }
  // A node offset: aligned, past the directory header, a whole node inside the file (looked
  // at again only for an offset past the size last seen).
  auto inside = [&](uint32_t at) {
    // A node offset must be a multiple of the node size and lie at or past the directory header.
    if (at % kCDXNodeSize != 0 || at < static_cast<uint32_t>(kHeaderSize)) return false;
    // FileSize caches the last size seen, so the stream is asked again only for an offset beyond
    // it, for example after the file has grown.
    if (static_cast<int64_t>(at) + kCDXNodeSize <= cache_.FileSize) return true;
    cache_.FileSize = GetStream()->GetSize();
    return static_cast<int64_t>(at) + kCDXNodeSize <= cache_.FileSize;
  };
  // Checked before ReadPage, so a bad pointer is reported as damage rather than as a seek or read
  // failure.
  if (!inside(offset)) RaiseDamaged(offset, "node offset outside the file");
  std::vector<uint8_t> page = ReadPage(offset);
  // Siblings and children are nodes of the file too (a torn copy leaves pointers past its end).
  const auto checkPointers = [&](const TCDXNode& node) {
    // Either sibling may be kCDXNoNode, which marks the edge of a level.
    for (uint32_t sibling : {node.Left, node.Right})
      if (sibling != kCDXNoNode && !inside(sibling)) RaiseDamaged(offset, "sibling pointer outside the file");
    // Only interior nodes carry child offsets in their entries.
    if (!node.IsLeaf())
      for (int32_t i = 0; i < node.Count(); ++i)
        if (!inside(node.Child(i))) RaiseDamaged(offset, "child pointer outside the file");
  };
  // A node kept through a reload whose page holds the bytes it was read from or written as: the
  // same bytes decompress to the same node.
  if (TNodeRef kept = cache_.Confirm(offset, page.data()); kept && kept->KeyLength == keyLength && kept->Fill == fill) {
    // The pointers are checked again because the file's size may have changed since the node was
    // first read.
    checkPointers(*kept);
    return kept;
  }
  auto node = std::make_shared<TCDXNode>();
  // DecompressNode returns a reason text on failure and null on success.
  if (const char* reason = DecompressNode(page.data(), keyLength, fill, *node)) RaiseDamaged(offset, reason);
  checkPointers(*node);
  // Cached together with its page, so a later Suspect and Confirm can keep the node.
  cache_.Put(offset, node, page.data());
  return node;
}

bool TCDXFile::TryPutNode(uint32_t offset, const TCDXNode& node) {
  // The copy lets the moving overload take the node into the cache.
  return TryPutNode(offset, TCDXNode(node));
}

bool TCDXFile::TryPutNode(uint32_t offset, TCDXNode&& node) {
  std::vector<uint8_t> page(kCDXNodeSize);
  // False means the entries do not fit in one page; nothing is written or cached then.
  if (!BuildNode(node, page.data())) return false;
  WritePage(offset, page);
  // The cache keeps the node as built, together with the page it was built into.
  cache_.Put(offset, std::make_shared<TCDXNode>(std::move(node)), page.data());
  return true;
}

void TCDXFile::PutNode(uint32_t offset, const TCDXNode& node) {
  // For callers that know the node fits: an empty root, or halves that StoreNode has already
  // test-built.
  if (!TryPutNode(offset, node)) throw Exception("Error compressing node");
}

void TCDXFile::WriteEmptyRoot(int32_t keyLength, uint32_t offset) {
  TCDXNode root;
  // An empty tree is a single node that is both root and leaf.
  root.Attributes = cdxRootNode | cdxLeafNode;
  root.KeyLength = keyLength;
  PutNode(offset, root);
}

// ---- tags ----

void TCDXFile::CheckTag(int32_t tag) const {
  // -1 names the directory; any other negative number, or a number past the last tag, raises.
  if (tag < -1 || tag >= static_cast<int32_t>(tags_.size()))
    throw Exception("Index tag " + std::to_string(tag) + " not found in " + GetFileName());
}

int32_t TCDXFile::TagKeyLength(int32_t tag) const {
  // The directory's keys always have kDirectoryKeyLength bytes, whatever its header says.
  return tag < 0 ? kDirectoryKeyLength : tags_[static_cast<size_t>(tag)].KeyLength;
}

char TCDXFile::TagKeyType(int32_t tag) const {
  return tag < 0 ? kDirectoryKeyType : tags_[static_cast<size_t>(tag)].KeyType;
}

uint32_t TCDXFile::NodeOffset(int32_t tag, uint32_t offset) const {
  // A nonzero offset is taken as it stands; 0 means the root: the directory's from the header, or
  // the tag's as LoadTags read it.
  if (offset != 0) return offset;
  return tag < 0 ? LoadLE<uint32_t>(header_.data(), kTagRoot) : tags_[static_cast<size_t>(tag)].Root;
}

std::string TCDXFile::GetTagName(int32_t tag) {
  CheckTag(tag);
  // The directory has no name of its own and answers an empty text.
  return tag < 0 ? std::string() : tags_[static_cast<size_t>(tag)].Name;
}

bool TCDXFile::CanSeek(int32_t tag) {
  CheckTag(tag);
  if (tag < 0) return false;
  const TCDXIndexInfo& info = tags_[static_cast<size_t>(tag)];
  // A tag qualifies only over a field (LoadTags sets Searchable), with no FOR condition and no
  // uniqueness; a T key also rules it out.
  return info.Searchable && info.KeyType != 'T' && info.ForExpression.empty() && !IsUnique(tag);
}

bool TCDXFile::HasNoConditionOfItsOwn(int32_t tag) {
  CheckTag(tag);
  if (tag < 0) return false;
  const TCDXIndexInfo& info = tags_[static_cast<size_t>(tag)];
  // The same test as CanSeek without the key-type condition.
  return info.Searchable && info.ForExpression.empty() && !IsUnique(tag);
}

bool TCDXFile::IsDescending(int32_t tag) {
  CheckTag(tag);
  return tag >= 0 && tags_[static_cast<size_t>(tag)].Descending;
}

bool TCDXFile::IsUnique(int32_t tag) {
  CheckTag(tag);
  // The directory always counts as unique: each tag name appears in it once. A tag is unique when
  // its options byte shares a bit with kUniqueOptions.
  return tag < 0 || (tags_[static_cast<size_t>(tag)].Options & kUniqueOptions) != 0;
}

char TCDXFile::GetKeyType(int32_t tag) {
  CheckTag(tag);
  return TagKeyType(tag);
}

void TCDXFile::SetKeyType(int32_t tag, char keyType) {
  CheckTag(tag);
  // The directory's key type is fixed at kDirectoryKeyType, so a call for -1 changes nothing.
  if (tag >= 0) tags_[static_cast<size_t>(tag)].KeyType = keyType;
}

int32_t TCDXFile::GetKeyLength(int32_t tag) {
  CheckTag(tag);
  return TagKeyLength(tag);
}

bool TCDXFile::IsNullableKey(int32_t tag) {
  CheckTag(tag);
  return tag >= 0 && tags_[static_cast<size_t>(tag)].Nullable;
}

void TCDXFile::GetTagExpressions(std::vector<std::string>& list) {
  list.clear();
  for (const TCDXIndexInfo& info : tags_)
    if (!info.Expression.empty()) list.push_back(platform::UpperCaseUtf8(info.Expression));
}

int32_t TCDXFile::IndexOfTag(std::string_view name) {
  // Matched without regard to case; names are tried first, and only when none matches, the
  // expressions.
  std::string upper = platform::UpperCaseUtf8(name);
  for (size_t i = 0; i < tags_.size(); ++i)
    if (platform::UpperCaseUtf8(tags_[i].Name) == upper) return static_cast<int32_t>(i);
  for (size_t i = 0; i < tags_.size(); ++i)
    if (platform::UpperCaseUtf8(tags_[i].Expression) == upper) return static_cast<int32_t>(i);
  return -1;
}

TDBFExpression* TCDXFile::GetForCondition(int32_t tag) {
  CheckTag(tag);
  if (tag < 0) return nullptr;
  const TCDXIndexInfo& info = tags_[static_cast<size_t>(tag)];
  if (info.ForExpression.empty()) return nullptr;
  std::unique_ptr<TDBFExpression>& condition = forConditions_[static_cast<size_t>(tag)];
  // Parsed once, on first use, and kept per tag in forConditions_, which LoadTags sizes to the tag
  // count; a parse failure leaves the slot empty, so the next call tries again.
  if (!condition) {
    try {
      condition = ParseKeyExpression(info.ForExpression);
    } catch (const std::exception& e) {
      // The parser's message gains the tag's name and the FOR text.
      throw Exception("FOR condition of index " + info.Name + " (" + info.ForExpression + "): " + e.what());
    }
  }
  return condition.get();
}

TIndexKey TCDXFile::DirectoryKey(std::string_view name) const {
  // Blank-filled first, so a name shorter than kDirectoryKeyLength is padded with blanks, the form
  // in which directory keys compare.
  TIndexKey key(kDirectoryKeyLength, ' ');
  GetTable().TextEncoding().EncodeFromUtf8(platform::UpperCaseUtf8(name), key);
  return key;
}

void TCDXFile::Open() {
  // A stream already set, such as the one CreateFile opened, is kept; otherwise the file opens
  // with the table's current access and share modes.
  if (!GetStream()) {
    TDBFFileMode mode = GetTable().CurrentFileMode();
    SetStream(OpenTableFile(GetFileName(), mode.Access, mode.Share));
  }
  LoadTags();
}

void TCDXFile::Close() {
  // Must come before the flags and state are cleared, since RememberSoundness reads damage_ and
  // allPointersChecked_.
  RememberSoundness();
  allPointersChecked_ = false;
  tags_.clear();
  forConditions_.clear();
  cache_.Clear();
  TDBFIndexFile::Close();
}

void TCDXFile::Reload() {
  // The cache goes first so that LoadTags reads every page anew.
  cache_.Clear();
  LoadTags();
}

void TCDXFile::LetGo() {
  // Noted with the stamp it has now; taken again, a change checks it unless it still has that stamp.
  RememberSoundness();
  allPointersChecked_ = false;
}

void TCDXFile::ReloadAsLeft() {
  // The pages kept may have been written by another program at the same times and size: each is
  // read again before it is used, and a node is kept only where its page reads as it was.
  cache_.Suspect();
  // The end of the furthest region the last load read, so one read from the start covers them all.
  uint32_t end = 0;
  for (const auto& [offset, bytes] : loaded_)
    end = std::max<uint32_t>(end, offset + static_cast<uint32_t>(bytes.size()));
  constexpr uint32_t kOneReadBytes = 64 * 1024;
  // A full load is needed when the last load took nodes from the cache (so it did not read all it
  // used), recorded nothing, or read past 64 KiB.
  if (!loadedWhole_ || loaded_.empty() || end > kOneReadBytes) {
    LoadTags();
    return;
  }
  // reloadStart_ is a member, so its buffer is reused from one reload to the next.
  std::vector<uint8_t>& start = reloadStart_;
  start.resize(end);
  GetStream()->Seek(0, platform::SeekOrigin::Begin);
  // A short read shrinks the buffer, and a negative result counts as nothing read; either way
  // asLeft then fails on its size test.
  start.resize(static_cast<size_t>(std::max<int64_t>(0, GetStream()->Read(start.data(), end))));
  // The tags still hold only if every region the load read has the same bytes now.
  const bool asLeft = start.size() == end && std::all_of(loaded_.begin(), loaded_.end(), [&](const auto& region) {
    return std::equal(region.second.begin(), region.second.end(), start.begin() + region.first);
  });
  if (!asLeft) {
    // The bytes just read serve the new load, through ReadLoading, wherever a region lies inside
    // them.
    LoadTags(&start);
    return;
  }
  // What was checked of the tags' pointers holds as a reopen would take it: where the file still
  // has the stamp noted as sound (CheckBeforeWrite).
  pointersChecked_.clear();
  // The tags and cache are kept; only the pointer checks start over, and CheckBeforeWrite decides
  // again from the file's stamp.
  allPointersChecked_ = false;
}

void TCDXFile::LoadTags(const std::vector<uint8_t>* start) {
  tags_.clear();
  pointersChecked_.clear();
  // A new load begins unchecked; CheckBeforeWrite decides again before the next write.
  allPointersChecked_ = false;
  forConditions_.clear();
  ClearTagExpressions();
  header_.assign(kHeaderSize, 0);
  // What is read is noted, page by page, for ReloadAsLeft; a node the cache holds is not read.
  loaded_.clear();
  loadedWhole_ = false;
  // The TLoadEnd guard below resets loading_ and loadingStart_ however the load ends, a damage
  // exception included.
  loading_ = true;
  loadingStart_ = start;
  struct TLoadEnd {
    TCDXFile& File;
    ~TLoadEnd() {
      File.loading_ = false;
      File.loadingStart_ = nullptr;
    }
  } loadEnd{*this};
  loadHitCache_ = false;
  // The header comes first: NodeOffset(-1, 0) takes the directory root from it.
  ReadLoading(0, header_.data(), kHeaderSize);

  // The directory, every leaf of it: (name, header offset) in key order.
  std::vector<std::pair<std::string, uint32_t>> entries;
  // The directory is walked like any tag: each entry's key holds a tag name, and its record-number
  // field holds the offset of that tag's header.
  TIndexPath path = First(-1);
  TIndexKey key;
  int32_t recNo;
  do {
    if (GetEntry(path, -1, key, recNo)) {
      std::string_view raw(reinterpret_cast<const char*>(key.data()), key.size());
      // The stored names are blank-padded to kDirectoryKeyLength.
      raw = TrimEnd(raw);
      std::string name = GetTable().TextEncoding().GetAnsiString(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
      entries.emplace_back(std::move(name), static_cast<uint32_t>(recNo));
    }
  } while (Next(path, -1));

  const int64_t fileSize = GetStream()->GetSize();
  TDBFDBase& table = GetTable();
  std::vector<uint8_t> header(kHeaderSize);
  for (auto& [name, offset] : entries) {
    // A tag header must sit at a node-aligned offset past the directory header, with all
    // kHeaderSize bytes inside the file.
    if (offset % kCDXNodeSize != 0 || offset < static_cast<uint32_t>(kHeaderSize) ||
        static_cast<int64_t>(offset) + kHeaderSize > fileSize)
      RaiseDamaged(offset, "tag header of " + name + " outside the file");
    ReadLoading(offset, header.data(), kHeaderSize);
    TCDXIndexInfo info;
    info.Name = name;
    info.HeaderOffset = offset;
    info.Root = LoadLE<uint32_t>(header.data(), kTagRoot);
    info.KeyLength = LoadLE<uint16_t>(header.data(), kTagKeyLength);
    // Each working entry is the key followed by a 4-byte record number and a 4-byte child offset,
    // the layout BuildTag's entryOf writes.
    info.EntryLength = info.KeyLength + 8;
    info.Options = header[kTagOptions];
    info.Descending = LoadLE<uint16_t>(header.data(), kTagDescending) != 0;
    if (info.KeyLength < 1 || info.KeyLength > kCDXMaxKeyLength)
      RaiseDamaged(offset, "key length " + std::to_string(info.KeyLength) + " of " + name);
    // The key expression, then the FOR condition, each zero-terminated, from byte 512 on.
    const size_t keyTextLength = LoadLE<uint16_t>(header.data(), kTagKeyTextLength);
    const size_t forTextLength = LoadLE<uint16_t>(header.data(), kTagForTextLength);
    // Both texts together must end within the header: 512 bytes are shared between them.
    if (kExpressionOffset + keyTextLength + forTextLength > static_cast<size_t>(kHeaderSize))
      RaiseDamaged(offset, "expression lengths of " + name);
    // The stored lengths include the terminator, so one byte less is read; HeaderText still stops
    // at an earlier NUL.
    if (keyTextLength > 1) info.Expression = HeaderText(header, kExpressionOffset, keyTextLength - 1);
    if (forTextLength > 1) info.ForExpression = HeaderText(header, kExpressionOffset + keyTextLength, forTextLength - 1);
    // One expression is loaded per tag, after ClearTagExpressions emptied the list, so the last
    // one in the list is this tag's.
    LoadTagExpression(info.Expression);
    const TDBFExpression* expression = GetTagExpression(GetTagExpressionCount() - 1);
    // A tag over an expression keys the kind of its result over sample values (as parsed): text,
    // numbers, dates, date-times or logical values; where that evaluation fails, the kind of its
    // first key.
    if (expression) info.KeyType = expression->ResultType;
    // Only a tag over a single existing field takes the field's letter as its key type and becomes
    // Searchable; a tag over another expression keeps the result type found above.
    if (expression && expression->Kind == ekField && expression->FieldNo >= 0) {
      const TDBFFieldInfo& field = table.FieldInfo(expression->FieldNo);
      info.KeyType = field.Letter;
      info.Searchable = true;
      // A tag over a field that may hold NULL keys it with a leading marker byte, or (as other
      // programs write such tags) without one: the tag's key length tells which.
      const bool nullableField = (table.GetFieldFlags(expression->FieldNo) & 0x02) != 0;
      const int32_t plain = FieldKeyLength(field.Letter, field.Length);
      // An integer field accepts keys of 8 or 9 bytes, taken as 8 bare bytes with or without a
      // marker, whatever the field's own key length is.
      const bool wideInteger = CDXKeyType(field.Letter) == 'I' && (info.KeyLength == 8 || info.KeyLength == 9);
      const int32_t bare = wideInteger ? 8 : plain;
      // For a C field of width 10 that allows NULL, a key length of 11 marks the tag Nullable, 10
      // keeps it plain and 12 raises damage; on a field that cannot hold NULL, only 10 is
      // accepted.
      if (info.KeyLength == bare + 1 && nullableField)
        info.Nullable = true;
      else if (info.KeyLength != bare)
        RaiseDamaged(offset, "key length " + std::to_string(info.KeyLength) + " of " + name + " does not fit its field " +
                                 table.GetFieldName(expression->FieldNo));
    }
    // Tags are numbered in the order the directory walk met them, which is key order of their
    // names.
    tags_.push_back(std::move(info));
  }
  // One empty slot per tag for GetForCondition's lazily parsed conditions.
  forConditions_.resize(tags_.size());
  // A load that took any node from the cache did not read all it used, so ReloadAsLeft cannot
  // judge it by the regions it read.
  loadedWhole_ = !loadHitCache_;
}

std::vector<uint32_t> TCDXFile::DirectoryNodes() {
  std::vector<uint32_t> nodes;
  std::unordered_set<uint32_t> seen;
  // Depth first, with an explicit stack, from the directory's root.
  std::vector<uint32_t> pending{NodeOffset(-1, 0)};
  while (!pending.empty()) {
    uint32_t offset = pending.back();
    pending.pop_back();
    // An offset met a second time means a cycle or a shared child, reported as damage instead of
    // looping forever.
    if (!seen.insert(offset).second) RaiseDamaged(offset, "a node met twice in the directory");
    nodes.push_back(offset);
    TNodeRef node = GetNode(-1, offset);
    // Leaves carry no child offsets, so the walk stops at them.
    if (!node->IsLeaf())
      for (int32_t i = 0; i < node->Count(); ++i) pending.push_back(node->Child(i));
  }
  return nodes;
}

void TCDXFile::CreateFile(const TIndexFieldArray& tags) {
  // With no tags no file is made, and the stream stays as it was.
  if (tags.empty()) return;
  TDBFFileMode mode = GetTable().CurrentFileMode();
  SetStream(std::make_unique<platform::FileStream>(GetFileName(), platform::FileAccess::ReadWrite, mode.Share,
                                                   platform::FileCreation::CreateAlways));
  tags_.clear();
  forConditions_.clear();
  cache_.Clear();
  ClearTagExpressions();
  header_.assign(kHeaderSize, 0);
  // The directory's root node sits directly after its header.
  StoreLE<uint32_t>(header_.data(), kTagRoot, kHeaderSize);
  StoreLE<uint16_t>(header_.data(), kTagKeyLength, kDirectoryKeyLength);
  header_[kTagOptions] = kDirectoryOptions;
  header_[kTagSignature] = 1;
  // A length of 1 is just the terminator: the directory has neither a key expression nor a FOR
  // condition.
  StoreLE<uint16_t>(header_.data(), kTagKeyTextLength, 1);
  StoreLE<uint16_t>(header_.data(), kTagForTextLength, 1);
  StoreLE<uint16_t>(header_.data(), kTagExpressionLength, 1);
  GetStream()->Seek(0, platform::SeekOrigin::Begin);
  // A short write of the header raises before the root is written.
  if (GetStream()->Write(header_.data(), kHeaderSize) != kHeaderSize) throw Exception("Write CDX header exception");
  WriteEmptyRoot(kDirectoryKeyLength, kHeaderSize);
  // Each tag is an expression of the field's name alone, so LoadTags finds it Searchable.
  for (const TIndexFieldValue& t : tags) AddTag(t.FieldNo, t.TagName, GetTable().GetFieldName(t.FieldNo), t.Descending);
}

void TCDXFile::AddTag(int32_t fieldNo, std::string_view tagName, std::string_view expression, bool descending) {
  TDBFDBase& table = GetTable();
  // Everything that can fail is checked before the first write, so a refused tag leaves the file
  // as it was.
  if (fieldNo < 0 || fieldNo >= table.FieldCount())
    throw Exception("Field " + std::to_string(fieldNo) + " not found for index " + std::string(tagName));
  const std::string fieldName = table.GetFieldName(fieldNo);
  // Everything is checked before anything is written.
  CheckTagNameLength(table, tagName.empty() ? fieldName : tagName, kDirectoryKeyLength);
  const TIndexKey directoryKey = DirectoryKey(tagName.empty() ? fieldName : tagName);
  // The name the directory will actually hold: upper-cased, cut to kDirectoryKeyLength and
  // trimmed; the duplicate test below compares that form.
  std::string_view shortName = TrimEnd(std::string_view(reinterpret_cast<const char*>(directoryKey.data()), directoryKey.size()));
  std::string name = table.TextEncoding().GetAnsiString(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(shortName.data()), shortName.size()));
  if (TagExists(name)) throw Exception("Index " + name + " already exists");
  const char letter = table.FieldInfo(fieldNo).Letter;
  // Memo, general and blob fields hold block references: no key is built from them.
  const char keyType = table.IsMemoLetter(letter) ? 0 : CDXKeyType(letter);
  if (keyType == 0) throw Exception("Unknown index type for field type " + LetterText(letter));
  const std::string text = platform::UpperCaseUtf8(expression.empty() ? fieldName : expression);
  // A text that parses to nothing is refused.
  if (!ParseKeyExpression(text)) throw Exception("Index expression is empty");
  // The 2 bytes are the key text's terminator and the empty FOR text's single byte; both must fit
  // after kExpressionOffset.
  if (text.size() + 2 > static_cast<size_t>(kHeaderSize - kExpressionOffset))
    throw Exception("Index expression of " + name + " is too long");
  int32_t keyLength = FieldKeyLength(letter, table.FieldInfo(fieldNo).Length);
  // A nullable field keys one more byte, its leading NULL marker, which LoadTags recognises from
  // the key length.
  if ((table.GetFieldFlags(fieldNo) & kFieldFlagNullable) != 0) ++keyLength;
  if (keyLength > kCDXMaxKeyLength)
    throw Exception("Key of index " + name + " is longer than " + std::to_string(kCDXMaxKeyLength) + " bytes");
  // Runs after every refusal above and before anything is written.
  CheckBeforeWrite();

  // The new header goes at the rounded end of the file, with the tag's empty root node kHeaderSize
  // bytes after it.
  const uint32_t at = FileEnd();
  std::vector<uint8_t> header(kHeaderSize, 0);
  StoreLE<uint32_t>(header.data(), kTagRoot, at + kHeaderSize);
  StoreLE<uint16_t>(header.data(), kTagKeyLength, static_cast<uint16_t>(keyLength));
  header[kTagOptions] = kNewTagOptions;
  header[kTagSignature] = 1;
  StoreLE<uint16_t>(header.data(), kTagDescending, descending ? 1 : 0);
  StoreLE<uint16_t>(header.data(), kTagKeyTextLength, static_cast<uint16_t>(text.size() + 1));
  StoreLE<uint16_t>(header.data(), kTagForTextLength, 1);
  StoreLE<uint16_t>(header.data(), kTagExpressionLength, static_cast<uint16_t>(text.size() + 1));
  std::memcpy(header.data() + kExpressionOffset, text.data(), text.size());
  GetStream()->Seek(at, platform::SeekOrigin::Begin);
  if (GetStream()->Write(header.data(), kHeaderSize) != kHeaderSize) throw Exception("Write CDX header exception");
  WriteEmptyRoot(keyLength, at + kHeaderSize);
  // The directory entry's record-number field carries the header offset; LoadTags reads it back
  // from there.
  InsertKey(-1, static_cast<int32_t>(at), directoryKey);
  // Tags are numbered in directory order.
  LoadTags();
}

void TCDXFile::DropTag(std::string_view tagName) {
  std::string name = platform::UpperCaseUtf8(tagName);
  const TIndexKey cut = DirectoryKey(name);
  // The name is first looked up in its cut, stored form, then whole, where IndexOfTag also
  // compares it with expressions.
  int32_t tag = IndexOfTag(TrimEnd(std::string_view(reinterpret_cast<const char*>(cut.data()), cut.size())));
  if (tag < 0) tag = IndexOfTag(name);
  if (tag < 0) throw Exception("Index " + std::string(tagName) + " not found");
  CheckBeforeWrite();
  const TCDXIndexInfo& info = tags_[static_cast<size_t>(tag)];
  const TIndexKey key = DirectoryKey(info.Name);
  const auto offset = static_cast<int32_t>(info.HeaderOffset);
  // The entry is looked for by key and header offset; where the key misses, a keyless pass scans
  // the directory from its first entry for the offset alone.
  if (!DeleteKey(-1, offset, &key)) DeleteKey(-1, offset, nullptr);
  LoadTags();
}

void TCDXFile::Reset() {
  // The tags are read anew, so their roots and header offsets come from the file.
  LoadTags();
  cache_.Clear();
  uint32_t end = 0;
  // The file keeps every directory node; what lies past the last kept page is cut off below.
  for (uint32_t offset : DirectoryNodes()) end = std::max<uint32_t>(end, offset + kCDXNodeSize);
  for (const TCDXIndexInfo& info : tags_) {
    // A root must be a whole node inside the file, aligned, past the directory header.
    if (static_cast<int64_t>(info.Root) + kCDXNodeSize > GetStream()->GetSize() || info.Root % kCDXNodeSize != 0 ||
        info.Root < static_cast<uint32_t>(kHeaderSize))
      RaiseDamaged(info.Root, "root of " + info.Name + " outside the file");
    // Each tag keeps its root's offset, now as an empty leaf; the other nodes it had are left
    // unreferenced, or cut off when they lie past the end kept.
    WriteEmptyRoot(info.KeyLength, info.Root);
    end = std::max<uint32_t>({end, info.HeaderOffset + kHeaderSize, info.Root + kCDXNodeSize});
  }
  cache_.Clear();
  // The file ends after the furthest directory node, tag header or root.
  GetStream()->SetSize(end);
  // With the damage message gone, CheckBeforeWrite accepts writes again.
  damage_.clear();
}

// ---- comparisons ----

int TCDXFile::CompareKeys(const uint8_t* a, const uint8_t* b, char keyType, int32_t length) {
  // Text types go through CompareStringKeys, which stops at a NUL (BuildTag relies on this); the
  // others compare byte by byte, and any other type raises.
  switch (keyType) {
    case 'C':
    case 'Q':
    case 'V': return CompareStringKeys(a, b, length);
    case 0:  // an expression tag whose result type is not known yet: its bytes
    case 'B':
    case 'D':
    case 'F':
    case 'I':
    case 'L':
    case 'N':
    case 'T':
    case 'Y': return CompareBinaryKeys(a, b, length);
    default: throw Exception("Unknown type " + LetterText(keyType) + " or cannot be indexed");
  }
}

bool TCDXFile::EqualAt(int32_t tag, const TIndexPath& path, const TIndexKey* key) {
  // Without a key, true whenever the path points at an existing entry of its leaf.
  const TIndexPathEntry* leaf = path.Leaf();
  TNodeRef node = GetNode(tag, leaf->Page);
  if (leaf->Position < 0 || leaf->Position >= node->Count()) return false;
  return !key || CompareKeys(key->data(), node->Key(leaf->Position), TagKeyType(tag), TagKeyLength(tag)) == 0;
}

bool TCDXFile::GetEntry(const TIndexPath& path, int32_t tag, TIndexKey& key, int32_t& recNo) {
  const TIndexPathEntry* leaf = path.Leaf();
  // An empty path has no leaf and so no entry.
  if (!leaf) return false;
  TNodeRef node = GetNode(tag, leaf->Page);
  // A position past either end, as Descend leaves after the last key, gives no entry.
  if (leaf->Position < 0 || leaf->Position >= node->Count()) return false;
  const uint8_t* k = node->Key(leaf->Position);
  key.assign(k, k + node->KeyLength);
  recNo = static_cast<int32_t>(node->RecNo(leaf->Position));
  return true;
}

// ---- walking ----

void TCDXFile::CountPage(TIndexPath& path) {
  // Entering more pages on one walk than the file has nodes can only mean a cycle among the
  // siblings.
  if (++path.PagesEntered > FileEnd() / kCDXNodeSize) RaiseDamaged(path.Leaf()->Page, "a node met twice on one walk");
}

bool TCDXFile::Step(TIndexPath& path, TIndexPathEntry* entry, int32_t tag, int dir) {
  // The position moves by dir within the node; past either end the walk moves to the sibling and
  // brings its parent along one step.
  TNodeRef node = GetNode(tag, entry->Page);
  const int32_t count = node->Count();
  int32_t position = entry->Position + dir;
  // Stepping back from a position past the end lands on the last entry: position 5 in a node of 3
  // entries becomes 2.
  if (dir < 0 && position >= count) position = count - 1;
  if (position >= 0 && position < count) {
    entry->Position = position;
    return true;
  }
  const uint32_t sibling = dir > 0 ? node->Right : node->Left;
  if (sibling == kCDXNoNode) return false;
  // A sibling the parents do not reach: the parent holds fewer keys than it should.
  if (!entry->Parent || !Step(path, entry->Parent, tag, dir))
    RaiseDamaged(entry->Page, "its sibling is not under its parent");
  TNodeRef parent = GetNode(tag, entry->Parent->Page);
  // The parent's new position must name exactly the sibling, or the sibling links and the parents
  // disagree.
  if (parent->Child(entry->Parent->Position) != sibling)
    RaiseDamaged(entry->Page, "its sibling is not its parent's next child");
  CountPage(path);
  TNodeRef next = GetNode(tag, sibling);
  entry->Page = sibling;
  entry->Leaf = next->IsLeaf();
  // An empty sibling, stepped into backwards, gives position -1, which SettleBackward then moves
  // past.
  entry->Position = dir > 0 ? 0 : next->Count() - 1;
  return true;
}

void TCDXFile::SettleForward(TIndexPath& path, int32_t tag) {
  TIndexPathEntry* leaf = path.Leaf();
  // Moves on past empty leaves and past a position at the end of its leaf, until an entry is
  // reached or the level ends.
  while (leaf->Position >= GetNode(tag, leaf->Page)->Count())
    if (!Step(path, leaf, tag, 1)) break;
}

void TCDXFile::SettleBackward(TIndexPath& path, int32_t tag) {
  TIndexPathEntry* leaf = path.Leaf();
  // The mirror of SettleForward: moves back past leaves with no entry before the current position.
  while (leaf->Position < 0)
    if (!Step(path, leaf, tag, -1)) break;
}

bool TCDXFile::Next(TIndexPath& path, int32_t tag) {
  CheckTag(tag);
  TIndexPathEntry* leaf = path.Leaf();
  // Returns false only at the last entry of the tag, or when there is no path.
  if (!leaf || !Step(path, leaf, tag, 1)) return false;
  SettleForward(path, tag);
  // The settled path may still stand past the last entry, where Step found no further sibling.
  return EqualAt(tag, path, nullptr);
}

bool TCDXFile::Prior(TIndexPath& path, int32_t tag) {
  CheckTag(tag);
  TIndexPathEntry* leaf = path.Leaf();
  // Returns false only at the first entry of the tag, or when there is no path.
  if (!leaf || !Step(path, leaf, tag, -1)) return false;
  SettleBackward(path, tag);
  return EqualAt(tag, path, nullptr);
}

TIndexPath TCDXFile::Edge(int32_t tag, bool last) {
  CheckTag(tag);
  TIndexPath path;
  // Descends from the tag's root, through the first or last child of each node.
  uint32_t offset = NodeOffset(tag, 0);
  for (;;) {
    TIndexPathEntry* entry = path.Push(offset, 0, false, GetFileName());
    TNodeRef node = GetNode(tag, offset);
    // On the way down, the first node of each level must have no left sibling (or the last, no
    // right sibling).
    CheckEdgeNode(offset, *node, !last, last);
    entry->Leaf = node->IsLeaf();
    entry->Position = last ? node->Count() - 1 : 0;
    if (node->IsLeaf()) break;
    // An interior node with no keys has no child to descend into.
    if (node->Count() == 0) RaiseDamaged(offset, "interior node without keys");
    offset = node->Child(entry->Position);
  }
  // The edge leaf may be empty, so the path settles onto the nearest real entry.
  if (last)
    SettleBackward(path, tag);
  else
    SettleForward(path, tag);
  return path;
}

// The path to the first entry in key order.
TIndexPath TCDXFile::First(int32_t tag) { return Edge(tag, false); }

// The path to the last entry in key order.
TIndexPath TCDXFile::Last(int32_t tag) { return Edge(tag, true); }

TIndexPathEntry* TCDXFile::FindPath(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key, bool& found) {
  // Record number 0 makes the search compare keys alone.
  return Descend(path, page, tag, key, 0, found);
}

TIndexPathEntry* TCDXFile::Descend(TIndexPath& path, uint32_t page, int32_t tag, const TIndexKey* key, int32_t recNo,
                                   bool& found) {
  CheckTag(tag);
  const int32_t keyLength = TagKeyLength(tag);
  const char keyType = TagKeyType(tag);
  // A key of any other length than the tag's key length is refused before anything is read.
  if (key && key->size() != static_cast<size_t>(keyLength))
    throw Exception("Key of " + std::to_string(key->size()) + " bytes for an index key of " +
                    std::to_string(keyLength) + " bytes");
  found = false;
  // Keys of the types CompareKeys compares by their bytes are compared here directly.
  const bool binaryKeys = std::string_view("BDFILNTY").find(keyType) != std::string_view::npos && keyType != 0;
  uint32_t offset = NodeOffset(tag, page);
  // Whether the node is the first or the last of its level, as its parents say.
  bool leftmost = page == 0, rightmost = page == 0;
  for (;;) {
    TIndexPathEntry* entry = path.Push(offset, 0, false, GetFileName());
    TNodeRef node = GetNode(tag, offset);
    CheckEdgeNode(offset, *node, leftmost, rightmost);
    entry->Leaf = node->IsLeaf();
    const int32_t count = node->Count();
    // The first entry not below the key (and record number): the entries are in order, so a
    // bisection finds it.
    auto compare = [&](int32_t i) {
      // Without a key every entry compares equal, so the bisection lands on position 0.
      int result = !key ? 0 : binaryKeys ? CompareBinaryKeys(key->data(), node->Key(i), keyLength)
                                         : CompareKeys(key->data(), node->Key(i), keyType, keyLength);
      // With a positive record number, equal keys are ordered by record number as unsigned values;
      // 0 ignores record numbers.
      if (result == 0 && recNo > 0) {
        const uint32_t other = node->RecNo(i);
        result = static_cast<uint32_t>(recNo) < other ? -1 : static_cast<uint32_t>(recNo) > other ? 1 : 0;
      }
      return result;
    };
    // Over keys A, B, B, C, a search for B ends with low at 1, the first B.
    int32_t low = 0, high = count;
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      if (compare(middle) > 0)
        low = middle + 1;
      else
        high = middle;
    }
    const int32_t i = low;
    if (node->IsLeaf()) {
      entry->Position = i;
      // Found only when the entry reached compares equal; a key greater than all the leaf's keys
      // leaves position == count.
      found = i < count && compare(i) == 0;
      return entry;
    }
    if (count == 0) RaiseDamaged(offset, "interior node without keys");
    // A key above every entry follows the last child, since each parent entry holds its child's
    // last key.
    entry->Position = i < count ? i : count - 1;
    // A node stays on its level's edge only while the descent keeps taking the first (or last)
    // child.
    leftmost = leftmost && entry->Position == 0;
    rightmost = rightmost && entry->Position == count - 1;
    offset = node->Child(entry->Position);
  }
}

void TCDXFile::CheckEdgeNode(uint32_t offset, const TCDXNode& node, bool leftmost, bool rightmost) const {
  // The first child of a level's first node opens the next level, the last child of its last
  // node ends it: a parent that lists fewer keys than it holds leaves a sibling past its end.
  if ((leftmost && node.Left != kCDXNoNode) || (rightmost && node.Right != kCDXNoNode))
    RaiseDamaged(offset, "a sibling beyond the edge of its level (a parent lists fewer keys than it holds)");
}

TIndexPath TCDXFile::Seek(int32_t tag, const TIndexKey& key, bool& found) {
  TIndexPath path;
  // From the root, by key alone.
  FindPath(path, 0, tag, &key, found);
  // Parent keys are not lowered when keys go: the first key >= key may open the next leaf.
  if (!found) {
    SettleForward(path, tag);
    found = EqualAt(tag, path, &key);
  }
  return path;
}

TIndexPath TCDXFile::SeekLast(int32_t tag, const TIndexKey& key, bool& found) {
  TIndexPath path = Seek(tag, key, found);
  // With no equal entry, the path stays where Seek left it.
  if (!found) return path;
  // From the first equal entry, on to the last one.
  return SkipEqual(path, tag, key, found);
}

TIndexPath TCDXFile::SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) {
  CheckTag(tag);
  // The caller's path is left untouched; the walk works on a copy.
  TIndexPath copy = CopyPath(path);
  found = !copy.IsEmpty() && EqualAt(tag, copy, &key);
  if (!found) return copy;
  const char keyType = TagKeyType(tag);
  const int32_t keyLength = TagKeyLength(tag);
  TIndexPathEntry* leaf = copy.Leaf();
  for (;;) {
    TNodeRef node = GetNode(tag, leaf->Page);
    const int32_t count = node->Count();
    // Moves within the leaf while the next entry still equals the key.
    while (leaf->Position + 1 < count &&
           CompareKeys(key.data(), node->Key(leaf->Position + 1), keyType, keyLength) == 0)
      ++leaf->Position;
    // A stop short of the leaf's end means an unequal entry follows; otherwise the walk crosses
    // into the next leaf.
    if (leaf->Position + 1 < count || !Step(copy, leaf, tag, 1)) break;
    if (!EqualAt(tag, copy, &key)) {
      // The next leaf opened with another key, so the walk steps back onto the last equal entry.
      Step(copy, leaf, tag, -1);
      break;
    }
  }
  return copy;
}

void TCDXFile::CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag,
                              std::vector<int32_t>& records) {
  CheckTag(tag);
  // An empty start collects nothing.
  if (from.IsEmpty()) return;
  TIndexPath path = CopyPath(from);
  const TIndexPathEntry* end = to.Leaf();
  TIndexPathEntry* leaf = path.Leaf();
  // A leaf at a time: its entries from the path's position to its last one (or the end's), then
  // on through the next leaf as Next goes.
  if (leaf->Position < 0) leaf->Position = 0;
  for (;;) {
    const TNodeRef node = GetNode(tag, leaf->Page);
    const int32_t count = node->Count();
    // Both bounds are inclusive: the end's entry is collected too.
    const bool onEnd = end && leaf->Page == end->Page;
    if (onEnd && leaf->Position > end->Position) break;
    // The end ends the walk only when it stands on a real entry of this leaf; an end past the
    // leaf's last entry lets the walk go on.
    const bool last = onEnd && end->Position < count;
    const int32_t stop = last ? end->Position + 1 : count;
    for (int32_t i = leaf->Position; i < stop; ++i) records.push_back(static_cast<int32_t>(node->RecNo(i)));
    if (last) break;
    // The position is moved to the last entry so that Step's +1 leaves the leaf.
    leaf->Position = std::max(count - 1, leaf->Position);
    if (!Step(path, leaf, tag, 1)) break;
    SettleForward(path, tag);
    // The walk stops where the next leaves hold no further entry.
    if (!EqualAt(tag, path, nullptr)) break;
  }
}

void TCDXFile::CollectEqualRecords(int32_t tag, const TIndexKey& key, std::vector<int32_t>& records) {
  bool found;
  TIndexPath path = Seek(tag, key, found);
  if (!found) return;
  const char keyType = TagKeyType(tag);
  const int32_t keyLength = TagKeyLength(tag);
  TIndexPathEntry* leaf = path.Leaf();
  for (;;) {
    TNodeRef node = GetNode(tag, leaf->Page);
    const int32_t count = node->Count();
    // Records come in the order of the entries, which is record-number order among equal keys.
    for (; leaf->Position < count; ++leaf->Position) {
      if (CompareKeys(key.data(), node->Key(leaf->Position), keyType, keyLength) != 0) return;
      records.push_back(static_cast<int32_t>(node->RecNo(leaf->Position)));
    }
    // The node's last key was equal: the next one may go on with the same key.
    leaf->Position = count - 1;
    if (!Step(path, leaf, tag, 1)) return;
  }
}

// ---- changes ----

void TCDXFile::InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) {
  CheckTag(tag);
  // Before anything else, so a damaged file refuses the change.
  CheckBeforeWrite();
  // Record numbers start at 1; 0 is also what a key-only Descend uses.
  if (recNo < 1) throw Exception("Record number " + std::to_string(recNo) + " cannot be indexed");
  bool found;
  if (IsUnique(tag)) {
    Seek(tag, key, found);
    // A unique tag keeps the first record of a key: an equal key is dropped without a word.
    if (found) return;
  }
  // Equal keys are kept in record-number order.
  TIndexPath path;
  // Searching with the record number puts the new entry after any equal keys of lower record
  // numbers.
  TIndexPathEntry* leaf = Descend(path, 0, tag, &key, recNo, found);
  // The entry is made with child offset 0, as every leaf entry is.
  InsertEntry(leaf, tag, MakeCDXEntry(key.data(), TagKeyLength(tag), static_cast<uint32_t>(recNo), 0));
}

bool TCDXFile::DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) {
  CheckTag(tag);
  CheckBeforeWrite();
  TIndexPath path;
  bool found;
  // Without a key the descent starts at the first entry, and the loop below scans for the record
  // number alone.
  Descend(path, 0, tag, key, key ? recNo : 0, found);
  SettleForward(path, tag);
  TIndexPathEntry* leaf = path.Leaf();
  for (;;) {
    TNodeRef node = GetNode(tag, leaf->Page);
    // The walk ran off the leaf's entries without finding the record.
    if (leaf->Position < 0 || leaf->Position >= node->Count()) return false;
    // Past the last equal key, the record is not in the tag.
    if (key && CompareKeys(key->data(), node->Key(leaf->Position), TagKeyType(tag), TagKeyLength(tag)) != 0)
      return false;
    if (node->RecNo(leaf->Position) == static_cast<uint32_t>(recNo)) {
      RemoveEntry(leaf, tag);
      return true;
    }
    // Next moves across leaves, so equal keys spread over several leaves are all looked at.
    if (!Next(path, tag)) return false;
  }
}

void TCDXFile::StoreNode(TIndexPathEntry* entry, int32_t tag, TCDXNode& node, int32_t preferredSplit,
                         bool lastChanged) {
  const int32_t keyLength = TagKeyLength(tag);
  const int32_t count = node.Count();
  {
    // The parent's entry for a new last key, made before the node moves into the cache.
    const std::vector<uint8_t> parentEntry =
        lastChanged && entry->Parent && count > 0
            ? MakeCDXEntry(node.Key(count - 1), keyLength, node.RecNo(count - 1), entry->Page)
            : std::vector<uint8_t>();
    const bool leaf = node.IsLeaf();
    // Where only a new last entry changed in the leaf built last, AppendToLeaf extends that page
    // instead of building the node again.
    const bool appended = lastChanged && leaf && cache_.BuiltLeaf == entry->Page &&
                          AppendToLeaf(node, cache_.BuiltPage.data());
    std::vector<uint8_t> page;
    if (!appended) page.resize(kCDXNodeSize);
    if (appended || BuildNode(node, page.data())) {
      if (appended) {
        // BuiltLeaf stays cleared while the write is under way, so a failed write leaves no page
        // that looks built.
        cache_.BuiltLeaf = 0;  // until the page is written
        WriteNodeBytes(entry->Page, cache_.BuiltPage.data());
      } else {
        WritePage(entry->Page, page);
      }
      cache_.Put(entry->Page, std::make_shared<TCDXNode>(std::move(node)),
                 appended ? cache_.BuiltPage.data() : page.data());
      if (leaf) {
        // The page just written becomes the built page, for the next append.
        if (!appended) std::copy(page.begin(), page.end(), cache_.BuiltPage.begin());
        cache_.BuiltLeaf = entry->Page;
      }
      // The parent is brought up to date only after the child is written.
      if (!parentEntry.empty()) ReplaceEntry(entry->Parent, tag, entry->Parent->Position, parentEntry);
      return;
    }
  }
  // The node splits in two: the split point nearest the preferred one at which both halves fit.
  std::vector<uint8_t> page(kCDXNodeSize);
  TCDXNode left, right;
  bool fits = false;
  // Split points are tried outward from the preferred one: with 10 entries and a preference of 6,
  // the order is 6, 5, 7, 4, 8, and so on, never 0 or 10.
  for (int32_t d = 0; !fits && d < count; ++d) {
    for (int32_t h : {preferredSplit - d, preferredSplit + d}) {
      if (h < 1 || h >= count) continue;
      left = node.Slice(0, h);
      right = node.Slice(h, count);
      // Neither half is the root, even when the node split was.
      left.Attributes = right.Attributes = node.Attributes & ~cdxRootNode;
      // Both halves are built into one scratch page only to see that they fit.
      if (BuildNode(left, page.data()) && BuildNode(right, page.data())) {
        fits = true;
        break;
      }
    }
  }
  if (!fits) throw Exception("Error compressing node");
  // Runs before any new node is added to the tag.
  CheckTagPointers(tag);
  const uint32_t rightAt = FileEnd();
  // A non-root's left half keeps the node's page and the right half goes to the end of the file; a
  // root keeps its page for the new root, so both halves take new pages at the end.
  const uint32_t leftAt = entry->Parent ? entry->Page : rightAt + kCDXNodeSize;
  right.Left = leftAt;
  right.Right = node.Right;
  left.Left = node.Left;
  left.Right = rightAt;
  PutNode(rightAt, right);
  PutNode(leftAt, left);
  auto lastOf = [&](const TCDXNode& half, uint32_t at) {
    const int32_t last = half.Count() - 1;
    return MakeCDXEntry(half.Key(last), keyLength, half.RecNo(last), at);
  };
  if (entry->Parent) {
    // The parent entry that named the old node now names the right half, under the same last key;
    // the left half's entry goes in before it.
    ReplaceEntry(entry->Parent, tag, entry->Parent->Position, lastOf(right, rightAt));
    InsertEntry(entry->Parent, tag, lastOf(left, leftAt));
  } else {
    // The root keeps its offset, now over the two halves.
    TCDXNode root;
    // The new root is interior: the leaf flag is taken off and the root flag set.
    root.Attributes = static_cast<uint16_t>((node.Attributes & ~cdxLeafNode) | cdxRootNode);
    root.KeyLength = keyLength;
    root.Fill = node.Fill;
    for (const std::vector<uint8_t>& e : {lastOf(left, leftAt), lastOf(right, rightAt)})
      root.Entries.insert(root.Entries.end(), e.begin(), e.end());
    PutNode(entry->Page, root);
  }
  // A left neighbour needs a new link only when the left half has moved, which happens only for a
  // root.
  if (node.Left != kCDXNoNode && node.Left != leftAt) SetSibling(tag, node.Left, true, leftAt);
  // The right neighbour's left link moves to the right half's new page.
  if (node.Right != kCDXNoNode) SetSibling(tag, node.Right, false, rightAt);
}

void TCDXFile::ReplaceEntry(TIndexPathEntry* entry, int32_t tag, int32_t index, const std::vector<uint8_t>& value) {
  // A parent's entry changes, its length always that of the entry it replaces.
  TNodeRef cached = GetNode(tag, entry->Page);
  const int32_t count = cached->Count();
  if (index < 0 || index >= count) RaiseDamaged(entry->Page, "parent entry out of range");
  const auto at = static_cast<ptrdiff_t>(index) * cached->EntryLength();
  if (value.size() != static_cast<size_t>(cached->EntryLength())) throw Exception("Error compressing node");
  std::vector<uint8_t> parentEntry;
  // A use count of 2 means only the cache and this reference hold the node, so it can change in
  // place without a copy.
  if (!cached->IsLeaf() && cached.use_count() == 2) {
    // An interior node only the cache holds changes in place: entries of one length always fit.
    auto& node = const_cast<TCDXNode&>(*cached);
    std::array<uint8_t, kCDXNodeSize> old;  // an entry of a node is shorter than the node
    std::copy(node.Entries.begin() + at, node.Entries.begin() + at + cached->EntryLength(), old.begin());
    std::copy(value.begin(), value.end(), node.Entries.begin() + at);
    std::array<uint8_t, kCDXNodeSize> page;
    try {
      if (!BuildNode(node, page.data())) throw Exception("Error compressing node");
      if (entry->Page == cache_.BuiltLeaf) cache_.BuiltLeaf = 0;
      WriteNodeBytes(entry->Page, page.data());
      cache_.SetImage(entry->Page, page.data());
    } catch (...) {
      std::copy(old.begin(), old.begin() + cached->EntryLength(), node.Entries.begin() + at);
      throw;
    }
  } else {
    TCDXNode node = *cached;
    std::copy(value.begin(), value.end(), node.Entries.begin() + at);
    // Another holder may still use the old node: the change goes to a copy, which then replaces it
    // in the cache.
    if (!TryPutNode(entry->Page, std::move(node))) throw Exception("Error compressing node");
    cached = GetNode(tag, entry->Page);
  }
  // A new last entry changes the key the grandparent holds, so the update climbs on.
  if (index == count - 1 && entry->Parent)
    parentEntry = MakeCDXEntry(cached->Key(index), cached->KeyLength, cached->RecNo(index), entry->Page);
  // The reference is released before the climb to the parent.
  cached.reset();
  if (!parentEntry.empty()) ReplaceEntry(entry->Parent, tag, entry->Parent->Position, parentEntry);
}

void TCDXFile::InsertEntry(TIndexPathEntry* entry, int32_t tag, const std::vector<uint8_t>& value) {
  // The fast path for a new last entry of the leaf built last.
  if (AppendInPlace(entry, tag, value)) return;
  TCDXNode node = *GetNode(tag, entry->Page);
  const int32_t count = node.Count();
  // A position beyond the node (Descend can leave one past the last entry) lands at the end. For a
  // middle insert, the node of count + 1 entries prefers a split at count / 2 + 1.
  const int32_t position = std::clamp(entry->Position, 0, count);
  node.Entries.insert(node.Entries.begin() + static_cast<ptrdiff_t>(position) * node.EntryLength(), value.begin(),
                      value.end());
  // A new last key goes alone into the right half.
  StoreNode(entry, tag, node, position < count ? count / 2 + 1 : count, position == count);
}

bool TCDXFile::AppendInPlace(TIndexPathEntry* entry, int32_t tag, const std::vector<uint8_t>& value) {
  // A new last entry of the leaf last built, which only the cache holds: the entry joins the
  // cached node and the built page.
  if (entry->Page != cache_.BuiltLeaf) return false;
  TNodeRef cached = GetNode(tag, entry->Page);
  const int32_t count = cached->Count();
  // Only a leaf held by nothing but the cache and this reference, taking the new last entry at
  // full entry length, is changed in place.
  if (!cached->IsLeaf() || cached.use_count() != 2 || entry->Position < count ||
      value.size() != static_cast<size_t>(cached->EntryLength()))
    return false;
  auto& node = const_cast<TCDXNode&>(*cached);
  node.Entries.insert(node.Entries.end(), value.begin(), value.end());
  // When the page has no room, the entry is taken back out and the caller's full path runs.
  if (!AppendToLeaf(node, cache_.BuiltPage.data())) {
    node.Entries.resize(node.Entries.size() - value.size());
    return false;
  }
  // Cleared during the write, so a failed write leaves no page that looks built.
  cache_.BuiltLeaf = 0;  // until the page is written
  try {
    WriteNodeBytes(entry->Page, cache_.BuiltPage.data());
    cache_.SetImage(entry->Page, cache_.BuiltPage.data());
  } catch (...) {
    // A failed write takes the entry back out, leaving the cached node as the file has it.
    node.Entries.resize(node.Entries.size() - value.size());
    throw;
  }
  cache_.BuiltLeaf = entry->Page;
  // The node grew outside Put, so its budget is counted here.
  cache_.Bytes += value.size();
  if (entry->Parent) {
    // The entry at index count is the one just appended, the leaf's new last key.
    const std::vector<uint8_t> parentEntry = MakeCDXEntry(node.Key(count), node.KeyLength, node.RecNo(count), entry->Page);
    cached.reset();
    ReplaceEntry(entry->Parent, tag, entry->Parent->Position, parentEntry);
  }
  return true;
}

void TCDXFile::RemoveEntry(TIndexPathEntry* entry, int32_t tag) {
  TCDXNode node = *GetNode(tag, entry->Page);
  const int32_t count = node.Count();
  // A position outside the node means the path and the node disagree, reported as damage.
  if (entry->Position < 0 || entry->Position >= count) RaiseDamaged(entry->Page, "entry out of range");
  auto at = node.Entries.begin() + static_cast<ptrdiff_t>(entry->Position) * node.EntryLength();
  node.Entries.erase(at, at + node.EntryLength());
  // An emptied non-root leaves the tree: its neighbours link past it, and its entry is removed
  // from the parent, recursively.
  if (node.Entries.empty() && entry->Parent) {
    // An emptied node leaves the tree; its siblings are linked past it.
    if (node.Left != kCDXNoNode) SetSibling(tag, node.Left, true, node.Right);
    if (node.Right != kCDXNoNode) SetSibling(tag, node.Right, false, node.Left);
    RemoveEntry(entry->Parent, tag);
    return;
  }
  // A root left empty becomes a leaf, the form an empty tree takes.
  if (node.Entries.empty()) node.Attributes |= cdxLeafNode;
  // The node keeps its page; StoreNode splits it only if it no longer fits.
  StoreNode(entry, tag, node, node.Count() / 2, false);
}

void TCDXFile::CheckTagPointers(int32_t tag) {
  // Each tag is checked once per load, unless CheckBeforeWrite marked it checked from the file's
  // stamp.
  if (pointersChecked_.count(tag) != 0) return;
  // The leaves' depth, along the first children; then every node above it, each once.
  int32_t depth = 0;
  for (uint32_t at = NodeOffset(tag, 0);; ++depth) {
    // A tree more than 64 levels deep is taken as damage (a cycle along first children, for one).
    if (depth > 64) RaiseDamaged(at, "a tree deeper than any index");
    TNodeRef node = GetNode(tag, at);
    // An interior node without keys ends the depth search; the walk below then reports where
    // leaves differ.
    if (node->IsLeaf() || node->Count() == 0) break;
    at = node->Child(0);
  }
  std::unordered_set<uint32_t> seen;
  std::vector<std::pair<uint32_t, int32_t>> pending{{NodeOffset(tag, 0), 0}};
  while (!pending.empty()) {
    auto [at, level] = pending.back();
    pending.pop_back();
    // Any node met twice, whether cycle or shared child, is damage.
    if (!seen.insert(at).second) RaiseDamaged(at, "a node met twice in a tag");
    TNodeRef node = GetNode(tag, at);
    // Every leaf must sit at the depth found along the first children.
    if (node->IsLeaf() != (level == depth)) RaiseDamaged(at, "leaves at different depths");
    // Nodes at the leaf level are checked as leaves but not opened further.
    if (level + 1 < depth)
      for (int32_t i = 0; i < node->Count(); ++i) pending.emplace_back(node->Child(i), level + 1);
  }
  pointersChecked_.insert(tag);
}

void TCDXFile::SetSibling(int32_t tag, uint32_t offset, bool right, uint32_t value) {
  // Reading through GetNode checks the node and raises damage on a bad one.
  GetNode(tag, offset);  // checks the node
  // Only the sibling field changes: a node another program wrote is not compressed anew.
  std::vector<uint8_t> page = ReadPage(offset);
  // The sibling link is patched in the raw page rather than the whole node rebuilt.
  StoreLE<uint32_t>(page.data(), right ? kCDXNodeRight : kCDXNodeLeft, value);
  WritePage(offset, page);
  // The cached node still holds the old link, so it is dropped.
  cache_.Erase(offset);
}

// ---- bulk builds ----

void TCDXFile::BuildTag(int32_t tag, const TIndexKeyList& list) {
  // Only tags are built in bulk, never the directory.
  CheckTag(tag);
  if (tag < 0) throw Exception("The tag directory is not built in bulk: " + GetFileName());
  const TCDXIndexInfo& info = tags_[static_cast<size_t>(tag)];
  const int32_t keyLength = info.KeyLength;
  const char keyType = info.KeyType;
  // Every key must have the tag's length; MismatchedLength reports the first one that did not.
  if (list.KeyLength != keyLength || list.MismatchedLength != 0)
    throw Exception("Key of " + std::to_string(list.MismatchedLength != 0 ? list.MismatchedLength : list.KeyLength) +
                    " bytes for an index key of " + std::to_string(keyLength) + " bytes");
  // The built tree's top node is written at the tag's existing root offset, which must be a node
  // offset.
  if (info.Root % kCDXNodeSize != 0 || info.Root < static_cast<uint32_t>(kHeaderSize))
    RaiseDamaged(info.Root, "root of " + info.Name + " outside the file");
  // Keys come in record order: a stable sort leaves equal keys by record number.
  std::vector<uint32_t> order(list.Count());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Raises for a key type CompareKeys does not know, before anything is built.
  if (!order.empty()) CompareKeys(list.Key(0), list.Key(0), keyType, keyLength);  // a type it knows
  // Binary keys compare as memcmp does; text keys end at a NUL on both sides, and so compare as
  // memcmp does too where no key holds one.
  const bool text = (keyType == 'C' || keyType == 'Q' || keyType == 'V') && list.HoldsNul;
  const auto length = static_cast<size_t>(keyLength);
  auto less = [&](uint32_t a, uint32_t b) {
    return text ? CompareStringKeys(list.Key(a), list.Key(b), keyLength) < 0
                : std::memcmp(list.Key(a), list.Key(b), length) < 0;
  };
  // Keys often come in order already (a counter's values in record order).
  if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
  // A unique tag keeps the first entry of each run of equal keys, which after the stable sort is
  // the lowest record number.
  if (IsUnique(tag)) {
    size_t kept = 0;
    for (size_t i = 0; i < order.size(); ++i)
      if (kept == 0 || CompareKeys(list.Key(order[kept - 1]), list.Key(order[i]), keyType, keyLength) != 0)
        order[kept++] = order[i];
    order.resize(kept);
  }

  // One level of nodes in working form, each entry its key, record number and child offset.
  const uint8_t fill = CDXFillByte(keyType);
  // The key followed by a record number and a child offset, 4 bytes each.
  const size_t entryLength = static_cast<size_t>(keyLength) + 8;
  auto entryOf = [&](TCDXNode& node, const uint8_t* key, uint32_t recNo, uint32_t child) {
    const size_t at = node.Entries.size();
    node.Entries.resize(at + entryLength);
    uint8_t* e = node.Entries.data() + at;
    std::memcpy(e, key, static_cast<size_t>(keyLength));
    // Both numbers are byte-swapped before the little-endian store, so they end up big-endian.
    StoreLE<uint32_t>(e + keyLength, __builtin_bswap32(recNo));
    StoreLE<uint32_t>(e + keyLength + 4, __builtin_bswap32(child));
  };
  auto newNode = [&](uint16_t attributes) {
    TCDXNode node;
    node.Attributes = attributes;
    node.KeyLength = keyLength;
    node.Fill = fill;
    return node;
  };

  // Leaves, each filled while its compressed entries fit: the key bytes a leaf stores for an
  // entry are those not shared with the entry before it and not trailing fill bytes.
  std::vector<TCDXNode> level;
  {
    TCDXNode leaf = newNode(cdxLeafNode);
    int32_t used = 0;
    uint32_t largest = 0;
    const uint8_t* previous = nullptr;
    for (uint32_t i : order) {
      const uint8_t* key = list.Key(i);
      const auto recNo = static_cast<uint32_t>(list.RecNos[i]);
      if (recNo < 1) throw Exception("Record number " + std::to_string(list.RecNos[i]) + " cannot be indexed");
      // Trailing fill bytes are not stored, so they are counted off the key first.
      int32_t trail = 0;
      while (trail < keyLength && key[keyLength - 1 - trail] == fill) ++trail;
      // The first pass tries the current leaf; when the entry does not fit, the leaf is closed and
      // the second pass tries a fresh one, with no earlier key to share bytes with.
      for (int pass = 0; pass < 2; ++pass) {
        int32_t dup = 0;
        if (previous)
          while (dup < keyLength - trail && key[dup] == previous[dup]) ++dup;
        const int32_t stored = keyLength - dup - trail;
        const uint32_t top = std::max(largest, recNo);
        const int32_t count = leaf.Count() + 1;
        // What fits depends on the bytes stored so far plus the per-entry info, whose size
        // CDXLeafInfoBytes derives from the largest record number and the key length.
        if (used + stored + count * CDXLeafInfoBytes(top, keyLength) <= kCDXLeafRoom) {
          entryOf(leaf, key, recNo, 0);
          used += stored;
          largest = top;
          previous = leaf.Key(leaf.Count() - 1);
          break;
        }
        // An entry that does not fit even in an empty leaf cannot be stored at all.
        if (pass == 1 || leaf.Count() == 0) throw Exception("Error compressing node");
        level.push_back(std::move(leaf));
        leaf = newNode(cdxLeafNode);
        used = 0;
        largest = 0;
        previous = nullptr;
      }
    }
    // The last leaf is kept even when empty, so an empty list still gives a single empty root.
    level.push_back(std::move(leaf));
  }

  // Levels above until one node holds them all; interior nodes share their entries evenly.
  const int32_t perInterior = kCDXInteriorRoom / static_cast<int32_t>(entryLength);
  uint32_t next = FileEnd();
  std::vector<uint8_t> run;
  std::vector<uint8_t> page(kCDXNodeSize);
  // Refuses a level whose pages would take offsets past 32 bits.
  auto limit = [&](size_t nodes) {
    if (int64_t{next} + static_cast<int64_t>(nodes) * kCDXNodeSize + 2 * kHeaderSize > static_cast<int64_t>(UINT32_MAX))
      throw Exception("Index file " + GetFileName() + " is full");
  };
  for (;;) {
    // A single node left is the root; it is written at the tag's own root offset, with no
    // siblings.
    if (level.size() == 1) {
      TCDXNode& root = level.front();
      root.Attributes |= cdxRootNode;
      root.Left = root.Right = kCDXNoNode;
      if (!BuildNode(root, page.data())) throw Exception("Error compressing node");
      WritePage(info.Root, page);
      break;
    }
    limit(level.size());
    const uint32_t first = next;
    std::vector<TCDXNode> above;
    // The fewest parents the level needs: 250 children at 100 per parent need 3.
    const size_t groups = (level.size() + static_cast<size_t>(perInterior) - 1) / static_cast<size_t>(perInterior);
    for (size_t n = 0; n < level.size(); ++n) {
      TCDXNode& node = level[n];
      // The nodes of a level take consecutive pages from first on, so each node's siblings are the
      // pages just before and after it.
      const auto at = static_cast<uint32_t>(first + n * kCDXNodeSize);
      node.Left = n == 0 ? kCDXNoNode : at - kCDXNodeSize;
      node.Right = n + 1 == level.size() ? kCDXNoNode : at + kCDXNodeSize;
      if (!BuildNode(node, page.data())) throw Exception("Error compressing node");
      // Pages are gathered and written in one go at the end.
      run.insert(run.end(), page.begin(), page.end());
      // Child n goes to parent n * groups / size: every parent gets its share.
      const size_t parent = n * groups / level.size();
      if (parent == above.size()) above.push_back(newNode(0));
      const int32_t last = node.Count() - 1;
      // A parent entry holds its child's last key and record number.
      entryOf(above.back(), node.Key(last), node.RecNo(last), at);
    }
    // The next level's pages follow this level's.
    next = first + static_cast<uint32_t>(level.size() * kCDXNodeSize);
    level = std::move(above);
  }
  if (!run.empty()) {
    // The gathered pages are written at the file's rounded end, where the level offsets were
    // counted from.
    SeekBlock(FileEnd());
    if (GetStream()->Write(run.data(), static_cast<int64_t>(run.size())) != static_cast<int64_t>(run.size()))
      throw Exception("Write FPageSize exception");
  }
  // The nodes were written around the cache, which may still hold the tag's old nodes, so it is
  // emptied.
  cache_.Clear();
}

}  // namespace zbx
