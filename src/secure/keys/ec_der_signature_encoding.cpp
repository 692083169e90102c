// The DER ECDSA signature encoding over the ASN.1 compiler.
#include "secure/keys/ec_der_signature_encoding.h"

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

// The INTEGER's value bytes as encoded; false for a negative value.
bool ReadNonNegative(TScLexemInfo& lexem, TBigIntegerPtr& out) {
  // The tag and length are skipped by hand: a first length byte below 0x80 is the length itself,
  // so the header is 2 bytes, and otherwise its low seven bits count the length bytes that follow.
  // For 02 01 05 the header is 2 and the value is 05; for 02 81 80 … the header is 3.
  const std::vector<uint8_t> encoded = lexem.GetEncoded();
  if (encoded.size() < 3) return false;
  const size_t header = encoded[1] < 0x80 ? 2 : 2 + (encoded[1] & 0x7F);
  // A set top bit in the first content byte marks a negative two's-complement INTEGER, which is
  // refused along with a header that leaves no content.
  if (header >= encoded.size() || (encoded[header] & 0x80) != 0) return false;
  out = TBigInteger::CreateFromBytes(std::span<const uint8_t>(encoded).subspan(header));
  return true;
}

}  // namespace

TBytes TScECDerSignatureEncoding::Encode(const TBigInteger& r, const TBigInteger& s) const {
  // Negative numbers are refused before anything is built, so only non-negative integers are ever
  // encoded.
  if (r.IsNegative() || s.IsNegative()) throw EScError(seInvalidInputArgs);
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EC_SIGN_DESC);
  compiler.GetLexem("R")->SetAsIntegerBytes(r.GetBytes());
  compiler.GetLexem("S")->SetAsIntegerBytes(s.GetBytes());
  return compiler.Build();
}

bool TScECDerSignatureEncoding::Decode(const TBytes& signature, TBigIntegerPtr& r, TBigIntegerPtr& s) const {
  TScASN1Compiler compiler;
  try {
    if (!compiler.Parse(asn1_EC_SIGN_DESC, signature, TScDERMode::Strict)) return false;
    // Comparing the root's encoded length with the whole input refuses any bytes after the
    // SEQUENCE.
    if (compiler.GetRootLexem()->GetEncoded().size() != signature.size()) return false;
    TBigIntegerPtr first, second;
    if (!ReadNonNegative(*compiler.GetLexem("R"), first) || !ReadNonNegative(*compiler.GetLexem("S"), second))
      return false;
    // r and s are only written once both values have been read, so a false result leaves the
    // caller's pointers as they were.
    r = std::move(first);
    s = std::move(second);
    return true;
  } catch (const EScError&) {
    return false;
  }
}

const TScECDerSignatureEncoding& TScECDerSignatureEncoding::Instance() {
  // A function-local static is built once, so every caller and the registry share one object whose
  // address identifies it.
  static const TScECDerSignatureEncoding instance;
  return instance;
}

void InitECDerSignatureEncoding() { RegisterECSignatureEncoding(&TScECDerSignatureEncoding::Instance()); }

void FiniECDerSignatureEncoding() {
  const IScECSignatureEncoding* previous = RegisterECSignatureEncoding(nullptr);
  // Clearing the registration returns what was installed; if that is another encoding, it is put
  // back, so this step only ever removes this object.
  if (previous != &TScECDerSignatureEncoding::Instance()) RegisterECSignatureEncoding(previous);
}

}  // namespace zbx::secure
