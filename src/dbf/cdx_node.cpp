// The code of cdx_node.h: a node in working form: its header fields and its entries, each the key, the record
// number (big-endian) and the child offset. Used by cdx_file.h.
#include "dbf/cdx_node.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "foundation/byte_order.h"

namespace zbx {
namespace {

// Two uint16 fields (attributes, count) and two uint32 sibling offsets make these 12 bytes.
constexpr int32_t kHeaderSize = 12;          // attributes, count, siblings
constexpr int32_t kLeafHeaderSize = 24;      // ... and the compact leaf's fields
constexpr int32_t kInteriorRoom = kCDXInteriorRoom;
constexpr int32_t kLeafRoom = kCDXLeafRoom;
// Ties the local sizes to the room constants the header publishes, so both stay in step if either
// changes.
static_assert(kInteriorRoom == kCDXNodeSize - kHeaderSize && kLeafRoom == kCDXNodeSize - kLeafHeaderSize);
// Record numbers are stored in at most 31 bits; Mask(31) is 0x7FFFFFFF, the largest record number
// a leaf can take.
constexpr int32_t kMaxRecordBits = 31;

// Swapping before a little-endian store writes the bytes big-endian, the order TCDXNode::RecNo and
// Child read back: 0x00000102 becomes 00 00 01 02.
void StoreBE32(uint8_t* p, uint32_t v) { StoreLE<uint32_t>(p, __builtin_bswap32(v)); }

// The bits that hold x: 0 for 0, 1 for 1, 2 for 2-3, 3 for 4-7, ...
int32_t BitsFor(uint32_t x) { return x == 0 ? 0 : 32 - std::countl_zero(x); }

// The guard avoids a shift by 64, which C++ leaves undefined; Mask(3) is 7 and Mask(64) is all
// ones.
uint64_t Mask(int32_t bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }
// Same guard for right shifts, so a field beginning at bit 64 reads as 0.
uint64_t ShiftDown(uint64_t v, int32_t bits) { return bits >= 64 ? 0 : v >> bits; }

}  // namespace

// Only attributes, key length and fill are copied; Left and Right keep their kCDXNoNode defaults.
// With 10-byte keys (18-byte entries), Slice(2, 5) copies entry bytes 36 to 89.
TCDXNode TCDXNode::Slice(int32_t from, int32_t to) const {
  TCDXNode part;
  part.Attributes = Attributes;
  part.KeyLength = KeyLength;
  part.Fill = Fill;
  part.Entries.assign(Entries.begin() + static_cast<ptrdiff_t>(from) * EntryLength(),
                      Entries.begin() + static_cast<ptrdiff_t>(to) * EntryLength());
  return part;
}

// The working entry is keyLength + 8 bytes: the key, then the record number and the child offset,
// both big-endian; a 4-byte key gives a 12-byte entry.
std::vector<uint8_t> MakeCDXEntry(const uint8_t* key, int32_t keyLength, uint32_t recNo, uint32_t child) {
  std::vector<uint8_t> entry(static_cast<size_t>(keyLength) + 8);
  std::memcpy(entry.data(), key, static_cast<size_t>(keyLength));
  StoreBE32(entry.data() + keyLength, recNo);
  StoreBE32(entry.data() + keyLength + 4, child);
  return entry;
}

// Interior entries on the page already have the working layout and are copied as they are; leaf
// entries are expanded from their bit fields and shared or trailing bytes.
const char* DecompressNode(const uint8_t* page, int32_t keyLength, uint8_t fill, TCDXNode& node) {
  node.Attributes = LoadLE<uint16_t>(page, kCDXNodeAttributes);
  const int32_t count = LoadLE<uint16_t>(page, kCDXNodeCount);
  node.Left = LoadLE<uint32_t>(page, kCDXNodeLeft);
  node.Right = LoadLE<uint32_t>(page, kCDXNodeRight);
  node.KeyLength = keyLength;
  node.Fill = fill;
  const size_t entryLength = static_cast<size_t>(keyLength) + 8;
  if (!node.IsLeaf()) {
    // The product is taken in 64 bits because a damaged count can reach 65535.
    if (static_cast<int64_t>(count) * static_cast<int64_t>(entryLength) > kInteriorRoom)
      return "key count too large for the node";
    node.Entries.assign(page + kHeaderSize, page + kHeaderSize + count * entryLength);
    return nullptr;
  }
  // The leaf header gives the bit widths of each entry's record number, duplicate count and
  // trailing count, and the bytes each entry's field takes.
  const int32_t recordBits = page[kCDXLeafRecordBits], dupBits = page[kCDXLeafDupBits],
                trailBits = page[kCDXLeafTrailBits], bytesPerEntry = page[kCDXLeafEntryBytes];
  // These checks keep each field inside the uint64 read below and the record number within 31
  // bits.
  if (bytesPerEntry < 1 || bytesPerEntry > 8) return "bytes per entry out of range";
  if (recordBits > kMaxRecordBits || recordBits + dupBits + trailBits > bytesPerEntry * 8)
    return "bit widths do not fit the entry";
  // The entry fields run from byte 24 up; key bytes must not reach below this end.
  const int32_t infoEnd = kLeafHeaderSize + count * bytesPerEntry;
  if (infoEnd > kCDXNodeSize) return "key count too large for the node";
  node.Entries.assign(static_cast<size_t>(count) * entryLength, 0);
  // Key bytes are packed from the end of the node downward, so the first entry's bytes sit
  // highest.
  int32_t position = kCDXNodeSize;
  const uint8_t* previous = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    uint64_t info = 0;
    // The field's bytes land in the low bytes of `info`, so it is read little-endian.
    std::memcpy(&info, page + kLeafHeaderSize + i * bytesPerEntry, static_cast<size_t>(bytesPerEntry));
    // With record bits 16, dup bits 4, trail bits 4 and info 0x350007: the record number is 7, dup
    // is 5, trail is 3.
    const auto recNo = static_cast<uint32_t>(info & Mask(recordBits));
    const auto dup = static_cast<int64_t>(ShiftDown(info, recordBits) & Mask(dupBits));
    const auto trail = static_cast<int64_t>(ShiftDown(info, recordBits + dupBits) & Mask(trailBits));
    // Shared and trailing bytes together can never exceed the key, or the own byte count below
    // would be negative.
    if (dup + trail > keyLength) return "duplicate and trailing counts above the key length";
    const auto own = static_cast<int32_t>(keyLength - dup - trail);
    // Each entry's own bytes must stay above the entry fields; a damaged count stops here rather
    // than reading them as key bytes.
    if (position - own < infoEnd) return "key bytes outside the node";
    position -= own;
    uint8_t* entry = node.Entries.data() + static_cast<size_t>(i) * entryLength;
    // The first entry has no previous key; its dup bytes stay 0 from the zeroed vector.
    if (previous) std::memcpy(entry, previous, static_cast<size_t>(dup));
    std::memcpy(entry + dup, page + position, static_cast<size_t>(own));
    // The trailing bytes the leaf left out are restored as the fill byte: blanks for C keys.
    std::memset(entry + dup + own, fill, static_cast<size_t>(trail));
    // The child offset stays 0, as leaves have no children.
    StoreBE32(entry + keyLength, recNo);
    previous = entry;
  }
  return nullptr;
}

