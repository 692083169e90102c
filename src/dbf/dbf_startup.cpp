#include "dbf/dbf_startup.h"

#include "dbf/dbf_parser.h"
#include "dbf/dbf_types.h"

namespace zbx {
namespace {

// The type catalogue and converter registry, then the keyword table.
constexpr StartupStep kSteps[] = {
    {InitDBFTypes, FiniDBFTypes},
    {InitDBFLexemTables, FiniDBFLexemTables},
};

}  // namespace

std::span<const StartupStep> DbfStartupSteps() { return kSteps; }

}  // namespace zbx
