// The certificate-store layer: store folders by location and name, the Root store's bundle,
// additions under the folder lock (also from several processes at once), and key containers.
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cert_store.h"
#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/key_containers.h"
#include "temp_folder.h"

namespace zbx::platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A rewrite to fixed bytes.
CertStoreFolder::RewriteContent To(const std::string& text) {
  return [text](const CertStoreEntry&, const std::vector<CertStoreEntry>&) { return Bytes(text); };
}

// Present when an entry holds exactly these bytes.
auto Holding(const std::vector<uint8_t>& content) {
  return [content](const std::vector<CertStoreEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const CertStoreEntry& e) { return e.content == content; });
  };
}

template <class F>
int OSErrorOf(F action) {
  try {
    action();
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class CertStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("ZIBEX_CERTSTORE_ROOT", folder_.Path().c_str(), 1);
    setenv("ZIBEX_CA_BUNDLE", (folder_.Path() + "/bundle.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZIBEX_CERTSTORE_ROOT");
    unsetenv("ZIBEX_CA_BUNDLE");
  }
  std::string Path(const std::string& relative) const { return folder_.Path() + "/" + relative; }

  TempFolder folder_;
};

TEST_F(CertStoreTest, LocationsAndNames) {
  struct Case {
    CertStoreLocation location;
    const char* name;
    const char* made;  // the folder, when one is made; else the name is refused
  } cases[] = {
      {CertStoreLocation::CurrentUser, "MY", "CurrentUser/MY"},
      {CertStoreLocation::CurrentUser, "my", "CurrentUser/MY"},  // finds the folder made above
      {CertStoreLocation::LocalMachine, "CA", "LocalMachine/CA"},
      {CertStoreLocation::Services, "Trust", "Services/Trust"},
      {CertStoreLocation::CurrentUser, "..", nullptr},
      {CertStoreLocation::CurrentUser, "a/b", nullptr},
      {CertStoreLocation::CurrentUser, "", nullptr},
  };
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made == nullptr) {
      EXPECT_EQ(OSErrorOf([&] { CertStoreFolder(c.location, c.name, false); }), kErrorInvalidName);
      continue;
    }
    CertStoreFolder store(c.location, c.name, false);
    EXPECT_EQ(store.GetFolder(), Path(c.made));
    // Reading makes nothing; the first addition makes the folder.
    const bool existed = fs::exists(Path(c.made));
    EXPECT_TRUE(store.ReadEntries().empty() || existed);
    EXPECT_EQ(fs::exists(Path(c.made)), existed);
    store.Add("c" + std::to_string(++added) + ".crt", Bytes("item"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(Path(std::string(c.made) + "/c" + std::to_string(added) + ".crt")));
  }
  EXPECT_EQ(CertStoreFolder(CertStoreLocation::CurrentUser, "MY", true).ReadEntries().size(), 2u);
}

TEST_F(CertStoreTest, EntriesAdditionsAndRefusals) {
  CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
  store.Add("b.crt", Bytes("two"), Holding(Bytes("two")));
  store.Add("a.pem", Bytes("one"), Holding(Bytes("one")));
  std::ofstream(Path("CurrentUser/MY/notes.txt")) << "not a certificate file";
  std::ofstream(Path("CurrentUser/MY/c.DER")) << "three";
  std::vector<CertStoreEntry> entries = store.ReadEntries();
  ASSERT_EQ(entries.size(), 3u);  // name order; other extensions and the lock file left out
  EXPECT_EQ(entries[0].content, Bytes("one"));
  EXPECT_EQ(entries[1].content, Bytes("two"));
  EXPECT_EQ(entries[2].content, Bytes("three"));

  // The same content under another name, or another content under a name in use.
  EXPECT_EQ(OSErrorOf([&] { store.Add("z.crt", Bytes("two"), Holding(Bytes("two"))); }), kCryptExists);
  EXPECT_EQ(OSErrorOf([&] { store.Add("a.pem", Bytes("new"), Holding(Bytes("new"))); }), kCryptExists);
  EXPECT_FALSE(fs::exists(Path("CurrentUser/MY/z.crt")));

  store.Rewrite(entries[0], To("ONE"));
  store.Remove(entries[1]);
  entries = store.ReadEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].content, Bytes("ONE"));
  EXPECT_EQ(OSErrorOf([&] { store.Remove({Path("CurrentUser/MY/b.crt"), {}, false}); }), kCryptNotFound);

  CertStoreFolder readOnly(CertStoreLocation::CurrentUser, "MY", true);
  EXPECT_EQ(OSErrorOf([&] { readOnly.Add("q.crt", Bytes("q"), nullptr); }), kErrorAccessDenied);
  EXPECT_EQ(OSErrorOf([&] { readOnly.Remove(entries[0]); }), kErrorAccessDenied);

  store.Delete();
  EXPECT_FALSE(fs::exists(Path("CurrentUser/MY")));
}

