// The SSL 3.0 protocol service (see ssl3_handshake_protocol.h).
#include "secure/transport/ssl3_handshake_protocol.h"

#include "platform/secure_wipe.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/md5_sha1_hash.h"
#include "secure/transport/ssl3_derivation.h"
#include "secure/transport/tls_handshake_protocol.h"

namespace zbx::secure {

std::unique_ptr<TCipherSuite> TSsl3HandshakeProtocol::CreateCipherSuite(TScSSLCipherAlgorithm cipher,
                                                                        int32_t /*direction*/) {
  const auto& randoms = Layer()->Randoms;
  // The randoms are copied into a TBytes seed for the derivation and wiped once the suite is
  // built; the direction argument plays no part.
  TBytes seed(randoms.begin(), randoms.end());
  auto suite = CreateSsl3CipherSuite(CipherSuiteInfo(cipher), masterSecret_, seed, Entity() == ceServer);
  platform::SecureWipe(seed);
  return suite;
}

void TSsl3HandshakeProtocol::DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed,
                                                const char* /*label*/) {
  // SSL 3.0 derivation takes no label; the temporary secret is wiped after SetMasterSecret has
  // taken it.
  TBytes secret = Ssl3MasterSecret(preMasterSecret, seed);
  SetMasterSecret(secret);
  platform::SecureWipe(secret);
}

std::unique_ptr<THashAlgorithm> TSsl3HandshakeProtocol::CreateHandshakeHash() {
  auto hash = std::make_unique<TMD5SHA1CryptoServiceProvider>();
  hash->ProtocolIndex = spSsl3;
  // The hash gets masterSecret_ as it is at this call; a master secret set later does not reach
  // it.
  hash->MasterSecret = masterSecret_;
  return hash;
}

TBytes TSsl3HandshakeProtocol::FinishedValue(bool server) {
  TMD5SHA1CryptoServiceProvider hash;
  hash.ProtocolIndex = spSsl3;
  hash.MasterSecret = masterSecret_;
  // The sender tag follows the whole transcript: "SRVR" for the server's Finished, "CLNT" for the
  // client's.
  hash.HashCore(Transcript().data(), TranscriptLength());
  hash.HashCore(reinterpret_cast<const uint8_t*>(server ? "SRVR" : "CLNT"), 4);
  TBytes value;
  hash.HashFinal(value);
  return value;
}

void TSsl3HandshakeProtocol::WriteFinished(THandshakeMessage& message) {
  message.WriteBytes(FinishedValue(Entity() == ceServer));
}

void TSsl3HandshakeProtocol::VerifyFinished(THandshakeMessage& message) {
  // Each side checks the value of the other role, and the body must be exactly kFinishedLength
  // bytes, else decode_error.
  if (message.Remaining() != kFinishedLength) Fail(adDecodeError, seInvalidMessage);
  CheckFinishedValue(*this, message, FinishedValue(Entity() != ceServer));
}

}  // namespace zbx::secure
