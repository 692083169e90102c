// Placeholders for key-file members not built yet; each raises seInternalError. This file goes
// when the last of them is built.
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"

namespace zbx::secure {

void TScKey::ImportPuTTYKey(const std::vector<std::string>&, std::string_view, std::string&) { throw EScError(seInternalError); }

void TScKey::ImportSSH2PrivateKey(TBytes&, std::string_view) { throw EScError(seInternalError); }

void TScKey::EncodeSSH2PrivateKey(TBytes&, std::string_view) { throw EScError(seInternalError); }

}  // namespace zbx::secure
