/*
 * Runs the server side of an SSL 3.0 to TLS 1.3 handshake. ProcessHandshakeMessage checks each
 * incoming message against the negotiated version and the last message, then calls its Process
 * step. AfterHandshakeMessage then answers it: the server flight after ClientHello, the master
 * secret after ClientKeyExchange, the tickets and closing messages after Finished. ClientHello
 * parsing reads the client's extensions into the options' ClientHelloExtensions and writes the
 * answers into ServerHelloExtensions. It picks the version, suite, compression and groups, and
 * decides whether a ticket or PSK resumes a session that still fits this server's setup. The
 * premaster secret and ephemeral keys live in this layer until the protocol service has derived
 * the key schedule; ClearSecrets and the destructor wipe them.
 */
#include "secure/transport/server_handshake_layer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/group_preference.h"
#include "secure/transport/handshake_signatures.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"
#include "secure/transport/key_exchange_kinds.h"
#include "secure/transport/tls13_handshake_protocol.h"

namespace zbx::secure {

namespace {

// Curve-type byte written before the named group in an ECDHE ServerKeyExchange.
constexpr uint8_t kNamedCurveType = 3;
// Tested as a bit against the Modes mask of the client's psk_key_exchange_modes; without it no PSK
// is accepted.
constexpr uint8_t kPskDheKe = 2;
// Length of the RSA-transported premaster secret, and of the random fallback that stands in for
// it.
constexpr int32_t kPreMasterSecretLength = 48;
// The early data passed over: the records of 16 KiB of plaintext and more.
constexpr int32_t kMaxSkippedEarlyData = 4 * 16384;

// The host name a ClientHello's server_name names, lower-cased (names compare ignoring case);
// empty without one.
std::string RequestedServerName(const TTLSHelloExtensions& received) {
  const auto* extension = received.FindByClass<TTLSServerNameExtension>();
  if (extension == nullptr || extension->HostNames.empty()) return {};
  // Only the first listed host name is used. Only ASCII letters are lowered, and other bytes are
  // kept as they are.
  std::string name = extension->HostNames.front();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// 0xFF when value is 0, else 0, without a branch on value.
uint8_t ZeroMask(uint32_t value) { return static_cast<uint8_t>(((value | (0u - value)) >> 31) - 1u); }

}  // namespace

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options)
    : THandshakeLayer(recordLayer, options) {
  // Besides the base reset, this creates resumptionSession_, so later code can dereference it
  // before any hello has been read.
  TServerHandshakeLayer::ResetState();
}

// Wiping is all that happens here; the ephemeral keys are released by their own owners.
TServerHandshakeLayer::~TServerHandshakeLayer() { platform::SecureWipe(preMasterSecret_); }

void TServerHandshakeLayer::ClearSecrets() {
  THandshakeLayer::ClearSecrets();
  // Wiped before clear, since clear alone leaves the bytes in the buffer's storage.
  platform::SecureWipe(preMasterSecret_);
  preMasterSecret_.clear();
  ecKey_.reset();
  dhPrime_.reset();
  dhGenerator_.reset();
  // The DH exponent is emptied as well; ReadDhePreMasterSecret treats an empty exponent as a
  // missing ServerKeyExchange.
  dhPrivate_ = {};
}

void TServerHandshakeLayer::ResetState() {
  THandshakeLayer::ResetState();
  HelloRetrySent = false;
  // An existing session object is kept; FindResumption replaces it on each resumable hello.
  if (!resumptionSession_) resumptionSession_ = std::make_unique<TScSSLSessionInfo>();
}

// A server only answers a ClientHello, so being asked to start one is an argument error.
void TServerHandshakeLayer::StartHandshake() { throw EScError(seInvalidInputArgs); }

void TServerHandshakeLayer::StartRenegotiation() {
  // A server that refuses renegotiation never asks for one.
  if (GetProtocolVersion() == spTls13 || !Options->AllowRenegotiation) return;
  // Below TLS 1.3, with renegotiation allowed, the server sends a HelloRequest and waits for the
  // client's new ClientHello.
  THandshakeMessage& message = OutMessage();
  message.Init(htHelloRequest);
  SendMessage(message, false);
}

void TServerHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage& message) {
  const bool tls13 = GetProtocolVersion() == spTls13;
  const TScHandshakeType last = LastMessage();
  // A resumed handshake never asks the client for a certificate, so a Certificate message is then
  // out of order.
  const bool askCertificate = Options->RequestClientCertificate && !Resumed;
  // Under TLS 1.3 the client's second flight answers the server's Finished (none follows a
  // HelloRetryRequest).
  const bool clientFlight = !tls13 || FinishedSent;
  bool accepted = false;
  switch (message.HandshakeType) {
    case htClientHello:
      ignoredClientHello_ = false;
      if (tls13) {
        // The first TLS 1.3 hello must come before any other message. After a HelloRetryRequest
        // the second hello must directly follow the first.
        accepted = last == (HelloRetrySent ? htClientHello : htUnknown);
      } else {
        // Below TLS 1.3 a hello opens the first handshake or, after a Finished, a renegotiation.
        accepted = last == htUnknown || last == htFinished;
        if (accepted && FinishedSent && !Options->AllowRenegotiation) {
          // The refused renegotiation returns here, so no unexpected_message alert is sent.
          // SendServerFlight sees the flag and answers with a no_renegotiation warning instead.
          ignoredClientHello_ = true;
          return;
        }
      }
      if (accepted) ProcessClientHello(message);
      break;
    case htCertificate:
      accepted = askCertificate && clientFlight && last == htClientHello;
      if (accepted) ProcessCertificate(message);
      break;
    case htCertificateVerify:
      // Only after a Certificate that held one.
      accepted = peerCertificateVerifyDue_ && last == (tls13 ? htCertificate : htClientKeyExchange);
      if (accepted) ProcessCertificateVerify(message);
      break;
    case htClientKeyExchange:
      // Below TLS 1.3 the key exchange follows the Certificate when one was asked for, otherwise
      // the hello.
      accepted = !tls13 && last == (askCertificate ? htCertificate : htClientHello);
      if (accepted) ProcessClientKeyExchange(message);
      break;
    case htFinished:
      // Below TLS 1.3, Finished follows ChangeCipherSpec. Under TLS 1.3 with a certificate
      // requested, an empty Certificate may go straight to Finished, while a non-empty one needs
      // its CertificateVerify first.
      if (!tls13)
        accepted = last == htChangeCipherSpec;
      else if (askCertificate)
        // A certificate is proven by its CertificateVerify: only an empty Certificate goes without.
        accepted = clientFlight && ((last == htCertificate && !peerCertificateVerifyDue_) || last == htCertificateVerify);
      else
        accepted = clientFlight && last == htClientHello;
      if (accepted) ProcessClientFinished(message);
      break;
    default:
      break;
  }
  // Any message that fails its order check, including any type not listed, ends the handshake with
  // unexpected_message.
  if (!accepted) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
}

// Runs after the message has been processed, so each reply is built on state the Process step has
// already set.
void TServerHandshakeLayer::AfterHandshakeMessage(TScHandshakeType kind) {
  switch (kind) {
    case htClientHello: SendServerFlight(); break;
    case htClientKeyExchange: AfterClientKeyExchange(); break;
    case htFinished: AfterClientFinished(); break;
    case htKeyUpdate: AnswerKeyUpdate(); break;
    default: break;
  }
}

