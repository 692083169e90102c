#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error_message.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/lock_wait.h"
#include "temp_folder.h"

using namespace zbx;
using namespace zbx::platform;

namespace {

struct Mode {
  const char* name;
  FileAccess access;
  FileShare share;
};
// The opens the three connect modes make: shared reads deny writing and reopen read-write
// for a write, exclusive opens read-write denying everything, unsafe denies nothing.
constexpr Mode kSharedReader{"shared reader", FileAccess::Read, FileShare::DenyWrite};
constexpr Mode kSharedWriter{"shared writer", FileAccess::ReadWrite, FileShare::DenyWrite};
constexpr Mode kExclusive{"exclusive", FileAccess::ReadWrite, FileShare::Exclusive};
constexpr Mode kUnsafeReader{"unsafe reader", FileAccess::Read, FileShare::DenyNone};
constexpr Mode kUnsafeWriter{"unsafe writer", FileAccess::ReadWrite, FileShare::DenyNone};

enum Outcome { kOpened = 0, kRefused = 1, kOtherError = 2 };

Outcome TryOpen(const std::string& path, const Mode& mode) {
  try {
    FileStream file(path, mode.access, mode.share);
    return kOpened;
  } catch (const EFOpenError& e) {
    return e.ErrorCode() == kErrorSharingViolation ? kRefused : kOtherError;
  }
}

// The same open made by another process.
Outcome TryOpenInOtherProcess(const std::string& path, const Mode& mode) {
  return static_cast<Outcome>(RunInChild([&] { return static_cast<int>(TryOpen(path, mode)); }));
}

}  // namespace

TEST(FileShare, SecondOpenFollowsTheShareModes) {
  struct Case {
    Mode first, second;
    Outcome expected;
  } cases[] = {
      {kSharedReader, kSharedReader, kOpened},  {kSharedReader, kSharedWriter, kRefused},
      {kSharedReader, kExclusive, kRefused},    {kSharedReader, kUnsafeReader, kOpened},
      {kSharedReader, kUnsafeWriter, kRefused}, {kSharedWriter, kSharedReader, kRefused},
      {kSharedWriter, kUnsafeReader, kOpened},  {kExclusive, kSharedReader, kRefused},
      {kExclusive, kUnsafeReader, kRefused},    {kExclusive, kUnsafeWriter, kRefused},
      {kExclusive, kExclusive, kRefused},       {kUnsafeReader, kUnsafeWriter, kOpened},
      {kUnsafeWriter, kUnsafeWriter, kOpened},  {kUnsafeWriter, kUnsafeReader, kOpened},
      {kUnsafeWriter, kSharedReader, kRefused}, {kUnsafeReader, kExclusive, kRefused},
  };
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.name) + " then " + c.second.name);
    FileStream first(path, c.first.access, c.first.share);
    EXPECT_EQ(TryOpenInOtherProcess(path, c.second), c.expected);
    // Within one process the modes hold between opens too.
    EXPECT_EQ(TryOpen(path, c.second), c.expected);
  }
  // Every holder gone: anything opens.
  EXPECT_EQ(TryOpenInOtherProcess(path, kExclusive), kOpened);
}

