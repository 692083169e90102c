// The DER reader and encoder: values, lengths, lenient and strict forms, limits, object
// identifiers (against openssl asn1parse), times and texts by type.
#include <cstdio>
#include <gtest/gtest.h>

#include <cmath>

#include "keys_test_support.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/asn1_writer.h"
#include "time_zone_guard.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using keys_test::ToHex;

TEST(DERReader, EcSignatureValue) {
  TScASN1Compiler compiler;
  // The two INTEGERs are read as R and S by name; GetAsIntegerBytes returns the content octets,
  // and a single octet 07 reads as the number 7.
  ASSERT_TRUE(compiler.Parse(asn1_EC_SIGN_DESC, Hex("30 06 02 01 05 02 01 07")));
  EXPECT_EQ(compiler.GetLexem("R")->GetAsIntegerBytes(), Hex("05"));
  EXPECT_EQ(compiler.GetLexem("S")->GetAsIntegerBytes(), Hex("07"));
  EXPECT_EQ(compiler.GetLexem("S")->GetAsInteger(), 7);
  // R is encoded as 00 80 because a lone 80 would have its high bit set and so read as negative;
  // GetAsIntegerBytes drops that sign octet and yields 80, which GetAsInteger reads as 128.
  ASSERT_TRUE(compiler.Parse(asn1_EC_SIGN_DESC, Hex("30 07 02 02 00 80 02 01 07")));
  EXPECT_EQ(compiler.GetLexem("R")->GetAsIntegerBytes(), Hex("80"));
  EXPECT_EQ(compiler.GetLexem("R")->GetAsInteger(), 128);
  // GetEncoded returns the whole element including its tag and length octets, for the root as well
  // as for a field.
  EXPECT_EQ(compiler.GetRootLexem()->GetEncoded(), Hex("30 07 02 02 00 80 02 01 07"));
  EXPECT_EQ(compiler.GetLexem("R")->GetEncoded(), Hex("02 02 00 80"));
  // Not the shape: one INTEGER only, a BOOLEAN in place of S.
  EXPECT_FALSE(compiler.Parse(asn1_EC_SIGN_DESC, Hex("30 03 02 01 05")));
  EXPECT_FALSE(compiler.Parse(asn1_EC_SIGN_DESC, Hex("30 06 02 01 05 01 01 FF")));
}

TEST(DERWriter, Integers) {
  struct Case {
    int64_t value;
    const char* der;
  };
  // Each value is written into the single INTEGER of the CRL number description; 128 needs the 00
  // sign octet, 256 needs two content octets, and the largest int64_t fills eight.
  const Case cases[] = {{0, "02 01 00"},       {128, "02 02 00 80"}, {-5, "02 01 00"},
                        {127, "02 01 7F"},     {256, "02 02 01 00"}, {0x7FFFFFFFFFFFFFFF, "02 08 7F FF FF FF FF FF FF FF"}};
  for (const Case& c : cases) {
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_CRL_NUMBER_EXTENSION_DESC);
    compiler.GetLexem("CRLNumber")->SetAsInteger(c.value);
    EXPECT_EQ(ToHex(compiler.Build()), c.der) << c.value;
  }
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EC_SIGN_DESC);
  // SetAsIntegerBytes takes unsigned magnitude bytes, so the writer adds the 00 sign octet in
  // front of 80 but not in front of 7F.
  compiler.GetLexem("R")->SetAsIntegerBytes(Hex("80"));
  compiler.GetLexem("S")->SetAsIntegerBytes(Hex("7F"));
  EXPECT_EQ(ToHex(compiler.Build()), "30 07 02 02 00 80 02 01 7F");
  // An INT set to nothing is written as 0.
  compiler.Prepare(asn1_EC_SIGN_DESC);
  compiler.GetLexem("R")->SetAsIntegerBytes(Hex("01"));
  compiler.GetLexem("S")->SetAsIntegerBytes({});
  EXPECT_EQ(ToHex(compiler.Build()), "30 06 02 01 01 02 01 00");
}

