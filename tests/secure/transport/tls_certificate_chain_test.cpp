// The TLS chain check over the per-run test certificates, with the system stores pointed at the
// test roots: ordering and anchoring, self-signed and cross-signed roots, expiry, key usages (the
// intermediates' too), the client-certificate rules, the options' anchors and the handler, the
// work a peer's costly or forged chain may ask for; then the host-name rules.
#include "secure/transport/tls_certificate_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "secure/keys/certificate_test_support.h"
#include "secure/keys/cryptoapi_storage.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/memory_storage.h"
#include "secure/transport/security_options.h"
#include "temp_folder.h"
#include "test_paths.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::TlsCertificates;
using testing::TlsTestStores;

using Bits = std::initializer_list<TScCertificateStatus>;

uint16_t BitsOf(Bits flags) { return TScCertificateStatusSet(flags).Bits(); }

std::string FileText(const std::string& file) {
  const std::vector<uint8_t> bytes = keys_test::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Base64 of bytes in lines of 64 characters, each ended by a line feed, as PEM writes them.
std::string Base64Lines(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> text = TBase64::Encode(bytes);
  std::string lines;
  for (size_t i = 0; i < text.size(); i += 64)
    lines.append(text.begin() + static_cast<std::ptrdiff_t>(i),
                 text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), i + 64)))
        .push_back('\n');
  return lines;
}

// The test folder's <name>.pem, quoted for a shell.
std::string QuotedPath(const std::string& name) { return keys_test::Quote(testing::TlsCertificatePath(name + ".pem")); }

class TlsCertificateChainTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(testing::TlsCertificateFolder().empty()); }
  TlsTestStores stores;
  TlsCertificates certs;
};

TEST_F(TlsCertificateChainTest, StatusOfReceivedChains) {
  TScMemoryStorage trusted;
  struct Case {
    const char* what;
    std::vector<const char*> received;
    std::function<void(TScSecurityOptions&)> settings;
    Bits expected;
  };
  const Case cases[] = {
      {"leaf, intermediate", {"leaf_p256", "intermediate"}, nullptr, {}},
      {"intermediate only in the CA store", {"via_store"}, nullptr, {}},
      {"cross-signed ISRG root", {"isrg_leaf", "isrg_intermediate", "isrg_cross"}, nullptr, {}},
      {"lone self-signed", {"self_signed"}, nullptr, {csOtherError, csUntrustedRoot}},
      {"lone self-signed trusted, expired",
       {"self_signed_expired"},
       [](TScSecurityOptions& o) { o.TrustSelfSignedCertificate = true; },
       {}},
      {"root the store lacks", {"unknown_root_leaf", "other_ca"}, nullptr, {csUntrustedRoot}},
      {"missing intermediate", {"leaf_p256"}, nullptr, {csUntrustedRoot}},
      {"expired leaf", {"expired", "intermediate"}, nullptr, {csExpired}},
      {"wrong name", {"wrong_name", "intermediate"}, nullptr, {csInvalidSubjectName}},
      {"untrusted and misnamed", {"wrong_name"}, nullptr, {csInvalidSubjectName, csUntrustedRoot}},
      {"key usage without digitalSignature", {"no_usage", "intermediate"}, nullptr, {csInvalidKeyUsage}},
      {"critical clientAuth on a server's leaf", {"eku_client_critical", "intermediate"}, nullptr, {csInvalidKeyUsage}},
      {"non-critical clientAuth", {"eku_client_noncritical", "intermediate"}, nullptr, {csInvalidKeyUsage}},
      {"non-critical code signing", {"eku_code_signing", "intermediate"}, nullptr, {csInvalidKeyUsage}},
      {"any extended key usage", {"eku_any", "intermediate"}, nullptr, {}},
      {"any extended key usage on a client",
       {"eku_any", "intermediate"},
       [](TScSecurityOptions& o) { o.Entity = ceServer; },
       {}},
      {"non-critical serverAuth only, as a client certificate",
       {"leaf_p256", "intermediate"},
       [](TScSecurityOptions& o) { o.Entity = ceServer; },
       {csInvalidKeyUsage}},
      {"critical serverAuth", {"eku_server_critical", "intermediate"}, nullptr, {}},
      {"client certificate on a server, any name",
       {"client", "intermediate"},
       [](TScSecurityOptions& o) {
         o.Entity = ceServer;
         o.ExpectedHostName = "elsewhere.example";
       },
       {}},
      {"server leaf as a client certificate",
       {"eku_server_critical", "intermediate"},
       [](TScSecurityOptions& o) { o.Entity = ceServer; },
       {csInvalidKeyUsage}},
      {"CA certificate as anchor",
       {"unknown_root_leaf"},
       [this](TScSecurityOptions& o) { o.CACertificate = certs["other_ca"]; },
       {}},
      // A root that did not issue the chain is no anchor: untrusted, not a bad signature.
      {"CA certificate of another name",
       {"leaf_p256", "intermediate"},
       [this](TScSecurityOptions& o) { o.CACertificate = certs["other_ca"]; },
       {csUntrustedRoot}},
      {"trusted storage as anchor",
       {"unknown_root_leaf"},
       [&trusted](TScSecurityOptions& o) { o.TrustedStorage = &trusted; },
       {}},
      {"handler clears every bit",
       {"wrong_name", "other_ca"},
       [](TScSecurityOptions& o) {
         o.OnServerCertificateValidation = [](void*, TScCertificate*, TScCertificateList*,
                                              TScCertificateStatusSet& s) { s = {}; };
       },
       {}},
  };
  {
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*certs["other_ca"]);
    copy->SetItemName("other");
    trusted.GetCertificates()->Add(copy.release());
  }
  for (const Case& c : cases) {
    TScSecurityOptions options;
    options.OrderCertificateChain = true;
    options.ExpectedHostName = "localhost";
    if (c.settings) c.settings(options);
    std::vector<TScCertificate*> list;
    for (const char* name : c.received) list.push_back(certs[name]);
    EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), BitsOf(c.expected)) << c.what;
  }
}

