// The storage over the system certificate stores and key containers.
#include "secure/keys/cryptoapi_storage.h"

#include <set>
#include <sstream>

#include "platform/cert_store.h"
#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/key_containers.h"
#include "platform/name_identity.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/cert_store_backend.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/keys/key_utils.h"
#include "secure/keys/startup_folder.h"

namespace zbx::secure {
namespace {

constexpr std::string_view kContainerPrefix = "QZ_";

[[noreturn]] void InvalidSetting(const char* what, int value) {
  throw Exception("Internal error in TScCryptoAPIStorage.Init.\r\nInvalid " + std::string(what) + ": " +
                  std::to_string(value));
}

platform::CertStoreLocation LayerLocation(TScCertLocation location) {
  if (location > clUsers) InvalidSetting("CertLocation", location);
  return static_cast<platform::CertStoreLocation>(location);
}

std::string Backslashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

const char* RegistryHive(TScCertLocation location) {
  switch (location) {
    case clCurrentUser: return "HKCU";
    case clLocalMachine: return "HKLM";
    case clUsers: return "HKU";
    default: return nullptr;
  }
}

// The folder of a registry key, opened when it exists and created when allowed.
std::string RegistryFolder(TScCertLocation location, const std::string& keyPath, bool readOnly) {
  const char* hive = RegistryHive(location);
  if (hive == nullptr) throw EScError(seCannotOpenRegistry);
  std::string folder = platform::JoinPath(platform::JoinPath(platform::CertStoreUserRoot(), "Registry"), hive);
  std::string_view rest = keyPath;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\0') != std::string_view::npos) throw EScError(seCannotOpenRegistry);
    folder = platform::JoinPath(folder, part);
  }
  if (platform::DirectoryExists(folder)) return folder;
  if (readOnly) throw EScError(seCannotOpenRegistry);
  try {
    platform::MakeFolders(folder, 0700);
  } catch (const EOSError&) {
    throw EScError(seCannotOpenRegistry);
  }
  return folder;
}

std::string ItemNameOf(TScCertificate& certificate, const TStoredCertificate& stored) {
  return stored.friendlyName.empty() ? certificate.GetSubjectNameText() : stored.friendlyName;
}

// The certificates with their item names, unique by identity (platform::NameIdentity) within the
// listing: the friendly name or subject text; a later certificate of a name taken gets its SHA-1
// thumbprint added. Empty names for bytes that are no certificate.
std::vector<std::pair<std::string, TStoredCertificate>> NamedCertificates(std::vector<TStoredCertificate> stored) {
  std::vector<std::pair<std::string, TStoredCertificate>> result;
  std::set<std::string> taken;
  for (TStoredCertificate& one : stored) {
    TScCertificate certificate(nullptr);
    std::string name;
    try {
      certificate.SetRawData(nullptr, nullptr, one.der);
      name = ItemNameOf(certificate, one);
      // Each certificate is an item of its own, so that every one of a name (two roots of a key
      // rollover, a renewed intermediate) is found and loaded: the first keeps the name, a later
      // one is named after its SHA-1 thumbprint too.
      std::string unique = name;
      for (size_t copy = 1; !taken.insert(platform::NameIdentity(unique)).second; ++copy) {
        TBytes thumbprint;
        certificate.GetFingerprint(shSHA1, thumbprint);
        unique = name + " (" + BytesToHex(thumbprint) + (copy > 1 ? " " + std::to_string(copy) : "") + ")";
      }
      name = std::move(unique);
    } catch (const EScError&) {
      // bytes that are no certificate are not listed
    }
    result.emplace_back(std::move(name), std::move(one));
  }
  return result;
}

// The check of a change that gives a certificate the item name `name`: another certificate of the
// store (one of other bytes than own) listed under a name of its identity refuses it.
TCertStoreCheck NameFreeCheck(const std::string& name, std::vector<uint8_t> own) {
  return [name, own = std::move(own)](const std::vector<TStoredCertificate>& present) {
    const std::string identity = platform::NameIdentity(name);
    for (const auto& [listed, stored] : NamedCertificates(present))
      if (stored.der != own && !listed.empty() && platform::NameIdentity(listed) == identity)
        throw EScError::CreateFmt(seObjectAlreadyExists, {name});
  };
}

// The containers of the key item `name`: "QZ_" and a name of its identity, holding a key, in name
// order (more than one only where another program made them).
std::vector<std::string> ContainersOf(const platform::KeyContainers& containers, const std::string& name) {
  const std::string identity = platform::NameIdentity(name);
  std::vector<std::string> found;
  for (const std::string& container : containers.Names())
    if (container.size() > kContainerPrefix.size() && container.starts_with(kContainerPrefix) &&
        platform::NameIdentity(std::string_view(container).substr(kContainerPrefix.size())) == identity &&
        containers.HoldsKey(container))
      found.push_back(container);
  return found;
}

// The key item's container: the first of ContainersOf, else the one of the name as given.
std::string ContainerOf(const platform::KeyContainers& containers, const std::string& name) {
  const std::vector<std::string> found = ContainersOf(containers, name);
  return found.empty() ? std::string(kContainerPrefix) + name : found.front();
}

// The private key in the file beside a certificate's, when it is an unencrypted RSA or DSA key
// whose public part is the certificate's: the certificate's key takes it over.
void AttachPrivateKey(TScCertificate& certificate, const std::string& keyPath) {
  if (keyPath.empty() || !platform::FileExists(keyPath)) return;
  try {
    const std::vector<uint8_t> content = platform::LoadFile(keyPath);
    std::istringstream stream(std::string(content.begin(), content.end()));
    TScKey candidate(nullptr);
    candidate.ImportFrom(stream, "");
    if (candidate.GetAlgorithm() == pkEC || !candidate.GetIsPrivate()) return;
    TScKey* key = certificate.GetKey();
    if (!candidate.IsEqual(key)) return;
    TBytes blob;
    TScKeyUtils::ExportToCryptoAPIBlob(candidate, blob);
    TScKeyUtils::ImportKey(*key, blob, 3, candidate.GetAlgorithm(), false);
  } catch (const std::exception&) {
    // an unreadable, encrypted or other key leaves the public key alone
  }
}

// Drops the private part of a key read from a container that keeps it.
void KeepPublicPart(TScKey& key) {
  if (!key.GetIsPrivate()) return;
  const TScItemLoading loading(key);
  if (key.GetAlgorithm() == pkRSA) {
    TScRSAKeyData data;
    data.E = TBigInteger::CreateCopy(*key.RSAData().E);
    data.N = TBigInteger::CreateCopy(*key.RSAData().N);
    key.SetRSAData(std::move(data));
  } else if (key.GetAlgorithm() == pkDSA) {
    const TScDSAKeyData& dsa = key.DSAData();
    TScDSAKeyData data;
    data.P = TBigInteger::CreateCopy(*dsa.P);
    data.Q = TBigInteger::CreateCopy(*dsa.Q);
    data.G = TBigInteger::CreateCopy(*dsa.G);
    data.Y = TBigInteger::CreateCopy(*dsa.Y);
    key.SetDSAData(std::move(data));
  }
}

}  // namespace

