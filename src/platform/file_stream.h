// An open file with a share mode. Used by the platform layer and the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace zbx::platform {

enum class FileAccess : uint8_t { Read, ReadWrite };

// What an open denies to every other open of the file, in this process or another: nothing,
// writing, or everything.
enum class FileShare : uint8_t { DenyNone, DenyWrite, Exclusive };

enum class FileCreation : uint8_t {
  OpenExisting,  // the file must exist
  CreateNew,     // the file must not exist
  CreateAlways,  // created, or emptied once the share check has passed
};

enum class SeekOrigin : uint8_t { Begin, Current, End };

// Which opens that a holder refuses try again for half a second before they fail (and so do
// their RetakeShare): the exclusive ones, or every one.
enum class ShareWait : uint8_t { ExclusiveOnly, Always };

// A file could not be opened or created: "Cannot open file "%s". %s" (or "Cannot create
// file ...") with the system's error message (SystemErrorMessage); a share conflict has the
// sharing-violation code and its own text.
class EFOpenError : public EOSError {
public:
  using EOSError::EOSError;
  const char* ClassName() const noexcept override { return "EFOpenError"; }
};

class EFCreateError : public EOSError {
public:
  using EOSError::EOSError;
  const char* ClassName() const noexcept override { return "EFCreateError"; }
};

// Raises EFCreateError (`create`) or EFOpenError for the file at `path` and the error `code`
// (ErrorFromErrno's), as a refused open of a file stream does.
[[noreturn]] void RaiseOpen(bool create, const std::string& path, int code);
// Raises EOSError "Cannot write file ..." (`writing`) or "Cannot read file ..." for the file at
// `path` and the errno value `err`, as a refused read or write of a file stream does.
[[noreturn]] void RaiseFileError(bool writing, const std::string& path, int err);

// One state of a file: which file it is, its size and its last change (of data or
// attributes; a write always moves it). Equal stamps: the file was not changed in between.
struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ChangedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// An open file with a share mode. Every open takes shared open-file-description locks
// (F_OFD_SETLK) on a private byte range above 2^40, one byte per access right held and per
// right denied, then looks for a conflicting holder (F_OFD_GETLK); a conflict refuses the
// open with the sharing-violation error, at once unless the open is exclusive or asks to wait
// (ShareWait::Always): such an open tries again for half a second first (another program's
// statement may end meanwhile), each pause through PauseForLock. An open that creates a new file
// does not wait. An open of an existing file holds the file
// its name leads to once the locks are taken (a file renamed over it meanwhile is opened
// instead). The locks belong to this open alone, so
// opening and closing other descriptors of the file keeps them; they are advisory, and
// programs that do not take them are not kept out. Positions and sizes are 64-bit.
//
// A stream belongs to the process that opened it. It lets go of its locks before it closes its
// descriptor (a forked child's copy of the descriptor would keep them). The child of a fork closes
// its copies of every stream's descriptor at once, without a word to the open file descriptions
// the parent's locks are on: there an inherited stream fails every call (a descriptor of -1), and
// its destruction writes nothing, lets go of nothing and closes nothing.
// Test hook: the next `count` unlocks of FileStream::ReleaseShare fail, as a file system's error would
// fail them (0: none).
void SetReleaseFailuresForTest(int count);

class FileStream {
public:
  // A file the open creates gets 0666 less the umask; with a mode given (0 to 07777), a file
  // it creates or empties gets exactly that mode whatever the umask.
  FileStream(std::string path, FileAccess access, FileShare share,
             FileCreation creation = FileCreation::OpenExisting, int mode = -1,
             ShareWait wait = ShareWait::ExclusiveOnly);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  const std::string& GetFileName() const { return path_; }
  // The file's name after the caller renamed it (the open file stays the same).
  void Renamed(std::string path) { path_ = std::move(path); }
  // What the open claims and may do: its locks are taken for it, and writes are refused while it
  // is reading only (see SetAccess).
  FileAccess GetAccess() const { return access_; }
  // What the descriptor was opened for.
  FileAccess GetOpenedAccess() const { return openedAccess_; }
  FileShare GetShare() const { return share_; }
  // While the locks are let go (ReleaseShare): narrows an open for writing to reading only, or
  // widens it back. The next RetakeShare takes the locks of that access, exactly those an open for
  // it takes; narrowed, Write and SetSize raise EOSError as on a descriptor open only for reading.
  // False (nothing changed) where the locks are held, writes are deferred (DeferWrites) or the
  // descriptor was not opened for `access`.
  bool SetAccess(FileAccess access);

