// DER reader: the input parsed against every built-in description, leniently and strictly, and
// every node read with every accessor its type accepts. Only EScError may leave a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

namespace {

using namespace zbx::secure;

template <class F>
void Try(F&& read) {
  try {
    read();
  } catch (const EScError&) {
  }
}

void ReadAll(TScLexemInfo& n, size_t dataSize) {
  if (!n.GetIsNull() && n.LexemClass() != TScLexemClass::Root) {
    // A placed node never points past the data.
    if (n.LexemData.Offset < 0 || n.LexemData.Size < 0 ||
        n.LexemData.Offset + n.LexemData.HeaderSize + n.LexemData.Size > static_cast<int64_t>(dataSize))
      std::abort();
    Try([&] { n.GetEncoded(); });
    Try([&] { n.GetAsBytes(); });
    Try([&] { n.GetAsString(); });
    switch (n.GetDataType()) {
      case dtBoolean:
        Try([&] { n.GetAsBoolean(); });
        break;
      case dtInteger:
        Try([&] { n.GetAsIntegerBytes(); });
        [[fallthrough]];
      case dtEnumerated:
        Try([&] { n.GetAsInteger(); });
        break;
      case dtObjectIdentifier:
        Try([&] { n.GetAsOID(); });
        break;
      case dtUTCTime:
      case dtGeneralizedTime:
        Try([&] { n.GetAsDateTime(); });
        Try([&] { n.GetAsDateTimeUTC(); });
        break;
      default:
        break;
    }
  }
  if (n.LexemClass() < TScLexemClass::Complex) return;
  auto& complex = static_cast<TScComplexLexemInfo&>(n);
  if (n.LexemClass() >= TScLexemClass::Array) {
    auto& array = static_cast<TScArrayLexemInfo&>(n);
    if (array.Elements)
      for (auto& element : *array.Elements)
        for (auto& item : element->Items) ReadAll(*item, dataSize);
  }
  for (auto& item : complex.Items) ReadAll(*item, dataSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  for (int d = 0; d < kASN1DescriptionCount; ++d) {
    for (TScDERMode mode : {TScDERMode::Lenient, TScDERMode::Strict}) {
      TScASN1Compiler compiler;
      try {
        compiler.Parse(static_cast<TScASN1Description>(d), input, mode);
      } catch (const EScError& e) {
        if (e.ErrorCode() != seWrongDataFormat) std::abort();
      }
      // A failed parse leaves what was read so far; it is read all the same.
      ReadAll(*compiler.Root(), size);
    }
  }
  return 0;
}
