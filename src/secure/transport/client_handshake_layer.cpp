/*
 * Drives the client side of a TLS handshake, from SSL 3.0 to TLS 1.3. StartHandshake builds and
 * sends the ClientHello from the options' extension list. ProcessHandshakeMessage checks each
 * server message against Accepts and hands it to its Process method, and AfterHandshakeMessage
 * then sends what that message calls for: a second hello after a HelloRetryRequest, the client
 * flight after ServerHelloDone, the Finished after the server's. The protocol service holds the
 * version-specific key schedule, transcript and checks. This class keeps the state between
 * messages: offered suites, session id, version bytes, randoms, the DH or ECDH values, and flags
 * such as Resumed, VersionFixed and helloRetryReceived_.
 */
#include "secure/transport/client_handshake_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"
#include "secure/base/system_routines.h"
#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/key_exchange_kinds.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "secure/transport/tls13_messages.h"

namespace zbx::secure {

namespace {

bool Has(TScSSLProtocols set, TScSSLProtocol p) { return (set & ProtocolBit(p)) != 0; }

// The first extension of the list of the same kind (unknown extensions: the same type code).
TTLSHelloExtension* FindKind(const TTLSHelloExtensions& list, const TTLSHelloExtension& like) {
  // First match wins; a null result tells CheckServerExtension that the client never sent that
  // kind, which it answers as an unsupported extension.
  for (int32_t i = 0; i < list.Count(); ++i) {
    TTLSHelloExtension* item = list.Items(i);
    if (item->GetKind() == like.GetKind() &&
        (like.GetKind() != ekUnknown || item->GetExtensionType() == like.GetExtensionType()))
      return item;
  }
  return nullptr;
}

// SecureWipe overwrites the bytes before clear, since clear alone leaves the old bytes in the
// vector's storage.
TBytes Wipe(TBytes& bytes) {
  platform::SecureWipe(bytes);
  bytes.clear();
  return {};
}

}  // namespace

std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options) {
  return std::make_unique<TClientHandshakeLayer>(recordLayer, options);
}

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options)
    : THandshakeLayer(recordLayer, options) {
  // resumeVersion_ keeps its default unless the options carry a resumable session; StartHandshake
  // offers that session only when resumeVersion_ is among the allowed protocols.
  if (options->SessionToResume != nullptr && options->SessionToResume->GetResumable())
    resumeVersion_ = options->SessionToResume->ProtocolVersion;
}

TClientHandshakeLayer::~TClientHandshakeLayer() {
  // The server's cookie belongs to this connection only, however it ended.
  if (cookieAdded_ && Options != nullptr && Options->ClientHelloExtensions != nullptr)
    Options->ClientHelloExtensions->RemoveByClass<TTLSCookieExtension>();
  // The key-exchange values go first, then the kept handshake transcript, which
  // AfterServerFinished stores only when post-handshake authentication was offered.
  ClearSecrets();
  platform::SecureWipe(handshakeTranscript_);
}

void TClientHandshakeLayer::ClearSecrets() {
  // Drops the DH parameters, the ephemeral EC key and the server's point, wipes an ECDH secret
  // SendClientKeyExchange has not taken, then lets the base class clear its own secrets.
  dhPrime_.reset();
  dhGenerator_.reset();
  dhServerPublic_.reset();
  ecKey_.reset();
  serverECPoint_.reset();
  Wipe(ecdhSecret_);
  THandshakeLayer::ClearSecrets();
}

void TClientHandshakeLayer::LogSecret(const char* label, const TBytes& secret) {
  // The first 32 bytes of Randoms are the client random, which keys each key-log line; an empty
  // secret (not derived yet) writes nothing.
  if (OnKeyLog && !secret.empty()) OnKeyLog(label, TBytes(Randoms.begin(), Randoms.begin() + 32), secret);
}

void TClientHandshakeLayer::LogTls13Secrets(bool application) {
  if (!OnKeyLog) return;
  // The cast holds because this runs only under TLS 1.3: from CompleteKeyShare after a TLS 1.3
  // ServerHello and from the TLS 1.3 branch of AfterServerFinished.
  TTls13KeySchedule& ks = static_cast<TTls13HandshakeProtocol&>(ProtocolService()).Schedule();
  if (application) {
    LogSecret("CLIENT_TRAFFIC_SECRET_0", ks.ClientApplicationTrafficSecret);
    LogSecret("SERVER_TRAFFIC_SECRET_0", ks.ServerApplicationTrafficSecret);
  } else {
    LogSecret("CLIENT_HANDSHAKE_TRAFFIC_SECRET", ks.ClientHandshakeTrafficSecret);
    LogSecret("SERVER_HANDSHAKE_TRAFFIC_SECRET", ks.ServerHandshakeTrafficSecret);
  }
}

// --- ClientHello ---

void TClientHandshakeLayer::PrepareKeyExchangeExtensions() {
  // Runs for a first hello only (StartHandshake calls it while VersionFixed is false), so a
  // renegotiation or the hello after a HelloRetryRequest keeps the lists as they were.
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  const TScSSLProtocols protocols = Options->Protocols;
  bool ecOrTls13 = false;
  // A suite counts only if one of its versions is allowed: an ECDHE suite limited to TLS 1.2 does
  // not count when only SSL 3.0 is allowed.
  for (TScSSLCipherAlgorithm suite : Options->CipherSuites)
    if ((CipherSuiteInfo(suite).Protocols & protocols) != 0 && (IsEcdheSuite(suite) || IsTls13Suite(suite)))
      ecOrTls13 = true;
  // Without such a suite the EC extensions go, and the return skips the key share too; no TLS 1.3
  // suite could be offered then.
  if (!ecOrTls13) {
    hello.RemoveByClass<TTLSEllipticCurvePointFormatsExtension>();
    hello.RemoveByClass<TTLSSupportedGroupsExtension>();
    return;
  }
  hello.GetOrAdd<TTLSEllipticCurvePointFormatsExtension>()->PointFormats = 1;
  auto* groups = hello.GetOrAdd<TTLSSupportedGroupsExtension>();
  uint8_t grease = 0;
  PackageRandom().GetBytes(&grease, 1);
  // 1 + grease % 16 keeps the index between 1 and 16: a random byte of 35 gives 35 % 16 = 3, so
  // index 4. The key share takes the same index below.
  groups->GreaseIndex = static_cast<uint8_t>(1 + grease % 16);
  hello.GetOrAdd<TTLSGreaseExtension>();
  // The default list is built only when the list is empty, so groups the caller set are kept as
  // they stand.
  if (groups->GroupCount == 0) {
    // The binary curves and secp256k1 do not exist in TLS 1.3: offered only with an older version.
    const bool older = (protocols & ~ProtocolBit(spTls13)) != 0;
    // With TLS 1.3 alone only x25519, secp384r1, secp256r1 and secp521r1 are added, in this order;
    // with any older version allowed, every listed curve is.
    for (TScKExNamedGroupType g : {kex_x25519, kex_secp384r1, kex_secp256r1, kex_secp521r1, kex_sect571r1,
                                   kex_sect571k1, kex_sect409r1, kex_sect409k1, kex_sect283r1, kex_sect283k1,
                                   kex_secp256k1})
      if (older || g == kex_x25519 || g == kex_secp256r1 || g == kex_secp384r1 || g == kex_secp521r1)
        groups->AddGroup(g);
    // The finite-field groups follow the curves, indices 0 to kFFDHEGroupCount - 1, and only when
    // TLS 1.3 may be chosen.
    if (Has(protocols, spTls13))
      for (int32_t i = 0; i < kFFDHEGroupCount; ++i) groups->AddFFDHEGroup(i);
  }
  if (Has(protocols, spTls13)) {
    auto* share = hello.GetOrAdd<TTLSKeyShareExtension>();
    // Every connection gets fresh key pairs for the groups the list names.
    std::vector<TScKExNamedGroupType> shared;
    // Only the group names survive: Clear drops the old entries and AddKeyShareGroup makes a new
    // entry per name; with no share named yet, x25519 becomes the one share.
    for (int32_t i = 0; i < share->GetEntryCount(); ++i) shared.push_back(share->GetGroup(i));
    if (shared.empty()) shared.push_back(kex_x25519);
    share->Clear();
    for (TScKExNamedGroupType g : shared) share->AddKeyShareGroup(g);
    share->GreaseIndex = groups->GreaseIndex;
  }
}

