// The handshake layer over a scripted side: reassembly and order rules, the size limit,
// ChangeCipherSpec order, alerts and the closing states, KeyUpdate checks, version changes and
// the alert every failure reaches the peer as. The peer is a record layer whose records are fed
// to ours; what ours sends is read back from its output.
#include "secure/transport/handshake_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "record_test_support.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "service_test_support.h"
#include "test_handshake_layer.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::TScriptedService;
using testing::TTestHandshakeLayer;

// Builds a scripted protocol service: from the previous service when the layer switches versions,
// otherwise a fresh one for the layer and entity. The VersionChanges test shows the transcript
// length carried across such a switch.
std::unique_ptr<THandshakeProtocolService> MakeScripted(THandshakeLayer* layer, TScSSLEntity entity,
                                                       THandshakeProtocolService* old) {
  auto service = old ? std::make_unique<TScriptedService>(old) : std::make_unique<TScriptedService>(layer, entity);
  return service;
}
// Gives each protocol version its own factory, so the scripted service reports V as its Protocol.
// The static_cast is sound because MakeScripted only creates TScriptedService objects.
template <TScSSLProtocol V>
std::unique_ptr<THandshakeProtocolService> MakeVersion(THandshakeLayer* layer, TScSSLEntity entity,
                                                      THandshakeProtocolService* old) {
  auto service = MakeScripted(layer, entity, old);
  static_cast<TScriptedService&>(*service).Protocol = V;
  return service;
}

// Registers the scripted services for the test's lifetime.
struct ScriptedServices {
  // Saves every factory that SetProtocolServiceFactory hands back, so the destructor can put the
  // start-up factories back once the test ends.
  ScriptedServices() {
    previous[0] = SetProtocolServiceFactory(spSsl3, &MakeVersion<spSsl3>);
    previous[1] = SetProtocolServiceFactory(spTls1, &MakeVersion<spTls1>);
    previous[2] = SetProtocolServiceFactory(spTls11, &MakeVersion<spTls11>);
    previous[3] = SetProtocolServiceFactory(spTls12, &MakeVersion<spTls12>);
    previous[4] = SetProtocolServiceFactory(spTls13, &MakeVersion<spTls13>);
  }
  ~ScriptedServices() {
    // Restores by the enum's numeric value. The saved slots therefore line up only when spSsl3
    // through spTls13 are 0 to 4, in the order they were stored.
    for (int v = 0; v <= spTls13; ++v) SetProtocolServiceFactory(static_cast<TScSSLProtocol>(v), previous[v]);
  }
  // One saved factory per version, from SSL 3 up to TLS 1.3.
  TProtocolServiceFactory previous[5];
};

// A side whose dispatch records each message with the transcript length at its processing and
// raises what the script names for a kind.
class TLayerScriptedSide : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  // Passed to TRecordLayer as the handshake-layer factory, so the record layer owns this side and
  // Side() can cast back to it.
  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    return std::make_unique<TLayerScriptedSide>(recordLayer, options);
  }
  // Does nothing, because each test feeds messages by hand or calls the send methods directly.
  void StartHandshake() override {}
  // The transcript length is taken before anything is appended. Seen therefore shows whether a
  // message enters the transcript before or after it is processed. Raise runs after that
  // recording, so a thrown error still leaves the message in Seen.
  void ProcessHandshakeMessage(THandshakeMessage& message) override {
    Seen.push_back({message.HandshakeType, ProtocolService().TranscriptLength()});
    if (auto it = Raise.find(message.HandshakeType); it != Raise.end()) it->second();
    if (CheckCertificates && message.HandshakeType == htCertificate) ProcessCertificate(message);
    if (CheckCertificates && message.HandshakeType == htCertificateVerify) ProcessCertificateVerify(message);
  }
  // Answers a received KeyUpdate with update_not_requested only when the layer has flagged the
  // peer's request. The key-update test relies on this for its answer flight.
  void AfterHandshakeMessage(TScHandshakeType kind) override {
    After.push_back(kind);
    if (kind == htKeyUpdate && KeyUpdateRequested) SendKeyUpdate(false);
  }
  using THandshakeLayer::SetHandshaking;

  // Each processed message paired with the transcript length at the moment it was processed.
  std::vector<std::pair<TScHandshakeType, int32_t>> Seen;
  // Kinds in the order AfterHandshakeMessage saw them, which is the order their processing
  // completed.
  std::vector<TScHandshakeType> After;
  // Per-kind callbacks that a test uses to throw, or to send its own alert, from inside
  // processing.
  std::map<TScHandshakeType, std::function<void()>> Raise;
  bool CheckCertificates = false;  // Certificate and CertificateVerify go to the layer's checks
};

// Our scripted layer and a peer record layer that produces well-formed records for it. Our side is
// the entity given, and the peer is the opposite one.
struct LayerPair {
  // Enables TLS 1.0, 1.2 and 1.3 only. TLS 1.1 is left out so that switching to it fails in
  // VersionChanges.
  explicit LayerPair(TScSSLProtocol version = spTls12, TScSSLEntity entity = ceClient) {
    options.Protocols = (1u << spTls12) | (1u << spTls13) | (1u << spTls1);
    options.Entity = entity;
    peerOptions.Entity = entity == ceClient ? ceServer : ceClient;
    layer = std::make_unique<TRecordLayer>(&options, &TLayerScriptedSide::Create);
    peer = std::make_unique<TRecordLayer>(&peerOptions, &TTestHandshakeLayer::Create);
    Side().SetProtocolVersion(version);
  }
  // The cast holds because the layer was built with TLayerScriptedSide::Create.
  TLayerScriptedSide& Side() { return static_cast<TLayerScriptedSide&>(layer->HandshakeLayer()); }
  // Sends the bytes from the peer as one record of the type and has our layer process it.
  uint8_t Record(const TBytes& bytes, TScContentType type = ctHandshake) {
    // The peer frames the bytes as exactly one record of the given content type. Its drained
    // output is appended to input, so partial messages from earlier calls stay pending in our
    // layer.
    peer->SendData(bytes.data(), static_cast<int32_t>(bytes.size()), type);
    testing::Feed(input, testing::DrainOutput(*peer));
    // Returns the record layer's result code (kRecordProcessed, kRecordCloseNotify or
    // kRecordChangeCipherSpec, as the tests check). Any failure propagates as an exception.
    return layer->ProcessRecords(input, &received, needed);
  }
  // The records our layer sent, each as (type, fragment).
  std::vector<std::pair<uint8_t, TBytes>> Sent() {
    std::vector<std::pair<uint8_t, TBytes>> out;
    // Splits the drained bytes into records. It keeps byte 0 (content type) and everything after
    // the 5-byte record header, so protected or plaintext fragments come out as written.
    for (const TBytes& r : testing::SplitRecords(testing::DrainOutput(*layer))) out.push_back({r[0], TBytes(r.begin() + 5, r.end())});
    return out;
  }
  // Expects the record to give the alert (level 2, the description's code) and the error code.
  void ExpectAlert(const TBytes& bytes, TScContentType type, TScAlertDescription alert, TScErrorCode code) {
    // When no exception is thrown, the failure is recorded but the sent alert is still checked, so
    // both faults show up in one run.
    try {
      Record(bytes, type);
      ADD_FAILURE() << "no failure";
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
    }
    // Exactly one record must leave our layer: type 21 (alert), with fragment {2, description},
    // where 2 is the fatal level.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 21);
    EXPECT_EQ(sent[0].second, (TBytes{2, AlertDescriptionToWire(alert)}));
  }

