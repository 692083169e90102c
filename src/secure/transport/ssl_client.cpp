// The code of ssl_client.h.
#include "secure/transport/ssl_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <vector>

#include "secure/base/clone_exception.h"
#include "secure/base/events_threads.h"
#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/keys/storage.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/application_exception.h"
#include "secure/transport/async_event_processor.h"
#include "secure/transport/async_receive_thread.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"
#include "secure/transport/vio_http.h"
#include "secure/transport/vio_tcp.h"

namespace zbx::secure {
namespace {

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// An IPv4 or IPv6 literal (brackets allowed): never announced as a server name.
bool IsIPLiteral(const std::string& host) {
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  uint8_t address[16];
  return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

template <class T>
bool HasExtension(const TTLSHelloExtensions* list) {
  return list->FindByClass<T>() != nullptr;
}

template <class T>
void SwitchExtension(TTLSHelloExtensions* list, bool value, std::unique_ptr<TTLSHelloExtension> (*create)()) {
  if (!value) {
    list->RemoveByClass<T>();
  } else if (!HasExtension<T>(list)) {
    list->Add(create());
  }
}

template <class T>
std::unique_ptr<TTLSHelloExtension> CreatePlain() {
  return std::make_unique<T>();
}

std::unique_ptr<TTLSHelloExtension> CreateSignatureAlgorithms() {
  return TTLSSignatureAlgorithmsExtension::CreateDefault();
}

// The certificate named `name` in the storage, or null; held, so that the storage's Invalidate (on
// any thread) frees none under its user.
Ref<TScCertificate> FindCertificate(TScStorage* storage, const std::string& name) {
  return RefAs<TScCertificate>(storage->CertificateList()->FindByNameRef(name));
}

// Closes a socket's transport from another thread; a TCP transport and the tunnel also refuse
// every later connect.
void AbortTransport(TSecureSocket& socket) {
  if (auto* tcp = dynamic_cast<TCRVioTcp*>(socket.Transport()))
    tcp->Cancel();
  else if (auto* tunnel = dynamic_cast<TCRVioHttp*>(socket.Transport()))
    tunnel->Cancel();
  else
    socket.Transport()->Close();
}

// The clients whose handler this thread runs now, innermost last.
thread_local std::vector<const TScSSLClient*> clientsInHandler;

// Marks a client as running one of the caller's handlers on this thread.
class TInHandler {
public:
  explicit TInHandler(const TScSSLClient* client) { clientsInHandler.push_back(client); }
  ~TInHandler() { clientsInHandler.pop_back(); }
  TInHandler(const TInHandler&) = delete;
  TInHandler& operator=(const TInHandler&) = delete;

  static bool Runs(const TScSSLClient* client) {
    return std::find(clientsInHandler.begin(), clientsInHandler.end(), client) != clientsInHandler.end();
  }
};

// Calls a copy of one of the client's handlers, marked as running for the client.
template <class F, class... Args>
void RunHandler(const TScSSLClient* client, const TGuardedEvent<F>& event, Args&&... args) {
  if (const F handler = event.Get()) {
    TInHandler scope(client);
    handler(std::forward<Args>(args)...);
  }
}

bool HasPrivateKey(TScCertificate* certificate) {
  TScKey* key = certificate->GetKey();
  return key != nullptr && key->GetIsPrivate();
}

}  // namespace

// --- TScSSLSecurityOptions ---

TScSSLSecurityOptions::TScSSLSecurityOptions(TTLSHelloExtensions* clientHelloExtensions)
    : list_(clientHelloExtensions) {
  if (list_ == nullptr) throw EScError(seInvalidInputArgs);
}

void TScSSLSecurityOptions::Assign(const TScSSLSecurityOptions& source) {
  if (&source == this) return;
  AllowLoadCRLByHttp = source.AllowLoadCRLByHttp;
  DisableCRLValidation = source.DisableCRLValidation;
  IgnoreServerCertificateConstraints = source.IgnoreServerCertificateConstraints;
  IgnoreServerCertificateInsecurity = source.IgnoreServerCertificateInsecurity;
  IgnoreServerCertificateValidity = source.IgnoreServerCertificateValidity;
  TrustSelfSignedCertificate = source.TrustSelfSignedCertificate;
  TrustServerCertificate = source.TrustServerCertificate;
  TrustStorageCertificates = source.TrustStorageCertificates;
  UseClientInitiatedRenegotiation = source.UseClientInitiatedRenegotiation;
  ServerNameIndication = source.ServerNameIndication;
  SetUseExtendedMasterSecret(source.GetUseExtendedMasterSecret());
  SetUseSecureSessionResumption(source.GetUseSecureSessionResumption());
  SetUseSecureRenegotiation(source.GetUseSecureRenegotiation());
  SetUseSignatureAlgorithmsExtension(source.GetUseSignatureAlgorithmsExtension());
}

bool TScSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return HasExtension<TTLSExtendedMasterSecretExtension>(list_);
}
void TScSSLSecurityOptions::SetUseExtendedMasterSecret(bool value) {
  SwitchExtension<TTLSExtendedMasterSecretExtension>(list_, value, &CreatePlain<TTLSExtendedMasterSecretExtension>);
}
bool TScSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return HasExtension<TTLSSessionTicketExtension>(list_);
}
void TScSSLSecurityOptions::SetUseSecureSessionResumption(bool value) {
  SwitchExtension<TTLSSessionTicketExtension>(list_, value, &CreatePlain<TTLSSessionTicketExtension>);
}
bool TScSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return HasExtension<TTLSRenegotiationIndicationExtension>(list_);
}
void TScSSLSecurityOptions::SetUseSecureRenegotiation(bool value) {
  SwitchExtension<TTLSRenegotiationIndicationExtension>(list_, value,
                                                        &CreatePlain<TTLSRenegotiationIndicationExtension>);
}
bool TScSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return HasExtension<TTLSSignatureAlgorithmsExtension>(list_);
}
void TScSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool value) {
  SwitchExtension<TTLSSignatureAlgorithmsExtension>(list_, value, &CreateSignatureAlgorithms);
}

