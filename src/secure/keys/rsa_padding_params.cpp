// PSS and OAEP parameters.
#include "secure/keys/rsa_padding_params.h"

#include <limits>

#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

// An INTEGER used as a count: negative or above 2^31 - 1 raises seWrongDataFormat.
int32_t ReadCount(const TScLexemInfo& node) {
  const std::span<const uint8_t> content = node.Content();
  // A first content byte of 0x80 or more marks a negative DER INTEGER, so it is refused here from
  // the encoding itself before GetAsInteger runs and the range test below is reached.
  if (!content.empty() && content[0] >= 0x80) throw EScError(seWrongDataFormat);
  const int64_t value = node.GetAsInteger();
  if (value < 0 || value > std::numeric_limits<int32_t>::max()) throw EScError(seWrongDataFormat);
  return static_cast<int32_t>(value);
}

TScHashAlgorithm HashOf(const std::string& oid) {
  // An empty OID stands for an absent AlgorithmIdentifier, which takes the SHA-1 default. Any
  // other OID goes to the factory, which decides what an unknown one raises.
  return oid.empty() ? shSHA1 : CipherFactory::OidToHashAlgorithm(oid);
}

}  // namespace

void TScPSSParams::SetDefaults() {
  HashAlgorithm = shSHA1;
  MGFAlgorithm = kMGF1Oid;
  MGFHashAlgorithm = shSHA1;
  SaltLength = 20;
  TrailerField = 0;
}

void TScPSSParams::Assign(const TScPSSParams* source) {
  if (!source) throw EScError(seInvalidInputArgs);
  HashAlgorithm = source->HashAlgorithm;
  MGFAlgorithm = source->MGFAlgorithm;
  MGFHashAlgorithm = source->MGFHashAlgorithm;
  SaltLength = source->SaltLength;
  TrailerField = source->TrailerField;
}

void TScPSSParams::Decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) throw EScError(seInvalidInputArgs);
  TScASN1Compiler compiler;
  if (!compiler.Parse(asn1_RSASSA_PSS_PARAMS_DESC, bytes)) throw EScError(seWrongDataFormat);
  HashAlgorithm = HashOf(compiler.GetLexem("HashAlgorithm")->GetLexemByName("Algorithm")->GetAsOID());
  TScLexemInfo* mgf = compiler.GetLexem("MaskGenAlgorithm");
  const std::string mgfOid = mgf->GetLexemByName("Algorithm")->GetAsOID();
  // An absent MaskGenAlgorithm skips the MGF1 check. Decode never writes MGFAlgorithm, so that
  // field keeps whatever value it held before the call.
  if (!mgf->GetIsNull() && mgfOid != kMGF1Oid) throw EScError(seUnknownMGFId);
  MGFHashAlgorithm =
      HashOf(mgf->GetLexemByName("Parameters")->GetLexemByName("Algorithm")->GetAsOID());
  TScLexemInfo* salt = compiler.GetLexem("SaltLength");
  // An absent SaltLength gives 20, matching SetDefaults.
  SaltLength = salt->GetIsNull() ? 20 : ReadCount(*salt);
  TScLexemInfo* trailer = compiler.GetLexem("TrailerField");
  TrailerField = trailer->GetIsNull() ? 0 : ReadCount(*trailer);
}

std::vector<uint8_t> TScOAEPParams::GetLabelHash() {
  // labelHashAlgorithm_ starts as shNone, so the first call always computes. After that, only a
  // change of HashAlgorithm recomputes, and callers get a copy of the cached bytes.
  if (labelHash_.empty() || labelHashAlgorithm_ != HashAlgorithm) {
    std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(HashAlgorithm);
    labelHash_ = hash->ComputeHash(std::span<const uint8_t>());
    labelHashAlgorithm_ = HashAlgorithm;
  }
  return labelHash_;
}

}  // namespace zbx::secure
