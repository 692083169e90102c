// The record layer over the test handshake layer: framing and splitting, the clear ChangeCipherSpec
// of TLS 1.3, NeededBytes, the overflow limits, the table of bad records with the alert sent and
// the error raised, the sequence guard, and the two fragment limits.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "record_test_support.h"
#include "secure/transport/record_layer.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using namespace testing;

// Two record layers; `peer` sends what `layer` receives and the other way round.
class RecordPair {
public:
  // The peer always takes the opposite entity. Each side has its own stream random, and both
  // handshake layers report the same protocol version.
  explicit RecordPair(TScSSLProtocol version = spTls12, TScSSLEntity entity = ceClient) {
    options.Entity = entity;
    peerOptions.Entity = entity == ceClient ? ceServer : ceClient;
    layer = std::make_unique<TRecordLayer>(&options, &TTestHandshakeLayer::Create);
    peer = std::make_unique<TRecordLayer>(&peerOptions, &TTestHandshakeLayer::Create);
    layer->SetRandom(&random);
    peer->SetRandom(&peerRandom);
    Hs().Version = version;
    PeerHs().Version = version;
  }
  // The test handshake layer attached to the record layer, through which tests read the records
  // seen, alerts sent and key-update requests, and set the handshaking state.
  TTestHandshakeLayer& Hs() { return TTestHandshakeLayer::Of(*layer); }
  TTestHandshakeLayer& PeerHs() { return TTestHandshakeLayer::Of(*peer); }

  // The same suite on the peer's write side and the layer's read side, and the other way round.
  void Keys(const std::string& cipher, const std::string& mac) {
    // Any version other than TLS 1.3 or 1.2 takes the "tls10" key schedule.
    std::string protocol = Hs().Version == spTls13 ? "tls13" : Hs().Version == spTls12 ? "tls12" : "tls10";
    TSuiteKeys k = SuiteKeys(protocol, cipher, mac);
    peer->SetWriteKeys(MakeCipher(cipher, k.key, k.iv), k.iv, MakeMac(mac, k.macKey));
    layer->SetReadKeys(MakeCipher(cipher, k.key, k.iv), k.iv, MakeMac(mac, k.macKey));
    // The reverse direction gets keys with the first key byte flipped, so the two directions never
    // share a key. A record sent in the wrong direction would not deprotect.
    TSuiteKeys back = SuiteKeys(protocol, cipher, mac);
    back.key[0] ^= 0xFF;
    layer->SetWriteKeys(MakeCipher(cipher, back.key, back.iv), back.iv, MakeMac(mac, back.macKey));
    peer->SetReadKeys(MakeCipher(cipher, back.key, back.iv), back.iv, MakeMac(mac, back.macKey));
  }
  void EndHandshake() {
    // Both sides must leave the handshake, or each would judge the other's records by handshake
    // rules.
    Hs().SetHandshaking(false);
    PeerHs().SetHandshaking(false);
  }
  // Feeds the bytes to the layer and processes them.
  uint8_t Receive(const TBytes& wire) {
    // Feed appends to input, so bytes left over from an earlier call stay in front of the new
    // ones.
    Feed(input, wire);
    // ProcessRecords consumes complete records from input, puts delivered data into received, and
    // sets needed to the bytes still missing.
    return layer->ProcessRecords(input, &received, needed);
  }
  // Moves everything the peer has queued into the layer, so one call covers every record sent
  // since the last drain.
  uint8_t FromPeer() { return Receive(DrainOutput(*peer)); }
  void PeerSends(const TBytes& data, TScContentType type = ctApplicationData) {
    peer->SendData(data.data(), static_cast<int32_t>(data.size()), type);
  }

  TScSecurityOptions options, peerOptions;
  TStreamRandom random, peerRandom;
  std::unique_ptr<TRecordLayer> layer, peer;
  TRecordMessage input;
  // Holds up to 16384 bytes, one full fragment.
  TReceiveBuffer received{16384};
  // Starts at -1 so a test can tell that ProcessRecords wrote it.
  int32_t needed = -1;
};

// Drains the whole buffer in one read.
TBytes ReadAll(TReceiveBuffer& buffer) {
  TBytes out(static_cast<size_t>(buffer.Count()));
  buffer.Read(out.data(), 0, static_cast<int32_t>(out.size()));
  return out;
}

