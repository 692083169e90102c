// Session tickets: the format read back by an independent reader (reference/ticket_model.py),
// round trips, the rejections, key rotation and lifetimes on a test clock, the handlers, and
// tickets issued from several threads across a rotation.
#include <atomic>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "access/crypto_bytes.h"
#include "reference_model.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/base/sc_error.h"
#include "secure/transport/session_ticket_protection.h"

namespace zbx::secure {
namespace {

using testing::Pattern;
using testing::RunReferenceModel;
using testing::ToHex;

// Atomic because the rotation test moves it from one worker thread while the others read it
// through TestClock.
std::atomic<uint32_t> testNow{0};
// Installed in SetUp as the ticket clock; it returns whatever second a test last stored.
uint32_t TestClock() { return testNow.load(); }

// Tickets issued before a test moves the clock carry this as their creation time.
constexpr uint32_t kStart = 1800000000;

// The AES-128 key a ticket key gives its bodies (see SealSessionTicket).
TBytes CipherKeyOf(const TBytes& key) {
  // Mirrors the key derivation the ticket code uses: HMAC-SHA256 over this label, keyed by the
  // ticket key, cut to 16 bytes. If it drifted from SealSessionTicket, every resealed case would
  // decrypt to garbage.
  const std::string_view label = "ticket encryption key";
  THMAC hmac(CipherFactory::GetHashClass(shSHA256), key);
  TBytes derived = hmac.ComputeHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label.data()), label.size()));
  derived.resize(16);
  return derived;
}

class SessionTickets : public ::testing::Test {
protected:
  // Resetting the keys first means each test starts with no key pair and issues under a fresh one.
  // testNow is set before the clock is installed, so the first read already sees kStart.
  void SetUp() override {
    InitSessionTicketKeys();
    testNow = kStart;
    SetSessionTicketClock(&TestClock);
  }
  // Removing the clock and resetting the keys keeps this test's clock and key pair from reaching
  // the next test.
  void TearDown() override {
    SetSessionTicketClock(nullptr);
    InitSessionTicketKeys();
  }

  // Always TLS 1.2. A masterLength of 0 yields an empty master secret, which the rejection test
  // relies on.
  static void FillSession(TScSSLSessionInfo& s, TScSSLCipherAlgorithm suite, size_t idLength, size_t masterLength) {
    s.CipherAlgorithm = suite;
    s.ProtocolVersion = spTls12;
    s.SessionID = Pattern(idLength, 0xC0);
    s.SetMasterSecret(Pattern(masterLength, 0x30, 3));
  }

  TScSecurityOptions options;
};

