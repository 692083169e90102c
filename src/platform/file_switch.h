// One file of a switch, both names in the marker's folder. Used by the DBF engine.
#pragma once
#include <string>
#include <vector>

#include "platform/exception.h"

namespace zbx::platform {

// A switch whose marker was written (so it took effect) but whose entries failed twice: the
// marker and the temporaries it names stay, and the next FinishFileSwitch completes the switch.
// The code and message are those of the call that failed first.
class EFileSwitchIncomplete : public EOSError {
public:
  using EOSError::EOSError;
  const char* ClassName() const noexcept override { return "EFileSwitchIncomplete"; }
};

// A pending switch that is not completed (see FinishFileSwitch): another program wrote, made or
// removed a file it replaces or deletes, or a new file it names is lost. The files, the marker and the
// temporaries it names stay; the message says what to do.
class EFileSwitchConflict : public EOSError {
public:
  using EOSError::EOSError;
  const char* ClassName() const noexcept override { return "EFileSwitchConflict"; }
};

// One file of a switch, both names in the marker's folder: the complete new file `Temporary`
// becomes `Target` (replacing it); an empty `Temporary` deletes `Target`.
struct FileSwitchEntry {
  std::string Temporary;
  std::string Target;
};

// Switches several files together, as one step for every reader that finishes pending
// switches first (FinishFileSwitch): every temporary is flushed, then a marker naming the
// entries, with the state of each file they replace or delete and of each temporary as they stand
// then (identity, size, times and a digest of the bytes), is written beside them (through a flushed
// temporary renamed into place), the entries are applied in order, and the marker is removed. The
// marker is held open exclusively from before it appears until it is gone, so readers can tell a
// switch that is running (they wait) from one whose process died (they complete it). A crash
// before the marker exists leaves every old file (the temporaries are leftovers); after it,
// FinishFileSwitch completes the switch. The file layer's replace-step hook sees MarkerWritten,
// each Switched and MarkerRemoved.
// The folder is the one authority on each step: a rename or removal reported failed is judged by
// what the folder then holds (the marker in place, a temporary at its target, a deleted file gone).
// Errors: one before the marker is in place changed nothing (the caller deletes its
// temporaries). Once the marker is in place the switch has taken effect and only goes forward:
// a failed step is tried once more, from that step on; a marker that still cannot be removed
// when every entry is in place is left for the next FinishFileSwitch, and the call succeeds;
// an entry that still fails raises EFileSwitchIncomplete, and the caller must keep every
// temporary the entries name.
void SwitchFiles(const std::string& marker, const std::vector<FileSwitchEntry>& entries);

// Makes sure no switch under `marker` is pending: a switch another process is making is
// waited for (a few seconds at most, then the sharing-violation error); one that a crash
// interrupted is completed here, judged by what its folder holds. An entry is applied where its
// temporary is in place (gone from its name, and at the target its bytes; not its file holding the old
// file's bytes again, as a backup restored over it in place with `cp -p` leaves it) or the file it
// deletes is gone. The entries still to be applied are applied and the marker removed, unless:
// - a file an entry still to be applied replaces or deletes no longer holds the bytes it held when
//   the marker was written (another program wrote, made or removed it; a copy, chmod or restore that
//   kept its bytes is no change): EFileSwitchConflict. Where no entry is applied yet, removing the
//   marker keeps the old files; where one is, the others must follow it, and moving that file out of
//   the folder lets the switch complete (a file removed since needs nothing: it follows);
// - a temporary is gone without being in place: where no entry is applied the switch never took
//   effect and only the marker is removed; else EFileSwitchConflict;
// - a new file at its target holds bytes of neither generation: put there by another program, or its
//   own file written in place since (by a program that wrote the new file, or over a backup of the old
//   one restored there), so that it may come from either. Where an entry after it is applied it was
//   switched in, and where no file the switch still replaces or deletes is there it stands as applied;
//   else EFileSwitchConflict, naming those files: moving them out of the folder completes the switch
//   over it, removing the marker keeps every file as it is.
// Nothing changes where it raises. Markers of earlier builds, which keep no digest (or no state), are
// judged by the files' identity (or completed). A marker that is gone by the time it is opened
// belongs to a switch that finished. Answers whether a marker was found and dealt with here. A marker
// that cannot be read or names files outside its folder raises EOSError.
bool FinishFileSwitch(const std::string& marker);

}  // namespace zbx::platform
