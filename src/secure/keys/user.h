#pragma once
// TScUser: an SSH server's account kept in a storage: name, password with its SHA-1 hash, an
// optional public key, authentication and permission flags and texts for the application. Its
// content is one binary record in the SSH wire encoding (version 4 written; 1 to 4 read).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "access/hash_algorithm.h"
#include "secure/base/shared_types.h"
#include "secure/keys/storage_item.h"

namespace zbx::secure {

class TScKey;

// SSHPermissions: bits 0 to 3. Authentications: bit 0 public key (goes with the key), bits 1
// and 2 kept for the application.
constexpr uint8_t kAllSSHPermissions = 0x0F;
constexpr uint8_t kAuthenticationPublicKey = 0x01;
constexpr uint8_t kAllAuthentications = 0x07;

class TScUser : public TScStorageItem {
public:
  static const TClassInfo ClassInfo;

  // All four permissions, no authentications, empty texts.
  explicit TScUser(TScStorageList* list);
  // Frees the key, detaches the user and wipes the password and its hash.
  ~TScUser() override;

  const TScStorageItemClass& GetClass() const override;
  // A user of exactly the same name (letter case counts); the content is not compared.
  bool IsEqual(const TScStorageItem* item) const override;
  // A different name renames the item, marks it ready and saves it.
  void SetItemName(const std::string& name) override;

  const std::string& GetTextField1() const { return textField1_; }
  void SetTextField1(std::string value) { textField1_ = std::move(value); }
  const std::string& GetTextField2() const { return textField2_; }
  void SetTextField2(std::string value) { textField2_ = std::move(value); }
  const std::string& GetExtData() const { return extData_; }
  void SetExtData(std::string value) { extData_ = std::move(value); }
  uint8_t GetSSHPermissions() const { return sshPermissions_; }
  void SetSSHPermissions(uint8_t value) { sshPermissions_ = value & kAllSSHPermissions; }
  uint8_t GetAuthentications() const { return authentications_; }
  // Makes or frees the key to match bit 0.
  void SetAuthentications(uint8_t value);

  const std::string& GetPassword() const { return password_; }
  // A different value wipes the old password and hash, takes the new one with its hash and saves.
  void SetPassword(const std::string& value);
  // Lower-case hexadecimal SHA-1 of the password's bytes; empty for an empty password.
  const std::string& GetPasswordHash() const { return passwordHash_; }
  static std::string HashPassword(std::string_view password);

  // Present exactly while bit 0 of the authentications is set; saving it saves the user.
  TScKey* GetKey() const { return key_.get(); }
  void UpdateKeyObject();

  // Key blob: kind (1, or 11 for a PKCS #8 elliptic-curve private key), private flag, blob.
  TBytes GetKeyData() const;
  void SetKeyData(const TBytes& data);

  // The record; the password is left out when the user's list belongs to a storage that does
  // not store user passwords, or when storePassword is false.
  TBytes SaveToBytes() const;
  TBytes SaveToBytes(bool storePassword) const;
  // A record whose name is not the user's by platform::NameIdentity (the same name, or another
  // spelling of it a copy or a rename gave the user's file) raises seWrongDataFormat: a user's file
  // copied under another user's name does not load as that user.
  void LoadFromBytes(const TBytes& data);
  // The record with its name replaced by newName, the rest as it was; a record that is not
  // oldName's (by identity, as LoadFromBytes) raises seWrongDataFormat.
  static TBytes RecordRenamed(std::span<const uint8_t> record, std::string_view oldName, std::string_view newName);

protected:
  void InternalAssign(const TScStorageItem& source) override;

private:
  void WipePassword();

  std::string textField1_;
  std::string textField2_;
  std::string extData_;
  uint8_t sshPermissions_ = kAllSSHPermissions;
  uint8_t authentications_ = 0;
  std::string password_;
  std::string passwordHash_;
  std::unique_ptr<TScKey> key_;
};

// Start-up step: the user class of the storage lists.
void InitUserClass();
void FiniUserClass();

}  // namespace zbx::secure
