// The hello extension list: duplicate rules, ordering, TLS 1.3 filtering, ClientHello padding,
// the reader's bounds, and the general extension kinds' bytes written and read.
#include "secure/transport/hello_extensions.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "secure/base/sc_error.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "error_message.h"

namespace zbx::secure {
namespace {

// No error raised.
constexpr TScErrorCode kNone = 0xFFFF;

// Answers the code of an EScError, or kNone when nothing is raised. Any other exception passes on
// to the test.
TScErrorCode ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return kNone;
}

// Copies the bytes between Start and Finish, leaving out the message header.
TBytes Body(const THandshakeMessage& m) { return TBytes(m.Bytes() + m.Start, m.Bytes() + m.Finish); }

// A parsed message of the given kind whose body is `body`.
std::unique_ptr<THandshakeMessage> Parsed(TScHandshakeType kind, const TBytes& body) {
  // The header is the kind's wire byte and a 24-bit big-endian body length. It is parsed from
  // offset 0, so reading starts at the body.
  auto buffer = std::make_shared<TBytes>();
  buffer->push_back(HandshakeTypeToWire(kind));
  buffer->push_back(static_cast<uint8_t>(body.size() >> 16));
  buffer->push_back(static_cast<uint8_t>(body.size() >> 8));
  buffer->push_back(static_cast<uint8_t>(body.size()));
  buffer->insert(buffer->end(), body.begin(), body.end());
  return THandshakeMessage::CreateFromBuffer(buffer, 0);
}

// An extensions block of (code, data) entries.
TBytes Block(std::initializer_list<std::pair<uint16_t, TBytes>> entries) {
  // Each entry is a two-byte code, a two-byte data length and the data. The block then gets its
  // own two-byte length, so Block({{0x0017, {}}}) is 0, 4, 0, 0x17, 0, 0.
  TBytes inner;
  for (const auto& [code, data] : entries) {
    inner.insert(inner.end(), {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                               static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
    inner.insert(inner.end(), data.begin(), data.end());
  }
  TBytes block = {static_cast<uint8_t>(inner.size() >> 8), static_cast<uint8_t>(inner.size())};
  block.insert(block.end(), inner.begin(), inner.end());
  return block;
}

// Takes its first argument by value, so the caller's bytes stay unchanged; used to place bytes
// after a block.
TBytes Append(TBytes bytes, const TBytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

std::vector<uint16_t> Codes(const TTLSHelloExtensions& list) {
  std::vector<uint16_t> codes;
  for (int32_t i = 0; i < list.Count(); ++i) codes.push_back(list.Items(i)->GetExtensionType());
  return codes;
}

std::vector<TTLSExtensionKind> Kinds(const TTLSHelloExtensions& list) {
  std::vector<TTLSExtensionKind> kinds;
  for (int32_t i = 0; i < list.Count(); ++i) kinds.push_back(list.Items(i)->GetKind());
  return kinds;
}

TEST(HelloExtensions, EmptyListWritesNothing) {
  TTLSHelloExtensions list;
  THandshakeMessage m;
  m.Init(htClientHello);
  list.WriteExtensions(m, false, spTls12);
  // Not even a two-byte zero block length is written.
  EXPECT_EQ(m.Finish, m.Start);
}

TEST(HelloExtensions, GreaseGoesFirst) {
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSServerNameExtension>());
  list.FindByClass<TTLSServerNameExtension>()->HostNames = {"a.test"};
  list.Add(std::make_unique<TTLSCookieExtension>());
  list.Add(std::make_unique<TTLSGreaseExtension>());
  list.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  THandshakeMessage m;
  m.Init(htClientHello);
  // The skip puts the hello past the padding threshold. Otherwise a padding extension would join
  // the list and change the order checked.
  m.Skip(600);  // no padding
  list.WriteExtensions(m, false, spTls12);
  const std::vector<TTLSExtensionKind> order = {ekGrease, ekServerName, ekCookie, ekSupportedVersions};
  EXPECT_EQ(Kinds(list), order);
  // The bytes follow the list's new order.
  auto back = Parsed(htClientHello, Body(m));
  // The reader starts at the current position, so the 600 prefix bytes must be passed first.
  back->SkipBytes(600);
  TTLSHelloExtensions read;
  read.ReadExtensions(*back, true);
  EXPECT_EQ(Kinds(read), order);
}

TEST(HelloExtensions, ClientHelloPadding) {
  struct Case {
    int32_t messageLength;  // the whole handshake message before padding
    bool serverSide;
    int32_t padding;  // data bytes of the padding extension, -1 for none
  };
  // Padding fills the hello to 512 bytes: 300 + 4-byte extension header + 208 = 512, and 507 + 4 +
  // 1 = 512. At 508 an empty padding would already reach 512, and none is added. A server never
  // pads.
  const Case cases[] = {{300, false, 208}, {507, false, 1}, {508, false, -1}, {600, false, -1}, {300, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageLength);
    TTLSHelloExtensions list;
    auto unknown = std::make_unique<TTLSUnknownExtension>();
    unknown->TypeCode = 0x1234;
    list.Add(std::move(unknown));
    THandshakeMessage m;
    m.Init(htClientHello);
    // header 4 + prefix + block length 2 + extension header 4 = messageLength
    m.Skip(c.messageLength - 10);
    list.WriteExtensions(m, c.serverSide, spTls12);
    auto* padding = list.FindByClass<TTLSClientHelloPaddingExtension>();
    if (c.padding < 0) {
      EXPECT_EQ(padding, nullptr);
      // Finish counts the whole message with its 4-byte header, so without padding it equals
      // messageLength.
      EXPECT_EQ(m.Finish, c.messageLength);
    } else {
      ASSERT_NE(padding, nullptr);
      EXPECT_EQ(padding->PaddingLength, c.padding);
      // The padded hello ends at exactly 512 bytes.
      EXPECT_EQ(m.Finish, 512);
      // A second write replaces the padding instead of adding another.
      m.Init(htClientHello);
      m.Skip(c.messageLength - 10);
      // Only the unknown extension and the single padding extension remain.
      list.WriteExtensions(m, false, spTls12);
      EXPECT_EQ(m.Finish, 512);
      EXPECT_EQ(list.Count(), 2);
      // A longer hello drops it.
      m.Init(htClientHello);
      m.Skip(600);
      // With 604 bytes before the extensions, the hello is past 512. The padding is removed from
      // the list, not merely left unwritten.
      list.WriteExtensions(m, false, spTls12);
      // The sum is the header, the prefix, the block length, and the unknown extension's header
      // with no data.
      EXPECT_EQ(m.Finish, 4 + 600 + 2 + 4);
      EXPECT_EQ(list.Count(), 1);
    }
  }
}

TEST(HelloExtensions, Tls13ServerSplitsServerHelloAndEncryptedExtensions) {
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSCookieExtension>());
  list.Add(std::make_unique<TTLSSupportedVersionsExtension>());
  auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  alpn->ProtocolNames = {"h2"};
  list.Add(std::move(alpn));
  struct Case {
    TScHandshakeType kind;
    TScSSLProtocol version;
    std::vector<TTLSExtensionKind> written;
  };
  // Under TLS 1.3, a server's ServerHello carries only cookie and supported_versions, and
  // EncryptedExtensions takes the rest, here ALPN. Under TLS 1.2 the ServerHello carries all
  // three.
  const Case cases[] = {
      {htServerHello, spTls13, {ekCookie, ekSupportedVersions}},
      {htEncryptedExtensions, spTls13, {ekApplicationLayerProtocolNegotiation}},
      {htServerHello, spTls12, {ekCookie, ekSupportedVersions, ekApplicationLayerProtocolNegotiation}},
  };
  for (const Case& c : cases) {
    THandshakeMessage m;
    m.Init(c.kind);
    list.WriteExtensions(m, true, c.version);
    // The body is wrapped as a ClientHello only so it can be read; serverSide false reads it the
    // way a client does.
    auto back = Parsed(htClientHello, Body(m));
    TTLSHelloExtensions read;
    read.ReadExtensions(*back, false);
    EXPECT_EQ(Kinds(read), c.written) << int(c.kind) << " " << int(c.version);
  }
}

TEST(HelloExtensions, DuplicatesWhenReading) {
  struct Case {
    const char* name;
    TBytes block;
    std::string error;
    std::vector<TTLSExtensionKind> kinds;
  };
  // A repeated server_name or a repeated unknown code is refused with the class name. A second
  // GREASE under another code is dropped silently whatever its data. Unknown kinds with different
  // codes both stay.
  const Case cases[] = {
      {"two server_name", Block({{0, {0, 4, 0, 0, 1, 'a'}}, {0, {0, 4, 0, 0, 1, 'b'}}}),
       "Extension class is duplicated: TTLSServerNameExtension", {}},
      {"two GREASE", Block({{0x2A2A, {}}, {0x3A3A, {0}}, {0x0017, {}}}), "<no exception>", {ekGrease, ekExtendedMasterSecret}},
      {"GREASE with any data", Block({{0x4A4A, {9, 8, 7, 6, 5}}, {0x0017, {}}}), "<no exception>",
       {ekGrease, ekExtendedMasterSecret}},
      {"unknown same code", Block({{0x1234, {1}}, {0x1234, {}}}), "Extension class is duplicated: TTLSUnknownExtension",
       {}},
      {"unknown two codes", Block({{0x1234, {1}}, {0x1235, {}}}), "<no exception>", {ekUnknown, ekUnknown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Parsed(htClientHello, c.block);
    TTLSHelloExtensions list;
    // Read as a server would read a ClientHello.
    EXPECT_EQ(MessageOf([&] { list.ReadExtensions(*m, true); }), c.error);
    if (c.error == "<no exception>") {
      EXPECT_EQ(Kinds(list), c.kinds);
    }
  }
  // The two unknown entries keep their own codes, in the order read.
  auto twoCodes = Parsed(htClientHello, Block({{0x1234, {1}}, {0x1235, {}}}));
  TTLSHelloExtensions unknowns;
  unknowns.ReadExtensions(*twoCodes, true);
  EXPECT_EQ(Codes(unknowns), (std::vector<uint16_t>{0x1234, 0x1235}));

  TTLSHelloExtensions list;
  // Add answers the new item's index.
  EXPECT_EQ(list.Add(std::make_unique<TTLSGreaseExtension>()), 0);
  std::unique_ptr<TTLSHelloExtension> second = std::make_unique<TTLSGreaseExtension>();
  // The overload taking an lvalue refuses a second GREASE with -1 and leaves the pointer with the
  // caller.
  EXPECT_EQ(list.Add(second), -1);
  EXPECT_NE(second, nullptr);  // still the caller's
}

TEST(HelloExtensions, ClassByCode) {
  const std::pair<uint16_t, TTLSExtensionKind> codes[] = {
      {0x2A2A, ekGrease}, {0x7A7A, ekGrease}, {0, ekServerName}, {18, ekSignedCertificateTimestamp},
      {0x7550, ekChannelId}, {0xFF01, ekRenegotiationIndication}, {0x1234, ekUnknown}};
  for (const auto& [code, kind] : codes) {
    SCOPED_TRACE(code);
    // ClassByCode answers a factory; calling it makes an empty extension of that code's kind.
    const auto extension = TTLSHelloExtensions::ClassByCode(code)();
    EXPECT_EQ(extension->GetKind(), kind);
    // Only named kinds are checked to report their own code. GREASE codes vary, and an unknown
    // kind takes its code from what is read, as the next lines show.
    if (kind != ekGrease && kind != ekUnknown) EXPECT_EQ(extension->GetExtensionType(), code);
  }
  auto m = Parsed(htClientHello, Block({{0x1234, {7, 8}}}));
  TTLSHelloExtensions list;
  list.ReadExtensions(*m, true);
  ASSERT_EQ(list.Count(), 1);
  // Reading keeps the unknown code and its data bytes.
  EXPECT_EQ(list.Items(0)->GetExtensionType(), 0x1234);
  EXPECT_EQ(static_cast<TTLSUnknownExtension*>(list.Items(0))->Data, (TBytes{7, 8}));
  // GreaseValue steps by 0x1010 from 0x0A0A at index 1, so index 2 is 0x1A1A and index 3 is
  // 0x2A2A. Index 0 is not checked.
  for (int i = 1; i < kGreaseCount; ++i) EXPECT_EQ(GreaseValue(i), 0x0A0A + (i - 1) * 0x1010);
}

// The kinds whose data is skipped, signed_certificate_timestamp (18) and channel_id (0x7550): a
// client's empty offer is written under its code and read back as its kind, and a server's answer
// with data (an SCT list) is read as that kind with its bytes passed over.
TEST(HelloExtensions, SkippedKindsRoundTrip) {
  const std::pair<uint16_t, TTLSExtensionKind> kinds[] = {{18, ekSignedCertificateTimestamp}, {0x7550, ekChannelId}};
  for (const auto& [code, kind] : kinds) {
    SCOPED_TRACE(code);
    TTLSHelloExtensions list;
    list.Add(TTLSHelloExtensions::ClassByCode(code)());
    list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    THandshakeMessage m;
    m.Init(htClientHello);
    m.Skip(600);  // no padding
    list.WriteExtensions(m, false, spTls12);
    const TBytes written = Body(m);
    // A client's offer of either kind is an empty entry under its code.
    EXPECT_EQ(TBytes(written.begin() + 600, written.end()),
              Block({{code, {}}, {0x0017, {}}}));
    auto back = Parsed(htClientHello, written);
    back->SkipBytes(600);
    TTLSHelloExtensions read;
    read.ReadExtensions(*back, true);
    EXPECT_EQ(Kinds(read), (std::vector<TTLSExtensionKind>{kind, ekExtendedMasterSecret}));
    // Read back, each kind reports the code it was written under.
    EXPECT_EQ(Codes(read), (std::vector<uint16_t>{code, 0x0017}));

    // The server answer's 6 data bytes, a length 4 and an inner 2-byte list, are passed over
    // rather than refused.
    auto answer = Parsed(htServerHello, Block({{code, {0, 4, 0, 2, 0xAB, 0xCD}}, {0x0017, {}}}));
    TTLSHelloExtensions atClient;
    atClient.ReadExtensions(*answer, false);
    EXPECT_EQ(Kinds(atClient), (std::vector<TTLSExtensionKind>{kind, ekExtendedMasterSecret}));
  }
}

TEST(HelloExtensions, AssignMakesIndependentCopies) {
  TTLSHelloExtensions source;
  auto names = std::make_unique<TTLSServerNameExtension>();
  names->HostNames = {"a.test"};
  source.Add(std::move(names));
  auto cookie = std::make_unique<TTLSCookieExtension>();
  cookie->Cookie = {1, 2};
  source.Add(std::move(cookie));
  TTLSHelloExtensions copy;
  copy.Add(std::make_unique<TTLSEarlyDataExtension>());
  // Assign first drops the copy's own early_data entry, then copies each item.
  copy.Assign(source);
  ASSERT_EQ(Kinds(copy), (std::vector<TTLSExtensionKind>{ekServerName, ekCookie}));
  source.FindByClass<TTLSServerNameExtension>()->HostNames[0] = "b.test";
  // Changing the source and then clearing it must leave the copy's values as they were.
  source.Clear();
  EXPECT_EQ(copy.FindByClass<TTLSServerNameExtension>()->HostNames, std::vector<std::string>{"a.test"});
  EXPECT_EQ(copy.FindByClass<TTLSCookieExtension>()->Cookie, (TBytes{1, 2}));
  // Assigning across kinds is refused.
  TTLSCookieExtension c;
  TTLSEarlyDataExtension e;
  // Assigning between two different kinds raises an error naming both classes.
  EXPECT_EQ(MessageOf([&] { c.Assign(e); }), "Cannot assign a TTLSEarlyDataExtension to a TTLSCookieExtension.");
  copy.RemoveByClass<TTLSServerNameExtension>();
  EXPECT_EQ(copy.FindByClass<TTLSServerNameExtension>(), nullptr);
  // GetOrAdd returns the cookie already at Items(0) and adds nothing, so the count stays 1.
  EXPECT_EQ(copy.GetOrAdd<TTLSCookieExtension>(), copy.Items(0));
  EXPECT_EQ(copy.Count(), 1);

  // A ticket with extensions keeps its class and its list through a ticket list copy.
  TScNewSessionTicketList tickets, tickets2;
  auto ticket = std::make_unique<TScNewSessionTicketExt>();
  ticket->Extensions.Add(std::make_unique<TTLSEarlyDataExtension>());
  ticket->Ticket = {3};
  tickets.Add(std::move(ticket));
  // The dynamic_cast below checks that the copy is still a TScNewSessionTicketExt with its own
  // extension list.
  tickets2.Assign(tickets);
  auto* copied = dynamic_cast<TScNewSessionTicketExt*>(tickets2.Items(0));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Extensions.Count(), 1);
  EXPECT_EQ(copied->Ticket, TBytes{3});
}

TEST(HelloExtensions, ReaderStaysInsideItsData) {
  struct Case {
    const char* name;
    TBytes body;
    TScErrorCode error;
  };
  // The first block's length 8 exceeds the 4 bytes after it. The second case's data byte lies past
  // its 4-byte block, though still inside the message. The third block holds only an extension
  // code. The server_name list claims 9 bytes where 4 follow, and the 0xEE after the block must
  // not be taken for them.
  const Case cases[] = {
      {"block past the message", {0x00, 0x08, 0x00, 0x17, 0x00, 0x00}, seInvalidMessage},
      {"extension past the block", {0x00, 0x04, 0x00, 0x17, 0x00, 0x01, 0x00}, seInvalidMessage},
      {"extension header cut", {0x00, 0x02, 0x00, 0x17, 0x00, 0x00}, seInvalidMessage},
      {"kind leaves bytes", Block({{1, {1, 0}}}), seInvalidMessage},  // max_fragment_length of two bytes
      // The unread bytes would pass for an extended_master_secret extension.
      {"kind leaves a whole extension", Block({{1, {1, 0x00, 0x17, 0x00, 0x00}}}), seInvalidMessage},
      {"name list longer than data", Append(Block({{0, {0, 9, 0, 0, 1, 'a'}}}), {0xEE}), seInvalidMessage},
      {"well formed", Block({{1, {1}}, {23, {}}}), kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Parsed(htClientHello, c.body);
    // The reader narrows Finish to each part it reads. The saved value checks that Finish is put
    // back after success and after each failure.
    int32_t finish = m->Finish;
    TTLSHelloExtensions list;
    EXPECT_EQ(ErrorOf([&] { list.ReadExtensions(*m, true); }), c.error);
    EXPECT_EQ(m->Finish, finish);  // restored on every path
  }
  // Nothing to read leaves the list alone.
  auto empty = Parsed(htServerHello, {});
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSCookieExtension>());
  // An empty body has no block, so the list keeps the entry it already had.
  list.ReadExtensions(*empty, false);
  EXPECT_EQ(list.Count(), 1);
}

// ---- the kinds' bytes ----

TBytes WriteData(TTLSHelloExtension& extension, bool serverSide) {
  // Writes one kind's data alone, with ServerSide chosen by the caller before the write.
  THandshakeMessage m;
  m.Init(htClientHello);
  extension.ServerSide = serverSide;
  extension.WriteData(m);
  return Body(m);
}

// data read as one extension of code `code` through a list.
struct Reading {
  // The list lives inside the Reading, so references returned by Get stay valid as long as the
  // Reading does.
  TTLSHelloExtensions list;
  TScErrorCode error = kNone;
  template <class T>
  T& Get() {
    T* found = list.FindByClass<T>();
    // A kind that was not read throws here instead of yielding a null reference.
    if (!found) throw std::runtime_error("not read");
    return *found;
  }
};

std::unique_ptr<Reading> Read(uint16_t code, const TBytes& data, bool serverSide) {
  auto reading = std::make_unique<Reading>();
  auto m = Parsed(htClientHello, Block({{code, data}}));
  // Errors are stored, not thrown, so a refusal can be compared as a code and the list can still
  // be inspected.
  reading->error = ErrorOf([&] { reading->list.ReadExtensions(*m, serverSide); });
  return reading;
}

TEST(ExtensionKinds, WrittenBytes) {
  TTLSSupportedVersionsExtension versions;
  versions.Versions = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  // A client with TLS 1.2 and 1.3 writes a length of 6 and three codes: 0x0304, 0x7F1C and 0x0303.
  EXPECT_EQ(WriteData(versions, false), (TBytes{6, 3, 4, 0x7F, 0x1C, 3, 3}));
  versions.Versions = ProtocolBit(spTls11) | ProtocolBit(spTls12);
  // With TLS 1.1 and 1.2 set, only 0x0303 is written.
  EXPECT_EQ(WriteData(versions, false), (TBytes{2, 3, 3}));
  // A server writes a single two-byte version with no length.
  EXPECT_EQ(WriteData(versions, true), (TBytes{3, 4}));

  TTLSServerNameExtension names;
  // With no names, the write produces one empty host_name with list length 3 (type 0, name length
  // 0), and that empty name stays in HostNames.
  EXPECT_EQ(WriteData(names, false), (TBytes{0, 3, 0, 0, 0}));
  EXPECT_EQ(names.HostNames, std::vector<std::string>{""});
  names.HostNames = {"ab", "c"};
  // The list length is 9: each name is a type byte 0, a two-byte length and the name, giving 5
  // bytes for "ab" and 4 for "c".
  EXPECT_EQ(WriteData(names, false), (TBytes{0, 9, 0, 0, 2, 'a', 'b', 0, 0, 1, 'c'}));
  // A server's server_name carries no data.
  EXPECT_EQ(WriteData(names, true), TBytes{});

  TTLSMaxFragmentLengthExtension fragment;
  fragment.FragmentLengthCode = 3;
  // Code 3 is written as 4; reading 4 gives back code 3 and 4096 bytes, as ReadValues shows.
  EXPECT_EQ(WriteData(fragment, false), TBytes{4});
  fragment.FragmentLengthCode = 7;
  // Code 7 is refused as invalid input.
  EXPECT_EQ(MessageOf([&] { WriteData(fragment, false); }), "Invalid input arguments");

  TTLSRecordSizeLimitExtension limit;
  // The default limit is 0x4000, which is 16384.
  EXPECT_EQ(WriteData(limit, false), (TBytes{0x40, 0x00}));
  TTLSCertificateStatusRequestExtension status;
  // The bytes are status type 1, then an empty responder list and empty request extensions, each
  // with a two-byte length of 0.
  EXPECT_EQ(WriteData(status, false), (TBytes{1, 0, 0, 0, 0}));
  TTLSEarlyDataExtension early;
  EXPECT_EQ(WriteData(early, false), TBytes{});
  early.MaxEarlyDataSize = 0x01020304;
  // Only a server writes the four-byte maximum size; the client's offer is empty.
  EXPECT_EQ(WriteData(early, true), (TBytes{1, 2, 3, 4}));
  TTLSApplicationLayerProtocolNegotiationExtension alpn;
  alpn.ProtocolNames = {"h2", "http/1.1", "\xC3\xA9"};
  // The list length is 14: 3 for "h2", 9 for "http/1.1" and 2 for the non-ASCII name, which is
  // written as one length byte and the single byte '?'.
  EXPECT_EQ(WriteData(alpn, false),
            (TBytes{0, 14, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1', 1, '?'}));
  TTLSCookieExtension cookie;
  cookie.Cookie = {9, 8};
  // A cookie is written as a two-byte length and its bytes.
  EXPECT_EQ(WriteData(cookie, true), (TBytes{0, 2, 9, 8}));
  TTLSClientHelloPaddingExtension padding;
  padding.PaddingLength = 3;
  // Padding data is PaddingLength zero bytes.
  EXPECT_EQ(WriteData(padding, false), (TBytes{0, 0, 0}));
}

// A client's status_request body: OCSP, the responder ids given, no request extensions.
TBytes StatusRequest(const std::vector<TBytes>& responders) {
  // The body is status type 1, a two-byte list length, each responder id with its own two-byte
  // length, then an extensions length of 0.
  TBytes list;
  for (const TBytes& id : responders) {
    list.push_back(static_cast<uint8_t>(id.size() >> 8));
    list.push_back(static_cast<uint8_t>(id.size()));
    list.insert(list.end(), id.begin(), id.end());
  }
  TBytes body = {1, static_cast<uint8_t>(list.size() >> 8), static_cast<uint8_t>(list.size())};
  body.insert(body.end(), list.begin(), list.end());
  body.insert(body.end(), {0, 0});
  return body;
}

TEST(ExtensionKinds, ReadRefusals) {
  // ResponderIDs: by the hash of a key ([2] OCTET STRING) and by name ([1] Name, CN=resp).
  TBytes byKey = {0xA2, 0x16, 0x04, 0x14};
  byKey.insert(byKey.end(), 20, 0x11);
  const TBytes byName = {0xA1, 0x11, 0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03,
                         0x55, 0x04, 0x03, 0x0C, 0x04, 'r',  'e',  's',  'p'};
  struct Case {
    const char* name;
    uint16_t code;
    TBytes data;
    bool serverSide;
    TScErrorCode error;
  };
  // Reading as a client, 0x0303 is refused as a selected version and 0x7F1C accepted. Record
  // limits from 64 to 16385 are accepted, and larger ones only from a client. Fragment codes 0 and
  // 5 are refused. A responder id must be exactly one DER ResponderID. A client's status_request
  // must not be empty, though a server's may be, and status type 2 is passed over.
  const Case cases[] = {
      {"client versions 0303", 43, {3, 3}, false, seWrongExtensionData},
      {"client versions 7F1C", 43, {0x7F, 0x1C}, false, kNone},
      {"name type 1 is skipped", 0, {0, 4, 1, 0, 1, 'a'}, true, kNone},
      {"two host_names", 0, {0, 8, 0, 0, 1, 'a', 0, 0, 1, 'b'}, true, seWrongExtensionData},
      {"host_name with a NUL", 0, {0, 5, 0, 0, 2, 'a', 0}, true, seWrongExtensionData},
      {"host_name with a byte above 0x7E", 0, {0, 5, 0, 0, 2, 'a', 0xC3}, true, seWrongExtensionData},
      {"empty host_name", 0, {0, 3, 0, 0, 0}, true, seInvalidMessage},
      {"empty server_name list", 0, {0, 0}, true, seInvalidMessage},
      {"server_name list shorter than its body", 0, {0, 4, 0, 0, 1, 'a', 0}, true, seInvalidMessage},
      {"server_name without a list in a ClientHello", 0, {}, true, seInvalidMessage},
      {"empty server_name", 0, {}, false, kNone},
      {"empty signature_algorithms list", 13, {0, 0}, true, seInvalidMessage},
      {"signature_algorithms without a list", 13, {}, true, seInvalidMessage},
      {"key_share without a list in a ClientHello", 51, {}, true, seInvalidMessage},
      {"empty key_share list", 51, {0, 0}, true, kNone},
      {"malformed ec_point_formats is only marked", 11, {2, 0}, true, kNone},
      {"fragment 4", 1, {4}, true, kNone},
      {"fragment 5", 1, {5}, true, seWrongExtensionData},
      {"fragment 0", 1, {0}, true, seWrongExtensionData},
      {"record limit 63", 28, {0, 63}, true, seWrongExtensionData},
      {"record limit 64", 28, {0, 64}, true, kNone},
      {"record limit 16385", 28, {0x40, 0x01}, true, kNone},
      {"record limit 16386 from a client", 28, {0x40, 0x02}, true, kNone},
      {"record limit 16386 from a server", 28, {0x40, 0x02}, false, seWrongExtensionData},
      {"record limit 63 from a server", 28, {0, 63}, false, seWrongExtensionData},
      {"ems with a byte is only marked", 23, {0}, true, kNone},
      {"pha with a byte", 49, {0}, true, seWrongExtensionData},
      {"GREASE one byte", 0x4A4A, {0}, true, kNone},
      {"GREASE two bytes", 0x4A4A, {0, 0}, true, kNone},
      {"early data two bytes", 42, {0, 0}, true, seWrongExtensionData},
      {"early data four", 42, {0, 0, 0, 1}, false, kNone},
      {"status_request empty", 5, {}, false, kNone},
      {"status_request five", 5, {1, 0, 0, 0, 0}, true, kNone},
      {"status_request three", 5, {1, 0, 0}, true, seInvalidMessage},
      {"status_request with responders", 5, StatusRequest({byKey, byName}), true, kNone},
      // A responder id that is not the DER of a ResponderID is a decode error.
      {"status_request responder of text", 5, StatusRequest({{'a', 'b'}}), true, seInvalidMessage},
      {"status_request responder of another tag", 5, StatusRequest({{0xA3, 2, 4, 0}}), true, seInvalidMessage},
      {"status_request responder length not minimal", 5, StatusRequest({{0xA2, 0x81, 2, 4, 0}}), true,
       seInvalidMessage},
      {"status_request responder with a byte after it", 5, StatusRequest({{0xA2, 2, 4, 0, 0}}), true,
       seInvalidMessage},
      {"status_request responder by key without a hash", 5, StatusRequest({{0xA2, 2, 5, 0}}), true,
       seInvalidMessage},
      {"status_request responder by a name that is none", 5, StatusRequest({{0xA1, 4, 0x30, 2, 5, 0}}), true,
       seInvalidMessage},
      {"status_request second responder not DER", 5, StatusRequest({byKey, {0xA2, 3, 4, 5, 0}}), true,
       seInvalidMessage},
      {"status_request with an OCSP nonce", 5,
       {1, 0, 0, 0, 0x15, 0x30, 0x13, 0x30, 0x11, 0x06, 0x09, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02,
        0x04, 0x04, 1, 2, 3, 4},
       true, kNone},
      {"status_request with extensions that are no Extensions", 5, {1, 0, 0, 0, 4, 0x30, 2, 5, 0}, true,
       seInvalidMessage},
      {"status_request with extensions that are not DER", 5, {1, 0, 0, 0, 3, 1, 2, 3}, true, seInvalidMessage},
      {"status_request empty from a client", 5, {}, true, seInvalidMessage},
      {"status_request of another type", 5, {2, 0, 7, 1}, true, kNone},
      {"status_request responders past the body", 5, {1, 0, 9, 0, 2, 'a', 'b', 0, 0}, true, seInvalidMessage},
      {"status_request empty responder", 5, {1, 0, 2, 0, 0, 0, 0}, true, seInvalidMessage},
      {"status_request responder past its list", 5, {1, 0, 3, 0, 2, 'a', 'b', 0, 0}, true, seInvalidMessage},
      {"status_request odd responder list", 5, {1, 0, 1, 0, 0, 0}, true, seInvalidMessage},
      {"status_request extensions past the body", 5, {1, 0, 0, 0, 5, 1, 2}, true, seInvalidMessage},
      {"status_request trailing byte", 5, {1, 0, 0, 0, 0, 9}, true, seInvalidMessage},
      {"cookie short", 44, {0, 3, 1, 2}, false, seInvalidMessage},
      {"alpn list long", 16, {0, 4, 2, 'h', '2'}, false, seInvalidMessage},
      {"renegotiation odd for a client", 0xFF01, {3, 1, 2, 3}, false, seInvalidMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.code, c.data, c.serverSide)->error, c.error);
  }
}

TEST(ExtensionKinds, ReadValues) {
  EXPECT_EQ(Read(43, {0x7F, 0x1C}, false)->Get<TTLSSupportedVersionsExtension>().SelectedVersion, spTls13);
  // A server reads a 6-byte list; 0x7F1C, 0x0304 and 0x0303 give TLS 1.3 and 1.2.
  EXPECT_EQ(Read(43, {6, 0x7F, 0x1C, 3, 4, 3, 3}, true)->Get<TTLSSupportedVersionsExtension>().Versions,
            ProtocolBit(spTls13) | ProtocolBit(spTls12));
  auto reading = Read(1, {4}, true);
  auto& fragment = reading->Get<TTLSMaxFragmentLengthExtension>();
  EXPECT_EQ(fragment.FragmentLengthCode, 3);
  EXPECT_EQ(fragment.GetMaxFragmentLength(), 4096);
  // The 9-byte list holds a type 1 name "c", which is skipped, and the host_name "ab", which is
  // kept.
  EXPECT_EQ(Read(0, {0, 9, 1, 0, 1, 'c', 0, 0, 2, 'a', 'b'}, true)->Get<TTLSServerNameExtension>().HostNames,
            (std::vector<std::string>{"ab"}));
  EXPECT_TRUE(Read(23, {0}, true)->Get<TTLSExtendedMasterSecretExtension>().Malformed);
  EXPECT_FALSE(Read(23, {}, true)->Get<TTLSExtendedMasterSecretExtension>().Malformed);
  // Each of these is marked Malformed instead of refused: no data, an empty list, a list length
  // past its data, and a byte after the list.
  for (const TBytes& formats : {TBytes{}, TBytes{0}, TBytes{2, 0}, TBytes{1, 0, 1}})
    EXPECT_TRUE(Read(11, formats, true)->Get<TTLSEllipticCurvePointFormatsExtension>().Malformed) << formats.size();
  // A whole list holding codes 1 and 0 reads as 3 without the mark.
  auto points = Read(11, {2, 1, 0}, true);
  EXPECT_FALSE(points->Get<TTLSEllipticCurvePointFormatsExtension>().Malformed);
  EXPECT_EQ(points->Get<TTLSEllipticCurvePointFormatsExtension>().PointFormats, 3);
  auto schemes = Read(13, {0, 6, 4, 1, 4, 1, 8, 4}, true);
  EXPECT_EQ(schemes->Get<TTLSSignatureAlgorithmsExtension>().SchemeCount, 2) << "a repeated scheme is kept once";
  EXPECT_TRUE(Read(0, {}, false)->Get<TTLSServerNameExtension>().HostNames.empty());
  EXPECT_EQ(Read(16, {0, 3, 2, 'h', '2'}, false)->Get<TTLSApplicationLayerProtocolNegotiationExtension>().ProtocolNames,
            std::vector<std::string>{"h2"});
  EXPECT_EQ(Read(35, {1, 2, 3}, false)->Get<TTLSSessionTicketExtension>().Ticket, (TBytes{1, 2, 3}));
  // The padding length read back is the number of data bytes.
  EXPECT_EQ(Read(21, {0, 0, 0}, true)->Get<TTLSClientHelloPaddingExtension>().PaddingLength, 3);
  // The four bytes are big-endian, so 0, 0, 1, 0 is 256.
  EXPECT_EQ(Read(42, {0, 0, 1, 0}, false)->Get<TTLSEarlyDataExtension>().MaxEarlyDataSize, 256u);
  EXPECT_EQ(Read(28, {0, 64}, true)->Get<TTLSRecordSizeLimitExtension>().Limit, 64);
  // A client's limit beyond what a record holds (a later version's) is read as that maximum.
  EXPECT_EQ(Read(28, {0xFF, 0xFF}, true)->Get<TTLSRecordSizeLimitExtension>().Limit, 16385);
}

TEST(ExtensionKinds, RenegotiationInfo) {
  const TBytes client(12, 0xC1), server(12, 0x5E);
  // First handshake: an empty value both ways.
  TTLSRenegotiationIndicationExtension own;
  // In a first handshake each side writes a single zero length byte.
  EXPECT_EQ(WriteData(own, false), TBytes{0});
  EXPECT_EQ(WriteData(own, true), TBytes{0});
  // A client checks the server's empty value, and receiving it turns SecureRenegotiation on.
  own.CheckReceived(Read(0xFF01, {0}, false)->Get<TTLSRenegotiationIndicationExtension>());
  EXPECT_TRUE(own.SecureRenegotiation);
  TTLSRenegotiationIndicationExtension fresh;
  // A non-empty value on a first handshake is an invalid message.
  EXPECT_EQ(ErrorOf([&] { fresh.CheckReceived(Read(0xFF01, {2, 1, 2}, false)->Get<TTLSRenegotiationIndicationExtension>()); }),
            seInvalidMessage);

  // Renegotiating: a client sends its verify data, a server both.
  own.SetClientVerifyData(client.data(), 0, 12);
  own.SetServerVerifyData(server.data(), 0, 12);
  own.SetRenegotiating(true);
  // The client writes length 12 and its 12 verify bytes. The server writes 24, the client's 12
  // then its own 12, so bytes 13 to 25 are the server's.
  TBytes clientWire = WriteData(own, false);
  EXPECT_EQ(clientWire.size(), 13u);
  EXPECT_EQ(clientWire[0], 0x0C);
  TBytes serverWire = WriteData(own, true);
  EXPECT_EQ(serverWire.size(), 25u);
  EXPECT_EQ(serverWire[0], 0x18);
  EXPECT_EQ(TBytes(serverWire.begin() + 13, serverWire.end()), server);

  // A server checks the client's value; a client checks both halves.
  auto atServer = Read(0xFF01, clientWire, true);
  // CheckReceived compares by side, so ServerSide is switched to match the message being checked.
  own.ServerSide = true;
  EXPECT_NO_THROW(own.CheckReceived(atServer->Get<TTLSRenegotiationIndicationExtension>()));
  own.ServerSide = false;
  EXPECT_NO_THROW(own.CheckReceived(Read(0xFF01, serverWire, false)->Get<TTLSRenegotiationIndicationExtension>()));
  TBytes changed = serverWire;
  // Flipping one bit of the server half must fail the check.
  changed.back() ^= 1;
  EXPECT_EQ(MessageOf([&] { own.CheckReceived(Read(0xFF01, changed, false)->Get<TTLSRenegotiationIndicationExtension>()); }),
            "Invalid renegotiation info");
  TTLSRenegotiationIndicationExtension insecure;
  insecure.SetRenegotiating(true);
  // An extension that never received the empty first-handshake value is denied renegotiation when
  // it is attempted.
  EXPECT_EQ(ErrorOf([&] { insecure.CheckReceived(Read(0xFF01, serverWire, false)->Get<TTLSRenegotiationIndicationExtension>()); }),
            seRenegotiationDenied);
}

}  // namespace
}  // namespace zbx::secure
