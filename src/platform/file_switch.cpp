// The code of file_switch.h: one file of a switch, both names in the marker's folder. Used by the DBF engine.
#include "platform/file_switch.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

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

bool NameExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// ---- the calls, through the file layer's hook ----

// rename(2) replacing the target, and unlink(2): 0 or the errno value. The hook may have the call run
// before it reports its failure (ApplyFailingOperation); only a look at the folder then tells.
int RenameName(const std::string& from, const std::string& to) {
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Rename, to, applyFirst);
  if (refused != 0 && !applyFirst) return refused;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return refused;
}

int RemoveName(const std::string& path) {
  bool applyFirst = false;
  const int refused = CheckFileOperation(FileOperation::Remove, path, applyFirst);
  if (refused != 0 && !applyFirst) return refused;
  if (::unlink(path.c_str()) != 0) return errno;
  return refused;
}

// ---- what a file holds ----

// A digest of a file's bytes: four lanes of multiply-rotate rounds over little-endian 8-byte words,
// the tail folded in at the end. It tells the bytes a switch found from bytes another program wrote
// since, where the file's identity or times moved without a write (a copy of the folder, a chmod, a
// restore); it is no defence against a collision made on purpose (whoever may write the folder may
// remove the marker too).
class TContentDigest {
public:
  void Add(const uint8_t* data, size_t size) {
    total_ += size;
    if (pending_ > 0) {
      const size_t take = std::min(size, kStripe - pending_);
      std::memcpy(buffer_.data() + pending_, data, take);
      pending_ += take;
      data += take;
      size -= take;
      if (pending_ < kStripe) return;
      Stripe(buffer_.data());
      pending_ = 0;
    }
    for (; size >= kStripe; data += kStripe, size -= kStripe) Stripe(data);
    std::memcpy(buffer_.data(), data, size);
    pending_ = size;
  }

  uint64_t Value() const {
    uint64_t h = total_ >= kStripe ? Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) +
                                         Rotate(lanes_[3], 18)
                                   : kPrime5;
    if (total_ >= kStripe)
      for (uint64_t lane : lanes_) h = (h ^ Round(0, lane)) * kPrime1 + kPrime4;
    h += total_;
    const uint8_t* p = buffer_.data();
    size_t left = pending_;
    for (; left >= 8; p += 8, left -= 8) h = Rotate(h ^ Round(0, Load(p, 8)), 27) * kPrime1 + kPrime4;
    for (; left > 0; ++p, --left) h = Rotate(h ^ (uint64_t{*p} * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    return h ^ (h >> 32);
  }

private:
  static constexpr size_t kStripe = 32;
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full,
                            kPrime3 = 0x165667B19E3779F9ull, kPrime4 = 0x85EBCA77C2B2AE63ull,
                            kPrime5 = 0x27D4EB2F165667C5ull;
  static uint64_t Rotate(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }
  static uint64_t Round(uint64_t lane, uint64_t word) { return Rotate(lane + word * kPrime2, 31) * kPrime1; }
  static uint64_t Load(const uint8_t* p, size_t n) {
    uint64_t word = 0;
    for (size_t i = n; i-- > 0;) word = (word << 8) | p[i];
    return word;
  }
  void Stripe(const uint8_t* p) {
    for (size_t lane = 0; lane < 4; ++lane) lanes_[lane] = Round(lanes_[lane], Load(p + 8 * lane, 8));
  }

  std::array<uint64_t, 4> lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::array<uint8_t, kStripe> buffer_{};
  size_t pending_ = 0;
  uint64_t total_ = 0;
};

// The digest of the file's bytes, read without share locks (the rewrite holds its old table file
// exclusively); a file that cannot be read raises EOSError naming it.
uint64_t DigestOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOpen(false, path, ErrorFromErrno(errno));
  std::vector<uint8_t> buffer(1 << 20);
  TContentDigest digest;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = ErrorFromErrno(errno);
      ::close(fd);
      throw EOSError(code, "Cannot read file \"" + path + "\". " + SystemErrorMessage(code, SystemErrorText(code)));
    }
    if (got == 0) break;
    digest.Add(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  return digest.Value();
}

