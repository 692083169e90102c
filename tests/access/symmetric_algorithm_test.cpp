// The cipher frame: key sizes, IVs, the block modes' chaining and counters, GCM checks.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_factory.h"
#include "error_message.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::MakeCipher;
using test::ToHex;

// Byte i is first + 7*i, wrapping at 256, which gives reproducible bytes that vary along the
// buffer. For example, CountingBytes(3) is 01 08 0F.
TBytes CountingBytes(size_t n, uint8_t first = 1) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 7 * i);
  return b;
}

// Source and destination are the same buffer, so each call overwrites its data in place.
void Encrypt(TSymmetricAlgorithm& c, TBytes& data) {
  c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
}
void Decrypt(TSymmetricAlgorithm& c, TBytes& data) {
  c.DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
}

// Each cipher accepts a range of key lengths. A refused length names the class and the range, and
// it leaves the cipher without a key. Inside its range, AES takes particular lengths only: 24
// passes but 20 is refused.
TEST(CipherFrame, KeySizes) {
  const std::string prefix = "Length from Encryption key is invalid.\r\nKeysize for ";
  struct Case {
    const char* cipher;
    size_t keyLength;
    std::string message;  // empty: accepted
  } cases[] = {
      {"AES", 10, prefix + "TCipher_Rijndael must be 16-32 bytes"},
      {"AES", 20, prefix + "TCipher_Rijndael must be 16-32 bytes"},
      {"AES", 24, ""},
      {"DES", 24, prefix + "TCipher_1DES must be 8-8 bytes"},
      {"3DES", 8, prefix + "TCipher_3DES must be 16-24 bytes"},
      {"3DES", 16, ""},
      {"CAST128", 5, ""},
      {"RC4", 5, ""},
      {"Blowfish", 5, ""},
      {"CAST128", 3, prefix + "TCipher_Cast128 must be 5-16 bytes"},
      {"RC4", 3, prefix + "TCipher_RC4 must be 5-256 bytes"},
      {"Blowfish", 3, prefix + "TCipher_Blowfish must be 4-56 bytes"},
      {"CAST128", 17, prefix + "TCipher_Cast128 must be 5-16 bytes"},
      {"Blowfish", 57, prefix + "TCipher_Blowfish must be 4-56 bytes"},
      {"RC4", 256, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + std::to_string(c.keyLength));
    auto cipher = MakeCipher(c.cipher);
    cipher->SetKey(CountingBytes(cipher->KeySize));  // a valid key first: a refused one must wipe it
    // MessageOf gives the text of any exception the call throws, and "<no exception>" when the
    // call completes.
    std::string message = MessageOf([&] { cipher->SetKey(CountingBytes(c.keyLength)); });
    if (c.message.empty()) {
      EXPECT_EQ(message, "<no exception>");
      EXPECT_TRUE(cipher->KeySet());
      // KeySize reports the length that was accepted, not the cipher's largest length.
      EXPECT_EQ(cipher->KeySize, static_cast<int32_t>(c.keyLength));
    } else {
      EXPECT_EQ(message, c.message);
      EXPECT_FALSE(cipher->KeySet());
    }
  }
}

TEST(CipherFrame, CAST128RoundsFollowTheKeyLength) {
  // A 10-byte key runs 12 rounds; the same bytes padded to 11 run 16.
  TBytes key = CountingBytes(10), padded = key;
  // The padded key differs only by one trailing zero byte. A different ciphertext therefore shows
  // that the key length, not its content, sets the round count.
  padded.push_back(0);
  TCipher_Cast128 a, b;
  a.SetMode(cmECB);
  b.SetMode(cmECB);
  a.SetKey(key);
  b.SetKey(padded);
  TBytes x = CountingBytes(8), y = x;
  Encrypt(a, x);
  Encrypt(b, y);
  EXPECT_NE(ToHex(x), ToHex(y));
}

