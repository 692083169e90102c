// The DER reader. Positions inside a node are relative to the node's content start
// (Offset + HeaderSize); every length and sum is computed in 64 bits and checked against what
// remains of the enclosing content before any byte is read.
#include "secure/keys/der_parser.h"

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_reader.h"

namespace zbx::secure {
namespace {

// Malformed aborts the whole read with an exception. A false return instead means the bytes do not
// fit the template and is passed up to the caller. The one exception is a skipped OPTIONAL item,
// after which reading goes on.
[[noreturn]] void Malformed() { throw EScError(seWrongDataFormat); }

// Example: the header 30 82 01 00 gives Tag 0x30, Length 256 and Size 4.
struct Header {
  uint8_t Tag = 0;
  int64_t Length = 0;  // -1: indefinite
  int32_t Size = 0;    // identifier and length octets
};

class DERParser {
public:
  // The parser holds data_ by reference, so the vector must outlive it. strict_ adds the DER
  // rules; without it, BER indefinite lengths are accepted.
  DERParser(const std::vector<uint8_t>& data, bool strict) : data_(data), strict_(strict) {}

  bool ReadNode(TScComplexLexemInfo& n, int64_t& p, int depth, bool checkRest);

private:
  int64_t ContentStart(const TScLexemInfo& n) const { return n.LexemData.Offset + n.LexemData.HeaderSize; }
  // At does no bounds check. Every caller first checks the position against the content size.
  uint8_t At(int64_t absolute) const { return data_[static_cast<size_t>(absolute)]; }

  // The header at relative position p of a content [cs, cs + size). False when a definite
  // length runs past the content.
  bool ReadHeader(int64_t cs, int64_t size, int64_t p, Header& h) const;
  bool IsEndOfContents(int64_t cs, int64_t size, int64_t p) const {
    return size - p >= 2 && At(cs + p) == 0 && At(cs + p + 1) == 0;
  }
  bool CheckPrimitive(const TScLexemInfo& item) const;
  bool ReadArray(TScArrayLexemInfo& item, int depth);
  // Reads one element at p of n into item (the template item or a dynamic one). False when it
  // does not match; skipped reports an OPTIONAL item that the element does not belong to.
  bool ReadItem(TScComplexLexemInfo& n, TScLexemInfo& item, const Header& first, int64_t& p, int depth,
                bool& skipped);

