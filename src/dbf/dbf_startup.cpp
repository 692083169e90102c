// The code of dbf_startup.h: the DBF engine's start-up steps, in order. Used by start-up.
#include "dbf/dbf_startup.h"

#include "dbf/dbf_expression.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_functions.h"
#include "dbf/dbf_parser.h"
#include "dbf/dbf_types.h"

namespace zbx {
namespace {

constexpr StartupStep kSteps[] = {
    // the type catalogue and converter registry, then the keyword table
    {InitDBFTypes, FiniDBFTypes},
    {InitDBFLexemTables, FiniDBFLexemTables},
    // the function library, then the key expression words made from it
    {InitDBFFunctions, FiniDBFFunctions},
    {InitDBFExpressionTables, FiniDBFExpressionTables},
    // the field-type tables of the table files
    {InitDBFFieldTypes, FiniDBFFieldTypes},
};

}  // namespace

std::span<const StartupStep> DbfStartupSteps() { return kSteps; }

}  // namespace zbx