TEST(RecordLayer, SplitsAtTheFragmentLimitAndSendsEmptyRecords) {
  RecordPair p;
  p.Keys("aes128-cbc", "sha256");
  p.EndHandshake();
  // 16385 bytes are one more than the fragment limit, so they go as 16384 and 1.
  TBytes big = Pattern(16385, 3, 7);
  p.PeerSends(big);
  TBytes wire = DrainOutput(*p.peer);
  auto records = SplitRecords(wire);
  ASSERT_EQ(records.size(), 2u);
  p.Receive(wire);
  EXPECT_EQ(ToHex(ReadAll(p.received)), ToHex(big));
  // IV, then 16384 + 32 (MAC) + 16 (padding) and 1 + 32 + 15.
  EXPECT_EQ(records[0].size(), 5u + 16 + 16384 + 32 + 16);
  // 1 + 32 + 15 = 48 is a whole number of 16-byte blocks. In the first record, 16384 + 32 is
  // already aligned, so a full block of padding is added.
  EXPECT_EQ(records[1].size(), 5u + 16 + 1 + 32 + 15);

  // No bytes: one record, a fragment of IV, MAC and padding only.
  p.PeerSends({});
  wire = DrainOutput(*p.peer);
  records = SplitRecords(wire);
  ASSERT_EQ(records.size(), 1u);
  // An empty payload still carries the IV, the 32-byte MAC and 16 bytes of padding: 5 + 16 + 48.
  EXPECT_EQ(records[0].size(), 5u + 16 + 32 + 16);
  EXPECT_EQ(p.Receive(wire), kRecordProcessed);
  EXPECT_EQ(p.received.Count(), 0);
  // Three records have been read: two for the 16385 bytes and the empty one.
  EXPECT_EQ(p.layer->ReadSequence(), 3u);
}

TEST(RecordLayer, Tls13ChangeCipherSpecTravelsInClearDuringTheHandshake) {
  RecordPair p(spTls13);
  p.Keys("aes128-gcm", "none");
  const TBytes ccs = {1};
  p.PeerSends(ccs, ctChangeCipherSpec);
  TBytes wire = DrainOutput(*p.peer);
  // Type 0x14, version 0303, length 1, body 01, all unencrypted, although keys are installed.
  EXPECT_EQ(ToHex(wire), "140303000101");
  EXPECT_EQ(p.Receive(wire), kRecordChangeCipherSpec);
  ASSERT_EQ(p.Hs().RecordsSeen.size(), 1u);
  EXPECT_EQ(p.Hs().RecordsSeen[0].type, ctChangeCipherSpec);
  // A record sent in the clear advances neither side's sequence number.
  EXPECT_EQ(p.peer->WriteSequence(), 0u);
  EXPECT_EQ(p.layer->ReadSequence(), 0u);

  // After the handshake it is protected like any record and refused as an inner type.
  p.EndHandshake();
  p.PeerSends(ccs, ctChangeCipherSpec);
  wire = DrainOutput(*p.peer);
  // After the handshake the outer type is 23, application data, and the real type sits inside the
  // protected fragment.
  EXPECT_EQ(wire[0], 23);
  try {
    p.Receive(wire);
    ADD_FAILURE() << "accepted";
  } catch (const EScAlertError& e) {
    EXPECT_EQ(e.ErrorCode(), seCorruptMessage);
  }
  EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adUnexpectedMessage});
}

TEST(RecordLayer, NeededBytes) {
  RecordPair p;
  // Empty input: no record, and needed stays 0 because no header has started.
  EXPECT_EQ(p.Receive({}), kRecordChangeCipherSpec);
  EXPECT_EQ(p.needed, 0);
  EXPECT_TRUE(p.Hs().RecordsSeen.empty());
  // 3 of the 5 header bytes, so 2 more are needed.
  EXPECT_EQ(p.Receive({22, 3, 3}), kRecordChangeCipherSpec);
  EXPECT_EQ(p.needed, 2);
  // The header completes with length 4 and one body byte arrives, so 3 are still needed.
  EXPECT_EQ(p.Receive({0, 4, 'a'}), kRecordChangeCipherSpec);
  EXPECT_EQ(p.needed, 3);
  EXPECT_TRUE(p.Hs().RecordsSeen.empty());
  // The rest of the record and the first byte of the next one.
  EXPECT_EQ(p.Receive({'b', 'c', 'd', 23}), kRecordProcessed);
  EXPECT_EQ(p.needed, 4);
  ASSERT_EQ(p.Hs().RecordsSeen.size(), 1u);
  EXPECT_EQ(p.Hs().RecordsSeen[0].plain, (TBytes{'a', 'b', 'c', 'd'}));
}

