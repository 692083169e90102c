// The file storage: where items go, the files other programs read and write, failures, names
// kept inside the folder, atomic saves, share modes and the legacy key containers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "file_storage_test_support.h"
#include "foundation/base64.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "secure/base/text_routines.h"
#include "ssh_keys_test_support.h"

namespace zbx::secure::storage_test {
namespace {

using keys_test::OSCodeOf;

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NamesOf(TScStorageList* list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list->GetCount(); ++i) names.push_back(list->GetName(i));
  return Sorted(names);
}

// The lock file that the writes of a folder's items hold.
constexpr const char* kLockFile = ".storage.lock";

// The files of a folder but its lock file.
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != kLockFile) names.push_back(entry.path().filename());
  return Sorted(names);
}

int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST_F(FileStorageTest, DefaultsKeepEachKindInTheStartupFolder) {
  MakeFixtures();
  std::unique_ptr<TScKey> key = ECKey();
  std::string keyText;
  {
    TScFileStorage storage;
    AddNamed(storage.GetKeys(), Copy(*key), "K");
    auto user = std::make_unique<TScUser>(nullptr);
    user->SetTextField1("first");
    user->SetPassword("secret");
    AddNamed(storage.GetUsers(), std::move(user), "K");
    AddNamed(storage.GetCertificates(), Certificate("cert.der"), "K");
    AddNamed(storage.GetCRLs(), CRL("list.der"), "K");
  }
  for (const char* file : {"K.key", "K.usr", "K.crt", "K.crl"}) EXPECT_TRUE(Exists(file)) << file;

  // A new storage lists and loads them.
  TScFileStorage storage;
  EXPECT_EQ(NamesOf(storage.GetKeys()), std::vector<std::string>{"K"});
  auto* loadedKey = dynamic_cast<TScKey*>(storage.GetKeys()->FindByName("k"));
  ASSERT_NE(loadedKey, nullptr);
  EXPECT_TRUE(loadedKey->IsEqual(key.get()));
  auto* loadedUser = dynamic_cast<TScUser*>(storage.GetUsers()->FindByName("K"));
  ASSERT_NE(loadedUser, nullptr);
  EXPECT_EQ(loadedUser->GetTextField1(), "first");
  EXPECT_EQ(loadedUser->GetPassword(), "secret");
  auto* certificate = dynamic_cast<TScCertificate*>(storage.GetCertificates()->FindByName("K"));
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(certificate->GetRawData(), ReadFileBytes(Path("cert.der")));
  auto* crl = dynamic_cast<TScCRL*>(storage.GetCRLs()->FindByName("K"));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->GetRawData(), ReadFileBytes(Path("list.der")));
}

TEST_F(FileStorageTest, PathsAndNames) {
  struct Case {
    std::string path;    // the storage's Path ("@" stands for the temporary folder)
    std::string folder;  // where K.key must appear, relative to the temporary folder
  };
  const Case cases[] = {
      {"./sub/.", "sub"},     {".\\keys\\.", "keys"}, {"@/abs/.", "abs"},
      {"@/plain", "plain"},   {"  ./trim  ", "trim"}, {".\\a\\b\\", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    if (path[0] == '@') path = folder_.Path() + path.substr(1);
    TScFileStorage storage;
    storage.SetPath(path);
    AddNamed(storage.GetKeys(), ECKey(), "K");
    EXPECT_TRUE(std::filesystem::is_regular_file(Path(c.folder + "/K.key")));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("sub/.key")));

  TScFileStorage storage;
  TScKey unnamed(nullptr);
  EXPECT_EQ(CodeOf([&] { storage.GetFileName(unnamed, false); }), seNullName);
  EXPECT_EQ(CodeOf([&] { storage.SetKeyExt(" \t"); }), seEmptyFileExtension);
  EXPECT_EQ(storage.GetKeyExt(), "key");
  storage.SetCertificateExt(" pem ");
  EXPECT_EQ(storage.GetCertificateExt(), "pem");

  // Copying the settings.
  storage.SetPath("./copied");
  storage.SetPassword("pw");
  storage.SetAlgorithm(saAES256_cbc);
  storage.SetReadOnly(true);
  TScFileStorage copy;
  storage.AssignTo(copy);
  EXPECT_EQ(copy.GetPath(), "./copied");
  EXPECT_EQ(copy.GetPassword(), "pw");
  EXPECT_EQ(copy.GetAlgorithm(), saAES256_cbc);
  EXPECT_EQ(copy.GetCertificateExt(), "pem");
  EXPECT_TRUE(copy.GetReadOnly());

  // Without a recorded folder, the current one is recorded on first use.
  const std::string recorded = SetStartupFolder("");
  EXPECT_EQ(GetStartupFolder(), std::filesystem::current_path().string());
  SetStartupFolder(recorded);
}