// --- TScSSLClient ---

const TClassInfo TScSSLClient::ClassInfo = {"TScSSLClient", nullptr};

TScSSLClient::TScSSLClient() {
  httpOptions_.SetProxyOptions(&proxyOptions_);
  SetDefaultCipherSuites(cipherSuites_);
  cipherSuites_.SetOnChange([this](TScCollection*, TScCollectionItem*) { CheckNotSecure(); });
  securityOptions_.SetUseExtendedMasterSecret(true);
  securityOptions_.SetUseSecureRenegotiation(true);
  securityOptions_.SetUseSignatureAlgorithmsExtension(true);
}

TScSSLClient::~TScSSLClient() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor reports nothing.
  }
  // The receive thread may still be reporting the server's end; it posts nothing from here on.
  WithdrawNotifications();
  FreeSocket();
  TScStorage::RemoveFreeNotification(storage_, this);
  cipherSuites_.SetOnChange(nullptr);
}

void TScSSLClient::CheckDisconnected() {
  if (GetConnected()) throw EScError(seClientOpened);
}

void TScSSLClient::CheckNotSecure() {
  if (GetIsSecure()) throw EScError(seClientOpened);
}

bool TScSSLClient::GetConnected() { return socket_ && socket_->GetConnected(); }

bool TScSSLClient::GetIsSecure() { return socket_ && socket_->GetIsSecure(); }

void TScSSLClient::RefuseInHandler() const {
  if (TInHandler::Runs(this))
    throw InvalidOperationException("The client cannot connect or start TLS from within its own handler");
}

void TScSSLClient::RunSocketCall(const std::function<void()>& call) {
  if (socketCalls_.fetch_add(1) == 0) closedInCall_ = false;
  struct TLeave {
    std::atomic<int32_t>& calls;
    ~TLeave() { --calls; }
  } leave{socketCalls_};
  call();
  if (!closedInCall_) return;
  bool aborted;
  {
    std::lock_guard guard(socketLock_);
    aborted = aborted_;
  }
  // A close that came as the call came through (before its transport could see it) leaves the
  // transport closed all the same.
  try {
    socket_->Transport()->Close();
  } catch (...) {
  }
  if (aborted) throw SocketException(SSocketAborted);
  throw EScError(seConnectionClosed);
}

