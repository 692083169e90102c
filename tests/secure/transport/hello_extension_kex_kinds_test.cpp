// The key-negotiation and resumption extension kinds: bytes written and read, duplicate groups,
// ticket ages through an injected clock, and the list's placement of pre_shared_key.
#include "secure/transport/hello_extension_kex_kinds.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "secure/base/sc_error.h"
#include "error_message.h"

namespace zbx::secure {
namespace {

// Copies only the bytes between the message's Start and Finish, so the helpers compare what one
// kind wrote without the message header.
TBytes KexBody(const THandshakeMessage& m) { return TBytes(m.Bytes() + m.Start, m.Bytes() + m.Finish); }

// Writes one kind's data on its own. ServerSide is set first because several kinds write a
// different form per side, such as the server's single key share entry with no list length.
TBytes KexWriteData(TTLSHelloExtension& extension, bool serverSide) {
  THandshakeMessage m;
  m.Init(htClientHello);
  extension.ServerSide = serverSide;
  extension.WriteData(m);
  return KexBody(m);
}

// Reads data into extension as the list does (Finish at the end of the data); answers the error
// text; bytes left unread count as an error.
std::string ReadInto(TTLSHelloExtension& extension, const TBytes& data, bool serverSide) {
  // A four-byte handshake header goes before the data: a byte 1 and a big-endian 24-bit length.
  // For 8 bytes of data it is 1, 0, 0, 8.
  auto buffer = std::make_shared<TBytes>(TBytes{1, static_cast<uint8_t>(data.size() >> 16),
                                                static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
  buffer->insert(buffer->end(), data.begin(), data.end());
  auto m = THandshakeMessage::CreateFromBuffer(buffer, 0);
  extension.ServerSide = serverSide;
  // MessageOf answers the raised error's text, or "<no exception>" when the read succeeds.
  return MessageOf([&] {
    extension.ReadData(*m);
    // Checked after ReadData so that a kind stopping short of its data fails here instead of
    // passing.
    if (m->Remaining() != 0) throw Exception("unread bytes");
  });
}

TEST(KexExtensionKinds, SignatureAlgorithms) {
  auto defaults = TTLSSignatureAlgorithmsExtension::CreateDefault();
  // The length 30 covers 15 two-byte scheme codes, written in this order.
  EXPECT_EQ(KexWriteData(*defaults, false),
            (TBytes{0, 30, 0x04, 0x01, 0x05, 0x01, 0x06, 0x01, 0x04, 0x03, 0x05, 0x03, 0x06, 0x03, 0x08, 0x04, 0x08,
                    0x05, 0x08, 0x06, 0x08, 0x09, 0x08, 0x0A, 0x08, 0x0B, 0x02, 0x01, 0x02, 0x03, 0x08, 0x07}));
  TTLSSignatureAlgorithmsExtension read;
  // The 6-byte list holds 0x0401, 0xFFFF and 0x0401 again. Only one scheme is kept, so the unknown
  // code is not counted either.
  EXPECT_EQ(ReadInto(read, {0, 6, 0x04, 0x01, 0xFF, 0xFF, 0x04, 0x01}, true), "<no exception>");
  // A repeated scheme is kept once, so repeats cannot crowd later schemes out.
  ASSERT_EQ(read.SchemeCount, 1);
  EXPECT_EQ(read.GetScheme(0), ssRSA_PKCS1_SHA256);
  // Reading past SchemeCount raises the list index error, which names the index.
  EXPECT_EQ(MessageOf([&] { read.GetScheme(1); }), "List index out of bounds (1)");
  // A list length of 3 cannot hold whole two-byte codes, so the read fails as an invalid message.
  EXPECT_EQ(ReadInto(read, {0, 3, 0x04, 0x01, 0x05}, true), "Protocol error: message is invalid");
  // More codes than the capacity: repeats of one scheme do not hide the scheme after them.
  TBytes many = {0, 42};
  // 20 codes of 0x0403 plus one 0x0804 make 21 codes, the 42 bytes given by the length prefix.
  for (int i = 0; i < 20; ++i) many.insert(many.end(), {0x04, 0x03});
  many.insert(many.end(), {0x08, 0x04});
  EXPECT_EQ(ReadInto(read, many, true), "<no exception>");
  ASSERT_EQ(read.SchemeCount, 2);
  EXPECT_EQ(read.GetScheme(1), ssRSA_PSS_RSAE_SHA256);

  // The _cert form is found when looking for the base class.
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSSignatureAlgorithmsCertExtension>());
  list.Add(std::make_unique<TTLSSignatureAlgorithmsExtension>());
  // The cert form was added first, so a search for the base class answers Items(0), the derived
  // object.
  EXPECT_EQ(list.FindByClass<TTLSSignatureAlgorithmsExtension>(), list.Items(0));
  // The cert form keeps its own code, 50, rather than signature_algorithms' 13.
  EXPECT_EQ(list.Items(0)->GetExtensionType(), 50);
  TTLSHelloExtensions copy;
  copy.Assign(list);
  // Assign copies the derived kind, not just its base.
  EXPECT_EQ(copy.Items(0)->GetKind(), ekSignatureAlgorithmsCert);
}

TEST(KexExtensionKinds, PointFormatsGroupsAndModes) {
  TTLSEllipticCurvePointFormatsExtension formats;
  formats.PointFormats = 2;
  // PointFormats 2 writes a one-byte list holding code 0.
  EXPECT_EQ(KexWriteData(formats, false), (TBytes{1, 0}));
  // Reading codes 0, 1 and 9 sets the field to 3, and the 9 raises no error.
  EXPECT_EQ(ReadInto(formats, {3, 0, 1, 9}, true), "<no exception>");
  EXPECT_EQ(formats.PointFormats, 3);

  TTLSSupportedGroupsExtension groups;
  // GreaseIndex 3 gives 0x0A0A + 2 * 0x1010 = 0x2A2A, written before the real groups.
  groups.GreaseIndex = 3;
  groups.AddCurve(x25519);
  groups.AddGroup(kex_secp256r1);
  // The length 6 holds three codes: GREASE, then x25519 (0x001D) and secp256r1 (0x0017) in the
  // order added. AddCurve and AddGroup append to one list.
  EXPECT_EQ(KexWriteData(groups, false), (TBytes{0, 6, 0x2A, 0x2A, 0, 0x1D, 0, 0x17}));
  // The curve added through AddCurve and the group kex_x25519 count as one group, so this second
  // add is refused.
  EXPECT_EQ(MessageOf([&] { groups.AddGroup(kex_x25519); }), "KEx named group is duplicated");
  groups.AddFFDHEGroup(0);
  EXPECT_EQ(groups.GetGroup(2), kex_ffDHE2048);
  TTLSSupportedGroupsExtension read;
  // The 10 bytes hold five codes: 0x2A2A, 0x001D, 0x1234, 0x001D and 0x0100. Unlike signature
  // schemes, the repeated group stays.
  EXPECT_EQ(ReadInto(read, {0, 10, 0x2A, 0x2A, 0, 0x1D, 0x12, 0x34, 0, 0x1D, 1, 0}, true), "<no exception>");
  ASSERT_EQ(read.GroupCount, 3);  // GREASE and the unknown code skipped, the repeat kept
  EXPECT_EQ(read.GetGroup(0), kex_x25519);
  EXPECT_EQ(read.GetGroup(1), kex_x25519);
  EXPECT_EQ(read.GetGroup(2), kex_ffDHE2048);

  TTLSPskKeyExchangeModesExtension modes;
  // Each pair is a Modes value and the bytes it writes. Value 1 writes code 0, 2 writes code 1, 3
  // writes both, and an empty set still writes code 0.
  const std::pair<uint8_t, TBytes> written[] = {{1, {1, 0}}, {3, {2, 0, 1}}, {2, {1, 1}}, {0, {1, 0}}};
  for (const auto& [set, bytes] : written) {
    modes.Modes = set;
    EXPECT_EQ(KexWriteData(modes, false), bytes) << int(set);
  }
  // Codes 1 and 7 read as 2: code 1 gives the value that writes it, and the 7 adds nothing.
  EXPECT_EQ(ReadInto(modes, {2, 1, 7}, true), "<no exception>");
  EXPECT_EQ(modes.Modes, 2);
}

TEST(KexExtensionKinds, PreSharedKeyAgesAndBinders) {
  TTLSPreSharedKeyExtension psk;
  // The clock is injected so that the ticket's age is fixed: 10000 - 9400 = 600, equal to
  // Lifetime.
  psk.Clock = [] { return 10000u; };
  TScNewSessionTicket ticket;
  ticket.CreationTime = 10000 - 600;
  ticket.Lifetime = 600;  // exactly this old: still offered
  ticket.AgeAdd = 0xFFFFFF00;
  ticket.Ticket = {0xAA, 0xBB};
  psk.AddIdentity(ticket);
  TBytes wire = KexWriteData(psk, false);
  // The age in milliseconds plus AgeAdd wraps around: 600000 + 0xFFFFFF00 becomes 600000 - 256 =
  // 599744.
  uint32_t obfuscated = 600u * 1000u + 0xFFFFFF00u;  // modulo 2^32
  // The identities length 8 is a 2-byte ticket length, 2 ticket bytes and a 4-byte age. The
  // binders length 33 is one binder's length byte 32 plus 32 bytes, which are zeros here.
  TBytes expected = {0, 8, 0, 2, 0xAA, 0xBB, static_cast<uint8_t>(obfuscated >> 24),
                     static_cast<uint8_t>(obfuscated >> 16), static_cast<uint8_t>(obfuscated >> 8),
                     static_cast<uint8_t>(obfuscated), 0, 33, 32};
  expected.resize(expected.size() + 32, 0);
  EXPECT_EQ(wire, expected);

  // 601 seconds exceed the 600-second lifetime, so the write itself fails.
  psk.Identities.Items(0)->CreationTime = 10000 - 601;
  EXPECT_EQ(MessageOf([&] { KexWriteData(psk, false); }), "Session ticket time expired");

  // A server reads identity and binder; one binder too many is the list's index error.
  TTLSPreSharedKeyExtension server;
  EXPECT_EQ(ReadInto(server, wire, true), "<no exception>");
  ASSERT_EQ(server.IdentityCount(), 1);
  EXPECT_EQ(server.GetIdentity(0)->Ticket, (TBytes{0xAA, 0xBB}));
  EXPECT_EQ(server.GetIdentity(0)->Lifetime, obfuscated);
  EXPECT_EQ(server.GetIdentity(0)->Binder, TBytes(32, 0));
  // One identity (length 1, byte 0xAA, age 0) sits beside a 4-byte binders list holding two
  // one-byte binders. The second binder has no identity to go with.
  TBytes twoBinders = {0, 7, 0, 1, 0xAA, 0, 0, 0, 0, 0, 4, 1, 0xB1, 1, 0xB2};
  EXPECT_NE(ReadInto(server, twoBinders, true), "<no exception>");
  EXPECT_NE(ReadInto(server, twoBinders, true).find("index"), std::string::npos);

  TTLSPreSharedKeyExtension client;
  // A client reads the ServerHello form, which is only a two-byte selected index.
  EXPECT_EQ(ReadInto(client, {0, 1}, false), "<no exception>");
  EXPECT_EQ(client.SelectedIdentity, 1);
  server.SelectedIdentity = 2;
  // A server writes only its selected index.
  EXPECT_EQ(KexWriteData(server, true), (TBytes{0, 2}));
}

TEST(KexExtensionKinds, PreSharedKeyIsWrittenLastAndStopsPadding) {
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSServerNameExtension>());
  list.Add(std::make_unique<TTLSGreaseExtension>());
  list.Add(std::make_unique<TTLSSupportedGroupsExtension>());
  auto psk = std::make_unique<TTLSPreSharedKeyExtension>();
  psk->Clock = [] { return 100u; };
  TScNewSessionTicket ticket;
  ticket.CreationTime = 100;
  ticket.Lifetime = 10;
  ticket.Ticket = {1};
  psk->AddIdentity(ticket);
  list.Add(std::move(psk));
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->AddKeyShare(x25519);
  list.Add(std::move(share));
  THandshakeMessage m;
  m.Init(htClientHello);
  // WriteExtensions reorders the list itself, moving GREASE first and pre_shared_key last while
  // the others keep their relative order.
  list.WriteExtensions(m, false, spTls12);
  const std::vector<TTLSExtensionKind> order = {ekGrease, ekServerName, ekSupportedGroups, ekKeyShare,
                                                ekPreSharedKey};
  std::vector<TTLSExtensionKind> kinds;
  for (int32_t i = 0; i < list.Count(); ++i) kinds.push_back(list.Items(i)->GetKind());
  // The items were added as server_name, GREASE, supported_groups, pre_shared_key, key_share; only
  // the first and last places change.
  EXPECT_EQ(kinds, order);  // no padding although the hello is short
  // A hello this short would otherwise get a padding extension up to 512 bytes, as the padding
  // cases show. With pre_shared_key present, none is added.
  EXPECT_LT(m.Finish, 512);
  // On the wire pre_shared_key ends the block: its binders are the hello's last bytes.
  auto buffer = std::make_shared<TBytes>(KexBody(m));
  // The last 35 bytes are the binders length 33, the binder length 32 and the 32 binder bytes.
  EXPECT_EQ(TBytes(buffer->end() - 35, buffer->end() - 32), (TBytes{0, 33, 32}));
}

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Gives two big-endian bytes; a value above 0xFFFF loses its high bits.
TBytes U16(size_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

TEST(KeyShare, ClientWritesGreaseAndX25519) {
  TTLSKeyShareExtension share;
  // GreaseIndex 1 gives 0x0A0A.
  share.GreaseIndex = 1;
  share.AddKeyShare(x25519);
  EXPECT_EQ(MessageOf([&] { share.AddKeyShareGroup(kex_x25519); }), "KEx named group is duplicated");
  TBytes wire = KexWriteData(share, false);
  // The total is 43: a 2-byte list length, a 5-byte GREASE entry (code, length 1, one byte) and a
  // 36-byte x25519 entry (code, length 32, point). The length field says 41.
  ASSERT_EQ(wire.size(), 43u);
  EXPECT_EQ(TBytes(wire.begin(), wire.begin() + 11), (TBytes{0, 41, 0x0A, 0x0A, 0, 1, 0, 0, 0x1D, 0, 0x20}));
  const TScKeyECData& key = *share.GetEntry(0).Key;
  // The 32 bytes after the headers are the generated key's encoded public point.
  EXPECT_EQ(TBytes(wire.begin() + 11, wire.end()), key.ECCryptography->EncodePoint(*key.PublicPoint));

  // A server reads it back: the GREASE entry is skipped, the point decoded, no key made.
  TTLSKeyShareExtension server;
  EXPECT_EQ(ReadInto(server, wire, true), "<no exception>");
  ASSERT_EQ(server.EntryCount, 1);
  EXPECT_EQ(server.GetGroup(0), kex_x25519);
  EXPECT_NE(server.GetEntry(0).PeerPoint, nullptr);
  // Reading as a server decodes the peer's point but makes no key of its own.
  EXPECT_EQ(server.GetEntry(0).Key, nullptr);
  EXPECT_TRUE(server.GetEntry(0).PeerPoint->IsEqual(key.PublicPoint.get()));
}

TEST(KeyShare, ReadRefusals) {
  TTLSKeyShareExtension ffdhe;
  ffdhe.AddKeyShareGroup(kex_ffDHE2048);
  const TBigInteger& p = GetFFDHEPrime(0);
  // Left-pads a number to 256 bytes; the 255-byte case shows that no other width is accepted.
  auto value = [&](const TBigInteger& v) { return v.GetBytesPadded(256); };
  // Builds a one-entry key_share list as a ClientHello carries it: list length (value + 4), group
  // code, value length, then the value.
  auto serverShare = [&](uint16_t code, const TBytes& v) { return Concat({U16(v.size() + 4), U16(code), U16(v.size()), v}); };
  auto one = TBigInteger::CreateFromInt64(1);
  auto two = TBigInteger::CreateFromInt64(2);
  auto pMinus1 = p.Subtract(*one);
  auto pMinus2 = p.Subtract(*two);
  TBytes x25519Point(32, 9);
  TBytes p256Off = Concat({TBytes{4}, TBytes(64, 1)});
  struct Case {
    const char* name;
    TBytes data;
    bool serverSide;
    std::string error;
  };
  // Finite-field values from 2 to p - 2 are accepted; 0, 1, p - 1, p and a wrong length are
  // refused. A client reads one entry with no list length, so an unknown group or a second entry
  // is refused, while a server skips unknown groups. The duplicate is caught at the second group
  // code, before its absent value is read.
  const Case cases[] = {
      {"ffdhe 255 bytes", serverShare(0x100, TBytes(255, 7)), true, "Wrong extension data"},
      {"ffdhe 1", serverShare(0x100, value(*one)), true, "Wrong extension data"},
      {"ffdhe 0", serverShare(0x100, TBytes(256, 0)), true, "Wrong extension data"},
      {"ffdhe p - 1", serverShare(0x100, value(*pMinus1)), true, "Wrong extension data"},
      {"ffdhe p", serverShare(0x100, value(p)), true, "Wrong extension data"},
      {"ffdhe 2", serverShare(0x100, value(*two)), true, "<no exception>"},
      {"ffdhe p - 2", serverShare(0x100, value(*pMinus2)), true, "<no exception>"},
      {"P-256 off the curve", serverShare(0x17, p256Off), true, "Wrong Elliptic Curve point format"},
      {"P-256 infinity", serverShare(0x17, TBytes{0}), true, "Wrong Elliptic Curve point format"},
      {"server skips unknown", Concat({U16(6 + 36), U16(0x1234), U16(2), TBytes{1, 2}, U16(0x1D), U16(32), x25519Point}),
       true, "<no exception>"},
      {"client unknown group", Concat({U16(0x1234), U16(2), TBytes{1, 2}}), false, "Invalid Elliptic Curve name"},
      {"client two entries", Concat({U16(0x1D), U16(32), x25519Point, U16(0x17)}), false,
       "Invalid Elliptic Curve name"},
      {"client one entry", Concat({U16(0x1D), U16(32), x25519Point}), false, "<no exception>"},
      {"value past the list", Concat({U16(6), U16(0x1D), U16(32), x25519Point}), true, "Wrong extension data"},
      {"duplicate group", Concat({U16(38), U16(0x1D), U16(32), x25519Point, U16(0x1D)}), true, "KEx named group is duplicated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTLSKeyShareExtension read;
    EXPECT_EQ(ReadInto(read, c.data, c.serverSide), c.error);
  }
}

TEST(KeyShare, FiniteFieldAndRetryRequest) {
  TTLSKeyShareExtension share;
  share.AddKeyShareGroup(kex_ffDHE2048);
  const TScKeyShareEntry& entry = share.GetEntry(0);
  // The exponent: 225 bits, its working length, kept as words whatever its leading zeros.
  EXPECT_EQ(entry.PrivateValue.Bits, 225);
  // 225 bits fill seven 32-bit words (224 bits) and one bit of the eighth; the shift checks that
  // nothing sits above that bit.
  ASSERT_EQ(entry.PrivateValue.Words.size(), 8u);
  EXPECT_EQ(entry.PrivateValue.Words[7] >> 1, 0u);
  // Turning the words back into 32 bytes gives the exponent. The generator raised to it modulo the
  // prime must equal the public value.
  auto exponent = TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(entry.PrivateValue.Words, 32));
  auto expected = FFDHEGenerator().ModPowRightToLeft(*exponent, GetFFDHEPrime(0));
  EXPECT_EQ(entry.PublicValue->Compare(*expected), 0);
  TBytes wire = KexWriteData(share, true);  // a server: its entry, no list length
  ASSERT_EQ(wire.size(), 4u + 256u);
  // A server writes one entry: group 0x0100, value length 0x0100 = 256, then the value.
  EXPECT_EQ(TBytes(wire.begin(), wire.begin() + 4), (TBytes{1, 0, 1, 0}));
  TTLSKeyShareExtension client;
  EXPECT_EQ(ReadInto(client, wire, false), "<no exception>");
  EXPECT_EQ(client.GetEntry(0).PublicValue->Compare(*entry.PublicValue), 0);

  TTLSKeyShareExtension retry;
  retry.RetryRequest = true;
  retry.Entries[0].Group = kex_secp256r1;
  retry.EntryCount = 1;
  // A HelloRetryRequest names only the group, in two bytes, and no key is made for it.
  EXPECT_EQ(KexWriteData(retry, true), (TBytes{0, 0x17}));
  EXPECT_EQ(retry.GetEntry(0).Key, nullptr);
  TTLSKeyShareExtension hrr;
  // A client reads the retry form into one entry with a group and no peer point.
  EXPECT_EQ(ReadInto(hrr, {0, 0x17}, false), "<no exception>");
  EXPECT_EQ(hrr.EntryCount, 1);
  EXPECT_EQ(hrr.GetGroup(0), kex_secp256r1);
  EXPECT_EQ(hrr.GetEntry(0).PeerPoint, nullptr);
  EXPECT_EQ(MessageOf([&] { hrr.GetEntry(1); }), "List index out of bounds (1)");
}

}  // namespace
}  // namespace zbx::secure
