// TScECCryptographyBI: SEC 1 points, key generation, ECDSA signing and verification and the
// width-5 NAF shared by the prime- and binary-field curve classes.
#include "secure/base/ec_cryptography_bi.h"

#include <vector>

#include "access/random_generator.h"
#include "platform/exception.h"
#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_signature_encoding.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

TBigIntegerPtr CopyOrNull(const TBigIntegerPtr& value) {
  return value ? TBigInteger::CreateCopy(*value) : nullptr;
}

// Equal when both are null or both hold equal values; one null and one value differ.
bool SameValue(const TBigIntegerPtr& a, const TBigIntegerPtr& b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || a->IsEqual(b.get()));
}

// A null value counts as zero, so a point with no Z is handled as the point at infinity.
bool IsZero(const TBigIntegerPtr& value) { return value == nullptr || value->BitCount() == 0; }

// Non-negative with a single significant bit means exactly 1, the affine marker for Z.
bool IsOne(const TBigIntegerPtr& value) { return value != nullptr && !value->IsNegative() && value->BitCount() == 1; }

std::unique_ptr<TScECPointBI> Infinity() {
  return std::make_unique<TScECPointBI>(TBigInteger::Create(), TBigInteger::Create(), TBigInteger::Create());
}

std::unique_ptr<TScECPointBI> CopyPoint(const TScECPointBI& p) {
  auto r = std::make_unique<TScECPointBI>();
  r->Assign(p);
  return r;
}

// Width-5 NAF digits of k, least significant first.
std::vector<int> NafDigits(const TBigInteger& k) {
  const int32_t bits = k.BitCount();
  std::vector<int> digits;
  // v is the current 5-bit window, seeded with the lowest five bits of k; each step shifts it
  // right and brings in bit i+5.
  int v = static_cast<int>(k.LowWord() & 31);
  // Runs while the window is nonzero or unread bits of k remain; k = 0 gives no digits.
  for (int32_t i = 0; v != 0 || i + 5 < bits; ++i) {
    int digit = 0;
    if (v & 1) {
      // An odd window becomes a signed odd digit: v - 32 for windows 17..31, except at the top,
      // where no higher bit can absorb the borrow and v % 16 keeps it positive. Trace k = 95 (7
      // bits): window 31 gives -1, the window turns 32 then 16, zeros follow, and at i = 5 window
      // 3 gives 3; the digits are -1,0,0,0,0,3 and -1 + 3·32 = 95.
      if (v & 16)
        digit = i + 5 >= bits ? v % 16 : v - 32;
      else
        digit = v;
      if (digit < -15 || digit > 15) throw EScError(sewNAFError);
    }
    v -= digit;
    // After an odd digit is removed the window must be 0, 16 or 32, with its low four bits clear,
    // so the next four digits are zero; anything else raises sewNAFError.
    if (digit != 0 && v != 0 && v != 16 && v != 32) throw EScError(sewNAFError);
    if (static_cast<int32_t>(digits.size()) > bits + 1) throw EScError(sewNAFError);
    digits.push_back(digit);
    // Halving drops the consumed bit, and bit i+5 of k enters at the top of the window.
    v = v / 2 + 16 * k.TestBit(i + 5);
  }
  return digits;
}

}  // namespace

// The row's values are hexadecimal strings; the base point starts affine with Z = 1, and
// PrepareField runs after the field and coefficients are set.
void TScECCryptographyBI::InitFromParameters(const TScECParameters& parameters) {
  TScCustomECCryptography::InitFromParameters(parameters);
  FieldP = TBigInteger::CreateFromString(parameters.P, 16);
  CoefA = TBigInteger::CreateFromString(parameters.A, 16);
  CoefB = TBigInteger::CreateFromString(parameters.B, 16);
  Order = TBigInteger::CreateFromString(parameters.N, 16);
  BasePoint = std::make_unique<TScECPointBI>(TBigInteger::CreateFromString(parameters.Gx, 16),
                                             TBigInteger::CreateFromString(parameters.Gy, 16),
                                             TBigInteger::CreateFromInt64(1));
  PrepareField();
}

