#pragma once
// TScCertificateExtension: one extension of a certificate, revocation list or revoked entry (an
// identifier, the critical flag and the DER value). The base keeps any extension raw; the kinds
// the package understands derive from it and decode the value into typed fields.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_compiler.h"
#include "secure/keys/object_identifier.h"

namespace zbx::secure {

class TScCertificateExtension : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScCertificateExtension() : oid_(std::make_unique<TScOId>()) {}

  // The virtual constructor: stores the three and decodes the value (a value the kind cannot
  // read raises seWrongExtensionData).
  template <class T = TScCertificateExtension>
  static std::unique_ptr<T> Create(std::string_view oid, bool critical, std::span<const uint8_t> value) {
    auto extension = std::make_unique<T>();
    extension->Init(oid, critical, value);
    return extension;
  }

  const TClassInfo& ClassType() const override { return ClassInfo; }
  // A new object of the same class created from OID, Critical and Value (decoded afresh).
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertificateExtension>(); }
  // From any extension: OID, Critical and Value, then the value is decoded by this kind.
  void Assign(const TScPersistent* source) override;

  // The value for people; the base gives it in lower-case hexadecimal.
  virtual std::string GetValueText() const;

  TScOId& OID() { return *oid_; }
  const TScOId& OID() const { return *oid_; }
  bool Critical = false;
  std::vector<uint8_t> Value;

protected:
  // Fills the typed fields from value; the base keeps nothing.
  virtual void Decode(std::span<const uint8_t> value) {}

  template <class T>
  std::unique_ptr<TScPersistent> CloneAs() const {
    return Create<T>(oid_->GetValue(), Critical, Value);
  }
  // Reads value with the kind's description; a value that does not match (malformed DER too)
  // raises seWrongExtensionData.
  static void ParseValue(TScASN1Compiler& compiler, TScASN1Description description, std::span<const uint8_t> value);
  // A node of the parsed value; an optional one that is absent gives null.
  static TScLexemInfo* Present(TScASN1Compiler& compiler, std::string_view name);

  // Whether a value was decoded (texts of some kinds are empty before that).
  bool Decoded() const { return decoded_; }
  void MarkDecoded() { decoded_ = true; }

private:
  void Init(std::string_view oid, bool critical, std::span<const uint8_t> value);
  // Decode of Value; seWrongDataFormat from it (a name in a form DER forbids) raises
  // seWrongExtensionData.
  void DecodeValue();

  std::unique_ptr<TScOId> oid_;
  bool decoded_ = false;
};

// An INTEGER count (a path length, a skip count) as a non-negative 32-bit value; a negative or
// larger one raises seWrongExtensionData.
int32_t ReadExtensionCount(const TScLexemInfo& node);

}  // namespace zbx::secure
