// TLS record protection and unprotection at 16 KiB records (TLS 1.3 AES-128-GCM, AES-256-GCM and
// ChaCha20-Poly1305; TLS 1.2 AES-128-GCM and AES-128-CBC with HMAC-SHA256) beside OpenSSL's EVP
// AEAD and CBC-plus-HMAC over the same sizes; then the CBC check time by the padding length the
// record claims, and for a valid record (medians; information on the constant-time check).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/base/package_random.h"
#include "secure/transport/record_protection.h"

namespace {

using zbx::TBytes;
using namespace zbx::secure;

// 16384 bytes, 2^14, is the largest plaintext a TLS record may carry.
constexpr int32_t kRecord = 16384;
const uint8_t kVersion[2] = {3, 3};

// Byte i is (i * 131 + seed) mod 256; seed 5 gives 5, 136, 11 and so on, and distinct seeds keep
// keys, IVs and MAC keys apart.
TBytes Pattern(size_t n, uint8_t seed) {
  TBytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed);
  return bytes;
}

// Suite rows: 0 TLS 1.3 AES-128-GCM, 1 TLS 1.3 AES-256-GCM, 2 TLS 1.3 ChaCha20-Poly1305,
// 3 TLS 1.2 AES-128-GCM, 4 TLS 1.2 AES-128-CBC-SHA256.
struct Suite {
  const char* name;
  TScSSLProtocol protocol;
  int keyBytes;
  bool chacha;
  bool cbc;
  // Length of the fixed IV handed to SetKeys: 12 for TLS 1.3 nonces, 4 for the TLS 1.2 GCM
  // implicit part, and 0 for CBC, which carries its IV in each record.
  int ivBytes;
};
const Suite kSuites[] = {{"TLS13_AES128GCM", spTls13, 16, false, false, 12},
                         {"TLS13_AES256GCM", spTls13, 32, false, false, 12},
                         {"TLS13_CHACHA20", spTls13, 32, true, false, 12},
                         {"TLS12_AES128GCM", spTls12, 16, false, false, 4},
                         {"TLS12_AES128CBC_SHA256", spTls12, 16, false, true, 0}};

// ChaCha20-Poly1305 is built directly and set to cmGCM, the mode value the AEAD suites use here;
// AES comes from the factory, sized by keyBytes, in CBC or GCM mode.
std::unique_ptr<zbx::TSymmetricAlgorithm> Cipher(const Suite& s) {
  std::unique_ptr<zbx::TSymmetricAlgorithm> c;
  if (s.chacha) {
    c = std::make_unique<TCipher_Chacha20Poly1305>();
    c->SetMode(zbx::cmGCM);
  } else {
    c = CipherFactory::CreateCipherByKind(s.keyBytes == 16 ? ckAES128 : ckAES256, s.cbc ? zbx::cmCBC : zbx::cmGCM);
  }
  c->SetKey(Pattern(static_cast<size_t>(s.keyBytes), 1));
  return c;
}

// Only the CBC suite gets a MAC, HMAC-SHA256 with a 32-byte key; the AEAD suites pass nullptr.
std::unique_ptr<zbx::THashAlgorithm> Mac(const Suite& s) {
  if (!s.cbc) return nullptr;
  return std::make_unique<THMAC>(CipherFactory::GetHashClass(shSHA256), Pattern(32, 9));
}

void BM_Protect(benchmark::State& state) {
  const Suite& s = kSuites[state.range(0)];
  TRecordWriteProtection w;
  TBytes iv = Pattern(static_cast<size_t>(s.ivBytes), 3);
  w.SetKeys(Cipher(s), iv.data(), s.ivBytes, Mac(s), PackageRandom());
  TBytes plain = Pattern(kRecord, 5);
  // The buffer holds the plaintext, the 5-byte header and the largest overhead protection may add.
  TBytes record(kRecord + 5 + kMaxRecordOverhead);
  for (auto _ : state)
    benchmark::DoNotOptimize(w.Protect(record.data(), plain.data(), kRecord, ctApplicationData, kVersion, s.protocol,
                                       false, PackageRandom()));
  state.SetBytesProcessed(state.iterations() * kRecord);
  state.SetLabel(s.name);
}