void TClientHandshakeLayer::AddPskExtensions(const TScNewSessionTicket& ticket, uint32_t now) {
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  // Only psk_dhe_ke: every resumption keeps forward secrecy and runs the key share.
  hello.GetOrAdd<TTLSPskKeyExchangeModesExtension>()->Modes = 2;
  // Removing first and adding anew leaves only the identity AddIdentity adds below, whatever an
  // earlier hello of this connection put there.
  hello.RemoveByClass<TTLSPreSharedKeyExtension>();
  auto* psk = hello.GetOrAdd<TTLSPreSharedKeyExtension>();
  // The binder's hash is the hash of the session's suite, read from the cipher suite table.
  psk->BinderHashAlgorithm = CipherSuiteInfo(SessionInfo.CipherAlgorithm).HashAlgorithm;
  // The ticket's age is the one it was found alive by: a clock that steps on meanwhile does not
  // make the hello fail.
  psk->Clock = [now] { return now; };
  psk->AddIdentity(ticket);
}

void TClientHandshakeLayer::StartHandshake() {
  if (Options->ClientHelloExtensions == nullptr) throw EScError(seInvalidInputArgs);
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  const TScSSLProtocols protocols = Options->Protocols;
  // Per-handshake flags start cleared, so a renegotiation or a retried hello carries nothing from
  // the handshake before.
  FinishedSent = false;
  certificateRequested_ = false;
  serverKeyExchangeReceived_ = false;
  postHandshakeRequest_ = false;
  ticketsReplaced_ = false;
  ExtendedMasterSecret = false;
  if (!VersionFixed) PrepareKeyExchangeExtensions();

  // A first handshake offers the session to resume in its own version.
  if (!VersionFixed && SessionInfo.GetResumable() && Has(protocols, resumeVersion_) &&
      SessionInfo.CipherAlgorithm != caNone) {
    // A resumed first hello locks the version: the session's version is set and its master secret
    // goes to the protocol service before the hello is written.
    SetProtocolVersion(resumeVersion_);
    ProtocolService().SetMasterSecret(SessionInfo.GetMasterSecret());
    VersionFixed = true;
    Resumed = true;
  } else if (!helloRetryReceived_) {
    // The hello after a HelloRetryRequest keeps the Resumed it had; any other hello that offers no
    // session starts as a full handshake.
    Resumed = false;
  }

  // Once the version is fixed only a TLS 1.3 handshake uses the TLS 1.3 parts; before that,
  // allowing TLS 1.3 is enough.
  const bool tls13Possible = VersionFixed ? IsTls13() : Has(protocols, spTls13);
  // The hello after a HelloRetryRequest is the first one again but for its key share, cookie and
  // PSK binder (RFC 8446, 4.1.2): the same version, suites, compressions and supported_versions;
  // servers compare the two. The ServerHello that follows must then name the retry's suite and
  // TLS 1.3 (the version is locked).
  const bool retry = VersionFixed && helloRetryReceived_ && Has(protocols, spTls13);
  // A retry keeps these lists and the first hello's version bytes; ProcessServerHello checks the
  // server's suite against offeredSuites_.
  if (!retry) {
    offeredSuites_.clear();
    sentCompressions_.clear();
    std::array<uint8_t, 2> version;
    // With the version fixed (resumption or renegotiation) only the session's suite is offered,
    // with one compression byte: 0 for csNone, else 1.
    if (VersionFixed) {
      version = TScSSLVersionHelper::ProtocolToWire(GetProtocolVersion());
      offeredSuites_.push_back(SessionInfo.CipherAlgorithm);
      sentCompressions_.push_back(SessionInfo.Compression == csNone ? 0 : 1);
    } else {
      // The legacy version field carries the highest allowed protocol; every suite usable in an
      // allowed version is offered in the options' order, and none at all raises
      // seInvalidCipherAlgorithm.
      version = TScSSLVersionHelper::ProtocolToWire(TScSSLVersionHelper::HighestProtocol(protocols));
      for (TScSSLCipherAlgorithm suite : Options->CipherSuites)
        if (suite != caNone && (CipherSuiteInfo(suite).Protocols & protocols) != 0) offeredSuites_.push_back(suite);
      if (offeredSuites_.empty()) throw EScError(seInvalidCipherAlgorithm);
      sentCompressions_ = TScCompressionHelper::CompressionToWireList(Options->Compression);
      // A cookie is only ever copied from a HelloRetryRequest (CheckServerExtension), so one
      // already present in a first hello is refused.
      if (hello.FindByClass<TTLSCookieExtension>() != nullptr) throw EScError(seCookiesInInitialClientHello);
    }
    sentVersion_[0] = version[0];
    sentVersion_[1] = version[1];
  }

  // The legacy session id: random under TLS 1.3 (kept for the retry), else the session's.
  if (tls13Possible && !retry) {
    // 32 random bytes; a retry skips this branch and sends the first hello's id again, which
    // ProcessServerHello expects echoed under TLS 1.3.
    sentSessionId_.assign(32, 0);
    PackageRandom().GetBytes(sentSessionId_.data(), 32);
  } else if (!tls13Possible) {
    // A renegotiation asks for a new session.
    sentSessionId_ = VersionFixed && !Resumed ? TBytes{} : SessionInfo.SessionID;
    // A ticket offered without a session id goes with a random one, which a server that resumes
    // echoes (RFC 5077, 3.4): the ServerHello tells whether the session is resumed.
    const auto* sessionTicket = hello.FindByClass<TTLSSessionTicketExtension>();
    // Example: a resumed session with no id of its own but a non-empty ticket gets 32 random
    // bytes, so the server's echo of them marks the resumption in ProcessServerHello.
    if (Resumed && sentSessionId_.empty() && sessionTicket != nullptr && !sessionTicket->Ticket.empty()) {
      sentSessionId_.assign(32, 0);
      PackageRandom().GetBytes(sentSessionId_.data(), 32);
    }
  }

  if (!tls13Possible) {
    // Without TLS 1.3 no supported_versions goes out, and the server's version is read from the
    // legacy field alone.
    hello.RemoveByClass<TTLSSupportedVersionsExtension>();
  } else if (!retry) {
    auto* versions = hello.GetOrAdd<TTLSSupportedVersionsExtension>();
    versions->Versions = ProtocolBit(spTls13);
    // Example: TLS 1.1 to 1.3 allowed on a first hello gives TLS 1.3 and 1.2; a resumed TLS 1.3
    // session gives TLS 1.3 alone, which Tls13Only below then reflects.
    if (!VersionFixed && Has(protocols, spTls12)) versions->Versions |= ProtocolBit(spTls12);
  }
  // A hello of TLS 1.3 alone (a TLS 1.3 session offered while older versions are allowed too)
  // offers no group of the older versions only.
  if (auto* groups = hello.FindByClass<TTLSSupportedGroupsExtension>()) {
    const auto* versions = hello.FindByClass<TTLSSupportedVersionsExtension>();
    // Tls13Only is true exactly when supported_versions lists TLS 1.3 and nothing else; it is
    // recomputed on every hello.
    groups->Tls13Only = versions != nullptr && versions->Versions == ProtocolBit(spTls13);
  }

  // A TLS 1.3 ticket is offered while it lives; the hello after a HelloRetryRequest offers the
  // first hello's again, with its age and binder made anew (RFC 8446, 4.1.2).
  const TScNewSessionTicket* ticket = nullptr;
  // pskOffered reads the list as the previous hello left it: after a HelloRetryRequest the ticket
  // goes again only if the first hello offered one.
  const bool pskOffered = hello.FindByClass<TTLSPreSharedKeyExtension>() != nullptr;
  uint32_t now = 0;
  if (VersionFixed && (!helloRetryReceived_ || pskOffered) && Has(protocols, spTls13) && IsTls13() &&
      SessionInfo.Tickets.Count() > 0) {
    const TScNewSessionTicket* first = SessionInfo.Tickets.Items(0);
    now = SessionTicketNow();
    const int64_t age = static_cast<int64_t>(now) - first->CreationTime;
    // The age must lie in [0, Lifetime): created at 1000 with a lifetime of 7200, a ticket is
    // offered up to now = 8199 and not at 8200; a creation time ahead of now is refused too.
    if (age >= 0 && age < first->Lifetime) ticket = first;
  }
  if (ticket != nullptr) {
    AddPskExtensions(*ticket, now);
  } else {
    hello.RemoveByClass<TTLSPreSharedKeyExtension>();
    // After a retry without a ticket, psk_key_exchange_modes goes as well; on a first hello it
    // stays as the list holds it.
    if (helloRetryReceived_) hello.RemoveByClass<TTLSPskKeyExchangeModesExtension>();
  }

  if (!retry) {
    // The client random is 4 time bytes then 28 random ones; a retry keeps the first hello's
    // random.
    const std::array<uint8_t, 4> now = UnixTimeBytes();
    std::copy(now.begin(), now.end(), Randoms.begin());
    PackageRandom().GetBytes(Randoms.data() + 4, 28);
  }

  THandshakeMessage& m = OutMessage();
  m.Init(htClientHello);
  m.WriteByte(sentVersion_[0]);
  m.WriteByte(sentVersion_[1]);
  m.WriteBuffer(Randoms.data(), 0, 32);
  m.WriteVector8(sentSessionId_);
  // The suite list's length is in bytes, two per suite: 5 suites give 10.
  m.WriteInt16(static_cast<uint16_t>(offeredSuites_.size() * 2));
  for (TScSSLCipherAlgorithm suite : offeredSuites_) m.WriteInt16(TCipherSuites::CipherAlgorithmCode(suite));
  m.WriteVector8(sentCompressions_);
  hello.WriteExtensions(m, false, spTls12);
  m.Complete();
  // The binder is written once the hello is complete, from the offered session's secret and the
  // ticket's nonce, over the transcript the service holds.
  if (ticket != nullptr) {
    auto& service = static_cast<TTls13HandshakeProtocol&>(ProtocolService());
    // After a HelloRetryRequest the transcript holds the first hello's hash and the retry.
    WritePskBinder(m, service.Schedule(), SessionInfo.GetMasterSecret(), ticket->Nonce, service.TranscriptBytes());
  }
  SendMessage(m, true);
  // LastMessage htClientHello is what Accepts requires before a ServerHello.
  SetLastMessage(htClientHello);
}

