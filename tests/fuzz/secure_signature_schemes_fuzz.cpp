// signature_algorithms lists against hostile bytes: the input is a CertificateRequest-like body
// read as a scheme list, whatever is left read again as a list, then each scheme read is run
// through the choice and check rules. Any outcome but a crash, a hang or a read past the buffer
// is fine; a failure must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/transport/signature_schemes.h"

using namespace zbx::secure;
using zbx::TBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFF) return 0;
  TBytes bytes = {13, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  bytes.insert(bytes.end(), data, data + size);
  auto message = THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(bytes), 0);
  try {
    while (message->Remaining() > 0) {
      auto schemes = ReadSignatureSchemes(*message);
      for (int kind = 0; kind <= static_cast<int>(TSigningKeyKind::Unsupported); ++kind) {
        auto k = static_cast<TSigningKeyKind>(kind);
        ChooseSignatureScheme(k, spTls12, schemes, true);
        ChooseSignatureScheme(k, spTls13, schemes, false);
        for (TScSSLSignatureScheme s : schemes) {
          CheckCertificateVerifyScheme(TCipherSuites::SignatureSchemeCode(s), k);
          CheckServerKeyExchangeScheme(TCipherSuites::SignatureSchemeCode(s), k, schemes);
        }
      }
    }
  } catch (const EScError&) {
  }
  return 0;
}