// Record numbers get at least 16 bits; each count gets the bits of the key length. With 10-byte
// keys (4 bits) and largest record 1000: (16 + 8 + 7) / 8 = 3 bytes; with largest 100000 (17
// bits), 4 bytes.
int32_t CDXLeafInfoBytes(uint32_t largestRecNo, int32_t keyLength) {
  const int32_t countBits = BitsFor(static_cast<uint32_t>(keyLength));
  return (BitsFor(std::max<uint32_t>(largestRecNo, 0xFFFF)) + 2 * countBits + 7) / 8;
}

namespace {

// The bytes a compact leaf leaves out of a key: those it shares with the key before it (`dup`)
// and the fill bytes at its end (`trail`).
void Counts(const uint8_t* key, const uint8_t* previous, int32_t keyLength, uint8_t fill, int32_t& dup,
            int32_t& trail) {
  // Trailing fill bytes are counted first, and dup is capped at keyLength - trail, so the two
  // never overlap: key "ABC  " after "ABX  " with blank fill gives trail 2, dup 2 and one stored
  // byte.
  trail = 0;
  while (trail < keyLength && key[keyLength - 1 - trail] == fill) ++trail;
  dup = 0;
  if (previous)
    while (dup < keyLength - trail && key[dup] == previous[dup]) ++dup;
}

// The count is cut to uint16; BuildNode and AppendToLeaf keep it far below that.
void StoreNodeHeader(const TCDXNode& node, uint8_t* page) {
  StoreLE<uint16_t>(page, kCDXNodeAttributes, node.Attributes);
  StoreLE<uint16_t>(page, kCDXNodeCount, static_cast<uint16_t>(node.Count()));
  StoreLE<uint32_t>(page, kCDXNodeLeft, node.Left);
  StoreLE<uint32_t>(page, kCDXNodeRight, node.Right);
}

}  // namespace