  const std::vector<uint8_t>& data_;
  const bool strict_;
};

bool DERParser::ReadHeader(int64_t cs, int64_t size, int64_t p, Header& h) const {
  // Only the identifier byte is checked here. The length byte and any long-form octets are each
  // checked against what remains before they are read.
  if (p < 0 || p >= size) Malformed();
  h.Tag = At(cs + p);
  if ((h.Tag & 0x1F) == 0x1F) Malformed();  // high tag numbers are not supported
  if (size - p < 2) Malformed();
  const uint8_t b = At(cs + p + 1);
  int64_t pos = p + 2;
  // An indefinite length (80) is allowed only in lax mode, and only on constructed tags (bit
  // 0x20).
  if (b == 0x80) {
    if (strict_ || !(h.Tag & 0x20)) Malformed();
    h.Length = -1;
  } else if (b < 0x80) {
    h.Length = b;
  } else {
    // In long form, the low seven bits give the number of length octets, 1 to 8, all of which must
    // lie inside the content.
    const int64_t n = b & 0x7F;
    if (n < 1 || n > 8 || size - pos < n) Malformed();
    uint64_t v = 0;
    for (int64_t i = 0; i < n; ++i) v = (v << 8) | At(cs + pos + i);
    // In DER, a long-form length may not start with 00 or encode a value below 128. So 81 05 is
    // malformed strictly and must be written as 05.
    if (strict_ && (At(cs + pos) == 0 || v < 0x80)) Malformed();
    pos += n;
    // A length beyond INT64_MAX does not fit the signed arithmetic. It is reported as a mismatch,
    // not thrown.
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    h.Length = static_cast<int64_t>(v);
  }
  h.Size = static_cast<int32_t>(pos - p);
  // A definite length must fit in what remains after the header. An indefinite length is checked
  // later, when the 00 00 octets are found.
  return h.Length < 0 || h.Length <= size - pos;
}

// A placeholder-tagged CHOICE accepts any tag, so that ReadItem can pick its alternative by the
// tag.
bool Accepts(const TScLexemInfo& item, uint8_t tag) {
  if (item.Tag == tag) return true;
  if (item.GetDataType() == dtAny) {
    if (item.Tag == kAnyTag) return true;
    // A tagged ANY takes its tag in either form (writers differ on the constructed bit).
    if (HasTagClass(tag) && (item.Tag & 0xDF) == (tag & 0xDF)) return true;
  }
  return item.Tag == kPlaceholderTag &&
         (item.GetDataType() == dtChoice || item.GetDataType() == dtSimpleChoice);
}

// Returns true when every template item from i on is OPTIONAL, including when i is already past
// the end.
bool AllOptionalFrom(const TScComplexLexemInfo& n, size_t i) {
  for (; i < n.Items.size(); ++i)
    if (!n.Items[i]->IsOptional()) return false;
  return true;
}

// Content checks of a primitive value; strict adds the DER rules.
bool DERParser::CheckPrimitive(const TScLexemInfo& item) const {
  const int64_t len = item.LexemData.Size;
  const int64_t cs = ContentStart(item);
  switch (item.GetDataType()) {
    case dtBoolean:
      if (len != 1) return false;
      if (strict_ && At(cs) != 0 && At(cs) != 0xFF) Malformed();
      return true;
    case dtInteger:
    case dtEnumerated:
      if (len <= 0) return false;
      // A redundant leading byte is malformed in DER. So 00 7F and FF 80 fail, while 00 80 and FF
      // 7F pass.
      if (strict_ && len >= 2 &&
          ((At(cs) == 0 && !(At(cs + 1) & 0x80)) || (At(cs) == 0xFF && (At(cs + 1) & 0x80))))
        Malformed();
      return true;
    case dtUTCTime:
    case dtGeneralizedTime:
      return len > 0;
    case dtNull:
      return len == 0;
    case dtObjectIdentifier: {
      if (len <= 0) return false;
      const std::span<const uint8_t> content(data_.data() + cs, static_cast<size_t>(len));
      if (strict_ && !TScASN1Reader::IsStrictOID(content)) Malformed();
      if (item.LexemClass() == TScLexemClass::Oid) {
        const std::string& fixed = static_cast<const TScOidLexemInfo&>(item).FixedValue;
        if (!fixed.empty() && TScASN1Reader::ReadOID(content) != fixed) return false;
      }
      return true;
    }
    case dtBit:
      if (len <= 0) return false;
      // The first byte counts unused bits and must be 7 or less. A string with no bits (length 1)
      // must say 0.
      if (strict_ && (At(cs) > 7 || (len == 1 && At(cs) != 0))) Malformed();
      return true;
    default:
      return true;
  }
}

// Each element is a clone of the array template made into a complex node. It is read with no
// header of its own and the rest of the content as its size, then shrunk to the bytes actually
// used.
bool DERParser::ReadArray(TScArrayLexemInfo& item, int depth) {
  const bool indefinite = item.LexemData.IsIndefinite;
  const int64_t cs = ContentStart(item);
  // For an indefinite list, the last two bytes are held back for the end-of-contents octets.
  const int64_t end = indefinite ? item.LexemData.Size - 2 : item.LexemData.Size;
  if (!item.Elements) item.Elements = std::make_unique<std::vector<std::unique_ptr<TScComplexLexemInfo>>>();
  int64_t q = 0;
  while (q < end) {
    if (indefinite && IsEndOfContents(cs, item.LexemData.Size, q)) break;
    std::unique_ptr<TScLexemInfo> copy = item.Clone(TScLexemClass::Complex);
    auto* element = static_cast<TScComplexLexemInfo*>(copy.release());
    item.Elements->emplace_back(element);
    element->Parent = &item;
    // With HeaderSize 0, the element's content start is cs + q, so ReadNode reads from relative
    // position 0.
    element->LexemData.Offset = cs + q;
    element->LexemData.HeaderSize = 0;
    element->LexemData.Size = end - q;
    element->LexemData.IsIndefinite = false;
    element->ClearNull();
    int64_t consumed = 0;
    if (!ReadNode(*element, consumed, depth + 1, false)) return false;
    if (consumed <= 0) return false;  // an element that takes no byte would never end the list
    element->LexemData.Size = consumed;
    q += consumed;
  }
  if (indefinite) {
    // The caller checks the end-of-contents octets; a list with no room left for them fails here,
    // its size kept to what the data holds.
    if (q + 2 > item.LexemData.Size) return false;
    // Size now includes the 00 00. The caller subtracts 2 to get the bytes used.
    item.LexemData.Size = q + 2;
  }
  return true;
}

// The steps run in order: resolve a CHOICE, work out the type, strip an explicit wrapper, place
// the node, read its children, then move p past the element and any wrapper.
bool DERParser::ReadItem(TScComplexLexemInfo& n, TScLexemInfo& item, const Header& first, int64_t& p, int depth,
                         bool& skipped) {
  skipped = false;
  const int64_t cs = ContentStart(n), size = n.LexemData.Size;
  const int64_t start = p;
  Header h = first;
  // headerTotal adds up the outer and inner header sizes, so HeaderSize covers everything from the
  // element start to its content.
  int64_t headerTotal = h.Size;
  // An explicit outer header around the element: its end, or that it waits for 00 00.
  int64_t outerEnd = -1;
  bool outerIndefinite = false;

  // The inner header must fit inside a definite outer header; strict mode requires an exact fit.
  // Example: A0 05 02 01 05 leaves two extra bytes, which is malformed when strict. When not
  // strict, p later jumps to outerEnd.
  auto readInner = [&]() -> bool {
    const Header outer = h;
    Header inner;
    if (!ReadHeader(cs, size, start + headerTotal, inner)) return false;
    if (outer.Length >= 0) {
      if (inner.Length < 0 || inner.Size + inner.Length > outer.Length) return false;
      if (strict_ && inner.Size + inner.Length != outer.Length) Malformed();
      outerEnd = start + headerTotal + outer.Length;
    } else {
      outerIndefinite = true;
    }
    headerTotal += inner.Size;
    h = inner;
    return true;
  };

  TScLexemInfo* target = &item;
  // CHOICE: the alternative chosen by the tag replaces the item.
  for (int round = 0; round < 2; ++round) {
    const TScASN1DataType t = target->GetDataType();
    if (t != dtChoice && t != dtSimpleChoice) break;
    // A CHOICE with a real tag of its own is explicitly wrapped. The wrapper is stripped before
    // choosing by the inner tag.
    if (HasTagClass(target->Tag) && target->Tag != kPlaceholderTag && target->Tag != kAnyTag) {
      if (!readInner()) return false;
    }
    if (t == dtSimpleChoice) {
      TScASN1DataType found;
      if (!DataTypeByTag(h.Tag, found) || !(target->AllowedTypes & DataTypeBit(found))) {
        skipped = item.IsOptional();
        return false;
      }
      target->ClearNull();
      target->LexemData.DataType = found;
      break;
    }
    auto& choice = static_cast<TScComplexLexemInfo&>(*target);
    TScLexemInfo* chosen = nullptr;
    // Exact tag matches are tried before Accepts. This way a specific alternative wins over an ANY
    // or placeholder listed earlier.
    for (size_t k = 0; k < choice.Items.size() && !chosen; ++k)
      if (choice.Items[k]->Tag == h.Tag) chosen = choice.Items[k].get(), choice.ChoiceIndex = static_cast<int32_t>(k);
    for (size_t k = 0; k < choice.Items.size() && !chosen; ++k)
      if (Accepts(*choice.Items[k], h.Tag)) chosen = choice.Items[k].get(), choice.ChoiceIndex = static_cast<int32_t>(k);
    // p is not moved. ReadNode then tries the same element against the next template item.
    if (!chosen) {
      skipped = item.IsOptional();
      return false;
    }
    choice.ClearNull();
    choice.LexemData.Offset = cs + start;
    target = chosen;
  }

  // The element's type.
  TScASN1DataType type = target->GetDataType();
  if (type == dtAny) {
    // For an indefinite tagged ANY, the type comes from the inner tag. A definite inner value must
    // be followed right away by 00 00; the length then covers the inner header, its content and
    // those two bytes.
    if (h.Length < 0 && HasTagClass(h.Tag)) {
      Header inner;
      const int64_t at = start + headerTotal;
      if (size - at < 2) return false;
      const uint8_t innerTag = At(cs + at);
      if (!DataTypeByTag(innerTag, type)) return false;
      if (ReadHeader(cs, size, at, inner) && inner.Length >= 0) {
        const int64_t whole = inner.Size + inner.Length + 2;
        if (whole > size - at) return false;
        if (!IsEndOfContents(cs, size, at + inner.Size + inner.Length)) return false;
        h.Length = whole;
      } else if (inner.Length >= 0) {
        return false;
      }
    } else if (!HasTagClass(h.Tag)) {
      // A universal tag that DataTypeByTag does not know is read as PrintableString.
      if (!DataTypeByTag(h.Tag, type)) type = dtPrintableString;
    } else {
      type = dtPrintableString;
    }
    target->LexemData.DataType = type;
    // An indefinite SEQUENCE or SET under ANY becomes dynamic, so its items are created as they
    // are read.
    if (h.Length < 0 && (type == dtSequence || type == dtSet))
      static_cast<TScComplexLexemInfo&>(*target).IsDynamic = true;
  } else if (!target->IsImplicit()) {
    if (HasTagClass(h.Tag)) {
      if (!readInner()) return false;
    }
    TScASN1DataType found;
    // After any explicit wrapper is removed, the universal tag must give exactly the template's
    // type.
    if (!DataTypeByTag(h.Tag, found) || found != type) return false;
  }

  // Placing.
  const int64_t contentAt = start + headerTotal;
  target->LexemData.Offset = cs + start;
  target->LexemData.HeaderSize = static_cast<int32_t>(headerTotal);
  if (h.Length >= 0) {
    if (h.Length > size - contentAt) return false;
    target->LexemData.Size = h.Length;
    target->LexemData.IsIndefinite = false;
  } else {
    // An indefinite node first gets all the remaining content as its size. This is cut to the real
    // size once its children have been read.
    target->LexemData.Size = size - contentAt;
    target->LexemData.IsIndefinite = true;
  }
  target->ClearNull();
  item.ClearNull();

  const bool complex = target->LexemClass() >= TScLexemClass::Complex;
  auto* node = complex ? static_cast<TScComplexLexemInfo*>(target) : nullptr;
  const bool nested = node && (node->IsDynamic || !node->Items.empty());
  // Only a node that has items or is dynamic can be indefinite. A primitive with an indefinite
  // length is malformed.
  if (target->LexemData.IsIndefinite && !nested) Malformed();

  if (nested && type == dtBit && target->LexemData.Size <= 0) Malformed();
  if (!CheckPrimitive(*target)) return false;
  if (nested) {
    const int64_t avail = node->LexemData.Size;
    int64_t used = 0;
    if (node->LexemClass() == TScLexemClass::Array) {
      if (!ReadArray(static_cast<TScArrayLexemInfo&>(*node), depth)) return false;
      used = node->LexemData.IsIndefinite ? node->LexemData.Size - 2 : node->LexemData.Size;
    } else {
      // Children of a constructed BIT STRING start after the unused-bits byte, so reading starts
      // at relative position 1.
      int64_t inner = type == dtBit ? 1 : 0;
      if (type == dtBit && strict_ && At(ContentStart(*node)) != 0) Malformed();
      // checkRest is passed only for definite content, where strict mode demands that every byte
      // be used.
      if (!ReadNode(*node, inner, depth + 1, !node->LexemData.IsIndefinite)) return false;
      used = inner;
    }
    // The children must end in 00 00 within the space available. Size becomes the bytes used plus
    // 2, and the node is marked definite from here on.
    if (node->LexemData.IsIndefinite) {
      if (used < 0 || used > avail - 2 || !IsEndOfContents(ContentStart(*node), avail, used)) return false;
      node->LexemData.Size = used + 2;
      node->LexemData.IsIndefinite = false;
    }
  }
  p = contentAt + target->LexemData.Size;
  // An indefinite explicit wrapper needs its own 00 00 after the element. A definite wrapper with
  // leftover bytes is skipped to its end.
  if (outerIndefinite) {
    if (!IsEndOfContents(cs, size, p)) return false;
    p += 2;
  } else if (outerEnd > p) {
    p = outerEnd;
  }
  return true;
}

// Template items are matched to elements in order, p being relative to n's content start. A
// dynamic node adds an ANY item for each element. depth grows by one for each nested level and is
// capped by kMaxDERDepth.
bool DERParser::ReadNode(TScComplexLexemInfo& n, int64_t& p, int depth, bool checkRest) {
  if (depth > kMaxDERDepth) Malformed();
  const int64_t cs = ContentStart(n), size = n.LexemData.Size;
  size_t i = 0;
  while (true) {
    const bool dynamic = n.IsDynamic;
    if (!dynamic && i >= n.Items.size()) break;
    // With fewer than two bytes left, no header fits, so every template item still unread must be
    // OPTIONAL.
    if (size - p < 2) {
      if (!dynamic && !AllOptionalFrom(n, i)) return false;
      break;
    }
    TScLexemInfo* item = dynamic ? nullptr : n.Items[i].get();
    // An implicit array has no header. Setting HeaderSize to p makes its content start equal cs +
    // p, so its elements are read directly from the parent's content.
    if (item && item->GetDataType() == dtImplicitArray && item->LexemClass() == TScLexemClass::Array) {
      item->LexemData.Offset = cs;
      item->LexemData.HeaderSize = static_cast<int32_t>(p);
      item->LexemData.Size = size - p;
      item->LexemData.IsIndefinite = false;
      item->ClearNull();
      if (!ReadArray(static_cast<TScArrayLexemInfo&>(*item), depth)) return false;
      p += item->LexemData.Size;
      ++i;
      continue;
    }
    Header h;
    if (!ReadHeader(cs, size, p, h)) return false;
    // 00 00 ends an indefinite or dynamic list. The octets are left in place so that the caller
    // can check them.
    if (h.Tag == 0 && h.Length == 0 && (n.LexemData.IsIndefinite || dynamic)) {
      return dynamic || AllOptionalFrom(n, i);  // the caller consumes the end-of-contents octets
    }
    if (dynamic) {
      item = n.AddItem(dtAny, false);
      item->Flags |= lfOptional;
      item->Tag = kAnyTag;
    } else if (!Accepts(*item, h.Tag)) {
      if (!item->IsOptional()) return false;
      ++i;
      continue;
    }
    bool skipped = false;
    if (!ReadItem(n, *item, h, p, depth, skipped)) {
      if (!skipped) return false;
      ++i;
      continue;
    }
    // A dynamic node does not use i; it grows one item for each element.
    if (!dynamic) ++i;
  }
  if (checkRest && strict_ && !n.LexemData.IsIndefinite && p != size) Malformed();
  return true;
}

}  // namespace

// The root's LexemData bounds the bytes read from Stream. A false result means the data does not
// fit the template; encoding faults throw seWrongDataFormat.
bool ReadDERTree(TScRootLexemInfo& root, bool strict) {
  DERParser parser(*root.Stream, strict);
  int64_t p = 0;
  return parser.ReadNode(root, p, 0, false);
}

}  // namespace zbx::secure