TEST(DERWriter, HeaderSizes) {
  struct Case {
    size_t length;
    size_t header;
  };
  // Short form covers lengths up to 127 (tag plus one length octet); 128 to 255 add one length
  // octet after 81, up to 65535 two after 82, and 65536 needs three, giving a five-octet header.
  for (Case c : {Case{0, 2}, Case{127, 2}, Case{128, 3}, Case{255, 3}, Case{256, 4}, Case{65535, 4}, Case{65536, 5}}) {
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_SUBJECT_KEY_ID_EXTENSION_DESC);
    compiler.GetLexem("Data")->SetAsBytes(std::vector<uint8_t>(c.length, 0xAB));
    std::vector<uint8_t> der = compiler.Build();
    EXPECT_EQ(der.size(), c.length + c.header) << c.length;
    // The static HeaderSize must agree with what Build actually wrote for the same content length.
    EXPECT_EQ(TScASN1Writer::HeaderSize(static_cast<int64_t>(c.length)), static_cast<int32_t>(c.header));
    ASSERT_TRUE(compiler.Parse(asn1_SUBJECT_KEY_ID_EXTENSION_DESC, der));
    // Parsing the built bytes back must record the same header size and recover every content
    // octet.
    EXPECT_EQ(compiler.GetLexem("Data")->LexemData.HeaderSize, static_cast<int32_t>(c.header));
    EXPECT_EQ(compiler.GetLexem("Data")->GetAsBytes().size(), c.length);
  }
}

TEST(DERWriter, FixedIdentifiersAndNullAreWrittenUnasked) {
  TScASN1Compiler compiler;
  // Only the version and the nine key integers are set; the algorithm identifier and its NULL are
  // fixed by the description and must still appear in the output.
  compiler.Prepare(asn1_RSA_PKCS8_KEY_DESC);
  compiler.GetLexem("Version")->SetAsInteger(0);
  TScLexemInfo* key = compiler.GetLexem("PrivateKey");
  for (const char* name : {"Version", "PubMod", "PubExp", "D", "P", "Q", "DP", "DQ", "U"})
    key->GetLexemByName(name)->SetAsInteger(1);
  std::vector<uint8_t> der = compiler.Build();
  // The expected bytes hold the fixed OID and 05 00 NULL that were never set, followed by the
  // OCTET STRING wrapping the key SEQUENCE with each integer as 02 01 01.
  EXPECT_EQ(ToHex(der), ToHex(Hex("30 31 02 01 00 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 1D 30 1B"
                                  "02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01 02 01 01")));
  ASSERT_TRUE(compiler.Parse(asn1_RSA_PKCS8_KEY_DESC, der));
  EXPECT_EQ(compiler.GetLexem("U")->GetAsInteger(), 1);
  // Another algorithm does not match the fixed one.
  std::vector<uint8_t> other = der;
  // Offset 17 is the last content octet of the nine-octet OID that starts at offset 9, so the edit
  // changes only its final arc.
  other[17] = 0x02;  // ...1.1.2
  EXPECT_FALSE(compiler.Parse(asn1_RSA_PKCS8_KEY_DESC, other));
  // A present CHOICE must have a chosen alternative.
  compiler.Prepare(asn1_EC_DOMAIN_PARAMS_DESC);
  // Setting the value of an alternative does not select it; Build raises until SetChoice names the
  // alternative on the CHOICE itself.
  compiler.GetLexem("Named")->SetAsOID("1.2.840.10045.3.1.7");
  EXPECT_EQ(CodeOf([&] { compiler.Build(); }), seChoiceLexemNotDefined);
  compiler.GetRootLexem()->SetChoice("Named");
  EXPECT_EQ(ToHex(compiler.Build()), "06 08 2A 86 48 CE 3D 03 01 07");
}

// One parse expectation per encoding; strict uses the same 1, 0 or raised-code convention as the
// lenient field.
struct ParseCase {
  const char* name;
  TScASN1Description description;
  const char* der;
  int lenient;  // 1 true, 0 false, else the code raised
  int strict;
};

// CodeOf returns the raised code and overwrites whatever the lambda stored, so when nothing was
// raised (-1) the parse runs a second time to learn whether it returned true or false.
int Outcome(TScASN1Description d, const std::vector<uint8_t>& der, TScDERMode mode) {
  TScASN1Compiler compiler;
  int code = CodeOf([&] { code = compiler.Parse(d, der, mode) ? 1 : 0; });
  if (code != -1) return code;
  return compiler.Parse(d, der, mode) ? 1 : 0;
}

// Short name so the table below stays readable; it marks cases where the parse raises
// seWrongDataFormat.
constexpr int W = seWrongDataFormat;

