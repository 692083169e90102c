// Description nodes: tree operations and value accessors.
#include "secure/keys/lexem_info.h"

#include "foundation/format_text.h"
#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/asn1_writer.h"

namespace zbx::secure {
namespace {

// Follows Parent links to the tree's top node. A node without a parent is its own top.
const TScLexemInfo& TopOf(const TScLexemInfo& node) {
  const TScLexemInfo* n = &node;
  while (n->Parent) n = n->Parent;
  return *n;
}

}  // namespace

std::unique_ptr<TScLexemInfo> TScLexemInfo::CreateOfClass(TScLexemClass cls) {
  switch (cls) {
    case TScLexemClass::Oid:
      return std::make_unique<TScOidLexemInfo>();
    case TScLexemClass::Complex:
      return std::make_unique<TScComplexLexemInfo>();
    case TScLexemClass::Array:
      return std::make_unique<TScArrayLexemInfo>();
    case TScLexemClass::Root:
      return std::make_unique<TScRootLexemInfo>();
    default:
      // Plain and any other class not listed get the base node type.
      return std::make_unique<TScLexemInfo>();
  }
}

// A base node has no items. Array nodes override this.
TScLexemInfo* TScLexemInfo::GetItem(int32_t) { throw EScError(seInvalidInputArgs); }

// A base node has no count. Array nodes override this.
void TScLexemInfo::SetCount(int32_t) { throw EScError(seCannotConvert); }

// Copies the position fields, data type, name, tag, flags and allowed types. The value bytes in
// LexemData.Data, the parent and the children are not copied.
void TScLexemInfo::AssignTo(TScLexemInfo& dest) const {
  dest.LexemData.Offset = LexemData.Offset;
  dest.LexemData.HeaderSize = LexemData.HeaderSize;
  dest.LexemData.Size = LexemData.Size;
  dest.LexemData.DataType = LexemData.DataType;
  dest.Name = Name;
  dest.Tag = Tag;
  dest.Flags = Flags;
  dest.AllowedTypes = AllowedTypes;
}

std::unique_ptr<TScLexemInfo> TScLexemInfo::Clone(std::optional<TScLexemClass> cls) const {
  // cls lets a node be cloned into another class. A subclass's AssignTo copies its extra field
  // only when the target class can hold it.
  std::unique_ptr<TScLexemInfo> copy = CreateOfClass(cls.value_or(LexemClass()));
  AssignTo(*copy);
  // The copy's Parent is the source node, so TopOf from the copy reaches the source's root and
  // stream. CloneChildrenInto then points each copied child at the copy.
  copy->Parent = const_cast<TScLexemInfo*>(this);
  CloneChildrenInto(*copy);
  return copy;
}

TScLexemInfo* TScLexemInfo::GetLexemByName(std::string_view name) {
  throw EScError::CreateFmt(seLexemNotFound, {name});
}

TScLexemInfo* TScLexemInfo::GetLexem(std::string_view name) {
  TScLexemInfo* found = GetLexemByName(name);
  // For a choice node, GetChosen replaces the found node with its selected alternative.
  return found->GetChosen();
}

void TScLexemInfo::SetChoice(std::string_view) { throw EScError(seInvalidInputArgs); }

void TScLexemInfo::SetDataType(TScASN1DataType value) {
  // A data type can be set only once, while it is still dtAny.
  if (LexemData.DataType != dtAny) throw EScError(seDataTypeIsSet);
  LexemData.DataType = value;
}

void TScLexemInfo::ClearNullUpwards() {
  // Starting from the parent, each ancestor up to the top loses its null state. A value stored
  // deep in the tree makes every container above it present.
  for (TScLexemInfo* n = Parent; n; n = n->Parent) n->ClearNull();
}

const TScASN1Stream& TScLexemInfo::GetStream() const {
  const TScLexemInfo& top = TopOf(*this);
  if (top.LexemClass() != TScLexemClass::Root) throw EScError(seInvalidInputArgs);
  return static_cast<const TScRootLexemInfo&>(top).Stream;
}

std::span<const uint8_t> TScLexemInfo::Content() const {
  const TScLexemInfo& top = TopOf(*this);
  const TScASN1Stream* stream =
      top.LexemClass() == TScLexemClass::Root ? &static_cast<const TScRootLexemInfo&>(top).Stream : nullptr;
  // Without a root stream, as while a tree is being built, the value is the node's own Data.
  if (!stream || !*stream) return LexemData.Data;
  if (GetIsNull()) return {};  // not read: no value
  const std::vector<uint8_t>& bytes = **stream;
  // Content starts after the header. Offset 10, HeaderSize 2 and Size 5 give bytes 12..16. Any
  // range outside the stream throws seWrongDataFormat.
  const int64_t start = LexemData.Offset + LexemData.HeaderSize;
  if (start < 0 || LexemData.Size < 0 || start > static_cast<int64_t>(bytes.size()) ||
      LexemData.Size > static_cast<int64_t>(bytes.size()) - start)
    throw EScError(seWrongDataFormat);
  return std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(start), static_cast<size_t>(LexemData.Size));
}