// A holder of the folder's lock is waited for, but not without end: one that keeps it past the
// limit (a hung process) gives the sharing violation.
TEST_F(CertStoreTest, LockHolderIsWaitedForUpToTheLimit) {
  CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
  store.Add("a.crt", Bytes("one"), Holding(Bytes("one")));
  const std::string lockPath = Path("CurrentUser/MY/.lock");
  const int holder = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
  const int previous = CertStoreLock::SetWaitLimitMs(200);
  EXPECT_EQ(OSErrorOf([&] { store.Add("b.crt", Bytes("two"), Holding(Bytes("two"))); }), kErrorSharingViolation);
  EXPECT_EQ(OSErrorOf([&] { store.ReadEntries(); }), kErrorSharingViolation);

  // Released while a change waits: the change goes through.
  CertStoreLock::SetWaitLimitMs(10000);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(holder);
  });
  EXPECT_EQ(OSErrorOf([&] { store.Add("b.crt", Bytes("two"), Holding(Bytes("two"))); }), 0);
  release.join();
  CertStoreLock::SetWaitLimitMs(previous);
  EXPECT_EQ(store.ReadEntries().size(), 2u);
}

TEST_F(CertStoreTest, RootHoldsTheBundleAndTheMachineFolder) {
  std::ofstream(Path("bundle.pem")) << "bundle";
  CertStoreFolder machine(CertStoreLocation::LocalMachine, "Root", false);
  machine.Add("m.crt", Bytes("machine"), nullptr);
  CertStoreFolder user(CertStoreLocation::CurrentUser, "root", false);
  user.Add("u.crt", Bytes("user"), nullptr);
  EXPECT_TRUE(fs::exists(Path("CurrentUser/root/u.crt")));  // additions go to the location's own folder
  const std::vector<CertStoreEntry> entries = user.ReadEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].content, Bytes("bundle"));
  EXPECT_TRUE(entries[0].fixed);
  EXPECT_EQ(entries[1].content, Bytes("machine"));
  EXPECT_EQ(entries[2].content, Bytes("user"));
  EXPECT_EQ(OSErrorOf([&] { user.Remove(entries[0]); }), kErrorAccessDenied);
  EXPECT_EQ(OSErrorOf([&] { user.Rewrite(entries[0], To("x")); }), kErrorAccessDenied);
  EXPECT_EQ(machine.ReadEntries().size(), 2u);  // the machine's Root has no user folder
  // A bundle already holding a content refuses it in the user's folder too.
  EXPECT_EQ(OSErrorOf([&] { user.Add("b.crt", Bytes("bundle"), Holding(Bytes("bundle"))); }), kCryptExists);
}

