// The code of file_switch.h: one file of a switch, both names in the marker's folder. Used by the DBF engine.
#include "platform/file_switch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/lock_wait.h"

namespace zbx::platform {
namespace {

constexpr size_t kMaxMarkerSize = 64 * 1024;
// How long a reader waits for a switch that another process is making.
constexpr std::chrono::seconds kSwitchWait{2};

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}


[[noreturn]] void RaiseBadMarker(const std::string& marker) {
  throw EOSError(kErrorInvalidParameter, "The unfinished file switch \"" + marker + "\" cannot be read");
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0\n\t", 5)) == std::string_view::npos;
}

// Applies one entry; a temporary already gone was applied before (by a finishing reader).
void Apply(const std::string& folder, const FileSwitchEntry& entry) {
  const std::string target = JoinPath(folder, entry.Target);
  if (entry.Temporary.empty()) {
    ThrowIfFailing(FileOperation::Remove, target);
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) EOSError::Raise(ErrorFromErrno(errno));
    return;
  }
  const std::string temporary = JoinPath(folder, entry.Temporary);
  ThrowIfFailing(FileOperation::Rename, target);
  if (::rename(temporary.c_str(), target.c_str()) != 0 && errno != ENOENT) EOSError::Raise(ErrorFromErrno(errno));
}

// The state of the file a name leads to (a link itself, not its target): inode, size, modification
// and status-change times in nanoseconds; "-" where there is none. Every write of the file moves its
// status-change time on, which no program can set back. The names are of one folder, so of one file
// system; its device number is left out, as a remount may change it.
std::string NameState(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "-";
  const auto ns = [](const timespec& t) { return std::to_string(int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec); };
  return std::to_string(st.st_ino) + "." + std::to_string(st.st_size) + "." + ns(st.st_mtim) + "." + ns(st.st_ctim);
}

// One line of a marker: the entry and the state its target had when the marker was written (empty in
// the markers of earlier builds).
struct MarkedEntry {
  FileSwitchEntry Entry;
  std::string TargetState;
};

// The marker's text: one line per entry, "<temporary>\t<target>\t<target's state>".
std::string MarkerText(const std::string& folder, const std::vector<FileSwitchEntry>& entries) {
  std::string text;
  for (const FileSwitchEntry& entry : entries)
    text += entry.Temporary + "\t" + entry.Target + "\t" + NameState(JoinPath(folder, entry.Target)) + "\n";
  return text;
}

std::vector<MarkedEntry> ReadMarker(const std::string& marker, FileStream& stream) {
  const int64_t size = stream.GetSize();
  if (size > static_cast<int64_t>(kMaxMarkerSize)) RaiseBadMarker(marker);
  std::string bytes(static_cast<size_t>(size), '\0');
  stream.Seek(0, SeekOrigin::Begin);
  if (stream.Read(bytes.data(), size) != size) RaiseBadMarker(marker);
  std::string_view text(bytes);
  std::vector<MarkedEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) RaiseBadMarker(marker);
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) RaiseBadMarker(marker);
    std::string_view temporary = line.substr(0, tab), target = line.substr(tab + 1), state;
    if (const size_t second = target.find('\t'); second != std::string_view::npos) {
      state = target.substr(second + 1);
      target = target.substr(0, second);
      if (state.empty()) RaiseBadMarker(marker);
    }
    if ((!temporary.empty() && !IsPlainName(temporary)) || !IsPlainName(target)) RaiseBadMarker(marker);
    entries.push_back({{std::string(temporary), std::string(target)}, std::string(state)});
  }
  return entries;
}

// Before a pending switch is completed: every file an entry still to be applied replaces or deletes
// is as the marker keeps it. An entry whose temporary is gone was applied; a file to delete that is
// gone needs nothing.
void CheckTargetsAsLeft(const std::string& marker, const std::vector<MarkedEntry>& entries) {
  const std::string folder = FolderOf(marker);
  for (const MarkedEntry& marked : entries) {
    const FileSwitchEntry& entry = marked.Entry;
    if (marked.TargetState.empty()) continue;
    const std::string target = JoinPath(folder, entry.Target);
    const std::string now = NameState(target);
    const bool pending = entry.Temporary.empty() ? now != "-" : NameState(JoinPath(folder, entry.Temporary)) != "-";
    if (!pending || now == marked.TargetState) continue;
    throw EFileSwitchConflict(kErrorInvalidParameter,
                              "The unfinished file switch \"" + marker + "\" is not completed: \"" + target + "\" " +
                                  (marked.TargetState == "-" ? "was made" : now == "-" ? "was removed" : "was written") +
                                  " after the switch began, and completing it would replace what was written there. "
                                  "The files stay as they are; removing the switch marker keeps them so");
  }
}

