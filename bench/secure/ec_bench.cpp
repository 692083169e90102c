// Elliptic-curve key generation, key agreement, ECDSA signing and verification per second on
// P-256, P-384, P-521, secp256k1 and sect283k1, ours beside OpenSSL's EVP interface. Both sides
// use the same key pairs and hash; OpenSSL's contexts are made once (the derivation's peer is set,
// and so validated, once; ours checks the peer point on every product).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

#include "../../tests/secure/base/der_signature_encoding.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_bi.h"

namespace {

using namespace zbx::secure;

// Pairs our curve name with the group name OpenSSL uses for the same curve.
struct CurveRow {
  TScECName name;
  const char* openssl;
};
// A row's index is the first benchmark argument: 0 is P-256, up to 4, which is sect283k1.
constexpr CurveRow kRows[] = {{secp256r1, "P-256"},
                              {secp384r1, "P-384"},
                              {secp521r1, "P-521"},
                              {secp256k1, "secp256k1"},
                              {sect283k1, "sect283k1"}};

// The second benchmark argument; the values 0 to 3 index OpName's table.
enum Op { kKeyGen, kDerive, kSign, kVerify };

// Registers 20 argument pairs, each curve with each operation; the bound 5 has to equal the number
// of entries in kRows.
void Rows(benchmark::internal::Benchmark* b) {
  for (int64_t curve = 0; curve < 5; ++curve)
    for (int64_t op = 0; op < 4; ++op) b->Args({curve, op});
}

// op must be 0 to 3; the array is indexed without a check.
const char* OpName(int64_t op) {
  static const char* const names[] = {"keygen", "derive", "sign", "verify"};
  return names[op];
}

// Our curve object and two key pairs, made once per curve.
struct OurCurve {
  // owner holds the curve object; curve is a downcast view of it and is valid only while owner
  // lives.
  std::unique_ptr<TScCustomECCryptography> owner;
  const TScECCryptographyBI* curve = nullptr;
  TScKeyECData mine, peer;
};

// Builds one OurCurve per row on first use, in the slot given by the row's offset from kRows, so
// row must be an element of kRows. The key pairs are made once per process, so both sides of a
// curve use the same pairs.
OurCurve& OursFor(const CurveRow& row) {
  static std::unique_ptr<OurCurve> made[std::size(kRows)];
  auto& slot = made[&row - kRows];
  if (!slot) {
    slot = std::make_unique<OurCurve>();
    slot->owner = CreateNamedECCryptography(row.name);
    // A dynamic_cast to a reference throws std::bad_cast if the named curve is not a
    // TScECCryptographyBI.
    slot->curve = &dynamic_cast<const TScECCryptographyBI&>(*slot->owner);
    slot->curve->GenerateKeyPair(slot->mine, nullptr);
    slot->curve->GenerateKeyPair(slot->peer, nullptr);
  }
  return *slot;
}

// One of our key pairs as an OpenSSL key.
EVP_PKEY* OpenSslKey(const CurveRow& row, const TScKeyECData& key) {
  // BN_bin2bn reads priv as a big-endian number, and the public point goes in as the octet string
  // produced by our EncodePoint; the import succeeds only if OpenSSL accepts both.
  const auto& c = *OursFor(row).curve;
  const auto& d = dynamic_cast<const TBigInteger&>(*key.PrivateKey);
  const zbx::TBytes pub = c.EncodePoint(*key.PublicPoint);
  const zbx::TBytes priv = d.GetBytes();
  BIGNUM* bn = BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, row.openssl, 0);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, bn);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  // If either step fails, pkey stays null, and the caller skips the row on null; the context,
  // params, builder and BIGNUM are freed in both cases.
  if (EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) <= 0) pkey = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(bn);
  return pkey;
}

// A fixed 32-byte value given to both sides as the hash on every curve; it is not the digest of
// any message.
const zbx::TBytes kHash(32, 0x42);

