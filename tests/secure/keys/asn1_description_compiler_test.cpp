// The description language compiler: the built-in texts, tags, simple choices, rejected texts
// and the node operations.
#include <gtest/gtest.h>

#include "error_message.h"
#include "keys_test_support.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_description_compiler.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;

// Each built-in description from 0 to kASN1DescriptionCount - 1 is prepared by its own fresh
// compiler, and the trace names the failing description; a text that prepares must also yield a
// root with at least one item.
TEST(ASN1DescriptionCompiler, EveryBuiltInTextCompiles) {
  for (int d = 0; d < kASN1DescriptionCount; ++d) {
    auto description = static_cast<TScASN1Description>(d);
    SCOPED_TRACE(std::string(ASN1DescriptionName(description)));
    TScASN1Compiler compiler;
    EXPECT_NO_THROW(compiler.Prepare(description));
    ASSERT_NE(compiler.Root(), nullptr);
    EXPECT_FALSE(compiler.Root()->Items.empty());
  }
}

TEST(ASN1DescriptionCompiler, EcSignatureTree) {
  // Compile turns the text straight into a tree without a TScASN1Compiler, and its root wraps the
  // single top-level SEQ as its only item.
  auto root = TScASN1DescriptionCompiler::Compile(R"(SEQ {"R" INT, "S" INT})");
  ASSERT_EQ(root->Items.size(), 1u);
  auto& seq = static_cast<TScComplexLexemInfo&>(*root->Items[0]);
  EXPECT_EQ(seq.GetDataType(), dtSequence);
  ASSERT_EQ(seq.Items.size(), 2u);
  EXPECT_EQ(seq.Items[0]->Name, "R");
  EXPECT_EQ(seq.Items[1]->Name, "S");
  // Freshly compiled nodes carry no value yet, so the sequence and both integers report null.
  EXPECT_TRUE(seq.GetIsNull() && seq.Items[0]->GetIsNull() && seq.Items[1]->GetIsNull());
}

