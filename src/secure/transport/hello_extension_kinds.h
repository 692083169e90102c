#pragma once
// The hello extension kinds: what each holds and how it writes and reads its extension_data.
// The list (hello_extensions.h) frames each one and limits every read to the extension's data.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secure/base/cipher_suites.h"
#include "secure/transport/hello_extensions.h"

namespace zbx::secure {

// The class of each kind; the unknown class for a kind without one.
TTLSExtensionFactory ExtensionFactoryOfKind(TTLSExtensionKind kind);

// Kind number, class name, virtual constructor and assignment of one extension class: Derived
// copies its fields in CopyTo; a destination of another class raises the assignment error.
template <class Derived, TTLSExtensionKind Kind, class Base = TTLSHelloExtension>
class TTLSExtensionOf : public Base {
public:
  TTLSExtensionKind GetKind() const override { return Kind; }
  const char* ClassName() const override { return Derived::kClassName; }
  std::unique_ptr<TTLSHelloExtension> CreateSame() const override { return std::make_unique<Derived>(); }
  void AssignTo(TPersistent& dest) const override {
    if (auto* target = dynamic_cast<Derived*>(&dest)) {
      if (target != this) static_cast<const Derived*>(this)->CopyTo(*target);
    } else {
      TPersistent::AssignTo(dest);
    }
  }
  void CopyTo(Derived&) const {}
};

class TTLSUnknownExtension : public TTLSExtensionOf<TTLSUnknownExtension, ekUnknown> {
public:
  static constexpr const char* kClassName = "TTLSUnknownExtension";
  uint16_t GetExtensionType() const override { return TypeCode; }
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSUnknownExtension& d) const { d.Data = Data; }

  uint16_t TypeCode = 0xFFFF;
  TBytes Data;
};

class TTLSServerNameExtension : public TTLSExtensionOf<TTLSServerNameExtension, ekServerName> {
public:
  static constexpr const char* kClassName = "TTLSServerNameExtension";
  // A client with no names writes one empty name (and keeps it); a server writes nothing.
  void WriteData(THandshakeMessage& message) override;
  // The host_name of a ClientHello (other name types skipped): a list that does not fill the body,
  // an empty list or name raise seInvalidMessage; a second host_name, or one with bytes outside
  // printable ASCII, seWrongExtensionData. A server's answer is empty.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSServerNameExtension& d) const { d.HostNames = HostNames; }

  std::vector<std::string> HostNames;  // UTF-8
};

class TTLSMaxFragmentLengthExtension : public TTLSExtensionOf<TTLSMaxFragmentLengthExtension, ekMaxFragmentLength> {
public:
  static constexpr const char* kClassName = "TTLSMaxFragmentLengthExtension";
  // A code outside 0..3 raises seInvalidInputArgs.
  void WriteData(THandshakeMessage& message) override;
  // Bytes 1..4; anything else raises seWrongExtensionData.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSMaxFragmentLengthExtension& d) const { d.FragmentLengthCode = FragmentLengthCode; }
  // 512 << code for codes 0..3, else 16384.
  int32_t GetMaxFragmentLength() const;

  uint8_t FragmentLengthCode = 0;
};

class TTLSRecordSizeLimitExtension : public TTLSExtensionOf<TTLSRecordSizeLimitExtension, ekRecordSizeLimit> {
public:
  static constexpr const char* kClassName = "TTLSRecordSizeLimitExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSRecordSizeLimitExtension& d) const { d.Limit = Limit; }
  // 64..16385; another value raises seWrongExtensionData. A server reads a larger limit (one a
  // later protocol allows) as 16385, the most a record of these versions holds (RFC 8449, 4).
  void SetLimit(int32_t value);
  static constexpr int32_t kMaxLimit = 16385;

  uint16_t Limit = 16384;
};

// Kinds with no data: any data byte raises seWrongExtensionData.
class TTLSExtendedMasterSecretExtension
    : public TTLSExtensionOf<TTLSExtendedMasterSecretExtension, ekExtendedMasterSecret> {
public:
  static constexpr const char* kClassName = "TTLSExtendedMasterSecretExtension";
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSExtendedMasterSecretExtension& d) const { d.Malformed = Malformed; }

  // The received extension carried data (it must be empty).
  bool Malformed = false;
};

class TTLSPostHandshakeAuthExtension : public TTLSExtensionOf<TTLSPostHandshakeAuthExtension, ekPostHandshakeAuth> {
public:
  static constexpr const char* kClassName = "TTLSPostHandshakeAuthExtension";
  void ReadData(THandshakeMessage& message) override;
};

class TTLSSessionTicketExtension : public TTLSExtensionOf<TTLSSessionTicketExtension, ekSessionTicket> {
public:
  static constexpr const char* kClassName = "TTLSSessionTicketExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSSessionTicketExtension& d) const { d.Ticket = Ticket; }

  TBytes Ticket;
};

// Written as an OCSP request with no responders and no extensions; read empty (a server's
// acknowledgement) or as any well-formed request, whose responders and extensions are skipped
// (nothing is stapled); a request of another status type is skipped whole. A server refuses an
// empty request, and responder ids and request extensions that are not DER.
class TTLSCertificateStatusRequestExtension
    : public TTLSExtensionOf<TTLSCertificateStatusRequestExtension, ekCertificateStatusRequest> {
public:
  static constexpr const char* kClassName = "TTLSCertificateStatusRequestExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
};

