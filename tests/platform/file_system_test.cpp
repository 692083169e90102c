#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error_message.h"
#include "platform/file_switch.h"
#include "platform/file_system.h"
#include "platform/found_file_names.h"
#include "temp_folder.h"

using namespace zbx;
using namespace zbx::platform;

namespace {

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Content(const std::string& path) {
  std::vector<uint8_t> data = LoadFile(path, FileShare::DenyNone);
  return std::string(data.begin(), data.end());
}

std::span<const uint8_t> ByteSpan(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(FileNames, LookupIgnoresCaseAndReportsTwins) {
  TempFolder folder;
  folder.Write("orders.dbf", "");
  folder.Write("orders.fpt", "");
  folder.Write("a.dbf", "");
  folder.Write("A.DBF", "");
  folder.Write("\xC3\xA9t\xC3\xA9.dbf", "");  // été
  std::filesystem::create_directory(folder / "orders.cdx");
  EXPECT_EQ(FindFileNames(folder.Path(), "ORDERS.FPT"), std::vector<std::string>{"orders.fpt"});
  EXPECT_EQ(FindFileNames(folder.Path(), "\xC3\x89T\xC3\x89.DBF"), std::vector<std::string>{"\xC3\xA9t\xC3\xA9.dbf"});
  EXPECT_TRUE(FindFileNames(folder.Path(), "ORDERS.CDX").empty());  // a directory
  EXPECT_TRUE(FindFileNames(folder.Path(), "ORDERS.MDX").empty());
  // Names that differ only in case are all reported, the exact spelling first.
  EXPECT_EQ(FindFileNames(folder.Path(), "A.DBF"), (std::vector<std::string>{"A.DBF", "a.dbf"}));
  EXPECT_EQ(FindFileNames(folder.Path(), "a.dbf"), (std::vector<std::string>{"a.dbf", "A.DBF"}));
  EXPECT_EQ(FindFileNames(folder.Path(), "A.dbf").size(), 2u);
}

TEST(FileNames, ListingHoldsRegularFilesOnly) {
  TempFolder folder;
  TempFolder other;
  folder.Write("a.dbf", "");
  folder.Write("B.DBF", "");
  folder.Write("c.txt", "");
  std::filesystem::create_directory(folder / "x.dbf");
  std::filesystem::create_symlink(other.Write("o.dbf", ""), folder / "link.dbf");
  EXPECT_EQ(Sorted(ListFiles(folder.Path(), "*.dbf")), (std::vector<std::string>{"B.DBF", "a.dbf"}));
  EXPECT_EQ(Sorted(ListFiles(folder.Path())), (std::vector<std::string>{"B.DBF", "a.dbf", "c.txt"}));
  EXPECT_THROW(ListFiles(folder / "missing"), EOSError);
  // The suffix listing agrees with the pattern's; a name that is only the suffix is left out.
  folder.Write(".dbf", "");
  folder.Write("d.dBf", "");
  folder.Write("e.dbf.bak", "");
  folder.Write("f.\xC3\xB0" "bf", "");
  EXPECT_EQ(Sorted(ListFilesEndingWith(folder.Path(), ".dbf")), (std::vector<std::string>{"B.DBF", "a.dbf", "d.dBf"}));
  EXPECT_THROW(ListFilesEndingWith(folder / "missing", ".dbf"), EOSError);
}

// A file found without regard to case is checked again with a stat; the folder is listed again
// only when that file is gone (or was never found), so changes are noticed at the next look-up.
TEST(FileNames, FoundNamesAreRememberedAndChecked) {
  TempFolder folder;
  TempFolder other;
  const std::string asked = folder / "t.FPT";
  folder.Write("t.fpt", "1");
  FoundFileNames names;
  EXPECT_EQ(names.Find(asked), folder / "t.fpt");
  EXPECT_EQ(names.Find(asked), folder / "t.fpt");
  EXPECT_EQ(names.Find(asked), folder / "t.fpt");
  EXPECT_EQ(names.Listings(), 1);
  // The exact spelling, once it exists, wins without a listing.
  folder.Write("t.FPT", "2");
  EXPECT_EQ(names.Find(asked), asked);
  std::filesystem::remove(asked);
  EXPECT_EQ(names.Find(asked), folder / "t.fpt");
  EXPECT_EQ(names.Listings(), 1);
  // Renamed: found under its new name, then remembered under it.
  std::filesystem::rename(folder / "t.fpt", folder / "T.fpt");
  EXPECT_EQ(names.Find(asked), folder / "T.fpt");
  EXPECT_EQ(names.Find(asked), folder / "T.fpt");
  EXPECT_EQ(names.Listings(), 2);
  // Replaced by a link or removed: gone as a listing sees it.
  std::filesystem::remove(folder / "T.fpt");
  std::filesystem::create_symlink(other.Write("o.fpt", ""), folder / "T.fpt");
  EXPECT_EQ(names.Find(asked), asked);
  std::filesystem::remove(folder / "T.fpt");
  EXPECT_EQ(names.Find(asked), asked);
  // A file created later under another spelling is found, since nothing was remembered.
  folder.Write("T.fPt", "3");
  EXPECT_EQ(names.Find(asked), folder / "T.fPt");
  EXPECT_EQ(names.Listings(), 5);
  // Each asked path is remembered on its own.
  folder.Write("t.cdx", "");
  EXPECT_EQ(names.Find(folder / "t.CDX"), folder / "t.cdx");
  EXPECT_EQ(names.Find(asked), folder / "T.fPt");
  EXPECT_EQ(names.Find(folder / "t.CDX"), folder / "t.cdx");
  EXPECT_EQ(names.Listings(), 6);
}

// Names from SQL never reach outside the folder.
TEST(FileNames, NameCheckKeepsInsideTheFolder) {
  TempFolder folder;
  TempFolder outside;
  std::string secret = outside.Write("secret.dbf", "keep");
  folder.Write("in.dbf", "mine");
  std::filesystem::create_symlink(secret, folder / "out.dbf");
  std::filesystem::create_symlink(outside / "missing.dbf", folder / "dangling.dbf");
  std::filesystem::create_symlink(folder / "in.dbf", folder / "alias.dbf");

  const std::string refused[] = {"../x.dbf", "..", ".", "", "a/b.dbf", "a\\b.dbf", std::string("a\0b.dbf", 7),
                                 secret,     "out.dbf", "dangling.dbf"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    try {
      ResolveNameInFolder(folder.Path(), name);
      ADD_FAILURE() << "accepted";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrorInvalidName);
    }
  }
  EXPECT_EQ(ResolveNameInFolder(folder.Path(), "in.dbf"), folder / "in.dbf");
  EXPECT_EQ(ResolveNameInFolder(folder.Path(), "new.dbf"), folder / "new.dbf");
  EXPECT_EQ(ResolveNameInFolder(folder.Path(), "alias.dbf"), folder / "alias.dbf");
  EXPECT_EQ(ResolveNameInFolder(folder.Path() + "/", "in.dbf"), folder / "in.dbf");

  // Deleting a link deletes the link, never its target.
  EXPECT_EQ(DeleteFile(folder / "out.dbf"), 0);
  EXPECT_EQ(Content(secret), "keep");
  EXPECT_FALSE(FileExists(folder / "out.dbf"));
}

TEST(FileNames, DeleteAndRename) {
  TempFolder folder;
  std::string a = folder.Write("a.dbf", "A");
  std::string b = folder.Write("b.dbf", "B");
  EXPECT_EQ(RenameFile(a, b), kErrorFileExists);  // never replaces
  EXPECT_EQ(Content(b), "B");
  EXPECT_EQ(RenameFile(a, folder / "c.dbf"), 0);
  EXPECT_EQ(Content(folder / "c.dbf"), "A");
  EXPECT_EQ(RenameFile(a, folder / "d.dbf"), kErrorFileNotFound);
  EXPECT_EQ(DeleteFile(b), 0);
  EXPECT_EQ(DeleteFile(b), kErrorFileNotFound);
  EXPECT_EQ(SystemErrorText(kErrorFileNotFound), "No such file or directory");
  EXPECT_TRUE(FileExists(folder / "c.dbf"));
  EXPECT_FALSE(FileExists(folder.Path()));
  EXPECT_TRUE(DirectoryExists(folder.Path()));
}

TEST(WholeFile, LoadSaveAndReplace) {
  TempFolder folder;
  std::string path = folder / "t.dbf";
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  SaveFile(path, ByteSpan(content));
  EXPECT_EQ(Content(path), content);
  SaveFile(path, ByteSpan("short"));
  EXPECT_EQ(Content(path), "short");

  ::chmod(path.c_str(), 0640);
  ReplaceFile(path, ByteSpan(content));
  EXPECT_EQ(Content(path), content);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permissions carry over
  EXPECT_EQ(ListFiles(folder.Path()), std::vector<std::string>{"t.dbf"});  // nothing left beside it
  // A new file follows the umask.
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
    const mode_t old = ::umask(mask);
    const std::string fresh = folder / ("new" + std::to_string(mask) + ".dbf");
    ReplaceFile(fresh, ByteSpan("fresh"));
    ::umask(old);
    EXPECT_EQ(Content(fresh), "fresh");
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << mask;
    std::filesystem::remove(fresh);
  }