TEST_F(SessionTickets, FormatReadsBackWithAnIndependentReader) {
  const TBytes keyName = Pattern(16, 0xA0), key = Pattern(16, 0x01, 7);
  // A fixed key handler lets the independent reader be handed the same key the ticket was sealed
  // with.
  options.OnGetSessionTicketKeys = [&](void*, TBytes& n, TBytes& k) {
    n = keyName;
    k = key;
  };
  struct Case {
    const char* name;
    TScSSLCipherAlgorithm suite;
    int32_t version;
    size_t idLength, masterLength;
    int32_t counter;
    bool extendedMasterSecret;
    std::vector<TBytes> chain;  // the peer's certificates (the bytes are not read as certificates)
    size_t size;                // of the ticket
  };
  // Without certificates a ticket is 192 bytes. Certificates add whole 16-byte blocks: 10 bytes of
  // chain give 208, and 701 bytes give 192 + 720.
  const Case cases[] = {
      {"tls12", caECDHE_RSA_AES_128_GCM_SHA256, spTls12, 32, 48, 0, true, {}, 192},
      {"tls13", caAES_256_GCM_SHA384, spTls13, 0, 48, 5, false, {}, 192},
      {"shortid", caRSA_AES_128_CBC_SHA, spTls1, 7, 32, 300, false, {}, 192},
      // 3 + 3 + 10 bytes fill one block; 3 + 3 + 700 + 3 + 1 bytes take 45 blocks.
      {"oneblock", caAES_128_GCM_SHA256, spTls13, 0, 32, 1, false, {Pattern(10, 0x30)}, 208},
      {"twocerts", caECDHE_RSA_AES_128_GCM_SHA256, spTls12, 32, 48, 2, true, {Pattern(700, 0x30), {0x42}}, 192 + 720},
  };
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<TScNewSessionTicketExt>> tickets;
  for (const Case& c : cases) {
    TScSSLSessionInfo session;
    FillSession(session, c.suite, c.idLength, c.masterLength);
    // EncryptTicket increments the counter, checked just below.
    session.TicketCounter = c.counter;
    session.ExtendedMasterSecret = c.extendedMasterSecret;
    session.PeerChain = c.chain;
    session.SetupTag = Pattern(kSetupTagSize, 0xE0);
    // The version argument is what the ticket stores; it is read back as field 5.
    TSessionTicketProtection protection(options, nullptr, c.version);
    tickets.push_back(protection.EncryptTicket(session));
    EXPECT_EQ(session.TicketCounter, c.counter + 1);
    ASSERT_EQ(tickets.back()->Ticket.size(), c.size) << c.name;
    // Each line holds the case name, the key in hex and the ticket in hex, for the reader to
    // decrypt.
    lines.push_back(std::string(c.name) + " " + ToHex(key) + " " + ToHex(tickets.back()->Ticket));
  }
  // The answer maps each case name to the list of fields the reader decoded.
  auto model = RunReferenceModel("ticket_model.py", lines);
  ASSERT_EQ(model.size(), std::size(cases)) << "reference reader did not answer";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TScNewSessionTicketExt& t = *tickets[i];
    SCOPED_TRACE(c.name);
    const auto& f = model[c.name];
    // Twelve fixed fields, then one per certificate in the chain.
    ASSERT_EQ(f.size(), 12u + c.chain.size());
    auto be32 = [](uint32_t v) { return TBytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    const uint16_t code = TCipherSuites::CipherAlgorithmCode(c.suite);
    // The reader's first field, labelled MAC in the failure message, must be a single 1.
    EXPECT_EQ(f[0], TBytes{1}) << "MAC";
    EXPECT_EQ(f[1], keyName);
    // The creation time is the test clock at issue, big-endian.
    EXPECT_EQ(f[2], be32(kStart));
    EXPECT_EQ(f[3], be32(t.AgeAdd));
    EXPECT_EQ(f[4], (TBytes{0, 0, 0, 0, 0, 0, 0, uint8_t(c.counter)}));
    EXPECT_EQ(t.Nonce, f[4]);
    EXPECT_EQ(f[5], TBytes{uint8_t(c.version)});
    EXPECT_EQ(f[6], (TBytes{uint8_t(code >> 8), uint8_t(code)}));
    // The compression byte is 0; the rejection test refuses a ticket that sets it to 1.
    EXPECT_EQ(f[7], TBytes{0});
    EXPECT_EQ(f[8], Pattern(c.idLength, 0xC0));
    EXPECT_EQ(f[9], Pattern(c.masterLength, 0x30, 3));
    EXPECT_EQ(f[10], TBytes{uint8_t(c.extendedMasterSecret ? 1 : 0)});
    EXPECT_EQ(f[11], Pattern(kSetupTagSize, 0xE0));
    for (size_t j = 0; j < c.chain.size(); ++j) EXPECT_EQ(f[12 + j], c.chain[j]);
    EXPECT_EQ(t.CreationTime, kStart);
    // 600 seconds is what an untouched TScSecurityOptions gives.
    EXPECT_EQ(t.Lifetime, 600u);
  }
}