// Kinds whose received data is skipped.
class TTLSSignedCertificateTimestampExtension
    : public TTLSExtensionOf<TTLSSignedCertificateTimestampExtension, ekSignedCertificateTimestamp> {
public:
  static constexpr const char* kClassName = "TTLSSignedCertificateTimestampExtension";
  void ReadData(THandshakeMessage& message) override { message.SkipBytes(message.Remaining()); }
};

class TTLSChannelIdExtension : public TTLSExtensionOf<TTLSChannelIdExtension, ekChannelId> {
public:
  static constexpr const char* kClassName = "TTLSChannelIdExtension";
  void ReadData(THandshakeMessage& message) override { message.SkipBytes(message.Remaining()); }
};

class TTLSApplicationLayerProtocolNegotiationExtension
    : public TTLSExtensionOf<TTLSApplicationLayerProtocolNegotiationExtension, ekApplicationLayerProtocolNegotiation> {
public:
  static constexpr const char* kClassName = "TTLSApplicationLayerProtocolNegotiationExtension";
  // Names in ASCII (other characters become '?'); a name over 255 bytes raises seInvalidInputArgs.
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSApplicationLayerProtocolNegotiationExtension& d) const { d.ProtocolNames = ProtocolNames; }

  std::vector<std::string> ProtocolNames;
};

class TTLSClientHelloPaddingExtension : public TTLSExtensionOf<TTLSClientHelloPaddingExtension, ekClientHelloPadding> {
public:
  static constexpr const char* kClassName = "TTLSClientHelloPaddingExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSClientHelloPaddingExtension& d) const { d.PaddingLength = PaddingLength; }

  int32_t PaddingLength = 0;
};

class TTLSSupportedVersionsExtension : public TTLSExtensionOf<TTLSSupportedVersionsExtension, ekSupportedVersions> {
public:
  static constexpr const char* kClassName = "TTLSSupportedVersionsExtension";
  // Client: the list of TLS 1.3 (with its draft code 0x7F1C) and TLS 1.2 from Versions; server:
  // 0x0304.
  void WriteData(THandshakeMessage& message) override;
  // Client: 0x0304 or 0x7F1C, anything else seWrongExtensionData; server: the list into Versions.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSSupportedVersionsExtension& d) const {
    d.SelectedVersion = SelectedVersion;
    d.Versions = Versions;
  }

  TScSSLProtocol SelectedVersion = spSsl3;
  TScSSLProtocols Versions = 0;
};

class TTLSEarlyDataExtension : public TTLSExtensionOf<TTLSEarlyDataExtension, ekEarlyData> {
public:
  static constexpr const char* kClassName = "TTLSEarlyDataExtension";
  void WriteData(THandshakeMessage& message) override;
  // Empty or four bytes; another count raises seWrongExtensionData.
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSEarlyDataExtension& d) const { d.MaxEarlyDataSize = MaxEarlyDataSize; }

  uint32_t MaxEarlyDataSize = 0;
};

class TTLSCookieExtension : public TTLSExtensionOf<TTLSCookieExtension, ekCookie> {
public:
  static constexpr const char* kClassName = "TTLSCookieExtension";
  void WriteData(THandshakeMessage& message) override { message.WriteVector16(Cookie); }
  void ReadData(THandshakeMessage& message) override { Cookie = message.ReadBytes(message.ReadInt16()); }
  void CopyTo(TTLSCookieExtension& d) const { d.Cookie = Cookie; }

  TBytes Cookie;
};

class TTLSGreaseExtension : public TTLSExtensionOf<TTLSGreaseExtension, ekGrease> {
public:
  static constexpr const char* kClassName = "TTLSGreaseExtension";
  // A GREASE value from the run-time (non-cryptographic) generator.
  TTLSGreaseExtension();
  uint16_t GetExtensionType() const override { return TypeCode; }
  // Any data is skipped.
  void ReadData(THandshakeMessage& message) override;

  uint16_t TypeCode;
};

// RFC 5746.
class TTLSRenegotiationIndicationExtension
    : public TTLSExtensionOf<TTLSRenegotiationIndicationExtension, ekRenegotiationIndication> {
public:
  static constexpr const char* kClassName = "TTLSRenegotiationIndicationExtension";
  void WriteData(THandshakeMessage& message) override;
  void ReadData(THandshakeMessage& message) override;
  void CopyTo(TTLSRenegotiationIndicationExtension& d) const;

  void SetRenegotiating(bool value) { Renegotiating = value; }
  // Takes the values of the extension just received and checks them against the saved ones.
  void CheckReceived(const TTLSRenegotiationIndicationExtension& received);
  // The saved verify_data; the matching received value is emptied.
  void SetClientVerifyData(const uint8_t* buffer, int32_t offset, int32_t count);
  void SetServerVerifyData(const uint8_t* buffer, int32_t offset, int32_t count);

  bool Renegotiating = false;
  TBytes ClientVerifyData;
  TBytes ServerVerifyData;
  TBytes ReceivedClientVerifyData;
  TBytes ReceivedServerVerifyData;
  bool SecureRenegotiation = false;
};

}  // namespace zbx::secure