void TScECCryptographyBI::Assign(const TScCustomECCryptography* source) {
  // The base call throws for a source of another class, so the static_cast below only sees a
  // TScECCryptographyBI.
  TScCustomECCryptography::Assign(source);
  if (source == nullptr || source == this) return;
  auto& other = static_cast<const TScECCryptographyBI&>(*source);
  Seed = other.Seed;
  Cofactor = other.Cofactor;
  FieldP = CopyOrNull(other.FieldP);
  CoefA = CopyOrNull(other.CoefA);
  CoefB = CopyOrNull(other.CoefB);
  Order = CopyOrNull(other.Order);
  BasePoint = other.BasePoint ? CopyPoint(*other.BasePoint) : nullptr;
  // PrepareField runs again so this object's prepared field follows the newly copied values.
  PrepareField();
}

bool TScECCryptographyBI::IsEqual(const TScCustomECCryptography* other) const {
  if (!TScCustomECCryptography::IsEqual(other)) return false;
  // The base IsEqual already required the same dynamic type; Seed and Cofactor are not part of the
  // comparison.
  auto& o = static_cast<const TScECCryptographyBI&>(*other);
  if (!SameValue(FieldP, o.FieldP) || !SameValue(CoefA, o.CoefA) || !SameValue(CoefB, o.CoefB) ||
      !SameValue(Order, o.Order))
    return false;
  if ((BasePoint == nullptr) != (o.BasePoint == nullptr)) return false;
  return BasePoint == nullptr || BasePoint->IsEqual(o.BasePoint.get());
}

int32_t TScECCryptographyBI::GetBitLength() const {
  if (!FieldP) throw EScError(seECCryptographyNotInitialized);
  return FieldP->BitCount();
}

// Initializes orderField_, which MultiplyPoint, DrawScalar, SignHash and InSubgroup use, so it
// must run before them; Order and BasePoint must both be set.
void TScECCryptographyBI::PrepareOrder() {
  if (!Order || !BasePoint) throw EScError(seECCryptographyNotInitialized);
  orderField_.Init(*Order);
}

const TScECPointBI& TScECCryptographyBI::CheckedInputPoint(const TScCustomECPoint& point) const {
  auto* p = dynamic_cast<const TScECPointBI*>(&point);
  // Only affine input is accepted: X and Y present and non-negative and Z exactly 1, so infinity
  // and projective forms raise seInvalidInputArgs.
  if (p == nullptr || !p->X || !p->Y || !IsOne(p->Z) || p->X->IsNegative() || p->Y->IsNegative())
    throw EScError(seInvalidInputArgs);
  return *p;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyBI::MultiplyPoint(const TScCustomECPoint& point,
                                                                     const TPersistent& scalar) const {
  const TScECPointBI& p = CheckedInputPoint(point);
  auto* k = dynamic_cast<const TBigInteger*>(&scalar);
  if (k == nullptr || k->IsNegative()) throw EScError(seInvalidInputArgs);
  // The point must lie in the field range and on the curve before it is multiplied by a secret
  // scalar.
  if (!CoordinatesInField(p) || !ValidatePoint(p)) throw EScError(seInvalidInputArgs);
  TFieldLimbs reduced{};
  // Any non-negative k is reduced modulo the order into fixed-size limbs for MultiplySecret, and
  // those limbs are wiped right after use.
  orderField_.ReduceWords(reduced, k->Data(), k->DataLength());
  auto result = MultiplySecret(p, reduced);
  platform::SecureWipe(reduced.data(), sizeof reduced);
  // A result at infinity, as for k ≡ 0 mod the order, raises sePointInfinitive.
  if (IsZero(result->Z)) throw EScError(sePointInfinitive);
  return result;
}

std::unique_ptr<TScECPointBI> TScECCryptographyBI::MultiplyNAF(const TScECPointBI& p, const TBigInteger& k) const {
  if (k.IsNegative()) throw EScError(seInvalidInputArgs);
  std::vector<int> digits = NafDigits(k);
  // When MultiplyDigits answers a product it is returned as is; otherwise the table method below
  // runs.
  if (auto product = MultiplyDigits(p, digits)) return product;
  // P, 3P, ..., 15P and their negations.
  std::unique_ptr<TScECPointBI> table[8], negated[8];
  table[0] = CopyPoint(p);
  TScECPointBI twice;
  // Entry j is (2j+1)P, built by adding 2P to the previous entry; on binary fields each finite
  // entry is made affine.
  DoublePoint(p, twice);
  if (IsBinaryField() && !IsZero(twice.Z)) ToAffine(twice);
  for (int j = 1; j < 8; ++j) {
    table[j] = std::make_unique<TScECPointBI>();
    AddPoints(twice, *table[j - 1], *table[j]);
    if (IsBinaryField() && !IsZero(table[j]->Z)) ToAffine(*table[j]);
  }
  for (int j = 0; j < 8; ++j) {
    negated[j] = CopyPoint(*table[j]);
    NegatePoint(*negated[j]);
  }
  auto r = Infinity();
  // Digits are read most significant first: double, then add table[d/2] for positive d (d = 5
  // gives table[2] = 5P) or its negation for negative d.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!IsZero(r->Z)) DoublePoint(*r, *r);
    int d = *it;
    if (d == 0) continue;
    const TScECPointBI& add = d > 0 ? *table[d / 2] : *negated[-d / 2];
    // While r is infinity the entry is copied instead of added.
    if (IsZero(r->Z))
      r = CopyPoint(add);
    else
      AddPoints(*r, add, *r);
  }
  // Infinity comes back as a fresh Infinity; any other result is made affine.
  if (IsZero(r->Z)) return Infinity();
  ToAffine(*r);
  return r;
}