// A file as a marker keeps it: inode, size, modification and status-change times in nanoseconds and,
// in this build's markers, a digest of its bytes; or no file. The names are of one folder, so of one
// file system; its device number is left out, as a remount may change it.
struct FileState {
  bool Exists = false;
  uint64_t Inode = 0;
  int64_t Size = 0, Modified = 0, Changed = 0;
  std::optional<uint64_t> Digest;
  bool Regular = false;  // a regular file, not a link (looked at, not kept in the marker)
};

// The state of the file a name leads to (a link itself, not its target), without a digest.
FileState LookAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {true, static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
          {}, S_ISREG(st.st_mode)};
}

// "-" for none, else "<inode>.<size>.<modified>.<changed>:<digest in hex>".
std::string StateText(const FileState& state) {
  if (!state.Exists) return "-";
  std::string text = std::to_string(state.Inode) + "." + std::to_string(state.Size) + "." +
                     std::to_string(state.Modified) + "." + std::to_string(state.Changed);
  if (state.Digest) {
    char hex[20];
    std::snprintf(hex, sizeof hex, ":%016llx", static_cast<unsigned long long>(*state.Digest));
    text += hex;
  }
  return text;
}

// The state a marker's text keeps. Earlier builds wrote no digest, and before them the device first.
std::optional<FileState> ParseState(std::string_view text) {
  if (text == "-") return FileState{};
  FileState state;
  state.Exists = true;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view hex = text.substr(colon + 1);
    uint64_t digest = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), digest, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || hex.size() != 16) return std::nullopt;
    state.Digest = digest;
    text = text.substr(0, colon);
  }
  std::vector<int64_t> numbers;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() != 4 && numbers.size() != 5) return std::nullopt;
  const size_t first = numbers.size() - 4;
  state.Inode = static_cast<uint64_t>(numbers[first]);
  state.Size = numbers[first + 1];
  state.Modified = numbers[first + 2];
  state.Changed = numbers[first + 3];
  return state;
}

// The state of the file at `path` with the digest of its bytes (a link, which a DROP TABLE removes as a
// link, is judged by its identity alone).
FileState StateWithDigest(const std::string& path) {
  FileState state = LookAt(path);
  if (state.Regular) state.Digest = DigestOf(path);
  return state;
}

// Whether the regular file at `path` (now: its state) has the size and digest `marked` keeps.
bool SameBytes(const FileState& marked, const FileState& now, const std::string& path) {
  if (!now.Regular || now.Size != marked.Size || !marked.Digest) return false;
  try {
    return DigestOf(path) == *marked.Digest;
  } catch (const EOSError&) {
    return false;
  }
}

// Whether the file at `path` (now: its state) holds the bytes `marked` describes: the same file
// unchanged (inode, size and both times) or, where its identity or times moved (a copy of the
// folder, a chmod, a restore), the same bytes; the digest is read only then. A marker of an earlier
// build (no digest) asks for the same file unchanged.
bool HoldsAsMarked(const FileState& marked, const FileState& now, const std::string& path) {
  if (!marked.Exists || !now.Exists) return marked.Exists == now.Exists;
  if (now.Inode == marked.Inode && now.Size == marked.Size && now.Modified == marked.Modified &&
      now.Changed == marked.Changed)
    return true;
  return SameBytes(marked, now, path);
}

// ---- the marker ----

// One line of a marker: the entry, the state its target had when the marker was written, and that of
// its temporary (unset in the markers of earlier builds: two fields kept neither, three no temporary's).
struct MarkedEntry {
  FileSwitchEntry Entry;
  std::optional<FileState> TargetState;
  std::optional<FileState> TemporaryState;
};