// The page must be a leaf written for count - 1 entries with the same count width; any mismatch
// returns false before the page is touched.
bool AppendToLeaf(const TCDXNode& node, uint8_t* page) {
  const int32_t count = node.Count();
  const int32_t keyLength = node.KeyLength;
  const int32_t countBits = BitsFor(static_cast<uint32_t>(keyLength));
  if (!node.IsLeaf() || count < 1 || (LoadLE<uint16_t>(page, kCDXNodeAttributes) & cdxLeafNode) == 0 ||
      LoadLE<uint16_t>(page, kCDXNodeCount) != count - 1 || page[kCDXLeafDupBits] != countBits)
    return false;
  // The record number fits the entries' width (a wider one makes every entry wider).
  const int32_t bytesPerEntry = page[kCDXLeafEntryBytes], recordBits = page[kCDXLeafRecordBits];
  // Only the last entry is new; the earlier ones are already on the page.
  const uint32_t recNo = node.RecNo(count - 1);
  // The existing entry width is kept, so a record number that needs more bytes leaves the page for
  // BuildNode to rebuild.
  if (recNo > static_cast<uint32_t>(Mask(kMaxRecordBits)) || CDXLeafInfoBytes(recNo, keyLength) > bytesPerEntry)
    return false;
  int32_t dup, trail;
  // Dup is measured against the entry before it in the node, as BuildNode does, so both produce
  // the same page.
  Counts(node.Key(count - 1), count > 1 ? node.Key(count - 2) : nullptr, keyLength, node.Fill, dup, trail);
  const int32_t stored = keyLength - dup - trail;
  const int32_t room = LoadLE<uint16_t>(page, kCDXLeafFree);
  if (stored + bytesPerEntry > room) return false;
  // Keys fill the node from its end down, entries from the header up.
  const int32_t keysEnd = kCDXNodeSize - (kLeafRoom - room - (count - 1) * bytesPerEntry);
  std::memcpy(page + keysEnd - stored, node.Key(count - 1) + dup, static_cast<size_t>(stored));
  // << binds before |: the record number takes the low bits, dup the next countBits bits and trail
  // the ones above.
  const uint64_t info = recNo | (static_cast<uint64_t>(dup) | static_cast<uint64_t>(trail) << countBits) << recordBits;
  std::memcpy(page + kLeafHeaderSize + (count - 1) * bytesPerEntry, &info, static_cast<size_t>(bytesPerEntry));
  // Rewriting the header stores the new count; the free room follows.
  StoreNodeHeader(node, page);
  StoreLE<uint16_t>(page, kCDXLeafFree, static_cast<uint16_t>(room - stored - bytesPerEntry));
  return true;
}

