// Signature algorithm identifiers.
#include "secure/keys/signature_algorithm_identifier.h"

#include <string_view>

#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

struct SignatureRow {
  std::string_view Oid;
  TScHashAlgorithm Hash;
  TScPaddingMode Padding;
};

// Parse walks this table in order and stops at the first exact text match of the dotted OID. RSA
// rows use PKCS#1 signature padding, DSA and ECDSA rows use raw padding, and the two rows with
// shNone carry no hash. For id-RSASSA-PSS the SHA-1 here is what lands in HashAlgorithm, while the
// hash named by the parameters goes only into PSSParams.
constexpr SignatureRow kSignatureAlgorithms[] = {
    {"1.3.101.112", shNone, pmRaw},                          // Ed25519
    {"1.3.101.110", shNone, pmRaw},                          // X25519
    {"1.2.840.113549.1.1.5", shSHA1, pmPKCS1Signature},      // sha1WithRSAEncryption
    {"1.2.840.10040.4.3", shSHA1, pmRaw},                    // dsa-with-sha1
    {"1.2.840.10045.4.1", shSHA1, pmRaw},                    // ecdsa-with-SHA1
    {"1.2.840.113549.1.1.10", shSHA1, pmPSS},                // id-RSASSA-PSS
    {"1.2.840.113549.1.1.11", shSHA256, pmPKCS1Signature},   // sha256WithRSAEncryption
    {"2.16.840.1.101.3.4.3.2", shSHA256, pmRaw},             // dsa-with-sha256
    {"1.2.840.10045.4.3.2", shSHA256, pmRaw},                // ecdsa-with-SHA256
    {"1.2.840.113549.1.1.14", shSHA224, pmPKCS1Signature},   // sha224WithRSAEncryption
    {"2.16.840.1.101.3.4.3.1", shSHA224, pmRaw},             // dsa-with-sha224
    {"1.2.840.10045.4.3.1", shSHA224, pmRaw},                // ecdsa-with-SHA224
    {"1.2.840.113549.1.1.13", shSHA512, pmPKCS1Signature},   // sha512WithRSAEncryption
    {"1.2.840.10045.4.3.4", shSHA512, pmRaw},                // ecdsa-with-SHA512
    {"1.2.840.113549.1.1.12", shSHA384, pmPKCS1Signature},   // sha384WithRSAEncryption
    {"1.2.840.10045.4.3.3", shSHA384, pmRaw},                // ecdsa-with-SHA384
    {"1.2.840.113549.1.1.4", shMD5, pmPKCS1Signature},       // md5WithRSAEncryption
    {"1.2.840.113549.1.1.3", shMD4, pmPKCS1Signature},       // md4WithRSAEncryption
    {"1.2.840.113549.1.1.2", shMD2, pmPKCS1Signature},       // md2WithRSAEncryption
};

}  // namespace

const TClassInfo TScSignatureAlgorithmIdentifier::ClassInfo{"TScSignatureAlgorithmIdentifier",
                                                            &TScASN1AlgorithmIdentifier::ClassInfo};

void TScSignatureAlgorithmIdentifier::Parse() {
  const std::string& oid = algorithm_->GetValue();
  for (const SignatureRow& row : kSignatureAlgorithms) {
    if (row.Oid != oid) continue;
    // HashAlgorithm and Padding are set before the parameters are read. A PSS decode that throws
    // therefore leaves them already changed, with whatever PSS fields Decode had written.
    HashAlgorithm = row.Hash;
    Padding = row.Padding;
    // Only the PSS row reads the parameter bytes. Every other algorithm resets the PSS fields to
    // their defaults, so values from an earlier Parse never carry over.
    if (Padding == pmPSS)
      pssParams_.Decode(parameters_);
    else
      pssParams_.SetDefaults();
    return;
  }
  // Reached only when no row matched, so no field has been touched.
  throw EScError(seUnknownHashAlgorithm);
}

}  // namespace zbx::secure