void TClientHandshakeLayer::StartRenegotiation() {
  if (HoldsWrites()) return;  // a handshake runs, or this side's hello waits for its answer
  // From the ClientHello on the server takes no application data until the handshake ends.
  HoldWritesForHello();
  // Without the extended master secret another server could share this connection's secrets:
  // the server must show the same certificate again.
  requiredPeerLeaf_.reset();
  // With the extended master secret the pin stays empty; without it the session's first peer
  // certificate is pinned, or an empty value when the chain is empty. AfterServerFinished clears
  // it.
  if (!SessionInfo.ExtendedMasterSecret)
    requiredPeerLeaf_ = SessionInfo.PeerChain.empty() ? TBytes() : SessionInfo.PeerChain.front();
  // The renegotiation extension is marked before StartHandshake writes the hello, and unmarked in
  // AfterServerFinished.
  if (auto* renegotiation = Options->ClientHelloExtensions != nullptr
                                ? Options->ClientHelloExtensions->FindByClass<TTLSRenegotiationIndicationExtension>()
                                : nullptr)
    renegotiation->SetRenegotiating(true);
  StartHandshake();
}

// --- Dispatch ---

bool TClientHandshakeLayer::Accepts(TScHandshakeType kind) const {
  // Decides by the last message and the version alone; Dispatch answers anything refused here with
  // unexpected_message.
  const TScHandshakeType last = LastMessage();
  const bool tls13 = IsTls13();
  switch (kind) {
    // Any time below TLS 1.3; inside a handshake, the first one too, it is ignored
    // (ProcessHelloRequest).
    case htHelloRequest: return !tls13;
    case htServerHello: return last == htClientHello;
    // Under TLS 1.3 tickets come only after this side's Finished; below, the last message must be
    // ServerHello for a resumption and ServerHelloDone for a full handshake.
    case htNewSessionTicket:
      if (tls13) return FinishedSent;
      return last == (Resumed ? htServerHello : htServerHelloDone);
    case htEncryptedExtensions: return tls13 && last == htServerHello;
    case htCertificate:
      // TLS 1.3 takes the server certificate only in a full handshake, after EncryptedExtensions
      // or CertificateRequest; below, right after ServerHello, never for an anonymous suite.
      if (tls13) return !FinishedSent && !Resumed && (last == htEncryptedExtensions || last == htCertificateRequest);
      return !Resumed && last == htServerHello && !IsAnonymousSuite(SessionInfo.CipherAlgorithm);
    case htServerKeyExchange:
      // ServerKeyExchange follows the Certificate, or comes straight after ServerHello for an
      // anonymous suite in a full handshake.
      return !tls13 && (last == htCertificate ||
                        (!Resumed && last == htServerHello && IsAnonymousSuite(SessionInfo.CipherAlgorithm)));
    case htCertificateRequest:
      // After this side's Finished a TLS 1.3 request is a post-handshake one, taken only when
      // post-handshake authentication was offered.
      if (tls13 && FinishedSent) return IsPostHandshakeAuthOffered();
      if (tls13) return !Resumed && last == htEncryptedExtensions;
      return last == htCertificate || last == htServerKeyExchange;
    case htServerHelloDone:
      return !tls13 && (last == htCertificate || last == htServerKeyExchange || last == htCertificateRequest);
    case htCertificateVerify: return tls13 && last == htCertificate;
    case htFinished:
      // TLS 1.3 takes the server's Finished after EncryptedExtensions when resumed and after
      // CertificateVerify otherwise; below, only after ChangeCipherSpec.
      if (tls13) return !FinishedSent && last == (Resumed ? htEncryptedExtensions : htCertificateVerify);
      return last == htChangeCipherSpec;
    default: return false;
  }
}

