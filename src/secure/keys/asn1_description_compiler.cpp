// Description language: items separated by spaces and commas, each
//   ["Name"] [OPTIONAL] [[n]] [IMPLICIT] KEYWORD [[]] [{body} | (fixed OID)]
#include "secure/keys/asn1_description_compiler.h"

#include <string>

#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Reads a description text by recursive descent over index ranges. Each item is read in a fixed
// order: quoted name, OPTIONAL, [n], IMPLICIT, keyword, [] for an array, then a parenthesised
// fixed OID or a braced body. The item becomes a child node of parent. A body's extent is found by
// counting braces, and it is then compiled recursively into the new node. A CHOICE whose
// alternatives are all plain and not implicit is then replaced by a single dtSimpleChoice node.
constexpr int kMaxTagNumber = 30;

[[noreturn]] void Malformed() { throw EScError(seWrongDataFormat); }

// Only upper-case letters and digits belong to a keyword, so a keyword ends at a space, a bracket,
// a brace or a parenthesis.
bool IsKeywordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

void SkipSpaces(std::string_view text, size_t& pos, size_t to) {
  while (pos < to && text[pos] == ' ') ++pos;
}

// The word and the spaces after it are consumed only when the text at pos starts with it;
// otherwise pos is left untouched.
bool TakeWord(std::string_view text, size_t& pos, size_t to, std::string_view word) {
  if (to - pos < word.size() || text.substr(pos, word.size()) != word) return false;
  pos += word.size();
  SkipSpaces(text, pos, to);
  return true;
}

bool HasBody(TScASN1DataType t) {
  return t == dtImplicitArray || t == dtChoice || t == dtBit || t == dtOctetString || t == dtSequence || t == dtSet;
}

// A CHOICE of plain types without IMPLICIT becomes one node accepting each type.
void MakeSimpleChoice(TScComplexLexemInfo& parent) {
  // The CHOICE is taken as the last child of parent, because it is called right after that
  // CHOICE's body was compiled.
  auto& choice = static_cast<TScComplexLexemInfo&>(*parent.Items.back());
  uint32_t allowed = 0;
  for (const auto& alt : choice.Items) {
    // One constructed or IMPLICIT alternative leaves the CHOICE as it is.
    if (!IsSimpleType(alt->GetDataType()) || alt->IsImplicit()) return;
    allowed |= DataTypeBit(alt->GetDataType());
  }
  auto simple = std::make_unique<TScLexemInfo>();
  choice.AssignTo(*simple);
  simple->LexemData.DataType = dtSimpleChoice;
  simple->AllowedTypes = allowed;
  simple->Parent = &parent;
  // Replacing the last child destroys the original CHOICE node, so choice must not be used after
  // this.
  parent.Items.back() = std::move(simple);
}

}  // namespace

std::unique_ptr<TScRootLexemInfo> TScASN1DescriptionCompiler::Compile(std::string_view text) {
  auto root = std::make_unique<TScRootLexemInfo>();
  root->LexemData.DataType = dtAny;
  CompileText(text, 0, text.size(), *root);
  return root;
}

