// A node in working form: its header fields and its entries, each the key, the record number (big-endian) and the
// child offset. Used by cdx_file.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/byte_order.h"

namespace zbx {

// A node of a CDX file: 512 bytes at an offset that is a multiple of 512. Interior nodes hold
// uncompressed entries; leaves hold compact entries (a bit field per entry, key bytes packed
// from the end of the node).
constexpr int32_t kCDXNodeSize = 512;
// The longest key a tag may have: two interior entries must fit a node.
constexpr int32_t kCDXMaxKeyLength = 240;
// A sibling offset meaning "none".
constexpr uint32_t kCDXNoNode = 0xFFFFFFFF;
// Room for entries behind the header of an interior node and of a compact leaf.
constexpr int32_t kCDXInteriorRoom = kCDXNodeSize - 12;
constexpr int32_t kCDXLeafRoom = kCDXNodeSize - 24;
// The node header (little-endian): attributes, key count, left and right siblings, then in a
// compact leaf the free room, the masks and the bit widths of its entry fields.
constexpr size_t kCDXNodeAttributes = 0;    // uint16
constexpr size_t kCDXNodeCount = 2;         // uint16
constexpr size_t kCDXNodeLeft = 4;          // uint32
constexpr size_t kCDXNodeRight = 8;         // uint32
constexpr size_t kCDXLeafFree = 12;         // uint16: bytes between the entry fields and the keys
constexpr size_t kCDXLeafRecordMask = 14;   // uint32
constexpr size_t kCDXLeafDupMask = 18;
constexpr size_t kCDXLeafTrailMask = 19;
constexpr size_t kCDXLeafRecordBits = 20;
constexpr size_t kCDXLeafDupBits = 21;
constexpr size_t kCDXLeafTrailBits = 22;
constexpr size_t kCDXLeafEntryBytes = 23;
// Node attributes.
constexpr uint16_t cdxRootNode = 0x01;
constexpr uint16_t cdxLeafNode = 0x02;

// A node in working form: its header fields and its entries, each the key, the record number
// (big-endian) and the child offset (big-endian; 0 in leaves).
struct TCDXNode {
  uint16_t Attributes = 0;
  uint32_t Left = kCDXNoNode;
  uint32_t Right = kCDXNoNode;
  int32_t KeyLength = 0;
  uint8_t Fill = 0;  // the byte trailing counts stand for: blank for C keys, else 0
  std::vector<uint8_t> Entries;

  bool IsLeaf() const { return (Attributes & cdxLeafNode) != 0; }
  bool IsRoot() const { return (Attributes & cdxRootNode) != 0; }
  int32_t EntryLength() const { return KeyLength + 8; }
  int32_t Count() const { return static_cast<int32_t>(Entries.size()) / EntryLength(); }
  const uint8_t* Entry(int32_t i) const { return Entries.data() + static_cast<size_t>(i) * EntryLength(); }
  const uint8_t* Key(int32_t i) const { return Entry(i); }
  uint32_t RecNo(int32_t i) const { return __builtin_bswap32(LoadLE<uint32_t>(Entry(i) + KeyLength)); }
  uint32_t Child(int32_t i) const { return __builtin_bswap32(LoadLE<uint32_t>(Entry(i) + KeyLength + 4)); }
  // The entries `from` .. `to` - 1 in a node of the same kind and key.
  TCDXNode Slice(int32_t from, int32_t to) const;
};

// One entry in working form.
std::vector<uint8_t> MakeCDXEntry(const uint8_t* key, int32_t keyLength, uint32_t recNo, uint32_t child);

// The fill byte of trailing counts for a key type.
inline uint8_t CDXFillByte(char keyType) { return keyType == 'C' ? ' ' : 0; }

// Reads a node of `keyLength`-byte keys. Every count and bit width is checked against the
// node: answers the reason a damaged node cannot be read, or nullptr.
const char* DecompressNode(const uint8_t* page, int32_t keyLength, uint8_t fill, TCDXNode& node);

// The bytes a compact leaf gives each entry's record number and counts, for the largest record
// number in the leaf and the key length.
int32_t CDXLeafInfoBytes(uint32_t largestRecNo, int32_t keyLength);

// Writes a node into `page` (512 bytes); false when its entries do not fit.
bool BuildNode(const TCDXNode& node, uint8_t* page);

// Turns `page`, built from a leaf without its last entry, into the page BuildNode makes of the
// leaf, writing only the new entry; false (page unchanged) where it cannot: the entry does not
// fit, or its record number needs wider entries.
bool AppendToLeaf(const TCDXNode& node, uint8_t* page);

}  // namespace zbx