TEST_F(FileStorageTest, PrivateKeysOpenInOpenssl) {
  struct Case {
    const char* name;
    bool rsa;
    TScSymmetricAlgorithm cipher;
    std::string password;
  };
  const Case cases[] = {
      {"rsa-3des", true, saTripleDES_cbc, "pw 1"},  {"rsa-aes", true, saAES256_cbc, "pw 2"},
      {"ec-3des", false, saTripleDES_cbc, "pw 3"},  {"ec-aes", false, saAES256_cbc, "pw 4"},
      {"ec-nopass", false, saAES256_cbc, ""},
  };
  const mode_t oldMask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TScKey> key = c.rsa ? RSAKey() : ECKey();
    {
      TScFileStorage storage;
      storage.SetAlgorithm(c.cipher);
      storage.SetPassword(c.password);
      AddNamed(storage.GetKeys(), Copy(*key), c.name);
    }
    const std::string file = std::string(c.name) + ".key";
    EXPECT_EQ(Text(file).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(ModeOf(file), 0600);
    Sh("openssl pkey -in " + file + " -passin " + Quote("pass:" + c.password) + " -outform DER -out " + file + ".der");
    EXPECT_TRUE(KeyFromBytes(ReadFileBytes(Path(file + ".der")))->IsEqual(key.get()));
  }

  // Public keys: the PEM of their algorithm; not forced private.
  std::unique_ptr<TScKey> rsa = RSAKey();
  std::unique_ptr<TScKey> ec = ECKey();
  {
    TScFileStorage storage;
    AddNamed(storage.GetKeys(), Copy(*PublicOf(*rsa)), "rsapub");
    AddNamed(storage.GetKeys(), Copy(*PublicOf(*ec)), "ecpub");
  }
  ::umask(oldMask);
  EXPECT_EQ(Text("rsapub.key").rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(Text("ecpub.key").rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_EQ(ModeOf("ecpub.key"), 0666);
  Sh("openssl rsa -RSAPublicKey_in -in rsapub.key -pubout -outform DER -out rsapub.der");
  Sh("openssl pkey -pubin -in ecpub.key -outform DER -out ecpub.der");
  EXPECT_TRUE(KeyFromBytes(ReadFileBytes(Path("rsapub.der")))->IsEqual(PublicOf(*rsa).get()));
  EXPECT_TRUE(KeyFromBytes(ReadFileBytes(Path("ecpub.der")))->IsEqual(PublicOf(*ec).get()));
}

TEST_F(FileStorageTest, FilesOfOtherProgramsListAndLoad) {
  MakeFixtures();
  Sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out pkcs8.key");
  Sh("openssl ecparam -name prime256v1 -genkey -noout -out sec1.key");
  Sh("openssl rsa -in pkcs8.key -traditional -out trad.key");
  Sh("ssh-keygen -q -t ed25519 -N '' -C c -f ed && mv ed ed.key");
  Sh("ssh-keygen -q -t ecdsa -N '' -C c -f ecd && mv ecd.pub ecdpub.key && mv ecd ecd.key");
  Sh("puttygen -q -t rsa -b 1024 --new-passphrase /dev/null -o pt.key -O private");
  Sh("cp cert.pem c1.crt && cp cert.der c2.crt && cp list.pem l1.crl && cp list.der l2.crl");
  TScFileStorage storage;
  const std::vector<std::string> keys = {"ecd", "ecdpub", "ed", "pkcs8", "pt", "sec1", "trad"};
  ASSERT_EQ(NamesOf(storage.GetKeys()), keys);
  for (const std::string& name : keys) {
    SCOPED_TRACE(name);
    auto* key = dynamic_cast<TScKey*>(storage.GetKeys()->FindByName(name));
    ASSERT_NE(key, nullptr);
    // The public key as the file's own program answers it.
    Sh("chmod 600 " + name + ".key");
    const std::string line = name == "pt" ? (Sh("puttygen pt.key -O public-openssh -o pt.pub"), Text("pt.pub"))
                             : name == "ecdpub" ? Text("ecdpub.key")
                                                : Sh("ssh-keygen -y -f " + name + ".key");
    TBytes blob;
    key->EncodeSSHPublicKey(blob);
    EXPECT_EQ(blob, ssh_test::PublicLineBlob(line));
    EXPECT_EQ(key->GetIsPrivate(), name != "ecdpub");
  }
  EXPECT_EQ(NamesOf(storage.GetCertificates()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(NamesOf(storage.GetCRLs()), (std::vector<std::string>{"l1", "l2"}));
  const TBytes certificateDER = ReadFileBytes(Path("cert.der"));
  const TBytes listDER = ReadFileBytes(Path("list.der"));
  for (const char* name : {"c1", "c2"})
    EXPECT_EQ(dynamic_cast<TScCertificate*>(storage.GetCertificates()->FindByName(name))->GetRawData(), certificateDER);
  for (const char* name : {"l1", "l2"})
    EXPECT_EQ(dynamic_cast<TScCRL*>(storage.GetCRLs()->FindByName(name))->GetRawData(), listDER);

  // Written here, openssl reads them back to the same DER.
  AddNamed(storage.GetCertificates(), Certificate("cert.der"), "out");
  AddNamed(storage.GetCRLs(), CRL("list.der"), "out");
  Sh("openssl x509 -in out.crt -outform DER -out out-crt.der && openssl crl -in out.crl -outform DER -out out-crl.der");
  EXPECT_EQ(ReadFileBytes(Path("out-crt.der")), certificateDER);
  EXPECT_EQ(ReadFileBytes(Path("out-crl.der")), listDER);

  // An extension with capitals lists nothing, though items still load by name.
  storage.SetKeyExt("KEY");
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
  TScKey byName(nullptr);
  byName.SetItemName("sec1");
  storage.ReadItem(byName);
  EXPECT_TRUE(byName.GetReady());
}

TEST_F(FileStorageTest, ShortEmptyAndMissingFiles) {
  struct Case {
    const char* content;  // nullptr: no file
    int code;
  };
  const Case cases[] = {{"", seObjectNotFound}, {"a", seWrongDataFormat}, {"QZP2", seWrongDataFormat},
                        {"\x30\x03\x02\x01", seWrongDataFormat}, {"QZP2A", seWrongDataFormat}};
  TScFileStorage storage;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    folder_.Write("K.key", c.content);
    folder_.Write("K.usr", c.content);
    TScKey key(nullptr);
    key.SetItemName("K");
    EXPECT_EQ(CodeOf([&] { storage.ReadItem(key); }), c.code);
    TScUser user(nullptr);
    user.SetItemName("K");
    EXPECT_EQ(CodeOf([&] { storage.ReadItem(user); }), c.code);
  }
  folder_.Write("K.key", "");
  TScKey key(nullptr);
  key.SetItemName("K");
  try {
    storage.ReadItem(key);
    ADD_FAILURE() << "loaded";
  } catch (const EScError& e) {
    EXPECT_STREQ(e.what(), "TScKey \"K\" not found");
  }
  TScKey missing(nullptr);
  missing.SetItemName("none");
  EXPECT_THROW(storage.ReadItem(missing), platform::EFOpenError);
}

TEST_F(FileStorageTest, RenameDeleteAndReadOnly) {
  TScFileStorage storage;
  TScStorageList* keys = storage.GetKeys();
  TScStorageItem* a = AddNamed(keys, ECKey(), "a");
  AddNamed(keys, ECKey(), "b");
  const std::string aText = Text("a.key");

  EXPECT_EQ(CodeOf([&] { a->SetItemName("B"); }), seDuplicateObjName);
  // The storage itself refuses a name whose file exists.
  EXPECT_EQ(CodeOf([&] { storage.ChangeItemName(*a, "b", true); }), seObjectAlreadyExists);
  EXPECT_EQ(Text("a.key"), aText);
  a->SetItemName("c");
  EXPECT_EQ(Text("c.key"), aText);
  EXPECT_FALSE(Exists("a.key"));

  // An item never saved and not ready: nothing happens; with MustExist it is not found.
  TScKey loose(nullptr);
  loose.SetItemName("loose");
  storage.ChangeItemName(loose, "moved", false);
  EXPECT_FALSE(Exists("moved.key"));
  EXPECT_EQ(CodeOf([&] { storage.ChangeItemName(loose, "moved", true); }), seObjectNotFound);

  // A move that fails raises, and the list keeps the old name.
  std::filesystem::create_directory(Path("d.key"));
  EXPECT_NE(OSCodeOf([&] { a->SetItemName("d"); }), -1);
  EXPECT_TRUE(Exists("c.key"));
  EXPECT_EQ(NamesOf(keys), (std::vector<std::string>{"b", "c"}));
  std::filesystem::remove(Path("d.key"));

  // Read-only: every change refused, no file touched.
  storage.SetReadOnly(true);
  keys = storage.GetKeys();
  const std::vector<std::string> before = FilesOf(folder_.Path());
  const int64_t cTime = ModifiedNs(Path("c.key"));
  TScKey* c = dynamic_cast<TScKey*>(keys->FindByName("c"));
  ASSERT_NE(c, nullptr);
  auto extra = ECKey();
  extra->SetItemName("e");
  const std::function<void()> changes[] = {
      [&] { keys->Add(extra.get()); },
      [&] { c->SetItemName("f"); },
      [&] { (void)keys->Remove(c); },
      [&] { c->GenerateEC(secp256r1, &PackageRandom()); },
      [&] { storage.DeleteStorage(); },
  };
  for (const auto& change : changes) EXPECT_EQ(CodeOf(change), seChangingReadOnlyStorage);
  EXPECT_EQ(FilesOf(folder_.Path()), before);
  EXPECT_EQ(ModifiedNs(Path("c.key")), cTime);

  // DeleteStorage removes the files and the folder.
  storage.SetReadOnly(false);
  storage.SetPath("./store");
  AddNamed(storage.GetKeys(), ECKey(), "k");
  AddNamed(storage.GetUsers(), std::make_unique<TScUser>(nullptr), "u");
  ASSERT_TRUE(Exists("store/k.key") && Exists("store/u.usr"));
  storage.DeleteStorage();
  EXPECT_FALSE(Exists("store"));
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
}

// Two storage objects on one folder, as two processes would be: the first read its lists before
// the second added "B"; the first's own "B" (in any letter case) is refused and the second's file
// stays, for every item kind, and so is the first save of a key made with the stale list. Once its
// list is read again the first loads that item and a save of it replaces its file as before.
TEST_F(FileStorageTest, AddNeverReplacesAnotherStoragesItem) {
  MakeFixtures();
  TScFileStorage first, second;
  struct Kind {
    TScStorageList* stale;
    TScStorageList* other;
    std::function<std::unique_ptr<TScStorageItem>()> make;
    const char* file;
  } kinds[] = {
      {first.GetKeys(), second.GetKeys(), [] { return ECKey(); }, "B.key"},
      {first.GetUsers(), second.GetUsers(), [] { return std::make_unique<TScUser>(nullptr); }, "B.usr"},
      {first.GetCertificates(), second.GetCertificates(), [this] { return Certificate("cert.der"); }, "B.crt"},
  };
  for (Kind& kind : kinds) {
    SCOPED_TRACE(kind.file);
    ASSERT_EQ(kind.stale->GetCount(), 0);
    AddNamed(kind.other, kind.make(), "B");
    const std::string theirs = Text(kind.file);
    for (const char* name : {"B", "b"}) {
      std::unique_ptr<TScStorageItem> mine = kind.make();
      mine->SetItemName(name);
      EXPECT_EQ(CodeOf([&] { kind.stale->Add(mine.get()); }), seObjectAlreadyExists) << name;
    }
    EXPECT_EQ(kind.stale->GetCount(), 0);
    EXPECT_EQ(Text(kind.file), theirs);
  }
  // A key made with the stale list and named there is refused at its first save.
  AddNamed(second.GetKeys(), ECKey(), "D");
  const std::string theirs = Text("D.key");
  auto* made = new TScKey(first.GetKeys());
  made->SetItemName("D");
  EXPECT_EQ(CodeOf([&] { made->GenerateEC(secp256r1, &PackageRandom()); }), seObjectAlreadyExists);
  EXPECT_EQ(Text("D.key"), theirs);
  for (const std::string& file : FilesOf(folder_.Path())) EXPECT_NE(file[0], '.') << "left behind: " << file;
  first.Invalidate();
  auto* loaded = dynamic_cast<TScKey*>(first.GetKeys()->FindByName("B"));
  ASSERT_NE(loaded, nullptr);
  loaded->GenerateEC(secp384r1, &PackageRandom());
  TScFileStorage third;
  auto* reread = dynamic_cast<TScKey*>(third.GetKeys()->FindByName("B"));
  ASSERT_NE(reread, nullptr);
  EXPECT_TRUE(reread->IsEqual(loaded));
}

namespace {
int FailWrites(platform::FileOperation operation, const std::string&) {
  return operation == platform::FileOperation::Write ? ENOSPC : 0;
}
}  // namespace

// A new item whose file cannot be written (a full disk) is not added, and no file is left behind.
TEST_F(FileStorageTest, AddFailingToWriteLeavesNothing) {
  TScFileStorage storage;
  auto key = ECKey();
  key->SetItemName("K");
  platform::SetFileOperationHook(FailWrites);
  const int code = OSCodeOf([&] { storage.GetKeys()->Add(key.get()); });
  platform::SetFileOperationHook(nullptr);
  EXPECT_EQ(code, kErrorDiskFull);
  EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{});
  storage.GetKeys()->Add(key.release());
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{"K.key"});
}

TEST_F(FileStorageTest, NamesStayInsideTheFolder) {
  std::filesystem::create_directory(Path("inner"));
  TScFileStorage storage;
  storage.SetPath(Path("inner"));
  for (const char* name : {"../x", "a/b", "a\\b", ".", "..", "/abs"}) {
    SCOPED_TRACE(name);
    auto key = ECKey();
    key->SetItemName(name);
    EXPECT_EQ(OSCodeOf([&] { storage.WriteItem(*key); }), kErrorInvalidName);
    EXPECT_EQ(OSCodeOf([&] { storage.ReadItem(*key); }), kErrorInvalidName);
  }
  EXPECT_EQ(FilesOf(Path("inner")), std::vector<std::string>{});
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{"inner"});

  // A symbolic link leading out of the folder is refused too.
  folder_.Write("outside.key", "x");
  std::filesystem::create_symlink(Path("outside.key"), Path("inner/link.key"));
  TScKey link(nullptr);
  link.SetItemName("link");
  EXPECT_EQ(OSCodeOf([&] { storage.ReadItem(link); }), kErrorInvalidName);

  // Names are looked up without regard to case; a file made here takes the name as given.
  std::ostringstream pem;
  ECKey()->ExportTo(pem, false, "", saTripleDES_cbc, kfPEM, "");
  folder_.Write("inner/K.KEY", pem.str());
  storage.Invalidate();
  EXPECT_EQ(NamesOf(storage.GetKeys()), std::vector<std::string>{"K"});
  TScKey lower(nullptr);
  lower.SetItemName("k");
  storage.ReadItem(lower);
  EXPECT_TRUE(lower.GetReady());
  storage.WriteItem(lower);
  EXPECT_EQ(FilesOf(Path("inner")), (std::vector<std::string>{"K.KEY", "link.key"}));
  auto fresh = ECKey();
  fresh->SetItemName("New");
  storage.WriteItem(*fresh);
  EXPECT_TRUE(Exists("inner/New.key"));
}

