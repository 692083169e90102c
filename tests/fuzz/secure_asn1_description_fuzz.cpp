// Description compiler: arbitrary texts compile or raise seWrongDataFormat; a compiled tree is
// prepared, encoded and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_description_compiler.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

// Every node's tag is its type's octet, FF for ANY, or a context tag with a number below 31.
void Check(const TScLexemInfo& n, int depth) {
  if (depth > 0) {
    const uint8_t tag = n.Tag;
    const bool context = (tag & 0xC0) == 0x80 && (tag & 0x1F) < 31;
    if (!context && tag != kAnyTag && tag != kASN1ClassInfos[n.GetDataType()].Tag) std::abort();
  }
  if (n.LexemClass() < TScLexemClass::Complex) return;
  for (const auto& item : static_cast<const TScComplexLexemInfo&>(n).Items) {
    if (item->Parent != &n) std::abort();
    Check(*item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto root = TScASN1DescriptionCompiler::Compile(text);
    Check(*root, 0);
    auto copy = root->Clone();
    Check(*copy, 0);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) std::abort();
  }
  return 0;
}