// The anchor a check found in a storage stays whole for the rest of the check though the storage
// is read again meanwhile (Invalidate): by a handler of the check itself (the chain the validation
// handler is given ends in the anchor), and on another thread beside checks on two threads.
TEST_F(TlsCertificateChainTest, AnchorOfAStorageReadAgainStaysWhole) {
  TempFolder folder;
  TScFileStorage trusted;
  trusted.SetPath(folder.Path());
  {
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*certs["other_ca"]);
    copy->SetItemName("root");
    trusted.GetCertificates()->Add(copy.release());
  }
  const std::vector<uint8_t> anchor = certs["other_ca"]->GetRawData();
  auto setup = [&](TScSecurityOptions& options) {
    options.OrderCertificateChain = true;
    options.ExpectedHostName = "localhost";
    options.TrustedStorage = &trusted;
  };
  {
    SCOPED_TRACE("read again by a handler of the check");
    TScSecurityOptions options;
    setup(options);
    options.OnCertificateChecked = [&](const std::vector<TScCertificate*>&, uint16_t) { trusted.Invalidate(); };
    std::vector<uint8_t> seen;
    options.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList* chain,
                                                TScCertificateStatusSet&) {
      ASSERT_EQ(chain->GetCount(), 2);
      seen = static_cast<TScCertificate*>(chain->GetCertificate(1))->GetRawData();
    };
    std::vector<TScCertificate*> received = {certs["unknown_root_leaf"]};
    EXPECT_EQ(TScTLSCertificateChain::Verify(received, options), 0);
    EXPECT_EQ(seen, anchor);
  }
  SCOPED_TRACE("read again on another thread");
  constexpr int kChecks = 40;
  TScCertificate* leaf = certs["unknown_root_leaf"];
  std::atomic<int> checking{2};
  std::atomic<int> wrong{0};
  std::atomic<int> reloads{0};
  auto check = [&] {
    for (int i = 0; i < kChecks; ++i) {
      TScSecurityOptions options;
      setup(options);
      std::vector<TScCertificate*> received = {leaf};
      try {
        if (TScTLSCertificateChain::Verify(received, options) != 0) ++wrong;
      } catch (const std::exception&) {
        ++wrong;
      }
    }
    --checking;
  };
  std::thread reloader([&] {
    while (checking > 0) {
      trusted.Invalidate();
      ++reloads;
      std::this_thread::yield();
    }
  });
  std::thread first(check), second(check);
  first.join();
  second.join();
  reloader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reloads.load(), 0);
}

// A stored anchor renewed in place (its file imported into the item again, each time after a
// renewal from content that does not read: a PEM block cut short, an empty file, its key's file)
// while checks on three threads find it by its subject, compare its names, verify with its key and
// read its extensions: each check reads the anchor's parts before or after a renewal, whole; a
// renewal that does not read raises and leaves the anchor as it was; every chain validates.
TEST_F(TlsCertificateChainTest, AnchorRenewedInPlaceBesideChecks) {
  TScMemoryStorage trusted;
  TScCertificate* stored = nullptr;
  {
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*certs["other_ca"]);
    copy->SetItemName("root");
    stored = copy.get();
    trusted.GetCertificates()->Add(copy.release());
  }
  const std::vector<uint8_t> der = certs["other_ca"]->GetRawData();
  TScCertificate* leaf = certs["unknown_root_leaf"];
  constexpr int kRenewals = 30;
  std::atomic<bool> renewing{true};
  std::atomic<int> checks{0}, wrong{0};
  auto check = [&] {
    while (renewing) {
      TScSecurityOptions options;
      options.OrderCertificateChain = true;
      options.ExpectedHostName = "localhost";
      options.TrustedStorage = &trusted;
      std::vector<TScCertificate*> received = {leaf};
      try {
        if (TScTLSCertificateChain::Verify(received, options) != 0) ++wrong;
      } catch (const std::exception&) {
        ++wrong;
      }
      ++checks;
    }
  };
  std::vector<std::thread> checkers;
  for (int t = 0; t < 3; ++t) checkers.emplace_back(check);
  const std::vector<keys_test::TUnreadableContent> unreadable = keys_test::UnreadableContents(
      FileText(testing::TlsCertificatePath("other_ca.pem")), FileText(testing::TlsCertificatePath("other_ca.key")));
  std::vector<std::string> renewalFailures;
  for (int i = 0; i < kRenewals; ++i) {
    // Each renewal begins while the checks are under way.
    const int before = checks;
    while (checks == before) std::this_thread::yield();
    const keys_test::TUnreadableContent& bad = unreadable[static_cast<size_t>(i) % unreadable.size()];
    std::istringstream badStream(bad.text);
    try {
      stored->ImportFromStream(badStream);
      renewalFailures.push_back(std::string("a renewal from ") + bad.what + " did not raise");
    } catch (const EScError&) {
    }
    std::istringstream stream(std::string(der.begin(), der.end()));
    try {
      stored->ImportFromStream(stream);
    } catch (const std::exception& e) {
      renewalFailures.push_back(e.what());
    }
  }
  renewing = false;
  for (std::thread& thread : checkers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(renewalFailures, std::vector<std::string>{});
  EXPECT_EQ(stored->GetRawData(), der);
  // The last renewal did not read: the anchor is still found.
  std::istringstream cut(unreadable[0].text);
  EXPECT_THROW(stored->ImportFromStream(cut), EScError);
  TScSecurityOptions options;
  options.OrderCertificateChain = true;
  options.ExpectedHostName = "localhost";
  options.TrustedStorage = &trusted;
  std::vector<TScCertificate*> received = {leaf};
  EXPECT_EQ(TScTLSCertificateChain::Verify(received, options), 0);
}