namespace {
void FailHalfWay(platform::ReplaceStep step) {
  if (step == platform::ReplaceStep::HalfWritten) throw std::runtime_error("stopped half-way");
}
}  // namespace

TEST_F(FileStorageTest, SaveFailingHalfWayKeepsThePreviousFile) {
  TScFileStorage storage;
  auto* key = AddNamed(storage.GetKeys(), ECKey(), "K");
  const std::string before = Text("K.key");
  platform::SetReplaceStepHook(FailHalfWay);
  EXPECT_THROW(key->GenerateEC(secp384r1, &PackageRandom()), std::runtime_error);
  platform::SetReplaceStepHook(nullptr);
  EXPECT_EQ(Text("K.key"), before);
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{"K.key"});
}

// A damaged key file imported into a stored key is refused, and the key and the stored key stay as
// they were.
TEST_F(FileStorageTest, RefusedImportLeavesTheStoredKey) {
  Sh("openssl ecparam -genkey -name prime256v1 -noout -out ec.pem && openssl ec -in ec.pem -outform DER -out ec.der");
  std::vector<uint8_t> der = ReadFileBytes(Path("ec.der"));
  ASSERT_EQ(der.size(), 0x79u);
  der[7 + 16] ^= 0x10;  // a bit of the scalar (30 77 02 01 01 04 20, then its 32 bytes); the point stays
  const std::vector<uint8_t> base64 = TBase64::Encode(der);
  const std::string damaged =
      "-----BEGIN EC PRIVATE KEY-----\n" + std::string(base64.begin(), base64.end()) + "\n-----END EC PRIVATE KEY-----\n";
  const std::unique_ptr<TScKey> original = KeyFromText(Text("ec.pem"));
  TScFileStorage storage;
  auto* key = AddNamed(storage.GetKeys(), Copy(*original), "K");
  const std::string stored = Text("K.key");
  std::istringstream stream(damaged);
  EXPECT_EQ(CodeOf([&] { key->ImportFrom(stream, ""); }), seBrokenKey);
  EXPECT_TRUE(key->GetReady());  // not cleared (then loaded from the storage again)
  EXPECT_TRUE(key->IsEqual(original.get()));
  EXPECT_TRUE(key->GetIsPrivate());
  EXPECT_EQ(Text("K.key"), stored);
  TScFileStorage again;
  auto* loaded = dynamic_cast<TScKey*>(again.GetKeys()->FindByName("K"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsEqual(original.get()));
}

TEST_F(FileStorageTest, LoadFailsAtOnceWhileAnotherProcessWrites) {
  TScFileStorage storage;
  AddNamed(storage.GetKeys(), ECKey(), "K");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    platform::FileStream writer(Path("K.key"), platform::FileAccess::ReadWrite, platform::FileShare::DenyNone);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  TScKey key(nullptr);
  key.SetItemName("K");
  try {
    storage.ReadItem(key);
    ADD_FAILURE() << "loaded while written";
  } catch (const platform::EFOpenError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorSharingViolation);
  }
  (void)!::write(done[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  storage.ReadItem(key);
  EXPECT_TRUE(key.GetReady());
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(FileStorageTest, LegacyKeyContainersLoad) {
  // Reference keys and their blobs from ssh-keygen and puttygen.
  Sh("ssh-keygen -q -t rsa -b 1024 -N '' -C c -f rsa");
  Sh("puttygen -q rsa -O private-sshcom -o rsa.sshcom");
  const TBytes privateBlob = ssh_test::ArmourBody(Text("rsa.sshcom"));
  const TBytes publicBlob = ssh_test::PublicLineBlob(Text("rsa.pub"));
  std::unique_ptr<TScKey> reference = KeyFromText(Text("rsa"));
  std::unique_ptr<TScKey> publicReference = KeyFromText(Text("rsa.pub"));

  struct Case {
    std::string marker;
    bool isPrivate;
  };
  const Case cases[] = {{"QZP1", true}, {"QZE1", true}, {"QZP2", false}, {"QZE2", true}, {"QZE2", false}};
  const std::string password = "storage pw";
  TScFileStorage storage;
  storage.SetPassword(password);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker + (c.isPrivate ? " private" : " public"));
    TBytes record{1, static_cast<uint8_t>(c.isPrivate ? 1 : 0)};
    const TBytes& blob = c.isPrivate ? privateBlob : publicBlob;
    record.insert(record.end(), blob.begin(), blob.end());
    const std::string text =
        Reference("seal " + c.marker + " " + Quote(password) + " 3des " + BytesToHex(record))["text"];
    const TScKey& expected = c.isPrivate ? *reference : *publicReference;

    folder_.Write("old.key", text);
    TScKey loaded(nullptr);
    loaded.SetItemName("old");
    storage.ReadItem(loaded);
    EXPECT_TRUE(loaded.IsEqual(&expected));
    EXPECT_TRUE(KeyFromText(text, password)->IsEqual(&expected));

    // A changed digest byte, and for encrypted records another password, are refused.
    TBytes payload = TBase64::Decode(std::span(reinterpret_cast<const uint8_t*>(text.data()) + 4, text.size() - 4));
    payload.back() ^= 1;
    const TBytes changed = TBase64::Encode(payload);
    folder_.Write("old.key", c.marker + std::string(changed.begin(), changed.end()));
    EXPECT_EQ(CodeOf([&] { storage.ReadItem(loaded); }), seWrongDataFormat);
    if (c.marker[2] == 'E') {
      // Version 1 checks the stored bytes, so another password gives a record that is refused
      // by whichever check it fails first.
      folder_.Write("old.key", text);
      TScFileStorage other;
      other.SetPassword("another");
      const int code = CodeOf([&] { other.ReadItem(loaded); });
      if (c.marker[3] == '2')
        EXPECT_EQ(code, seWrongDataFormat);
      else
        EXPECT_NE(code, -1);
    }
  }
}

}  // namespace zbx::secure::storage_test

