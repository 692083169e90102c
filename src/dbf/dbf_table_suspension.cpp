// The table object between statements outside exclusive mode: the files let go of at the end of a
// statement and taken again at the next one, with what was read of them kept only where they are as
// this object left them. Used through dbf_table.h.
#include "dbf/dbf_table_suspension.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "dbf/dbf_index_file.h"
#include "dbf/dbf_memo_file.h"
#include "dbf/dbf_table.h"

namespace zbx {

namespace {

std::atomic<int64_t> wallClockOffsetNs{0};

}  // namespace

int64_t WallClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec +
         wallClockOffsetNs.load(std::memory_order_relaxed);
}

void SetWallClockOffset(int64_t ns) { wallClockOffsetNs.store(ns, std::memory_order_relaxed); }

TSuspendedFileLook LookAtSuspendedFile(const platform::FileStream::State& left, const platform::FileStream::State& now,
                                       int64_t suspendedAtNs, bool leftWritten) {
  if (leftWritten) {
    if (now.Device != left.Device || now.Inode != left.Inode || now.Links != left.Links || now.Size != left.Size ||
        now.LastChangeNs() > suspendedAtNs)
      return TSuspendedFileLook::Changed;
    return TSuspendedFileLook::Unsettled;
  }
  // Every write moves the status-change time on, also where a program keeps (or sets back) the
  // modification time, but only by the grain its file system keeps times to (a second on some).
  if (now != left) return TSuspendedFileLook::Changed;
  return now.LastChangeNs() + now.TimeGrainNs > suspendedAtNs ? TSuspendedFileLook::Unsettled
                                                              : TSuspendedFileLook::Unchanged;
}

void TDBFDBase::Suspend() {
  // A table file held through a recovery is let go with the files opened beside it (they deny nothing).
  if (recoveryHold_ && options_.ConnectMode != cmExclusive) {
    Close();
    return;
  }
  if (!stream_ || suspended_ || options_.ConnectMode == cmExclusive) return;
  resumedIndexKnown_ = false;
  FinishHeader();
  // Other programs may write the files from here on: a header still owed is written later only over
  // one as this object left it.
  LetGoOfFiles();
  if (indexFile_ && indexFile_->GetStream()) indexFile_->LetGo();
  // What was read ahead may be stale by the next statement, and the order of one statement's reads
  // says nothing of the next one's (lookups by consecutive keys are no scan): -1 names no record.
  aheadCount_ = 0;
  aheadFirst_ = -1;
  // Files open only for reading keep the states read when they were resumed.
  int64_t statesAtNs = WallClockNs();
  if (!lastReadOnly_ || suspendedStates_.empty()) {
    suspendedStates_.clear();
    suspendedWritten_.clear();
    // While the locks kept other writers out, each file is as this object's last look found it, or
    // as its own writes since left it (of which the times are not known, but lie before now).
    for (platform::FileStream* stream : OpenStreams()) {
      platform::FileStream::State state;
      bool written = false;
      if (!stream->KnownState(state)) {
        written = state.Size >= 0;
        if (!written) state = stream->GetState();
      }
      suspendedStates_.push_back(state);
      suspendedWritten_.push_back(written);
    }
    // Read without a lock (cmUnsafe), the files may have been changed by another program since
    // they were opened and read: their times must be older than the open, not than now.
    if (options_.ConnectMode == cmUnsafe && lastReadOnly_) statesAtNs = openedAtNs_;
  }
  suspendedAtNs_ = statesAtNs;
  bool released = true;
  for (platform::FileStream* stream : OpenStreams()) {
    released = stream->ReleaseShare() && released;
    stream->SetLooksTrusted(false);
  }
  suspended_ = true;
  // No lock outlives its statement: where an unlock failed, closing the files lets go of them (what
  // this object owes them was kept above, as for any suspension).
  if (!released) Close();
}

void TDBFDBase::LetGoOfFiles() {
  if (stream_ && (debts_.OwesHeader() || !debts_.Torn().empty()))
    debts_.LetGo(FixedHeaderImage(MarkWanted()), stream_->GetState());
}