  // Bytes read from the position (fewer at the end of the file); the position moves past them.
  int64_t Read(void* buffer, int64_t count);
  // Bytes written at the position (all of them; a failure raises EOSError); the position moves past them.
  // A write that fails part-way, or with an error that leaves unknown what it stored (EIO), puts back
  // the bytes it replaced and cuts the file back to its size, so that a failed write leaves the file
  // as it was; where that fails too, the error says so.
  int64_t Write(const void* buffer, int64_t count);
  // The new position; a position before the start raises EOSError (kErrorInvalidParameter).
  int64_t Seek(int64_t offset, SeekOrigin origin);
  int64_t GetPosition() const { return position_; }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }
  int64_t GetSize() const;
  FileStamp GetStamp() const;
  // The first run of data (no hole) at or after `from`: [start, end); false where none follows. A
  // file system that keeps no holes shows one run up to the end of the file.
  bool NextDataRun(int64_t from, int64_t& start, int64_t& end) const;
  // The bytes the file takes on its device (fewer than its size where it has holes).
  int64_t GetAllocatedBytes() const;
  // Cuts or extends the file (with zero bytes); the position stays.
  void SetSize(int64_t size);
  // Writes the file's data through to the disk (deferred writes first).
  void Flush();

  // From DeferWrites on, writes stay in memory until WriteDeferred: reads and the size see them,
  // the file does not. WriteDeferred writes them (what lies past the file's end when the mode
  // began first, then the rest from the end of the file towards its start, each run of adjacent
  // bytes in one write) and ends the mode; SetSize, Flush and the destructor write them first. A
  // failed write keeps what is not written yet.
  void DeferWrites();
  void WriteDeferred();
  bool DefersWrites() const { return deferred_ != nullptr; }
  // Ends the mode without writing what is left of it and cuts the file back to its size when the
  // mode began (a failed cut leaves the bytes past it, which nothing the file held pointed to);
  // answers whether nothing before that size was written meanwhile: the file then reads as it did.
  bool DiscardDeferred();
  // The bytes the deferred writes hold.
  int64_t DeferredBytes() const;
  // The writes begun so far (deferred ones too; a write that failed and left the file as it was is
  // not one): a change that failed after this moved on may have left its file half changed.
  uint64_t GetWriteCount() const { return writes_; }

  // Lets go of this open's share locks while the file stays open: other opens are then
  // refused nothing by it. False where the unlock failed twice: the locks may still be held, and
  // only closing the file (destroying the stream) surely lets go of them. RetakeShare takes them
  // again, or raises the open's error (the sharing-violation code when another open holds what this
  // one denies or denies what it holds, after trying again for half a second where the open would);
  // nothing is held after a failure.
  [[nodiscard]] bool ReleaseShare();
  void RetakeShare();
  bool HoldsShare() const { return shareHeld_; }
  // Whether this open's locks keep every other writer of the file out (held, denying writing).
  bool KeepsWritersOut() const { return shareHeld_ && share_ != FileShare::DenyNone; }
  // The caller vouches that nothing but this open writes the file from now on (this open's own lock
  // keeps the other writers out, or another lock the caller holds, as the table file's lock does for
  // its memo and index files), or no longer does; letting go of the locks or taking them again ends
  // it. Meanwhile the file's state and size are looked up once (GetState) and then follow this
  // open's own writes, and what this stream read or wrote is trusted as under its own lock.
  void SetLooksTrusted(bool trusted);
  // Raises the open's error, as RetakeShare would, when another open denies what this one does
  // (or holds what it denies), without taking a lock.
  void CheckShare() const;

  // What tells the file's state apart from another: the file itself (device, inode and
  // whether a name still leads to it), its size, its modification time and its status-change
  // time (which every write moves on too, and no program can set back). `TimeGrainNs`: how finely
  // the times are kept (file_times.h): a write within that much of them may leave them as they are.
  struct State {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Links = 0;
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    int64_t TimeGrainNs = 0;
    bool operator==(const State&) const = default;
    // The later of the two times.
    int64_t LastChangeNs() const { return ModifiedNs > ChangedNs ? ModifiedNs : ChangedNs; }
  };
  // While looks are trusted (SetLooksTrusted), answered from the last look until this open writes
  // the file.
  State GetState() const;
  // While looks are trusted, the state as far as known without a look: true with the exact state
  // where this open wrote nothing since the last look; false with that look's file, links and times
  // and the size this open's writes left where it wrote since; Size -1 where nothing is known.
  bool KnownState(State& state) const;
  // The state of the file the name (as it was opened) leads to now, from one look-up of the
  // name: equal to GetState exactly when the name still leads to this open file and it is
  // unchanged; Size -1 when no file has the name.
  State GetStateByName() const;
  // Whether the file's name (as it was opened) still leads to this open file: false once
  // another file was renamed over it or it was removed.
  bool NameLeadsHere() const;
  // Whether no name leads to the open file any more (it was removed, not renamed): looked up now.
  bool IsRemoved() const;

