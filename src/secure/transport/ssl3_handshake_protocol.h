#pragma once
// The SSL 3.0 protocol service: master secret and record keys by the SSL 3.0 derivation, record
// MACs of the SSL 3.0 form, Finished by the handshake MAC over MD5 and SHA-1. The certificate and
// signature forms are the base's; the session-ticket steps stay with the ticket protection.
#include "secure/transport/handshake_protocol_service.h"

namespace zbx::secure {

class TSsl3HandshakeProtocol : public THandshakeProtocolService {
public:
  static constexpr int32_t kFinishedLength = 36;

  using THandshakeProtocolService::THandshakeProtocolService;

  std::unique_ptr<TCipherSuite> CreateCipherSuite(TScSSLCipherAlgorithm cipher, int32_t direction) override;
  // The seed must be the 64 randoms (an extended-master-secret session hash: seInvalidInputArgs);
  // the label is not used.
  void DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const char* label) override;
  void WriteFinished(THandshakeMessage& message) override;
  // A body of other than 36 bytes: decode_error; a differing value: decrypt_error.
  void VerifyFinished(THandshakeMessage& message) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TScSSLProtocol GetProtocolIndex() const override { return spSsl3; }

private:
  // MD5 and SHA-1 handshake MACs over the transcript and "SRVR" or "CLNT".
  TBytes FinishedValue(bool server);
};

}  // namespace zbx::secure
