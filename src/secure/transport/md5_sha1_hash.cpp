/*
 * Runs one MD5 and one SHA-1 state over the same bytes and joins their digests, MD5 first; under
 * SSL 3.0, HashFinal finishes each through the handshake MAC over MasterSecret instead of a plain
 * final.
 */
#include "secure/transport/md5_sha1_hash.h"

#include "platform/secure_wipe.h"

namespace zbx::secure {

TBytes Ssl3HandshakeMacFinal(THashAlgorithm& inner, const TBytes& secret) {
  // The pad length follows the inner hash's digest size: MD5's gets 48 bytes, any other 40.
  const int32_t padLength = inner.GetHashSize() == THash_MD5::HashSize ? 48 : 40;
  const TBytes pad1(static_cast<size_t>(padLength), 0x36);
  const TBytes pad2(static_cast<size_t>(padLength), 0x5C);
  inner.HashCore(secret.data(), static_cast<int64_t>(secret.size()));
  inner.HashCore(pad1.data(), padLength);
  TBytes innerDigest;
  inner.HashFinal(innerDigest);
  // The same object computes the outer hash, so it is reset after the inner digest is taken.
  inner.Initialize();
  inner.HashCore(secret.data(), static_cast<int64_t>(secret.size()));
  inner.HashCore(pad2.data(), padLength);
  inner.HashCore(innerDigest.data(), static_cast<int64_t>(innerDigest.size()));
  TBytes result;
  inner.HashFinal(result);
  inner.Initialize();
  return result;
}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() { platform::SecureWipe(MasterSecret); }

void TMD5SHA1CryptoServiceProvider::HashCore(const uint8_t* buffer, int64_t count) {
  md5_.HashCore(buffer, count);
  sha1_.HashCore(buffer, count);
}

void TMD5SHA1CryptoServiceProvider::HashFinal(TBytes& digest) {
  TBytes md5;
  TBytes sha1;
  if (ProtocolIndex == spSsl3) {
    md5 = Ssl3HandshakeMacFinal(md5_, MasterSecret);
    sha1 = Ssl3HandshakeMacFinal(sha1_, MasterSecret);
  } else {
    md5_.HashFinal(md5);
    sha1_.HashFinal(sha1);
  }
  // 16 MD5 bytes followed by 20 SHA-1 bytes give the 36-byte digest.
  digest = std::move(md5);
  digest.insert(digest.end(), sha1.begin(), sha1.end());
}

void TMD5SHA1CryptoServiceProvider::Initialize() {
  md5_.Initialize();
  sha1_.Initialize();
}

}  // namespace zbx::secure
