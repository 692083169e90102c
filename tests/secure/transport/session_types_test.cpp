// The TLS session types: version and compression conversions, the cipher-suite items' text, the
// session information's wiping, ticket lists keeping each ticket's class, and the RFC 7919 primes
// against the OpenSSL command line.
#include "secure/transport/session_types.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "secure/base/sc_error.h"
#include "error_message.h"

namespace zbx::secure {
namespace {

// Builds a protocol mask by OR-ing ProtocolBit of each member; an empty list gives 0.
TScSSLProtocols Set(std::initializer_list<TScSSLProtocol> members) {
  TScSSLProtocols set = 0;
  for (TScSSLProtocol p : members) set |= ProtocolBit(p);
  return set;
}

TEST(SessionTypes, VersionTable) {
  struct Wire {
    uint8_t major, minor;
    TScSSLProtocol protocol;
  };
  // Pairs above {3,3}, here {3,4} and {4,0}, read as spTls12, and {2,0}, below {3,0}, reads as
  // spSsl3.
  const Wire wires[] = {{3, 4, spTls12}, {3, 3, spTls12}, {3, 2, spTls11}, {3, 1, spTls1},
                        {3, 0, spSsl3},  {2, 0, spSsl3},  {4, 0, spTls12}};
  for (const Wire& w : wires) EXPECT_EQ(TScSSLVersionHelper::WireToProtocol(w.major, w.minor), w.protocol);

  struct Highest {
    TScSSLProtocols set;
    TScSSLProtocol limit;
    bool found;
    TScSSLProtocol version;
  };
  // The answer is the highest member at or under the limit: {TLS 1.0, TLS 1.2} under TLS 1.1 gives
  // TLS 1.0, under SSL 3 nothing, and under TLS 1.3 TLS 1.2; an empty set finds nothing under any
  // limit.
  const Highest cases[] = {
      {Set({spTls1, spTls12}), spTls11, true, spTls1},
      {Set({spTls1, spTls12}), spSsl3, false, spSsl3},
      {Set({spTls1, spTls12}), spTls13, true, spTls12},
      {Set({spSsl3, spTls13}), static_cast<TScSSLProtocol>(9), true, spSsl3},  // odd limit: SSL 3 only
      {Set({spTls13}), static_cast<TScSSLProtocol>(9), false, spSsl3},
      {Set({spTls13}), spTls13, true, spTls13},
      {0, spTls13, false, spSsl3},
  };
  for (const Highest& c : cases) {
    // The result comes only through the out parameter, which the loop reads only when a version
    // was found.
    TScSSLProtocol version = spSsl3;
    EXPECT_EQ(TScSSLVersionHelper::FindHighestVersion(c.set, c.limit, version), c.found) << int(c.set);
    if (c.found) {
      EXPECT_EQ(version, c.version) << int(c.set);
    }
  }
  // GetHighestVersion raises where FindHighestVersion returns false: TLS 1.2 alone under a TLS 1.1
  // ceiling leaves nothing to agree on.
  EXPECT_EQ(MessageOf([] { TScSSLVersionHelper::GetHighestVersion(Set({spTls12}), spTls11); }),
            "The client and server could not agree on the protocol version to use");
  EXPECT_EQ(TScSSLVersionHelper::GetHighestVersion(Set({spTls11, spTls12}), spTls13), spTls12);

  // The mask of TLS 1.1 and 1.2 is pinned at 12, and LowestProtocol and HighestProtocol read that
  // number back; an empty mask gives spSsl3 for both ends.
  EXPECT_EQ(Set({spTls11, spTls12}), 12);
  EXPECT_EQ(TScSSLVersionHelper::LowestProtocol(12), spTls11);
  EXPECT_EQ(TScSSLVersionHelper::HighestProtocol(12), spTls12);
  EXPECT_EQ(TScSSLVersionHelper::LowestProtocol(0), spSsl3);
  EXPECT_EQ(TScSSLVersionHelper::HighestProtocol(0), spSsl3);
  // TLS 1.3 goes out as {3,3}, the pair of TLS 1.2, so WireToProtocol does not turn it back into
  // TLS 1.3.
  const std::pair<TScSSLProtocol, std::array<uint8_t, 2>> toWire[] = {
      {spSsl3, {3, 0}}, {spTls1, {3, 1}}, {spTls11, {3, 2}}, {spTls12, {3, 3}}, {spTls13, {3, 3}}};
  for (auto [p, wire] : toWire) EXPECT_EQ(TScSSLVersionHelper::ProtocolToWire(p), wire);
}

TEST(SessionTypes, CompressionAndLayerCodes) {
  // csRequired and csAllowed both offer {0, 1} and csNone only {0}; read back, 0 is csNone, 1 is
  // csRequired and 2 raises.
  EXPECT_EQ(TScCompressionHelper::CompressionToWireList(csRequired), (TBytes{0, 1}));
  EXPECT_EQ(TScCompressionHelper::CompressionToWireList(csAllowed), (TBytes{0, 1}));
  EXPECT_EQ(TScCompressionHelper::CompressionToWireList(csNone), (TBytes{0}));
  EXPECT_EQ(TScCompressionHelper::WireToCompression(0), csNone);
  EXPECT_EQ(TScCompressionHelper::WireToCompression(1), csRequired);
  EXPECT_EQ(MessageOf([] { TScCompressionHelper::WireToCompression(2); }), "Invalid compression algorithm");
  // 22 and 8 are the TLS codes of the handshake content type and the encrypted_extensions message.
  EXPECT_EQ(TScLayersHelper::ContentTypeFromWire(22), ctHandshake);
  EXPECT_EQ(TScLayersHelper::HandshakeTypeFromWire(8), htEncryptedExtensions);
}

TEST(SessionTypes, CipherSuiteItemText) {
  // The list has no owner here; AddSuite hands back the new item, which starts as caNone.
  TScSSLCipherSuites suites(nullptr);
  auto* item = suites.AddSuite(caNone);
  EXPECT_EQ(item->GetAsString(), "NONE");
  struct Case {
    const char* text;
    TScSSLCipherAlgorithm algorithm;
    const char* error;
  };
  // SetAsString takes the standard lower-case dashed name with its tls- prefix and -with- word,
  // and trims spaces; each row starts from the algorithm the row before left.
  const Case cases[] = {
      {"tls-ecdhe-rsa-with-aes-128-gcm-sha256", caECDHE_RSA_AES_128_GCM_SHA256, nullptr},
      {" ECDHE_RSA_RC4_128_SHA ", caECDHE_RSA_RC4_128_SHA, nullptr},
      {"FOO", caECDHE_RSA_RC4_128_SHA, "Invalid cipher algorithm"},  // unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string message = MessageOf([&] { item->SetAsString(c.text); });
    EXPECT_EQ(message, c.error ? c.error : "<no exception>");
    EXPECT_EQ(item->GetCipherAlgorithm(), c.algorithm);
  }
  EXPECT_EQ(item->GetAsString(), "ECDHE_RSA_RC4_128_SHA");
  suites.AddSuite(caAES_128_GCM_SHA256);
  EXPECT_EQ(suites.GetCipherAlgorithms(),
            (std::vector<TScSSLCipherAlgorithm>{caECDHE_RSA_RC4_128_SHA, caAES_128_GCM_SHA256}));
  // Assign copies the items, so clearing the source afterwards still leaves both algorithms in the
  // copy.
  TScSSLCipherSuites copy(nullptr);
  copy.Assign(suites);
  suites.Clear();
  EXPECT_EQ(copy.GetCipherAlgorithms().size(), 2u);
}

// Overrides ClassName, CreateSame and AssignTo so that a copy of a ticket list can be of this
// class and carry Tag over.
class TaggedTicket : public TScNewSessionTicket {
public:
  const char* ClassName() const override { return "TaggedTicket"; }
  std::unique_ptr<TScNewSessionTicket> CreateSame() const override { return std::make_unique<TaggedTicket>(); }
  void AssignTo(TScNewSessionTicket& dest) const override {
    TScNewSessionTicket::AssignTo(dest);
    // The cast guards the extra field: assigning into a plain ticket copies the base fields alone.
    if (auto* tagged = dynamic_cast<TaggedTicket*>(&dest)) tagged->Tag = Tag;
  }
  int Tag = 0;
};

TEST(SessionTypes, SessionInfoWipesAndCopies) {
  TScSSLSessionInfo session;
  session.SetResumable(true);
  session.SetMasterSecret(TBytes(48, 0xAB));
  session.ExtendedMasterSecret = true;
  session.CipherAlgorithm = caAES_256_GCM_SHA384;
  session.ProtocolVersion = spTls13;
  session.SessionID = {1, 2, 3};
  session.TicketCounter = 4;
  session.PeerChain = {{0x30, 1}, {0x30, 2}};
  session.SetupTag = TBytes(kSetupTagSize, 0x5C);
  auto plain = std::make_unique<TScNewSessionTicket>();
  plain->Ticket = {9};
  plain->Lifetime = 600;
  session.Tickets.Add(std::move(plain));
  auto tagged = std::make_unique<TaggedTicket>();
  tagged->Tag = 7;
  tagged->Nonce = {5};
  session.Tickets.Add(std::move(tagged));

  TScSSLSessionInfo copy;
  // The copy is deep: its tickets are new objects of the source's classes, as the pointer check
  // below shows.
  session.AssignTo(copy);
  EXPECT_TRUE(copy.GetResumable());
  EXPECT_EQ(copy.GetMasterSecret(), TBytes(48, 0xAB));
  EXPECT_TRUE(copy.ExtendedMasterSecret);
  EXPECT_EQ(copy.CipherAlgorithm, caAES_256_GCM_SHA384);
  EXPECT_EQ(copy.ProtocolVersion, spTls13);
  EXPECT_EQ(copy.SessionID, (TBytes{1, 2, 3}));
  EXPECT_EQ(copy.TicketCounter, 4);
  EXPECT_EQ(copy.PeerChain, session.PeerChain);
  EXPECT_EQ(copy.SetupTag, TBytes(kSetupTagSize, 0x5C));
  ASSERT_EQ(copy.Tickets.Count(), 2);
  EXPECT_STREQ(copy.Tickets.Items(0)->ClassName(), "TScNewSessionTicket");
  EXPECT_EQ(copy.Tickets.Items(0)->Ticket, TBytes{9});
  EXPECT_EQ(copy.Tickets.Items(0)->Lifetime, 600u);
  ASSERT_STREQ(copy.Tickets.Items(1)->ClassName(), "TaggedTicket");
  EXPECT_EQ(static_cast<TaggedTicket*>(copy.Tickets.Items(1))->Tag, 7);
  EXPECT_EQ(copy.Tickets.Items(1)->Nonce, TBytes{5});
  EXPECT_NE(copy.Tickets.Items(1), session.Tickets.Items(1));

  // Turning resumption off wipes the master secret, the extended flag and the tickets, while the
  // copy made before keeps its two.
  session.SetResumable(false);
  EXPECT_FALSE(session.GetResumable());
  EXPECT_TRUE(session.GetMasterSecret().empty());
  EXPECT_FALSE(session.ExtendedMasterSecret);
  EXPECT_EQ(session.Tickets.Count(), 0);
  EXPECT_EQ(copy.Tickets.Count(), 2);  // the copy is its own
}

// Has openssl generate the ffdhe group of that size and asn1parse print it, then returns the hex
// on the first INTEGER line; an empty string means no pipe or no INTEGER.
std::string OpenSslPrimeHex(int bits) {
  std::string command = "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe" + std::to_string(bits) +
                        " 2>/dev/null | openssl asn1parse 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  pclose(pipe);
  // The first INTEGER of the DHParameter sequence is the prime.
  size_t at = out.find("INTEGER");
  if (at == std::string::npos) return {};
  // The value follows a colon on the INTEGER line, so the hex runs from there to the line's end,
  // or to the output's end if no newline follows.
  at = out.find(':', at);
  size_t end = out.find('\n', at);
  return out.substr(at + 1, end - at - 1);
}

TEST(SessionTypes, FiniteFieldPrimesEqualOpenSsl) {
  const int bits[] = {2048, 3072, 4096, 6144, 8192};
  // Group index i pairs with bits[i], from 2048 up to 8192; each prime must match openssl's text
  // and have exactly that bit count, and without openssl the test is skipped.
  for (int i = 0; i < kFFDHEGroupCount; ++i) {
    std::string expected = OpenSslPrimeHex(bits[i]);
    if (expected.empty()) GTEST_SKIP() << "no openssl command line";
    EXPECT_EQ(GetFFDHEPrime(i).ToStringRadix(16), expected) << bits[i];
    EXPECT_EQ(GetFFDHEPrime(i).BitCount(), bits[i]);
  }
  EXPECT_EQ(FFDHEGenerator().ToString(), "2");
  // Indexes outside the groups, here 5 and -1, raise with the index in the message.
  EXPECT_EQ(MessageOf([] { GetFFDHEPrime(5); }), "Internal error in FFDHE_PRIME.\r\nInvalid FFGType: 5");
  EXPECT_EQ(MessageOf([] { GetFFDHEPrime(-1); }), "Internal error in FFDHE_PRIME.\r\nInvalid FFGType: -1");
}

}  // namespace
}  // namespace zbx::secure