void TClientHandshakeLayer::ProcessHandshakeMessage(THandshakeMessage& message) {
  // Only EScError failures are turned into alerts here; any other exception passes through
  // unchanged.
  try {
    Dispatch(message);
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // seFailureAlert passes on as it is, like an EScAlertError.
    if (e.ErrorCode() == seFailureAlert) throw;
    // The peer gets the alert of the failure; the caller keeps its text ("Unsupported extension: ...").
    const TScErrorCode code = e.ErrorCode();
    const std::string text = e.Message();
    try {
      // FailWithAlert sends the failure's alert; an EScAlertError it raises is dropped so the one
      // thrown next keeps the original code and text.
      FailWithAlert(std::current_exception());
    } catch (const EScAlertError&) {
    }
    throw EScAlertError(code, text);
  }
}

void TClientHandshakeLayer::Dispatch(THandshakeMessage& message) {
  const TScHandshakeType kind = message.HandshakeType;
  if (!Accepts(kind)) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  switch (kind) {
    case htHelloRequest: ProcessHelloRequest(message); break;
    case htServerHello: ProcessServerHello(message); break;
    case htNewSessionTicket: ProcessNewSessionTicket(message); break;
    case htEncryptedExtensions: ProcessEncryptedExtensions(message); break;
    case htCertificate: ProcessCertificate(message); break;
    case htServerKeyExchange: ProcessServerKeyExchange(message); break;
    case htCertificateRequest: ProcessCertificateRequest(message); break;
    case htServerHelloDone: ProcessServerHelloDone(message); break;
    case htCertificateVerify: ProcessCertificateVerify(message); break;
    case htFinished: ProcessServerFinished(message); break;
    default: break;
  }
}

void TClientHandshakeLayer::AfterHandshakeMessage(TScHandshakeType kind) {
  switch (kind) {
    case htHelloRequest:
      // An ignored request leaves the handshake where it was; any other starts a renegotiation.
      if (ignoredRequestLast_) {
        // A request ignored inside a handshake puts back the last message it found, so Accepts
        // goes on as if it never came.
        SetLastMessage(*ignoredRequestLast_);
        ignoredRequestLast_.reset();
      } else {
        // A request outside a handshake that ProcessHelloRequest did not refuse starts a
        // renegotiation.
        StartRenegotiation();
      }
      break;
    case htServerHello:
      if (!IsTls13()) break;
      // Under TLS 1.3 a ChangeCipherSpec goes out after the ServerHello, then either a new hello
      // for a HelloRetryRequest or the handshake secrets from the key share.
      SendChangeCipherSpec();
      if (helloRetryReceived_) {
        PrepareRetryKeyShare();
        StartHandshake();
      } else {
        CompleteKeyShare();
      }
      break;
    case htCertificateRequest:
      // Only a post-handshake request is answered here; one inside a handshake is answered by the
      // client's flight.
      if (postHandshakeRequest_) AnswerPostHandshakeRequest();
      break;
    case htServerHelloDone: SendClientFlight(); break;
    case htNewSessionTicket:
      // Tickets after a TLS 1.3 handshake are not part of its transcript.
      if (IsTls13()) RestoreHandshakeTranscript();
      break;
    case htFinished: AfterServerFinished(); break;
    case htKeyUpdate: AnswerKeyUpdate(); break;
    default: break;
  }
}

// --- ServerHello ---

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& message) {
  // A HelloRequest has an empty body; anything in it raises seInvalidMessage.
  if (message.Remaining() != 0) throw EScError(seInvalidMessage);
  // Inside a handshake (from this side's hello on, the first handshake too) the request is ignored
  // (RFC 5246, 7.4.1.1): the server may have sent it before our hello reached it. The state stays as
  // the request found it.
  if (HoldsWrites()) {
    // AfterHandshakeMessage restores the saved message; the return skips the renegotiation check
    // below.
    ignoredRequestLast_ = LastMessage();
    return;
  }
  auto* renegotiation = Options->ClientHelloExtensions != nullptr
                            ? Options->ClientHelloExtensions->FindByClass<TTLSRenegotiationIndicationExtension>()
                            : nullptr;
  // Renegotiation is refused with handshake_failure unless the hello carries the renegotiation
  // extension with SecureRenegotiation set; if allowed, AfterHandshakeMessage starts it.
  if (renegotiation == nullptr || !renegotiation->SecureRenegotiation)
    SendFatalAlert(adHandshakeFailure, seRenegotiationDenied);
}

// protocol is updated by reference: supported_versions switches it to TLS 1.3, every other kind
// leaves it.
void TClientHandshakeLayer::CheckServerExtension(TTLSHelloExtension& extension, bool retryRequest,
                                                 TScSSLProtocol& protocol, uint8_t legacyMinor) {
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  switch (extension.GetKind()) {
    case ekUnknown:
      throw EScError::CreateFmt(seUnknownExtensionClass, {std::to_string(extension.GetExtensionType())});
    case ekSignatureAlgorithms:
    case ekSignatureAlgorithmsCert:
    // These kinds are refused from the server whatever the client sent.
    case ekPostHandshakeAuth: throw EScError::CreateFmt(seUnsupportedExtension, {extension.ClassName()});
    case ekCookie: {
      if (!retryRequest) throw EScError::CreateFmt(seUnsupportedExtension, {extension.ClassName()});
      if (hello.FindByClass<TTLSCookieExtension>() != nullptr) throw EScError(seCookiesInInitialClientHello);
      // The server's cookie is copied into the client's list for the next hello; cookieAdded_ lets
      // AfterServerFinished or the destructor take it out again.
      std::unique_ptr<TTLSHelloExtension> copy = extension.CreateSame();
      extension.AssignTo(*copy);
      hello.Add(std::move(copy));
      cookieAdded_ = true;
      return;
    }
    default: break;
  }
  TTLSHelloExtension* own = FindKind(hello, extension);
  // Every other kind must answer one the client sent; one it never sent is unsupported.
  if (own == nullptr) throw EScError::CreateFmt(seUnsupportedExtension, {extension.ClassName()});
  switch (extension.GetKind()) {
    case ekSupportedVersions:
      // supported_versions is taken only with a legacy minor of 3 or more, and it must select TLS
      // 1.3.
      if (legacyMinor < 3) throw EScError::CreateFmt(seUnsupportedExtension, {"43"});
      if (static_cast<TTLSSupportedVersionsExtension&>(extension).SelectedVersion != spTls13)
        throw EScError(seWrongExtensionData);
      protocol = spTls13;
      break;
    case ekExtendedMasterSecret: ExtendedMasterSecret = true; break;
    case ekRenegotiationIndication:
      try {
        static_cast<TTLSRenegotiationIndicationExtension*>(own)->CheckReceived(
            static_cast<TTLSRenegotiationIndicationExtension&>(extension));
      } catch (const EScAlertError&) {
        throw;
      } catch (const EScError& e) {
        // A plain EScError of the renegotiation check becomes a handshake_failure alert with its
        // code; an EScAlertError passes as it is.
        SendFatalAlert(adHandshakeFailure, e.ErrorCode());
      }
      break;
    default: break;
  }
}