std::unique_ptr<TScECPointBI> TScECCryptographyBI::MultiplyPointPublic(const TScECPointBI& p,
                                                                      const TBigInteger& k) const {
  // Only the affine form of p is checked here, not whether it lies on the curve.
  CheckedInputPoint(p);
  auto r = MultiplyNAF(p, k);
  if (IsZero(r->Z)) throw EScError(sePointInfinitive);
  return r;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyBI::DecodePoint(std::span<const uint8_t> buffer, int32_t offset,
                                                                   int32_t count) const {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer.size())
    throw EScError(seInvalidInputArgs);
  // A single zero byte is the SEC 1 encoding of infinity; otherwise only 04 || X || Y is accepted,
  // e.g. 65 bytes when Size is 32.
  if (count == 1 && buffer[offset] == 0) return Infinity();
  if (count != 2 * Size + 1 || buffer[offset] != 4) throw EScError(seWrongECPointFormat);
  auto p = std::make_unique<TScECPointBI>(TBigInteger::CreateFromBuffer(buffer, offset + 1, Size),
                                          TBigInteger::CreateFromBuffer(buffer, offset + 1 + Size, Size),
                                          TBigInteger::Create());
  // X = Y = 0 is taken as infinity (Z = 0), any other pair as affine (Z = 1).
  p->Z = TBigInteger::CreateFromInt64(IsZero(p->X) && IsZero(p->Y) ? 0 : 1);
  if (!CoordinatesInField(*p) || !ValidatePoint(*p)) throw EScError(seWrongECPointFormat);
  // Where the cofactor may exceed 1, the point must lie in the subgroup of order n.
  bool checkSubgroup = IsBinaryField() || (!NamedCurve && Cofactor != 1);
  if (checkSubgroup && !IsZero(p->Z) && !InSubgroup(*p)) throw EScError(seWrongECPointFormat);
  return p;
}

bool TScECCryptographyBI::InSubgroup(const TScECPointBI& p) const {
  // On prime fields P belongs to the subgroup when n·P is the point at infinity.
  if (!IsBinaryField()) return IsZero(MultiplyNAF(p, *Order)->Z);
  // Binary fields: x = 0 is the point of order 2; otherwise (n - 1)·P = -P by the ladder, which is
  // much faster there than the NAF on TBigInteger values.
  if (IsZero(p.X)) return false;
  // If (n - 1)·P equals -P, then n·P is infinity.
  TFieldLimbs k = orderField_.LimbsOf(*Order->AddInt64(-1));
  auto product = MultiplySecret(p, k);
  TScECPointBI negated;
  negated.Assign(p);
  NegatePoint(negated);
  // An infinite product fails before any coordinates are compared.
  return !IsZero(product->Z) && product->IsEqual(&negated);
}

