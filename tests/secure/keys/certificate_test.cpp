// Certificates: the CA bundle read as one stream against `cryptography` and openssl, the PEM
// armours, strict DER, name texts and the storage-item behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "certificate_test_support.h"
#include "foundation/base64.h"
#include "secure/base/sc_error.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

using keys_test::CertificateFromBytes;
using keys_test::CertificateFromFile;
using keys_test::CodeOf;
using keys_test::Hex;
using keys_test::ReferenceLines;
using keys_test::Shell;
using keys_test::VectorsPath;

// The system CA bundle; several tests read it and expect more than a hundred certificates in it.
const char* const kBundle = "/etc/ssl/certs/ca-certificates.crt";

// Two lowercase hex digits per byte, high nibble first: {0x3A, 0x05} gives "3a05".
std::string LowerHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Converts a day count as GetNotBeforeUTC returns it to Unix seconds: 25570.5 days give (25570.5 −
// 25569) × 86400 = 129600; llround absorbs floating error in the fraction.
int64_t UnixSeconds(double days) { return std::llround((days - 25569.0) * 86400.0); }

// Maps the reference script's hash names to TScHashAlgorithm; the empty name means no hash, and an
// unknown name makes at() throw std::out_of_range, failing the test.
TScHashAlgorithm HashNamed(const std::string& name) {
  static const std::map<std::string, TScHashAlgorithm> names = {
      {"sha1", shSHA1},     {"sha224", shSHA224}, {"sha256", shSHA256}, {"sha384", shSHA384},
      {"sha512", shSHA512}, {"md5", shMD5},       {"md2", shMD2},       {"", shNone}};
  return names.at(name);
}

TEST(Certificate, CaBundleAsOneStreamMatchesCryptography) {
  // One JSON line per bundle certificate, in bundle order, so line i must match the i-th import
  // from the stream.
  const std::vector<nlohmann::json> reference = ReferenceLines("certificate_reference.py", "");
  ASSERT_GT(reference.size(), 100u);
  std::ifstream stream(kBundle, std::ios::binary);
  ASSERT_TRUE(stream);
  for (size_t i = 0; i < reference.size(); ++i) {
    const nlohmann::json& r = reference[i];
    SCOPED_TRACE("certificate " + std::to_string(i));
    TScCertificate certificate(nullptr);
    // Each import continues where the previous one stopped in the same stream.
    certificate.ImportFromStream(stream);
    // ASSERT rather than EXPECT: once the DER differs, stream and reference are out of step and
    // later checks would only repeat the failure.
    ASSERT_EQ(LowerHex(certificate.GetRawData()), r["der"].get<std::string>());
    EXPECT_EQ(certificate.GetSubjectNameText(), r["subject_text"].get<std::string>());
    EXPECT_EQ(certificate.GetIssuerNameText(), r["issuer_text"].get<std::string>());
    EXPECT_EQ(UnixSeconds(certificate.GetNotBeforeUTC()), r["not_before"].get<int64_t>());
    EXPECT_EQ(UnixSeconds(certificate.GetNotAfterUTC()), r["not_after"].get<int64_t>());
    EXPECT_EQ(certificate.GetSerialNumber(), r["serial"].get<std::string>());
    TScHashAlgorithm hash;
    TScPaddingMode padding;
    // The signature algorithm is split into hash and padding; only PSS is told apart from the
    // other paddings here.
    TScCertificate::GetHashAndPadding(*certificate.GetSignatureAlgorithm(), hash, padding);
    EXPECT_EQ(hash, HashNamed(r["hash"].get<std::string>()));
    EXPECT_EQ(padding == pmPSS, r["pss"].get<bool>());
    TBytes sha1, sha256;
    certificate.GetFingerprint(shSHA1, sha1);
    certificate.GetFingerprint(shSHA256, sha256);
    EXPECT_EQ(LowerHex(sha1), r["sha1"].get<std::string>());
    EXPECT_EQ(LowerHex(sha256), r["sha256"].get<std::string>());
    // Self-issued compares only the names, unlike GetSelfSigned, which every bundle root must
    // pass.
    EXPECT_EQ(certificate.GetIssuerName()->IsEqual(certificate.GetSubjectName().get()), r["self_issued"].get<bool>());
    // Every root signs itself.
    EXPECT_TRUE(certificate.GetSelfSigned());
    // Extensions are compared as [oid, critical] pairs in their order in the certificate.
    nlohmann::json extensions = nlohmann::json::array();
    const std::shared_ptr<const TScExtensions> list = certificate.GetExtensions();
    for (int32_t e = 0; e < list->GetCount(); ++e)
      extensions.push_back({list->GetExtension(e)->OID().GetValue(), list->GetExtension(e)->Critical});
    EXPECT_EQ(extensions, r["extensions"]);
  }
  // Only the final line feed is left: no certificate.
  TScCertificate rest(nullptr);
  // Reading past the last certificate gives seWrongCertContext and leaves rest not ready.
  EXPECT_EQ(CodeOf([&] { rest.ImportFromStream(stream); }), seWrongCertContext);
  EXPECT_FALSE(rest.GetReady());
}

// openssl's fingerprints and PEM of some bundle certificates.
TEST(Certificate, FingerprintsAndPemEqualOpenssl) {
  TempFolder folder;
  std::ifstream stream(kBundle, std::ios::binary);
  // The first six bundle certificates, each written to c.der so openssl reads the same DER.
  for (int i = 0; i < 6; ++i) {
    TScCertificate certificate(nullptr);
    certificate.ImportFromStream(stream);
    const std::vector<uint8_t> raw = certificate.GetRawData();
    std::ofstream(folder / "c.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    for (auto [hash, name] : {std::pair{shSHA1, "sha1"}, std::pair{shSHA256, "sha256"}}) {
      std::string expected = Shell(folder, std::string("openssl x509 -inform DER -in c.der -noout -fingerprint -") + name);
      // openssl prints a label, '=' and colon-separated hex with a line feed; keeping what follows
      // '=' and dropping colons and line feeds leaves bare hex, e.g. "X=AB:0C\n" becomes "AB0C",
      // lowered to "ab0c" below.
      expected = expected.substr(expected.find('=') + 1);
      expected.erase(std::remove(expected.begin(), expected.end(), ':'), expected.end());
      expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
      TBytes fingerprint;
      certificate.GetFingerprint(hash, fingerprint);
      // An empty fingerprint compares as the empty text.
      EXPECT_EQ(keys_test::ToHex(fingerprint).size() ? LowerHex(fingerprint) : "", [&] {
        std::string lower = expected;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
      }());
    }
    std::ostringstream pem;
    certificate.ExportToStream(pem, true);
    // The PEM export must match openssl byte for byte, armour lines and line breaks included.
    EXPECT_EQ(pem.str(), Shell(folder, "openssl x509 -inform DER -in c.der -outform PEM"));
    std::ostringstream der;
    certificate.ExportToStream(der, false);
    // The DER export is the raw certificate bytes and nothing else.
    EXPECT_EQ(der.str(), std::string(raw.begin(), raw.end()));
  }
}

// "missing" never equals lowercase hex, so an empty reference answer fails the comparison instead
// of indexing an empty vector.
std::string DerOfFirst(const std::string& path) {
  const std::vector<nlohmann::json> r = ReferenceLines("certificate_reference.py", keys_test::Quote(path));
  return r.empty() ? std::string("missing") : r[0]["der"].get<std::string>();
}

TEST(Certificate, ArmoursAndStreamPosition) {
  TempFolder folder;
  // Two "TRUSTED CERTIFICATE" blocks made by openssl, one behind the other: each is the certificate
  // and its trust settings, which a PEM export writes back as openssl wrote them, a DER export and a
  // plain copy leave out and an assigned copy keeps.
  const std::string first = VectorsPath("x509/cryptography.io.pem");
  const std::string second = VectorsPath("x509/ecdsa_root.pem");
  int status = 0;
  // -trustout makes openssl write "TRUSTED CERTIFICATE" blocks; serverAuth goes to the first
  // block's trusted list, clientAuth to the second's rejected list, and the second also gets an
  // alias.
  Shell(folder,
        "openssl x509 -in " + keys_test::Quote(first) + " -trustout -addtrust serverAuth > t1.pem && openssl x509 -in " +
            keys_test::Quote(second) + " -trustout -addreject clientAuth -setalias root > t2.pem && cat t1.pem t2.pem > t.pem",
        &status);
  // status only tells whether the whole && chain succeeded.
  ASSERT_EQ(status, 0);
  {
    std::ifstream stream(folder / "t.pem", std::ios::binary);
    TScCertificate a(nullptr), b(nullptr);
    a.ImportFromStream(stream);
    // Both come from one stream, so the first import must stop at the end of the first block.
    b.ImportFromStream(stream);
    EXPECT_EQ(LowerHex(a.GetRawData()), DerOfFirst(first));
    EXPECT_EQ(LowerHex(b.GetRawData()), DerOfFirst(second));
    // Purposes are kept as dotted OIDs: serverAuth given to -addtrust shows up as
    // 1.3.6.1.5.5.7.3.1.
    EXPECT_EQ(a.GetTrustSettings().Trusted, std::vector<std::string>{"1.3.6.1.5.5.7.3.1"});
    EXPECT_TRUE(a.GetTrustSettings().Rejected.empty());
    EXPECT_TRUE(b.GetTrustSettings().Trusted.empty());
    EXPECT_EQ(b.GetTrustSettings().Rejected, std::vector<std::string>{"1.3.6.1.5.5.7.3.2"});
    for (const auto& [certificate, file] : {std::pair{&a, "t1.pem"}, std::pair{&b, "t2.pem"}}) {
      SCOPED_TRACE(file);
      std::ostringstream pem, der;
      certificate->ExportToStream(pem, true);
      certificate->ExportToStream(der, false);
      const std::vector<uint8_t> written = keys_test::ReadFileBytes(folder / file);
      // The PEM export must give back the exact bytes openssl wrote for that block, trust settings
      // and alias included.
      EXPECT_EQ(pem.str(), std::string(written.begin(), written.end()));
      const std::string derBytes = der.str();
      EXPECT_EQ(LowerHex({derBytes.begin(), derBytes.end()}), LowerHex(certificate->GetRawData()));
      TScCertificate copy(nullptr);
      copy.Assign(*certificate);
      EXPECT_EQ(copy.GetTrustSettings().Rejected, certificate->GetTrustSettings().Rejected);
      EXPECT_EQ(copy.GetTrustSettings().Trusted, certificate->GetTrustSettings().Trusted);
    }
  }
  // The old label, headers and garbage around the blocks; the chain's second block follows.
  struct Case {
    const char* file;
    int index;
  };
  // index counts the blocks to skip: the chain file's second certificate needs two imports from
  // the same stream.
  for (const Case& c : {Case{"x509/cryptography.io.old_header.pem", 0}, Case{"x509/cryptography.io.with_headers.pem", 0},
                        Case{"x509/cryptography.io.chain_with_garbage.pem", 1}, Case{"x509/cryptography.io.with_garbage.pem", 0}}) {
    SCOPED_TRACE(c.file);
    const std::string path = VectorsPath(c.file);
    const std::vector<nlohmann::json> r = ReferenceLines("certificate_reference.py", keys_test::Quote(path));
    // The reference must list at least index + 1 certificates for the file.
    ASSERT_GT(r.size(), static_cast<size_t>(c.index));
    std::ifstream stream(path, std::ios::binary);
    TScCertificate certificate(nullptr);
    for (int i = 0; i <= c.index; ++i) certificate.ImportFromStream(stream);
    EXPECT_EQ(LowerHex(certificate.GetRawData()), r[static_cast<size_t>(c.index)]["der"].get<std::string>());
    // The stream stands just behind the block's end line.
    const std::vector<uint8_t> all = keys_test::ReadFileBytes(path);
    const std::string text(all.begin(), all.end());
    size_t end = 0;
    // Each pass finds the begin line's "CERTIFICATE-----", then the end line's, and sets end just
    // past the latter, 16 being that marker's length; for index 1 the loop passes over both
    // blocks.
    for (int i = 0; i <= c.index; ++i) {
      const size_t begin = text.find("CERTIFICATE-----", end);
      end = text.find("CERTIFICATE-----", begin + 16) + 16;
    }
    // What the stream still holds after the import must be the file's text from there on, so the
    // import read nothing past its block.
    const std::string rest((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, text.substr(end));
  }
}

// A stream over bytes that hands them out 256 at a time (seeking allowed) and counts what it
// handed out.
class CountingBuffer : public std::streambuf {
public:
  explicit CountingBuffer(std::string data) : data_(std::move(data)) {}
  // How many bytes underflow has handed out, counting a byte again each time a seek makes it be
  // handed out again.
  size_t Delivered() const { return delivered_; }

protected:
  // Hands out the next piece of at most 256 bytes and moves pos_ past it; pos_ is where the next
  // piece starts, not where the reader is. For 600 bytes the pieces are 256, 256 and 88.
  int_type underflow() override {
    if (pos_ >= data_.size()) return traits_type::eof();
    const size_t piece = std::min<size_t>(256, data_.size() - pos_);
    setg(data_.data() + pos_, data_.data() + pos_, data_.data() + pos_ + piece);
    pos_ += piece;
    delivered_ += piece;
    return traits_type::to_int_type(*gptr());
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // The reader's position is pos_ minus what is still unread in the current piece: with pos_ 256
    // and 156 bytes unread it is 100.
    const auto here = static_cast<off_type>(pos_) - (egptr() - gptr());
    // beg, cur and end are measured from 0, the reader's position and the data's end; the open
    // mode is not looked at.
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : static_cast<off_type>(data_.size());
    return seekpos(base + off, std::ios_base::in);
  }
  pos_type seekpos(pos_type target, std::ios_base::openmode) override {
    // Positions outside 0 to size are refused with -1; size itself is allowed and leaves the
    // buffer at its end.
    if (target < 0 || static_cast<size_t>(target) > data_.size()) return pos_type(off_type(-1));
    pos_ = static_cast<size_t>(target);
    // Clearing the get area forces the next read through underflow, so bytes read again after a
    // seek are counted again and Delivered rises above the data's size.
    setg(nullptr, nullptr, nullptr);
    return target;
  }

private:
  std::string data_;
  size_t pos_ = 0;
  size_t delivered_ = 0;
};

// Many certificates from one stream: each import takes its own certificate's bytes (the PEM block,
// or the DER element by its length) and leaves the stream behind it, so the stream's bytes are read
// once in all, not once for every certificate left; a block of another label that comes first is
// read first.
TEST(Certificate, ManyFromOneStreamReadEachByteOnce) {
  // The bundle's certificates as DER, collected by importing until the first error, which marks
  // the bundle's end.
  std::vector<std::string> ders;
  {
    std::ifstream bundle(kBundle, std::ios::binary);
    ASSERT_TRUE(bundle);
    for (;;) {
      TScCertificate certificate(nullptr);
      try {
        certificate.ImportFromStream(bundle);
      } catch (const EScError&) {
        break;
      }
      const std::vector<uint8_t> raw = certificate.GetRawData();
      ders.emplace_back(raw.begin(), raw.end());
    }
  }
  ASSERT_GT(ders.size(), 100u);
  const std::vector<uint8_t> pem = keys_test::ReadFileBytes(kBundle);
  std::string der;
  // Every DER certificate one after another, with nothing between them.
  for (const std::string& one : ders) der += one;
  std::string relabelled;  // the first two blocks, the first as a trusted certificate
  {
    std::ostringstream out;
    for (int i = 0; i < 2; ++i) {
      TScCertificate certificate(nullptr);
      certificate.SetRawData(nullptr, nullptr, std::vector<uint8_t>(ders[i].begin(), ders[i].end()));
      certificate.ExportToStream(out, true);
    }
    relabelled = out.str();
    // find gives the first occurrence, so only the first of the two blocks is relabelled; 17 and
    // 15 are the lengths of the replaced texts.
    relabelled.replace(relabelled.find("BEGIN CERTIFICATE"), 17, "BEGIN TRUSTED CERTIFICATE");
    relabelled.replace(relabelled.find("END CERTIFICATE"), 15, "END TRUSTED CERTIFICATE");
  }
  struct Case {
    const char* name;
    std::string bytes;
    size_t count;
  };
  // Three inputs: the bundle as PEM, the same certificates as back-to-back DER, and two PEM blocks
  // whose first is labelled trusted; count is how many certificates each holds, in the order of
  // ders.
  const Case cases[] = {{"the PEM bundle", std::string(pem.begin(), pem.end()), ders.size()},
                        {"the bundle's DER one behind the other", der, ders.size()},
                        {"a trusted block before a plain one", relabelled, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new buffer, so Delivered counts that case alone.
    CountingBuffer buffer(c.bytes);
    std::istream stream(&buffer);
    for (size_t i = 0; i < c.count; ++i) {
      TScCertificate certificate(nullptr);
      certificate.ImportFromStream(stream);
      const std::vector<uint8_t> raw = certificate.GetRawData();
      // ASSERT ends the case at the first mismatch, since later imports would start from the wrong
      // place.
      ASSERT_TRUE(std::string(raw.begin(), raw.end()) == ders[i])
          << "certificate " << i;
    }
    TScCertificate rest(nullptr);
    // After the last certificate none is left: this import fails with seWrongCertContext after
    // reading what remained.
    EXPECT_EQ(CodeOf([&] { rest.ImportFromStream(stream); }), seWrongCertContext);
    // Every byte was handed out once.
    EXPECT_EQ(buffer.Delivered(), c.bytes.size());
  }
}

// A "TRUSTED CERTIFICATE" block of the PEM certificate in text followed by the bytes in hex.
std::string TrustedBlock(const std::string& text, const std::string& hex) {
  // Reads the first certificate of text, then appends the bytes of hex after its DER inside one
  // Base64 body, so the block carries a certificate followed by those bytes.
  std::istringstream stream(text);
  TScCertificate certificate(nullptr);
  certificate.ImportFromStream(stream);
  std::vector<uint8_t> bytes = certificate.GetRawData();
  const std::vector<uint8_t> after = Hex(hex);
  bytes.insert(bytes.end(), after.begin(), after.end());
  const std::vector<uint8_t> base64 = TBase64::Encode(bytes);
  // The Base64 text goes between the armour lines as TBase64::Encode returns it.
  return "-----BEGIN TRUSTED CERTIFICATE-----\n" + std::string(base64.begin(), base64.end()) +
         "\n-----END TRUSTED CERTIFICATE-----\n";
}

TEST(Certificate, BadInputCodes) {
  const std::vector<uint8_t> pem = keys_test::ReadFileBytes(VectorsPath("x509/cryptography.io.pem"));
  const std::string text(pem.begin(), pem.end());
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  };
  // Each input goes to a fresh certificate, which must stay not ready, and to held, which already
  // has a certificate.
  const Case cases[] = {
      {"empty", "", seWrongCertContext},
      {"neither PEM nor DER", "hello, world", seWrongCertContext},
      {"a key, not a certificate", "\x30\x06\x02\x01\x01\x02\x01\x03", seWrongCertContext},
      {"begin line without end line", text.substr(0, text.find("-----END")), seUnexpectedEndStorageContent},
      {"PEM body that is no certificate", "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n",
       seWrongCertContext},
      // After the certificate only trust settings may follow (cryptography refuses any bytes there;
      // openssl a "TRUSTED CERTIFICATE" block whose settings it cannot read).
      {"certificate followed by bytes that are no trust settings", TrustedBlock(text, "300302010a"),
       seWrongCertContext},
      {"trust settings with two trust lists", TrustedBlock(text, "300c300406022a03300406022a03"),
       seWrongCertContext},
  };
  // A certificate that holds one keeps it.
  const std::unique_ptr<TScCertificate> held = CertificateFromBytes(pem);
  // held's DER must still be these bytes after every failed import.
  const std::vector<uint8_t> der = held->GetRawData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScCertificate certificate(nullptr);
    std::istringstream stream(c.bytes);
    // The error code depends on the input alone, not on whether the certificate held one before.
    EXPECT_EQ(CodeOf([&] { certificate.ImportFromStream(stream); }), c.code);
    EXPECT_FALSE(certificate.GetReady());
    // A new stream over the same bytes, since the first import consumed the other.
    std::istringstream again(c.bytes);
    EXPECT_EQ(CodeOf([&] { held->ImportFromStream(again); }), c.code);
    EXPECT_TRUE(held->GetReady());
    // After the failed import held keeps its DER and its subject text.
    EXPECT_EQ(held->GetRawData(), der);
    EXPECT_EQ(held->GetSubjectNameText(), "www.cryptography.io");
  }
  TScCertificate empty(nullptr);
  std::ostringstream out;
  // Exporting a certificate that never received data throws seCertificateNotReady.
  EXPECT_EQ(CodeOf([&] { empty.ExportToStream(out, true); }), seCertificateNotReady);
}

TEST(Certificate, StrictDerRefusedLikeCryptography) {
  const std::vector<nlohmann::json> cases =
      ReferenceLines("certificate_mutations.py", keys_test::Quote(VectorsPath("x509/ecdsa_root.pem")));
  // Five variants of ecdsa_root.pem, one of them unchanged; cryptography refuses every other one.
  ASSERT_EQ(cases.size(), 5u);
  for (const nlohmann::json& c : cases) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    const bool unchanged = name == "unchanged";
    EXPECT_EQ(c["refused"].get<bool>(), !unchanged);
    TScCertificate certificate(nullptr);
    // -1 means SetRawData threw nothing; only the unchanged DER may load, each mutation must give
    // seWrongCertContext.
    EXPECT_EQ(CodeOf([&] { certificate.SetRawData(nullptr, nullptr, Hex(c["der"].get<std::string>())); }),
              unchanged ? -1 : seWrongCertContext);
  }
}

