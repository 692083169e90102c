// MD2, SHA-224, SHA-384 and BLAKE2b (see hashes.h).
#include "secure/base/hashes.h"

#include <cstring>

#include "access/crypto_bytes.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// RFC 1319's permutation of 0..255 built from the digits of pi.
constexpr uint8_t kMd2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192,
    199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,
    111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238,
    122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154,
    90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215,
    94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,
    4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,
    173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,
    195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,
    129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136,
    149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208,
    228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,
    159, 17,  131, 20};

// Initialize copies these eight chaining words into h_. Compress also loads them again into
// v[8..15] for every block.
constexpr uint64_t kBlakeIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// One row per round of Compress's loop, twelve in all. Each row orders which of the 16 message
// words the eight g calls take. Rows 10 and 11 repeat rows 0 and 1.
constexpr uint8_t kBlakeSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// n must lie in 1..63, because n = 0 would shift by 64. The only callers pass 32, 24, 16 and 63.
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Reads eight bytes as a little-endian word whatever the host's byte order. Bytes 01 02 00 00 00
// 00 00 00 give 0x0201.
inline uint64_t Load64LE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// MD2

THash_MD2::~THash_MD2() {
  // Wipes the buffered partial block and the mixing state before the object's memory is released.
  platform::SecureWipe(buffer_, sizeof buffer_);
  platform::SecureWipe(x_, sizeof x_);
}

