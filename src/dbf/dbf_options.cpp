// The code of dbf_options.h: the connection options a table object works with. Used within the DBF engine.
#include "dbf/dbf_options.h"

#include <atomic>

namespace zbx {
namespace {

std::atomic<bool> ignoreIndexErrors{false};

}  // namespace

TDBFFileMode FileModeForConnectMode(TDBFConnectMode mode, bool readOnly) {
  using platform::FileAccess;
  using platform::FileShare;
  TDBFFileMode result{readOnly && mode != cmExclusive ? FileAccess::Read : FileAccess::ReadWrite,
                      FileShare::DenyWrite};
  if (mode == cmExclusive)
    result.Share = FileShare::Exclusive;
  else if (mode == cmUnsafe)
    result.Share = FileShare::DenyNone;
  return result;
}

bool GetIgnoreIndexErrors() { return ignoreIndexErrors.load(std::memory_order_relaxed); }
void SetIgnoreIndexErrors(bool value) { ignoreIndexErrors.store(value, std::memory_order_relaxed); }

}  // namespace zbx