TEST_F(TlsCertificateChainTest, ReceivedRootIsNeverTheAnchor) {
  // The received "root" has the test root's name and another key: leaf, root, intermediate
  // become leaf, intermediate and the store's root, so the chain validates.
  TScSecurityOptions options;
  options.OrderCertificateChain = true;
  options.ExpectedHostName = "localhost";
  std::vector<std::string> subjects;
  std::vector<std::vector<uint8_t>> ders;
  options.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList* list,
                                              TScCertificateStatusSet&) {
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* c = static_cast<TScCertificate*>(list->GetItem(i));
      subjects.push_back(c->GetSubjectNameText());
      ders.push_back(c->GetRawData());
    }
  };
  std::vector<TScCertificate*> list = certs.List({"leaf_p256", "fake_ca", "intermediate"});
  EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), 0);
  EXPECT_EQ(subjects, (std::vector<std::string>{"localhost", "Zibex Test Intermediate CA", "Zibex Test Root CA"}));
  ASSERT_EQ(ders.size(), 3u);
  EXPECT_EQ(ders[2], certs["ca"]->GetRawData());
  // The received list was put in order in place.
  EXPECT_EQ(list, certs.List({"leaf_p256", "intermediate", "fake_ca"}));

  // The cross-signed root leaves the chain for the store's self-signed one.
  subjects.clear();
  ders.clear();
  list = certs.List({"isrg_leaf", "isrg_intermediate", "isrg_cross"});
  EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), 0);
  EXPECT_EQ(subjects, (std::vector<std::string>{"localhost", "Zibex R3", "ISRG Root X1"}));
  ASSERT_EQ(ders.size(), 3u);
  EXPECT_EQ(ders[2], certs["isrg_root"]->GetRawData());

  std::vector<TScCertificate*> none;
  EXPECT_THROW(TScTLSCertificateChain::Verify(none, options), EScError);
}

// An intermediate's extended key usage, when it has one, must allow the purpose too: judged by
// `openssl verify -purpose sslserver`, which also refuses anyExtendedKeyUsage alone where the
// package takes it as it does in the leaf.
TEST_F(TlsCertificateChainTest, IntermediateKeyUsagesAsOpenssl) {
  struct Case {
    const char* leaf;
    const char* intermediate;
    Bits expected;
    bool opensslAgrees;
  };
  const Case cases[] = {
      {"under_code_signing_ca", "code_signing_ca", {csInvalidKeyUsage}, true},
      {"under_server_auth_ca", "server_auth_ca", {}, true},
      {"under_any_eku_ca", "any_eku_ca", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intermediate);
    TScSecurityOptions options;
    options.OrderCertificateChain = true;
    options.ExpectedHostName = "localhost";
    std::vector<TScCertificate*> list = certs.List({c.leaf, c.intermediate});
    const uint16_t status = TScTLSCertificateChain::Verify(list, options);
    EXPECT_EQ(status, BitsOf(c.expected));
    int rc = 0;
    keys_test::RunCommand("openssl verify -purpose sslserver -CAfile " + QuotedPath("ca") + " -untrusted " +
                              QuotedPath(c.intermediate) + " " + QuotedPath(c.leaf) + " >/dev/null 2>&1",
                          &rc);
    EXPECT_EQ(rc == 0, c.opensslAgrees == (status == 0));
  }
}

// An intermediate whose name repeats a type within one RDN (O=Good+O=Evil) issues as any other: the
// names compare as sets of attributes. openssl verify agrees.
TEST_F(TlsCertificateChainTest, IssuerWithATypeTwiceInOneRdn) {
  TScSecurityOptions options;
  options.OrderCertificateChain = true;
  options.ExpectedHostName = "localhost";
  std::vector<TScCertificate*> list = certs.List({"under_two_organisations_ca", "two_organisations_ca"});
  EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), 0);
  int rc = 0;
  const std::string out = keys_test::RunCommand("openssl verify -purpose sslserver -CAfile " + QuotedPath("ca") +
                                                    " -untrusted " + QuotedPath("two_organisations_ca") + " " +
                                                    QuotedPath("under_two_organisations_ca") + " 2>&1",
                                                &rc);
  EXPECT_EQ(rc, 0) << out;
}

// A leaf known by its IP addresses under an authority whose name constraints name only DNS
// subtrees is valid for those addresses (as `openssl verify -verify_ip` finds); when the host
// name is matched through its common name instead, that name is bound by the constraints (openssl
// does not bind a common name of one label): those of an intermediate, and those of the anchor
// however it is given (trusted storage, or the caller's CA certificate, which the chain reported
// leaves out).
TEST_F(TlsCertificateChainTest, CommonNameBoundByNameConstraints) {
  TScMemoryStorage trusted;
  {
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*certs["dns_constrained_root"]);
    copy->SetItemName("constrained");
    trusted.GetCertificates()->Add(copy.release());
  }
  const std::vector<std::pair<const char*, std::function<void(TScSecurityOptions&)>>> anchors = {
      {"constrained intermediate", nullptr},
      {"constrained root trusted", [&](TScSecurityOptions& o) { o.TrustedStorage = &trusted; }},
      {"constrained root as CA certificate",
       [this](TScSecurityOptions& o) { o.CACertificate = certs["dns_constrained_root"]; }},
  };
  for (const auto& [anchor, settings] : anchors) {
    for (const auto& [host, matches] : {std::pair{"127.0.0.1", true}, std::pair{"::1", true},
                                        std::pair{"localhost", false}}) {
      SCOPED_TRACE(std::string(anchor) + ", " + host);
      TScSecurityOptions options;
      options.OrderCertificateChain = true;
      options.ExpectedHostName = host;
      if (settings) settings(options);
      std::vector<TScCertificate*> list = settings ? certs.List({"ip_only_under_constrained_root"})
                                                   : certs.List({"ip_only_constrained", "dns_constrained_ca"});
      EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), matches ? 0 : BitsOf({csInvalidSubjectName}));
    }
  }
  int rc = 0;
  keys_test::RunCommand("openssl verify -purpose sslserver -verify_ip 127.0.0.1 -CAfile " + QuotedPath("ca") +
                            " -untrusted " + QuotedPath("dns_constrained_ca") + " " +
                            QuotedPath("ip_only_constrained") + " >/dev/null 2>&1",
                        &rc);
  EXPECT_EQ(rc, 0);
}

