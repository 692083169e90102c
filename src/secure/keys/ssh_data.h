#pragma once
// The SSH data representation (RFC 4251): readers over a byte array and writers into a growing
// buffer for 32-bit integers, length-prefixed strings, multiple-precision integers and booleans,
// and the bit-count integer of the SSH2 private-key format. SSH key files and storage records
// build on them. Every read that runs out of data raises seUnexpectedEOP.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secure/base/big_integer.h"

namespace zbx::secure {

class TSSHDataReader {
public:
  // The reader keeps a view of the caller's bytes, which must outlive it.
  explicit TSSHDataReader(std::span<const uint8_t> data) : data_(data) {}
  virtual ~TSSHDataReader() = default;

  virtual void Reset() { position_ = 0; }
  bool ReadBoolean();
  uint8_t ReadByte();
  int32_t ReadInt32();
  std::vector<uint8_t> ReadBytes(int64_t count);
  std::vector<uint8_t> ReadString();
  // Unsigned magnitude of an mpint (the sign bit is not interpreted).
  TBigIntegerPtr ReadBigInteger();
  std::vector<uint8_t> ReadAll();
  int32_t GetRest() const { return static_cast<int32_t>(data_.size()) - position_; }
  int32_t Position() const { return position_; }

protected:
  void Need(int64_t count) const;

  std::span<const uint8_t> data_;
  int32_t position_ = 0;
};

class TSSH2DataReader : public TSSHDataReader {
public:
  using TSSHDataReader::TSSHDataReader;
  // uint32 bit count b, then (b + 7) / 8 magnitude bytes.
  TBigIntegerPtr ReadSSH2BigInteger();
};

class TSSHDataStream {
public:
  static constexpr int32_t kInitialCapacity = 1024;
  // The buffer never grows past this; a write that would raises seInvalidInputArgs.
  static constexpr int64_t kMaxLength = 0x7FFFFFFF;

  TSSHDataStream() : buffer_(kInitialCapacity) {}

  void Clear() { length_ = 0; }
  std::vector<uint8_t> GetBytes() const { return {buffer_.begin(), buffer_.begin() + length_}; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return static_cast<int32_t>(buffer_.size()); }

  void WriteBuf(std::span<const uint8_t> bytes);
  void WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
  void WriteByte(uint8_t value);
  void WriteInt32(int32_t value);
  void WriteString(std::span<const uint8_t> bytes);
  // An 8-bit string: its byte count and bytes unchanged.
  void WriteAString(std::string_view text);
  // A UTF-16 string as UTF-8: the empty string is the count 0 alone.
  void WriteWString(std::u16string_view text);
  // An unsigned big-endian magnitude as an mpint: 00 in front of a high first byte.
  void WriteMPIntBytes(std::span<const uint8_t> bytes);

protected:
  void EnsureCapacity(int64_t count);

  std::vector<uint8_t> buffer_;
  int32_t length_ = 0;
};

class TSSH2DataStream : public TSSHDataStream {
public:
  // uint32 bit count, then the minimal magnitude bytes.
  void WriteSSH2BigInteger(const TBigInteger& value);
};

}  // namespace zbx::secure
