// Elliptic-curve domain parameters of key files: a named curve's identifier or the explicit
// prime- or binary-field curve, and the enumerated mode of the library's Curve25519 keys.
#include <mutex>

#include "secure/base/cipher_suites.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_f2m.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"
#include "secure/keys/key_der_import.h"

namespace zbx::secure {
namespace {

// These identifiers are compared as exact text with what OIDOrEmpty reads from the parameters, and
// EncodeECParameters writes them back.
constexpr std::string_view kPrimeField = "1.2.840.10045.1.1";
constexpr std::string_view kBinaryField = "1.2.840.10045.1.2";
constexpr std::string_view kTrinomialBasis = "1.2.840.10045.1.2.3.2";
constexpr std::string_view kPentanomialBasis = "1.2.840.10045.1.2.3.3";

// The widest field the curve arithmetic takes (9 limbs of 64 bits).
constexpr int64_t kMaxFieldBits = 576;

// Being noreturn lets every check below end a branch with this call and no further code.
[[noreturn]] void UnknownFormat() { throw EScError(seUnknownECParametersFormat); }

// A non-negative INTEGER no greater than limit; anything else is a parameters error.
int64_t BoundedInteger(TScLexemInfo& node, int64_t limit) {
  // An absent node or one of another ASN.1 type is refused before its content is read.
  if (node.GetIsNull() || node.GetDataType() != dtInteger) UnknownFormat();
  const auto content = node.Content();
  // Empty content, or a set top bit in the first content byte (a negative INTEGER), is refused.
  if (content.empty() || (content[0] & 0x80) != 0) UnknownFormat();
  const std::vector<uint8_t> magnitude = node.GetAsIntegerBytes();
  // At most five magnitude bytes (40 bits) are accepted, so the shift loop cannot overflow int64
  // and only the limit check decides. For example, bytes 01 00 give 256.
  if (magnitude.size() > 5) UnknownFormat();
  int64_t value = 0;
  for (uint8_t b : magnitude) value = (value << 8) | b;
  if (value > limit) UnknownFormat();
  return value;
}

TBigIntegerPtr UnsignedOf(const std::vector<uint8_t>& bytes) { return TBigInteger::CreateFromBytes(bytes); }

// The reduction polynomial x^m + x^k (+ x^k2 + x^k3) + 1 of a characteristic-two field.
TBigIntegerPtr BinaryPolynomial(TScLexemInfo& characteristicTwo) {
  // m is capped at 575, so x^m has at most 576 bits, the widest field the arithmetic takes. A
  // degree below 2 is refused.
  const int64_t m = BoundedInteger(*characteristicTwo.GetLexemByName("M"), kMaxFieldBits - 1);
  if (m < 2) UnknownFormat();
  // The polynomial starts as the constant term 1 and gains bit m, then one bit per middle term.
  // For m = 5 and a trinomial k = 2, bits 5, 2 and 0 give 37.
  auto polynomial = TBigInteger::CreateFromInt64(1);
  polynomial->SetBit(static_cast<int32_t>(m));
  const std::string basis = OIDOrEmpty(*characteristicTwo.GetLexemByName("Basis"));
  TScLexemInfo* chosen = characteristicTwo.GetLexemByName("Params")->GetChosen();
  auto setTerm = [&](TScLexemInfo& node) {
    // A middle exponent must lie between 1 and m - 1: bit 0 is the constant term and bit m is the
    // leading one.
    const int64_t k = BoundedInteger(node, m - 1);
    if (k < 1) UnknownFormat();
    polynomial->SetBit(static_cast<int32_t>(k));
  };
  // The chosen parameter form must agree with the basis identifier. A trinomial under the
  // pentanomial basis, or the reverse, is refused.
  if (chosen->Name == "Trinomial" && basis == kTrinomialBasis) {
    setTerm(*chosen);
  } else if (chosen->Name == "Pentanomial" && basis == kPentanomialBasis) {
    for (const char* name : {"k1", "k2", "k3"}) setTerm(*chosen->GetLexemByName(name));
  } else {
    UnknownFormat();
  }
  return polynomial;
}

std::unique_ptr<TScECCryptographyBI> SpecifiedCurve(TScLexemInfo& specified) {
  std::unique_ptr<TScECCryptographyBI> curve;
  const std::string fieldType = OIDOrEmpty(*specified.GetLexemByName("FieldType"));
  TScLexemInfo* fieldParams = specified.GetLexemByName("Params")->GetChosen();
  // Each field type has to come with its matching CHOICE branch: a prime p for the prime field, a
  // characteristic-two structure for the binary one.
  if (fieldType == kPrimeField) {
    if (fieldParams->Name != "PrimeP") UnknownFormat();
    curve = std::make_unique<TScECCryptographyFp>();
    curve->FieldP = UnsignedOf(fieldParams->GetAsIntegerBytes());
  } else if (fieldType == kBinaryField) {
    if (fieldParams->Name != "CharacteristicTwo") UnknownFormat();
    curve = std::make_unique<TScECCryptographyF2m>();
    curve->FieldP = BinaryPolynomial(*fieldParams);
  } else {
    UnknownFormat();
  }
  // Size is the field width in bytes, rounded up. A 256-bit p gives 32; the binary polynomial of m
  // = 163 has 164 bits and gives 21.
  const int32_t fieldBits = curve->FieldP->BitCount();
  if (fieldBits < 2 || fieldBits > kMaxFieldBits) UnknownFormat();
  curve->Size = (fieldBits + 7) / 8;
  curve->CoefA = UnsignedOf(specified.GetLexemByName("A")->GetAsBytes());
  curve->CoefB = UnsignedOf(specified.GetLexemByName("B")->GetAsBytes());
  // The coefficients are field elements: below p, or of degree below m.
  for (const TBigIntegerPtr* coefficient : {&curve->CoefA, &curve->CoefB}) {
    // For a prime field the coefficient must be below p. For a binary field its bit count must be
    // below the polynomial's, so with m = 163 a 164-bit coefficient (degree 163) is refused.
    const bool inField = fieldType == kPrimeField ? (*coefficient)->LessThan(*curve->FieldP)
                                                  : (*coefficient)->BitCount() < fieldBits;
    if (!inField) UnknownFormat();
  }
  TScLexemInfo* seed = specified.GetLexemByName("Seed");
  // The seed is optional and stays empty when absent.
  if (!seed->GetIsNull()) curve->Seed = seed->GetAsBytes();
  // The order is a positive INTEGER; a negative one is no order at all.
  TScLexemInfo* order = specified.GetLexemByName("Order");
  // The order is checked for emptiness and a sign bit directly, as it has no size limit like
  // BoundedInteger's.
  if (order->Content().empty() || (order->Content()[0] & 0x80) != 0) UnknownFormat();
  curve->Order = UnsignedOf(order->GetAsIntegerBytes());
  // Without a cofactor (or with 0) the group cannot be checked: such parameters are refused.
  TScLexemInfo* cofactor = specified.GetLexemByName("Cofactor");
  if (cofactor->GetIsNull()) UnknownFormat();
  // The cofactor must fit 32 unsigned bits and cannot be 0. It is stored through uint32, so
  // 0xFFFFFFFF becomes -1 in the int32 field, and EncodeECParameters casts it back to 4294967295.
  const int64_t cofactorValue = BoundedInteger(*cofactor, 0xFFFFFFFFLL);
  if (cofactorValue == 0) UnknownFormat();
  curve->Cofactor = static_cast<int32_t>(static_cast<uint32_t>(cofactorValue));
  // The field arithmetic needs a base point to exist before the real one can be decoded.
  curve->BasePoint = std::make_unique<TScECPointBI>(TBigInteger::Create(), TBigInteger::Create(),
                                                    TBigInteger::CreateFromInt64(1));
  try {
    curve->PrepareField();
  } catch (const EScError&) {
    UnknownFormat();  // an even or oversized modulus or order, or a polynomial the field refuses
  }
  const std::vector<uint8_t> base = specified.GetLexemByName("Base")->GetAsBytes();
  // The whole Base octet string is handed to the curve's own point decoding.
  auto point = curve->DecodePoint(base, 0, static_cast<int32_t>(base.size()));
  auto* affine = dynamic_cast<TScECPointBI*>(point.get());
  // A decoded point that is not an affine-capable TScECPointBI, or has no or a zero Z, is refused
  // as a bad point rather than as unknown parameters.
  if (affine == nullptr || !affine->Z || affine->Z->BitCount() == 0) throw EScError(seWrongECPointFormat);
  // Ownership moves from the decoded pointer to BasePoint: release comes first so the object is
  // never owned twice, and reset destroys the point set before PrepareField.
  point.release();
  curve->BasePoint.reset(affine);
  return curve;
}

// Minimal big-endian bytes of a non-negative number.
std::vector<uint8_t> MinimalBytes(const TBigIntegerPtr& value) {
  // A missing number is treated as an internal error, not as a parameters error.
  if (!value) throw EScError(seInternalError);
  return value->GetBytes();
}

}  // namespace

void TScKey::LoadECParameters(const TBytes& parameters) {
  TScASN1Compiler compiler;
  bool parsed = false;
  try {
    // Only a malformed-data error from the parser becomes the unknown-format error; any other
    // error code propagates unchanged.
    parsed = compiler.Parse(asn1_EC_DOMAIN_PARAMS_DESC, parameters);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) throw;
  }
  if (!parsed) UnknownFormat();
  // The root node is the CHOICE of a named or explicit curve, which LoadECParametersFromNode
  // resolves.
  LoadECParametersFromNode(*compiler.GetRootLexem());
}