  // A file someone holds is neither saved over nor replaced.
  FileStream holder(path, FileAccess::Read, FileShare::DenyWrite);
  using Save = void (*)(const std::string&, std::span<const uint8_t>);
  for (Save save : {Save(SaveFile), Save([](const std::string& file, std::span<const uint8_t> data) { ReplaceFile(file, data); })}) {
    try {
      save(path, ByteSpan("x"));
      ADD_FAILURE() << "saved";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrorSharingViolation);
    }
  }
  EXPECT_EQ(Content(path), content);
}

namespace {
ReplaceStep killAt;
void KillAtStep(ReplaceStep step) {
  if (step == killAt) ::kill(::getpid(), SIGKILL);
}
}  // namespace

// A process killed at any step of a replace leaves the whole old file or the whole new one,
// and nothing beside it that could be taken for a table.
TEST(WholeFile, ReplaceKilledAtEveryStep) {
  const std::string oldContent(300000, 'o');
  const std::string newContent(200001, 'n');
  struct Case {
    ReplaceStep step;
    const std::string* expected;
  } cases[] = {{ReplaceStep::Created, &oldContent},
               {ReplaceStep::HalfWritten, &oldContent},
               {ReplaceStep::Flushed, &oldContent},
               {ReplaceStep::Renamed, &newContent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    TempFolder folder;
    std::string path = folder.Write("t.dbf", oldContent);
    int rc = RunInChild([&] {
      killAt = c.step;
      SetReplaceStepHook(KillAtStep);
      ReplaceFile(path, ByteSpan(newContent));
      return 0;
    });
    EXPECT_EQ(rc, 128 + SIGKILL);
    EXPECT_TRUE(Content(path) == *c.expected);
    EXPECT_EQ(ListFiles(folder.Path(), "*.dbf"), std::vector<std::string>{"t.dbf"});
  }
}

namespace {
// Fails the operation numbered `failAt` (counted from 1) with ENOSPC and records every one seen.
int failAt = 0;
std::vector<FileOperation> seen;
int FailNth(FileOperation operation, const std::string&) {
  seen.push_back(operation);
  return static_cast<int>(seen.size()) == failAt ? ENOSPC : 0;
}
}  // namespace

// The operation hook sees every call that changes a file and fails the one it picks before it
// changes anything: a replace failing at any of its calls keeps the old file and leaves nothing.
TEST(WholeFile, ReplaceFailingAtEveryOperation) {
  const std::string oldContent(3000, 'o');
  const std::string newContent(2001, 'n');
  TempFolder folder;
  std::string path = folder.Write("t.dbf", oldContent);
  SetFileOperationHook(FailNth);
  failAt = 0;
  seen.clear();
  ReplaceFile(path, ByteSpan(newContent));
  const std::vector<FileOperation> all = seen;
  EXPECT_EQ(all, (std::vector<FileOperation>{FileOperation::Create, FileOperation::Write, FileOperation::Write,
                                             FileOperation::Sync, FileOperation::Rename}));
  for (failAt = 1; failAt <= static_cast<int>(all.size()); ++failAt) {
    SCOPED_TRACE(failAt);
    folder.Write("t.dbf", oldContent);
    seen.clear();
    try {
      ReplaceFile(path, ByteSpan(newContent));
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrorDiskFull);
    }
    EXPECT_EQ(Content(path), oldContent);
    EXPECT_EQ(Sorted(ListFiles(folder.Path(), "*")), std::vector<std::string>{"t.dbf"});
  }
  SetFileOperationHook(nullptr);
}

