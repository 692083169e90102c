// TScECCryptographyF2m: binary-field point arithmetic on TBigInteger points and the masked
// x-only Montgomery ladder for secret scalars.
#include "secure/base/ec_cryptography_f2m.h"

#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {
namespace {

// A null pointer or a zero value both count as zero; applied to Z, this is how every method here
// recognises the point at infinity.
bool IsZero(const TBigIntegerPtr& v) { return v == nullptr || v->BitCount() == 0; }
// True only for the value 1: non-negative with exactly one significant bit.
bool IsOne(const TBigIntegerPtr& v) { return v != nullptr && !v->IsNegative() && v->BitCount() == 1; }

// The point at infinity is written as X = Y = Z = 0, though callers test only Z.
void SetInfinity(TScECPointBI& r) {
  r.X = TBigInteger::Create();
  r.Y = TBigInteger::Create();
  r.Z = TBigInteger::Create();
}

// r := a if the mask is all ones, else b.
void Choose(TFieldLimbs& r, uint64_t mask, const TFieldLimbs& a, const TFieldLimbs& b) {
  // Branch-free select: with the mask all ones each limb comes from a, and with the mask zero each
  // comes from b, so the choice does not show in timing.
  for (int i = 0; i < kECMaxLimbs; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

}  // namespace

// Polynomial product reduced modulo the field polynomial FieldP; Sq is the squaring counterpart.
TBigIntegerPtr TScECCryptographyF2m::Mul(const TBigInteger& a, const TBigInteger& b) const {
  return TBigInteger::GF2mMultiply(a, b, FieldP.get());
}

TBigIntegerPtr TScECCryptographyF2m::Sq(const TBigInteger& a) const { return TBigInteger::GF2mSquare(a, FieldP.get()); }

// Needs FieldP, CoefA and CoefB. It fills n's arithmetic, the reduction data of FieldP, the
// fixed-width field used by the ladder, ABits, and b in limb form for the ladder's doubling.
void TScECCryptographyF2m::PrepareField() {
  if (!FieldP || !CoefA || !CoefB) throw EScError(seECCryptographyNotInitialized);
  PrepareOrder();
  FieldP->PreparePolynomial();
  field_.Init(*FieldP);
  // ABits picks the formulas: 0 or 1 sends AddPoints and DoublePoint to López–Dahab coordinates,
  // and any larger a sends them to affine additions with one field division each.
  ABits = CoefA->BitCount();
  b_ = field_.LimbsOf(*CoefB);
}

// A coordinate passes when it is non-negative and its BitCount is at most field_.Degree().
bool TScECCryptographyF2m::CoordinatesInField(const TScECPointBI& p) const {
  return !p.X->IsNegative() && !p.Y->IsNegative() && p.X->BitCount() <= field_.Degree() &&
         p.Y->BitCount() <= field_.Degree();
}

// On this curve -(x, y) = (x, x + y), which holds only in affine form, so a projective point is
// made affine first; infinity is its own negation.
void TScECCryptographyF2m::NegatePoint(TScECPointBI& p) const {
  if (IsZero(p.Z)) return;
  if (!IsOne(p.Z)) ToAffine(p);
  p.Y = p.Y->Xor(*p.X);
}

void TScECCryptographyF2m::AddAffine(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const {
  if (IsZero(p1.Z)) {
    r.Assign(p2);
    return;
  }
  if (IsZero(p2.Z)) {
    r.Assign(p1);
    return;
  }
  const TBigInteger* f = FieldP.get();
  TBigIntegerPtr lambda, x3;
  // Equal x means P2 is P1 or -P1, the only two points with that x.
  if (p1.X->IsEqual(p2.X.get())) {
    // P2 = -P1 gives infinity, and so does doubling a point with x = 0, which has order 2.
    if (!p1.Y->IsEqual(p2.Y.get()) || IsZero(p2.X)) {
      SetInfinity(r);
      return;
    }
    // Doubling: λ = x + y/x, x3 = λ² + λ + a, y3 = x² + (λ + 1)x3.
    lambda = p1.X->Xor(*TBigInteger::GF2mDivide(*p1.Y, *p1.X, f));
    x3 = Sq(*lambda)->Xor(*lambda)->Xor(*CoefA);
    auto one = TBigInteger::CreateFromInt64(1);
    auto y3 = Sq(*p1.X)->Xor(*Mul(*lambda->Xor(*one), *x3));
    r.X = std::move(x3);
    r.Y = std::move(y3);
  } else {
    // Distinct x: λ = (y1 + y2)/(x1 + x2), x3 = λ² + λ + x1 + x2 + a, y3 = λ(x1 + x3) + x3 + y1.
    lambda = TBigInteger::GF2mDivide(*p1.Y->Xor(*p2.Y), *p1.X->Xor(*p2.X), f);
    x3 = Sq(*lambda)->Xor(*lambda)->Xor(*p1.X)->Xor(*p2.X)->Xor(*CoefA);
    auto y3 = Mul(*lambda, *p1.X->Xor(*x3))->Xor(*x3)->Xor(*p1.Y);
    r.X = std::move(x3);
    r.Y = std::move(y3);
  }
  r.Z = TBigInteger::CreateFromInt64(1);
}

void TScECCryptographyF2m::AddPoints(const TScECPointBI& p1, const TScECPointBI& p2, TScECPointBI& r) const {
  if (ABits > 1) {
    AddAffine(p1, p2, r);
    return;
  }
  // López–Dahab mixed addition: P2 affine.
  if (!IsZero(p2.Z) && !IsOne(p2.Z)) throw EScError(seInvalidInputArgs);
  if (IsZero(p1.Z)) {
    r.Assign(p2);
    return;
  }
  if (IsZero(p2.Z)) {
    r.Assign(p1);
    return;
  }
  // a = Y1 + y2·Z1² and b = X1 + x2·Z1; both are zero exactly when P2 has P1's affine x and y.
  auto z1sq = Sq(*p1.Z);
  auto a = p1.Y->Xor(*Mul(*p2.Y, *z1sq));
  auto b = p1.X->Xor(*Mul(*p2.X, *p1.Z));
  // b = 0 means the same x: with a = 0 the points are equal and P2 is doubled, otherwise P2 = -P1
  // and the sum is infinity.
  if (b->BitCount() == 0) {
    if (a->BitCount() == 0) {
      TScECPointBI copy;
      copy.Assign(p2);
      DoublePoint(copy, r);
    } else {
      SetInfinity(r);
    }
    return;
  }
  auto c = Mul(*p1.Z, *b);
  auto z3 = Sq(*c);
  auto e = Mul(*a, *c);
  // The Z1² term of D appears only for a = 1; for a = 0 it drops out and D = b²·C.
  auto d = Mul(*Sq(*b), *(ABits == 1 ? c->Xor(*z1sq) : TBigInteger::CreateCopy(*c)));
  auto x3 = Sq(*a)->Xor(*d)->Xor(*e);
  auto f = x3->Xor(*Mul(*p2.X, *z3));
  auto g = Mul(*p2.X->Xor(*p2.Y), *Sq(*z3));
  auto y3 = Mul(*e->Xor(*z3), *f)->Xor(*g);
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

void TScECCryptographyF2m::DoublePoint(const TScECPointBI& p, TScECPointBI& r) const {
  if (ABits > 1) {
    TScECPointBI copy;
    copy.Assign(p);
    AddAffine(copy, copy, r);
    return;
  }
  if (IsZero(p.Z)) {
    SetInfinity(r);
    return;
  }
  // López–Dahab doubling: Z3 = X1²Z1², X3 = X1⁴ + bZ1⁴, Y3 = bZ1⁴·Z3 + X3(aZ3 + Y1² + bZ1⁴).
  auto x1sq = Sq(*p.X), z1sq = Sq(*p.Z);
  auto z3 = Mul(*x1sq, *z1sq);
  auto bz4 = Mul(*CoefB, *Sq(*z1sq));
  auto x3 = Sq(*x1sq)->Xor(*bz4);
  auto inner = Sq(*p.Y)->Xor(*bz4);
  // a·Z3 is Z3 for a = 1 and vanishes for a = 0, the only two cases that reach this line.
  if (ABits == 1) inner = inner->Xor(*z3);
  auto y3 = Mul(*bz4, *z3)->Xor(*Mul(*x3, *inner));
  r.X = std::move(x3);
  r.Y = std::move(y3);
  r.Z = std::move(z3);
}

// x = X/Z and y = Y/Z², with a single field inversion.
void TScECCryptographyF2m::ToAffine(TScECPointBI& p) const {
  if (IsZero(p.Z)) throw EScError(sePointInfinitive);
  if (IsOne(p.Z)) return;
  auto z = TBigInteger::GF2mInverse(*p.Z, FieldP.get());
  p.X = Mul(*p.X, *z);
  p.Y = Mul(*p.Y, *Sq(*z));
  p.Z = TBigInteger::CreateFromInt64(1);
}

bool TScECCryptographyF2m::ValidatePoint(const TScECPointBI& p) const {
  if (!p.X || !p.Y || p.X->IsNegative() || p.Y->IsNegative()) return false;
  // Both coordinates are reduced, then ((x + a)x + y)x + b + y² is evaluated; this equals y² + xy
  // + x³ + ax² + b, which is zero only on the curve.
  auto x = TBigInteger::GF2mReduce(*p.X, FieldP.get()), y = TBigInteger::GF2mReduce(*p.Y, FieldP.get());
  auto lhs = Mul(*Mul(*x->Xor(*CoefA), *x)->Xor(*y), *x)->Xor(*CoefB)->Xor(*Sq(*y));
  return lhs->BitCount() == 0;
}

// The x-only ladder keeps (A, B) = (jP, (j+1)P) as (X : Z) pairs, swapped in and out by the scalar's
// bits under a mask; y comes back from x(P), y(P) and the pair (López and Dahab 1999).
std::unique_ptr<TScECPointBI> TScECCryptographyF2m::MultiplySecret(const TScECPointBI& p, const TFieldLimbs& k) const {
  const TScFixedBinaryField& f = field_;
  // x = 0 is refused because the y recovery below divides by x.
  if (IsZero(p.X)) throw EScError(seInvalidInputArgs);  // the point of order 2
  const TFieldLimbs x = f.LimbsOf(*p.X), y = f.LimbsOf(*p.Y);
  // Start: A = (1 : 0), the point at infinity, and B = (x : 1) = P.
  TFieldLimbs xa{}, za{}, xb = x, zb{}, t1, t2;
  xa[0] = 1;
  zb[0] = 1;
  for (int bit = orderField_.Bits() - 1; bit >= 0; --bit) {
    // swap is all ones when the bit is 1. Swap, step, swap back: a 0 bit turns (jP, (j+1)P) into
    // (2jP, (2j+1)P), and a 1 bit turns it into ((2j+1)P, (2j+2)P), using the same operations.
    const uint64_t swap = MaskOf((k[bit / 64] >> (bit % 64)) & 1);
    for (int i = 0; i < kECMaxLimbs; ++i) {
      uint64_t d = (xa[i] ^ xb[i]) & swap;
      xa[i] ^= d;
      xb[i] ^= d;
      d = (za[i] ^ zb[i]) & swap;
      za[i] ^= d;
      zb[i] ^= d;
    }
    // B := A + B (difference P): Z = (XA ZB + XB ZA)^2, X = x Z + XA ZB XB ZA.
    f.Mul(t1, xa, zb);
    f.Mul(t2, xb, za);
    f.Add(zb, t1, t2);
    f.Square(zb, zb);
    f.Mul(t1, t1, t2);
    f.Mul(xb, x, zb);
    f.Add(xb, xb, t1);
    // A := 2A: X = X^4 + b Z^4, Z = X^2 Z^2.
    f.Square(t1, xa);
    f.Square(t2, za);
    f.Mul(za, t1, t2);
    f.Square(t1, t1);
    f.Square(t2, t2);
    f.Mul(t2, b_, t2);
    f.Add(xa, t1, t2);
    for (int i = 0; i < kECMaxLimbs; ++i) {
      uint64_t d = (xa[i] ^ xb[i]) & swap;
      xa[i] ^= d;
      xb[i] ^= d;
      d = (za[i] ^ zb[i]) & swap;
      za[i] ^= d;
      zb[i] ^= d;
    }
  }
  // kP = (XA/ZA, y_k) with t = x ZA ZB:
  // y_k = (x + x_k) [(XA + x ZA)(XB + x ZB) + (x^2 + y) ZA ZB] / t + y.
  TFieldLimbs t, inv, xk, yk, s1, s2;
  // When ZA = 0 the result is infinity and these values go unused; when ZB = 0 the Choose below
  // replaces them.
  f.Mul(t, za, zb);
  f.Mul(t, t, x);
  f.Invert(inv, t);
  f.Mul(xk, xa, zb);
  f.Mul(xk, xk, x);
  f.Mul(xk, xk, inv);
  f.Mul(s1, x, za);
  f.Add(s1, s1, xa);
  f.Mul(s2, x, zb);
  f.Add(s2, s2, xb);
  f.Mul(s1, s1, s2);
  f.Square(s2, x);
  f.Add(s2, s2, y);
  TFieldLimbs zz;
  f.Mul(zz, za, zb);
  f.Mul(s2, s2, zz);
  f.Add(s1, s1, s2);
  f.Add(yk, x, xk);
  f.Mul(yk, yk, s1);
  f.Mul(yk, yk, inv);
  f.Add(yk, yk, y);
  // (k + 1)P at infinity: kP = -P = (x, x + y).
  const uint64_t nextInfinite = f.IsZeroMask(zb);
  TFieldLimbs negY;
  f.Add(negY, x, y);
  Choose(xk, nextInfinite, x, xk);
  Choose(yk, nextInfinite, negY, yk);
  uint64_t infinity = f.IsZeroMask(za);
  // Only the final coordinates and the infinity flag are released as public; the ladder state is
  // wiped below.
  ReleaseSecret(xk.data(), sizeof xk);
  ReleaseSecret(yk.data(), sizeof yk);
  ReleaseSecret(&infinity, sizeof infinity);
  std::unique_ptr<TScECPointBI> result;
  if (infinity != 0)
    result = std::make_unique<TScECPointBI>(TBigInteger::Create(), TBigInteger::Create(), TBigInteger::Create());
  else
    result = std::make_unique<TScECPointBI>(f.ToBigInteger(xk), f.ToBigInteger(yk), TBigInteger::CreateFromInt64(1));
  for (TFieldLimbs* secret : {&xa, &za, &xb, &zb, &t1, &t2, &t, &inv, &s1, &s2, &zz})
    platform::SecureWipe(secret->data(), sizeof *secret);
  return result;
}

// Registers the class under the F2m id; FiniBinaryFieldCurves removes it by registering null.
void InitBinaryFieldCurves() {
  RegisterECCryptographyClass(TScECClassId::F2m, &TScECCryptographyClassOf<TScECCryptographyF2m>::Instance());
}

void FiniBinaryFieldCurves() { RegisterECCryptographyClass(TScECClassId::F2m, nullptr); }

}  // namespace zbx::secure