  // Declared first, so the factories are in place before the layers create their protocol
  // services. Members are destroyed in reverse order, so the layers go before the factories are
  // restored.
  ScriptedServices services;
  TScSecurityOptions options, peerOptions;
  std::unique_ptr<TRecordLayer> layer, peer;
  TRecordMessage input;
  // The buffer that application data from ProcessRecords lands in, with room for 16384 bytes.
  TReceiveBuffer received{16384};
  int32_t needed = -1;
};

// The 4-byte handshake header: type, then a 24-bit length whose top byte is fixed at 0, so it only
// suits bodies below 65536 bytes. For example, a 3-byte body gives {type, 0, 0, 3} followed by the
// body.
TBytes Msg(TScHandshakeType kind, TBytes body) {
  TBytes out = {HandshakeTypeToWire(kind), 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// Concatenates the parts in order. An empty list gives an empty result.
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Both messages arrive in one record. ServerHello is seen with transcript length 0, and
// Certificate with 7 (4 header bytes plus 3 body bytes). This shows each message is appended only
// after its processing.
TEST(HandshakeLayer, MessagesEnterTheTranscriptAfterTheirProcessing) {
  LayerPair p;
  const TBytes hello = Msg(htServerHello, {1, 2, 3}), cert = Msg(htCertificate, {0, 0, 0});
  p.Record(Cat({hello, cert}));
  ASSERT_EQ(p.Side().Seen.size(), 2u);
  EXPECT_EQ(p.Side().Seen[0], std::make_pair(htServerHello, 0));
  EXPECT_EQ(p.Side().Seen[1], std::make_pair(htCertificate, static_cast<int32_t>(hello.size())));
  EXPECT_EQ(p.Side().After, (std::vector<TScHandshakeType>{htServerHello, htCertificate}));

  // One message over three records is processed once, when its last byte arrives.
  const TBytes done = Msg(htServerKeyExchange, TBytes(10, 7));
  p.Record(TBytes(done.begin(), done.begin() + 2));
  p.Record(TBytes(done.begin() + 2, done.begin() + 9));
  EXPECT_EQ(p.Side().Seen.size(), 2u);
  p.Record(TBytes(done.begin() + 9, done.end()));
  ASSERT_EQ(p.Side().Seen.size(), 3u);
  EXPECT_EQ(p.Side().Seen[2].first, htServerKeyExchange);
  // 7 + 7 + 14 = 28 bytes. Transcript() may hold more than TranscriptLength, so only that prefix
  // is compared.
  const int32_t all = static_cast<int32_t>(hello.size() + cert.size() + done.size());
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), all);
  EXPECT_EQ(TBytes(p.Side().ProtocolService().Transcript().begin(), p.Side().ProtocolService().Transcript().begin() + all),
            Cat({hello, cert, done}));

  // HelloRequest stays out of the transcript.
  p.Record(Msg(htHelloRequest, {}));
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), all);
  EXPECT_EQ(p.Side().LastMessage(), htHelloRequest);
}