namespace zbx::secure::storage_test {
namespace {

// Whether key is the key stored under name, as a storage made now finds it.
bool StoredKeyIs(const std::string& path, const std::string& name, const TScKey& key) {
  TScFileStorage storage;
  storage.SetPath(path);
  auto* found = dynamic_cast<TScKey*>(storage.GetKeys()->FindByName(name));
  return found != nullptr && found->IsEqual(&key);
}

// The hidden files of a folder but its lock file.
std::vector<std::string> HiddenFilesOf(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : FilesOf(folder))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

}  // namespace

// A name holding a control character is refused for every kind of item, by every road (an add, a
// rename, the storage's own write and rename): no file is made or moved, and a storage made
// afterwards reads back what was there.
TEST_F(FileStorageTest, NamesWithControlCharactersAreRefused) {
  MakeFixtures();
  TScFileStorage storage;
  storage.SetPath("./store");
  struct Kind {
    TScStorageList* list;
    std::function<std::unique_ptr<TScStorageItem>()> make;
  } kinds[] = {
      {storage.GetKeys(), [] { return ECKey(); }},
      {storage.GetUsers(), [] { return std::make_unique<TScUser>(nullptr); }},
      {storage.GetCertificates(), [this] { return Certificate("cert.der"); }},
      {storage.GetCRLs(), [this] { return CRL("list.der"); }},
  };
  for (Kind& kind : kinds) {
    TScStorageItem* kept = AddNamed(kind.list, kind.make(), "kept");
    SCOPED_TRACE(kept->ClassName());
    for (const std::string& name : keys_test::ControlCharacterNames()) {
      SCOPED_TRACE(keys_test::ToHex({name.begin(), name.end()}));
      std::unique_ptr<TScStorageItem> item = kind.make();
      item->SetItemName(name);
      EXPECT_EQ(OSCodeOf([&] { kind.list->Add(item.get()); }), kErrorInvalidName);
      EXPECT_EQ(OSCodeOf([&] { kept->SetItemName(name); }), kErrorInvalidName);
      EXPECT_EQ(OSCodeOf([&] { storage.WriteItem(*item); }), kErrorInvalidName);
      EXPECT_EQ(OSCodeOf([&] { storage.ChangeItemName(*kept, name, true); }), kErrorInvalidName);
    }
  }
  EXPECT_EQ(FilesOf(Path("store")), (std::vector<std::string>{"kept.crl", "kept.crt", "kept.key", "kept.usr"}));
  TScFileStorage reread;
  reread.SetPath("./store");
  for (TScStorageList* list : {static_cast<TScStorageList*>(reread.GetKeys()),
                               static_cast<TScStorageList*>(reread.GetUsers()),
                               static_cast<TScStorageList*>(reread.GetCertificates()),
                               static_cast<TScStorageList*>(reread.GetCRLs())}) {
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{"kept"});
    EXPECT_NE(list->FindByName("kept"), nullptr);
  }
}