// A fragment of 16384 + MaxExpansion is waited for; one byte more is a record overflow.
TEST(RecordLayer, FragmentLengthLimit) {
  struct {
    TScSSLProtocol version;
    const char* cipher;
    int32_t expansion;
  } rows[] = {{spTls12, nullptr, 2048}, {spTls12, "aes128-gcm", 1024}, {spTls13, "aes128-gcm", 256}};
  for (const auto& row : rows) {
    for (int32_t extra : {0, 1}) {
      RecordPair p(row.version);
      if (row.cipher != nullptr) p.Keys(row.cipher, "none");
      EXPECT_EQ(p.layer->MaxExpansion(), row.expansion);
      // For TLS 1.3 this is 16384 + 256 = 16640, and 16641 with the extra byte.
      int32_t length = 16384 + row.expansion + extra;
      TBytes header = {23, 3, 3, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
      if (extra == 0) {
        // Only the header is given. At the limit the layer waits for the whole body (needed equals
        // the length) without an alert.
        EXPECT_EQ(p.Receive(header), kRecordChangeCipherSpec);
        EXPECT_EQ(p.needed, length);
        EXPECT_TRUE(p.Hs().AlertsSent.empty());
      } else {
        try {
          // One byte over, the header alone is enough for a record_overflow, before any body byte
          // arrives.
          p.Receive(header);
          ADD_FAILURE() << length;
        } catch (const EScAlertError& e) {
          EXPECT_EQ(e.ErrorCode(), seInvalidMessageLength);
        }
        EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adRecordOverflow});
      }
    }
  }
}

// --- bad records ---

// A TLS 1.2 AES-128-CBC-SHA1 record of the plaintext with a correct MAC and the given padding
// bytes, under the keys RecordPair::Keys gives the peer's write side.
TBytes CraftCbcRecord(const TBytes& plain, const TBytes& padding, uint8_t type = 23, bool badMac = false) {
  TSuiteKeys k = SuiteKeys("tls12", "aes128-cbc", "sha1");
  auto mac = MakeMac("sha1", k.macKey);
  // The 13-byte MAC input: sequence 0 as 8 bytes, the type, version 3,3 and the plaintext length.
  TBytes head = {0, 0, 0, 0, 0, 0, 0, 0, type, 3, 3, static_cast<uint8_t>(plain.size() >> 8),
                 static_cast<uint8_t>(plain.size())};
  mac->Initialize();
  mac->HashCore(head.data(), 13);
  mac->HashCore(plain.data(), static_cast<int64_t>(plain.size()));
  TBytes digest;
  mac->HashFinal(digest);
  // Flipping a digest bit makes a record that decrypts and pads correctly but fails the MAC check.
  if (badMac) digest[5] ^= 1;
  TBytes body = plain;
  body.insert(body.end(), digest.begin(), digest.end());
  // The padding bytes are taken as given, length byte included. 30 plaintext + 20 MAC + 14 bytes
  // of value 13 make 64, four blocks.
  body.insert(body.end(), padding.begin(), padding.end());
  TBytes iv = Pattern(16, 0x55);
  auto cipher = MakeCipher("aes128-cbc", k.key, iv);
  cipher->EncryptData(body.data(), static_cast<int32_t>(body.size()));
  TBytes record = {type, 3, 3, 0, 0};
  record.insert(record.end(), iv.begin(), iv.end());
  record.insert(record.end(), body.begin(), body.end());
  // The length is written last, once the explicit IV and ciphertext are in, and covers both.
  record[3] = static_cast<uint8_t>((record.size() - 5) >> 8);
  record[4] = static_cast<uint8_t>(record.size() - 5);
  return record;
}