// Names in forms DER or X.501 forbid (an empty RDN, a string value in BER's constructed form), which
// `cryptography` refuses to read: in the issuer or subject the certificate is unreadable; in a
// directoryName of the alternative names that extension does not decode. Names of allowed forms
// beside them (two organisations in one RDN, a directoryName of one RDN) read as they are.
TEST(Certificate, NamesInFormsDerForbidsRefusedLikeCryptography) {
  const std::vector<nlohmann::json> cases =
      ReferenceLines("certificate_mutations.py", "--names " + keys_test::Quote(VectorsPath("x509/ecdsa_root.pem")));
  ASSERT_EQ(cases.size(), 9u);
  for (const nlohmann::json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // where names the part holding a forbidden form and is null for the allowed forms; refused
    // must be set exactly when where is.
    const std::string where = c["where"].is_null() ? "" : c["where"].get<std::string>();
    EXPECT_EQ(c["refused"].get<bool>(), !where.empty());
    TScCertificate certificate(nullptr);
    const int code = CodeOf([&] { certificate.SetRawData(nullptr, nullptr, Hex(c["der"].get<std::string>())); });
    // A bad issuer or subject makes the whole certificate unreadable, so nothing further is
    // checked.
    if (where == "issuer" || where == "subject") {
      EXPECT_EQ(code, seWrongCertContext);
      EXPECT_FALSE(certificate.GetReady());
      continue;
    }
    ASSERT_EQ(code, -1);
    // Otherwise the certificate loads; a forbidden directoryName shows only when the extensions
    // are decoded, as seWrongExtensionData.
    EXPECT_EQ(CodeOf([&] { certificate.GetExtensions(); }), where == "extension" ? seWrongExtensionData : -1);
    // The subject name is read in every remaining case and holds at least one entry.
    EXPECT_GT(certificate.GetSubjectName()->GetCount(), 0);
  }
}

