// The handshake layer over a scripted side: reassembly and order rules, the size limit,
// ChangeCipherSpec order, alerts and the closing states, KeyUpdate checks, version changes and
// the alert every failure reaches the peer as. The peer is a record layer whose records are fed
// to ours; what ours sends is read back from its output.
#include "secure/transport/handshake_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "record_test_support.h"
#include "secure/transport/record_layer.h"
#include "service_test_support.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using testing::TScriptedService;
using testing::TTestHandshakeLayer;

std::unique_ptr<THandshakeProtocolService> MakeScripted(THandshakeLayer* layer, TScSSLEntity entity,
                                                       THandshakeProtocolService* old) {
  auto service = old ? std::make_unique<TScriptedService>(old) : std::make_unique<TScriptedService>(layer, entity);
  return service;
}
template <TScSSLProtocol V>
std::unique_ptr<THandshakeProtocolService> MakeVersion(THandshakeLayer* layer, TScSSLEntity entity,
                                                      THandshakeProtocolService* old) {
  auto service = MakeScripted(layer, entity, old);
  static_cast<TScriptedService&>(*service).Protocol = V;
  return service;
}

// Registers the scripted services for the test's lifetime.
struct ScriptedServices {
  ScriptedServices() {
    previous[0] = SetProtocolServiceFactory(spSsl3, &MakeVersion<spSsl3>);
    previous[1] = SetProtocolServiceFactory(spTls1, &MakeVersion<spTls1>);
    previous[2] = SetProtocolServiceFactory(spTls11, &MakeVersion<spTls11>);
    previous[3] = SetProtocolServiceFactory(spTls12, &MakeVersion<spTls12>);
    previous[4] = SetProtocolServiceFactory(spTls13, &MakeVersion<spTls13>);
  }
  ~ScriptedServices() {
    for (int v = 0; v <= spTls13; ++v) SetProtocolServiceFactory(static_cast<TScSSLProtocol>(v), previous[v]);
  }
  TProtocolServiceFactory previous[5];
};

// A side whose dispatch records each message with the transcript length at its processing and
// raises what the script names for a kind.
class TScriptedSide : public THandshakeLayer {
public:
  using THandshakeLayer::THandshakeLayer;
  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    return std::make_unique<TScriptedSide>(recordLayer, options);
  }
  void StartHandshake() override {}
  void ProcessHandshakeMessage(THandshakeMessage& message) override {
    Seen.push_back({message.HandshakeType, ProtocolService().TranscriptLength()});
    if (auto it = Raise.find(message.HandshakeType); it != Raise.end()) it->second();
  }
  void AfterHandshakeMessage(TScHandshakeType kind) override { After.push_back(kind); }
  using THandshakeLayer::SetHandshaking;

  std::vector<std::pair<TScHandshakeType, int32_t>> Seen;
  std::vector<TScHandshakeType> After;
  std::map<TScHandshakeType, std::function<void()>> Raise;
};

struct LayerPair {
  explicit LayerPair(TScSSLProtocol version = spTls12, TScSSLEntity entity = ceClient) {
    options.Protocols = (1u << spTls12) | (1u << spTls13) | (1u << spTls1);
    options.Entity = entity;
    peerOptions.Entity = entity == ceClient ? ceServer : ceClient;
    layer = std::make_unique<TRecordLayer>(&options, &TScriptedSide::Create);
    peer = std::make_unique<TRecordLayer>(&peerOptions, &TTestHandshakeLayer::Create);
    Side().SetProtocolVersion(version);
  }
  TScriptedSide& Side() { return static_cast<TScriptedSide&>(layer->HandshakeLayer()); }
  // Sends the bytes from the peer as one record of the type and has our layer process it.
  uint8_t Record(const TBytes& bytes, TScContentType type = ctHandshake) {
    peer->SendData(bytes.data(), static_cast<int32_t>(bytes.size()), type);
    testing::Feed(input, testing::DrainOutput(*peer));
    return layer->ProcessRecords(input, &received, needed);
  }
  // The records our layer sent, each as (type, fragment).
  std::vector<std::pair<uint8_t, TBytes>> Sent() {
    std::vector<std::pair<uint8_t, TBytes>> out;
    for (const TBytes& r : testing::SplitRecords(testing::DrainOutput(*layer))) out.push_back({r[0], TBytes(r.begin() + 5, r.end())});
    return out;
  }
  // Expects the record to give the alert (level 2, the description's code) and the error code.
  void ExpectAlert(const TBytes& bytes, TScContentType type, TScAlertDescription alert, TScErrorCode code) {
    try {
      Record(bytes, type);
      ADD_FAILURE() << "no failure";
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 21);
    EXPECT_EQ(sent[0].second, (TBytes{2, AlertDescriptionToWire(alert)}));
  }