// Directory-name constraints compare names prepared (RFC 5280 7.1): under an authority excluding
// O=Evil (a UTF8String) a leaf whose organisation is Evil in another string type, letter case or
// spacing, in its subject or in a directoryName of its alternative names, is refused; under one
// permitting O=Good only, such spellings of Good pass and O=Bad does not. Each verdict is openssl
// verify's.
TEST_F(TlsCertificateChainTest, DirectoryNameConstraintsCompareNamesPrepared) {
  const std::pair<const char*, std::vector<std::pair<const char*, bool>>> authorities[] = {
      {"dn_excluding_ca",
       {{"dn_evil_utf8", false},
        {"dn_evil_printable", false},
        {"dn_evil_bmp", false},
        {"dn_evil_t61", false},
        {"dn_evil_universal", false},
        {"dn_evil_upper", false},
        {"dn_evil_spaced", false},
        {"dn_san_evil_printable", false},
        {"dn_evilish", true},
        {"dn_ev_il", true}}},
      {"dn_permitting_ca",
       {{"dn_good_printable", true},
        {"dn_good_lower", true},
        {"dn_good_bmp_spaced", true},
        {"dn_san_good_lower", true},
        {"dn_bad", false},
        {"dn_san_bad", false}}},
  };
  for (const auto& [authority, leaves] : authorities) {
    for (const auto& [leaf, valid] : leaves) {
      SCOPED_TRACE(leaf);
      int rc = 0;
      keys_test::RunCommand("openssl verify -CAfile " + QuotedPath("ca") + " -untrusted " + QuotedPath(authority) +
                                " " + QuotedPath(leaf) + " >/dev/null 2>&1",
                            &rc);
      EXPECT_EQ(rc == 0, valid) << "openssl verify";
      TScSecurityOptions options;
      options.OrderCertificateChain = true;
      std::vector<TScCertificate*> list = {certs[leaf], certs[authority]};
      EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), valid ? 0 : BitsOf({csInvalidSubjectName}));
    }
  }
}

// A root read from OpenSSL's trusted form ("TRUSTED CERTIFICATE", written by openssl x509
// -trustout) keeps its trust settings, and the chain check reads them for the purpose: a root
// rejected for server authentication, or trusted for client authentication only, anchors no
// server's chain, and the other way round for a client's; settings that allow the purpose, or none
// (an alias alone), leave it an anchor. So whether a trusted storage holds it, a file storage that
// saved it and read it back, or the "Root" store's bundle. Each verdict is openssl verify's.
TEST_F(TlsCertificateChainTest, TrustSettingsOfTrustedCertificates) {
  struct Row {
    const char* what;
    std::vector<std::string> flags;  // of openssl x509 -trustout
    bool server, client;             // an anchor of a server's chain; of a client's
  };
  const Row rows[] = {
      {"rejected for serverAuth", {"-addreject", "serverAuth"}, false, true},
      {"trusted for clientAuth only", {"-addtrust", "clientAuth"}, false, true},
      {"trusted for serverAuth only", {"-addtrust", "serverAuth"}, true, false},
      {"rejected for clientAuth", {"-addreject", "clientAuth"}, true, false},
      {"trusted for any purpose", {"-addtrust", "anyExtendedKeyUsage"}, true, true},
      {"trusted for serverAuth, rejected for any", {"-addtrust", "serverAuth", "-addreject", "anyExtendedKeyUsage"},
       false, false},
      {"an alias alone", {"-setalias", "named root"}, true, true},
  };
  TempFolder folder;
  const std::string file = folder.Path() + "/trusted.pem";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string flags;
    for (const std::string& flag : row.flags) flags += " " + keys_test::Quote(flag);
    int rc = 0;
    const std::string made = keys_test::RunCommand(
        "openssl x509 -in " + QuotedPath("other_ca") + " -trustout" + flags + " -out " + keys_test::Quote(file) + " 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << made;
    for (const auto& [purpose, valid] : {std::pair{"sslserver", row.server}, std::pair{"sslclient", row.client}}) {
      keys_test::RunCommand("openssl verify -purpose " + std::string(purpose) + " -CAfile " + keys_test::Quote(file) +
                                " " + QuotedPath("unknown_root_leaf") + " >/dev/null 2>&1",
                            &rc);
      EXPECT_EQ(rc == 0, valid) << "openssl verify -purpose " << purpose;
    }

    auto root = std::make_unique<TScCertificate>(nullptr);
    {
      std::ifstream stream(file, std::ios::binary);
      root->ImportFromStream(stream);
    }
    // The settings are not part of the certificate.
    EXPECT_EQ(root->GetRawData(), certs["other_ca"]->GetRawData());
    TScMemoryStorage memory;
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*root);
    copy->SetItemName("root");
    memory.GetCertificates()->Add(copy.release());
    const std::string storagePath = folder.Path() + "/storage" + std::to_string(&row - rows);
    {
      TScFileStorage writer;
      writer.SetPath(storagePath);
      copy = std::make_unique<TScCertificate>(nullptr);
      copy->Assign(*root);
      copy->SetItemName("root");
      writer.GetCertificates()->Add(copy.release());
    }
    TScFileStorage saved;
    saved.SetPath(storagePath);
    auto check = [&](TScStorage* trusted, const char* way) {
      for (const auto& [entity, valid] : {std::pair{ceClient, row.server}, std::pair{ceServer, row.client}}) {
        TScSecurityOptions options;
        options.OrderCertificateChain = true;
        options.Entity = entity;
        options.TrustedStorage = trusted;
        std::vector<TScCertificate*> list = {certs["unknown_root_leaf"]};
        EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), valid ? 0 : BitsOf({csUntrustedRoot}))
            << way << (entity == ceServer ? ", a client's chain" : ", a server's chain");
      }
    };
    check(&memory, "trusted storage");
    check(&saved, "file storage read back");
    {
      TlsTestStores bundle(file);
      check(nullptr, "the bundle of \"Root\"");
    }
  }
}

