// The TLS engine's record and handshake message buffers, every read checked against the message end.
#include "secure/transport/message_buffers.h"

#include <algorithm>
#include <cstring>

#include "secure/base/sc_error.h"

namespace zbx::secure {

namespace {

// Wire codes indexed by TScHandshakeType value; HandshakeTypeToWire reads up to index htUnknown,
// while HandshakeTypeFromWire searches only below it.
constexpr uint8_t kHandshakeCodes[] = {0, 1, 2, 4, 5, 8, 11, 12, 13, 14, 15, 16, 20, 24, 254, 201, 202, 203, 204, 255};

[[noreturn]] void InvalidArgs() { throw EScError(seInvalidInputArgs); }
[[noreturn]] void InvalidMessage() { throw EScError(seInvalidMessage); }

// Five bytes: content type, two version bytes, then the length big-endian; length 300 gives 0x01
// 0x2C, and lengths above 0xFFFF are refused.
void PutHeader(uint8_t* at, uint8_t type, const uint8_t version[2], int32_t length) {
  if (length < 0 || length > 0xFFFF) InvalidArgs();
  at[0] = type;
  at[1] = version[0];
  at[2] = version[1];
  at[3] = static_cast<uint8_t>(length >> 8);
  at[4] = static_cast<uint8_t>(length);
}

// Writes the low width bytes of value, most significant first: 0x010203 at width 3 gives 01 02 03.
void PutBigEndian(uint8_t* at, uint32_t value, int32_t width) {
  for (int32_t i = width - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

// The inverse of PutBigEndian, for up to four bytes.
uint32_t GetBigEndian(const uint8_t* at, int32_t width) {
  uint32_t value = 0;
  for (int32_t i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

// Content types map to 20 plus their enumeration value, so value 0 becomes 20; ctUnknown and above
// become 0.
uint8_t ContentTypeToWire(TScContentType type) { return type < ctUnknown ? static_cast<uint8_t>(20 + type) : 0; }

// Only codes 20 to 24 map back; every other code is ctUnknown.
TScContentType ContentTypeFromWire(uint8_t code) {
  return code >= 20 && code <= 24 ? static_cast<TScContentType>(code - 20) : ctUnknown;
}

uint8_t HandshakeTypeToWire(TScHandshakeType type) { return type <= htUnknown ? kHandshakeCodes[type] : 255; }

TScHandshakeType HandshakeTypeFromWire(uint8_t code) {
  // A code that no type below htUnknown carries gives htUnknown.
  for (uint8_t kind = 0; kind < htUnknown; ++kind)
    if (kHandshakeCodes[kind] == code) return static_cast<TScHandshakeType>(kind);
  return htUnknown;
}

// --- TRecordMessage ---

TRecordMessage::TRecordMessage() : Data(std::make_shared<TBytes>()), Output(Data) {}

// Acts only once every filled byte has been read: resets both indexes, points Output back at Data
// and swaps in an empty vector to give up its capacity.
void TRecordMessage::ReleaseIfDrained() {
  if (Offset != Filled) return;
  Offset = Filled = 0;
  Output = Data;
  TBytes().swap(*Data);
}

void TRecordMessage::EnsureCapacity(int32_t count) {
  if (count < 0) InvalidArgs();
  // Room for count more bytes after Filled; Data only grows here and never shrinks.
  size_t needed = static_cast<size_t>(Filled) + static_cast<size_t>(count);
  if (Data->size() < needed) Data->resize(needed);
}

void TRecordMessage::Compact() {
  if (Offset == Filled) {
    Offset = 0;
    Filled = 0;
  } else if (Offset > kCompactThreshold && Offset < Filled) {
    std::memmove(Data->data(), Data->data() + Offset, static_cast<size_t>(Filled - Offset));
    Filled -= Offset;
    Offset = 0;
  }
}

void TRecordMessage::WriteHeader(int32_t length) {
  // The header is written at Offset and needs kRecordHeaderSize bytes there.
  if (Offset < 0 || static_cast<size_t>(Offset) + kRecordHeaderSize > Data->size()) InvalidArgs();
  PutHeader(Data->data() + Offset, ContentTypeToWire(ContentType), Version, length);
}

void TRecordMessageInfo::WriteHeader(TBytes& destination, int32_t index, int32_t length) const {
  if (index < 0 || static_cast<size_t>(index) + kRecordHeaderSize > destination.size()) InvalidArgs();
  PutHeader(destination.data() + index, ContentTypeToWire(ContentType), Version, length);
}

// --- THandshakeMessage ---

THandshakeMessage::THandshakeMessage() : owned_(std::make_shared<TBytes>(kInitialCapacity)), data_(owned_) {}

// Read-only: owned_ stays empty, so every write, Init and Complete refuse this message.
THandshakeMessage::THandshakeMessage(std::shared_ptr<const TBytes> shared) : data_(std::move(shared)) {}

std::unique_ptr<THandshakeMessage> THandshakeMessage::CreateFromBuffer(std::shared_ptr<const TBytes> buffer,
                                                                       int32_t offset) {
  if (!buffer || offset < 0) InvalidArgs();
  size_t size = buffer->size();
  // offset points at the type byte; the body starts after the header and runs for the 24-bit
  // length read from the three bytes after the type.
  size_t start = static_cast<size_t>(offset) + kHeaderSize;
  if (size < start) InvalidArgs();
  const uint8_t* header = buffer->data() + offset;
  size_t length = GetBigEndian(header + 1, 3);
  // The subtraction comes after the size check above, so it cannot wrap.
  if (size - start < length) InvalidArgs();
  std::unique_ptr<THandshakeMessage> message(new THandshakeMessage(std::move(buffer)));
  message->HandshakeType = HandshakeTypeFromWire(header[0]);
  message->Start = message->Position = static_cast<int32_t>(start);
  message->Finish = static_cast<int32_t>(start + length);
  return message;
}

void THandshakeMessage::Init(TScHandshakeType kind) {
  if (!owned_) InvalidArgs();
  HandshakeType = kind;
  // The header space stays in front of the body; Complete fills it once the body is written.
  Start = Position = Finish = kHeaderSize;
}

void THandshakeMessage::Complete() {
  if (!owned_) InvalidArgs();
  uint8_t* at = owned_->data();
  at[0] = HandshakeTypeToWire(HandshakeType);
  // The length written covers the body alone, Finish minus Start.
  PutBigEndian(at + 1, static_cast<uint32_t>(Finish - Start), 3);
}

TBytes THandshakeMessage::Message() const {
  // Header plus body, the bytes as sent on the wire.
  return TBytes(data_->begin() + (Start - kHeaderSize), data_->begin() + Finish);
}

uint8_t* THandshakeMessage::Reserve(int32_t count) {
  if (!owned_ || count < 0) InvalidArgs();
  // Computed in 64 bits so Finish plus count cannot wrap before the INT32_MAX check.
  int64_t end = static_cast<int64_t>(Finish) + count;
  if (end > INT32_MAX) InvalidArgs();
  int64_t capacity = static_cast<int64_t>(owned_->size());
  // Grows by at least kMinimumGrowth so small writes do not resize each time; pointers from
  // earlier Reserve calls are invalid after a resize.
  if (end > capacity) owned_->resize(static_cast<size_t>(capacity + std::max<int64_t>(end - capacity, kMinimumGrowth)));
  uint8_t* at = owned_->data() + Finish;
  Finish = static_cast<int32_t>(end);
  return at;
}

void THandshakeMessage::WriteByte(uint8_t value) { *Reserve(1) = value; }
void THandshakeMessage::WriteInt16(uint16_t value) { PutBigEndian(Reserve(2), value, 2); }
void THandshakeMessage::WriteInt24(uint32_t value) { PutBigEndian(Reserve(3), value, 3); }
void THandshakeMessage::WriteInt32(uint32_t value) { PutBigEndian(Reserve(4), value, 4); }

void THandshakeMessage::WriteBytes(const TBytes& bytes) {
  WriteBuffer(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void THandshakeMessage::WriteBuffer(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || (count > 0 && buffer == nullptr)) InvalidArgs();
  uint8_t* at = Reserve(count);
  if (count > 0) std::memcpy(at, buffer + offset, static_cast<size_t>(count));
}

void THandshakeMessage::WriteVector(const TBytes& bytes, int32_t prefix) {
  // The prefix width sets the largest length: 255 bytes for 1, 65535 for 2, 16777215 for 3.
  uint64_t limit = (uint64_t{1} << (8 * prefix)) - 1;
  if (bytes.size() > limit) InvalidArgs();
  uint8_t* at = Reserve(prefix + static_cast<int32_t>(bytes.size()));
  PutBigEndian(at, static_cast<uint32_t>(bytes.size()), prefix);
  if (!bytes.empty()) std::memcpy(at + prefix, bytes.data(), bytes.size());
}

void THandshakeMessage::WriteVector8(const TBytes& bytes) { WriteVector(bytes, 1); }
void THandshakeMessage::WriteVector16(const TBytes& bytes) { WriteVector(bytes, 2); }
void THandshakeMessage::WriteVector24(const TBytes& bytes) { WriteVector(bytes, 3); }

// Zeroed placeholder bytes, later filled in through the Put methods.
void THandshakeMessage::Skip(int32_t count) { std::memset(Reserve(count), 0, static_cast<size_t>(count)); }

uint8_t* THandshakeMessage::Patch(int32_t index, int32_t count) {
  // Put methods only overwrite bytes already written and never grow the message.
  if (!owned_ || index < 0 || static_cast<int64_t>(index) + count > Finish) InvalidArgs();
  return owned_->data() + index;
}

void THandshakeMessage::PutByte(uint8_t value, int32_t index) { *Patch(index, 1) = value; }
void THandshakeMessage::PutInt16(uint16_t value, int32_t index) { PutBigEndian(Patch(index, 2), value, 2); }
void THandshakeMessage::PutInt24(uint32_t value, int32_t index) { PutBigEndian(Patch(index, 3), value, 3); }

const uint8_t* THandshakeMessage::Take(int32_t count) {
  // Reads past Finish are a malformed message (seInvalidMessage), unlike the argument errors of
  // the write side.
  if (count < 0 || count > Finish - Position) InvalidMessage();
  const uint8_t* at = data_->data() + Position;
  Position += count;
  return at;
}

uint8_t THandshakeMessage::ReadByte() { return *Take(1); }
uint16_t THandshakeMessage::ReadInt16() { return static_cast<uint16_t>(GetBigEndian(Take(2), 2)); }
uint32_t THandshakeMessage::ReadInt24() { return GetBigEndian(Take(3), 3); }
uint32_t THandshakeMessage::ReadInt32() { return GetBigEndian(Take(4), 4); }

TBytes THandshakeMessage::ReadBytes(int32_t count) {
  const uint8_t* at = Take(count);
  return TBytes(at, at + count);
}

void THandshakeMessage::ReadBuffer(uint8_t* destination, int32_t offset, int32_t count) {
  if (offset < 0) InvalidArgs();
  const uint8_t* at = Take(count);
  if (count > 0) std::memcpy(destination + offset, at, static_cast<size_t>(count));
}

void THandshakeMessage::SkipBytes(int32_t count) { Take(count); }

}  // namespace zbx::secure
