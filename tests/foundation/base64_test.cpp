/*
 * Tests TBase64 through helpers that turn std::string bytes into uint8_t vectors and back. The
 * tests cover the whole-buffer and range forms of Encode and Decode, how the decoder treats
 * padding, separators and stray bytes, the produced/remaining/padding outputs of DecodeBlock, and
 * the EInvalidArgument raised for ranges and buffers that do not fit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/errors.h"

using namespace zbx;

namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }
std::string Enc(std::string_view s) { return Text(TBase64::Encode(Bytes(s))); }
std::string Dec(std::string_view s) { return Text(TBase64::Decode(Bytes(s))); }

}  // namespace

TEST(Base64, Encode) {
  struct {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
               {"\xFF\xFE\xFD", "//79"},
               // RFC 4648 section 10
               {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (auto c : cases) EXPECT_EQ(Enc(c.plain), c.text);
  // The explicit length 3 keeps the leading zero byte, which a plain char literal would end at.
  EXPECT_EQ(Enc(std::string("\0\x10\x83", 3)), "ABCD");
  // Start 1, count 3 selects "abc" from "xabcx", so the result matches the plain "abc" case.
  EXPECT_EQ(Text(TBase64::EncodeRange(Bytes("xabcx"), 1, 3)), "YWJj");
}

TEST(Base64, Decode) {
  struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"YWJj", "abc"},   {"YWI=", "ab"},       {"YWI", "ab"},          {"YQ", "a"},    {"Y", ""},
      {"", ""},          {"YW Jj", "abc"},     {"YW\r\nJj\t", "abc"},  {"YQ==YWJj", "a"}, {"=YWJj", ""},
      {"//79", "\xFF\xFE\xFD"}, {"YW\xC3\xA9Jj", "abc"},  // bytes above 0x7F are skipped
      {"Y!W@J#j", "abc"},
      // RFC 4648 section 10
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
  };
  // In these cases the decoder skips characters outside the alphabet, such as spaces, line breaks,
  // '!' and bytes above 0x7F. It stops at the first '=', so "YQ==YWJj" gives only "a". A trailing
  // lone character gives nothing ("Y"), and two characters give one byte ("YQ").
  for (auto c : cases) EXPECT_EQ(Dec(c.text), c.plain) << c.text;
  EXPECT_EQ(Text(TBase64::DecodeRange(Bytes("..YWJj.."), 2, 4)), "abc");
}

TEST(Base64, DecodeBlockKeepsOnlyCompleteGroupsWithoutPadding) {
  std::vector<uint8_t> text = Bytes("YWJjYWI");
  std::vector<uint8_t> out(8, 0);
  int32_t produced = -1, remaining = -1;
  bool padding = false;
  // Output starts at out[1]. Only the full group "YWJj" is decoded, giving 3 bytes; the three
  // unpadded characters "YWI" are left over, and the test expects remaining to be 3.
  TBase64::DecodeBlock(text, 0, static_cast<int32_t>(text.size()), out, 1, produced, remaining, padding);
  EXPECT_EQ(produced, 3);
  EXPECT_EQ(remaining, 3);
  EXPECT_FALSE(padding);
  EXPECT_EQ(Text(std::vector<uint8_t>(out.begin() + 1, out.begin() + 4)), "abc");

  text = Bytes("YWJjYWI=");
  // With '=' the last group counts too, so 3 + 2 = 5 bytes are written from out[0] and padding is
  // reported.
  TBase64::DecodeBlock(text, 0, static_cast<int32_t>(text.size()), out, 0, produced, remaining, padding);
  EXPECT_TRUE(padding);
  EXPECT_EQ(produced, 5);
  EXPECT_EQ(remaining, 4);
}

TEST(Base64, RangesOutsideTheirArraysRaise) {
  std::vector<uint8_t> data = Bytes("abc");
  // Start 1 plus count 3 runs one byte past the 3-byte array.
  EXPECT_THROW(TBase64::EncodeRange(data, 1, 3), EInvalidArgument);
  EXPECT_THROW(TBase64::EncodeRange(data, -1, 1), EInvalidArgument);
  EXPECT_THROW(TBase64::DecodeRange(data, 0, 4), EInvalidArgument);
  std::vector<uint8_t> small(3);
  int32_t n;
  // Three input bytes encode to four characters, which do not fit in a 3-byte output.
  EXPECT_THROW(TBase64::EncodeBlock(data, 0, 3, small, 0, n), EInvalidArgument);
  std::vector<uint8_t> text = Bytes("YWJj");
  int32_t produced, remaining;
  bool padding = true;
  std::vector<uint8_t> two(2);
  EXPECT_THROW(TBase64::DecodeBlock(text, 0, 4, two, 0, produced, remaining, padding), EInvalidArgument);
  // "YWJj" decodes to 3 bytes, which do not fit in the 2-byte buffer. An offset of 3 already lies
  // past that buffer's end.
  EXPECT_THROW(TBase64::DecodeBlock(text, 0, 4, two, 3, produced, remaining, padding), EInvalidArgument);
}
