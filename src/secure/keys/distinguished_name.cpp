// Relative and full distinguished names.
#include "secure/keys/distinguished_name.h"

#include <algorithm>
#include <tuple>

#include "foundation/format_text.h"
#include "platform/case_map.h"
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

// The code points of a UTF-8 value; false for ill-formed UTF-8 (an overlong form, a surrogate, a
// code point above U+10FFFF, a cut sequence).
bool DecodeUtf8(std::span<const uint8_t> bytes, std::u32string& out) {
  // i moves past the whole sequence at the end of each pass, so each pass starts on a lead byte;
  // an ASCII byte keeps extra at 0 and is taken as it is.
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t lead = bytes[i];
    size_t extra = 0;
    char32_t c = lead;
    char32_t least = 0;
    // Leads 0xF0 to 0xF4 take three continuation bytes; 0xF5 and up, 0xC0, 0xC1 and bare
    // continuation bytes 0x80 to 0xBF fall to the 0x80 branch and are refused.
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0x80) {
      return false;
    }
    // bytes.size() - i counts the lead too, so the sequence fits only when extra is below it: an
    // 0xE2 lead with two bytes left gives 2 >= 2 and is refused as cut.
    if (extra >= bytes.size() - i) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (bytes[i + k] & 0x3F);
    }
    // least catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused; F4 90 80
    // 80 decodes to 0x110000, above the limit, and is refused too.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out += c;
    i += extra + 1;
  }
  return true;
}

// The code points of a value of a string type; false for bytes the type does not allow. Types
// without a character set of their own (VideotexString, GraphicString, GeneralString) are not
// read.
bool DecodeDirectoryString(TScASN1DataType type, std::span<const uint8_t> bytes, std::u32string& out) {
  switch (type) {
    case dtPrintableString:
    case dtIA5String:
    case dtVisibleString:
    case dtNumericString:
      // For these four types only bytes above 0x7F are refused; any 7-bit byte passes as its own
      // code point.
      for (uint8_t b : bytes) {
        if (b >= 0x80) return false;
        out += static_cast<char32_t>(b);
      }
      return true;
    case dtTeletexString:
      // TeletexString is read as Latin-1: each byte becomes the code point of the same number, so
      // no byte is refused.
      for (uint8_t b : bytes) out += static_cast<char32_t>(b);
      return true;
    case dtUTF8String: return DecodeUtf8(bytes, out);
    case dtBMPString:
      // Two bytes per character, high byte first: 00 41 gives U+0041; surrogate halves are
      // refused, since no pairs are joined.
      if (bytes.size() % 2 != 0) return false;
      for (size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t c = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        out += c;
      }
      return true;
    case dtUniversalString:
      // Four bytes per code point, big-endian: 00 01 F6 00 gives U+1F600; values above U+10FFFF
      // and surrogates are refused.
      if (bytes.size() % 4 != 0) return false;
      for (size_t i = 0; i < bytes.size(); i += 4) {
        const char32_t c = static_cast<char32_t>(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                                                 uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out += c;
      }
      return true;
    // Any other type, VideotexString among them, makes the value unreadable.
    default: return false;
  }
}

// Lists the same types DecodeDirectoryString decodes, so a value chosen here can fail only on its
// bytes, not on its type.
bool IsDirectoryStringType(TScASN1DataType type) {
  switch (type) {
    case dtPrintableString:
    case dtIA5String:
    case dtVisibleString:
    case dtNumericString:
    case dtTeletexString:
    case dtUTF8String:
    case dtBMPString:
    case dtUniversalString: return true;
    default: return false;
  }
}

// Whether an element is of a universal type other than SEQUENCE and SET (and the types of ASN.1's
// own constructed structures) in the constructed form: BER's strings in pieces, which DER forbids.
bool IsConstructedPrimitiveType(std::span<const uint8_t> element) {
  if (element.empty()) return false;
  const uint8_t tag = element[0];
  // Bits 7 and 6 of the identifier must be 00 (universal class) and bit 5 must be set
  // (constructed); anything else is not flagged.
  if ((tag & 0xC0) != 0 || (tag & 0x20) == 0) return false;
  switch (tag & 0x1F) {
    case 0x08:  // EXTERNAL
    case 0x0B:  // EMBEDDED PDV
    case 0x10:  // SEQUENCE
    case 0x11:  // SET
    case 0x1D:  // CHARACTER STRING
      return false;
    default: return true;
  }
}

}  // namespace

// ClassType returns these objects; each names TScPersistent's ClassInfo as its parent.
const TClassInfo TScRelativeDistinguishedName::ClassInfo{"TScRelativeDistinguishedName", &TScPersistent::ClassInfo};
const TClassInfo TScDistinguishedName::ClassInfo{"TScDistinguishedName", &TScPersistent::ClassInfo};

// --- relative distinguished names

std::unique_ptr<TScPersistent> TScRelativeDistinguishedName::Clone() const {
  auto copy = std::make_unique<TScRelativeDistinguishedName>();
  copy->Assign(this);
  return copy;
}