// A certificate rejected for a purpose in a trust source stops every chain through it for that
// purpose, however the chain reaches it: a sub-CA rejected in the trusted storage, or in the "Root"
// bundle, beside its plain root, which the peer sends as every server does; a root rejected in the
// trusted storage while the "Root" store holds a plain copy of it; a rejected root reached through
// a cross-certificate from another trusted root (and through the "Root" store's plain copy). Each
// row for both purposes: rejected for serverAuth a server's chain is refused and a client's passes,
// and the other way round. A TRUSTED CERTIFICATE block whose trust list is empty trusts for
// nothing. Each verdict is openssl verify's, the rejecting copy read first (openssl keeps one copy
// of a certificate, the first, where the check honours a rejection in any). A rejected self-signed
// certificate alone is untrusted whatever TrustSelfSignedCertificate says.
TEST_F(TlsCertificateChainTest, RejectionsStopEveryChainThroughTheCertificate) {
  TempFolder folder;
  auto trustedForm = [&](const std::string& name, const std::string& purpose) {
    const std::string file = folder.Path() + "/" + name + "_" + purpose + ".pem";
    int rc = 0;
    const std::string made = keys_test::RunCommand("openssl x509 -in " + QuotedPath(name) + " -trustout -addreject " +
                                                       purpose + " -out " + keys_test::Quote(file) + " 2>&1",
                                                   &rc);
    EXPECT_EQ(rc, 0) << made;
    return file;
  };
  auto joined = [&](const std::string& file, const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += FileText(part);
    std::ofstream(folder.Path() + "/" + file) << text;
    return folder.Path() + "/" + file;
  };
  auto path = [](const char* name) { return testing::TlsCertificatePath(std::string(name) + ".pem"); };
  struct Row {
    const char* what;
    const char* rejected;                // the certificate rejected for the purpose
    std::vector<const char*> trusted;    // plain certificates of the trusted storage beside it
    bool inBundle;                       // the rejected one in the "Root" bundle, not the trusted storage
    std::vector<const char*> received;   // leaf first
    std::vector<const char*> opensslCA;  // the plain certificates openssl reads after the rejected one
  };
  const Row rows[] = {
      {"sub-CA rejected in the trusted storage", "intermediate", {}, false, {"localhost_p256", "intermediate"},
       {"ca"}},
      {"sub-CA rejected in the Root bundle", "intermediate", {}, true, {"localhost_p256", "intermediate"}, {"ca"}},
      {"root rejected beside the Root store's plain copy", "ca", {}, false, {"localhost_p256", "intermediate"},
       {"ca"}},
      {"root rejected, reached through a cross-certificate", "isrg_root", {"dst_root"}, false,
       {"isrg_leaf", "isrg_intermediate", "isrg_cross"}, {"dst_root"}},
  };
  for (const Row& row : rows) {
    for (const std::string purpose : {"serverAuth", "clientAuth"}) {
      SCOPED_TRACE(std::string(row.what) + ", rejected for " + purpose);
      const std::string rejectedFile = trustedForm(row.rejected, purpose);
      std::vector<std::string> ca = {rejectedFile};
      for (const char* name : row.opensslCA) ca.push_back(path(name));
      std::vector<std::string> untrusted;
      for (size_t i = 1; i < row.received.size(); ++i) untrusted.push_back(path(row.received[i]));
      const std::string caFile = joined("ca.pem", ca), untrustedFile = joined("untrusted.pem", untrusted);
      TScMemoryStorage trusted;
      auto add = [&](const std::string& file, const std::string& item) {
        auto certificate = keys_test::CertificateFromFile(file);
        certificate->SetItemName(item);
        trusted.GetCertificates()->Add(certificate.release());
      };
      if (!row.inBundle) add(rejectedFile, "rejected");
      for (const char* name : row.trusted) add(path(name), name);
      std::unique_ptr<TlsTestStores> bundle;
      if (row.inBundle) bundle = std::make_unique<TlsTestStores>(rejectedFile);
      for (const auto& [entity, opensslPurpose, checked] :
           {std::tuple{ceClient, "sslserver", "serverAuth"}, std::tuple{ceServer, "sslclient", "clientAuth"}}) {
        const bool valid = purpose != checked;
        int rc = 0;
        const std::string out = keys_test::RunCommand(
            "openssl verify -purpose " + std::string(opensslPurpose) + " -CAfile " + keys_test::Quote(caFile) +
                " -untrusted " + keys_test::Quote(untrustedFile) + " " + keys_test::Quote(path(row.received[0])) +
                " 2>&1",
            &rc);
        EXPECT_EQ(rc == 0, valid) << "openssl verify -purpose " << opensslPurpose << ": " << out;
        TScSecurityOptions options;
        options.OrderCertificateChain = true;
        options.Entity = entity;
        options.TrustedStorage = &trusted;
        std::vector<TScCertificate*> list;
        for (const char* name : row.received) list.push_back(certs[name]);
        EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), valid ? 0 : BitsOf({csUntrustedRoot}))
            << (entity == ceServer ? "a client's chain" : "a server's chain");
      }
    }
  }

  // An empty trust list: the certificate's DER, then SEQUENCE { trust SEQUENCE {} }.
  std::vector<uint8_t> form = certs["other_ca"]->GetRawData();
  for (uint8_t b : {0x30, 0x02, 0x30, 0x00}) form.push_back(b);
  const std::string emptyList = folder.Path() + "/empty_trust_list.pem";
  {
    std::ofstream out(emptyList);
    out << "-----BEGIN TRUSTED CERTIFICATE-----\n" << Base64Lines(form) << "-----END TRUSTED CERTIFICATE-----\n";
  }
  TScMemoryStorage trusted;
  {
    auto certificate = keys_test::CertificateFromFile(emptyList);
    EXPECT_EQ(certificate->GetRawData(), certs["other_ca"]->GetRawData());
    certificate->SetItemName("empty list");
    trusted.GetCertificates()->Add(certificate.release());
  }
  for (const auto& [entity, opensslPurpose] : {std::pair{ceClient, "sslserver"}, std::pair{ceServer, "sslclient"}}) {
    SCOPED_TRACE(opensslPurpose);
    int rc = 0;
    keys_test::RunCommand("openssl verify -purpose " + std::string(opensslPurpose) + " -CAfile " +
                              keys_test::Quote(emptyList) + " " + QuotedPath("unknown_root_leaf") + " >/dev/null 2>&1",
                          &rc);
    EXPECT_NE(rc, 0) << "openssl verify";
    TScSecurityOptions options;
    options.OrderCertificateChain = true;
    options.Entity = entity;
    options.TrustedStorage = &trusted;
    std::vector<TScCertificate*> list = {certs["unknown_root_leaf"]};
    EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), BitsOf({csUntrustedRoot}));
  }

  // A lone self-signed certificate the trusted storage rejects is untrusted, TrustSelfSignedCertificate
  // or not; for the other purpose that switch trusts it.
  TScMemoryStorage rejecting;
  {
    auto certificate = keys_test::CertificateFromFile(trustedForm("self_signed", "serverAuth"));
    certificate->SetItemName("self-signed");
    rejecting.GetCertificates()->Add(certificate.release());
  }
  for (const auto& [entity, valid] : {std::pair{ceClient, false}, std::pair{ceServer, true}}) {
    TScSecurityOptions options;
    options.OrderCertificateChain = true;
    options.Entity = entity;
    options.TrustSelfSignedCertificate = true;
    options.TrustedStorage = &rejecting;
    std::vector<TScCertificate*> list = {certs["self_signed"]};
    EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), valid ? 0 : BitsOf({csUntrustedRoot}))
        << (entity == ceServer ? "a client's certificate" : "a server's certificate");
  }
}

