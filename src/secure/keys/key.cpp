// The key object: its groups, filling and completing them, generation on a named curve, copying,
// clearing and equality.
#include "secure/keys/key.h"

#include <mutex>

#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_f2m.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key_der_import.h"
#include "secure/keys/rsa_key_check.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {
namespace {

// Deep copy through CreateCopy; a null pointer stays null, so absent group members stay absent.
TBigIntegerPtr Copy(const TBigIntegerPtr& value) { return value ? TBigInteger::CreateCopy(*value) : nullptr; }

// Two absent values count as equal, and one absent with one present as different; otherwise
// IsEqual decides.
bool SameValue(const TBigIntegerPtr& a, const TBigIntegerPtr& b) {
  if (!a || !b) return !a && !b;
  return a->IsEqual(b.get());
}

// A new curve object of the class of source, assigned from it.
std::unique_ptr<TScCustomECCryptography> CopyCurve(const TScCustomECCryptography& source) {
  std::unique_ptr<TScCustomECCryptography> copy;
  // Only these three curve classes are copied; any other class raises seInternalError before
  // Assign runs.
  if (dynamic_cast<const TScECCryptographyX25519*>(&source))
    copy = TScECCryptographyClassOf<TScECCryptographyX25519>::Instance().Create();
  else if (dynamic_cast<const TScECCryptographyF2m*>(&source))
    copy = TScECCryptographyClassOf<TScECCryptographyF2m>::Instance().Create();
  else if (dynamic_cast<const TScECCryptographyFp*>(&source))
    copy = TScECCryptographyClassOf<TScECCryptographyFp>::Instance().Create();
  else
    throw EScError(seInternalError);
  copy->Assign(&source);
  return copy;
}

// Unlike SameValue, a missing private key on either side gives false, and both must have the same
// representation, a big integer or a 32-byte field.
bool SamePrivateKey(const TPersistent* a, const TPersistent* b) {
  if (!a || !b) return false;
  if (auto* x = dynamic_cast<const TBigInteger*>(a)) {
    auto* y = dynamic_cast<const TBigInteger*>(b);
    return y != nullptr && x->IsEqual(y);
  }
  if (auto* x = dynamic_cast<const T32BytesField*>(a)) {
    auto* y = dynamic_cast<const T32BytesField*>(b);
    return y != nullptr && x->IsEqual(y);
  }
  return false;
}

// Being noreturn, it can end the switches of GetIsPrivate, GetBitCount and GetKeySize, which
// return nothing after it.
[[noreturn]] void InvalidAlgorithm(const char* method, TScPublicKeyAlgorithm algorithm) {
  throw Exception("Internal error in " + std::string(method) + ".\r\nInvalid FAlgorithm: " +
                  std::to_string(static_cast<int>(algorithm)));
}

}  // namespace

const TClassInfo TScKey::ClassInfo{"TScKey", &TScStorageItem::ClassInfo};

TScKey::TScKey(TScStorageList* list) : TScStorageItem(list) {}

TScKey::~TScKey() {
  InternalClear();
}

const TScStorageItemClass& TScKey::GetClass() const { return TScStorageItemClassOf<TScKey>::Instance(); }

// Drops only the three groups and the cached RSA operations; algorithm_, the EC name and the PSS
// and OAEP parameters remain. The cached operation is reset under its own lock, taken inside the
// key's lock.
void TScKey::InternalClear() {
  std::lock_guard guard(GetLock());
  // Big integers wipe their words when freed; so does the 32-byte private key.
  dsa_ = TScDSAKeyData{};
  rsa_ = TScRSAKeyData{};
  {
    std::lock_guard operationGuard(rsaOperationLock_);
    rsaOperation_.reset();
  }
  ec_.PrivateKey.reset();
  ec_.PublicPoint.reset();
  ec_.ECCryptography.reset();
}

