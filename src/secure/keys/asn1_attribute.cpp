// Attributes of names and of PKCS #9.
#include "secure/keys/asn1_attribute.h"

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_reader.h"

namespace zbx::secure {

// Holds two kinds of attribute. TScASN1Attribute is one OID with a data type and raw content
// bytes, and Encode emits it through a TScASN1Compiler built from asn1_ATTR_AND_VALUE_DESC.
// TScPKCS7Attribute is one OID with a list of TScASN1Attribute values, filled either from a parsed
// lexem node or through AddValue. Clone on both types default-constructs a copy and then calls
// Assign, so Assign must handle the whole object.
const TClassInfo TScASN1Attribute::ClassInfo{"TScASN1Attribute", &TScPersistent::ClassInfo};
const TClassInfo TScPKCS7Attribute::ClassInfo{"TScPKCS7Attribute", &TScPersistent::ClassInfo};

TScASN1Attribute::TScASN1Attribute(std::string_view oid, std::vector<uint8_t> value, TScASN1DataType dataType)
    : DataType(dataType), Value(std::move(value)), oid_(std::make_unique<TScOId>(oid)) {}

std::unique_ptr<TScPersistent> TScASN1Attribute::Clone() const {
  auto copy = std::make_unique<TScASN1Attribute>();
  copy->Assign(this);
  return copy;
}

void TScASN1Attribute::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScASN1Attribute*>(source);
  if (other == nullptr) AssignError(source);
  // For TScPKCS7Attribute this early return matters, because clearing values_ on itself would
  // empty the source before the copy loop.
  if (other == this) return;
  // The existing TScOId object is reused and gets the other's value, so OID() references held
  // elsewhere stay valid.
  oid_->Assign(other->oid_.get());
  DataType = other->DataType;
  Value = other->Value;
}

bool TScASN1Attribute::IsEqual(const TScASN1Attribute& other) const {
  return DataType == other.DataType && Value == other.Value;
}

std::vector<uint8_t> TScASN1Attribute::Encode() const {
  TScASN1Compiler compiler;
  try {
    // Any error while preparing the description is reported as seWrongDataFormat, so the original
    // error code is not passed on.
    compiler.Prepare(asn1_ATTR_AND_VALUE_DESC);
  } catch (const EScError&) {
    throw EScError(seWrongDataFormat);
  }
  compiler.GetLexem("AttrType")->SetAsOID(oid_->GetValue());
  TScLexemInfo* value = compiler.GetLexem("AttrValue");
  value->SetDataType(DataType);
  value->SetAsBytes(Value);
  return compiler.Build();
}

std::string TScASN1Attribute::GetValueAsString() const {
  // A BIT STRING value is kept without its unused-bits octet: render the bits as they are.
  if (DataType == dtBit) {
    // ReadAsString drops the first octet of dtBit content, so a zero unused-bits octet is put in
    // front; for example, Value {A5} becomes {00 A5} and renders as "A5".
    std::vector<uint8_t> content{0};
    content.insert(content.end(), Value.begin(), Value.end());
    return TScASN1Reader::ReadAsString(content, DataType);
  }
  return TScASN1Reader::ReadAsString(Value, DataType);
}

std::unique_ptr<TScPersistent> TScPKCS7Attribute::Clone() const {
  auto copy = std::make_unique<TScPKCS7Attribute>();
  copy->Assign(this);
  return copy;
}

void TScPKCS7Attribute::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScPKCS7Attribute*>(source);
  if (other == nullptr) AssignError(source);
  if (other == this) return;
  oid_->Assign(other->oid_.get());
  // Old values are dropped, and each source value is cloned, so the two attributes share no value
  // objects.
  values_.Clear();
  for (int32_t i = 0; i < other->values_.GetCount(); ++i) values_.Add(other->values_.GetItem(i)->Clone());
}

void TScPKCS7Attribute::DecodeFromLexem(TScLexemInfo& node) {
  values_.Clear();
  oid_->SetValue(node.GetLexemByName("Type")->GetAsOID());
  TScLexemInfo* values = node.GetLexemByName("Values");
  for (int32_t i = 0; i < values->GetCount(); ++i) {
    TScLexemInfo* value = values->GetItem(i)->GetLexemByName("Value");
    // Each value is built with this attribute's OID, so every value attribute carries the same
    // type identifier as its parent.
    values_.Add(std::make_unique<TScASN1Attribute>(oid_->GetValue(), value->GetAsBytes(), value->GetDataType()));
  }
}

void TScPKCS7Attribute::AddValue(std::unique_ptr<TScASN1Attribute> attribute) {
  if (!attribute) throw EScError(seInvalidInputArgs);
  values_.Add(std::move(attribute));
}

}  // namespace zbx::secure
