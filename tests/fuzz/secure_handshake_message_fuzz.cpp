// Handshake message readers against hostile bytes: the first byte counts the script bytes that
// follow, each choosing one read (fixed-width values, or vectors whose lengths come from the
// message itself); the rest is a buffer of handshake messages parsed one after another. Any
// outcome but a crash, a hang or a read past the buffer is fine; a failure must be EScError.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "secure/base/sc_error.h"
#include "secure/transport/message_buffers.h"

using namespace zbx::secure;
using zbx::TBytes;

namespace {

void RunScript(THandshakeMessage& m, const uint8_t* script, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t out[8];
    switch (script[i] & 7) {
      case 0: m.ReadByte(); break;
      case 1: m.ReadInt16(); break;
      case 2: m.ReadInt24(); break;
      case 3: m.ReadInt32(); break;
      case 4: m.ReadBytes(m.ReadByte()); break;
      case 5: m.ReadBytes(m.ReadInt16()); break;
      case 6: m.SkipBytes(static_cast<int32_t>(m.ReadInt24())); break;
      default: m.ReadBuffer(out, 0, static_cast<int32_t>(script[i] >> 5)); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t scriptSize = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* script = data + 1;
  auto buffer = std::make_shared<const TBytes>(data + 1 + scriptSize, data + size);
  int32_t offset = 0;
  while (offset < static_cast<int32_t>(buffer->size())) {
    try {
      auto message = THandshakeMessage::CreateFromBuffer(buffer, offset);
      offset = message->Finish;
      RunScript(*message, script, scriptSize);
      if (message->Remaining() < 0) __builtin_trap();
    } catch (const EScError&) {
      break;
    }
  }
  return 0;
}
