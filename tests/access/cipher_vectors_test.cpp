// The ciphers and modes against the published vectors in vectors/ciphers.txt.
#include <gtest/gtest.h>

#include "cipher_factory.h"
#include "support/vector_file.h"

namespace zbx {
namespace {

using test::ToHex;

// Keys the cipher from the record and positions its key stream (RC4 `skip`).
std::unique_ptr<TSymmetricAlgorithm> Prepare(const test::VectorRecord& r) {
  auto cipher = test::MakeCipher(r.Get("alg"));
  cipher->SetMode(test::ModeByName(r.Get("mode")));
  cipher->SetKey(r.Hex("key"));
  if (r.Has("iv")) cipher->SetIV(r.Hex("iv"));
  if (r.Has("aad")) cipher->SetAAD(r.Hex("aad"));
  if (r.Has("skip")) {
    TBytes skipped(std::stoul(r.Get("skip")));
    cipher->EncryptBuffer(skipped.data(), skipped.data(), static_cast<int32_t>(skipped.size()));
  }
  return cipher;
}

// RFC 2144 B.2: a million rounds of keying with one half and encrypting the other.
void CheckMaintenance(const test::VectorRecord& r) {
  TBytes a = r.Hex("a"), b = r.Hex("b");
  TCipher_Cast128 cipher;
  cipher.SetMode(cmECB);
  for (long n = std::stol(r.Get("maintenance")); n > 0; --n) {
    cipher.SetKey(b);
    cipher.EncryptBuffer(a.data(), a.data(), 16);
    cipher.SetKey(a);
    cipher.EncryptBuffer(b.data(), b.data(), 16);
  }
  EXPECT_EQ(ToHex(a), r.Get("a_out"));
  EXPECT_EQ(ToHex(b), r.Get("b_out"));
}

TEST(CipherVectors, EncryptAndDecrypt) {
  int checked = 0;
  for (const test::VectorRecord& r : test::ReadVectorFile("ciphers.txt")) {
    SCOPED_TRACE(r.Where());
    ++checked;
    if (r.Has("maintenance")) {
      CheckMaintenance(r);
      continue;
    }
    TBytes data = r.Hex("plain");
    auto cipher = Prepare(r);
    cipher->EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(ToHex(data), r.Get("cipher"));
    if (r.Has("tag")) {
      EXPECT_EQ(ToHex(cipher->GetTag()), r.Get("tag"));
    }

    cipher = Prepare(r);
    if (r.Has("tag")) {
      TBytes tag = r.Hex("tag");
      cipher->SetTag(tag.data(), 0, static_cast<int32_t>(tag.size()));
    }
    cipher->DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(ToHex(data), r.Get("plain"));
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace zbx
