// The SSH public-key blob and the one-line OpenSSH public key.
#include <ostream>

#include "foundation/base64.h"
#include "foundation/errors.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/ssh_key_parts.h"

namespace zbx::secure {

void TScKey::ImportSSHPublicKey(const TBytes& blob) {
  TSSHDataReader reader(blob);
  TSSHKeyParts parts;
  ReadSSHPublicKeyParts(reader, parts);
  // Bytes left after the fields raise seBrokenKey; the key changes only after both the read and
  // this check have succeeded.
  if (reader.GetRest() != 0) throw EScError(seBrokenKey);
  ApplySSHKeyParts(*this, parts);
}

TBytes EncodeSSHPublicKeyBlob(TScPublicKeyAlgorithm algorithm, const TScRSAKeyData& rsa, const TScDSAKeyData& dsa,
                              const TScKeyECData& ec) {
  TSSHDataStream stream;
  switch (algorithm) {
    case pkRSA:
      stream.WriteAString(CipherFactory::PublicKeyAlgorithmToSSHName(pkRSA, ec.ECName));
      stream.WriteMPIntBytes(rsa.E->GetBytes());
      stream.WriteMPIntBytes(rsa.N->GetBytes());
      break;
    case pkDSA:
      stream.WriteAString(CipherFactory::PublicKeyAlgorithmToSSHName(pkDSA, ec.ECName));
      // P, Q, G and Y in the same order ReadSSHPublicKeyParts reads them.
      for (const auto* value : {&dsa.P, &dsa.Q, &dsa.G, &dsa.Y}) stream.WriteMPIntBytes((*value)->GetBytes());
      break;
    case pkEC: {
      // A null result means an ECDSA curve, whose blob also carries a curve-name string; an
      // Ed25519 blob carries none, matching the reader.
      const auto* x25519Curve = dynamic_cast<const TScECCryptographyX25519*>(ec.ECCryptography.get());
      // SSH has no X25519 key type; written as "ssh-ed25519" it would read back as another key.
      if (x25519Curve != nullptr && x25519Curve->Mode != TScECCryptographyX25519::kModeEd25519)
        throw EScError(seNotCompatibleFormatWithECKey);
      stream.WriteAString(CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, ec.ECName));
      if (x25519Curve == nullptr) stream.WriteAString(TCipherSuites::ECNameToSSHName(ec.ECName));
      stream.WriteString(ec.ECCryptography->EncodePoint(*ec.PublicPoint));
      break;
    }
  }
  return stream.GetBytes();
}

void TScKey::EncodeSSHPublicKey(TBytes& blob) {
  CheckReady();
  // Held while the key's fields are read, so the blob is built from one state of the key.
  std::lock_guard guard(GetLock());
  blob = EncodeSSHPublicKeyBlob(algorithm_, rsa_, dsa_, ec_);
}

void TScKey::ParseOpenSSHPublicKeyLine(std::string_view line, TBytes& blob, std::string& comment) {
  // Splits at the first two spaces into the type, the Base64 text and a comment holding everything
  // after. Example: "ssh-ed25519 AAAA x y" gives text "AAAA" and comment "x y"; a line without a
  // space gives empty text. The type word is not compared with the blob.
  const size_t first = line.find(' ');
  std::string_view rest = first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
  const size_t second = rest.find(' ');
  const std::string_view text = rest.substr(0, second);
  comment = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
  blob = TBase64::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TScKey::WriteOpenSSHPublicKeyLine(std::ostream& stream, const TBytes& blob, std::string_view comment) {
  ZBX_ASSERT(!blob.empty(), "ScKey");
  TSSHDataReader reader(blob);
  // The type name comes from the blob itself, so the line's first word matches the encoded key.
  const auto name = reader.ReadString();
  const auto text = TBase64::Encode(blob);
  stream << AsText(name) << ' ' << AsText(text) << ' ' << comment << '\n';
}

}  // namespace zbx::secure