// Where the temporary of a replacing entry is, once gone from its name.
enum class Placement : uint8_t {
  Gone,     // not at the target: the new file is lost (or the entry not applied)
  InPlace,  // at the target its bytes (in a copy of the folder too), or its file where no digest was kept
  Written,  // at the target its file (its inode), holding bytes of neither generation
};

// How the temporary of a replacing entry stands: gone from its name, and at the target its bytes (in a
// copy of the folder too) or its file (its inode; the rename moved its status-change time). Its file
// holding other bytes was written since, in place: by another program that wrote the new file, or by a
// backup restored over it (as `cp -p` restores one, keeping the inode) and then written; no look at it
// tells which. Holding the bytes the target held when the marker was written, it is a backup restored
// over it: the new file is gone. A marker that kept no temporary's state takes a temporary that is gone
// as in place; one that kept no digest (an earlier build's) goes by the inode alone.
Placement PlacementOf(const std::string& folder, const MarkedEntry& marked) {
  if (NameExists(JoinPath(folder, marked.Entry.Temporary))) return Placement::Gone;
  if (!marked.TemporaryState) return Placement::InPlace;
  const FileState& temporary = *marked.TemporaryState;
  const std::string target = JoinPath(folder, marked.Entry.Target);
  const FileState now = LookAt(target);
  if (!now.Exists || !temporary.Exists) return Placement::Gone;
  if (!temporary.Digest) return now.Inode == temporary.Inode ? Placement::InPlace : Placement::Gone;
  if (!now.Regular) return Placement::Gone;
  std::optional<uint64_t> digest;
  try {
    digest = DigestOf(target);
  } catch (const EOSError&) {
    return Placement::Gone;
  }
  if (now.Size == temporary.Size && *digest == *temporary.Digest) return Placement::InPlace;
  const std::optional<FileState>& old = marked.TargetState;
  const bool oldBytes = old && old->Exists && old->Digest && now.Size == old->Size && *digest == *old->Digest;
  return now.Inode == temporary.Inode && !oldBytes ? Placement::Written : Placement::Gone;
}

// Whether the temporary of a replacing entry is in place (see PlacementOf), with writes since or not.
bool TemporaryInPlace(const std::string& folder, const MarkedEntry& marked) {
  return PlacementOf(folder, marked) != Placement::Gone;
}

// The marker's text: one line per entry, "<temporary>\t<target>\t<target's state>\t<temporary's state>".
std::string MarkerText(const std::vector<MarkedEntry>& entries) {
  std::string text;
  for (const MarkedEntry& marked : entries)
    text += marked.Entry.Temporary + "\t" + marked.Entry.Target + "\t" + StateText(*marked.TargetState) + "\t" +
            StateText(*marked.TemporaryState) + "\n";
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
    std::vector<std::string_view> fields;
    for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
      fields.push_back(line.substr(0, tab));
    fields.push_back(line);
    if (fields.size() < 2 || fields.size() > 4) RaiseBadMarker(marker);
    const std::string_view temporary = fields[0], target = fields[1];
    if ((!temporary.empty() && !IsPlainName(temporary)) || !IsPlainName(target)) RaiseBadMarker(marker);
    MarkedEntry marked{{std::string(temporary), std::string(target)}, {}, {}};
    if (fields.size() >= 3 && !(marked.TargetState = ParseState(fields[2]))) RaiseBadMarker(marker);
    if (fields.size() == 4 && !(marked.TemporaryState = ParseState(fields[3]))) RaiseBadMarker(marker);
    entries.push_back(std::move(marked));
  }
  return entries;
}

// ---- the steps ----

// Applies one entry: 0, or the errno value of its call. A call reported failed that the folder shows
// done (the target gone, the temporary in place) is done.
int Apply(const std::string& folder, const MarkedEntry& marked) {
  const FileSwitchEntry& entry = marked.Entry;
  const std::string target = JoinPath(folder, entry.Target);
  if (entry.Temporary.empty()) {
    const int err = RemoveName(target);
    return err == 0 || err == ENOENT || !NameExists(target) ? 0 : err;
  }
  const int err = RenameName(JoinPath(folder, entry.Temporary), target);
  return err == 0 || TemporaryInPlace(folder, marked) ? 0 : err;
}