// A TLS 1.3 AES-128-GCM record of the inner plaintext (content, type, padding) at sequence 0.
TBytes CraftTls13Record(const TBytes& inner) {
  TSuiteKeys k = SuiteKeys("tls13", "aes128-gcm", "none");
  auto cipher = MakeCipher("aes128-gcm", k.key, {});
  // At sequence 0 the nonce is the 12-byte IV itself, matching the first record the layer reads.
  cipher->SetIVBuffer(k.iv.data(), 0, 12);
  // The length counts the inner plaintext plus the 16-byte tag, and the header is the additional
  // data, so it must be final before SetAAD.
  uint16_t n = static_cast<uint16_t>(inner.size() + 16);
  TBytes record = {23, 3, 3, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  cipher->SetAAD(record);
  TBytes body = inner;
  cipher->EncryptData(body.data(), static_cast<int32_t>(body.size()));
  TBytes tag = cipher->GetTag();
  record.insert(record.end(), body.begin(), body.end());
  record.insert(record.end(), tag.begin(), tag.end());
  return record;
}

// An unprotected record: type, version 3,3, two-byte length, then the fragment.
TBytes Clear(uint8_t type, const TBytes& fragment) {
  TBytes r = {type, 3, 3, static_cast<uint8_t>(fragment.size() >> 8), static_cast<uint8_t>(fragment.size())};
  r.insert(r.end(), fragment.begin(), fragment.end());
  return r;
}

// One row of the bad-record table. make builds the bytes after keys and handshake state are set,
// so it can use the pair's own peer. alert and code are what the layer must send and raise.
struct BadRecord {
  const char* name;
  TScSSLProtocol version;
  const char* cipher;  // nullptr: no keys
  const char* mac;
  bool handshaking;
  std::function<TBytes(RecordPair&)> make;
  TScAlertDescription alert;
  TScErrorCode code;
};

TBytes Flip(TBytes record, size_t index) {
  // Flips the low bit of one byte in a copy of the record.
  record[index] ^= 0x01;
  return record;
}

TBytes PeerRecord(RecordPair& p, const TBytes& plain) {
  // The peer protects the plaintext under the installed keys, so the result is a valid record
  // before any flip.
  p.PeerSends(plain);
  return DrainOutput(*p.peer);
}

const BadRecord kBadRecords[] = {
    {"stream fragment shorter than the MAC", spTls12, "rc4", "sha1", false,
     [](RecordPair&) { return Clear(23, Pattern(19, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"CBC fragment as long as the MAC", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return Clear(23, Pattern(32, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"CBC fragment not a multiple of the block", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return Clear(23, Pattern(49, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"ChaCha20-Poly1305 fragment of 15 bytes", spTls12, "chacha", "none", false,
     [](RecordPair&) { return Clear(23, Pattern(15, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"TLS 1.3 fragment of 15 bytes", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) { return Clear(23, Pattern(15, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"AES-GCM fragment of 23 bytes", spTls12, "aes128-gcm", "none", false,
     [](RecordPair&) { return Clear(23, Pattern(23, 1)); }, adBadRecordMac, seInvalidMessageLength},
    {"flipped MAC byte", spTls12, "rc4", "sha1", false,
     [](RecordPair& p) { return Flip(PeerRecord(p, Pattern(30, 1)), 5 + 30 + 7); }, adBadRecordMac,
     seCorruptMessage},
    {"wrong MAC under CBC", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return CraftCbcRecord(Pattern(30, 1), TBytes(14, 13), 23, true); }, adBadRecordMac,
     seCorruptMessage},
    {"wrong padding byte", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return CraftCbcRecord(Pattern(30, 1), {13, 13, 13, 13, 13, 13, 13, 13, 12, 13, 13, 13, 13, 13}); }, adBadRecordMac,
     seCorruptMessage},
    {"padding longer than the record", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return CraftCbcRecord(Pattern(30, 1), TBytes(14, 200)); }, adBadRecordMac, seCorruptMessage},
    {"padding of 255 in a short record", spTls12, "aes128-cbc", "sha1", false,
     [](RecordPair&) { return CraftCbcRecord({}, TBytes(12, 255)); }, adBadRecordMac, seCorruptMessage},
    {"flipped AES-GCM tag byte", spTls12, "aes128-gcm", "none", false,
     [](RecordPair& p) {
       TBytes r = PeerRecord(p, Pattern(30, 1));
       // Under TLS 1.2 AES-GCM the last 16 bytes are the tag, so size - 3 lands inside it.
       return Flip(r, r.size() - 3);
     },
     adBadRecordMac, seCorruptMessage},
    {"flipped ChaCha20-Poly1305 ciphertext byte", spTls13, "chacha", "none", false,
     [](RecordPair& p) { return Flip(PeerRecord(p, Pattern(30, 1)), 7); }, adBadRecordMac, seCorruptMessage},
    {"TLS 1.3 plaintext of zeros only", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) { return CraftTls13Record(TBytes(20, 0)); }, adUnexpectedMessage, seCorruptMessage},
    {"TLS 1.3 inner type ChangeCipherSpec", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) { return CraftTls13Record({1, 20, 0, 0}); }, adUnexpectedMessage, seCorruptMessage},
    {"TLS 1.3 inner plaintext above 16385 through its padding", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) {
       // The content is 16000 bytes, but the zero padding brings the inner plaintext to 16386, one
       // past the 16385 (16384 + type byte) allowed.
       TBytes inner(16000, 'a');
       inner.push_back(23);
       inner.resize(16386, 0);
       return CraftTls13Record(inner);
     },
     adRecordOverflow, seInvalidMessageLength},
    {"TLS 1.3 handshake record in clear under keys", spTls13, "aes128-gcm", "none", true,
     [](RecordPair&) { return Clear(22, {20, 0, 0, 1, 0}); }, adUnexpectedMessage, seUnexpectedPacketType},
    {"TLS 1.3 alert in clear after a protected record", spTls13, "aes128-gcm", "none", true,
     [](RecordPair& p) {
       // Keeps the layer in the handshake after this protected record, so the clear alert that
       // follows arrives while protected records are already expected.
       p.Hs().EndHandshakeOnRecord = false;
       TBytes wire = CraftTls13Record({8, 0, 0, 0, 22});  // an EncryptedExtensions
       p.Receive(wire);
       return Clear(21, {2, 48});
     },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"a header of no known content type, before its body", spTls12, nullptr, nullptr, true,
     [](RecordPair&) { return TBytes{0x80, 0x2C, 0x01, 0x03, 0x04}; }, adUnexpectedMessage, seUnknownMessageType},
    {"TLS 1.3 inner type 99", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) { return CraftTls13Record({1, 99}); }, adUnexpectedMessage, seUnknownMessageType},
    {"content type 99", spTls12, nullptr, nullptr, false, [](RecordPair&) { return Clear(99, {1, 2}); },
     adUnexpectedMessage, seUnknownMessageType},
    {"heartbeat", spTls12, nullptr, nullptr, false, [](RecordPair&) { return Clear(24, {1, 2}); },
     adUnexpectedMessage, seUnknownMessageType},
    {"application data during the handshake", spTls12, nullptr, nullptr, true,
     [](RecordPair&) { return Clear(23, {1, 2}); }, adUnexpectedMessage, seErrorHandshakeProcedure},
    // Empty records are consumed like any other and judged by their type.
    {"empty ChangeCipherSpec", spTls12, nullptr, nullptr, true, [](RecordPair&) { return Clear(20, {}); },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"empty alert", spTls12, nullptr, nullptr, true, [](RecordPair&) { return Clear(21, {}); }, adUnexpectedMessage,
     seUnexpectedPacketType},
    {"empty handshake record", spTls12, nullptr, nullptr, true, [](RecordPair&) { return Clear(22, {}); },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"empty application data during the handshake", spTls12, nullptr, nullptr, true,
     [](RecordPair&) { return Clear(23, {}); }, adUnexpectedMessage, seErrorHandshakeProcedure},
    {"empty alert after the handshake", spTls12, nullptr, nullptr, false, [](RecordPair&) { return Clear(21, {}); },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"TLS 1.3 empty handshake record under keys", spTls13, "aes128-gcm", "none", true,
     [](RecordPair&) { return CraftTls13Record({22, 0, 0}); }, adUnexpectedMessage, seUnexpectedPacketType},
    {"33 empty application-data records in a row", spTls12, nullptr, nullptr, false,
     [](RecordPair&) {
       // Thirty-three empty records, one past the 32 that the caps test shows being consumed.
       TBytes wire;
       for (int i = 0; i < 33; ++i) {
         const TBytes r = Clear(23, {});
         wire.insert(wire.end(), r.begin(), r.end());
       }
       return wire;
     },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"6 ignored warning alerts in a row", spTls12, nullptr, nullptr, false,
     [](RecordPair&) {
       // Six warning alerts (level 1), one past the five the caps test allows.
       TBytes wire;
       for (int i = 0; i < 6; ++i) {
         const TBytes r = Clear(21, {1, 42});
         wire.insert(wire.end(), r.begin(), r.end());
       }
       return wire;
     },
     adUnexpectedMessage, seUnexpectedPacketType},
    {"plaintext above 16384", spTls12, nullptr, nullptr, false,
     [](RecordPair&) { return Clear(22, TBytes(16385, 1)); }, adRecordOverflow, seInvalidMessageLength},
    {"decrypted plaintext above 16384", spTls13, "aes128-gcm", "none", false,
     [](RecordPair&) {
       // 16385 content bytes plus the type byte: the decrypted content is one past 16384.
       TBytes inner(16385, 'a');
       inner.push_back(23);
       return CraftTls13Record(inner);
     },
     adRecordOverflow, seInvalidMessageLength},
};

TEST(RecordLayer, BadRecordsAreRefusedWithAnAlert) {
  for (const auto& row : kBadRecords) {
    SCOPED_TRACE(row.name);
    RecordPair p(row.version);
    // Rows without a cipher are judged in the clear. mac may be "none" for AEAD suites.
    if (row.cipher != nullptr) p.Keys(row.cipher, row.mac);
    if (!row.handshaking) p.EndHandshake();
    // make runs after keys and state are in place, because some rows send or receive real records
    // first.
    TBytes wire = row.make(p);
    try {
      p.Receive(wire);
      ADD_FAILURE() << "accepted";
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), row.code) << e.what();
    }
    EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{row.alert});
    // Refused records must deliver nothing, including records that only partly passed checks.
    EXPECT_EQ(p.received.Count(), 0) << "nothing delivered";
    // The alert on the wire reads back at the peer as a fatal alert of that description.
    TBytes alert = DrainOutput(*p.layer);
    // The peer is put in the same handshake state, so the alert record is read under the same
    // rules it was sent under.
    p.PeerHs().SetHandshaking(row.handshaking);
    TRecordMessage peerInput;
    Feed(peerInput, alert);
    TReceiveBuffer sink(16384);
    int32_t needed = 0;
    try {
      // The layer's alert went out under its write keys, which match the peer's read keys from
      // Keys.
      p.peer->ProcessRecords(peerInput, &sink, needed);
      ADD_FAILURE() << "no fatal alert on the wire";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seFailureAlert);
      EXPECT_EQ(e.Message(), "The other side has sent a failure alert: [" +
                                 std::to_string(AlertDescriptionToWire(row.alert)) + "]");
    }
  }
}

// What empty records and warnings may do: up to the cap they are consumed and deliver nothing;
// a record with content ends a run.
TEST(RecordLayer, EmptyRecordsAndWarningsUpToTheirCaps) {
  // Builds count copies of one clear record in a row.
  auto run = [](uint8_t type, const TBytes& fragment, int count) {
    TBytes wire;
    for (int i = 0; i < count; ++i) {
      const TBytes r = Clear(type, fragment);
      wire.insert(wire.end(), r.begin(), r.end());
    }
    return wire;
  };
  RecordPair p;
  p.EndHandshake();
  // 32 empty records at once are consumed without delivering anything: needed is 0 and no input is
  // left.
  EXPECT_EQ(p.Receive(run(23, {}, 32)), kRecordProcessed);
  EXPECT_EQ(p.needed, 0);
  EXPECT_EQ(p.input.Filled - p.input.Offset, 0) << "every empty record consumed";
  // A record with content ends the run, so a further 32 empty records and then 5 warnings are
  // accepted.
  EXPECT_NO_THROW(p.Receive(run(23, {'x'}, 1)));
  EXPECT_NO_THROW(p.Receive(run(23, {}, 32)));
  EXPECT_NO_THROW(p.Receive(run(21, {1, 42}, 5)));
  EXPECT_NO_THROW(p.Receive(run(23, {'y'}, 1)));
  EXPECT_NO_THROW(p.Receive(run(21, {1, 42}, 5)));
  // Only the two content bytes reached the buffer; no empty record or warning added anything.
  EXPECT_EQ(ToHex(ReadAll(p.received)), ToHex(TBytes{'x', 'y'}));
  EXPECT_TRUE(p.Hs().AlertsSent.empty());

  // Under TLS 1.3 an empty application-data record with padding is data like any other.
  RecordPair q(spTls13);
  q.Keys("aes128-gcm", "none");
  q.EndHandshake();
  // Inner type 23 with three padding zeros and no content counts as an empty data record, not an
  // error.
  EXPECT_EQ(q.Receive(CraftTls13Record({23, 0, 0, 0})), kRecordProcessed);
  EXPECT_EQ(q.received.Count(), 0);
  EXPECT_TRUE(q.Hs().AlertsSent.empty());
}

// Early data a server does not take: records that do not deprotect are passed over until one does,
// within the budget; before any read keys, application-data records are.
TEST(RecordLayer, EarlyDataIsPassedOverWithinItsBudget) {
  RecordPair p(spTls13);
  p.Hs().EndHandshakeOnRecord = false;
  // A budget of 100 bytes of records that may fail to deprotect.
  p.layer->SkipEarlyData(100);
  // Before read keys, application-data records of 40 bytes are passed over without reaching the
  // handshake layer.
  EXPECT_NO_THROW(p.Receive(Clear(23, Pattern(40, 1))));
  EXPECT_NO_THROW(p.Receive(Clear(23, Pattern(40, 2))));
  EXPECT_TRUE(p.Hs().RecordsSeen.empty());
  // Past the budget (120 bytes of 100) a record that does not deprotect is refused.
  p.Keys("aes128-gcm", "none");
  EXPECT_THROW(p.Receive(Clear(23, Pattern(40, 3))), EScAlertError);
  EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adBadRecordMac});
  RecordPair q(spTls13);
  q.Hs().EndHandshakeOnRecord = false;
  q.Keys("aes128-gcm", "none");
  q.layer->SkipEarlyData(100);
  EXPECT_NO_THROW(q.Receive(Clear(23, Pattern(40, 1))));
  EXPECT_NO_THROW(q.Receive(Clear(23, Pattern(40, 2))));
  // Passed-over records do not advance the read sequence, so the next good record still deprotects
  // at sequence 0.
  EXPECT_EQ(q.layer->ReadSequence(), 0u) << "passed-over records do not count";
  // The first record that deprotects ends the early data: the next bad one is bad_record_mac.
  EXPECT_NO_THROW(q.Receive(CraftTls13Record({20, 0, 0, 0, 22})));
  ASSERT_EQ(q.Hs().RecordsSeen.size(), 1u);
  EXPECT_THROW(q.Receive(Clear(23, Pattern(40, 3))), EScAlertError);
  EXPECT_EQ(q.Hs().AlertsSent, std::vector<TScAlertDescription>{adBadRecordMac});
  // Without the budget nothing is passed over.
  RecordPair t(spTls13);
  t.Keys("aes128-gcm", "none");
  // Without SkipEarlyData the first record that fails to deprotect is refused.
  EXPECT_THROW(t.Receive(Clear(23, Pattern(40, 1))), EScAlertError);
}

