#include "access/access_startup.h"

#include "access/cr_library_loader.h"
#include "access/sql_info.h"

namespace zbx {
namespace {

constexpr StartupStep kAccessSteps[] = {
    // the process-wide default SQL info (no parser class)
    {InitDefaultSQLInfo, FiniDefaultSQLInfo},
    // the dynamic-library slot of the transport options
    {InitLibraryLoader, FiniLibraryLoader},
};

}  // namespace

std::span<const StartupStep> AccessStartupSteps() { return kAccessSteps; }

}  // namespace zbx
