// The code of alert_description.h: alert wire codes and levels, and the alert error's cloner.
#include "secure/transport/alert_description.h"

#include "secure/base/clone_exception.h"

namespace zbx::secure {
namespace {

// Wire code per enumerator, indexed by its value; for example adUnknownCA (13) maps to 48.
constexpr uint8_t kAlertCodes[] = {0,  10, 20, 21, 22, 30, 40, 42,  43,  44,  45,  46,  47,  48,  49, 50,
                                   51, 60, 70, 71, 80, 86, 90, 100, 109, 110, 112, 113, 115, 116, 120};
// The table must hold exactly one code for each enumerator up to adNoApplicationProtocol.
static_assert(sizeof kAlertCodes == adNoApplicationProtocol + 1);

// An alert error is cloned with its code and message; any other exception becomes a plain
// Exception carrying only its message.
std::exception_ptr CloneAlertError(const Exception& source) {
  if (const auto* alert = dynamic_cast<const EScAlertError*>(&source))
    return std::make_exception_ptr(EScAlertError(alert->ErrorCode(), alert->Message()));
  return std::make_exception_ptr(Exception(source.Message()));
}

}  // namespace

uint8_t AlertDescriptionToWire(TScAlertDescription description) {
  // Any value past the table gets the code of adInternalError (index 20), which is 80.
  return description <= adNoApplicationProtocol ? kAlertCodes[description] : kAlertCodes[adInternalError];
}

uint8_t AlertLevel(TScAlertDescription description) {
  // For example adCertificateExpired (10) is a warning, while adUnknownCA (13) is fatal.
  bool warning = (description >= adBadCertificate && description <= adCertificateUnknown) ||
                 description == adUserCanceled || description == adNoRenegotiation;
  return warning ? kAlertLevelWarning : kAlertLevelFatal;
}

void RegisterAlertErrorCloner() { RegisterExceptionCloner("EScAlertError", CloneAlertError); }

void UnregisterAlertErrorCloner() { UnregisterExceptionCloner("EScAlertError"); }

}  // namespace zbx::secure
