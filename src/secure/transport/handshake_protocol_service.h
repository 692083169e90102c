#pragma once
// THandshakeProtocolService: what a handshake layer delegates to the service of one protocol
// version (key derivation, record keys, Finished, and the version's forms of the Certificate,
// CertificateRequest, CertificateVerify, ServerKeyExchange signature and NewSessionTicket
// messages). It keeps the handshake transcript and the master secret. The base holds the forms
// shared by SSL 3.0, TLS 1.0 and TLS 1.1 (signatures over MD5 and SHA-1 side by side).
#include <cstdint>
#include <memory>
#include <vector>

#include "access/hash_algorithm.h"
#include "secure/base/cipher_suite.h"
#include "secure/base/cipher_suites.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class THandshakeLayer;
class TScCertificate;
class TScDistinguishedNameList;
class TTLSHelloExtensions;

using TScCertificates = std::vector<std::unique_ptr<TScCertificate>>;

// Directions of CreateCipherSuite and ActivateKeys.
constexpr int32_t kKeysWrite = 0;
constexpr int32_t kKeysRead = 1;
constexpr int32_t kKeysBoth = 2;

class THandshakeProtocolService {
public:
  static constexpr int32_t kInitialTranscriptSize = 16384;

  THandshakeProtocolService(THandshakeLayer* layer, TScSSLEntity entity);
  // Takes the layer and entity from old, moves its transcript and master secret out (old keeps
  // empty arrays). Null raises EScError seInvalidInputArgs. Used when the version changes.
  explicit THandshakeProtocolService(THandshakeProtocolService* old);
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;
  virtual ~THandshakeProtocolService();

  // TLS 1.3 only in the derived service; empty here.
  virtual void ResetTranscriptForRetry() {}
  // A new suite whose members (FirstCipher/FirstHMAC/FirstIV write, Second* read) the layer
  // takes out; direction is kKeysWrite, kKeysRead or kKeysBoth.
  virtual std::unique_ptr<TCipherSuite> CreateCipherSuite(TScSSLCipherAlgorithm cipher, int32_t direction) = 0;
  virtual void SaveClientHelloHash() {}
  virtual void DeriveEarlySecret() {}
  virtual void DeriveHandshakeSecrets() {}
  virtual void DeriveApplicationSecrets() {}
  virtual void DeriveResumptionSecret() {}
  virtual void UpdateClientTrafficSecret() {}
  virtual void UpdateServerTrafficSecret() {}
  // Leaves the master secret (48 bytes below TLS 1.3) in MasterSecret().
  virtual void DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const char* label) = 0;
  // A null list writes an empty certificate_authorities field.
  virtual void WriteCertificateRequest(THandshakeMessage& message, const TScDistinguishedNameList* authorityNames);
  // The authorities asked for (possibly empty), or null when no rsa_sign/ecdsa_sign type is
  // acceptable.
  virtual std::unique_ptr<TScDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& message);
  virtual void WriteSignatureAlgorithms(THandshakeMessage& /*message*/) {}
  virtual void ReadSignatureAlgorithms(THandshakeMessage& /*message*/) {}
  // A null list writes a zero length; null entries are skipped.
  virtual void WriteCertificate(THandshakeMessage& message, const std::vector<TScCertificate*>* certificates);
  // Appends the received certificates in order (item names "0", "1", ...); reads to the end of
  // the message.
  virtual void ReadCertificate(THandshakeMessage& message, TScCertificates& certificates);
  virtual void WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate);
  // Client: whether its certificate answers the CertificateRequest read last: a key of a
  // certificate type the request lists that signs a CertificateVerify in a form it allows. One
  // that does not is not sent (the Certificate goes empty).
  virtual bool FitsCertificateRequest(TScCertificate& certificate);
  // The key-exchange parameters written so far (Start..Finish) are signed with the randoms.
  virtual void SignServerKeyExchange(THandshakeMessage& message, TScCertificate* certificate);
  // The parameters read so far (Start..Position) are checked; reads the signature.
  virtual void VerifyServerKeyExchange(THandshakeMessage& message, TScCertificate* peerCertificate);
  virtual void VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate);
  virtual void WriteFinished(THandshakeMessage& message) = 0;
  // A mismatch goes through the layer's SendFatalAlert.
  virtual void VerifyFinished(THandshakeMessage& message) = 0;
  virtual void WriteNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session);
  virtual void ReadNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session);
  // index: -1, or 0 when the ClientHello's session_ticket is accepted.
  virtual void FindResumptionTicket(THandshakeMessage& message, TTLSHelloExtensions& clientHelloExtensions,
                                    TScSSLSessionInfo& session, int32_t& index);
  virtual void WritePskBinders() {}
  // A fresh hash object of the version's transcript hash.
  virtual std::unique_ptr<THashAlgorithm> CreateHandshakeHash() = 0;
  virtual TScSSLProtocol GetProtocolIndex() const = 0;

  // Zeroes the used transcript and the master secret and empties them.
  void ClearSecrets();
  TScSSLCipherAlgorithm GetCipherAlgorithm() const;
  void SetMasterSecret(const TBytes& bytes);
  const TBytes& MasterSecret() const { return masterSecret_; }
  // Appends the message with its 4-byte header.
  void UpdateTranscript(const THandshakeMessage& message);
  void AppendTranscript(const uint8_t* buffer, int32_t offset, int32_t count);
  // The hash of the transcript, computed again only when the transcript has grown.
  void GetTranscriptHash(TBytes& hash);
  void ComputeMasterSecret(const TBytes& preMasterSecret);

  THandshakeLayer* Layer() const { return layer_; }
  TScSSLEntity Entity() const { return entity_; }
  const TBytes& Transcript() const { return transcript_; }
  int32_t TranscriptLength() const { return transcriptLength_; }
  // The transcript bytes so far.
  TBytes TranscriptBytes() const;

