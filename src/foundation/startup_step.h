// One module's start-up step and its finalisation. Used across the library.
#pragma once

#include <span>

namespace zbx {

// One module's start-up step and its finalisation; StartLibrary runs the steps of every
// subsystem in order and StopLibrary the finalisations in reverse.
struct StartupStep {
  void (*init)();
  void (*fini)();
};

inline void NoStartupStep() {}

}  // namespace zbx
