// Distinguished names, attributes and general names: decoding, text, encoding and equality,
// against the names `cryptography` reads from real certificates.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "error_message.h"
#include "keys_test_support.h"
#include "real_certificates.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

std::unique_ptr<TScDistinguishedName> DecodeName(const std::vector<uint8_t>& der) {
  auto name = std::make_unique<TScDistinguishedName>();
  name->Decode(der, 0, static_cast<int64_t>(der.size()));
  return name;
}

TEST(DistinguishedName, DecodeTextEncode) {
  const auto der = Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 41 42");
  auto owned = DecodeName(der);
  TScDistinguishedName& name = *owned;
  ASSERT_EQ(name.GetCount(), 1);
  ASSERT_EQ(name.GetRDN(0)->GetCount(), 1);
  const TScASN1Attribute* cn = name.GetRDN(0)->Attributes().GetItem(0);
  EXPECT_EQ(cn->OID().GetValue(), "2.5.4.3");
  EXPECT_EQ(cn->DataType, dtUTF8String);
  EXPECT_EQ(cn->Value, Hex("41 42"));
  EXPECT_EQ(name.GetText(), "CN=AB");
  EXPECT_EQ(name.Encode(), der);
  // Bytes that are no Name leave the name as it was; an empty name encodes as 30 00.
  name.Decode(Hex("30 03 02 01 05"), 0, 5);
  EXPECT_EQ(name.GetText(), "CN=AB");
  name.Decode(Hex("30 80 00 00"), 0, 4);  // strict: no indefinite length
  EXPECT_EQ(name.GetCount(), 1);
  TScDistinguishedName empty;
  EXPECT_EQ(empty.Encode(), Hex("30 00"));
  EXPECT_EQ(empty.GetText(), "");
}

