// The code of name_identity.h over ICU's normaliser.
#include "platform/name_identity.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zbx::platform {
namespace {

bool IsWellFormedUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string NameIdentity(std::string_view name) {
  // ASCII letters fold to lower case and nothing else changes (no ASCII code point is ignorable
  // or has a compatibility form).
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string identity(name);
    for (char& c : identity)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return identity;
  }
  std::string ill = "\xFF";
  ill.append(name);
  if (!IsWellFormedUtf8(name)) return ill;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
  std::string identity;
  if (U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&identity);
    normalizer->normalizeUTF8(0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, nullptr,
                              status);
  }
  // Without the normaliser's data a name is only itself.
  return U_SUCCESS(status) ? identity : ill;
}

}  // namespace zbx::platform