TBytes TScECCryptographyBI::EncodePoint(const TScCustomECPoint& point) const {
  auto* p = dynamic_cast<const TScECPointBI*>(&point);
  if (p == nullptr) throw EScError(seInvalidInputArgs);
  // Infinity encodes as the single zero byte that DecodePoint accepts.
  if (IsZero(p->Z)) return TBytes{0};
  if (!p->X || !p->Y) throw EScError(seInvalidInputArgs);
  std::unique_ptr<TScECPointBI> affine;
  // A projective point is converted on a copy, leaving the caller's point unchanged.
  if (!IsOne(p->Z)) {
    affine = CopyPoint(*p);
    ToAffine(*affine);
    p = affine.get();
  }
  TBytes x = IntegerToFieldBytes(*p->X), y = IntegerToFieldBytes(*p->Y);
  // A coordinate longer than Size bytes cannot fit the fixed-width encoding and raises.
  if (static_cast<int32_t>(x.size()) != Size || static_cast<int32_t>(y.size()) != Size)
    throw EScError(seInvalidInputArgs);
  TBytes out{4};
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

TFieldLimbs TScECCryptographyBI::DrawScalar(IScRandom* random) const {
  // A null random falls back to ProcessRandom.
  if (random == nullptr) random = ProcessRandom();
  if (random == nullptr) throw Exception("Internal Error");
  const int bits = orderField_.Bits();
  const int count = (bits + 7) / 8;
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  TFieldLimbs k{};
  for (;;) {
    random->GetBytes(buffer.data(), count);
    // The top byte is masked to the order's bit length: a 521-bit order draws 66 bytes and clears
    // 8·66 - 521 = 7 bits of the first.
    buffer[0] &= static_cast<uint8_t>(0xFF >> (8 * count - bits));
    k.fill(0);
    // The bytes are big-endian, so the last byte fills the low end of limb 0.
    for (int i = 0; i < count; ++i) k[i / 8] |= static_cast<uint64_t>(buffer[count - 1 - i]) << (8 * (i % 8));
    // Rejection sampling accepts only 0 < k < n, computed as masks; only this flag is released, so
    // the branch reveals the retry count but not k.
    uint64_t accepted = orderField_.BelowModulusMask(k) & ~orderField_.IsZeroMask(k);
    ReleaseSecret(&accepted, sizeof accepted);
    if (accepted != 0) break;
  }
  // The raw bytes are wiped here; the caller must wipe the returned limbs.
  platform::SecureWipe(buffer.data(), buffer.size());
  return k;
}

TBigIntegerPtr TScECCryptographyBI::RandomScalar(IScRandom* random) const {
  TFieldLimbs k = DrawScalar(random);
  auto result = orderField_.ToBigInteger(k);
  platform::SecureWipe(k.data(), sizeof k);
  return result;
}

void TScECCryptographyBI::GenerateKeyPair(TScKeyECData& keyData, IScRandom* random) const {
  TFieldLimbs d = DrawScalar(random);
  auto q = MultiplySecret(*BasePoint, d);
  // With d in 1..n-1, an infinite or off-curve Q is treated as bad curve parameters, so d is wiped
  // and the error raised before the record is written.
  if (IsZero(q->Z) || !ValidatePoint(*q)) {
    platform::SecureWipe(d.data(), sizeof d);
    throw EScError(seWrongEllipticCurvesParameters);
  }
  // The record gets the private key, then the public point; d's limbs are wiped afterwards.
  keyData.PrivateKey = orderField_.ToBigInteger(d);
  keyData.PublicPoint = std::move(q);
  platform::SecureWipe(d.data(), sizeof d);
}

TBigIntegerPtr TScECCryptographyBI::HashToInteger(const TBytes& hash) const {
  auto e = TBigInteger::CreateFromBytes(hash);
  // Keeps the leftmost order-bits of the hash: a 64-byte hash with a 256-bit order shifts right by
  // 512 - 256 = 256, and a shorter hash is used whole.
  const int32_t excess = 8 * static_cast<int32_t>(hash.size()) - orderField_.Bits();
  return excess > 0 ? e->ShiftRight(excess) : std::move(e);
}

TBytes TScECCryptographyBI::Sign(const TBytes& data, const TPersistent& privateKey,
                                 const TScCustomECPoint& /*publicKey*/) const {
  // The public key is ignored, and the nonce comes from the package random.
  return SignWithRandom(data, privateKey, nullptr);
}

TBytes TScECCryptographyBI::SignWithRandom(const TBytes& data, const TPersistent& privateKey,
                                           IScRandom* random) const {
  auto* d = dynamic_cast<const TBigInteger*>(&privateKey);
  if (d == nullptr || d->IsNegative()) throw EScError(seInvalidInputArgs);
  const IScECSignatureEncoding& encoding = ECSignatureEncoding();
  TBigIntegerPtr r, s;
  SignHash(*HashToInteger(data), *d, random, r, s);
  return encoding.Encode(*r, *s);
}

void TScECCryptographyBI::SignHash(const TBigInteger& e, const TBigInteger& d, IScRandom* random, TBigIntegerPtr& r,
                                   TBigIntegerPtr& s) const {
  const TScFixedModulus& n = orderField_;
  TFieldLimbs eM{}, dM{}, k{}, kInv{}, t{}, sM{};
  // e and d are reduced mod n and put into Montgomery form once, outside the retry loop.
  n.ReduceWords(t, e.Data(), e.DataLength());
  n.ToMont(eM, t);
  n.ReduceWords(t, d.Data(), d.DataLength());
  n.ToMont(dM, t);
  for (;;) {
    k = DrawScalar(random);
    auto point = MultiplySecret(*BasePoint, k);
    if (IsZero(point->Z)) throw EScError(sePointInfinitive);
    // r is the x-coordinate of k·G reduced mod n; r = 0 draws a new nonce.
    r = point->X->Mod(*Order);
    if (r->BitCount() == 0) continue;
    // s = k^-1 (e + d r) mod n, all in Montgomery form.
    n.ToMont(kInv, k);
    n.Invert(kInv, kInv);
    TFieldLimbs rM{};
    n.ToMont(rM, n.LimbsOf(*r));
    n.Mul(t, dM, rM);
    n.Add(t, t, eM);
    n.Mul(sM, kInv, t);
    n.FromMont(sM, sM);
    // s is public once computed, so it is released before the zero test; s = 0 also draws a new
    // nonce.
    ReleaseSecret(sM.data(), sizeof sM);
    if (n.IsZeroMask(sM) != 0) continue;
    s = n.ToBigInteger(sM);
    break;
  }
  // Every secret intermediate is wiped before returning.
  for (TFieldLimbs* secret : {&dM, &k, &kInv, &t, &sM}) platform::SecureWipe(secret->data(), sizeof *secret);
}

bool TScECCryptographyBI::Verify(const TBytes& data, const TBytes& signature,
                                 const TScCustomECPoint& publicKey) const {
  const TScECPointBI& q = CheckedInputPoint(publicKey);
  TBigIntegerPtr r, s;
  // An undecodable signature raises seWrongDataFormat instead of answering false.
  if (!ECSignatureEncoding().Decode(signature, r, s) || !r || !s) throw EScError(seWrongDataFormat);
  // r and s must both lie in 1..n-1; anything else answers false.
  auto inRange = [&](const TBigIntegerPtr& v) { return !v->IsNegative() && v->BitCount() > 0 && v->LessThan(*Order); };
  if (!inRange(r) || !inRange(s)) return false;
  return VerifyHash(*HashToInteger(data), *r, *s, q);
}

bool TScECCryptographyBI::VerifyHash(const TBigInteger& hash, const TBigInteger& r, const TBigInteger& s,
                                     const TScECPointBI& q) const {
  // All inputs here are public, so plain TBigInteger arithmetic and the NAF are used: w = s^-1, u1
  // = e·w and u2 = r·w mod n.
  auto e = hash.Mod(*Order);
  auto w = s.ModInverse(*Order);
  auto u1 = e->Multiply(*w)->Mod(*Order);
  auto u2 = r.Multiply(*w)->Mod(*Order);
  // u1 = 0 (a hash that is a multiple of n) leaves u2 Q alone.
  auto p1 = MultiplyNAF(*BasePoint, *u1);
  auto p2 = MultiplyNAF(q, *u2);
  TScECPointBI sum;
  AddPoints(*p1, *p2, sum);
  // A sum at infinity fails; otherwise the signature holds when x(u1·G + u2·Q) mod n equals r.
  if (IsZero(sum.Z)) return false;
  ToAffine(sum);
  return sum.X->Mod(*Order)->IsEqual(&r);
}

}  // namespace zbx::secure
