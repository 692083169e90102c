// The code of ssl_client_options.h.
#include "secure/transport/ssl_client_options.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <typeinfo>

#include "secure/base/sc_error.h"
#include "secure/keys/storage.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"

namespace zbx::secure {

// The list is built once, on the first call, and handed out by reference. Its order is the order
// in which the client prefers the suites, and IsDefaultCipherSuites compares against this same
// order.
const std::vector<TScSSLCipherAlgorithm>& DefaultClientCipherSuites() {
  static const std::vector<TScSSLCipherAlgorithm> suites = {
      caAES_256_GCM_SHA384,
      caAES_128_GCM_SHA256,
      caCHACHA20_POLY1305_SHA256,
      caECDHE_RSA_AES_256_GCM_SHA384,
      caECDHE_RSA_AES_128_GCM_SHA256,
      caECDHE_RSA_CHACHA20_POLY1305_SHA256,
      caECDHE_ECDSA_AES_256_GCM_SHA384,
      caECDHE_ECDSA_AES_128_GCM_SHA256,
      caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
      caDHE_RSA_AES_256_GCM_SHA384,
      caDHE_RSA_AES_128_GCM_SHA256,
      caECDHE_RSA_AES_256_CBC_SHA,
      caECDHE_RSA_AES_128_CBC_SHA,
      caECDHE_RSA_AES_256_CBC_SHA384,
      caECDHE_RSA_AES_128_CBC_SHA256,
      caECDHE_ECDSA_AES_256_CBC_SHA,
      caECDHE_ECDSA_AES_128_CBC_SHA,
      caECDHE_ECDSA_AES_256_CBC_SHA384,
      caECDHE_ECDSA_AES_128_CBC_SHA256,
      caDHE_RSA_AES_256_CBC_SHA,
      caDHE_RSA_AES_128_CBC_SHA,
      caDHE_RSA_AES_256_CBC_SHA256,
      caDHE_RSA_AES_128_CBC_SHA256,
      caRSA_AES_256_GCM_SHA384,
      caRSA_AES_128_GCM_SHA256,
      caRSA_AES_256_CBC_SHA,
      caRSA_AES_128_CBC_SHA,
      caRSA_AES_256_CBC_SHA256,
      caRSA_AES_128_CBC_SHA256,
  };
  return suites;
}

void SetDefaultCipherSuites(TScSSLCipherSuites& suites) {
  // The list is cleared first, so the result is exactly the defaults rather than the defaults
  // added after suites already present.
  suites.Clear();
  for (TScSSLCipherAlgorithm suite : DefaultClientCipherSuites()) suites.AddSuite(suite);
}

bool IsDefaultCipherSuites(const TScSSLCipherSuites& suites) {
  // Vector equality checks count, contents and order, so the defaults in another order do not
  // count as default.
  return suites.GetCipherAlgorithms() == DefaultClientCipherSuites();
}

TScSSLClientOptions::TScSSLClientOptions() { SetDefaultCipherSuites(CipherSuites); }

// Withdrawing the free notification here keeps the storage's destructor from later calling a
// callback that captures this freed object.
TScSSLClientOptions::~TScSSLClientOptions() { SetStorage(nullptr); }

void TScSSLClientOptions::SetStorage(TScStorage* storage) {
  // This skips the call only when nothing changes. After a free, storage_ is null and the flag is
  // set, so SetStorage(nullptr) does not return early: it goes on and clears StorageFreed.
  if (storage == storage_.load() && !storageFreed_) return;
  // The storage read and left in one step against its destructor, which may run on another thread.
  TScStorage::RemoveFreeNotification(storage_, this);
  storageFreed_ = false;
  storage_ = storage;
  if (storage != nullptr)
    storage->AddFreeNotification(this, [this](TScStorage* freed) {
      // A notification for a storage this object no longer holds is ignored, for example one that
      // was replaced in the meantime.
      if (storage_.load() != freed) return;
      // Flagged before it is forgotten: whoever sees no storage sees the flag too.
      storageFreed_ = true;
      storage_ = nullptr;
      if (onStorageFreed_) onStorageFreed_();
    });
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
  // The size check must come first, because this form of std::equal reads as many characters of b
  // as a has. Casting to unsigned char keeps tolower defined for bytes above 127. For example,
  // "Host.Example" and "host.example" match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The extension's type and data as a client writes them, from a copy (a write may fill values in).
TBytes ExtensionBytes(const TTLSHelloExtension& extension) {
  // The write goes to a client-side copy, so values it fills in never reach the compared
  // extension. The bytes are the 16-bit type followed by the data, taken from Start to Finish.
  std::unique_ptr<TTLSHelloExtension> copy = extension.CreateSame();
  copy->Assign(extension);
  copy->ServerSide = false;
  THandshakeMessage message;
  message.WriteInt16(copy->GetExtensionType());
  copy->WriteData(message);
  return TBytes(message.Bytes() + message.Start, message.Bytes() + message.Finish);
}

bool SameExtension(const TTLSHelloExtension& a, const TTLSHelloExtension& b) {
  // Matching dynamic types are checked first; this is what makes the static_casts below valid.
  if (typeid(a) != typeid(b)) return false;
  // A GREASE extension's value is drawn anew for each copy: any two say the same.
  if (dynamic_cast<const TTLSGreaseExtension*>(&a)) return true;
  if (a.GetExtensionType() != b.GetExtensionType()) return false;
  // A key share's keys are made anew for every connection: its groups are the setting.
  if (const auto* x = dynamic_cast<const TTLSKeyShareExtension*>(&a)) {
    const auto& y = static_cast<const TTLSKeyShareExtension&>(b);
    // Only the group list and the two settings decide. Two key shares with the same groups but
    // different fresh keys therefore compare equal.
    if (x->GetEntryCount() != y.GetEntryCount() || x->GreaseIndex != y.GreaseIndex ||
        x->RetryRequest != y.RetryRequest)
      return false;
    for (int32_t i = 0; i < x->GetEntryCount(); ++i)
      if (x->GetGroup(i) != y.GetGroup(i)) return false;
    return true;
  }
  // A pre-shared key's identities carry their age, which the clock changes: the tickets decide.
  if (const auto* x = dynamic_cast<const TTLSPreSharedKeyExtension*>(&a)) {
    const auto& y = static_cast<const TTLSPreSharedKeyExtension&>(b);
    if (x->IdentityCount() != y.IdentityCount() || x->SelectedIdentity != y.SelectedIdentity ||
        x->BinderHashAlgorithm != y.BinderHashAlgorithm)
      return false;
    for (int32_t i = 0; i < x->IdentityCount(); ++i)
      if (x->GetIdentity(i)->Ticket != y.GetIdentity(i)->Ticket) return false;
    return true;
  }
  // One that cannot be written fails every handshake: shared with none.
  try {
    // Every other extension type is compared by its written bytes. If writing throws, the pair is
    // unequal even when an extension is compared with itself.
    return ExtensionBytes(a) == ExtensionBytes(b);
  } catch (const std::exception&) {
    return false;
  }
}

// The same extensions in the same order.
bool SameExtensions(const TTLSHelloExtensions& a, const TTLSHelloExtensions& b) {
  // Position matters: the same extensions in a different order make the settings differ.
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i)
    if (!SameExtension(*a.Items(i), *b.Items(i))) return false;
  return true;
}

}  // namespace