// A certificate whose issuer and subject are the given names (self-issued, signature not checked).
std::unique_ptr<TScCertificate> WithName(const TempFolder& folder, const std::string& subject) {
  int status = 0;
  // Each call overwrites k.pem and n.pem in the folder; req -x509 makes the certificate
  // self-signed, so issuer and subject carry the same name.
  Shell(folder,
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out n.pem -days 2 "
        "-subj " + keys_test::Quote(subject),
        &status);
  EXPECT_EQ(status, 0);
  return CertificateFromFile(folder / "n.pem");
}

TEST(Certificate, NameTexts) {
  TempFolder folder;
  struct Case {
    const char* subject;
    const char* text;
  };
  // By these cases CN is chosen first, then OU, then O, then emailAddress, then C, whatever their
  // order in the name; L and ST are passed over.
  const Case cases[] = {
      {"/C=DE/L=Berlin", "DE"},
      {"/emailAddress=a@b.example/OU=Unit", "Unit"},
      {"/C=DE/O=Org/OU=Unit/CN=Common", "Common"},
      {"/C=DE/O=Org/emailAddress=a@b.example", "Org"},
      {"/O=Org/OU=Unit/emailAddress=a@b.example", "Unit"},
      {"/C=DE/ST=State/emailAddress=a@b.example", "a@b.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto certificate = WithName(folder, c.subject);
    EXPECT_EQ(certificate->GetSubjectNameText(), c.text);
    EXPECT_EQ(certificate->GetIssuerNameText(), c.text);
  }
  // An empty name gives an empty text.
  EXPECT_EQ(TScCertificate::GetNameText(TScDistinguishedName()), "");
}

TEST(Certificate, AssignEqualityAndStorage) {
  const std::string path = VectorsPath("x509/cryptography.io.pem");
  auto a = CertificateFromFile(path);
  auto b = CertificateFromFile(VectorsPath("x509/ecdsa_root.pem"));
  EXPECT_FALSE(a->IsEqual(b.get()));
  TScKey key(nullptr);
  // Assigning from a key, not a certificate, throws seAssignError.
  EXPECT_EQ(CodeOf([&] { a->Assign(key); }), seAssignError);
  // Assign copies the certificate's data; b then reads as a's certificate, serial included.
  b->Assign(*a);
  EXPECT_EQ(b->GetRawData(), a->GetRawData());
  EXPECT_EQ(b->GetSerialNumber(), a->GetSerialNumber());

  // Kept in a memory storage under a name; the list hands out the same content.
  TScMemoryStorage storage;
  // The item is given a's DER and a name, then added to the storage's certificate list.
  auto* item = new TScCertificate(nullptr);
  item->SetRawData(nullptr, nullptr, a->GetRawData());
  item->SetItemName("web");
  storage.GetCertificates()->Add(item);
  // Lookup by subject name returns the list's element type, cast back to TScCertificate to read
  // its DER.
  auto* found = dynamic_cast<TScCertificate*>(storage.GetCertificates()->FindCertificateBySubject(*a->GetSubjectName()));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetRawData(), a->GetRawData());
}