const TClassInfo TScCryptoAPIStorage::ClassInfo{"TScCryptoAPIStorage", &TScStorage::ClassInfo};

TScCryptoAPIStorage::TScCryptoAPIStorage() = default;

TScCryptoAPIStorage::~TScCryptoAPIStorage() {
  std::lock_guard guard(GetLock());
  store_.reset();
}

void TScCryptoAPIStorage::SetProviderName(const std::string& value) {
  if (value == providerName_) return;
  Invalidate();
  uint32_t type = 1;
  if (!value.empty()) {
    bool found = false;
    for (const platform::CryptProvider& provider : platform::InstalledCryptProviders())
      if (value == provider.name) {
        type = provider.type;
        found = true;
        break;
      }
    if (!found) throw EScError(seCannotFindProviderName);
  }
  std::lock_guard guard(GetLock());
  providerName_ = value;
  cryptProviderType_ = type;
}

void TScCryptoAPIStorage::SetCertProviderType(TScCertProviderType value) {
  if (value == certProviderType_) return;
  {
    std::lock_guard guard(GetLock());
    certProviderType_ = value;
  }
  Invalidate();
}

void TScCryptoAPIStorage::SetCertLocation(TScCertLocation value) {
  if (value == certLocation_) return;
  {
    std::lock_guard guard(GetLock());
    certLocation_ = value;
  }
  Invalidate();
}

void TScCryptoAPIStorage::SetCertStoreName(const std::string& value) {
  if (value == certStoreName_) return;
  {
    std::lock_guard guard(GetLock());
    certStoreName_ = value;
  }
  Invalidate();
}

void TScCryptoAPIStorage::AssignTo(TScCryptoAPIStorage& dest) const {
  dest.SetReadOnlyField(GetReadOnly());
  dest.SetProviderName(providerName_);
  dest.SetCertProviderType(certProviderType_);
  dest.SetCertLocation(certLocation_);
  dest.SetCertStoreName(certStoreName_);
}

void TScCryptoAPIStorage::Invalidate() {
  TScStorage::Invalidate();
  CloseStore();
}

