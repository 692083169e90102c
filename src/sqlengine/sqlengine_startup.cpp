#include "sqlengine/sqlengine_startup.h"

namespace zbx {

std::span<const StartupStep> SqlEngineStartupSteps() {
  return {};
}

}  // namespace zbx