TEST(CipherFrame, TripleDESTwoKeysIsK1K2K1) {
  // Starting values 1 and 90 keep the two 8-byte halves different.
  TBytes k1 = CountingBytes(8, 1), k2 = CountingBytes(8, 90), two = k1, three = k1;
  two.insert(two.end(), k2.begin(), k2.end());
  three.insert(three.end(), k2.begin(), k2.end());
  three.insert(three.end(), k1.begin(), k1.end());
  TCipher_3DES a, b;
  a.SetKey(two);
  b.SetKey(three);
  TBytes x = CountingBytes(24, 5), y = x;
  Encrypt(a, x);
  Encrypt(b, y);
  // The 16-byte key k1k2 encrypts exactly like the 24-byte key k1k2k1.
  EXPECT_EQ(ToHex(x), ToHex(y));
  // ResetIV restores the starting IV, so decryption runs the same chain that encryption used.
  a.ResetIV();
  Decrypt(a, x);
  EXPECT_EQ(ToHex(x), ToHex(CountingBytes(24, 5)));
}

TEST(CipherFrame, NoKey) {
  TCipher_Rijndael aes;
  TBytes data(16);
  // Without a key, both directions refuse to run.
  EXPECT_EQ(MessageOf([&] { Encrypt(aes, data); }), "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(MessageOf([&] { Decrypt(aes, data); }), "TCipher_Rijndael is not initialized. Set Key first");
  aes.SetKey(CountingBytes(16));
  // Burn wipes the key, so the cipher counts as uninitialized again, yet KeySize keeps the 16 it
  // was set to.
  aes.Burn();
  EXPECT_EQ(MessageOf([&] { Encrypt(aes, data); }), "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(aes.KeySize, 16);
  EXPECT_EQ(TCipher_Blowfish().KeySize, 56);  // the largest key before the first SetKey
}

TEST(CipherFrame, InitializationVector) {
  TCipher_Blowfish blowfish;
  TBytes nine = CountingBytes(9);
  // An IV must be between 1 byte and one block, which is 8 bytes for Blowfish. Both 9 and 0 are
  // refused.
  EXPECT_EQ(MessageOf([&] { blowfish.SetIVBuffer(nine.data(), 0, 9); }), "Invalid Initialization Vector");
  EXPECT_EQ(MessageOf([&] { blowfish.SetIVBuffer(nine.data(), 0, 0); }), "Invalid Initialization Vector");
  // A short IV fills the start of the block; the rest keeps its bytes.
  blowfish.SetIVBuffer(nine.data(), 0, 8);
  // Offset 4, count 3 copies 1D 24 2B over the first three IV bytes. The bytes 16 1D 24 2B 32
  // remain from the full IV set just before.
  blowfish.SetIVBuffer(nine.data(), 4, 3);
  EXPECT_EQ(ToHex(blowfish.IV()), "1d242b161d242b32");

  TCipher_RC4 rc4;
  rc4.SetIVBuffer(nine.data(), 0, 0);  // no IV: nothing happens
  // RC4's IV reads as 32 zero bytes, which is 64 hex digits.
  EXPECT_EQ(ToHex(rc4.IV()), std::string(64, '0'));

  // SetKey after SetIV leaves a zero IV.
  blowfish.SetMode(cmCBC);
  blowfish.SetIV(CountingBytes(8));
  blowfish.SetKey(CountingBytes(16));
  EXPECT_EQ(ToHex(blowfish.IV()), "0000000000000000");
  TBytes a = CountingBytes(16), b = a;
  Encrypt(blowfish, a);
  TCipher_Blowfish fresh;
  fresh.SetKey(CountingBytes(16));
  Encrypt(fresh, b);
  // The result matches a fresh cipher with the same key, so the earlier SetIV has no lasting
  // effect. An IV must be set after the key.
  EXPECT_EQ(ToHex(a), ToHex(b));
}

// Blowfish uses 8-byte blocks, so 20 bytes are two chained whole blocks and a 4-byte tail.
TEST(CipherFrame, CBCTailAndSplitRuns) {
  TCipher_Blowfish c;
  c.SetKey(CountingBytes(16));
  c.SetIV(CountingBytes(8, 0x40));
  TBytes plain = CountingBytes(20), whole = plain;
  Encrypt(c, whole);
  EXPECT_NE(ToHex(whole), ToHex(plain));

  // The tail is P XOR E(last whole ciphertext block).
  TCipher_Blowfish ecb;
  ecb.SetMode(cmECB);
  ecb.SetKey(CountingBytes(16));
  // The mask is E of ciphertext bytes 8 to 15 under the same key in ECB. The tail is the plaintext
  // XORed with its first 4 bytes.
  TBytes mask(whole.begin() + 8, whole.begin() + 16);
  Encrypt(ecb, mask);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(whole[16 + i], plain[16 + i] ^ mask[i]) << i;

  // 16 + 4 bytes in two calls give the same as one call; so does decryption.
  c.ResetIV();
  TBytes split = plain;
  c.EncryptBuffer(split.data(), split.data(), 16);
  // Splitting at a block boundary must not disturb the chain, which carries over between calls.
  c.EncryptBuffer(split.data() + 16, split.data() + 16, 4);
  EXPECT_EQ(ToHex(split), ToHex(whole));
  c.ResetIV();
  Decrypt(c, whole);
  EXPECT_EQ(ToHex(whole), ToHex(plain));
  c.ResetIV();
  c.DecryptBuffer(split.data(), split.data(), 8);
  // The second call covers one whole block plus the 4-byte tail, starting where the first call
  // stopped.
  c.DecryptBuffer(split.data() + 8, split.data() + 8, 12);
  EXPECT_EQ(ToHex(split), ToHex(plain));

  // After a partial block the chain goes on from feedback XOR E(feedback).
  c.ResetIV();
  TBytes tails = CountingBytes(8);
  c.EncryptBuffer(tails.data(), tails.data(), 4);
  c.EncryptBuffer(tails.data() + 4, tails.data() + 4, 4);
  TBytes feedback = CountingBytes(8, 0x40), stream = feedback;
  Encrypt(ecb, stream);
  // The first 4-byte call used E(IV) and moved the feedback to IV XOR E(IV). The second call uses
  // E of that new feedback, not bytes 4 to 7 of the old stream block.
  for (int i = 0; i < 8; ++i) feedback[i] ^= stream[i];
  TBytes second = feedback;
  Encrypt(ecb, second);
  TBytes plainTails = CountingBytes(8);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tails[i], plainTails[i] ^ stream[i]) << i;
    EXPECT_EQ(tails[4 + i], plainTails[4 + i] ^ second[i]) << i;
  }
}

