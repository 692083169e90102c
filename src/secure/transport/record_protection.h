#pragma once
// Record protection of one direction of a TLS connection: the cipher, MAC, nonce and sequence
// number that turn a plaintext fragment into a protected record and back, for every version
// (SSL 3.0 to TLS 1.3) and cipher kind (stream, CBC, AES-GCM, ChaCha20-Poly1305). Both work in
// place on byte ranges; the record layer owns one of each and supplies the memory.
#include <cstdint>
#include <memory>

#include "access/hash_algorithm.h"
#include "access/random_generator.h"
#include "access/symmetric_algorithm.h"
#include "secure/base/secret_length_hmac.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

// A record that must be refused: the alert the handshake layer sends and the code raised after it.
class ERecordFault : public EScError {
public:
  ERecordFault(TScAlertDescription alert, TScErrorCode code) : EScError(code), Alert(alert) {}
  const char* ClassName() const noexcept override { return "ERecordFault"; }
  TScAlertDescription Alert;
};

constexpr int32_t kAeadTagSize = 16;
constexpr int32_t kAeadNonceSize = 12;
// The most a protected record adds to its plaintext: explicit IV, MAC, padding, tag, inner type.
constexpr int32_t kMaxRecordOverhead = 16 + 64 + 256 + kAeadTagSize + 1;

// The write side. Keys are installed whole; the sequence number counts records sent under them.
class TRecordWriteProtection {
public:
  // A null cipher raises EScError seInvalidInputArgs; an AEAD fixed IV outside 4..12 bytes is
  // ERecordFault (adDecodeError, seInvalidInputArgs). A fixed IV shorter than 12 bytes is
  // completed with random bytes: under AES-GCM below TLS 1.3 they start the explicit nonce.
  void SetKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const uint8_t* fixedIV, int32_t fixedIVLength,
               std::unique_ptr<THashAlgorithm> mac, IScRandom& random);
  // Back to no protection; sequence 0.
  void Clear();
  bool Active() const { return cipher_ != nullptr; }
  const TSymmetricAlgorithm* Cipher() const { return cipher_.get(); }

  // Builds one record at `record`: the 5-byte header, then the fragment. `record` has room for
  // 5 + length + kMaxRecordOverhead bytes; `data` may not overlap it. Without keys, or with
  // `clear`, the fragment is the plaintext itself. Answers the bytes written.
  int32_t Protect(uint8_t* record, const uint8_t* data, int32_t length, TScContentType type,
                  const uint8_t version[2], TScSSLProtocol protocol, bool clear, IScRandom& random);

  uint64_t Sequence = 0;
  // The 12-byte AEAD nonce state (for tests): fixed part then the explicit counter or zeros.
  const TBytes& Nonce() const { return iv_; }

private:
  std::unique_ptr<TSymmetricAlgorithm> cipher_;
  std::unique_ptr<THashAlgorithm> mac_;
  TBytes iv_;
  TBytes digest_;
};

// What an unprotected record holds: the plaintext at record[PlainOffset], PlainLength bytes,
// and its content type (the inner type under TLS 1.3).
struct TUnprotectedRecord {
  int32_t PlainOffset = 0;
  int32_t PlainLength = 0;
  TScContentType ContentType = ctUnknown;
  // Under TLS 1.3 the decrypted inner plaintext: content, type byte and padding.
  int32_t InnerLength = 0;
};

// The read side. Unprotect decrypts in place; every refusal is ERecordFault and leaves no
// unverified plaintext to the caller. CBC records are checked in constant time: the padding over
// the last min(256, N) bytes without a branch on its value, the MAC (HMAC-SHA1, -SHA256, -SHA384)
// over the plaintext length the padding gives without a branch or an address that depends on it;
// other MACs (SSL 3.0's) at a cost in hash compression calls that does not depend on the padding.
class TRecordReadProtection {
public:
  // As TRecordWriteProtection::SetKeys; a short fixed IV is completed with zeros. A MAC of more
  // than 64 bytes raises EScError seInvalidInputArgs.
  void SetKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const uint8_t* fixedIV, int32_t fixedIVLength,
               std::unique_ptr<THashAlgorithm> mac);
  void Clear();
  bool Active() const { return cipher_ != nullptr; }

  // The record whose header is at record[0] (type and version as received) and whose fragment of
  // `fragmentLength` bytes follows it.
  TUnprotectedRecord Unprotect(uint8_t* record, int32_t fragmentLength, TScSSLProtocol protocol);

  uint64_t Sequence = 0;

private:
  // The MAC of the header (with `plainLength`) and the plaintext into digest_.
  void ComputeMac(const uint8_t* header, const uint8_t* plain, int32_t plainLength, TScSSLProtocol protocol);
  TUnprotectedRecord UnprotectStream(uint8_t* record, int32_t n, TScSSLProtocol protocol);
  TUnprotectedRecord UnprotectCBC(uint8_t* record, int32_t n, TScSSLProtocol protocol);
  TUnprotectedRecord UnprotectAEAD(uint8_t* record, int32_t n, TScSSLProtocol protocol);

  std::unique_ptr<TSymmetricAlgorithm> cipher_;
  std::unique_ptr<THashAlgorithm> mac_;
  // The CBC check's MAC over a secret length (HMAC-SHA1, -SHA256, -SHA384); null for the others.
  std::unique_ptr<TSecretLengthHMAC> secretLengthMac_;
  TBytes iv_;
  TBytes digest_;
  TBytes receivedMac_;
  TBytes filler_;
};

// Whether the cipher is ChaCha20-Poly1305 (its nonce is always derived from the sequence number).
bool IsChaCha20Poly1305(const TSymmetricAlgorithm& cipher);

}  // namespace zbx::secure
