// General names.
#include "secure/keys/general_name.h"

#include "secure/keys/ascii_text.h"

namespace zbx::secure {

// ClassInfo names TScPersistent as the parent class.
const TClassInfo TScGeneralName::ClassInfo{"TScGeneralName", &TScPersistent::ClassInfo};

std::unique_ptr<TScPersistent> TScGeneralName::Clone() const {
  auto copy = std::make_unique<TScGeneralName>();
  copy->Assign(this);
  return copy;
}

void TScGeneralName::Assign(const TScPersistent* source) {
  // Any source that is not a TScGeneralName, including null, is passed to AssignError.
  auto* other = dynamic_cast<const TScGeneralName*>(source);
  if (other == nullptr) AssignError(source);
  // Self-assignment returns early, so the directory name is never assigned onto itself.
  if (other == this) return;
  NameType = other->NameType;
  Value = other->Value;
  // The directory name is copied into this object's own TScDistinguishedName, so the copy and the
  // source never share one.
  directoryName_->Assign(other->directoryName_.get());
}

void TScGeneralName::DecodeFromLexem(TScLexemInfo& node) {
  // NameType is the name of the chosen alternative's lexem, for example "DNSName", and it decides
  // the branch below.
  NameType = node.Name;
  if (SameTextIgnoreCase(NameType, "OtherName")) {
    // An OtherName becomes "TypeId=Value" built from its two child lexems.
    Value = node.GetLexemByName("TypeId")->GetAsString() + "=" + node.GetLexemByName("Value")->GetAsString();
  } else if (SameTextIgnoreCase(NameType, "DirectoryName")) {
    // The directory name is kept as a parsed name for IsEqual, and its text goes into Value for
    // display.
    directoryName_->DecodeFromLexem(&node);
    Value = directoryName_->GetText();
  } else if (SameTextIgnoreCase(NameType, "EdiPartyName")) {
    Value = node.GetLexemByName("NameAssigner")->GetAsString() + "=" + node.GetLexemByName("PartyName")->GetAsString();
  } else {
    // Every other alternative keeps the node's plain string value.
    Value = node.GetAsString();
  }
}

bool TScGeneralName::IsEqual(const TScGeneralName* other) const {
  if (!other) return false;
  // Structured comparison happens only when both types are spelled exactly "DirectoryName".
  // Otherwise NameType is not compared, so two names of different types with the same text are
  // equal.
  if (NameType == "DirectoryName" && other->NameType == "DirectoryName")
    return directoryName_->IsEqual(other->directoryName_.get());
  return SameTextIgnoreCase(Value, other->Value);
}

bool TScGeneralName::IsEqualDirectoryName(const TScDistinguishedName* name) const {
  // The held directory name is compared whatever NameType is.
  return name && directoryName_->IsEqual(name);
}

std::string TScGeneralName::GetText() const {
  // A name with no type shows its bare value.
  if (NameType.empty()) return Value;
  if (SameTextIgnoreCase(NameType, "DirectoryName")) return "Directory Address: " + Value;
  if (SameTextIgnoreCase(NameType, "OtherName") || SameTextIgnoreCase(NameType, "EdiPartyName") ||
      SameTextIgnoreCase(NameType, "Relative Name"))
    return NameType + ": " + Value;
  // Any other type is shown as "type=value", for example "DNSName=server1".
  return NameType + "=" + Value;
}

void TScGeneralNames::DecodeFromLexem(TScLexemInfo& node) {
  if (node.GetIsNull()) return;
  for (int32_t i = 0; i < node.GetCount(); ++i) {
    auto name = std::make_unique<TScGeneralName>();
    TScGeneralName* added = name.get();
    // The list takes ownership before decoding, so the name is already in the list while
    // DecodeFromLexem runs.
    Add(std::move(name));
    added->DecodeFromLexem(*node.GetItem(i)->GetLexem("Name"));
  }
}

bool TScGeneralNames::IsEqual(const TScGeneralNames* other) const {
  // Lists with different counts differ. Otherwise names are compared position by position, so the
  // same names in another order are not equal.
  if (!other || other->GetCount() != GetCount()) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetItem(i)->IsEqual(other->GetItem(i))) return false;
  return true;
}

bool TScGeneralNames::HasDirectoryName(const TScDistinguishedName* name) const {
  if (!name) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetItem(i)->IsEqualDirectoryName(name)) return true;
  return false;
}

std::string TScGeneralNames::GetText() const {
  std::string out;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i) out += "; ";
    out += GetItem(i)->GetText();
  }
  return out;
}

std::vector<uint8_t> IPAddressBytes(const TScGeneralName& name) {
  std::vector<uint8_t> bytes;
  // A value of -1 means no high nibble is waiting to be paired.
  int high = -1;
  for (char c : name.Value) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = digit;
    } else {
      // Each pair of digits makes one byte: "C0 A8" gives 0xC0 then 0xA8. A trailing single digit
      // is dropped.
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

}  // namespace zbx::secure