// Applies the entries from `next` on (moving it past each one applied) and removes the marker;
// the caller holds the marker open exclusively.
void Finish(const std::string& marker, const std::vector<FileSwitchEntry>& entries, size_t& next) {
  const std::string folder = FolderOf(marker);
  for (; next < entries.size(); ++next) {
    Apply(folder, entries[next]);
    ReportReplaceStep(ReplaceStep::Switched);
  }
  FlushFolderOf(marker);
  ThrowIfFailing(FileOperation::Remove, marker);
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) EOSError::Raise(ErrorFromErrno(errno));
  FlushFolderOf(marker);
  ReportReplaceStep(ReplaceStep::MarkerRemoved);
}

bool IsGone(int code) { return code == kErrorFileNotFound || code == ENOTDIR; }

}  // namespace

void SwitchFiles(const std::string& marker, const std::vector<FileSwitchEntry>& entries) {
  const std::string folder = FolderOf(marker);
  for (const FileSwitchEntry& entry : entries) {
    if ((!entry.Temporary.empty() && !IsPlainName(entry.Temporary)) || !IsPlainName(entry.Target))
      throw EOSError(kErrorInvalidName, "The file name \"" + entry.Target + "\" does not name a file in the folder");
    if (!entry.Temporary.empty()) FlushFile(JoinPath(folder, entry.Temporary));
  }
  // The marker appears whole or not at all, and this open holds it exclusively until it is
  // removed: a reader that meets it while it is held waits, and only the marker of a switch
  // whose process died can be opened and finished by another.
  const std::string text = MarkerText(folder, entries);
  const std::string temporary = UniqueSiblingName(marker, ".tmp");
  std::unique_ptr<FileStream> held;
  try {
    held = std::make_unique<FileStream>(temporary, FileAccess::ReadWrite, FileShare::Exclusive,
                                        FileCreation::CreateNew);
    held->Write(text.data(), static_cast<int64_t>(text.size()));
    held->Flush();
    ThrowIfFailing(FileOperation::Rename, marker);
    if (::rename(temporary.c_str(), marker.c_str()) != 0) EOSError::Raise(ErrorFromErrno(errno));
  } catch (Exception& e) {
    held.reset();
    ::unlink(temporary.c_str());
    // Nothing changed: a refusal of the system names the first file the switch was to change, not
    // the marker nor the temporary it is written under (a folder that may not be written refuses
    // the marker as it would refuse the change of that file).
    const auto* os = dynamic_cast<const EOSError*>(&e);
    if (os && !entries.empty() && os->ErrorCode() != kErrorSharingViolation) {
      const FileSwitchEntry& first = entries.front();
      e.SetMessage(std::string(first.Temporary.empty() ? "Cannot delete file \"" : "Cannot write file \"") +
                   JoinPath(folder, first.Target) + "\". " +
                   SystemErrorMessage(os->ErrorCode(), SystemErrorText(os->ErrorCode())));
    } else if (const size_t at = e.Message().find(temporary); at != std::string::npos) {
      std::string message = e.Message();
      message.replace(at, temporary.size(), marker);
      e.SetMessage(std::move(message));
    }
    throw;
  } catch (...) {
    held.reset();
    ::unlink(temporary.c_str());
    throw;
  }
  FlushFolderOf(marker);
  ReportReplaceStep(ReplaceStep::MarkerWritten);
  // From here the switch has taken effect (every reader completes it): it only goes forward.
  size_t next = 0;
  try {
    Finish(marker, entries, next);
  } catch (const std::exception& failed) {
    try {
      Finish(marker, entries, next);
    } catch (const std::exception&) {
      // Every file in place, only the marker left: the next FinishFileSwitch removes it.
      if (next == entries.size()) return;
      const auto* os = dynamic_cast<const EOSError*>(&failed);
      throw EFileSwitchIncomplete(os ? os->ErrorCode() : kErrorIoDevice, failed.what());
    }
  }
}

bool FinishFileSwitch(const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + kSwitchWait;
  for (;;) {
    struct stat st;
    if (::lstat(marker.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) RaiseBadMarker(marker);
    std::unique_ptr<FileStream> held;
    try {
      held = std::make_unique<FileStream>(marker, FileAccess::ReadWrite, FileShare::Exclusive);
    } catch (const EOSError& e) {
      // Gone between the look and the open: the switch is complete.
      if (IsGone(e.ErrorCode())) return false;
      // Held: the switch is running in another process; it ends in moments.
      if (e.ErrorCode() != kErrorSharingViolation || std::chrono::steady_clock::now() >= deadline) throw;
      PauseForLock(std::chrono::milliseconds(1));
      continue;
    }
    // The process that wrote the marker is gone (its hold went with it): the switch is
    // completed here, the marker removed while this open holds it.
    const std::vector<MarkedEntry> marked = ReadMarker(marker, *held);
    CheckTargetsAsLeft(marker, marked);
    std::vector<FileSwitchEntry> entries;
    for (const MarkedEntry& entry : marked) entries.push_back(entry.Entry);
    size_t next = 0;
    Finish(marker, entries, next);
    return true;
  }
}

}  // namespace zbx::platform