TEST_F(CertStoreTest, ProcessesAddingAtOnceLeaveEachContentOnce) {
  constexpr int kProcesses = 4, kEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
      for (int i = 0; i < kEach; ++i) {
        // Every process offers the shared contents under its own file names, and its own ones.
        for (const std::string& content : {"shared " + std::to_string(i), "own " + std::to_string(p) + " " + std::to_string(i)}) {
          const std::string name = std::to_string(p) + "-" + content.substr(0, 3) + std::to_string(i) + ".crt";
          const int code = OSErrorOf([&] { store.Add(name, Bytes(content), Holding(Bytes(content))); });
          if (code != 0 && code != kCryptExists) ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> contents;
  for (const CertStoreEntry& entry : CertStoreFolder(CertStoreLocation::CurrentUser, "MY", true).ReadEntries())
    contents.emplace_back(entry.content.begin(), entry.content.end());
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(std::adjacent_find(contents.begin(), contents.end()), contents.end()) << "a content was added twice";
  EXPECT_EQ(contents.size(), static_cast<size_t>(kEach + kProcesses * kEach));
}

TEST_F(CertStoreTest, KeyContainers) {
  KeyContainers containers("");
  EXPECT_EQ(containers.GetFolder(), Path("Keys/Default"));
  EXPECT_TRUE(containers.Names().empty());
  EXPECT_FALSE(fs::exists(Path("Keys")));
  EXPECT_EQ(OSErrorOf([&] { containers.ReadKey("c1", KeySpec::Exchange); }), kNteBadKeyset);
  containers.WriteKey("c1", KeySpec::Signature, Bytes("signature blob"));
  EXPECT_EQ(OSErrorOf([&] { containers.ReadKey("c1", KeySpec::Exchange); }), kNteNoKey);
  EXPECT_EQ(containers.ReadKey("c1", KeySpec::Signature), Bytes("signature blob"));
  containers.WriteKey("c1", KeySpec::Signature, Bytes("replaced"));
  EXPECT_EQ(containers.ReadKey("c1", KeySpec::Signature), Bytes("replaced"));
  containers.WriteKey("b0", KeySpec::Exchange, Bytes("x"));
  EXPECT_EQ(containers.Names(), (std::vector<std::string>{"b0", "c1"}));
  EXPECT_TRUE(containers.Exportable("c1"));
  std::ofstream(Path("Keys/Default/c1/not-exportable"));
  EXPECT_FALSE(containers.Exportable("c1"));

  struct stat info {};
  ASSERT_EQ(stat(Path("Keys/Default/c1/signature.blob").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Path("Keys/Default/c1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  for (const char* bad : {"..", ".", "a/b", ""})
    EXPECT_EQ(OSErrorOf([&] { containers.WriteKey(bad, KeySpec::Exchange, Bytes("x")); }), kErrorInvalidName) << bad;
  EXPECT_EQ(OSErrorOf([&] { containers.ReadKey(std::string("a\0b", 3), KeySpec::Exchange); }), kErrorInvalidName);

  // A rename moves the container whole, its marker with it; it never replaces another.
  containers.Rename("c1", "C1");
  EXPECT_FALSE(containers.Exportable("C1"));
  EXPECT_EQ(containers.ReadKey("C1", KeySpec::Signature), Bytes("replaced"));
  EXPECT_EQ(OSErrorOf([&] { containers.Rename("C1", "b0"); }), kNteExists);
  EXPECT_EQ(OSErrorOf([&] { containers.Rename("c1", "d"); }), kNteBadKeyset);
  EXPECT_EQ(containers.ReadKey("b0", KeySpec::Exchange), Bytes("x"));

  containers.Delete("C1");
  EXPECT_EQ(containers.Names(), std::vector<std::string>{"b0"});
  EXPECT_EQ(OSErrorOf([&] { containers.Delete("C1"); }), kNteBadKeyset);
  EXPECT_TRUE(KeyContainers("Microsoft Strong Cryptographic Provider").Names().empty());
}

namespace {
FileOperation failedOperation;
int FailTheOperation(FileOperation operation, const std::string&) {
  if (operation != failedOperation) return 0;
  if (operation == FileOperation::Write) StorePartOfFailingWrite(FileOperationBytes() / 2);
  return operation == FileOperation::Create ? EACCES : operation == FileOperation::Write ? ENOSPC : EIO;
}
}  // namespace

// A new file whose creation, write (half stored) or flush fails raises that error and is not left
// behind, whoever writes it: the layer itself, a store folder's addition, a key container (which
// keeps the blob it had, and is not made for a key not written).
TEST_F(CertStoreTest, NewFilesRefusedByTheDiskRaiseAndLeaveNothing) {
  CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
  KeyContainers containers("");
  containers.WriteKey("kept", KeySpec::Exchange, Bytes("kept blob"));
  fs::create_directories(Path("loose"));
  for (const FileOperation operation : {FileOperation::Create, FileOperation::Write, FileOperation::Sync}) {
    const int code = ErrorFromErrno(operation == FileOperation::Create  ? EACCES
                                    : operation == FileOperation::Write ? ENOSPC
                                                                        : EIO);
    SCOPED_TRACE(code);
    failedOperation = operation;
    SetFileOperationHook(FailTheOperation);
    const int written = OSErrorOf([&] { WriteNewFile(Path("loose/file"), Bytes("content"), 0644); });
    const int added = OSErrorOf([&] { store.Add("a.crt", Bytes("one"), Holding(Bytes("one"))); });
    const int made = OSErrorOf([&] { containers.WriteKey("new", KeySpec::Exchange, Bytes("blob")); });
    const int replaced = OSErrorOf([&] { containers.WriteKey("kept", KeySpec::Exchange, Bytes("other blob")); });
    SetFileOperationHook(nullptr);
    EXPECT_EQ(written, code);
    EXPECT_EQ(added, code);
    EXPECT_EQ(made, code);
    EXPECT_EQ(replaced, code);
    EXPECT_TRUE(fs::is_empty(Path("loose")));
    EXPECT_TRUE(store.ReadEntries().empty());
    EXPECT_EQ(containers.Names(), std::vector<std::string>{"kept"});
    EXPECT_EQ(containers.ReadKey("kept", KeySpec::Exchange), Bytes("kept blob"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("Keys/Default/kept")), fs::directory_iterator()), 1);
  }
  WriteNewFile(Path("loose/file"), Bytes("content"), 0644);
  EXPECT_EQ(OSErrorOf([&] { WriteNewFile(Path("loose/file"), Bytes("again"), 0644); }), kErrorFileExists);
}

// A rewrite works on the entry's file as it is under the folder's lock, so that what another
// process changed in it since it was read is kept; a file removed meanwhile is not found.
TEST_F(CertStoreTest, RewriteChangesTheFileAsItIsUnderTheLock) {
  CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
  store.Add("a.crt", Bytes("one"), nullptr);
  const std::vector<CertStoreEntry> entries = store.ReadEntries();
  std::ofstream(Path("CurrentUser/MY/a.crt")) << "one, two";  // another process's change
  store.Rewrite(entries[0], [](const CertStoreEntry& current, const std::vector<CertStoreEntry>& all) {
    EXPECT_EQ(all.size(), 1u);
    std::vector<uint8_t> content = current.content;
    content.push_back('!');
    return content;
  });
  EXPECT_EQ(store.ReadEntries()[0].content, Bytes("one, two!"));
  fs::remove(Path("CurrentUser/MY/a.crt"));
  EXPECT_EQ(OSErrorOf([&] { store.Rewrite(entries[0], To("x")); }), kCryptNotFound);
  EXPECT_FALSE(fs::exists(Path("CurrentUser/MY/a.crt")));
}

// The lock file a change makes takes the folder's read and write permissions whatever the umask,
// so that in a folder other users may change, their changes may take the lock too (a lock file of
// mode 0600 shut them out for good).
TEST_F(CertStoreTest, TheLockFileTakesTheFolderPermissions) {
  const mode_t mask = umask(077);
  const std::pair<mode_t, mode_t> modes[] = {{0777, 0666}, {01777, 0666}, {0770, 0660}, {0755, 0644}, {0700, 0600}};
  for (const auto& [folderMode, lockMode] : modes) {
    SCOPED_TRACE(folderMode);
    const std::string folder = Path("lock" + std::to_string(folderMode));
    fs::create_directory(folder);
    chmod(folder.c_str(), folderMode);
    { FolderLock lock(folder, ".lock", FolderLock::Mode::Exclusive); }
    struct stat info {};
    ASSERT_EQ(stat((folder + "/.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, lockMode);
  }
  umask(mask);
  if (geteuid() != 0) GTEST_SKIP() << "another user's addition needs root to become that user";
  // Another user adds to a store in a folder everyone may change, after its owner made the lock.
  chmod(folder_.Path().c_str(), 0755);
  MakeFolders(Path("CurrentUser/MY"), 0755);
  chmod(Path("CurrentUser/MY").c_str(), 01777);
  CertStoreFolder(CertStoreLocation::CurrentUser, "MY", false).Add("owner.crt", Bytes("owner's"), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
    const int code = OSErrorOf([&] { store.Add("other.crt", Bytes("other's"), nullptr); });
    _exit(code == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's addition was refused";
  EXPECT_EQ(CertStoreFolder(CertStoreLocation::CurrentUser, "MY", true).ReadEntries().size(), 2u);
}

// A link to nothing planted where a store folder's lock file goes does not shut changes out (each
// failed "file not found"): the change makes a lock file in its place. The target is not made.
TEST_F(CertStoreTest, ABrokenLinkInTheLockFilesPlaceMakesWay) {
  MakeFolders(Path("CurrentUser/MY"), 0755);
  const std::string lock = Path("CurrentUser/MY/.lock");
  ASSERT_EQ(symlink(Path("nowhere").c_str(), lock.c_str()), 0);
  CertStoreFolder store(CertStoreLocation::CurrentUser, "MY", false);
  EXPECT_EQ(OSErrorOf([&] { store.Add("a.crt", Bytes("one"), nullptr); }), 0);
  EXPECT_EQ(store.ReadEntries().size(), 1u);
  struct stat info {};
  ASSERT_EQ(lstat(lock.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST(CertStoreErrors, CodesAndTexts) {
  struct Case {
    int code;
    unsigned value;
  } cases[] = {{kErrorNoMoreItems, 259}, {kNteBadKeyState, 0x8009000B}, {kNteNoKey, 0x8009000D},
               {kNteExists, 0x8009000F}, {kNteBadKeyset, 0x80090016},   {kCryptNotFound, 0x80092004},
               {kCryptExists, 0x80092005}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(c.code), c.value);
    EXPECT_FALSE(CertStoreErrorText(c.code).empty()) << c.value;
    try {
      RaiseCertStoreError(c.code);
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_NE(e.Message().find(CertStoreErrorText(c.code)), std::string::npos);
    }
  }
  EXPECT_EQ(CertStoreErrorText(kErrorSharingViolation), SystemErrorText(kErrorSharingViolation));
}

}  // namespace
}  // namespace zbx::platform
