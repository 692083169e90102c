// Relative and full distinguished names.
#include "secure/keys/distinguished_name.h"

#include "foundation/format_text.h"
#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

void PrepareOrRaise(TScASN1Compiler& compiler, TScASN1Description description) {
  try {
    compiler.Prepare(description);
  } catch (const EScError&) {
    throw EScError(seWrongDataFormat);
  }
}

}  // namespace

const TClassInfo TScRelativeDistinguishedName::ClassInfo{"TScRelativeDistinguishedName", &TScPersistent::ClassInfo};
const TClassInfo TScDistinguishedName::ClassInfo{"TScDistinguishedName", &TScPersistent::ClassInfo};

// --- relative distinguished names

std::unique_ptr<TScPersistent> TScRelativeDistinguishedName::Clone() const {
  auto copy = std::make_unique<TScRelativeDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TScRelativeDistinguishedName::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScRelativeDistinguishedName*>(source);
  if (other == nullptr) AssignError(source);
  if (other == this) return;
  attributes_.Clear();
  for (int32_t i = 0; i < other->attributes_.GetCount(); ++i) {
    const TScASN1Attribute* a = other->attributes_.GetItem(i);
    attributes_.Add(std::make_unique<TScASN1Attribute>(a->OID().GetValue(), a->Value, a->DataType));
  }
}

void TScRelativeDistinguishedName::DecodeFromLexem(TScLexemInfo* node) {
  attributes_.Clear();
  if (!node) return;
  for (int32_t i = 0; i < node->GetCount(); ++i) {
    TScLexemInfo* element = node->GetItem(i);
    const std::string type = element->GetLexemByName("AttrType")->GetAsOID();
    TScLexemInfo* value = element->GetLexemByName("AttrValue");
    attributes_.Add(std::make_unique<TScASN1Attribute>(type, value->GetAsBytes(), value->GetDataType()));
  }
}

std::vector<uint8_t> TScRelativeDistinguishedName::Encode() const {
  TScASN1Compiler compiler;
  PrepareOrRaise(compiler, asn1_RDN_FORMAT);
  TScLexemInfo* set = compiler.GetRootLexem();
  set->SetCount(attributes_.GetCount());
  for (int32_t i = 0; i < attributes_.GetCount(); ++i)
    set->GetItem(i)->GetLexemByName("Attr")->SetAsBytes(attributes_.GetItem(i)->Encode());
  return compiler.Build();
}

int32_t TScRelativeDistinguishedName::IndexOfName(std::string_view name) const {
  for (int32_t i = 0; i < attributes_.GetCount(); ++i) {
    const TScOId& oid = attributes_.GetItem(i)->OID();
    if (SameTextIgnoreCase(oid.GetValue(), name) || SameTextIgnoreCase(oid.GetFriendlyName(), name)) return i;
  }
  return -1;
}

bool TScRelativeDistinguishedName::IsEqual(const TScRelativeDistinguishedName* other) const {
  if (!other || other->GetCount() != GetCount()) return false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TScASN1Attribute* a = attributes_.GetItem(i);
    const TScASN1Attribute* match = nullptr;
    for (int32_t j = 0; j < other->GetCount() && !match; ++j)
      if (other->attributes_.GetItem(j)->OID().GetValue() == a->OID().GetValue()) match = other->attributes_.GetItem(j);
    if (!match || !a->IsEqual(*match)) return false;
  }
  return true;
}

std::string TScRelativeDistinguishedName::GetText() const {
  std::string out;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TScASN1Attribute* a = attributes_.GetItem(i);
    if (i) out += ", ";
    out += a->OID().GetFriendlyName();
    out += '=';
    out += a->GetValueAsString();
  }
  return out;
}

// --- distinguished names

std::unique_ptr<TScPersistent> TScDistinguishedName::Clone() const {
  auto copy = std::make_unique<TScDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TScDistinguishedName::Assign(const TScPersistent* source) {
  auto* other = dynamic_cast<const TScDistinguishedName*>(source);
  if (other == nullptr) AssignError(source);
  if (other == this) return;
  rdns_.clear();
  for (const auto& rdn : other->rdns_) {
    auto copy = std::make_unique<TScRelativeDistinguishedName>();
    copy->Assign(rdn.get());
    rdns_.push_back(std::move(copy));
  }
}

void TScDistinguishedName::DecodeFromLexem(TScLexemInfo* node) {
  rdns_.clear();
  if (!node) return;
  for (int32_t i = 0; i < node->GetCount(); ++i) {
    auto rdn = std::make_unique<TScRelativeDistinguishedName>();
    rdn->DecodeFromLexem(node->GetItem(i)->GetLexemByName("Attrs"));
    rdns_.push_back(std::move(rdn));
  }
}

void TScDistinguishedName::Decode(std::span<const uint8_t> buffer, int64_t offset, int64_t count) {
  TScASN1Compiler compiler;
  bool parsed = false;
  try {
    parsed = compiler.ParseBuffer(asn1_DISTINGUISHED_NAMES, buffer, offset, count);
  } catch (const EScError&) {
    parsed = false;
  }
  if (!parsed) return;
  TScDistinguishedName read;
  read.DecodeFromLexem(compiler.GetLexem("Names"));
  rdns_ = std::move(read.rdns_);
}

std::vector<uint8_t> TScDistinguishedName::Encode() const {
  TScASN1Compiler compiler;
  PrepareOrRaise(compiler, asn1_DISTINGUISHED_NAME_FORMAT);
  TScLexemInfo* sequence = compiler.GetRootLexem();
  sequence->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) sequence->GetItem(i)->SetEncoded(rdns_[static_cast<size_t>(i)]->Encode());
  return compiler.Build();
}

int32_t TScDistinguishedName::IndexOfName(std::string_view name) const {
  int32_t before = 0;
  for (const auto& rdn : rdns_) {
    const int32_t i = rdn->IndexOfName(name);
    if (i >= 0) return before + i;
    before += rdn->GetCount();
  }
  return -1;
}

std::string TScDistinguishedName::GetValue(int32_t index) const {
  int32_t rest = index;
  if (rest >= 0) {
    for (const auto& rdn : rdns_) {
      if (rest < rdn->GetCount()) return rdn->GetValue(rest);
      rest -= rdn->GetCount();
    }
  }
  throw Exception(FormatText("List index out of bounds (%d)", {int64_t{index}}));
}

std::string TScDistinguishedName::GetValueByName(std::string_view name) const {
  for (const auto& rdn : rdns_) {
    const int32_t i = rdn->IndexOfName(name);
    if (i >= 0) return rdn->GetValue(i);
  }
  throw EScError::CreateFmt(seDistinguishedNameNotFound, {name});
}

bool TScDistinguishedName::IsEqual(const TScDistinguishedName* other) const {
  if (!other || other->GetCount() != GetCount()) return false;
  for (size_t i = 0; i < rdns_.size(); ++i)
    if (!rdns_[i]->IsEqual(other->rdns_[i].get())) return false;
  return true;
}

std::string TScDistinguishedName::GetText() const {
  std::string out;
  for (size_t i = 0; i < rdns_.size(); ++i) {
    if (i) out += "; ";
    out += rdns_[i]->GetText();
  }
  return out;
}

}  // namespace zbx::secure