protected:
  // The session-ticket protection: a new ticket object for the session, and whether a received
  // ticket is accepted (the session then holds its state).
  // By default the process's ticket protection under the layer's options.
  virtual std::unique_ptr<TScNewSessionTicket> EncryptTicket(TScSSLSessionInfo& session);
  virtual bool DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session);
  // The 36-byte MD5/SHA-1 value of the base signatures over the whole transcript.
  TBytes TranscriptMD5SHA1();
  // MD5/SHA-1 of the 64 randoms and message bytes [Start, end).
  TBytes ServerKeyExchangeMD5SHA1(const THandshakeMessage& message, int32_t end);
  // The options' ClientHello extensions (own on a client, received on a server), or null.
  const TTLSHelloExtensions* ClientHelloExtensions() const;
  // The random values of both sides followed by message bytes [Start, end): what a
  // ServerKeyExchange signature covers.
  TBytes ServerKeyExchangeContent(const THandshakeMessage& message, int32_t end) const;
  // Appends the scheme's code and the 16-bit-length signature of data under it.
  void WriteSchemeSignature(THandshakeMessage& message, TScCertificate& certificate, TScSSLSignatureScheme scheme,
                            const TBytes& data);
  // A 16-bit-length signature that must be the rest of the message and not empty (decode_error).
  TBytes ReadSignatureField(THandshakeMessage& message);
  // The older versions' signature of the value; a key without that form: handshake_failure.
  TBytes SignLegacyForm(TScCertificate& certificate, const TBytes& md5sha1);
  [[noreturn]] void Fail(TScAlertDescription description, TScErrorCode code);
  // Whether the last CertificateRequest lists the certificate type of the key: rsa_sign for RSA
  // keys, ecdsa_sign for EC keys (Ed25519 too), dss_sign for DSA keys.
  bool CertificateTypeRequested(TScCertificate& certificate) const;
  // Parses one certificate of a received chain into the list; one that does not parse is decode_error.
  void AppendReceivedCertificate(TScCertificates& certificates, const TBytes& der);

  TBytes masterSecret_;

private:
  THandshakeLayer* layer_;
  TScSSLEntity entity_;
  TBytes transcript_;
  int32_t transcriptLength_ = 0;
  int32_t hashedLength_ = -1;
  TBytes transcriptHashValue_;
  // The certificate types of the last CertificateRequest (kTypeBit* bits).
  uint8_t requestedTypes_ = 0;
  std::unique_ptr<THashAlgorithm> transcriptHash_;
};

}  // namespace zbx::secure