// Four storage objects of one folder in four threads add "same" and "SAME" at the same moment:
// one add succeeds, the others are told an object of the name exists, the folder holds one file,
// and every letter case finds the winner's key.
TEST_F(FileStorageTest, CaseVariantsAddedAtOnceByThreads) {
  constexpr int kRounds = 10;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string path = "./threads" + std::to_string(round);
    std::vector<std::unique_ptr<TScFileStorage>> storages;
    std::vector<std::unique_ptr<TScKey>> keys;
    for (int t = 0; t < kThreads; ++t) {
      storages.push_back(std::make_unique<TScFileStorage>());
      storages.back()->SetPath(path);
      storages.back()->GetKeys();  // each has read the (empty) folder before any add
      keys.push_back(ECKey());
      keys.back()->SetItemName(t % 2 == 0 ? "same" : "SAME");
    }
    std::latch start(kThreads);
    std::vector<int> codes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        codes[t] = CodeOf([&] { storages[t]->GetKeys()->Add(keys[t].get()); });
      });
    }
    for (std::thread& thread : threads) thread.join();
    int winner = -1;
    for (int t = 0; t < kThreads; ++t) {
      if (codes[t] == -1) {
        EXPECT_EQ(winner, -1) << "threads " << winner << " and " << t << " were both told they added the key";
        winner = t;
        keys[t].release();  // its list owns it
      } else {
        EXPECT_EQ(codes[t], seObjectAlreadyExists) << t;
      }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(FilesOf(Path(path)).size(), 1u);
    const auto* won = static_cast<TScKey*>(storages[winner]->GetKeys()->FindByName("same"));
    for (const char* name : {"same", "SAME", "Same"}) EXPECT_TRUE(StoredKeyIs(path, name, *won)) << name;
  }
}

// The same with four processes.
TEST_F(FileStorageTest, CaseVariantsAddedAtOnceByProcesses) {
  constexpr int kRounds = 5;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string path = "./processes" + std::to_string(round);
    std::vector<std::unique_ptr<TScKey>> keys;
    for (int p = 0; p < kProcesses; ++p) keys.push_back(ECKey());
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        TScFileStorage storage;
        storage.SetPath(path);
        storage.GetKeys();
        char byte;
        (void)!::read(start[0], &byte, 1);  // returns when the parent closes its end
        keys[p]->SetItemName(p % 2 == 0 ? "same" : "SAME");
        const int code = CodeOf([&] { storage.GetKeys()->Add(keys[p].release()); });
        ::_exit(code == -1 ? 0 : code == seObjectAlreadyExists ? 1 : 2);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    int added = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_NE(WEXITSTATUS(status), 2);
      added += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(added, 1);
    ASSERT_EQ(FilesOf(Path(path)).size(), 1u);
    TScFileStorage reader;
    reader.SetPath(path);
    ASSERT_EQ(reader.GetKeys()->GetCount(), 1);
    const auto* stored = static_cast<TScKey*>(reader.GetKeys()->GetItem(0));
    for (const char* name : {"same", "SAME", "Same"}) EXPECT_TRUE(StoredKeyIs(path, name, *stored)) << name;
  }
}

namespace {
std::mutex heldLock;
std::condition_variable heldChanged;
bool writerHeld = false;
bool writerReleased = false;

// A writer killed as it flushes its temporary file (which holds the whole encrypted key).
int KillAtFlush(platform::FileOperation operation, const std::string& path) {
  if (operation == platform::FileOperation::Sync && path.ends_with(".tmp")) ::raise(SIGKILL);
  return 0;
}

// A writer of "L" that waits at the flush of its temporary file until it is released.
int HoldAtFlush(platform::FileOperation operation, const std::string& path) {
  if (operation != platform::FileOperation::Sync || path.find("/.L.key.") == std::string::npos) return 0;
  std::unique_lock guard(heldLock);
  writerHeld = true;
  heldChanged.notify_all();
  heldChanged.wait(guard, [] { return writerReleased; });
  return 0;
}
}  // namespace

// A writer killed during a save leaves its hidden temporary file; the next storage that opens the
// folder removes it, but not the temporary file of a writer at work.
TEST_F(FileStorageTest, KilledWritersTemporaryFileIsRemovedAtTheNextOpen) {
  TScFileStorage writing;
  writing.GetKeys();  // listed before the writer below is killed
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SetFileOperationHook(KillAtFlush);
    TScFileStorage storage;
    AddNamed(storage.GetKeys(), ECKey(), "K");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left = HiddenFilesOf(folder_.Path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".K.key.", 0), 0u);
  EXPECT_GT(std::filesystem::file_size(Path(left[0])), 0u);

  // A read-only storage leaves it; so does one that opens the folder while another writes.
  TScFileStorage readOnly;
  readOnly.SetReadOnly(true);
  EXPECT_EQ(readOnly.GetKeys()->GetCount(), 0);
  EXPECT_EQ(HiddenFilesOf(folder_.Path()), left);
  writerHeld = writerReleased = false;
  platform::SetFileOperationHook(HoldAtFlush);
  std::thread writer([&] { AddNamed(writing.GetKeys(), ECKey(), "L"); });
  {
    std::unique_lock guard(heldLock);
    heldChanged.wait(guard, [] { return writerHeld; });
  }
  TScFileStorage during;
  EXPECT_EQ(during.GetKeys()->GetCount(), 0);
  EXPECT_EQ(HiddenFilesOf(folder_.Path()).size(), 2u);
  {
    std::lock_guard guard(heldLock);
    writerReleased = true;
  }
  heldChanged.notify_all();
  writer.join();
  platform::SetFileOperationHook(nullptr);

  TScFileStorage after;
  EXPECT_EQ(NamesOf(after.GetKeys()), std::vector<std::string>{"L"});
  EXPECT_EQ(HiddenFilesOf(folder_.Path()), std::vector<std::string>{});
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{"L.key"});
}

}  // namespace zbx::secure::storage_test

