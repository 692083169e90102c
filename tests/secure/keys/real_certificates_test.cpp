// Real certificates: every certificate of the CA bundle and of cryptography-vectors' x509 folders
// parses strictly with the certificate description, the TBSCertificate element equals what
// `cryptography` reads, and for a sample every node lies where openssl asn1parse puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"
#include "real_certificates.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

// Files that no strict DER reader accepts, with their fault.
const std::map<std::string, std::string> kRefusedStrictly = {
    {"x509/custom/long-form-name-attribute.pem", "attribute value with a high-tag-number identifier"},
};

// Every record must parse strictly unless its file is listed in kRefusedStrictly. Each listed file
// must be refused. Each accepted record with a known tbs must reproduce that TBSCertificate byte
// for byte.
TEST(RealCertificates, ParseStrictlyAndMatchCryptography) {
  const std::vector<keys_test::CertificateRecord>& records = keys_test::CertificateRecords();
  ASSERT_GT(records.size(), 600u);
  size_t compared = 0;
  std::set<std::string> refused;
  for (const auto& r : records) {
    SCOPED_TRACE(r.file + " #" + std::to_string(r.index));
    TScASN1Compiler compiler;
    bool ok = false;
    // CodeOf gives -1 when nothing is thrown, so both a thrown code and a false return count as a
    // refusal.
    const int code = CodeOf([&] { ok = compiler.Parse(asn1_CERTIFICATE_DESC, r.der); });
    if (code != -1 || !ok) {
      refused.insert(r.file);
      EXPECT_TRUE(kRefusedStrictly.count(r.file)) << "refused (" << code << ")";
      continue;
    }
    // Records that cryptography refused carry no TBS to compare with. They still had to parse
    // above.
    if (r.tbs.empty()) continue;
    EXPECT_EQ(compiler.GetLexem("TBSCertificate")->GetEncoded(), r.tbs);
    ++compared;
  }
  // This is the reverse check: a listed file that the parser accepts fails here.
  for (const auto& [file, fault] : kRefusedStrictly) EXPECT_TRUE(refused.count(file)) << file << " was accepted";
  EXPECT_GT(compared, 600u);
}

// (offset, header length, length) of every element openssl asn1parse shows.
std::set<std::tuple<int64_t, int64_t, int64_t>> Asn1Parse(const std::vector<uint8_t>& der) {
  // One fixed path in the test temp folder is overwritten on each call.
  const std::string path = ::testing::TempDir() + "/asn1parse_input.der";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(der.data(), 1, der.size(), f);
  std::fclose(f);
  int status = 0;
  const std::string out = keys_test::RunCommand("openssl asn1parse -inform DER -in " + path + " 2>/dev/null", &status);
  std::set<std::tuple<int64_t, int64_t, int64_t>> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    long long offset, hl, l;
    int depth;
    // The depth is read only so the line matches its layout. Header lines or messages that do not
    // fit the pattern are dropped.
    if (std::sscanf(line.c_str(), " %lld:d=%d hl=%lld l=%lld", &offset, &depth, &hl, &l) == 4)
      lines.insert({offset, hl, l});
    pos = end + 1;
  }
  return lines;
}

// Gathers every non-null node that has an encoding of its own. That means simple nodes, plus
// complex nodes other than the root and choices. A choice is not pushed, but its items are still
// visited.
void CollectPlaced(TScLexemInfo& n, std::vector<TScLexemInfo*>& out) {
  if (n.LexemClass() < TScLexemClass::Complex) {
    if (!n.GetIsNull()) out.push_back(&n);
    return;
  }
  auto& complex = static_cast<TScComplexLexemInfo&>(n);
  if (!n.GetIsNull() && n.LexemClass() != TScLexemClass::Root && n.GetDataType() != dtChoice) out.push_back(&n);
  // For an array or the root with parsed Elements, the children are the items of each element
  // rather than the template Items. That is why this branch returns before the loop below.
  if (n.LexemClass() == TScLexemClass::Array || n.LexemClass() == TScLexemClass::Root) {
    auto& array = static_cast<TScArrayLexemInfo&>(n);
    if (array.Elements) {
      for (auto& element : *array.Elements)
        for (auto& item : element->Items) CollectPlaced(*item, out);
      return;
    }
  }
  for (auto& item : complex.Items) CollectPlaced(*item, out);
}