// Zeroing first leaves every unused byte 0, including the gap between entry fields and keys.
bool BuildNode(const TCDXNode& node, uint8_t* page) {
  std::memset(page, 0, kCDXNodeSize);
  const int32_t count = node.Count();
  const int32_t keyLength = node.KeyLength;
  StoreNodeHeader(node, page);
  if (!node.IsLeaf()) {
    // Interior entries are written verbatim and must fit the 500 bytes behind the header.
    if (node.Entries.size() > static_cast<size_t>(kInteriorRoom)) return false;
    std::memcpy(page + kHeaderSize, node.Entries.data(), node.Entries.size());
    return true;
  }
  // Each entry takes at least two bytes of record number and counts.
  constexpr int32_t kMostEntries = kLeafRoom / 2;
  if (count > kMostEntries) return false;
  const int32_t countBits = BitsFor(static_cast<uint32_t>(keyLength));
  // Fields are collected first because their width depends on the largest record number, known
  // only after the loop.
  std::array<uint64_t, kMostEntries> counts;  // dup | trail << countBits
  std::array<uint32_t, kMostEntries> recNos;
  int32_t room = kLeafRoom;
  int32_t position = kCDXNodeSize;
  uint32_t largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* key = node.Key(i);
    int32_t dup, trail;
    Counts(key, i > 0 ? node.Key(i - 1) : nullptr, keyLength, node.Fill, dup, trail);
    const int32_t stored = keyLength - dup - trail;
    // Key bytes that do not fit the room make the whole build fail, leaving a partly written page.
    if (room < stored) return false;
    position -= stored;
    std::memcpy(page + position, key + dup, static_cast<size_t>(stored));
    room -= stored;
    recNos[static_cast<size_t>(i)] = node.RecNo(i);
    largest = std::max(largest, recNos[static_cast<size_t>(i)]);
    counts[static_cast<size_t>(i)] = static_cast<uint64_t>(dup) | static_cast<uint64_t>(trail) << countBits;
  }
  if (largest > static_cast<uint32_t>(Mask(kMaxRecordBits))) return false;
  // 16 bits at least, as in CDXLeafInfoBytes, so both pick the same width for the same leaf.
  int32_t recordBits = BitsFor(std::max<uint32_t>(largest, 0xFFFF));
  const int32_t bytesPerEntry = (recordBits + 2 * countBits + 7) / 8;
  // Spare bits of the rounded width go to the record number, up to 31. Key length 240 (8-bit
  // counts), largest 70000: 17 bits, (17 + 16 + 7) / 8 = 5 bytes, record bits min(40 - 16, 31) =
  // 24.
  recordBits = std::min(bytesPerEntry * 8 - 2 * countBits, kMaxRecordBits);
  for (int32_t i = 0; i < count; ++i) {
    // Entry fields are charged against the room left after the keys.
    if (room < bytesPerEntry) return false;
    room -= bytesPerEntry;
    uint64_t info = recNos[static_cast<size_t>(i)] | counts[static_cast<size_t>(i)] << recordBits;
    std::memcpy(page + kLeafHeaderSize + i * bytesPerEntry, &info, static_cast<size_t>(bytesPerEntry));
  }
  StoreLE<uint16_t>(page, kCDXLeafFree, static_cast<uint16_t>(room));
  // Masks and widths are written so readers such as DecompressNode can take each field apart.
  StoreLE<uint32_t>(page, kCDXLeafRecordMask, static_cast<uint32_t>(Mask(recordBits)));
  page[kCDXLeafDupMask] = static_cast<uint8_t>(Mask(countBits));
  page[kCDXLeafTrailMask] = static_cast<uint8_t>(Mask(countBits));
  page[kCDXLeafRecordBits] = static_cast<uint8_t>(recordBits);
  page[kCDXLeafDupBits] = static_cast<uint8_t>(countBits);
  page[kCDXLeafTrailBits] = static_cast<uint8_t>(countBits);
  page[kCDXLeafEntryBytes] = static_cast<uint8_t>(bytesPerEntry);
  return true;
}

}  // namespace zbx
