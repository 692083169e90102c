// Key files from input bytes through TScKey::ImportFrom with a fixed password and a low limit on
// password-derivation work: whatever the format recognition picks (PEM and SSH2 armour, legacy
// encryption, PuTTY files, OpenSSH lines, DER), only the package's coded errors may escape, a
// failed import leaves the key cleared and an imported one is complete. No crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  TScKeyDerivationProcessor::SetMaxIterations(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  TScKey key(nullptr);
  std::string comment;
  try {
    key.ImportFrom(stream, "fuzz", comment);
  } catch (const EScError&) {
    if (key.GetReady()) std::abort();
    return 0;
  }
  if (!key.GetReady() || key.GetKeySize() <= 0) std::abort();
  (void)key.GetIsPrivate();
  return 0;
}
