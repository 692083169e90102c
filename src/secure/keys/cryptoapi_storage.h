#pragma once
// TScCryptoAPIStorage: a storage over the system certificate stores of the platform's store
// layer (folders per location and store, registry-key folders, store files, memory) and its
// key containers. Users and revocation lists are not kept.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "secure/keys/cert_store_backend.h"
#include "secure/keys/storage.h"

namespace zbx::secure {

enum TScCertProviderType : uint8_t { ptMemory, ptFile, ptRegistry, ptSystem, ptSystemRegistry, ptPhysical };
enum TScCertLocation : uint8_t {
  clCurrentUser,
  clCurrentUserGroupPolicy,
  clLocalMachine,
  clLocalMachineEnterprise,
  clLocalMachineGroupPolicy,
  clCurrentService,
  clServices,
  clUsers,
};

inline constexpr const char* SystemStoreNames[] = {"MY", "Root", "Trust", "CA"};

class TScCryptoAPIStorage : public TScStorage {
public:
  static const TClassInfo ClassInfo;

  TScCryptoAPIStorage();
  ~TScCryptoAPIStorage() override;
  const TClassInfo& ClassType() const override { return ClassInfo; }

  const std::string& GetProviderName() const { return providerName_; }
  // An empty name gives provider type 1; a name no provider has raises seCannotFindProviderName
  // and keeps the old one.
  void SetProviderName(const std::string& value);
  TScCertProviderType GetCertProviderType() const { return certProviderType_; }
  void SetCertProviderType(TScCertProviderType value);
  TScCertLocation GetCertLocation() const { return certLocation_; }
  void SetCertLocation(TScCertLocation value);
  const std::string& GetCertStoreName() const { return certStoreName_; }
  void SetCertStoreName(const std::string& value);
  uint32_t GetCryptProviderType() const { return cryptProviderType_; }

  // Copies ReadOnly (as it is, without invalidating) and the four settings through their setters.
  void AssignTo(TScCryptoAPIStorage& dest) const;

  // Closes the store; the next use opens it with the current settings.
  void Invalidate() override;
  // Writes a store file back whole, cut to its new length.
  void Flush() override;
  // Deletes the key items and then the store itself.
  void DeleteStorage() override;

  Ref<TScUserList> UserList() override;
  Ref<TScCRLList> CRLList() override;

protected:
  void LoadItem(TScStorageItem& item) override;
  void SaveItem(TScStorageItem& item) override;
  // A key new to its list gets a container of its own: seObjectAlreadyExists when one of the name's
  // identity is there (another storage object or process added it). A certificate is always added
  // (SaveItem): another certificate listed under a name of its name's identity refuses it.
  void SaveNewItem(TScStorageItem& item) override;
  void DeleteItem(TScStorageItem& item) override;
  void RenameItem(TScStorageItem& item, const std::string& newName, bool mustExist) override;
  void GetNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) override;

private:
  TCertStoreBackend& Store();
  void CloseStore();
  std::string ContainerProvider() const;
  void StoreItem(TScStorageItem& item, bool mustBeNew);
  // The certificates of the store with their item names, unique by identity within the listing
  // (the friendly name or subject text; a later certificate of a name taken gets its SHA-1
  // thumbprint added); empty names for bytes that are no certificate.
  std::vector<std::pair<std::string, TStoredCertificate>> ListCertificates();

  std::string providerName_;
  TScCertProviderType certProviderType_ = ptSystem;
  TScCertLocation certLocation_ = clCurrentUser;
  std::string certStoreName_ = "MY";
  uint32_t cryptProviderType_ = 1;
  std::unique_ptr<TCertStoreBackend> store_;
  // The last listing, which loads by name use until the store changes or closes.
  std::vector<std::pair<std::string, TStoredCertificate>> listing_;
};

}  // namespace zbx::secure
