// TScUser and its record.
#include "secure/keys/user.h"

#include "access/hash_sha1.h"
#include "platform/name_identity.h"
#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/key.h"
#include "secure/keys/ssh_data.h"
#include "secure/keys/ssh_key_parts.h"
#include "secure/keys/storage.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {
namespace {

// The version SaveToBytes writes; LoadFromBytes and RecordRenamed accept 1 to 4.
constexpr uint8_t kRecordVersion = 4;
// First byte of the key blob from GetKeyData: kind 1 for SSH encodings, 11 for an elliptic-curve
// private key in PKCS #8.
constexpr uint8_t kKindDefault = 1;
constexpr uint8_t kKindPKCS8 = 11;
// Tags of the trailing fields; LoadFromBytes matches them ignoring ASCII case.
constexpr std::string_view kPermissionsTag = "SSHPERMS";
constexpr std::string_view kExtDataTag = "EXTDATA";

std::string TextOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Only a to z are folded, so any other byte must match exactly; texts of different lengths never
// match.
bool SameTextIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Wipes a text in place, then empties it.
void WipeText(std::string& text) {
  // Wiped before clearing, so the old characters are overwritten and not only dropped.
  WipeBytes(text);
  text.clear();
}

}  // namespace

const TClassInfo TScUser::ClassInfo{"TScUser", &TScStorageItem::ClassInfo};

TScUser::TScUser(TScStorageList* list) : TScStorageItem(list) {}

TScUser::~TScUser() {
  key_.reset();
  WipePassword();
}

const TScStorageItemClass& TScUser::GetClass() const { return TScStorageItemClassOf<TScUser>::Instance(); }

bool TScUser::IsEqual(const TScStorageItem* item) const {
  auto* other = dynamic_cast<const TScUser*>(item);
  // Only the name decides, compared byte for byte, unlike LoadFromBytes, which compares by
  // NameIdentity.
  return other != nullptr && other->GetItemName() == GetItemName();
}

void TScUser::SetItemName(const std::string& name) {
  if (name == GetItemName()) return;
  // A loaded user of a list moves with its record: the storage's rename writes it under the new
  // name, so a save after it would add nothing but a failure reported for a rename that was done.
  const bool moved = GetReady() && GetOwnerList() != nullptr && !GetItemName().empty();
  TScStorageItem::SetItemName(name);
  // A user that is not ready, has no list, or had no name before is marked loaded and saved under
  // the new name.
  if (moved) return;
  SetLoaded(true);
  SaveToStorage();
}

void TScUser::SetAuthentications(uint8_t value) {
  // Bits above 2 are dropped, so 0xFF becomes 0x07; the key object is then made or freed to match
  // bit 0.
  authentications_ = value & kAllAuthentications;
  UpdateKeyObject();
}

void TScUser::WipePassword() {
  WipeText(password_);
  WipeText(passwordHash_);
}

std::string TScUser::HashPassword(std::string_view password) {
  // An empty password gives an empty hash, not the SHA-1 of no bytes.
  if (password.empty()) return {};
  THash_SHA1 sha1;
  return BytesToHex(
      sha1.ComputeHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(password.data()), password.size())));
}

void TScUser::SetPassword(const std::string& value) {
  // An equal value returns at once, so setting the same password again does not save.
  if (value == password_) return;
  WipePassword();
  password_ = value;
  passwordHash_ = HashPassword(value);
  SaveToStorage();
}

void TScUser::UpdateKeyObject() {
  // The key is made only once and registered with this user as a dependent; clearing bit 0 frees
  // it together with its content.
  if ((authentications_ & kAuthenticationPublicKey) != 0) {
    if (key_ == nullptr) {
      key_ = std::make_unique<TScKey>(nullptr);
      key_->AddDependent(this);
    }
  } else {
    key_.reset();
  }
}

