// SSH wire encoding: the documented byte layouts, reads on data cut short, hostile lengths and
// the buffer growth.
#include <gtest/gtest.h>

#include "error_message.h"
#include "keys_test_support.h"
#include "secure/keys/ssh_data.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using keys_test::ToHex;

// Each case writes into a fresh stream and compares the hex of its bytes.
TEST(SSHData, Writers) {
  struct Case {
    const char* name;
    void (*write)(TSSH2DataStream&);
    const char* bytes;
  };
  // An mpint gets a leading 00 when its first byte has the top bit set, and a leading 00 that is
  // already there is kept. The bit-count form gives 0x8001 a count of 16 bits, which is 00 00 00
  // 10. Wide strings are written as UTF-8, so U+00E9 becomes the two bytes C3 A9.
  const Case cases[] = {
      {"mpint 80 01", [](TSSH2DataStream& s) { s.WriteMPIntBytes(Hex("80 01")); }, "00 00 00 03 00 80 01"},
      {"mpint 7F 01", [](TSSH2DataStream& s) { s.WriteMPIntBytes(Hex("7F 01")); }, "00 00 00 02 7F 01"},
      {"mpint empty", [](TSSH2DataStream& s) { s.WriteMPIntBytes({}); }, "00 00 00 00"},
      {"mpint 00 01 kept", [](TSSH2DataStream& s) { s.WriteMPIntBytes(Hex("00 01")); }, "00 00 00 02 00 01"},
      {"bit-count 0x8001", [](TSSH2DataStream& s) { s.WriteSSH2BigInteger(*TBigInteger::CreateFromInt64(0x8001)); },
       "00 00 00 10 80 01"},
      {"wide empty", [](TSSH2DataStream& s) { s.WriteWString(u""); }, "00 00 00 00"},
      {"wide U+00E9", [](TSSH2DataStream& s) { s.WriteWString(u"\u00E9"); }, "00 00 00 02 C3 A9"},
      {"ansi", [](TSSH2DataStream& s) { s.WriteAString("ssh-rsa"); }, "00 00 00 07 73 73 68 2D 72 73 61"},
      {"int32 -1", [](TSSH2DataStream& s) { s.WriteInt32(-1); }, "FF FF FF FF"},
      {"booleans", [](TSSH2DataStream& s) { s.WriteBoolean(true); s.WriteBoolean(false); }, "01 00"},
      {"string", [](TSSH2DataStream& s) { s.WriteString(Hex("AA BB")); }, "00 00 00 02 AA BB"},
  };
  for (const Case& c : cases) {
    TSSH2DataStream stream;
    c.write(stream);
    EXPECT_EQ(ToHex(stream.GetBytes()), c.bytes) << c.name;
  }
}

TEST(SSHData, Readers) {
  {
    // The input holds the mpint 0x8001, a one-byte FF that reads as 255, the bit-count form of
    // 0x8001, an empty string, then 07 and 2A. The 07 shows that any nonzero byte reads as true.
    const auto data = Hex("00 00 00 03 00 80 01 00 00 00 01 FF 00 00 00 10 80 01 00 00 00 00 07 2A");
    TSSH2DataReader reader(data);
    EXPECT_EQ(reader.ReadBigInteger()->ToStringRadix(16), "8001");
    EXPECT_EQ(reader.ReadBigInteger()->ToStringRadix(10), "255");
    EXPECT_EQ(reader.ReadSSH2BigInteger()->ToStringRadix(16), "8001");
    EXPECT_TRUE(reader.ReadString().empty());
    EXPECT_EQ(reader.GetRest(), 2);
    EXPECT_TRUE(reader.ReadBoolean());
    EXPECT_EQ(reader.ReadByte(), 0x2A);
    EXPECT_EQ(reader.GetRest(), 0);
    EXPECT_TRUE(reader.ReadAll().empty());
    // Reset rewinds to the start, so the first length word, 3, reads again.
    reader.Reset();
    EXPECT_EQ(reader.ReadInt32(), 3);
  }
  // Round trip of the bit-count form.
  TSSH2DataStream stream;
  auto value = TBigInteger::CreateFromString("123456789ABCDEF0123456789", 16);
  // The same value is written in both forms, and each form must read back unchanged.
  stream.WriteSSH2BigInteger(*value);
  stream.WriteMPIntBytes(value->GetBytes());
  const auto bytes = stream.GetBytes();
  TSSH2DataReader reader(bytes);
  EXPECT_EQ(reader.ReadSSH2BigInteger()->ToStringRadix(16), "123456789ABCDEF0123456789");
  EXPECT_EQ(reader.ReadBigInteger()->ToStringRadix(16), "123456789ABCDEF0123456789");
}