TEST(DistinguishedName, TextOrderAndLookups) {
  // C=US, O=Example Org, CN=Server1, one attribute per RDN; then an RDN of O and OU.
  const auto der = Hex(
      "30 5A 31 0B 30 09 06 03 55 04 06 13 02 55 53 31 14 30 12 06 03 55 04 0A 0C 0B 45 78 61 6D 70 6C 65 20 4F 72 67"
      "31 10 30 0E 06 03 55 04 03 0C 07 53 65 72 76 65 72 31"
      "31 23 30 0F 06 03 55 04 0A 0C 08 4F 72 67 2C 20 4C 4C 43 30 10 06 03 55 04 0B 0C 09 55 6E 69 74 3B 20 4F 6E 65");
  auto owned = DecodeName(der);
  TScDistinguishedName& name = *owned;
  ASSERT_EQ(name.GetCount(), 4);
  EXPECT_EQ(name.GetText(), "C=US; O=Example Org; CN=Server1; O=Org, LLC, OU=Unit; One");
  EXPECT_EQ(name.IndexOfName("CN"), 2);
  EXPECT_EQ(name.IndexOfName("cn"), 2);
  EXPECT_EQ(name.IndexOfName("2.5.4.3"), 2);
  EXPECT_EQ(name.IndexOfName("ou"), 4);
  EXPECT_EQ(name.IndexOfName("E"), -1);
  EXPECT_EQ(name.GetValue(2), "Server1");
  EXPECT_EQ(name.GetValue(4), "Unit; One");
  EXPECT_EQ(name.GetValueByName("o"), "Example Org");
  EXPECT_EQ(MessageOf([&] { name.GetValue(5); }), "List index out of bounds (5)");
  EXPECT_EQ(MessageOf([&] { name.GetValue(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(CodeOf([&] { name.GetValueByName("E"); }), seDistinguishedNameNotFound);
  TScDistinguishedName empty;
  EXPECT_EQ(MessageOf([&] { empty.GetValueByName("CN"); }), "Distinguished name CN not found");
  EXPECT_EQ(name.Encode(), der);
  // A clone is equal and encodes the same.
  auto copy = name.Clone();
  EXPECT_TRUE(name.IsEqual(static_cast<TScDistinguishedName*>(copy.get())));
  EXPECT_EQ(static_cast<TScDistinguishedName*>(copy.get())->Encode(), der);
}

TEST(DistinguishedName, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      // UTF8String against PrintableString with the same text.
      {"30 0D 31 0B 30 09 06 03 55 04 03 0C 02 41 42", "30 0D 31 0B 30 09 06 03 55 04 03 13 02 41 42", false},
      // Letter case differs.
      {"30 0D 31 0B 30 09 06 03 55 04 03 0C 02 41 42", "30 0D 31 0B 30 09 06 03 55 04 03 0C 02 61 62", false},
      // O+OU against OU+O in one RDN.
      {"30 1A 31 18 30 09 06 03 55 04 0A 0C 02 4F 31 30 0B 06 03 55 04 0B 0C 04 55 6E 69 74",
       "30 1A 31 18 30 0B 06 03 55 04 0B 0C 04 55 6E 69 74 30 09 06 03 55 04 0A 0C 02 4F 31", true},
      // The same RDNs in the other order.
      {"30 1C 31 0B 30 09 06 03 55 04 0A 0C 02 4F 31 31 0D 30 0B 06 03 55 04 0B 0C 04 55 6E 69 74",
       "30 1C 31 0D 30 0B 06 03 55 04 0B 0C 04 55 6E 69 74 31 0B 30 09 06 03 55 04 0A 0C 02 4F 31", false},
      // One RDN fewer.
      {"30 0D 31 0B 30 09 06 03 55 04 03 0C 02 41 42", "30 00", false},
      // O=Good+O=Evil against O=Evil+O=Good: one type twice in an RDN, in either order.
      {"30 1C 31 1A 30 0B 06 03 55 04 0A 0C 04 47 6F 6F 64 30 0B 06 03 55 04 0A 0C 04 45 76 69 6C",
       "30 1C 31 1A 30 0B 06 03 55 04 0A 0C 04 45 76 69 6C 30 0B 06 03 55 04 0A 0C 04 47 6F 6F 64", true},
      // O=AA+O=AA against O=AA+O=AB: each attribute matches one of the other's, once.
      {"30 18 31 16 30 09 06 03 55 04 0A 0C 02 41 41 30 09 06 03 55 04 0A 0C 02 41 41",
       "30 18 31 16 30 09 06 03 55 04 0A 0C 02 41 41 30 09 06 03 55 04 0A 0C 02 41 42", false},
      // O=AA+OU=AA against O=AA+O=AA.
      {"30 18 31 16 30 09 06 03 55 04 0A 0C 02 41 41 30 09 06 03 55 04 0B 0C 02 41 41",
       "30 18 31 16 30 09 06 03 55 04 0A 0C 02 41 41 30 09 06 03 55 04 0A 0C 02 41 41", false},
  };
  for (const Case& c : cases) {
    auto a = DecodeName(Hex(c.a)), b = DecodeName(Hex(c.b));
    EXPECT_GT(a->GetCount(), 0) << c.a;
    EXPECT_EQ(a->IsEqual(b.get()), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(b->IsEqual(a.get()), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(DecodeName(Hex(cases[0].a))->IsEqual(nullptr));
}

// X.501 gives an RDN one attribute at least and DER has no strings in pieces: a name with an empty
// RDN (first, between two, last) or a value in BER's constructed form (a UTF8String, an IA5String,
// a PrintableString) is not read, which leaves a Name decoded from bytes as it was and raises
// seWrongDataFormat from a parsed node. A value that is a SEQUENCE is read.
TEST(DistinguishedName, FormsDerForbidsAreNotRead) {
  struct Case {
    const char* der;
    bool read;
  };
  const Case cases[] = {
      {"30 0F 31 00 31 0B 30 09 06 03 55 04 03 0C 02 41 42", false},
      {"30 1C 31 0B 30 09 06 03 55 04 0A 0C 02 4F 31 31 00 31 0B 30 09 06 03 55 04 03 0C 02 41 42", false},
      {"30 0F 31 0B 30 09 06 03 55 04 03 0C 02 41 42 31 00", false},
      {"30 13 31 11 30 0F 06 03 55 04 0A 2C 08 0C 02 45 76 0C 02 69 6C", false},
      {"30 19 31 17 30 15 06 09 2A 86 48 86 F7 0D 01 09 01 36 08 16 02 61 40 16 02 65 76", false},
      {"30 11 31 0F 30 0D 06 03 55 04 03 33 06 13 04 52 6F 6F 74", false},
      // The same values whole, and a SEQUENCE value.
      {"30 0F 31 0D 30 0B 06 03 55 04 0A 0C 04 45 76 69 6C", true},
      {"30 13 31 11 30 0F 06 09 2A 86 48 86 F7 0D 01 09 01 16 02 61 40", true},
      {"30 11 31 0F 30 0D 06 03 55 04 10 30 06 0C 04 52 6F 6F 74", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    const std::vector<uint8_t> der = Hex(c.der);
    EXPECT_EQ(DecodeName(der)->GetCount() > 0, c.read);
    TScASN1Compiler compiler;
    ASSERT_TRUE(compiler.ParseBuffer(asn1_DISTINGUISHED_NAMES, der, 0, static_cast<int64_t>(der.size())));
    TScDistinguishedName name;
    EXPECT_EQ(CodeOf([&] { name.DecodeFromLexem(compiler.GetLexem("Names")); }), c.read ? -1 : seWrongDataFormat);
  }
}

// Our attribute value as `cryptography` gives it: text as UTF-8, a BIT STRING with its
// unused-bits octet (always 00 in these names).
std::vector<uint8_t> ValueBytes(const TScASN1Attribute& a) {
  if (a.DataType == dtBit) {
    std::vector<uint8_t> out{0};
    out.insert(out.end(), a.Value.begin(), a.Value.end());
    return out;
  }
  if (a.DataType == dtBMPString || a.DataType == dtUniversalString) {
    const std::string text = a.GetValueAsString();
    return {text.begin(), text.end()};
  }
  return a.Value;
}

void ExpectSameName(const TScDistinguishedName& name, const std::vector<uint8_t>& der,
                    const keys_test::NameRdns& rdns) {
  EXPECT_EQ(name.Encode(), der);
  ASSERT_EQ(name.GetCount(), static_cast<int32_t>(rdns.size()));
  for (int32_t i = 0; i < name.GetCount(); ++i) {
    const TScRelativeDistinguishedName& rdn = *name.GetRDN(i);
    ASSERT_EQ(rdn.GetCount(), static_cast<int32_t>(rdns[static_cast<size_t>(i)].size()));
    for (int32_t j = 0; j < rdn.GetCount(); ++j) {
      const TScASN1Attribute& a = *rdn.Attributes().GetItem(j);
      const keys_test::NameAttribute& ref = rdns[static_cast<size_t>(i)][static_cast<size_t>(j)];
      EXPECT_EQ(a.OID().GetValue(), ref.Oid);
      EXPECT_EQ(kASN1ClassInfos[a.DataType].Tag, ref.Tag) << ref.Oid;
      EXPECT_EQ(ValueBytes(a), ref.Value) << ref.Oid;
    }
  }
}

TEST(DistinguishedName, RealNamesMatchCryptography) {
  size_t names = 0;
  for (const auto& r : keys_test::CertificateRecords()) {
    if (!r.hasNames) continue;
    SCOPED_TRACE(r.file + " #" + std::to_string(r.index));
    TScASN1Compiler compiler;
    ASSERT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, r.der, TScDERMode::Lenient));
    TScDistinguishedName issuer, subject;
    issuer.DecodeFromLexem(compiler.GetLexem("Issuer"));
    subject.DecodeFromLexem(compiler.GetLexem("Subject"));
    ExpectSameName(issuer, r.issuer, r.issuerRdns);
    ExpectSameName(subject, r.subject, r.subjectRdns);
    // Decoding the DER of the name gives an equal name.
    EXPECT_TRUE(DecodeName(r.subject)->IsEqual(&subject));
    names += 2;
  }
  EXPECT_GT(names, 1000u);
}

// The subject alternative names of a certificate of the reference records ("x509/...").
void DecodeAltNames(const std::string& file, TScGeneralNames& names) {
  const auto& records = keys_test::CertificateRecords();
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.file == file; });
  ASSERT_NE(it, records.end()) << file;
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, it->der));
  TScLexemInfo* extensions = compiler.GetLexem("Extensions");
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    TScLexemInfo* ext = extensions->GetItem(i);
    if (ext->GetLexemByName("ExtnID")->GetAsOID() != "2.5.29.17") continue;
    TScASN1Compiler value;
    ASSERT_TRUE(value.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, ext->GetLexemByName("ExtnValue")->GetAsBytes()));
    names.DecodeFromLexem(*value.GetLexem("GeneralNames"));
  }
}