// A rejecting copy of a certificate rejects it however its subject is spelled where names do not
// differ (letter case, PrintableString or BMPString for UTF8String, insignificant spaces), and
// however its key info encodes the same key (rsaEncryption without its NULL parameters, a P-256
// point in compressed form, which the package does not read but compares by value): the
// sub-CA the peer sends, the root the "Root" store anchors with, and a root reached through a
// cross-certificate, each copy in the trusted storage, the "Root" bundle and the "CA" store. A
// server's chain is refused, a client's passes (the copies reject serverAuth only). openssl verify,
// reading the copy first, refuses each with "certificate rejected".
TEST_F(TlsCertificateChainTest, RejectedCopySpelledOtherwiseStillRejects) {
  TempFolder folder;
  const std::string copies = folder.Path() + "/copies";
  int rc = 0;
  const std::string made = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                                     "/peers/make_spelled_copies.py " +
                                                     keys_test::Quote(testing::TlsCertificateFolder()) + " " +
                                                     keys_test::Quote(copies) + " 2>&1",
                                                 &rc);
  ASSERT_EQ(rc, 0) << made;
  auto path = [](const std::string& name) { return testing::TlsCertificatePath(name + ".pem"); };
  auto joined = [&](const std::string& file, const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += FileText(part);
    std::ofstream(folder.Path() + "/" + file) << text;
    return folder.Path() + "/" + file;
  };
  struct Target {
    const char* name;
    std::vector<const char*> received;  // leaf first
    const char* plainTrusted;           // beside the copy: in the trusted storage, and openssl's CA file
  };
  const Target targets[] = {
      {"intermediate", {"localhost_p256", "intermediate"}, "ca"},
      {"ca", {"localhost_p256", "intermediate"}, "ca"},
      {"isrg_root", {"isrg_leaf", "isrg_intermediate", "isrg_cross"}, "dst_root"},
  };
  enum TSource { Trusted, Bundle, CAStore };
  const std::pair<TSource, const char*> sources[] = {
      {Trusted, "the trusted storage"}, {Bundle, "the Root bundle"}, {CAStore, "the CA store"}};
  for (const Target& target : targets) {
    std::vector<std::string> spellings = {"upper", "printable", "bmp", "spaced"};
    spellings.push_back(std::string(target.name) == "ca" ? "key_info" : "compressed");
    for (const std::string& spelling : spellings) {
      const std::string copy = copies + "/" + target.name + "_" + spelling + ".pem";
      std::vector<std::string> untrusted;
      for (size_t i = 1; i < target.received.size(); ++i) untrusted.push_back(path(target.received[i]));
      const std::string out = keys_test::RunCommand(
          "openssl verify -purpose sslserver -CAfile " +
              keys_test::Quote(joined("ca.pem", {copy, path(target.plainTrusted)})) + " -untrusted " +
              keys_test::Quote(joined("untrusted.pem", untrusted)) + " " +
              keys_test::Quote(path(target.received[0])) + " 2>&1",
          &rc);
      EXPECT_NE(rc, 0) << target.name << "_" << spelling << ": " << out;
      EXPECT_NE(out.find("certificate rejected"), std::string::npos) << target.name << "_" << spelling << ": " << out;
      for (const auto& [source, where] : sources) {
        SCOPED_TRACE(std::string(target.name) + " spelled " + spelling + ", the copy in " + where);
        TScMemoryStorage trusted;
        auto add = [&](const std::string& file, const std::string& item) {
          auto certificate = keys_test::CertificateFromFile(file);
          certificate->SetItemName(item);
          trusted.GetCertificates()->Add(certificate.release());
        };
        add(path(target.plainTrusted), "plain");
        if (source == Trusted) add(copy, "rejected");
        const std::string stores = folder.Path() + "/stores";
        keys_test::RunCommand("rm -rf " + keys_test::Quote(stores) + " && cp -R " +
                              keys_test::Quote(testing::TlsCertificatePath("stores")) + " " + keys_test::Quote(stores) +
                              (source == CAStore ? " && cp " + keys_test::Quote(copy) + " " +
                                                       keys_test::Quote(stores + "/CurrentUser/CA/rejected.pem")
                                                 : std::string()));
        TlsTestStores scope(source == Bundle ? copy : testing::TlsCertificatePath("bundle.pem"), stores);
        for (const auto& [entity, valid] : {std::pair{ceClient, false}, std::pair{ceServer, true}}) {
          TScSecurityOptions options;
          options.OrderCertificateChain = true;
          options.Entity = entity;
          options.TrustedStorage = &trusted;
          std::vector<TScCertificate*> list;
          for (const char* name : target.received) list.push_back(certs[name]);
          EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), valid ? 0 : BitsOf({csUntrustedRoot}))
              << (entity == ceServer ? "a client's chain" : "a server's chain");
        }
      }
    }
  }
}

