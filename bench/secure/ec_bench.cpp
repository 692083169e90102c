// Elliptic-curve key generation, key agreement, ECDSA signing and verification per second on
// P-256, P-384, P-521, secp256k1 and sect283k1, ours beside OpenSSL's EVP interface.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "../../tests/secure/base/der_signature_encoding.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_bi.h"

namespace {

using namespace zbx::secure;

struct CurveRow {
  TScECName name;
  const char* openssl;
};
constexpr CurveRow kRows[] = {{secp256r1, "P-256"},
                              {secp384r1, "P-384"},
                              {secp521r1, "P-521"},
                              {secp256k1, "secp256k1"},
                              {sect283k1, "sect283k1"}};

enum Op { kKeyGen, kDerive, kSign, kVerify };

void Rows(benchmark::internal::Benchmark* b) {
  for (int64_t curve = 0; curve < 5; ++curve)
    for (int64_t op = 0; op < 4; ++op) b->Args({curve, op});
}

const char* OpName(int64_t op) {
  static const char* const names[] = {"keygen", "derive", "sign", "verify"};
  return names[op];
}

void BM_Ours(benchmark::State& state) {
  const CurveRow& row = kRows[state.range(0)];
  state.SetLabel(std::string(row.openssl) + " " + OpName(state.range(1)));
  const auto* saved = RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance());
  auto owner = CreateNamedECCryptography(row.name);
  const auto& c = dynamic_cast<const TScECCryptographyBI&>(*owner);
  TScKeyECData mine, peer;
  c.GenerateKeyPair(mine, nullptr);
  c.GenerateKeyPair(peer, nullptr);
  zbx::TBytes hash(32, 0x42);
  zbx::TBytes signature = c.Sign(hash, *mine.PrivateKey, *mine.PublicPoint);
  for (auto _ : state) {
    switch (state.range(1)) {
      case kKeyGen: {
        TScKeyECData key;
        c.GenerateKeyPair(key, nullptr);
        break;
      }
      case kDerive: benchmark::DoNotOptimize(c.MultiplyPoint(*peer.PublicPoint, *mine.PrivateKey)); break;
      case kSign: benchmark::DoNotOptimize(c.Sign(hash, *mine.PrivateKey, *mine.PublicPoint)); break;
      default: benchmark::DoNotOptimize(c.Verify(hash, signature, *mine.PublicPoint));
    }
  }
  RegisterECSignatureEncoding(saved);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours)->Name("EC/ours")->Apply(Rows)->Unit(benchmark::kMicrosecond);

void BM_OpenSsl(benchmark::State& state) {
  const CurveRow& row = kRows[state.range(0)];
  state.SetLabel(std::string(row.openssl) + " " + OpName(state.range(1)));
  EVP_PKEY* mine = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", row.openssl);
  EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", row.openssl);
  unsigned char hash[32] = {0x42};
  std::vector<unsigned char> signature(256), secret(128);
  size_t signatureLength = signature.size();
  EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(mine, nullptr);
  EVP_PKEY_sign_init(sctx);
  EVP_PKEY_sign(sctx, signature.data(), &signatureLength, hash, sizeof hash);
  for (auto _ : state) {
    switch (state.range(1)) {
      case kKeyGen: EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", row.openssl)); break;
      case kDerive: {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
        size_t length = secret.size();
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
        EVP_PKEY_derive(ctx, secret.data(), &length);
        EVP_PKEY_CTX_free(ctx);
        break;
      }
      case kSign: {
        size_t length = signature.size();
        std::vector<unsigned char> out(256);
        EVP_PKEY_sign(sctx, out.data(), &length, hash, sizeof hash);
        break;
      }
      default: {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
        EVP_PKEY_verify_init(ctx);
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, signature.data(), signatureLength, hash, sizeof hash));
        EVP_PKEY_CTX_free(ctx);
      }
    }
  }
  EVP_PKEY_CTX_free(sctx);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(peer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSsl)->Name("EC/openssl")->Apply(Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