std::string SpacedHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

TEST(GeneralNames, RealAlternativeNamesMatchCryptography) {
  const char* files[] = {"custom/san_other_name.pem", "custom/san_ipaddr.pem", "custom/san_registered_id.pem",
                         "custom/san_dirname.pem", "custom/san_email_dns_ip_dirname_uri.pem",
                         "custom/san_uri_with_port.pem", "custom/san_rfc822_names.pem", "wildcard_san.pem"};
  std::string command = zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/san_reference.py";
  for (const char* f : files) command += std::string(" ") + f;
  int status = 0;
  const std::string out = keys_test::RunCommand(command, &status);
  ASSERT_EQ(status, 0);
  size_t pos = 0, checked = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const nlohmann::json j = nlohmann::json::parse(out.substr(pos, end - pos));
    pos = end + 1;
    const std::string file = j["file"].get<std::string>();
    SCOPED_TRACE(file);
    TScGeneralNames names;
    DecodeAltNames("x509/" + file, names);
    ASSERT_EQ(names.GetCount(), static_cast<int32_t>(j["names"].size()));
    for (int32_t i = 0; i < names.GetCount(); ++i) {
      const TScGeneralName& name = *names.GetItem(i);
      const std::string kind = j["names"][i][0].get<std::string>();
      const std::vector<uint8_t> value = Hex(j["names"][i][1].get<std::string>());
      EXPECT_EQ(name.NameType, kind);
      if (kind == "DirectoryName") {
        EXPECT_EQ(name.DirectoryName().Encode(), value);
        EXPECT_EQ(name.GetText(), "Directory Address: " + name.DirectoryName().GetText());
      } else if (kind == "IPAddress") {
        EXPECT_EQ(name.Value, SpacedHex(value));
        EXPECT_EQ(name.GetText(), "IPAddress=" + SpacedHex(value));
      } else if (kind == "OtherName") {
        EXPECT_EQ(name.Value, std::string(value.begin(), value.end()));
        EXPECT_EQ(name.GetText(), "OtherName: " + name.Value);
      } else {
        EXPECT_EQ(name.Value, std::string(value.begin(), value.end()));
        EXPECT_EQ(name.GetText(), kind + "=" + name.Value);
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 10u);
}

TEST(GeneralNames, EdiPartyNameTextsEqualityAndAppending) {
  // The party name of this file is [1] in the primitive form around a PrintableString.
  TScGeneralNames names;
  DecodeAltNames("x509/san_edipartyname.der", names);
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(names.GetItem(0)->NameType, "EdiPartyName");
  EXPECT_EQ(names.GetItem(0)->GetText(), std::string("EdiPartyName: =\x13\x08") + "ediParty");
  // Decoding twice into one list appends.
  DecodeAltNames("x509/custom/san_ipaddr.pem", names);
  DecodeAltNames("x509/custom/san_ipaddr.pem", names);
  ASSERT_EQ(names.GetCount(), 5);
  EXPECT_EQ(names.GetItem(1)->Value, names.GetItem(3)->Value);

  // DNSName=server1; IPAddress=7f 00 00 01, and equality ignoring case and type.
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
                             Hex("30 18 82 07 73 65 72 76 65 72 31 87 04 7F 00 00 01 86 07 53 65 72 76 65 72 31")));
  TScGeneralNames list;
  list.DecodeFromLexem(*compiler.GetLexem("GeneralNames"));
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItem(0)->GetText(), "DNSName=server1");
  EXPECT_EQ(list.GetItem(1)->GetText(), "IPAddress=7f 00 00 01");
  EXPECT_EQ(list.GetItem(2)->GetText(), "URL=Server1");
  EXPECT_TRUE(list.GetItem(0)->IsEqual(list.GetItem(2)));
  EXPECT_FALSE(list.GetItem(0)->IsEqual(list.GetItem(1)));
  EXPECT_FALSE(list.GetItem(0)->IsEqual(nullptr));
  auto copy = std::make_unique<TScGeneralNames>();
  copy->Assign(&list);
  EXPECT_TRUE(list.IsEqual(copy.get()));
  TScGeneralNames firstTwo;
  firstTwo.Add(list.GetItem(0)->Clone());
  firstTwo.Add(list.GetItem(1)->Clone());
  EXPECT_EQ(firstTwo.GetText(), "DNSName=server1; IPAddress=7f 00 00 01");
  EXPECT_FALSE(list.IsEqual(&firstTwo));
}