void BM_Unprotect(benchmark::State& state) {
  const Suite& s = kSuites[state.range(0)];
  TRecordWriteProtection w;
  TRecordReadProtection r;
  TBytes iv = Pattern(static_cast<size_t>(s.ivBytes), 3);
  w.SetKeys(Cipher(s), iv.data(), s.ivBytes, Mac(s), PackageRandom());
  r.SetKeys(Cipher(s), iv.data(), s.ivBytes, Mac(s));
  TBytes plain = Pattern(kRecord, 5);
  TBytes record(kRecord + 5 + kMaxRecordOverhead);
  // n counts the header, so n - 5 is the body passed to Unprotect.
  int32_t n = w.Protect(record.data(), plain.data(), kRecord, ctApplicationData, kVersion, s.protocol, false,
                        PackageRandom());
  TBytes work(record.begin(), record.begin() + n);
  for (auto _ : state) {
    // The record is decrypted in place: each round starts from a copy.
    std::memcpy(work.data(), record.data(), static_cast<size_t>(n));
    // Resetting Sequence every round keeps each decryption at the sequence number the record was
    // protected with, so every round authenticates the same way.
    r.Sequence = 0;
    benchmark::DoNotOptimize(r.Unprotect(work.data(), n - 5, s.protocol));
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
  state.SetLabel(s.name);
}

void Suites(benchmark::internal::Benchmark* b) {
  // One row per kSuites entry; the count must follow the size of kSuites.
  for (int64_t i = 0; i < 5; ++i) b->Arg(i);
}
BENCHMARK(BM_Protect)->Apply(Suites);
BENCHMARK(BM_Unprotect)->Apply(Suites);

// --- OpenSSL over the same records ---

const EVP_CIPHER* EvpCipher(const Suite& s) {
  if (s.chacha) return EVP_chacha20_poly1305();
  if (s.cbc) return EVP_aes_128_cbc();
  return s.keyBytes == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
}

// One record sealed (encrypt) or opened (decrypt) the way the TLS record layer does it.
// `data` has 13 bytes of room before it for the MAC input's header.
void EvpRecord(EVP_CIPHER_CTX* ctx, const Suite& s, bool seal, uint8_t* data, int32_t length, uint8_t* tag) {
  // The key pattern matches Cipher, but the IV is all 7s, so the bytes differ from ours while the
  // amount of work is the same.
  TBytes key = Pattern(static_cast<size_t>(s.keyBytes), 1);
  uint8_t iv[16];
  std::memset(iv, 7, sizeof iv);
  // Eight zero sequence bytes, type 23, version 3.3 and length 0x4000, which is 16384; TLS 1.3
  // rows pass only the first 5 bytes.
  uint8_t aad[13] = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 3, 0x40, 0};
  int out = 0;
  if (s.cbc) {
    uint8_t digest[32];
    unsigned digestLength = 0;
    TBytes macKey = Pattern(32, 9);
    // Writing the header into the 13 bytes before data lets HMAC cover header and plaintext in one
    // contiguous span.
    std::memcpy(data - 13, aad, 13);
    if (seal) {
      // MAC then encrypt: the 32-byte tag goes after the plaintext, then 16 bytes of value 15 as
      // TLS padding, so 16384 + 32 + 16 = 16432 bytes are encrypted, a whole number of blocks.
      HMAC(EVP_sha256(), macKey.data(), 32, data - 13, static_cast<size_t>(length) + 13, data + length,
           &digestLength);
      std::memset(data + length + 32, 15, 16);
      EVP_EncryptInit_ex(ctx, EvpCipher(s), nullptr, key.data(), iv);
      // OpenSSL's block padding is turned off because the TLS padding was added by hand.
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, data, &out, data, length + 48);
    } else {
      EVP_DecryptInit_ex(ctx, EvpCipher(s), nullptr, key.data(), iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_DecryptUpdate(ctx, data, &out, data, length + 48);
      // After decryption the HMAC is recomputed over header and plaintext and compared in constant
      // time; the padding bytes are not examined.
      HMAC(EVP_sha256(), macKey.data(), 32, data - 13, static_cast<size_t>(length) + 13, digest, &digestLength);
      benchmark::DoNotOptimize(CRYPTO_memcmp(digest, data + length, 32));
    }
    return;
  }
  if (seal) {
    EVP_EncryptInit_ex(ctx, EvpCipher(s), nullptr, key.data(), iv);
    // The AAD goes in through a call with a null output buffer: 5 bytes for TLS 1.3, 13 for TLS
    // 1.2.
    EVP_EncryptUpdate(ctx, nullptr, &out, aad, s.protocol == spTls13 ? 5 : 13);
    EVP_EncryptUpdate(ctx, data, &out, data, length);
    EVP_EncryptFinal_ex(ctx, data + out, &out);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  } else {
    EVP_DecryptInit_ex(ctx, EvpCipher(s), nullptr, key.data(), iv);
    EVP_DecryptUpdate(ctx, nullptr, &out, aad, s.protocol == spTls13 ? 5 : 13);
    EVP_DecryptUpdate(ctx, data, &out, data, length);
    // The expected tag must be set before Final; Final returns 1 only when the tag matches.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, data + out, &out));
  }
}

