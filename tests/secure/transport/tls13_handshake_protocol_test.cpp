// The TLS 1.3 protocol service over the service base: a client and a server service on test
// layers fed the same transcript agree on record keys and Finished (a changed byte reaches the
// peer as decrypt_error through the layer), SHA-384 suites give 48-byte values, and a ticket the
// server issues comes back as a PSK identity the server selects.
#include <gtest/gtest.h>

#include "record_test_support.h"
#include "secure/base/sc_error.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using testing::Pattern;
using testing::TTestHandshakeLayer;

// Members are destroyed in reverse order of declaration, so the service goes first, then the
// record layer, and the options that both point to go last. The constructor fills them in that
// same order: options first, because the record layer and the handshake layer hold its address;
// the service last, because it takes the layer pointer.
struct Side {
  Side(TScSSLEntity entity, TScSSLCipherAlgorithm suite) {
    options.Protocols = ProtocolBit(spTls13);
    options.Entity = entity;
    records = std::make_unique<TRecordLayer>(&options, &TTestHandshakeLayer::Create);
    layer = &TTestHandshakeLayer::Of(*records);
    layer->Options = &options;
    // The suite is set in the layer's session info before the service is built over that layer.
    layer->SessionInfo.CipherAlgorithm = suite;
    service = std::make_unique<TTls13HandshakeProtocol>(layer, entity);
  }
  void Append(const TBytes& bytes) { service->AppendTranscript(bytes.data(), 0, static_cast<int32_t>(bytes.size())); }

  TScSecurityOptions options;
  std::unique_ptr<TRecordLayer> records;
  TTestHandshakeLayer* layer = nullptr;
  std::unique_ptr<TTls13HandshakeProtocol> service;
};

// Gives the peer's view of a built message by parsing a new shared buffer holding its wire bytes
// from offset 0.
std::unique_ptr<THandshakeMessage> Received(const THandshakeMessage& built) {
  return THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(built.Message()), 0);
}

TEST(Tls13Service, SidesAgreeOnKeysAndFinished) {
  for (TScSSLCipherAlgorithm suite : {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256}) {
    SCOPED_TRACE(suite);
    // n is the suite's hash length: 48 for the SHA-384 suite, 32 for the others.
    const size_t n = suite == caAES_256_GCM_SHA384 ? 48 : 32;
    Side client(ceClient, suite), server(ceServer, suite);
    // Both sides get the same 90 transcript bytes and the same 32-byte shared secret, so their
    // schedules must come out equal.
    for (Side* s : {&client, &server}) {
      s->Append(Pattern(90, 1));  // ClientHello and ServerHello
      s->service->SetSharedSecret(Pattern(32, 0x42));
      s->service->DeriveHandshakeSecrets();
    }
    EXPECT_EQ(client.service->Schedule().GetHashLength(), static_cast<int32_t>(n));
    auto c = client.service->CreateCipherSuite(suite, kKeysBoth);
    auto s = server.service->CreateCipherSuite(suite, kKeysBoth);
    ASSERT_TRUE(c->FirstCipher && c->SecondCipher && s->FirstCipher && s->SecondCipher);
    // The write-only and read-only suites below show that First is the writing direction and
    // Second the reading one. The client's writer therefore matches the server's reader, and the
    // other way round.
    EXPECT_EQ(c->FirstIV, s->SecondIV);
    EXPECT_EQ(c->SecondIV, s->FirstIV);
    EXPECT_NE(c->FirstIV, c->SecondIV);
    EXPECT_EQ(c->FirstIV.size(), 12u);
    EXPECT_EQ(c->FirstCipher->KeySize, suite == caAES_128_GCM_SHA256 ? 16 : 32);
    if (suite != caCHACHA20_POLY1305_SHA256) EXPECT_EQ(c->FirstCipher->GetMode(), cmGCM);

    // The server's Finished checks on the client; one changed byte is decrypt_error.
    THandshakeMessage finished;
    finished.Init(htFinished);
    server.service->WriteFinished(finished);
    finished.Complete();
    // A 4-byte handshake header plus verify data of hash length: 36 bytes for the SHA-256 suites
    // and 52 for SHA-384.
    EXPECT_EQ(finished.Message().size(), 4 + n);
    TBytes bad = finished.Message();
    bad.back() ^= 1;
    {
      // A separate client in the same state takes the bad message, so the real client is still
      // unverified for the good check below.
      Side probe(ceClient, suite);
      probe.Append(Pattern(90, 1));
      probe.service->SetSharedSecret(Pattern(32, 0x42));
      probe.service->DeriveHandshakeSecrets();
      auto m = THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(bad), 0);
      EXPECT_THROW(probe.service->VerifyFinished(*m), EScAlertError);
      ASSERT_EQ(probe.layer->AlertsSent.size(), 1u);
      EXPECT_EQ(probe.layer->AlertsSent[0], adDecryptError);
    }
    EXPECT_NO_THROW(client.service->VerifyFinished(*Received(finished)));
    EXPECT_TRUE(client.layer->AlertsSent.empty());

    // Application keys after the server Finished, then the client's Finished.
    for (Side* side : {&client, &server}) {
      // Both sides add the server Finished to the transcript before deriving application secrets,
      // so their transcripts stay equal.
      side->service->UpdateTranscript(*Received(finished));
      side->service->DeriveApplicationSecrets();
    }
    auto ca = client.service->CreateCipherSuite(suite, kKeysWrite);
    auto sa = server.service->CreateCipherSuite(suite, kKeysRead);
    EXPECT_EQ(ca->FirstIV, sa->SecondIV);
    EXPECT_FALSE(ca->SecondCipher);
    EXPECT_FALSE(sa->FirstCipher);
    // Application keys come from new secrets, so the IV differs from the handshake one.
    EXPECT_NE(ca->FirstIV, c->FirstIV);
    THandshakeMessage clientFinished;
    clientFinished.Init(htFinished);
    client.service->WriteFinished(clientFinished);
    clientFinished.Complete();
    EXPECT_NO_THROW(server.service->VerifyFinished(*Received(clientFinished)));
  }
}

