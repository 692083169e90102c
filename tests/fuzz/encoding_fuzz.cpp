// UTF-8 and code-page decoders: arbitrary bytes in a code page chosen by the
// first byte, whole and by range, and the round trip through UTF-16.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zbx::Encoding;
  static const uint32_t kCodePages[] = {65001, 65001, 65001, 1252, 866, 936, 932, 950, 949, 1200, 1201, 20127, 437,
                                        857, 1255};
  if (size < 3) return 0;
  Encoding* encoding = Encoding::GetEncoding(kCodePages[data[0] % std::size(kCodePages)]);
  int32_t index = data[1];
  int32_t count = data[2];
  std::span<const uint8_t> bytes(data + 3, size - 3);

  std::u16string wide = encoding->GetWideString(bytes);
  std::string ansi = encoding->GetAnsiString(bytes);
  try {
    encoding->GetWideStringRange(bytes, index, count);
  } catch (const zbx::EEncodingError&) {
    if (static_cast<size_t>(index) + static_cast<size_t>(count) <= bytes.size()) std::abort();
  }

  // Decoded text re-encodes and decodes to itself in UTF-8.
  if (encoding == Encoding::GetUTF8()) {
    zbx::TBytes again = encoding->GetBytes(wide);
    if (encoding->GetWideString(again) != wide) std::abort();
  }
  // The buffer conversions stay inside their rooms; a single-byte page gives back every byte,
  // and UTF-8 text of any shape encodes to at most one byte per input byte.
  std::string utf8(Encoding::GetMaxUtf8Count(bytes.size()), '\0');
  utf8.resize(encoding->DecodeToUtf8(bytes, utf8.data()));
  if (encoding->GetSingleByteTable()) {
    zbx::TBytes back(bytes.size());
    if (encoding->EncodeFromUtf8(utf8, back) != bytes.size() || !std::equal(back.begin(), back.end(), bytes.begin()))
      std::abort();
    zbx::TBytes narrow(bytes.size());
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (encoding->EncodeFromUtf8(raw, narrow) > bytes.size()) std::abort();
  }
  zbx::TBytes out(count % 32);
  try {
    encoding->GetBytesTo(wide, index % 8, count % 16, out, data[2] % 4);
  } catch (const zbx::Exception&) {
  }
  return 0;
}
