// Users: the stored record and its container, older record versions, the password settings, the
// key blobs and the storage's user checks.
#include <algorithm>
#include <cstring>

#include "foundation/base64.h"

#include "file_storage_test_support.h"
#include "secure/base/text_routines.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/ssh_connection_info.h"
#include "ssh_keys_test_support.h"

namespace zbx::secure::storage_test {
namespace {

// SHA-1 of "secret" (and of "pw"), as sha1sum prints them.
constexpr const char* kSecretHash = "e53e230f35ee1f058832fec639bce320e95a6ebf";
constexpr const char* kPwHash = "1a91d62f7ca67399625a4368a6ab5d4a3baa6073";

// A hand-built record.
class Record {
public:
  // Appends a single byte, such as the version that opens a record or a one-byte flag.
  Record& Byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  // Writes the value big-endian, high byte first: 0x15 becomes 00 00 00 15, the form the record's
  // lengths and the SSHPERMS value take.
  Record& U32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  // A length-prefixed field: four big-endian length bytes, then the text with no terminator.
  // Str("U") gives 00 00 00 01 then 'U', and Str("") gives four zero bytes.
  Record& Str(std::string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // Bytes with no length before them, for building tails that are not whole fields, such as a
  // value cut short or three stray bytes.
  Record& Raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const TBytes& Bytes() const { return bytes_; }

private:
  TBytes bytes_;
};

// The ssh.com armour of an unencrypted SSH2 private-key blob.
std::string Ssh2Armour(const TBytes& blob) {
  // The Base64 text is cut into lines of 64 characters, and the min keeps the last slice in range.
  // A text of 100 characters gives lines of 64 and 36.
  const TBytes text = TBase64::Encode(blob);
  std::string out = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n";
  for (size_t i = 0; i < text.size(); i += 64)
    out += std::string(text.begin() + i, text.begin() + std::min(text.size(), i + 64)) + "\n";
  return out + "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
}

}  // namespace

// Runs once with an empty password, giving a plain container marked QZP2, and once with a
// password, giving an encrypted one marked QZE2.
TEST_F(FileStorageTest, UserRecordsInPlainAndEncryptedContainers) {
  for (const std::string password : {"", "storage pw"}) {
    SCOPED_TRACE(password);
    std::unique_ptr<TScKey> key = RSAKey();
    TBytes written;
    {
      // The writing storage lives only in this block, so the checks after it see only what reached
      // the file.
      TScFileStorage storage;
      storage.SetPassword(password);
      auto user = std::make_unique<TScUser>(nullptr);
      user->SetTextField1("one");
      user->SetTextField2("two");
      user->SetExtData("ext");
      user->SetSSHPermissions(0x05);
      user->SetAuthentications(kAuthenticationPublicKey | 0x04);
      user->GetKey()->Assign(*PublicOf(*key));
      user->SetPassword("secret");
      // The record's bytes are kept to compare with what the reference reads and with what a fresh
      // storage loads back.
      auto* added = AddNamed(storage.GetUsers(), std::move(user), "U");
      written = added->SaveToBytes();
    }
    // The user file is readable and writable by its owner only.
    EXPECT_EQ(ModeOf("U.usr"), 0600);
    const std::string text = Text("U.usr");
    const std::string marker = password.empty() ? "QZP2" : "QZE2";
    // rfind with position 0 matches only at the start, so this checks that the file begins with
    // the marker.
    EXPECT_EQ(text.rfind(marker, 0), 0u);
    // Lines of 64 bytes, the marker counting in the first and beginning no other (the Base64 text
    // after it may hold those four letters anywhere).
    std::istringstream lines(text);
    std::string line;
    size_t total = 0;
    // total counts each line with its newline, so only the last line, where total reaches the text
    // size, may be shorter. For 150 bytes the lines are 64, 64 and 20 with the final newline
    // counted, and only the first two are held to 64.
    for (int number = 0; std::getline(lines, line); ++number) {
      total += line.size() + 1;
      if (total < text.size()) EXPECT_EQ(line.size(), 64u);
      if (number > 0) EXPECT_NE(line.rfind(marker, 0), 0u) << "line " << number;
    }

    // The reference opens the container and reads the record field by field.
    const nlohmann::json opened = Reference("open " + Quote(Path("U.usr")) + " " + Quote(password) + " 3des");
    EXPECT_EQ(opened["record"], BytesToHex(written));
    const nlohmann::json fields = Reference("user " + opened["record"].get<std::string>());
    // 4 is the version this storage writes, the highest that loading accepts below.
    EXPECT_EQ(fields["version"], 4);
    EXPECT_EQ(fields["name"], "U");
    EXPECT_EQ(fields["auth"], (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(fields["text1"], "one");
    EXPECT_EQ(fields["text2"], "two");
    EXPECT_EQ(fields["password"], "secret");
    EXPECT_EQ(fields["hash"], kSecretHash);
    EXPECT_EQ(fields["has_key"], 1);
    TBytes blob;
    key->EncodeSSHPublicKey(blob);
    // The key data starts with a kind byte and a private flag. A public RSA key is kind 1, not
    // private, giving "0100" before its SSH public blob.
    EXPECT_EQ(fields["key"], "0100" + BytesToHex(blob));
    EXPECT_EQ(fields["tag1"], "SSHPERMS");
    // The permissions come back as set, 0x05, under the SSHPERMS tag. The ext text follows under
    // EXTDATA, and nothing is left after the tags.
    EXPECT_EQ(fields["perms"], 5);
    EXPECT_EQ(fields["tag2"], "EXTDATA");
    EXPECT_EQ(fields["ext"], "ext");
    EXPECT_EQ(fields["rest"], 0);

    // Loaded back by the storage; another password is refused.
    TScFileStorage storage;
    storage.SetPassword(password);
    // Looked up as "u" though saved as "U": the lookup ignores case.
    auto* user = dynamic_cast<TScUser*>(storage.GetUsers()->FindByName("u"));
    ASSERT_NE(user, nullptr);
    // The reloaded record is byte for byte the one written.
    EXPECT_EQ(user->SaveToBytes(), written);
    EXPECT_TRUE(user->GetKey()->IsEqual(PublicOf(*key).get()));
    TScFileStorage other;
    other.SetPassword("other");
    TScUser again(nullptr);
    again.SetItemName("U");
    // CodeOf gives -1 when nothing is thrown. A plain container opens whatever the password, while
    // an encrypted one refuses the wrong password with seWrongDataFormat.
    EXPECT_EQ(CodeOf([&] { other.ReadItem(again); }), password.empty() ? -1 : seWrongDataFormat);
    // Removed so the next pass starts without the first pass's file.
    std::filesystem::remove(Path("U.usr"));
  }
}

TEST_F(FileStorageTest, UserPasswordNotStored) {
  {
    TScFileStorage storage;
    // With this off, the record keeps the password's hash but an empty password field, as the
    // reference shows below.
    storage.SetStoreUserPassword(false);
    auto user = std::make_unique<TScUser>(nullptr);
    user->SetPassword("secret");
    AddNamed(storage.GetUsers(), std::move(user), "U");
  }
  const nlohmann::json opened = Reference("open " + Quote(Path("U.usr")) + " '' 3des");
  const nlohmann::json fields = Reference("user " + opened["record"].get<std::string>());
  EXPECT_EQ(fields["password"], "");
  EXPECT_EQ(fields["hash"], kSecretHash);

  TScFileStorage storage;
  auto* user = dynamic_cast<TScUser*>(storage.GetUsers()->FindByName("U"));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetPassword(), "");
  EXPECT_EQ(user->GetPasswordHash(), kSecretHash);

  // The same password saves nothing; another one saves.
  std::filesystem::remove(Path("U.usr"));
  // The file is removed first so that its return shows a save. The loaded password is already
  // empty, so setting "" is no change and writes nothing, while "pw" differs and writes.
  user->SetPassword("");
  EXPECT_FALSE(Exists("U.usr"));
  user->SetPassword("pw");
  EXPECT_TRUE(Exists("U.usr"));

  // Changing the user's key saves the user.
  user->SetAuthentications(kAuthenticationPublicKey);
  std::filesystem::remove(Path("U.usr"));
  // Assigning a new key to the stored user's key saves the user at once, without a call to the
  // storage.
  user->GetKey()->Assign(*ECKey());
  ASSERT_TRUE(Exists("U.usr"));
  TScFileStorage reread;
  // A fresh storage reads the file again, so the comparison proves the new key reached the disk.
  auto* again = dynamic_cast<TScUser*>(reread.GetUsers()->FindByName("U"));
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->GetKey(), nullptr);
  EXPECT_TRUE(again->GetKey()->IsEqual(user->GetKey()));
}

TEST(UserRecord, VersionsAndTags) {
  InitUserClass();
  struct Case {
    const char* name;
    TBytes record;
    std::string text1, text2, hash, ext;
    uint8_t permissions;
    uint8_t authentications;
  };
  // The opening every case shares: the version byte, the name "U" as a length-prefixed field, then
  // three single bytes.
  const auto head = [](uint8_t version) { return Record().Byte(version).Str("U").Byte(0).Byte(1).Byte(0); };
  // Version 1 has no hash field, so the hash is computed from "pw". Version 2 keeps a stored hash
  // as given, even "abc". Without an SSHPERMS tag the permissions load as 0x0F, and SSHPERMS 0x15
  // loads as 0x05. Tags match in any case. An unknown tag's value is read as the next tag, so
  // "EXTDATA" there still takes "z". A short tail or a value cut short is ignored.
  const Case cases[] = {
      {"v1 hash computed", head(1).Str("pw").Byte(0).Bytes(), "", "", kPwHash, "", 0x0F, 2},
      {"v2 hash stored", head(2).Str("t1").Str("pw").Str("abc").Byte(0).Bytes(), "t1", "", "abc", "", 0x0F, 2},
      {"v3 tags", head(3).Str("t1").Str("t2").Str("pw").Str("h").Byte(0).Str("SSHPERMS").U32(0x15).Str("EXTDATA").Str("x").Bytes(),
       "t1", "t2", "h", "x", 0x05, 2},
      {"tags in other case", head(4).Str("").Str("").Str("").Str("").Byte(0).Str("extdata").Str("y").Str("sshPerms").U32(2).Bytes(),
       "", "", "", "y", 0x02, 2},
      {"unknown tag's value read as a tag", head(4).Str("").Str("").Str("").Str("").Byte(0).Str("FOO").Str("EXTDATA").Str("z").Bytes(),
       "", "", "", "z", 0x0F, 2},
      {"tail of three bytes", head(4).Str("").Str("").Str("").Str("").Byte(0).Str("SSHPERMS").U32(1).Raw(std::string("\0\0\1", 3)).Bytes(),
       "", "", "", "", 0x01, 2},
      {"value cut short", head(4).Str("").Str("").Str("").Str("").Byte(0).Str("SSHPERMS").Raw("ab").Bytes(),
       "", "", "", "", 0x0F, 2},
      {"key blob skipped without the flag", head(3).Str("").Str("").Str("").Str("").Byte(1).Str("junk").Bytes(),
       "", "", "", "", 0x0F, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScUser user(nullptr);
    user.SetItemName("U");
    // Old values are set first, so each expectation proves the load replaced them. The ext text
    // "old" becomes "" and permissions 0 become 0x0F when the record has no tags.
    user.SetTextField1("old 1");
    user.SetTextField2("old 2");
    user.SetExtData("old");
    user.SetSSHPermissions(0);
    user.LoadFromBytes(c.record);
    EXPECT_TRUE(user.GetReady());
    EXPECT_EQ(user.GetTextField1(), c.text1);
    EXPECT_EQ(user.GetTextField2(), c.text2);
    EXPECT_EQ(user.GetPasswordHash(), c.hash);
    EXPECT_EQ(user.GetExtData(), c.ext);
    EXPECT_EQ(user.GetSSHPermissions(), c.permissions);
    EXPECT_EQ(user.GetAuthentications(), c.authentications);
    // No case loads a key, not even the one whose key byte is 1 followed by a blob.
    EXPECT_EQ(user.GetKey(), nullptr);
  }

  // Refused: versions outside 1 to 4, another user's name, a record cut short. Another spelling of
  // the name (a rename or a copy that respelt the file) is the user's own.
  const TBytes refused[] = {Record().Byte(0).Str("U").Bytes(), Record().Byte(5).Str("U").Bytes(),
                            head(4).Bytes(), Record().Byte(4).Str("V").Byte(0).Byte(0).Byte(0).Bytes()};
  // One code per refused record, in order: versions 0 and 5 are the wrong format. head(4) ends
  // before the text fields, so the read runs out. The name "V" does not match the item "U".
  const int codes[] = {seWrongDataFormat, seWrongDataFormat, seUnexpectedEOP, seWrongDataFormat};
  for (size_t i = 0; i < std::size(refused); ++i) {
    TScUser user(nullptr);
    user.SetItemName("U");
    EXPECT_EQ(CodeOf([&] { user.LoadFromBytes(refused[i]); }), codes[i]) << i;
    // A refused load leaves the user not ready.
    EXPECT_FALSE(user.GetReady());
  }
  TScUser respelt(nullptr);
  respelt.SetItemName("U");
  // The name stored as "u" loads into the item "U".
  respelt.LoadFromBytes(Record().Byte(4).Str("u").Byte(0).Byte(0).Byte(0).Str("").Str("").Str("").Str("").Byte(0).Bytes());
  EXPECT_TRUE(respelt.GetReady());
}

TEST_F(FileStorageTest, UserKeyBlobs) {
  Sh("ssh-keygen -q -t rsa -b 1024 -N '' -C c -f rsa");
  std::unique_ptr<TScKey> rsa = KeyFromText(Text("rsa"));
  std::unique_ptr<TScKey> rsaPublic = KeyFromText(Text("rsa.pub"));
  std::unique_ptr<TScKey> ec = ECKey(secp384r1);
  Sh("ssh-keygen -q -t ed25519 -N '' -C c -f ed");
  std::unique_ptr<TScKey> ed = KeyFromText(Text("ed"));

  struct Case {
    const char* name;
    TScKey* key;
    uint8_t kind;
  };
  // RSA keys, private or public, are stored as kind 1. EC and Ed25519 private keys are kind 11,
  // checked below as PKCS #8. A public EC key is kind 1.
  const Case cases[] = {{"rsa private", rsa.get(), 1}, {"rsa public", rsaPublic.get(), 1}, {"ec private", ec.get(), 11},
                        {"ed25519 private", ed.get(), 11}, {"ec public", PublicOf(*ec).release(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScUser user(nullptr);
    user.SetItemName("U");
    user.SetAuthentications(kAuthenticationPublicKey);
    user.GetKey()->Assign(*c.key);
    const TBytes data = user.GetKeyData();
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], c.kind);
    // The second byte is the private flag: 1 for a private key, 0 for a public one.
    EXPECT_EQ(data[1], c.key->GetIsPrivate() ? 1 : 0);
    const TBytes blob(data.begin() + 2, data.end());
    const std::string file = std::string(c.name) + ".blob";
    ssh_test::WriteText(Path(file), std::string(blob.begin(), blob.end()));
    // For kind 11, openssl reads the blob as DER, and the public half it derives must equal the
    // key's own.
    if (c.kind == 11) {
      // PKCS #8, as openssl reads it.
      Sh("openssl pkey -inform DER -in " + Quote(file) + " -pubout -outform DER -out " + Quote(file + ".pub"));
      EXPECT_TRUE(KeyFromBytes(ReadFileBytes(Path(file + ".pub")))->IsEqual(PublicOf(*c.key).get()));
    } else if (c.key->GetIsPrivate()) {
      // The SSH2 private-key blob, as puttygen reads it in its armour.
      ssh_test::WriteText(Path(file + ".ssh2"), Ssh2Armour(blob));
      // Only the private RSA key reaches this branch. puttygen turns the armoured blob into an
      // OpenSSH public line, whose blob must match the one ssh-keygen wrote.
      EXPECT_EQ(ssh_test::PublicLineBlob((Sh("puttygen " + Quote(file + ".ssh2") + " -O public-openssh -o " + Quote(file + ".pub")),
                                           Text(file + ".pub"))),
                ssh_test::PublicLineBlob(Text("rsa.pub")));
    } else {
      TBytes expected;
      PublicOf(*c.key)->EncodeSSHPublicKey(expected);
      EXPECT_EQ(blob, expected);
      // The public RSA blob also equals the blob in ssh-keygen's own .pub line.
      if (c.key == rsaPublic.get()) EXPECT_EQ(blob, ssh_test::PublicLineBlob(Text("rsa.pub")));
    }
    // The record carries the key back.
    TScUser loaded(nullptr);
    loaded.SetItemName("U");
    // SaveToBytes then LoadFromBytes must bring back an equal key for every kind.
    loaded.LoadFromBytes(user.SaveToBytes());
    ASSERT_NE(loaded.GetKey(), nullptr);
    EXPECT_TRUE(loaded.GetKey()->IsEqual(c.key));
  }
  // Frees the key released for the "ec public" case.
  delete cases[4].key;

  TScUser user(nullptr);
  user.SetAuthentications(kAuthenticationPublicKey);
  // A user with the public-key flag but no key set refuses to give key data.
  EXPECT_EQ(CodeOf([&] { user.GetKeyData(); }), seKeyNotReady);
  TBytes data = TBytes{2, 0};
  // Kind 2 is neither kind written above and is refused as the wrong format.
  EXPECT_EQ(CodeOf([&] { user.SetKeyData(data); }), seWrongDataFormat);
  data = TBytes{1, 0, 0, 0, 0, 1, 'x'};
  // Kind 1 with the bytes 00 00 00 01 'x' is not a usable public blob, so some error is raised and
  // the key stays not ready.
  EXPECT_NE(CodeOf([&] { user.SetKeyData(data); }), -1);
  EXPECT_FALSE(user.GetKey()->GetReady());
}

// An SSH server's user checks against a storage: the stored password hash or public key decides,
// then the event (given the client's name and address) may overrule.
TEST_F(FileStorageTest, UserChecksByPasswordAndKeyWithTheEventsLast) {
  TScMemoryStorage storage;
  std::unique_ptr<TScKey> aliceKey = ECKey();
  std::unique_ptr<TScKey> otherKey = ECKey();
  {
    auto alice = std::make_unique<TScUser>(nullptr);
    alice->SetAuthentications(kAuthenticationPublicKey);
    alice->GetKey()->Assign(*PublicOf(*aliceKey));
    alice->SetPassword("secret");
    AddNamed(storage.GetUsers(), std::move(alice), "alice");
    // A user without a password and with the key stored but public-key logins not allowed.
    auto bob = std::make_unique<TScUser>(nullptr);
    AddNamed(storage.GetUsers(), std::move(bob), "bob");
  }
  // The client information is a list item (not copied); each check gets a fresh one.
  auto client = [](const std::string& user, const std::string& host = "192.0.2.7") {
    auto info = std::make_unique<TScSSHClientInfo>();
    info->User = user;
    info->Host = host;
    info->Port = 50022;
    return info;
  };
  struct PassCase {
    const char* user;
    const char* password;
    bool accept;
  };
  // Passwords are compared exactly: "Secret" fails. An empty password does not match bob's empty
  // one, and carol, who is not stored, is refused.
  for (const PassCase& c : {PassCase{"alice", "secret", true}, PassCase{"alice", "Secret", false},
                            PassCase{"alice", "", false}, PassCase{"bob", "", false}, PassCase{"bob", "secret", false},
                            PassCase{"carol", "secret", false}}) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(storage.CheckUserPass(*client(c.user), c.password), c.accept);
  }
  // A private key is accepted when its public half matches alice's stored public key.
  EXPECT_TRUE(storage.CheckUserKey(*client("alice"), aliceKey.get()));  // the private key's public half matches
  EXPECT_TRUE(storage.CheckUserKey(*client("alice"), PublicOf(*aliceKey).get()));
  EXPECT_FALSE(storage.CheckUserKey(*client("alice"), otherKey.get()));
  // bob has no key to match and no public-key flag.
  EXPECT_FALSE(storage.CheckUserKey(*client("bob"), aliceKey.get()));
  EXPECT_FALSE(storage.CheckUserKey(*client("carol"), aliceKey.get()));
  // A null key is refused.
  EXPECT_FALSE(storage.CheckUserKey(*client("alice"), nullptr));

  // The events see the storage's answer and the client, and have the last word.
  std::vector<std::string> seen;
  // The event gets the storage's own answer in accept and may change it. The seen list shows carol
  // arriving as "no" before the event accepts her.
  storage.OnCheckUserPass = [&](TScStorage* sender, const TScSSHClientInfo& info, const std::string& password,
                                bool& accept) {
    EXPECT_EQ(sender, &storage);
    seen.push_back(info.User + "@" + info.Host + ":" + std::to_string(info.Port) + " " + password + " " +
                   (accept ? "yes" : "no"));
    if (info.Host == "203.0.113.1") accept = false;  // a refused network
    if (info.User == "carol") accept = true;         // a user the application knows itself
  };
  EXPECT_TRUE(storage.CheckUserPass(*client("alice"), "secret"));
  EXPECT_FALSE(storage.CheckUserPass(*client("alice", "203.0.113.1"), "secret"));
  EXPECT_TRUE(storage.CheckUserPass(*client("carol"), "any"));
  EXPECT_EQ(seen, (std::vector<std::string>{"alice@192.0.2.7:50022 secret yes", "alice@203.0.113.1:50022 secret yes",
                                            "carol@192.0.2.7:50022 any no"}));
  TScKey* keySeen = nullptr;
  storage.OnCheckUserKey = [&](TScStorage*, const TScSSHClientInfo& info, TScKey* key, bool& accept) {
    keySeen = key;
    // Flips the storage's answer for bob only: his refusal becomes acceptance, while alice's
    // refusal with the other key stands.
    if (info.User == "bob") accept = !accept;
  };
  EXPECT_TRUE(storage.CheckUserKey(*client("bob"), otherKey.get()));
  EXPECT_EQ(keySeen, otherKey.get());
  EXPECT_FALSE(storage.CheckUserKey(*client("alice"), otherKey.get()));
}

// A list item tells its holder when it goes, with itself as the sender; an unassigned event is skipped.
TEST(SSHClientInfo, DestroyNotification) {
  // Holds each sender the event receives. Only the item with OnDestroy assigned adds an entry, so
  // quiet, whose event is unassigned, adds none.
  std::vector<const TCRListItem*> destroyed;
  const TCRListItem* address = nullptr;
  {
    auto info = std::make_unique<TScSSHClientInfo>();
    info->OnDestroy = [&](TCRListItem* sender) { destroyed.push_back(sender); };
    address = info.get();
    TScSSHConnectionInfo quiet;
  }
  // Exactly one entry: the destroyed item's own address, passed as the sender.
  EXPECT_EQ(destroyed, (std::vector<const TCRListItem*>{address}));
}

}  // namespace zbx::secure::storage_test