void TScCryptoAPIStorage::CloseStore() {
  std::unique_ptr<TCertStoreBackend> closing;
  {
    std::lock_guard guard(GetLock());
    closing = std::move(store_);
    listing_.clear();
  }
}

std::vector<std::pair<std::string, TStoredCertificate>> TScCryptoAPIStorage::ListCertificates() {
  return NamedCertificates(Store().List());
}

TCertStoreBackend& TScCryptoAPIStorage::Store() {
  std::lock_guard guard(GetLock());
  if (store_) return *store_;
  const bool readOnly = GetReadOnly();
  if (certStoreName_.empty() && certProviderType_ != ptMemory) throw EScError(seEmptyStorageName);
  switch (certProviderType_) {
    case ptMemory: store_ = NewMemoryCertStore(); break;
    case ptFile: {
      std::string path = Backslashes(certStoreName_);
      if (path[0] == '.') path = GetStartupFolder() + "/" + path;
      store_ = NewFileCertStore(path, readOnly);
      break;
    }
    case ptRegistry:
      store_ = NewFolderCertStore(platform::CertStoreFolder(RegistryFolder(certLocation_, certStoreName_, readOnly), readOnly));
      break;
    case ptSystem:
    case ptSystemRegistry:
    case ptPhysical: {
      std::string name = certStoreName_;
      constexpr std::string_view kPhysical = "\\.Default";
      if (certProviderType_ == ptPhysical && name.size() > kPhysical.size() &&
          platform::CertStoreFolder::SameName(name.substr(name.size() - kPhysical.size()), kPhysical))
        name.resize(name.size() - kPhysical.size());
      store_ = NewFolderCertStore(platform::CertStoreFolder(LayerLocation(certLocation_), name, readOnly));
      break;
    }
    default: InvalidSetting("CertProviderType", certProviderType_);
  }
  return *store_;
}

std::string TScCryptoAPIStorage::ContainerProvider() const { return providerName_; }

Ref<TScUserList> TScCryptoAPIStorage::UserList() { throw EScError(seCryptoAPIStorageNotSupportUsers); }

Ref<TScCRLList> TScCryptoAPIStorage::CRLList() { throw EScError(seCryptoAPIStorageNotSupportCRLs); }

void TScCryptoAPIStorage::GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) {
  std::lock_guard guard(GetLock());
  if (&itemClass.GetClassInfo() == &TScKey::ClassInfo) {
    platform::KeyContainers containers(ContainerProvider());
    if (!GetReadOnly()) containers.RemoveDeadWritersFiles();
    // Containers of one identity are one item, under the first name (the container ContainerOf finds);
    // a container without a key is none.
    std::set<std::string> identities;
    for (const std::string& name : containers.Names())
      if (name.size() > kContainerPrefix.size() && name.starts_with(kContainerPrefix) && containers.HoldsKey(name) &&
          identities.insert(platform::NameIdentity(std::string_view(name).substr(kContainerPrefix.size()))).second)
        names.push_back(name.substr(kContainerPrefix.size()));
    return;
  }
  if (&itemClass.GetClassInfo() != &TScCertificate::ClassInfo) throw EScError(seNotOverriddenMethod);
  listing_ = ListCertificates();
  for (const auto& [name, stored] : listing_)
    if (!name.empty()) names.push_back(name);
}

void TScCryptoAPIStorage::LoadItem(TScStorageItem& item) {
  std::lock_guard guard(GetLock());
  if (auto* key = dynamic_cast<TScKey*>(&item)) {
    platform::KeyContainers containers(ContainerProvider());
    const std::string container = ContainerOf(containers, item.GetItemName());
    // The key and its marker read in one step: another process may change the key's kind meanwhile.
    platform::ContainerKey stored = containers.ReadContainerKey(container);
    platform::SecureWipeOnExit wipeBlob(stored.blob);
    // A load writes nothing back. A key that may not leave its container gives its public part.
    const TScItemLoading loading(*key);
    TScKeyUtils::ImportKey(*key, stored.blob, 3, pkRSA, false);
    if (!stored.exportable) KeepPublicPart(*key);
    return;
  }
  auto* certificate = dynamic_cast<TScCertificate*>(&item);
  if (certificate == nullptr) throw EScError(seNotOverriddenMethod);
  const std::string name = item.GetItemName();
  if (name.empty()) throw EScError(seNullName);
  // The last listing first; a name it lacks may be new in the store.
  const std::string identity = platform::NameIdentity(name);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) listing_ = ListCertificates();
    for (const auto& [listedName, stored] : listing_) {
      if (listedName.empty() || platform::NameIdentity(listedName) != identity) continue;
      certificate->SetRawData(nullptr, nullptr, stored.der);
      AttachPrivateKey(*certificate, stored.keyPath);
      return;
    }
  }
  certificate->SetRawData(nullptr, nullptr, {});
}

