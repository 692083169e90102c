// Record protection against reference/record_model.py (built on the `cryptography` package):
// the same plaintexts, keys, IVs, sequence numbers and random bytes give the same records for
// every version and cipher kind, and the model's records (also with long CBC padding and TLS 1.3
// zero padding) unprotect here to the same plaintext. Then the nonce counter and the refusals
// that need no record layer.
#include <cstring>

#include <gtest/gtest.h>

#include "record_test_support.h"
#include "secure/transport/record_protection.h"

namespace zbx::secure {
namespace {

using namespace testing;

// One comparison case. The name keys the model's output and the trace, and protocol, cipher and
// mac pick the keys through SuiteKeys. Sequence is the record sequence number that both writer and
// reader start from.
struct TModelCase {
  const char* name;
  const char* protocol;
  const char* cipher;
  const char* mac;
  uint64_t sequence;
};

// Some start sequences sit just below a byte boundary, so counting through a case's records
// carries into a higher byte. For example, 0xFFFFFFFF becomes 0x100000000 after the first record.
// A mac of "none" marks the AEAD ciphers, which get no separate MAC key.
const TModelCase kCases[] = {
    {"tls10_aes128_cbc_sha1", "tls10", "aes128-cbc", "sha1", 0},
    {"tls10_3des_cbc_sha1", "tls10", "3des-cbc", "sha1", 5},
    {"tls11_aes256_cbc_sha1", "tls11", "aes256-cbc", "sha1", 0},
    {"tls12_aes128_cbc_sha256", "tls12", "aes128-cbc", "sha256", 0xFFFFFFFFull},
    {"tls12_aes256_cbc_sha384", "tls12", "aes256-cbc", "sha384", 7},
    {"tls12_rc4_sha1", "tls12", "rc4", "sha1", 0},
    {"tls10_rc4_md5", "tls10", "rc4", "md5", 3},
    {"tls12_aes128_gcm", "tls12", "aes128-gcm", "none", 0},
    {"tls12_aes256_gcm", "tls12", "aes256-gcm", "none", 0x1000000},
    {"tls12_chacha", "tls12", "chacha", "none", 0x0102030405060708ull},
    {"tls13_aes128_gcm", "tls13", "aes128-gcm", "none", 0},
    {"tls13_aes256_gcm", "tls13", "aes256-gcm", "none", 9},
    {"tls13_chacha", "tls13", "chacha", "none", 0xFFFFFFull},
};

// Content type code and plaintext of each record of a case.
std::vector<std::pair<uint8_t, TBytes>> Records() {
  // There are six records, including an empty one, a two-byte type-21 record and a 16384-byte one,
  // the largest TLS plaintext. The order matters because each record uses the next sequence
  // number, and the model replays them in the same order.
  return {{23, {}}, {23, Pattern(1, 0x41)}, {22, Pattern(33, 1)}, {23, Pattern(1000, 7, 13)}, {21, {1, 0}},
          {23, Pattern(16384, 0, 1)}};
}

// Builds the space-separated line the model reads: the name, the three suite strings, then hex
// key, IV and MAC key ("-" when empty), the start sequence, and one type:hex pair per record.
std::string CaseLine(const TModelCase& c) {
  TSuiteKeys k = SuiteKeys(c.protocol, c.cipher, c.mac, c.sequence);
  std::string line = std::string(c.name) + " " + c.protocol + " " + c.cipher + " " + c.mac + " " + ToHex(k.key) + " " +
                     (k.iv.empty() ? "-" : ToHex(k.iv)) + " " + (k.macKey.empty() ? "-" : ToHex(k.macKey)) + " " +
                     std::to_string(c.sequence);
  for (const auto& [type, plain] : Records()) line += " " + std::to_string(type) + ":" + ToHex(plain);
  return line;
}

// Builds a writer from the case's keys. The fixed IV is passed as a pointer and length, and the
// MAC is passed next to the cipher.
TRecordWriteProtection Writer(const TSuiteKeys& k, IScRandom& random) {
  TRecordWriteProtection w;
  w.SetKeys(MakeCipher(k.cipher, k.key, k.iv), k.iv.data(), static_cast<int32_t>(k.iv.size()),
            MakeMac(k.mac, k.macKey), random);
  // Sequence is assigned after SetKeys, so the first Protect uses the case's start value.
  w.Sequence = k.sequence;
  return w;
}

TRecordReadProtection Reader(const TSuiteKeys& k) {
  TRecordReadProtection r;
  r.SetKeys(MakeCipher(k.cipher, k.key, k.iv), k.iv.data(), static_cast<int32_t>(k.iv.size()),
            MakeMac(k.mac, k.macKey));
  r.Sequence = k.sequence;
  return r;
}

// Header version bytes, indexed by the protocol enum value (kVersions[protocol]). Their order must
// follow that enum. TLS 1.3 also writes 3,3.
const uint8_t kVersions[][2] = {{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 3}};

TEST(RecordProtection, MatchesTheCryptographyModel) {
  std::vector<std::string> lines;
  for (const auto& c : kCases) lines.push_back(CaseLine(c));
  auto model = RunRecordModel(lines);
  // An empty result means the model could not run, so the test is skipped rather than failed.
  if (model.empty()) GTEST_SKIP() << "the project's Python is missing";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Stops this case if the model returned a different record count, since the indexing below
    // would go out of range.
    ASSERT_EQ(model[c.name]["plain"].size(), Records().size());
    TSuiteKeys k = SuiteKeys(c.protocol, c.cipher, c.mac, c.sequence);
    TScSSLProtocol protocol = ProtocolOf(c.protocol);
    // A fresh random stream per case, so the random bytes the writer draws match the model's bytes
    // for this case.
    TStreamRandom random;
    TRecordWriteProtection writer = Writer(k, random);
    size_t i = 0;
    for (const auto& [type, plain] : Records()) {
      // The buffer fits the 5-byte header plus the largest overhead. Protect returns the bytes
      // written, and the record is trimmed to that length.
      TBytes record(plain.size() + 5 + kMaxRecordOverhead);
      int32_t n = writer.Protect(record.data(), plain.data(), static_cast<int32_t>(plain.size()),
                                 ContentTypeFromWire(type), kVersions[protocol], protocol, false, random);
      record.resize(static_cast<size_t>(n));
      EXPECT_EQ(ToHex(record), ToHex(model[c.name]["plain"][i])) << "record " << i;
      ++i;
    }
    // "plain" holds the model's own records, and "padded" the ones with long CBC padding or TLS
    // 1.3 zero padding. Each pass needs a fresh reader because it starts again at c.sequence.
    for (const char* kind : {"plain", "padded"}) {
      TRecordReadProtection reader = Reader(k);
      i = 0;
      for (const auto& [type, plain] : Records()) {
        TBytes record = model[c.name][kind][i++];
        SCOPED_TRACE(std::string(kind) + " record " + std::to_string(i));
        ASSERT_GE(record.size(), 5u);
        TUnprotectedRecord u;
        try {
          // The length excludes the 5-byte header. PlainOffset is then read against record.data(),
          // so it counts from the start of the header.
          u = reader.Unprotect(record.data(), static_cast<int32_t>(record.size()) - 5, protocol);
        } catch (const Exception& e) {
          ADD_FAILURE() << e.what();
          // After a failure the reader's sequence is out of step, so every later record would fail
          // too.
          break;
        }
        EXPECT_EQ(ContentTypeToWire(u.ContentType), type) << kind << " record " << i;
        EXPECT_EQ(ToHex(record.data() + u.PlainOffset, static_cast<size_t>(u.PlainLength)), ToHex(plain))
            << kind << " record " << i;
      }
      // Each record opened advances Sequence by one. For example, a start of 9 ends at 15.
      EXPECT_EQ(reader.Sequence, c.sequence + Records().size());
    }
  }
}

// The explicit AES-GCM nonce counts up from its random start; the carry runs from byte 11 towards
// byte 4 and never into the fixed part.
TEST(RecordProtection, ExplicitNonceCounts) {
  // start is the eight bytes the writer draws as its explicit nonce. after is what the counter
  // must hold once one record has used it. The last row wraps to zero.
  struct {
    TBytes start, after;
  } rows[] = {
      {FromHex("0000000000000005"), FromHex("0000000000000006")},
      {FromHex("00000000000000ff"), FromHex("0000000000000100")},
      {FromHex("00ffffffffffffff"), FromHex("0100000000000000")},
      {FromHex("ffffffffffffffff"), FromHex("0000000000000000")},
  };
  for (const auto& row : rows) {
    TStreamRandom random;
    random.Prefix = row.start;
    TSuiteKeys k = SuiteKeys("tls12", "aes128-gcm", "none");
    TRecordWriteProtection writer = Writer(k, random);
    // 5 header bytes, 8 explicit nonce bytes, a 16-byte GCM tag and 10 plaintext bytes: exactly
    // one GCM record.
    TBytes record(5 + 8 + 16 + 10);
    TBytes plain = Pattern(10, 1);
    writer.Protect(record.data(), plain.data(), 10, ctApplicationData, kVersions[spTls12], spTls12, false, random);
    EXPECT_EQ(ToHex(record.data() + 5, 8), ToHex(row.start)) << "the record carries the nonce it used";
    // Nonce() is the 4-byte fixed IV followed by the 8-byte counter. After one record, the counter
    // is one past the value written into the record.
    EXPECT_EQ(ToHex(writer.Nonce().data(), 4), ToHex(k.iv));
    EXPECT_EQ(ToHex(writer.Nonce().data() + 4, 8), ToHex(row.after));
  }
}

// SSL 3.0 pads with random bytes (only the length byte counts) and leaves the version out of the
// MAC: a record whose header version is changed still opens there, and not under TLS 1.0.
TEST(RecordProtection, Ssl3CbcPaddingAndMac) {
  // The same writes run under SSL 3.0 and TLS 1.0 with a flipped header version. Only SSL 3.0 may
  // open them.
  for (TScSSLProtocol protocol : {spSsl3, spTls1}) {
    for (const char* cipher : {"aes128-cbc", "3des-cbc"}) {
      SCOPED_TRACE(std::string(cipher) + (protocol == spSsl3 ? " ssl3" : " tls10"));
      // Keys come from "tls10" in both passes, so only the protocol given to Protect and Unprotect
      // differs.
      TSuiteKeys k = SuiteKeys("tls10", cipher, "sha1");
      TStreamRandom random;
      TRecordWriteProtection writer = Writer(k, random);
      TRecordReadProtection reader = Reader(k);
      // These lengths give different pad lengths per block size. With SHA-1's 20-byte MAC, an
      // empty plaintext needs 21 bytes with the pad-length byte, padded to 32 for AES and to 24
      // for 3DES.
      for (size_t length : {0u, 1u, 17u, 300u}) {
        TBytes plain = Pattern(length, 9);
        TBytes record(length + 5 + kMaxRecordOverhead);
        int32_t n = writer.Protect(record.data(), plain.data(), static_cast<int32_t>(length), ctApplicationData,
                                   kVersions[protocol], protocol, false, random);
        // record[2] is the header's minor version byte. XOR with 0x10 turns 1 into 0x11.
        record[2] ^= 0x10;
        try {
          TUnprotectedRecord u = reader.Unprotect(record.data(), n - 5, protocol);
          EXPECT_EQ(protocol, spSsl3) << "TLS 1.0 accepted a changed version";
          EXPECT_EQ(ToHex(record.data() + u.PlainOffset, static_cast<size_t>(u.PlainLength)), ToHex(plain));
        } catch (const ERecordFault& e) {
          EXPECT_EQ(protocol, spTls1) << e.what();
          break;  // the chain is broken from here on
        }
      }
    }
  }
}

TEST(RecordProtection, FixedIVLengthsAndMissingCipher) {
  TStreamRandom random;
  // Fixed IV lengths of 3 and 13 must be refused for AEAD ciphers with a decode-error alert.
  // Lengths 4 and 12 are accepted below.
  for (int32_t length : {3, 13}) {
    TBytes iv(static_cast<size_t>(length), 1);
    TRecordWriteProtection w;
    try {
      w.SetKeys(MakeCipher("aes128-gcm", Pattern(16, 0), {}), iv.data(), length, nullptr, random);
      ADD_FAILURE() << length;
    } catch (const ERecordFault& e) {
      EXPECT_EQ(e.Alert, adDecodeError);
      EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
    }
    TRecordReadProtection r;
    EXPECT_THROW(r.SetKeys(MakeCipher("chacha", Pattern(32, 0), {}), iv.data(), length, nullptr), ERecordFault);
  }
  for (int32_t length : {4, 12}) {
    TBytes iv(static_cast<size_t>(length), 1);
    TRecordReadProtection r;
    EXPECT_NO_THROW(r.SetKeys(MakeCipher("aes128-gcm", Pattern(16, 0), {}), iv.data(), length, nullptr));
  }
  // A MAC wider than any TLS MAC is refused before it could overrun the constant-time copy.
  struct TWideHash : THashAlgorithm {
    // Only the 65-byte size is tested here. Hashing does nothing, since SetKeys is expected to
    // refuse the MAC before it is used.
    const char* ClassName() const override { return "TWideHash"; }
    int32_t GetHashSize() const override { return 65; }
    void HashCore(const uint8_t*, int64_t) override {}
    void HashFinal(TBytes& digest) override { digest.assign(65, 0); }
    void Initialize() override {}
  };
  TRecordReadProtection wide;
  EXPECT_THROW(wide.SetKeys(MakeCipher("aes128-cbc", Pattern(16, 0), {}), nullptr, 0, std::make_unique<TWideHash>()),
               EScError);
  // A null cipher must raise EScError with seInvalidInputArgs and no alert. The ERecordFault
  // handler comes first, so a record fault is reported as a failure rather than matched by the
  // general handler.
  TRecordWriteProtection w;
  try {
    w.SetKeys(nullptr, nullptr, 0, nullptr, random);
    ADD_FAILURE();
  } catch (const ERecordFault&) {
    ADD_FAILURE() << "no alert for a missing cipher";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
}

}  // namespace
}  // namespace zbx::secure
