#pragma once
// Attributes: one type and value (TScASN1Attribute, the element of names), and the PKCS #9
// attribute with a set of values (TScPKCS7Attribute), with their lists.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_descriptions.h"
#include "secure/keys/asn1_types.h"
#include "secure/keys/lexem_info.h"
#include "secure/keys/object_identifier.h"

namespace zbx::secure {

class TScASN1Attribute : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScASN1Attribute() : oid_(std::make_unique<TScOId>()) {}
  TScASN1Attribute(std::string_view oid, std::vector<uint8_t> value, TScASN1DataType dataType);

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // Same data type and the same value bytes; the type identifiers are not compared.
  bool IsEqual(const TScASN1Attribute& other) const;
  // The type TLV followed by the value TLV (no SEQUENCE around them).
  std::vector<uint8_t> Encode() const;
  // The value as text by its data type (strings decoded, INTEGER upper-case hexadecimal,
  // OCTET STRING and constructed values spaced lower-case hexadecimal, times local).
  std::string GetValueAsString() const;

  TScOId& OID() { return *oid_; }
  const TScOId& OID() const { return *oid_; }
  TScASN1DataType DataType = dtAny;
  std::vector<uint8_t> Value;  // content octets (a BIT STRING without its unused-bits octet)

private:
  std::unique_ptr<TScOId> oid_;
};

class TScASN1Attributes : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScASN1Attribute::ClassInfo; }
  TScASN1Attribute* GetItem(int32_t index) const {
    return static_cast<TScASN1Attribute*>(TScPersistentObjectList::GetItem(index));
  }
};

class TScPKCS7Attribute : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScPKCS7Attribute() : oid_(std::make_unique<TScOId>()) {}

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // From a parsed `SEQ {"Type" OID, "Values" SET[] {"Value" ANY}}` node.
  void DecodeFromLexem(TScLexemInfo& node);
  // No attribute raises seInvalidInputArgs.
  void AddValue(std::unique_ptr<TScASN1Attribute> attribute);
  void ClearValues() { values_.Clear(); }
  int32_t GetValueCount() const { return values_.GetCount(); }
  TScASN1Attribute* GetValue(int32_t index) const { return values_.GetItem(index); }

  TScOId& OID() { return *oid_; }
  const TScOId& OID() const { return *oid_; }

private:
  std::unique_ptr<TScOId> oid_;
  TScASN1Attributes values_;
};

class TScPKCS7Attributes : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScPKCS7Attribute::ClassInfo; }
  TScPKCS7Attribute* GetItem(int32_t index) const {
    return static_cast<TScPKCS7Attribute*>(TScPersistentObjectList::GetItem(index));
  }
  virtual TScASN1Description GetDescription() const { return asn1_ATTRIBUTES_DESC; }
};

}  // namespace zbx::secure
