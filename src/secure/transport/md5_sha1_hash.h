#pragma once
// TMD5SHA1CryptoServiceProvider: MD5 and SHA-1 of the same data side by side (36 bytes), the
// digest of the SSL 3.0, TLS 1.0 and TLS 1.1 signatures and of the TLS 1.0/1.1 transcript.
// Under SSL 3.0 each digest is the handshake MAC over the master secret instead.
#include <cstdint>

#include "access/hash_algorithm.h"
#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// The SSL 3.0 handshake MAC finish: hash(secret + pad2 + hash(data + secret + pad1)), where
// `inner` has been fed the data and is reset afterwards. pad1/pad2 are 48 (MD5) or 40 (SHA-1)
// bytes of 0x36 and 0x5C.
TBytes Ssl3HandshakeMacFinal(THashAlgorithm& inner, const TBytes& secret);

class TMD5SHA1CryptoServiceProvider : public THashAlgorithm {
public:
  static constexpr int32_t HashSize = 36;

  TMD5SHA1CryptoServiceProvider() = default;
  ~TMD5SHA1CryptoServiceProvider() override;

  const char* ClassName() const override { return "TMD5SHA1CryptoServiceProvider"; }
  int32_t GetHashSize() const override { return HashSize; }
  void HashCore(const uint8_t* buffer, int64_t count) override;
  void HashFinal(TBytes& digest) override;
  void Initialize() override;

  TScSSLProtocol ProtocolIndex = spTls1;
  TBytes MasterSecret;  // read under SSL 3.0 only

private:
  THash_MD5 md5_;
  THash_SHA1 sha1_;
};

}  // namespace zbx::secure
