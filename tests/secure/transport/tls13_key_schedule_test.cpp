// The TLS 1.3 key schedule against a model of RFC 8446 over the cryptography package and
// `openssl kdf` (reference/tls13_model.py), and its failure answers.
#include <gtest/gtest.h>

#include "reference_model.h"
#include "secure/base/sc_error.h"
#include "secure/transport/tls13_key_schedule.h"

namespace zbx::secure {
namespace {

using testing::FromHex;
using testing::HexOrDash;
using testing::Pattern;
using testing::RunReferenceModel;
using testing::ToHex;

// Model command lines name the hash. Anything other than SHA-384 is written as sha256.
const char* HashName(TScHashAlgorithm h) { return h == shSHA384 ? "sha384" : "sha256"; }

// close_notify is the starting value, and the tests below read it as "no alert raised".
struct AlertSeen {
  TScAlertDescription description = adCloseNotify;
  TScErrorCode code = 0;
  int count = 0;
};

// The handler records the alert and then throws EScAlertError with its code, so the schedule
// unwinds the way it does on a fatal alert. It captures seen by reference, so seen must outlive
// every call on ks.
void CatchAlerts(TTls13KeySchedule& ks, AlertSeen& seen) {
  ks.FatalAlert = [&seen](TScAlertDescription d, TScErrorCode c) {
    seen.description = d;
    seen.code = c;
    ++seen.count;
    throw EScAlertError(c);
  };
}

TEST(Tls13Hkdf, ExtractAndExpandMatchTheReference) {
  struct Case {
    const char* name;
    TScHashAlgorithm hash;
    TBytes a, b;
    // A length of -1 selects extract, where a is the salt and b the input key. Otherwise a is the
    // pseudorandom key and b the info.
    int32_t length;  // -1: extract
  };
  const Case cases[] = {
      {"x_nosalt256", shSHA256, {}, Pattern(32, 1), -1},
      {"x_nosalt384", shSHA384, {}, Pattern(48, 9), -1},
      {"x_salt", shSHA256, Pattern(13, 5), Pattern(22, 7), -1},
      {"x_longsalt384", shSHA384, Pattern(200, 3), Pattern(40, 8), -1},  // salt above the block size
      {"x_noikm", shSHA256, Pattern(32, 2), {}, -1},
      {"e_zero", shSHA256, Pattern(32, 1), Pattern(5, 1), 0},
      {"e_one", shSHA256, Pattern(32, 1), {}, 1},
      {"e_block", shSHA256, Pattern(32, 1), Pattern(10, 1), 32},
      {"e_blockplus", shSHA256, Pattern(32, 1), Pattern(10, 1), 33},
      {"e_longinfo384", shSHA384, Pattern(48, 4), Pattern(300, 1), 97},
      {"e_max256", shSHA256, Pattern(32, 6), Pattern(3, 1), 255 * 32},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    if (c.length < 0)
      lines.push_back(std::string(c.name) + " extract " + HashName(c.hash) + " " + HexOrDash(c.a) + " " +
                      HexOrDash(c.b));
    else
      lines.push_back(std::string(c.name) + " expand " + HashName(c.hash) + " " + HexOrDash(c.a) + " " +
                      HexOrDash(c.b) + " " + std::to_string(c.length));
  }
  // The model answers with values keyed by case name. A size differing from the case count means
  // it failed to answer some lines.
  auto model = RunReferenceModel("tls13_model.py", lines);
  ASSERT_EQ(model.size(), std::size(cases)) << "reference model did not answer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTls13KeySchedule ks(c.hash);
    TBytes ours = c.length < 0 ? ks.HkdfExtract(c.a, c.b) : ks.HkdfExpand(c.a, c.b, c.length);
    ASSERT_EQ(model[c.name].size(), 1u);
    EXPECT_EQ(ToHex(ours), ToHex(model[c.name][0]));
  }
}

TEST(Tls13Hkdf, ExpandStreamsAcrossBlocksAndRefusesBadArguments) {
  const THashClass sha256 = TTls13KeySchedule(shSHA256).GetHashClass();
  // Both objects start from the same key and info. Drawing 10 bytes and then 38 crosses SHA-256's
  // 32-byte block in the middle, so the split object must carry a partial block between calls to
  // match one 48-byte draw.
  THMACDeriveKeyBytes whole(sha256, Pattern(32, 1), Pattern(7, 2));
  THMACDeriveKeyBytes split(sha256, Pattern(32, 1), Pattern(7, 2));
  TBytes parts = split.GetBytes(10);
  TBytes rest = split.GetBytes(38);
  parts.insert(parts.end(), rest.begin(), rest.end());
  EXPECT_EQ(ToHex(parts), ToHex(whole.GetBytes(48)));

  // Returns the EScError code thrown by the action, or 0 if nothing was thrown.
  auto codeOf = [](auto&& action) -> TScErrorCode {
    try {
      action();
    } catch (const EScError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  // An empty key, a null hash class and a negative count are each refused with seInvalidInputArgs.
  EXPECT_EQ(codeOf([&] { THMACDeriveKeyBytes(sha256, {}, {}); }), seInvalidInputArgs);
  EXPECT_EQ(codeOf([&] { THMACDeriveKeyBytes(nullptr, Pattern(32, 1), {}); }), seInvalidInputArgs);
  EXPECT_EQ(codeOf([&] { THMACDeriveKeyBytes(sha256, Pattern(32, 1), {}).GetBytes(-1); }), seInvalidInputArgs);
  // A 256th block would reuse counter byte 0 of a wrapped counter.
  EXPECT_EQ(codeOf([&] { THMACDeriveKeyBytes(sha256, Pattern(32, 1), {}).GetBytes(255 * 32 + 1); }),
            seInvalidInputArgs);
  // SHA-1 is refused when the schedule is constructed, not on later use.
  EXPECT_EQ(codeOf([&] { TTls13KeySchedule bad(shSHA1); }), seInvalidInputArgs);
}

TEST(Tls13Hkdf, ExpandLabelMatchesOpensslTls13Kdf) {
  struct Case {
    const char* name;
    TScHashAlgorithm hash;
    std::string label;
    TBytes context;
    int32_t length;
  };
  const Case cases[] = {
      {"key16", shSHA256, "key", {}, 16},
      {"iv12", shSHA256, "iv", {}, 12},
      {"chs", shSHA256, "c hs traffic", Pattern(32, 0x40), 32},
      {"fin384", shSHA384, "finished", {}, 48},
      {"ctx255", shSHA384, "derived", Pattern(255, 1), 48},
      {"long", shSHA256, "resumption", Pattern(8, 0), 100},
  };
  std::vector<std::string> lines;
  // Each secret has its hash's length, 32 or 48 bytes. ctx255 uses the longest context a one-byte
  // length can carry, and "long" needs four SHA-256 blocks.
  const TBytes secret256 = Pattern(32, 0x11, 3), secret384 = Pattern(48, 0x21, 5);
  for (const Case& c : cases)
    lines.push_back(std::string(c.name) + " label " + HashName(c.hash) + " " +
                    ToHex(c.hash == shSHA384 ? secret384 : secret256) + " " +
                    ToHex(TBytes(c.label.begin(), c.label.end())) + " " + HexOrDash(c.context) + " " +
                    std::to_string(c.length));
  auto model = RunReferenceModel("tls13_model.py", lines);
  ASSERT_EQ(model.size(), std::size(cases)) << "reference model did not answer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTls13KeySchedule ks(c.hash);
    TBytes ours = ks.HkdfExpandLabel(c.hash == shSHA384 ? secret384 : secret256, c.label, c.context, c.length);
    // Each label line gets two answers, from openssl and from cryptography. Ours must equal both.
    ASSERT_EQ(model[c.name].size(), 2u);
    EXPECT_EQ(ToHex(ours), ToHex(model[c.name][0])) << "openssl";
    EXPECT_EQ(ToHex(ours), ToHex(model[c.name][1])) << "cryptography";
  }
}

// 256 bytes do not fit the context's one-byte length, so one decode_error alert is raised with
// seInvalidInputArgs.
TEST(Tls13Hkdf, ContextOf256BytesIsADecodeError) {
  TTls13KeySchedule ks(shSHA256);
  AlertSeen seen;
  CatchAlerts(ks, seen);
  EXPECT_THROW(ks.HkdfExpandLabel(Pattern(32, 1), "key", Pattern(256, 0), 16), EScAlertError);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.description, adDecodeError);
  EXPECT_EQ(seen.code, seInvalidInputArgs);
}

// Every secret of a full schedule, with and without a PSK, for both suite hashes.
TEST(Tls13KeySchedule, SecretsFinishedAndUpdatesMatchTheReference) {
  struct Case {
    const char* name;
    TScHashAlgorithm hash;
    bool psk;
  };
  const Case cases[] = {{"s256", shSHA256, false},
                        {"s256psk", shSHA256, true},
                        {"s384", shSHA384, false},
                        {"s384psk", shSHA384, true}};
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    const size_t n = c.hash == shSHA384 ? 48 : 32;
    // Each schedule line carries the PSK (or "-"), the 32-byte shared secret, and the ServerHello,
    // server Finished and client Finished transcript hashes.
    lines.push_back(std::string(c.name) + " schedule " + HashName(c.hash) + " " +
                    (c.psk ? ToHex(Pattern(n, 0x50)) : "-") + " " + ToHex(Pattern(32, 0x60, 7)) + " " +
                    ToHex(Pattern(n, 1)) + " " + ToHex(Pattern(n, 2)) + " " + ToHex(Pattern(n, 3)));
  }
  auto model = RunReferenceModel("tls13_model.py", lines);
  ASSERT_EQ(model.size(), std::size(cases)) << "reference model did not answer";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.hash == shSHA384 ? 48 : 32;
    const TBytes hServerHello = Pattern(n, 1), hServerFinished = Pattern(n, 2), hClientFinished = Pattern(n, 3);
    TTls13KeySchedule ks(c.hash);
    EXPECT_EQ(ks.GetHashLength(), static_cast<int32_t>(n));
    std::vector<TBytes> ours;
    // An empty PSK is the case without PSK, and it leaves the binder keys empty.
    ks.DeriveEarlySecret(c.psk ? Pattern(n, 0x50) : TBytes{});
    if (c.psk) {
      ours.push_back(ks.BinderKey);
      ours.push_back(ks.BinderFinishedKey);
    } else {
      EXPECT_TRUE(ks.BinderKey.empty());
    }
    // After this step the current client traffic secret is the handshake one.
    ks.DeriveHandshakeSecrets(Pattern(32, 0x60, 7), hServerHello);
    EXPECT_EQ(ks.ClientTrafficSecret, ks.ClientHandshakeTrafficSecret);
    ours.push_back(ks.ClientHandshakeTrafficSecret);
    ours.push_back(ks.ServerHandshakeTrafficSecret);
    TBytes key, iv;
    ks.TrafficKeys(ks.ServerTrafficSecret, 32, key, iv);
    // Computing the server Finished consumes the server handshake secret, which is checked empty
    // next.
    TBytes serverFinished = ks.ComputeFinished(false, hServerFinished);
    EXPECT_TRUE(ks.ServerHandshakeTrafficSecret.empty());
    EXPECT_EQ(serverFinished.size(), n);
    // The client checks the server's Finished with its own copy of the schedule.
    ks.DeriveApplicationSecrets(hServerFinished);
    ours.push_back(ks.ClientApplicationTrafficSecret);
    ours.push_back(ks.ServerApplicationTrafficSecret);
    EXPECT_EQ(ks.ServerTrafficSecret, ks.ServerApplicationTrafficSecret);
    // The client Finished uses the transcript hash through the server Finished, as the application
    // secrets do, and it clears the client handshake secret.
    TBytes clientFinished = ks.ComputeFinished(true, hServerFinished);
    EXPECT_TRUE(ks.ClientHandshakeTrafficSecret.empty());
    // Deriving the resumption secret clears the working Secret.
    ks.DeriveResumptionSecret(hClientFinished);
    ours.push_back(ks.ResumptionMasterSecret);
    EXPECT_TRUE(ks.Secret.empty());
    // Post-handshake Finished, keyed from the client application secret.
    TBytes postFinished = ks.ComputeFinished(true, hClientFinished);
    // Each update also moves the matching current traffic secret, as the following checks show.
    ks.UpdateClientTrafficSecret();
    ks.UpdateServerTrafficSecret();
    ours.push_back(ks.ClientApplicationTrafficSecret);
    ours.push_back(ks.ServerApplicationTrafficSecret);
    EXPECT_EQ(ks.ClientTrafficSecret, ks.ClientApplicationTrafficSecret);
    EXPECT_EQ(ks.ServerTrafficSecret, ks.ServerApplicationTrafficSecret);
    // The order must match the model's output: binder keys when a PSK is used, then handshake,
    // application, resumption and updated secrets, key, IV, and the three Finished values. That
    // gives 14 values with a PSK and 12 without.
    ours.push_back(key);
    ours.push_back(iv);
    ours.push_back(clientFinished);
    ours.push_back(serverFinished);
    ours.push_back(postFinished);
    const auto& expected = model[c.name];
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ToHex(ours[i]), ToHex(expected[i])) << "value " << i;
  }
}