namespace zbx::secure::storage_test {
namespace {

std::unique_ptr<TScUser> UserWithPassword(const std::string& password) {
  auto user = std::make_unique<TScUser>(nullptr);
  user->SetPassword(password);
  return user;
}

std::unique_ptr<TScSSHClientInfo> Client(const std::string& user) {
  auto info = std::make_unique<TScSSHClientInfo>();
  info->User = user;
  return info;
}

}  // namespace

// Spellings of one name are one item of the folder: a storage object that read its lists before
// another stored the name is refused the other spelling by every road (an add, the first save of a
// key made with its list, a rename, the storage's own rename), and so is another process; a
// storage made afterwards finds the stored item by either spelling. Names kept apart are two files.
TEST_F(FileStorageTest, SpellingsOfANameAreOneItemForEveryObjectAndProcess) {
  const std::unique_ptr<TScKey> myKeyValue = ECKey();
  const std::unique_ptr<TScKey> theirKey = ECKey();
  int round = 0;
  for (const keys_test::Spellings& s : keys_test::SpellingsOfOneName()) {
    SCOPED_TRACE(s.what);
    const std::string path = "./spellings" + std::to_string(++round);
    TScFileStorage stale, writer;
    stale.SetPath(path);
    writer.SetPath(path);
    TScStorageItem* myKey = AddNamed(stale.GetKeys(), Copy(*myKeyValue), "mine");
    TScStorageItem* myUser = AddNamed(stale.GetUsers(), UserWithPassword("mine"), "mine");
    AddNamed(writer.GetKeys(), Copy(*theirKey), s.stored);
    AddNamed(writer.GetUsers(), UserWithPassword("theirs"), s.stored);

    EXPECT_EQ(CodeOf([&] { AddNamed(stale.GetKeys(), Copy(*myKeyValue), s.other); }), seObjectAlreadyExists);
    EXPECT_EQ(CodeOf([&] { AddNamed(stale.GetUsers(), UserWithPassword("mine"), s.other); }), seObjectAlreadyExists);
    for (TScStorageItem* mine : {myKey, myUser}) {
      EXPECT_EQ(CodeOf([&] { mine->SetItemName(s.other); }), seObjectAlreadyExists);
      EXPECT_EQ(CodeOf([&] { stale.ChangeItemName(*mine, s.other, true); }), seObjectAlreadyExists);
    }
    auto* made = new TScKey(stale.GetKeys());
    made->SetItemName(s.other);
    EXPECT_EQ(CodeOf([&] { made->Assign(*myKeyValue); }), seObjectAlreadyExists);
    // Another process whose storage read the folder before the name was stored.
    int listed[2], stored[2];
    ASSERT_EQ(::pipe(listed), 0);
    ASSERT_EQ(::pipe(stored), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TScFileStorage storage;
      storage.SetPath(path + "-process");
      storage.GetUsers();
      char byte = 0;
      (void)!::write(listed[1], &byte, 1);
      (void)!::read(stored[0], &byte, 1);
      const int code = CodeOf([&] { AddNamed(storage.GetUsers(), UserWithPassword("mine"), s.other); });
      ::_exit(code == seObjectAlreadyExists ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(listed[0], &byte, 1), 1);
    TScFileStorage processWriter;
    processWriter.SetPath(path + "-process");
    AddNamed(processWriter.GetUsers(), UserWithPassword("theirs"), s.stored);
    ASSERT_EQ(::write(stored[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was told it stored the name";
    for (int fd : {listed[0], listed[1], stored[0], stored[1]}) ::close(fd);

    for (const std::string& folder : {path, path + "-process"}) {
      TScFileStorage reader;
      reader.SetPath(folder);
      auto* user = dynamic_cast<TScUser*>(reader.GetUsers()->FindByName(s.other));
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(user->GetPassword(), "theirs");
      EXPECT_EQ(reader.GetUsers()->FindByName(s.stored), user);
    }
    EXPECT_TRUE(StoredKeyIs(path, s.other, *theirKey));
    EXPECT_EQ(FilesOf(Path(path)), Sorted({"mine.key", "mine.usr", s.stored + ".key", s.stored + ".usr"}))
        << "files of the other spelling were written";
  }
  for (const auto& [a, b] : keys_test::NamesKeptApart()) {
    TScFileStorage storage;
    storage.SetPath("./apart");
    AddNamed(storage.GetUsers(), UserWithPassword(a), a);
    AddNamed(storage.GetUsers(), UserWithPassword(b), b);
    TScFileStorage reader;
    reader.SetPath("./apart");
    EXPECT_EQ(dynamic_cast<TScUser*>(reader.GetUsers()->FindByName(a))->GetPassword(), a);
    EXPECT_EQ(dynamic_cast<TScUser*>(reader.GetUsers()->FindByName(b))->GetPassword(), b);
  }
}

// A registration service's long-lived storage object, which read the users before "admin" was
// stored, adds other spellings of "admin" with its own password: each is refused, and an SSH
// server's storage (the one that read the users before, and a new one) lets admin in with admin's
// password alone, under any spelling.
TEST_F(FileStorageTest, AnotherSpellingOfAUserTakesOverNoLogins) {
  TScFileStorage server, registration, administration;
  server.GetUsers();
  registration.GetUsers();
  AddNamed(administration.GetUsers(), UserWithPassword("admin's"), "admin");
  const std::vector<std::string> spellings = {"Admin", "adm\u00ADin", "admin\u200B", "\uFF41dmin", "ADM\u00ADIN"};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(keys_test::ToHex({spelling.begin(), spelling.end()}));
    EXPECT_EQ(CodeOf([&] { AddNamed(registration.GetUsers(), UserWithPassword("intruder's"), spelling); }),
              seObjectAlreadyExists);
  }
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{"admin.usr"});
  server.Invalidate();
  TScFileStorage fresh;
  for (TScFileStorage* storage : {&server, &fresh}) {
    for (const std::string& user : std::vector<std::string>{"admin", spellings[1], spellings[3]}) {
      EXPECT_TRUE(storage->CheckUserPass(*Client(user), "admin's"));
      EXPECT_FALSE(storage->CheckUserPass(*Client(user), "intruder's"));
    }
  }
}

// A rename may change the letter case (or another spelling) of an item's own name: its file takes
// the new spelling; another item's name is still refused.
TEST_F(FileStorageTest, ARenameMayChangeTheSpellingOfItsOwnName) {
  TScFileStorage storage;
  TScStorageItem* key = AddNamed(storage.GetKeys(), ECKey(), "key");
  TScStorageItem* user = AddNamed(storage.GetUsers(), UserWithPassword("pw"), "user");
  AddNamed(storage.GetKeys(), ECKey(), "other");
  const std::string text = Text("key.key");
  key->SetItemName("KEY");
  user->SetItemName("\uFF35ser");
  EXPECT_EQ(FilesOf(folder_.Path()), (std::vector<std::string>{"KEY.key", "other.key", "\uFF35ser.usr"}));
  EXPECT_EQ(Text("KEY.key"), text);
  EXPECT_EQ(CodeOf([&] { key->SetItemName("OTHER"); }), seDuplicateObjName);
  EXPECT_EQ(CodeOf([&] { storage.ChangeItemName(*key, "OTHER", true); }), seObjectAlreadyExists);
  TScFileStorage reader;
  EXPECT_EQ(NamesOf(reader.GetKeys()), (std::vector<std::string>{"KEY", "other"}));
  EXPECT_EQ(NamesOf(reader.GetUsers()), std::vector<std::string>{"\uFF35ser"});
}


// An SSH server's login checks on two threads while a third reads the folder again (Invalidate, as
// a server does to see the users another program added): each check answers from a user that stays
// whole while it reads it, so the right password and key are always let in and the wrong ones never.
TEST_F(FileStorageTest, LoginChecksBesideAReload) {
  std::unique_ptr<TScKey> key = ECKey();
  std::unique_ptr<TScKey> otherKey = ECKey();
  {
    TScFileStorage writer;
    std::unique_ptr<TScUser> admin = UserWithPassword("admin's");
    admin->SetAuthentications(kAuthenticationPublicKey);
    admin->GetKey()->Assign(*PublicOf(*key));
    AddNamed(writer.GetUsers(), std::move(admin), "admin");
  }
  TScFileStorage server;
  constexpr int kChecks = 1000;
  std::atomic<int> checking{2};
  std::atomic<int> wrong{0};
  std::atomic<int> reloads{0};
  std::vector<std::string> failures(2);
  auto checker = [&](int t) {
    try {
      for (int i = 0; i < kChecks; ++i) {
        const bool right = i % 2 == 0;
        const bool accepted = t == 0 ? server.CheckUserPass(*Client("admin"), right ? "admin's" : "other")
                                     : server.CheckUserKey(*Client("admin"), right ? key.get() : otherKey.get());
        if (accepted != right) ++wrong;
      }
    } catch (const std::exception& e) {
      failures[t] = e.what();
    }
    --checking;
  };
  std::thread reloader([&] {
    while (checking > 0) {
      server.Invalidate();
      ++reloads;
    }
  });
  std::thread passwords(checker, 0), keys(checker, 1);
  passwords.join();
  keys.join();
  reloader.join();
  EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reloads.load(), 0);
}

}  // namespace zbx::secure::storage_test

namespace zbx::secure::storage_test {
namespace {

// The message of the EScError the action raises with the code; empty (and a failure) otherwise.
template <class F>
std::string MessageOfError(int code, F&& action) {
  try {
    action();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    return e.Message();
  }
  ADD_FAILURE() << "no error, expected code " << code;
  return {};
}

// A user of the storage at path as a storage made now loads it (nullptr for none).
TScUser* LoadedUser(TScFileStorage& storage, const std::string& name) {
  return dynamic_cast<TScUser*>(storage.GetUsers()->FindByName(name));
}

}  // namespace

// A user renamed by every road (its list, with a change of letter case or to another name; the
// storage's own rename of a user it has not loaded) and users whose files a copy respelt (NFD, letter
// case) load under their names and log in with their own passwords; a renamed user's record is
// written anew under the storage password. A user file copied under another user's name loads as
// nobody and is not renamed into anybody.
TEST_F(FileStorageTest, RenamedOrRespeltUsersLoadWithTheirOwnPasswords) {
  const std::string secret = "storage secret";
  {
    TScFileStorage storage;
    storage.SetPassword(secret);
    for (const char* name : {"admin", "bob", "carol", "dave", "caf\u00E9"})
      AddNamed(storage.GetUsers(), UserWithPassword(std::string(name) + "'s"), name);
    storage.GetUsers()->FindByName("admin")->SetItemName("Admin");
    storage.GetUsers()->FindByName("bob")->SetItemName("robert");
    TScUser carol(nullptr);
    carol.SetItemName("carol");
    storage.ChangeItemName(carol, "caroline", true);
  }
  std::filesystem::rename(Path("dave.usr"), Path("DAVE.usr"));
  std::filesystem::rename(Path("caf\u00E9.usr"), Path("cafe\u0301.usr"));
  EXPECT_EQ(FilesOf(folder_.Path()),
            Sorted({"Admin.usr", "DAVE.usr", "cafe\u0301.usr", "caroline.usr", "robert.usr"}));
  for (const char* file : {"Admin.usr", "robert.usr", "caroline.usr"}) {
    EXPECT_EQ(Text(file).substr(0, 4), "QZE2") << file;
    EXPECT_EQ(ModeOf(file), 0600) << file;
  }

  TScFileStorage server;
  server.SetPassword(secret);
  const std::pair<const char*, const char*> logins[] = {
      {"Admin", "admin's"}, {"admin", "admin's"}, {"robert", "bob's"}, {"caroline", "carol's"},
      {"dave", "dave's"},   {"DAVE", "dave's"},   {"caf\u00E9", "caf\u00E9's"}, {"cafe\u0301", "caf\u00E9's"}};
  for (const auto& [name, password] : logins) {
    SCOPED_TRACE(name);
    const TScUser* user = LoadedUser(server, name);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetPassword(), password);
    EXPECT_TRUE(server.CheckUserPass(*Client(name), password));
    EXPECT_FALSE(server.CheckUserPass(*Client(name), "bob's" == std::string(password) ? "admin's" : "bob's"));
  }
  for (const char* gone : {"bob", "carol"}) EXPECT_EQ(LoadedUser(server, gone), nullptr) << gone;
  // The records are sealed under the storage password: without it they are not read.
  TScFileStorage withoutPassword;
  EXPECT_EQ(CodeOf([&] { LoadedUser(withoutPassword, "robert"); }), seWrongDataFormat);