void TScSSLClient::Connect(const CancellationToken* token) {
  RefuseInHandler();
  if (GetConnected()) return;
  RunHandler(this, BeforeConnect, this);
  DoConnect(token);
  RunHandler(this, AfterConnect, this);
}

void TScSSLClient::Disconnect() {
  // From another thread while the owner's connect is under way (the transport not connected yet):
  // the connect ends, raising, and the transport is left closed (an Abort that is not for good).
  if (socketCalls_ > 0 && !TInHandler::Runs(this)) {
    std::lock_guard guard(socketLock_);
    if (socket_ && !socket_->GetConnected()) {
      closedInCall_ = true;
      socket_->Transport()->Close();
      return;
    }
  }
  if (!GetConnected()) return;
  RunHandler(this, BeforeDisconnect, this);
  DoDisconnect();
}

void TScSSLClient::DoConnect(const CancellationToken* token) {
  if (hostName_.empty()) throw EScError(seWrongHostname);
  if (port_ < 1 || port_ > 65535) throw EScError(seWrongPort);
  TScStorage* storage = storage_.load();
  if (!caCertName_.empty()) {
    if (storage == nullptr) throw EScError(seStorageNoSet);
    if (const Ref<TScCertificate> ca = FindCertificate(storage, caCertName_)) ca->SetReady(true);
  }
  if (!certName_.empty()) {
    if (storage == nullptr) throw EScError(seStorageNoSet);
    if (const Ref<TScCertificate> own = FindCertificate(storage, certName_)) {
      own->SetReady(true);
      if (!HasPrivateKey(own.Get())) throw EScError(seCertificateMustBePrivate);
    }
  }
  if (eventsCallMode_ == ecAsynchronous && (onAsyncReceive_ || OnAsyncError)) StartAsyncEventProcessor();
  // Nothing the last connection's receive thread reports (it ends with its socket) reaches this one.
  WithdrawNotifications();
  FreeSocket();
  {
    std::lock_guard guard(asyncErrorLock_);
    asyncError_ = nullptr;
    asyncErrorReported_ = false;
  }
  {
    std::lock_guard guard(deliveryLock_);
    withdrawn_ = false;
  }
  auto socket = std::make_unique<TSecureSocket>(&httpOptions_, &proxyOptions_, std::string(), hostName_, port_,
                                                ipVersion_, asyncMode_);
  socket->SetTimeout(timeout_);
  socket->SetOnClose([this](TCRVio*) { RunHandler(this, AfterDisconnect, this); });
  socket->OnAsyncFailure = [this](const Exception& failure) { DoAsyncFailure(failure); };
  if (!bindAddress_.empty()) socket->SetBindAddress(bindAddress_);
  {
    // From here an abort reaches the transport; one that came before fails its connect at once.
    std::lock_guard guard(socketLock_);
    socket_ = std::move(socket);
    if (aborted_) AbortTransport(*socket_);
  }
  RunSocketCall([&] { socket_->Connect(token); });
  std::lock_guard guard(onAsyncReceiveLock_);
  if (onAsyncReceive_) socket_->SetOnAsyncReceive([this] { DoAsyncReceive(); });
}

void TScSSLClient::Abort() {
  std::lock_guard guard(socketLock_);
  aborted_ = true;
  if (socketCalls_ > 0) closedInCall_ = true;
  if (socket_) AbortTransport(*socket_);
}

void TScSSLClient::FreeSocket() {
  if (!socket_) return;
  // Its receive thread ends first (the socket's Disconnect waits for it): a handler that thread runs
  // directly reads socket_ until it returns, also after the server ended the stream.
  try {
    socket_->Disconnect();
  } catch (...) {
    // The transport closes anyway.
  }
  std::unique_ptr<TSecureSocket> socket;
  {
    std::lock_guard guard(socketLock_);
    socket = std::move(socket_);
  }
}

void TScSSLClient::DoDisconnect() {
  if (!socket_) return;
  if (socketCalls_ > 0) closedInCall_ = true;
  if (socket_->GetConnected()) {
    try {
      socket_->Close();
    } catch (...) {
      // The close_notify of a failed connection cannot go out; the transport closes anyway.
    }
  }
  socket_->Disconnect();
}

std::string TScSSLClient::ServerNameToSend() const {
  if (!securityOptions_.ServerNameIndication.empty()) return securityOptions_.ServerNameIndication;
  const std::string& host = ServerHostName.empty() ? hostName_ : ServerHostName;
  if (!host.empty() && !IsIPLiteral(host)) return host;
  return std::string();
}

