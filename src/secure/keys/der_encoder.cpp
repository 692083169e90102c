// The DER encoder: sizes bottom up, then the bytes in tree order.
#include "secure/keys/der_encoder.h"

#include <unordered_map>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_writer.h"

namespace zbx::secure {
namespace {

// An explicit node is one with a context tag that is not implicit. It is written as an outer
// header carrying its own tag, wrapped around the normal encoding of its type.
bool IsExplicit(const TScLexemInfo& n) { return IsContextTag(n.Tag) && !n.IsImplicit(); }

// The two passes share state. Measure fills totals_ (and inner_ for explicit nodes) and stores
// each content length in LexemData.Size. Emit reads these back with at(), so every node must be
// measured before it is emitted.
class DEREncoder {
public:
  // Total size (headers included) of a node, -1 when it is absent.
  int64_t Measure(TScLexemInfo& n);
  void Emit(TScLexemInfo& n, std::vector<uint8_t>& out);

private:
  int64_t MeasureItems(TScComplexLexemInfo& n);
  void EmitItems(TScComplexLexemInfo& n, std::vector<uint8_t>& out);
  static uint8_t Identifier(const TScLexemInfo& n);

  std::unordered_map<const TScLexemInfo*, int64_t> totals_;
  std::unordered_map<const TScLexemInfo*, int64_t> inner_;  // explicit nodes: size inside the outer header
};

// An implicit node writes its own tag; any other node writes the universal tag of its data type.
// ANY, CHOICE, simple choice and implicit array have no single tag of their own and raise
// seInternalError.
uint8_t DEREncoder::Identifier(const TScLexemInfo& n) {
  if (n.IsImplicit()) return n.Tag;
  const TScASN1DataType t = n.GetDataType();
  if (t == dtAny || t == dtChoice || t == dtSimpleChoice || t == dtImplicitArray) throw EScError(seInternalError);
  return kASN1ClassInfos[t].Tag;
}

// Absent children return -1 and are left out of the sum, so they take no bytes in their parent.
int64_t DEREncoder::MeasureItems(TScComplexLexemInfo& n) {
  int64_t sum = 0;
  for (auto& item : n.Items) {
    const int64_t t = Measure(*item);
    if (t > 0) sum += t;
  }
  return sum;
}

int64_t DEREncoder::Measure(TScLexemInfo& n) {
  const TScASN1DataType type = n.GetDataType();
  // A null node of any type other than NULL is absent. Its -1 makes Emit skip it.
  if (n.GetIsNull() && type != dtNull) return totals_[&n] = -1;
  int64_t total;
  // A CHOICE with no preset bytes takes its chosen alternative's size and adds no header, because
  // the alternative writes its own header.
  if (type == dtChoice && !n.HasData()) {
    auto& choice = static_cast<TScComplexLexemInfo&>(n);
    if (choice.ChoiceIndex < 0 || choice.ChoiceIndex >= static_cast<int32_t>(choice.Items.size()))
      throw EScError(seChoiceLexemNotDefined);
    total = Measure(*choice.Items[static_cast<size_t>(choice.ChoiceIndex)]);
    if (total < 0) return totals_[&n] = -1;
  } else if (n.HasData()) {
    // Preset data is taken as a complete encoding, header included. Its size is therefore the
    // whole total, and it gets no header here.
    total = static_cast<int64_t>(n.LexemData.Data.size());
  } else {
    int64_t content = 0;
    const bool complex = n.LexemClass() >= TScLexemClass::Complex;
    if (type == dtInteger || type == dtEnumerated) {
      // An INTEGER or ENUMERATED with no value is written as zero: one content byte 00, giving 02
      // 01 00.
      if (n.LexemData.Data.empty()) n.LexemData.Data = {0};
      content = static_cast<int64_t>(n.LexemData.Data.size());
    } else if (type == dtObjectIdentifier) {
      if (n.LexemData.Data.empty() && n.LexemClass() == TScLexemClass::Oid &&
          !static_cast<TScOidLexemInfo&>(n).FixedValue.empty())
        n.SetAsOID(static_cast<TScOidLexemInfo&>(n).FixedValue);
      content = static_cast<int64_t>(n.LexemData.Data.size());
    } else if (type == dtNull) {
      content = 0;
    } else if (!n.LexemData.Data.empty()) {
      content = static_cast<int64_t>(n.LexemData.Data.size());
    } else if (n.LexemClass() == TScLexemClass::Array || n.LexemClass() == TScLexemClass::Root) {
      auto& array = static_cast<TScArrayLexemInfo&>(n);
      if (array.Elements) {
        for (auto& element : *array.Elements) {
          const int64_t size =
              element->HasData() ? static_cast<int64_t>(element->LexemData.Data.size()) : MeasureItems(*element);
          totals_[element.get()] = size;
          content += size;
        }
      } else {
        content = MeasureItems(array);
      }
    } else if (complex) {
      // A BIT STRING built from children gets one extra content byte, the unused-bits count, which
      // Emit writes as 0.
      content = MeasureItems(static_cast<TScComplexLexemInfo&>(n)) + (type == dtBit ? 1 : 0);
    }
    n.LexemData.Size = content;
    // An implicit array has no header; its elements land directly in the parent's content. For any
    // other node, DER needs a header: for example, 200 content bytes take three header bytes (tag,
    // 81, C8).
    total = type == dtImplicitArray ? content : content + TScASN1Writer::HeaderSize(content);
  }
  // For an explicit node, inner_ keeps the size of the full inner encoding, which becomes the
  // outer header's length. Example: INTEGER 5 under [0] gives an inner size of 3 and a total of 5.
  if (IsExplicit(n)) {
    inner_[&n] = total;
    total += TScASN1Writer::HeaderSize(total);
  }
  return totals_[&n] = total;
}

void DEREncoder::EmitItems(TScComplexLexemInfo& n, std::vector<uint8_t>& out) {
  for (auto& item : n.Items) Emit(*item, out);
}

void DEREncoder::Emit(TScLexemInfo& n, std::vector<uint8_t>& out) {
  // at() throws for a node that Measure never reached, so Emit must follow Measure on the same
  // tree.
  const int64_t total = totals_.at(&n);
  if (total < 0) return;
  const TScASN1DataType type = n.GetDataType();
  // The outer explicit header comes first and uses n.Tag as it is.
  if (IsExplicit(n)) TScASN1Writer::AppendHeader(out, n.Tag, inner_.at(&n));
  if (type == dtChoice && !n.HasData()) {
    auto& choice = static_cast<TScComplexLexemInfo&>(n);
    Emit(*choice.Items[static_cast<size_t>(choice.ChoiceIndex)], out);
    return;
  }
  if (n.HasData()) {
    out.insert(out.end(), n.LexemData.Data.begin(), n.LexemData.Data.end());
    return;
  }
  // The length written is the content size that Measure stored, not the total.
  if (type != dtImplicitArray) TScASN1Writer::AppendHeader(out, Identifier(n), n.LexemData.Size);
  if (type == dtNull) return;
  if (!n.LexemData.Data.empty()) {
    out.insert(out.end(), n.LexemData.Data.begin(), n.LexemData.Data.end());
    return;
  }
  if (n.LexemClass() == TScLexemClass::Array || n.LexemClass() == TScLexemClass::Root) {
    auto& array = static_cast<TScArrayLexemInfo&>(n);
    if (array.Elements) {
      for (auto& element : *array.Elements) {
        if (element->HasData())
          out.insert(out.end(), element->LexemData.Data.begin(), element->LexemData.Data.end());
        else
          EmitItems(*element, out);
      }
      return;
    }
  }
  // For a constructed BIT STRING, the leading 0 is the unused-bits byte counted in Measure.
  if (n.LexemClass() >= TScLexemClass::Complex) {
    if (type == dtBit) out.push_back(0);
    EmitItems(static_cast<TScComplexLexemInfo&>(n), out);
  }
}

}  // namespace

// Every root item is measured first, so the exact output size can be reserved and Emit finds all
// sizes. Root items are written one after another, with no header for the root.
std::vector<uint8_t> EncodeDERTree(TScRootLexemInfo& root) {
  if (root.Items.empty()) throw EScError(seInternalError);
  DEREncoder encoder;
  int64_t size = 0;
  for (auto& item : root.Items) {
    const int64_t t = encoder.Measure(*item);
    if (t > 0) size += t;
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  for (auto& item : root.Items) encoder.Emit(*item, out);
  return out;
}

}  // namespace zbx::secure
