// The code of library_startup.h: runs every module's start-up step once, in dependency order. Used by the Python
// binding.
#include "startup/library_startup.h"

#include "foundation/bcd_variant.h"
#include "foundation/bool_parser.h"
#include "foundation/common_routines.h"
#include "foundation/encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/format_settings.h"
#include "foundation/lexem_tables.h"
#include "foundation/sql_timestamp.h"
#include "foundation/startup_step.h"
#include "typemap/conversion_matrix.h"
#include "typemap/converter_format_settings.h"
#include "typemap/db_type_info.h"

#include "access/access_startup.h"
#ifndef ZBX_STARTUP_WITHOUT_DBF
#include "dbf/dbf_startup.h"
#endif
#include "secure/base/secure_base_startup.h"
#include "secure/keys/secure_keys_startup.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/transport_startup.h"
#include "sqlengine/sqlengine_startup.h"

namespace zbx {
namespace {

// The foundation's and type map's steps. Each module's finalisation runs in reverse.
constexpr StartupStep kBaseSteps[] = {
    // foundation: common routines, encodings, default format settings, SQL timestamps,
    // lexeme tables
    {InitCommonRoutines, FiniCommonRoutines},
    {InitEncodings, FiniEncodings},
    {InitDefaultFormatSettings, NoStartupStep},
    {InitDateTimeTextSettings, NoStartupStep},
    {InitSQLTimeStamps, FiniSQLTimeStamps},
    {InitBcdVariantType, FiniBcdVariantType},
    {InitLexemTables, FiniLexemTables},
    // typemap: type catalogue, converter settings, the conversion matrix of every registry
    {InitDBTypeInfos, FiniDBTypeInfos},
    {InitConverterFormatSettings, FiniConverterFormatSettings},
    {InitConversionMatrix, FiniConversionMatrix},
    // foundation: record-set module (filter keyword tables)
    {InitBoolParserTables, FiniBoolParserTables},
};

std::span<const StartupStep> BaseSteps() { return kBaseSteps; }

// The subsystems' step lists in start-up order.
constexpr std::span<const StartupStep> (*kSubsystems[])() = {
    BaseSteps, AccessStartupSteps, secure::SecureBaseStartupSteps, secure::SecureKeysStartupSteps,
    secure::SecureTransportStartupSteps, SqlEngineStartupSteps,
#ifndef ZBX_STARTUP_WITHOUT_DBF
    DbfStartupSteps,
#endif
};

bool started = false;

}  // namespace

void StartLibrary() {
  if (started) return;
  for (auto steps : kSubsystems)
    for (const StartupStep& s : steps()) s.init();
  started = true;
}

void StopLibrary() {
  if (!started) return;
  for (auto list = std::rbegin(kSubsystems); list != std::rend(kSubsystems); ++list) {
    std::span<const StartupStep> steps = (*list)();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) it->fini();
  }
  started = false;
}

void StopBackgroundThreads() {
  secure::TScConnectionPoolManager::StopAll();
  secure::StopSecureTransportThreads();
}

}  // namespace zbx
