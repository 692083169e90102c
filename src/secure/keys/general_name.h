#pragma once
// General names: one alternative of the X.509 GeneralName choice with its text for people
// (TScGeneralName) and lists of them (TScGeneralNames), read from parsed extension values.
#include <memory>
#include <string>
#include <vector>

#include "secure/keys/distinguished_name.h"

namespace zbx::secure {

class TScGeneralName : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScGeneralName() : directoryName_(std::make_unique<TScDistinguishedName>()) {}

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // From the chosen alternative of a parsed GeneralName CHOICE.
  void DecodeFromLexem(TScLexemInfo& node);
  // Directory names compare as names; other names by their texts ignoring ASCII case.
  bool IsEqual(const TScGeneralName* other) const;
  bool IsEqualDirectoryName(const TScDistinguishedName* name) const;
  // "DNSName=server1", "Directory Address: ...", "OtherName: ...".
  std::string GetText() const;

  std::string NameType;
  std::string Value;
  TScDistinguishedName& DirectoryName() { return *directoryName_; }
  const TScDistinguishedName& DirectoryName() const { return *directoryName_; }

private:
  std::unique_ptr<TScDistinguishedName> directoryName_;
};

class TScGeneralNames : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScGeneralName::ClassInfo; }
  TScGeneralName* GetItem(int32_t index) const {
    return static_cast<TScGeneralName*>(TScPersistentObjectList::GetItem(index));
  }
  // Appends one name for every element of a parsed SEQUENCE OF GeneralName (kept items stay).
  void DecodeFromLexem(TScLexemInfo& node);
  bool IsEqual(const TScGeneralNames* other) const;
  bool HasDirectoryName(const TScDistinguishedName* name) const;
  // The names' texts joined by "; ".
  std::string GetText() const;
};

// The bytes of an IPAddress name (an address, or in name constraints an address and its mask),
// read back from its hexadecimal text.
std::vector<uint8_t> IPAddressBytes(const TScGeneralName& name);

}  // namespace zbx::secure