// max_fragment_length and record_size_limit exclude each other; either limits the records.
void TClientHandshakeLayer::ApplyFragmentLimits() {
  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  auto* fragment = received.FindByClass<TTLSMaxFragmentLengthExtension>();
  auto* limit = received.FindByClass<TTLSRecordSizeLimitExtension>();
  if (fragment != nullptr && limit != nullptr) SendFatalAlert(adIllegalParameter, seWrongExtensionData);
  if (fragment != nullptr) {
    auto* sent = Options->ClientHelloExtensions->FindByClass<TTLSMaxFragmentLengthExtension>();
    // max_fragment_length must repeat the code the client sent; an answer to an extension not
    // sent, or with another code, is an illegal parameter.
    if (sent == nullptr || sent->FragmentLengthCode != fragment->FragmentLengthCode)
      SendFatalAlert(adIllegalParameter, seWrongExtensionData);
    RecordLayer()->SetMaxFragmentLength(fragment->GetMaxFragmentLength());
  }
  // record_size_limit needs no match with the client's value: the server's value goes to the
  // record layer as the peer's limit.
  if (limit != nullptr) RecordLayer()->SetPeerRecordSizeLimit(limit->Limit);
}

void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& message) {
  if (Options->ServerHelloExtensions == nullptr || Options->ClientHelloExtensions == nullptr)
    throw EScError(seInvalidInputArgs);
  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  updatePending_ = false;
  SetHandshaking(true);

  const uint8_t major = message.ReadByte();
  const uint8_t minor = message.ReadByte();
  // Majors below 3 are refused; the rest map to a protocol that supported_versions may still
  // change.
  if (major < 3) SendFatalAlert(adProtocolVersion, seNotAgreeOnProtocol);
  TScSSLProtocol protocol = TScSSLVersionHelper::WireToProtocol(major, minor);

  // The server random goes to bytes 32 to 63 of Randoms, after the client's.
  message.ReadBuffer(Randoms.data(), 32, 32);
  const bool retryRequest = std::memcmp(Randoms.data() + 32, kHelloRetryRandom.data(), 32) == 0;
  if (retryRequest) {
    // A second HelloRetryRequest in one handshake is unexpected; an ordinary ServerHello clears
    // the flag.
    if (helloRetryReceived_) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    helloRetryReceived_ = true;
  } else {
    helloRetryReceived_ = false;
  }

  const uint8_t idLength = message.ReadByte();
  if (idLength > 32) throw EScError(seInvalidMessage);
  const TBytes sessionId = message.ReadBytes(idLength);

  const TScSSLCipherAlgorithm suite = TCipherSuites::CodeToCipherAlgorithm(message.ReadInt16());
  // The suite must be one this hello offered; caNone is refused as well.
  if (suite == caNone || std::find(offeredSuites_.begin(), offeredSuites_.end(), suite) == offeredSuites_.end())
    SendFatalAlert(adIllegalParameter, seVerifyEncAlgFailed);

  const TScCompression compression = TScCompressionHelper::WireToCompression(message.ReadByte());
  // Unless compression is csAllowed, the server must pick exactly the configured one.
  if (Options->Compression != csAllowed && compression != Options->Compression)
    SendFatalAlert(adIllegalParameter, seVerifyCompressAlgFailed);

  if (VersionFixed) {
    if (suite != SessionInfo.CipherAlgorithm) SendFatalAlert(adIllegalParameter, seVerifyEncAlgFailed);
    if (compression != SessionInfo.Compression) SendFatalAlert(adIllegalParameter, seVerifyCompressAlgFailed);
  } else {
    // A first handshake takes the server's suite and compression into the session; with the
    // version fixed, the session's own are required.
    SessionInfo.CipherAlgorithm = suite;
    SessionInfo.Compression = compression;
    SessionInfo.DisableInsertEmptyFragment = Options->DisableInsertEmptyFragment;
  }

  // The previous hello's server extensions go first; a parse error of seInvalidMessage or any
  // non-EScError failure becomes decode_error, any other EScError illegal_parameter with its code.
  received.Clear();
  if (message.Remaining() > 0) {
    try {
      received.ReadExtensions(message, false);
      if (message.Remaining() != 0) throw EScError(seInvalidMessage);  // bytes after the extensions
    } catch (const EScError& e) {
      if (e.ErrorCode() == seInvalidMessage) SendFatalAlert(adDecodeError, seInvalidMessage);
      SendFatalAlert(adIllegalParameter, e.ErrorCode());
    } catch (...) {
      SendFatalAlert(adDecodeError, seInvalidMessage);
    }
    if (message.Remaining() != 0) SendFatalAlert(adDecodeError, seInvalidMessage);
  }
  for (int32_t i = 0; i < received.Count(); ++i)
    CheckServerExtension(*received.Items(i), retryRequest, protocol, minor);
  // A HelloRetryRequest's fragment limits are not applied; only the real ServerHello's are.
  if (!retryRequest) ApplyFragmentLimits();

  SetProtocolVersion(protocol);
  // SSL 3.0 has no extended master secret, whatever a server echoes.
  if (protocol == spSsl3) ExtendedMasterSecret = false;
  auto* renegotiation = Options->ClientHelloExtensions->FindByClass<TTLSRenegotiationIndicationExtension>();
  const bool renegotiationReceived = received.FindByClass<TTLSRenegotiationIndicationExtension>() != nullptr;
  if (protocol == spTls13) {
    if (renegotiationReceived) SendFatalAlert(adIllegalParameter, seRenegotiationDenied);
    // TLS 1.3 servers must echo the legacy session id sent, including the random one
    // StartHandshake made.
    if (sessionId != sentSessionId_) SendFatalAlert(adIllegalParameter, seIllegalSessionIDParameter);
    auto* psk = received.FindByClass<TTLSPreSharedKeyExtension>();
    // A pre_shared_key answer is refused in a retry, with an identity other than 0 (the hello
    // offers one), or when the client offered none.
    if (psk != nullptr && (retryRequest || psk->SelectedIdentity != 0 ||
                           Options->ClientHelloExtensions->FindByClass<TTLSPreSharedKeyExtension>() == nullptr))
      SendFatalAlert(adIllegalParameter, seWrongExtensionData);
    Resumed = psk != nullptr;
    // A resumable session the server did not take clears VersionFixed, so the version check below
    // is skipped and the block at the end derives the early secret as for a first handshake.
    if (SessionInfo.GetResumable() && !Resumed) VersionFixed = false;
  } else {
    // The offered session is resumed when the server echoes its id; any other answer starts a full
    // handshake (which may ask for a certificate).
    const bool renegotiating = VersionFixed && !Resumed;
    // An echoed id counts only when non-empty: an empty id sent and an empty id back is no
    // resumption.
    Resumed = Resumed && !sessionId.empty() && sessionId == sentSessionId_;
    // The session keeps whatever id the server gave, also for a full handshake.
    SessionInfo.SessionID = sessionId;
    helloRetryReceived_ = false;
    // An abbreviated handshake keeps the session's extended master secret, and so does a
    // renegotiation (RFC 7627, 5.3); a full handshake after a declined session takes the answer.
    if ((Resumed || renegotiating) && SessionInfo.ExtendedMasterSecret != ExtendedMasterSecret)
      throw EScError::CreateFmt(seUnsupportedExtension, {"TTLSExtendedMasterSecretExtension"});
    SessionInfo.ExtendedMasterSecret = ExtendedMasterSecret;
    // A client that offered secure renegotiation requires the server's echo.
    if (renegotiation != nullptr && renegotiation->SecureRenegotiation && !renegotiationReceived)
      SendFatalAlert(adHandshakeFailure, seRenegotiationDenied);
  }
  // Once the version was fixed (resumption or renegotiation) the server may not move it.
  if (VersionFixed && SessionInfo.ProtocolVersion != protocol) SendFatalAlert(adIllegalParameter, seNotAgreeOnProtocol);

  if (!retryRequest) {
    // The last 8 bytes of the server random, offsets 56 to 63 of Randoms: the first 7 are compared
    // with kDowngradeSentinel, the eighth picks the case.
    const uint8_t* tail = Randoms.data() + 56;
    const bool sentinel = std::memcmp(tail, kDowngradeSentinel.data(), 7) == 0;
    // With TLS 1.3 allowed, a lower version whose final byte is 0 or 1 is refused; with TLS 1.2
    // allowed, TLS 1.1 or lower whose final byte is 0 is refused.
    if (sentinel && Has(Options->Protocols, spTls13) && protocol != spTls13 && (tail[7] == 0 || tail[7] == 1))
      SendFatalAlert(adIllegalParameter, seIllegalRandomParameter);
    if (sentinel && Has(Options->Protocols, spTls12) && protocol <= spTls11 && tail[7] == 0)
      SendFatalAlert(adIllegalParameter, seIllegalRandomParameter);
  }

  // The suite must be valid in the chosen version: a TLS 1.3 suite answered with TLS 1.2 is
  // refused.
  if (!Has(CipherSuiteInfo(suite).Protocols, protocol)) SendFatalAlert(adIllegalParameter, seInvalidCipherAlgorithm);

  if (protocol == spTls13 && !VersionFixed) {
    THandshakeProtocolService& service = ProtocolService();
    // Only the first TLS 1.3 answer of a full handshake (VersionFixed still false) saves the
    // ClientHello hash and derives the early secret; a retry then resets the transcript for the
    // second hello.
    service.SaveClientHelloHash();
    service.DeriveEarlySecret();
    if (retryRequest) service.ResetTranscriptForRetry();
  }
  // From here on StartHandshake treats the version as fixed: a retried hello or a renegotiation
  // keeps it.
  VersionFixed = true;
}