// A table of record splits. A hello must begin its record, a ClientHello must also end it, and
// splitting a message over records is otherwise allowed.
TEST(HandshakeLayer, OrderRulesOfMessagesInRecords) {
  struct Case {
    const char* name;
    std::vector<TBytes> records;
    bool refused;
  };
  const TBytes fin = Msg(htFinished, TBytes(12, 1));
  const TBytes cert = Msg(htCertificate, {0, 0, 0});
  const TBytes hello = Msg(htServerHello, TBytes(40, 9));
  const TBytes clientHello = Msg(htClientHello, TBytes(40, 7));
  // Copies the half-open range [from, to) of a message.
  auto bytes = [](const TBytes& b, size_t from, size_t to) { return TBytes(b.begin() + from, b.begin() + to); };
  std::vector<TBytes> oneByteRecords;
  // Each of the 44 ClientHello bytes goes in a record of its own. This shows a hello may still be
  // spread over records as long as nothing precedes or follows it.
  for (uint8_t b : clientHello) oneByteRecords.push_back({b});
  const Case cases[] = {
      {"ServerHello second in its record", {Cat({cert, Msg(htServerHello, {1})})}, true},
      {"ClientHello second in its record", {Cat({cert, Msg(htClientHello, {1})})}, true},
      {"Finished split over two records", {bytes(fin, 0, 6), bytes(fin, 6, fin.size())}, false},
      {"Finished after a Certificate in one record", {Cat({cert, fin})}, false},
      {"ServerHello split over three records", {bytes(hello, 0, 2), bytes(hello, 2, 30), bytes(hello, 30, hello.size())},
       false},
      {"ServerHello begun after a Certificate and ended in the next record",
       {Cat({cert, bytes(hello, 0, 10)}), bytes(hello, 10, hello.size())}, true},
      {"ClientHello in one-byte records", oneByteRecords, false},
      {"ClientHello with a message after it in its record", {Cat({clientHello, cert})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    // Every record but the last is fed without a check. The refusal is expected only at the last
    // record, because a hello started after another message is only rejected once it is complete.
    for (size_t i = 0; i + 1 < c.records.size(); ++i) p.Record(c.records[i]);
    if (c.refused)
      p.ExpectAlert(c.records.back(), ctHandshake, adUnexpectedMessage, seUnexpectedPacketType);
    else
      EXPECT_NO_THROW(p.Record(c.records.back()));
  }
}

// No handshake message spans a change of keys: a ChangeCipherSpec amid a message, or under
// TLS 1.3 bytes after a message that ends its keys.
TEST(HandshakeLayer, MessagesDoNotSpanKeyChanges) {
  {
    // ServerHelloDone is processed. Then 3 bytes of a NewSessionTicket header leave a message
    // pending, so the following ChangeCipherSpec would split it.
    LayerPair p;
    p.Record(Msg(htServerHelloDone, {}));
    p.Record({HandshakeTypeToWire(htNewSessionTicket), 0, 0});
    p.ExpectAlert({1}, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType);
  }
  // Under TLS 1.3, Finished and ServerHello end the current keys. Bytes after either one in the
  // same record must be refused, even when they form a complete message.
  for (TScHandshakeType kind : {htFinished, htServerHello}) {
    SCOPED_TRACE(static_cast<int>(kind));
    LayerPair p(spTls13);
    p.ExpectAlert(Cat({Msg(kind, TBytes(12, 1)), Msg(htNewSessionTicket, {0})}), ctHandshake, adUnexpectedMessage,
                  seUnexpectedPacketType);
  }
  // Below TLS 1.3 a ServerHello shares its record with what follows.
  LayerPair p;
  EXPECT_NO_THROW(p.Record(Cat({Msg(htServerHello, {1}), Msg(htCertificate, {0, 0, 0})})));
  EXPECT_EQ(p.Side().Seen.size(), 2u);
}

TEST(HandshakeLayer, MalformedRecordsAndTheSizeLimit) {
  struct Case {
    const char* name;
    TBytes bytes;
    TScContentType type;
    TScAlertDescription alert;
    TScErrorCode code;
  };
  // The 24-bit length 0x040001 is 262145, one above the limit. ChangeCipherSpec must be the single
  // byte 1, and an alert must be exactly two bytes. The last case is a well-formed
  // ChangeCipherSpec reaching a client that has received nothing yet.
  const Case cases[] = {
      {"header announcing 262145 bytes", {HandshakeTypeToWire(htCertificate), 0x04, 0x00, 0x01}, ctHandshake, adDecodeError,
       seInvalidMessageLength},
      {"ChangeCipherSpec of two bytes", {1, 1}, ctChangeCipherSpec, adDecodeError, seInvalidMessage},
      {"ChangeCipherSpec of value 2", {2}, ctChangeCipherSpec, adDecodeError, seInvalidMessage},
      {"alert of one byte", {1}, ctAlert, adDecodeError, seInvalidMessage},
      {"alert of three bytes", {1, 0, 0}, ctAlert, adDecodeError, seInvalidMessage},
      {"ChangeCipherSpec out of order", {1}, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    p.ExpectAlert(c.bytes, c.type, c.alert, c.code);
  }
  // 262144 bytes are waited for, not refused.
  LayerPair p;
  // Exactly 262144 (0x040000) is within the limit. The header alone leaves the layer waiting for
  // the body, with no alert sent.
  EXPECT_NO_THROW(p.Record({HandshakeTypeToWire(htCertificate), 0x04, 0x00, 0x00}));
  EXPECT_TRUE(p.Sent().empty());
}

// Under TLS 1.3 one compatibility ChangeCipherSpec is dropped wherever it comes between the first
// hello and the peer's Finished (RFC 8446, section 5): a client may send it late in its second
// flight, a relay may pass a server's on after EncryptedExtensions. A second one, one before any
// hello or after the peer's Finished, and one of another value or length are unexpected_message.
TEST(HandshakeLayer, ChangeCipherSpecUnderTls13) {
  // Each case lists the messages received before the ChangeCipherSpec, and whether that one is
  // silently dropped or refused.
  struct Case {
    const char* name;
    TScSSLEntity entity;
    std::vector<TScHandshakeType> before;  // received first, each in a record of its own
    bool dropped;
  };
  const std::vector<TScHandshakeType> serverFlight = {htServerHello, htEncryptedExtensions, htCertificateRequest,
                                                      htCertificate, htCertificateVerify};
  const Case cases[] = {
      {"client, after ServerHello", ceClient, {htServerHello}, true},
      {"client, after EncryptedExtensions", ceClient, {htServerHello, htEncryptedExtensions}, true},
      {"client, after the server's CertificateVerify", ceClient, serverFlight, true},
      {"client, after the server's Finished", ceClient, {htServerHello, htEncryptedExtensions, htFinished}, false},
      {"server, before any hello", ceServer, {}, false},
      {"server, after ClientHello", ceServer, {htClientHello}, true},
      {"server, after the client's Certificate", ceServer, {htClientHello, htCertificate}, true},
      {"server, after the client's CertificateVerify", ceServer, {htClientHello, htCertificate, htCertificateVerify},
       true},
      {"server, after the client's Finished", ceServer, {htClientHello, htFinished}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p(spTls13, c.entity);
    // Every earlier message carries a 2-byte dummy body in its own record, which the scripted side
    // processes without checks.
    for (TScHandshakeType kind : c.before) p.Record(Msg(kind, {0, 0}));
    if (!c.dropped) {
      p.ExpectAlert({1}, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType);
      continue;
    }
    const TScHandshakeType last = p.Side().LastMessage();
    // A dropped ChangeCipherSpec returns kRecordChangeCipherSpec, does not change LastMessage, and
    // sends nothing.
    EXPECT_EQ(p.Record({1}, ctChangeCipherSpec), kRecordChangeCipherSpec);
    EXPECT_EQ(p.Side().LastMessage(), last);  // nothing changed
    EXPECT_TRUE(p.Sent().empty());
    // One only, wherever the second comes.
    if (c.entity == ceClient) p.Record(Msg(htEncryptedExtensions, {0, 0}));
    p.ExpectAlert({1}, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType);
  }
  // Value 2, a 2-byte record and value 0, each after a ServerHello. Under TLS 1.3 all three are
  // unexpected_message, while under TLS 1.2 the first two were decode_error in the
  // malformed-record table.
  for (const TBytes& record : {TBytes{2}, TBytes{1, 1}, TBytes{0}}) {
    LayerPair p(spTls13);
    p.Record(Msg(htServerHello, {1}));
    p.ExpectAlert(record, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType);
  }
}

TEST(HandshakeLayer, AlertsAndClosing) {
  {
    LayerPair p;
    // Level 1 is a warning, so it is processed without an error and without an answer.
    EXPECT_EQ(p.Record({1, 42}, ctAlert), kRecordProcessed);  // a warning is ignored
    EXPECT_TRUE(p.Sent().empty());
    // The EScAlertError handler comes first, so that if that type derives from EScError it is
    // caught there rather than by the general handler. A fatal alert from the peer must surface as
    // the plain error seFailureAlert, with the received description in brackets in the message.
    try {
      p.Record({2, 42}, ctAlert);
      ADD_FAILURE();
    } catch (const EScAlertError&) {
      ADD_FAILURE() << "a received alert is no alert of ours";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seFailureAlert);
      EXPECT_NE(std::string(e.what()).find("[42]"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(p.Sent().empty());  // answered with nothing
  }
  const std::vector<uint8_t> closeNotify = {1, 0};
  {  // two sends: one close_notify; the peer's then returns 3 without a second
    // The second SendCloseNotify sends nothing. The peer's later close_notify returns
    // kRecordCloseNotify and gets no reply, because ours has already gone out.
    LayerPair p;
    p.Side().SendCloseNotify();
    p.Side().SendCloseNotify();
    auto sent = p.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, closeNotify);
    EXPECT_EQ(p.Record({1, 0}, ctAlert), kRecordCloseNotify);
    EXPECT_TRUE(p.Sent().empty());
    EXPECT_EQ(p.Side().LastMessage(), htClosed);
  }
  {  // received first: answered exactly once
    // Receiving close_notify first moves the side to htClosed, and our own send afterwards still
    // produces one close_notify.
    LayerPair p;
    EXPECT_EQ(p.Record({1, 0}, ctAlert), kRecordCloseNotify);
    EXPECT_EQ(p.Side().LastMessage(), htClosed);
    p.Side().SendCloseNotify();
    auto sent = p.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, closeNotify);
  }
  {  // alerts of ours are fatal whatever the description
    // Every description given goes out with level byte 2, and each call throws EScAlertError after
    // writing the record.
    for (TScAlertDescription d : {adBadCertificate, adCertificateUnknown, adUserCanceled, adNoRenegotiation, adDecodeError}) {
      LayerPair p;
      EXPECT_THROW(p.Side().SendFatalAlert(d, seInvalidMessage), EScAlertError);
      auto sent = p.Sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].second, (TBytes{2, AlertDescriptionToWire(d)}));
    }
  }
}

// A fatal alert sent or received ends the connection: later sends and receives fail.
TEST(HandshakeLayer, FatalAlertEndsTheConnection) {
  struct Case {
    const char* name;
    TBytes record;
    TScContentType type;
  };
  // A 2-byte ChangeCipherSpec makes our layer send decode_error, and {2, 40} is a fatal alert
  // received from the peer. Both must leave the connection failed.
  const Case cases[] = {
      {"alert sent for a bad record", {1, 2}, ctChangeCipherSpec},
      {"fatal alert received", {2, 40}, ctAlert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    EXPECT_THROW(p.Record(c.record, c.type), EScError);
    // Drains the alert, if any, so later Sent() calls see only what follows the failure.
    p.Sent();
    EXPECT_TRUE(p.Side().ConnectionFailed());
    const TBytes data = {1, 2, 3};
    try {
      // Application data is refused with seConnectionClosed, and no record is written.
      p.layer->SendData(data.data(), 3, ctApplicationData);
      ADD_FAILURE() << "sent after the alert";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
    }
    EXPECT_TRUE(p.Sent().empty());
    // The peer's data record is well formed, yet receiving it must still fail and nothing may land
    // in received.
    p.peer->SendData(data.data(), 3, ctApplicationData);
    testing::Feed(p.input, testing::DrainOutput(*p.peer));
    try {
      p.layer->ProcessRecords(p.input, &p.received, p.needed);
      ADD_FAILURE() << "received after the alert";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
    }
    EXPECT_EQ(p.received.Count(), 0);
    // A second failure sends no second alert.
    EXPECT_THROW(p.Side().SendFatalAlert(adDecodeError, seInvalidMessage), EScAlertError);
    EXPECT_TRUE(p.Sent().empty());
  }
  // A warning leaves the connection usable.
  LayerPair p;
  // A warning-level alert leaves ConnectionFailed false, and SendData still works.
  p.Record({1, 42}, ctAlert);
  EXPECT_FALSE(p.Side().ConnectionFailed());
  const TBytes data = {1};
  EXPECT_NO_THROW(p.layer->SendData(data.data(), 1, ctApplicationData));
}

TEST(HandshakeLayer, KeyUpdateChecks) {
  LayerPair p(spTls13);
  // Marks the handshake finished, so KeyUpdate is allowed. A 2-byte body is then a length error
  // (decode_error).
  p.Side().SetHandshaking(false);
  p.ExpectAlert(Msg(htKeyUpdate, {0, 0}), ctHandshake, adDecodeError, seInvalidMessage);
  LayerPair q(spTls13);
  q.Side().SetHandshaking(false);
  // A single byte of value 2 passes the length check but fails as illegal_parameter.
  q.ExpectAlert(Msg(htKeyUpdate, {2}), ctHandshake, adIllegalParameter, seInvalidMessage);
  // Before the handshake has finished, and below TLS 1.3, there is nothing to update.
  LayerPair during(spTls13);
  // Without SetHandshaking(false) the handshake is still running, so KeyUpdate is unexpected.
  during.ExpectAlert(Msg(htKeyUpdate, {0}), ctHandshake, adUnexpectedMessage, seUnexpectedPacketType);
  LayerPair older(spTls12);
  // The handshake is finished but the version is TLS 1.2, so KeyUpdate is unexpected too.
  older.Side().SetHandshaking(false);
  older.ExpectAlert(Msg(htKeyUpdate, {0}), ctHandshake, adUnexpectedMessage, seUnexpectedPacketType);
  LayerPair r(spTls13);
  // A handshake is still running, and the KeyUpdate also follows another message in its record.
  // Either condition would give unexpected_message.
  r.ExpectAlert(Cat({Msg(htCertificate, {0, 0, 0}), Msg(htKeyUpdate, {0})}), ctHandshake, adUnexpectedMessage,
                seUnexpectedPacketType);
}

TEST(HandshakeLayer, VersionChanges) {
  LayerPair p(spTls12);
  EXPECT_EQ(p.Side().GetProtocolVersion(), spTls12);
  EXPECT_EQ(p.Side().SessionInfo.ProtocolVersion, spTls12);
  const TBytes x = {1, 2};
  // Appends the 2 bytes of x starting at offset 0, so the version switch has something to carry
  // over.
  p.Side().ProtocolService().AppendTranscript(x.data(), 0, 2);
  p.Side().SetProtocolVersion(spTls13);  // the transcript moves along
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), 2);
  try {
    // TLS 1.1 is not in options.Protocols. The switch throws seNotAgreeOnProtocol and writes a
    // fatal alert, and that alert record is the first one Sent returns.
    p.Side().SetProtocolVersion(spTls11);  // not enabled
    ADD_FAILURE();
  } catch (const EScAlertError& e) {
    EXPECT_EQ(e.ErrorCode(), seNotAgreeOnProtocol);
  }
  EXPECT_EQ(p.Sent().at(0).second, (TBytes{2, 70}));
  LayerPair q(spTls12);
  // With VersionFixed set, setting the current version again is accepted, but changing it is
  // refused with the same fatal alert.
  q.Side().VersionFixed = true;
  q.Side().SetProtocolVersion(spTls12);
  EXPECT_THROW(q.Side().SetProtocolVersion(spTls13), EScAlertError);
  EXPECT_EQ(q.Sent().at(0).second, (TBytes{2, 70}));
}

// Without the scripted services the start-up's factories give each version its own service, and a
// version change hands the transcript to the next one.
TEST(HandshakeLayer, RegisteredServicesOfEachVersion) {
  // No ScriptedServices here, so the start-up factories build the real services. With TLS 1.0, 1.2
  // and 1.3 enabled, the layer starts at TLS 1.0.
  TScSecurityOptions options, peerOptions;
  options.Protocols = (1u << spTls1) | (1u << spTls12) | (1u << spTls13);
  peerOptions.Entity = ceServer;
  TRecordLayer layer(&options, &TLayerScriptedSide::Create);
  auto& side = static_cast<TLayerScriptedSide&>(layer.HandshakeLayer());
  EXPECT_EQ(side.GetProtocolVersion(), spTls1);
  // A null dynamic_cast confirms the service is not the scripted one.
  EXPECT_EQ(dynamic_cast<TScriptedService*>(&side.ProtocolService()), nullptr);
  const TBytes hello = Msg(htServerHello, {1, 2, 3});
  TRecordLayer peer(&peerOptions, &TTestHandshakeLayer::Create);
  peer.SendData(hello.data(), static_cast<int32_t>(hello.size()), ctHandshake);
  TRecordMessage input;
  TReceiveBuffer received{16384};
  int32_t needed = -1;
  testing::Feed(input, testing::DrainOutput(peer));
  // The 7-byte ServerHello enters the TLS 1.0 transcript. Each later switch must carry those 7
  // bytes into the new service.
  layer.ProcessRecords(input, &received, needed);
  for (TScSSLProtocol v : {spTls12, spTls13}) {
    side.SetProtocolVersion(v);
    EXPECT_EQ(side.GetProtocolVersion(), v);
    EXPECT_EQ(side.SessionInfo.ProtocolVersion, v);
    EXPECT_EQ(side.ProtocolService().TranscriptLength(), static_cast<int32_t>(hello.size()));
  }
}

TEST(HandshakeLayer, FailuresWithoutAnAlertGetOne) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    TScAlertDescription alert;
    TScErrorCode code;
  };
  // Each callback throws from inside the ServerHello's processing. The case gives the alert the
  // layer must send for that error, and the error code the caller sees. A std::runtime_error
  // becomes internal_error with seInternalError.
  const Case cases[] = {
      {"truncated read", [] { THandshakeMessage m; m.Init(htFinished); m.Complete(); m.ReadByte(); }, adDecodeError,
       seInvalidMessage},
      {"invalid length", [] { throw EScError(seInvalidMessageLength); }, adDecodeError, seInvalidMessageLength},
      {"unsupported extension", [] { throw EScError(seUnsupportedExtension); }, adUnsupportedExtension, seUnsupportedExtension},
      {"unknown extension class", [] { throw EScError(seUnknownExtensionClass); }, adUnsupportedExtension,
       seUnknownExtensionClass},
      {"no common version", [] { throw EScError(seNotAgreeOnProtocol); }, adProtocolVersion, seNotAgreeOnProtocol},
      {"wrong extension data", [] { throw EScError(seWrongExtensionData); }, adIllegalParameter, seWrongExtensionData},
      {"bad key share", [] { throw EScError(seIllegalKeyShareParameters); }, adIllegalParameter,
       seIllegalKeyShareParameters},
      {"missing extension", [] { throw EScError(seMissingExtension); }, adMissingExtension, seMissingExtension},
      {"signature does not verify", [] { throw EScError(seHashVerificationNotCorrespond); }, adDecryptError,
       seHashVerificationNotCorrespond},
      {"unreadable signature padding", [] { throw EScError(seIPCorruptData); }, adDecryptError, seIPCorruptData},
      {"no common suite", [] { throw EScError(seVerifyEncAlgFailed); }, adHandshakeFailure, seVerifyEncAlgFailed},
      {"no common group", [] { throw EScError(seVerifyKeyExAlgFailed); }, adHandshakeFailure, seVerifyKeyExAlgFailed},
      {"no common compression", [] { throw EScError(seVerifyCompressAlgFailed); }, adHandshakeFailure,
       seVerifyCompressAlgFailed},
      {"no fitting signature scheme", [] { throw EScError(seCertificateNotCorrespondToRequiredSignatureAlgorithms); },
       adHandshakeFailure, seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"suite outside the version", [] { throw EScError(seInvalidCipherAlgorithm); }, adHandshakeFailure,
       seInvalidCipherAlgorithm},
      {"small Diffie-Hellman prime", [] { throw EScError(seErrorDiffieHelmanKeyLength); }, adHandshakeFailure,
       seErrorDiffieHelmanKeyLength},
      {"anything else", [] { throw EScError(seInvalidInputArgs); }, adInternalError, seInvalidInputArgs},
      {"a local setting", [] { throw EScError(seCertificateMustBePrivate); }, adInternalError, seCertificateMustBePrivate},
      {"not an EScError", [] { throw std::runtime_error("x"); }, adInternalError, seInternalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    p.Side().Raise[htServerHello] = c.raise;
    p.ExpectAlert(Msg(htServerHello, {1}), ctHandshake, c.alert, c.code);
    // The failed message is never appended, because appending happens only after processing
    // succeeds.
    EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), 0);
  }
  // An alert the side sent itself is not sent twice.
  LayerPair p;
  // The side sends its own fatal alert from inside processing. ExpectAlert's check for exactly one
  // record shows the layer adds no second alert.
  p.Side().Raise[htServerHello] = [&p] { p.Side().SendFatalAlert(adHandshakeFailure, seInvalidMessage); };
  p.ExpectAlert(Msg(htServerHello, {1}), ctHandshake, adHandshakeFailure, seInvalidMessage);
}

