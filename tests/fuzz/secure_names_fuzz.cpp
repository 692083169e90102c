// The catalogue's name, object-identifier and code lookups on arbitrary input: only their own
// error codes, and every answer converts back to the text or code it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "secure/base/cipher_factory.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "startup/library_startup.h"

namespace {

using namespace zbx::secure;

// Runs the lookup; an EScError must carry `allowed`, anything else is a finding.
void Expect(TScErrorCode allowed, const std::function<void()>& lookup) {
  // Runs the lookup; a non-EScError exception is not caught here, so it leaves the fuzz entry
  // point.
  try {
    lookup();
  } catch (const EScError& e) {
    if (e.ErrorCode() != allowed) std::abort();
  }
}

// Aborts on a broken property, so the fuzzer reports the failing input as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are needed for the 16-bit code, so shorter inputs are skipped.
  if (size < 2) return 0;
  // The first two bytes form a big-endian code, for example bytes 0x13 0x01 give 0x1301; every
  // later byte belongs to the text.
  const auto code = static_cast<uint16_t>(data[0] << 8 | data[1]);
  // A copy of exactly the text's bytes, so a read past it is seen.
  auto* copy = new char[size - 2];
  std::copy(data + 2, data + size, copy);
  // The view points into `copy`, so `copy` must outlive every lambda below that captures `text`.
  std::string_view text(copy, size - 2);

  Expect(seInvalidCipherAlgorithm, [&] {
    TScSymmetricAlgorithm value = CipherFactory::SSHNameToCipherAlgorithm(text);
    // A name that parses must convert back to text that SameTextAscii accepts as equal to the
    // input.
    Check(SameTextAscii(CipherFactory::CipherAlgorithmToSSHName(value), text));
  });
  Expect(seInvalidPublicKeyAlgorithm, [&] {
    TScPublicKeyAlgorithm value = CipherFactory::SSHNameToPublicKeyAlgorithm(text);
    // pkEC is accepted only for text starting with "ecdsa" or for "ssh-ed25519"; substr(0, 5) on
    // text shorter than five bytes returns the whole text, so it cannot go out of range.
    Check(value != pkEC || SameTextAscii(text.substr(0, 5), "ecdsa") || SameTextAscii(text, "ssh-ed25519"));
  });
  Expect(seUnknownHashAlgorithm, [&] {
    TScHashAlgorithm value = CipherFactory::OidToHashAlgorithm(text);
    // Empty text must map to shNone, and any non-empty text that parses must map to something
    // other than shNone.
    Check(text.empty() == (value == shNone));
  });
  Expect(seCipherNotSupported, [&] {
    TScSymmetricAlgorithm value = CipherFactory::OidToCipherAlgorithm(text);
    // Identifiers are compared with plain ==, so the returned identifier must match the input byte
    // for byte.
    Check(CipherFactory::CipherAlgorithmToOid(value) == text);
  });
  Expect(seInvalidCipherAlgorithm, [&] {
    TScSSLCipherAlgorithm value = TCipherSuites::NameToCipherAlgorithm(text);
    std::string name = TCipherSuites::CipherAlgorithmToName(value);
    // The round trip is checked on values, not text, so an accepted spelling may differ from the
    // returned name as long as that name parses back to the same suite.
    Check(TCipherSuites::NameToCipherAlgorithm(name) == value);
  });
  Expect(seUnknownEllipticCurveId, [&] {
    TScECName value = TCipherSuites::SSHNameToECName(text);
    Check(SameTextAscii(TCipherSuites::ECNameToSSHName(value), text));
  });
  Expect(seUnknownEllipticCurveId, [&] {
    TScECName value = TCipherSuites::OidToECName(text);
    Check(SameTextAscii(TCipherSuites::ECNameToOid(value), text));
  });

  TScSSLCipherAlgorithm suite = TCipherSuites::CodeToCipherAlgorithm(code);
  // caNone is the answer for an unknown code; any other suite must report the code it was found
  // by.
  Check(suite == caNone || TCipherSuites::CipherAlgorithmCode(suite) == code);
  TScSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(code);
  Check(scheme == kUnknownSignatureScheme || TCipherSuites::SignatureSchemeCode(scheme) == code);
  Expect(seInvalidEllipticCurveName, [&] {
    TScECName curve = TCipherSuites::NamedGroupCodeToECName(code);
    // The curve is cast to the named-group type and must give back the code it came from.
    Check(TCipherSuites::NamedGroupCode(static_cast<TScKExNamedGroupType>(curve)) == code);
  });
  delete[] copy;
  return 0;
}