TEST_F(SessionTickets, RoundTripRestoresTheSession) {
  // With and without the extended master secret and the peer's certificates.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "with certificates" : "without");
    TScSSLSessionInfo source;
    FillSession(source, caECDHE_ECDSA_AES_256_GCM_SHA384, 32, 48);
    source.ExtendedMasterSecret = full;
    source.SetupTag = Pattern(kSetupTagSize, full ? 0x70 : 0x10);
    if (full) source.PeerChain = {Pattern(1500, 0x30), Pattern(900, 0x31)};
    TSessionTicketProtection protection(options, nullptr, spTls12);
    auto ticket = protection.EncryptTicket(source);

    TScSSLSessionInfo restored;
    // The restored session starts with the opposite flag and a dummy chain, so the checks prove
    // both are overwritten rather than left over.
    restored.ExtendedMasterSecret = !full;
    restored.PeerChain = {{1}};
    TScNewSessionTicket presented;
    presented.Ticket = ticket->Ticket;
    ASSERT_TRUE(protection.DecryptTicket(presented, restored));
    EXPECT_EQ(restored.CipherAlgorithm, caECDHE_ECDSA_AES_256_GCM_SHA384);
    EXPECT_EQ(restored.ProtocolVersion, spTls12);
    EXPECT_EQ(restored.SessionID, source.SessionID);
    EXPECT_EQ(restored.GetMasterSecret(), source.GetMasterSecret());
    EXPECT_EQ(restored.TicketNonce, ticket->Nonce);
    EXPECT_EQ(restored.Compression, csNone);
    EXPECT_EQ(restored.ExtendedMasterSecret, full);
    EXPECT_EQ(restored.SetupTag, source.SetupTag);
    EXPECT_EQ(restored.PeerChain, source.PeerChain);
    // Decryption also fills the presented ticket's AgeAdd and CreationTime from the sealed body.
    EXPECT_EQ(presented.AgeAdd, ticket->AgeAdd);
    EXPECT_EQ(presented.CreationTime, kStart);
  }
}

// A session whose peer's certificates take more than a ticket holds gets a ticket that never
// resumes; one just within the limit resumes with them.
TEST_F(SessionTickets, PeerChainBeyondTheLimitNeverResumes) {
  TSessionTicketProtection protection(options, nullptr, spTls13);
  for (const int32_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    TScSSLSessionInfo source;
    FillSession(source, caAES_128_GCM_SHA256, 0, 32);
    // Its 24-bit total and the certificate's own length take 6 bytes.
    source.PeerChain = {Pattern(static_cast<size_t>(kTicketMaxPeerChain - 6 + extra), 0x30)};
    TScNewSessionTicket presented;
    presented.Ticket = protection.EncryptTicket(source)->Ticket;
    TScSSLSessionInfo restored;
    EXPECT_EQ(protection.DecryptTicket(presented, restored), extra == 0);
    EXPECT_EQ(restored.PeerChain.size(), extra == 0 ? 1u : 0u);
  }
}