void TScKey::InternalAssign(const TScStorageItem& source) {
  // A source of another class raises seInvalidObjectClass before anything is cleared.
  const auto* key = dynamic_cast<const TScKey*>(&source);
  if (key == nullptr) throw EScError::CreateFmt(seInvalidObjectClass, {"TScKey", source.ClassName()});
  InternalClear();
  algorithm_ = key->algorithm_.load();
  // Only the group of the source's algorithm is copied; the other two stay empty after
  // InternalClear.
  switch (algorithm_) {
    case pkDSA:
      dsa_ = {Copy(key->dsa_.X), Copy(key->dsa_.G), Copy(key->dsa_.P), Copy(key->dsa_.Q), Copy(key->dsa_.Y)};
      break;
    case pkRSA:
      rsa_ = {Copy(key->rsa_.D),  Copy(key->rsa_.P),  Copy(key->rsa_.Q), Copy(key->rsa_.U),
              Copy(key->rsa_.DP), Copy(key->rsa_.DQ), Copy(key->rsa_.E), Copy(key->rsa_.N)};
      break;
    case pkEC:
      ec_.ECName = key->ec_.ECName;
      // A source without a curve object gives an EC key that holds only its curve name.
      if (key->ec_.ECCryptography) {
        ec_.ECCryptography = CopyCurve(*key->ec_.ECCryptography);
        if (key->ec_.PublicPoint) {
          // Point and private-key objects come from the copied curve's own factories, so their
          // types match the new curve object; they then take the source's values.
          ec_.PublicPoint = ec_.ECCryptography->GetPointClass()();
          ec_.PublicPoint->Assign(*key->ec_.PublicPoint);
        }
        if (key->ec_.PrivateKey) {
          ec_.PrivateKey = ec_.ECCryptography->GetPrivateKeyClass()();
          ec_.PrivateKey->Assign(*key->ec_.PrivateKey);
        }
      }
      break;
  }
  // Readiness follows the source, so taking an unready key leaves this one unready.
  SetLoaded(key->GetReady());
}

void TScKey::TakeContent(const TScKey& source) {
  // Taking from itself does nothing. scoped_lock takes both locks together, so two threads taking
  // from each other do not deadlock.
  if (&source == this) return;
  std::scoped_lock guard(GetLock(), source.GetLock());
  InternalAssign(source);
}

void TScKey::ImportWhole(const std::function<void(TScKey& fresh)>& read) {
  // What does not read leaves this key as it was.
  TScKey fresh(nullptr);
  // Everything is read into fresh. A throw from read, from CheckNotBroken (fresh not ready) or
  // from a refusing dependant leaves this key untouched.
  read(fresh);
  fresh.CheckNotBroken();
  CheckDependents(fresh);
  TakeContent(fresh);
}

void TScKey::Assign(const TScStorageItem& source) {
  // Dependants are asked only about a different key that is ready; a non-key or unready source
  // goes straight to the base Assign.
  if (const auto* key = dynamic_cast<const TScKey*>(&source); key != nullptr && key != this && key->GetReady())
    CheckDependents(*key);
  TScStorageItem::Assign(source);
}

void TScKey::CheckDependents(const TScKey& content) const {
  // The dependants are copied under the lock and asked after it is released, so their checks run
  // without this key's lock held.
  std::vector<TScStorageItem*> dependants;
  {
    std::lock_guard guard(GetLock());
    dependants = dependants_;
  }
  for (TScStorageItem* item : dependants)
    if (auto* certificate = dynamic_cast<IScKeyDependent*>(item)) certificate->CheckKeyContent(content);
}

void TScKey::AddDependent(TScStorageItem* item) {
  if (item == nullptr) return;
  // Items are filtered by class name, and adding the same item twice stores it twice.
  if (!InheritsFromClassName(item, "TScUser") && !InheritsFromClassName(item, "TScCertificate")) return;
  std::lock_guard guard(GetLock());
  dependants_.push_back(item);
}

void TScKey::SetOwnerList(TScStorageList* list) {
  // Only a move to a different, non-null list is checked; a null list or the same list skips the
  // check.
  if (list != nullptr && list != GetOwnerList()) {
    std::lock_guard guard(GetLock());
    for (TScStorageItem* item : dependants_)
      if (InheritsFromClassName(item, "TScCertificate")) throw EScError(seCertStorageCannotBeChanged);
  }
  TScStorageItem::SetOwnerList(list);
}

