// Certificate extensions: the input decoded as the value of every extension class (both forms of
// the kinds with an early identifier) and as a whole extension list. Only EScError may leave a
// decode; a decoded extension renders, and its copy has the same class and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/extension_list.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Exercise(const TScCertificateExtension& extension) {
  const std::string text = extension.GetValueText();
  std::unique_ptr<TScPersistent> copy = extension.Clone();
  auto* clone = dynamic_cast<TScCertificateExtension*>(copy.get());
  Check(clone != nullptr && &clone->ClassType() == &extension.ClassType());
  Check(clone->GetValueText() == text && clone->Value == extension.Value);
}

void DecodeAs(const TScExtensionClass& cls, std::string_view oid, std::span<const uint8_t> value) {
  std::unique_ptr<TScCertificateExtension> extension;
  try {
    extension = cls.Create(oid, true, value);
  } catch (const EScError&) {
    return;
  }
  Exercise(*extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> value(data, size);
  for (const TScExtensionClass& cls : ExtensionClasses()) DecodeAs(cls, "1.2.3", value);
  for (const char* early : {"2.5.29.10", "2.5.29.1"}) DecodeAs(ExtensionClassForOID(early), early, value);

  TScExtensions list;
  try {
    TScASN1Compiler compiler;
    if (!compiler.Parse(asn1_EXTENSIONS_DESC, value)) return 0;
    list.DecodeFromLexem(*compiler.GetRootLexem());
  } catch (const EScError&) {
  }
  for (int32_t i = 0; i < list.GetCount(); ++i) Exercise(*list.GetExtension(i));
  return 0;
}