// An open file's writes, cuts and flushes fail as the hook says, and the file stays as it was.
TEST(WholeFile, StreamOperationsFailAsTheHookSays) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "abcdef");
  FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive);
  SetFileOperationHook(FailNth);
  seen.clear();
  failAt = 1;
  EXPECT_THROW(file.Write("xyz", 3), EOSError);
  failAt = 2;
  EXPECT_THROW(file.SetSize(2), EOSError);
  failAt = 3;
  EXPECT_THROW(file.Flush(), EOSError);
  failAt = 4;
  EXPECT_THROW(FileStream(folder.Path() + "/new.dbf", FileAccess::ReadWrite, FileShare::Exclusive,
                          FileCreation::CreateNew),
               EFCreateError);
  EXPECT_EQ(DeleteFile(path), 0);
  SetFileOperationHook(nullptr);
  EXPECT_EQ(seen, (std::vector<FileOperation>{FileOperation::Write, FileOperation::Truncate, FileOperation::Sync,
                                              FileOperation::Create, FileOperation::Remove}));
  EXPECT_FALSE(FileExists(folder.Path() + "/new.dbf"));
}

namespace {
int failWith = 0;
int FailWithErrno(FileOperation, const std::string&) { return failWith; }
}  // namespace

// A write the system refuses is reported with the file, the system's own error number, its name
// and its text, on one line: what the user can look up and act on.
TEST(WholeFile, RefusedWritesGiveTheSystemsError) {
  const struct {
    int Errno;
    const char* Message;
  } cases[] = {
      {ENOSPC, "System error 28 (ENOSPC): No space left on device"},
      {EFBIG, "System error 27 (EFBIG): File too large"},
      {EIO, "System error 5 (EIO): Input/output error"},
      {EROFS, "System error 30 (EROFS): Read-only file system"},
      {EDQUOT, "System error 122 (EDQUOT): Disk quota exceeded"},
  };
  TempFolder folder;
  FileStream file(folder.Write("t.dbf", "abcdef"), FileAccess::ReadWrite, FileShare::Exclusive);
  SetFileOperationHook(FailWithErrno);
  const std::string named = "Cannot write file \"" + folder.Path() + "/t.dbf\". ";
  for (const auto& c : cases) {
    failWith = c.Errno;
    EXPECT_EQ(MessageOf<EOSError>([&] { file.Write("xyz", 3); }), named + c.Message);
    EXPECT_EQ(MessageOf<EOSError>([&] { file.SetSize(2); }), named + c.Message);
    int code = 0;
    try {
      file.Flush();
    } catch (const EOSError& e) {
      code = e.ErrorCode();
      EXPECT_EQ(e.Message(), named + c.Message);
    }
    EXPECT_EQ(code, c.Errno);  // the code is the error number itself
  }
  failWith = EROFS;
  EXPECT_EQ(MessageOf<EFCreateError>([&] {
              FileStream(folder.Path() + "/new.dbf", FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateNew);
            }),
            "Cannot create file \"" + folder.Path() + "/new.dbf\". System error 30 (EROFS): Read-only file system");
  SetFileOperationHook(nullptr);
}

