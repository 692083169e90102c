#pragma once
// TLS alerts: the descriptions with their wire codes and levels, and EScAlertError, the failure
// raised after this side has told the peer about it with a fatal alert. Used by the record and
// handshake layers.
#include <cstdint>

#include "secure/base/sc_error.h"

namespace zbx::secure {

enum TScAlertDescription : uint8_t {
  adCloseNotify,
  adUnexpectedMessage,
  adBadRecordMac,
  adDecryptionFailed,
  adRecordOverflow,
  adDecompressionFailure,
  adHandshakeFailure,
  adBadCertificate,
  adUnsupportedCertificate,
  adCertificateRevoked,
  adCertificateExpired,
  adCertificateUnknown,
  adIllegalParameter,
  adUnknownCA,
  adAccessDenied,
  adDecodeError,
  adDecryptError,
  adExportRestriction,
  adProtocolVersion,
  adInsufficientSecurity,
  adInternalError,
  adInappropriateFallback,
  adUserCanceled,
  adNoRenegotiation,
  adMissingExtension,
  adUnsupportedExtension,
  adUnrecognizedName,
  adBadCertificateStatusResponse,
  adUnknownPskIdentity,
  adCertificateRequired,
  adNoApplicationProtocol,
};

constexpr uint8_t kAlertLevelWarning = 1;
constexpr uint8_t kAlertLevelFatal = 2;

// The TLS AlertDescription code.
uint8_t AlertDescriptionToWire(TScAlertDescription description);
// Warning for the certificate alerts 7..11 and for user_canceled and no_renegotiation; fatal
// otherwise.
uint8_t AlertLevel(TScAlertDescription description);

class EScAlertError : public EScError {
public:
  explicit EScAlertError(TScErrorCode code) : EScError(code) {}
  EScAlertError(TScErrorCode code, std::string message) : EScError(code, std::move(message)) {}
  const char* ClassName() const noexcept override { return "EScAlertError"; }
};

// CloneException keeps the class and code of an alert error carried between threads.
void RegisterAlertErrorCloner();
void UnregisterAlertErrorCloner();

}  // namespace zbx::secure