TEST(RecordLayer, KeyInstallationRefusals) {
  // IVs of 3 and 13 bytes are refused with decode_error when installing GCM read keys.
  for (int32_t length : {3, 13}) {
    RecordPair p;
    try {
      p.layer->SetReadKeys(MakeCipher("aes128-gcm", Pattern(16, 0), {}), TBytes(static_cast<size_t>(length), 1),
                           nullptr);
      ADD_FAILURE() << length;
    } catch (const EScAlertError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
      EXPECT_STREQ(e.what(), "Invalid input arguments");
    }
    EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adDecodeError});
  }
  RecordPair p;
  // The alert error is caught first to tell it apart. A missing cipher must raise the plain error
  // and send no alert.
  try {
    p.layer->SetWriteKeys(nullptr, {}, nullptr);
    ADD_FAILURE();
  } catch (const EScAlertError&) {
    ADD_FAILURE() << "an alert for a missing cipher";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
  EXPECT_TRUE(p.Hs().AlertsSent.empty());
}

// --- sequence guard ---

TEST(RecordLayer, SequenceGuard) {
  struct {
    const char* name;
    TScSSLProtocol version;
    TScSSLEntity entity;
    bool clientRenegotiation, allowRenegotiation;
    bool requests;
  } rows[] = {
      {"TLS 1.2 client with client-initiated renegotiation", spTls12, ceClient, true, false, true},
      {"TLS 1.2 client without", spTls12, ceClient, false, true, false},
      {"TLS 1.2 server allowing renegotiation", spTls12, ceServer, false, true, true},
      {"TLS 1.2 server without", spTls12, ceServer, true, false, false},
      {"TLS 1.3 server", spTls13, ceServer, false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool reading : {true, false}) {
      RecordPair p(row.version, row.entity);
      p.options.UseClientInitiatedRenegotiation = row.clientRenegotiation;
      p.options.AllowRenegotiation = row.allowRenegotiation;
      p.Keys("aes128-gcm", "none");
      p.EndHandshake();
      if (reading) {
        // The record sent here is numbered one below the guard and must not request anything. The
        // second record reaches the guard.
        p.layer->SetReadSequence(TRecordLayer::kSequenceGuard - 1);
        p.peer->SetWriteSequence(TRecordLayer::kSequenceGuard - 1);
        p.PeerSends({1});
        p.FromPeer();
        EXPECT_EQ(p.Hs().KeyUpdateRequests, 0) << "at the guard";
        p.PeerSends({2});
        p.FromPeer();
      } else {
        // Same check on the write side: the second send reaches the guard.
        p.layer->SetWriteSequence(TRecordLayer::kSequenceGuard - 1);
        TBytes one = {1};
        p.layer->SendData(one.data(), 1, ctApplicationData);
        EXPECT_EQ(p.Hs().KeyUpdateRequests, 0) << "at the guard";
        p.layer->SendData(one.data(), 1, ctApplicationData);
      }
      EXPECT_EQ(p.Hs().KeyUpdateRequests, row.requests ? 1 : 0) << (reading ? "reading" : "writing");
      if (!row.requests && reading) {
        // Without a pending request the connection goes on past the failure guard.
        p.layer->SetReadSequence(TRecordLayer::kSequenceGuard + 30);
        p.peer->SetWriteSequence(TRecordLayer::kSequenceGuard + 30);
        p.PeerSends({3});
        EXPECT_NO_THROW(p.FromPeer());
        EXPECT_TRUE(p.Hs().AlertsSent.empty());
      }
    }
  }
}