TEST(SSHData, ReadsOnShortDataRaise) {
  // Nine bytes, but cut runs only from 0 to 8, so the data is never whole. The string, mpint and
  // ReadBytes(9) reads therefore never have enough.
  const auto full = Hex("00 00 00 05 01 02 03 04 05");
  using Read = void (*)(TSSH2DataReader&);
  const Read reads[] = {
      [](TSSH2DataReader& r) { r.ReadBoolean(); },         [](TSSH2DataReader& r) { r.ReadByte(); },
      [](TSSH2DataReader& r) { r.ReadInt32(); },           [](TSSH2DataReader& r) { r.ReadString(); },
      [](TSSH2DataReader& r) { r.ReadBigInteger(); },      [](TSSH2DataReader& r) { r.ReadSSH2BigInteger(); },
      [](TSSH2DataReader& r) { r.ReadBytes(9); },
  };
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const std::vector<uint8_t> data(full.begin(), full.begin() + cut);
    for (size_t i = 0; i < std::size(reads); ++i) {
      TSSH2DataReader reader(data);
      const int code = CodeOf([&] { reads[i](reader); });
      // The bit-count integer 5 needs one byte after its count.
      const bool enough = (i < 2 && cut >= 1) || (i == 2 && cut >= 4) || (i == 5 && cut >= 5);
      EXPECT_EQ(code, enough ? -1 : seUnexpectedEOP) << "read " << i << " cut " << cut;
    }
  }
  // ReadString on 00 00 00 05 and three bytes: the count is consumed, the bytes are not.
  const auto cutShort = Hex("00 00 00 05 01 02 03");
  TSSH2DataReader reader(cutShort);
  EXPECT_EQ(CodeOf([&] { reader.ReadString(); }), seUnexpectedEOP);
  EXPECT_EQ(reader.Position(), 4);
  // Reading resumes at offset 4. ReadByte takes 01, then ReadBytes(3) finds only 2 bytes left.
  EXPECT_EQ(MessageOf([&] { reader.ReadByte(), reader.ReadBytes(3); }), "Unexpected end of data packet");
  TSSH2DataReader empty(std::span<const uint8_t>{});
  // An empty span gives a reader with nothing left, and ReadAll returns an empty result rather
  // than raising.
  EXPECT_EQ(empty.GetRest(), 0);
  EXPECT_TRUE(empty.ReadAll().empty());
}

TEST(SSHData, HostileLengths) {
  // 0xFFFFFFFF reads as -1; 0x7FFFFFFF is far more than there is: both fail before allocating.
  for (const char* hex : {"FF FF FF FF 00", "7F FF FF FF 00", "80 00 00 00"}) {
    const auto data = Hex(hex);
    TSSH2DataReader a(data), b(data);
    EXPECT_EQ(CodeOf([&] { a.ReadString(); }), seUnexpectedEOP) << hex;
    EXPECT_EQ(CodeOf([&] { b.ReadSSH2BigInteger(); }), seUnexpectedEOP) << hex;
  }
  const auto one = Hex("01");
  TSSH2DataReader r(one);
  // A negative count is refused like a count larger than the data.
  EXPECT_EQ(CodeOf([&] { r.ReadBytes(-1); }), seUnexpectedEOP);
}

TEST(SSHData, BufferGrowth) {
  TSSH2DataStream stream;
  // The expectations fit growth to the larger of the needed length and capacity plus 1024: 1025
  // gives 2048, 5000 gives 5000, and 5001 gives 6024.
  EXPECT_EQ(stream.Capacity(), 1024);
  stream.WriteBuf(std::vector<uint8_t>(1025, 7));
  EXPECT_EQ(stream.Capacity(), 2048);
  EXPECT_EQ(stream.Length(), 1025);
  // Clear resets the length but keeps the capacity.
  stream.Clear();
  EXPECT_EQ(stream.Capacity(), 2048);
  EXPECT_EQ(stream.Length(), 0);
  stream.WriteBuf(std::vector<uint8_t>(5000, 1));
  EXPECT_EQ(stream.Capacity(), 2048 + 2952);
  stream.WriteByte(2);
  EXPECT_EQ(stream.Capacity(), 2048 + 2952 + 1024);
  EXPECT_EQ(stream.GetBytes().size(), 5001u);
  // Past 2^31 - 1 bytes the 32-bit length would wrap: refused before anything is read or written.
  static const uint8_t one = 0;
  const std::span<const uint8_t> huge(&one, size_t{1} << 31);
  EXPECT_EQ(CodeOf([&] { stream.WriteString(huge); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { stream.WriteBuf(huge); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { stream.WriteMPIntBytes(huge); }), seInvalidInputArgs);
  // The length is unchanged, so none of the refused writes appended anything.
  EXPECT_EQ(stream.Length(), 5001);
}

}  // namespace
}  // namespace zbx::secure
