// SSH wire encoding: reads check before they move; writes grow the buffer in steps of at least
// 1024 bytes and never past 2^31 - 1 bytes.
#include "secure/keys/ssh_data.h"

#include <cstring>

#include "foundation/utf_text.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

void TSSHDataReader::Need(int64_t count) const {
  // The comparison is done in 64 bits, so even a count near 2^31 cannot overflow, and a negative
  // count also raises seUnexpectedEOP.
  if (count < 0 || count > static_cast<int64_t>(data_.size()) - position_) throw EScError(seUnexpectedEOP);
}

bool TSSHDataReader::ReadBoolean() { return ReadByte() != 0; }

uint8_t TSSHDataReader::ReadByte() {
  Need(1);
  return data_[static_cast<size_t>(position_++)];
}

int32_t TSSHDataReader::ReadInt32() {
  Need(4);
  const uint8_t* p = data_.data() + position_;
  position_ += 4;
  // The bytes are read big-endian. A value of 2^31 or more comes back negative.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

std::vector<uint8_t> TSSHDataReader::ReadBytes(int64_t count) {
  Need(count);
  std::vector<uint8_t> out(data_.begin() + position_, data_.begin() + position_ + count);
  position_ += static_cast<int32_t>(count);
  return out;
}

// A length with the top bit set arrives as a negative int32. Need then refuses it, so it never
// becomes a huge copy.
std::vector<uint8_t> TSSHDataReader::ReadString() { return ReadBytes(ReadInt32()); }

TBigIntegerPtr TSSHDataReader::ReadBigInteger() { return TBigInteger::CreateFromBytes(ReadString()); }

std::vector<uint8_t> TSSHDataReader::ReadAll() { return ReadBytes(GetRest()); }

TBigIntegerPtr TSSH2DataReader::ReadSSH2BigInteger() {
  const int32_t bits = ReadInt32();
  if (bits < 0) throw EScError(seUnexpectedEOP);
  // The bit count is rounded up to whole bytes. For example, 1025 bits reads 129 bytes.
  return TBigInteger::CreateFromBytes(ReadBytes((int64_t{bits} + 7) / 8));
}

void TSSHDataStream::EnsureCapacity(int64_t count) {
  // The check runs before any growth. It fails when the count is negative or when the stream would
  // pass kMaxLength bytes.
  if (count < 0 || count > kMaxLength - length_) throw EScError(seInvalidInputArgs);
  const int64_t capacity = static_cast<int64_t>(buffer_.size());
  const int64_t shortfall = length_ + count - capacity;
  if (shortfall <= 0) return;
  int64_t growth = shortfall;
  // Growth is at least the shortfall and at least 1024 bytes. For example, capacity 1024, length
  // 1000 and count 100 give a shortfall of 76, so the buffer grows to 2048.
  if (capacity >= kInitialCapacity) {
    if (growth < kInitialCapacity) growth = kInitialCapacity;
  } else if (growth < capacity) {
    growth = capacity;
  }
  int64_t next = capacity + growth;
  // The clamp cannot leave too little room, because the check above already keeps length_ + count
  // within kMaxLength.
  if (next > kMaxLength) next = kMaxLength;
  buffer_.resize(static_cast<size_t>(next));
}

void TSSHDataStream::WriteBuf(std::span<const uint8_t> bytes) {
  EnsureCapacity(static_cast<int64_t>(bytes.size()));
  // memcpy is skipped for an empty span, whose data pointer may be null.
  if (!bytes.empty()) std::memcpy(buffer_.data() + length_, bytes.data(), bytes.size());
  length_ += static_cast<int32_t>(bytes.size());
}

void TSSHDataStream::WriteByte(uint8_t value) { WriteBuf(std::span<const uint8_t>(&value, 1)); }

void TSSHDataStream::WriteInt32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  WriteBuf(bytes);
}

void TSSHDataStream::WriteString(std::span<const uint8_t> bytes) {
  if (static_cast<int64_t>(bytes.size()) > kMaxLength) throw EScError(seInvalidInputArgs);
  // Room for both the prefix and the bytes is taken first, so a write that fails leaves no
  // orphaned length prefix behind.
  EnsureCapacity(4 + static_cast<int64_t>(bytes.size()));
  WriteInt32(static_cast<int32_t>(bytes.size()));
  WriteBuf(bytes);
}

void TSSHDataStream::WriteAString(std::string_view text) {
  WriteString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TSSHDataStream::WriteWString(std::u16string_view text) {
  if (text.empty()) {
    WriteInt32(0);
    return;
  }
  WriteAString(ConvertToAnsiString(text));
}

void TSSHDataStream::WriteMPIntBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    WriteInt32(0);
    return;
  }
  // The test uses >= rather than >, because the leading zero may add one byte.
  if (static_cast<int64_t>(bytes.size()) >= kMaxLength) throw EScError(seInvalidInputArgs);
  // A first byte of 0x80 or more would read as negative, so a zero goes in front. For example, 80
  // becomes 00 80 with length 2.
  const bool pad = bytes[0] >= 0x80;
  EnsureCapacity(4 + static_cast<int64_t>(bytes.size()) + (pad ? 1 : 0));
  WriteInt32(static_cast<int32_t>(bytes.size() + (pad ? 1 : 0)));
  if (pad) WriteByte(0);
  WriteBuf(bytes);
}

void TSSH2DataStream::WriteSSH2BigInteger(const TBigInteger& value) {
  const std::vector<uint8_t> bytes = value.GetBytes();
  // Room for the bit count and the magnitude is taken together before either is written.
  EnsureCapacity(4 + static_cast<int64_t>(bytes.size()));
  WriteInt32(value.BitCount());
  WriteBuf(bytes);
}

}  // namespace zbx::secure