TSuspendedFileLook TDBFDBase::LookAtSuspendedFiles(bool namesUnchanged) {
  resumedIndexKnown_ = false;
  const std::vector<platform::FileStream*> streams = OpenStreams();
  if (streams.size() != suspendedStates_.size()) return TSuspendedFileLook::Changed;
  TSuspendedFileLook result = TSuspendedFileLook::Unchanged;
  resumedStates_.clear();
  for (size_t i = 0; i < streams.size(); ++i) {
    // One look-up of the name (or, where no name changed, of the handle): the file it leads to
    // is the open one (same device, inode and links: not renamed over, renamed away or deleted)
    // with the size and times it had.
    const platform::FileStream::State now = namesUnchanged ? streams[i]->GetState() : streams[i]->GetStateByName();
    if (indexFile_ && streams[i] == indexFile_->GetStream()) {
      resumedIndexState_ = now;
      resumedIndexKnown_ = true;
    }
    resumedStates_.push_back(now);
    const TSuspendedFileLook look = LookAtSuspendedFile(suspendedStates_[i], now, suspendedAtNs_, suspendedWritten_[i]);
    if (look == TSuspendedFileLook::Changed) return look;
    if (look == TSuspendedFileLook::Unsettled) result = look;
  }
  return result;
}

bool TDBFDBase::OwesKeptFilesNothing() const {
  return !broken_ && !recoveryNeeded_ && !debts_.WasLetGo() && !debts_.OwesHeader() && debts_.Torn().empty() &&
         !debts_.OwesTail() && !debts_.OwesRebuild() && pendingFirst_ < 0 && tornFrom_ < 0 && !earlierMarkExtended_ &&
         !tagsSuspect_ && !markFound_;
}

bool TDBFDBase::RevalidateKeptFiles() {
  // Only a table that owes its files nothing and read them whole at its last open: anything else
  // is left to an open anew, which knows how to take it up.
  if (!OwesKeptFilesNothing() || (hasMemo_ && !memo_) || (!indexFile_ && indexKind_ != 0)) return false;
  // What another program may have written at the same times and size: the fixed header (the count,
  // the mark of a change under way), the descriptors, the memo file's header (its next free block),
  // and the pages of the tags. The records are read anew by each statement anyway. Whatever fails
  // to read is left to the open anew, which reports it as an open does.
  try {
    // The fixed header and the descriptors in one read.
    const int64_t areaSize = LayoutAreaSize();
    if (areaSize < 0) return false;
    std::vector<uint8_t> onDisk(static_cast<size_t>(fixedHeaderSize_ + areaSize));
    stream_->Seek(0, platform::SeekOrigin::Begin);
    if (stream_->Read(onDisk.data(), static_cast<int64_t>(onDisk.size())) != static_cast<int64_t>(onDisk.size()))
      return false;
    const std::vector<uint8_t> fixedHeader = FixedHeaderImage(false);
    if (!std::equal(fixedHeader.begin(), fixedHeader.end(), onDisk.begin(), onDisk.begin() + fixedHeaderSize_))
      return false;
    if (!SameLayout(std::span<const uint8_t>(onDisk).subspan(static_cast<size_t>(fixedHeaderSize_)))) return false;
    if (memo_) {
      const uint32_t nextFree = memo_->GetNextFreeBlock();
      const uint16_t blockSize = memo_->GetBlockSize();
      if (memo_->OpenFile() != nextFree || memo_->GetBlockSize() != blockSize) return false;
    }
    if (indexFile_) {
      tagsReadKnown_ = false;
      indexFile_->ReloadAsLeft();
    }
  } catch (const std::exception&) {
    return false;
  }
  // Records written in place at the same times: nothing read of them before holds.
  ++opens_;
  flagsCounted_ = noRowsCounted_ = 0;
  return true;
}