TEST(DERReader, LenientAndStrictForms) {
  const ParseCase cases[] = {
      {"DER", asn1_EC_SIGN_DESC, "30 06 02 01 05 02 01 07", 1, 1},
      {"long form where short suffices", asn1_EC_SIGN_DESC, "30 81 06 02 01 05 02 01 07", 1, W},
      {"long form with a leading zero", asn1_EC_SIGN_DESC, "30 82 00 06 02 01 05 02 01 07", 1, W},
      {"nine length octets", asn1_EC_SIGN_DESC, "30 89 00 00 00 00 00 00 00 00 06 02 01 05 02 01 07", W, W},
      {"indefinite SEQUENCE", asn1_EC_SIGN_DESC, "30 80 02 01 05 02 01 07 00 00", 1, W},
      {"indefinite without end marker", asn1_EC_SIGN_DESC, "30 80 02 01 05 02 01 07 00 01", 0, W},
      {"indefinite cut short", asn1_EC_SIGN_DESC, "30 80 02 01 05 02 01 07", 0, W},
      {"INTEGER with a superfluous 00", asn1_EC_SIGN_DESC, "30 07 02 02 00 7F 02 01 07", 1, W},
      {"INTEGER with a superfluous FF", asn1_EC_SIGN_DESC, "30 07 02 02 FF 80 02 01 07", 1, W},
      {"byte left inside the SEQUENCE", asn1_EC_SIGN_DESC, "30 07 02 01 05 02 01 07 00", 1, W},
      {"bytes after the outermost element", asn1_EC_SIGN_DESC, "30 06 02 01 05 02 01 07 FF FF", 1, 1},
      {"length past the container", asn1_EC_SIGN_DESC, "30 06 02 01 05 02 05 07", 0, 0},
      {"outer length past the data", asn1_EC_SIGN_DESC, "30 08 02 01 05 02 01 07", 0, 0},
      {"huge length", asn1_EC_SIGN_DESC, "30 88 7F FF FF FF FF FF FF FF 02 01 05", 0, 0},
      {"length octets past the data", asn1_EC_SIGN_DESC, "30 84 00 00", W, W},
      {"high tag number", asn1_EC_SIGN_DESC, "3F 81 00 00", W, W},
      {"primitive element with indefinite length", asn1_EC_SIGN_DESC, "30 80 02 80 05 00 00 02 01 07 00 00", W, W},
      {"BOOLEAN 01", asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, "30 03 01 01 01", 1, W},
      {"BOOLEAN FF", asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, "30 03 01 01 FF", 1, 1},
      {"BIT STRING with 8 unused bits", asn1_KEY_USAGE_EXTENSION_DESC, "03 02 08 80", 1, W},
      {"empty BIT STRING with unused bits", asn1_KEY_USAGE_EXTENSION_DESC, "03 01 03", 1, W},
      {"BIT STRING", asn1_KEY_USAGE_EXTENSION_DESC, "03 02 05 A0", 1, 1},
      {"OID arc starting with 80", asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, "30 05 06 03 2B 80 01", 1, W},
      {"OID ending inside an arc", asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, "30 04 06 02 2B 81", 1, W},
      {"empty SEQUENCE OF", asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, "30 00", 1, 1},
      {"PFX without its OPTIONAL MacData", asn1_PFX_DESC,
       "30 0E 02 01 03 30 09 06 01 2A A0 04 04 02 AB CD", 1, 1},
  };
  // Each encoding is tried in both modes; SCOPED_TRACE puts the case name into any failure
  // message.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> der = Hex(c.der);
    EXPECT_EQ(Outcome(c.description, der, TScDERMode::Lenient), c.lenient);
    EXPECT_EQ(Outcome(c.description, der, TScDERMode::Strict), c.strict);
  }
}

