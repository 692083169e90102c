// Revocation lists: arbitrary bytes set as a list, CheckIssuer with a fixed certificate (which
// checks the signature on the list's bytes and must decode neither entries nor extensions), then
// its extensions and their texts, the critical-extension test, the entries and IsRevoked of the
// certificate. Only the package's exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/revoked_certificate.h"
#include "secure_x509_fixtures.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

namespace {

TScCertificate* FixedIssuer() {
  static TScCertificate* issuer = [] {
    auto* certificate = new TScCertificate(nullptr);
    certificate->SetRawData(nullptr, nullptr, fuzz_x509::FromHex(fuzz_x509::kAuthority));
    certificate->GetKey();
    certificate->GetExtensions();
    return certificate;
  }();
  return issuer;
}

template <class F>
void Step(F&& step) {
  try {
    step();
  } catch (const zbx::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  FixedIssuer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScCRL crl(nullptr);
  try {
    crl.SetRawData(std::span<const uint8_t>(data, size));
  } catch (const zbx::Exception&) {
    return 0;
  }
  Step([&] {
    TScCertificateStatusSet status;
    crl.CheckIssuer(FixedIssuer(), status);
  });
  if (crl.EntriesOrExtensionsDecoded()) std::abort();
  Step([&] { crl.GetNextUpdate(); });
  Step([&] { crl.GetThisUpdateUTC(); });
  Step([&] { crl.HasUnknownCriticalExtension(); });
  Step([&] {
    TScExtensions* extensions = crl.GetCrlExtensions();
    for (int32_t i = 0; i < extensions->GetCount(); ++i) extensions->GetExtension(i)->GetValueText();
  });
  Step([&] {
    int8_t reason;
    crl.IsRevoked(FixedIssuer(), reason);
  });
  Step([&] {
    for (int32_t i = 0; i < crl.GetRevokedCount(); ++i) {
      TScExtensions& extensions = crl.GetRevoked(i)->GetCrlEntryExtensions();
      for (int32_t k = 0; k < extensions.GetCount(); ++k) extensions.GetExtension(k)->GetValueText();
    }
  });
  Step([&] { crl.IsDeltaFor(&crl); });
  return 0;
}