TEST(Certificate, HandleReleasedWhenReplacedOrCleared) {
  const std::vector<uint8_t> der = CertificateFromFile(VectorsPath("x509/ecdsa_root.pem"))->GetRawData();
  std::vector<intptr_t> released;
  int tokenA = 0, tokenB = 0, tokenC = 0;
  // Records each handle the certificate releases, in order.
  auto release = [&](void* h) { released.push_back(reinterpret_cast<intptr_t>(h)); };
  {
    TScCertificate certificate(nullptr);
    // SetRawData takes a handle with the function that releases it; GetHandle returns the handle
    // now held.
    certificate.SetRawData(&tokenA, release, der);
    EXPECT_EQ(certificate.GetHandle(), &tokenA);
    // Replacing the data releases the previous handle, A, at once.
    certificate.SetRawData(&tokenB, release, der);
    EXPECT_EQ(released, std::vector<intptr_t>{reinterpret_cast<intptr_t>(&tokenA)});
    // Data that is no certificate: its handle is released at once, the one in place kept.
    EXPECT_EQ(CodeOf([&] { certificate.SetRawData(&tokenC, release, std::vector<uint8_t>{0x30, 0x00}); }),
              seWrongCertContext);
    // The refused handle, C, is released right away, while B stays held along with its DER.
    EXPECT_EQ(released.back(), reinterpret_cast<intptr_t>(&tokenC));
    EXPECT_EQ(certificate.GetHandle(), &tokenB);
    EXPECT_EQ(certificate.GetRawData(), der);
  }
  // Leaving the scope destroys the certificate, which releases B: A, C and B, three in all, B
  // last.
  EXPECT_EQ(released.size(), 3u);
  EXPECT_EQ(released.back(), reinterpret_cast<intptr_t>(&tokenB));
}

}  // namespace
}  // namespace zbx::secure