TEST(DERReader, OptionalItemsAndEncapsulation) {
  TScASN1Compiler compiler;
  // Basic constraints without a path length; with CA and a length.
  ASSERT_TRUE(compiler.Parse(asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, Hex("30 03 01 01 FF")));
  // With only the BOOLEAN present, the optional path length is left null rather than zero.
  EXPECT_TRUE(compiler.GetLexem("CA")->GetAsBoolean());
  EXPECT_TRUE(compiler.GetLexem("Len")->GetIsNull());
  // With only the INTEGER present, the element is matched to Len by its tag and CA is left null.
  ASSERT_TRUE(compiler.Parse(asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, Hex("30 03 02 01 02")));
  EXPECT_TRUE(compiler.GetLexem("CA")->GetIsNull());
  EXPECT_EQ(compiler.GetLexem("Len")->GetAsInteger(), 2);
  // The RSA key inside the BIT STRING of a subject public key info.
  const auto spki = Hex("30 1A 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 09 00 30 06 02 01 0B 02 01 03");
  // The BIT STRING content starts with its unused-bits octet 00; the remaining octets are parsed
  // as the nested RSA key SEQUENCE, whose integers are then reachable by name.
  ASSERT_TRUE(compiler.Parse(asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, spki));
  EXPECT_EQ(compiler.GetLexem("PubMod")->GetAsInteger(), 11);
  EXPECT_EQ(compiler.GetLexem("PubExp")->GetAsInteger(), 3);
  // The general-name CHOICE: the alternative is found by its tag.
  ASSERT_TRUE(compiler.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
                             Hex("30 0F 82 07 73 65 72 76 65 72 31 87 04 7F 00 00 01")));
  // Each list item holds one CHOICE; the alternative picked for it is named after its context tag,
  // so Name tells which alternative was found.
  TScLexemInfo* names = compiler.GetLexem("GeneralNames");
  ASSERT_EQ(names->GetCount(), 2);
  TScLexemInfo* first = names->GetItem(0)->GetLexem("Name");
  EXPECT_EQ(first->Name, "DNSName");
  EXPECT_EQ(first->GetAsString(), "server1");
  TScLexemInfo* second = names->GetItem(1)->GetLexem("Name");
  EXPECT_EQ(second->Name, "IPAddress");
  // An IP address alternative is returned as spaced lowercase hex rather than as text, unlike the
  // DNS name above.
  EXPECT_EQ(second->GetAsString(), "7f 00 00 01");
}

TEST(DERReader, IndefiniteSequenceInsideAny) {
  // PFX content [0] holding an indefinite SEQUENCE with an indefinite SEQUENCE in it.
  const auto der = Hex(
      "30 80 02 01 03 30 80 06 01 2A A0 80 30 80 02 01 01 30 80 04 01 AA 00 00 00 00 00 00 00 00 00 00");
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_PFX_DESC, der, TScDERMode::Lenient));
  // Content is the ANY behind the [0] tag; three indefinite containers enclose it, so
  // end-of-contents pairs close in order at the tail of the data.
  TScLexemInfo* content = compiler.GetLexem("Content");
  // [0] 80 + SEQ 80 ... : the ANY covers up to and including its end-of-contents octets.
  EXPECT_EQ(content->GetDataType(), dtSequence);
  // Offset 10 is where [0] A0 80 begins; the 18 octets from there run through the inner SEQUENCEs
  // and end with the two 00 octets that close [0].
  EXPECT_EQ(content->LexemData.Offset, 10);
  EXPECT_EQ(content->LexemData.HeaderSize, 2);
  EXPECT_EQ(content->LexemData.HeaderSize + content->LexemData.Size, 18);
  // The root must cover every octet, including its own closing 00 00.
  EXPECT_EQ(compiler.GetRootLexem()->LexemData.HeaderSize + compiler.GetRootLexem()->LexemData.Size,
            static_cast<int64_t>(der.size()));
  // The same with a non-zero end-of-contents marker fails.
  auto bad = der;
  // Six from the end is the first octet of the pair that closes [0]; a non-zero octet there is no
  // end-of-contents marker.
  bad[bad.size() - 6] = 0x01;
  EXPECT_FALSE(compiler.Parse(asn1_PFX_DESC, bad, TScDERMode::Lenient));
}