void TScKey::SaveToStorage() {
  // The key's own save comes first; dependants are then handled from a copy of the list taken
  // under the lock.
  TScStorageItem::SaveToStorage();
  std::vector<TScStorageItem*> dependants;
  {
    std::lock_guard guard(GetLock());
    dependants = dependants_;
  }
  for (TScStorageItem* item : dependants) {
    if (InheritsFromClassName(item, "TScUser")) {
      item->SaveToStorage();
    } else if (auto* certificate = dynamic_cast<IScKeyDependent*>(item)) {
      certificate->KeySaved(*this);
    }
  }
}

void TScKey::GenerateEC(TScECName name, IScRandom* random) {
  // The pair is generated into the fresh key's EC group, so a throw from naming the curve or
  // generating it goes through ReplaceData's clearing path.
  ReplaceData(pkEC, [&](TScKey& fresh) {
    fresh.ec_.ECName = name;
    fresh.ec_.ECCryptography = CreateNamedECCryptography(name);
    fresh.ec_.ECCryptography->GenerateKeyPair(fresh.ec_, random);
  });
}

void TScKey::ReplaceData(TScPublicKeyAlgorithm algorithm, const std::function<void(TScKey& fresh)>& fill) {
  TScKey fresh(nullptr);
  fresh.algorithm_ = algorithm;
  try {
    fill(fresh);
  } catch (...) {
    std::lock_guard guard(GetLock());
    SetReady(false);
    InternalClear();
    // algorithm_ keeps the requested algorithm even though the groups are now empty.
    algorithm_ = algorithm;
    throw;
  }
  // fresh becomes loaded only after fill succeeds, so the dependants are asked about a ready key.
  fresh.SetLoaded(true);
  CheckDependents(fresh);
  TakeContent(fresh);
  SaveToStorage();
}

void TScKey::SetRSAData(TScRSAKeyData data) {
  ReplaceData(pkRSA, [&](TScKey& fresh) {
    TScRSAKeyData& rsa = fresh.rsa_;
    rsa = std::move(data);
    // A public key keeps no CRT exponents: DP and DQ from the source are dropped when D is absent.
    if (!rsa.D) {
      rsa.DP.reset();
      rsa.DQ.reset();
    }
    // N and E are always required. A private key also needs P, Q and U, while DP and DQ may be
    // missing because CompleteRSAKey recomputes them.
    if (!rsa.N || !rsa.E || (rsa.D && (!rsa.P || !rsa.Q || !rsa.U))) throw EScError(seBrokenKey);
    CheckRSAKeyLimits(rsa);
    if (rsa.D) fresh.CompleteRSAKey();
  });
}

void TScKey::SetDSAData(TScDSAKeyData data) {
  ReplaceData(pkDSA, [&](TScKey& fresh) {
    TScDSAKeyData& dsa = fresh.dsa_;
    dsa = std::move(data);
    if (!dsa.P || !dsa.Q || !dsa.G || (!dsa.Y && !dsa.X)) throw EScError(seBrokenKey);
    CheckDSAKeyLimits(dsa);
    if (!dsa.Y) {
      fresh.ComputeDSAPublicValue();
    } else if (dsa.X && !dsa.G->ModPow(*dsa.X, *dsa.P)->IsEqual(dsa.Y.get())) {
      throw EScError(seBrokenKey);  // Y is not G^X: another key's public value
    }
  });
}

void TScKey::SetECData(TScKeyECData data) {
  ReplaceData(pkEC, [&](TScKey& fresh) {
    TScKeyECData& ec = fresh.ec_;
    ec.ECName = data.ECName;
    ec.ECCryptography = std::move(data.ECCryptography);
    ec.PublicPoint = std::move(data.PublicPoint);
    ec.PrivateKey = std::move(data.PrivateKey);
    if (!ec.ECCryptography || !ec.PublicPoint || IsPointAtInfinity(*ec.PublicPoint)) throw EScError(seBrokenKey);
    // A public-only key's point is never checked against a private value.
    if (ec.PrivateKey) CheckECPublicPoint(ec);
  });
}

