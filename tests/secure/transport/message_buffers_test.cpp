// The TLS message buffers: handshake framing, bounds of every reader and patch writer, growth of
// a built message, the vector prefixes and the raw input's compaction.
#include "secure/transport/message_buffers.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

// Returns the ErrorCode of a thrown EScError, or -1 when the action throws nothing; any other
// exception propagates.
template <class F>
TScErrorCode ErrorOf(F&& action) {
  try {
    action();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return -1;
}

std::shared_ptr<const TBytes> Shared(TBytes bytes) { return std::make_shared<const TBytes>(std::move(bytes)); }

// The framing is one type byte and a 24-bit body length; Finished is 20, and an empty body gives
// length 0.
TEST(HandshakeMessage, BuildsFramingAndValues) {
  THandshakeMessage m;
  m.Init(htFinished);
  m.Complete();
  EXPECT_EQ(m.Message(), (TBytes{20, 0, 0, 0}));

  // The body is 1 + 2 + 3 + 4 + (1+1) + (2+2) + (3+0) + 2 skipped = 21 bytes, hence the header 0,
  // 0, 21.
  m.Init(htClientHello);
  m.WriteByte(0x01);
  m.WriteInt16(0x0203);
  m.WriteInt24(0x040506);
  m.WriteInt32(0x0708090A);
  m.WriteVector8({0xAA});
  m.WriteVector16({0xBB, 0xCC});
  m.WriteVector24({});
  // Skip leaves two bytes that the PutInt16 below fills at Finish - 2, giving the trailing 0xDD
  // 0xEE.
  m.Skip(2);
  m.PutInt16(0xDDEE, m.Finish - 2);
  // Put positions are absolute array indexes, header included. Index 4 is the first body byte,
  // 0x01, which becomes 0x11; PutInt24 at 5 covers the int16 and the first int24 byte, leaving 5
  // and 6 visible.
  m.PutByte(0x11, 4);
  m.PutInt24(0x222324, 5);
  m.Complete();
  EXPECT_EQ(m.Message(), (TBytes{1, 0, 0, 21, 0x11, 0x22, 0x23, 0x24, 5, 6, 7, 8, 9, 10, 1, 0xAA, 0, 2, 0xBB, 0xCC,
                                 0, 0, 0, 0xDD, 0xEE}));
}

// At offset 2 the header gives type 2, ServerHello, and length 12, so the body spans 6 up to 18;
// 0xEE at index 18 lies outside it.
TEST(HandshakeMessage, ReadsBackWhatWasBuilt) {
  auto parsed = THandshakeMessage::CreateFromBuffer(
      Shared({0xFF, 0xFF, 2, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE}), 2);
  EXPECT_EQ(parsed->HandshakeType, htServerHello);
  EXPECT_EQ(parsed->Start, 6);
  EXPECT_EQ(parsed->Finish, 18);
  EXPECT_EQ(parsed->ReadByte(), 1);
  EXPECT_EQ(parsed->ReadInt16(), 0x0203);
  EXPECT_EQ(parsed->ReadInt24(), 0x040506u);
  EXPECT_EQ(parsed->ReadInt32(), 0x0708090Au);
  uint8_t out[3] = {};
  // ReadBuffer(out, 1, 1) stores one byte at out[1]; ten body bytes have been read so far, so it
  // is 11.
  parsed->ReadBuffer(out, 1, 1);
  EXPECT_EQ(out[1], 11);
  EXPECT_EQ(parsed->Remaining(), 1);
  EXPECT_EQ(parsed->ReadBytes(1), TBytes{12});
  EXPECT_EQ(parsed->Remaining(), 0);
  // The byte after the body belongs to nobody.
  EXPECT_EQ(ErrorOf([&] { parsed->ReadByte(); }), seInvalidMessage);
  // Unknown codes are htUnknown; a parsed message shares the array and cannot be written.
  EXPECT_EQ(THandshakeMessage::CreateFromBuffer(Shared({99, 0, 0, 0}), 0)->HandshakeType, htUnknown);
  // Writing to a parsed message is an argument error, while reading past Finish is a message
  // error.
  EXPECT_EQ(ErrorOf([&] { parsed->WriteByte(0); }), seInvalidInputArgs);
}

// Reads are bounded by Finish, not by the array: the four 9s after the body never satisfy a read.
// For example, after skipping 3, an int16 needs two bytes but only one remains.
TEST(HandshakeMessage, HostileLengthsAndCountsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(THandshakeMessage&)> action;
    TScErrorCode error;
  };
  const Case cases[] = {
      {"int16 over one byte", [](THandshakeMessage& m) { m.SkipBytes(3); m.ReadInt16(); }, seInvalidMessage},
      {"int24 over two", [](THandshakeMessage& m) { m.SkipBytes(2); m.ReadInt24(); }, seInvalidMessage},
      {"int32 over three", [](THandshakeMessage& m) { m.SkipBytes(1); m.ReadInt32(); }, seInvalidMessage},
      {"bytes past the end", [](THandshakeMessage& m) { m.ReadBytes(5); }, seInvalidMessage},
      {"negative count", [](THandshakeMessage& m) { m.ReadBytes(-1); }, seInvalidMessage},
      {"negative skip", [](THandshakeMessage& m) { m.SkipBytes(-4); }, seInvalidMessage},
      {"huge buffer read", [](THandshakeMessage& m) { uint8_t b[4]; m.ReadBuffer(b, 0, 0x7FFFFFFF); }, seInvalidMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four body bytes followed by bytes outside the message.
    auto m = THandshakeMessage::CreateFromBuffer(Shared({1, 0, 0, 4, 1, 2, 3, 4, 9, 9, 9, 9}), 0);
    EXPECT_EQ(ErrorOf([&] { c.action(*m); }), c.error);
  }
  // A header announcing more than the array holds, or cut short itself.
  EXPECT_EQ(ErrorOf([] { THandshakeMessage::CreateFromBuffer(Shared({1, 0, 0, 5, 1, 2, 3, 4}), 0); }),
            seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { THandshakeMessage::CreateFromBuffer(Shared({1, 0, 0}), 0); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { THandshakeMessage::CreateFromBuffer(Shared({1, 0, 0, 0}), 1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([] { THandshakeMessage::CreateFromBuffer(Shared({1, 0xFF, 0xFF, 0xFF}), 0); }), seInvalidInputArgs);
  // A body that exactly fills the array is accepted.
  EXPECT_NO_THROW(THandshakeMessage::CreateFromBuffer(Shared({1, 0, 0, 1, 7}), 0));
}

// The body is 3 bytes. Each patch must lie wholly within it: a byte at Finish or an int16 at
// Finish - 1 overruns by one, while an int24 at Finish - 3 fits exactly.
TEST(HandshakeMessage, PatchWritesStayInsideTheBody) {
  THandshakeMessage m;
  m.Init(htClientHello);
  m.WriteInt24(0);
  EXPECT_EQ(ErrorOf([&] { m.PutByte(1, m.Finish); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.PutInt16(1, m.Finish - 1); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.PutInt24(1, m.Finish - 2); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { m.PutByte(1, -1); }), seInvalidInputArgs);
  EXPECT_NO_THROW(m.PutInt24(0x010203, m.Finish - 3));
}

// For each width, the largest length fits and one more is refused before any byte is written. The
// first prefix byte of the largest length is 0xFF.
TEST(HandshakeMessage, VectorsNeverCutTheirData) {
  struct Case {
    void (THandshakeMessage::*write)(const TBytes&);
    size_t fits, tooMany;
  };
  const Case cases[] = {{&THandshakeMessage::WriteVector8, 255, 256},
                        {&THandshakeMessage::WriteVector16, 65535, 65536},
                        {&THandshakeMessage::WriteVector24, 0xFFFFFF, 0x1000000}};
  for (const Case& c : cases) {
    THandshakeMessage m;
    m.Init(htClientHello);
    EXPECT_EQ(ErrorOf([&] { (m.*c.write)(TBytes(c.tooMany, 7)); }), seInvalidInputArgs);
    EXPECT_EQ(m.Finish, m.Start);  // nothing written
    (m.*c.write)(TBytes(c.fits, 7));
    // The body is the data plus a 1-, 2- or 3-byte prefix.
    EXPECT_EQ(static_cast<size_t>(m.Finish - m.Start), c.fits + (c.fits == 255 ? 1 : c.fits == 65535 ? 2 : 3));
    EXPECT_EQ(m.Bytes()[m.Start], 0xFF);
  }
  THandshakeMessage m;
  m.Init(htClientHello);
  EXPECT_EQ(ErrorOf([&] { m.WriteVector8(TBytes(300, 1)); }), seInvalidInputArgs);
}

// The capacity includes the 4-byte header, so skipping first - 5 bytes and writing one fills it
// exactly. Growth is the shortfall, but at least 8192: one byte short grows by 8192. The 20000
// bytes then need first + 20001 against first + 8192, a shortfall of 11809, so the buffer grows by
// exactly that.
TEST(HandshakeMessage, GrowsByTheShortfallAtLeast8192) {
  constexpr int32_t first = THandshakeMessage::kInitialCapacity;
  THandshakeMessage m;
  m.Init(htCertificate);
  EXPECT_EQ(m.Capacity(), first);
  m.Skip(first - 4 - 1);
  m.WriteByte(1);
  EXPECT_EQ(m.Capacity(), first);  // exactly full
  m.WriteByte(2);
  EXPECT_EQ(m.Capacity(), first + 8192);
  m.WriteBytes(TBytes(20000, 3));
  EXPECT_EQ(m.Capacity(), first + 8192 + (first + 1 + 20000 - (first + 8192)));
  // Growth keeps the bytes already written.
  EXPECT_EQ(m.Bytes()[first], 2);
  EXPECT_EQ(m.Bytes()[m.Finish - 1], 3);
}

// Compact resets Offset and Filled to 0 when everything is read. Otherwise it moves the unread
// bytes to the front only once Offset reaches 16384: 16383 stays, and at 16384 the 16 unread bytes
// move, keeping the 0x5A marker.
TEST(RecordMessage, CompactsOnlyWhenDoneOrFarAlong) {
  TRecordMessage r;
  EXPECT_EQ(r.Data->size(), 0u);
  r.EnsureCapacity(55296);
  EXPECT_EQ(r.Data->size(), 55296u);
  auto fill = [&](int32_t offset, int32_t filled) {
    r.Offset = offset;
    r.Filled = filled;
    (*r.Data)[offset] = 0x5A;
  };
  fill(100, 100);
  r.Compact();
  EXPECT_EQ(r.Offset, 0);
  EXPECT_EQ(r.Filled, 0);
  fill(16383, 16400);
  r.Compact();
  EXPECT_EQ(r.Offset, 16383);  // not yet past the threshold
  fill(16384, 16400);
  r.Compact();
  EXPECT_EQ(r.Offset, 0);
  EXPECT_EQ(r.Filled, 16);
  EXPECT_EQ((*r.Data)[0], 0x5A);

  // EnsureCapacity makes room for Filled plus n: 55290 + 6 fits as it is, and 55290 + 10 grows the
  // array to exactly 55300.
  r.Filled = 55290;
  r.EnsureCapacity(6);
  EXPECT_EQ(r.Data->size(), 55296u);
  r.EnsureCapacity(10);
  EXPECT_EQ(r.Data->size(), 55300u);
}

// Only a drained message gives its storage back; reading grows it again.
TEST(RecordMessage, ReleasesOnlyWhenDrained) {
  // Storage is released only when Offset equals Filled; then capacity drops to 0, both counters
  // reset and Output points back at Data.
  TRecordMessage r;
  r.EnsureCapacity(100);
  r.Filled = 100;
  r.Offset = 40;
  r.ReleaseIfDrained();
  EXPECT_EQ(r.Data->size(), 100u) << "unread bytes stay";
  r.Offset = 100;
  r.Output = std::make_shared<TBytes>(10);  // a decompressor's array
  r.ReleaseIfDrained();
  EXPECT_EQ(r.Data->capacity(), 0u);
  EXPECT_EQ(r.Offset, 0);
  EXPECT_EQ(r.Filled, 0);
  EXPECT_EQ(r.Output, r.Data);
  r.EnsureCapacity(5);
  EXPECT_EQ(r.Data->size(), 5u);
}

// WriteHeader at Offset writes the content type wire code (22 for handshake), the two version
// bytes and a big-endian 16-bit length, so 0x0102 gives 1, 2; 0x10000 does not fit in 16 bits and
// is refused.
TEST(RecordMessage, HeadersAndWireCodes) {
  TRecordMessage r;
  r.EnsureCapacity(16);
  r.ContentType = ctHandshake;
  r.Version[0] = 3;
  r.Version[1] = 3;
  r.Offset = 7;
  r.WriteHeader(0x0102);
  EXPECT_EQ(TBytes(r.Data->begin() + 7, r.Data->begin() + 12), (TBytes{22, 3, 3, 1, 2}));
  EXPECT_EQ(ErrorOf([&] { r.WriteHeader(0x10000); }), seInvalidInputArgs);
  TRecordMessageInfo info;
  info.ContentType = ctAlert;
  info.Version[0] = 3;
  info.Version[1] = 1;
  TBytes out(5);
  // This header needs 5 bytes from the offset, so offset 1 in a 5-byte array is refused.
  info.WriteHeader(out, 0, 2);
  EXPECT_EQ(out, (TBytes{21, 3, 1, 0, 2}));
  EXPECT_EQ(ErrorOf([&] { info.WriteHeader(out, 1, 2); }), seInvalidInputArgs);

  // Known codes map both ways; 3 and 255 map to htUnknown, which is not mapped back since it has
  // no single code.
  const std::pair<uint8_t, TScHandshakeType> kinds[] = {
      {0, htHelloRequest}, {1, htClientHello},  {2, htServerHello},  {4, htNewSessionTicket},
      {5, htEndOfEarlyData}, {8, htEncryptedExtensions}, {11, htCertificate}, {12, htServerKeyExchange},
      {13, htCertificateRequest}, {14, htServerHelloDone}, {15, htCertificateVerify}, {16, htClientKeyExchange},
      {20, htFinished}, {24, htKeyUpdate}, {254, htMessageHash}, {3, htUnknown}, {255, htUnknown}};
  for (auto [code, kind] : kinds) {
    EXPECT_EQ(HandshakeTypeFromWire(code), kind) << int(code);
    if (kind != htUnknown) {
      EXPECT_EQ(HandshakeTypeToWire(kind), code);
    }
  }
  // Codes 19 and 25 fall outside the known content types, and 24 is heartbeat; change cipher spec
  // goes out as 20.
  EXPECT_EQ(ContentTypeFromWire(19), ctUnknown);
  EXPECT_EQ(ContentTypeFromWire(24), ctHeartbeat);
  EXPECT_EQ(ContentTypeFromWire(25), ctUnknown);
  EXPECT_EQ(ContentTypeToWire(ctChangeCipherSpec), 20);
}

}  // namespace
}  // namespace zbx::secure