void TScSSLClient::BuildSecurityOptions(TScSecurityOptions& options) {
  // The server name: the one this client added for an earlier handshake leaves the list first.
  std::string serverName = ServerNameToSend();
  if (auto* sni = clientHelloExtensions_.FindByClass<TTLSServerNameExtension>(); sni && !addedServerName_.empty()) {
    std::erase(sni->HostNames, addedServerName_);
    if (sni->HostNames.empty()) clientHelloExtensions_.RemoveByClass<TTLSServerNameExtension>();
  }
  addedServerName_.clear();
  if (!serverName.empty()) {
    auto* sni = clientHelloExtensions_.GetOrAdd<TTLSServerNameExtension>();
    if (std::find(sni->HostNames.begin(), sni->HostNames.end(), serverName) == sni->HostNames.end()) {
      sni->HostNames.push_back(serverName);
      addedServerName_ = serverName;
    }
  }
  options.ExpectedHostName = !serverName.empty() ? serverName : !ServerHostName.empty() ? ServerHostName : hostName_;

  options.Protocols = protocols_;
  options.SetCipherSuites(cipherSuites_.GetCipherAlgorithms());
  options.Compression = compression_;
  options.IgnoreServerCertificateConstraints = securityOptions_.IgnoreServerCertificateConstraints;
  options.IgnoreServerCertificateInsecurity = securityOptions_.IgnoreServerCertificateInsecurity;
  options.IgnoreServerCertificateValidity = securityOptions_.IgnoreServerCertificateValidity;
  options.TrustSelfSignedCertificate = securityOptions_.TrustSelfSignedCertificate;
  options.TrustServerCertificate = securityOptions_.TrustServerCertificate;
  options.UseClientInitiatedRenegotiation = securityOptions_.UseClientInitiatedRenegotiation;
  options.ClientHelloExtensions = &clientHelloExtensions_;
  options.ServerHelloExtensions = &serverHelloExtensions_;
  options.DisableInsertEmptyFragment = disableInsertEmptyFragment_;
  options.DisableCloseSocketOnShutdownAlert = disableCloseSocketOnShutdownAlert_;
  options.MinDHKeySize = minDHKeySize_;
  // Over the HTTP tunnel (one caller at a time) TLS reads on demand.
  const bool asyncReading = asyncMode_ && !httpOptions_.Enabled;
  options.AsyncReceive = asyncReading;
  options.StartAsyncReceive = asyncReading;
  options.Timeout = TimeoutSecondsToMs(timeout_);
  options.Entity = ceClient;

  options.SessionToResume = sessionInfo_.get();
  if (sessionInfo_ && sessionInfo_->ProtocolVersion != spTls13 && !securityOptions_.GetUseSecureSessionResumption())
    sessionInfo_->SetResumable(false);

  TScStorage* storage = storage_.load();
  if (storage != nullptr) {
    if (!certName_.empty())
      if (const Ref<TScCertificate> own = FindCertificate(storage, certName_); own && !HasPrivateKey(own.Get()))
        throw EScError(seCertificateMustBePrivate);
    options.OnSelectCertificates = [this](const TScDistinguishedNameList* issuers, TScCertificateList* certificates) {
      DoSelectCertificates(issuers, certificates);
    };
    // Every later handshake of the connection (a renegotiation the server asks for) checks against
    // this certificate: the options hold it, whatever the storage does meanwhile.
    if (!caCertName_.empty()) options.HoldCACertificate(FindCertificate(storage, caCertName_));
    if (securityOptions_.TrustStorageCertificates) options.TrustedStorage = storage;
  }
  if (OnServerCertificateValidation)
    options.OnServerCertificateValidation = [this](void*, TScCertificate* certificate,
                                                   TScCertificateList* certificates, TScCertificateStatusSet& status) {
      RunHandler(this, OnServerCertificateValidation, this, certificate, certificates, status);
    };
  if (OnServerCertificateChecked)
    options.OnCertificateChecked = [this](const std::vector<TScCertificate*>& chain, uint16_t status) {
      RunHandler(this, OnServerCertificateChecked, chain, status);
    };
  if (!securityOptions_.DisableCRLValidation) {
    bool allowDownload = securityOptions_.AllowLoadCRLByHttp;
    options.OnObtainCRL = [this, storage, allowDownload](IClassTyped*, const TScGeneralNames& names, bool update,
                                                         TScCRLRef& crl) {
      TInHandler scope(this);
      TScCRLList::ObtainCRL(this, storage, allowDownload, &proxyOptions_, OnObtainCRL.Get(), names, update, crl);
    };
  }
}

