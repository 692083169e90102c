// A growable byte buffer for assembling 8-bit text. Used by the data-access framework and the SQL engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zbx {

// A growable byte buffer for assembling 8-bit text. Bytes are not interpreted.
class AnsiStringBuilder {
public:
  explicit AnsiStringBuilder(int32_t capacity);

  // Grows to length(s) + used + capacity / 2 when the free room is too small.
  void Append(std::string_view s);
  // Grows to capacity / 2 + used + 1 when full.
  void AppendChar(char c);
  // Grows to capacity / 2 + n + used when the free room is below n; then the used
  // length is n. Bytes past the old used length are whatever the buffer holds.
  // A negative n raises ERangeError.
  void SetLength(int32_t n);

  std::string ToString() const { return std::string(buffer_.begin(), buffer_.begin() + length_); }
  // The used bytes; valid until the builder changes.
  std::string_view View() const { return std::string_view(buffer_.data(), static_cast<size_t>(length_)); }

  int32_t Length() const { return length_; }
  int32_t Capacity() const { return static_cast<int32_t>(buffer_.size()); }

private:
  void Grow(int64_t newCapacity);

  std::vector<char> buffer_;
  int32_t length_ = 0;
};

}  // namespace zbx