// Copies only the TranscriptLength bytes, since Transcript() may be longer.
TBytes TranscriptOf(THandshakeLayer& side) {
  const TBytes& all = side.ProtocolService().Transcript();
  return TBytes(all.begin(), all.begin() + side.ProtocolService().TranscriptLength());
}

// A 24-bit big-endian length. For example, 300 gives {0, 1, 44}.
TBytes Int24(size_t n) { return {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

// The body of a Certificate message of the older versions' form.
TBytes CertificateBody(const std::vector<TScCertificate*>& chain) {
  TBytes entries;
  for (TScCertificate* c : chain) entries = Cat({entries, Int24(c->GetRawData().size()), c->GetRawData()});
  return Cat({Int24(entries.size()), entries});
}

// A received Certificate through the layer's checks, as one table of chain, settings and outcome.
TEST(HandshakeLayerCertificates, ReceivedChains) {
  // The certificate files must be present, or every case below would fail on a missing
  // certificate.
  ASSERT_FALSE(testing::TlsCertificateFolder().empty());
  testing::TlsTestStores stores;
  testing::TlsCertificates certs;
  struct Case {
    const char* what;
    std::vector<const char*> chain;
    std::function<void(TScSecurityOptions&, TTLSHelloExtensions&)> settings;
    TScAlertDescription alert;  // adCloseNotify: accepted
    TScErrorCode code;
    TScSSLEntity entity = ceClient;
  };
  // Sets a server_name with two host names and makes the client hello extensions point at the
  // local hello. That hello must outlive the record processed in the same iteration.
  auto serverName = [](const char* name) {
    return [name](TScSecurityOptions& o, TTLSHelloExtensions& hello) {
      hello.GetOrAdd<TTLSServerNameExtension>()->HostNames = {"ignored.example", name};
      o.ClientHelloExtensions = &hello;
    };
  };
  // Marks csOtherError only for a call with no leaf and an empty list. That is why it changes the
  // empty-chain case and no other.
  auto rejectEmpty = [](TScSecurityOptions& o, TTLSHelloExtensions&) {
    o.OnServerCertificateValidation = [](void* sender, TScCertificate* leaf, TScCertificateList* list,
                                         TScCertificateStatusSet& status) {
      if (sender != nullptr && leaf == nullptr && list->GetCount() == 0) status.Include(csOtherError);
    };
  };
  // The 1024/1023-bit pair marks the smallest RSA key accepted. An empty list fails on a client
  // but is accepted on a server. When a chain is both untrusted and misnamed, the case expects
  // seCertNotTrusted.
  const Case cases[] = {
      {"valid chain", {"leaf_p256", "intermediate"}, nullptr, adCloseNotify, 0},
      {"RSA of 1024 bits", {"leaf_rsa1024", "intermediate"}, nullptr, adCloseNotify, 0},
      {"RSA of 1023 bits", {"leaf_rsa1023", "intermediate"}, nullptr, adInsufficientSecurity, seErrorPublicKeyLength},
      {"DSA key", {"leaf_dsa", "intermediate"}, nullptr, adHandshakeFailure, seInvalidPublicKeyAlgorithm},
      {"empty list on a client", {}, nullptr, adDecodeError, sePeerCertificateNotReceived},
      {"empty list on a server", {}, nullptr, adCloseNotify, 0, ceServer},
      {"empty list refused by the handler", {}, rejectEmpty, adBadCertificate, seCertificateNotValid, ceServer},
      {"expired", {"expired", "intermediate"}, nullptr, adBadCertificate, seCertNotValidityPeriod},
      {"expired, validity ignored", {"expired", "intermediate"},
       [](TScSecurityOptions& o, TTLSHelloExtensions&) { o.IgnoreServerCertificateValidity = true; }, adCloseNotify, 0},
      {"untrusted and misnamed: the higher bit", {"wrong_name"}, nullptr, adBadCertificate, seCertNotTrusted},
      {"misnamed", {"wrong_name", "intermediate"}, nullptr, adBadCertificate, seInvalidSubjectName},
      {"the server_name sent replaces the host", {"wrong_name", "intermediate"}, serverName("wrong.example.com"),
       adCloseNotify, 0},
      {"the server_name sent must match", {"leaf_p256", "intermediate"}, serverName("wrong.example.com"),
       adBadCertificate, seInvalidSubjectName},
      {"key usage", {"no_usage", "intermediate"}, nullptr, adBadCertificate, seCertKeyUsageNotValid},
      {"key usage, constraints ignored", {"no_usage", "intermediate"},
       [](TScSecurityOptions& o, TTLSHelloExtensions&) { o.IgnoreServerCertificateConstraints = true; }, adCloseNotify,
       0},
      {"unknown root", {"unknown_root_leaf", "other_ca"}, nullptr, adBadCertificate, seCertNotTrusted},
      {"lone self-signed", {"self_signed"}, nullptr, adBadCertificate, seCertNotTrusted},
      {"malformed extension", {"bad_extension", "intermediate"}, nullptr, adBadCertificate, seWrongExtensionData},
      {"no validation wanted", {"unknown_root_leaf", "other_ca"},
       [](TScSecurityOptions& o, TTLSHelloExtensions&) {
         // Sets validate to false, so the chain below is accepted even though its root is unknown.
         o.OnNeedCertificateValidation = [](void*, bool& validate) { validate = false; };
       },
       adCloseNotify, 0},
      {"server certificate trusted", {"unknown_root_leaf"},
       [](TScSecurityOptions& o, TTLSHelloExtensions&) { o.TrustServerCertificate = true; }, adCloseNotify, 0},
      {"client certificate whatever server_name", {"client", "intermediate"}, serverName("elsewhere.example"),
       adCloseNotify, 0, ceServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerPair p(spTls12, c.entity);
    TTLSHelloExtensions hello;
    p.options.ExpectedHostName = "localhost";
    // Runs after ExpectedHostName is set, so a case's settings can override or add to it before
    // the record is processed.
    if (c.settings) c.settings(p.options, hello);
    p.Side().CheckCertificates = true;
    std::vector<TScCertificate*> chain;
    for (const char* name : c.chain) chain.push_back(certs[name]);
    const TBytes message = Msg(htCertificate, CertificateBody(chain));
    // An expected alert ends the case. Accepted cases go on to check what the side stored.
    if (c.alert != adCloseNotify) {
      p.ExpectAlert(message, ctHandshake, c.alert, c.code);
      continue;
    }
    EXPECT_NO_THROW(p.Record(message));
    EXPECT_TRUE(p.Sent().empty());
    // An accepted empty chain leaves no peer certificate. Otherwise the stored leaf is chain[0],
    // and SessionInfo points at the same object the side owns.
    if (chain.empty()) {
      EXPECT_EQ(p.Side().PeerCertificate, nullptr);
    } else {
      ASSERT_NE(p.Side().PeerCertificate, nullptr);
      EXPECT_EQ(p.Side().PeerCertificate->GetRawData(), chain[0]->GetRawData());
      EXPECT_EQ(p.Side().SessionInfo.PeerCertificate, p.Side().PeerCertificate.get());
    }
  }
}

TEST(HandshakeLayerCertificates, SentMessagesEnterTheTranscript) {
  testing::TlsCertificates certs;
  for (TScSSLEntity entity : {ceClient, ceServer}) {
    SCOPED_TRACE(entity == ceClient ? "client" : "server");
    LayerPair p(spTls12, entity);
    TTLSHelloExtensions clientHello, serverHello;
    // Both hellos carry renegotiation_info, so SendFinished has somewhere to record its
    // verify_data.
    clientHello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
    serverHello.GetOrAdd<TTLSRenegotiationIndicationExtension>();
    p.options.ClientHelloExtensions = &clientHello;
    p.options.ServerHelloExtensions = &serverHello;
    const std::vector<TScCertificate*> chain = certs.List({"leaf_p256", "intermediate"});
    // Sends one handshake record (type 22) whose bytes are exactly the message that now makes up
    // the whole transcript.
    p.Side().SendCertificate(chain);
    const TBytes certificate = Msg(htCertificate, CertificateBody(chain));
    auto sent = p.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(uint8_t{22}, certificate));
    EXPECT_EQ(TranscriptOf(p.Side()), certificate);

    // Finished: transcript, FinishedSent and the verify_data kept for renegotiation_info.
    p.Side().SendFinished();
    // The test expects twelve 0xF1 bytes as the verify_data of the scripted service.
    const TBytes verifyData(12, 0xF1), finished = Msg(htFinished, verifyData);
    sent = p.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(uint8_t{22}, finished));
    EXPECT_EQ(TranscriptOf(p.Side()), Cat({certificate, finished}));
    EXPECT_TRUE(p.Side().FinishedSent);
    auto* ours = (entity == ceClient ? clientHello : serverHello).FindByClass<TTLSRenegotiationIndicationExtension>();
    auto* theirs = (entity == ceClient ? serverHello : clientHello).FindByClass<TTLSRenegotiationIndicationExtension>();
    // verify_data goes only into our own hello's field for our role. The peer's hello extension
    // stays empty on both fields.
    EXPECT_EQ(entity == ceClient ? ours->ClientVerifyData : ours->ServerVerifyData, verifyData);
    EXPECT_TRUE(theirs->ClientVerifyData.empty() && theirs->ServerVerifyData.empty());
  }
  // After a Finished the next handshake sends its own ChangeCipherSpec (under TLS 1.3 it changes
  // no keys, so the scripted service needs none).
  LayerPair p(spTls13);
  // The second call before Finished sends nothing. After SendFinished, a new ChangeCipherSpec is
  // sent again, giving the three records ChangeCipherSpec, Finished and ChangeCipherSpec.
  p.Side().SendChangeCipherSpec();
  p.Side().SendChangeCipherSpec();
  p.Side().SendFinished();
  p.Side().SendChangeCipherSpec();
  const auto sent = p.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::make_pair(uint8_t{20}, TBytes{1}));
  EXPECT_EQ(sent[1].first, 22);
  EXPECT_EQ(sent[2], std::make_pair(uint8_t{20}, TBytes{1}));
}