void TScUser::InternalAssign(const TScStorageItem& source) {
  auto* user = dynamic_cast<const TScUser*>(&source);
  if (user == nullptr) throw EScError::CreateFmt(seInvalidObjectClass, {"TScUser", source.ClassName()});
  authentications_ = user->authentications_;
  textField1_ = user->textField1_;
  textField2_ = user->textField2_;
  sshPermissions_ = user->sshPermissions_;
  extData_ = user->extData_;
  // Own secrets are wiped before the source's are copied in.
  WipePassword();
  password_ = user->password_;
  passwordHash_ = user->passwordHash_;
  // The key is made or freed to match the copied flags before its content is copied; when the
  // source has no key, an existing key here keeps its content.
  UpdateKeyObject();
  if (key_ != nullptr && user->key_ != nullptr) key_->Assign(*user->key_);
  // Renamed last, because SetItemName saves when the name differs, so the saved record already
  // holds the copied content.
  SetItemName(user->GetItemName());
}

TBytes TScUser::GetKeyData() const {
  if (key_ == nullptr || !key_->GetReady()) throw EScError(seKeyNotReady);
  uint8_t kind = kKindDefault;
  const bool isPrivate = key_->GetIsPrivate();
  TBytes blob;
  // An EC private key is written as PKCS #8 (kind 11), any other private key as an SSH2 private
  // key with an empty passphrase, and a public key as an SSH public blob (both kind 1).
  if (isPrivate && key_->GetAlgorithm() == pkEC) {
    kind = kKindPKCS8;
    key_->EncodePKCS8(blob);
  } else if (isPrivate) {
    key_->EncodeSSH2PrivateKey(blob, "");
  } else {
    key_->EncodeSSHPublicKey(blob);
  }
  // Two-byte header before the blob: an RSA private key gives {1, 1, blob}, an EC public key {1,
  // 0, blob}.
  TBytes result{kind, static_cast<uint8_t>(isPrivate ? 1 : 0)};
  result.insert(result.end(), blob.begin(), blob.end());
  // The intermediate encoding has been copied into result, so it is wiped.
  WipeBytes(blob);
  return result;
}

void TScUser::SetKeyData(const TBytes& data) {
  // UpdateKeyObject makes a key only when bit 0 is set, so a user without it fails here with
  // seKeyNotReady.
  if (key_ == nullptr) UpdateKeyObject();
  if (key_ == nullptr) throw EScError(seKeyNotReady);
  key_->SetReady(false);
  TSSHDataReader reader(data);
  const uint8_t kind = reader.ReadByte();
  if (kind != kKindDefault && kind != kKindPKCS8) throw EScError(seWrongDataFormat);
  const bool isPrivate = reader.ReadBoolean();
  TBytes blob = reader.ReadAll();
  platform::SecureWipeOnExit wipeBlob(blob);
  // Kind 11 goes to PKCS #8 only with the private flag; kind 11 marked public takes the same
  // public-key path as kind 1.
  if (isPrivate && kind == kKindPKCS8)
    key_->ImportFromBytes(blob, 1, pkEC, false);
  else if (isPrivate)
    key_->ImportSSH2PrivateKey(blob, "");
  else
    key_->ImportSSHPublicKey(blob);
  key_->CheckNotBroken();
}

TBytes TScUser::SaveToBytes() const {
  TScStorageList* list = GetOwnerList();
  // The password is kept when there is no list or storage; only a storage that says not to store
  // passwords drops it.
  return SaveToBytes(list == nullptr || list->GetStorage() == nullptr || list->GetStorage()->GetStoreUserPassword());
}

TBytes TScUser::SaveToBytes(bool storePassword) const {
  TWipingSSHDataStream stream;
  stream.WriteByte(kRecordVersion);
  stream.WriteAString(GetItemName());
  // Bits 0, 1 and 2 are written as three booleans in that order; LoadFromBytes rebuilds the byte
  // from them.
  stream.WriteBoolean((authentications_ & 1) != 0);
  stream.WriteBoolean((authentications_ & 2) != 0);
  stream.WriteBoolean((authentications_ & 4) != 0);
  stream.WriteAString(textField1_);
  stream.WriteAString(textField2_);
  // The hash is written either way, so a record without its password still carries the hash.
  stream.WriteAString(storePassword ? std::string_view(password_) : std::string_view());
  stream.WriteAString(passwordHash_);
  // The key goes in only when bit 0 is set and the key is ready; otherwise a false flag and no
  // blob follow.
  const bool withKey = (authentications_ & kAuthenticationPublicKey) != 0 && key_ != nullptr && key_->GetReady();
  stream.WriteBoolean(withKey);
  if (withKey) {
    TBytes keyData = GetKeyData();
    stream.WriteString(keyData);
    WipeBytes(keyData);
  }
  stream.WriteAString(kPermissionsTag);
  stream.WriteInt32(sshPermissions_);
  stream.WriteAString(kExtDataTag);
  stream.WriteAString(extData_);
  return stream.GetBytes();
}