void BM_Ours(benchmark::State& state) {
  const CurveRow& row = kRows[state.range(0)];
  state.SetLabel(std::string(row.openssl) + " " + OpName(state.range(1)));
  // Sign and Verify use the registered signature encoding. The DER encoding is installed for this
  // row and the previous one restored after the loop, so signatures take the form OpenSSL's verify
  // accepts.
  const auto* saved = RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance());
  OurCurve& ours = OursFor(row);
  const auto& c = *ours.curve;
  // Made before the loop for the verify case; the other cases ignore it.
  zbx::TBytes signature = c.Sign(kHash, *ours.mine.PrivateKey, *ours.mine.PublicPoint);
  for (auto _ : state) {
    switch (state.range(1)) {
      case kKeyGen: {
        // A new key on each pass, destroyed at the end of the block, so its destruction is timed
        // too.
        TScKeyECData key;
        c.GenerateKeyPair(key, nullptr);
        break;
      }
      // The derive case times the product of the peer's public point and our private scalar.
      case kDerive: benchmark::DoNotOptimize(c.MultiplyPoint(*ours.peer.PublicPoint, *ours.mine.PrivateKey)); break;
      case kSign: benchmark::DoNotOptimize(c.Sign(kHash, *ours.mine.PrivateKey, *ours.mine.PublicPoint)); break;
      // The default branch is kVerify.
      default: benchmark::DoNotOptimize(c.Verify(kHash, signature, *ours.mine.PublicPoint));
    }
  }
  RegisterECSignatureEncoding(saved);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ours)->Name("EC/ours")->Apply(Rows)->Unit(benchmark::kMicrosecond);

void BM_OpenSsl(benchmark::State& state) {
  const CurveRow& row = kRows[state.range(0)];
  state.SetLabel(std::string(row.openssl) + " " + OpName(state.range(1)));
  // Both keys come from OursFor, so this row uses the same pairs as EC/ours.
  EVP_PKEY* mine = OpenSslKey(row, OursFor(row).mine);
  EVP_PKEY* peer = OpenSslKey(row, OursFor(row).peer);
  if (mine == nullptr || peer == nullptr) return state.SkipWithError("key import failed");
  // The signature both sides verify is ours.
  const auto* saved = RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance());
  const OurCurve& ours = OursFor(row);
  const zbx::TBytes signature = ours.curve->Sign(kHash, *ours.mine.PrivateKey, *ours.mine.PublicPoint);
  RegisterECSignatureEncoding(saved);
  // out holds the DER signature and secret holds the shared value; 256 and 128 bytes are more than
  // the largest curve here (P-521) needs.
  std::vector<unsigned char> out(256), secret(128);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  bool ready = false;
  switch (state.range(1)) {
    // The keygen context comes from mine, so generation runs on the same group.
    case kKeyGen: ready = EVP_PKEY_keygen_init(ctx) > 0; break;
    case kDerive: ready = EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, peer) > 0; break;
    case kSign: ready = EVP_PKEY_sign_init(ctx) > 0; break;
    default:
      // The verify setup checks our signature once, so a mismatch skips the row instead of timing
      // rejections.
      ready = EVP_PKEY_verify_init(ctx) > 0 &&
              EVP_PKEY_verify(ctx, signature.data(), signature.size(), kHash.data(), kHash.size()) == 1;
  }
  if (!ready) {
    EVP_PKEY_CTX_free(ctx);
    return state.SkipWithError("OpenSSL setup failed");
  }
  for (auto _ : state) {
    switch (state.range(1)) {
      case kKeyGen: {
        EVP_PKEY* key = nullptr;
        // Each generated key is freed inside the loop, as in our row.
        EVP_PKEY_generate(ctx, &key);
        EVP_PKEY_free(key);
        break;
      }
      case kDerive: {
        // The length is reset on each pass because EVP_PKEY_derive writes the actual length back.
        size_t length = secret.size();
        EVP_PKEY_derive(ctx, secret.data(), &length);
        break;
      }
      case kSign: {
        // The length is reset for the same reason: EVP_PKEY_sign overwrites it with the
        // signature's size.
        size_t length = out.size();
        EVP_PKEY_sign(ctx, out.data(), &length, kHash.data(), kHash.size());
        break;
      }
      default:
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, signature.data(), signature.size(), kHash.data(), kHash.size()));
    }
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(peer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSsl)->Name("EC/openssl")->Apply(Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