void TScLexemInfo::CheckType(std::initializer_list<TScASN1DataType> types) const {
  for (TScASN1DataType t : types)
    if (LexemData.DataType == t) return;
  throw EScError(seCannotConvert);
}

void TScLexemInfo::StoreValue(std::vector<uint8_t> data) {
  // Replacing Data also clears the null state of this node and of every ancestor.
  LexemData.Data = std::move(data);
  ClearNull();
  ClearNullUpwards();
}

std::vector<uint8_t> TScLexemInfo::GetEncoded() const {
  const TScLexemInfo& top = TopOf(*this);
  if (top.LexemClass() == TScLexemClass::Root && static_cast<const TScRootLexemInfo&>(top).Stream) {
    if (GetIsNull()) return {};
    const std::vector<uint8_t>& bytes = *static_cast<const TScRootLexemInfo&>(top).Stream;
    // The encoded form includes the header: bytes Offset up to Offset + HeaderSize + Size.
    const int64_t start = LexemData.Offset, length = int64_t{LexemData.HeaderSize} + LexemData.Size;
    if (start < 0 || length < 0 || start > static_cast<int64_t>(bytes.size()) ||
        length > static_cast<int64_t>(bytes.size()) - start)
      throw EScError(seWrongDataFormat);
    return {bytes.begin() + start, bytes.begin() + start + length};
  }
  // lfHasData marks Data as a complete encoding set by SetEncoded. Otherwise Data is content only
  // and a header is built around it.
  if (HasData()) return LexemData.Data;
  std::vector<uint8_t> out;
  // Implicit nodes use their own Tag. Others use the default tag of their data type.
  const uint8_t tag = IsImplicit() ? Tag : kASN1ClassInfos[LexemData.DataType].Tag;
  TScASN1Writer::AppendHeader(out, tag, static_cast<int64_t>(LexemData.Data.size()));
  out.insert(out.end(), LexemData.Data.begin(), LexemData.Data.end());
  return out;
}

void TScLexemInfo::SetEncoded(std::span<const uint8_t> bytes) {
  StoreValue({bytes.begin(), bytes.end()});
  // The flag is set after StoreValue so GetEncoded returns these bytes unwrapped.
  Flags |= lfHasData;
}

std::vector<uint8_t> TScLexemInfo::GetAsBytes() const {
  // GetAsBytes and GetAsString skip CheckType and leave the conversion to the reader for the
  // node's data type.
  return TScASN1Reader::ReadBytes(Content(), LexemData.DataType);
}

void TScLexemInfo::SetAsBytes(std::span<const uint8_t> bytes) {
  StoreValue(TScASN1Writer::WriteBytes(bytes, LexemData.DataType));
}

std::string TScLexemInfo::GetAsString() const {
  return TScASN1Reader::ReadAsString(Content(), LexemData.DataType);
}

bool TScLexemInfo::GetAsBoolean() const {
  // The typed accessors throw seCannotConvert when the node's type is not among those listed.
  CheckType({dtBoolean});
  return TScASN1Reader::ReadBoolean(Content());
}

int64_t TScLexemInfo::GetAsInteger() const {
  CheckType({dtInteger, dtEnumerated});
  return TScASN1Reader::ReadInteger(Content());
}

void TScLexemInfo::SetAsInteger(int64_t value) {
  CheckType({dtInteger, dtEnumerated});
  StoreValue(TScASN1Writer::WriteInteger(value));
}

