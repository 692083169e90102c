#include "sqlengine/sqlengine_startup.h"

#include "sqlengine/sqlite_api.h"

namespace zbx {
namespace {

constexpr StartupStep kSqlEngineSteps[] = {
    {InitSQLiteAPILock, FiniSQLiteAPILock},
};

}  // namespace

std::span<const StartupStep> SqlEngineStartupSteps() { return kSqlEngineSteps; }

}  // namespace zbx
