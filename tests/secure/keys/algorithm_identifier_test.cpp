// Object identifiers and algorithm identifiers: friendly names, change callbacks, read-only
// objects, and identifiers read from DER.
#include <gtest/gtest.h>

#include "keys_test_support.h"
#include "secure/keys/algorithm_identifier.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

// One TScOId is checked for friendly-name lookup, change callbacks, read-only refusal, assignment,
// cloning and list membership; CodeOf is compared against se... error codes throughout.
TEST(ObjectIdentifier, FriendlyNamesAndCallbacks) {
  TScOId cn("2.5.4.3");
  EXPECT_EQ(cn.FriendlyName(), "CN");
  EXPECT_EQ(cn.GetFriendlyName(), "CN");
  // An OID with no friendly name gives an empty FriendlyName, while GetFriendlyName falls back to
  // the dotted value.
  TScOId unnamed("1.3.6.1.4.1.11129.2.4.2");
  EXPECT_EQ(unnamed.FriendlyName(), "");
  EXPECT_EQ(unnamed.GetFriendlyName(), "1.3.6.1.4.1.11129.2.4.2");

  int changing = 0, changed = 0;
  cn.OnChanging = [&](TScOId& sender) {
    ++changing;
    EXPECT_EQ(sender.GetValue(), "2.5.4.3");
  };
  cn.OnChange = [&](TScOId&) { ++changed; };
  // Setting the value it already holds fires neither callback, so both counters stay zero.
  cn.SetValue("2.5.4.3");
  EXPECT_EQ(changing + changed, 0);
  cn.SetValue("");
  EXPECT_EQ(cn.FriendlyName(), "");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);

  // Assignment copies value and name, not the flag or the callbacks; read-only refuses.
  TScOId target;
  target.SetReadOnly(true);
  TScOId source("1.2.840.113549.1.1.1");
  // While read-only, both Assign and SetValue are refused and the value stays empty.
  EXPECT_EQ(CodeOf([&] { target.Assign(&source); }), seChangingReadOnlyObject);
  EXPECT_EQ(CodeOf([&] { target.SetValue("1.2"); }), seChangingReadOnlyObject);
  EXPECT_EQ(target.GetValue(), "");
  target.SetReadOnly(false);
  target.Assign(&source);
  EXPECT_EQ(target.GetValue(), "1.2.840.113549.1.1.1");
  EXPECT_EQ(target.FriendlyName(), "RSA");
  TScASN1AlgorithmIdentifier other;
  // Assign takes only a TScOId source; an algorithm identifier or null gives seAssignError.
  EXPECT_EQ(CodeOf([&] { target.Assign(&other); }), seAssignError);
  EXPECT_EQ(CodeOf([&] { target.Assign(nullptr); }), seAssignError);
  // Clone returns a base-class pointer, so the cast is needed to read the dotted value.
  auto clone = source.Clone();
  EXPECT_EQ(static_cast<TScOId*>(clone.get())->GetValue(), source.GetValue());

  TScOIds list;
  list.Add(source.Clone());
  EXPECT_EQ(list.GetItem(0)->FriendlyName(), "RSA");
  // The list refuses an item of another class with seInvalidObjectClass.
  EXPECT_EQ(CodeOf([&] { list.Add(other.Clone()); }), seInvalidObjectClass);
}

TEST(AlgorithmIdentifier, DecodeFromLexem) {
  struct Case {
    const char* der;
    const char* algorithm;
    const char* parameters;
  };
  const Case cases[] = {
      {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00", "1.2.840.113549.1.1.11", "05 00"},
      {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B", "1.2.840.113549.1.1.11", ""},
      {"30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07", "1.2.840.10045.2.1",
       "06 08 2A 86 48 CE 3D 03 01 07"},
  };
  for (const Case& c : cases) {
    TScASN1Compiler compiler;
    // The cases hold only the AlgorithmIdentifier SEQUENCE, so the lambda wraps it as an outer
    // SEQUENCE of that identifier and an empty OCTET STRING (04 00) to fit the PKCS#8
    // encrypted-key description; for the first case the inner 15 bytes plus 2 give the length byte
    // 0x11. Only a single short-form length byte is written, so the inner bytes must stay below
    // 126.
    ASSERT_TRUE(compiler.Parse(asn1_PRIVATE_KEY_PKCS8ENC_DESC,
                               [&] {
                                 auto inner = Hex(c.der);
                                 std::vector<uint8_t> der{0x30, static_cast<uint8_t>(inner.size() + 2)};
                                 der.insert(der.end(), inner.begin(), inner.end());
                                 der.insert(der.end(), {0x04, 0x00});
                                 return der;
                               }()));
    TScASN1AlgorithmIdentifier id;
    // The flag is set before decoding, yet decoding still fills the object and the flag also holds
    // for the inner Algorithm.
    id.SetReadOnly(true);
    id.DecodeFromLexem(*compiler.GetLexem("EncryptionAlgorithm"));
    EXPECT_EQ(id.Algorithm().GetValue(), c.algorithm);
    EXPECT_EQ(id.Parameters(), Hex(c.parameters)) << c.der;
    EXPECT_TRUE(id.ReadOnly());
    EXPECT_TRUE(id.Algorithm().ReadOnly());
    TScASN1AlgorithmIdentifier copy;
    // A read-only id cannot be the target of Assign but can still be its source.
    EXPECT_EQ(CodeOf([&] { id.Assign(&copy); }), seChangingReadOnlyObject);
    copy.Assign(&id);
    EXPECT_EQ(copy.Algorithm().GetValue(), c.algorithm);
    EXPECT_EQ(copy.Parameters(), id.Parameters());
  }
}

}  // namespace
}  // namespace zbx::secure
