// Our extension blocks parsed by tlslite-ng's message classes (reference/tlslite_parse.py): a
// ClientHello with every kind, a TLS 1.3 ServerHello and EncryptedExtensions. Every extension must
// be recognised by its tlslite class and re-encode, from the values tlslite parsed, to our bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"

namespace zbx::secure {
namespace {

// Writes each byte as two lower-case hex digits, high nibble first, so 0xC0 gives "c0"; n of 0
// gives "".
std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// One extension per row: its code as decimal text, the tlslite class that read it (left empty in
// our own listing) and its data as hex.
struct Listed {
  std::string code, cls, data;
};

// tlslite's listing of the message; empty when the project's Python lacks tlslite-ng.
std::vector<Listed> ParseWithTlslite(const TBytes& message, const char* kind, bool& available) {
  // The pid in the name keeps test processes running side by side from writing the same file.
  std::string path = ::testing::TempDir() + "tlslite_parse_" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                              static_cast<std::streamsize>(message.size()));
  std::string command = std::string(ZBX_VENV_PYTHON) + " " + ZBX_TEST_DIR + "/reference/tlslite_parse.py " + path +
                        " " + kind + " 2>&1";
  // When the interpreter is not executable, no script runs and the listing comes back empty with
  // available false.
  available = access(ZBX_VENV_PYTHON, X_OK) == 0;
  std::vector<Listed> out;
  if (!available) return out;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
  pclose(pipe);
  std::remove(path.c_str());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Listed l;
    // Fields split on whitespace; a line with fewer than three words leaves the later fields
    // empty.
    fields >> l.code >> l.cls >> l.data;
    out.push_back(l);
  }
  return out;
}

// Our block's extensions: code and data hex.
std::vector<Listed> OwnListing(const THandshakeMessage& m, int32_t blockAt) {
  std::vector<Listed> out;
  const uint8_t* b = m.Bytes();
  // blockAt is where the block's two-byte length sits, so the first extension starts two bytes
  // later; each one is a big-endian code, a big-endian length and its data, up to m.Finish. For
  // the bytes 00 17 00 00 this gives code 23, empty data, and at moves on by 4.
  int32_t at = blockAt + 2;
  while (at < m.Finish) {
    int code = b[at] << 8 | b[at + 1], n = b[at + 2] << 8 | b[at + 3];
    out.push_back({std::to_string(code), "", Hex(b + at + 4, static_cast<size_t>(n))});
    at += 4 + n;
  }
  return out;
}

void ExpectSame(const std::vector<Listed>& ours, const std::vector<Listed>& theirs) {
  // On a count mismatch the loop is skipped, since the rows could not be paired by index.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].code);
    EXPECT_EQ(theirs[i].code, ours[i].code);
    // A typed tlslite class read it (tlslite keeps max_fragment_length, extended_master_secret and
    // post_handshake_auth as plain extensions).
    if (ours[i].code != "1" && ours[i].code != "23" && ours[i].code != "49") {
      EXPECT_NE(theirs[i].cls, "TLSExtension");
    }
    EXPECT_EQ(theirs[i].data, ours[i].data);
  }
}