std::vector<uint8_t> TScLexemInfo::GetAsIntegerBytes() const {
  CheckType({dtInteger});
  return TScASN1Reader::ReadIntegerBytes(Content());
}

void TScLexemInfo::SetAsIntegerBytes(std::span<const uint8_t> bytes) {
  CheckType({dtInteger});
  StoreValue(TScASN1Writer::WriteIntegerBytes(bytes));
}

std::string TScLexemInfo::GetAsOID() const {
  CheckType({dtObjectIdentifier});
  return TScASN1Reader::ReadOID(Content());
}

void TScLexemInfo::SetAsOID(std::string_view text) {
  CheckType({dtObjectIdentifier});
  StoreValue(TScASN1Writer::WriteOID(text));
}

double TScLexemInfo::GetAsDateTime() const {
  CheckType({dtUTCTime, dtGeneralizedTime});
  return TScASN1Reader::ReadDateTime(Content(), LexemData.DataType);
}

double TScLexemInfo::GetAsDateTimeUTC() const {
  CheckType({dtUTCTime, dtGeneralizedTime});
  return TScASN1Reader::ReadDateTimeUTC(Content(), LexemData.DataType);
}

// --- OID nodes

void TScOidLexemInfo::AssignTo(TScLexemInfo& dest) const {
  TScLexemInfo::AssignTo(dest);
  // FixedValue is copied only into another OID node. Cloning into a different class drops it.
  if (dest.LexemClass() == TScLexemClass::Oid) static_cast<TScOidLexemInfo&>(dest).FixedValue = FixedValue;
}

// --- complex nodes

void TScComplexLexemInfo::AssignTo(TScLexemInfo& dest) const {
  TScLexemInfo::AssignTo(dest);
  // ChoiceIndex is copied into any target of class Complex or later, all of which are treated as
  // complex nodes here.
  if (dest.LexemClass() >= TScLexemClass::Complex) static_cast<TScComplexLexemInfo&>(dest).ChoiceIndex = ChoiceIndex;
}

void TScComplexLexemInfo::CloneChildrenInto(TScLexemInfo& dest) const {
  // Targets below Complex get no children.
  if (dest.LexemClass() < TScLexemClass::Complex) return;
  auto& target = static_cast<TScComplexLexemInfo&>(dest);
  target.Items.reserve(Items.size());
  for (const auto& item : Items) {
    std::unique_ptr<TScLexemInfo> child = item->Clone();
    child->Parent = &target;
    target.Items.push_back(std::move(child));
  }
}

TScLexemInfo* TScComplexLexemInfo::AddItem(TScASN1DataType dataType, bool isArray) {
  // Arrays take precedence over the data type and OIDs get their own class. The listed types get a
  // complex node that can hold child items, and every other type is a plain leaf.
  TScLexemClass cls = TScLexemClass::Plain;
  if (isArray) {
    cls = TScLexemClass::Array;
  } else if (dataType == dtObjectIdentifier) {
    cls = TScLexemClass::Oid;
  } else if (dataType == dtAny || dataType == dtImplicitArray || dataType == dtChoice || dataType == dtBit ||
             dataType == dtOctetString || dataType == dtSequence || dataType == dtSet) {
    cls = TScLexemClass::Complex;
  }
  std::unique_ptr<TScLexemInfo> node = CreateOfClass(cls);
  node->LexemData.DataType = dataType;
  node->Parent = this;
  Items.push_back(std::move(node));
  return Items.back().get();
}