// A peer's chain of ten intermediates whose keys would cost seconds a signature, and one whose
// signatures are all valid but the top one: without an anchor no signature is checked; anchored,
// at most the root's own and its one on the top intermediate; with a handler that may still
// accept an unanchored chain, only the leaf's link, the links above marked unverified (csOtherError).
TEST_F(TlsCertificateChainTest, PeerChainWorkIsBounded) {
  TempFolder folder;
  const std::vector<nlohmann::json> lines =
      keys_test::ReferenceLines("../../keys/reference/costly_key_fixtures.py", keys_test::Quote(folder.Path()));
  ASSERT_EQ(lines.size(), 1u);
  for (const std::string name : {"costly", "forged"}) {
    std::vector<std::unique_ptr<TScCertificate>> owned;
    for (const auto& file : lines[0]["chains"][name]) owned.push_back(keys_test::CertificateFromFile(file));
    TScMemoryStorage trusted;
    owned.back()->SetItemName("root");
    trusted.GetCertificates()->Add(owned.back().release());
    owned.pop_back();
    bool handlerCalled = false;
    // The costly chain's keys are refused, so even the handler's check verifies nothing; the
    // forged one's leaf link holds.
    const bool costly = name == "costly";
    struct Case {
      const char* what;
      std::function<void(TScSecurityOptions&)> settings;
      TScCertificateStatusSet expected;
      uint64_t maxChecks;
    };
    const Case cases[] = {
        {"no anchor", nullptr, {csUntrustedRoot}, 0},
        {"root as anchor", [&](TScSecurityOptions& o) { o.TrustedStorage = &trusted; }, {csInvalidSignature}, 2},
        {"no anchor, a handler",
         [&](TScSecurityOptions& o) {
           o.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                                 TScCertificateStatusSet&) { handlerCalled = true; };
         },
         costly ? TScCertificateStatusSet{csUntrustedRoot, csInvalidSignature, csOtherError}
                : TScCertificateStatusSet{csUntrustedRoot, csOtherError},
         costly ? 0u : 1u},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ", " + c.what);
      TScSecurityOptions options;
      options.OrderCertificateChain = true;
      options.ExpectedHostName = "localhost";
      if (c.settings) c.settings(options);
      std::vector<TScCertificate*> list;
      for (const auto& certificate : owned) list.push_back(certificate.get());
      const uint64_t before = TScCertificate::SignatureCheckCount();
      EXPECT_EQ(TScTLSCertificateChain::Verify(list, options), c.expected.Bits());
      EXPECT_LE(TScCertificate::SignatureCheckCount() - before, c.maxChecks);
    }
    EXPECT_TRUE(handlerCalled);
  }
}

// Issuers chosen among certificates of one subject name, judged by `openssl verify` on the same
// files (the received ones untrusted, the store's trusted in its order): a server's cross-signed
// root sent after the intermediates; namesakes of the intermediate (expired, or current with
// another key) sent before it, or alone; a store holding two roots of one name during a rollover.
// Each case with and without key identifiers, so that validity and signatures decide too. The
// good ones pass and the others fail, as openssl finds, except where two certificates of a name
// are current and no key identifier tells them apart: openssl keeps the first and refuses the
// chain, the check tries the next when the first one's signature fails. The trusted certificates
// are given as a memory storage and as a store over a PEM bundle, which must offer every one of a
// name too.
TEST_F(TlsCertificateChainTest, IssuerChoiceAsOpenssl) {
  TempFolder folder;
  const std::vector<nlohmann::json> lines =
      keys_test::ReferenceLines("../peers/make_issuer_choice_chains.py", keys_test::Quote(folder.Path()));
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json& cases = lines[0]["cases"];
  ASSERT_EQ(cases.size(), 20u);
  auto path = [&](const nlohmann::json& file) { return folder / file.get<std::string>(); };
  for (const nlohmann::json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<std::unique_ptr<TScCertificate>> owned;
    owned.push_back(keys_test::CertificateFromFile(path(c["leaf"])));
    std::string untrusted, trustedFiles;
    for (const nlohmann::json& file : c["received"]) {
      owned.push_back(keys_test::CertificateFromFile(path(file)));
      untrusted += FileText(path(file));
    }
    TScMemoryStorage trusted;
    for (const nlohmann::json& file : c["trusted"]) {
      auto certificate = keys_test::CertificateFromFile(path(file));
      certificate->SetItemName(file.get<std::string>());
      trusted.GetCertificates()->Add(certificate.release());
      trustedFiles += FileText(path(file));
    }
    std::ofstream(folder / "untrusted.pem") << untrusted;
    std::ofstream(folder / "trusted.pem") << trustedFiles;
    TScCryptoAPIStorage bundle;
    bundle.SetCertProviderType(ptFile);
    bundle.SetCertStoreName(folder / "trusted.pem");
    bundle.SetReadOnly(true);
    for (TScStorage* storage : {static_cast<TScStorage*>(&trusted), static_cast<TScStorage*>(&bundle)}) {
      SCOPED_TRACE(storage == &bundle ? "PEM bundle" : "memory storage");
      TScSecurityOptions options;
      options.OrderCertificateChain = true;
      options.ExpectedHostName = "localhost";
      options.TrustedStorage = storage;
      std::vector<TScCertificate*> list;
      for (const auto& certificate : owned) list.push_back(certificate.get());
      const uint64_t before = TScCertificate::SignatureCheckCount();
      const uint16_t status = TScTLSCertificateChain::Verify(list, options);
      // Telling the candidates apart costs a few signatures, not a search.
      EXPECT_LE(TScCertificate::SignatureCheckCount() - before, 12u);
      EXPECT_EQ(status == 0, c["valid"].get<bool>()) << "status " << status;
    }
    int rc = 0;
    const std::string out = keys_test::RunCommand(
        "openssl verify -purpose sslserver -verify_hostname localhost -CAfile " +
            keys_test::Quote(folder / "trusted.pem") + " -untrusted " + keys_test::Quote(folder / "untrusted.pem") +
            " " + keys_test::Quote(path(c["leaf"])) + " 2>&1",
        &rc);
    EXPECT_EQ(rc == 0, c["openssl"].get<bool>()) << out;
  }
}

