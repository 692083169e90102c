// TScECCryptographyX25519: the x25519 catalogue row's key generation, agreement, signing and
// verification over the Curve25519 module.
#include "secure/base/ec_cryptography_x25519.h"

#include "access/random_generator.h"
#include "foundation/errors.h"
#include "platform/secure_wipe.h"
#include "secure/base/curve25519.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/error_codes.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Downcasts with dynamic_cast and raises seInvalidInputArgs on a wrong class instead of yielding
// null, so every caller can go on with a reference.
template <class T, class U>
const T& Checked(const U& value) {
  auto* typed = dynamic_cast<const T*>(&value);
  if (typed == nullptr) throw EScError(seInvalidInputArgs);
  return *typed;
}

// The bytes of a private key, wiped when the holder goes.
struct PrivateBytes {
  // Its own TBytes filled from GetBytes, so the destructor wipes this buffer on a normal return
  // and also when the curve call throws.
  TBytes bytes;
  explicit PrivateBytes(const T32BytesField& key) : bytes(key.GetBytes()) {}
  ~PrivateBytes() { platform::SecureWipe(bytes); }
};

}  // namespace

void TScECCryptographyX25519::InitFromParameters(const TScECParameters&) {
  // The parameters are ignored: the curve is always named and 32 bytes wide.
  NamedCurve = true;
  Size = 32;
}

void TScECCryptographyX25519::Assign(const TScCustomECCryptography* source) {
  TScCustomECCryptography::Assign(source);
  // Mode is taken only from another X25519 object; any other source leaves this object's Mode as
  // it was.
  if (auto* curve = dynamic_cast<const TScECCryptographyX25519*>(source)) Mode = curve->Mode;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyX25519::MultiplyPoint(const TScCustomECPoint& point,
                                                                         const TPersistent& scalar) const {
  const auto& u = Checked<TScECPointX25519>(point);
  // Mode is not read here, so the product is X25519 even in Ed25519 mode.
  PrivateBytes k(Checked<T32BytesField>(scalar));
  auto result = std::make_unique<TScECPointX25519>();
  curve25519::X25519(result->Value, k.bytes.data(), u.Value);
  return result;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyX25519::DecodePoint(std::span<const uint8_t> buffer,
                                                                       int32_t offset, int32_t count) const {
  // The end is summed in size_t so a large offset cannot wrap an int: a 40-byte buffer with offset
  // 10 and count 32 reaches 42 and is refused.
  if (count != Size || offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer.size())
    throw EScError(seWrongECPointFormat);
  // 32 equals count here, since count passed the Size check.
  return std::make_unique<TScECPointX25519>(buffer.subspan(static_cast<size_t>(offset), 32));
}

TBytes TScECCryptographyX25519::EncodePoint(const TScCustomECPoint& point) const {
  const auto& p = Checked<TScECPointX25519>(point);
  return TBytes(p.Value, p.Value + 32);
}

std::unique_ptr<TScECPointX25519> TScECCryptographyX25519::ComputePublicKey(const T32BytesField& privateKey) const {
  // Checked before the private bytes are copied, so a bad Mode leaves no secret copy to wipe.
  if (Mode != kModeX25519 && Mode != kModeEd25519) throw EScError(sePreHashTypeNotSupported);
  PrivateBytes k(privateKey);
  auto result = std::make_unique<TScECPointX25519>();
  if (Mode == kModeX25519) {
    // The X25519 base point u = 9: first byte 9, the other 31 bytes zero.
    static constexpr uint8_t kBasePoint[32] = {9};
    curve25519::X25519(result->Value, k.bytes.data(), kBasePoint);
  } else {
    curve25519::Ed25519PublicKey(k.bytes.data(), result->Value);
  }
  return result;
}

void TScECCryptographyX25519::GenerateKeyPair(TScKeyECData& keyData, IScRandom* random) const {
  // A null generator falls back to the package-wide one.
  IScRandom& generator = random != nullptr ? *random : PackageRandom();
  uint8_t bytes[32];
  generator.GetBytes(bytes, 32);
  auto key = std::make_unique<T32BytesField>(std::span<const uint8_t>(bytes, 32));
  // The stack buffer is wiped as soon as the key field holds the bytes.
  platform::SecureWipe(bytes, sizeof bytes);
  // If this throws (bad Mode), key is freed and keyData keeps its old contents, because both
  // assignments come after.
  auto point = ComputePublicKey(*key);
  keyData.PrivateKey = std::move(key);
  keyData.PublicPoint = std::move(point);
}

TBytes TScECCryptographyX25519::Sign(const TBytes& data, const TPersistent& privateKey,
                                     const TScCustomECPoint& publicKey) const {
  const auto& pub = Checked<TScECPointX25519>(publicKey);
  PrivateBytes seed(Checked<T32BytesField>(privateKey));
  // Mode is not read: the 32 private bytes act as the Ed25519 seed, and the caller's public key is
  // passed along rather than derived again.
  return curve25519::Ed25519Sign(data, seed.bytes.data(), pub.Value);
}

bool TScECCryptographyX25519::Verify(const TBytes& data, const TBytes& signature,
                                     const TScCustomECPoint& publicKey) const {
  const auto& pub = Checked<TScECPointX25519>(publicKey);
  // Only public data is involved, so nothing here is wiped.
  return curve25519::Ed25519Verify(data, signature, std::span<const uint8_t>(pub.Value, 32));
}

// Registers the shared class instance under the X25519 id.
void InitCurve25519() {
  // The tables are built at their first use (a key exchange or a signature), not at start-up.
  RegisterECCryptographyClass(TScECClassId::X25519, &TScECCryptographyClassOf<TScECCryptographyX25519>::Instance());
}

// Clears the registration with a null class.
void FiniCurve25519() { RegisterECCryptographyClass(TScECClassId::X25519, nullptr); }

}  // namespace zbx::secure