TEST(Tls13KeySchedule, ReceivedFinishedIsCheckedByLengthThenValue) {
  for (TScHashAlgorithm hash : {shSHA256, shSHA384}) {
    const size_t n = hash == shSHA384 ? 48 : 32;
    // Without a PSK, and with the same shared secret and ServerHello hash, the sender and every
    // receiver hold equal handshake secrets.
    auto fresh = [&](TTls13KeySchedule& ks) {
      ks.DeriveEarlySecret({});
      ks.DeriveHandshakeSecrets(Pattern(32, 9), Pattern(n, 1));
    };
    TTls13KeySchedule sender(hash);
    fresh(sender);
    const TBytes transcript = Pattern(n, 4);
    const TBytes good = sender.ComputeFinished(true, transcript);
    struct Case {
      const char* name;
      TBytes data;
      TScAlertDescription alert;  // adCloseNotify: accepted
      TScErrorCode code;
    };
    TBytes flipped = good;
    flipped[n / 2] ^= 0x01;
    TBytes lastFlipped = good;
    lastFlipped.back() ^= 0x80;
    // Length is checked before value: n-1 bytes, n+1 bytes and 12 bytes all give decode_error,
    // while a full-length value with one changed bit gives decrypt_error.
    const Case cases[] = {
        {"good", good, adCloseNotify, 0},
        {"short", TBytes(good.begin(), good.end() - 1), adDecodeError, seInvalidMessage},
        {"long", [&] { TBytes b = good; b.push_back(0); return b; }(), adDecodeError, seInvalidMessage},
        {"tls12size", TBytes(good.begin(), good.begin() + 12), adDecodeError, seInvalidMessage},
        {"flipped", flipped, adDecryptError, seHashVerificationNotCorrespond},
        {"lastFlipped", lastFlipped, adDecryptError, seHashVerificationNotCorrespond},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + HashName(hash));
      // Each case gets a new receiver because an accepted Finished clears the client handshake
      // secret.
      TTls13KeySchedule receiver(hash);
      fresh(receiver);
      AlertSeen seen;
      CatchAlerts(receiver, seen);
      if (c.alert == adCloseNotify) {
        EXPECT_NO_THROW(receiver.VerifyFinished(true, c.data, transcript));
        EXPECT_TRUE(receiver.ClientHandshakeTrafficSecret.empty());
        EXPECT_EQ(seen.count, 0);
      } else {
        EXPECT_THROW(receiver.VerifyFinished(true, c.data, transcript), EScAlertError);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.description, c.alert);
        EXPECT_EQ(seen.code, c.code);
      }
    }
  }
}