// While a request is pending the connection fails twenty records past the guard, and goes on once
// the request is cleared.
TEST(RecordLayer, SequenceGuardFailsOnlyWhileARequestIsPending) {
  for (bool cleared : {false, true}) {
    RecordPair p(spTls12, ceClient);
    p.options.UseClientInitiatedRenegotiation = true;
    p.Keys("aes128-gcm", "none");
    p.EndHandshake();
    // The first record is at the guard itself, so it raises the request at once.
    p.layer->SetReadSequence(TRecordLayer::kSequenceGuard);
    p.peer->SetWriteSequence(TRecordLayer::kSequenceGuard);
    p.PeerSends({1});
    p.FromPeer();
    ASSERT_EQ(p.Hs().KeyUpdateRequests, 1);
    // Clearing stands for the handshake layer having dealt with the request.
    if (cleared) p.Hs().ClearUpdatePending();
    // Records up to 2^24 + 20 pass.
    for (uint64_t s = p.layer->ReadSequence(); s < TRecordLayer::kSequenceGuard + 20; ++s) {
      p.PeerSends({2});
      p.FromPeer();
    }
    EXPECT_EQ(p.layer->ReadSequence(), TRecordLayer::kSequenceGuard + 20);
    EXPECT_TRUE(p.Hs().AlertsSent.empty());
    // This record comes after the twenty allowed past the guard.
    p.PeerSends({3});
    if (cleared) {
      EXPECT_NO_THROW(p.FromPeer());
      EXPECT_TRUE(p.Hs().AlertsSent.empty());
      EXPECT_EQ(p.Hs().KeyUpdateRequests, 1) << "a refused request is not repeated under the same keys";
    } else {
      try {
        p.FromPeer();
        ADD_FAILURE() << "no failure past the guard";
      } catch (const EScAlertError& e) {
        EXPECT_EQ(e.ErrorCode(), seErrorHandshakeProcedure);
      }
      EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adUnexpectedMessage});
    }
  }
}