TEST(HandshakeLayerCertificates, PostHandshakeAuthOffered) {
  for (TScSSLProtocol version : {spTls12, spTls13}) {
    LayerPair p(version);
    TTLSHelloExtensions hello;
    // Without client hello extensions, or without the post_handshake_auth extension in them,
    // nothing counts as offered. With the extension present, only TLS 1.3 reports it as offered.
    EXPECT_FALSE(p.Side().IsPostHandshakeAuthOffered());
    p.options.ClientHelloExtensions = &hello;
    EXPECT_FALSE(p.Side().IsPostHandshakeAuthOffered());
    hello.GetOrAdd<TTLSPostHandshakeAuthExtension>();
    EXPECT_EQ(p.Side().IsPostHandshakeAuthOffered(), version == spTls13);
  }
}

// Two layers joined in memory: what one sends the other processes.
struct JoinedSides {
  JoinedSides() {
    clientOptions.Protocols = serverOptions.Protocols = (1u << spTls1) | (1u << spTls12) | (1u << spTls13);
    serverOptions.Entity = ceServer;
    client = std::make_unique<TRecordLayer>(&clientOptions, &TLayerScriptedSide::Create);
    server = std::make_unique<TRecordLayer>(&serverOptions, &TLayerScriptedSide::Create);
  }
  static TLayerScriptedSide& Side(TRecordLayer& layer) { return static_cast<TLayerScriptedSide&>(layer.HandshakeLayer()); }
  struct End {
    TRecordMessage input;
    TReceiveBuffer received{16384};
    int32_t needed = -1;
  };
  // Moves what from sent into to's layer; answers the bytes moved.
  size_t Pump(TRecordLayer& from, TRecordLayer& to, End& end) {
    const TBytes bytes = testing::DrainOutput(from);
    if (bytes.empty()) return 0;
    testing::Feed(end.input, bytes);
    to.ProcessRecords(end.input, &end.received, end.needed);
    return bytes.size();
  }
  // Application data from one side read back on the other.
  TBytes Carry(TRecordLayer& from, TRecordLayer& to, End& end, const TBytes& data) {
    from.SendData(data.data(), static_cast<int32_t>(data.size()), ctApplicationData);
    Pump(from, to, end);
    TBytes out(static_cast<size_t>(end.received.Count()));
    end.received.Read(out.data(), 0, static_cast<int32_t>(out.size()));
    return out;
  }
  TScSecurityOptions clientOptions, serverOptions;
  std::unique_ptr<TRecordLayer> client, server;
  End atClient, atServer;
};

