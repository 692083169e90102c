#pragma once
// The buffers of the TLS engine: TRecordMessage, the raw input of one connection; TRecordMessageInfo,
// the header of a record being written; THandshakeMessage, one handshake message built for sending
// or read from a received record, with big-endian primitives and length-prefixed vectors.
// Every read is checked against the end of the message body: a read past it or with a negative
// count raises seInvalidMessage, so a hostile length never reaches bytes outside the message.
#include <cstdint>
#include <memory>

#include <vector>

#include "access/hash_algorithm.h"

namespace zbx::secure {

enum TScContentType : uint8_t { ctChangeCipherSpec, ctAlert, ctHandshake, ctApplicationData, ctHeartbeat, ctUnknown };

// Kinds 15 to 18 are local states of the handshake layer and never travel on the wire.
enum TScHandshakeType : uint8_t {
  htHelloRequest,
  htClientHello,
  htServerHello,
  htNewSessionTicket,
  htEndOfEarlyData,
  htEncryptedExtensions,
  htCertificate,
  htServerKeyExchange,
  htCertificateRequest,
  htServerHelloDone,
  htCertificateVerify,
  htClientKeyExchange,
  htFinished,
  htKeyUpdate,
  htMessageHash,
  htCloseNotifySent,
  htCloseNotifyReceived,
  htClosed,
  htChangeCipherSpec,
  htUnknown,
};

// Wire codes: content types 20..24 (ctUnknown has none and is written as 0); handshake kinds as
// the TLS registry, local kinds 201..204, htUnknown 255.
uint8_t ContentTypeToWire(TScContentType type);
TScContentType ContentTypeFromWire(uint8_t code);
uint8_t HandshakeTypeToWire(TScHandshakeType type);
TScHandshakeType HandshakeTypeFromWire(uint8_t code);

constexpr int32_t kRecordHeaderSize = 5;

class TRecordMessage {
public:
  static constexpr int32_t kCompactThreshold = 16383;

  // Data starts empty: the first read grows it.
  TRecordMessage();

  // Grows Data to Filled + count bytes when it is shorter.
  void EnsureCapacity(int32_t count);
  // When every byte was consumed, frees Data's storage (an idle connection holds none); Output
  // goes back to Data.
  void ReleaseIfDrained();
  // Forgets consumed bytes: both indexes back to 0 when everything was read, else the unread bytes
  // move to the start once Offset is past kCompactThreshold.
  void Compact();
  // The 5-byte record header at Offset; a length over 65535 or a header past Data raises
  // seInvalidInputArgs.
  void WriteHeader(int32_t length);

  TScContentType ContentType = ctUnknown;
  uint8_t Version[2] = {0, 0};
  std::shared_ptr<TBytes> Data;
  // The plaintext of the current record: Data unless a decompressor wrote another array.
  std::shared_ptr<TBytes> Output;
  int32_t Offset = 0;
  int32_t Filled = 0;
  int32_t RecordLength = 0;
  int32_t PlainLength = 0;
};

class TRecordMessageInfo {
public:
  // The 5-byte header at destination[index]; a length over 65535 or too short a destination
  // raises seInvalidInputArgs.
  void WriteHeader(TBytes& destination, int32_t index, int32_t length) const;

  TScContentType ContentType = ctUnknown;
  uint8_t Version[2] = {0, 0};
  int32_t RecordLength = 0;
  int32_t FragmentLength = 0;
};

class THandshakeMessage {
public:
  static constexpr int32_t kInitialCapacity = 1024;
  static constexpr int32_t kMinimumGrowth = 8192;
  static constexpr int32_t kHeaderSize = 4;

  // A builder with its own array.
  THandshakeMessage();
  // The message whose header is at buffer[offset], sharing the array; a header or body past the
  // array raises seInvalidInputArgs.
  static std::unique_ptr<THandshakeMessage> CreateFromBuffer(std::shared_ptr<const TBytes> buffer, int32_t offset);

  // Starts a new message of this kind in the same array (a builder only).
  void Init(TScHandshakeType kind);
  // Writes the header at index 0: the kind's code and the body length in 24 bits.
  void Complete();
  // The completed message: header and body.
  TBytes Message() const;

  // Writers append at Finish, growing the array first.
  void WriteByte(uint8_t value);
  void WriteInt16(uint16_t value);
  void WriteInt24(uint32_t value);
  void WriteInt32(uint32_t value);
  void WriteBytes(const TBytes& bytes);
  void WriteBuffer(const uint8_t* buffer, int32_t offset, int32_t count);
  // A big-endian length of 1, 2 or 3 bytes, then the bytes; more bytes than the prefix can count
  // raise seInvalidInputArgs (nothing is written).
  void WriteVector8(const TBytes& bytes);
  void WriteVector16(const TBytes& bytes);
  void WriteVector24(const TBytes& bytes);
  // Reserves count bytes (zeroed) to be patched later.
  void Skip(int32_t count);

  // Overwrite bytes already written; any byte at or past Finish raises seInvalidInputArgs.
  void PutByte(uint8_t value, int32_t index);
  void PutInt16(uint16_t value, int32_t index);
  void PutInt24(uint32_t value, int32_t index);

  // Readers from Position; past Finish or a negative count raises seInvalidMessage.
  uint8_t ReadByte();
  uint16_t ReadInt16();
  uint32_t ReadInt24();
  uint32_t ReadInt32();
  TBytes ReadBytes(int32_t count);
  void ReadBuffer(uint8_t* destination, int32_t offset, int32_t count);
  void SkipBytes(int32_t count);
  int32_t Remaining() const { return Finish - Position; }

  const uint8_t* Bytes() const { return data_->data(); }
  int32_t Capacity() const { return static_cast<int32_t>(data_->size()); }
  bool IsBuilder() const { return owned_ != nullptr; }

  TScHandshakeType HandshakeType = htUnknown;
  int32_t Start = kHeaderSize;
  int32_t Position = kHeaderSize;
  int32_t Finish = kHeaderSize;

private:
  THandshakeMessage(std::shared_ptr<const TBytes> shared);
  uint8_t* Reserve(int32_t count);
  const uint8_t* Take(int32_t count);
  uint8_t* Patch(int32_t index, int32_t count);
  void WriteVector(const TBytes& bytes, int32_t prefix);

  std::shared_ptr<TBytes> owned_;  // a builder's array
  std::shared_ptr<const TBytes> data_;
};

}  // namespace zbx::secure