void TScKey::CheckNotBroken() const {
  if (!GetReady()) throw EScError(seBrokenKey);
}

void TScKey::CompleteRSAKey() {
  std::lock_guard guard(GetLock());
  // DP and DQ may still be null here; only these five are required.
  if (!rsa_.D || !rsa_.P || !rsa_.Q || !rsa_.U || !rsa_.E) throw EScError(seBrokenKey);
  // U is first tried as the inverse in the order P, Q. If it fits only in the order Q, P, the
  // primes and their CRT exponents are swapped together, so DP stays paired with P.
  if (!RSACoefficientFits(*rsa_.U, *rsa_.P, *rsa_.Q)) {
    if (!RSACoefficientFits(*rsa_.U, *rsa_.Q, *rsa_.P)) throw EScError(seBrokenKey);
    std::swap(rsa_.P, rsa_.Q);
    std::swap(rsa_.DP, rsa_.DQ);
  }
  TWordArray dp, dq;
  // Existing DP and DQ are passed in for comparison, and the recomputed exponents come back in dp
  // and dq. Both checks run before either result is used.
  const bool pFits = RSAPrimeExponentFits(*rsa_.D, *rsa_.E, *rsa_.P, rsa_.DP.get(), dp);
  const bool qFits = RSAPrimeExponentFits(*rsa_.D, *rsa_.E, *rsa_.Q, rsa_.DQ.get(), dq);
  if (!pFits || !qFits) throw EScError(seBrokenKey);
  // Each word becomes 4 bytes, so a 16-word exponent passes through a 64-byte buffer that is wiped
  // when valueOf returns.
  auto valueOf = [](const TWordArray& words) {
    std::vector<uint8_t> bytes = TBigInteger::BytesOfWords(words, 4 * words.size());
    platform::SecureWipeOnExit wipe{bytes};
    return TBigInteger::CreateFromBytes(bytes);
  };
  rsa_.DP = valueOf(dp);
  rsa_.DQ = valueOf(dq);
}

void TScKey::ComputeDSAPublicValue() {
  std::lock_guard guard(GetLock());
  if (!dsa_.X || !dsa_.G || !dsa_.P) throw EScError(seBrokenKey);
  dsa_.Y = dsa_.G->ModPow(*dsa_.X, *dsa_.P);
}

bool TScKey::GetIsPrivate() const {
  std::lock_guard guard(GetLock());
  // A key that is not ready reports no private part rather than raising.
  if (!GetReady()) return false;
  switch (algorithm_) {
    case pkDSA:
      return dsa_.X != nullptr;
    case pkRSA:
      // A private RSA key must be completed: D without all of P, Q, U, DP and DQ raises
      // seInternalError.
      if (rsa_.D && !(rsa_.P && rsa_.Q && rsa_.U && rsa_.DP && rsa_.DQ)) throw EScError(seInternalError);
      return rsa_.D != nullptr;
    case pkEC:
      return ec_.PrivateKey != nullptr;
  }
  // Reached only for an algorithm value outside the three cases.
  InvalidAlgorithm("TScKey.GetIsPrivate", algorithm_);
}

int32_t TScKey::GetBitCount() const {
  std::lock_guard guard(GetLock());
  // A key that is not ready gives 0; EC keys report the curve's bit length, the others that of P
  // or N.
  if (!GetReady()) return 0;
  switch (algorithm_) {
    case pkDSA:
      return dsa_.P->BitCount();
    case pkRSA:
      return rsa_.N->BitCount();
    case pkEC:
      return ec_.ECCryptography->GetBitLength();
  }
  InvalidAlgorithm("TScKey.GetBitCount", algorithm_);
}