TEST(Tls13KeySchedule, BinderOfATruncatedClientHelloMatchesTheReference) {
  // A ClientHello cut before its binders list, as the binder covers it.
  const TBytes hello = Pattern(517, 0x16, 11);
  std::vector<std::string> lines;
  for (TScHashAlgorithm hash : {shSHA256, shSHA384}) {
    const size_t n = hash == shSHA384 ? 48 : 32;
    // Each binder line carries a hash-length resumption secret, an 8-byte nonce and the 517-byte
    // hello.
    lines.push_back(std::string("b_") + HashName(hash) + " binder " + HashName(hash) + " " +
                    ToHex(Pattern(n, 0x77)) + " " + ToHex(Pattern(8, 0, 0)) + " " + ToHex(hello));
  }
  auto model = RunReferenceModel("tls13_model.py", lines);
  ASSERT_EQ(model.size(), 2u) << "reference model did not answer";
  for (TScHashAlgorithm hash : {shSHA256, shSHA384}) {
    const size_t n = hash == shSHA384 ? 48 : 32;
    TTls13KeySchedule ks(hash);
    TBytes binder = ks.ComputeBinder(hello, Pattern(n, 0x77), Pattern(8, 0, 0));
    EXPECT_EQ(ToHex(binder), ToHex(model[std::string("b_") + HashName(hash)].at(0))) << HashName(hash);
    // After the binder is computed, the schedule still holds a working Secret.
    EXPECT_FALSE(ks.Secret.empty());
  }
}