// Resets to the start of a new message: empty checksum, zero state, nothing buffered.
void THash_MD2::Initialize() {
  std::memset(checksum_, 0, sizeof checksum_);
  std::memset(x_, 0, sizeof x_);
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

// Places the block in x_[16..31] and block XOR state in x_[32..47], then runs 18 passes over all
// 48 bytes. Only x_[0..15] carries over as the hash value.
void THash_MD2::MixState(const uint8_t* block) {
  for (int i = 0; i < 16; ++i) {
    x_[16 + i] = block[i];
    x_[32 + i] = static_cast<uint8_t>(x_[16 + i] ^ x_[i]);
  }
  uint8_t t = 0;
  for (int j = 0; j < 18; ++j) {
    // t chains through every byte and every pass. Each byte is XORed with the table entry at t,
    // and its new value becomes the next t.
    for (int k = 0; k < 48; ++k) t = x_[k] ^= kMd2S[t];
    // Adds the pass number to t, wrapping modulo 256 through the uint8_t cast.
    t = static_cast<uint8_t>(t + j);
  }
}

void THash_MD2::ProcessBlock(const uint8_t* block) {
  MixState(block);
  uint8_t l = checksum_[15];
  // L starts from the last checksum byte, so the checksum chains across blocks. Each updated
  // checksum byte becomes the next L.
  for (int i = 0; i < 16; ++i) l = checksum_[i] ^= kMd2S[block[i] ^ l];
}

void THash_MD2::HashCore(const uint8_t* buffer, int64_t count) {
  if (buffer == nullptr || count <= 0) return;
  // Bytes already waiting in buffer_ from earlier calls.
  auto used = static_cast<int32_t>(count_ % BlockSize);
  // count_ is kept in 32 bits, but only count_ % 16 is ever used. 2^32 is a multiple of 16, so
  // wrapping leaves that remainder right.
  count_ += static_cast<uint32_t>(count);
  if (used > 0) {
    int64_t room = BlockSize - used;
    // With 10 bytes buffered, 3 new bytes fit into the 6 free ones and just wait. 20 new bytes
    // fill the block with 6, and the other 14 are handled below.
    if (count < room) {
      std::memcpy(buffer_ + used, buffer, static_cast<size_t>(count));
      return;
    }
    std::memcpy(buffer_ + used, buffer, static_cast<size_t>(room));
    ProcessBlock(buffer_);
    buffer += room;
    count -= room;
  }
  // Whole blocks are processed straight from the caller's memory without copying.
  for (; count >= BlockSize; count -= BlockSize, buffer += BlockSize) ProcessBlock(buffer);
  // The leftover tail (under 16 bytes) waits in buffer_ for the next call or HashFinal.
  if (count > 0) std::memcpy(buffer_, buffer, static_cast<size_t>(count));
}

void THash_MD2::HashFinal(TBytes& digest) {
  auto used = static_cast<int32_t>(count_ % BlockSize);
  // Always pads with 1 to 16 bytes, each holding the pad length. With 13 bytes pending, three
  // bytes of value 3 are added. With none pending, a whole block of sixteen 16s is added.
  auto pad = static_cast<uint8_t>(BlockSize - used);
  std::memset(buffer_ + used, pad, pad);
  // The padded block goes through ProcessBlock, so it is folded into the checksum too.
  ProcessBlock(buffer_);
  uint8_t checksum[16];
  std::memcpy(checksum, checksum_, sizeof checksum);
  // The checksum is mixed in as a last block through MixState alone, so it does not update itself.
  MixState(checksum);
  // The digest is the first HashSize bytes of the state array.
  digest.assign(x_, x_ + HashSize);
}

// SHA-224 and SHA-384

void THash_SHA2_224::Initialize() {
  // The base call resets the buffers and counters. The eight chaining words are then replaced with
  // SHA-224's own starting values.
  THash_SHA2_256::Initialize();
  static constexpr uint32_t kInitial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  std::memcpy(words_, kInitial, sizeof kInitial);
}

void THash_SHA2_384::Initialize() {
  // As for SHA-224: reset through SHA-512, then install SHA-384's starting words.
  THash_SHA2_512::Initialize();
  static constexpr uint64_t kInitial[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                           0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                           0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  std::memcpy(words_, kInitial, sizeof kInitial);
}

void THash_SHA2_512_256::Initialize() {
  // Reset through SHA-512, then install SHA-512/256's starting words.
  THash_SHA2_512::Initialize();
  static constexpr uint64_t kInitial[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                           0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                           0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};
  std::memcpy(words_, kInitial, sizeof kInitial);
}

// BLAKE2b

THash_Blake2b::~THash_Blake2b() {
  // Wipes the pending input and the chaining value before release.
  platform::SecureWipe(buffer_, sizeof buffer_);
  platform::SecureWipe(h_, sizeof h_);
}

void THash_Blake2b::SetDigestSize(int32_t size) {
  // Sizes outside 1..64 bytes raise seInvalidInputArgs.
  if (size < 1 || size > 64) throw EScError(seInvalidInputArgs);
  digestSize_ = size;
  // The size is mixed into h_[0], so changing it restarts the hash and drops any input already
  // given.
  Initialize();
}

void THash_Blake2b::Initialize() {
  std::memcpy(h_, kBlakeIV, sizeof h_);
  // Applies the first word of the parameter block: digest length in the low byte, no key, fanout 1
  // and depth 1. A 32-byte digest XORs in 0x01010020.
  h_[0] ^= 0x01010000u ^ static_cast<uint64_t>(digestSize_);
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
  // count_ counts bytes counted into compressions so far; used_ counts bytes waiting in buffer_.
  used_ = 0;
}

void THash_Blake2b::Compress(const uint8_t* block, bool last) {
  uint64_t m[16], v[16];
  // Each call reads 16 eight-byte words, that is, 128 bytes of block.
  for (int i = 0; i < 16; ++i) m[i] = Load64LE(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kBlakeIV[i];
  }
  // Only the low counter word is applied; v[13] keeps its value from the initial words.
  v[12] ^= count_;
  // Inverting v[14] marks the final block, so an unfinished prefix never compresses the same way
  // as a finished message.
  if (last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr64(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = Rotr64(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr64(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr64(v[b] ^ v[c], 63);
  };
  // Each round mixes the four columns first, then the four diagonals.
  for (const auto& s : kBlakeSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  // Feed-forward: both halves of the working vector fold into the chaining value.
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
  // The locals hold message words, so they are wiped before returning.
  platform::SecureWipe(m, sizeof m);
  platform::SecureWipe(v, sizeof v);
}

void THash_Blake2b::HashCore(const uint8_t* buffer, int64_t count) {
  if (buffer == nullptr || count <= 0) return;
  // The buffered block is compressed only once more input follows it, so that the last block
  // of the message is the one compressed with the final flag.
  while (count > 0) {
    if (used_ == BlockSize) {
      // The counter includes the block about to be compressed, so it is advanced first.
      count_ += BlockSize;
      Compress(buffer_, false);
      used_ = 0;
    }
    if (used_ == 0) {
      // The strict > keeps at least one byte back. With nothing buffered and 256 bytes given, one
      // 128-byte block is compressed here. The second block is copied into buffer_ to wait for
      // more input or HashFinal.
      while (count > BlockSize) {
        count_ += BlockSize;
        Compress(buffer, false);
        buffer += BlockSize;
        count -= BlockSize;
      }
    }
    // Copies only what fits into the free part of buffer_. The outer loop flushes the buffer and
    // comes back for the rest.
    auto n = static_cast<int32_t>(std::min<int64_t>(count, BlockSize - used_));
    std::memcpy(buffer_ + used_, buffer, static_cast<size_t>(n));
    used_ += n;
    buffer += n;
    count -= n;
  }
}

void THash_Blake2b::HashFinal(TBytes& digest) {
  // The pending bytes join the counter, and the block is zero-padded. An empty message still
  // compresses one all-zero block with counter 0.
  count_ += static_cast<uint64_t>(used_);
  std::memset(buffer_ + used_, 0, static_cast<size_t>(BlockSize - used_));
  Compress(buffer_, true);
  uint8_t out[64];
  // Writes the chaining words out in little-endian order. Only the first digestSize_ bytes are
  // kept.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(h_[i] >> (8 * j));
  digest.assign(out, out + digestSize_);
  platform::SecureWipe(out, sizeof out);
}

}  // namespace zbx::secure
