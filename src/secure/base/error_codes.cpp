// The message table of the package's error codes, one text per code from seInternalError on.
#include "secure/base/error_codes.h"

namespace zbx::secure {
namespace {

// Index code - 1. Texts keep the wording callers and peers already see, spelling included.
constexpr std::string_view kMessages[kScErrorCodeCount - 1] = {
    "Internal Error",  // seInternalError
    "Invalid input arguments",  // seInvalidInputArgs
    "Invalid input argument: %s",  // seInvalidInputArg
    "Method must be overridden in the inherited class",  // seNotOverriddenMethod
    "Invalid object class: %s expected instead of %s",  // seInvalidObjectClass
    "Cannot assign a %s to a %s",  // seAssignError
    "Invalid encrypted data",  // seInvalidEncData
    "Changing an option is not allowed when the client is open",  // seClientOpened
    "Server opened",  // seServerOpened
    "Changing an option is not allowed when the client is closed",  // seClientClosed
    "Server closed",  // seServerClosed
    "Invalid cipher algorithm",  // seInvalidCipherAlgorithm
    "Invalid hash algorithm",  // seInvalidHashAlgorithm
    "Invalid compression algorithm",  // seInvalidCompressionAlgorithm
    "Invalid public key algorithm",  // seInvalidPublicKeyAlgorithm
    "Invalid key exchange algorithm",  // seInvalidKeyExchangeAlgorithm
    "Invalid signature algorithm",  // seInvalidSignatureAlgorithm
    "Unknown hash algorithm",  // seUnknownHashAlgorithm
    "Unknown signature algorithm",  // seUnknownSignatureAlgorithm
    "Compression not supported",  // seCompressionNotSupported
    "Compressor not assigned",  // seCompressorNotAssigned
    "Accept timed out",  // seAcceptTimedOut
    "Connection is not secure",  // seConnectionNotSecure
    "Source connection not secure",  // seSourceConnectionNotSecure
    "Invalid reply code",  // seInvalidReplyCode
    "Event handler not defined",  // seEventHandlerNotDefined
    "Connection not defined",  // seConnectionNotDefined
    "Channel not defined",  // seChannelNotDefined
    "Connection timeout expired",  // seConnectionTimeout
    "Cannot send data",  // seCannotSendData
    "Cannot send client data",  // seCannotSendClientData
    "Cannot listen for port forwarding",  // seCannotListenPF
    "Host keys not found",  // seHostKeysNotFound
    "Host key not verified",  // seHostKeyNotVerifed
    "Unexpected end of data packet",  // seUnexpectedEOP
    "No packet received",  // seNoPacketReceived
    "Authentication failed",  // seAuthenticationFailed
    "Timeout expired, session has not responded",  // seTimeoutSession
    "The negotiation of key exchange algorithm is failed",  // seVerifyKeyExAlgFailed
    "Host key verification failed",  // seVerifyHostKeyFailed
    "The negotiation of encryption algorithm is failed",  // seVerifyEncAlgFailed
    "The negotiation of compression algorithm is failed",  // seVerifyCompressAlgFailed
    "The negotiation of MAC algorithm is failed",  // seVerifyMacAlgFailed
    "Invalid server version",  // seInvalidServerVersion
    "Not compatible server version",  // seNotCompatibleServerVersion
    "Invalid packet size",  // seInvalidPacketSize
    "Invalid padding size",  // seInvalidPaddingSize
    "Empty username",  // seEmptyUsername
    "Client not defined",  // seClientNotDefined
    "Open channel error",  // seOpenChannelError
    "Bad key algorithm",  // seBadKeyAlgorithm
    "Not direct channel",  // seNotDirectChannel
    "Private key not found",  // sePrivateKeyNotFound
    "Not enough data",  // seNotEnoughData
    "Unsupported session type",  // seUnsupportedSessionType
    "Unsupported request type",  // seUnsupportedRequestType
    "Server not support shell",  // seServerNotSupportShell
    "Client exchange value out of range",  // seClientE_OutOfRange
    "Server exchange value out of range",  // seServerF_OutOfRange
    "Remote and direct set",  // seRemoteAndDirectSet
    "Dynamic and direct set",  // seDynamicAndDirectSet
    "Remote and dynamic set",  // seRemoteAndDynamicSet
    "Channel failed administratively prohibited",  // seChannelFailedAdministrativelyProhibited
    "Passwd not supported",  // sePasswdNotSupported
    "Unknown reply extension type",  // seUnknownReplyExtensionType
    "Unknown file type",  // seUnknownFileType
    "Unknown text hint value",  // seUnknownTextHintValue
    "Unsupported attribute",  // seUnsupportedAttribute
    "Unsupported block mode",  // seUnsupportedBlockMode
    "Unsupported extension name",  // seUnsupportedExtensionName
    "Unsupported file attr data",  // seUnsupportedFileAttrData
    "Server not support SFTP",  // seServerNotSupportSFTP
    "Unsupported SFTP operation",  // seUnsupportedSFTPOperation
    "Unknown SFTP client version",  // seUnknownSFTPClientVersion
    "Unknown SFTP server version",  // seUnknownSFTPServerVersion
    "SFTP client active",  // seSFTPClientActive
    "Invalid file handle",  // seInvalidFileHandle
    "Stream read error",  // seStreamReadError
    "SFTP server error",  // seSFTPServerError
    "Path not allowed",  // sePathNotAllowed
    "Impersonation logon user fail",  // seImpersonationLogonUserFail
    "Impersonate user fail",  // seImpersonateUserFail
    "SFTP initialization fail",  // seSFTPInitializationFail
    "Operation not allowed when non blocking",  // seOperationNotAllowedWhenNonBlocking
    "File download interrupted",  // seFileDownloadInterrupted
    "File upload interrupted",  // seFileUploadInterrupted
    "Protocol error: unexpected packet type",  // seUnexpectedPacketType
    "Protocol error: unknown message type",  // seUnknownMessageType
    "Unexpected packet",  // seUnexpectedPacket
    "Protocol error: message is invalid",  // seInvalidMessage
    "Protocol error: message length is invalid",  // seInvalidMessageLength
    "Protocol error: message is corrupt",  // seCorruptMessage
    "Socket closed. Cannot receive data",  // seSocketClosed
    "Connection is closed",  // seConnectionClosed
    "Connection closed with message",  // seConnectionClosedWithMessage
    "Wrong host name",  // seWrongHostname
    "Wrong port number",  // seWrongPort
    "The computed hash verification does not correspond to the recieved",  // seHashVerificationNotCorrespond
    "Cannot write data to socket",  // seCannotWriteSocketData
    "Socket not connected",  // seSocketNotConnected
    "Invalid Elliptic Curve name",  // seInvalidEllipticCurveName
    "Unknown protocol version",  // seUnknownProtocolVersion
    "Illegal random parameter was received in the ServerHello message",  // seIllegalRandomParameter
    "Illegal session ID parameter was received in the ServerHello message",  // seIllegalSessionIDParameter
    "Illegal Key Share parameters were received in the ServerHello message",  // seIllegalKeyShareParameters
    "The ServerKeyExchange message should not be sent for non-exportable ciphers",  // seErrorServerKeyExchangeNonExportable
    "Error server key exchange public key",  // seErrorServerKeyExchangePublicKey
    "The peer certificate for authentication was not received from the other side",  // sePeerCertificateNotReceived
    "The server certificate for authentication was not received from server",  // seServerCertificateNotReceived
    "Elliptic Curve domain type is not supported",  // seECurveDomainTypeNotSupported
    "The handshake procedure was not completed successfully before application data was received",  // seErrorHandshakeProcedure
    "The pulic key length should be at least 1024 bits",  // seErrorPublicKeyLength
    "The Diffie-Helman key length should be at least 1024 bits",  // seErrorDiffieHelmanKeyLength
    "The other side has sent a failure alert: [%d]",  // seFailureAlert
    "The client and server could not agree on the protocol version to use",  // seNotAgreeOnProtocol
    "Required extension is missing",  // seMissingExtension
    "Only changing from a normal connection to a secure connection is supported",  // seNormalConnectionIsNotSupported
    "The server certificate is not specified",  // seServerCertificateNotSpecified
    "If a certificate is specified, it must have a private key",  // seCertificateMustBePrivate
    "The SSL3 pseudo random function can only output 416 bytes",  // seSsl3PseudoRandomError
    "Invalid operation",  // seInvalidOperation
    "Wrong extension data",  // seWrongExtensionData
    "Invalid renegotiation info",  // seInvalidRenegotiationInfo
    "Renegotiation is denied",  // seRenegotiationDenied
    "Unknown extension class type: %s",  // seUnknownExtensionClass
    "Unsupported extension: %s",  // seUnsupportedExtension
    "Received extension duplicated",  // seReceivedExtensionDuplicated
    "Invalid SSL server behaviour - data was sent after the shutdown alert",  // seDataSentAfterShutdown
    "Session Ticket extension is denied",  // seSessionTicketDenied
    "Source session ticket absent",  // seSourceSessionTicketAbsent
    "Extension class is duplicated: %s",  // seExtensionClassDuplicated
    "The certificate does not correspond to the received Certificate Request",  // seCertificateNotCorrespondToCertificateRequest
    "The certificate does not correspond to the required signature algorithms",  // seCertificateNotCorrespondToRequiredSignatureAlgorithms
    "Invalid Signature Scheme algorithm",  // seInvalidSignatureSchemeAlgorithm
    "Client must not use cookies in its initial ClientHello",  // seCookiesInInitialClientHello
    "SSL negotiation command is failed",  // seSSLNegotiationCommandFailed
    "The Extended Master Secret mode is required",  // seExtendedMasterSecretModeRequired
    "KEx named group is duplicated",  // seDuplicateKExNamedGroup
    "Session ticket time expired",  // seSesionTicketTimeExpired
    "TScCryptoAPIStorage does not support the Users list",  // seCryptoAPIStorageNotSupportUsers
    "TScCryptoAPIStorage does not support the CRLs list",  // seCryptoAPIStorageNotSupportCRLs
    "%s is not ready",  // seObjNotReady
    "Key is not ready",  // seKeyNotReady
    "Key is broken",  // seBrokenKey
    "Storage is no set",  // seStorageNoSet
    "Invalid PKCS1 padding, data is corrupt",  // seIPCorruptData
    "Hash changed after write",  // seHashChangedAfterWrite
    "Value positive overflow",  // sePositiveOverflow
    "Value negative underflow",  // seNegativeUnderflow
    "The BigInteger value has no inverse",  // seValueHasNoInverse
    "Radix must be in following range: [2..36]",  // seInvalidBigIntegerRadix
    "Bit count multiple",  // seBitCountMultiple
    "Use generate EC method",  // seUseGenerateECMethod
    "Only positive exponent is allowed",  // seNotPositiveExponents
    "CSP error",  // seCSPError
    "KeyFormat is not compatible with the PublicKeyOnly mode",  // seNotCompatibleFormatWithPublicKeyOnly
    "Key format is not compatible with the Elliptic Curve key",  // seNotCompatibleFormatWithECKey
    "KeyFormat does not support Passphrase",  // seNotCompatibleFormatWithPassphrase
    "KeyFormat does not support Comments",  // seNotCompatibleFormatWithComment
    "Name cannot be empty",  // seNullName
    "The data can not be signed by a non private key",  // seCannotSignData
    "The data can not be decrypted by a non private key",  // seCannotDecryptData
    "The data can not be encrypted by a DSA key",  // seDSACannotEncrypt
    "The data can not be encrypted by a EC key",  // seECCannotEncrypt
    "This cipher algorithm is not supported",  // seCipherNotSupported
    "Key auth not supported",  // seKeyAuthNotSupported
    "Wrong data format",  // seWrongDataFormat
    "Object not found",  // seObjectNotFound
    "Key path not found",  // seKeyPathNotFound
    "An object named %s already exists",  // seObjectAlreadyExists
    "Key not private",  // seKeyNotPrivate
    "Object name missing",  // seObjNameMissing
    "Object name is duplicated",  // seDuplicateObjName
    "User name missing",  // seUserNameMissing
    "Duplicate user name",  // seDuplicateUserName
    "Certificate name missing",  // seCertificateNameMissing
    "Duplicate certificate name",  // seDuplicateCertificateName
    "Certificate not exists",  // seCertificateNotExists
    "Certificate is not ready",  // seCertificateNotReady
    "CRL is not ready",  // seCRLNotReady
    "Exponent length is too large",  // seLargeExpLength
    "The certificate is not valid",  // seCertificateNotValid
    "The certificate is not within its validity period",  // seCertNotValidityPeriod
    "The basic constraints of the certificate are not valid, or they are missing",  // seCertCANotValid
    "The certificate key usage extension is not valid",  // seCertKeyUsageNotValid
    "The certificate issuer is not equal to the parent certificate subject",  // seIssuerNotEqualSubject
    "The certificate subject name does not match the server DNS name",  // seInvalidSubjectName
    "The certificate is not trusted by the trust provider",  // seCertNotTrusted
    "The certificate signature is not valid",  // seCertSignatureNotValid
    "The certificate has insecure signature",  // seInsecureSignature
    "The certificate has forbidden signature",  // seForbiddenSignature
    "The certificate policies extension is not valid",  // seInvalidPolicies
    "The certificate contains unknown critical extension",  // seUnknownCriticalExtension
    "The CRL is not found",  // seCRLNotFound
    "The CRL is not valid",  // seCRLIsNotValid
    "The certificate is revoked",  // seCertificateIsRevoked
    "Data does not contain a certificate",  // seNonCertificate
    "The storage name cannot be empty",  // seEmptyStorageName
    "Error requesting issuer",  // seErrorRequestingIssuer
    "Error requesting subject",  // seErrorRequestingSubject
    "The certificate could not be found in the storage",  // seCannotFindCertificate
    "Bad key data",  // seBadKeyData
    "An error occurred when signing data: %s",  // seErrorSigningData
    "Error verifying data",  // seErrorVerifyingData
    "An error occurred when encrypting data: %s",  // seErrorEncryptingData
    "Unable find cert chain",  // seUnableFindCertChain
    "Unable verify cert",  // seUnableVerifyCert
    "Distinguished name %s not found",  // seDistinguishedNameNotFound
    "Ceritificate's storage cannot be changed",  // seCertStorageCannotBeChanged
    "Wrong certificate context",  // seWrongCertContext
    "Wrong CRL context",  // seWrongCRLContext
    "Certificate key cannot be changed",  // seCertKeyCannotBeChanged
    "Cannot access a registry key",  // seCannotOpenRegistry
    "Cannot find specified provider name",  // seCannotFindProviderName
    "Cannot change read-only storage",  // seChangingReadOnlyStorage
    "Unknown algorithm %s",  // seUnknownAlgorithm
    "Unknown mask generation function identifier",  // seUnknownMGFId
    "Padding mode is improper",  // seImproperPaddingMode
    "Object is read-only and cannot be changed",  // seChangingReadOnlyObject
    "wNAF error",  // sewNAFError
    "Point is Infinitive",  // sePointInfinitive
    "Unknown EC parameters format",  // seUnknownECParametersFormat
    "Unsupported EC parameters",  // seUnsupportedECParameters
    "Unknown Elliptic Curve identifier",  // seUnknownEllipticCurveId
    "ECCryptography is not initialized",  // seECCryptographyNotInitialized
    "Wrong Elliptic Curve point format",  // seWrongECPointFormat
    "Wrong Elliptic Curves parameters",  // seWrongEllipticCurvesParameters
    "This PreHash type is not supported",  // sePreHashTypeNotSupported
    "Wrong PKCS12 context",  // seWrongPKCS12Context
    "PKCS12 data broken",  // sePKCS12DataBroken
    "Certificate sign not set",  // seCertificateSignNotSet
    "Certificate enc not set",  // seCertificateEncNotSet
    "Password not specified",  // sePasswordNotSpecified
    "Unsupported key encryption",  // seUnsupportedKeyEncryption
    "Unsupported bcrypt parameters",  // seUnsupportedBCryptParameters
    "Unexpected end of storage item content",  // seUnexpectedEndStorageContent
    "Empty file extension is not supported",  // seEmptyFileExtension
    "Value cannot be converted to specified data type",  // seCannotConvert
    "Choice lexem is not defined",  // seChoiceLexemNotDefined
    "Data type is already set",  // seDataTypeIsSet
    "Lexem '%s' not found",  // seLexemNotFound
    "Certificate not correspond to recipient",  // seCertificateNotCorrespondToRecipient
    "Null subject key identifier",  // seNullSubjectKeyIdentifier
    "Storage and cert no set",  // seStorageAndCertNoSet
    "Certificate not defined",  // seCertificateNotDefined
    "Unknown cert format",  // seUnknownCertFormat
    "Content data not found",  // seContentDataNotFound
    "Signature not found",  // seSignatureNotFound
    "Invalid identifier type",  // seInvalidIdentifierType
    "Invalid recipient info",  // seInvalidRecipientInfo
    "Recipient info not supported",  // seRecipientInfoNotSupported
    "Encryption algorithm read only",  // seEncryptionAlgorithmReadOnly
    "Data not encrypted",  // seDataNotEncrypted
    "Data not signed",  // seDataNotSigned
    "Small certificate key length",  // seSmallCertificateKeyLength
    "Recipient info not found",  // seRecipientInfoNotFound
    "Invalid signature",  // seInvalidSignature
    "Message digest not exists",  // seMessageDigestNotExists
    "Invalid message digest",  // seInvalidMessageDigest
    "Attribute cannot be included",  // seAttributeCannotBeIncluded
    "Not signed data",  // seNotSignedData
    "Not enveloped data",  // seNotEnvelopedData
    "FTP client active",  // seFTPClientActive
    "FTP client not connected",  // seFTPClientNotConnected
    "FTP server error",  // seFTPServerError
    "FTP invalid port format",  // seFTPInvalidPortFormat
    "FTP operation cancelled",  // seFTPOperationCancelled
    "FTP set no passive mode with use NAT fast connection",  // seFTPSetNoPassiveModeWithUseNATFastConnection
    "FTP set use extended data address with IPv6",  // seFTPSetUseExtendedDataAddressWithIPv6
    "FTP set use extended data address with use NAT fast connection",  // seFTPSetUseExtendedDataAddressWithUseNATFastConnection
    "FTP set use clearing control channel with no TLS",  // seFTPSetUseClearingControlChannelWithNoTLS
    "FTP set encrypt data channel with no TLS",  // seFTPSetEncryptDataChannelWithNoTLS
    "FTP set encrypt data channel after CCC",  // seFTPSetEncryptDataChannelAfterCCC
    "FTP encryption no compatibility",  // seFTPEncryptionNoCompatibility
    "FTP site to site when NAT fast connection",  // seFTPSiteToSiteWhenNATFastConnection
    "FTP IP versions different",  // seFTPIPVersionsDifferent
    "FTP transfer modes different",  // seFTPTransferModesDifferent
    "FTP data protection different",  // seFTPDataProtectionDifferent
    "FTP SSCN not supported",  // seFTPSSCNNotSupported
    "Start position more size",  // seStartPositionMoreSize
    "Start position more end",  // seStartPositionMoreEnd
    "Start position more position",  // seStartPositionMorePosition
    "Position more size",  // sePositionMoreSize
    "Consumed position less position",  // seConsumedPositionLessPosition
    "Examined position less consumed",  // seExaminedPositionLessConsumed
    "Position changed",  // sePositionChanged
    "Size can not be changed",  // seSizeCanNotBeChanged
    "SMTP server error",  // seSMTPServerError
    "SMTP client active",  // seSMTPClientActive
    "SMTP client not connected",  // seSMTPClientNotConnected
    "Attach cannot be encoded when transfer encoding set",  // seAttachCannotBeEncodedWhenTransferEncodingSet
    "SASL not ready",  // seSASLNotReady
    "SASL not supported",  // seSASLNotSupported
    "SASL mechanism required",  // seSASLMechanismRequired
    "Unknown OTP method",  // seUnknownOTPMethod
    "Client id not defined",  // seClientIdNotDefined
    "Client secret not defined",  // seClientSecretNotDefined
    "Malformed auth response",  // seMalformedAuthResponse
    "OAuth2 authorization error",  // seOAUTH2AuthorizationError
    "Timeout without receiving message",  // seTimeoutWithoutReceivingMessage
    "The %s property is not defined",  // sePropertyNotDefined
};

// Messages are matched to codes only by their position in the list. A text inserted or dropped in
// the middle shifts every later message onto the wrong code. The array is sized kScErrorCodeCount
// - 1, so this check holds only while sePropertyNotDefined is the last code, just below
// kScErrorCodeCount. A new code added after it fails to compile until its text is appended and
// this check names the new last code. Too many initializers are rejected by the compiler. Too few
// would leave the trailing entries as empty views.
static_assert(sizeof kMessages / sizeof kMessages[0] == sePropertyNotDefined);

}  // namespace

// Answers the unformatted template for a code. Placeholders such as %s and %d are left for the
// caller to fill. The views point at string literals, so they stay valid for the whole program
// run. For example, seInvalidInputArg answers "Invalid input argument: %s" exactly as written,
// placeholder included.
std::string_view ScErrorMessage(TScErrorCode code) {
  // seSuccess has no entry, since its slot would be index -1. Any value at or past
  // kScErrorCodeCount lies beyond the table. Both cases answer an empty view rather than indexing
  // out of range, so callers can test the result with empty().
  if (code == seSuccess || code >= kScErrorCodeCount) return {};
  // Index is code - 1 because seSuccess takes no slot. seInternalError reads slot 0 ("Internal
  // Error"), seInvalidInputArgs reads slot 1, and sePropertyNotDefined reads the last slot,
  // kScErrorCodeCount - 2.
  return kMessages[code - 1];
}

}  // namespace zbx::secure
