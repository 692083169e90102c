// The code of ansi_string_builder.h: a growable byte buffer for assembling 8-bit text. Used by the data-access
// framework and the SQL engine.
#include "foundation/ansi_string_builder.h"

#include <cstring>
#include <limits>

#include "foundation/errors.h"

namespace zbx {

// The vector's size is the capacity; length_ counts the bytes in use and starts at 0.
AnsiStringBuilder::AnsiStringBuilder(int32_t capacity) {
  if (capacity < 0) throw ERangeError("Range check error");
  buffer_.resize(static_cast<size_t>(capacity));
}

// The request is taken as int64 so that the sums callers pass cannot wrap. Anything above the
// int32 range raises, because Capacity and Length are int32.
void AnsiStringBuilder::Grow(int64_t newCapacity) {
  if (newCapacity > std::numeric_limits<int32_t>::max()) throw EOutOfMemory("Out of memory");
  buffer_.resize(static_cast<size_t>(newCapacity));
}

void AnsiStringBuilder::Append(std::string_view s) {
  if (s.empty()) return;
  const int64_t capacity = Capacity();
  if (capacity - length_ < static_cast<int64_t>(s.size()))
    Grow(static_cast<int64_t>(s.size()) + length_ + capacity / 2);
  std::memcpy(buffer_.data() + length_, s.data(), s.size());
  length_ += static_cast<int32_t>(s.size());
}

void AnsiStringBuilder::AppendChar(char c) {
  const int64_t capacity = Capacity();
  // With capacity 0 this grows to 1, so the write below always has room.
  if (length_ >= capacity) Grow(capacity / 2 + length_ + 1);
  buffer_[static_cast<size_t>(length_)] = c;
  ++length_;
}

void AnsiStringBuilder::SetLength(int32_t n) {
  if (n < 0) throw ERangeError("Range check error");
  const int64_t capacity = Capacity();
  // The test is against the free room after the current length. For example, capacity 10, length 8
  // and n = 5 grow the buffer to 18 even though 5 bytes are already allocated.
  if (capacity - length_ < n) Grow(capacity / 2 + n + length_);
  length_ = n;
}

}  // namespace zbx
