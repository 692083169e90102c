// CryptoAPI key blobs both ways against openssl's MSBLOB reader and writer: blobs that openssl rsa
// and dsa write import to the numbers cryptography reads from the same key, and blobs written here
// read back in openssl; the layout sizes, the refusals and the errors of malformed blobs.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "key_file_fixtures.h"
#include "secure/base/package_random.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

using namespace keys_test;

using Numbers = std::map<std::string, std::string>;  // name -> upper-case hexadecimal

// The numbers cryptography reads from a PEM key (private or public).
Numbers NumbersOf(const std::string& pemPath) {
  const std::string out = Python(
      "from cryptography.hazmat.primitives import serialization as s\n"
      "from cryptography.hazmat.primitives.asymmetric import rsa, dsa\n"
      "data = open('" + pemPath + "', 'rb').read()\n"
      "try:\n"
      "    k = s.load_pem_private_key(data, None)\n"
      "except ValueError:\n"
      "    k = s.load_pem_public_key(data)\n"
      "def show(name, v): print(name, format(v, 'X'))\n"
      "if isinstance(k, rsa.RSAPrivateKey):\n"
      "    p = k.private_numbers(); show('n', p.public_numbers.n); show('e', p.public_numbers.e)\n"
      "    show('d', p.d); show('p', p.p); show('q', p.q); show('u', p.iqmp); show('dp', p.dmp1); show('dq', p.dmq1)\n"
      "elif isinstance(k, rsa.RSAPublicKey):\n"
      "    p = k.public_numbers(); show('n', p.n); show('e', p.e)\n"
      "elif isinstance(k, dsa.DSAPrivateKey):\n"
      "    p = k.private_numbers(); q = p.public_numbers.parameter_numbers\n"
      "    show('p', q.p); show('q', q.q); show('g', q.g); show('y', p.public_numbers.y); show('x', p.x)\n"
      "else:\n"
      "    p = k.public_numbers(); q = p.parameter_numbers\n"
      "    show('p', q.p); show('q', q.q); show('g', q.g); show('y', p.y)\n");
  Numbers numbers;
  for (const std::string& line : Lines(out)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) numbers[line.substr(0, space)] = line.substr(space + 1);
  }
  return numbers;
}

std::string HexOf(const TBigIntegerPtr& value) { return value ? value->ToStringRadix(16) : std::string("absent"); }

Numbers NumbersOf(const TScKey& key) {
  Numbers numbers;
  if (key.GetAlgorithm() == pkRSA) {
    const TScRSAKeyData& r = key.RSAData();
    numbers = {{"n", HexOf(r.N)}, {"e", HexOf(r.E)}};
    if (r.D) numbers.insert({{"d", HexOf(r.D)}, {"p", HexOf(r.P)}, {"q", HexOf(r.Q)}, {"u", HexOf(r.U)},
                             {"dp", HexOf(r.DP)}, {"dq", HexOf(r.DQ)}});
  } else {
    const TScDSAKeyData& d = key.DSAData();
    numbers = {{"p", HexOf(d.P)}, {"q", HexOf(d.Q)}, {"g", HexOf(d.G)}, {"y", HexOf(d.Y)}};
    if (d.X) numbers["x"] = HexOf(d.X);
  }
  return numbers;
}