  // robert's file copied as mallory's holds robert's record: no storage loads it as mallory, and a
  // rename does not make it anybody's.
  std::filesystem::copy_file(Path("robert.usr"), Path("mallory.usr"));
  TScFileStorage copied;
  copied.SetPassword(secret);
  EXPECT_EQ(CodeOf([&] { LoadedUser(copied, "mallory"); }), seWrongDataFormat);
  TScUser mallory(nullptr);
  mallory.SetItemName("mallory");
  EXPECT_EQ(CodeOf([&] { copied.ChangeItemName(mallory, "eve", true); }), seWrongDataFormat);
  EXPECT_TRUE(Exists("mallory.usr"));
  EXPECT_FALSE(Exists("eve.usr"));
}

// A folder that another program, a copy or an earlier build left holding several spellings of one
// user's name, each its own user's file: every spelling whose own file is there loads that file and
// logs in with that user's password alone; a spelling that has no file of its own while several
// files fold together is refused, naming the files. The list holds each file; a removal removes the
// file of its own spelling; another spelling is not added.
TEST_F(FileStorageTest, SpellingsOfOneUserInAFolderEachLoadTheirOwnFile) {
  const std::vector<std::string> spellings = {"admin", "ADM\u00ADIN", "Admin\u200B", "ADMIN"};
  std::filesystem::create_directory(Path("mixed"));
  for (size_t i = 0; i < spellings.size(); ++i) {
    TScFileStorage writer;
    writer.SetPath("./made" + std::to_string(i));
    AddNamed(writer.GetUsers(), UserWithPassword(spellings[i] + "'s"), spellings[i]);
    AddNamed(writer.GetKeys(), ECKey(), spellings[i]);
    for (const char* ext : {".usr", ".key"})
      std::filesystem::rename(Path("made" + std::to_string(i) + "/" + spellings[i] + ext),
                              Path("mixed/" + spellings[i] + ext));
  }
  TScFileStorage server;
  server.SetPath("./mixed");
  EXPECT_EQ(NamesOf(server.GetUsers()), Sorted(spellings));
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(keys_test::ToHex({spelling.begin(), spelling.end()}));
    for (const std::string& other : spellings)
      EXPECT_EQ(server.CheckUserPass(*Client(spelling), other + "'s"), other == spelling) << other;
    // Each key item loads its own file too.
    const std::unique_ptr<TScKey> own = KeyFromBytes(ReadFileBytes(Path("mixed/" + spelling + ".key")));
    EXPECT_TRUE(StoredKeyIs(Path("mixed"), spelling, *own));
  }
  for (const std::string& spelling : std::vector<std::string>{"Admin", "adm\u00ADin", "\uFF41dmin"}) {
    SCOPED_TRACE(keys_test::ToHex({spelling.begin(), spelling.end()}));
    const std::string listed = MessageOfError(seDuplicateObjName, [&] { server.CheckUserPass(*Client(spelling), "admin's"); });
    TScUser loose(nullptr);
    loose.SetItemName(spelling);
    const std::string stored = MessageOfError(seDuplicateObjName, [&] { server.ReadItem(loose); });
    for (const std::string& file : spellings) {
      EXPECT_NE(listed.find("\"" + file + "\""), std::string::npos) << listed;
      EXPECT_NE(stored.find("\"" + file + ".usr\""), std::string::npos) << stored;
    }
  }
  EXPECT_EQ(CodeOf([&] { AddNamed(server.GetUsers(), UserWithPassword("new"), "Admin"); }), seDuplicateObjName);
  const std::unique_ptr<TScStorageItem> removed(server.GetUsers()->FindByName("admin"));
  EXPECT_TRUE(server.GetUsers()->Remove(removed.get()));
  EXPECT_FALSE(Exists("mixed/admin.usr"));
  TScFileStorage reader;
  reader.SetPath("./mixed");
  EXPECT_EQ(NamesOf(reader.GetUsers()), Sorted({"ADM\u00ADIN", "Admin\u200B", "ADMIN"}));
  EXPECT_TRUE(reader.CheckUserPass(*Client("ADMIN"), "ADMIN's"));
}

