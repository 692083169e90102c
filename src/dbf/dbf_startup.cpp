#include "dbf/dbf_startup.h"

#include "dbf/dbf_expression.h"
#include "dbf/dbf_functions.h"

namespace zbx {
namespace {

constexpr StartupStep kDbfSteps[] = {
    // the function library, then the key expression words made from it
    {InitDBFFunctions, FiniDBFFunctions},
    {InitDBFExpressionTables, FiniDBFExpressionTables},
};

}  // namespace

std::span<const StartupStep> DbfStartupSteps() {
  return kDbfSteps;
}

}  // namespace zbx