void TScKey::LoadECParametersFromNode(TScLexemInfo& node) {
  // The key's lock guards ec_, which the load, encode and Curve25519 methods all read or set.
  std::lock_guard guard(GetLock());
  // Parameters load only into a key that has no curve yet; a second load is an internal error.
  if (ec_.ECCryptography) throw EScError(seInternalError);
  TScLexemInfo* chosen = node.GetChosen();
  if (chosen->GetIsNull()) UnknownFormat();
  if (chosen->Name == "Named") {
    const std::string oid = OIDOrEmpty(*chosen);
    if (oid.empty()) UnknownFormat();
    // The identifier maps to a catalogue name that both builds the curve and is kept in ECName for
    // encoding. An explicit curve below leaves ECName as it was.
    const TScECName name = TCipherSuites::OidToECName(oid);
    ec_.ECCryptography = CreateNamedECCryptography(name);
    ec_.ECName = name;
  } else if (chosen->Name == "Specified") {
    ec_.ECCryptography = SpecifiedCurve(*chosen);
  } else {
    UnknownFormat();
  }
}

void TScKey::LoadCurve25519Parameters(const TBytes& parameters, bool ed25519Mode) {
  std::lock_guard guard(GetLock());
  if (ec_.ECCryptography) throw EScError(seInternalError);
  auto curve = std::make_unique<TScECCryptographyX25519>();
  // The flag only sets the default mode. Parameters, when present, override it.
  curve->Mode = ed25519Mode ? TScECCryptographyX25519::kModeEd25519 : TScECCryptographyX25519::kModeX25519;
  if (!parameters.empty()) {
    TScASN1Compiler compiler;
    bool parsed = false;
    try {
      parsed = compiler.Parse(asn1_X25519_PUBLIC_KEY_PARAMS_DESC, parameters);
    } catch (const EScError& e) {
      if (e.ErrorCode() != seWrongDataFormat) throw;
    }
    if (!parsed) UnknownFormat();
    TScLexemInfo* value = compiler.GetLexem("Parameters");
    const auto content = value->Content();
    // The parameter must be exactly one content byte: 1 selects X25519, 2 selects Ed25519, and
    // anything else is refused.
    if (content.size() != 1) UnknownFormat();
    if (content[0] == 1) curve->Mode = TScECCryptographyX25519::kModeX25519;
    else if (content[0] == 2) curve->Mode = TScECCryptographyX25519::kModeEd25519;
    else UnknownFormat();
  }
  ec_.ECName = x25519;
  ec_.ECCryptography = std::move(curve);
}