// ---- ClientHello and negotiation ----

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage& message) {
  TScSecurityOptions& options = *Options;
  // Both lists must be supplied: the client's extensions are parsed into one and the answers are
  // written into the other.
  if (options.ClientHelloExtensions == nullptr || options.ServerHelloExtensions == nullptr)
    throw EScError(seInvalidInputArgs);
  TTLSHelloExtensions& received = *options.ClientHelloExtensions;
  TTLSHelloExtensions& own = *options.ServerHelloExtensions;
  // Per-hello flags are cleared, so a retry or renegotiation starts from a clean state.
  SetHandshaking(true);
  updatePending_ = false;
  FinishedSent = false;
  certificatesSelected_ = false;
  peerCertificateVerifyDue_ = false;

  legacyVersion_[0] = message.ReadByte();
  legacyVersion_[1] = message.ReadByte();
  // Major versions below 3 (SSL 2 and older) are refused outright.
  if (legacyVersion_[0] < 3) SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
  // This is the legacy version; a supported_versions extension, read below, replaces it.
  ClientVersion = TScSSLVersionHelper::WireToProtocol(legacyVersion_[0], legacyVersion_[1]);
  // The client random fills bytes 0..31 of Randoms; SendServerHello writes the server random into
  // 32..63.
  message.ReadBuffer(Randoms.data(), 0, 32);
  const uint8_t idLength = message.ReadByte();
  // A session id longer than 32 bytes is a decode error.
  if (idLength > 32) SendFatalAlert(adDecodeError, seInvalidMessage);
  SessionInfo.SessionID = message.ReadBytes(idLength);

  const uint16_t suitesLength = message.ReadInt16();
  // Each suite is two bytes, so the length must be even and non-zero. For example, a length of 6
  // yields 3 codes.
  if (suitesLength == 0 || suitesLength % 2 != 0) SendFatalAlert(adDecodeError, seInvalidMessage);
  std::vector<TScSSLCipherAlgorithm> offered;
  bool renegotiationScsv = false, fallbackScsv = false;
  for (int32_t i = 0; i < suitesLength / 2; ++i) {
    const uint16_t code = message.ReadInt16();
    // The two signalling values are noted. They still go into offered, where the suite choice can
    // never pick them, since they cannot appear in CipherSuites.
    renegotiationScsv = renegotiationScsv || code == kEmptyRenegotiationInfoScsv;
    fallbackScsv = fallbackScsv || code == kFallbackScsv;
    offered.push_back(TCipherSuites::CodeToCipherAlgorithm(code));
  }

  const uint8_t methodCount = message.ReadByte();
  // At least one compression method must be offered.
  if (methodCount == 0) SendFatalAlert(adDecodeError, seInvalidMessage);
  // The raw count includes unknown methods; ChooseCompression uses it to demand a lone null method
  // under TLS 1.3.
  methodsOffered_ = methodCount;
  std::vector<TScCompression> methods;
  for (uint8_t i = 0; i < methodCount; ++i) {
    // Methods this side does not know are passed over, as unknown suites are.
    const uint8_t method = message.ReadByte();
    // Only codes 0 (null) and 1 (deflate) are mapped.
    if (method <= 1) methods.push_back(TScCompressionHelper::WireToCompression(method));
  }

  ExtendedMasterSecret = false;
  SignatureAlgorithmsReceived = SupportedGroupsReceived = KeyShareReceived = false;
  // The fragment limits are reset before the extensions are read, so limits from an earlier hello
  // do not survive.
  RecordLayer()->ResetFragmentLimits();
  // The fragment-limit answers are this hello's: none is left from an earlier one.
  own.RemoveByClass<TTLSMaxFragmentLengthExtension>();
  own.RemoveByClass<TTLSRecordSizeLimitExtension>();
  // The received list is emptied, so a hello without extensions leaves nothing from the previous
  // one.
  received.Clear();
  if (message.Remaining() > 0) {
    try {
      received.ReadExtensions(message, true);
      // Bytes left after the extension block make the hello malformed.
      if (message.Remaining() != 0) throw EScError(seInvalidMessage);  // bytes after the extensions
    } catch (const EScAlertError&) {
      // An alert has already been sent, so it is passed on unchanged.
      throw;
    } catch (const EScError& e) {
      // Parse errors become decode_error. Any other library error becomes illegal_parameter
      // carrying its code, and unknown exceptions become decode_error.
      if (e.ErrorCode() == seInvalidMessage) SendFatalAlert(adDecodeError, seInvalidMessage);
      SendFatalAlert(adIllegalParameter, e.ErrorCode());
    } catch (...) {
      SendFatalAlert(adDecodeError, seInvalidMessage);
    }
  }

  TTLSRenegotiationIndicationExtension* renegotiationInfo = nullptr;
  bool maxFragmentSeen = false, recordSizeLimitSeen = false, emsMalformed = false;
  for (int32_t i = 0; i < received.Count(); ++i) {
    TTLSHelloExtension* extension = received.Items(i);
    switch (extension->GetKind()) {
      case ekSupportedVersions: {
        // The versions both sides enable. Their highest replaces ClientVersion; when none are
        // shared, protocol_version is sent.
        const TScSSLProtocols common = options.Protocols & static_cast<TTLSSupportedVersionsExtension*>(extension)->Versions;
        if (common == 0) SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
        ClientVersion = TScSSLVersionHelper::HighestProtocol(common);
        break;
      }
      case ekExtendedMasterSecret:
        // The extension counts only when the mode is not 0. Malformed is checked later, and only
        // below TLS 1.3.
        if (options.ExtendedMasterSecretMode != 0) ExtendedMasterSecret = true;
        emsMalformed = static_cast<TTLSExtendedMasterSecretExtension*>(extension)->Malformed;
        break;
      case ekMaxFragmentLength: {
        // When record_size_limit came earlier it takes precedence, so a later max_fragment_length
        // is ignored.
        if (recordSizeLimitSeen) break;
        maxFragmentSeen = true;
        auto* asked = static_cast<TTLSMaxFragmentLengthExtension*>(extension);
        RecordLayer()->SetMaxFragmentLength(asked->GetMaxFragmentLength());
        own.GetOrAdd<TTLSMaxFragmentLengthExtension>()->FragmentLengthCode = asked->FragmentLengthCode;
        break;
      }
      case ekRecordSizeLimit: {
        recordSizeLimitSeen = true;
        // When record_size_limit comes after max_fragment_length, it undoes that limit and its
        // answer.
        if (maxFragmentSeen) {
          own.RemoveByClass<TTLSMaxFragmentLengthExtension>();
          RecordLayer()->ResetFragmentLimits();
        }
        RecordLayer()->SetPeerRecordSizeLimit(static_cast<TTLSRecordSizeLimitExtension*>(extension)->Limit);
        // An own limit is announced only when RecordSizeLimit is positive; the peer's limit is
        // applied in any case.
        if (options.RecordSizeLimit > 0) {
          own.GetOrAdd<TTLSRecordSizeLimitExtension>()->SetLimit(options.RecordSizeLimit);
          RecordLayer()->SetOwnRecordSizeLimit(options.RecordSizeLimit);
        }
        break;
      }
      case ekRenegotiationIndication:
        renegotiationInfo = static_cast<TTLSRenegotiationIndicationExtension*>(extension);
        break;
      case ekSignatureAlgorithms: SignatureAlgorithmsReceived = true; break;
      case ekSupportedGroups: SupportedGroupsReceived = true; break;
      case ekKeyShare: KeyShareReceived = true; break;
      case ekPreSharedKey:
        // pre_shared_key must be the last extension, because its binders cover everything before
        // it.
        if (i != received.Count() - 1) SendFatalAlert(adIllegalParameter, seInvalidMessage);
        break;
      default: break;
    }
  }

  // A hello of version 0x0300 negotiates SSL 3.0 or nothing (RFC 8446, D.5).
  if (legacyVersion_[0] == 3 && legacyVersion_[1] == 0 &&
      received.FindByClass<TTLSSupportedVersionsExtension>() != nullptr)
    SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
  TScSSLProtocol version;
  // The negotiated version is the highest one enabled here and not above ClientVersion.
  if (!TScSSLVersionHelper::FindHighestVersion(options.Protocols, ClientVersion, version))
    SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
  // A client falling back below what both sides speak is being downgraded (RFC 7507).
  if (fallbackScsv && ClientVersion < TScSSLVersionHelper::HighestProtocol(options.Protocols))
    SendFatalAlert(adInappropriateFallback, seNotAgreeOnProtocol);
  // The version is set before resumption and suite choice, since both branch on it.
  SetProtocolVersion(version);
  // Below TLS 1.3 a record holds at most 2^14 bytes: no larger limit is announced (RFC 8449, 4).
  if (auto* limit = own.FindByClass<TTLSRecordSizeLimitExtension>(); limit != nullptr && version != spTls13)
    limit->Limit = static_cast<uint16_t>(std::min<int32_t>(limit->Limit, TRecordLayer::kMaxFragmentLength));

  Resumed = false;
  // The hello after a HelloRetryRequest may offer its PSK again, with a binder over the retry. A
  // session found here resumes only on the set-up, under the server name and in the version that
  // made it: judged once OnClientHello has had its say (SessionFitsSetup).
  const bool resumable = !VersionFixed || HelloRetrySent;
  if (resumable) {
    // The server name is recorded before the lookup, since OwnSetupTag hashes it.
    SessionInfo.ServerName = RequestedServerName(received);
    // A PSK may be offered only with the modes it may be used in (RFC 8446, 4.2.9).
    if (GetProtocolVersion() == spTls13 && received.FindByClass<TTLSPreSharedKeyExtension>() != nullptr &&
        received.FindByClass<TTLSPskKeyExchangeModesExtension>() == nullptr)
      SendFatalAlert(adMissingExtension, seMissingExtension);
    // This may set Resumed, and under TLS 1.3 the prospective suite.
    FindResumption(message, offered);
  }

  if (GetProtocolVersion() == spTls13) {
    // Early data is never taken: the first hello's is passed over, a second hello has none.
    const bool early = !HelloRetrySent && received.FindByClass<TTLSEarlyDataExtension>() != nullptr;
    // The client's first-flight early data is skipped up to kMaxSkippedEarlyData rather than
    // decrypted.
    RecordLayer()->SkipEarlyData(early ? kMaxSkippedEarlyData : 0);
    // The version this server picked is what the ServerHello's supported_versions names.
    own.GetOrAdd<TTLSSupportedVersionsExtension>()->SelectedVersion = ClientVersion;
    // Under TLS 1.3 a full handshake needs signature_algorithms, supported_groups and key_share.
    // Any one missing gives missing_extension.
    if (!SignatureAlgorithmsReceived || !SupportedGroupsReceived || !KeyShareReceived)
      SendFatalAlert(adMissingExtension, seMissingExtension);
    // The extended master secret has no meaning in TLS 1.3 and is dropped.
    ExtendedMasterSecret = false;
  } else {
    // Below TLS 1.3 the renegotiation binding is checked before anything is chosen.
    CheckRenegotiationIndication(renegotiationInfo, renegotiationScsv);
    if (emsMalformed) SendFatalAlert(adDecodeError, seInvalidMessage);
    // SSL 3.0 has no extended master secret. Under mode 2 a later version without it is refused.
    if (GetProtocolVersion() == spSsl3) {
      ExtendedMasterSecret = false;
    } else if (options.ExtendedMasterSecretMode == 2 && !ExtendedMasterSecret) {
      SendFatalAlert(adHandshakeFailure, seExtendedMasterSecretModeRequired);
    }
    if (ExtendedMasterSecret)
      own.GetOrAdd<TTLSExtendedMasterSecretExtension>();
    else
      own.RemoveByClass<TTLSExtendedMasterSecretExtension>();
    // A TLS 1.0-1.2 session resumes only when it and this hello both have the extended master
    // secret (RFC 7627, 5.3).
    if (!ExtendedMasterSecret || !resumptionSession_->ExtendedMasterSecret) Resumed = false;
  }

  // Picks the suite and compression. These may withdraw the resumption when the session's suite or
  // compression no longer applies.
  ChooseSessionParameters(offered, methods, resumable);

  if (options.OnClientHello) {
    bool reject = false;
    // The handler may change the options, and may reject the hello by setting reject.
    options.OnClientHello(this, reject);
    if (reject) SendFatalAlert(adHandshakeFailure, seSSLNegotiationCommandFailed);
  }
  // The session is judged against the options as they stand after the handler, which may have set
  // this host's policy (RequestClientCertificate, another chain): one that no longer fits makes a
  // full handshake.
  if (resumable) {
    // The tag is computed after the handler, so it reflects the chain and policy the handler may
    // just have chosen.
    SessionInfo.SetupTag = OwnSetupTag();
    if (Resumed && !SessionFitsSetup(*resumptionSession_)) {
      // A full handshake after all: no PSK, no peer of the session, the suite chosen anew.
      Resumed = false;
      if (GetProtocolVersion() == spTls13) DropPreSharedKey();
      // A full handshake may need a different suite than the resumed one, so the choice is made
      // again with Resumed false.
      ChooseSessionParameters(offered, methods, resumable);
    }
  }
}