void TScSSLClient::SetIsSecure(bool value) {
  RefuseInHandler();
  if (!socket_) throw EScError(seClientClosed);
  if (value == socket_->GetIsSecure()) return;
  if (value) {
    auto options = std::make_unique<TScSecurityOptions>();
    BuildSecurityOptions(*options);
    socket_->AssignOptions(*options);
    lastBuiltOptions_ = std::move(options);
  }
  RunSocketCall([&] { socket_->SetIsSecure(value); });
}

int32_t TScSSLClient::ReadBuffer(uint8_t* buffer, int32_t count) {
  if (!socket_) return 0;
  // A stream that ended without close_notify, or that another failure ended (a reset, a handshake
  // refused by either side, a raising handler, the tunnel's refused keep-alive), is no clean end:
  // the read past the last byte reports it in both modes (the transport may be closed already).
  if (!socket_->GetConnected() && !socket_->HasData() && !socket_->FailureToReport()) return 0;
  return socket_->Read(buffer, 0, count);
}

int32_t TScSSLClient::WriteBuffer(const uint8_t* buffer, int32_t count) {
  if (!socket_ || (!socket_->GetConnected() && !socket_->FailureToReport(true))) return 0;
  return socket_->Write(buffer, 0, count);
}

bool TScSSLClient::WaitForData(int32_t timeoutMs) {
  if (!socket_ || (!socket_->GetConnected() && !socket_->HasData())) return false;
  return socket_->WaitForData(timeoutMs);
}

std::exception_ptr TScSSLClient::GetLastException() { return socket_ ? socket_->GetLastError() : nullptr; }

void TScSSLClient::AssignTo(TScSSLClient& dest) {
  if (&dest == this) return;
  dest.SetBindAddress(bindAddress_);
  dest.SetHostName(hostName_);
  dest.SetPort(port_);
  dest.SetTimeout(timeout_);
  dest.SetIPVersion(ipVersion_);
  dest.SetCipherSuites(cipherSuites_);
  dest.SetCompression(compression_);
  dest.SetProtocols(protocols_);
  dest.SetDisableInsertEmptyFragment(disableInsertEmptyFragment_);
  dest.SetDisableCloseSocketOnShutdownAlert(disableCloseSocketOnShutdownAlert_);
  dest.SetMinDHKeySize(minDHKeySize_);
  dest.SetEventsCallMode(eventsCallMode_);
  dest.SetStorage(storage_);
  dest.SetCertName(certName_);
  dest.SetCACertName(caCertName_);
  dest.SetHttpOptions(httpOptions_);
  dest.SetProxyOptions(proxyOptions_);
  dest.SetSecurityOptions(securityOptions_);
}

