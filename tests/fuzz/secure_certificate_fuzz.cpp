// Certificates: arbitrary bytes imported as a certificate, then every getter, the extensions and
// their texts, the key, the signature checked with itself as issuer, the chain of it alone with a
// handler that hands out a fixed revocation list, and the chain of it under itself (its name
// constraints against its own names). Only the package's exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/crl.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure_x509_fixtures.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

namespace {

TScCRL* FixedList() {
  static TScCRL* list = [] {
    auto* crl = new TScCRL(nullptr);
    crl->SetRawData(fuzz_x509::FromHex(fuzz_x509::kRevocationList));
    return crl;
  }();
  return list;
}

// Runs one step; the package's exceptions are expected answers to bad input.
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
  FixedList();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScCertificate certificate(nullptr);
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  try {
    certificate.ImportFromStream(stream);
  } catch (const zbx::Exception&) {
    return 0;
  }
  // What follows the first item in the stream: further items, each from where the last one ended.
  for (int i = 0; i < 4 && stream.peek() != std::char_traits<char>::eof(); ++i) {
    TScCertificate next(nullptr);
    const std::streampos before = stream.tellg();
    try {
      next.ImportFromStream(stream);
    } catch (const zbx::Exception&) {
      break;
    }
    if (stream.tellg() == before) __builtin_trap();  // an item without bytes
  }
  Step([&] { certificate.GetIssuerName()->GetText(); });
  Step([&] { certificate.GetSubjectNameText(); });
  Step([&] { certificate.GetIssuerNameText(); });
  Step([&] { certificate.GetNotBefore(); });
  Step([&] { certificate.GetNotAfterUTC(); });
  Step([&] { certificate.GetSerialNumber(); });
  Step([&] { certificate.GetSignatureAlgorithm(); });
  Step([&] {
    const std::shared_ptr<const TScExtensions> extensions = certificate.GetExtensions();
    for (int32_t i = 0; i < extensions->GetCount(); ++i) extensions->GetExtension(i)->GetValueText();
  });
  Step([&] { certificate.GetCRLDistributionPoints(); });
  Step([&] { certificate.GetKey()->GetBitCount(); });
  Step([&] { certificate.VerifySignature(&certificate); });
  Step([&] { certificate.GetSelfSigned(); });
  Step([&] {
    zbx::TBytes fingerprint;
    certificate.GetFingerprint(shSHA256, fingerprint);
  });
  Step([&] {
    std::ostringstream out;
    certificate.ExportToStream(out, true);
  });
  Step([&] {
    TScObtainCRLEvent event = [](zbx::IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& crl) {
      crl = BorrowCRL(FixedList());
    };
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(event, {&certificate}, status);
  });
  // The certificate as its own issuer: its name constraints bind its own names.
  Step([&] {
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(nullptr, {&certificate, &certificate}, status);
  });
  return 0;
}