void TServerHandshakeLayer::ChooseSessionParameters(const std::vector<TScSSLCipherAlgorithm>& offered,
                                                    const std::vector<TScCompression>& methods, bool resumable) {
  // ChooseCipherSuite and ChooseCompression can clear Resumed. The earlier value shows whether a
  // PSK was accepted and must now be dropped.
  const bool wasResumed = Resumed;
  const TScSSLCipherAlgorithm suite = ChooseCipherSuite(offered);
  const TScCompression compression = ChooseCompression(methods);
  // Below TLS 1.3, point formats are answered for the chosen suite. A TLS 1.3 full handshake
  // checks instead that the certificate can sign under a scheme the client listed.
  if (GetProtocolVersion() != spTls13)
    AnswerPointFormats(suite);
  else if (!Resumed)
    CheckTls13Signer();
  if (wasResumed && !Resumed && GetProtocolVersion() == spTls13) DropPreSharedKey();

  // VersionFixed means a renegotiation or a post-retry hello. Suite, compression and extended
  // master secret must then equal what was agreed; any change gives handshake_failure.
  if (VersionFixed) {
    // A renegotiation, or the hello after a HelloRetryRequest: what was agreed stays.
    if (suite != SessionInfo.CipherAlgorithm) SendFatalAlert(adHandshakeFailure, seVerifyEncAlgFailed);
    if (compression != SessionInfo.Compression) SendFatalAlert(adHandshakeFailure, seVerifyCompressAlgFailed);
    if (ExtendedMasterSecret != SessionInfo.ExtendedMasterSecret)
      SendFatalAlert(adHandshakeFailure, seExtendedMasterSecretModeRequired);
  } else {
    SessionInfo.CipherAlgorithm = suite;
    SessionInfo.Compression = compression;
    SessionInfo.ExtendedMasterSecret = ExtendedMasterSecret;
  }
  if (resumable) {
    // A resumed session keeps the client it was made with: after a retry, that of this hello's PSK.
    SessionInfo.PeerChain = Resumed ? resumptionSession_->PeerChain : std::vector<TBytes>{};
    RestorePeerCertificate();
  }
}

