#include "dbf/dbf_startup.h"

namespace zbx {

std::span<const StartupStep> DbfStartupSteps() {
  return {};
}

}  // namespace zbx
