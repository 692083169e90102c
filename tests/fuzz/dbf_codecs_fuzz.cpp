// DBF header and index fields over arbitrary bytes: language-driver bytes and names, field
// and tag names in a code page, the order-preserving keys, and the DBF statement lexer. None
// may read past its bytes or fail other than with the library's exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_codecs.h"
#include "dbf/dbf_parser.h"
#include "foundation/encoding.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  if (size < 2) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  const TDBFCodePage value = LanguageDriverToCodePage(data[0]);
  if (value >= kDBFCodePageCount) std::abort();
  LanguageDriverNameToCodePage(text.substr(0, 31));
  CodePageToLanguageDriverName(static_cast<TDBFCodePage>(data[0]), static_cast<TDBFFormat>(data[0] % 10));

  const uint32_t codePage = GetDBFCodePageInfo(value).CodePage;
  const Encoding* encoding = codePage == 0 ? nullptr : Encoding::GetEncoding(codePage);
  for (const std::string& name : {DecodeName11(bytes, encoding), DecodeName32(bytes, encoding),
                                  DecodeTagName11(bytes, encoding), DecodeTagName33(bytes, encoding)})
    if (name.size() > 3 * 33) std::abort();

  if (bytes.size() >= 8) {
    std::span<const uint8_t, 8> key(bytes.data(), 8);
    double d = DecodeDoubleKey(key);
    if (d == d && DecodeDoubleKey(EncodeDoubleKey(d)) != d) std::abort();
    try {
      double t = DecodeTimestampKey(key);
      if (t != 0.0) EncodeTimestampKey(t);
    } catch (const Exception&) {
    }
    int32_t i = DecodeInt32Key(std::span<const uint8_t, 4>(bytes.data(), 4));
    if (i != INT32_MIN && DecodeInt32Key(EncodeInt32Key(i)) != i) std::abort();
  }

  auto parser = TParser::Create<TDBFParser>(std::string(text));
  parser->OmitComment = (data[0] & 1) != 0;
  std::string lexem;
  try {
    for (size_t n = 0; parser->GetNext(lexem) != lexEnd; ++n)
      if (n > bytes.size()) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
