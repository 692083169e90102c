// Blowfish on little-endian words and the bcrypt expansions (see cipher_blowfish_le.h).
#include "secure/base/cipher_blowfish_le.h"

#include <vector>

#include "access/cipher_messages.h"
#include "access/crypto_bytes.h"
#include "platform/exception.h"

namespace zbx::secure {
namespace {

inline uint32_t Load32LE(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Store32LE(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void TCipher_BlowfishLE::EncodeBlock(uint8_t* block, int32_t) {
  uint32_t l = Load32LE(block), r = Load32LE(block + 4);
  EncryptWords(l, r);
  Store32LE(l, block);
  Store32LE(r, block + 4);
}

void TCipher_BlowfishLE::DecodeBlock(uint8_t* block, int32_t) {
  uint32_t l = Load32LE(block), r = Load32LE(block + 4);
  DecryptWords(l, r);
  Store32LE(l, block);
  Store32LE(r, block + 4);
}

void TCipher_BlowfishLE::ExpandKey(const TBytes& key) {
  // An empty key leaves P as it is, but the tables are still rewritten.
  if (!key.empty()) XorKeyIntoP(key.data(), static_cast<int32_t>(key.size()));
  RekeyTables();
}

void TCipher_BlowfishLE::ExpandKeyWithSalt(const TBytes& key, const TBytes& salt) {
  // The salt is checked before any table is touched, so a bad salt leaves the state unchanged.
  if (salt.empty() || salt.size() % 4 != 0) throw Exception(SInvalidIV);
  bool fresh = !KeySet();
  // Without a key, the expansion starts from the initial tables, and FinishInit marks the key as
  // set at the end. With a key, it continues from the current tables.
  if (fresh) LoadInitialTables();
  if (!key.empty()) XorKeyIntoP(key.data(), static_cast<int32_t>(key.size()));
  std::vector<uint32_t> words(salt.size() / 4);
  // Salt words are read big-endian, although the blocks are loaded little-endian.
  for (size_t i = 0; i < words.size(); ++i) words[i] = ReadUInt32BE(salt.data() + 4 * i);
  size_t j = 0;
  uint32_t l = 0, r = 0;
  // Each step XORs the next two salt words into the running block, cycling through the salt. It
  // then encrypts the block and stores it in the next pair of entries. A 16-byte salt uses words
  // (0,1), (2,3), (0,1), and so on.
  auto next = [&](uint32_t& a, uint32_t& b) {
    l ^= words[j % words.size()];
    r ^= words[(j + 1) % words.size()];
    j += 2;
    EncryptWords(l, r);
    a = l;
    b = r;
  };
  // P is rewritten first, in 9 steps, so the 4 × 128 steps for the S-boxes already encrypt with
  // the new P.
  for (int i = 0; i < 18; i += 2) next(context_.p[i], context_.p[i + 1]);
  for (auto& box : context_.s)
    for (int i = 0; i < 256; i += 2) next(box[i], box[i + 1]);
  if (fresh) FinishInit(nullptr);
}

}  // namespace zbx::secure