TEST(Tls13Service, IssuedTicketResumesThroughTheServersIdentityChoice) {
  InitSessionTicketKeys();
  const TScSSLCipherAlgorithm suite = caAES_128_GCM_SHA256;
  Side client(ceClient, suite), server(ceServer, suite);
  for (Side* s : {&client, &server}) {
    s->Append(Pattern(90, 1));
    s->service->SetSharedSecret(Pattern(32, 0x42));
    s->service->DeriveHandshakeSecrets();
    s->service->DeriveApplicationSecrets();
    // These 36 bytes go in after the application secrets because the resumption secret covers the
    // transcript through the client Finished.
    s->Append(Pattern(36, 7));  // the client Finished
    s->service->DeriveResumptionSecret();
  }
  ASSERT_EQ(client.service->Schedule().ResumptionMasterSecret, server.service->Schedule().ResumptionMasterSecret);
  THandshakeMessage nst;
  nst.Init(htNewSessionTicket);
  server.service->WriteNewSessionTicket(nst, server.layer->SessionInfo);
  nst.Complete();
  TScSSLSessionInfo kept;
  client.service->ReadNewSessionTicket(*Received(nst), kept);
  ASSERT_EQ(kept.Tickets.Count(), 1);
  EXPECT_EQ(kept.GetMasterSecret(), client.service->Schedule().ResumptionMasterSecret);
  const TScNewSessionTicket& ticket = *kept.Tickets.Items(0);

  // A ClientHello ending in a pre_shared_key of two identities: a stranger, then the ticket.
  const size_t n = 32;
  TBytes body = Pattern(150, 0x21);
  body.push_back(0);
  // After 150 filler bytes comes the binders list: a 2-byte length of 2 * (1 + 32) = 66, then two
  // binders, each a length byte of 32 followed by 32 zero bytes. That makes a 218-byte body.
  body.push_back(static_cast<uint8_t>(2 * (1 + n)));
  for (int i = 0; i < 2; ++i) {
    body.push_back(static_cast<uint8_t>(n));
    body.insert(body.end(), n, 0);
  }
  // A handshake header of type 1 with a 3-byte length (0, 0, 218), giving a 222-byte hello.
  TBytes hello{1, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  hello.insert(hello.end(), body.begin(), body.end());
  TTls13KeySchedule binderSchedule(shSHA256);
  // The binder covers the hello without its binders list: 222 - (2 + 66) = 154 bytes. It is keyed
  // from the ticket's secret and nonce, and both identities below carry it.
  const TBytes binder = binderSchedule.ComputeBinder(
      std::span<const uint8_t>(hello.data(), hello.size() - (2 + 2 * (1 + n))), kept.GetMasterSecret(), ticket.Nonce);
  TTLSHelloExtensions extensions;
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  TScNewSessionTicket stranger;
  stranger.Ticket = Pattern(192, 9);
  stranger.Binder = binder;
  psk->AddIdentity(stranger);
  TScNewSessionTicket presented;
  presented.Ticket = ticket.Ticket;
  presented.Binder = binder;
  psk->AddIdentity(presented);
  extensions.Add(std::move(psk));

  Side resumed(ceServer, suite);
  auto message = THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(hello), 0);
  TScSSLSessionInfo restored;
  // The index starts at -2 so the test can see that the call wrote it. The expected 1 means the
  // 192-byte stranger at index 0 was passed over.
  int32_t index = -2;
  resumed.service->FindResumptionTicket(*message, extensions, restored, index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(restored.GetMasterSecret(), kept.GetMasterSecret());
  EXPECT_EQ(restored.CipherAlgorithm, suite);
  // An equal binder key shows the server derived its early secret from the ticket it decoded.
  EXPECT_EQ(resumed.service->Schedule().BinderKey, binderSchedule.BinderKey);
}

}  // namespace
}  // namespace zbx::secure
