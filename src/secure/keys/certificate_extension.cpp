// The extension base: creation, copying and the decoding steps every kind shares.
#include "secure/keys/certificate_extension.h"

#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {

const TClassInfo TScCertificateExtension::ClassInfo{"TScCertificateExtension", &TScPersistent::ClassInfo};

void TScCertificateExtension::Init(std::string_view oid, bool critical, std::span<const uint8_t> value) {
  oid_->SetValue(oid);
  Critical = critical;
  Value.assign(value.begin(), value.end());
  DecodeValue();
}

void TScCertificateExtension::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScCertificateExtension*>(source);
  if (other == nullptr) AssignError(source);
  if (other == this) return;
  oid_->Assign(other->oid_.get());
  Critical = other->Critical;
  Value = other->Value;
  DecodeValue();
}

void TScCertificateExtension::DecodeValue() {
  try {
    Decode(Value);
  } catch (const EScError& e) {
    // A value that parsed but holds a name in a form DER forbids is as malformed as one that did
    // not parse.
    if (e.ErrorCode() == seWrongDataFormat) throw EScError(seWrongExtensionData);
    throw;
  }
}

std::string TScCertificateExtension::GetValueText() const { return BytesToHex(Value); }

void TScCertificateExtension::ParseValue(TScASN1Compiler& compiler, TScASN1Description description,
                                         std::span<const uint8_t> value) {
  bool matched = false;
  try {
    matched = compiler.Parse(description, value);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) throw;
  }
  if (!matched) throw EScError(seWrongExtensionData);
}

TScLexemInfo* TScCertificateExtension::Present(TScASN1Compiler& compiler, std::string_view name) {
  TScLexemInfo* node = compiler.GetLexem(name);
  return node->GetIsNull() ? nullptr : node;
}

int32_t ReadExtensionCount(const TScLexemInfo& node) {
  const std::span<const uint8_t> content = node.Content();
  // Strict DER keeps the encoding minimal, so more than four octets is above 2^31 - 1.
  if (content.empty() || content.size() > 4 || (content[0] & 0x80) != 0) throw EScError(seWrongExtensionData);
  int32_t value = 0;
  for (uint8_t b : content) value = value << 8 | b;
  return value;
}

}  // namespace zbx::secure