TEST_F(TlsCertificateChainTest, HostNames) {
  struct Case {
    const char* host;
    const char* leaf;
    bool matches;
  };
  const Case cases[] = {
      {"localhost", "leaf_p256", true},
      {"LOCALHOST.", "leaf_p256", true},
      {"a.example.com", "wildcard", true},
      {"example.com", "wildcard", false},
      {"a.b.example.com", "wildcard", false},
      {"example.com", "name_star_com", false},
      {"localhost", "name_star", false},
      {"foo.example.com", "name_f_star", false},
      {"localhost", "name_dns_beside_cn", false},  // the DNS entry decides, not the common name
      {"other.example", "name_dns_beside_cn", true},
      {"localhost", "ip_only", true},  // no DNS entry: the common name decides
      {"127.0.0.1", "ip_only", true},
      {"127.0.0.2", "ip_only", false},
      {"::1", "ip_only", true},
      {"[::1]", "ip_only", true},
      {"127.0.0.1", "name_dns_ip_text", false},
      {"127.0.0.1", "name_cn_ip", false},
      {"localhost", "no_cn", false},
      {"localhost", "wrong_name", false},
  };
  for (const Case& c : cases) {
    TScSecurityOptions options;
    options.OrderCertificateChain = true;
    options.ExpectedHostName = c.host;
    std::vector<TScCertificate*> list = certs.List({c.leaf, "intermediate"});
    const uint16_t status = TScTLSCertificateChain::Verify(list, options);
    EXPECT_EQ(!TScCertificateStatusSet::FromBits(status).Contains(csInvalidSubjectName), c.matches)
        << c.host << " against " << c.leaf;
    EXPECT_FALSE(TScCertificateStatusSet::FromBits(status).Contains(csUntrustedRoot)) << c.leaf;
  }
}

// A hostile peer's list of 1,250 small certificates, each issued by the next, sent leaf first
// and the rest in reversed order. Only the first 102 received are put in order, by subject name:
// about n log n name comparisons for them, where searching the rest of the list for each issuer
// made n^2 / 2 (some 780,000 over the whole list, 5,000 over the first 102).
TEST_F(TlsCertificateChainTest, LongReversedListIsOrderedInBoundedWork) {
  constexpr size_t kCount = 1250, kOrdered = 102;
  TempFolder folder;
  const std::string file = folder.Path() + "/long.pem";
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                                    "/peers/make_long_chain.py " + keys_test::Quote(file) + " " +
                                                    std::to_string(kCount) + " 2>&1",
                                                &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream stream(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  const std::string end = "-----END CERTIFICATE-----\n";
  std::vector<std::unique_ptr<TScCertificate>> owned;
  for (size_t at = 0, next; (next = text.find(end, at)) != std::string::npos; at = next + end.size()) {
    std::istringstream block(text.substr(at, next + end.size() - at));
    owned.push_back(std::make_unique<TScCertificate>(nullptr));
    owned.back()->ImportFromStream(block);
  }
  ASSERT_EQ(owned.size(), kCount);
  // owned[i] is issued by owned[i + 1].
  auto at = [&](size_t i) { return owned[i].get(); };
  auto run = [&](const std::vector<size_t>& order, size_t& comparisons) {
    std::vector<TScCertificate*> list;
    for (size_t i : order) list.push_back(at(i));
    std::vector<TScCertificate*> chain = TScTLSCertificateChain::OrderChain(list, &comparisons);
    return std::make_pair(chain, list);
  };
  // A bound of about n log2 n for the sort and a binary search per issuer found.
  const size_t bound = 4 * kOrdered * 7;

  // The leaf's issuer lies past the first 102: the chain is the leaf alone, the list unchanged.
  std::vector<size_t> reversed = {0};
  for (size_t i = kCount - 1; i >= 1; --i) reversed.push_back(i);
  size_t comparisons = 0;
  auto [chain, list] = run(reversed, comparisons);
  EXPECT_EQ(chain, std::vector<TScCertificate*>{at(0)});
  std::vector<TScCertificate*> expected;
  for (size_t i : reversed) expected.push_back(at(i));
  EXPECT_TRUE(list == expected);
  EXPECT_LE(comparisons, bound);

  // The first 102 hold the leaf and its next 101 issuers reversed: all of them are ordered, the
  // rest follow as received.
  std::vector<size_t> firstReversed = {0};
  for (size_t i = kOrdered - 1; i >= 1; --i) firstReversed.push_back(i);
  for (size_t i = kCount - 1; i >= kOrdered; --i) firstReversed.push_back(i);
  std::tie(chain, list) = run(firstReversed, comparisons);
  ASSERT_EQ(chain.size(), kOrdered);
  for (size_t i = 0; i < kOrdered; ++i) EXPECT_EQ(chain[i], at(i)) << i;
  expected.assign(chain.begin(), chain.end());
  for (size_t i = kOrdered; i < firstReversed.size(); ++i) expected.push_back(at(firstReversed[i]));
  EXPECT_TRUE(list == expected);
  EXPECT_LE(comparisons, bound);
  EXPECT_GE(comparisons, kOrdered);  // each issuer found was compared at least once

  // The chain check itself orders the same way and refuses the list quickly.
  TScSecurityOptions options;
  options.OrderCertificateChain = true;
  list.clear();
  for (size_t i : reversed) list.push_back(at(i));
  const uint16_t verdict = TScTLSCertificateChain::Verify(list, options);
  EXPECT_TRUE(TScCertificateStatusSet::FromBits(verdict).Contains(csUntrustedRoot));
}

}  // namespace
}  // namespace zbx::secure