void TScRelativeDistinguishedName::Assign(const TScPersistent* source) {
  // dynamic_cast accepts a source of this class or of a class derived from it.
  auto* other = dynamic_cast<const TScRelativeDistinguishedName*>(source);
  if (other == nullptr) AssignError(source);
  // Without this return, clearing attributes_ would also empty the source before anything was
  // copied.
  if (other == this) return;
  attributes_.Clear();
  for (int32_t i = 0; i < other->attributes_.GetCount(); ++i) {
    const TScASN1Attribute* a = other->attributes_.GetItem(i);
    // Each copy is a new attribute built from the OID text, the value bytes and the data type, so
    // the two RDNs share no attribute objects.
    attributes_.Add(std::make_unique<TScASN1Attribute>(a->OID().GetValue(), a->Value, a->DataType));
  }
}

void TScRelativeDistinguishedName::DecodeFromLexem(TScLexemInfo* node) {
  attributes_.Clear();
  // A null node leaves the RDN empty instead of raising.
  if (!node) return;
  // An RDN holds one attribute at least, and no value comes in pieces: a comparison would read
  // such a name otherwise than its issuer meant it.
  if (node->GetCount() == 0) throw EScError(seWrongDataFormat);
  for (int32_t i = 0; i < node->GetCount(); ++i) {
    TScLexemInfo* element = node->GetItem(i);
    const std::string type = element->GetLexemByName("AttrType")->GetAsOID();
    TScLexemInfo* value = element->GetLexemByName("AttrValue");
    // GetEncoded gives the whole element, identifier byte first, which is what
    // IsConstructedPrimitiveType reads.
    if (IsConstructedPrimitiveType(value->GetEncoded())) throw EScError(seWrongDataFormat);
    attributes_.Add(std::make_unique<TScASN1Attribute>(type, value->GetAsBytes(), value->GetDataType()));
  }
}

std::vector<uint8_t> TScRelativeDistinguishedName::Encode() const {
  TScASN1Compiler compiler;
  // The RDN is built by filling the compiled description: the root SET gets one item per
  // attribute, each set to that attribute's own encoding.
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
    // Either the dotted form or the friendly name may match; the first hit wins, so a repeated
    // type gives its first occurrence.
    if (SameTextIgnoreCase(oid.GetValue(), name) || SameTextIgnoreCase(oid.GetFriendlyName(), name)) return i;
  }
  return -1;
}

bool TScRelativeDistinguishedName::IsEqual(const TScRelativeDistinguishedName* other) const {
  // Equal counts are checked here, which also lets std::equal below walk theirs without running
  // past its end.
  if (!other || other->GetCount() != GetCount()) return false;
  // A single attribute needs no sorting; the pair is compared directly.
  if (GetCount() == 1) {
    const TScASN1Attribute* a = attributes_.GetItem(0);
    const TScASN1Attribute* b = other->attributes_.GetItem(0);
    return a->OID().GetValue() == b->OID().GetValue() && a->IsEqual(*b);
  }
  // The attributes of both sorted, then compared pairwise: equal as sets of (type, data type,
  // value), so a type repeated within the RDN (O=Good+O=Evil) matches its values in any order
  // and only those, at n log n comparisons however large the RDN.
  auto sorted = [](const TScASN1Attributes& attributes) {
    std::vector<const TScASN1Attribute*> items;
    items.reserve(static_cast<size_t>(attributes.GetCount()));
    for (int32_t i = 0; i < attributes.GetCount(); ++i) items.push_back(attributes.GetItem(i));
    std::sort(items.begin(), items.end(), [](const TScASN1Attribute* a, const TScASN1Attribute* b) {
      return std::tie(a->OID().GetValue(), a->DataType, a->Value) <
             std::tie(b->OID().GetValue(), b->DataType, b->Value);
    });
    return items;
  };
  const std::vector<const TScASN1Attribute*> mine = sorted(attributes_), theirs = sorted(other->attributes_);
  return std::equal(mine.begin(), mine.end(), theirs.begin(),
                    [](const TScASN1Attribute* a, const TScASN1Attribute* b) {
                      return a->OID().GetValue() == b->OID().GetValue() && a->IsEqual(*b);
                    });
}

// Attributes appear in stored order, not sorted, so two RDNs that IsEqual calls equal can render
// differently.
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
    // Each RDN is copied through its own Assign, so the copy owns new attributes.
    copy->Assign(rdn.get());
    rdns_.push_back(std::move(copy));
  }
}

void TScDistinguishedName::DecodeFromLexem(TScLexemInfo* node) {
  rdns_.clear();
  // A null node leaves the name empty.
  if (!node) return;
  for (int32_t i = 0; i < node->GetCount(); ++i) {
    auto rdn = std::make_unique<TScRelativeDistinguishedName>();
    // Each SEQUENCE element holds its SET under "Attrs"; an RDN that raises leaves rdns_ holding
    // the RDNs read before it.
    rdn->DecodeFromLexem(node->GetItem(i)->GetLexemByName("Attrs"));
    rdns_.push_back(std::move(rdn));
  }
}