  ScriptedServices services;
  TScSecurityOptions options, peerOptions;
  std::unique_ptr<TRecordLayer> layer, peer;
  TRecordMessage input;
  TReceiveBuffer received{16384};
  int32_t needed = -1;
};

TBytes Msg(TScHandshakeType kind, TBytes body) {
  TBytes out = {HandshakeTypeToWire(kind), 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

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
  const int32_t all = static_cast<int32_t>(hello.size() + cert.size() + done.size());
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), all);
  EXPECT_EQ(TBytes(p.Side().ProtocolService().Transcript().begin(), p.Side().ProtocolService().Transcript().begin() + all),
            Cat({hello, cert, done}));

  // HelloRequest stays out of the transcript.
  p.Record(Msg(htHelloRequest, {}));
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), all);
  EXPECT_EQ(p.Side().LastMessage(), htHelloRequest);
}

TEST(HandshakeLayer, OrderRulesOfMessagesInRecords) {
  struct Case {
    const char* name;
    std::vector<TBytes> records;
    bool refused;
  };
  const TBytes fin = Msg(htFinished, TBytes(12, 1));
  const Case cases[] = {
      {"ServerHello second in its record", {Cat({Msg(htCertificate, {0, 0, 0}), Msg(htServerHello, {1})})}, true},
      {"ClientHello second in its record", {Cat({Msg(htCertificate, {0, 0, 0}), Msg(htClientHello, {1})})}, true},
      {"Finished completing bytes of an earlier record", {TBytes(fin.begin(), fin.begin() + 6), TBytes(fin.begin() + 6, fin.end())}, true},
      {"Finished after a Certificate in one record", {Cat({Msg(htCertificate, {0, 0, 0}), fin})}, false},
      {"ServerHello after carried bytes", {TBytes{2, 0}, TBytes{0, 1, 9}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    for (size_t i = 0; i + 1 < c.records.size(); ++i) p.Record(c.records[i]);
    if (c.refused)
      p.ExpectAlert(c.records.back(), ctHandshake, adUnexpectedMessage, seUnexpectedPacketType);
    else
      EXPECT_NO_THROW(p.Record(c.records.back()));
  }
}

TEST(HandshakeLayer, MalformedRecordsAndTheSizeLimit) {
  struct Case {
    const char* name;
    TBytes bytes;
    TScContentType type;
    TScAlertDescription alert;
    TScErrorCode code;
  };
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
  EXPECT_NO_THROW(p.Record({HandshakeTypeToWire(htCertificate), 0x04, 0x00, 0x00}));
  EXPECT_TRUE(p.Sent().empty());
}

TEST(HandshakeLayer, ChangeCipherSpecUnderTls13) {
  LayerPair p(spTls13);
  p.Record(Msg(htServerHello, {1}));
  EXPECT_EQ(p.Record({1}, ctChangeCipherSpec), kRecordChangeCipherSpec);
  EXPECT_EQ(p.Side().LastMessage(), htServerHello);  // nothing changed
  p.Record(Msg(htEncryptedExtensions, {0, 0}));
  p.ExpectAlert({1}, ctChangeCipherSpec, adUnexpectedMessage, seUnexpectedPacketType);
}

TEST(HandshakeLayer, AlertsAndClosing) {
  {
    LayerPair p;
    EXPECT_EQ(p.Record({1, 42}, ctAlert), kRecordProcessed);  // a warning is ignored
    EXPECT_TRUE(p.Sent().empty());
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
    LayerPair p;
    EXPECT_EQ(p.Record({1, 0}, ctAlert), kRecordCloseNotify);
    EXPECT_EQ(p.Side().LastMessage(), htClosed);
    p.Side().SendCloseNotify();
    auto sent = p.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, closeNotify);
  }
  {  // alerts of ours are fatal whatever the description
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
  const Case cases[] = {
      {"alert sent for a bad record", {1, 2}, ctChangeCipherSpec},
      {"fatal alert received", {2, 40}, ctAlert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    EXPECT_THROW(p.Record(c.record, c.type), EScError);
    p.Sent();
    EXPECT_TRUE(p.Side().ConnectionFailed());
    const TBytes data = {1, 2, 3};
    try {
      p.layer->SendData(data.data(), 3, ctApplicationData);
      ADD_FAILURE() << "sent after the alert";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seConnectionClosed);
    }
    EXPECT_TRUE(p.Sent().empty());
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
  p.Record({1, 42}, ctAlert);
  EXPECT_FALSE(p.Side().ConnectionFailed());
  const TBytes data = {1};
  EXPECT_NO_THROW(p.layer->SendData(data.data(), 1, ctApplicationData));
}

TEST(HandshakeLayer, KeyUpdateChecks) {
  LayerPair p(spTls13);
  p.ExpectAlert(Msg(htKeyUpdate, {0, 0}), ctHandshake, adDecodeError, seInvalidMessage);
  LayerPair q(spTls13);
  q.ExpectAlert(Msg(htKeyUpdate, {2}), ctHandshake, adIllegalParameter, seInvalidMessage);
  LayerPair r(spTls13);
  r.ExpectAlert(Cat({Msg(htCertificate, {0, 0, 0}), Msg(htKeyUpdate, {0})}), ctHandshake, adUnexpectedMessage,
                seUnexpectedPacketType);
}

TEST(HandshakeLayer, VersionChanges) {
  LayerPair p(spTls12);
  EXPECT_EQ(p.Side().GetProtocolVersion(), spTls12);
  EXPECT_EQ(p.Side().SessionInfo.ProtocolVersion, spTls12);
  const TBytes x = {1, 2};
  p.Side().ProtocolService().AppendTranscript(x.data(), 0, 2);
  p.Side().SetProtocolVersion(spTls13);  // the transcript moves along
  EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), 2);
  try {
    p.Side().SetProtocolVersion(spTls11);  // not enabled
    ADD_FAILURE();
  } catch (const EScAlertError& e) {
    EXPECT_EQ(e.ErrorCode(), seNotAgreeOnProtocol);
  }
  EXPECT_EQ(p.Sent().at(0).second, (TBytes{2, 70}));
  LayerPair q(spTls12);
  q.Side().VersionFixed = true;
  q.Side().SetProtocolVersion(spTls12);
  EXPECT_THROW(q.Side().SetProtocolVersion(spTls13), EScAlertError);
  EXPECT_EQ(q.Sent().at(0).second, (TBytes{2, 70}));
}

// Without the scripted services the start-up's factories give each version its own service, and a
// version change hands the transcript to the next one.
TEST(HandshakeLayer, RegisteredServicesOfEachVersion) {
  TScSecurityOptions options, peerOptions;
  options.Protocols = (1u << spTls1) | (1u << spTls12) | (1u << spTls13);
  peerOptions.Entity = ceServer;
  TRecordLayer layer(&options, &TScriptedSide::Create);
  auto& side = static_cast<TScriptedSide&>(layer.HandshakeLayer());
  EXPECT_EQ(side.GetProtocolVersion(), spTls1);
  EXPECT_EQ(dynamic_cast<TScriptedService*>(&side.ProtocolService()), nullptr);
  const TBytes hello = Msg(htServerHello, {1, 2, 3});
  TRecordLayer peer(&peerOptions, &TTestHandshakeLayer::Create);
  peer.SendData(hello.data(), static_cast<int32_t>(hello.size()), ctHandshake);
  TRecordMessage input;
  TReceiveBuffer received{16384};
  int32_t needed = -1;
  testing::Feed(input, testing::DrainOutput(peer));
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
  const Case cases[] = {
      {"truncated read", [] { THandshakeMessage m; m.Init(htFinished); m.Complete(); m.ReadByte(); }, adDecodeError,
       seInvalidMessage},
      {"invalid length", [] { throw EScError(seInvalidMessageLength); }, adDecodeError, seInvalidMessageLength},
      {"unsupported extension", [] { throw EScError(seUnsupportedExtension); }, adUnsupportedExtension, seUnsupportedExtension},
      {"unknown extension class", [] { throw EScError(seUnknownExtensionClass); }, adUnsupportedExtension,
       seUnknownExtensionClass},
      {"no common version", [] { throw EScError(seNotAgreeOnProtocol); }, adProtocolVersion, seNotAgreeOnProtocol},
      {"wrong extension data", [] { throw EScError(seWrongExtensionData); }, adIllegalParameter, seWrongExtensionData},
      {"anything else", [] { throw EScError(seInvalidInputArgs); }, adInternalError, seInvalidInputArgs},
      {"not an EScError", [] { throw std::runtime_error("x"); }, adInternalError, seInternalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerPair p;
    p.Side().Raise[htServerHello] = c.raise;
    p.ExpectAlert(Msg(htServerHello, {1}), ctHandshake, c.alert, c.code);
    EXPECT_EQ(p.Side().ProtocolService().TranscriptLength(), 0);
  }
  // An alert the side sent itself is not sent twice.
  LayerPair p;
  p.Side().Raise[htServerHello] = [&p] { p.Side().SendFatalAlert(adHandshakeFailure, seInvalidMessage); };
  p.ExpectAlert(Msg(htServerHello, {1}), ctHandshake, adHandshakeFailure, seInvalidMessage);
}

}  // namespace
}  // namespace zbx::secure