void BM_OpenSSL(benchmark::State& state, bool seal) {
  const Suite& s = kSuites[state.range(0)];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  TBytes plain = Pattern(kRecord, 5);
  // 16 bytes of room before the record cover the 13-byte header, and 64 bytes after cover the
  // 32-byte MAC and 16 padding bytes.
  TBytes buffer(16 + kRecord + 64);
  uint8_t* data = buffer.data() + 16;
  uint8_t tag[16];
  std::memcpy(data, plain.data(), kRecord);
  // One seal before the loop supplies the sealed bytes and tag the open rows decrypt; the copy
  // includes 64 trailing bytes so the CBC MAC and padding come along.
  EvpRecord(ctx, s, true, data, kRecord, tag);
  TBytes sealed(data, data + kRecord + 64);
  for (auto _ : state) {
    // Both directions work in place: each round starts from a copy, as ours do.
    std::memcpy(data, seal ? plain.data() : sealed.data(), seal ? kRecord : sealed.size());
    EvpRecord(ctx, s, seal, data, kRecord, tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * kRecord);
  state.SetLabel(s.name);
}
void BM_OpenSSLProtect(benchmark::State& state) { BM_OpenSSL(state, true); }
void BM_OpenSSLUnprotect(benchmark::State& state) { BM_OpenSSL(state, false); }
BENCHMARK(BM_OpenSSLProtect)->Apply(Suites);
BENCHMARK(BM_OpenSSLUnprotect)->Apply(Suites);

// --- the CBC check by claimed padding ---

// range(0): the padding length the record's last byte claims (the record is refused), or -1 for
// a valid record. 1024-byte TLS 1.2 AES-128-CBC-SHA256 records.
void BM_CbcCheck(benchmark::State& state) {
  // Only suite 4, CBC with HMAC-SHA256, is used; no fixed IV is set because each CBC record
  // carries its own.
  const Suite& s = kSuites[4];
  int64_t pad = state.range(0);
  TRecordWriteProtection w;
  TRecordReadProtection r;
  w.SetKeys(Cipher(s), nullptr, 0, Mac(s), PackageRandom());
  r.SetKeys(Cipher(s), nullptr, 0, Mac(s));
  TBytes record(1024 + 5 + kMaxRecordOverhead);
  int32_t n;
  if (pad < 0) {
    TBytes plain = Pattern(1024 - 48 - 16, 5);
    n = w.Protect(record.data(), plain.data(), static_cast<int32_t>(plain.size()), ctApplicationData, kVersion,
                  spTls12, false, PackageRandom());
  } else {
    // IV, then 1024 bytes whose plaintext ends in the claimed padding length.
    TBytes body = Pattern(1024, 11);
    // Only the last plaintext byte is set: it is the padding length the check reads.
    body.back() = static_cast<uint8_t>(pad);
    auto c = Cipher(s);
    TBytes iv = Pattern(16, 2);
    c->SetIV(iv);
    // This is encrypted with a separate cipher outside the record layer, so no MAC is present and
    // the record is refused whatever padding it claims.
    c->EncryptData(body.data(), 1024);
    // Header: type 23, version 3.3, length 0x0410 = 1040, that is the 16-byte IV plus the
    // 1024-byte body; the assignment replaces the earlier buffer.
    record = {23, 3, 3, 0x04, 0x10};
    record.insert(record.end(), iv.begin(), iv.end());
    record.insert(record.end(), body.begin(), body.end());
    n = static_cast<int32_t>(record.size());
  }
  TBytes work(record.begin(), record.begin() + n);
  for (auto _ : state) {
    std::memcpy(work.data(), record.data(), static_cast<size_t>(n));
    r.Sequence = 0;
    // Refused records throw ERecordFault, which is caught so the refusal path is timed.
    try {
      benchmark::DoNotOptimize(r.Unprotect(work.data(), n - 5, spTls12));
    } catch (const ERecordFault&) {
    }
  }
}
// Rows are -1 for the valid record, then claimed paddings 0, 17, ..., 255 (16 values); only
// aggregates are reported, and a min statistic is added to them.
BENCHMARK(BM_CbcCheck)
    ->Arg(-1)
    ->DenseRange(0, 255, 17)
    ->Repetitions(zbx::bench::Size(9, 1))
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