// --- fragment limits ---

std::vector<int32_t> FragmentSizes(const TBytes& wire) {
  std::vector<int32_t> out;
  // Each record's fragment size: the record length minus its 5-byte header.
  for (const auto& r : SplitRecords(wire)) out.push_back(static_cast<int32_t>(r.size()) - 5);
  return out;
}

TEST(RecordLayer, PeerRecordSizeLimitBindsOnlyWhatWeSend) {
  RecordPair p(spTls13);
  p.Keys("aes128-gcm", "none");
  p.EndHandshake();
  // The limit counts the inner type byte, so each TLS 1.3 record carries 4095 data bytes. 10000 =
  // 4095 + 4095 + 1810, each record plus 1 type byte and 16 tag bytes.
  p.layer->SetPeerRecordSizeLimit(4096);
  TBytes data = Pattern(10000, 1);
  p.layer->SendData(data.data(), static_cast<int32_t>(data.size()), ctApplicationData);
  // 4095 bytes of data, the inner type and the tag.
  EXPECT_EQ(FragmentSizes(DrainOutput(*p.layer)), (std::vector<int32_t>{4095 + 17, 4095 + 17, 1810 + 17}));
  TBytes full = Pattern(16384, 2);
  // The peer's limit does not bind what the layer receives: a full 16384-byte fragment is
  // accepted.
  p.PeerSends(full);
  EXPECT_EQ(p.FromPeer(), kRecordProcessed);
  EXPECT_EQ(ToHex(ReadAll(p.received)), ToHex(full));
}