// An open for writing narrowed to reading while its locks are let go takes, when it takes them
// again, exactly the locks of an open for reading: every other open meets the same outcome as
// beside a reader (and beside a writer once widened back). Narrowed, it writes and cuts nothing.
TEST(FileShare, AnOpenNarrowedToReadingHoldsWhatAReaderHolds) {
  TempFolder folder;
  const std::string path = folder.Write("t.dbf", "0123456789");
  // (An exclusive open, refused beside either, waits half a second for each refusal.)
  const Mode others[] = {kSharedReader, kSharedWriter, kUnsafeReader, kUnsafeWriter};
  const auto outcomes = [&](const std::function<std::unique_ptr<FileStream>()>& open) {
    std::vector<Outcome> result;
    for (const Mode& other : others) {
      const std::unique_ptr<FileStream> held = open();
      result.push_back(TryOpenInOtherProcess(path, other));
    }
    return result;
  };
  const auto plain = [&](const Mode& mode) {
    return [&path, mode] { return std::make_unique<FileStream>(path, mode.access, mode.share); };
  };
  const auto switched = [&](FileAccess access) {
    return [&path, access] {
      auto file = std::make_unique<FileStream>(path, kSharedWriter.access, kSharedWriter.share);
      EXPECT_FALSE(file->SetAccess(FileAccess::Read)) << "the locks are held";
      EXPECT_TRUE(file->ReleaseShare());
      EXPECT_TRUE(file->SetAccess(FileAccess::Read));
      EXPECT_TRUE(file->SetAccess(access));
      file->RetakeShare();
      return file;
    };
  };
  EXPECT_EQ(outcomes(switched(FileAccess::Read)), outcomes(plain(kSharedReader)));
  EXPECT_EQ(outcomes(switched(FileAccess::ReadWrite)), outcomes(plain(kSharedWriter)));
  EXPECT_NE(outcomes(plain(kSharedReader)), outcomes(plain(kSharedWriter)));

  auto file = switched(FileAccess::Read)();
  EXPECT_EQ(file->GetAccess(), FileAccess::Read);
  EXPECT_EQ(file->GetOpenedAccess(), FileAccess::ReadWrite);
  EXPECT_NE(MessageOf<EOSError>([&] { file->Write("xy", 2); }), "<no exception>");
  EXPECT_NE(MessageOf<EOSError>([&] { file->SetSize(3); }), "<no exception>");
  file.reset();
  {
    // Writes still deferred keep the open a writer.
    FileStream writer(path, kSharedWriter.access, kSharedWriter.share);
    writer.DeferWrites();
    writer.Write("ab", 2);
    EXPECT_TRUE(writer.ReleaseShare());
    EXPECT_FALSE(writer.SetAccess(FileAccess::Read));
    EXPECT_TRUE(writer.DiscardDeferred());
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
  // A descriptor open for reading only is never widened.
  FileStream reader(path, kSharedReader.access, kSharedReader.share);
  EXPECT_TRUE(reader.ReleaseShare());
  EXPECT_FALSE(reader.SetAccess(FileAccess::ReadWrite));
  EXPECT_EQ(reader.GetAccess(), FileAccess::Read);
}

// A child started without fork()'s handlers (vfork, posix_spawn, as subprocess starts one), from
// its start to its exec, keeps copies of the descriptors, which keep the open file description and
// its locks alive past the parent's close. The parent lets go of its locks before it closes: an open
// that does not wait opens at once while the copies live. Locks of an open that let go of them
// (ReleaseShare) and took them again count too.
TEST(FileShare, ClosingLetsGoOfTheLocksThatCopiesOfTheDescriptorKeep) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  for (bool retaken : {false, true}) {
    SCOPED_TRACE(retaken ? "locks let go and taken again" : "locks of the open");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    auto held = std::make_unique<FileStream>(path, kExclusive.access, kExclusive.share);
    if (retaken) EXPECT_TRUE(held->ReleaseShare());
    const pid_t child = ::_Fork();
    if (child == 0) {
      char c;
      (void)!::read(gate[0], &c, 1);  // keeps the copies until the parent lets it go
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(gate[0]);
    if (retaken) held->RetakeShare();
    held.reset();
    EXPECT_EQ(TryOpenInOtherProcess(path, kSharedReader), kOpened);
    EXPECT_EQ(TryOpen(path, kSharedWriter), kOpened);
    (void)!::write(gate[1], "x", 1);
    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);
  }
}

// A forked child drops its copies of the descriptors at the fork: its inherited streams read and
// write nothing, their deferred bytes never reach the file, and letting go of their locks or
// destroying them leaves the parent's locks on the open file description as they are.
TEST(FileShare, AForkedChildNeverUsesTheParentsOpens) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  FileStream held(path, kExclusive.access, kExclusive.share);
  held.DeferWrites();
  held.Write("deferred", 8);
  const int code = RunInChild([&] {
    int failures = 0;
    char bytes[4];
    held.SetPosition(0);
    try {
      held.Read(bytes, 4);
      ++failures;
    } catch (const EOSError&) {
    }
    try {
      held.WriteDeferred();
      ++failures;
    } catch (const EOSError&) {
    }
    // Fails too: the child holds no descriptor to unlock.
    if (held.ReleaseShare()) ++failures;
    // The parent's locks hold for another process still.
    if (TryOpenInOtherProcess(path, kUnsafeReader) != kRefused) ++failures;
    return failures;
  });
  EXPECT_EQ(code, 0);
  // A child that ends through its destructors writes and lets go of nothing either.
  const int ended = RunInChild([&] {
    held.~FileStream();  // the child then ends without running it again
    return TryOpenInOtherProcess(path, kUnsafeReader) == kRefused ? 0 : 1;
  });
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(TryOpenInOtherProcess(path, kUnsafeReader), kRefused);
  held.DiscardDeferred();
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "0123456789");
}