int32_t TScKey::GetKeySize() const {
  std::lock_guard guard(GetLock());
  if (!GetReady()) return 0;
  switch (algorithm_) {
    case pkDSA:
      // Rounds up to whole bytes: a 2047-bit P gives (2047 + 7) / 8 = 256, and a 2049-bit one
      // gives 257.
      return (dsa_.P->BitCount() + 7) / 8;
    case pkRSA:
      return (rsa_.N->BitCount() + 7) / 8;
    case pkEC:
      return ec_.ECCryptography->Size;
  }
  InvalidAlgorithm("TScKey.GetKeySize", algorithm_);
}

TScKeyProfile TScKey::GetProfile() const {
  std::lock_guard guard(GetLock());
  TScKeyProfile profile;
  profile.Ready = GetReady();
  profile.Algorithm = algorithm_;
  if (!profile.Ready) return profile;
  profile.IsPrivate = GetIsPrivate();
  profile.KeySize = GetKeySize();
  profile.BitCount = GetBitCount();
  if (algorithm_ == pkEC) {
    profile.ECName = ec_.ECName;
    // Set only for an X25519-class curve, as Ed25519 in that mode and X25519 otherwise; other
    // curves keep None.
    if (const auto* curve = dynamic_cast<const TScECCryptographyX25519*>(ec_.ECCryptography.get()))
      profile.Curve25519 = curve->Mode == TScECCryptographyX25519::kModeEd25519 ? TScKeyProfile::TCurve25519::Ed25519
                                                                                : TScKeyProfile::TCurve25519::X25519;
  }
  return profile;
}

bool TScKey::IsEqual(const TScStorageItem* item) const {
  const auto* other = dynamic_cast<const TScKey*>(item);
  if (other == nullptr) return false;
  // CheckReady runs on both keys before the self test, so even comparing a key with itself goes
  // through it.
  const_cast<TScKey*>(this)->CheckReady();
  const_cast<TScKey*>(other)->CheckReady();
  if (other == this) return true;
  std::scoped_lock guard(GetLock(), other->GetLock());
  if (algorithm_ != other->algorithm_) return false;
  // Private values are compared only when both keys are private, so a public key equals the
  // private key with the same public values.
  const bool both = GetIsPrivate() && other->GetIsPrivate();
  switch (algorithm_) {
    case pkDSA:
      return SameValue(dsa_.G, other->dsa_.G) && SameValue(dsa_.P, other->dsa_.P) && SameValue(dsa_.Q, other->dsa_.Q) &&
             SameValue(dsa_.Y, other->dsa_.Y) && (!both || SameValue(dsa_.X, other->dsa_.X));
    case pkRSA:
      // DP and DQ are left out; CompleteRSAKey derives them from D.
      return SameValue(rsa_.E, other->rsa_.E) && SameValue(rsa_.N, other->rsa_.N) &&
             (!both || (SameValue(rsa_.D, other->rsa_.D) && SameValue(rsa_.P, other->rsa_.P) &&
                        SameValue(rsa_.Q, other->rsa_.Q) && SameValue(rsa_.U, other->rsa_.U)));
    case pkEC:
      // An EC key without a curve object or public point equals no other key; the self case
      // returned earlier.
      if (!ec_.ECCryptography || !ec_.PublicPoint || !other->ec_.ECCryptography || !other->ec_.PublicPoint) return false;
      if (!ec_.ECCryptography->IsEqual(other->ec_.ECCryptography.get())) return false;
      if (!ec_.PublicPoint->IsEqual(other->ec_.PublicPoint.get())) return false;
      return !both || SamePrivateKey(ec_.PrivateKey.get(), other->ec_.PrivateKey.get());
  }
  return false;
}

// Registers TScKey for the Key kind; FiniKeyClass sets the entry back to null.
void InitKeyClass() { SetStorageItemClass(TScStorageItemKind::Key, &TScStorageItemClassOf<TScKey>::Instance()); }

void FiniKeyClass() { SetStorageItemClass(TScStorageItemKind::Key, nullptr); }

}  // namespace zbx::secure
