#pragma once
// The compiler of the ASN.1 description language: turns a description text into a tree of
// description nodes. Every malformed text raises seWrongDataFormat.
#include <cstddef>
#include <memory>
#include <string_view>

#include "secure/keys/lexem_info.h"

namespace zbx::secure {

class TScASN1DescriptionCompiler {
public:
  TScASN1DescriptionCompiler() = delete;

  // The whole text into a new root.
  static std::unique_ptr<TScRootLexemInfo> Compile(std::string_view text);
  // The items of text[from, to) as children of parent.
  static void CompileText(std::string_view text, size_t from, size_t to, TScComplexLexemInfo& parent);
};

}  // namespace zbx::secure