TEST(Tls13KeySchedule, CertificateVerifyContentCarriesTheSignersContext) {
  const TBytes hash = Pattern(48, 0xA0);
  const TBytes server = TTls13KeySchedule::CertificateVerifyContent(true, hash);
  const TBytes client = TTls13KeySchedule::CertificateVerifyContent(false, hash);
  // RFC 8446 section 4.4.3: 64 spaces, the 33-byte context, a zero byte, the hash.
  const std::string serverText(64, ' ');
  // The first 97 bytes are 64 spaces and the 33-byte server context. For the client only the
  // context is compared.
  EXPECT_EQ(std::string(server.begin(), server.begin() + 64 + 33), serverText + "TLS 1.3, server CertificateVerify");
  EXPECT_EQ(std::string(client.begin() + 64, client.begin() + 97), "TLS 1.3, client CertificateVerify");
  ASSERT_EQ(server.size(), 64u + 33 + 1 + 48);
  // A zero byte at offset 97 separates the context from the 48-byte hash starting at offset 98.
  EXPECT_EQ(server[97], 0);
  EXPECT_EQ(TBytes(server.begin() + 98, server.end()), hash);
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

TEST(Tls13KeySchedule, SuiteHashIsSha384OnlyForTheAes256Suite) {
  const std::pair<TScSSLCipherAlgorithm, TScHashAlgorithm> table[] = {
      {caAES_128_GCM_SHA256, shSHA256}, {caAES_256_GCM_SHA384, shSHA384}, {caCHACHA20_POLY1305_SHA256, shSHA256}};
  for (const auto& [suite, hash] : table) {
    EXPECT_EQ(TTls13KeySchedule::SuiteHash(suite), hash) << suite;
    EXPECT_EQ(TTls13KeySchedule(TTls13KeySchedule::SuiteHash(suite)).GetHashLength(), hash == shSHA384 ? 48 : 32);
  }
}

}  // namespace
}  // namespace zbx::secure