TEST(HandshakeLayerCertificates, CertificateVerifyBetweenTwoLayers) {
  testing::TlsCertificates certs;
  for (bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "changed signature" : "as sent");
    // Registered inside the loop, before JoinedSides, so both layers get scripted services. It is
    // destroyed after them.
    ScriptedServices services;
    JoinedSides j;
    JoinedSides::Side(*j.server).CheckCertificates = true;
    // Lets the server accept the client's chain without a trust anchor, so only CertificateVerify
    // decides the outcome.
    j.serverOptions.TrustServerCertificate = true;
    TScCertificate* own = certs.WithKey("leaf_rsa2048");
    JoinedSides::Side(*j.client).SendCertificate({own});
    j.Pump(*j.client, *j.server, j.atServer);
    ASSERT_NE(JoinedSides::Side(*j.server).PeerCertificate, nullptr);
    JoinedSides::Side(*j.client).SendCertificateVerify(own);
    TBytes wire = testing::DrainOutput(*j.client);
    // No keys are active, so the last byte on the wire is the last signature byte. Flipping it
    // corrupts the signature without breaking the framing.
    if (tamper) wire.back() ^= 1;
    testing::Feed(j.atServer.input, wire);
    if (!tamper) {
      // When the signature verifies, both sides must end with the same transcript: Certificate
      // followed by CertificateVerify.
      EXPECT_NO_THROW(j.server->ProcessRecords(j.atServer.input, &j.atServer.received, j.atServer.needed));
      EXPECT_EQ(TranscriptOf(JoinedSides::Side(*j.server)), TranscriptOf(JoinedSides::Side(*j.client)));
      continue;
    }
    try {
      j.server->ProcessRecords(j.atServer.input, &j.atServer.received, j.atServer.needed);
      ADD_FAILURE() << "a changed signature passed";
    } catch (const EScAlertError& e) {
      // A padding the key check cannot read fails inside the key operation.
      EXPECT_TRUE(e.ErrorCode() == seHashVerificationNotCorrespond || e.ErrorCode() == seIPCorruptData) << e.what();
    }
    // Either error code reaches the peer as one decrypt_error alert record.
    const auto records = testing::SplitRecords(testing::DrainOutput(*j.server));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], 21);
    EXPECT_EQ(TBytes(records[0].begin() + 5, records[0].end()), (TBytes{2, AlertDescriptionToWire(adDecryptError)}));
  }
}