TEST(RecordLayer, MaxFragmentLengthBindsBothDirections) {
  RecordPair p(spTls12);
  p.Keys("aes128-gcm", "none");
  p.EndHandshake();
  p.layer->SetMaxFragmentLength(512);
  TBytes data = Pattern(1100, 1);
  p.layer->SendData(data.data(), static_cast<int32_t>(data.size()), ctApplicationData);
  // Under TLS 1.2 GCM each record adds an 8-byte explicit nonce and a 16-byte tag. 1100 = 512 +
  // 512 + 76.
  EXPECT_EQ(FragmentSizes(DrainOutput(*p.layer)), (std::vector<int32_t>{512 + 24, 512 + 24, 76 + 24}));
  p.PeerSends(Pattern(512, 3));
  EXPECT_EQ(p.FromPeer(), kRecordProcessed);
  EXPECT_EQ(p.received.Count(), 512);
  // The same limit binds incoming plaintext: 513 bytes is one too many.
  p.PeerSends(Pattern(513, 3));
  try {
    p.FromPeer();
    ADD_FAILURE() << "a 513-byte plaintext accepted";
  } catch (const EScAlertError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidMessageLength);
  }
  EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adRecordOverflow});
}

TEST(RecordLayer, OwnRecordSizeLimitBindsWhatWeReceive) {
  RecordPair p(spTls13);
  p.Keys("aes128-gcm", "none");
  p.EndHandshake();
  // Under TLS 1.3 the limit of 1025 includes the inner type byte, so 1024 data bytes fit and 1025
  // do not.
  p.layer->SetOwnRecordSizeLimit(1025);
  p.PeerSends(Pattern(1024, 3));
  EXPECT_EQ(p.FromPeer(), kRecordProcessed);
  p.PeerSends(Pattern(1025, 3));
  EXPECT_THROW(p.FromPeer(), EScAlertError);
  EXPECT_EQ(p.Hs().AlertsSent, std::vector<TScAlertDescription>{adRecordOverflow});
}

}  // namespace
}  // namespace zbx::secure