// An open that asks to wait (ShareWait::Always) meets a holder in another process that lets go
// 0.15 s later, well inside the half second it tries again: it opens, as does a retake of the locks
// of such an open. Without asking, a shared open is refused at once (SecondOpenFollowsTheShareModes).
TEST(FileShare, AnOpenThatWaitsOutlastsAHolderThatLetsGo) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  // A child that holds the file exclusively from when it answers until 0.15 s later.
  const auto holdBriefly = [&] {
    int gate[2];
    if (::pipe(gate) != 0) return pid_t{-1};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[0]);
      FileStream held(path, kExclusive.access, kExclusive.share);
      (void)!::write(gate[1], "h", 1);
      ::usleep(150'000);
      ::_exit(0);
    }
    ::close(gate[1]);
    char c = 0;
    if (::read(gate[0], &c, 1) != 1) c = 0;
    ::close(gate[0]);
    return c == 'h' ? child : pid_t{-1};
  };
  for (const Mode& mode : {kSharedReader, kSharedWriter, kUnsafeReader}) {
    SCOPED_TRACE(mode.name);
    pid_t child = holdBriefly();
    ASSERT_GT(child, 0);
    EXPECT_EQ(MessageOf<EFOpenError>([&] {
                FileStream file(path, mode.access, mode.share, FileCreation::OpenExisting, -1, ShareWait::Always);
              }),
              "<no exception>");
    ::waitpid(child, nullptr, 0);

    FileStream file(path, mode.access, mode.share, FileCreation::OpenExisting, -1, ShareWait::Always);
    EXPECT_TRUE(file.ReleaseShare());
    child = holdBriefly();
    ASSERT_GT(child, 0);
    EXPECT_EQ(MessageOf<EFOpenError>([&] { file.RetakeShare(); }), "<no exception>");
    EXPECT_TRUE(file.HoldsShare());
    ::waitpid(child, nullptr, 0);
  }
}

// Each pause of an open that waits for a holder, and of a retake of locks, runs between the lock-wait
// hooks, begun and ended in pairs on the waiting thread.
TEST(FileShare, PausesOfAWaitRunBetweenTheLockWaitHooks) {
  static thread_local int depth = 0;
  static std::atomic<int> begun{0}, unpaired{0};
  SetLockWaitHooks([] { ++begun, unpaired += depth++ != 0; }, [] { unpaired += --depth != 0; });
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  FileStream waiting(path, kSharedReader.access, kSharedReader.share, FileCreation::OpenExisting, -1,
                     ShareWait::Always);
  EXPECT_TRUE(waiting.ReleaseShare());
  {
    FileStream holder(path, kExclusive.access, kExclusive.share);
    EXPECT_NE(MessageOf<EFOpenError>([&] {
                FileStream refused(path, kSharedReader.access, kSharedReader.share, FileCreation::OpenExisting, -1,
                                   ShareWait::Always);
              }),
              "<no exception>");
    const int pausesOfTheOpen = begun.load();
    EXPECT_GT(pausesOfTheOpen, 1);
    EXPECT_NE(MessageOf<EFOpenError>([&] { waiting.RetakeShare(); }), "<no exception>");
    EXPECT_GT(begun.load(), pausesOfTheOpen);
  }
  SetLockWaitHooks(nullptr, nullptr);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(unpaired.load(), 0);
}

// CheckShare refuses where a second open would be refused, and holds nothing itself: with the
// locks let go and only checked, any other open succeeds.
TEST(FileShare, CheckTakesNoLock) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  for (const Mode& mode : {kUnsafeReader, kSharedReader, kUnsafeWriter}) {
    SCOPED_TRACE(mode.name);
    FileStream file(path, mode.access, mode.share);
    EXPECT_TRUE(file.ReleaseShare());
    file.CheckShare();
    EXPECT_EQ(TryOpenInOtherProcess(path, kExclusive), kOpened);
    {
      FileStream holder(path, kExclusive.access, kExclusive.share);
      EXPECT_EQ(MessageOf<EFOpenError>([&] { file.CheckShare(); }).find("being used by another process") !=
                    std::string::npos,
                true);
    }
    file.CheckShare();
  }
}

// Probe descriptors of the same process (a format detection opens and closes one) leave the
// holder's locks in place; process-wide record locks would be dropped by the close.
TEST(FileShare, ClosingAnotherDescriptorKeepsTheLocks) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0123456789");
  FileStream holder(path, kSharedReader.access, kSharedReader.share);
  ::close(::open(path.c_str(), O_RDWR));
  { FileStream probe(path, kUnsafeReader.access, kUnsafeReader.share); }
  EXPECT_EQ(TryOpenInOtherProcess(path, kSharedWriter), kRefused);
  EXPECT_EQ(TryOpenInOtherProcess(path, kSharedReader), kOpened);
}

