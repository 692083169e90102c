// The key-block split (see key_block.h).
#include "secure/transport/key_block.h"

#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

// cmGCM is the only mode treated as AEAD here: it gets no MAC keys and keeps its IVs as fixed IVs,
// while every other mode takes MAC keys of the hash's digest size.
TKeyBlockLayout TlsKeyBlockLayout(const TCipherSuiteInfo& info) {
  bool aead = info.CipherMode == cmGCM;
  return {aead ? 0 : CipherFactory::GetHashSize(info.HashAlgorithm), info.KeySize, info.FixedIVSize, aead};
}

std::unique_ptr<TKeyedHashAlgorithm> CreateRecordHMAC(TScHashAlgorithm hashAlgorithm, const TBytes& key) {
  return std::make_unique<THMAC>(CipherFactory::GetHashClass(hashAlgorithm), key);
}

namespace {

// Builds and keys one direction's cipher; the IV is loaded only when it serves as the chaining
// block.
std::unique_ptr<TSymmetricAlgorithm> KeyedCipher(const TCipherSuiteInfo& info, const TBytes& key, const TBytes& iv,
                                                 bool setIV) {
  std::unique_ptr<TSymmetricAlgorithm> cipher = info.CipherClass();
  cipher->SetMode(info.CipherMode);
  cipher->SetKey(key);
  if (setIV) cipher->SetIV(iv);
  return cipher;
}

}  // namespace

std::unique_ptr<TCipherSuite> SplitKeyBlock(const TCipherSuiteInfo& info, const TKeyBlockLayout& layout,
                                            TDeriveBytes& material, bool isServer, TRecordMacClass macClass) {
  if (info.CipherClass == nullptr || macClass == nullptr) throw EScError(seInvalidInputArgs);
  TBytes clientMac, serverMac, clientKey, serverKey, clientIV, serverIV;
  // Wipes the key block on every way out, failures included.
  struct TWipeOnExit {
    std::initializer_list<TBytes*> secrets;
    ~TWipeOnExit() {
      for (TBytes* secret : secrets) platform::SecureWipe(*secret);
    }
  } wipe{{&clientMac, &serverMac, &clientKey, &serverKey, &clientIV, &serverIV}};
  // The reads follow the key-block order, each taking the next bytes of the material. Example: MAC
  // 20, key 16, IV 16 gives client MAC 0-19, server MAC 20-39, client key 40-55, server key 56-71,
  // client IV 72-87, server IV 88-103.
  clientMac = material.GetBytes(layout.MacKeySize);
  serverMac = material.GetBytes(layout.MacKeySize);
  clientKey = material.GetBytes(layout.KeySize);
  serverKey = material.GetBytes(layout.KeySize);
  clientIV = material.GetBytes(layout.IVSize);
  serverIV = material.GetBytes(layout.IVSize);

  auto suite = std::make_unique<TCipherSuite>();
  // Chaining IVs go into the ciphers only for non-AEAD layouts that have IV bytes; a zero IV size
  // leaves the ciphers' IVs unset.
  bool chainIV = !layout.FixedIVs && layout.IVSize > 0;
  auto clientCipher = KeyedCipher(info, clientKey, clientIV, chainIV);
  auto serverCipher = KeyedCipher(info, serverKey, serverIV, chainIV);
  // The own write state first: the client writes with the client keys.
  suite->FirstCipher = std::move(isServer ? serverCipher : clientCipher);
  suite->SecondCipher = std::move(isServer ? clientCipher : serverCipher);
  // AEAD layouts leave both HMACs unset.
  if (layout.MacKeySize > 0) {
    suite->FirstHMAC = macClass(info.HashAlgorithm, isServer ? serverMac : clientMac);
    suite->SecondHMAC = macClass(info.HashAlgorithm, isServer ? clientMac : serverMac);
  }
  // Fixed IVs are copied into the suite in the same own-then-peer order as the ciphers.
  if (layout.FixedIVs) {
    const TBytes& own = isServer ? serverIV : clientIV;
    const TBytes& peer = isServer ? clientIV : serverIV;
    suite->FirstIV.assign(own.begin(), own.end());
    suite->SecondIV.assign(peer.begin(), peer.end());
  }
  return suite;
}

std::unique_ptr<TCipherSuite> CreateTlsCipherSuite(TPseudoRandomClass prfClass, const TCipherSuiteInfo& info,
                                                   const TBytes& masterSecret, const TBytes& randoms, bool isServer) {
  // The split at byte 32 below needs exactly 64 bytes.
  if (prfClass == nullptr || randoms.size() != 64) throw EScError(seInvalidInputArgs);
  // Swaps the halves into server random followed by client random, the seed the key expansion
  // uses.
  TBytes seed(randoms.begin() + 32, randoms.end());
  seed.insert(seed.end(), randoms.begin(), randoms.begin() + 32);
  auto prf = prfClass(masterSecret, "key expansion", seed, info.HashAlgorithm);
  platform::SecureWipe(seed);
  return SplitKeyBlock(info, TlsKeyBlockLayout(info), *prf, isServer, &CreateRecordHMAC);
}

}  // namespace zbx::secure