void TScKey::EncodeECParameters(TBytes& parameters) {
  std::lock_guard guard(GetLock());
  if (!ec_.ECCryptography) throw EScError(seInternalError);
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EC_DOMAIN_PARAMS_DESC);
  TScLexemInfo* root = compiler.GetRootLexem();
  // A named curve is written as its identifier alone, from ECName, and nothing else is encoded.
  if (ec_.ECCryptography->NamedCurve) {
    root->SetChoice("Named");
    root->GetChosen()->SetAsOID(TCipherSuites::ECNameToOid(ec_.ECName));
    parameters = compiler.Build();
    return;
  }
  auto* curve = dynamic_cast<TScECCryptographyBI*>(ec_.ECCryptography.get());
  // Only curves of the big-integer class can be written out explicitly; any other kind of curve is
  // refused.
  if (curve == nullptr) throw EScError(seUnsupportedECParameters);
  root->SetChoice("Specified");
  TScLexemInfo* specified = root->GetChosen();
  specified->GetLexemByName("Version")->SetAsInteger(1);
  TScLexemInfo* fieldParams = specified->GetLexemByName("Params");
  if (!curve->IsBinaryField()) {
    specified->GetLexemByName("FieldType")->SetAsOID(kPrimeField);
    fieldParams->SetChoice("PrimeP");
    // p is written at the field's byte width through IntegerToFieldBytes, not at its minimal
    // length.
    fieldParams->GetChosen()->SetAsIntegerBytes(curve->IntegerToFieldBytes(*curve->FieldP));
  } else {
    specified->GetLexemByName("FieldType")->SetAsOID(kBinaryField);
    fieldParams->SetChoice("CharacteristicTwo");
    TScLexemInfo* characteristicTwo = fieldParams->GetChosen();
    curve->FieldP->PreparePolynomial();
    // The exponent list is read with m first, then the middle terms in descending order, then 0.
    // So x^163+x^7+x^6+x^3+1 gives {163,7,6,3,0}, which makes k1 = 3, k2 = 6 and k3 = 7. Only
    // three or five terms can be encoded.
    const std::vector<int32_t> exponents = curve->FieldP->GetPolynomialExponents();
    if (exponents.size() != 3 && exponents.size() != 5) throw EScError(seInvalidInputArgs);
    characteristicTwo->GetLexemByName("M")->SetAsInteger(exponents[0]);
    TScLexemInfo* basisParams = characteristicTwo->GetLexemByName("Params");
    if (exponents.size() == 3) {
      characteristicTwo->GetLexemByName("Basis")->SetAsOID(kTrinomialBasis);
      basisParams->SetChoice("Trinomial");
      basisParams->GetChosen()->SetAsInteger(exponents[1]);
    } else {
      characteristicTwo->GetLexemByName("Basis")->SetAsOID(kPentanomialBasis);
      basisParams->SetChoice("Pentanomial");
      TScLexemInfo* pentanomial = basisParams->GetChosen();
      pentanomial->GetLexemByName("k1")->SetAsInteger(exponents[3]);
      pentanomial->GetLexemByName("k2")->SetAsInteger(exponents[2]);
      pentanomial->GetLexemByName("k3")->SetAsInteger(exponents[1]);
    }
  }
  specified->GetLexemByName("A")->SetAsBytes(MinimalBytes(curve->CoefA));
  specified->GetLexemByName("B")->SetAsBytes(MinimalBytes(curve->CoefB));
  // The seed is written only when the curve holds one, matching the optional read in
  // SpecifiedCurve.
  if (!curve->Seed.empty()) specified->GetLexemByName("Seed")->SetAsBytes(curve->Seed);
  if (!curve->BasePoint) throw EScError(seInternalError);
  specified->GetLexemByName("Base")->SetAsBytes(curve->EncodePoint(*curve->BasePoint));
  specified->GetLexemByName("Order")->SetAsIntegerBytes(MinimalBytes(curve->Order));
  // The uint32 cast undoes the cast made on load, so large cofactors round-trip unchanged.
  specified->GetLexemByName("Cofactor")->SetAsInteger(static_cast<uint32_t>(curve->Cofactor));
  parameters = compiler.Build();
}

void TScKey::EncodeCurve25519Parameters(TBytes& parameters) {
  std::lock_guard guard(GetLock());
  auto* curve = dynamic_cast<TScECCryptographyX25519*>(ec_.ECCryptography.get());
  if (curve == nullptr) throw EScError(seInternalError);
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_X25519_PUBLIC_KEY_PARAMS_DESC);
  // These codes mirror the ones LoadCurve25519Parameters accepts: 2 for Ed25519, 1 for anything
  // else.
  compiler.GetLexem("Parameters")->SetAsInteger(curve->Mode == TScECCryptographyX25519::kModeEd25519 ? 2 : 1);
  parameters = compiler.Build();
}

}  // namespace zbx::secure