void TScSSLClient::AssignSSLOptions(const TScSSLClientOptions& options) {
  CheckNotSecure();
  cipherSuites_.SetOnChange(nullptr);
  cipherSuites_.Assign(options.CipherSuites);
  cipherSuites_.SetOnChange([this](TScCollection*, TScCollectionItem*) { CheckNotSecure(); });
  protocols_ = options.Protocols;
  SetStorage(options.GetStorage());
  certName_ = options.ClientCertificateName;
  caCertName_ = options.CACertificateName;
  securityOptions_.AllowLoadCRLByHttp = options.AllowLoadCRLByHttp;
  securityOptions_.DisableCRLValidation = options.DisableCRLValidation;
  securityOptions_.IgnoreServerCertificateConstraints = options.IgnoreServerCertificateConstraints;
  securityOptions_.IgnoreServerCertificateInsecurity = options.IgnoreServerCertificateInsecurity;
  securityOptions_.IgnoreServerCertificateValidity = options.IgnoreServerCertificateValidity;
  securityOptions_.TrustSelfSignedCertificate = options.TrustSelfSignedCertificate;
  securityOptions_.TrustServerCertificate = options.TrustServerCertificate;
  securityOptions_.TrustStorageCertificates = options.TrustStorageCertificates;
  securityOptions_.UseClientInitiatedRenegotiation = options.UseClientInitiatedRenegotiation;
  securityOptions_.ServerNameIndication = options.ServerNameIndication;
  securityOptions_.SetUseSecureSessionResumption(options.UseSecureSessionResumption);
  disableInsertEmptyFragment_ = options.DisableInsertEmptyFragment;
  OnServerCertificateValidation = options.OnServerCertificateValidation;
  OnObtainCRL = options.OnObtainCRL;
  for (int32_t i = 0; i < options.ClientHelloExtensions.Count(); ++i) {
    TTLSHelloExtension* source = options.ClientHelloExtensions.Items(i);
    TTLSHelloExtension* target = nullptr;
    for (int32_t j = 0; j < clientHelloExtensions_.Count() && target == nullptr; ++j) {
      TTLSHelloExtension* candidate = clientHelloExtensions_.Items(j);
      if (candidate->GetKind() == source->GetKind() && candidate->GetExtensionType() == source->GetExtensionType())
        target = candidate;
    }
    if (target == nullptr) {
      std::unique_ptr<TTLSHelloExtension> created = source->CreateSame();
      target = created.get();
      clientHelloExtensions_.Add(created);
    }
    target->Assign(*source);
  }
}

void TScSSLClient::SetSessionInfo(const TScSSLSessionInfo* session) {
  if (session == nullptr) throw EScError(seInvalidInputArgs);
  TScSSLSessionInfo* own = GetSessionInfo();
  if (own != session) session->AssignTo(*own);
  own->SetResumable(true);
  cipherSuites_.Clear();
  cipherSuites_.AddSuite(own->CipherAlgorithm);
  compression_ = own->Compression;
  protocols_ = ProtocolBit(own->ProtocolVersion);
  disableInsertEmptyFragment_ = own->DisableInsertEmptyFragment;
  if (own->ProtocolVersion < spTls13) {
    securityOptions_.SetUseSecureSessionResumption(true);
    auto* ticket = clientHelloExtensions_.FindByClass<TTLSSessionTicketExtension>();
    if (ticket == nullptr) throw EScError(seMissingExtension);
    ticket->Ticket = own->Tickets.Count() > 0 ? own->Tickets.Items(0)->Ticket : TBytes();
  }
}

TScSSLSessionInfo* TScSSLClient::GetSessionInfo() {
  if (!sessionInfo_) sessionInfo_ = std::make_unique<TScSSLSessionInfo>();
  // After a handshake: the session it made, with the tickets received so far.
  if (socket_ && socket_->GetIsSecure() && socket_->Controller() != nullptr) {
    auto* controller = static_cast<TSecureSocketController*>(socket_->Controller());
    std::lock_guard guard(controller->ProcessLock());
    TRecordLayer& records = controller->RecordLayer();
    if (!records.IsHandshaking()) records.HandshakeLayer().SessionInfo.AssignTo(*sessionInfo_);
  }
  return sessionInfo_.get();
}

void TScSSLClient::SetBindAddress(const std::string& value) {
  CheckDisconnected();
  bindAddress_ = Trimmed(value);
}

void TScSSLClient::SetHostName(const std::string& value) {
  CheckDisconnected();
  hostName_ = Trimmed(value);
}

void TScSSLClient::SetPort(int32_t value) {
  CheckDisconnected();
  port_ = value;
}

void TScSSLClient::SetTimeout(int32_t seconds) {
  timeout_ = seconds;
  if (socket_) socket_->SetTimeout(seconds);
}

void TScSSLClient::SetIPVersion(TIPVersion value) {
  CheckDisconnected();
  ipVersion_ = value;
}

void TScSSLClient::SetHttpOptions(const THttpOptions& value) {
  CheckDisconnected();
  if (&value == &httpOptions_) return;
  httpOptions_.Assign(value);
}

void TScSSLClient::SetProxyOptions(const TProxyOptions& value) {
  CheckDisconnected();
  if (&value == &proxyOptions_) return;
  proxyOptions_.Assign(value);
}

