#include "access/access_startup.h"

namespace zbx {

std::span<const StartupStep> AccessStartupSteps() {
  return {};
}

}  // namespace zbx