// Applies the entries from `next` on (moving it past each one applied) and removes the marker;
// the caller holds the marker open exclusively.
void Finish(const std::string& marker, const std::vector<MarkedEntry>& entries, size_t& next) {
  const std::string folder = FolderOf(marker);
  for (; next < entries.size(); ++next) {
    if (const int err = Apply(folder, entries[next])) EOSError::Raise(ErrorFromErrno(err));
    ReportReplaceStep(ReplaceStep::Switched);
  }
  FlushFolderOf(marker);
  if (const int err = RemoveName(marker); err != 0 && NameExists(marker)) EOSError::Raise(ErrorFromErrno(err));
  FlushFolderOf(marker);
  ReportReplaceStep(ReplaceStep::MarkerRemoved);
}

// Whether the name leads to the file `held` has open.
bool LeadsTo(const std::string& name, const FileStream& held) {
  struct stat st;
  const FileStream::State state = held.GetState();
  return ::lstat(name.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == state.Device &&
         static_cast<uint64_t>(st.st_ino) == state.Inode;
}

// How far a pending switch got, from what its folder holds.
enum class EntryStep : uint8_t {
  Pending,   // still to be applied
  Applied,   // its temporary in place, or the file it deletes gone
  Nothing,   // a deletion of a file there was none of when the marker was written
  Lost,      // its temporary gone, and not in place: the new file is lost
  Replaced,  // its temporary gone, and at the target a file of neither generation: another program
             // put it there, from the new file or from the old one (no look at it tells)
  Written,   // its temporary's file at the target, written in place since: from the new file, or over a
             // backup of the old one restored there (no look at it tells)
};

EntryStep StepOf(const std::string& folder, const MarkedEntry& marked) {
  if (!marked.Entry.Temporary.empty()) {
    if (NameExists(JoinPath(folder, marked.Entry.Temporary))) return EntryStep::Pending;
    const Placement placement = PlacementOf(folder, marked);
    if (placement == Placement::InPlace) return EntryStep::Applied;
    if (placement == Placement::Written) return EntryStep::Written;
    // Another program's file at the target (written in place in a copy of the folder, or saved under
    // another name and renamed over): neither the new file's bytes nor the old one's.
    const std::string target = JoinPath(folder, marked.Entry.Target);
    const FileState now = LookAt(target);
    const bool judged = marked.TargetState && marked.TemporaryState && marked.TemporaryState->Digest;
    return judged && now.Exists && !HoldsAsMarked(*marked.TargetState, now, target) ? EntryStep::Replaced
                                                                                     : EntryStep::Lost;
  }
  if (NameExists(JoinPath(folder, marked.Entry.Target))) return EntryStep::Pending;
  return marked.TargetState && !marked.TargetState->Exists ? EntryStep::Nothing : EntryStep::Applied;
}

[[noreturn]] void RaiseConflict(const std::string& marker, const std::string& text) {
  throw EFileSwitchConflict(kErrorInvalidParameter, "The unfinished file switch \"" + marker + "\" " + text);
}

// Judges a pending switch by what its folder holds, and answers the entries still to be applied: none
// where its new files are gone and none of them was put in place (the switch never took effect, and
// only its marker goes). Raises EFileSwitchConflict where it is not to be completed, a file an entry
// replaces or deletes no longer holding what it held when the marker was written (another program
// wrote, made or removed it since): completing would replace what that program wrote.
// - Before any entry is applied every file is of the old generation: removing the marker keeps them.
// - Once an entry is applied the others must follow it (an old file beside a new one is read out of
//   step with it): the file written or made since is to be moved out of the folder, which keeps what
//   was written there, and lets the switch complete. One removed since needs nothing: it follows.
// - A new file lost while another is in place: nothing completes the switch.
// - A file of neither generation where a new file was switched in or was to be (Replaced), or the new
//   file written in place since (Written: by a program that wrote the new file, or over a backup of the
//   old one restored in place): the entries are applied in order, so one applied after it shows it
//   applied too. Else it is not known whether it was written from the new file or the old one:
//   completing would pair an old file with
//   the new ones, dropping the marker the new file with the old ones. Refused while a file the
//   completion replaces or deletes is there (moving those out of the folder says the file is of the
//   new generation, removing the marker that it is of the old one); with none there it completes.
std::vector<MarkedEntry> StillToApply(const std::string& marker, const std::vector<MarkedEntry>& entries) {
  const std::string folder = FolderOf(marker);
  std::vector<EntryStep> steps;
  for (const MarkedEntry& marked : entries) steps.push_back(StepOf(folder, marked));
  // A file of neither generation, put there (Replaced) or written in place (Written).
  const auto ofNeither = [](EntryStep step) { return step == EntryStep::Replaced || step == EntryStep::Written; };
  for (size_t i = steps.size(); i-- > 0;)
    if (ofNeither(steps[i]) && i + 1 < steps.size() &&
        std::find(steps.begin() + static_cast<ptrdiff_t>(i) + 1, steps.end(), EntryStep::Applied) != steps.end())
      steps[i] = EntryStep::Applied;
  const MarkedEntry* applied = nullptr;
  const MarkedEntry* lost = nullptr;
  const MarkedEntry* replaced = nullptr;
  bool writtenInPlace = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (steps[i] == EntryStep::Applied && !applied) applied = &entries[i];
    if (steps[i] == EntryStep::Lost && !lost) lost = &entries[i];
    if (ofNeither(steps[i]) && !replaced) {
      replaced = &entries[i];
      writtenInPlace = steps[i] == EntryStep::Written;
    }
  }
  if (replaced) {
    const std::string how = writtenInPlace
                                ? "was written in place after the switch began (it holds neither the file the switch "
                                  "put there nor the one it replaced: another program wrote the new file, or a copy "
                                  "of the old one restored over it and then written)"
                                : "was replaced by another program after the switch began (it holds neither the "
                                  "file the switch put there nor the one it replaced)";
    std::string old;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string target = JoinPath(folder, entries[i].Entry.Target);
      if (steps[i] == EntryStep::Pending && LookAt(target).Exists)
        old += std::string(old.empty() ? "" : " and ") + "\"" + target + "\"";
    }
    if (!old.empty())
      RaiseConflict(marker, "is not completed: \"" + JoinPath(folder, replaced->Entry.Target) + "\" " + how +
                                ", and whether it was written from the new files or from the old ones cannot be "
                                "told, while the switch has still to replace or delete " + old + ". The files stay "
                                "as they are. If it was written from the new files, moving " + old + " out of the "
                                "folder lets the next open complete the switch; if from the old ones, removing the "
                                "switch marker keeps the files as they are (the switch's new files go)");
    if (lost)
      RaiseConflict(marker, "cannot be completed: the new file that was to replace \"" +
                                JoinPath(folder, lost->Entry.Target) + "\" is gone, and \"" +
                                JoinPath(folder, replaced->Entry.Target) + "\" " +
                                (writtenInPlace ? "was written in place" : "was replaced by another program") +
                                " after the switch began. The files stay as they are, maybe of two generations: "
                                "restore them from a copy made before the switch began");
    // Nothing of the old generation left to pair it with: it stands as applied.
    if (!applied) applied = replaced;
  }
  if (lost && !applied) return {};
  if (lost)
    RaiseConflict(marker, "cannot be completed: the new file that was to replace \"" +
                              JoinPath(folder, lost->Entry.Target) + "\" is gone, while \"" +
                              JoinPath(folder, applied->Entry.Target) +
                              "\" was switched in already. The files stay as they are, of two generations: "
                              "restore them from a copy made before the switch began");
  std::vector<MarkedEntry> pending;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (steps[i] != EntryStep::Pending) continue;
    const MarkedEntry& marked = entries[i];
    pending.push_back(marked);
    if (!marked.TargetState) continue;  // an earlier build's marker keeps no states
    const std::string target = JoinPath(folder, marked.Entry.Target);
    const FileState now = LookAt(target);
    if (HoldsAsMarked(*marked.TargetState, now, target)) continue;
    const std::string what = !marked.TargetState->Exists ? "was made" : now.Exists ? "was written" : "was removed";
    if (applied && !now.Exists) continue;  // nothing there to keep: it follows the entries applied
    if (applied)
      RaiseConflict(marker, "is not completed: \"" + target + "\" " + what +
                                " after the switch began, which had switched in \"" +
                                JoinPath(folder, applied->Entry.Target) +
                                "\" already, so that its other files must follow. The files stay as they are; moving \"" +
                                target + "\" out of the folder (it keeps what was written there) lets the next open "
                                "complete the switch");
    RaiseConflict(marker, "is not completed: \"" + target + "\" " + what +
                              " after the switch began, and completing it would replace what was written there. "
                              "The files stay as they are; removing the switch marker keeps them so, and leaves "
                              "the statement that began the switch without effect (it can be run again)");
  }
  return pending;
}