namespace {
// Fails the operations numbered from `failFrom` to `failTo` (counted from 1) with EIO.
int failFrom = 0, failTo = 0, operationCount = 0;
int FailRange(FileOperation, const std::string&) {
  ++operationCount;
  return operationCount >= failFrom && operationCount <= failTo ? EIO : 0;
}

// Three old files and their replacements "<name>.new", one old file dropped; the marker "m".
struct SwitchFolder {
  TempFolder folder;
  std::vector<FileSwitchEntry> entries{{"a.new", "a"}, {"b.new", "b"}, {"", "c"}};
  SwitchFolder() {
    for (const char* name : {"a", "b", "c"}) folder.Write(name, std::string("old ") + name);
    for (const char* name : {"a", "b"}) folder.Write(std::string(name) + ".new", std::string("new ") + name);
  }
  std::string Marker() const { return folder / "m"; }
  std::vector<std::string> Names() const { return Sorted(ListFiles(folder.Path(), "*")); }
  std::string Files() const {
    std::string text;
    for (const char* name : {"a", "b"}) text += FileExists(folder / name) ? Content(folder / name) + ";" : "-;";
    return text + (FileExists(folder / "c") ? "c" : "-");
  }
};

// Runs s's switch with every file operation from the `from`th on failing: the switch stays pending.
void InterruptSwitch(SwitchFolder& s, int from) {
  SetFileOperationHook(FailRange);
  operationCount = 0;
  failFrom = from;
  failTo = 1000;
  EXPECT_THROW(SwitchFiles(s.Marker(), s.entries), EFileSwitchIncomplete);
  SetFileOperationHook(nullptr);
}

}  // namespace

