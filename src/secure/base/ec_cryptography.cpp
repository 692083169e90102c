// The code of ec_cryptography.h: what every elliptic curve shares. Used by curve_catalogue.cpp.
#include "secure/base/ec_cryptography.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "foundation/errors.h"
#include "platform/secure_wipe.h"
#include "secure/base/curve_catalogue.h"

namespace zbx::secure {
namespace {

// The first 32 bytes when there are at least 32; otherwise nothing.
void CopyFirst32(uint8_t (&value)[32], std::span<const uint8_t> bytes) {
  // Shorter input leaves the array untouched, so callers keep the zero bytes from the member
  // initializer; longer input contributes only its first 32 bytes.
  if (bytes.size() >= 32) std::memcpy(value, bytes.data(), 32);
}

// Null stays null, so a missing coordinate stays missing in the copy.
TBigIntegerPtr CopyOrNull(const TBigIntegerPtr& value) {
  return value ? TBigInteger::CreateCopy(*value) : nullptr;
}

// Each coordinate the receiver has equals the other's.
bool SameCoordinate(const TBigIntegerPtr& mine, const TBigIntegerPtr& theirs) {
  // A coordinate the receiver lacks counts as matching, so the test is one-sided: a point holding
  // only X equals any point with that X.
  return !mine || mine->IsEqual(theirs.get());
}

}  // namespace

void TScECPointBI::Assign(const TPersistent& source) {
  auto* point = dynamic_cast<const TScECPointBI*>(&source);
  if (point == nullptr) AssignError(&source);
  // Assigning a point to itself returns without replacing anything.
  if (point == this) return;
  X = CopyOrNull(point->X);
  Y = CopyOrNull(point->Y);
  Z = CopyOrNull(point->Z);
}

bool TScECPointBI::IsEqual(const TScCustomECPoint* other) const {
  auto* point = dynamic_cast<const TScECPointBI*>(other);
  if (point == nullptr) return false;
  return SameCoordinate(X, point->X) && SameCoordinate(Y, point->Y) && SameCoordinate(Z, point->Z);
}

TScECPointX25519::TScECPointX25519(std::span<const uint8_t> bytes) { CopyFirst32(Value, bytes); }

void TScECPointX25519::Assign(const TPersistent& source) {
  auto* point = dynamic_cast<const TScECPointX25519*>(&source);
  if (point == nullptr) AssignError(&source);
  // memmove keeps self-assignment well defined, where source and destination are the same 32
  // bytes.
  std::memmove(Value, point->Value, sizeof Value);
}

bool TScECPointX25519::IsEqual(const TScCustomECPoint* other) const {
  auto* point = dynamic_cast<const TScECPointX25519*>(other);
  // Null or a point of another class compares unequal; otherwise all 32 bytes are compared.
  return point != nullptr && std::memcmp(Value, point->Value, sizeof Value) == 0;
}

T32BytesField::T32BytesField(std::span<const uint8_t> bytes) { CopyFirst32(value_, bytes); }

// The key bytes are wiped on destruction, so a freed private key does not linger in its memory.
T32BytesField::~T32BytesField() { platform::SecureWipe(value_, sizeof value_); }

void T32BytesField::Assign(const TPersistent& source) {
  auto* field = dynamic_cast<const T32BytesField*>(&source);
  if (field == nullptr) AssignError(&source);
  std::memmove(value_, field->value_, sizeof value_);
}

bool T32BytesField::IsEqual(const T32BytesField* other) const {
  return other != nullptr && std::memcmp(value_, other->value_, sizeof value_) == 0;
}

void TScCustomECCryptography::InitFromParameters(const TScECParameters& parameters) {
  // Only the shared fields are set here; an override calls this first, then reads its own values
  // from the row.
  NamedCurve = true;
  Size = parameters.Size;
}

void TScCustomECCryptography::Assign(const TScCustomECCryptography* source) {
  if (source == nullptr || source == this) return;
  // The exact dynamic types must match, so a derived Assign may cast source to its own class after
  // this call.
  if (typeid(*source) != typeid(*this))
    throw EConvertError(std::string("Cannot assign a ") + source->ClassName() + " to a " + ClassName() + ".");
  NamedCurve = source->NamedCurve;
  Size = source->Size;
}

bool TScCustomECCryptography::IsEqual(const TScCustomECCryptography* other) const {
  return other != nullptr && typeid(*other) == typeid(*this) && other->Size == Size;
}

TBytes TScCustomECCryptography::IntegerToFieldBytes(const TBigInteger& value) const {
  TBytes bytes = value.GetBytes();
  // With Size 32, a 31-byte value gets one leading zero byte; values of Size bytes or more come
  // back unpadded.
  if (static_cast<int32_t>(bytes.size()) >= Size) return bytes;
  TBytes padded(static_cast<size_t>(Size) - bytes.size(), 0);
  padded.insert(padded.end(), bytes.begin(), bytes.end());
  return padded;
}

std::unique_ptr<TScCustomECCryptography> TScECCryptographyClass::CreateFromParameters(
    const TScECParameters& parameters) const {
  // The empty object is filled from the row, so NamedCurve ends true only for catalogue curves.
  std::unique_ptr<TScCustomECCryptography> curve = Create();
  curve->InitFromParameters(parameters);
  return curve;
}

}  // namespace zbx::secure
