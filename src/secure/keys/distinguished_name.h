#pragma once
// Distinguished names: a relative distinguished name (a set of attributes), a distinguished
// name (a sequence of them, most significant first) and lists of names. They decode from parsed
// nodes or DER, encode to DER, compare byte for byte and render as text for people; a prepared name
// is the form name constraints compare.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_attribute.h"

namespace zbx::secure {

class TScRelativeDistinguishedName : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // From the elements of a parsed "Attrs" SET OF; no node leaves the RDN empty. An empty SET, or
  // a value of a string type (any universal type but SEQUENCE and SET) in the constructed form,
  // raises seWrongDataFormat: DER and X.501 allow neither.
  void DecodeFromLexem(TScLexemInfo* node);
  std::vector<uint8_t> Encode() const;
  int32_t GetCount() const { return attributes_.GetCount(); }
  std::string GetValue(int32_t index) const { return attributes_.GetItem(index)->GetValueAsString(); }
  // The first attribute whose dotted type or friendly name equals name, ignoring ASCII case.
  int32_t IndexOfName(std::string_view name) const;
  // The same attributes in any order, each with equal type text, data type and value bytes: the
  // two compare as sets (RFC 5280 7.1), an attribute type repeated within one RDN too.
  bool IsEqual(const TScRelativeDistinguishedName* other) const;
  // "CN=AB, O=Org": friendly type names, values as text, joined by ", ".
  std::string GetText() const;

  TScASN1Attributes& Attributes() { return attributes_; }
  const TScASN1Attributes& Attributes() const { return attributes_; }

private:
  TScASN1Attributes attributes_;
};

class TScDistinguishedName : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  void Assign(const TScPersistent* source) override;

  // From the elements of a parsed SEQUENCE OF RDN; no node leaves the name empty. An RDN of a form
  // DER forbids raises seWrongDataFormat (TScRelativeDistinguishedName::DecodeFromLexem).
  void DecodeFromLexem(TScLexemInfo* node);
  // DER of a Name (read strictly); bytes that are no Name, or a Name of a form DER forbids, leave
  // the name as it was.
  void Decode(std::span<const uint8_t> buffer, int64_t offset, int64_t count);
  std::vector<uint8_t> Encode() const;

  int32_t GetCount() const { return static_cast<int32_t>(rdns_.size()); }
  TScRelativeDistinguishedName* GetRDN(int32_t index) const { return rdns_.at(static_cast<size_t>(index)).get(); }
  void Add(std::unique_ptr<TScRelativeDistinguishedName> rdn) { rdns_.push_back(std::move(rdn)); }
  void Clear() { rdns_.clear(); }
  // Overall attribute index (RDNs counted in order), or -1.
  int32_t IndexOfName(std::string_view name) const;
  // The attribute at an overall index as text; past the end raises Exception "List index out of
  // bounds (%d)".
  std::string GetValue(int32_t index) const;
  // The first RDN's attribute of that name; none raises seDistinguishedNameNotFound.
  std::string GetValueByName(std::string_view name) const;
  bool IsEqual(const TScDistinguishedName* other) const;
  // The RDN texts in stored order joined by "; ".
  std::string GetText() const;

private:
  std::vector<std::unique_ptr<TScRelativeDistinguishedName>> rdns_;
};

// A distinguished name as name constraints compare it (RFC 5280 section 7.1): a value of a string
// type (PrintableString, UTF8String, BMPString, UniversalString, TeletexString read as Latin-1,
// IA5String, VisibleString, NumericString) is prepared as platform::PrepareMatchText prepares it,
// so that the string type, letter case and insignificant spaces do not count; a value of another
// type compares by type and bytes; the attributes of an RDN compare in any order. The chain check
// also matches the stored copies whose trust settings reject a certificate by it; chain building
// and the other comparisons keep IsEqual, byte for byte.
class TScPreparedName {
public:
  TScPreparedName() = default;
  explicit TScPreparedName(const TScDistinguishedName& name);
  // False when a string value holds bytes its type does not allow (ill-formed UTF-8, a BMPString
  // of odd length, a PrintableString byte above 0x7F): no comparison reads such a name.
  bool Readable() const { return readable_; }
  // Whether base's RDNs begin this name, both readable; allocates nothing.
  bool Within(const TScPreparedName& base) const;
  // Whether the two are one name, both readable.
  bool IsEqual(const TScPreparedName& other) const;

private:
  // Each RDN's attributes as (type OID, value), sorted; a prepared value starts with 1, another
  // with 0 and its data type.
  std::vector<std::vector<std::pair<std::string, std::string>>> rdns_;
  bool readable_ = true;
};

class TScDistinguishedNameList : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScDistinguishedName::ClassInfo; }
  TScDistinguishedName* GetItem(int32_t index) const {
    return static_cast<TScDistinguishedName*>(TScPersistentObjectList::GetItem(index));
  }
};

}  // namespace zbx::secure