void TClientHandshakeLayer::PrepareRetryKeyShare() {
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  auto* share = hello.FindByClass<TTLSKeyShareExtension>();
  auto* groups = hello.FindByClass<TTLSSupportedGroupsExtension>();
  auto* asked = Options->ServerHelloExtensions->FindByClass<TTLSKeyShareExtension>();
  // A retry that asks for no key share must change something else: its cookie (RFC 8446, 4.1.4).
  // The shares then stay as they were.
  if (asked == nullptr && share != nullptr && groups != nullptr &&
      Options->ServerHelloExtensions->FindByClass<TTLSCookieExtension>() != nullptr)
    return;
  if (share == nullptr || groups == nullptr || asked == nullptr || asked->GetEntryCount() != 1)
    SendFatalAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  // The asked group must be in supported_groups and have no share yet. Example: groups x25519 and
  // secp256r1, share x25519; asking secp256r1 passes, asking x25519 again is refused.
  const TScKExNamedGroupType group = asked->GetGroup(0);
  bool offered = false;
  for (int32_t i = 0; i < groups->GroupCount; ++i) offered = offered || groups->GetGroup(i) == group;
  for (int32_t i = 0; i < share->GetEntryCount(); ++i)
    if (share->GetGroup(i) == group) offered = false;
  if (!offered) SendFatalAlert(adIllegalParameter, seVerifyKeyExAlgFailed);
  // supported_groups stays as it was: the retried hello may change only its key shares (RFC 8446
  // 4.1.2), and strict servers compare.
  share->Clear();
  share->GreaseIndex = 0;
  // The new share list holds one entry, the asked group, with GreaseIndex reset to 0.
  share->AddKeyShareGroup(group);
}

// --- Key exchange ---

