// Real ClientHellos captured on loopback (the OpenSSL command line, Python's ssl module,
// tlslite-ng) read server-side: every one reads without error, and the kinds and values equal what
// the reference step's own parser lists for the same bytes.
#include <dirent.h>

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

// Formats a 16-bit code as four lowercase hex digits, zero-padded, the form the reference listings
// use; for example 0x1D becomes "001d". Eight chars hold the four digits and the terminator.
std::string Hex4(uint16_t v) {
  char text[8];
  snprintf(text, sizeof text, "%04x", v);
  return text;
}

// Joins the text of each item with commas. An empty range gives "-", the same marker Describe uses
// when an extension kind has no listed value.
template <class Range, class F>
std::string Join(const Range& items, F&& text) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + text(item);
  return out.empty() ? "-" : out;
}

// The listing line of one extension read by us, in the reference parser's form.
std::string Describe(TTLSHelloExtension& e) {
  // GREASE extensions are listed as "G" and not by their type number, so the line does not depend
  // on which GREASE value the capturing client chose.
  std::string code = e.GetKind() == ekGrease ? "G" : std::to_string(e.GetExtensionType());
  std::string value = "-";
  // The dynamic_cast chain tries one extension class after another, and the first match sets the
  // value. Any other kind keeps "-".
  if (auto* names = dynamic_cast<TTLSServerNameExtension*>(&e)) {
    value = Join(names->HostNames, [](const std::string& s) { return s; });
  } else if (auto* alpn = dynamic_cast<TTLSApplicationLayerProtocolNegotiationExtension*>(&e)) {
    value = Join(alpn->ProtocolNames, [](const std::string& s) { return s; });
  } else if (auto* groups = dynamic_cast<TTLSSupportedGroupsExtension*>(&e)) {
    std::vector<uint16_t> codes;
    // Groups are read back as their wire codes through NamedGroupCode so they can be compared with
    // the codes in the reference text.
    for (int32_t i = 0; i < groups->GroupCount; ++i) codes.push_back(TCipherSuites::NamedGroupCode(groups->GetGroup(i)));
    value = Join(codes, Hex4);
  } else if (auto* schemes = dynamic_cast<TTLSSignatureAlgorithmsExtension*>(&e)) {
    std::vector<uint16_t> codes;
    for (int32_t i = 0; i < schemes->SchemeCount; ++i)
      codes.push_back(TCipherSuites::SignatureSchemeCode(schemes->GetScheme(i)));
    value = Join(codes, Hex4);
  } else if (auto* versions = dynamic_cast<TTLSSupportedVersionsExtension*>(&e)) {
    // Reference bits: 1 << minor for TLS 1.0 (1) to 1.3 (4).
    int bits = 0;
    // The protocol enum value is used as the shift, so each allowed version from spTls1 to spTls13
    // sets its own bit in the printed number.
    for (int p = spTls1; p <= spTls13; ++p)
      if (versions->Versions & ProtocolBit(static_cast<TScSSLProtocol>(p))) bits |= 1 << p;
    value = std::to_string(bits);
  } else if (auto* modes = dynamic_cast<TTLSPskKeyExchangeModesExtension*>(&e)) {
    // The mode and point-format sets are printed as decimal numbers, the same as the reference
    // listing.
    value = std::to_string(modes->Modes);
  } else if (auto* formats = dynamic_cast<TTLSEllipticCurvePointFormatsExtension*>(&e)) {
    value = std::to_string(formats->PointFormats);
  }
  return code + " " + value + "\n";
}

// Each capture is a .bin file of handshake bytes, with a .txt file of the same base name holding
// the reference parser's listing.
TEST(CapturedHellos, ReadLikeTheReferenceParser) {
  const char* folder = std::getenv("ZBX_TRANSPORT_REFERENCE");
  if (!folder) GTEST_SKIP() << "the reference step's folder is not set";
  DIR* dir = opendir(folder);
  ASSERT_NE(dir, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Only names ending in ".bin" are kept, with that suffix removed, so the .txt partner can be
    // opened by appending the other suffix.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bin") names.push_back(name.substr(0, name.size() - 4));
  }
  closedir(dir);
  // tlslite-ng's hello is there when the reference step runs with the project's environment.
  ASSERT_GE(names.size(), 5u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream bin(std::string(folder) + "/" + name + ".bin", std::ios::binary);
    auto bytes = std::make_shared<TBytes>(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    std::ifstream txt(std::string(folder) + "/" + name + ".txt");
    std::stringstream expected;
    expected << txt.rdbuf();

    // The reads below walk past the ClientHello body in wire order: 2 bytes of version and 32 of
    // random, then the session id, the suites and the compressions, each behind its own length
    // prefix. Each read moves the cursor, so the order cannot change.
    auto message = THandshakeMessage::CreateFromBuffer(bytes, 0);
    ASSERT_EQ(message->HandshakeType, htClientHello);
    message->SkipBytes(2 + 32);
    message->SkipBytes(message->ReadByte());
    message->SkipBytes(message->ReadInt16());
    message->SkipBytes(message->ReadByte());
    TTLSHelloExtensions list;
    ASSERT_NO_THROW(list.ReadExtensions(*message, true));
    // Nothing may be left over: the extension block must run exactly to the end of the message.
    EXPECT_EQ(message->Remaining(), 0);
    std::string ours;
    // Lines follow the list order, so a different extension order also fails the comparison.
    for (int32_t i = 0; i < list.Count(); ++i) ours += Describe(*list.Items(i));
    EXPECT_EQ(ours, expected.str());
  }
}

}  // namespace
}  // namespace zbx::secure