void TScDistinguishedName::Decode(std::span<const uint8_t> buffer, int64_t offset, int64_t count) {
  TScASN1Compiler compiler;
  bool parsed = false;
  try {
    // Parse failures, whether returned as false or raised, are handled alike: the name keeps its
    // old RDNs.
    parsed = compiler.ParseBuffer(asn1_DISTINGUISHED_NAMES, buffer, offset, count);
  } catch (const EScError&) {
    parsed = false;
  }
  if (!parsed) return;
  // Decoding into a temporary and moving only on success keeps this name unchanged when an RDN
  // raises partway.
  TScDistinguishedName read;
  try {
    read.DecodeFromLexem(compiler.GetLexem("Names"));
  } catch (const EScError&) {
    return;
  }
  rdns_ = std::move(read.rdns_);
}

std::vector<uint8_t> TScDistinguishedName::Encode() const {
  TScASN1Compiler compiler;
  // Built like the RDN encoding: one sequence item per RDN, each set to that RDN's complete DER.
  PrepareOrRaise(compiler, asn1_DISTINGUISHED_NAME_FORMAT);
  TScLexemInfo* sequence = compiler.GetRootLexem();
  sequence->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) sequence->GetItem(i)->SetEncoded(rdns_[static_cast<size_t>(i)]->Encode());
  return compiler.Build();
}

int32_t TScDistinguishedName::IndexOfName(std::string_view name) const {
  // before counts the attributes of earlier RDNs: with RDN sizes 2, 1 and 3 and a match at index 1
  // of the third, the result is 2 + 1 + 1 = 4.
  int32_t before = 0;
  for (const auto& rdn : rdns_) {
    const int32_t i = rdn->IndexOfName(name);
    if (i >= 0) return before + i;
    before += rdn->GetCount();
  }
  return -1;
}

std::string TScDistinguishedName::GetValue(int32_t index) const {
  // The same walk in reverse: index 4 over sizes 2, 1 and 3 leaves 2, then 1, which falls in the
  // third RDN; a negative index skips the loop and raises.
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
  // RDNs are searched in stored order, and the first RDN holding a match gives the value.
  for (const auto& rdn : rdns_) {
    const int32_t i = rdn->IndexOfName(name);
    if (i >= 0) return rdn->GetValue(i);
  }
  throw EScError::CreateFmt(seDistinguishedNameNotFound, {name});
}

bool TScDistinguishedName::IsEqual(const TScDistinguishedName* other) const {
  if (!other || other->GetCount() != GetCount()) return false;
  // RDNs must match position by position; only inside one RDN does the order of attributes not
  // count.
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

// --- prepared names

TScPreparedName::TScPreparedName(const TScDistinguishedName& name) {
  // text is reused for every string value and cleared before each decode.
  std::u32string text;
  for (int32_t r = 0; r < name.GetCount(); ++r) {
    const TScASN1Attributes& attributes = name.GetRDN(r)->Attributes();
    // One inner vector per RDN keeps the RDN boundaries that Within and IsEqual compare by.
    std::vector<std::pair<std::string, std::string>>& rdn = rdns_.emplace_back();
    for (int32_t a = 0; a < attributes.GetCount(); ++a) {
      const TScASN1Attribute& attribute = *attributes.GetItem(a);
      std::string value;
      if (IsDirectoryStringType(attribute.DataType)) {
        text.clear();
        // An unreadable value clears readable_, but preparation goes on, so the vectors are still
        // filled; Within and IsEqual then return false for the name.
        if (!DecodeDirectoryString(attribute.DataType, attribute.Value, text)) readable_ = false;
        // The 0x01 prefix keeps prepared strings apart from raw values, which start with 0x00, so
        // a string value never equals a value of another type.
        value = '\x01' + platform::PrepareMatchText(text);
      } else {
        // The data type byte after 0x00 makes equal bytes of different types compare unequal.
        value = {'\x00', static_cast<char>(attribute.DataType)};
        value.append(attribute.Value.begin(), attribute.Value.end());
      }
      rdn.emplace_back(attribute.OID().GetValue(), std::move(value));
    }
    // Sorting by (OID, value) removes the attribute order of an RDN from the vector comparisons
    // below.
    std::sort(rdn.begin(), rdn.end());
  }
}

bool TScPreparedName::Within(const TScPreparedName& base) const {
  if (!readable_ || !base.readable_ || base.rdns_.size() > rdns_.size()) return false;
  // base must be a prefix of this name, RDN by RDN: C=US, O=X is within C=US, O=X, CN=a; the size
  // check above keeps the walk inside rdns_.
  return std::equal(base.rdns_.begin(), base.rdns_.end(), rdns_.begin());
}

bool TScPreparedName::IsEqual(const TScPreparedName& other) const {
  return readable_ && other.readable_ && rdns_ == other.rdns_;
}

}  // namespace zbx::secure
