#include "access/cipher_blowfish.h"

#include <vector>

#include "access/crypto_bytes.h"

namespace zbx {
namespace {

// The initial P-array and S-boxes are the hexadecimal digits of the fraction of pi, in
// order: P[0..17], then S0, S1, S2, S3. Computed once with Machin's formula,
// pi = 16 atan(1/5) - 4 atan(1/239), in fixed point with 32-bit limbs.
class PiDigits {
public:
  static constexpr int kWords = 18 + 4 * 256;
  uint32_t words[kWords];

  PiDigits() {
    constexpr size_t kLimbs = 1 + kWords + 4;  // integer limb, the digits, guard limbs
    std::vector<uint32_t> pi(kLimbs, 0), part(kLimbs);
    ArcTanInverse(5, part);
    MultiplySmall(part, 16);
    Add(pi, part);
    ArcTanInverse(239, part);
    MultiplySmall(part, 4);
    Subtract(pi, part);
    for (int i = 0; i < kWords; ++i) words[i] = pi[static_cast<size_t>(i) + 1];
  }

private:
  // Divides in place; `first` skips leading limbs known to be zero. Answers whether the
  // value became zero from `first` on.
  static bool DivideSmall(std::vector<uint32_t>& a, uint32_t divisor, size_t& first) {
    uint64_t rem = 0;
    for (size_t i = first; i < a.size(); ++i) {
      uint64_t cur = (rem << 32) | a[i];
      a[i] = static_cast<uint32_t>(cur / divisor);
      rem = cur % divisor;
    }
    while (first < a.size() && a[first] == 0) ++first;
    return first == a.size();
  }

  static void MultiplySmall(std::vector<uint32_t>& a, uint32_t factor) {
    uint64_t carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
      uint64_t cur = uint64_t{a[i]} * factor + carry;
      a[i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
  }

  static void Add(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    uint64_t carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
      uint64_t cur = uint64_t{a[i]} + b[i] + carry;
      a[i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
  }

  static void Subtract(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int64_t borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
      int64_t cur = int64_t{a[i]} - b[i] - borrow;
      borrow = cur < 0 ? 1 : 0;
      a[i] = static_cast<uint32_t>(cur + (borrow << 32));
    }
  }

  // sum = atan(1/x) = 1/x - 1/(3 x^3) + 1/(5 x^5) - ...
  static void ArcTanInverse(uint32_t x, std::vector<uint32_t>& sum) {
    std::vector<uint32_t> power(sum.size(), 0), term(sum.size());
    std::fill(sum.begin(), sum.end(), 0);
    power[0] = 1;
    size_t first = 0;
    DivideSmall(power, x, first);
    for (uint32_t k = 0;; ++k) {
      term = power;
      size_t termFirst = first;
      if (DivideSmall(term, 2 * k + 1, termFirst)) break;
      if (k % 2 == 0)
        Add(sum, term);
      else
        Subtract(sum, term);
      if (DivideSmall(power, x * x, first)) break;
    }
  }
};

const PiDigits& Pi() {
  static const PiDigits digits;
  return digits;
}

}  // namespace

TCipher_Blowfish::TCipher_Blowfish() : TSymmetricAlgorithm(CipherInfo) {
  static_assert(sizeof(Context) == 4168);
  SetContext(&context_, sizeof context_);
}

void TCipher_Blowfish::EncryptWords(uint32_t& left, uint32_t& right) const {
  const auto& s = context_.s;
  const uint32_t* p = context_.p;
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= ((s[0][l >> 24] + s[1][(l >> 16) & 0xFF]) ^ s[2][(l >> 8) & 0xFF]) + s[3][l & 0xFF];
    r ^= p[i + 1];
    l ^= ((s[0][r >> 24] + s[1][(r >> 16) & 0xFF]) ^ s[2][(r >> 8) & 0xFF]) + s[3][r & 0xFF];
  }
  left = r ^ p[17];
  right = l ^ p[16];
}

void TCipher_Blowfish::EncodeBlock(uint8_t* block, int32_t) {
  uint32_t l = ReadUInt32BE(block), r = ReadUInt32BE(block + 4);
  EncryptWords(l, r);
  WriteUInt32BE(l, block, 0);
  WriteUInt32BE(r, block, 4);
}

void TCipher_Blowfish::DecodeBlock(uint8_t* block, int32_t) {
  const auto& s = context_.s;
  const uint32_t* p = context_.p;
  uint32_t l = ReadUInt32BE(block), r = ReadUInt32BE(block + 4);
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= ((s[0][l >> 24] + s[1][(l >> 16) & 0xFF]) ^ s[2][(l >> 8) & 0xFF]) + s[3][l & 0xFF];
    r ^= p[i - 1];
    l ^= ((s[0][r >> 24] + s[1][(r >> 16) & 0xFF]) ^ s[2][(r >> 8) & 0xFF]) + s[3][r & 0xFF];
  }
  WriteUInt32BE(r ^ p[0], block, 0);
  WriteUInt32BE(l ^ p[1], block, 4);
}

void TCipher_Blowfish::MakeKeySchedule(const uint8_t* key, int32_t length) {
  const uint32_t* digits = Pi().words;
  for (int i = 0; i < 18; ++i) context_.p[i] = digits[i];
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 256; ++i) context_.s[b][i] = digits[18 + 256 * b + i];
  int32_t k = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    for (int j = 0; j < 4; ++j, k = (k + 1) % length) word = (word << 8) | key[k];
    context_.p[i] ^= word;
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptWords(l, r);
    context_.p[i] = l;
    context_.p[i + 1] = r;
  }
  for (auto& box : context_.s)
    for (int i = 0; i < 256; i += 2) {
      EncryptWords(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

}  // namespace zbx