// An indefinite SET OF or SEQUENCE OF with no room left for its end-of-contents octets: the
// lenient parse fails, and what it read so far (a failed parse keeps it) places no node past the
// data, in the list or in a field around it.
TEST(DERReader, UnendedIndefiniteListStaysInsideTheData) {
  struct Case {
    const char* name;
    TScASN1Description description;
    const char* der;
  };
  const Case cases[] = {
      {"SET OF with one byte of content", asn1_RDN_FORMAT, "31 80 01"},
      {"SET OF with no content", asn1_RDN_FORMAT, "31 80"},
      {"SET OF attributes with one byte", asn1_ATTRIBUTES_DESC, "31 80 01"},
      {"SEQUENCE OF names with no content", asn1_DISTINGUISHED_NAME_FORMAT, "30 80"},
      {"SEQUENCE OF key purposes with no content", asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, "30 80"},
  };
  // For each case the parse must fail, and then every node it left behind is checked against the
  // size of the input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> der = Hex(c.der);
    TScASN1Compiler compiler;
    bool parsed = true;
    const int code = CodeOf([&] { parsed = compiler.Parse(c.description, der, TScDERMode::Lenient); });
    // Either outcome counts as failure: seWrongDataFormat raised, or false returned with nothing
    // raised.
    EXPECT_TRUE(code == seWrongDataFormat || (code == -1 && !parsed)) << code;
    // Nodes are walked with an explicit stack starting at the root, so no recursion is needed for
    // the tree.
    std::vector<TScLexemInfo*> nodes = {compiler.Root()};
    size_t placed = 0;
    while (!nodes.empty()) {
      TScLexemInfo& n = *nodes.back();
      nodes.pop_back();
      // Null nodes were never placed and the root has no position of its own, so only placed
      // non-root nodes are counted and bounded.
      if (!n.GetIsNull() && n.LexemClass() != TScLexemClass::Root) {
        ++placed;
        EXPECT_GE(n.LexemData.Offset, 0) << n.Name;
        EXPECT_GE(n.LexemData.Size, 0) << n.Name;
        EXPECT_LE(n.LexemData.Offset + n.LexemData.HeaderSize + n.LexemData.Size, static_cast<int64_t>(der.size()))
            << n.Name;
      }
      // The check relies on the ordering of TScLexemClass: classes below Complex have no children,
      // and classes from Array up also hold parsed elements.
      if (n.LexemClass() < TScLexemClass::Complex) continue;
      auto& complex = static_cast<TScComplexLexemInfo&>(n);
      for (auto& item : complex.Items) nodes.push_back(item.get());
      if (n.LexemClass() >= TScLexemClass::Array) {
        auto& array = static_cast<TScArrayLexemInfo&>(n);
        // Elements may be unset on a list that read nothing, so it is tested before being walked.
        if (array.Elements)
          for (auto& element : *array.Elements) nodes.push_back(element.get());
      }
    }
    // At least the list must have been placed, otherwise the bounds checks above would have
    // checked nothing.
    EXPECT_GT(placed, 0u);  // the list itself was placed
  }
}

TEST(DERReader, DeepNestingIsRefused) {
  // 100,000 nested indefinite SEQUENCEs inside ANY: refused at the depth limit, no deep recursion.
  std::vector<uint8_t> der = Hex("30 80 02 01 03 30 80 06 01 2A A0 80");
  // Three indefinite containers are open before the loop, so the tail needs 100,000 plus 3
  // end-of-contents pairs to close them all.
  for (int i = 0; i < 100000; ++i) {
    der.push_back(0x30);
    der.push_back(0x80);
  }
  for (int i = 0; i < 100003; ++i) {
    der.push_back(0);
    der.push_back(0);
  }
  TScASN1Compiler compiler;
  // Only seWrongDataFormat is accepted, so a refusal must come from the depth check and not from
  // running out of data.
  EXPECT_EQ(CodeOf([&] { compiler.Parse(asn1_PFX_DESC, der, TScDERMode::Lenient); }), seWrongDataFormat);
  // Definite nesting inside ANY is not descended, so it parses; nesting within the limit does too.
  std::vector<uint8_t> shallow = Hex("30 80 02 01 03 30 80 06 01 2A A0 80");
  // The same shape with 40 nested levels, again closed by 40 plus 3 pairs, must parse in lenient
  // mode.
  for (int i = 0; i < 40; ++i) shallow.insert(shallow.end(), {0x30, 0x80});
  for (int i = 0; i < 43; ++i) shallow.insert(shallow.end(), {0, 0});
  EXPECT_TRUE(compiler.Parse(asn1_PFX_DESC, shallow, TScDERMode::Lenient));
}

