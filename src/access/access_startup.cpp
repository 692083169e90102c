#include "access/access_startup.h"

#include "access/data_encryptor.h"
#include "access/random_generator.h"

namespace zbx {
namespace {

constexpr StartupStep kAccessSteps[] = {
    // random generator (the process-wide generator), data encryptor (its shared generator)
    {InitRandomGenerator, FiniRandomGenerator},
    {NoStartupStep, FiniDataEncryptor},
};

}  // namespace

std::span<const StartupStep> AccessStartupSteps() { return kAccessSteps; }

}  // namespace zbx
