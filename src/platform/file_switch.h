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

// A switch left pending whose old files another program wrote after the switch began (their
// identity, size or times differ from those its marker keeps): completing it would replace what that
// program wrote, so it is not completed. The files, the marker and the temporaries it names stay.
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
// entries, with the identity, size and times of each file they replace or delete as it stands
// then, is written beside them (through a flushed temporary renamed into place), the
// entries are applied in order, and the marker is removed. The marker is held open
// exclusively from before it appears until it is gone, so readers can tell a switch that is
// running (they wait) from one whose process died (they complete it). A crash before the
// marker exists leaves every old file (the temporaries are leftovers); after it,
// FinishFileSwitch completes the switch. The file layer's replace-step hook sees
// MarkerWritten, each Switched and MarkerRemoved.
// Errors: one before the marker is in place changed nothing (the caller deletes its
// temporaries). Once the marker is in place the switch has taken effect and only goes forward:
// a failed step is tried once more, from that step on; a marker that still cannot be removed
// when every entry is in place is left for the next FinishFileSwitch, and the call succeeds;
// an entry that still fails raises EFileSwitchIncomplete, and the caller must keep every
// temporary the entries name.
void SwitchFiles(const std::string& marker, const std::vector<FileSwitchEntry>& entries);

// Makes sure no switch under `marker` is pending: a switch another process is making is
// waited for (a few seconds at most, then the sharing-violation error); one that a crash
// interrupted is completed here (the entries whose temporaries are still there applied, the
// marker removed), but only where each file those entries replace or delete is still as the
// marker keeps it: else EFileSwitchConflict, naming the file and the marker, and nothing
// changes (a marker of an earlier build, which keeps no states, is completed). A marker that
// is gone by the time it is opened belongs to a switch that finished. Answers whether a switch
// was completed here. A marker that cannot be read or names files outside its folder raises
// EOSError.
bool FinishFileSwitch(const std::string& marker);

}  // namespace zbx::platform
