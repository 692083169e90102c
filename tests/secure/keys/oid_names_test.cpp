// The object-identifier catalogue: the rows the package documents, identifiers without a row,
// duplicates, and every row of the table found by its own text.
#include <gtest/gtest.h>

#include <string>

#include "secure/keys/oid_names.h"

namespace zbx::secure {
namespace {

TEST(OIDNames, DocumentedRows) {
  // EXPECT_EQ compares the returned name with this text as a whole string, so case, spaces and
  // punctuation must match exactly.
  struct Row {
    const char* oid;
    const char* name;
  };
  // The names are of two kinds: short attribute labels such as "CN", "S" or "E" that
  // distinguished-name text uses, and longer descriptive names for extensions, key usages and
  // algorithms; labels keep the table's own spelling, so "dnQualifier" and "pseudonym" stay in
  // lower case.
  const Row rows[] = {
      {"2.5.29.1", "Authority Key Identifier"},
      {"2.5.29.9", "Subject Directory Attributes"},
      {"2.5.29.10", "Basic Constraints"},
      {"2.5.29.14", "Subject Key Identifier"},
      {"2.5.29.15", "Key Usage"},
      {"2.5.29.17", "Subject Alternative Name"},
      {"2.5.29.18", "Issuer Alternative Name"},
      {"2.5.29.19", "Basic Constraints"},
      {"2.5.29.20", "CRL Number"},
      {"2.5.29.21", "CRL Reason Code"},
      {"2.5.29.24", "Invalidity Date"},
      {"2.5.29.27", "Delta CRL Indicator"},
      {"2.5.29.28", "Issuing Distribution Point"},
      {"2.5.29.29", "Certificate Issuer"},
      {"2.5.29.31", "CRL Distribution Points"},
      {"2.5.29.32", "Certificate Policies"},
      {"2.5.29.32.0", "All issuance policies"},
      {"2.5.29.33", "Policy Mappings"},
      {"2.5.29.35", "Authority Key Identifier"},
      {"2.5.29.37", "Enhanced Key Usage"},
      {"2.5.29.46", "Freshest CRL"},
      {"1.3.6.1.5.5.7.1.1", "Authority Information Access"},
      {"1.3.6.1.5.5.7.1.11", "Subject Information Access"},
      {"1.3.6.1.5.5.7.2.1", "CPS"},
      {"1.3.6.1.5.5.7.2.2", "User Notice"},
      {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
      {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
      {"1.3.6.1.5.5.7.3.3", "Code Signing"},
      {"1.3.6.1.5.5.7.3.4", "Secure Email"},
      {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
      {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
      {"1.3.6.1.5.5.7.48.1", "On-line Certificate Status Protocol"},
      {"1.3.6.1.5.5.7.48.2", "Certification Authority Issuer"},
      {"2.5.4.3", "CN"},
      {"2.5.4.4", "SN"},
      {"2.5.4.5", "SERIALNUMBER"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "S"},
      {"2.5.4.9", "STREET"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "T"},
      {"2.5.4.13", "Description"},
      {"2.5.4.17", "PostalCode"},
      {"2.5.4.18", "POBox"},
      {"2.5.4.20", "Phone"},
      {"2.5.4.41", "Name"},
      {"2.5.4.42", "G"},
      {"2.5.4.43", "I"},
      {"2.5.4.46", "dnQualifier"},
      {"2.5.4.65", "pseudonym"},
      {"1.2.840.113549.1.9.1", "E"},
      {"1.2.840.113549.1.9.2", "Unstructured Name"},
      {"0.9.2342.19200300.100.1.1", "userID"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.2.840.113549.1.1", "pkcs-1"},
      {"1.2.840.113549.1.1.1", "RSA"},
      {"1.2.840.113549.1.1.2", "md2RSA"},
      {"1.2.840.113549.1.1.3", "md4RSA"},
      {"1.2.840.113549.1.1.4", "md5RSA"},
      {"1.2.840.113549.1.1.5", "sha1RSA"},
      {"1.2.840.113549.1.1.8", "mgf1"},
      {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
      {"1.2.840.113549.1.1.11", "sha256RSA"},
      {"1.2.840.113549.1.1.12", "sha384RSA"},
      {"1.2.840.113549.1.1.13", "sha512RSA"},
      {"1.2.840.113549.1.1.14", "sha224WithRSAEncryption"},
      {"1.2.840.10040.4.1", "DSA"},
      {"1.2.840.10040.4.3", "sha1DSA"},
      {"2.16.840.1.101.3.4.3.1", "dsaWithSha224"},
      {"2.16.840.1.101.3.4.3.2", "dsaWithSha256"},
      {"1.2.840.10045.2.1", "ECC"},
      {"1.2.840.10045.1.1", "Prime field"},
      {"1.2.840.10045.1.2", "Characteristic Two Field"},
      {"1.2.840.10045.1.2.3.2", "tp Basis"},
      {"1.2.840.10045.1.2.3.3", "pp Basis"},
      {"1.2.840.10045.4.1", "sha1ECDSA"},
      {"1.2.840.10045.4.3.1", "ecdsaWithSHA224"},
      {"1.2.840.10045.4.3.2", "sha256ECDSA"},
      {"1.2.840.10045.4.3.3", "sha384ECDSA"},
      {"1.2.840.10045.4.3.4", "sha512ECDSA"},
      {"1.2.840.113549.2.2", "md2"},
      {"1.2.840.113549.2.4", "md4"},
      {"1.2.840.113549.2.5", "md5"},
      {"1.3.14.3.2.26", "sha1"},
      {"2.16.840.1.101.3.4.2.1", "sha256"},
      {"2.16.840.1.101.3.4.2.2", "sha384"},
      {"2.16.840.1.101.3.4.2.3", "sha512"},
      {"2.16.840.1.101.3.4.2.4", "sha224"},
      {"1.2.840.113549.3.7", "3des"},
      {"2.16.840.1.101.3.4.1.2", "aes128"},
      {"2.16.840.1.101.3.4.1.22", "aes192"},
      {"2.16.840.1.101.3.4.1.42", "aes256"},
      {"1.2.840.113549.1.5", "pkcs-5"},
      {"1.2.840.113549.1.5.1", "PBE With MD2 And DES-CBC"},
      {"1.2.840.113549.1.5.3", "PBE With MD5 And DES-CBC"},
      {"1.2.840.113549.1.5.4", "PBE With MD2 And RC2-CBC"},
      {"1.2.840.113549.1.5.6", "PBE With MD5 And RC2-CBC"},
      {"1.2.840.113549.1.5.10", "PBE With SHA And DES-CBC"},
      {"1.2.840.113549.1.5.11", "PKCS5_pbeWithSHA1AndRC2"},
      {"1.2.840.113549.1.5.13", "PKCS5_PBES2"},
      {"1.2.840.113549.1.12.1", "pkcs-12 Pbe Ids"},
      {"1.2.840.113549.1.12.1.1", "PBE With SHA And 128 Bit RC4"},
      {"1.2.840.113549.1.12.1.2", "PBE With SHA And 40 Bit RC4"},
      {"1.2.840.113549.1.12.1.3", "PBE With SHA And 3-Key TripleDES-CBC"},
      {"1.2.840.113549.1.12.1.4", "PBE With SHA And 2-Key TripleDES-CBC"},
      {"1.2.840.113549.1.12.1.5", "PBE With SHA And 128 Bit RC2-CBC"},
      {"1.2.840.113549.1.12.1.6", "PBE With SHA And 40 Bit RC2-CBC"},
  };
  // EXPECT_EQ does not stop the loop, so every wrong row is reported, each with its identifier
  // streamed into the failure message.
  for (const Row& row : rows) EXPECT_EQ(OIDToFriendlyName(row.oid), row.name) << row.oid;
}

// Lookup matches the whole identifier text exactly: an identifier without a row, an empty string,
// a known identifier with a trailing space and a prefix of a known identifier all give "".
TEST(OIDNames, MissingDuplicatedAndNamedCurves) {
  EXPECT_EQ(OIDToFriendlyName("1.3.6.1.4.1.11129.2.4.2"), "");
  EXPECT_EQ(OIDToFriendlyName(""), "");
  EXPECT_EQ(OIDToFriendlyName("2.5.4.3 "), "");
  // "2.5.4" is the parent arc of the attribute types yet has no row, and no child's name is
  // returned for it.
  EXPECT_EQ(OIDToFriendlyName("2.5.4"), "");
  // Rows outside the documented list also resolve, here named curves and a PKCS#12 bag type; these
  // lines pin particular names, while the loop below only checks the table against its own lookup.
  EXPECT_EQ(OIDToFriendlyName("2.23.43.1.4.9"), "wtls9");
  EXPECT_EQ(OIDToFriendlyName("1.2.840.10045.3.1.7"), "prime256v1");
  EXPECT_EQ(OIDToFriendlyName("1.3.132.0.34"), "secp384r1");
  // The loop takes its pairs from OIDNameTableRows(); an identifier listed twice under two
  // different names would fail for one of its rows, since the lookup returns a single name.
  EXPECT_EQ(OIDToFriendlyName("1.2.840.113549.1.12.10.1.2"), "pkcs8ShroudedKeyBag");
  // Every row is found by its own text, and a duplicated identifier keeps one name.
  for (const auto& [oid, name] : OIDNameTableRows()) EXPECT_EQ(OIDToFriendlyName(oid), name) << oid;
}

}  // namespace
}  // namespace zbx::secure