void TScSSLClient::SetSecurityOptions(const TScSSLSecurityOptions& value) {
  CheckNotSecure();
  securityOptions_.Assign(value);
}

void TScSSLClient::SetCipherSuites(const TScSSLCipherSuites& value) {
  CheckNotSecure();
  if (&value == &cipherSuites_) return;
  cipherSuites_.Assign(value);
}

void TScSSLClient::SetCompression(TScCompression value) {
  CheckNotSecure();
  compression_ = value;
}

void TScSSLClient::SetProtocols(TScSSLProtocols value) {
  CheckNotSecure();
  protocols_ = value;
}

void TScSSLClient::SetDisableInsertEmptyFragment(bool value) {
  CheckNotSecure();
  disableInsertEmptyFragment_ = value;
}

void TScSSLClient::SetDisableCloseSocketOnShutdownAlert(bool value) {
  disableCloseSocketOnShutdownAlert_ = value;
  if (socket_) socket_->Options().DisableCloseSocketOnShutdownAlert = value;
}

void TScSSLClient::SetStorage(TScStorage* storage) {
  if (storage == storage_.load()) return;
  Disconnect();
  TScStorage::RemoveFreeNotification(storage_, this);
  storage_ = storage;
  if (storage != nullptr)
    storage->AddFreeNotification(this, [this](TScStorage* freed) {
      TScStorage* expected = freed;
      storage_.compare_exchange_strong(expected, nullptr);
    });
}

void TScSSLClient::SetCertName(const std::string& value) {
  CheckNotSecure();
  certName_ = value;
}

void TScSSLClient::SetCACertName(const std::string& value) {
  CheckNotSecure();
  caCertName_ = value;
}

void TScSSLClient::SetEventsCallMode(TScEventCallMode value) {
  CheckDisconnected();
  eventsCallMode_ = value;
}

void TScSSLClient::SetAsyncMode(bool value) {
  CheckDisconnected();
  asyncMode_ = value;
}

void TScSSLClient::SetMinDHKeySize(int32_t bits) {
  CheckNotSecure();
  minDHKeySize_ = bits;
}

void TScSSLClient::SetOnAsyncReceive(TNotifyEvent handler) {
  const bool assigned = static_cast<bool>(handler);
  TNotifyEvent replaced;  // released after the lock
  // The handler and the socket's arming in one step: two threads setting and clearing it at once
  // leave them in step.
  std::lock_guard guard(onAsyncReceiveLock_);
  replaced = onAsyncReceive_.Exchange(std::move(handler));
  if (assigned && eventsCallMode_ == ecAsynchronous && GetConnected()) StartAsyncEventProcessor();
  if (!socket_) return;
  if (assigned)
    socket_->SetOnAsyncReceive([this] { DoAsyncReceive(); });
  else
    socket_->SetOnAsyncReceive(nullptr);
}

void TScSSLClient::DoSelectCertificates(const TScDistinguishedNameList* acceptableIssuers,
                                        TScCertificateList* certificates) {
  TScStorage* storage = storage_.load();
  if (storage == nullptr || certificates == nullptr) return;
  // Held while it is copied: the storage may be read again meanwhile.
  Ref<TScCertificate> chosen;
  if (!certName_.empty()) {
    Ref<TScCertificate> named = FindCertificate(storage, certName_);
    if (named && HasPrivateKey(named.Get())) chosen = std::move(named);
  } else if (acceptableIssuers != nullptr) {
    const Ref<TScCertificateList> stored = storage->CertificateList();
    for (int32_t i = 0; i < acceptableIssuers->GetCount() && !chosen; ++i) {
      TScDistinguishedName* issuer = acceptableIssuers->GetItem(i);
      for (int32_t j = 0; j < stored->GetCount(); ++j) {
        Ref<TScCertificate> candidate = RefAs<TScCertificate>(stored->GetItemRef(j));
        if (candidate && candidate->GetIssuerName()->IsEqual(issuer) && HasPrivateKey(candidate.Get())) {
          chosen = std::move(candidate);
          break;
        }
      }
    }
  }
  if (!chosen) return;
  // A copy goes out, so the storage keeps its item: its DER and its private key read in one step,
  // however the item is renewed meanwhile (none is sent while a new key pair's key is missing).
  std::unique_ptr<TScCertificate> copy = chosen->CopyWithKey();
  if (!HasPrivateKey(copy.get())) return;
  certificates->Add(copy.release(), false);
}

