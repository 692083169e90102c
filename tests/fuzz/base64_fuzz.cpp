// Base64 decoder: arbitrary text, whole and by range; encoding round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/base64.h"
#include "foundation/errors.h"
#include "startup/library_startup.h"

// Starts the library once per process, before any input is run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zbx::TBase64;
  std::span<const uint8_t> text(data, size);
  std::vector<uint8_t> decoded = TBase64::Decode(text);
  // Decoding yields at most three bytes per four input characters.
  if (decoded.size() > size * 3 / 4) std::abort();

  if (size >= 2) {
    // The first two bytes choose an offset inside the text and a count up to 255; an argument
    // error is tolerated only when they run past the end.
    int32_t offset = data[0] % static_cast<int32_t>(size);
    int32_t count = data[1];
    try {
      TBase64::DecodeRange(text, offset, count);
    } catch (const zbx::EInvalidArgument&) {
      if (static_cast<size_t>(offset) + static_cast<size_t>(count) <= size) std::abort();
    }
    // A 0 to 15 byte buffer bounds what DecodeBlock may report as produced.
    std::vector<uint8_t> out(data[1] % 16);
    int32_t produced = 0, remaining = 0;
    bool padding = (data[0] & 1) != 0;
    try {
      TBase64::DecodeBlock(text, 0, static_cast<int32_t>(size), out, 0, produced, remaining, padding);
      if (produced < 0 || static_cast<size_t>(produced) > out.size() || remaining < 0 ||
          static_cast<size_t>(remaining) > size)
        std::abort();
    } catch (const zbx::EInvalidArgument&) {
    }
  }

  std::vector<uint8_t> encoded = TBase64::Encode(text);
  // Encoding then decoding must give back the input exactly.
  if (TBase64::Decode(encoded) != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}