TEST(TlsliteParse, ClientHelloWithEveryKind) {
  TTLSHelloExtensions list;
  auto names = std::make_unique<TTLSServerNameExtension>();
  names->HostNames = {"zibex.test"};
  list.Add(std::move(names));
  auto fragment = std::make_unique<TTLSMaxFragmentLengthExtension>();
  fragment->FragmentLengthCode = 2;
  list.Add(std::move(fragment));
  auto limit = std::make_unique<TTLSRecordSizeLimitExtension>();
  limit->SetLimit(4096);
  list.Add(std::move(limit));
  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  auto ticket = std::make_unique<TTLSSessionTicketExtension>();
  ticket->Ticket = {1, 2, 3};
  list.Add(std::move(ticket));
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
  groups->AddCurve(x25519);
  groups->AddGroup(kex_secp256r1);
  groups->AddFFDHEGroup(0);
  list.Add(std::move(groups));
  list.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->AddKeyShare(x25519);
  share->AddKeyShare(secp256r1);
  share->AddKeyShareGroup(kex_ffDHE2048);
  list.Add(std::move(share));
  list.Add(std::make_unique<TTLSPskKeyExchangeModesExtension>());
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  // With the clock fixed at 1000 and the ticket made at 990, the identity's bytes come out the
  // same on every run, and the ticket is still within its lifetime of 600.
  psk->Clock = [] { return 1000u; };
  TScNewSessionTicket offered;
  offered.CreationTime = 990;
  offered.Lifetime = 600;
  offered.AgeAdd = 77;
  offered.Ticket = TBytes(40, 0x7E);
  psk->AddIdentity(offered);
  list.Add(std::move(psk));
  auto versions = std::make_unique<TTLSSupportedVersionsExtension>();
  versions->Versions = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  list.Add(std::move(versions));
  auto cookie = std::make_unique<TTLSCookieExtension>();
  cookie->Cookie = {0xC0, 0x0C};
  list.Add(std::move(cookie));
  auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  alpn->ProtocolNames = {"h2", "http/1.1"};
  list.Add(std::move(alpn));
  list.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
  list.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());

  // Fixed ClientHello fields: version 0x0303, a 32-byte random left as skipped, an empty session
  // id, the single suite 0x1301 and compression method 0.
  THandshakeMessage m;
  m.Init(htClientHello);
  m.WriteInt16(0x0303);
  m.Skip(32);
  m.WriteVector8({});
  m.WriteVector16({0x13, 0x01});
  m.WriteVector8({0});
  // The extension block begins here, at its length field; OwnListing starts reading from this
  // point.
  int32_t blockAt = m.Finish;
  // pre_shared_key goes last and no padding is added; its binder is zeros, as before the binder fill.
  list.WriteExtensions(m, false, spTls12);
  m.Complete();
  bool available = false;
  auto theirs = ParseWithTlslite(m.Message(), "client_hello", available);
  // The message is built before the check, so building it is still exercised when the project's
  // Python is missing.
  if (!available) GTEST_SKIP() << "no project Python";
  ExpectSame(OwnListing(m, blockAt), theirs);
}

TEST(TlsliteParse, ServerHelloAndEncryptedExtensions) {
  TTLSHelloExtensions list;
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->AddKeyShare(x25519);
  list.Add(std::move(share));
  list.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  psk->SelectedIdentity = 0;
  list.Add(std::move(psk));
  auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  alpn->ProtocolNames = {"h2"};
  list.Add(std::move(alpn));
  list.Add(std::make_unique<TTLSServerNameExtension>());

  // The ServerHello's fixed fields: version, random, empty session id, suite 0x1301 and
  // compression 0.
  THandshakeMessage hello;
  hello.Init(htServerHello);
  hello.WriteInt16(0x0303);
  hello.Skip(32);
  hello.WriteVector8({});
  hello.WriteInt16(0x1301);
  hello.WriteByte(0);
  int32_t blockAt = hello.Finish;
  // For a TLS 1.3 server the same list is written into both messages; each gets its share, three
  // here by the count checked below.
  list.WriteExtensions(hello, true, spTls13);
  hello.Complete();
  bool available = false;
  auto theirs = ParseWithTlslite(hello.Message(), "server_hello", available);
  if (!available) GTEST_SKIP() << "no project Python";
  ExpectSame(OwnListing(hello, blockAt), theirs);
  EXPECT_EQ(theirs.size(), 3u);

  THandshakeMessage ee;
  ee.Init(htEncryptedExtensions);
  list.WriteExtensions(ee, true, spTls13);
  ee.Complete();
  theirs = ParseWithTlslite(ee.Message(), "encrypted_extensions", available);
  // EncryptedExtensions has no fields before its block, so the block's length sits at ee.Start;
  // available was already confirmed by the ServerHello run.
  ExpectSame(OwnListing(ee, ee.Start), theirs);
  // The other two extensions of the list are expected in this message.
  EXPECT_EQ(theirs.size(), 2u);
}

}  // namespace
}  // namespace zbx::secure
