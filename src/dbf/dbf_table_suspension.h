// What a table trusts between statements outside exclusive mode: its files stay open without their
// share locks (TDBFDBase::Suspend), and the next statement takes the locks again and keeps what it
// read of them only where they are as they were left (TDBFDBase::Resume). Used by the table object
// (dbf_table.h, dbf_table_suspension.cpp).
#pragma once
#include <cstdint>

#include "platform/file_stream.h"

namespace zbx {

// The wall clock in nanoseconds, the clock of file times.
int64_t WallClockNs();
// Test hook: moves the clock WallClockNs reads on by `ns` (0 restores it), as this clock would
// stand beside a file system whose clock lags behind it by as much.
void SetWallClockOffset(int64_t ns);

// What a look at a suspended file tells.
enum class TSuspendedFileLook {
  // The same file (device, inode, links), size and times as left, and those times a grain (the
  // grain its file system keeps them to: platform/file_times.h) or more before the suspension:
  // nothing wrote it since.
  Unchanged,
  // The same file, size and times as left, but times within a grain of the suspension: another
  // program may have written it at the same times since. Kept only where what was read of it is
  // read again and found the same.
  Unsettled,
  // Another file, size or time: written (or replaced) since.
  Changed,
};

// `left`: the file's state when the locks were let go at `suspendedAtNs`; `now`: its state now.
// `leftWritten`: `left` holds the file, links and size this object left, but not its times (it
// wrote the file after its last look at them, so they lie at or before the suspension): any times
// after the suspension mean a change, any others may be this object's own write and are unsettled.
TSuspendedFileLook LookAtSuspendedFile(const platform::FileStream::State& left, const platform::FileStream::State& now,
                                       int64_t suspendedAtNs, bool leftWritten = false);

}  // namespace zbx