TEST(FileShare, RefusalNamesTheFileAndLeavesItAlone) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "keep");
  FileStream holder(path, kSharedReader.access, kSharedReader.share);
  try {
    FileStream writer(path, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreation::CreateAlways);
    FAIL() << "opened";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorSharingViolation);
    EXPECT_EQ(e.Message(), "Cannot create file \"" + path +
                               "\". The process cannot access the file because it is being used by another process.");
  }
  EXPECT_EQ(holder.GetSize(), 4);  // not emptied by the refused open
  EXPECT_EQ(MessageOf<EFOpenError>([&] { FileStream s(path, FileAccess::ReadWrite, FileShare::Exclusive); }),
            "Cannot open file \"" + path +
                "\". The process cannot access the file because it is being used by another process.");
}

TEST(FileStream, OpenErrors) {
  TempFolder folder;
  struct Case {
    std::string path;
    FileCreation creation;
    int code;
  } cases[] = {
      {folder / "missing.dbf", FileCreation::OpenExisting, kErrorFileNotFound},
      {folder / "no/such/folder.dbf", FileCreation::CreateAlways, kErrorFileNotFound},
      {folder.Path(), FileCreation::OpenExisting, EISDIR},
      {folder.Write("there.dbf", "x"), FileCreation::CreateNew, kErrorFileExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      FileStream file(c.path, FileAccess::ReadWrite, FileShare::DenyNone, c.creation);
      ADD_FAILURE() << "opened";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_NE(e.Message().find(c.path), std::string::npos);
    }
  }
  // The system's number, its name and its text.
  EXPECT_EQ(MessageOf<EFOpenError>([&] { FileStream(folder / "missing.dbf", FileAccess::Read, FileShare::DenyNone); }),
            "Cannot open file \"" + (folder / "missing.dbf") + "\". System error 2 (ENOENT): No such file or directory");
}