void TClientHandshakeLayer::CompleteKeyShare() {
  try {
    auto* own = Options->ClientHelloExtensions->FindByClass<TTLSKeyShareExtension>();
    auto* peer = Options->ServerHelloExtensions->FindByClass<TTLSKeyShareExtension>();
    // The ServerHello must carry exactly one share, for a group the client sent a share for.
    if (own == nullptr || peer == nullptr || peer->GetEntryCount() != 1) throw EScError(seIllegalKeyShareParameters);
    const TScKeyShareEntry& theirs = peer->GetEntry(0);
    const TScKeyShareEntry* mine = nullptr;
    for (int32_t i = 0; i < own->GetEntryCount(); ++i)
      if (own->GetGroup(i) == theirs.Group) mine = &own->GetEntry(i);
    if (mine == nullptr) throw EScError(seIllegalKeyShareParameters);
    TBytes secret;
    if (IsFiniteFieldGroup(theirs.Group)) {
      if (mine->PrivateValue.Empty() || !theirs.PublicValue) throw EScError(seIllegalKeyShareParameters);
      // The FFDHE prime is indexed by the group's offset from kex_ffDHE2048.
      const TBigInteger& p = GetFFDHEPrime(theirs.Group - kex_ffDHE2048);
      const TBigInteger& y = *theirs.PublicValue;
      // The server's value must satisfy 1 < y < p - 1, BitCount below 2 meaning 0 or 1: with p =
      // 23, y must lie in 2 to 21.
      if (y.BitCount() < 2 || y.GreaterOrEqual(*p.AddInt64(-1))) throw EScError(seWrongExtensionData);
      secret = DHSharedSecret(y, mine->PrivateValue, p);
    } else {
      if (!mine->Key || !theirs.PeerPoint) throw EScError(seIllegalKeyShareParameters);
      secret = EcdhSharedSecret(*mine->Key, *theirs.PeerPoint);
    }
    auto& service = static_cast<TTls13HandshakeProtocol&>(ProtocolService());
    service.SetSharedSecret(secret);
    // The local copy is wiped once the service holds the shared secret.
    Wipe(secret);
    service.DeriveHandshakeSecrets();
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // Any plain EScError of the key share becomes illegal_parameter with its own code.
    SendFatalAlert(adIllegalParameter, e.ErrorCode());
  }
  LogTls13Secrets(false);
  // Handshake keys for both directions go live before EncryptedExtensions is read.
  ActivateKeys(kKeysBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& message) {
  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  // EncryptedExtensions are appended after the ServerHello's in the same list; only the new ones,
  // from first on, are checked.
  const int32_t first = received.Count();
  try {
    received.ReadExtensions(message, false);
    if (message.Remaining() != 0) throw EScError(seInvalidMessage);
  } catch (const EScAlertError&) {
    throw;
  } catch (...) {
    SendFatalAlert(adIllegalParameter, seWrongExtensionData);
  }
  TScSSLProtocol protocol = spTls13;
  for (int32_t i = first; i < received.Count(); ++i) {
    TTLSHelloExtension& extension = *received.Items(i);
    // The ServerHello's own extensions never come again here.
    if (extension.GetKind() == ekSupportedVersions || extension.GetKind() == ekKeyShare ||
        extension.GetKind() == ekPreSharedKey || extension.GetKind() == ekCookie)
      SendFatalAlert(adIllegalParameter, seWrongExtensionData);
    // The legacy minor 3 and the local protocol only fill CheckServerExtension's parameters;
    // supported_versions never reaches it here.
    CheckServerExtension(extension, false, protocol, 3);
  }
  // Fragment limits are applied again, now with both messages' extensions in the list.
  ApplyFragmentLimits();
}

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& message) {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  const bool anonymous = IsAnonymousSuite(suite);
  // Only anonymous, DHE and ECDHE suites take a ServerKeyExchange; a signed one needs the server
  // certificate first.
  if (!anonymous && !IsDheSuite(suite) && !IsEcdheSuite(suite))
    SendFatalAlert(adUnexpectedMessage, seErrorServerKeyExchangeNonExportable);
  if (!anonymous && PeerCertificate == nullptr) SendFatalAlert(adHandshakeFailure, seServerCertificateNotReceived);
  if (IsEcdheSuite(suite)) {
    if (message.ReadByte() != 3) SendFatalAlert(adHandshakeFailure, seECurveDomainTypeNotSupported);
    const uint16_t code = message.ReadInt16();
    TScECName curve;
    try {
      curve = TCipherSuites::NamedGroupCodeToECName(code);
    } catch (const EScError&) {
      SendFatalAlert(adIllegalParameter, seInvalidEllipticCurveName);
    }
    auto* groups = Options->ClientHelloExtensions->FindByClass<TTLSSupportedGroupsExtension>();
    bool offered = false;
    for (int32_t i = 0; groups != nullptr && i < groups->GroupCount; ++i)
      offered = offered || groups->GetGroup(i) == static_cast<TScKExNamedGroupType>(curve);
    // The curve must be one the client offered in supported_groups.
    if (!offered) SendFatalAlert(adIllegalParameter, seInvalidEllipticCurveName);
    auto key = std::make_unique<TScKeyECData>();
    key->ECName = curve;
    key->ECCryptography = CreateNamedECCryptography(curve);
    const int32_t length = message.ReadByte();
    // x25519 points are 32 bytes; other curves need 2 × Size + 1 bytes: Size 32 gives 65.
    const int32_t expected = curve == x25519 ? 32 : 2 * key->ECCryptography->Size + 1;
    if (length != expected || message.Remaining() < length) throw EScError(seInvalidMessage);
    const TBytes encoded = message.ReadBytes(length);
    try {
      serverECPoint_ = key->ECCryptography->DecodePoint(encoded, 0, length);
    } catch (const EScError&) {
      SendFatalAlert(adIllegalParameter, seIllegalKeyShareParameters);
    }
    // A fresh key pair is generated for every ServerKeyExchange; ecKey_ replaces the previous one.
    key->ECCryptography->GenerateKeyPair(*key, nullptr);
    ecKey_ = std::move(key);
    // The shared secret is made (and a degenerate one refused) before the signature is looked at.
    try {
      Wipe(ecdhSecret_);
      ecdhSecret_ = EcdhSharedSecret(*ecKey_, *serverECPoint_);
    } catch (const EScError& e) {
      SendFatalAlert(adIllegalParameter, e.ErrorCode());
    }
  } else {
    auto readInteger = [&message] {
      const uint16_t n = message.ReadInt16();
      const TBytes bytes = message.ReadBytes(n);
      return TBigInteger::CreateFromBytes(bytes);
    };
    // p, g and Ys come in that order, each behind a 16-bit length.
    dhPrime_ = readInteger();
    dhGenerator_ = readInteger();
    dhServerPublic_ = readInteger();
    // Checked by value: an odd prime of the minimum size, 1 < g < p - 1 and 1 < Ys < p - 1.
    if (!dhPrime_->IsOdd() || dhPrime_->BitCount() < Options->MinDHKeySize)
      SendFatalAlert(adIllegalParameter, seErrorDiffieHelmanKeyLength);
    // Example with p = 23: g and Ys must lie in 2 to 21; 1 and 22 fail.
    const TBigIntegerPtr pMinusOne = dhPrime_->AddInt64(-1);
    for (const TBigInteger* value : {dhGenerator_.get(), dhServerPublic_.get()})
      if (value->BitCount() < 2 || value->GreaterOrEqual(*pMinusOne))
        SendFatalAlert(adIllegalParameter, seIllegalKeyShareParameters);
  }
  // The protocol service checks the signature over the parameters against the server certificate;
  // anonymous suites have none, and the body must end after it.
  if (!anonymous) ProtocolService().VerifyServerKeyExchange(message, PeerCertificate.get());
  if (message.Remaining() != 0) throw EScError(seInvalidMessage);
  serverKeyExchangeReceived_ = true;
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& message) {
  // Under TLS 1.3 a request after this side's Finished is post-handshake; AfterHandshakeMessage
  // answers it at once.
  postHandshakeRequest_ = IsTls13() && FinishedSent;
  std::unique_ptr<TScDistinguishedNameList> issuers = ProtocolService().ReadCertificateRequest(message);
  OwnCertificates.clear();
  // Certificates are chosen only when the request lists issuers and a selection callback is set;
  // OwnCertificates keeps the TScCertificate items of selectedCertificates_, in its order.
  if (issuers && Options->OnSelectCertificates) {
    selectedCertificates_ = std::make_unique<TScCertificateList>(nullptr);
    Options->OnSelectCertificates(issuers.get(), selectedCertificates_.get());
    for (int32_t i = 0; i < selectedCertificates_->GetCount(); ++i)
      if (auto* certificate = dynamic_cast<TScCertificate*>(selectedCertificates_->GetCertificate(i)))
        OwnCertificates.push_back(certificate);
    PinOwnLeaf();
  }
  // A certificate the request does not allow (its key's type, or no scheme the request lists), or
  // whose key cannot sign (a certificate renewed with another key pair whose key is not imported
  // yet), is not sent: the Certificate goes empty and the server decides (RFC 8446 4.4.2.3, RFC 5246
  // 7.4.6).
  if (!OwnCertificates.empty() &&
      (!ProtocolService().FitsCertificateRequest(*OwnCertificates.front()) || !OwnKeyIsPrivate()))
    OwnCertificates.clear();
  // A resumed handshake sends no certificate, whatever was asked.
  certificateRequested_ = !Resumed;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& message) {
  if (message.Remaining() != 0) throw EScError(seInvalidMessage);
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  // Key-exchange suites need the ServerKeyExchange before ServerHelloDone, and every non-anonymous
  // suite needs the server certificate.
  if ((IsAnonymousSuite(suite) || IsDheSuite(suite) || IsEcdheSuite(suite)) && !serverKeyExchangeReceived_)
    SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  if (!IsAnonymousSuite(suite) && PeerCertificate == nullptr) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
}

void TClientHandshakeLayer::SendClientCertificates() {
  // Without a request nothing goes; with one, an empty Certificate is sent when none was kept, and
  // CertificateVerify only with a certificate.
  if (!certificateRequested_) return;
  SendCertificate(OwnCertificates);
  if (!OwnCertificates.empty()) SendCertificateVerify(OwnCertificates.front());
}

void TClientHandshakeLayer::SendClientFlight() {
  // The flight below TLS 1.3 goes in this order: Certificate, ClientKeyExchange,
  // CertificateVerify, ChangeCipherSpec, Finished.
  if (certificateRequested_) SendCertificate(OwnCertificates);
  SendClientKeyExchange();
  if (certificateRequested_ && !OwnCertificates.empty()) SendCertificateVerify(OwnCertificates.front());
  SendChangeCipherSpec();
  SendFinished();
  // For a CBC suite an empty application-data record follows Finished unless
  // DisableInsertEmptyFragment is set.
  if (CipherSuiteInfo(SessionInfo.CipherAlgorithm).CipherMode == cmCBC && !Options->DisableInsertEmptyFragment) {
    const uint8_t nothing = 0;
    RecordLayer()->SendData(&nothing, 0, ctApplicationData);
  }
}

