// The code of access_startup.h: the data-access framework's start-up steps, in order. Used by start-up.
#include "access/access_startup.h"

#include "access/connection_pool_manager.h"
#include "access/connection_string.h"
#include "access/cr_library_loader.h"
#include "access/data_encryptor.h"
#include "access/random_generator.h"
#include "access/sql_info.h"

namespace zbx {
namespace {

constexpr StartupStep kAccessSteps[] = {
    // the process-wide default SQL info (no parser class)
    {InitDefaultSQLInfo, FiniDefaultSQLInfo},
    // the dynamic-library slot of the transport options
    {InitLibraryLoader, FiniLibraryLoader},
    // random generator (the process-wide generator), data encryptor (its shared generator)
    {InitRandomGenerator, FiniRandomGenerator},
    {NoStartupStep, FiniDataEncryptor},
    // the empty keyword table of the connection-string lexer
    {InitConnectionStringParser, FiniConnectionStringParser},
    // the lock of the connection-pool manager list
    {InitConnectionPoolManagersLock, FiniConnectionPoolManagersLock},
};

}  // namespace

std::span<const StartupStep> AccessStartupSteps() { return kAccessSteps; }

}  // namespace zbx
