// The code of sqlengine_startup.h: the SQL engine's start-up steps, in order. Used by start-up.
#include "sqlengine/sqlengine_startup.h"

#include "sqlengine/lite_codec.h"
#include "sqlengine/lite_parser.h"
#include "sqlengine/lite_type_map.h"
#include "sqlengine/sqlite_api.h"
#include "sqlengine/sqlite_info.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {
namespace {

// The type catalogues (database types, then the registry; the virtual registry reuses the
// SQLite rules), the dialect's keyword and clause lists, the process-wide SQLite info, the
// entry-point table lock, the codec lock and the codec's file layer.
constexpr StartupStep kSqlEngineSteps[] = {
    {InitLiteTypeMap, FiniLiteTypeMap},
    {InitVirtualTypeMap, FiniVirtualTypeMap},
    {InitLiteParserTables, FiniLiteParserTables},
    {InitSQLiteInfo, FiniSQLiteInfo},
    {InitSQLiteAPILock, FiniSQLiteAPILock},
    {InitLiteCodec, FiniLiteCodec},
};

}  // namespace

std::span<const StartupStep> SqlEngineStartupSteps() { return kSqlEngineSteps; }

}  // namespace zbx
