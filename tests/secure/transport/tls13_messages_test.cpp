// The TLS 1.3 message forms: CertificateRequest and NewSessionTicket read back by tlslite-ng,
// the Certificate reader's limits as a table, and the PSK binders written by a client and chosen
// by a server.
#include <map>

#include <gtest/gtest.h>

#include "reference_model.h"
#include "secure/base/sc_error.h"
#include "secure/transport/tls13_messages.h"

namespace zbx::secure {
namespace {

using testing::Pattern;
using testing::RunReferenceModel;
using testing::ToHex;

// Parsed copies the bytes into a shared buffer and reads one handshake message from offset 0, so
// the bytes a writer produced go back through the same path the readers see.
std::unique_ptr<THandshakeMessage> Parsed(const TBytes& message) {
  return THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(message), 0);
}

TEST(Tls13Messages, CertificateRequestAndTicketReadBackWithTlslite) {
  THandshakeMessage request;
  request.Init(htCertificateRequest);
  // The 16-byte context must come back as the request's first field; the second message checks
  // that an empty context is written as a zero length, not left out.
  WriteTls13CertificateRequest(request, Pattern(16, 0x10));
  request.Complete();
  THandshakeMessage emptyContext;
  emptyContext.Init(htCertificateRequest);
  WriteTls13CertificateRequest(emptyContext, {});
  emptyContext.Complete();

  TScNewSessionTicket ticket;
  ticket.Lifetime = 600;
  ticket.AgeAdd = 0xDEADBEEF;
  ticket.Nonce = Pattern(8, 0);
  ticket.Ticket = Pattern(192, 3, 5);
  THandshakeMessage nst;
  nst.Init(htNewSessionTicket);
  WriteTls13NewSessionTicket(nst, ticket);
  nst.Complete();

  // Each request line is "tag kind hex", and the model answers with a list of fields per tag.
  // Three answers mean tlslite parsed all three messages.
  auto model = RunReferenceModel("tls13_message_parse.py",
                                 {"req certificate_request " + ToHex(request.Message()),
                                  "req0 certificate_request " + ToHex(emptyContext.Message()),
                                  "nst new_session_ticket " + ToHex(nst.Message())});
  ASSERT_EQ(model.size(), 3u) << "tlslite did not parse";
  auto defaults = TTLSSignatureAlgorithmsExtension::CreateDefault();
  // The expected signature_algorithms body is a two-byte length of 2 × SchemeCount, then each code
  // big-endian. For example, 9 schemes give {0, 18, ...}. Only the low length byte is filled, so
  // this holds while SchemeCount stays under 128.
  TBytes schemes{0, static_cast<uint8_t>(2 * defaults->SchemeCount)};
  for (int32_t i = 0; i < defaults->SchemeCount; ++i) {
    const uint16_t code = TCipherSuites::SignatureSchemeCode(defaults->GetScheme(i));
    schemes.push_back(static_cast<uint8_t>(code >> 8));
    schemes.push_back(static_cast<uint8_t>(code));
  }
  // The fields are the context, the extension type {0, 13} (signature_algorithms), and the scheme
  // list built above.
  EXPECT_EQ(model["req"], (std::vector<TBytes>{Pattern(16, 0x10), TBytes{0, 13}, schemes}));
  EXPECT_EQ(model["req0"], (std::vector<TBytes>{TBytes{}, TBytes{0, 13}, schemes}));
  // Lifetime 600 is 0x258, so it reads back as the four bytes {0, 0, 2, 0x58}. AgeAdd is likewise
  // big-endian.
  EXPECT_EQ(model["nst"], (std::vector<TBytes>{TBytes{0, 0, 2, 0x58}, TBytes{0xDE, 0xAD, 0xBE, 0xEF}, ticket.Nonce,
                                               ticket.Ticket, TBytes{0}}));

  // And our readers take them back.
  TTLSHelloExtensions extensions;
  // The reader returns the context and adds the signature_algorithms extension it read into
  // extensions, which the next lines look up.
  EXPECT_EQ(ReadTls13CertificateRequest(*Parsed(request.Message()), extensions), Pattern(16, 0x10));
  ASSERT_NE(extensions.FindByClass<TTLSSignatureAlgorithmsExtension>(), nullptr);
  EXPECT_EQ(extensions.FindByClass<TTLSSignatureAlgorithmsExtension>()->SchemeCount, defaults->SchemeCount);
  TScNewSessionTicketExt read;
  // The reader has no clock of its own: the 1234 passed in is stored as CreationTime.
  ReadTls13NewSessionTicket(*Parsed(nst.Message()), read, 1234);
  EXPECT_EQ(read.Lifetime, 600u);
  EXPECT_EQ(read.AgeAdd, 0xDEADBEEFu);
  EXPECT_EQ(read.Nonce, ticket.Nonce);
  EXPECT_EQ(read.Ticket, ticket.Ticket);
  EXPECT_EQ(read.CreationTime, 1234u);
}

// A Certificate body built by hand: context, list length, entries.
TBytes CertificateMessage(const TBytes& context, uint32_t listLength, const std::vector<TBytes>& entries) {
  // The context length is one byte, so a context must stay under 256 bytes. listLength is taken
  // apart from entries so that a case can state a length the entries do not fill.
  TBytes body{static_cast<uint8_t>(context.size())};
  body.insert(body.end(), context.begin(), context.end());
  body.push_back(static_cast<uint8_t>(listLength >> 16));
  body.push_back(static_cast<uint8_t>(listLength >> 8));
  body.push_back(static_cast<uint8_t>(listLength));
  for (const TBytes& e : entries) body.insert(body.end(), e.begin(), e.end());
  // Type 11 is Certificate, followed by a three-byte body length.
  TBytes message{11, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
                 static_cast<uint8_t>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// An entry is a three-byte DER length, the DER, a two-byte extensions length, then the extensions.
// The 300-byte a gives {0, 1, 0x2C}, 300 bytes and {0, 0}: 305 bytes.
TBytes Entry(const TBytes& der, const TBytes& extensions = {}) {
  TBytes e{static_cast<uint8_t>(der.size() >> 16), static_cast<uint8_t>(der.size() >> 8),
           static_cast<uint8_t>(der.size())};
  e.insert(e.end(), der.begin(), der.end());
  e.push_back(static_cast<uint8_t>(extensions.size() >> 8));
  e.push_back(static_cast<uint8_t>(extensions.size()));
  e.insert(e.end(), extensions.begin(), extensions.end());
  return e;
}

TEST(Tls13Messages, CertificateReaderTakesWhatItsLengthsAllow) {
  const TBytes a = Pattern(300, 1), b = Pattern(5, 9);
  // The extension {0, 5, 0, 0} is type 5 with an empty body, so eb is 3 + 5 + 2 + 4 = 14 bytes and
  // both is 305 + 14 = 319.
  const TBytes ea = Entry(a), eb = Entry(b, {0, 5, 0, 0});  // b carries an extension
  const uint32_t both = static_cast<uint32_t>(ea.size() + eb.size());
  struct Case {
    const char* name;
    TBytes message;
    TBytes expectedContext;
    size_t entries;  // SIZE_MAX: decode_error
  };
  const size_t bad = SIZE_MAX;
  THandshakeMessage written;
  written.Init(htCertificate);
  WriteTls13Certificate(written, Pattern(4, 7), {a, b});
  written.Complete();
  // In "entry beyond list" and "extensions beyond list" the list length is one short of the entry.
  // "no list length" has a zero-length context and nothing after it. "truncated entry header"
  // gives a two-byte list that cannot hold a three-byte DER length.
  const Case cases[] = {
      {"written", written.Message(), Pattern(4, 7), 2},
      {"two entries", CertificateMessage({}, both, {ea, eb}), {}, 2},
      {"empty list", CertificateMessage({}, 0, {}), {}, 0},
      {"context differs", CertificateMessage(Pattern(4, 7), both, {ea, eb}), Pattern(4, 8), bad},
      {"context missing", CertificateMessage({}, both, {ea, eb}), Pattern(4, 7), bad},
      {"unexpected context", CertificateMessage(Pattern(1, 7), both, {ea, eb}), {}, bad},
      {"list beyond message", CertificateMessage({}, both + 1, {ea, eb}), {}, bad},
      {"entry beyond list", CertificateMessage({}, static_cast<uint32_t>(ea.size() - 1), {ea}), {}, bad},
      {"extensions beyond list", CertificateMessage({}, static_cast<uint32_t>(eb.size() - 1), {eb}), {}, bad},
      {"no list length", TBytes{11, 0, 0, 1, 0}, {}, bad},
      {"truncated entry header", CertificateMessage({}, 2, {TBytes{0, 0}}), {}, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int alerts = 0;
    TScAlertDescription seen = adCloseNotify;
    // The handler throws, so the reader stops at its first alert; every bad case must raise
    // exactly one decode_error.
    TFatalAlertHandler handler = [&](TScAlertDescription d, TScErrorCode code) {
      ++alerts;
      seen = d;
      throw EScAlertError(code);
    };
    auto m = Parsed(c.message);
    if (c.entries == bad) {
      EXPECT_THROW(ReadTls13Certificate(*m, c.expectedContext, handler), EScAlertError);
      EXPECT_EQ(alerts, 1);
      EXPECT_EQ(seen, adDecodeError);
    } else {
      std::vector<TBytes> chain = ReadTls13Certificate(*m, c.expectedContext, handler);
      ASSERT_EQ(chain.size(), c.entries);
      if (c.entries == 2) {
        EXPECT_EQ(chain[0], a);
        EXPECT_EQ(chain[1], b);
      }
      EXPECT_EQ(alerts, 0);
    }
  }
}

// A ClientHello ending in a pre_shared_key whose binders list holds one binder per identity.
struct HelloWithBinders {
  TBytes message;
  // bindersAt is the offset of the binders list's two-byte length, counted from the message start,
  // header included: 4 + 200 = 204.
  size_t bindersAt;
};

// The body is 200 filler bytes, then a binders list of identities × (1 + hashLength) bytes, each
// binder a length byte and zeros. With two identities and SHA-256 that is 66 bytes, making a body
// of 268. The length's top byte is written as 0, so the body must stay under 65536.
HelloWithBinders MakeHello(size_t identities, size_t hashLength) {
  TBytes body = Pattern(200, 0x31, 3);
  const size_t listLength = identities * (1 + hashLength);
  body.push_back(static_cast<uint8_t>(listLength >> 8));
  body.push_back(static_cast<uint8_t>(listLength));
  for (size_t i = 0; i < identities; ++i) {
    body.push_back(static_cast<uint8_t>(hashLength));
    body.insert(body.end(), hashLength, 0);
  }
  TBytes message{1, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  message.insert(message.end(), body.begin(), body.end());
  return {message, 4 + 200};
}

TEST(Tls13Messages, ServerSelectsTheIdentityWhoseBinderIsRight) {
  for (TScHashAlgorithm hash : {shSHA256, shSHA384}) {
    SCOPED_TRACE(hash == shSHA384 ? "sha384" : "sha256");
    const size_t n = hash == shSHA384 ? 48 : 32;
    const TScSSLCipherAlgorithm suite = hash == shSHA384 ? caAES_256_GCM_SHA384 : caAES_128_GCM_SHA256;
    // The client writes the binder of its one identity into a builder message.
    HelloWithBinders one = MakeHello(1, n);
    THandshakeMessage builder;
    builder.Init(htClientHello);
    // Only the body is copied: the source's own four-byte header is skipped.
    builder.WriteBuffer(one.message.data(), 4, static_cast<int32_t>(one.message.size() - 4));
    builder.Complete();
    TTls13KeySchedule client(hash);
    // The binder is computed from the secret Pattern(n, 0x77) and the nonce Pattern(8, 0, 0). A
    // lone binder ends the message, so its n bytes are the message's last, as the next lines take
    // them.
    WritePskBinder(builder, client, Pattern(n, 0x77), Pattern(8, 0, 0));
    const TBytes written = builder.Message();
    const TBytes binder(written.end() - static_cast<std::ptrdiff_t>(n), written.end());
    // Over the message up to the binders list, as an independent model computes it.
    auto model = RunReferenceModel(
        "tls13_model.py", {std::string("w binder ") + (n == 48 ? "sha384 " : "sha256 ") + ToHex(Pattern(n, 0x77)) +
                           " " + ToHex(Pattern(8, 0, 0)) + " " +
                           ToHex(TBytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(one.bindersAt)))});
    ASSERT_EQ(model["w"].size(), 1u) << "reference model did not answer";
    EXPECT_EQ(ToHex(binder), ToHex(model["w"][0]));

    // Two identities, each binder right only under the second identity's secret: the first
    // identity that restores is the one chosen, and its binder alone decides.
    HelloWithBinders two = MakeHello(2, n);
    TTls13KeySchedule forBinder(hash);
    const TBytes covered(two.message.begin(), two.message.begin() + static_cast<std::ptrdiff_t>(two.bindersAt));
    // The right binder is computed under identity 2's secret 0x88 and the nonce that restore sets.
    // Under identity 1's secret 0x99 it cannot match.
    const TBytes rightBinder = forBinder.ComputeBinder(covered, Pattern(n, 0x88), Pattern(8, 1, 0));
    TTLSPreSharedKeyExtension psk;
    // restore looks the secret up by ticket bytes; secrets.at throws for a ticket not listed here.
    std::map<TBytes, TBytes> secrets = {{TBytes{1}, Pattern(n, 0x99)}, {TBytes{2}, Pattern(n, 0x88)}};
    for (uint8_t id : {1, 2}) {
      TScNewSessionTicket t;
      t.Ticket = TBytes{id};
      t.Binder = rightBinder;  // right only under the second identity's secret
      psk.AddIdentity(t);
    }
    auto restore = [&](TScNewSessionTicket& identity, TScSSLSessionInfo& session) {
      session.CipherAlgorithm = suite;
      session.SetMasterSecret(secrets.at(identity.Ticket));
      session.TicketNonce = Pattern(8, 1, 0);
      return true;
    };
    auto secondOnly = [&](TScNewSessionTicket& identity, TScSSLSessionInfo& session) {
      return identity.Ticket == TBytes{2} && restore(identity, session);
    };
    TTls13KeySchedule server(hash);
    TScSSLSessionInfo session;
    // secondOnly refuses index 0, so index 1 is chosen. Its binder matches, and the server ends up
    // with the binder key the independent schedule derived.
    EXPECT_EQ(SelectPskIdentity(two.message, psk, server, session, secondOnly), 1);
    EXPECT_EQ(server.BinderKey, forBinder.BinderKey);
    EXPECT_FALSE(server.Secret.empty());
    // The first restores: its wrong binder ends the handshake, whatever the second holds.
    TTls13KeySchedule wrong(hash);
    // Here index 0 restores, its binder fails under 0x99, and selection stops with no fallback to
    // index 1. The schedule's secret stays empty.
    EXPECT_EQ(SelectPskIdentity(two.message, psk, wrong, session, restore), kPskBinderWrong);
    EXPECT_TRUE(wrong.Secret.empty());

    // Identities that fail: a ticket that does not restore, one of the other hash, a long binder.
    TTls13KeySchedule refused(hash);
    // Index 0 does not restore, and index 1 restores under a suite of the other hash. Neither can
    // be used, so the result is -1, not an error.
    auto otherHash = [&](TScNewSessionTicket& identity, TScSSLSessionInfo& session) {
      if (identity.Ticket == TBytes{1}) return false;
      restore(identity, session);
      session.CipherAlgorithm = hash == shSHA384 ? caAES_128_GCM_SHA256 : caAES_256_GCM_SHA384;
      return true;
    };
    EXPECT_EQ(SelectPskIdentity(two.message, psk, refused, session, otherHash), -1);
    EXPECT_TRUE(refused.Secret.empty());
    // A binder with the right bytes and one more is not the binder (the other identity's binder
    // is one byte shorter, so that the list keeps its length).
    TTLSPreSharedKeyExtension sizes;
    TScNewSessionTicket longer, shorter;
    longer.Ticket = TBytes{2};
    longer.Binder = rightBinder;
    longer.Binder.push_back(0);
    shorter.Ticket = TBytes{1};
    // The lengths n + 1 and n − 1 sum to 2n, so the binders list keeps the length MakeHello wrote.
    shorter.Binder.assign(rightBinder.begin(), rightBinder.end() - 1);
    sizes.AddIdentity(longer);
    sizes.AddIdentity(shorter);
    // secondOnly takes the longer binder (ticket 2, index 0). Its first n bytes are right, but its
    // length is not, so the result is kPskBinderWrong.
    EXPECT_EQ(SelectPskIdentity(two.message, sizes, refused, session, secondOnly), kPskBinderWrong);
    EXPECT_TRUE(refused.Secret.empty());
  }
}

}  // namespace
}  // namespace zbx::secure
