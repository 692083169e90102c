// What a table trusts between statements outside exclusive mode: its files stay open without their
// share locks (TDBFDBase::Suspend), and the next statement takes the locks again and keeps what it
// read of them only where they are as they were left (TDBFDBase::Resume). Used by the table object
// (dbf_table.h, dbf_table_suspension.cpp).
#pragma once
#include <cstdint>

#include "platform/file_stream.h"

namespace zbx {

// File times are kept at the kernel's clock tick: a file changed within this much of a look at it
// may have changed again since with the same times.
constexpr int64_t kFileTimeGrainNs = 50'000'000;

// The wall clock in nanoseconds, the clock of file times.
int64_t WallClockNs();

// What a look at a suspended file tells.
enum class TSuspendedFileLook {
  // The same file (device, inode, links), size and times as left, and those times a grain or more
  // before the suspension: nothing wrote it since.
  Unchanged,
  // The same file, size and times as left, but times within a grain of the suspension: another
  // program may have written it at the same times since. Kept only where what was read of it is
  // read again and found the same.
  Unsettled,
  // Another file, size or time: written (or replaced) since.
  Changed,
};

// `left`: the file's state when the locks were let go at `suspendedAtNs`; `now`: its state now.
TSuspendedFileLook LookAtSuspendedFile(const platform::FileStream::State& left, const platform::FileStream::State& now,
                                       int64_t suspendedAtNs);

}  // namespace zbx
