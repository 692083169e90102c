#include "startup/library_startup.h"

#include "foundation/bcd_variant.h"
#include "foundation/bool_parser.h"
#include "foundation/common_routines.h"
#include "foundation/encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/format_settings.h"
#include "foundation/lexem_tables.h"
#include "foundation/sql_timestamp.h"
#include "typemap/conversion_matrix.h"
#include "typemap/converter_format_settings.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

struct Step {
  void (*init)();
  void (*fini)();
};

void Nothing() {}

// The start-up order. Each module's finalisation runs in reverse.
constexpr Step kSteps[] = {
    // foundation: common routines, encodings, default format settings, SQL timestamps,
    // lexeme tables
    {InitCommonRoutines, FiniCommonRoutines},
    {InitEncodings, FiniEncodings},
    {InitDefaultFormatSettings, Nothing},
    {InitDateTimeTextSettings, Nothing},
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

bool started = false;

}  // namespace

void StartLibrary() {
  if (started) return;
  for (const Step& s : kSteps) s.init();
  started = true;
}

void StopLibrary() {
  if (!started) return;
  for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it) it->fini();
  started = false;
}

}  // namespace zbx
