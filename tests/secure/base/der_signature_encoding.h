/*
 * Encodes and decodes ECDSA signatures for the tests as DER. Encode writes a SEQUENCE holding r's
 * INTEGER and then s's. Decode accepts only that exact shape, with minimal lengths, non-negative
 * minimal INTEGERs and no trailing bytes, and answers false instead of raising on anything else.
 * Integer and AppendLength write the same minimal forms that Header and ReadInteger demand, so
 * what Encode writes for signature-sized values Decode reads back. Instance hands out one static
 * object, which the curve suites register as the signature encoding.
 */
#pragma once
// The strict test encoding of ECDSA signatures that the curve suites and the point fuzz target
// install: a DER SEQUENCE of two minimal non-negative INTEGERs, nothing after it.
#include <cstdint>
#include <vector>

#include "secure/base/ec_signature_encoding.h"

namespace zbx::secure::test_crypto {

class TDerSignatureEncoding : public IScECSignatureEncoding {
public:
  // Worked example: r = 1 and s = 2 give 30 06 02 01 01 02 01 02.
  TBytes Encode(const TBigInteger& r, const TBigInteger& s) const override {
    TBytes body = Integer(r), second = Integer(s);
    body.insert(body.end(), second.begin(), second.end());
    TBytes out{0x30};
    AppendLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  bool Decode(const TBytes& signature, TBigIntegerPtr& r, TBigIntegerPtr& s) const override {
    size_t pos = 0, length = 0;
    // The SEQUENCE's length must reach exactly to the end of the signature.
    if (!Header(signature, pos, 0x30, length) || pos + length != signature.size()) return false;
    return ReadInteger(signature, pos, r) && ReadInteger(signature, pos, s) && pos == signature.size();
  }

  static const TDerSignatureEncoding& Instance() {
    // Function-local static, built once on first use.
    static const TDerSignatureEncoding instance;
    return instance;
  }

private:
  // Lengths below 128 take one byte. Longer ones take 0x80 | count and then count big-endian
  // bytes: 200 gives 81 C8, and 300 gives 82 01 2C.
  static void AppendLength(TBytes& out, size_t length) {
    if (length >= 0x80) {
      TBytes digits;
      // Inserting at the front builds big-endian order, and the loop stops at zero, so no leading
      // zero byte is written.
      for (size_t v = length; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(0x80 | digits.size()));
      out.insert(out.end(), digits.begin(), digits.end());
    } else {
      out.push_back(static_cast<uint8_t>(length));
    }
  }
  static TBytes Integer(const TBigInteger& v) {
    TBytes value = v.GetBytes();
    // An empty byte form still needs one content byte, giving 02 01 00.
    if (value.empty()) value.push_back(0);
    // A first byte with its top bit set would read as negative, so 0x00 is prepended: 0x80 becomes
    // 02 02 00 80.
    if (value[0] & 0x80) value.insert(value.begin(), 0);
    TBytes out{0x02};
    AppendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
  }
  // A tag and a minimal definite length that fits in the data.
  static bool Header(const TBytes& data, size_t& pos, uint8_t tag, size_t& length) {
    if (pos + 2 > data.size() || data[pos] != tag) return false;
    uint8_t first = data[pos + 1];
    pos += 2;
    if (first < 0x80) {
      length = first;
    } else {
      size_t count = first & 0x7F;
      // Rejects the indefinite form (count 0), lengths over two bytes, a truncated length and a
      // length with a leading zero byte.
      if (count == 0 || count > 2 || pos + count > data.size() || data[pos] == 0) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
      // Long form for a length under 128 is not minimal.
      if (length < 0x80) return false;
    }
    // Written as a subtraction, since pos is at most data.size() here, so pos + length cannot
    // overflow.
    return length <= data.size() - pos;
  }
  static bool ReadInteger(const TBytes& data, size_t& pos, TBigIntegerPtr& out) {
    size_t length = 0;
    if (!Header(data, pos, 0x02, length) || length == 0) return false;
    const uint8_t* p = data.data() + pos;
    if (p[0] & 0x80) return false;                                  // negative
    // For example, 00 7F is refused while 00 80 is kept.
    if (length > 1 && p[0] == 0 && (p[1] & 0x80) == 0) return false;  // not minimal
    // The content is read as an unsigned big-endian number.
    out = TBigInteger::CreateFromBytes(std::span<const uint8_t>(p, length));
    pos += length;
    return true;
  }
};

}  // namespace zbx::secure::test_crypto