TEST(FileStream, ReadWriteSeekAndSize) {
  TempFolder folder;
  std::string path = folder / "t.dbf";
  FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateNew);
  EXPECT_EQ(file.Write("hello world", 11), 11);
  EXPECT_EQ(file.GetPosition(), 11);
  EXPECT_EQ(file.Seek(-5, SeekOrigin::End), 6);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 16), 5);  // fewer at the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, 4), 0);
  file.Seek(-11, SeekOrigin::Current);
  EXPECT_EQ(file.Write("J", 1), 1);
  file.SetSize(4);
  EXPECT_EQ(file.GetSize(), 4);
  file.SetSize(6);  // extended with zero bytes
  file.SetPosition(0);
  EXPECT_EQ(file.Read(buffer, 16), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("Jell\0\0", 6));
  // Beyond 4 GiB positions stay exact (the file stays sparse).
  const int64_t far = (int64_t{1} << 32) + 3;
  file.SetPosition(far);
  EXPECT_EQ(file.Write("z", 1), 1);
  EXPECT_EQ(file.GetSize(), far + 1);
  file.SetPosition(far);
  EXPECT_EQ(file.Read(buffer, 2), 1);
  EXPECT_EQ(buffer[0], 'z');
  file.Flush();
  EXPECT_EQ(MessageOf<EOSError>([&] { file.Seek(-1, SeekOrigin::Begin); }),
            "System error 22 (EINVAL): Invalid argument");
  EXPECT_THROW(file.SetSize(-1), EOSError);

  FileStream reader(folder.Write("r.dbf", "abc"), FileAccess::Read, FileShare::DenyNone);
  EXPECT_EQ(MessageOf<EOSError>([&] { reader.Write("x", 1); }),
            "Cannot write file \"" + (folder / "r.dbf") + "\". System error 9 (EBADF): Bad file descriptor");
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deferred writes: reads and the size see them at once, the file only after WriteDeferred, which
// writes what lies past the file's end before the rest. Each case writes at offsets over a file of
// 16 bytes; a model string holds what every read must give.
TEST(FileStream, DeferredWritesReadBackAndReachTheFileTogether) {
  const struct {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> writes;
  } cases[] = {
      {"inside", {{2, "ab"}, {3, "XY"}}},
      {"adjacent runs join", {{4, "ab"}, {6, "cd"}, {2, "ef"}}},
      {"a run grows over the next", {{0, "aa"}, {4, "bb"}, {1, "XXXXXX"}}},
      {"overlapping several", {{1, "aa"}, {5, "bb"}, {9, "cc"}, {0, "0123456789AB"}}},
      {"past the end", {{16, "tail"}, {20, "more"}, {14, "over"}}},
      {"a gap past the end", {{30, "far"}, {17, "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string original = "abcdefghijklmnop";
    const std::string path = folder.Write("t.cdx", original);
    FileStream file(path, FileAccess::ReadWrite, FileShare::DenyNone);
    file.DeferWrites();
    std::string model = original;
    for (const auto& [at, bytes] : c.writes) {
      file.SetPosition(at);
      ASSERT_EQ(file.Write(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
      if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
      model.replace(static_cast<size_t>(at), bytes.size(), bytes);
    }
    EXPECT_EQ(file.GetSize(), static_cast<int64_t>(model.size()));
    for (int64_t at : {int64_t{0}, int64_t{3}, int64_t{15}, int64_t{18}}) {
      std::string got(64, '?');
      file.SetPosition(at);
      got.resize(static_cast<size_t>(file.Read(got.data(), 64)));
      EXPECT_EQ(got, at < static_cast<int64_t>(model.size()) ? model.substr(static_cast<size_t>(at)) : "") << at;
    }
    EXPECT_EQ(Contents(path), original);
    file.WriteDeferred();
    EXPECT_FALSE(file.DefersWrites());
    EXPECT_EQ(Contents(path), model);
  }
}

int deferredWritesLeft = 0;
int FailAfterWrites(FileOperation operation, const std::string&) {
  if (operation != FileOperation::Write) return 0;
  return deferredWritesLeft-- > 0 ? 0 : ENOSPC;
}

// Deferred writes reach the file in an order whose every prefix points nowhere past the file's
// end: what lies past the old end first, then the rest from the end towards the start (a header
// at the start last), also where one run of bytes begins inside the file and goes on past its end
// (the last page rewritten, new pages behind it). After the first write fails, the file holds
// none of the deferred bytes; after the second, exactly the bytes past the old end; after the
// third, also the last bytes inside it; a failed write keeps the rest for the next WriteDeferred.
TEST(FileStream, DeferredWritesPastTheEndGoFirst) {
  TempFolder folder;
  const std::string original(16, '.');
  const std::string path = folder.Write("t.cdx", original);
  FileStream file(path, FileAccess::ReadWrite, FileShare::DenyNone);
  file.DeferWrites();
  file.SetPosition(2);
  file.Write("aa", 2);  // inside the file
  file.SetPosition(12);
  file.Write("bbbbNEW", 7);  // the last bytes rewritten, three new ones after them
  file.SetPosition(19);
  file.Write("MORE", 4);  // touches the run before it
  SetFileOperationHook(FailAfterWrites);
  deferredWritesLeft = 0;
  EXPECT_THROW(file.WriteDeferred(), EOSError);
  EXPECT_EQ(Contents(path), original);
  deferredWritesLeft = 1;
  EXPECT_THROW(file.WriteDeferred(), EOSError);
  EXPECT_EQ(Contents(path), original + "NEWMORE");
  deferredWritesLeft = 1;
  EXPECT_THROW(file.WriteDeferred(), EOSError);
  EXPECT_EQ(Contents(path), "............bbbbNEWMORE");
  SetFileOperationHook(nullptr);
  file.WriteDeferred();
  EXPECT_EQ(Contents(path), "..aa........bbbbNEWMORE");
}

// A write that stores part of its bytes and then fails (a full disk, a quota, a failing device)
// leaves the file as it was: what it replaced is put back, and a file it made longer is cut back.
// It counts as no write. Writes in place, over the end, past the end and beyond a gap, direct and
// deferred, stopped after the first byte, half-way and before the last byte, and one that stored every
// byte and failed as if it stored none (EIO: the writer cannot tell what the file holds).
constexpr int64_t kWholeUnreported = -1;
int64_t storedPart = 0;
bool putBackFails = false;
int FailPartWay(FileOperation operation, const std::string&) {
  if (operation != FileOperation::Write) return 0;
  if (putBackFails) FailPutBackOfFailingWrite();
  if (storedPart == kWholeUnreported) {
    StoreWholeOfFailingWrite();
    return EIO;
  }
  EXPECT_GT(FileOperationBytes(), storedPart);
  StorePartOfFailingWrite(storedPart);
  return ENOSPC;
}

TEST(FileStream, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  struct Case {
    const char* Name;
    int64_t Position;
    bool Deferred;
  };
  const Case cases[] = {{"in place", 4, false},      {"over the end", 12, false}, {"past the end", 16, false},
                        {"beyond a gap", 20, false}, {"deferred in place", 4, true}};
  const std::string original = "0123456789abcdef";
  const std::string written = "WRITTEN!";
  for (const Case& c : cases) {
    for (int64_t part : {int64_t{1}, int64_t{4}, int64_t{7}, kWholeUnreported}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + (part == kWholeUnreported ? "all" : std::to_string(part)) +
                   " bytes stored");
      TempFolder folder;
      const std::string path = folder.Write("t.dbf", original);
      FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive);
      if (c.Deferred) file.DeferWrites();
      file.SetPosition(c.Position);
      const uint64_t writes = file.GetWriteCount();
      SetFileOperationHook(FailPartWay);
      storedPart = part;
      if (c.Deferred) {
        file.Write(written.data(), static_cast<int64_t>(written.size()));
        EXPECT_THROW(file.WriteDeferred(), EOSError);
      } else {
        EXPECT_THROW(file.Write(written.data(), static_cast<int64_t>(written.size())), EOSError);
        EXPECT_EQ(file.GetWriteCount(), writes);
      }
      SetFileOperationHook(nullptr);
      EXPECT_EQ(Contents(path), original);
      EXPECT_EQ(file.GetSize(), 16);
    }
  }
}

// A write over bytes the stream read or wrote a moment before, or over the end of a file whose size it
// looked up, puts back what the file holds when it fails part-way, and cuts the file back to its size:
// what the stream knows is taken only where nothing else wrote the file since (its lock denies writing,
// or bytes were read within the deferred writes under way), and as the file holds it (not as deferred
// writes show it, nor as it was before the stream's own write).
TEST(FileStream, AFailedWriteOverBytesReadBeforePutsBackWhatTheFileHolds) {
  const std::string original = "0123456789abcdef";
  const auto readAll = [](FileStream& file) {
    std::string got(16, '?');
    file.SetPosition(0);
    ASSERT_EQ(file.Read(got.data(), 16), 16);
  };
  const auto otherWrites = [](const std::string& path) {
    FileStream other(path, FileAccess::ReadWrite, FileShare::DenyNone);
    other.SetPosition(4);
    other.Write("XXXX", 4);
  };
  const auto otherAppends = [](const std::string& path) {
    FileStream other(path, FileAccess::ReadWrite, FileShare::DenyNone);
    other.SetPosition(16);
    other.Write("XXXX", 4);
  };
  struct Case {
    const char* Name;
    Mode Open;
    bool Deferred;  // the failing write is deferred
    std::function<void(FileStream&, const std::string&)> Before;
    const char* After;  // the file after the failed write
    int64_t At = 4;     // where the failing write goes
  };
  const Case cases[] = {
      {"read under a lock", kExclusive, false, [&](FileStream& f, const std::string&) { readAll(f); }, "0123456789abcdef"},
      {"own write over bytes read", kExclusive, false,
       [&](FileStream& f, const std::string&) {
         readAll(f);
         f.SetPosition(6);
         f.Write("ab", 2);
       },
       "012345ab89abcdef"},
      {"another open wrote while the lock was let go", kSharedWriter, false,
       [&](FileStream& f, const std::string& path) {
         readAll(f);
         EXPECT_TRUE(f.ReleaseShare());
         otherWrites(path);
         f.RetakeShare();
       },
       "0123XXXX89abcdef"},
      {"another open wrote beside an open that denies nothing", kUnsafeWriter, false,
       [&](FileStream& f, const std::string& path) {
         readAll(f);
         otherWrites(path);
       },
       "0123XXXX89abcdef"},
      {"read while deferring, over a deferred write", kUnsafeWriter, true,
       [&](FileStream& f, const std::string&) {
         f.DeferWrites();
         f.SetPosition(6);
         f.Write("dd", 2);
         readAll(f);
       },
       "0123456789abcdef"},
      {"read in an earlier deferring", kUnsafeWriter, true,
       [&](FileStream& f, const std::string& path) {
         f.DeferWrites();
         readAll(f);
         f.WriteDeferred();
         otherWrites(path);
         f.DeferWrites();
       },
       "0123XXXX89abcdef"},
      {"own append after the size was looked up", kExclusive, false,
       [&](FileStream& f, const std::string&) {
         f.GetSize();
         f.SetPosition(16);
         f.Write("ab", 2);
       },
       "0123456789abcdefab", 17},
      {"another open appended while the lock was let go", kSharedWriter, false,
       [&](FileStream& f, const std::string& path) {
         f.GetSize();
         EXPECT_TRUE(f.ReleaseShare());
         otherAppends(path);
         f.RetakeShare();
       },
       "0123456789abcdefXXXX", 18},
      {"another open appended beside an open that denies nothing", kUnsafeWriter, false,
       [&](FileStream& f, const std::string& path) {
         f.GetSize();
         otherAppends(path);
       },
       "0123456789abcdefXXXX", 18},
  };
  const std::string written = "WRITTEN!";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string path = folder.Write("t.dbf", original);
    FileStream file(path, c.Open.access, c.Open.share);
    c.Before(file, path);
    file.SetPosition(c.At);
    SetFileOperationHook(FailPartWay);
    storedPart = 4;
    if (c.Deferred) {
      file.Write(written.data(), static_cast<int64_t>(written.size()));
      EXPECT_THROW(file.WriteDeferred(), EOSError);
    } else {
      EXPECT_THROW(file.Write(written.data(), static_cast<int64_t>(written.size())), EOSError);
    }
    SetFileOperationHook(nullptr);
    EXPECT_EQ(Contents(path), c.After);
  }
}

// Where putting back fails too, the file keeps what the failed write stored, the write counts as one
// (a caller tells a file it may have changed), and the error says what the file may hold: the part
// stored, or any of the bytes of a write that reported none.
TEST(FileStream, AFailedWriteThatCannotBePutBackSaysWhatTheFileMayHold) {
  const std::string original = "0123456789abcdef", written = "WRITTEN!";
  struct Case {
    int64_t Part;
    const char* Contents;
    const char* Says;
  };
  const Case cases[] = {{4, "0123WRIT89abcdef", "The file holds 4 of the 8 bytes written at offset 4"},
                        {kWholeUnreported, "0123WRITTEN!cdef", "The file may hold any of the 8 bytes written at offset 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    TempFolder folder;
    const std::string path = folder.Write("t.dbf", original);
    FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive);
    file.SetPosition(4);
    const uint64_t writes = file.GetWriteCount();
    SetFileOperationHook(FailPartWay);
    storedPart = c.Part;
    putBackFails = true;
    const std::string error = MessageOf<EOSError>([&] { file.Write(written.data(), static_cast<int64_t>(written.size())); });
    putBackFails = false;
    SetFileOperationHook(nullptr);
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_NE(error.find("what they replaced could not be put back"), std::string::npos) << error;
    EXPECT_EQ(file.GetWriteCount(), writes + 1);
    EXPECT_EQ(Contents(path), c.Contents);
  }
}

// Discarded deferred writes leave the file as it was, cut back to its size when the mode began;
// they tell whether a write inside that size was begun (the failed one here).
TEST(FileStream, DiscardedDeferredWritesLeaveTheFileAsItWas) {
  for (int writesLeft : {0, 1}) {
    SCOPED_TRACE(writesLeft);
    TempFolder folder;
    const std::string original(16, '.');
    const std::string path = folder.Write("t.cdx", original);
    FileStream file(path, FileAccess::ReadWrite, FileShare::DenyNone);
    file.DeferWrites();
    file.SetPosition(4);
    file.Write("in", 2);
    file.SetPosition(16);
    file.Write("past", 4);
    SetFileOperationHook(FailAfterWrites);
    deferredWritesLeft = writesLeft;
    EXPECT_THROW(file.WriteDeferred(), EOSError);
    SetFileOperationHook(nullptr);
    EXPECT_EQ(Contents(path).size(), writesLeft == 0 ? 16u : 20u);
    EXPECT_EQ(file.DiscardDeferred(), writesLeft == 0);
    EXPECT_FALSE(file.DefersWrites());
    EXPECT_EQ(Contents(path), original);
  }
}

// A stamp stays while nothing changes the file, through other opens of it; a write, a new size or
// another file in its place gives another.
TEST(FileStream, StampTellsAChangedFile) {
  TempFolder folder;
  const std::string path = folder.Write("t.cdx", std::string(1024, 'a'));
  FileStamp first;
  {
    FileStream file(path, FileAccess::ReadWrite, FileShare::DenyNone);
    first = file.GetStamp();
    EXPECT_EQ(first.Size, 1024);
  }
  FileStream again(path, FileAccess::Read, FileShare::DenyNone);
  EXPECT_EQ(again.GetStamp(), first);
  usleep(20'000);  // past the clock tick of the file times
  {
    FileStream writer(path, FileAccess::ReadWrite, FileShare::DenyNone);
    writer.Write("b", 1);  // same size
  }
  const FileStamp written = again.GetStamp();
  EXPECT_NE(written, first);
  EXPECT_EQ(written.Size, 1024);
  ASSERT_EQ(::truncate(path.c_str(), 512), 0);
  EXPECT_EQ(again.GetStamp().Size, 512);
  // A copy put in the file's place is another file.
  const std::string copy = folder.Write("copy.cdx", std::string(512, 'a'));
  std::rename(copy.c_str(), path.c_str());
  FileStream replaced(path, FileAccess::Read, FileShare::DenyNone);
  EXPECT_NE(replaced.GetStamp().Inode, first.Inode);
}

// While the caller vouches that no one else writes the file, one look serves: the size and state
// follow this open's own writes (the times then count as unknown), and a change made past the
// locks is not seen until the trust ends, which letting go of the locks or the caller ends.
TEST(FileStream, TrustedLooksFollowOwnWritesUntilLetGo) {
  TempFolder folder;
  const std::string path = folder.Write("t.dbf", std::string(1000, 'a'));
  FileStream file(path, FileAccess::ReadWrite, FileShare::DenyWrite);
  FileStream::State state;
  EXPECT_FALSE(file.KnownState(state));
  EXPECT_EQ(state.Size, -1) << "nothing known before the trust";
  ASSERT_EQ(::truncate(path.c_str(), 900), 0);
  EXPECT_EQ(file.GetSize(), 900) << "untrusted, every look asks the file";

  struct Case {
    const char* Name;
    std::function<void(FileStream&)> End;
  };
  const std::vector<Case> ends = {
      {"let go of the locks", [](FileStream& f) { EXPECT_TRUE(f.ReleaseShare()); }},
      {"trust ended by the caller", [](FileStream& f) { f.SetLooksTrusted(false); }},
  };
  int64_t size = 900;
  for (const Case& c : ends) {
    SCOPED_TRACE(c.Name);
    if (!file.HoldsShare()) file.RetakeShare();
    file.SetLooksTrusted(true);
    const FileStream::State looked = file.GetState();
    EXPECT_EQ(looked.Size, size);
    ASSERT_TRUE(file.KnownState(state));
    EXPECT_EQ(state, looked);
    // Its own write: the size moves on, the times are no longer known.
    file.Seek(size - 100, SeekOrigin::Begin);
    ASSERT_EQ(file.Write(std::string(300, 'b').data(), 300), 300);
    size += 200;
    EXPECT_FALSE(file.KnownState(state));
    EXPECT_EQ(state.Size, size);
    EXPECT_EQ(state.Inode, looked.Inode);
    EXPECT_EQ(file.GetSize(), size);
    // A change past the locks, which the caller vouched against, is not looked for.
    ASSERT_EQ(::truncate(path.c_str(), 500), 0);
    EXPECT_EQ(file.GetSize(), size);
    c.End(file);
    size = 500;
    EXPECT_EQ(file.GetSize(), size);
    EXPECT_EQ(file.GetState().Size, size);
    EXPECT_FALSE(file.KnownState(state));
    EXPECT_EQ(state.Size, -1);
  }
}

// Processes racing for exclusive opens never hold the file together: each writes its id
// while it holds the file and must read back its own.
TEST(FileShare, RacingExclusiveOpensNeverOverlap) {
  TempFolder folder;
  std::string path = folder.Write("t.dbf", "0000");
  std::vector<pid_t> children;
  for (int c = 0; c < 6; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int overlaps = 0;
      char mine[4], seen[4];
      std::snprintf(mine, sizeof mine, "%03d", c);
      for (int round = 0; round < 200; ++round) {
        try {
          FileStream file(path, FileAccess::ReadWrite, FileShare::Exclusive);
          file.Write(mine, 4);
          ::usleep(50);
          file.SetPosition(0);
          if (file.Read(seen, 4) != 4 || std::memcmp(seen, mine, 4) != 0) ++overlaps;
        } catch (const EFOpenError&) {
        }
      }
      ::_exit(overlaps == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A process that replaces a file holds the current one exclusively, renames the new one over
// it, then lets go. Another process's open that waited for that hold holds, once it has its
// locks, the file the name leads to then, never the one renamed over.
TEST(FileShare, AnOpenHoldsTheFileItsNameLeadsTo) {
  TempFolder folder;
  const std::string path = folder.Write("t.dbf", "0");
  const auto atName = [&](const FileStream& file) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_ino) == file.GetStamp().Inode;
  };
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int stale = 0;
      for (int round = 0; round < 300; ++round) {
        try {
          if (c == 0) {
            FileStream current(path, FileAccess::ReadWrite, FileShare::Exclusive);
            const std::string fresh = path + ".new";
            SaveFile(fresh, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("1"), 1));
            ::usleep(200);
            if (::rename(fresh.c_str(), path.c_str()) != 0) ++stale;
          } else {
            FileStream file(path, FileAccess::Read, FileShare::DenyWrite);
            if (!atName(file)) ++stale;
          }
        } catch (const EFOpenError&) {
        }
      }
      ::_exit(stale == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}