private:
  friend class FileRemovalWatch;
  struct Deferred;
  int64_t ReadFile(uint8_t* out, int64_t count, int64_t position) const;
  void WriteFile(const uint8_t* in, int64_t count, int64_t position);
  // After a write that stopped after `done` bytes: the bytes it replaced back in place and the file
  // cut to `sizeBefore` where it grew; false when that fails.
  bool PutBack(int64_t position, int64_t done, int64_t sizeBefore);
  // Enters and leaves the process's list of open streams.
  void Register();
  void Unregister();
  // fork()'s child handler: closes the child's copy of every open stream's descriptor.
  static void DropInherited();
  // Forgets the replaced bytes, and frees their copy when a large write made it large.
  void ReleaseOverwritten();
  static constexpr size_t kKeptOverwrittenBytes = 64 * 1024;

  // Small ranges of the file's own bytes as this stream last read or wrote them (a header, an index
  // page, a record), and the file's size as last looked up or grown by a write, so that a write need
  // not read what it replaces first nor look for the end of the file. They hold only while nothing
  // else writes the file: while this open holds a lock that denies writing, or (for bytes read after
  // DeferWrites, not the size) until the deferred writes end, since an owner defers writes only
  // within its own change. Kept by streams open for writing only; a lock let go or taken again, a
  // cut and a failed write forget them.
  struct KnownRange {
    int64_t Position = 0;
    std::vector<uint8_t> Bytes;
    uint64_t Session = 0;  // the deferred session that read them; 0: outside one
  };
  static constexpr size_t kKnownRanges = 4;
  static constexpr int64_t kKnownRangeBytes = 1024;
  // Takes [position, position + count) of the file as holding `bytes` (read from it, or written).
  void Learn(int64_t position, const uint8_t* bytes, int64_t count);
  // Copies what the file holds at [position, position + count) into `out` where known and trusted.
  bool Recall(int64_t position, int64_t count, uint8_t* out) const;
  void ForgetKnown() {
    known_.clear();
    knownSize_ = -1;
    lookedKnown_ = stateKnown_ = false;
  }
  bool OthersKeptOut() const { return KeepsWritersOut() || trusted_; }
  // The file's size where known and trusted (-1: ask the file), and its state as just looked up.
  int64_t KnownSize() const { return OthersKeptOut() ? knownSize_ : -1; }
  void Looked(const State& state) const;
  // This open changed the file: its times moved on to values not looked up.
  void Written() { stateKnown_ = false; }
  std::vector<KnownRange> known_;
  mutable int64_t knownSize_ = -1;
  // The last look's state (its size as knownSize_ has it), while trusted; stateKnown_ while
  // nothing was written since.
  mutable State looked_;
  mutable bool lookedKnown_ = false;
  mutable bool stateKnown_ = false;
  bool trusted_ = false;  // SetLooksTrusted
  uint64_t deferredSession_ = 0;  // counts DeferWrites calls; the current one while deferring

  std::string path_;
  FileAccess openedAccess_;
  FileAccess access_;
  FileShare share_;
  bool waits_;  // a refusal is tried again for half a second
  int fd_ = -1;
  int64_t fileSystemTimeGrainNs_ = 0;  // FileSystemTimeGrainNs of the open file
  int64_t position_ = 0;
  bool shareHeld_ = true;
  uint64_t writes_ = 0;
  std::unique_ptr<Deferred> deferred_;
  // The bytes the write under way replaces: the first overwrittenLength_ of overwritten_.
  std::vector<uint8_t> overwritten_;
  int64_t overwrittenLength_ = 0;
  // The links of the process's list of open streams.
  FileStream* prevOpen_ = nullptr;
  FileStream* nextOpen_ = nullptr;
};

// A hold on the file a stream has open that reads nothing and takes no lock (an O_PATH descriptor),
// so that once the stream is closed it still tells whether the file was removed (no name leads to
// it any more) rather than renamed. Watches nothing where the system refuses the descriptor.
class FileRemovalWatch {
public:
  explicit FileRemovalWatch(const FileStream& stream);
  ~FileRemovalWatch();
  FileRemovalWatch(const FileRemovalWatch&) = delete;
  FileRemovalWatch& operator=(const FileRemovalWatch&) = delete;
  // Whether no name leads to the file any more: looked up now (false where nothing is watched).
  bool IsRemoved() const;

private:
  int fd_ = -1;
};

}  // namespace zbx::platform