void TServerHandshakeLayer::CheckRenegotiationIndication(TTLSRenegotiationIndicationExtension* received,
                                                         bool scsvOffered) {
  TTLSHelloExtensions& own = *Options->ServerHelloExtensions;
  // An indication already in this server's answers shows that an earlier handshake used the
  // extension.
  auto* indication = own.FindByClass<TTLSRenegotiationIndicationExtension>();
  // The signalling suite belongs to a first handshake only (RFC 5746, 3.7).
  if (scsvOffered && VersionFixed) SendFatalAlert(adHandshakeFailure, seInvalidRenegotiationInfo);
  if (received == nullptr && !scsvOffered) {
    // A client that sends neither the extension nor the signalling suite may not renegotiate, nor
    // drop an indication it used before.
    if (indication != nullptr || VersionFixed) SendFatalAlert(adMissingExtension, seRenegotiationDenied);
    return;
  }
  if (indication == nullptr)
    indication = own.GetOrAdd<TTLSRenegotiationIndicationExtension>();
  else if (VersionFixed)
    indication->SetRenegotiating(true);
  // The signalling suite counts as an empty extension.
  TTLSRenegotiationIndicationExtension empty;
  try {
    // The signalling suite is checked as if an empty extension had been received.
    indication->CheckReceived(received != nullptr ? *received : empty);
  } catch (const EScError& e) {
    SendFatalAlert(adHandshakeFailure, e.ErrorCode());
  }
}

void TServerHandshakeLayer::CheckTls13Signer() {
  SelectOwnCertificates();
  TScCertificate* certificate = GetOwnCertificate();
  // With no own certificate the check is skipped; the missing chain is reported later.
  if (certificate == nullptr) return;  // the missing chain fails later with its own error
  bool listed = false;
  // listed tells whether the hello carried signature_algorithms. When it did not, a null span is
  // passed instead of an empty list.
  const std::vector<TScSSLSignatureScheme> schemes = HelloSignatureSchemes(Options->ClientHelloExtensions, listed);
  const std::span<const TScSSLSignatureScheme> span(schemes);
  if (ChooseTls13SignatureScheme(Tls13SigningKeyOf(SigningKeyKindOf(*certificate)), listed ? &span : nullptr) ==
      kUnknownSignatureScheme)
    SendFatalAlert(adHandshakeFailure, seCertificateNotCorrespondToRequiredSignatureAlgorithms);
}

void TServerHandshakeLayer::AnswerPointFormats(TScSSLCipherAlgorithm suite) {
  TTLSHelloExtensions& own = *Options->ServerHelloExtensions;
  // The old answer is removed first, so a suite without ECDHE does not keep an earlier hello's
  // point-formats reply.
  own.RemoveByClass<TTLSEllipticCurvePointFormatsExtension>();
  auto* formats = Options->ClientHelloExtensions->FindByClass<TTLSEllipticCurvePointFormatsExtension>();
  if (formats == nullptr) return;
  if (formats->Malformed) SendFatalAlert(adDecodeError, seInvalidMessage);
  // Uncompressed points are mandatory wherever EC groups are offered (RFC 8422, 5.1.2).
  bool ecGroups = IsEcdheSuite(suite);
  // Uncompressed points are required when the suite is ECDHE, or when the client's
  // supported_groups names any group that is not finite-field.
  if (auto* groups = Options->ClientHelloExtensions->FindByClass<TTLSSupportedGroupsExtension>())
    for (int32_t i = 0; i < groups->GroupCount && !ecGroups; ++i) ecGroups = !IsFiniteFieldGroup(groups->GetGroup(i));
  if (ecGroups && (formats->PointFormats & 1u) == 0) SendFatalAlert(adIllegalParameter, seWrongExtensionData);
  // The extension is answered only for an ECDHE suite.
  if (IsEcdheSuite(suite)) own.GetOrAdd<TTLSEllipticCurvePointFormatsExtension>();
}

bool TServerHandshakeLayer::SuiteFitsCertificate(TScSSLCipherAlgorithm suite) {
  // TLS 1.3 suites do not depend on the certificate's key.
  if (IsTls13Suite(suite)) return true;
  SelectOwnCertificates();
  TScCertificate* certificate = GetOwnCertificate();
  if (certificate == nullptr) return true;  // the missing chain fails later with its own error
  TScPublicKeyAlgorithm algorithm;
  try {
    const TScKeyProfile key = certificate->GetKey()->GetProfile();
    // A key that is not ready, or that cannot be read, does not rule out the suite; the failure
    // surfaces at signing or decryption time.
    if (!key.Ready) return true;
    algorithm = key.Algorithm;
  } catch (const Exception&) {
    return true;
  }
  // ECDSA suites need an EC key. Every other suite, RSA transport included, needs an RSA key.
  if (IsEcdsaSuite(suite) ? algorithm != pkEC : algorithm != pkRSA) return false;
  // A TLS 1.2 key exchange is signed under a scheme the client offered. Without
  // signature_algorithms it takes only SHA-1 (RFC 5246, 7.4.1.4.1), which this server never signs.
  if ((IsDheSuite(suite) || IsEcdheSuite(suite)) && GetProtocolVersion() == spTls12) {
    bool present = false;
    const std::vector<TScSSLSignatureScheme> schemes = HelloSignatureSchemes(Options->ClientHelloExtensions, present);
    // For example, a TLS 1.2 ECDHE_RSA suite with no signature_algorithms from the client is
    // passed over, and the next offered suite is tried.
    if (!present ||
        ChooseSignatureScheme(SigningKeyKindOf(*certificate), spTls12, schemes, true) == kUnknownSignatureScheme)
      return false;
  }
  return true;
}

TScSSLCipherAlgorithm TServerHandshakeLayer::ChooseCipherSuite(const std::vector<TScSSLCipherAlgorithm>& offered) {
  const std::vector<TScSSLCipherAlgorithm>& allowed = Options->CipherSuites;
  // The session's suite is kept only while the client still offers it and CipherSuites still
  // allows it. Otherwise the resumption is withdrawn here.
  if (Resumed) {
    // The session's suite, while the client offers it and this server still allows it.
    const TScSSLCipherAlgorithm previous = resumptionSession_->CipherAlgorithm;
    if (previous != caNone && std::find(offered.begin(), offered.end(), previous) != offered.end() &&
        std::find(allowed.begin(), allowed.end(), previous) != allowed.end())
      return previous;
    Resumed = false;
  }
  const TScSSLProtocols version = ProtocolBit(GetProtocolVersion());
  // The groups the client's supported_groups and AllowedGroups have in common; a suite family
  // without one is passed over.
  const auto* groups = Options->ClientHelloExtensions->FindByClass<TTLSSupportedGroupsExtension>();
  // These also store the chosen groups in ecdheGroup_ and dheGroup_, which SendServerKeyExchange
  // later uses.
  bool ecdhePossible = ChooseEcdheGroup(groups, Options->AllowedGroups, ecdheGroup_);
  const bool dhePossible = ChooseDheGroup(groups, Options->AllowedGroups, dheGroup_);
  auto firstServable = [&] {
    // The suites are walked in the client's order, so the client's preference wins among those
    // this server allows.
    for (TScSSLCipherAlgorithm suite : offered) {
      // Anonymous suites are never served: the server has no unsigned exchange.
      if (suite == caNone || IsAnonymousSuite(suite)) continue;
      if ((CipherSuiteInfo(suite).Protocols & version) == 0) continue;
      if (std::find(allowed.begin(), allowed.end(), suite) == allowed.end()) continue;
      if ((IsEcdheSuite(suite) && !ecdhePossible) || (IsDheSuite(suite) && !dhePossible)) continue;
      if (SuiteFitsCertificate(suite)) return suite;
    }
    return caNone;
  };
  // A second pass runs only when the first found nothing, the hello had no supported_groups, and
  // AssumedEcdheGroup can pick a curve.
  TScSSLCipherAlgorithm chosen = firstServable();
  // A client without supported_groups that only an ECDHE suite serves gets a curve of the
  // server's choosing.
  if (chosen == caNone && groups == nullptr && AssumedEcdheGroup(Options->AllowedGroups, ecdheGroup_)) {
    ecdhePossible = true;
    chosen = firstServable();
  }
  // No servable suite ends the handshake.
  if (chosen == caNone) SendFatalAlert(adHandshakeFailure, seVerifyEncAlgFailed);
  return chosen;
}

