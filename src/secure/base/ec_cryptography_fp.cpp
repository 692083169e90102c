// TScECCryptographyFp: prime-field Jacobian arithmetic and the fixed-window, masked-table
// product for secret scalars.
#include "secure/base/ec_cryptography_fp.h"

#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_p256_curve.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

// A null pointer or a zero value counts as zero; applied to Z, this marks the point at infinity.
bool IsZero(const TBigIntegerPtr& v) { return v == nullptr || v->BitCount() == 0; }

// A non-negative value below 2^256 as four limbs; the words read depend only on its length.
p256::Limbs P256Limbs(const TBigInteger& v) {
  p256::Limbs r{};
  for (int32_t i = 0; i < v.DataLength() && i < 8; ++i) r[i / 2] |= static_cast<uint64_t>(v.Data()[i]) << (32 * (i % 2));
  return r;
}

bool FitsP256(const TBigIntegerPtr& v) { return v && !v->IsNegative() && v->BitCount() <= 256; }

std::unique_ptr<TScECPointBI> InfinityPoint() {
  return std::make_unique<TScECPointBI>(TBigInteger::Create(), TBigInteger::Create(), TBigInteger::Create());
}

}  // namespace

// Homogeneous (X : Y : Z) in Montgomery form, standing for (X/Z, Y/Z); the neutral element is (0 :
// 1 : 0).
struct TScECCryptographyFp::Projective {
  TFieldLimbs X{}, Y{}, Z{};
};

TBigIntegerPtr TScECCryptographyFp::Reduce(const TBigInteger& v) const { return v.Mod(*FieldP); }

// Needs FieldP, CoefA and CoefB, and also reads BasePoint. It stores a and 3b in Montgomery form
// for AddComplete, whose formulas use 3b.
void TScECCryptographyFp::PrepareField() {
  if (!FieldP || !CoefA || !CoefB) throw EScError(seECCryptographyNotInitialized);
  PrepareOrder();
  FieldP->PrepareBarrett();
  field_.Init(*FieldP);
  TFieldLimbs t{};
  auto a = Reduce(*CoefA);
  field_.ReduceWords(t, a->Data(), a->DataLength());
  field_.ToMont(aMont_, t);
  auto b3 = Reduce(*CoefB->MultiplyInt64(3));
  field_.ReduceWords(t, b3->Data(), b3->DataLength());
  field_.ToMont(b3Mont_, t);
  // The reduced a must equal p - 3, that is -3 modulo p.
  const p256::Limbs minus3 = {p256::kP[0] - 3, p256::kP[1], p256::kP[2], p256::kP[3]};
  const auto& g = *BasePoint;
  // p256_ is set only when p, a, b, n and both base coordinates all equal the P-256 constants,
  // whether the curve came by name or by values.
  p256_ = FitsP256(FieldP) && P256Limbs(*FieldP) == p256::kP && P256Limbs(*a) == minus3 &&
          P256Limbs(*Reduce(*CoefB)) == p256::kB && FitsP256(Order) && P256Limbs(*Order) == p256::kN &&
          FitsP256(g.X) && FitsP256(g.Y) && P256Limbs(*g.X) == p256::kGx && P256Limbs(*g.Y) == p256::kGy;
}

// Widens four limbs to the fixed width, with zeros above them, before conversion.
TBigIntegerPtr TScECCryptographyFp::ToBigInteger(const p256::Limbs& value) const {
  TFieldLimbs wide{};
  std::copy(value.begin(), value.end(), wide.begin());
  return field_.ToBigInteger(wide);
}

bool TScECCryptographyFp::CoordinatesInField(const TScECPointBI& p) const {
  return !p.X->IsNegative() && !p.Y->IsNegative() && p.X->LessThan(*FieldP) && p.Y->LessThan(*FieldP);
}

// Jacobian negation is (X : p - Y : Z); Y = 0 and infinity are left unchanged, so the result never
// equals p.
void TScECCryptographyFp::NegatePoint(TScECPointBI& p) const {
  if (IsZero(p.Y) || IsZero(p.Z)) return;
  p.Y = FieldP->Subtract(*Reduce(*p.Y));
}