// TLS 1.3 services on both sides with the same secrets: a requested update is answered, and data
// flows both ways under the new keys.
TEST(HandshakeLayerKeyUpdate, RequestedUpdateIsAnsweredAndDataFlows) {
  JoinedSides j;
  // Both sides run the real TLS 1.3 service, so the dynamic_cast succeeds. The derivation steps
  // must run in this order. With the same 32-byte shared secret on both sides, they derive
  // matching traffic keys. SetHandshaking(false) is needed, or KeyUpdate would be unexpected.
  for (TRecordLayer* layer : {j.client.get(), j.server.get()}) {
    TLayerScriptedSide& side = JoinedSides::Side(*layer);
    side.SetProtocolVersion(spTls13);
    side.SessionInfo.CipherAlgorithm = caAES_128_GCM_SHA256;
    auto& service = dynamic_cast<TTls13HandshakeProtocol&>(side.ProtocolService());
    service.DeriveEarlySecret();
    service.SetSharedSecret(TBytes(32, 0x5A));
    service.DeriveHandshakeSecrets();
    service.DeriveApplicationSecrets();
    side.ActivateKeys(kKeysBoth);
    side.SetHandshaking(false);
  }
  const TBytes ping = {'p', 'i', 'n', 'g'}, pong = {'p', 'o', 'n', 'g'};
  ASSERT_EQ(j.Carry(*j.client, *j.server, j.atServer, ping), ping);

  TLayerScriptedSide& client = JoinedSides::Side(*j.client);
  TLayerScriptedSide& server = JoinedSides::Side(*j.server);
  // UpdatePending stays true until the peer's answer has been processed.
  client.RequestKeyUpdate();
  EXPECT_TRUE(client.UpdatePending());
  // The server processes the KeyUpdate, flags the request, and answers from AfterHandshakeMessage
  // with update_not_requested.
  ASSERT_GT(j.Pump(*j.client, *j.server, j.atServer), 0u);
  EXPECT_TRUE(server.KeyUpdateRequested);
  EXPECT_EQ(server.After, (std::vector<TScHandshakeType>{htKeyUpdate}));
  ASSERT_GT(j.Pump(*j.server, *j.client, j.atClient), 0u);  // the answer, update_not_requested
  EXPECT_FALSE(client.UpdatePending());
  EXPECT_FALSE(client.KeyUpdateRequested);
  // An update_not_requested is not answered, so the client has nothing queued.
  EXPECT_EQ(testing::DrainOutput(*j.client), TBytes{});  // an answer is not answered
  // The client's transcript stays empty, because post-handshake KeyUpdate messages are not
  // appended to it.
  EXPECT_EQ(client.ProtocolService().TranscriptLength(), 0);

  // Data still round-trips in both directions, so each side's new sending keys match the other
  // side's new receiving keys.
  EXPECT_EQ(j.Carry(*j.client, *j.server, j.atServer, ping), ping);
  EXPECT_EQ(j.Carry(*j.server, *j.client, j.atClient, pong), pong);
}

}  // namespace
}  // namespace zbx::secure