TBigIntegerPtr Big(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

// A key of the numbers (private when they hold d or x).
std::unique_ptr<TScKey> KeyOf(const Numbers& n) {
  auto key = std::make_unique<TScKey>(nullptr);
  if (n.count("n")) {
    TScRSAKeyData data;
    data.N = Big(n.at("n"));
    data.E = Big(n.at("e"));
    if (n.count("d")) {
      data.D = Big(n.at("d"));
      data.P = Big(n.at("p"));
      data.Q = Big(n.at("q"));
      data.U = Big(n.at("u"));
    }
    key->SetRSAData(std::move(data));
  } else {
    TScDSAKeyData data;
    data.P = Big(n.at("p"));
    data.Q = Big(n.at("q"));
    data.G = Big(n.at("g"));
    data.Y = Big(n.at("y"));
    if (n.count("x")) data.X = Big(n.at("x"));
    key->SetDSAData(std::move(data));
  }
  return key;
}

Numbers PublicPart(Numbers n) {
  for (const char* name : {"d", "p", "q", "u", "dp", "dq"})
    if (n.count("n")) n.erase(name);
  n.erase("x");
  return n;
}

struct KeyFiles {
  std::string pem, publicPem, blob, publicBlob;
};

// A key made by openssl with its private and public PEM and MSBLOB files.
KeyFiles MakeKey(const TScratchFolder& folder, const std::string& name, const std::string& generate,
                 const std::string& tool) {
  KeyFiles f{folder / (name + ".pem"), folder / (name + ".pub.pem"), folder / (name + ".blob"),
             folder / (name + ".pub.blob")};
  OpenSSL(generate + " -out " + f.pem);
  OpenSSL(tool + " -in " + f.pem + " -pubout -out " + f.publicPem);
  OpenSSL(tool + " -in " + f.pem + " -outform MSBLOB -out " + f.blob);
  OpenSSL(tool + " -in " + f.pem + " -pubout -outform MSBLOB -out " + f.publicBlob);
  return f;
}

TEST(CryptoAPIBlob, BothWaysWithOpenSSL) {
  TScratchFolder folder;
  struct Case {
    const char* name;
    const char* generate;
    const char* tool;
    size_t privateSize, publicSize;
  };
  const std::vector<Case> cases = {
      {"rsa2048", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", "rsa", 1172, 276},
      {"rsa1024e3", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3", "rsa",
       9 * 64 + 20, 128 + 20},
      {"dsa1024", "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 "
                  "-out /dev/stdout | openssl genpkey -paramfile /dev/stdin",
       "dsa", 336, 3 * 128 + 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyFiles files = MakeKey(folder, c.name, c.generate, c.tool);
    const Numbers expected = NumbersOf(files.pem);
    ASSERT_FALSE(expected.empty());

    // openssl's blobs import to cryptography's numbers.
    TScKey imported(nullptr);
    imported.ImportFromCryptoAPIBlob(ReadFileBytes(files.blob));
    EXPECT_TRUE(imported.GetReady());
    EXPECT_TRUE(imported.GetIsPrivate());
    EXPECT_EQ(NumbersOf(imported), expected);
    TScKey importedPublic(nullptr);
    importedPublic.ImportFromCryptoAPIBlob(ReadFileBytes(files.publicBlob));
    EXPECT_TRUE(importedPublic.GetReady());
    EXPECT_FALSE(importedPublic.GetIsPrivate());
    EXPECT_EQ(NumbersOf(importedPublic), PublicPart(expected));

    // Blobs written here read back in openssl with the same numbers.
    std::unique_ptr<TScKey> key = KeyOf(expected);
    TBytes blob;
    key->ExportToCryptoAPIBlob(blob);
    EXPECT_EQ(blob.size(), c.privateSize);
    WriteFileBytes(folder / "ours.blob", blob);
    OpenSSL(std::string(c.tool) + " -inform MSBLOB -in " + (folder / "ours.blob") + " -out " + (folder / "back.pem"));
    EXPECT_EQ(NumbersOf(folder / "back.pem"), expected);

    std::unique_ptr<TScKey> publicKey = KeyOf(PublicPart(expected));
    publicKey->ExportToCryptoAPIBlob(blob);
    EXPECT_EQ(blob.size(), c.publicSize);
    WriteFileBytes(folder / "ours.pub.blob", blob);
    OpenSSL(std::string(c.tool) + " -inform MSBLOB -pubin -in " + (folder / "ours.pub.blob") + " -pubout -out " +
            (folder / "back.pub.pem"));
    EXPECT_EQ(NumbersOf(folder / "back.pub.pem"), PublicPart(expected));
  }
}

TEST(CryptoAPIBlob, HeaderAndDsaSeedCounter) {
  TScratchFolder folder;
  const KeyFiles rsa = MakeKey(folder, "rsa", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", "rsa");
  TScKey key(nullptr);
  key.ImportFromCryptoAPIBlob(ReadFileBytes(rsa.blob));
  TBytes blob;
  key.ExportToCryptoAPIBlob(blob);
  ASSERT_EQ(blob.size(), 1172u);
  EXPECT_EQ(TBytes(blob.begin(), blob.begin() + 16), Hex("07 02 00 00 00 A4 00 00 52 53 41 32 00 08 00 00"));
  // openssl writes the same bytes for the same key.
  EXPECT_EQ(blob, ReadFileBytes(rsa.blob));

  const KeyFiles dsa = MakeKey(folder, "dsa",
                               "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
                               "dsa_paramgen_q_bits:160 -out /dev/stdout | openssl genpkey -paramfile /dev/stdin",
                               "dsa");
  key.ImportFromCryptoAPIBlob(ReadFileBytes(dsa.blob));
  key.ExportToCryptoAPIBlob(blob);
  ASSERT_EQ(blob.size(), 336u);
  EXPECT_EQ(TBytes(blob.begin(), blob.begin() + 16), Hex("07 02 00 00 00 22 00 00 44 53 53 32 00 04 00 00"));
  EXPECT_EQ(TBytes(blob.end() - 24, blob.end() - 20), Hex("FF FF FF FF"));
  EXPECT_EQ(TBytes(blob.end() - 20, blob.end()), TBytes(20, 0));
}

// A blob whose private values disagree is refused (its DP and DQ are checked against D, and D
// against E, P and Q), as `openssl rsa -check` refuses it; the undamaged blob reads.
TEST(CryptoAPIBlob, DamagedPrivateValuesRefused) {
  TScratchFolder folder;
  const KeyFiles rsa = MakeKey(folder, "rsa", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa");
  const TBytes good = ReadFileBytes(rsa.blob);
  // Slots after the 20-byte header and the modulus: P, Q, DP, DQ, U (64 bytes each), then D.
  const size_t slots = 20 + 128;
  struct Case {
    const char* what;
    size_t offset;  // of the byte changed; none past the blob
    uint8_t mask;
    int code;
  } cases[] = {
      {"as written", good.size(), 0, -1},
      {"DP", slots + 2 * 64 + 10, 0x5A, seBrokenKey},
      {"DQ", slots + 3 * 64 + 63, 0x01, seBrokenKey},
      {"D", slots + 5 * 64 + 10, 0x01, seBrokenKey},
      {"D's top byte", slots + 5 * 64 + 127, 0x40, seBrokenKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes blob = good;
    if (c.offset < blob.size()) blob[c.offset] ^= c.mask;
    TScKey key(nullptr);
    EXPECT_EQ(CodeOf([&] { key.ImportFromCryptoAPIBlob(blob); }), c.code);
    EXPECT_EQ(key.GetReady(), c.code == -1);
    if (c.code == -1) EXPECT_EQ(NumbersOf(key), NumbersOf(rsa.pem));
    WriteFileBytes(folder / "changed.blob", blob);
    const std::string verdict = OpenSSL("rsa -inform MSBLOB -in " + (folder / "changed.blob") + " -check -noout");
    EXPECT_EQ(verdict.find("RSA key ok") != std::string::npos, c.code == -1) << verdict;
  }
}

TEST(CryptoAPIBlob, MalformedBlobs) {
  TScratchFolder folder;
  const KeyFiles rsa = MakeKey(folder, "rsa", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa");
  const TBytes good = ReadFileBytes(rsa.blob);
  ASSERT_EQ(good.size(), 9u * 64 + 20);
  auto changed = [&](size_t offset, std::vector<uint8_t> bytes) {
    TBytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(offset));
    return b;
  };
  struct Case {
    const char* what;
    TBytes blob;
    int code;
  };
  const std::vector<Case> cases = {
      {"15 bytes", TBytes(good.begin(), good.begin() + 15), seBrokenKey},
      {"empty", {}, seBrokenKey},
      {"type 8", changed(0, {8}), seWrongDataFormat},
      {"unknown algorithm", changed(4, {0x00, 0x66}), seWrongDataFormat},
      {"private magic on a public type", changed(0, {6}), seBrokenKey},
      {"DSA magic under RSA", changed(8, {'D', 'S', 'S', '2'}), seBrokenKey},
      {"signature algorithm", changed(4, {0x00, 0x24}), -1},
      {"one byte short", TBytes(good.begin(), good.end() - 1), seInvalidInputArgs},
      {"header only", TBytes(good.begin(), good.begin() + 16), seInvalidInputArgs},
      {"bit length 2^32 - 1", changed(12, {0xFF, 0xFF, 0xFF, 0xFF}), seInvalidInputArgs},
      {"modulus not P times Q", changed(20 + 5, {static_cast<uint8_t>(good[25] ^ 1)}), seBrokenKey},
      {"U matches neither prime", changed(20 + 128 + 4 * 64, {static_cast<uint8_t>(good[20 + 128 + 4 * 64] ^ 1)}),
       seBrokenKey},
      {"zero bit length", changed(12, {0, 0, 0, 0}), seBrokenKey},
  };
  for (const Case& c : cases) {
    TScKey key(nullptr);
    key.ImportFromCryptoAPIBlob(good);
    ASSERT_TRUE(key.GetReady());
    EXPECT_EQ(CodeOf([&] { key.ImportFromCryptoAPIBlob(c.blob); }), c.code) << c.what;
    EXPECT_EQ(key.GetReady(), c.code == -1) << c.what;
  }
}

TEST(CryptoAPIBlob, KeysThatDoNotFitAreRefused) {
  TScratchFolder folder;
  // The public exponent 2^32 + 1 has five bytes.
  const std::string big = folder / "bigexp.pem";
  OpenSSL("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:4294967297 -out " + big);
  std::unique_ptr<TScKey> bigExponent = KeyOf(NumbersOf(big));
  TBytes blob = {1, 2, 3};
  EXPECT_EQ(CodeOf([&] { bigExponent->ExportToCryptoAPIBlob(blob); }), seLargeExpLength);
  EXPECT_EQ(blob, TBytes({1, 2, 3}));

  // Primes of 480 and 544 bits: the 1024-bit modulus fits, Q does not fit a 64-byte slot.
  const std::string p = Lines(OpenSSL("prime -generate -bits 480 -hex")).at(0);
  const std::string q = Lines(OpenSSL("prime -generate -bits 544 -hex")).at(0);
  const std::string unequal = Python(
      "p, q, e = 0x" + p + ", 0x" + q + ", 65537\n"
      "d = pow(e, -1, (p - 1) * (q - 1))\n"
      "for name, v in (('n', p * q), ('e', e), ('d', d), ('p', p), ('q', q), ('u', pow(q, -1, p))):\n"
      "    print(name, format(v, 'X'))\n");
  Numbers numbers;
  for (const std::string& line : Lines(unequal)) numbers[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  std::unique_ptr<TScKey> unbalanced = KeyOf(numbers);
  ASSERT_EQ(unbalanced->GetBitCount() % 16, 0);
  EXPECT_EQ(CodeOf([&] { unbalanced->ExportToCryptoAPIBlob(blob); }), seWrongDataFormat);
  EXPECT_EQ(blob, TBytes({1, 2, 3}));
  // Its public half fits.
  std::unique_ptr<TScKey> unbalancedPublic = KeyOf(PublicPart(numbers));
  EXPECT_EQ(CodeOf([&] { unbalancedPublic->ExportToCryptoAPIBlob(blob); }), -1);

  // A 1000-bit modulus is not a multiple of 16 bits.
  const std::string odd = folder / "odd.pem";
  OpenSSL("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1000 -out " + odd);
  std::unique_ptr<TScKey> oddLength = KeyOf(NumbersOf(odd));
  ASSERT_EQ(oddLength->GetBitCount(), 1000);
  blob = {1, 2, 3};
  EXPECT_EQ(CodeOf([&] { oddLength->ExportToCryptoAPIBlob(blob); }), seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { KeyOf(PublicPart(NumbersOf(odd)))->ExportToCryptoAPIBlob(blob); }), seWrongDataFormat);
  EXPECT_EQ(blob, TBytes({1, 2, 3}));

  // DSA with a 256-bit Q has no blob form.
  const std::string dsa = folder / "dsa.pem";
  OpenSSL("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 -out "
          "/dev/stdout | openssl genpkey -paramfile /dev/stdin -out " + dsa);
  std::unique_ptr<TScKey> q256 = KeyOf(NumbersOf(dsa));
  EXPECT_EQ(CodeOf([&] { q256->ExportToCryptoAPIBlob(blob); }), seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { KeyOf(PublicPart(NumbersOf(dsa)))->ExportToCryptoAPIBlob(blob); }), seWrongDataFormat);
  EXPECT_EQ(blob, TBytes({1, 2, 3}));

  TScKey notReady(nullptr);
  EXPECT_EQ(CodeOf([&] { notReady.ExportToCryptoAPIBlob(blob); }), seKeyNotReady);
  TScKey ec(nullptr);
  ec.GenerateEC(secp256r1, &PackageRandom());
  EXPECT_EQ(CodeOf([&] { ec.ExportToCryptoAPIBlob(blob); }), seNotCompatibleFormatWithECKey);
}

}  // namespace
}  // namespace zbx::secure