TEST(ASN1DescriptionCompiler, Tags) {
  struct Case {
    const char* text;
    uint8_t tag;
    TScLexemClass cls;
  };
  // Expected tag bytes: a bare [n] gives the constructed context tag 0xA0 | n, [n] IMPLICIT on a
  // primitive type gives 0x80 | n (so [30] IMPLICIT OCTSTR gives 0x80 + 30 = 0x9E), an IMPLICIT
  // SET keeps 0xA0 because a SET stays constructed, an untagged OID keeps its universal 0x06, and
  // an untagged ANY reports 0xFF.
  const Case cases[] = {
      {R"("Version" OPTIONAL [0] INT)", 0xA0, TScLexemClass::Plain},
      {R"("IssuerUniqueID" OPTIONAL [1] IMPLICIT BIT)", 0x81, TScLexemClass::Complex},
      {R"("SignedAttrs" OPTIONAL [0] IMPLICIT SET[] {SEQ {"Type" OID}})", 0xA0, TScLexemClass::Array},
      {R"("Rfc822Name" [1] IMPLICIT IA5STR)", 0x81, TScLexemClass::Plain},
      {R"("DirectoryName" [4] SEQ[] {"Attrs" SET[] {"Attr" SEQ {"AttrType" OID, "AttrValue" ANY}}})", 0xA4,
       TScLexemClass::Array},
      {R"("X" ANY)", 0xFF, TScLexemClass::Complex},
      {R"("X" [0] ANY)", 0xA0, TScLexemClass::Complex},
      {R"("X" OID)", 0x06, TScLexemClass::Oid},
      {R"("X" [30] IMPLICIT OCTSTR)", 0x9E, TScLexemClass::Complex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every text holds exactly one top-level item, so Items[0] is the item under test.
    auto root = TScASN1DescriptionCompiler::Compile(c.text);
    ASSERT_EQ(root->Items.size(), 1u);
    EXPECT_EQ(root->Items[0]->Tag, c.tag);
    EXPECT_EQ(root->Items[0]->LexemClass(), c.cls);
  }
}

TEST(ASN1DescriptionCompiler, SimpleChoiceAndRealChoice) {
  // A CHOICE of four unnamed string types collapses into a single Plain node of type
  // dtSimpleChoice, with one AllowedTypes bit per alternative.
  auto root = TScASN1DescriptionCompiler::Compile(R"("T" CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR})");
  ASSERT_EQ(root->Items.size(), 1u);
  const TScLexemInfo& simple = *root->Items[0];
  EXPECT_EQ(simple.LexemClass(), TScLexemClass::Plain);
  EXPECT_EQ(simple.GetDataType(), dtSimpleChoice);
  EXPECT_EQ(simple.Name, "T");
  EXPECT_EQ(simple.AllowedTypes, DataTypeBit(dtIA5String) | DataTypeBit(dtVisibleString) | DataTypeBit(dtBMPString) |
                                     DataTypeBit(dtUTF8String));
  // The characteristic-two basis parameters (NULL, INT, SEQ, ANY) stay a CHOICE.
  TScASN1Compiler compiler;
  // The root of this description is itself a CHOICE.
  compiler.Prepare(asn1_EC_DOMAIN_PARAMS_DESC);
  EXPECT_EQ(compiler.GetRootLexem()->GetDataType(), dtChoice);
  // GetLexem finds CharacteristicTwo anywhere in the tree, and GetLexemByName then looks for
  // Params directly below it.
  TScLexemInfo* basis = compiler.GetLexem("CharacteristicTwo")->GetLexemByName("Params");
  EXPECT_EQ(basis->GetDataType(), dtChoice);
  EXPECT_EQ(static_cast<TScComplexLexemInfo*>(basis)->Items.size(), 4u);
  // An IMPLICIT alternative keeps the CHOICE.
  auto tagged = TScASN1DescriptionCompiler::Compile(R"(CHOICE {"A" [1] IMPLICIT IA5STR, "B" INT})");
  // With no outer SEQ in the text, Items[0] is the CHOICE itself.
  EXPECT_EQ(tagged->Items[0]->GetDataType(), dtChoice);
}

TEST(ASN1DescriptionCompiler, SeparatorBeforeClosingBraceAndNoSeparatorAfterIt) {
  // A comma just before the closing brace is accepted and adds no item, so the body holds two
  // items.
  auto root = TScASN1DescriptionCompiler::Compile(R"(SEQ {"A" OCTSTR,"Seed" OPTIONAL BIT,})");
  EXPECT_EQ(static_cast<TScComplexLexemInfo&>(*root->Items[0]).Items.size(), 2u);
  // No comma is needed after a closing brace: "}BIT" starts the second item, a BIT with its own
  // body.
  auto joined = TScASN1DescriptionCompiler::Compile(R"(SEQ {SEQ {"P" INT}BIT {"Y" INT}})");
  ASSERT_EQ(static_cast<TScComplexLexemInfo&>(*joined->Items[0]).Items.size(), 2u);
  EXPECT_EQ(static_cast<TScComplexLexemInfo&>(*joined->Items[0]).Items[1]->GetDataType(), dtBit);
}

TEST(ASN1DescriptionCompiler, FixedOidClearsNullUpwards) {
  // Fixing an OID value with OID(...) makes that node non-null, and the non-null state carries up
  // through every enclosing node to the root, while the sibling K stays null.
  auto root = TScASN1DescriptionCompiler::Compile(R"(SEQ {SEQ {"Algorithm" OID(1.2.840.10045.2.1)}, "K" INT})");
  auto& outer = static_cast<TScComplexLexemInfo&>(*root->Items[0]);
  auto& inner = static_cast<TScComplexLexemInfo&>(*outer.Items[0]);
  auto& oid = static_cast<TScOidLexemInfo&>(*inner.Items[0]);
  EXPECT_EQ(oid.FixedValue, "1.2.840.10045.2.1");
  EXPECT_FALSE(oid.GetIsNull());
  EXPECT_FALSE(inner.GetIsNull());
  EXPECT_FALSE(outer.GetIsNull());
  EXPECT_FALSE(root->GetIsNull());
  EXPECT_TRUE(outer.Items[1]->GetIsNull());
}

// Each text breaks one rule, named in its note, and Compile must raise seWrongDataFormat for it;
// "tag number 31" fails while [30] in the Tags cases is accepted, so 30 is the highest tag number
// allowed.
TEST(ASN1DescriptionCompiler, RejectedTexts) {
  const char* texts[] = {
      R"("A" IMPLICIT INT)",                 // IMPLICIT without a tag number
      R"("A" [0] IMPLICIT CHOICE {INT, BOOL})",  // IMPLICIT CHOICE
      R"("A" [0] IMPLICIT ANY)",             // IMPLICIT ANY
      R"("A" SEQ)",                          // SEQ without a body
      R"("A" SET, "B" INT)",                 // SET without a body
      R"("A" CHOICE)",                       // CHOICE without a body
      R"("A" INTEGER)",                      // unknown keyword
      R"("A" seq {INT})",                    // lower-case keyword
      R"("A" SEQ {INT)",                     // unmatched brace
      R"(SEQ {INT}} INT)",                   // stray closing brace
      R"("A INT)",                           // missing quote
      R"("A" [0 INT)",                       // missing ]
      R"("A" [x] INT)",                      // tag number not a number
      R"("A" [31] INT)",                     // tag number 31
      R"("A" SEQ[ {INT})",                   // [ not followed by ]
      R"("A" OID(1.2.3)",                    // OID( without )
      R"("A" SEQ {})",                       // empty body
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CodeOf([&] { TScASN1DescriptionCompiler::Compile(text); }), seWrongDataFormat);
  }
}

