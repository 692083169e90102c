// Drives a pipe with operations the input chooses (writes of chosen sizes and hints, flushes,
// reads that consume and examine chosen amounts) and checks that every read shows exactly the
// flushed bytes not yet consumed, in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "platform/exception.h"
#include "secure/transport/pipe.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

// The position `offset` bytes after the buffer's start.
static TScSequencePosition Locate(const TScReadOnlySequence& buffer, int64_t offset) {
  TScSequencePosition position = buffer.Start(), found = position;
  TScMemoryRef memory;
  while (offset > 0) {
    TScSequencePosition at = position;
    if (!buffer.TryGet(position, memory)) abort();
    int32_t use = static_cast<int32_t>(std::min<int64_t>(memory.Length, offset));
    found = {at.Segment, at.Index + use};
    offset -= use;
  }
  return found;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScPipe pipe({1 + (size ? data[0] % 8 : 0) * 512, 0, 0});  // no pausing: one thread plays both ends
  std::string written;  // every byte advanced; the first `flushed` of them are flushed
  size_t flushed = 0;
  size_t consumedCount = 0;
  uint8_t counter = 0;
  for (size_t i = 1; i + 2 < size; i += 3) {
    int32_t a = data[i + 1] * 37 + data[i + 2];
    switch (data[i] % 3) {
      case 0: {  // write a bytes with a hint
        TScMemoryRef memory = pipe.Writer().GetMemory(a % 70000);
        int32_t count = memory.Length ? a % (memory.Length + 1) : 0;
        for (int32_t k = 0; k < count; ++k) memory.Data()[k] = counter++;
        written.append(reinterpret_cast<const char*>(memory.Data()), static_cast<size_t>(count));
        pipe.Writer().Advance(count);
        break;
      }
      case 1:
        pipe.Writer().Flush();
        flushed = written.size();
        break;
      default: {  // consume a bytes of what was flushed, examining all or only that
        TScReadResult result;
        if (!pipe.Reader().TryRead(result)) break;
        if (!result.Buffer) {
          if (flushed != consumedCount) abort();
          pipe.AdvanceTo({}, {});
          break;
        }
        // The buffer holds exactly the flushed bytes not yet consumed.
        if (result.Buffer->Length() != static_cast<int64_t>(flushed - consumedCount)) abort();
        int64_t take = result.Buffer->Length() ? a % (result.Buffer->Length() + 1) : 0;
        TScSequencePosition position = result.Buffer->Start();
        TScMemoryRef memory;
        size_t at = consumedCount;
        while (result.Buffer->TryGet(position, memory)) {
          if (memory.Length && std::memcmp(memory.Data(), written.data() + at, static_cast<size_t>(memory.Length)) != 0)
            abort();
          at += static_cast<size_t>(memory.Length);
        }
        TScSequencePosition consumed = Locate(*result.Buffer, take);
        try {
          // Examining less than before is refused; the whole buffer is always allowed.
          pipe.AdvanceTo(consumed, data[i + 1] & 1 ? result.Buffer->End() : consumed);
        } catch (const zbx::Exception&) {
          pipe.AdvanceTo(consumed, result.Buffer->End());
        }
        consumedCount += static_cast<size_t>(take);
      }
    }
  }
  return 0;
}
