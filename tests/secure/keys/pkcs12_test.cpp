// PKCS #12 structures read through the description chain (PFX, authenticated safe, safe contents,
// bag values): the files of cryptography-vectors and files that openssl pkcs12 -export writes; the
// bag types found equal those openssl asn1parse shows for the same layers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "keys_test_support.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/oid_names.h"

namespace zbx::secure {
namespace {

// Reads PKCS #12 files layer by layer with TScASN1Compiler and checks, for each SafeContents
// stored as kData, that the bag identifiers it finds match the OBJECT names openssl asn1parse
// prints at depth 2. ReadPfx walks from the PFX to the authenticated safe and then to each content
// info. Safes of any other type are parsed as encrypted data and only counted; kData safes yield
// their DER and their bag IDs. CheckFile maps those IDs to names, compares them with the asn1parse
// output and adds to the file and bag totals. The two tests run CheckFile over vector files and
// over three openssl exports and then check the totals.
constexpr const char* kData = "1.2.840.113549.1.7.1";

// One readable safe: the DER handed to openssl and the bag OIDs in file order, so the two lists
// can be compared position by position.
struct SafeContents {
  std::vector<uint8_t> der;       // the SEQUENCE OF SafeBag
  std::vector<std::string> bags;  // bag identifiers
};

// Reads a PFX down to its bags; encrypted safes are counted, not opened.
void ReadPfx(const std::vector<uint8_t>& pfx, std::vector<SafeContents>& safes, int& encrypted) {
  TScASN1Compiler compiler;
  // A failed ASSERT returns from ReadPfx alone; the test is already marked failed, and CheckFile
  // goes on with whatever safes were collected so far.
  ASSERT_TRUE(compiler.Parse(asn1_PFX_DESC, pfx));
  // The outer content must be kData; only then is Content the DER of the authenticated safe, and
  // no other outer type is handled.
  ASSERT_EQ(compiler.GetLexem("ContentType")->GetAsOID(), kData);
  TScASN1Compiler authSafe;
  ASSERT_TRUE(authSafe.Parse(asn1_AUTH_SAFE_DESC_EX, compiler.GetLexem("Content")->GetAsBytes()));
  TScLexemInfo* infos = authSafe.GetLexem("AuthSafes");
  ASSERT_GT(infos->GetCount(), 0);
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    TScLexemInfo* info = infos->GetItem(i);
    const std::string type = info->GetLexemByName("ContentType")->GetAsOID();
    // Any content type other than kData is taken as encrypted data: its structure is checked and
    // it is counted, but its bags are never read or compared.
    if (type != kData) {
      TScASN1Compiler encryptedData;
      EXPECT_TRUE(encryptedData.Parse(asn1_ENCRYPTED_DATA_DESC, info->GetLexemByName("Content")->GetAsBytes()));
      ++encrypted;
      continue;
    }
    TScASN1Compiler contents;
    ASSERT_TRUE(contents.Parse(asn1_SAFE_CONTENTS_DESC_EX, info->GetLexemByName("Content")->GetAsBytes()));
    SafeContents safe;
    TScLexemInfo* bags = contents.GetLexem("SafeBags");
    // This is the whole SEQUENCE OF SafeBag, so asn1parse shows each bag at depth 1 and its bagId
    // OBJECT at depth 2, the depth Asn1ParseBagTypes filters on.
    safe.der = bags->GetEncoded();
    for (int32_t b = 0; b < bags->GetCount(); ++b) {
      TScLexemInfo* bag = bags->GetItem(b);
      const std::string id = bag->GetLexemByName("BagID")->GetAsOID();
      safe.bags.push_back(id);
      const std::string kind = OIDToFriendlyName(id);
      // Bags of any other kind are only listed; their values are not parsed.
      if (kind == "certBag" || kind == "crlBag" || kind == "secretBag") {
        TScASN1Compiler value;
        ASSERT_TRUE(value.Parse(asn1_SAFE_BAG_VALUE_DESC, bag->GetLexemByName("BagValue")->GetAsBytes())) << kind;
        EXPECT_FALSE(value.GetLexem("TypeID")->GetAsOID().empty());
      }
    }
    safes.push_back(std::move(safe));
  }
}

// The bag types openssl asn1parse shows in a SafeContents (the objects at depth 2).
std::vector<std::string> Asn1ParseBagTypes(const std::vector<uint8_t>& der) {
  // The process's own file: suites of other trees may run this test at the same time.
  const std::string path = ::testing::TempDir() + "/safe_contents_" + std::to_string(getpid()) + ".der";
  // The temporary stream is flushed and closed at the end of this statement, before openssl reads
  // the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  int status = 0;
  const std::string out = keys_test::RunCommand("openssl asn1parse -inform DER -in " + path, &status);
  std::filesystem::remove(path);
  std::vector<std::string> types;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    // A line such as "    4:d=2  hl=2 l=  11 prim: OBJECT            :pkcs8ShroudedKeyBag" yields
    // the text after its last colon, with trailing spaces then removed.
    if (line.find("d=2") != std::string::npos && line.find("OBJECT") != std::string::npos) {
      std::string name = line.substr(line.rfind(':') + 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      types.push_back(name);
    }
    // When no newline is left, end equals out.size(), so pos moves past the end and the loop
    // stops.
    pos = end + 1;
  }
  return types;
}

void CheckFile(const std::string& path, int& files, int& bags) {
  SCOPED_TRACE(path);
  const std::vector<uint8_t> pfx = keys_test::ReadFileBytes(path);
  ASSERT_FALSE(pfx.empty());
  std::vector<SafeContents> safes;
  int encrypted = 0;
  ReadPfx(pfx, safes, encrypted);
  // A file whose safes are all encrypted passes here through the encrypted count, but it adds no
  // bags.
  EXPECT_GT(safes.size() + static_cast<size_t>(encrypted), 0u);
  for (const SafeContents& safe : safes) {
    std::vector<std::string> ours;
    // IDs without a friendly name are compared in dotted form.
    for (const std::string& id : safe.bags) ours.push_back(OIDToFriendlyName(id).empty() ? id : OIDToFriendlyName(id));
    EXPECT_EQ(ours, Asn1ParseBagTypes(safe.der));
    bags += static_cast<int>(safe.bags.size());
  }
  // The count still rises when ReadPfx stopped early, because a fatal failure inside ReadPfx does
  // not leave CheckFile.
  ++files;
}

TEST(PKCS12, VectorFilesReadThroughTheDescriptionChain) {
  const std::string vectors = keys_test::CryptographyVectors();
  // An empty path fails the test instead of skipping it.
  ASSERT_FALSE(vectors.empty());
  int files = 0, bags = 0;
  for (const char* folder : {"/pkcs12", "/x509/PKITS_data/pkcs12"}) {
    // directory_iterator is not recursive, so only .p12 files lying directly in each folder are
    // read.
    for (const auto& entry : std::filesystem::directory_iterator(vectors + folder)) {
      if (entry.path().extension() != ".p12") continue;
      CheckFile(entry.path().string(), files, bags);
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(bags, 20);
}

TEST(PKCS12, FilesOpensslExports) {
  const std::string dir = ::testing::TempDir() + "/pkcs12_export";
  std::filesystem::create_directories(dir);
  int status = 0;
  // Makes a self-signed P-256 certificate and an unencrypted key in dir; stderr is discarded, so
  // only status reports failure.
  keys_test::RunCommand("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                        "-keyout k.pem -out c.pem -subj /CN=pkcs12 -days 1 2>/dev/null",
                        &status);
  ASSERT_EQ(status, 0);
  // Three protections: openssl's default, -legacy, and no encryption or MAC; v[1] is spliced into
  // the command line, so the empty string adds nothing.
  const char* variants[][2] = {{"modern.p12", ""}, {"legacy.p12", "-legacy"},
                               {"plain.p12", "-keypbe NONE -certpbe NONE -nomac"}};
  int files = 0, bags = 0;
  for (const auto& v : variants) {
    keys_test::RunCommand("cd " + dir + " && openssl pkcs12 -export " + v[1] + " -in c.pem -inkey k.pem -out " + v[0] +
                              " -passout pass:secret 2>/dev/null",
                          &status);
    ASSERT_EQ(status, 0) << v[0];
    CheckFile(dir + "/" + v[0], files, bags);
  }
  EXPECT_EQ(files, 3);
  EXPECT_GE(bags, 3);  // the shrouded keys of two files, the key and certificate bags of the plain one
}

}  // namespace
}  // namespace zbx::secure