bool TDBFDBase::SwitchKeptFiles(bool readOnly) {
  // Only cmShared: its reading and writing opens deny the same (writing), and differ in the lock of
  // writing alone. Files opened for writing serve a statement that reads with the locks of reading;
  // a statement that writes after one that read needs files opened for writing. Whatever the files
  // are owed is left to an open anew. The usual look at the files follows, under the new locks.
  if (options_.ConnectMode != cmShared || recoveryHold_ || writeRefusal_ || !OwesKeptFilesNothing()) return false;
  const platform::FileAccess access = readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite;
  const std::vector<platform::FileStream*> streams = OpenStreams();
  for (platform::FileStream* stream : streams)
    if (stream->HoldsShare() || (!readOnly && stream->GetOpenedAccess() != platform::FileAccess::ReadWrite))
      return false;
  for (platform::FileStream* stream : streams)
    if (!stream->SetAccess(access)) return false;
  lastReadOnly_ = readOnly;
  return true;
}

void TDBFDBase::Resume(bool readOnly, bool flag) {
  // The files count as let go until they are found unchanged: a close meanwhile writes nothing into
  // them (what this object still owes them is written at the next open, where they are as it left them).
  if (flag != lastFlag_ || (readOnly != lastReadOnly_ && !SwitchKeptFiles(readOnly))) {
    Close();
    return;
  }
  try {
    // The lock first: once held, what the files show stays so for the statement. The table
    // file's lock guards its memo and index files too (every open takes the table file
    // first), so theirs stay let go. A statement of cmUnsafe that only reads takes no lock: it
    // is refused by an open that denies reading, as an open would be.
    if (options_.ConnectMode == cmUnsafe && readOnly)
      stream_->CheckShare();
    else
      stream_->RetakeShare();
    // The table file's lock keeps the other writers out of the three files until the suspension
    // (every open takes the table file first): each is looked at once. So does a statement of
    // cmUnsafe that writes: its lock keeps out the writers of the other modes, and cmUnsafe lets
    // one program write a table at a time (two that append at once lose records).
    if (stream_->KeepsWritersOut() || (options_.ConnectMode == cmUnsafe && !readOnly))
      for (platform::FileStream* stream : OpenStreams()) stream->SetLooksTrusted(true);
    // A switch marker left by a crash: the switch counts as made, and what is written into
    // the files it replaces would be lost when it is finished; a statement that writes opens
    // the files anew through it. (Reading the old files meanwhile reads them in step.)
    // The folder's times tell whether a name in it changed since the last look (a rename over or
    // away, a new or removed file); one look serves the files' names and the leftover sweep.
    const int64_t lookedAt = WallClockNs();
    const TFolderLook folder = LookAtFolder();
    const bool namesUnchanged = folder.Seen && folder.LastChangeNs == folderSeenNs_ &&
                                folder.LastChangeNs + folder.TimeGrainNs <= folderSeenAtNs_;
    folderSeenNs_ = folder.LastChangeNs;
    folderSeenAtNs_ = lookedAt;
    // No switch marker was found after a look at the folder that it has not changed since: none
    // was made since either (a new name moves the folder's times on).
    if (!namesUnchanged) noMarkerSeen_ = false;
    bool switchPending = false;
    if (!readOnly && !noMarkerSeen_) {
      switchPending = SwitchPending();
      noMarkerSeen_ = !switchPending;
    }
    TSuspendedFileLook look = switchPending ? TSuspendedFileLook::Changed : LookAtSuspendedFiles(namesUnchanged);
    // Within a grain of the suspension (a statement after this object's own write, mostly) the same
    // files with the same sizes are kept where what was read of them is still there to read.
    if (look == TSuspendedFileLook::Unsettled && !RevalidateKeptFiles()) look = TSuspendedFileLook::Changed;
    if (look == TSuspendedFileLook::Changed) {
      Close();
      return;
    }
    // Files left with times not looked up take the times found now, under the lock, with what was
    // read of them found as it was left: a statement that only reads keeps these.
    if (stream_->KeepsWritersOut() &&
        std::find(suspendedWritten_.begin(), suspendedWritten_.end(), true) != suspendedWritten_.end()) {
      suspendedStates_ = resumedStates_;
      suspendedWritten_.assign(suspendedStates_.size(), false);
    }
    suspended_ = false;
    debts_.Retaken();
    if (folder.Seen) RemoveLeftovers(false, folder);
  } catch (...) {
    Close();
    throw;
  }
}

}  // namespace zbx