// Each bad ticket answers False without an exception.
TEST_F(SessionTickets, BadTicketsAreRejectedQuietly) {
  TScSSLSessionInfo source;
  FillSession(source, caAES_128_GCM_SHA256, 0, 32);
  TSessionTicketProtection protection(options, nullptr, spTls13);
  // From the cases below: bytes 0–15 are the key name, 16–31 the IV, 32–159 the encrypted body and
  // the last 32 the MAC. Inside the body, byte 48 is the version, 49–50 the suite, 51 the
  // compression and 85 the master secret length.
  const TBytes good = protection.EncryptTicket(source)->Ticket;
  TBytes keyName, key;
  protection.GetTicketKeys(keyName, key);

  // Decrypts the body, lets the case change it (and its size, by whole blocks before the MAC),
  // and seals it again under the right key.
  auto reseal = [&](auto&& change, size_t blocks = 0) {
    TBytes t = good;
    auto cipher = CipherFactory::CreateCipher(saAES128_cbc, CipherKeyOf(key), TBytes(t.begin() + 16, t.begin() + 32));
    // Decrypts the 128 body bytes in place, using bytes 16–31 as the IV.
    cipher->Decrypt(t.data(), 32, 128, t.data(), 32);
    // Inserted blocks go between the body and the MAC, at offset 160, before the case edits
    // anything.
    t.insert(t.begin() + 160, blocks * 16, 0);
    change(t);
    SealSessionTicket(key, t);
    return t;
  };
  // A tail of certificates: its 24-bit total, then each with a 24-bit length.
  auto withTail = [&](TBytes tail) {
    // The tail overwrites the start of the inserted zeros; the rest of that block stays zero.
    return [tail](TBytes& t) { std::copy(tail.begin(), tail.end(), t.begin() + 160); };
  };
  struct Case {
    const char* name;
    TBytes ticket;
    bool valid;
  };
  TBytes macFlipped = good;
  macFlipped.back() ^= 0x01;
  TBytes bodyFlipped = good;
  // Byte 100 lies inside the encrypted body, so only the MAC check can catch the flip.
  bodyFlipped[100] ^= 0x40;
  TBytes otherName = good;
  // Byte 3 lies in the key name, so no known key matches.
  otherName[3] ^= 0xFF;
  // Worked tails, each in one 16-byte block: {0,0,5, 0,0,2,0x30,0} is a total of 5 covering one
  // 2-byte certificate with 3 bytes of length, so it passes. A certificate of length 3 needs 6
  // bytes and overruns that total. A total of 14 plus its own 3 bytes exceeds the 16-byte block.
  // The same good tail followed by a whole extra zero block is refused, while zeros filling out
  // its own block are not.
  const Case cases[] = {
      {"good", good, true},
      {"resealed", reseal([](TBytes&) {}), true},
      // The MAC takes the last 32 bytes: nothing may follow it.
      {"longer", [&] { TBytes t = good; t.push_back(0); return t; }(), false},
      {"longerByABlock", [&] { TBytes t = good; t.insert(t.end(), 16, 0); return t; }(), false},
      {"oneCertificate", reseal(withTail({0, 0, 5, 0, 0, 2, 0x30, 0}), 1), true},
      {"twoCertificates", reseal(withTail({0, 0, 9, 0, 0, 1, 0x30, 0, 0, 2, 0x30, 0}), 1), true},
      {"noCertificates", reseal(withTail({0, 0, 0}), 1), false},
      {"emptyCertificate", reseal(withTail({0, 0, 3, 0, 0, 0}), 1), false},
      {"certificatePastTheTotal", reseal(withTail({0, 0, 5, 0, 0, 3, 0x30, 0}), 1), false},
      {"totalPastTheTail", reseal(withTail({0, 0, 14, 0, 0, 11}), 1), false},
      {"aBlockOfPadding", reseal(withTail({0, 0, 5, 0, 0, 2, 0x30, 0}), 2), false},
      {"191bytes", TBytes(good.begin(), good.end() - 1), false},
      {"empty", {}, false},
      {"lastMacByte", macFlipped, false},
      {"bodyByte", bodyFlipped, false},
      {"unknownKeyName", otherName, false},
      {"version5", reseal([](TBytes& t) { t[48] = 5; }), false},
      {"version4", reseal([](TBytes& t) { t[48] = 4; }), true},
      {"unknownSuite", reseal([](TBytes& t) { t[49] = 0xEE, t[50] = 0xEE; }), false},
      {"noMasterSecret", reseal([](TBytes& t) { t[85] = 0; }), false},
      {"masterSecret49", reseal([](TBytes& t) { t[85] = 49; }), false},
      {"deflate", reseal([](TBytes& t) { t[51] = 1; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScSSLSessionInfo restored;
    TScNewSessionTicket presented;
    presented.Ticket = c.ticket;
    // Starting from the wrong answer means an exception, which skips the assignment, also fails
    // the comparison.
    bool valid = !c.valid;
    EXPECT_NO_THROW(valid = protection.DecryptTicket(presented, restored));
    EXPECT_EQ(valid, c.valid);
  }
  // An empty master secret in the session makes a ticket that never decrypts.
  TScSSLSessionInfo noSecret;
  FillSession(noSecret, caAES_128_GCM_SHA256, 0, 0);
  TScNewSessionTicket presented;
  presented.Ticket = protection.EncryptTicket(noSecret)->Ticket;
  TScSSLSessionInfo restored;
  // Refusing this ticket shows the empty-master-secret rule applies on decryption, just as the 0
  // in byte 85 does.
  EXPECT_FALSE(protection.DecryptTicket(presented, restored));
}

TEST_F(SessionTickets, KeysRotateDailyAndTheLastPairStaysValid) {
  // A week's lifetime keeps expiry out of the way, so only key rotation decides acceptance here.
  options.TicketLifetime = 604800;
  TSessionTicketProtection protection(options, nullptr, spTls12);
  TScSSLSessionInfo session;
  FillSession(session, caRSA_AES_128_GCM_SHA256, 16, 48);
  auto nameOf = [](const TBytes& t) { return TBytes(t.begin(), t.begin() + 16); };
  auto accepts = [&](const TBytes& t) {
    TScNewSessionTicket presented;
    presented.Ticket = t;
    TScSSLSessionInfo restored;
    return protection.DecryptTicket(presented, restored);
  };
  const TBytes first = protection.EncryptTicket(session)->Ticket;  // the first ticket rotates
  // Exactly one period after the first issue keeps the same key; rotation needs the period to be
  // exceeded.
  testNow = kStart + kTicketKeyRotationPeriod;
  const TBytes sameDay = protection.EncryptTicket(session)->Ticket;
  EXPECT_EQ(nameOf(first), nameOf(sameDay));
  testNow = kStart + kTicketKeyRotationPeriod + 1;
  const TBytes nextDay = protection.EncryptTicket(session)->Ticket;
  EXPECT_NE(nameOf(first), nameOf(nextDay));
  EXPECT_TRUE(accepts(first)) << "one rotation";
  EXPECT_TRUE(accepts(nextDay));
  // Two periods on, the key that sealed first is gone: only the current pair and the one before it
  // decrypt.
  testNow = kStart + 2 * kTicketKeyRotationPeriod + 2;
  const TBytes third = protection.EncryptTicket(session)->Ticket;
  EXPECT_NE(nameOf(nextDay), nameOf(third));
  EXPECT_FALSE(accepts(first)) << "two rotations";
  EXPECT_TRUE(accepts(nextDay));
  // A clock gone back rotates too.
  testNow = kStart;
  EXPECT_NE(nameOf(protection.EncryptTicket(session)->Ticket), nameOf(third));
}

TEST_F(SessionTickets, LifetimeAndTicketAgeBoundAcceptance) {
  TSessionTicketProtection protection(options, nullptr, spTls13);
  TScSSLSessionInfo session;
  FillSession(session, caAES_128_GCM_SHA256, 0, 32);
  auto ticket = protection.EncryptTicket(session);
  struct Case {
    const char* name;
    uint32_t at;
    uint32_t obfuscatedAge;  // 0: none presented (a TLS 1.2 ticket)
    bool valid;
  };
  // A client presents the age as AgeAdd plus milliseconds. 600000 ms matches the 600-second
  // lifetime, so add + 600001 is refused even though the clock shows only 10 seconds.
  const uint32_t add = ticket->AgeAdd;
  const Case cases[] = {
      {"issued", kStart, 0, true},
      {"600s", kStart + 600, 0, true},
      {"601s", kStart + 601, 0, false},
      {"beforeIssue", kStart - 1, 0, false},
      {"age600000ms", kStart + 10, add + 600000, true},
      {"age600001ms", kStart + 10, add + 600001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testNow = c.at;
    TScNewSessionTicket presented;
    presented.Ticket = ticket->Ticket;
    presented.Lifetime = c.obfuscatedAge;
    TScSSLSessionInfo restored;
    EXPECT_EQ(protection.DecryptTicket(presented, restored), c.valid);
  }
}

// The ticket bytes as a TLS 1.2 client presents them (no ticket age).
std::unique_ptr<TScNewSessionTicket> Presented(const TScNewSessionTicket& issued) {
  // Only the bytes are copied, so the presented ticket has no age for the age check to use.
  auto t = std::make_unique<TScNewSessionTicket>();
  t->Ticket = issued.Ticket;
  return t;
}

TEST_F(SessionTickets, HandlersReplaceTheirStep) {
  TScSSLSessionInfo session;
  FillSession(session, caAES_128_GCM_SHA256, 0, 32);
  // Its address is passed as the opaque sender, and the handler must receive that same pointer.
  int sender = 0;
  {
    // A decrypt handler's answer is final, even for an expired ticket.
    TSessionTicketProtection plain(options, &sender, spTls13);
    auto ticket = Presented(*plain.EncryptTicket(session));
    // 100000 seconds is far past the 600-second lifetime, so the built-in path refuses the ticket.
    testNow = kStart + 100000;
    TScSecurityOptions withHandler;
    void* seenSender = nullptr;
    withHandler.OnDecryptSessionTicket = [&](void* s, TScNewSessionTicket&, TScSSLSessionInfo&, bool& valid) {
      seenSender = s;
      valid = true;
    };
    TSessionTicketProtection handled(withHandler, &sender, spTls13);
    TScSSLSessionInfo restored;
    EXPECT_FALSE(plain.DecryptTicket(*ticket, restored));
    EXPECT_TRUE(handled.DecryptTicket(*ticket, restored));
    EXPECT_EQ(seenSender, &sender);
    testNow = kStart;
  }
  {
    TScSecurityOptions o;
    // The handler's bytes replace the sealed ticket entirely.
    o.OnEncryptSessionTicket = [](void*, TScSSLSessionInfo&, TScNewSessionTicket& t) { t.Ticket = {1, 2, 3}; };
    TSessionTicketProtection p(o, nullptr, spTls13);
    EXPECT_EQ(p.EncryptTicket(session)->Ticket, (TBytes{1, 2, 3}));
  }
  {
    TScSecurityOptions o;
    o.OnGetSessionTicketKeys = [](void*, TBytes& n, TBytes& k) {
      n = Pattern(15, 1);
      k = Pattern(16, 2);
    };
    TSessionTicketProtection p(o, nullptr, spTls13);
    // Key names must be 16 bytes. A 15-byte name surfaces as EScError with seInternalError and the
    // text "Internal Error".
    try {
      p.EncryptTicket(session);
      ADD_FAILURE() << "a 15-byte key name was accepted";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInternalError);
      EXPECT_STREQ(e.what(), "Internal Error");
    }
  }
  {
    // A find handler that knows no key refuses a ticket the built-in lookup would take.
    TSessionTicketProtection plain(options, nullptr, spTls13);
    auto ticket = Presented(*plain.EncryptTicket(session));
    TScSecurityOptions o;
    TBytes seenBytes;
    // The handler receives the whole presented ticket but sets no key, so the ticket is refused.
    o.OnFindSessionTicketKey = [&](void*, const TBytes& bytes, TBytes&) { seenBytes = bytes; };
    TSessionTicketProtection p(o, nullptr, spTls13);
    TScSSLSessionInfo restored;
    EXPECT_TRUE(plain.DecryptTicket(*ticket, restored));
    EXPECT_FALSE(p.DecryptTicket(*ticket, restored));
    EXPECT_EQ(seenBytes, ticket->Ticket);
  }
}

TEST_F(SessionTickets, TicketsIssuedByManyThreadsAcrossARotationAllDecrypt) {
  options.TicketLifetime = 604800;
  TSessionTicketProtection protection(options, nullptr, spTls12);
  // 1600 tickets in total, and rotation is triggered at the 800th.
  constexpr int kThreads = 8, kPerThread = 200;
  std::vector<std::vector<TBytes>> issued(kThreads);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      TScSSLSessionInfo session;
      FillSession(session, caRSA_AES_128_GCM_SHA256, 8, 48);
      for (int j = 0; j < kPerThread; ++j) {
        issued[i].push_back(protection.EncryptTicket(session)->Ticket);
        // fetch_add returns the count before the increment, so exactly one thread sees 800 and
        // moves the clock past one period. Tickets issued before and after that point then use two
        // different key names.
        if (made.fetch_add(1) == kThreads * kPerThread / 2) testNow = kStart + kTicketKeyRotationPeriod + 5;
      }
    });
  for (auto& t : threads) t.join();
  std::set<TBytes> names;
  for (const auto& list : issued)
    for (const TBytes& t : list) {
      names.insert(TBytes(t.begin(), t.begin() + 16));
      TScNewSessionTicket presented;
      presented.Ticket = t;
      TScSSLSessionInfo restored;
      // Both keys still decrypt, because only one rotation has happened; this holds even for
      // tickets sealed under the old key by threads that had not yet seen the new clock.
      ASSERT_TRUE(protection.DecryptTicket(presented, restored));
      ASSERT_EQ(restored.GetMasterSecret(), Pattern(48, 0x30, 3));
    }
  // Exactly two names show that the concurrent issuers produced a single rotation rather than
  // several.
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace zbx::secure