bool IsGone(int code) { return code == kErrorFileNotFound || code == ENOTDIR; }

}  // namespace

void SwitchFiles(const std::string& marker, const std::vector<FileSwitchEntry>& entries) {
  const std::string folder = FolderOf(marker);
  for (const FileSwitchEntry& entry : entries) {
    if ((!entry.Temporary.empty() && !IsPlainName(entry.Temporary)) || !IsPlainName(entry.Target))
      throw EOSError(kErrorInvalidName, "The file name \"" + entry.Target + "\" does not name a file in the folder");
  }
  // The marker appears whole or not at all, and this open holds it exclusively until it is
  // removed: a reader that meets it while it is held waits, and only the marker of a switch
  // whose process died can be opened and finished by another.
  const std::string temporary = UniqueSiblingName(marker, ".tmp");
  std::vector<MarkedEntry> marked;
  std::unique_ptr<FileStream> held;
  try {
    // What each target and temporary holds: the states a later completion is judged by.
    for (const FileSwitchEntry& entry : entries) {
      if (!entry.Temporary.empty()) FlushFile(JoinPath(folder, entry.Temporary));
      marked.push_back({entry, StateWithDigest(JoinPath(folder, entry.Target)),
                        entry.Temporary.empty() ? FileState{} : StateWithDigest(JoinPath(folder, entry.Temporary))});
    }
    const std::string text = MarkerText(marked);
    held = std::make_unique<FileStream>(temporary, FileAccess::ReadWrite, FileShare::Exclusive,
                                        FileCreation::CreateNew);
    held->Write(text.data(), static_cast<int64_t>(text.size()));
    held->Flush();
    // A rename reported failed is judged by the folder: where the marker is in place all the same,
    // the switch has taken effect and goes on.
    if (const int err = RenameName(temporary, marker); err != 0 && !LeadsTo(marker, *held))
      EOSError::Raise(ErrorFromErrno(err));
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
    Finish(marker, marked, next);
  } catch (const std::exception& failed) {
    try {
      Finish(marker, marked, next);
    } catch (const std::exception&) {
      // Every file in place, only the marker left: the next FinishFileSwitch removes it.
      if (next == marked.size()) return;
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
      if (e.ErrorCode() != kErrorSharingViolation || std::chrono::steady_clock::now() >= deadline ||
          !PauseForLock(std::chrono::milliseconds(1)))
        throw;
      continue;
    }
    // The process that wrote the marker is gone (its hold went with it): the switch is
    // completed here, the marker removed while this open holds it.
    const std::vector<MarkedEntry> pending = StillToApply(marker, ReadMarker(marker, *held));
    size_t next = 0;
    Finish(marker, pending, next);
    return true;
  }
}

}  // namespace zbx::platform