TEST(CipherFrame, CounterMode) {
  TCipher_Rijndael aes;
  aes.SetMode(cmCTR);
  aes.SetKey(CountingBytes(16));
  aes.SetIV(TBytes(16, 0xFF));
  TBytes block(16);
  Encrypt(aes, block);
  // One block moves the counter from all FF to FF followed by zeros. Bytes 1 to 15 wrap and byte 0
  // is left alone.
  EXPECT_EQ(ToHex(aes.IV()), "ff000000000000000000000000000000");

  // The counter carries over between calls, also after a partial block.
  aes.SetIV(CountingBytes(16));
  TBytes whole = CountingBytes(50);
  Encrypt(aes, whole);
  aes.SetIV(CountingBytes(16));
  TBytes split = CountingBytes(50);
  aes.EncryptBuffer(split.data(), split.data(), 16);
  // 34 bytes are two blocks plus 2 bytes. The second call picks up the counter where the first
  // call left it.
  aes.EncryptBuffer(split.data() + 16, split.data() + 16, 34);
  EXPECT_EQ(ToHex(split), ToHex(whole));
  aes.SetIV(CountingBytes(16));
  // CTR decryption applies the same key stream, so restoring the IV undoes the encryption.
  Decrypt(aes, split);
  EXPECT_EQ(ToHex(split), ToHex(CountingBytes(50)));

  // The 64-bit counter takes bytes 4 to 11.
  TBytes iv(16, 0);
  for (int i = 4; i < 12; ++i) iv[i] = 0xFF;
  // Byte 3 is set so that the test shows the increment never reaches bytes outside 4 to 11.
  iv[3] = 0x11;
  aes.SetIV(iv);
  // Bytes 4 to 11, all FF, wrap to zero without carrying into byte 3.
  aes.IncrementCounter64();
  EXPECT_EQ(ToHex(aes.IV()), "00000011000000000000000000000000");
  aes.IncrementCounter64();
  // The next increment sets byte 11 to 01, so the counter is big-endian with its lowest byte at
  // 11.
  EXPECT_EQ(ToHex(aes.IV()), "00000011000000000000000100000000");
}