// A switch that fails before its marker is in place changes nothing; once the marker is in place
// it goes forward only: a failing step is tried again, and one that keeps failing leaves the
// marker and every temporary it names, so that the next FinishFileSwitch completes it. A marker
// that cannot be removed when every file is in place fails nothing.
TEST(FileSwitch, FailingOperationsLeaveTheOldFilesOrAFinishableSwitch) {
  const std::string oldFiles = "old a;old b;c", newFiles = "new a;new b;-";
  int total = 0;
  {
    SwitchFolder s;
    SetFileOperationHook(FailRange);
    failFrom = failTo = operationCount = 0;
    SwitchFiles(s.Marker(), s.entries);
    total = operationCount;
    SetFileOperationHook(nullptr);
    EXPECT_EQ(s.Files(), newFiles);
    EXPECT_EQ(s.Names(), (std::vector<std::string>{"a", "b"}));
  }
  // Syncs of the two temporaries; the marker's temporary created, written, synced and renamed;
  // the three entries; the marker removed.
  ASSERT_EQ(total, 10);
  const int commit = 6;  // the marker's rename
  for (bool persistent : {false, true}) {
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(persistent ? "failing from " : "failing only ") + std::to_string(n));
      SwitchFolder s;
      SetFileOperationHook(FailRange);
      operationCount = 0;
      failFrom = n;
      failTo = persistent ? 1000 : n;
      bool incomplete = false, failed = false;
      try {
        SwitchFiles(s.Marker(), s.entries);
      } catch (const EFileSwitchIncomplete& e) {
        incomplete = true;
        EXPECT_EQ(e.ErrorCode(), kErrorIoDevice);
      } catch (const EOSError&) {
        failed = true;
      }
      SetFileOperationHook(nullptr);
      if (n <= commit) {
        EXPECT_TRUE(failed);
        EXPECT_EQ(s.Files(), oldFiles);
        EXPECT_FALSE(FileExists(s.Marker()));
        continue;
      }
      // Only a persistent failure of an entry is reported, and then the marker and the
      // temporaries not yet switched in stay for the next FinishFileSwitch.
      EXPECT_FALSE(failed);
      EXPECT_EQ(incomplete, persistent && n < total);
      if (incomplete) {
        for (size_t entry = static_cast<size_t>(n - commit - 1); entry < s.entries.size(); ++entry)
          if (!s.entries[entry].Temporary.empty()) EXPECT_TRUE(FileExists(s.folder / s.entries[entry].Temporary));
      }
      EXPECT_EQ(FileExists(s.Marker()), persistent);
      EXPECT_EQ(FinishFileSwitch(s.Marker()), persistent);
      EXPECT_EQ(s.Files(), newFiles);
      EXPECT_EQ(s.Names(), (std::vector<std::string>{"a", "b"}));
    }
  }
}

namespace {
// Runs operation `applyAt` (counted from 1) and then reports it failed with `applyErrno`, where the call
// honours that (a rename, a removal, a flush); other operations fail without running.
int applyAt = 0, applyErrno = 0;
int ApplyThenFail(FileOperation, const std::string&) {
  if (++operationCount != applyAt) return 0;
  ApplyFailingOperation();
  return applyErrno;
}
}  // namespace

// Every step of a switch done but reported failed (EIO from a device that applied it, ENOENT from a
// network file system whose retransmitted rename answers once the first was applied): the folder
// decides. A flush before the marker's rename fails the switch with the old files in place and no
// marker; the marker's rename, each entry and the marker's removal are seen done, and the switch
// succeeds with every new file in place and no marker left.
TEST(FileSwitch, AStepDoneButReportedFailedIsJudgedByTheFolder) {
  const int commit = 6, total = 10;  // as FailingOperationsLeaveTheOldFilesOrAFinishableSwitch counts them
  for (const int err : {EIO, ENOENT}) {
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + (err == EIO ? ", EIO" : ", ENOENT"));
      SwitchFolder s;
      SetFileOperationHook(ApplyThenFail);
      operationCount = 0;
      applyAt = n;
      applyErrno = err;
      bool failed = false;
      try {
        SwitchFiles(s.Marker(), s.entries);
      } catch (const EFileSwitchIncomplete& e) {
        ADD_FAILURE() << e.what();
      } catch (const EOSError&) {
        failed = true;
      }
      SetFileOperationHook(nullptr);
      EXPECT_EQ(failed, n < commit);
      EXPECT_FALSE(FileExists(s.Marker()));
      EXPECT_FALSE(FinishFileSwitch(s.Marker()));
      EXPECT_EQ(s.Files(), n < commit ? "old a;old b;c" : "new a;new b;-");
      if (n >= commit) {
        EXPECT_EQ(s.Names(), (std::vector<std::string>{"a", "b"}));
      }
    }
  }
}