TEST(RealCertificates, NodesWhereAsn1ParsePutsThem) {
  const auto& records = keys_test::CertificateRecords();
  ASSERT_FALSE(records.empty());
  // Samples about 20 evenly spaced records. With 700 records the step is 35 and i runs 0, 35, …,
  // 665, which gives twenty samples. So checked reaches 20 only if every sample parses leniently.
  const size_t step = records.size() / 20;
  size_t checked = 0;
  for (size_t i = 0; i < records.size() && checked < 20; i += step) {
    const auto& r = records[i];
    SCOPED_TRACE(r.file);
    TScASN1Compiler compiler;
    if (!compiler.Parse(asn1_CERTIFICATE_DESC, r.der, TScDERMode::Lenient)) continue;
    const auto lines = Asn1Parse(r.der);
    ASSERT_FALSE(lines.empty());
    std::vector<TScLexemInfo*> nodes;
    CollectPlaced(*compiler.Root(), nodes);
    ASSERT_GT(nodes.size(), 20u);
    for (TScLexemInfo* node : nodes) {
      // A node passes when one asn1parse line starts at its offset and one line has the same
      // content start (offset plus header length) and the same content length.
      const int64_t contentAt = node->LexemData.Offset + node->LexemData.HeaderSize;
      bool starts = false, inner = false;
      for (const auto& [offset, hl, l] : lines) {
        if (offset == node->LexemData.Offset) starts = true;
        if (offset + hl == contentAt && l == node->LexemData.Size) inner = true;
      }
      EXPECT_TRUE(starts && inner) << node->Name << " at " << node->LexemData.Offset;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 20u);
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

// A version 1 certificate lacks the optional Version and Extensions. Both read as null, and the
// absent Version encodes to nothing.
TEST(RealCertificates, VersionOneCertificateHasNoVersion) {
  const auto& records = keys_test::CertificateRecords();
  auto it = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.file == "x509/v1_cert.pem"; });
  ASSERT_NE(it, records.end());
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, it->der));
  EXPECT_TRUE(compiler.GetLexem("Version")->GetIsNull());
  EXPECT_TRUE(compiler.GetLexem("Extensions")->GetIsNull());
  EXPECT_TRUE(compiler.GetLexem("Version")->GetEncoded().empty());
  EXPECT_FALSE(compiler.GetLexem("SerialNumber")->GetIsNull());
  // Trailing bytes after the certificate are ignored.
  std::vector<uint8_t> padded = it->der;
  padded.insert(padded.end(), {0x30, 0x03, 0x02, 0x01});
  EXPECT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, padded));
  // Parsing the padded input still yields the same TBSCertificate bytes that cryptography
  // reported.
  EXPECT_EQ(compiler.GetLexem("TBSCertificate")->GetEncoded(), it->tbs);
}

// Finishing and then reinitialising the cache empties it, so the threads race on the first
// compilation of each description.
TEST(DescriptionCache, FirstCompilesFromSeveralThreads) {
  // A fresh cache: every thread parses while the slots are being filled.
  FiniASN1DescriptionCache();
  InitASN1DescriptionCache();
  const auto& records = keys_test::CertificateRecords();
  ASSERT_GT(records.size(), 8u);
  std::atomic<int> parsed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int d = 0; d < kASN1DescriptionCount; ++d) {
        TScASN1Compiler compiler;
        // Starting at (d + t*10) modulo kASN1DescriptionCount makes each thread begin on a
        // different description, so several slots are filled at the same time.
        compiler.Prepare(static_cast<TScASN1Description>((d + t * 10) % kASN1DescriptionCount));
      }
      TScASN1Compiler compiler;
      // Thread t parses record t, so records 0 to 7 must all parse strictly for the count to reach
      // 8.
      if (compiler.Parse(asn1_CERTIFICATE_DESC, records[static_cast<size_t>(t)].der)) ++parsed;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(parsed.load(), 8);
}

}  // namespace
}  // namespace zbx::secure
