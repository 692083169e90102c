// The code of file_switch.h: one file of a switch, both names in the marker's folder. Used by the DBF engine.
#include "platform/file_switch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/file_stream.h"
#include "platform/file_system.h"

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

// The marker's text: one line per entry, "<temporary>\t<target>".
std::string MarkerText(const std::vector<FileSwitchEntry>& entries) {
  std::string text;
  for (const FileSwitchEntry& entry : entries) text += entry.Temporary + "\t" + entry.Target + "\n";
  return text;
}

std::vector<FileSwitchEntry> ReadMarker(const std::string& marker, FileStream& stream) {
  const int64_t size = stream.GetSize();
  if (size > static_cast<int64_t>(kMaxMarkerSize)) RaiseBadMarker(marker);
  std::string bytes(static_cast<size_t>(size), '\0');
  stream.Seek(0, SeekOrigin::Begin);
  if (stream.Read(bytes.data(), size) != size) RaiseBadMarker(marker);
  std::string_view text(bytes);
  std::vector<FileSwitchEntry> entries;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) RaiseBadMarker(marker);
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) RaiseBadMarker(marker);
    std::string_view temporary = line.substr(0, tab), target = line.substr(tab + 1);
    if ((!temporary.empty() && !IsPlainName(temporary)) || !IsPlainName(target)) RaiseBadMarker(marker);
    entries.push_back({std::string(temporary), std::string(target)});
  }
  return entries;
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
  const std::string text = MarkerText(entries);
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
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The process that wrote the marker is gone (its hold went with it): the switch is
    // completed here, the marker removed while this open holds it.
    size_t next = 0;
    Finish(marker, ReadMarker(marker, *held), next);
    return true;
  }
}

}  // namespace zbx::platform