void TScCryptoAPIStorage::SaveItem(TScStorageItem& item) { StoreItem(item, false); }

void TScCryptoAPIStorage::SaveNewItem(TScStorageItem& item) { StoreItem(item, true); }

void TScCryptoAPIStorage::StoreItem(TScStorageItem& item, bool mustBeNew) {
  std::lock_guard guard(GetLock());
  listing_.clear();
  if (auto* key = dynamic_cast<TScKey*>(&item)) {
    TBytes blob;
    TScKeyUtils::ExportToCryptoAPIBlob(*key, blob);
    platform::SecureWipeOnExit wipeBlob(blob);
    // The containers as they are under their lock decide whether the name is taken.
    platform::KeyContainers containers(ContainerProvider());
    containers.Lock();
    const std::vector<std::string> held = ContainersOf(containers, item.GetItemName());
    if (mustBeNew && !held.empty()) throw EScError::CreateFmt(seObjectAlreadyExists, {item.GetItemName()});
    containers.WriteKey(held.empty() ? std::string(kContainerPrefix) + item.GetItemName() : held.front(),
                        key->GetAlgorithm() == pkDSA ? platform::KeySpec::Signature : platform::KeySpec::Exchange, blob);
    return;
  }
  auto* certificate = dynamic_cast<TScCertificate*>(&item);
  if (certificate == nullptr) throw EScError(seNotOverriddenMethod);
  // The trusted form, so that trust settings are kept.
  const std::vector<uint8_t> der = certificate->GetTrustedForm();
  if (der.empty()) throw EScError(seNonCertificate);
  TBytes thumbprint;
  certificate->GetFingerprint(shSHA1, thumbprint);
  Store().Add(der, item.GetItemName(), BytesToHex(thumbprint), NameFreeCheck(item.GetItemName(), der));
}

void TScCryptoAPIStorage::DeleteItem(TScStorageItem& item) {
  std::lock_guard guard(GetLock());
  listing_.clear();
  if (dynamic_cast<TScKey*>(&item) != nullptr) {
    platform::KeyContainers containers(ContainerProvider());
    containers.Lock();
    containers.Delete(ContainerOf(containers, item.GetItemName()));
    return;
  }
  auto* certificate = dynamic_cast<TScCertificate*>(&item);
  if (certificate == nullptr) throw EScError(seNotOverriddenMethod);
  if (!certificate->GetReady()) return;
  const std::vector<uint8_t> der = certificate->GetTrustedForm();
  for (const TStoredCertificate& stored : Store().List())
    if (stored.der == der) {
      Store().Remove(stored);
      return;
    }
  throw EScError(seCannotFindCertificate);
}

void TScCryptoAPIStorage::RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) {
  std::lock_guard guard(GetLock());
  listing_.clear();
  if (auto* key = dynamic_cast<TScKey*>(&item)) {
    if (item.GetItemName().empty() || newName.empty()) throw EScError(seNullName);
    try {
      key->CheckReady();
    } catch (const std::exception&) {
      if (mustExist) throw;
      return;
    }
    platform::KeyContainers containers(ContainerProvider());
    containers.Lock();
    const std::string from = ContainerOf(containers, item.GetItemName());
    // Another key of the new name's identity refuses it; the key's own container may take another
    // spelling of its name. The container moves whole, its not-exportable marker with it.
    for (const std::string& other : ContainersOf(containers, newName))
      if (other != from) throw EScError::CreateFmt(seObjectAlreadyExists, {newName});
    const std::string to = std::string(kContainerPrefix) + newName;
    if (to != from) containers.Rename(from, to);
    return;
  }
  auto* certificate = dynamic_cast<TScCertificate*>(&item);
  if (certificate == nullptr) throw EScError(seNotOverriddenMethod);
  if (!certificate->GetReady()) return;
  const std::vector<uint8_t> der = certificate->GetTrustedForm();
  for (const TStoredCertificate& stored : Store().List())
    if (stored.der == der) {
      Store().SetFriendlyName(stored, newName, NameFreeCheck(newName, der));
      return;
    }
}

void TScCryptoAPIStorage::Flush() {
  TScStorage::Flush();
  std::lock_guard guard(GetLock());
  if (store_) store_->Flush();
}

void TScCryptoAPIStorage::DeleteStorage() {
  CheckReadOnly();
  {
    platform::KeyContainers containers(ContainerProvider());
    for (const std::string& name : containers.Names())
      if (name.size() > kContainerPrefix.size() && name.starts_with(kContainerPrefix)) containers.Delete(name);
  }
  Store().Delete();
  Invalidate();
}

}  // namespace zbx::secure