void TClientHandshakeLayer::SendClientKeyExchange() {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  THandshakeMessage& m = OutMessage();
  m.Init(htClientKeyExchange);
  TBytes preMaster;
  if (IsAnonymousSuite(suite) || IsDheSuite(suite)) {
    if (!dhPrime_ || !dhGenerator_ || !dhServerPublic_) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    // plen is p's length in bytes rounded up: 2047 bits give (2047 + 7) / 8 = 256, as do 2048.
    const int32_t plen = (dhPrime_->BitCount() + 7) / 8;
    // The exponent argument is 511 for a prime under 2048 bits and 1023 from 2048 bits on.
    const TDHPrivateExponent exponent = DrawDHExponent(PackageRandom(), dhPrime_->BitCount() < 2048 ? 511 : 1023);
    const TBigIntegerPtr yc = DHPublicValue(*dhGenerator_, exponent, *dhPrime_);
    preMaster = DHSharedSecret(*dhServerPublic_, exponent, *dhPrime_);
    // Z of 0 or 1 (a public value of the server's choosing): refused, only the verdict released.
    uint8_t high = 0;
    // high ORs every byte but the last; with the last shifted right by one it is 0 only when Z is
    // 0 or 1, and 0 - 1u shifted by 31 gives 1, while any value up to 255 minus 1 gives 0. Z
    // ending in 01 gives 1, ending in 02 gives 0.
    for (size_t i = 0; i + 1 < preMaster.size(); ++i) high |= preMaster[i];
    uint32_t small = ((high | (preMaster.back() >> 1)) - 1u) >> 31;
    ReleaseSecret(&small, sizeof small);
    if (small != 0) SendFatalAlert(adIllegalParameter, seIllegalKeyShareParameters);
    // The pre-master secret is Z without leading zero bytes.
    const auto first = std::find_if(preMaster.begin(), preMaster.end(), [](uint8_t b) { return b != 0; });
    preMaster.erase(preMaster.begin(), first);
    // Yc is padded to plen bytes, the prime's length.
    m.WriteVector16(yc->GetBytesPadded(plen));
  } else if (IsRsaTransportSuite(suite)) {
    if (PeerCertificate == nullptr) SendFatalAlert(adHandshakeFailure, seServerCertificateNotReceived);
    preMaster.resize(48);
    PackageRandom().GetBytes(preMaster.data(), 48);
    // The first two pre-master bytes are the version bytes sent in the ClientHello, not the
    // negotiated version.
    preMaster[0] = sentVersion_[0];
    preMaster[1] = sentVersion_[1];
    TBytes encrypted;
    PeerCertificate->GetKey()->Encrypt(encrypted, preMaster, pmPKCS1);
    // SSL 3.0 sends the encrypted pre-master without the 16-bit length later versions put in
    // front.
    if (GetProtocolVersion() == spSsl3)
      m.WriteBytes(encrypted);
    else
      m.WriteVector16(encrypted);
  } else if (IsEcdheSuite(suite)) {
    if (!ecKey_ || ecdhSecret_.empty()) SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    // swap moves the ECDH secret into preMaster and leaves ecdhSecret_ empty, so the one Wipe at
    // the end covers it.
    preMaster.swap(ecdhSecret_);
    m.WriteVector8(ecKey_->ECCryptography->EncodePoint(*ecKey_->PublicPoint));
  } else {
    SendFatalAlert(adHandshakeFailure, seInvalidCipherAlgorithm);
  }
  SendMessage(m, true);
  ProtocolService().ComputeMasterSecret(preMaster);
  Wipe(preMaster);
  LogSecret("CLIENT_RANDOM", ProtocolService().MasterSecret());
}

void TClientHandshakeLayer::ProcessServerFinished(THandshakeMessage& message) {
  // The server's verify_data is stored for the renegotiation extension before the Finished is
  // checked.
  if (auto* renegotiation = Options->ClientHelloExtensions->FindByClass<TTLSRenegotiationIndicationExtension>())
    renegotiation->SetServerVerifyData(message.Bytes(), message.Start, message.Finish - message.Start);
  ProtocolService().VerifyFinished(message);
}

void TClientHandshakeLayer::SendClientFinishedFlight() {
  SendClientCertificates();
  SendFinished();
  SetHandshaking(false);
}

void TClientHandshakeLayer::AfterServerFinished() {
  if (IsTls13()) {
    // Application secrets come from the transcript up to the server's Finished; the client's
    // flight follows, and the resumption secret is derived only after it.
    ProtocolService().DeriveApplicationSecrets();
    LogTls13Secrets(true);
    if (!FinishedSent) {
      SendClientFinishedFlight();
      ProtocolService().DeriveResumptionSecret();
    }
    ActivateKeys(kKeysBoth);
  } else {
    // A resumed handshake below TLS 1.3 sent no ClientKeyExchange, so the master secret is logged
    // here; without FinishedSent the client answers the server's Finished with its own.
    if (Resumed) LogSecret("CLIENT_RANDOM", ProtocolService().MasterSecret());
    if (!FinishedSent) {
      SendChangeCipherSpec();
      SendFinished();
    }
    SetHandshaking(false);
  }
  requiredPeerLeaf_.reset();
  TTLSHelloExtensions& hello = *Options->ClientHelloExtensions;
  if (auto* renegotiation = hello.FindByClass<TTLSRenegotiationIndicationExtension>())
    renegotiation->SetRenegotiating(false);
  // The cookie of a HelloRetryRequest leaves the client's list once the handshake ends.
  if (cookieAdded_) hello.RemoveByClass<TTLSCookieExtension>();
  cookieAdded_ = false;
  // The key-exchange values go here; the service's own secrets are cleared unless the transcript
  // is kept below.
  ClearSecrets();
  THandshakeProtocolService& service = ProtocolService();
  // Kept for a certificate request after the handshake, also when one came during it.
  if (IsTls13() && IsPostHandshakeAuthOffered())
    handshakeTranscript_ = service.TranscriptBytes();
  else
    service.ClearSecrets();
}

void TClientHandshakeLayer::RestoreHandshakeTranscript() {
  THandshakeProtocolService& service = ProtocolService();
  // The service is cleared, then refilled with the kept handshake transcript, if any, so each
  // post-handshake message starts from the handshake's transcript.
  service.ClearSecrets();
  if (!handshakeTranscript_.empty())
    service.AppendTranscript(handshakeTranscript_.data(), 0, static_cast<int32_t>(handshakeTranscript_.size()));
}

void TClientHandshakeLayer::AnswerPostHandshakeRequest() {
  // The post-handshake answer is Certificate, CertificateVerify when a certificate was kept, and
  // Finished, inside a handshaking window.
  SetHandshaking(true);
  certificateRequested_ = true;
  SendClientCertificates();
  SendFinished();
  SetHandshaking(false);
  // Each later request is again based on the handshake's transcript.
  RestoreHandshakeTranscript();
  postHandshakeRequest_ = false;
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& message) {
  // Below TLS 1.3 a ticket is taken only if the server echoed session_ticket in its hello.
  if (!IsTls13() && Options->ServerHelloExtensions->FindByClass<TTLSSessionTicketExtension>() == nullptr)
    SendFatalAlert(adUnexpectedMessage, seSessionTicketDenied);
  // Each ticket is bound to the secret of the handshake that issued it, and the session keeps one
  // secret: the first ticket of a handshake replaces those of the session it resumed (or failed to).
  if (!ticketsReplaced_) SessionInfo.Tickets.Clear();
  ticketsReplaced_ = true;
  // A ticket past kMaxKeptTickets is read, then deleted again from the end of the list.
  ProtocolService().ReadNewSessionTicket(message, SessionInfo);
  // A server may send tickets for as long as the connection lives: the first few are kept (the
  // first is the one offered), later ones are read and dropped.
  if (SessionInfo.Tickets.Count() > kMaxKeptTickets) SessionInfo.Tickets.Delete(SessionInfo.Tickets.Count() - 1);
}

}  // namespace zbx::secure