// A switch left pending is judged by what its folder holds. Stopped before its first entry (7) and
// after it (8), another program then changes the folder: before any entry is applied, a file another
// program wrote (its size, or its bytes with its time set back), removed or made since the marker was
// written refuses the switch naming the file and the marker, nothing changes, and removing the marker
// keeps every old file; a copy, a chmod or a restore that keeps a file's bytes is no change. Once an
// entry is applied the others must follow it: a file written since is refused all the same, but the
// advice is to move it out of the folder, never to remove the marker (which would leave files of two
// generations); one removed since follows. A new file that is gone (its temporary removed, not in
// place; or its bytes written over in place with the old ones, as a backup restored with `cp -p`, which
// keeps the inode) drops a switch of which nothing else was applied, and refuses one of which something
// was. The folder copied whole (new inodes, other times) completes as the original.
TEST(FileSwitch, APendingSwitchIsJudgedByWhatItsFolderHolds) {
  enum class Outcome { Completes, Refused, Dropped };
  struct Case {
    const char* Name;
    int FailFrom;  // the operation from which every one fails (7: the first entry, 8: the second)
    std::function<void(SwitchFolder&)> Other;
    Outcome Then;
    const char* Named;  // the file a refusal names
  };
  const auto setMtimeBack = [](const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto copyOver = [](const std::string& path) {
    const std::string bytes = Content(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const Case cases[] = {
      {"untouched", 7, [](SwitchFolder&) {}, Outcome::Completes, nullptr},
      {"a chmod to its own mode", 7, [](SwitchFolder& s) { ASSERT_EQ(::chmod((s.folder / "a").c_str(), 0644), 0); },
       Outcome::Completes, nullptr},
      {"a and c copied over themselves", 7,
       [&](SwitchFolder& s) {
         copyOver(s.folder / "a");
         copyOver(s.folder / "c");
       },
       Outcome::Completes, nullptr},
      {"a's times set back", 7, [&](SwitchFolder& s) { setMtimeBack(s.folder / "a"); }, Outcome::Completes, nullptr},
      {"a longer", 7, [](SwitchFolder& s) { s.folder.Write("a", "old a and more"); }, Outcome::Refused, "a"},
      {"a rewritten as long, its time set back", 7,
       [&](SwitchFolder& s) {
         s.folder.Write("a", "OLD A");
         setMtimeBack(s.folder / "a");
       },
       Outcome::Refused, "a"},
      {"b removed", 7, [](SwitchFolder& s) { ::unlink((s.folder / "b").c_str()); }, Outcome::Refused, "b"},
      {"c, to delete, written", 7, [](SwitchFolder& s) { s.folder.Write("c", "their c"); }, Outcome::Refused, "c"},
      {"c, to delete, removed", 7, [](SwitchFolder& s) { ::unlink((s.folder / "c").c_str()); }, Outcome::Completes,
       nullptr},
      {"b, after a, chmod to its own mode", 8,
       [](SwitchFolder& s) { ASSERT_EQ(::chmod((s.folder / "b").c_str(), 0644), 0); }, Outcome::Completes, nullptr},
      {"b, after a, rewritten as long, its time set back", 8,
       [&](SwitchFolder& s) {
         s.folder.Write("b", "OLD B");
         setMtimeBack(s.folder / "b");
       },
       Outcome::Refused, "b"},
      {"b, after a, removed", 8, [](SwitchFolder& s) { ::unlink((s.folder / "b").c_str()); }, Outcome::Completes,
       nullptr},
      {"c, after a, written", 8, [](SwitchFolder& s) { s.folder.Write("c", "their c"); }, Outcome::Refused, "c"},
      {"a, switched in, restored in place", 8, [](SwitchFolder& s) { s.folder.Write("a", "old a"); },
       Outcome::Dropped, nullptr},
      {"b, not switched in, restored in place", 8, [](SwitchFolder& s) { s.folder.Write("b", "old b"); },
       Outcome::Completes, nullptr},
      {"b's new file gone", 7, [](SwitchFolder& s) { ::unlink((s.folder / "b.new").c_str()); }, Outcome::Dropped,
       nullptr},
      {"b's new file gone, after a", 8, [](SwitchFolder& s) { ::unlink((s.folder / "b.new").c_str()); },
       Outcome::Refused, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SwitchFolder s;
    InterruptSwitch(s, c.FailFrom);
    c.Other(s);
    const std::string files = s.Files();
    const std::vector<std::string> names = s.Names();
    if (c.Then == Outcome::Completes) {
      EXPECT_TRUE(FinishFileSwitch(s.Marker()));
      EXPECT_EQ(s.Files(), "new a;new b;-");
      EXPECT_EQ(s.Names(), (std::vector<std::string>{"a", "b"}));
      continue;
    }
    if (c.Then == Outcome::Dropped) {
      EXPECT_TRUE(FinishFileSwitch(s.Marker()));
      EXPECT_EQ(s.Files(), "old a;old b;c");
      EXPECT_FALSE(FileExists(s.Marker()));
      continue;
    }
    const std::string error = MessageOf<EFileSwitchConflict>([&] { FinishFileSwitch(s.Marker()); });
    EXPECT_NE(error.find("\"" + s.folder / c.Named + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(s.Marker()), std::string::npos) << error;
    EXPECT_EQ(s.Files(), files);
    EXPECT_EQ(s.Names(), names);
    if (c.FailFrom == 8) {
      // Files of two generations: nothing advises removing the marker. Where a file was written since,
      // moving it out of the folder, as the error says, lets the switch complete and keeps that file.
      EXPECT_EQ(error.find("removing the switch marker"), std::string::npos) << error;
      if (error.find("\" out of the folder") == std::string::npos) continue;
      const std::string moved = s.folder / "moved";
      ASSERT_EQ(::rename((s.folder / c.Named).c_str(), moved.c_str()), 0);
      EXPECT_TRUE(FinishFileSwitch(s.Marker()));
      EXPECT_EQ(s.Files(), "new a;new b;-");
      EXPECT_EQ(Content(moved), c.Named == std::string("b") ? "OLD B" : "their c");
      continue;
    }
    // Nothing was applied: removing the marker keeps the old files, as the error says.
    EXPECT_NE(error.find("removing the switch marker keeps them so"), std::string::npos) << error;
    ASSERT_EQ(::unlink(s.Marker().c_str()), 0);
    EXPECT_FALSE(FinishFileSwitch(s.Marker()));
    EXPECT_EQ(s.Files(), files);
  }
  // The folder copied whole while its switch is pending, after its first entry: the copy of the new
  // file in place counts as in place.
  {
    SwitchFolder s;
    InterruptSwitch(s, 8);
    TempFolder copy;
    std::filesystem::copy(s.folder.Path(), copy.Path(), std::filesystem::copy_options::recursive);
    EXPECT_TRUE(FinishFileSwitch(copy / "m"));
    EXPECT_EQ(Sorted(ListFiles(copy.Path(), "*")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Content(copy / "a") + ";" + Content(copy / "b"), "new a;new b");
  }
  // A file made where there was none, once an entry is applied: it belongs to no generation of the
  // switch and is not replaced; moving it away lets the switch complete.
  {
    SwitchFolder s;
    s.folder.Write("d.new", "new d");
    s.entries.insert(s.entries.begin() + 1, {"d.new", "d"});
    InterruptSwitch(s, 9);  // a third temporary flushed first
    ASSERT_EQ(Content(s.folder / "a"), "new a");
    s.folder.Write("d", "their d");
    const std::string error = MessageOf<EFileSwitchConflict>([&] { FinishFileSwitch(s.Marker()); });
    EXPECT_NE(error.find("\"" + s.folder / "d" + "\" was made after the switch began"), std::string::npos) << error;
    EXPECT_NE(error.find("moving \"" + s.folder / "d" + "\" out of the folder"), std::string::npos) << error;
    EXPECT_EQ(Content(s.folder / "d"), "their d");
    ASSERT_EQ(::rename((s.folder / "d").c_str(), (s.folder / "theirs").c_str()), 0);
    EXPECT_TRUE(FinishFileSwitch(s.Marker()));
    EXPECT_EQ(Content(s.folder / "d") + ";" + s.Files() + ";" + Content(s.folder / "theirs"),
              "new d;new a;new b;-;their d");
  }
  // An earlier build's marker: "<temporary>\t<target>" lines.
  SwitchFolder s;
  s.folder.Write("m", "a.new\ta\nb.new\tb\n\tc\n");
  s.folder.Write("b", "b another program wrote");
  EXPECT_TRUE(FinishFileSwitch(s.Marker()));
  EXPECT_EQ(s.Files(), "new a;new b;-");
}

// A new file switched in, then replaced by another program with a file of neither generation (saved
// under another name and renamed over it, or written in place in a copy of the folder, where its inode
// is not the new file's), or written in place (the new file's inode with other bytes: another program
// wrote the new file, or a copy of the old one restored over it in place, as `cp -p` restores one, and
// then written): it may come from the new file or from the old one, so the switch is neither completed
// over the old files still to go nor dropped, which would pair the old ones with it. The refusal names
// that file, the old ones and the marker, and changes nothing; moving the old ones out of the folder
// completes the switch, removing the marker keeps every file. An entry applied after it shows it was
// switched in: the switch completes. An old file put back under the name (a restore by a rename) is no
// replacement: the switch never took effect.
TEST(FileSwitch, AFileOfNeitherGenerationWhereANewOneWasSwitchedInIsPairedWithNoOther) {
  enum class Outcome { Refused, Completes, Dropped };
  const auto renameOver = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path + ".saved", std::ios::binary) << bytes;
    ASSERT_EQ(::rename((path + ".saved").c_str(), path.c_str()), 0);
  };
  const auto writeInPlace = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  struct Case {
    const char* Name;
    int FailFrom;  // 8: a switched in, b and c to follow; 9: a and b, c to follow
    bool Copied;   // the folder copied whole before the other program writes
    std::function<void(const std::string& folder)> Other;
    Outcome Then;
    const char* Said = "was replaced by another program";  // of a in a refusal
  };
  const Case cases[] = {
      {"a replaced by a rename", 8, false, [&](const std::string& f) { renameOver(f + "/a", "their a"); },
       Outcome::Refused},
      {"a written in place in a copy", 8, true, [&](const std::string& f) { writeInPlace(f + "/a", "their a"); },
       Outcome::Refused},
      {"a replaced by a rename in a copy", 8, true, [&](const std::string& f) { renameOver(f + "/a", "their a"); },
       Outcome::Refused},
      {"a written in place", 8, false, [&](const std::string& f) { writeInPlace(f + "/a", "their a"); },
       Outcome::Refused, "was written in place"},
      {"a replaced by a rename, b switched in after it", 9, false,
       [&](const std::string& f) { renameOver(f + "/a", "their a"); }, Outcome::Completes},
      {"a written in place, b switched in after it", 9, false,
       [&](const std::string& f) { writeInPlace(f + "/a", "their a"); }, Outcome::Completes},
      {"a restored by a rename", 8, false, [&](const std::string& f) { renameOver(f + "/a", "old a"); },
       Outcome::Dropped},
  };
  for (const Case& c : cases) {
    for (const bool moveOut : {true, false}) {
      if (c.Then != Outcome::Refused && !moveOut) continue;
      SCOPED_TRACE(std::string(c.Name) + (c.Then != Outcome::Refused ? "" : moveOut ? ", old files moved out"
                                                                                        : ", marker removed"));
      SwitchFolder s;
      InterruptSwitch(s, c.FailFrom);
      TempFolder copy;
      std::string folder = s.folder.Path();
      if (c.Copied) {
        std::filesystem::copy(folder, copy.Path(), std::filesystem::copy_options::recursive);
        folder = copy.Path();
      }
      c.Other(folder);
      const auto files = [&] {
        std::string text;
        for (const char* name : {"a", "b", "c"})
          text += (FileExists(folder + "/" + name) ? Content(folder + "/" + name) : std::string("-")) + ";";
        return text;
      };
      const std::string marker = folder + "/m";
      if (c.Then != Outcome::Refused) {
        EXPECT_TRUE(FinishFileSwitch(marker));
        EXPECT_EQ(files(), c.Then == Outcome::Completes ? "their a;new b;-;" : "old a;old b;old c;");
        EXPECT_FALSE(FileExists(marker));
        continue;
      }
      const std::string before = files();
      const std::vector<std::string> names = Sorted(ListFiles(folder, "*"));
      const std::string error = MessageOf<EFileSwitchConflict>([&] { FinishFileSwitch(marker); });
      EXPECT_NE(error.find("\"" + folder + "/a\" " + c.Said), std::string::npos) << error;
      EXPECT_NE(error.find("moving \"" + folder + "/b\" and \"" + folder + "/c\" out of the folder"), std::string::npos)
          << error;
      EXPECT_NE(error.find(marker), std::string::npos) << error;
      EXPECT_EQ(files(), before);
      EXPECT_EQ(Sorted(ListFiles(folder, "*")), names);
      if (moveOut) {
        for (const char* name : {"b", "c"})
          ASSERT_EQ(::rename((folder + "/" + name).c_str(), (folder + "/" + name + ".old").c_str()), 0);
        EXPECT_TRUE(FinishFileSwitch(marker));
        EXPECT_EQ(files(), "their a;new b;-;");
        EXPECT_EQ(Content(folder + "/b.old") + ";" + Content(folder + "/c.old"), "old b;old c");
      } else {
        ASSERT_EQ(::unlink(marker.c_str()), 0);
        EXPECT_FALSE(FinishFileSwitch(marker));
        EXPECT_EQ(files(), "their a;old b;old c;");
      }
    }
  }
}