TEST(ObjectIdentifiers, BothWaysAgainstOpenssl) {
  const char* oids[] = {"1.2.840.113549.1.1.1", "2.5.29.19", "1.3.6.1.4.1.128.16384", "2.999.3", "0.39.5",
                        "1.2.4294967295", "2.5.4.3", "1.3.6.1.4.1.11129.2.4.2"};
  for (const char* oid : oids) {
    SCOPED_TRACE(oid);
    int status = 0;
    // openssl writes the DER of an OID built from the text, and od turns it into hex octets that
    // Hex reads back.
    const std::string der = keys_test::RunCommand(
        std::string("openssl asn1parse -genstr OID:") + oid + " -noout -out /dev/stdout 2>/dev/null | od -An -tx1", &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> expected = Hex(der);
    ASSERT_GE(expected.size(), 3u);
    // The first two octets are the tag and a short-form length; only the content is compared with
    // WriteOID and fed to ReadOID.
    const std::vector<uint8_t> content(expected.begin() + 2, expected.end());
    EXPECT_EQ(TScASN1Writer::WriteOID(oid), content);
    EXPECT_EQ(TScASN1Reader::ReadOID(content), oid);
  }
  // The first two arcs share one octet, 40 times the first plus the second: 1.2 gives 42, written
  // 2A; 840 is 6 times 128 plus 72, written 86 48.
  EXPECT_EQ(ToHex(TScASN1Writer::WriteOID("1.2.840.113549.1.1.1")), "2A 86 48 86 F7 0D 01 01 01");
  EXPECT_EQ(ToHex(TScASN1Writer::WriteOID("1.2.128")), "2A 81 00");
  EXPECT_EQ(ToHex(TScASN1Writer::WriteOID("1.2.16384")), "2A 81 80 00");
  // 2.999 gives 80 plus 999, which is 1079, or 8 times 128 plus 55, so it takes two octets, 88 37.
  EXPECT_EQ(ToHex(TScASN1Writer::WriteOID("2.999.3")), "88 37 03");
  EXPECT_EQ(TScASN1Reader::ReadOID(Hex("88 37 03")), "2.999.3");
  // An empty text writes a single 00 octet, while empty content reads as an empty text; the two
  // are not inverses here.
  EXPECT_EQ(ToHex(TScASN1Writer::WriteOID("")), "00");
  EXPECT_EQ(TScASN1Reader::ReadOID({}), "");
  // 2.5.29.(2^32 + 19) would read as 2.5.29.19 if the arc wrapped.
  EXPECT_EQ(CodeOf([] { TScASN1Reader::ReadOID(Hex("55 1D 90 80 80 80 13")); }), seWrongDataFormat);
  // An arc whose last octet still has its high bit set ends inside the arc and is refused.
  EXPECT_EQ(CodeOf([] { TScASN1Reader::ReadOID(Hex("55 1D 90")); }), seWrongDataFormat);
  // Starting from two arcs and adding 31 gives 33; cutting the last two characters leaves 32,
  // which writes without raising.
  std::string arcs33 = "1.2";
  for (int i = 0; i < 31; ++i) arcs33 += ".1";
  EXPECT_EQ(CodeOf([&] { TScASN1Writer::WriteOID(arcs33.substr(0, arcs33.size() - 2)); }), -1);
  // Refused texts include an arc of 2^32, non-digits, a single arc, a first arc above 2, a second
  // arc of 40 or more under 0 or 1, empty arcs and leading spaces or signs.
  const char* bad[] = {"1.2.4294967296", "1.a", "1", "3.1", "1.40", "0.40.1", "1..2", "1.2.", " 1.2", "-1.2"};
  for (const char* text : bad) EXPECT_EQ(CodeOf([&] { TScASN1Writer::WriteOID(text); }), seCannotConvert) << text;
  EXPECT_EQ(CodeOf([&] { TScASN1Writer::WriteOID(arcs33); }), seCannotConvert);
  // Reading keeps the same bound, so that whatever reads can be written again.
  const std::vector<uint8_t> content32 = TScASN1Writer::WriteOID(arcs33.substr(0, arcs33.size() - 2));
  EXPECT_EQ(TScASN1Reader::ReadOID(content32), arcs33.substr(0, arcs33.size() - 2));
  std::vector<uint8_t> content33 = content32;
  // One more octet 01 adds a 33rd arc, which the reader refuses just as the writer does.
  content33.push_back(1);
  EXPECT_EQ(CodeOf([&] { TScASN1Reader::ReadOID(content33); }), seWrongDataFormat);
}

// Day count of a UTC instant.
double Days(int y, int m, int d, int hh, int mm, int ss) {
  // Converts a civil date to a day number counted from 1970-01-01 using 400-year eras of 146097
  // days.
  auto days = [](int64_t yy, int64_t mo, int64_t dd) {
    // Counting the year from March puts February, and so any leap day, at the end of the year.
    yy -= mo <= 2;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400, yoe = yy - era * 400;
    // Day of the year counted from March 1: March gives (153 times 0 plus 2) / 5, which is 0, and
    // January, as month 10 of the shifted year, gives 1532 / 5, which is 306.
    const int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  };
  // Adding 25569 moves the count to the epoch the reader's day counts use, and the time of day is
  // added as a fraction of 86400 seconds.
  return static_cast<double>(days(y, m, d) + 25569) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

TEST(DERTimes, UtcAndGeneralizedTime) {
  TimeZoneGuard zone;
  // ReadDateTime returns local time, so the zone is set to UTC to make its results equal the UTC
  // day counts.
  zone.Set("UTC");
  auto utc = [](const char* text) {
    const std::string s(text);
    return TScASN1Reader::ReadDateTime(std::vector<uint8_t>(s.begin(), s.end()), dtUTCTime);
  };
  auto gen = [](const char* text) {
    const std::string s(text);
    return TScASN1Reader::ReadDateTime(std::vector<uint8_t>(s.begin(), s.end()), dtGeneralizedTime);
  };
  // A two-digit year of 49 reads as 2049 and 50 as 1950, so the century flips between these two
  // values.
  EXPECT_DOUBLE_EQ(utc("491231235959Z"), Days(2049, 12, 31, 23, 59, 59));
  EXPECT_DOUBLE_EQ(utc("500101000000Z"), Days(1950, 1, 1, 0, 0, 0));
  EXPECT_DOUBLE_EQ(gen("20240229120000Z"), Days(2024, 2, 29, 12, 0, 0));
  struct Bad {
    const char* text;
    bool general;
    int code;
  };
  // Refused texts: missing seconds, missing Z, a trailing 0 in place of Z (a format error), month
  // 13, February 30, hour 24, minute 60, a non-digit, February 29 in a non-leap year, and a
  // 13-character text read as GeneralizedTime.
  const Bad bad[] = {
      {"4912312359Z", false, seCannotConvert},     {"491231235959", false, seCannotConvert},
      {"4912312359590", false, seWrongDataFormat}, {"491331235959Z", false, seCannotConvert},
      {"490230120000Z", false, seCannotConvert},   {"491231245959Z", false, seCannotConvert},
      {"491231236059Z", false, seCannotConvert},   {"4912312359x9Z", false, seCannotConvert},
      {"20230229120000Z", true, seCannotConvert},  {"491231235959Z", true, seCannotConvert},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(CodeOf([&] { b.general ? gen(b.text) : utc(b.text); }), b.code) << b.text;
  // An 11-character UTCTIME parses; reading it as a date raises.
  TScASN1Compiler compiler;
  // The 0B length gives an 11-octet UTCTIME, which the structural parse accepts; only the
  // conversion to a date checks the text.
  ASSERT_TRUE(compiler.Parse(asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, Hex("17 0B 34 39 31 32 33 31 32 33 35 39 5A")));
  EXPECT_EQ(CodeOf([&] { compiler.GetLexem("InvalidityDate")->GetAsDateTime(); }), seCannotConvert);
}

// The chain check compares the current time with certificate times: a time read for a second and
// that second converted directly must be the same double (a plain seconds / 86400 differs in the
// last bit for about one second in eight).
TEST(DERTimes, CurrentSecondEqualsTheSameSecondRead) {
  const int64_t dayStart = 1797120000;  // 2026-12-13 00:00:00 UTC
  int mismatches = 0;
  // Every second of one day is read as text and compared with the direct conversion; the
  // comparison is exact, not within a tolerance.
  for (int64_t s = dayStart; s < dayStart + 86400; ++s) {
    const int64_t rest = s % 86400;
    char text[16];
    // Builds the 13-character UTCTIME text YYMMDDHHMMSSZ for the second s of that day.
    std::snprintf(text, sizeof text, "261213%02d%02d%02dZ", int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    const std::vector<uint8_t> content(text, text + 13);
    mismatches += TScASN1Reader::ReadDateTimeUTC(content, dtUTCTime) != TScASN1Reader::UnixSecondsToDayCount(s);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DERTimes, LocalTimeByTheRulesOfItsDate) {
  TimeZoneGuard zone;
  const std::string winter = "20240115120000Z", summer = "20240715120000Z";
  const std::vector<uint8_t> w(winter.begin(), winter.end()), s(summer.begin(), summer.end());
  zone.Set("UTC");
  EXPECT_DOUBLE_EQ(TScASN1Reader::ReadDateTime(w, dtGeneralizedTime), Days(2024, 1, 15, 12, 0, 0));
  EXPECT_DOUBLE_EQ(TScASN1Reader::ReadDateTime(s, dtGeneralizedTime), Days(2024, 7, 15, 12, 0, 0));
  // Berlin is one hour ahead of UTC in January and two in July, so the local reading follows the
  // daylight-saving rule of each date.
  zone.Set("Europe/Berlin");
  EXPECT_DOUBLE_EQ(TScASN1Reader::ReadDateTime(w, dtGeneralizedTime), Days(2024, 1, 15, 13, 0, 0));
  EXPECT_DOUBLE_EQ(TScASN1Reader::ReadDateTime(s, dtGeneralizedTime), Days(2024, 7, 15, 14, 0, 0));
  // ReadDateTimeUTC ignores the zone and returns the UTC day count.
  EXPECT_DOUBLE_EQ(TScASN1Reader::ReadDateTimeUTC(s, dtGeneralizedTime), Days(2024, 7, 15, 12, 0, 0));
  // The text leaves out a midnight time.
  zone.Set("UTC");
  const std::string midnight = "240715000000Z", noon = "240715123456Z";
  // A time of exactly 00:00:00 is rendered as the date only; any other time adds the clock part.
  EXPECT_EQ(TScASN1Reader::ReadAsString(std::vector<uint8_t>(midnight.begin(), midnight.end()), dtUTCTime),
            "2024-07-15");
  EXPECT_EQ(TScASN1Reader::ReadAsString(std::vector<uint8_t>(noon.begin(), noon.end()), dtUTCTime),
            "2024-07-15 12:34:56");
}

TEST(DERReader, TextByType) {
  struct Case {
    TScASN1DataType type;
    const char* content;
    const char* text;
  };
  // Octet strings and structured types render as spaced lowercase hex, integers as uppercase hex
  // without spaces, and a BIT STRING drops its leading unused-bits octet; BMP and Universal
  // strings are converted from two- and four-octet code units to UTF-8, while Teletex octets pass
  // through unchanged.
  const Case cases[] = {
      {dtOctetString, "DE AD 0F", "de ad 0f"},
      {dtSequence, "02 01 05", "02 01 05"},
      {dtAny, "0A", "0a"},
      {dtInteger, "00 AB 0c", "00AB0C"},
      {dtEnumerated, "01", "01"},
      {dtBit, "03 A0 0F", "A00F"},
      {dtBit, "00", ""},
      {dtBoolean, "FF", "True"},
      {dtBoolean, "00", "False"},
      {dtNull, "", ""},
      {dtObjectIdentifier, "55 04 03", "2.5.4.3"},
      {dtUTF8String, "C3 A9 41", "\xC3\xA9" "A"},
      {dtBMPString, "00 E9 00 41", "\xC3\xA9" "A"},
      {dtUniversalString, "00 00 00 E9 00 01 F6 00", "\xC3\xA9\xF0\x9F\x98\x80"},
      {dtPrintableString, "41 42", "AB"},
      {dtTeletexString, "E9 41", "\xE9" "A"},
      {dtIA5String, "61 40 62", "a@b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TScASN1Reader::ReadAsString(Hex(c.content), c.type), c.text) << c.content;
  EXPECT_EQ(TScASN1Reader::ReadBytes(Hex("03 A0 0F"), dtBit), Hex("A0 0F"));
  EXPECT_EQ(TScASN1Reader::ReadBytes(Hex("03"), dtBit), Hex(""));
  // A lone FF reads as 255, so the integer is taken as unsigned rather than as two's complement.
  EXPECT_EQ(TScASN1Reader::ReadInteger(Hex("FF")), 255);
  // Nine content octets do not fit in 64 bits and raise rather than being truncated.
  EXPECT_EQ(CodeOf([] { TScASN1Reader::ReadInteger(Hex("01 02 03 04 05 06 07 08 09")); }), seCannotConvert);
}

TEST(DERReader, AccessorsCheckTheType) {
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_EC_SIGN_DESC, Hex("30 06 02 01 05 02 01 07")));
  TScLexemInfo* r = compiler.GetLexem("R");
  // Each typed accessor checks the element's ASN.1 type and raises seCannotConvert on a mismatch,
  // including GetAsInteger on the SEQUENCE root.
  EXPECT_EQ(CodeOf([&] { r->GetAsOID(); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { r->GetAsBoolean(); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { r->GetAsDateTime(); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { compiler.GetRootLexem()->GetAsInteger(); }), seCannotConvert);
  // GetAsString works for every type: the INTEGER gives its hex content and the SEQUENCE gives its
  // content octets as spaced hex.
  EXPECT_EQ(r->GetAsString(), "05");
  EXPECT_EQ(compiler.GetRootLexem()->GetAsString(), "02 01 05 02 01 07");
}

}  // namespace
}  // namespace zbx::secure
