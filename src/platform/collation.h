// Locale string comparison with a fixed locale (never the process locale), so that orders do not depend on LANG.
// Used by the foundation.
#pragma once
#include <string_view>

namespace zbx::platform {

// Locale string comparison with a fixed locale (never the process locale), so
// that orders do not depend on LANG. Punctuation sorts as symbols (string sort).
enum class CollationStrength { CaseSensitive, IgnoreCase };

// -1, 0 or 1; -2 when the comparison fails.
int CompareWide(std::u16string_view a, std::u16string_view b,
                CollationStrength strength = CollationStrength::CaseSensitive);

// UTF-8 text is decoded (ill-formed bytes as U+FFFD) and compared like UTF-16 text.
int CompareUtf8(std::string_view a, std::string_view b,
                CollationStrength strength = CollationStrength::CaseSensitive);

}  // namespace zbx::platform