TScCompression TServerHandshakeLayer::ChooseCompression(const std::vector<TScCompression>& offered) {
  // csRequired stands for the deflate method.
  const bool nullOffered = std::find(offered.begin(), offered.end(), csNone) != offered.end();
  const bool deflateOffered = std::find(offered.begin(), offered.end(), csRequired) != offered.end();
  TScCompression choice = csNone;
  // A server set to csAllowed is treated like csNone: compression is never chosen unasked.
  if (Options->Compression == csRequired) {
    if (!deflateOffered) SendFatalAlert(adHandshakeFailure, seVerifyCompressAlgFailed);
    choice = csRequired;
  } else if (!nullOffered) {
    SendFatalAlert(adHandshakeFailure, seVerifyCompressAlgFailed);
  }
  // A session made with other compression is not resumed.
  if (Resumed && resumptionSession_->Compression != choice) Resumed = false;
  // A TLS 1.3 hello offers exactly the null method (RFC 8446, 4.1.2).
  if (GetProtocolVersion() == spTls13 && (choice != csNone || offered.size() != 1 || methodsOffered_ != 1))
    SendFatalAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  return choice;
}

void TServerHandshakeLayer::FindResumption(THandshakeMessage& message,
                                           const std::vector<TScSSLCipherAlgorithm>& offered) {
  Resumed = false;
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  TTLSHelloExtensions& own = *Options->ServerHelloExtensions;
  // A fresh session object per hello, so a ticket from a previous hello cannot be resumed by
  // mistake.
  resumptionSession_ = std::make_unique<TScSSLSessionInfo>();
  int32_t index = -1;
  if (GetProtocolVersion() == spTls13) {
    // Under TLS 1.3 a PSK counts only as the last extension, and only with the psk_dhe_ke mode.
    if (received.Count() == 0 || received.Items(received.Count() - 1)->GetKind() != ekPreSharedKey) return;
    auto* modes = received.FindByClass<TTLSPskKeyExchangeModesExtension>();
    if (modes == nullptr || (modes->Modes & kPskDheKe) == 0) return;
    // The key schedule takes its hash from the session's suite when first used: give it the suite
    // a full handshake would choose, so a withdrawn resumption keeps a schedule of the right hash.
    const std::vector<TScSSLCipherAlgorithm>& allowed = Options->CipherSuites;
    auto prospective = std::find_if(offered.begin(), offered.end(), [&](TScSSLCipherAlgorithm s) {
      return IsTls13Suite(s) && std::find(allowed.begin(), allowed.end(), s) != allowed.end();
    });
    // With no TLS 1.3 suite both sides accept, there is nothing to resume, and the suite choice
    // fails later.
    if (prospective == offered.end()) return;
    // After a HelloRetryRequest the suite is the one it named.
    if (!VersionFixed) SessionInfo.CipherAlgorithm = *prospective;
    // index is the position of the accepted identity, or negative when none opened.
    ProtocolService().FindResumptionTicket(message, received, *resumptionSession_, index);
    if (index < 0) return;
    if (resumptionSession_->ProtocolVersion != GetProtocolVersion()) {
      // A ticket from another version is accepted as decrypted but not used, so the early secret
      // is derived again without it.
      DropPreSharedKey();
      return;
    }
    // The ServerHello names which offered identity was taken.
    own.GetOrAdd<TTLSPreSharedKeyExtension>()->SelectedIdentity = static_cast<uint16_t>(index);
  } else {
    if (received.FindByClass<TTLSSessionTicketExtension>() == nullptr) return;
    // The empty ticket extension is answered only when tickets will be issued. Below TLS 1.3 that
    // answer is what SendServerFlight and AfterClientFinished test.
    if (Options->TicketsToIssue() > 0) own.GetOrAdd<TTLSSessionTicketExtension>();
    ProtocolService().FindResumptionTicket(message, received, *resumptionSession_, index);
    if (index < 0 || resumptionSession_->ProtocolVersion != GetProtocolVersion()) return;
  }
  Resumed = true;
}

// Fingerprints the setup a session is bound to: the own chain, whether client certificates are
// asked for, and the server name.
TBytes TServerHandshakeLayer::OwnSetupTag() {
  SelectOwnCertificates();
  auto hash = CipherFactory::CreateHash(shSHA256);
  hash->Initialize();
  // Each item is length-prefixed, so different splits of the same bytes give different tags. For
  // example, "AB","C" and "A","BC" differ.
  auto feedLength = [&](size_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    hash->HashCore(bytes, 4);
  };
  feedLength(OwnCertificates.size());
  for (TScCertificate* certificate : OwnCertificates) {
    // A null entry in the chain is hashed as an empty certificate.
    const TBytes& der = certificate != nullptr ? certificate->GetRawData() : TBytes{};
    feedLength(der.size());
    hash->HashCore(der.data(), static_cast<int64_t>(der.size()));
  }
  const uint8_t asksForCertificates = Options->RequestClientCertificate ? 1 : 0;
  hash->HashCore(&asksForCertificates, 1);
  const std::string& serverName = SessionInfo.ServerName;
  feedLength(serverName.size());
  hash->HashCore(reinterpret_cast<const uint8_t*>(serverName.data()), static_cast<int64_t>(serverName.size()));
  TBytes tag;
  hash->HashFinal(tag);
  // Only the first kSetupTagSize bytes of the SHA-256 value are kept.
  tag.resize(kSetupTagSize);
  return tag;
}