bool TScSSLClient::Deliver(const TMethod& method) {
  switch (eventsCallMode_) {
    case ecAsynchronous: {
      // Posting and the withdrawal are one step: nothing is queued once the client withdrew.
      std::lock_guard guard(deliveryLock_);
      if (withdrawn_) return false;
      try {
        // A handler set after the connect (OnAsyncError is a field) may find no worker yet.
        StartAsyncEventProcessor();
        PostAsyncMethod(method);
      } catch (...) {
        // No worker can run any more (the package is being finalised): said, not dropped.
        HandleApplicationException(this, true);
        return false;
      }
      break;
    }
    case ecSynchronous:
      // From the receive thread, given up once the client closes or the main thread starts TLS
      // on it: the main thread then waits for that thread, not in a place that serves its calls.
      RunInMainThread(method, &TAsyncReceiveThread::CurrentGivesWay);
      break;
    case ecDirectly:
      method();
      break;
    default:
      assert(false && "ScSSLClient: unknown event call mode");
  }
  return true;
}

void TScSSLClient::WithdrawNotifications() {
  {
    std::lock_guard guard(deliveryLock_);
    withdrawn_ = true;
  }
  RemoveAsyncMethod(MakeMethod<&TScSSLClient::FireAsyncReceive>(this));
  RemoveAsyncMethod(MakeMethod<&TScSSLClient::FireAsyncError>(this));
}

void TScSSLClient::DoAsyncReceive() {
  if (!onAsyncReceive_) return;
  const TMethod method = MakeMethod<&TScSSLClient::FireAsyncReceive>(this);
  // The last call of a plain stream comes before the close that follows it (AfterDisconnect): posted
  // to the event worker, it is waited for.
  if (eventsCallMode_ != ecAsynchronous || !TSecureSocket::NotifiesTheStreamsEnd()) {
    Deliver(method);
    return;
  }
  std::unique_lock guard(receiveCallsLock_);
  const uint64_t started = receiveCallsStarted_;
  guard.unlock();
  if (!Deliver(method)) return;
  guard.lock();
  // Until a call that began after the post has returned (they run one at a time), unless the
  // client withdrew its notifications or its close waits for this thread.
  while (receiveCallsEnded_ <= started && !TAsyncReceiveThread::CurrentGivesWay()) {
    {
      std::lock_guard delivery(deliveryLock_);
      if (withdrawn_) break;
    }
    receiveCallEnded_.wait_for(guard, std::chrono::milliseconds(50));
  }
}

void TScSSLClient::FireAsyncReceive() {
  {
    std::lock_guard guard(receiveCallsLock_);
    ++receiveCallsStarted_;
  }
  // A handler that raised ended the connection: a notification queued before is not delivered.
  if (socket_ == nullptr || !socket_->HandlerFailed()) {
    try {
      RunHandler(this, onAsyncReceive_, this);
    } catch (...) {
      WithHandledFailure([this](const Exception& failure) { ReceiveHandlerFailed(failure); });
    }
  }
  {
    std::lock_guard guard(receiveCallsLock_);
    ++receiveCallsEnded_;
  }
  receiveCallEnded_.notify_all();
}

void TScSSLClient::ReceiveHandlerFailed(const Exception& failure) {
  // As a failed read: the connection ends with the failure (AfterDisconnect), which a read past the
  // last byte and the next write raise and OnAsyncError reports, once per connection.
  if (socket_) socket_->EndWithFailure(failure);
  DoAsyncFailure(failure);
}

void TScSSLClient::DoAsyncFailure(const Exception& failure) {
  {
    std::lock_guard guard(asyncErrorLock_);
    if (asyncErrorReported_) return;
    asyncErrorReported_ = true;
    asyncError_ = CloneException(&failure);
  }
  if (OnAsyncError) Deliver(MakeMethod<&TScSSLClient::FireAsyncError>(this));
}

void TScSSLClient::FireAsyncError() {
  std::exception_ptr error;
  {
    std::lock_guard guard(asyncErrorLock_);
    error = asyncError_;
  }
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& failure) {
    RunHandler(this, OnAsyncError, this, failure);
  }
}

}  // namespace zbx::secure