void TScUser::LoadFromBytes(const TBytes& data) {
  // Unloaded while fields are being replaced; a throw partway leaves the user unloaded.
  SetLoaded(false);
  TSSHDataReader reader(data);
  const uint8_t version = reader.ReadByte();
  if (version < 1 || version > 4) throw EScError(seWrongDataFormat);
  if (platform::NameIdentity(TextOf(reader.ReadString())) != platform::NameIdentity(GetItemName()))
    throw EScError(seWrongDataFormat);
  uint8_t authentications = 0;
  for (int bit = 0; bit < 3; ++bit)
    if (reader.ReadBoolean()) authentications |= static_cast<uint8_t>(1u << bit);
  // Going through SetAuthentications makes the key object before any key data is read.
  SetAuthentications(authentications);
  // Texts a version does not store are empty, not left from earlier content.
  textField1_ = version >= 2 ? TextOf(reader.ReadString()) : std::string();
  textField2_ = version >= 3 ? TextOf(reader.ReadString()) : std::string();
  {
    TBytes password = reader.ReadString();
    platform::SecureWipeOnExit wipePassword(password);
    std::string text = TextOf(password);
    // SetPassword also computes a hash and saves; for version 2 and later the stored hash read
    // next replaces that hash.
    SetPassword(text);
    WipeBytes(text);
  }
  // Version 1 records carry no hash, so the one SetPassword computed stays.
  if (version >= 2) {
    std::string hash = TextOf(reader.ReadString());
    WipeText(passwordHash_);
    passwordHash_ = std::move(hash);
  }
  if (reader.ReadBoolean()) {
    TBytes keyData = reader.ReadString();
    platform::SecureWipeOnExit wipeKeyData(keyData);
    // Key data of a user whose bit 0 is clear is read and then dropped.
    if ((authentications_ & kAuthenticationPublicKey) != 0) SetKeyData(keyData);
  }
  // Defaults for records without tagged fields: all four permissions and empty extended data.
  extData_.clear();
  sshPermissions_ = kAllSSHPermissions;
  // Tagged fields; the scan ends at the first tag or value that cannot be read.
  try {
    // For example, a record ending right after the EXTDATA tag: reading its value throws, the
    // catch ends the scan, and extData_ stays empty.
    while (reader.GetRest() > 0) {
      const std::string tag = TextOf(reader.ReadString());
      if (SameTextIgnoringAsciiCase(tag, kPermissionsTag))
        sshPermissions_ = static_cast<uint8_t>(static_cast<uint32_t>(reader.ReadInt32()) & kAllSSHPermissions);
      else if (SameTextIgnoringAsciiCase(tag, kExtDataTag))
        extData_ = TextOf(reader.ReadString());
    }
  } catch (const EScError&) {
  }
  SetLoaded(true);
}

// Only the version and name are parsed; the rest is copied byte for byte, so the record keeps its
// own version and is not decoded further.
TBytes TScUser::RecordRenamed(std::span<const uint8_t> record, std::string_view oldName, std::string_view newName) {
  TSSHDataReader reader(record);
  const uint8_t version = reader.ReadByte();
  if (version < 1 || version > 4) throw EScError(seWrongDataFormat);
  if (platform::NameIdentity(TextOf(reader.ReadString())) != platform::NameIdentity(oldName))
    throw EScError(seWrongDataFormat);
  TWipingSSHDataStream stream;
  stream.WriteByte(version);
  stream.WriteAString(newName);
  TBytes rest = reader.ReadAll();
  platform::SecureWipeOnExit wipeRest(rest);
  stream.WriteBuf(rest);
  return stream.GetBytes();
}

// Registers the user class for TScStorageItemKind::User; FiniUserClass clears that entry with
// null.
void InitUserClass() { SetStorageItemClass(TScStorageItemKind::User, &TScStorageItemClassOf<TScUser>::Instance()); }

void FiniUserClass() { SetStorageItemClass(TScStorageItemKind::User, nullptr); }

}  // namespace zbx::secure