bool TScSSLClientOptions::SameSettings(const TScSSLClientOptions& o) const {
  // The storage is compared by pointer, and a freed storage on either side makes the result false.
  // Even two options whose storages were both freed, and so are both null, differ.
  return CipherSuites.GetCipherAlgorithms() == o.CipherSuites.GetCipherAlgorithms() && Protocols == o.Protocols &&
         !storageFreed_ && !o.storageFreed_ && storage_.load() == o.storage_.load() &&
         ClientCertificateName == o.ClientCertificateName && CACertificateName == o.CACertificateName &&
         AllowLoadCRLByHttp == o.AllowLoadCRLByHttp &&
         DisableCRLValidation == o.DisableCRLValidation &&
         IgnoreServerCertificateConstraints == o.IgnoreServerCertificateConstraints &&
         IgnoreServerCertificateInsecurity == o.IgnoreServerCertificateInsecurity &&
         IgnoreServerCertificateValidity == o.IgnoreServerCertificateValidity &&
         TrustSelfSignedCertificate == o.TrustSelfSignedCertificate &&
         TrustServerCertificate == o.TrustServerCertificate && TrustStorageCertificates == o.TrustStorageCertificates &&
         UseClientInitiatedRenegotiation == o.UseClientInitiatedRenegotiation &&
         SameName(ServerNameIndication, o.ServerNameIndication) &&
         UseSecureSessionResumption == o.UseSecureSessionResumption &&
         DisableInsertEmptyFragment == o.DisableInsertEmptyFragment &&
         SameExtensions(ClientHelloExtensions, o.ClientHelloExtensions);
}

void TScSSLClientOptions::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TScSSLClientOptions*>(&dest);
  // A target that is not a TScSSLClientOptions falls back to the base class. Assigning an object
  // to itself is a no-op.
  if (target == nullptr) return TPersistent::AssignTo(dest);
  if (target == this) return;
  target->CipherSuites.Assign(CipherSuites);
  target->Protocols = Protocols;
  // SetStorage registers the target for the storage's free notification and clears its flag. The
  // next line must come after it to restore the flag: a source with a freed storage (null, flag
  // set) leaves a target that also shares with none.
  target->SetStorage(storage_);
  target->storageFreed_ = storageFreed_.load();
  target->ClientCertificateName = ClientCertificateName;
  target->CACertificateName = CACertificateName;
  target->AllowLoadCRLByHttp = AllowLoadCRLByHttp;
  target->DisableCRLValidation = DisableCRLValidation;
  target->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  target->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  target->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  target->TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  target->TrustServerCertificate = TrustServerCertificate;
  target->TrustStorageCertificates = TrustStorageCertificates;
  target->UseClientInitiatedRenegotiation = UseClientInitiatedRenegotiation;
  // The handlers are copied even though SameSettings ignores them. onStorageFreed_ is never
  // copied, so each object keeps its own.
  target->OnServerCertificateValidation = OnServerCertificateValidation;
  target->OnObtainCRL = OnObtainCRL;
  target->ServerNameIndication = ServerNameIndication;
  target->UseSecureSessionResumption = UseSecureSessionResumption;
  target->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  // The extension list is copied through its own Assign, after all the scalar settings.
  target->ClientHelloExtensions.Assign(ClientHelloExtensions);
}

}  // namespace zbx::secure
