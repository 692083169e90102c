// HMAC (see hmac.h).
#include "secure/base/hmac.h"

#include "platform/exception.h"
#include "platform/secure_wipe.h"

namespace zbx::secure {

// The pads are 64 bytes for digests up to 32 bytes (SHA-256 gives 64) and 128 bytes from 33 bytes
// up (SHA-384 gives 128). A key longer than the pad is first hashed down to one digest. The key is
// then zero-filled to the pad size, so a 20-byte key becomes 64 bytes with 44 trailing zeros.
THMAC::THMAC(THashClass hashClass, const TBytes& key) {
  if (hashClass == nullptr) throw Exception("Invalid input arguments");
  hash_ = hashClass();
  blockSize_ = hash_->GetHashSize() >= 33 ? 128 : 64;
  KeyValue = key;
  TBytes k;
  if (static_cast<int32_t>(key.size()) > blockSize_) {
    hash_->Initialize();
    k = hash_->ComputeHash(key);
  } else {
    k = key;
  }
  k.resize(static_cast<size_t>(blockSize_), 0);
  innerPad_.resize(k.size());
  outerPad_.resize(k.size());
  for (size_t i = 0; i < k.size(); ++i) {
    innerPad_[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    outerPad_[i] = static_cast<uint8_t>(k[i] ^ 0x5C);
  }
  // Both pads now hold the key, so the padded copy is wiped.
  platform::SecureWipe(k);
  THMAC::Initialize();
}

THMAC::~THMAC() {
  platform::SecureWipe(innerPad_);
  platform::SecureWipe(outerPad_);
  platform::SecureWipe(KeyValue);
  platform::SecureWipe(HashValue);
  // The inner hash's state follows from the key: start it afresh over nothing secret.
  if (hash_) hash_->Initialize();
}

void THMAC::Initialize() {
  hash_->Initialize();
  innerPadFed_ = false;
  state_ = 0;
}

// The inner pad goes in lazily, before the first data after Initialize or HashFinal.
void THMAC::HashCore(const uint8_t* buffer, int64_t count) {
  if (!innerPadFed_) {
    hash_->Update(innerPad_.data(), 0, blockSize_);
    innerPadFed_ = true;
  }
  // Feeds in pieces that fit the transform's 32-bit count.
  while (buffer != nullptr && count > 0) {
    auto n = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    hash_->TransformBlock(buffer, 0, n, nullptr, 0);
    buffer += n;
    count -= n;
  }
}

void THMAC::HashFinal(TBytes& digest) {
  // An empty message still needs the inner pad. A null buffer feeds only the pad.
  if (!innerPadFed_) HashCore(nullptr, 0);
  hash_->TransformFinalBlock(nullptr, 0, 0);
  // inner = H(innerPad || message). The same hash object is then reset and computes H(outerPad ||
  // inner).
  TBytes inner = hash_->HashValue;
  hash_->Initialize();
  hash_->Update(outerPad_.data(), 0, blockSize_);
  hash_->TransformFinalBlock(inner.data(), 0, static_cast<int32_t>(inner.size()));
  digest = hash_->HashValue;
  platform::SecureWipe(inner);
  // The next message feeds the inner pad again.
  innerPadFed_ = false;
}

}  // namespace zbx::secure