TEST(CipherFrame, ElectronicCodebook) {
  TCipher_Rijndael aes;
  aes.SetMode(cmECB);
  aes.SetKey(CountingBytes(16));
  TBytes data = CountingBytes(20);
  // ECB needs a multiple of 16 bytes, and 20 is refused in both directions.
  EXPECT_EQ(MessageOf([&] { Encrypt(aes, data); }), "ECB mode needs whole blocks of 16 bytes");
  EXPECT_EQ(MessageOf([&] { Decrypt(aes, data); }), "ECB mode needs whole blocks of 16 bytes");
  // The refused calls leave the data untouched.
  EXPECT_EQ(ToHex(data), ToHex(CountingBytes(20)));

  // RC4: one call of 40 bytes equals 32 + 8; ResetIV repeats the key stream.
  TCipher_RC4 rc4;
  rc4.SetMode(cmECB);
  rc4.SetKey(CountingBytes(5));
  TBytes whole(40), split(40);
  Encrypt(rc4, whole);
  rc4.ResetIV();
  rc4.EncryptBuffer(split.data(), split.data(), 32);
  rc4.EncryptBuffer(split.data() + 32, split.data() + 32, 8);
  EXPECT_EQ(ToHex(split), ToHex(whole));
  TBytes more(40);
  Encrypt(rc4, more);
  EXPECT_NE(ToHex(more), ToHex(whole));  // the stream goes on without a reset
}