TEST(ASN1DescriptionCompiler, GetLexemAndChoice) {
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_CERTIFICATE_DESC);
  // The lookup ignores case: "serialnumber" finds the item named "SerialNumber", which sits under
  // TBSCertificate.
  TScLexemInfo* serial = compiler.GetLexem("serialnumber");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->Name, "SerialNumber");
  EXPECT_EQ(serial->Parent->Name, "TBSCertificate");
  // An unknown name raises seLexemNotFound, and its message quotes the name as it was given.
  EXPECT_EQ(CodeOf([&] { compiler.GetLexem("NoSuchItem"); }), seLexemNotFound);
  EXPECT_EQ(MessageOf([&] { compiler.GetLexem("NoSuchItem"); }), "Lexem 'NoSuchItem' not found");

  // Prepare on the same compiler replaces the earlier tree.
  compiler.Prepare(asn1_EC_DOMAIN_PARAMS_DESC);
  TScLexemInfo* choice = compiler.GetRootLexem();
  // An empty name matches the first unnamed item, here the root CHOICE.
  EXPECT_EQ(compiler.GetLexem(""), choice);  // the first unnamed item
  // SetChoice also matches the alternative's name without regard to case.
  choice->SetChoice("specified");
  TScLexemInfo* chosen = choice->GetChosen();
  EXPECT_EQ(chosen->Name, "Specified");
  // An unknown alternative raises seInvalidInputArgs, and so does SetChoice on a node that is not
  // a CHOICE.
  EXPECT_EQ(CodeOf([&] { choice->SetChoice("Nothing"); }), seInvalidInputArgs);
  EXPECT_EQ(CodeOf([&] { chosen->SetChoice("Named"); }), seInvalidInputArgs);

  // A named CHOICE looked up by name yields its alternative.
  compiler.Prepare(asn1_EC_PRIVATE_KEY_DESC);
  TScLexemInfo* params = compiler.GetLexem("Params");
  EXPECT_EQ(params->GetDataType(), dtChoice);
  params->SetChoice("Named");
  // Once a choice is set, looking the CHOICE up by its name yields the chosen alternative, so both
  // the name and the type become those of "Named".
  EXPECT_EQ(compiler.GetLexem("Params")->Name, "Named");
  EXPECT_EQ(compiler.GetLexem("Params")->GetDataType(), dtObjectIdentifier);
}

TEST(ASN1DescriptionCompiler, SetCount) {
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC);
  TScLexemInfo* usage = compiler.GetLexem("Usage");
  // SetCount grows or shrinks the array, and GetCount reports the new size.
  usage->SetCount(3);
  EXPECT_EQ(usage->GetCount(), 3);
  usage->SetCount(1);
  EXPECT_EQ(usage->GetCount(), 1);
  // Each element of Usage is itself an Array-class lexem.
  EXPECT_EQ(usage->GetItem(0)->LexemClass(), TScLexemClass::Array);
  EXPECT_EQ(MessageOf([&] { usage->GetItem(1); }), "List index out of bounds (1)");
  // At count 0 the element storage is freed (Elements is null), and GetItem(0) raises
  // seInvalidInputArgs.
  usage->SetCount(0);
  EXPECT_EQ(usage->GetCount(), 0);
  EXPECT_EQ(static_cast<TScArrayLexemInfo*>(usage)->Elements, nullptr);
  EXPECT_EQ(CodeOf([&] { usage->GetItem(0); }), seInvalidInputArgs);

  compiler.Prepare(asn1_CRL_NUMBER_EXTENSION_DESC);
  // SetCount on a node that is not an array raises seCannotConvert, and SetDataType on a node
  // whose type the description already fixes raises seDataTypeIsSet.
  EXPECT_EQ(CodeOf([&] { compiler.GetLexem("CRLNumber")->SetCount(1); }), seCannotConvert);
  EXPECT_EQ(CodeOf([&] { compiler.GetLexem("CRLNumber")->SetDataType(dtOctetString); }), seDataTypeIsSet);
}

}  // namespace
}  // namespace zbx::secure