// Two passes. First the direct children, matched by case-insensitive name, or for an empty name
// the first unnamed child. Only then are nested nodes searched in order, so a shallow match beats
// a deeper one.
TScLexemInfo* TScComplexLexemInfo::FindLexem(std::string_view name) {
  for (const auto& item : Items) {
    if (name.empty() ? item->Name.empty() : SameTextIgnoreCase(item->Name, name)) return item.get();
  }
  for (const auto& item : Items) {
    if (item->LexemClass() < TScLexemClass::Complex) continue;
    auto* complex = static_cast<TScComplexLexemInfo*>(item.get());
    // A choice with a valid index is searched only through its chosen alternative. A choice
    // without one is skipped entirely.
    if (complex->LexemData.DataType == dtChoice && complex->ChoiceIndex >= 0 &&
        complex->ChoiceIndex < static_cast<int32_t>(complex->Items.size())) {
      TScLexemInfo* chosen = complex->Items[static_cast<size_t>(complex->ChoiceIndex)].get();
      if (name.empty() ? chosen->Name.empty() : SameTextIgnoreCase(chosen->Name, name)) return chosen;
      if (chosen->LexemClass() >= TScLexemClass::Complex)
        if (TScLexemInfo* hit = static_cast<TScComplexLexemInfo*>(chosen)->FindLexem(name)) return hit;
      continue;
    }
    // Array nodes are searched even with no items. Other complex nodes are searched only when they
    // have items.
    if (complex->LexemClass() == TScLexemClass::Array || !complex->Items.empty())
      if (TScLexemInfo* hit = complex->FindLexem(name)) return hit;
  }
  return nullptr;
}

TScLexemInfo* TScComplexLexemInfo::GetLexemByName(std::string_view name) {
  if (TScLexemInfo* found = FindLexem(name)) return found;
  throw EScError::CreateFmt(seLexemNotFound, {name});
}

TScLexemInfo* TScComplexLexemInfo::GetChosen() {
  if (LexemData.DataType == dtChoice && ChoiceIndex >= 0 && ChoiceIndex < static_cast<int32_t>(Items.size()))
    return Items[static_cast<size_t>(ChoiceIndex)].get();
  // An unset or out-of-range choice, and any non-choice node, resolve to the node itself.
  return this;
}

void TScComplexLexemInfo::SetChoice(std::string_view name) {
  // Only choice nodes accept a choice. An unknown name throws and leaves ChoiceIndex as it was.
  if (LexemData.DataType != dtChoice) throw EScError(seInvalidInputArgs);
  for (size_t i = 0; i < Items.size(); ++i) {
    if (SameTextIgnoreCase(Items[i]->Name, name)) {
      ChoiceIndex = static_cast<int32_t>(i);
      return;
    }
  }
  throw EScError(seInvalidInputArgs);
}

// --- array nodes

TScLexemInfo* TScArrayLexemInfo::GetItem(int32_t index) {
  // With no element list (count never set, or set to zero or less) this throws seInvalidInputArgs.
  // An index outside the list throws a plain Exception naming the index.
  if (!Elements) throw EScError(seInvalidInputArgs);
  if (index < 0 || index >= static_cast<int32_t>(Elements->size()))
    throw Exception(FormatText("List index out of bounds (%d)", {int64_t{index}}));
  return (*Elements)[static_cast<size_t>(index)].get();
}

int32_t TScArrayLexemInfo::GetCount() const { return Elements ? static_cast<int32_t>(Elements->size()) : 0; }

void TScArrayLexemInfo::SetCount(int32_t value) {
  const TScASN1DataType t = LexemData.DataType;
  if (t != dtImplicitArray && t != dtSequence && t != dtSet) throw EScError(seCannotConvert);
  // A count is a value: the list is written even when empty.
  ClearNull();
  ClearNullUpwards();
  // A count of zero or less drops the list, and GetCount then reports 0.
  if (value <= 0) {
    Elements.reset();
    return;
  }
  if (!Elements) Elements = std::make_unique<std::vector<std::unique_ptr<TScComplexLexemInfo>>>();
  while (static_cast<int32_t>(Elements->size()) > value) Elements->pop_back();
  // Shrinking drops elements from the end. Growing clones the array node itself, so each new
  // element copies its item template and has this array as Parent.
  while (static_cast<int32_t>(Elements->size()) < value) {
    std::unique_ptr<TScLexemInfo> element = Clone();
    Elements->emplace_back(static_cast<TScComplexLexemInfo*>(element.release()));
  }
}

TScLexemInfo* TScArrayLexemInfo::FindLexem(std::string_view name) {
  // When elements exist, the first element containing the name wins and the template items are not
  // searched. Without elements, the search runs over the template's items.
  if (LexemClass() == TScLexemClass::Array && Elements) {
    for (const auto& element : *Elements)
      if (TScLexemInfo* hit = element->FindLexem(name)) return hit;
    return nullptr;
  }
  return TScComplexLexemInfo::FindLexem(name);
}

}  // namespace zbx::secure