bool TServerHandshakeLayer::SessionFitsSetup(const TScSSLSessionInfo& session) {
  // A session from another version or setup never fits.
  if (session.ProtocolVersion != GetProtocolVersion() || session.SetupTag != SessionInfo.SetupTag) return false;
  if (!Options->RequestClientCertificate) return true;
  // The client's certificates, or their absence, pass this server's check as a full handshake
  // would take them now.
  TScCertificates decoded;
  std::vector<TScCertificate*> chain;
  for (const TBytes& der : session.PeerChain) {
    decoded.push_back(DecodeCertificate(der));
    // A stored client certificate that no longer decodes makes the session unfit.
    if (!decoded.back()) return false;
    chain.push_back(decoded.back().get());
  }
  try {
    // The stored client chain must pass today's check. An empty chain passes only if a full
    // handshake would also accept no certificate.
    return JudgePeerChain(chain).second == seSuccess;
  } catch (const EScAlertError&) {
    // An alert has already been sent, so it propagates; any other failure just means no
    // resumption.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

void TServerHandshakeLayer::DropPreSharedKey() {
  Resumed = false;
  // The PSK answer and key are removed, and the early secret is derived anew without a PSK. This
  // keeps the schedule consistent with a full handshake.
  Options->ServerHelloExtensions->RemoveByClass<TTLSPreSharedKeyExtension>();
  if (auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(&ProtocolService())) tls13->SetPreSharedKey({});
  ProtocolService().DeriveEarlySecret();
}

void TServerHandshakeLayer::SelectOwnCertificates() {
  // The selection runs at most once per hello; ProcessClientHello clears the flag.
  if (certificatesSelected_) return;
  certificatesSelected_ = true;
  if (Options->OnSelectCertificates) {
    auto list = std::make_unique<TScCertificateList>(nullptr);
    // The handler gets no issuer list here and fills the list it is given.
    Options->OnSelectCertificates(nullptr, list.get());
    // A handler that adds nothing leaves the chain set on the layer.
    if (list->GetCount() > 0) {
      OwnCertificates.clear();
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (auto* certificate = dynamic_cast<TScCertificate*>(list->GetCertificate(i)))
          OwnCertificates.push_back(certificate);
      // The list is kept because OwnCertificates holds raw pointers into it.
      selectedCertificates_ = std::move(list);
    }
  }
  PinOwnLeaf();
}

void TServerHandshakeLayer::CheckOwnKeyIsPrivate() {
  // A missing chain fails with its own error.
  if (GetOwnCertificate() != nullptr && !OwnKeyIsPrivate()) SendFatalAlert(adHandshakeFailure, seCertificateMustBePrivate);
}

void TServerHandshakeLayer::SendServerHello() {
  if (Options->ServerHelloExtensions == nullptr) throw EScError(seInvalidInputArgs);
  const TScSSLProtocol version = GetProtocolVersion();
  // Below TLS 1.3 a full handshake sends an empty session id; a resumed one echoes the client's
  // id.
  if (!Resumed && version != spTls13) SessionInfo.SessionID.clear();
  THandshakeMessage& message = OutMessage();
  message.Init(htServerHello);
  const auto wire = TScSSLVersionHelper::ProtocolToWire(version);
  message.WriteByte(wire[0]);
  message.WriteByte(wire[1]);
  uint8_t* random = Randoms.data() + 32;
  if (HelloRetrySent) {
    // A HelloRetryRequest carries the fixed retry value instead of a random.
    std::copy(kHelloRetryRandom.begin(), kHelloRetryRandom.end(), random);
  } else {
    const auto now = UnixTimeBytes();
    std::copy(now.begin(), now.end(), random);
    // Four bytes of Unix time, then 28 random bytes.
    PackageRandom().GetBytes(random + 4, 28);
    const TScSSLProtocols enabled = Options->Protocols;
    int32_t sentinel = -1;
    // The last 8 bytes mark a downgrade. For example, with TLS 1.2 and 1.3 enabled: a TLS 1.2
    // hello ends in the marker with 1, and a TLS 1.1 one ends in the marker with 0. With neither
    // enabled, no marker is written.
    if ((enabled & (ProtocolBit(spTls12) | ProtocolBit(spTls13))) != 0 && version <= spTls11)
      sentinel = 0;
    else if ((enabled & ProtocolBit(spTls13)) != 0 && version == spTls12)
      sentinel = 1;
    if (sentinel >= 0) {
      std::copy(kDowngradeSentinel.begin(), kDowngradeSentinel.end(), random + 24);
      random[31] = static_cast<uint8_t>(sentinel);
    }
  }
  // Bytes 32..63 of Randoms hold the server random.
  message.WriteBuffer(Randoms.data(), 32, 32);
  message.WriteVector8(SessionInfo.SessionID);
  message.WriteInt16(TCipherSuites::CipherAlgorithmCode(SessionInfo.CipherAlgorithm));
  message.WriteByte(SessionInfo.Compression == csRequired ? 1 : 0);
  // The same list later feeds EncryptedExtensions under TLS 1.3; WriteExtensions is told the
  // version so it can choose what belongs where.
  Options->ServerHelloExtensions->WriteExtensions(message, true, version);
  SendMessage(message, true);
  // From here on, a later hello (a retry or renegotiation) must keep the agreed version, suite and
  // compression.
  VersionFixed = true;
}

void TServerHandshakeLayer::ChooseKeyShareGroup() {
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  auto* groups = received.FindByClass<TTLSSupportedGroupsExtension>();
  auto* shares = received.FindByClass<TTLSKeyShareExtension>();
  if (groups == nullptr || shares == nullptr) SendFatalAlert(adMissingExtension, seVerifyKeyExAlgFailed);
  const TScKExNamedGroupTypes allowed = Options->AllowedGroups;
  std::vector<TScKExNamedGroupType> shared;
  // The groups for which the client already sent a share.
  for (int32_t i = 0; i < shares->GetEntryCount(); ++i) shared.push_back(shares->GetGroup(i));
  TScKExNamedGroupType group = kex_x25519;
  // A shared group with a share means no retry. Otherwise a HelloRetryRequest names a group from
  // supported_groups; a second miss is illegal_parameter.
  if (PickServerGroup(shared, allowed, IsTls13Group, group)) {
    HelloRetrySent = false;
  } else {
    // The second ClientHello must carry the share the retry asked for.
    if (HelloRetrySent) SendFatalAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
    HelloRetrySent = true;
    const std::span<const TScKExNamedGroupType> listed(groups->Groups.data(), static_cast<size_t>(groups->GroupCount));
    if (!PickServerGroup(listed, allowed, IsTls13Group, group)) SendFatalAlert(adHandshakeFailure, seVerifyKeyExAlgFailed);
  }
  auto* own = Options->ServerHelloExtensions->GetOrAdd<TTLSKeyShareExtension>();
  // The entry kept from the retry must match the group chosen for the second hello.
  if (own->GetEntryCount() == 0)
    own->AddKeyShareGroup(group);
  else if (own->GetGroup(0) != group)
    SendFatalAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  // The flag makes the key-share answer take its retry form.
  own->RetryRequest = HelloRetrySent;
}

void TServerHandshakeLayer::SendServerFlight() {
  if (GetProtocolVersion() == spTls13) {
    ChooseKeyShareGroup();
    // A retry drops an accepted PSK: the handshake after it is a full one.
    if (HelloRetrySent && Resumed) DropPreSharedKey();
    if (!VersionFixed && !Resumed) {
      // The transcript and early secret start here only for a full handshake on the first hello. A
      // resumption already derived them in FindResumption.
      ProtocolService().SaveClientHelloHash();
      ProtocolService().DeriveEarlySecret();
      // A retry replaces the first hello in the transcript.
      if (HelloRetrySent) ProtocolService().ResetTranscriptForRetry();
    }
    SendServerHello();
    // A compatibility ChangeCipherSpec follows the ServerHello.
    SendChangeCipherSpec();
    // After a HelloRetryRequest the server waits for the second hello.
    if (HelloRetrySent) return;
    CompleteServerKeyShare();
    SendEncryptedExtensions();
    // A resumed handshake sends neither a certificate request nor a chain.
    if (!Resumed) {
      SelectOwnCertificates();
      CheckOwnKeyIsPrivate();
      if (Options->RequestClientCertificate) SendCertificateRequest();
      SendCertificate(OwnCertificates);
      // An empty chain sends no CertificateVerify.
      if (!OwnCertificates.empty()) SendCertificateVerify(OwnCertificates.front());
    }
    SendFinished();
    ProtocolService().DeriveApplicationSecrets();
    ReportTls13Secrets(true);
    // Only the write side switches to application keys here. The read side switches in
    // AfterClientFinished once the client's Finished has been read.
    ActivateKeys(kKeysWrite);
    return;
  }
  if (ignoredClientHello_) {
    // The finished handshake stays as it was: no message of a new one is taken after this hello.
    SendNoRenegotiationWarning();
    // The refused hello's secrets are dropped, and the last message is reset to Finished, so a new
    // hello is accepted later.
    ProtocolService().ClearSecrets();
    SetLastMessage(htFinished);
    return;
  }
  SendServerHello();
  // In the abbreviated handshake the server sends its ChangeCipherSpec and Finished first. The
  // client's Finished then completes it.
  if (Resumed) {
    if (Options->ServerHelloExtensions->FindByClass<TTLSSessionTicketExtension>() != nullptr &&
        Options->TicketsToIssue() > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
    return;
  }
  // The full-handshake order: Certificate, ServerKeyExchange (when the suite needs one),
  // CertificateRequest, then ServerHelloDone.
  SelectOwnCertificates();
  CheckOwnKeyIsPrivate();
  SendCertificate(OwnCertificates);
  SendServerKeyExchange();
  if (Options->RequestClientCertificate) SendCertificateRequest();
  SendServerHelloDone();
}

void TServerHandshakeLayer::SendNoRenegotiationWarning() {
  // A warning-level alert, so the connection stays open.
  const uint8_t alert[2] = {kAlertLevelWarning, AlertDescriptionToWire(adNoRenegotiation)};
  RecordLayer()->SendData(alert, 2, ctAlert);
}

// ---- Key exchange, client authentication and finish ----

void TServerHandshakeLayer::CompleteServerKeyShare() {
  // Bad key-share data gives illegal_parameter with seIllegalKeyShareParameters unless another
  // code is given.
  auto fail = [this](TScErrorCode code = seIllegalKeyShareParameters) { SendFatalAlert(adIllegalParameter, code); };
  auto* theirs = Options->ClientHelloExtensions->FindByClass<TTLSKeyShareExtension>();
  auto* own = Options->ServerHelloExtensions->FindByClass<TTLSKeyShareExtension>();
  // Exactly one own share must exist, and the client must have sent one for its group.
  if (theirs == nullptr || own == nullptr || own->GetEntryCount() != 1) fail();
  const TScKeyShareEntry& mine = own->GetEntry(0);
  const TScKeyShareEntry* peer = nullptr;
  for (int32_t i = 0; i < theirs->GetEntryCount() && peer == nullptr; ++i)
    if (theirs->GetGroup(i) == mine.Group) peer = &theirs->GetEntry(i);
  if (peer == nullptr) fail();
  TBytes secret;
  if (IsFiniteFieldGroup(mine.Group)) {
    if (mine.PrivateValue.Empty() || !peer->PublicValue) fail();
    const TBigInteger& p = GetFFDHEPrime(mine.Group - kex_ffDHE2048);
    // The client's public value must be at least 2 and below p. For example, 0 and 1 have fewer
    // than 2 bits and are refused.
    if (peer->PublicValue->BitCount() < 2 || !peer->PublicValue->LessThan(p)) fail(seWrongExtensionData);
    secret = DHSharedSecret(*peer->PublicValue, mine.PrivateValue, p);
  } else {
    if (!mine.Key || !peer->PeerPoint) fail();
    secret = EcdhSharedSecret(*mine.Key, *peer->PeerPoint);
  }
  auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(&ProtocolService());
  if (tls13 == nullptr) {
    // The secret is wiped before the error leaves.
    platform::SecureWipe(secret);
    throw EScError(seInternalError);
  }
  tls13->SetSharedSecret(secret);
  platform::SecureWipe(secret);
  // The handshake secrets come from the shared secret and the transcript; read and write keys then
  // both switch to them.
  ProtocolService().DeriveHandshakeSecrets();
  ReportTls13Secrets(false);
  ActivateKeys(kKeysBoth);
}

void TServerHandshakeLayer::SendEncryptedExtensions() {
  THandshakeMessage& message = OutMessage();
  message.Init(htEncryptedExtensions);
  // An empty list is written as a zero length.
  if (Options->ServerHelloExtensions->Count() == 0)
    message.WriteInt16(0);
  else
    Options->ServerHelloExtensions->WriteExtensions(message, true, spTls13);
  SendMessage(message, true);
}

void TServerHandshakeLayer::SendCertificateRequest() {
  THandshakeMessage& message = OutMessage();
  message.Init(htCertificateRequest);
  // The issuer names sent are AcceptableIssuers.
  ProtocolService().WriteCertificateRequest(message, Options->AcceptableIssuers);
  SendMessage(message, true);
}

void TServerHandshakeLayer::SendServerKeyExchange() {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  TScCertificate* certificate = GetOwnCertificate();
  if (!IsDheSuite(suite) && !IsEcdheSuite(suite)) {
    // RSA key transport sends none; its key was found private before the chain went out.
    if (certificate == nullptr) SendFatalAlert(adHandshakeFailure, seCertificateMustBePrivate);
    return;
  }
  THandshakeMessage& message = OutMessage();
  message.Init(htServerKeyExchange);
  if (IsEcdheSuite(suite)) {
    // A fresh key pair per handshake, on the group chosen in ChooseCipherSuite.
    ecKey_ = NewECKeyPair(ecdheGroup_);
    message.WriteByte(kNamedCurveType);
    message.WriteInt16(TCipherSuites::NamedGroupCode(ecdheGroup_));
    message.WriteVector8(ecKey_->ECCryptography->EncodePoint(*ecKey_->PublicPoint));
  } else {
    dhPrime_ = TBigInteger::CreateCopy(GetFFDHEPrime(dheGroup_ - kex_ffDHE2048));
    dhGenerator_ = TBigInteger::CreateFromInt64(2);
    // The exponent is 511 bits for primes under 2048 bits, and 1023 bits otherwise. For example, a
    // 2048-bit group draws 1023 bits.
    dhPrivate_ = DrawDHExponent(PackageRandom(), dhPrime_->BitCount() < 2048 ? 511 : 1023);
    const TBigIntegerPtr ys = DHPublicValue(*dhGenerator_, dhPrivate_, *dhPrime_);
    message.WriteVector16(dhPrime_->GetBytes());
    message.WriteVector16(dhGenerator_->GetBytes());
    message.WriteVector16(ys->GetBytes());
  }
  // The parameters written above are signed with the own certificate's key.
  ProtocolService().SignServerKeyExchange(message, certificate);
  SendMessage(message, true);
}

void TServerHandshakeLayer::SendServerHelloDone() {
  THandshakeMessage& message = OutMessage();
  message.Init(htServerHelloDone);
  SendMessage(message, true);
}

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage& message) {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  if (IsDheSuite(suite))
    ReadDhePreMasterSecret(message);
  else if (IsEcdheSuite(suite))
    ReadEcdhePreMasterSecret(message);
  else
    ReadRsaPreMasterSecret(message);
  // Any bytes after the key data make the message malformed.
  if (message.Remaining() != 0) SendFatalAlert(adDecodeError, seInvalidMessage);
}

void TServerHandshakeLayer::ReadDhePreMasterSecret(THandshakeMessage& message) {
  // Without a prior ServerKeyExchange there is no exponent, and the handshake fails as an internal
  // error.
  if (dhPrivate_.Empty() || !dhPrime_) SendFatalAlert(adInternalError, seInternalError);
  const uint16_t length = message.ReadInt16();
  // opaque dh_Yc<1..2^16-1>: an empty one is out of its range.
  if (length == 0) SendFatalAlert(adDecodeError, seInvalidMessage);
  const TBytes bytes = message.ReadBytes(length);
  const TBigIntegerPtr yc = TBigInteger::CreateFromBytes(bytes);
  // 1 < Yc < p - 1: the values 0, 1 and p - 1 fix the shared secret.
  const TBigIntegerPtr top = dhPrime_->Subtract(*TBigInteger::CreateFromInt64(1));
  // With top = p - 1, both Yc = 1 (one bit) and Yc = p - 1 (not below top) are refused.
  if (yc->BitCount() < 2 || !yc->LessThan(*top)) SendFatalAlert(adIllegalParameter, seIllegalKeyShareParameters);
  platform::SecureWipe(preMasterSecret_);
  // Leading zero bytes of Z are stripped (RFC 5246, 8.1.2).
  preMasterSecret_ = DHSharedSecret(*yc, dhPrivate_, *dhPrime_);
  const auto first = std::find_if(preMasterSecret_.begin(), preMasterSecret_.end(), [](uint8_t b) { return b != 0; });
  // For example, a result starting 00 00 5A loses its two zero bytes.
  preMasterSecret_.erase(preMasterSecret_.begin(), first);
  // The exponent serves one exchange only and is cleared once used.
  dhPrivate_ = {};
}

void TServerHandshakeLayer::ReadEcdhePreMasterSecret(THandshakeMessage& message) {
  if (!ecKey_) SendFatalAlert(adInternalError, seInternalError);
  const uint8_t length = message.ReadByte();
  // The one-byte length must fit in what is left of the message.
  if (length > message.Remaining()) SendFatalAlert(adDecodeError, seInvalidMessage);
  const TBytes bytes = message.ReadBytes(length);
  std::unique_ptr<TScCustomECPoint> peer;
  try {
    peer = ecKey_->ECCryptography->DecodePoint(bytes, 0, length);
  } catch (const EScError& e) {
    SendFatalAlert(adIllegalParameter, e.ErrorCode());
  }
  auto* bi = dynamic_cast<TScECPointBI*>(peer.get());
  // A point that did not decode, or that has a missing or zero Z coordinate, is refused.
  if (!peer || (bi != nullptr && (!bi->Z || bi->Z->BitCount() == 0)))
    SendFatalAlert(adIllegalParameter, seIllegalKeyShareParameters);
  platform::SecureWipe(preMasterSecret_);
  preMasterSecret_ = EcdhSharedSecret(*ecKey_, *peer);
}

void TServerHandshakeLayer::ReadRsaPreMasterSecret(THandshakeMessage& message) {
  TBytes encrypted;
  // SSL 3.0 sends the encrypted block without a length prefix.
  if (GetProtocolVersion() == spSsl3) {
    encrypted = message.ReadBytes(message.Remaining());
  } else {
    const uint16_t length = message.ReadInt16();
    encrypted = message.ReadBytes(length);
  }
  TScCertificate* certificate = GetOwnCertificate();
  if (certificate == nullptr) SendFatalAlert(adHandshakeFailure, seServerCertificateNotSpecified);

  // RFC 5246, 7.4.7.1: a block that does not decrypt, or holds no 48-byte secret of the client's
  // version, gives a random secret, chosen without a branch on the decrypted bytes; the Finished
  // then fails.
  TBytes fallback(kPreMasterSecretLength);
  // The fallback is drawn before decryption, so the work done does not depend on the result.
  PackageRandom().GetBytes(fallback.data(), kPreMasterSecretLength);
  TBytes block;
  int32_t size = 0;
  // bad becomes non-zero on any defect; later steps only OR into it.
  uint32_t bad = 0;
  try {
    // One copy is read and used: an import on another thread may replace the key meanwhile.
    const std::unique_ptr<TScKey> key = certificate->GetKey()->Snapshot();
    size = key->GetKeySize();
    // The block must be exactly the key's size and below the modulus before the private operation
    // runs.
    if (key->GetAlgorithm() != pkRSA || !key->GetIsPrivate() || static_cast<int32_t>(encrypted.size()) != size ||
        !TBigInteger::CreateFromBytes(encrypted)->LessThan(*key->RSAData().N))
      bad = 1;
    else
      block = key->RSAPrivateOperation(encrypted);
  } catch (const Exception&) {
    bad = 1;
  }
  // Too small a key or a wrong result length is marked bad. A zero block of at least 59 bytes then
  // lets the checks below run without reading out of range.
  if (size < kPreMasterSecretLength + 11 || static_cast<int32_t>(block.size()) != size) {
    bad = 1;
    size = std::max(size, kPreMasterSecretLength + 11);
    block.assign(static_cast<size_t>(size), 0);
  }
  // 00 02, non-zero padding, 00, then the secret whose first two bytes are the client's version.
  const int32_t secretAt = size - kPreMasterSecretLength;
  bad |= block[0];
  bad |= block[1] ^ 2u;
  for (int32_t i = 2; i < secretAt - 1; ++i) bad |= ZeroMask(block[static_cast<size_t>(i)]) & 1u;
  bad |= block[static_cast<size_t>(secretAt - 1)];
  bad |= block[static_cast<size_t>(secretAt)] ^ legacyVersion_[0];
  bad |= block[static_cast<size_t>(secretAt + 1)] ^ legacyVersion_[1];
  // keep is 0xFF only when every check passed.
  const uint8_t keep = ZeroMask(bad);
  platform::SecureWipe(preMasterSecret_);
  preMasterSecret_.assign(kPreMasterSecretLength, 0);
  // Each byte is taken from the block or from the fallback by mask, so both paths run the same
  // steps.
  for (int32_t i = 0; i < kPreMasterSecretLength; ++i)
    preMasterSecret_[static_cast<size_t>(i)] = static_cast<uint8_t>(
        (block[static_cast<size_t>(secretAt + i)] & keep) | (fallback[static_cast<size_t>(i)] & ~keep));
  platform::SecureWipe(block);
  platform::SecureWipe(fallback);
}

void TServerHandshakeLayer::AfterClientKeyExchange() {
  ProtocolService().ComputeMasterSecret(preMasterSecret_);
  platform::SecureWipe(preMasterSecret_);
  preMasterSecret_.clear();
  // The master secret is reported with the client random under the CLIENT_RANDOM label.
  ReportSecret("CLIENT_RANDOM", ProtocolService().MasterSecret());
}

void TServerHandshakeLayer::ProcessClientFinished(THandshakeMessage& message) {
  if (auto* indication = Options->ServerHelloExtensions->FindByClass<TTLSRenegotiationIndicationExtension>())
    indication->SetClientVerifyData(message.Bytes(), message.Position, message.Remaining());
  ProtocolService().VerifyFinished(message);
}

void TServerHandshakeLayer::AfterClientFinished() {
  if (GetProtocolVersion() == spTls13) {
    ActivateKeys(kKeysRead);
    ProtocolService().DeriveResumptionSecret();
    // Under TLS 1.3 the tickets are sent after the client's Finished, up to TicketsToIssue.
    for (int32_t i = 0; i < Options->TicketsToIssue(); ++i) SendNewSessionTicket();
  } else if (!FinishedSent) {
    if (Options->ServerHelloExtensions->FindByClass<TTLSSessionTicketExtension>() != nullptr &&
        Options->TicketsToIssue() > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
  }
  SetHandshaking(false);
  ClearSecrets();
  // Once the handshake ends, the layer's and the protocol service's secrets are wiped.
  ProtocolService().ClearSecrets();
}

void TServerHandshakeLayer::SendNewSessionTicket() {
  const TScSSLProtocol version = GetProtocolVersion();
  // SSL 3.0 has no tickets.
  if (version == spSsl3) return;
  THandshakeMessage& message = OutMessage();
  message.Init(htNewSessionTicket);
  ProtocolService().WriteNewSessionTicket(message, SessionInfo);
  // Under TLS 1.3 a ticket is a post-handshake message.
  SendMessage(message, version != spTls13);
}

void TServerHandshakeLayer::ReportSecret(const char* label, const TBytes& secret) {
  // The label is paired with the client random (bytes 0..31), the form a key log expects.
  if (OnSecret) OnSecret(label, TBytes(Randoms.begin(), Randoms.begin() + 32), secret);
}

void TServerHandshakeLayer::ReportTls13Secrets(bool application) {
  if (!OnSecret) return;
  auto* tls13 = dynamic_cast<TTls13HandshakeProtocol*>(&ProtocolService());
  // Only the TLS 1.3 protocol service has a key schedule to report.
  if (tls13 == nullptr) return;
  const TTls13KeySchedule& schedule = tls13->Schedule();
  if (application) {
    ReportSecret("CLIENT_TRAFFIC_SECRET_0", schedule.ClientApplicationTrafficSecret);
    ReportSecret("SERVER_TRAFFIC_SECRET_0", schedule.ServerApplicationTrafficSecret);
  } else {
    ReportSecret("CLIENT_HANDSHAKE_TRAFFIC_SECRET", schedule.ClientHandshakeTrafficSecret);
    ReportSecret("SERVER_HANDSHAKE_TRAFFIC_SECRET", schedule.ServerHandshakeTrafficSecret);
  }
}

std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options) {
  // Both are needed: the layer sends through the record layer and reads its settings from the
  // options.
  if (recordLayer == nullptr || options == nullptr) throw EScError(seInvalidInputArgs);
  return std::make_unique<TServerHandshakeLayer>(recordLayer, options);
}

}  // namespace zbx::secure