// Jacobian (X : Y : Z) stands for (X/Z², Y/Z³). Inputs with equal representation go straight to
// doubling.
void TScECCryptographyFp::AddPoints(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const {
  if (&p1 == &p2 || p1.IsEqual(&p2)) {
    DoublePoint(p1, r);
    return;
  }
  if (IsZero(p1.Z)) {
    r.Assign(p2);
    return;
  }
  if (IsZero(p2.Z)) {
    r.Assign(p1);
    return;
  }
  const TBigInteger& p = *FieldP;
  auto mul = [&](const TBigInteger& a, const TBigInteger& b) { return a.ModMul(b, p); };
  auto sub = [&](const TBigInteger& a, const TBigInteger& b) { return Reduce(*a.Subtract(b)); };
  // m1 = U1, m3 = U2, m2 = S1, m4 = S2: both points brought to the common denominator.
  auto z1sq = mul(*p1.Z, *p1.Z), z2sq = mul(*p2.Z, *p2.Z);
  auto m1 = mul(*p1.X, *z2sq);
  auto m2 = mul(*p1.Y, *mul(*z2sq, *p2.Z));
  auto m3 = mul(*p2.X, *z1sq);
  auto m4 = mul(*p2.Y, *mul(*z1sq, *p1.Z));
  auto m5 = sub(*m1, *m3);
  auto m6 = sub(*m2, *m4);
  // m5 = 0 means the same affine x: with m6 = 0 the points are equal under different Z and are
  // doubled, otherwise P2 = -P1 and the sum is infinity.
  if (m5->BitCount() == 0) {
    if (m6->BitCount() == 0) {
      DoublePoint(p1, r);
    } else {
      r.X = TBigInteger::Create();
      r.Y = TBigInteger::Create();
      r.Z = TBigInteger::Create();
    }
    return;
  }
  // These sums stay unreduced; the ModMul calls below reduce them.
  auto m7 = m1->Add(*m3);
  auto m8 = m2->Add(*m4);
  auto z3 = mul(*mul(*p1.Z, *p2.Z), *m5);
  auto m5sq = mul(*m5, *m5);
  auto m7m5sq = mul(*m7, *m5sq);
  auto x3 = sub(*mul(*m6, *m6), *m7m5sq);
  // X3 = m6² - m7·m5², m9 = m7·m5² - 2X3, and t = 2Y3 = m9·m6 - m8·m5³.
  auto m9 = sub(*m7m5sq, *Reduce(*x3->ShiftLeft(1)));
  auto t = sub(*mul(*m9, *m6), *mul(*m8, *mul(*m5sq, *m5)));
  // Halving modulo p: p is odd, so adding p to an odd t makes it even without changing its class;
  // e.g. p = 7, t = 3 gives 10, halved 5, and 2·5 = 10 ≡ 3.
  if (t->IsOdd()) t = t->Add(p);
  r.X = std::move(x3);
  r.Y = t->ShiftRight(1);
  r.Z = std::move(z3);
}

// Jacobian doubling: M = 3X² + aZ⁴, Z3 = 2YZ, S = 4XY², X3 = M² - 2S, Y3 = M(S - X3) - 8Y⁴. Each
// shift is followed by a reduction so operands stay below p.
void TScECCryptographyFp::DoublePoint(const TScECPointBI& p1, TScECPointBI& r) const {
  if (IsZero(p1.Z)) {
    r.X = TBigInteger::Create();
    r.Y = TBigInteger::Create();
    r.Z = TBigInteger::Create();
    return;
  }
  const TBigInteger& p = *FieldP;
  auto mul = [&](const TBigInteger& a, const TBigInteger& b) { return a.ModMul(b, p); };
  auto sub = [&](const TBigInteger& a, const TBigInteger& b) { return Reduce(*a.Subtract(b)); };
  auto z2 = mul(*p1.Z, *p1.Z);
  auto m1 = Reduce(*mul(*p1.X, *p1.X)->MultiplyInt64(3)->Add(*mul(*Reduce(*CoefA), *mul(*z2, *z2))));
  auto z3 = Reduce(*mul(*p1.Y, *p1.Z)->ShiftLeft(1));
  auto m3 = mul(*p1.Y, *p1.Y);
  auto m2 = Reduce(*mul(*p1.X, *m3)->ShiftLeft(2));
  auto x3 = sub(*mul(*m1, *m1), *Reduce(*m2->ShiftLeft(1)));
  auto m3b = Reduce(*mul(*m3, *m3)->ShiftLeft(3));
  auto y3 = sub(*mul(*m1, *sub(*m2, *x3)), *m3b);
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

// x = X/Z² and y = Y/Z³; Z = 1 returns at once.
void TScECCryptographyFp::ToAffine(TScECPointBI& p) const {
  if (IsZero(p.Z)) throw EScError(sePointInfinitive);
  if (!p.Z->IsNegative() && p.Z->BitCount() == 1) return;
  auto z = p.Z->ModInverse(*FieldP);
  auto z2 = z->ModMul(*z, *FieldP);
  p.X = p.X->ModMul(*z2, *FieldP);
  p.Y = p.Y->ModMul(*z2->ModMul(*z, *FieldP), *FieldP);
  p.Z = TBigInteger::CreateFromInt64(1);
}

bool TScECCryptographyFp::ValidatePoint(const TScECPointBI& p) const {
  if (!p.X || !p.Y) return false;
  // The four-limb check runs only when both coordinates are already below p. Otherwise x and y are
  // reduced and y² is compared with (x² + a)x + b modulo p.
  if (p256_ && CoordinatesInField(p)) return p256::OnCurve(P256Limbs(*p.X), P256Limbs(*p.Y));
  const TBigInteger& m = *FieldP;
  auto x = Reduce(*p.X), y = Reduce(*p.Y);
  auto rhs = Reduce(*x->ModMul(*x, m)->Add(*CoefA)->ModMul(*x, m)->Add(*CoefB));
  return y->ModMul(*y, m)->IsEqual(rhs.get());
}

// Complete addition for prime-order curves with any a (Renes, Costello and Batina 2016,
// algorithm 1): no exception for doubling or the neutral element (0 : 1 : 0).
void TScECCryptographyFp::AddComplete(Projective& r, const Projective& p, const Projective& q) const {
  const TScFixedModulus& f = field_;
  TFieldLimbs t0, t1, t2, t3, t4, t5, x3, y3, z3;
  f.Mul(t0, p.X, q.X);
  f.Mul(t1, p.Y, q.Y);
  f.Mul(t2, p.Z, q.Z);
  f.Add(t3, p.X, p.Y);
  f.Add(t4, q.X, q.Y);
  f.Mul(t3, t3, t4);
  f.Add(t4, t0, t1);
  f.Sub(t3, t3, t4);
  f.Add(t4, p.X, p.Z);
  f.Add(t5, q.X, q.Z);
  f.Mul(t4, t4, t5);
  f.Add(t5, t0, t2);
  f.Sub(t4, t4, t5);
  f.Add(t5, p.Y, p.Z);
  f.Add(x3, q.Y, q.Z);
  f.Mul(t5, t5, x3);
  f.Add(x3, t1, t2);
  f.Sub(t5, t5, x3);
  f.Mul(z3, aMont_, t4);
  f.Mul(x3, b3Mont_, t2);
  f.Add(z3, x3, z3);
  f.Sub(x3, t1, z3);
  f.Add(z3, t1, z3);
  f.Mul(y3, x3, z3);
  f.Add(t1, t0, t0);
  f.Add(t1, t1, t0);
  f.Mul(t2, aMont_, t2);
  f.Mul(t4, b3Mont_, t4);
  f.Add(t1, t1, t2);
  f.Sub(t2, t0, t2);
  f.Mul(t2, aMont_, t2);
  f.Add(t4, t4, t2);
  f.Mul(t0, t1, t4);
  f.Add(y3, y3, t0);
  f.Mul(t0, t5, t4);
  f.Mul(x3, x3, t3);
  f.Sub(x3, x3, t0);
  f.Mul(t0, t3, t1);
  f.Mul(z3, z3, t5);
  f.Add(z3, z3, t0);
  r.X = x3;
  r.Y = y3;
  r.Z = z3;
}

std::unique_ptr<TScECPointBI> TScECCryptographyFp::MultiplySecret(const TScECPointBI& p, const TFieldLimbs& k) const {
  // On P-256, k (below n) fits in four limbs; the base point takes the fixed-base routine and any
  // other point the variable-base one, and false from either means infinity.
  if (p256_) {
    p256::Limbs scalar = {k[0], k[1], k[2], k[3]}, x, y;
    const bool base = p.X->IsEqual(BasePoint->X.get()) && p.Y->IsEqual(BasePoint->Y.get());
    const bool finite = base ? p256::MultiplyBase(x, y, scalar)
                             : p256::MultiplyPoint(x, y, P256Limbs(*p.X), P256Limbs(*p.Y), scalar);
    platform::SecureWipe(scalar.data(), sizeof scalar);
    if (!finite) return InfinityPoint();
    return std::make_unique<TScECPointBI>(ToBigInteger(x), ToBigInteger(y), TBigInteger::CreateFromInt64(1));
  }
  const TScFixedModulus& f = field_;
  // table[j] = j·P, j = 0..15.
  Projective table[16];
  // table[0] is the neutral element (0 : 1 : 0), which complete addition treats like any other
  // point.
  table[0].Y = f.One();
  table[1] = ProjectiveOf(p);
  for (int j = 2; j < 16; ++j) AddComplete(table[j], table[j - 1], table[1]);
  Projective r = table[0], chosen;
  // The window count rounds up: 256 bits give 64 windows, and so do 255. Four-bit windows never
  // cross a 64-bit limb.
  const int windows = (orderField_.Bits() + 3) / 4;
  for (int w = windows - 1; w >= 0; --w) {
    // Four doublings shift r by one window before its digit is added.
    for (int i = 0; i < 4; ++i) AddComplete(r, r, r);
    const uint64_t digit = (k[(4 * w) / 64] >> ((4 * w) % 64)) & 15;
    chosen = table[0];
    // All fifteen entries are read every time, so the memory touched does not depend on the digit;
    // for digit 0, chosen stays the neutral element.
    for (uint64_t j = 1; j < 16; ++j) {
      // All-ones exactly when digit == j.
      uint64_t mask = MaskOf((((digit ^ j) - 1) >> 63) & 1);
      Select(chosen.X, table[j].X, mask);
      Select(chosen.Y, table[j].Y, mask);
      Select(chosen.Z, table[j].Z, mask);
    }
    AddComplete(r, r, chosen);
  }
  auto result = AffineOf(r);
  for (Projective& t : table) platform::SecureWipe(&t, sizeof t);
  platform::SecureWipe(&r, sizeof r);
  platform::SecureWipe(&chosen, sizeof chosen);
  return result;
}

// Coordinates of any length are reduced modulo p word by word, then converted to Montgomery form.
TScECCryptographyFp::Projective TScECCryptographyFp::ProjectiveOf(const TScECPointBI& p) const {
  Projective r;
  TFieldLimbs t{};
  field_.ReduceWords(t, p.X->Data(), p.X->DataLength());
  field_.ToMont(r.X, t);
  field_.ReduceWords(t, p.Y->Data(), p.Y->DataLength());
  field_.ToMont(r.Y, t);
  r.Z = field_.One();
  return r;
}

// Homogeneous, so both coordinates divide by Z once. The arithmetic runs even for Z = 0, and the
// infinity flag is released only afterwards.
std::unique_ptr<TScECPointBI> TScECCryptographyFp::AffineOf(const Projective& r) const {
  const TScFixedModulus& f = field_;
  TFieldLimbs zInv, x, y;
  f.Invert(zInv, r.Z);
  f.Mul(x, r.X, zInv);
  f.Mul(y, r.Y, zInv);
  f.FromMont(x, x);
  f.FromMont(y, y);
  uint64_t infinity = f.IsZeroMask(r.Z);
  ReleaseSecret(x.data(), sizeof x);
  ReleaseSecret(y.data(), sizeof y);
  ReleaseSecret(&infinity, sizeof infinity);
  std::unique_ptr<TScECPointBI> result;
  if (infinity != 0)
    result = std::make_unique<TScECPointBI>(TBigInteger::Create(), TBigInteger::Create(), TBigInteger::Create());
  else
    result = std::make_unique<TScECPointBI>(f.ToBigInteger(x), f.ToBigInteger(y), TBigInteger::CreateFromInt64(1));
  platform::SecureWipe(zInv.data(), sizeof zInv);
  return result;
}

// The width-5 NAF on the fixed-width limbs: odd multiples P .. 15P and their negations, one
// doubling per digit and one addition per non-zero digit (public scalars: the digits steer it).
std::unique_ptr<TScECPointBI> TScECCryptographyFp::MultiplyDigits(const TScECPointBI& p,
                                                                  const std::vector<int>& digits) const {
  // table[j] = (2j + 1)P: table[0] = P, twice = 2P, and each next entry adds 2P.
  Projective table[8], negated[8], twice;
  table[0] = ProjectiveOf(p);
  AddComplete(twice, table[0], table[0]);
  for (int j = 1; j < 8; ++j) AddComplete(table[j], twice, table[j - 1]);
  const TFieldLimbs zero{};
  // negated[j] = -(2j + 1)P, written as (X : 0 - Y : Z).
  for (int j = 0; j < 8; ++j) {
    negated[j] = table[j];
    field_.Sub(negated[j].Y, zero, table[j].Y);
  }
  Projective r;
  r.Y = field_.One();
  // Digits are stored least significant first, so the reverse walk starts at the top: double, then
  // add the entry at index |d|/2 for an odd digit d; e.g. 7 uses table[3] = 7P and -5 uses
  // negated[2]. Zero digits only double.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    AddComplete(r, r, r);
    if (*it > 0) AddComplete(r, r, table[*it / 2]);
    if (*it < 0) AddComplete(r, r, negated[-*it / 2]);
  }
  return AffineOf(r);
}

void TScECCryptographyFp::SignHash(const TBigInteger& e, const TBigInteger& d, IScRandom* random, TBigIntegerPtr& r,
                                   TBigIntegerPtr& s) const {
  if (!p256_) return TScECCryptographyBI::SignHash(e, d, random, r, s);
  // e has at most 256 bits (the hash is cut to n's length); d is reduced modulo n.
  p256::Limbs hash = P256Limbs(e), key{};
  // A key of at most eight 32-bit words fits in four limbs and goes through p256::ScReduceOnce. A
  // longer key is reduced modulo n at fixed width, and its low four limbs are kept.
  if (d.DataLength() <= 8) {
    key = P256Limbs(d);
    p256::ScReduceOnce(key, key);
  } else {
    TFieldLimbs wide{};
    orderField_.ReduceWords(wide, d.Data(), d.DataLength());
    std::copy(wide.begin(), wide.begin() + 4, key.begin());
    platform::SecureWipe(wide.data(), sizeof wide);
  }
  // A fresh nonce is drawn each time p256::Sign returns false, and every nonce is wiped whether or
  // not it was used.
  for (;;) {
    TFieldLimbs k = DrawScalar(random);
    p256::Limbs nonce = {k[0], k[1], k[2], k[3]}, rl, sl;
    const bool signed_ = p256::Sign(rl, sl, hash, key, nonce);
    platform::SecureWipe(k.data(), sizeof k);
    platform::SecureWipe(nonce.data(), sizeof nonce);
    if (!signed_) continue;
    r = ToBigInteger(rl);
    s = ToBigInteger(sl);
    break;
  }
  platform::SecureWipe(key.data(), sizeof key);
}

bool TScECCryptographyFp::VerifyHash(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s,
                                     const TScECPointBI& q) const {
  // The dedicated path needs q's coordinates below p, because P256Limbs keeps only 256 bits; other
  // curves and other points use the shared verification.
  if (!p256_ || !CoordinatesInField(q)) return TScECCryptographyBI::VerifyHash(e, r, s, q);
  return p256::Verify(P256Limbs(e), P256Limbs(r), P256Limbs(s), P256Limbs(*q.X), P256Limbs(*q.Y));
}

// Registers the class under the Fp id; FiniPrimeFieldCurves removes it by registering null.
void InitPrimeFieldCurves() {
  RegisterECCryptographyClass(TScECClassId::Fp, &TScECCryptographyClassOf<TScECCryptographyFp>::Instance());
}

void FiniPrimeFieldCurves() { RegisterECCryptographyClass(TScECClassId::Fp, nullptr); }

}  // namespace zbx::secure
