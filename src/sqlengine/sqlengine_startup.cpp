#include "sqlengine/sqlengine_startup.h"

#include "sqlengine/lite_parser.h"
#include "sqlengine/sqlite_api.h"

namespace zbx {
namespace {

constexpr StartupStep kSqlEngineSteps[] = {
    {InitLiteParserTables, FiniLiteParserTables},
    {InitSQLiteAPILock, FiniSQLiteAPILock},
};

}  // namespace

std::span<const StartupStep> SqlEngineStartupSteps() { return kSqlEngineSteps; }

}  // namespace zbx