TEST(GeneralNames, DirectoryNamesCompareAsNames) {
  TScGeneralNames names;
  DecodeAltNames("x509/custom/san_dirname.pem", names);
  ASSERT_EQ(names.GetCount(), 1);
  const TScGeneralName& dir = *names.GetItem(0);
  EXPECT_EQ(dir.GetText(), "Directory Address: CN=test; O=Org; S=Texas");
  TScDistinguishedName same;
  same.Assign(&dir.DirectoryName());
  EXPECT_TRUE(names.HasDirectoryName(&same));
  EXPECT_FALSE(names.HasDirectoryName(DecodeName(Hex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 41 42")).get()));
  EXPECT_FALSE(names.HasDirectoryName(nullptr));
  // A general name of another type matches only a name without RDNs.
  TScGeneralName dns;
  dns.NameType = "DNSName";
  dns.Value = "CN=test; O=Org; S=Texas";
  // Unless both are directory names, the texts decide, whatever the types.
  EXPECT_TRUE(dir.IsEqual(&dns));
  TScDistinguishedName empty;
  EXPECT_TRUE(dns.IsEqualDirectoryName(&empty));
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

TEST(Attributes, PKCS7AttributeAndEncoding) {
  // contentType = data, and a second attribute with two values.
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_ATTRIBUTES_DESC,
                             Hex("31 2B 30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"
                                 "30 0F 06 03 55 04 03 31 08 0C 02 41 42 13 02 43 44")));
  TScLexemInfo* set = compiler.GetRootLexem();
  ASSERT_EQ(set->GetCount(), 2);
  TScPKCS7Attributes list;
  for (int32_t i = 0; i < set->GetCount(); ++i) {
    auto attribute = std::make_unique<TScPKCS7Attribute>();
    attribute->DecodeFromLexem(*set->GetItem(i));
    list.Add(std::move(attribute));
  }
  EXPECT_EQ(list.GetDescription(), asn1_ATTRIBUTES_DESC);
  const TScPKCS7Attribute& type = *list.GetItem(0);
  EXPECT_EQ(type.OID().GetFriendlyName(), "Content Type");
  ASSERT_EQ(type.GetValueCount(), 1);
  EXPECT_EQ(type.GetValue(0)->DataType, dtObjectIdentifier);
  EXPECT_EQ(type.GetValue(0)->GetValueAsString(), "1.2.840.113549.1.7.1");
  const TScPKCS7Attribute& cn = *list.GetItem(1);
  ASSERT_EQ(cn.GetValueCount(), 2);
  EXPECT_EQ(cn.GetValue(1)->OID().GetValue(), "2.5.4.3");
  EXPECT_EQ(cn.GetValue(0)->DataType, dtUTF8String);
  EXPECT_EQ(cn.GetValue(1)->DataType, dtPrintableString);
  EXPECT_EQ(cn.GetValue(1)->Encode(), Hex("06 03 55 04 03 13 02 43 44"));
  // A copy holds copies of the values; decoding again replaces them.
  TScPKCS7Attribute copy;
  copy.Assign(&cn);
  ASSERT_EQ(copy.GetValueCount(), 2);
  EXPECT_NE(copy.GetValue(0), cn.GetValue(0));
  EXPECT_TRUE(copy.GetValue(1)->IsEqual(*cn.GetValue(1)));
  copy.DecodeFromLexem(*set->GetItem(0));
  EXPECT_EQ(copy.GetValueCount(), 1);
  EXPECT_EQ(CodeOf([&] { copy.AddValue(nullptr); }), seInvalidInputArgs);
  TScOId oid;
  EXPECT_EQ(CodeOf([&] { copy.Assign(&oid); }), seAssignError);
  // Values of other types render by their type.
  EXPECT_EQ(TScASN1Attribute("2.5.4.5", Hex("01 FF"), dtInteger).GetValueAsString(), "01FF");
  EXPECT_EQ(TScASN1Attribute("2.5.4.45", Hex("A5"), dtBit).GetValueAsString(), "A5");
  EXPECT_EQ(TScASN1Attribute("2.5.4.45", Hex("A5"), dtBit).Encode(), Hex("06 03 55 04 2D 03 02 00 A5"));
}

}  // namespace
}  // namespace zbx::secure
