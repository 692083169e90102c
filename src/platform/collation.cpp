// The code of collation.h: locale string comparison with a fixed locale (never the process locale), so that orders
// do not depend on LANG. Used by the foundation.
#include "platform/collation.h"

#include <unicode/ucol.h>

#include <memory>

namespace zbx::platform {
namespace {

constexpr const char* kCollationLocale = "en_US";

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// One collator per strength and thread: ICU collators are not safe for concurrent use
// through the C API's iterating calls, and opening one is costly.
UCollator* Collator(CollationStrength strength) {
  thread_local std::unique_ptr<UCollator, CollatorCloser> collators[2];
  auto& slot = collators[strength == CollationStrength::IgnoreCase ? 1 : 0];
  if (!slot) {
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(kCollationLocale, &err);
    if (U_FAILURE(err) || !c) return nullptr;
    ucol_setStrength(c, strength == CollationStrength::IgnoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
    slot.reset(c);
  }
  return slot.get();
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

}  // namespace

int CompareWide(std::u16string_view a, std::u16string_view b, CollationStrength strength) {
  UCollator* c = Collator(strength);
  if (!c) return -2;
  return Sign(ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size())));
}

int CompareUtf8(std::string_view a, std::string_view b, CollationStrength strength) {
  UCollator* c = Collator(strength);
  if (!c) return -2;
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), &err);
  if (U_FAILURE(err)) return -2;
  return Sign(r);
}

}  // namespace zbx::platform
