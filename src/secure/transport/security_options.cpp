// TScSecurityOptions: defaults and assignment of a TLS connection's settings.
#include "secure/transport/security_options.h"

#include "secure/keys/certificate.h"

namespace zbx::secure {

// The class record that ClassType returns; ClassName reads its Name.
const TClassInfo TScSecurityOptions::ClassInfo = {"TScSecurityOptions", nullptr};

int32_t TScSecurityOptions::TicketsToIssue() const {
  // Tickets are sealed with this server's own keys when OnGetSessionTicketKeys supplies them and
  // no OnEncryptSessionTicket takes over the sealing.
  const bool sealedWithOwnKeys = OnGetSessionTicketKeys && !OnEncryptSessionTicket;
  // Such a ticket can come back in only through OnFindSessionTicketKey, or through
  // OnDecryptSessionTicket, which replaces the opening altogether.
  const bool openedWithOwnKeys = OnFindSessionTicketKey || OnDecryptSessionTicket;
  // With only OnGetSessionTicketKeys set, sealed is true and opened false, so 0 tickets go out.
  // Adding OnFindSessionTicketKey gives TicketCount. With no ticket handlers at all, sealed is
  // false and TicketCount is returned.
  return sealedWithOwnKeys && !openedWithOwnKeys ? 0 : TicketCount;
}

void TScSecurityOptions::HoldCACertificate(Ref<TScStorageItem> certificate) {
  // An item that is not a TScCertificate, or a null reference, leaves CACertificate null.
  CACertificate = dynamic_cast<TScCertificate*>(certificate.Get());
  // The counted reference is kept only when the cast succeeded, so a non-certificate item is
  // released rather than held beside a null pointer.
  heldCACertificate_ = CACertificate != nullptr ? std::move(certificate) : Ref<TScStorageItem>();
}

void TScSecurityOptions::AssignTo(TPersistent& dest) const {
  auto* typed = dynamic_cast<IClassTyped*>(&dest);
  // The class-name check decides first. Anything that does not report this class, or one named as
  // inheriting from it, goes to the base assignment.
  if (!InheritsFromClassName(typed, "TScSecurityOptions")) return TPersistent::AssignTo(dest);
  auto* target = dynamic_cast<TScSecurityOptions*>(&dest);
  // The name check alone is not enough: the fields are written only when the object really is a
  // TScSecurityOptions.
  if (!target) return TPersistent::AssignTo(dest);
  // Assigning an object onto itself changes nothing, so it returns before any field is touched.
  if (target == this) return;
  // The suites go through the setter, which takes its own copy of the vector.
  target->SetCipherSuites(CipherSuites);
  target->Compression = Compression;
  target->Protocols = Protocols;
  target->Entity = Entity;
  target->OnSelectCertificates = OnSelectCertificates;
  target->OnServerCertificateValidation = OnServerCertificateValidation;
  target->OnCertificateChecked = OnCertificateChecked;
  target->OnObtainCRL = OnObtainCRL;
  target->OnNeedCertificateValidation = OnNeedCertificateValidation;
  // The raw CA pointer and its counted holder travel together, so the copy keeps the same
  // certificate alive as the source does.
  target->CACertificate = CACertificate;
  target->heldCACertificate_ = heldCACertificate_;
  // Storage, hello extension lists, session and issuer list are pointers: both objects now share
  // them.
  target->TrustedStorage = TrustedStorage;
  target->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  target->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  target->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  target->TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  target->TrustServerCertificate = TrustServerCertificate;
  target->ExpectedHostName = ExpectedHostName;
  target->OrderCertificateChain = OrderCertificateChain;
  target->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  target->DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  target->KeepOpenOnDestroy = KeepOpenOnDestroy;
  target->AsyncReceive = AsyncReceive;
  target->StartAsyncReceive = StartAsyncReceive;
  target->MinDHKeySize = MinDHKeySize;
  target->UseClientInitiatedRenegotiation = UseClientInitiatedRenegotiation;
  target->Timeout = Timeout;
  target->ExtendedMasterSecretMode = ExtendedMasterSecretMode;
  target->ClientHelloExtensions = ClientHelloExtensions;
  target->ServerHelloExtensions = ServerHelloExtensions;
  target->SessionToResume = SessionToResume;
  target->AllowRenegotiation = AllowRenegotiation;
  target->RecordSizeLimit = RecordSizeLimit;
  target->AcceptableIssuers = AcceptableIssuers;
  target->RequestClientCertificate = RequestClientCertificate;
  target->TicketLifetime = TicketLifetime;
  target->TicketCount = TicketCount;
  target->AllowedGroups = AllowedGroups;
  // The handlers are std::function copies; whatever state a handler captures is reached from both
  // objects.
  target->OnClientHello = OnClientHello;
  target->OnEncryptSessionTicket = OnEncryptSessionTicket;
  target->OnDecryptSessionTicket = OnDecryptSessionTicket;
  target->OnGetSessionTicketKeys = OnGetSessionTicketKeys;
  target->OnFindSessionTicketKey = OnFindSessionTicketKey;
}

}  // namespace zbx::secure