void TScASN1DescriptionCompiler::CompileText(std::string_view text, size_t from, size_t to,
                                             TScComplexLexemInfo& parent) {
  size_t pos = from;
  // The last character of a range never starts an item (a built-in text ends in a spare "}").
  while (pos + 1 < to) {
    while (pos < to && (text[pos] == ' ' || text[pos] == ',')) ++pos;
    // A lone '}' at the very end of the range ends the loop; a '}' anywhere else is unbalanced.
    if (pos >= to || (pos + 1 == to && text[pos] == '}')) break;
    if (text[pos] == '}') Malformed();

    std::string name;
    if (text[pos] == '"') {
      const size_t close = text.find('"', pos + 1);
      if (close == std::string_view::npos || close >= to) Malformed();
      name.assign(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      SkipSpaces(text, pos, to);
    }
    const bool optional = TakeWord(text, pos, to, "OPTIONAL");
    int tagNumber = -1;
    if (pos < to && text[pos] == '[') {
      const size_t close = text.find(']', pos + 1);
      if (close == std::string_view::npos || close >= to) Malformed();
      const std::string_view digits = text.substr(pos + 1, close - pos - 1);
      // The tag number takes one to three decimal digits, and the value is then capped at
      // kMaxTagNumber.
      if (digits.empty() || digits.size() > 3) Malformed();
      tagNumber = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') Malformed();
        tagNumber = tagNumber * 10 + (c - '0');
      }
      if (tagNumber > kMaxTagNumber) Malformed();
      pos = close + 1;
      SkipSpaces(text, pos, to);
    }
    const bool implicit = TakeWord(text, pos, to, "IMPLICIT");
    const size_t keywordStart = pos;
    while (pos < to && IsKeywordChar(text[pos])) ++pos;
    const std::string_view keyword = text.substr(keywordStart, pos - keywordStart);
    SkipSpaces(text, pos, to);
    bool isArray = false;
    if (pos < to && text[pos] == '[') {
      if (pos + 1 >= to || text[pos + 1] != ']') Malformed();
      isArray = true;
      pos += 2;
      SkipSpaces(text, pos, to);
    }
    const TScASN1DataType type = DataTypeByName(keyword);
    // IMPLICIT needs an explicit tag number and cannot apply to ANY, CHOICE or an implicit array.
    if (implicit && (type == dtAny || type == dtImplicitArray || type == dtChoice || tagNumber < 0)) Malformed();

    uint8_t tag;
    // With no tag number, the type's universal tag is used, or kAnyTag for ANY. IMPLICIT primitive
    // types get the context-specific primitive tag; every other tagged item gets the constructed
    // one. For example, "[3] IMPLICIT INTEGER" gives 0x83, while "[0] SEQUENCE" and "[1] IMPLICIT
    // SEQUENCE" give 0xA0 and 0xA1.
    if (tagNumber < 0) {
      tag = type == dtAny ? kAnyTag : kASN1ClassInfos[type].Tag;
    } else if (implicit && type != dtImplicitArray && type != dtSequence && type != dtSet) {
      tag = static_cast<uint8_t>(0x80 | tagNumber);
    } else {
      tag = static_cast<uint8_t>(0xA0 | tagNumber);
    }

    TScLexemInfo* node = parent.AddItem(type, isArray);
    node->Tag = tag;
    node->Name = std::move(name);
    if (implicit) node->Flags |= lfImplicit;
    if (optional) node->Flags |= lfOptional;

    if (type == dtNull) {
      node->ClearNull();
    } else if (type == dtObjectIdentifier) {
      if (pos < to && text[pos] == '(') {
        const size_t close = text.find(')', pos + 1);
        if (close == std::string_view::npos || close >= to) Malformed();
        static_cast<TScOidLexemInfo*>(node)->FixedValue.assign(text.substr(pos + 1, close - pos - 1));
        node->ClearNull();
        node->ClearNullUpwards();
        pos = close + 1;
      }
    } else if (HasBody(type) || isArray) {
      if (pos < to && text[pos] == '{') {
        ++pos;
        // Depth rises at '{' and falls at '}', and scan stops on the '}' that closes the body, so
        // the body is [pos, scan); for example, in "{A {B}} C", scan ends on the second '}'.
        size_t depth = 1, scan = pos;
        while (scan < to && depth > 0) {
          if (text[scan] == '{') ++depth;
          else if (text[scan] == '}') --depth;
          if (depth > 0) ++scan;
        }
        if (depth != 0) Malformed();
        auto& complex = static_cast<TScComplexLexemInfo&>(*node);
        CompileText(text, pos, scan, complex);
        // An empty body is rejected, so a constructed node always has at least one child.
        if (complex.Items.empty()) Malformed();
        pos = scan + 1;
        if (type == dtChoice) MakeSimpleChoice(parent);
      } else if (type == dtChoice || type == dtSequence || type == dtSet) {
        Malformed();
      }
    }
  }
}

}  // namespace zbx::secure
