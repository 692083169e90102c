#pragma once
// The DER encoder: writes a description tree whose values were set by the caller. Absent
// (null) nodes are left out; fixed object identifiers and NULL elements are written unasked.
#include <cstdint>
#include <vector>

#include "secure/keys/lexem_info.h"

namespace zbx::secure {

// A root without items raises seInternalError; a present CHOICE without a chosen alternative
// seChoiceLexemNotDefined.
std::vector<uint8_t> EncodeDERTree(TScRootLexemInfo& root);

}  // namespace zbx::secure