// A name whose file fits the folder but whose writer's temporary file (".<file>.<16 hex>.tmp") would
// not is refused at a rename as at an add, for every kind of item: with the same error, the file and
// the list left as they were; a name one byte shorter is taken by both roads and saved again.
TEST_F(FileStorageTest, NamesTooLongForAWritersTemporaryFileAreRefusedByRenamesToo) {
  TScFileStorage storage;
  TScStorageItem* key = AddNamed(storage.GetKeys(), ECKey(), "key");
  TScStorageItem* user = AddNamed(storage.GetUsers(), UserWithPassword("pw"), "user");
  for (const size_t length : {size_t{230}, size_t{240}, size_t{251}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const int atAdd = OSCodeOf([&] { AddNamed(storage.GetKeys(), ECKey(), name); });
    EXPECT_NE(atAdd, -1);
    EXPECT_EQ(OSCodeOf([&] { key->SetItemName(name); }), atAdd);
    EXPECT_EQ(OSCodeOf([&] { user->SetItemName(name); }), atAdd);
    EXPECT_EQ(FilesOf(folder_.Path()), (std::vector<std::string>{"key.key", "user.usr"}));
    EXPECT_EQ(NamesOf(storage.GetKeys()), std::vector<std::string>{"key"});
  }
  const std::string longest(229, 'n');
  key->SetItemName(longest);
  user->SetItemName(longest);
  dynamic_cast<TScUser*>(user)->SetPassword("changed");
  dynamic_cast<TScKey*>(key)->GenerateEC(secp256r1, &PackageRandom());
  TScFileStorage reader;
  EXPECT_TRUE(StoredKeyIs(folder_.Path(), longest, *dynamic_cast<TScKey*>(key)));
  EXPECT_TRUE(reader.CheckUserPass(*Client(longest), "changed"));
}

namespace {
TScFileStorage* renamingStorage = nullptr;
TScStorageItem* renamedKey = nullptr;
int renameDuringRemoval = -2;

// At the removal of the key's file, another storage object renames the key to another letter case.
int RenameAtTheRemoval(platform::FileOperation operation, const std::string& path) {
  if (operation != platform::FileOperation::Remove || !path.ends_with(".key") || renameDuringRemoval != -2) return 0;
  renameDuringRemoval = OSCodeOf([] { renamingStorage->ChangeItemName(*renamedKey, "KEY", true); });
  return 0;
}
}  // namespace

// A removal holds the folder's lock from its look-up of the file to its removal: a case-only rename
// by another storage object in between (which moved the file from under the removal, so the removal
// found no file, was told done, and the key stayed) waits for it.
TEST_F(FileStorageTest, ARemovalHoldsTheFolderAgainstARename) {
  TScFileStorage removing, renaming;
  AddNamed(removing.GetKeys(), ECKey(), "key");
  renamingStorage = &renaming;
  renamedKey = renaming.GetKeys()->FindByName("key");
  ASSERT_NE(renamedKey, nullptr);
  renameDuringRemoval = -2;
  const int previousLimit = platform::FolderLock::SetWaitLimitMs(0);  // a held lock refuses at once
  {
    const keys_test::FileOperationHookScope hook(RenameAtTheRemoval);
    const std::unique_ptr<TScStorageItem> removed(removing.GetKeys()->FindByName("key"));
    EXPECT_TRUE(removing.GetKeys()->Remove(removed.get()));
  }
  platform::FolderLock::SetWaitLimitMs(previousLimit);
  EXPECT_EQ(renameDuringRemoval, kErrorSharingViolation);
  EXPECT_EQ(FilesOf(folder_.Path()), std::vector<std::string>{});
  TScFileStorage reader;
  EXPECT_EQ(reader.GetKeys()->GetCount(), 0);
}

}  // namespace zbx::secure::storage_test

namespace zbx::secure::storage_test {

// A rename that the device applied but reported failed is judged by the folder: every kind of item is
// told renamed, its list and a storage made afterwards have it under the new name, and it loads.
TEST_F(FileStorageTest, RenamesReportedFailedAfterTheyTookEffectAreDone) {
  MakeFixtures();
  TScFileStorage storage;
  storage.SetPath("./store");
  const std::pair<TScStorageList*, std::function<std::unique_ptr<TScStorageItem>()>> kinds[] = {
      {storage.GetKeys(), [] { return ECKey(); }},
      {storage.GetUsers(), [] { return UserWithPassword("pw"); }},
      {storage.GetCertificates(), [this] { return Certificate("cert.der"); }},
      {storage.GetCRLs(), [this] { return CRL("list.der"); }},
  };
  for (const auto& [list, make] : kinds) {
    TScStorageItem* item = AddNamed(list, make(), "old");
    SCOPED_TRACE(item->ClassName());
    {
      const keys_test::RenameDoneButReportedFailed rename;
      EXPECT_EQ(OSCodeOf([&] { item->SetItemName("new"); }), -1);
      EXPECT_TRUE(rename.Done());
    }
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{"new"});
  }
  EXPECT_EQ(FilesOf(Path("store")), (std::vector<std::string>{"new.crl", "new.crt", "new.key", "new.usr"}));
  TScFileStorage reader;
  reader.SetPath("./store");
  for (TScStorageList* list : {static_cast<TScStorageList*>(reader.GetKeys()),
                               static_cast<TScStorageList*>(reader.GetUsers()),
                               static_cast<TScStorageList*>(reader.GetCertificates()),
                               static_cast<TScStorageList*>(reader.GetCRLs())}) {
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{"new"});
    EXPECT_TRUE(list->FindByName("new")->GetReady());
  }
  EXPECT_TRUE(reader.CheckUserPass(*Client("new"), "pw"));
}

namespace {
int failAt = 0;          // the file operation to fail (1: the first)
int operationsSeen = 0;  // the file operations so far
bool failAfterApplying = false;

int FailTheOperation(platform::FileOperation, const std::string&) {
  if (++operationsSeen != failAt) return 0;
  if (failAfterApplying) platform::ApplyFailingOperation();
  return EIO;
}
}  // namespace

// A user renamed while one file operation of the rename fails, refused or applied and then reported
// failed (a write, a flush of the file or the folder, a rename, a removal): the rename is reported
// failed only where the folder holds the user under its old name alone, and is done wherever the
// folder holds it under the new name, where a storage made afterwards logs it in. (A rename whose
// save afterwards failed, or whose folder flush failed, was reported failed, done.)
TEST_F(FileStorageTest, AUserRenameIsReportedFailedOnlyWhereTheOldNameAloneHoldsIt) {
  for (const bool applied : {false, true}) {
    SCOPED_TRACE(applied ? "applied, then reported failed" : "refused");
    for (int operation = 1;; ++operation) {
      SCOPED_TRACE(operation);
      const std::string folder = std::string("rename-") + (applied ? "a" : "r") + std::to_string(operation);
      TScFileStorage storage;
      storage.SetPath("./" + folder);
      TScStorageItem* user = AddNamed(storage.GetUsers(), UserWithPassword("pw"), "old");
      failAt = operation;
      operationsSeen = 0;
      failAfterApplying = applied;
      int code;
      {
        const keys_test::FileOperationHookScope hook(FailTheOperation);
        code = OSCodeOf([&] { user->SetItemName("new"); });
      }
      const bool failed = code != -1;
      const std::vector<std::string> files = FilesOf(Path(folder));
      EXPECT_EQ(failed, files == std::vector<std::string>{"old.usr"}) << ::testing::PrintToString(files);
      EXPECT_EQ(failed, std::find(files.begin(), files.end(), "new.usr") == files.end());
      EXPECT_EQ(NamesOf(storage.GetUsers()), std::vector<std::string>{failed ? "old" : "new"});
      EXPECT_EQ(user->GetItemName(), failed ? "old" : "new");
      TScFileStorage reader;
      reader.SetPath("./" + folder);
      EXPECT_TRUE(reader.CheckUserPass(*Client(failed ? "old" : "new"), "pw"));
      if (operationsSeen < operation) break;  // every operation of the rename ran
      ASSERT_LT(operation, 40) << "the rename never completed";
    }
  }
}

}  // namespace zbx::secure::storage_test