TEST(CipherFrame, GCMChecks) {
  TCipher_Rijndael aes;
  // GetTag is only allowed in GCM mode.
  EXPECT_EQ(MessageOf([&] { aes.GetTag(); }), "GCM mode must be used");
  TCipher_Blowfish blowfish;
  EXPECT_EQ(MessageOf([&] { blowfish.SetMode(cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");
  // The refused SetMode leaves the mode as it was, which is CBC.
  EXPECT_EQ(blowfish.GetMode(), cmCBC);
  TCipher_RC4 rc4;
  EXPECT_EQ(MessageOf([&] { rc4.SetMode(cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");

  aes.SetMode(cmGCM);
  aes.SetKey(CountingBytes(32));
  // The IV is 12 bytes long.
  TBytes iv = CountingBytes(12);
  aes.SetIV(iv);
  // The 20 bytes of AAD are authenticated but not encrypted.
  aes.SetAAD(CountingBytes(20));
  // 37 bytes end in a partial block, so the tag must also cover a tail.
  TBytes plain = CountingBytes(37), data = plain;
  Encrypt(aes, data);
  TBytes tag = aes.GetTag();

  struct Case {
    const char* what;
    TBytes expected;
  } cases[] = {{"12-byte tag", TBytes(tag.begin(), tag.begin() + 12)},
               {"one bit flipped", tag},
               {"no tag", {}}};
  // Flips the lowest bit of the last tag byte.
  cases[1].expected[15] ^= 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes copy = data;
    aes.SetIV(iv);
    // Every wrong tag is refused: a truncated 12-byte tag, a tag with one bit flipped, and an
    // empty tag.
    aes.SetTag(c.expected.data(), 0, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(MessageOf([&] { Decrypt(aes, copy); }), "Encrypted data is corrupt");
    // A refused decryption leaves zeros in the buffer, never the plaintext.
    EXPECT_EQ(ToHex(copy), std::string(2 * copy.size(), '0'));
  }
  // The right tag; each call is a whole message, so decrypting again works too.
  for (int round = 0; round < 2; ++round) {
    TBytes copy = data;
    // The tag is set again before each decryption, and each decryption is checked on its own.
    aes.SetTag(tag.data(), 0, 16);
    Decrypt(aes, copy);
    EXPECT_EQ(ToHex(copy), ToHex(plain));
  }
  // ComputeTag authenticates without encrypting.
  TBytes again = aes.ComputeTag(plain.data(), 0, 37);
  EXPECT_EQ(ToHex(again), ToHex(aes.ComputeTag(plain.data(), 0, 37)));
  // ComputeTag gives the same result each time it is called, and that result differs from the tag
  // taken while encrypting the same bytes.
  EXPECT_NE(ToHex(again), ToHex(tag));
}

// Sets J0 as the GHASH construction would.
class FixedJ0 : public TCipher_Rijndael {
public:
  // Writes the counter block directly and marks it as derived, so encryption starts from it.
  // Exactly 16 bytes are copied, so j0 must hold at least 16.
  void SetJ0(const TBytes& j0) {
    std::memcpy(j0_, j0.data(), 16);
    derivedJ0_ = true;
  }
};

TEST(CipherFrame, GCMCounterWrapsInItsLow32Bits) {
  // The counter after J0 is incremented in bytes 12-15 only: FFFFFFFE, FFFFFFFF, 00000000.
  FixedJ0 aes;
  aes.SetMode(cmGCM);
  aes.SetKey(CountingBytes(16));
  TBytes j0 = CountingBytes(16);
  for (int i = 12; i < 16; ++i) j0[i] = 0xFF;
  // j0 ends in FF FF FF FD. The three data blocks use FE, FF and then 00000000 in bytes 12 to 15,
  // while bytes 0 to 11 stay fixed.
  j0[15] = 0xFD;
  aes.SetJ0(j0);
  // Zero plaintext makes the ciphertext equal the key stream, which is E of each counter block.
  TBytes data(48, 0);
  Encrypt(aes, data);
  TCipher_Rijndael ecb;
  ecb.SetMode(cmECB);
  ecb.SetKey(CountingBytes(16));
  TBytes counters;
  for (uint8_t low : {0xFE, 0xFF}) {
    TBytes c = j0;
    c[15] = low;
    counters.insert(counters.end(), c.begin(), c.end());
  }
  TBytes wrapped = j0;
  for (int i = 12; i < 16; ++i) wrapped[i] = 0;
  counters.insert(counters.end(), wrapped.begin(), wrapped.end());
  // ECB encryption of the expected counters gives that key stream to compare against.
  Encrypt(ecb, counters);
  EXPECT_EQ(ToHex(data), ToHex(counters));
}

TEST(CipherFrame, TransformEntries) {
  TCipher_Rijndael aes;
  aes.SetKey(CountingBytes(16));
  // Transform chooses which direction TransformBlock runs.
  aes.Transform = &TSymmetricAlgorithm::Encrypt;
  ICryptoTransform& transform = aes;
  TBytes source = CountingBytes(32), dest(40), expected = source;
  // The output goes to dest starting at offset 8, and the call returns the 32 bytes processed.
  EXPECT_EQ(transform.TransformBlock(source.data(), 0, 32, dest.data(), 8), 32);
  // TransformBlock moved the CBC chain forward, so the reference encryption first resets it to the
  // same starting IV.
  aes.ResetIV();
  Encrypt(aes, expected);
  EXPECT_EQ(ToHex(TBytes(dest.begin() + 8, dest.end())), ToHex(expected));
  // The IV size equals AES's 16-byte block.
  EXPECT_EQ(transform.GetIVSize(), 16);
}

}  // namespace
}  // namespace zbx
