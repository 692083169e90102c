// The protocol service base: transcript and its cached hash, the hand-over to the next version's
// service, the MD5/SHA-1 digest against hashlib values, the Certificate and CertificateRequest
// readers and writers, and the base signatures against openssl pkeyutl (raw PKCS#1, 36 bytes).
#include "secure/transport/handshake_protocol_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "record_test_support.h"
#include "secure/keys/certificate_test_support.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/key.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/md5_sha1_hash.h"
#include "secure/transport/record_layer.h"
#include "service_test_support.h"
#include "temp_folder.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using testing::FromHex;
using testing::ToHex;
using testing::TScriptedService;
using testing::TTestHandshakeLayer;

// A record layer with the test handshake layer, and a scripted service on that layer.
struct ServiceFixture {
  // Only the spTls1 bit is set in the protocol mask. The record layer must exist before the
  // handshake layer can be fetched from it, and the layer gets the same options object the record
  // layer was given. The scripted service comes last because it is built on that layer as a
  // client.
  ServiceFixture() {
    options.Protocols = 1u << spTls1;
    records = std::make_unique<TRecordLayer>(&options, &TTestHandshakeLayer::Create);
    layer = &TTestHandshakeLayer::Of(*records);
    layer->Options = &options;
    service = std::make_unique<TScriptedService>(layer, ceClient);
  }
  // A received message with the given body.
  static std::unique_ptr<THandshakeMessage> Received(TScHandshakeType kind, const TBytes& body) {
    // Builds the wire form: one type byte, a three-byte big-endian body length, then the body. For
    // example, ServerHello with body {9, 8, 7} becomes 02 00 00 03 09 08 07, as the transcript
    // test below expects. The message is then parsed from offset 0 of this shared buffer.
    auto buffer = std::make_shared<TBytes>();
    buffer->push_back(HandshakeTypeToWire(kind));
    buffer->push_back(static_cast<uint8_t>(body.size() >> 16));
    buffer->push_back(static_cast<uint8_t>(body.size() >> 8));
    buffer->push_back(static_cast<uint8_t>(body.size()));
    buffer->insert(buffer->end(), body.begin(), body.end());
    return THandshakeMessage::CreateFromBuffer(buffer, 0);
  }
  // The body of a built message.
  static TBytes Body(const THandshakeMessage& m) { return TBytes(m.Bytes() + m.Start, m.Bytes() + m.Finish); }

  // Members are destroyed in reverse order, so the service goes first, then the record layer that
  // owns the handshake layer, and the options they point at go last.
  TScSecurityOptions options;
  std::unique_ptr<TRecordLayer> records;
  // Not owned: it points into `records` and is valid only while `records` lives.
  TTestHandshakeLayer* layer = nullptr;
  std::unique_ptr<TScriptedService> service;
};

// Keeps the low 24 bits big-endian, so 300 gives 00 01 2C; used for the certificate list and entry
// lengths.
TBytes ServiceInt24(size_t v) { return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
// Joins the parts in the order given, with no separators.
TBytes ServiceCat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Expects the call to send the alert and raise EScAlertError with the code.
template <class F>
void ExpectAlert(ServiceFixture& f, TScAlertDescription alert, TScErrorCode code, F&& action) {
  // Cleared first so the size check counts only alerts sent by this action. A normal return fails
  // the test, and any exception other than EScAlertError passes through uncaught.
  f.layer->AlertsSent.clear();
  try {
    action();
    ADD_FAILURE() << "no alert";
  } catch (const EScAlertError& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    ASSERT_EQ(f.layer->AlertsSent.size(), 1u);
    EXPECT_EQ(f.layer->AlertsSent[0], alert);
  }
}

// Two hash requests at the same transcript length finalize once (HashFinals stays 1). Growing the
// length from 5 to 7 forces a second finalize.
TEST(HandshakeService, TranscriptHashIsCachedPerLength) {
  ServiceFixture f;
  const TBytes a = {1, 2, 3, 4, 5}, b = {6, 7};
  f.service->AppendTranscript(a.data(), 0, 5);
  TBytes first, second, third;
  f.service->GetTranscriptHash(first);
  f.service->GetTranscriptHash(second);
  EXPECT_EQ(f.service->HashFinals, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(ToHex(first), "74f81fe167d99b4cb41d6d0ccda82278caee9f3e2f25d5e5a3936ff3dcec60d0");  // sha256(01..05)
  f.service->AppendTranscript(b.data(), 0, 2);
  // A zero-length append leaves the length at 7, so the hash below covers exactly 01..07.
  f.service->AppendTranscript(b.data(), 0, 0);  // nothing
  f.service->GetTranscriptHash(third);
  EXPECT_EQ(f.service->HashFinals, 2);
  EXPECT_EQ(ToHex(third), "32bbe378a25091502b2baf9f7258c19444e7a43ee4593b08030acd790bd66e6a");  // sha256(01..07)
}

TEST(HandshakeService, TranscriptGrowsPastItsFirstArrayAndTakesWholeMessages) {
  ServiceFixture f;
  TBytes big(40000);
  // Byte i holds i*7 wrapped to 8 bits, so a misplaced copy would show as a content mismatch.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // The first append takes 20000 bytes starting at offset 100. The second takes bytes 0..99, which
  // must land after them, giving a length of 20100.
  f.service->AppendTranscript(big.data(), 100, 20000);
  f.service->AppendTranscript(big.data(), 0, 100);
  EXPECT_EQ(f.service->TranscriptLength(), 20100);
  EXPECT_TRUE(std::equal(big.begin() + 100, big.begin() + 20100, f.service->Transcript().begin()));
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 100, f.service->Transcript().begin() + 20000));

  // A message enters with its four-byte header.
  ServiceFixture g;
  auto m = ServiceFixture::Received(htServerHello, {9, 8, 7});
  // UpdateTranscript appends the whole message, header included, not just the body.
  g.service->UpdateTranscript(*m);
  EXPECT_EQ(TBytes(g.service->Transcript().begin(), g.service->Transcript().begin() + g.service->TranscriptLength()),
            (TBytes{2, 0, 0, 3, 9, 8, 7}));
}

TEST(HandshakeService, CreateFromMovesTranscriptAndMasterSecret) {
  ServiceFixture f;
  const TBytes a = {1, 2, 3};
  f.service->AppendTranscript(a.data(), 0, 3);
  f.service->SetMasterSecret(TBytes(48, 0x42));
  // The single-argument constructor takes over the previous service's layer, transcript and master
  // secret. The source is left with an empty transcript and an empty secret, so nothing is held
  // twice.
  TScriptedService next(f.service.get());
  EXPECT_EQ(next.Layer(), f.layer);
  EXPECT_EQ(next.TranscriptLength(), 3);
  EXPECT_EQ(next.MasterSecret(), TBytes(48, 0x42));
  EXPECT_EQ(f.service->TranscriptLength(), 0);
  EXPECT_TRUE(f.service->Transcript().empty());
  EXPECT_TRUE(f.service->MasterSecret().empty());
  try {
    // The cast picks the constructor that takes a service. A null source is refused with EScError
    // seInvalidInputArgs.
    TScriptedService none(static_cast<THandshakeProtocolService*>(nullptr));
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
}

TEST(HandshakeService, MasterSecretSeedsAndSessionCopy) {
  ServiceFixture f;
  // The layer's 64 random bytes are set to 0..63 so the seed check can compare them byte for byte.
  for (int i = 0; i < 64; ++i) f.layer->Randoms[i] = static_cast<uint8_t>(i);
  const TBytes pre(48, 3), x = {5};
  f.service->AppendTranscript(x.data(), 0, 1);

  // Without extended master secret the label is "master secret" and the seed is the 64 randoms.
  // With no session id and no ticket, the session gets no copy of the secret.
  f.service->ComputeMasterSecret(pre);
  EXPECT_EQ(f.service->Label, "master secret");
  EXPECT_EQ(f.service->Seed, TBytes(f.layer->Randoms.begin(), f.layer->Randoms.end()));
  EXPECT_TRUE(f.layer->SessionInfo.GetMasterSecret().empty());  // no session id, no ticket

  // With the extended flag the label changes and the seed becomes the current transcript hash. The
  // session id {1} now makes the session keep the secret, which is checked against `pre`.
  f.layer->ExtendedMasterSecret = true;
  f.layer->SessionInfo.SessionID = {1};
  f.service->ComputeMasterSecret(pre);
  EXPECT_EQ(f.service->Label, "extended master secret");
  TBytes hash;
  f.service->GetTranscriptHash(hash);
  EXPECT_EQ(f.service->Seed, hash);
  EXPECT_EQ(f.layer->SessionInfo.GetMasterSecret(), pre);

  ServiceFixture g;
  TTLSHelloExtensions serverHello;
  serverHello.GetOrAdd<TTLSSessionTicketExtension>();
  // A ServerHello carrying the session-ticket extension is enough for the session copy, even
  // without a session id.
  g.options.ServerHelloExtensions = &serverHello;
  g.service->ComputeMasterSecret(pre);
  EXPECT_EQ(g.layer->SessionInfo.GetMasterSecret(), pre);
}

TEST(MD5SHA1Hash, TlsAndSsl3Forms) {
  const TBytes abc = {'a', 'b', 'c'};
  TMD5SHA1CryptoServiceProvider tls;
  // 36 bytes: the 16-byte MD5 digest followed by the 20-byte SHA-1 digest. The expected hex is
  // those two digests of "abc", in that order.
  EXPECT_EQ(tls.GetHashSize(), 36);
  EXPECT_EQ(ToHex(tls.ComputeHash(abc)),
            "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d");
  // Reusable after ComputeHash.
  EXPECT_EQ(ToHex(tls.ComputeHash(abc)).substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");

  // hashlib: h(ms + pad2 + h(data + ms + pad1)) with ms = 00..2f.
  TMD5SHA1CryptoServiceProvider ssl3;
  // The SSL 3 form needs ProtocolIndex and a 48-byte master secret, here 00..2f.
  ssl3.ProtocolIndex = spSsl3;
  for (int i = 0; i < 48; ++i) ssl3.MasterSecret.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(ToHex(ssl3.ComputeHash(abc)),
            "b4720288738e1f987c8236dc4bd78a2deaee47eeb1fa56ce465685ca3a5a0189dd5c9951");
}

// Certificates made by openssl once for the tests below: an RSA leaf with its key.
struct OpensslRsa {
  OpensslRsa() {
    int rc = 0;
    // Makes a self-signed RSA-2048 certificate for CN service.test, a DER copy of it and a PEM
    // public key, all inside the temporary folder. A nonzero exit code fails the test but does not
    // stop it.
    keys_test::Shell(folder,
                     "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "
                     "/CN=service.test && openssl x509 -in cert.pem -outform DER -out cert.der && "
                     "openssl pkey -in key.pem -pubout -out pub.pem",
                     &rc);
    EXPECT_EQ(rc, 0);
    der = keys_test::ReadFileBytes(folder.Path() + "/cert.der");
    certificate = keys_test::CertificateFromBytes(der);
    std::ifstream key(folder.Path() + "/key.pem");
    // The private key is loaded into the certificate's key with an empty password, so the same
    // certificate can sign as well as verify.
    certificate->GetKey()->ImportFrom(key, "");
  }
  // Declared first so it is destroyed last, after the certificate and bytes read from it.
  TempFolder folder;
  TBytes der;
  std::unique_ptr<TScCertificate> certificate;
};

TEST(HandshakeService, CertificateMessageReadAndWrite) {
  OpensslRsa rsa;
  ServiceFixture f;
  // One list entry: a three-byte length, then the DER bytes.
  const TBytes entry = ServiceCat({ServiceInt24(rsa.der.size()), rsa.der});
  std::ostringstream pemText;
  rsa.certificate->ExportToStream(pemText, true);
  const std::string pemString = pemText.str();
  const TBytes pem(pemString.begin(), pemString.end());

  // Written: total, then each DER with its length; null entries skipped; null list is empty.
  THandshakeMessage out;
  out.Init(htCertificate);
  // The null in the middle is skipped, so the written total is two entries.
  std::vector<TScCertificate*> list = {rsa.certificate.get(), nullptr, rsa.certificate.get()};
  f.service->WriteCertificate(out, &list);
  EXPECT_EQ(ServiceFixture::Body(out), ServiceCat({ServiceInt24(2 * entry.size()), entry, entry}));
  THandshakeMessage empty;
  empty.Init(htCertificate);
  // A null list writes only a three-byte zero total.
  f.service->WriteCertificate(empty, nullptr);
  EXPECT_EQ(ServiceFixture::Body(empty), ServiceInt24(0));

  struct Case {
    const char* name;
    TBytes body;
    int count;  // -1: decode_error
  };
  const Case cases[] = {
      {"two entries", ServiceCat({ServiceInt24(2 * entry.size()), entry, entry}), 2},
      {"total shorter than the entries is read to the end", ServiceCat({ServiceInt24(entry.size()), entry, entry}), 2},
      {"total zero", ServiceInt24(0), 0},
      {"total past the message", ServiceCat({ServiceInt24(entry.size() + 1), entry}), -1},
      {"entry longer than the rest", ServiceCat({ServiceInt24(entry.size()), ServiceInt24(rsa.der.size() + 1), rsa.der}), -1},
      {"entry that is no certificate", ServiceCat({ServiceInt24(5), ServiceInt24(2), TBytes{1, 2}}), -1},
      // An entry is one DER certificate: OpenSSL refuses bytes after it and PEM text alike.
      {"entry with a byte after its certificate",
       ServiceCat({ServiceInt24(rsa.der.size() + 4), ServiceInt24(rsa.der.size() + 1), rsa.der, TBytes{0}}), -1},
      {"entry holding the certificate's PEM", ServiceCat({ServiceInt24(pem.size() + 3), ServiceInt24(pem.size()), pem}), -1},
  };
  // Each case parses a fresh message. Decode-error cases must raise adDecodeError with
  // seInvalidMessage, and nothing is checked in `read` for them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ServiceFixture::Received(htCertificate, c.body);
    TScCertificates read;
    if (c.count < 0) {
      ExpectAlert(f, adDecodeError, seInvalidMessage, [&] { f.service->ReadCertificate(*m, read); });
      continue;
    }
    f.service->ReadCertificate(*m, read);
    ASSERT_EQ(static_cast<int>(read.size()), c.count);
    for (int i = 0; i < c.count; ++i) {
      // Certificates read are named by their position: "0", "1" and so on.
      EXPECT_EQ(read[i]->GetItemName(), std::to_string(i));
      EXPECT_EQ(read[i]->GetRawData(), rsa.der);
    }
  }
}

TEST(HandshakeService, CertificateRequestReadAndWrite) {
  OpensslRsa rsa;
  ServiceFixture f;
  const auto subject = rsa.certificate->GetSubjectName();
  const TBytes dn = subject->Encode();
  // Each name is its DER encoding behind a two-byte big-endian length. The whole authorities field
  // then gets a two-byte length of its own.
  TBytes dnEntry = {static_cast<uint8_t>(dn.size() >> 8), static_cast<uint8_t>(dn.size())};
  dnEntry.insert(dnEntry.end(), dn.begin(), dn.end());
  const TBytes authorities = ServiceCat({{static_cast<uint8_t>(dnEntry.size() >> 8), static_cast<uint8_t>(dnEntry.size())}, dnEntry});

  // Written: rsa_sign and ecdsa_sign, then the authorities.
  TScDistinguishedNameList names;
  names.Add(subject->Clone());
  THandshakeMessage out;
  out.Init(htCertificateRequest);
  f.service->WriteCertificateRequest(out, &names);
  // The body is a type count of 2, then 1 (rsa_sign) and 64 (ecdsa_sign), then the authorities
  // field.
  EXPECT_EQ(ToHex(ServiceFixture::Body(out)), ToHex(ServiceCat({{2, 1, 64}, authorities})));
  THandshakeMessage none;
  none.Init(htCertificateRequest);
  f.service->WriteCertificateRequest(none, nullptr);
  // A null name list still writes both types, followed by a zero-length authorities field.
  EXPECT_EQ(ServiceFixture::Body(none), (TBytes{2, 1, 64, 0, 0}));

  struct Case {
    const char* name;
    TBytes body;
    int names;  // -1: null (no acceptable type); -2: decode_error
  };
  // Bodies are a type count, the types, then an optional two-byte authorities length. If no listed
  // type is rsa_sign or ecdsa_sign, the reader returns null without raising an alert.
  const Case cases[] = {
      {"rsa_sign with one authority", ServiceCat({{1, 1}, authorities}), 1},
      {"ecdsa_sign without an authorities field", {1, 64}, 0},
      {"dss_sign only, with authorities", ServiceCat({{1, 2}, authorities}), -1},
      {"dss_sign only, no field", {1, 2}, -1},
      {"zero-length name ends the list", ServiceCat({{1, 1, 0, 4, 0, 0, 0, 0}}), 0},
      {"name longer than the rest", {1, 1, 0, 8, 0, 9, 0x30, 0}, -2},
      {"name that does not decode", {1, 1, 0, 5, 0, 3, 1, 2, 3}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ServiceFixture::Received(htCertificateRequest, c.body);
    if (c.names == -2) {
      ExpectAlert(f, adDecodeError, seInvalidMessage, [&] { f.service->ReadCertificateRequest(*m); });
      continue;
    }
    std::unique_ptr<TScDistinguishedNameList> read = f.service->ReadCertificateRequest(*m);
    // A null result is the only outcome allowed for the dss-only cases.
    if (c.names == -1) {
      EXPECT_EQ(read, nullptr);
      continue;
    }
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetCount(), c.names);
    // Only the one-authority case has a name to compare, and it must equal the certificate's
    // subject.
    if (c.names == 1) EXPECT_TRUE(read->GetItem(0)->IsEqual(subject.get()));
  }
}

// The base signatures are raw PKCS#1 over MD5 then SHA-1: openssl pkeyutl checks ours and makes
// signatures ours accept.
TEST(HandshakeService, BaseSignaturesAgreeWithOpensslPkeyutl) {
  OpensslRsa rsa;
  ServiceFixture f;
  // The randoms are 200 down to 137, which the ServerKeyExchange digest covers.
  for (int i = 0; i < 64; ++i) f.layer->Randoms[i] = static_cast<uint8_t>(200 - i);
  const TBytes transcript = {1, 0, 0, 2, 'h', 'i', 2, 0, 0, 1, 'x'};
  f.service->AppendTranscript(transcript.data(), 0, static_cast<int32_t>(transcript.size()));
  const TBytes params = {3, 0, 23, 65, 4, 9, 9};

  TMD5SHA1CryptoServiceProvider md5sha1;
  // The CertificateVerify digest covers the whole transcript. The ServerKeyExchange digest covers
  // the 64 randoms followed by the parameters. One provider serves both, since it is reusable
  // after ComputeHash.
  const TBytes verifyDigest = md5sha1.ComputeHash(transcript);
  TBytes skeData(f.layer->Randoms.begin(), f.layer->Randoms.end());
  skeData.insert(skeData.end(), params.begin(), params.end());
  const TBytes skeDigest = md5sha1.ComputeHash(skeData);

  auto signatureOf = [](const THandshakeMessage& m, int32_t at) {
    // Reads the two-byte big-endian signature length at `at` and checks that the signature ends
    // exactly at the message's Finish.
    const int32_t length = (m.Bytes()[at] << 8) | m.Bytes()[at + 1];
    EXPECT_EQ(at + 2 + length, m.Finish);
    return TBytes(m.Bytes() + at + 2, m.Bytes() + at + 2 + length);
  };
  auto opensslVerifies = [&](const TBytes& digest, const TBytes& signature) {
    // Both helpers overwrite in.bin. pkeyutl applies the raw RSA PKCS#1 operation to the 36-byte
    // digest, and a nonzero exit code means the check failed.
    std::ofstream(rsa.folder.Path() + "/in.bin", std::ios::binary).write(reinterpret_cast<const char*>(digest.data()), digest.size());
    std::ofstream(rsa.folder.Path() + "/sig.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.data()), signature.size());
    int rc = 0;
    keys_test::Shell(rsa.folder, "openssl pkeyutl -verify -pubin -inkey pub.pem -in in.bin -sigfile sig.bin", &rc);
    return rc == 0;
  };
  auto opensslSigns = [&](const TBytes& digest) {
    std::ofstream(rsa.folder.Path() + "/in.bin", std::ios::binary).write(reinterpret_cast<const char*>(digest.data()), digest.size());
    int rc = 0;
    keys_test::Shell(rsa.folder, "openssl pkeyutl -sign -inkey key.pem -in in.bin -out theirs.bin", &rc);
    EXPECT_EQ(rc, 0);
    return keys_test::ReadFileBytes(rsa.folder.Path() + "/theirs.bin");
  };
  auto withLength = [](const TBytes& s) { return ServiceCat({{static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())}, s}); };

  // CertificateVerify.
  THandshakeMessage cv;
  cv.Init(htCertificateVerify);
  f.service->WriteCertificateVerify(cv, rsa.certificate.get());
  const TBytes ours = signatureOf(cv, cv.Start);
  EXPECT_TRUE(opensslVerifies(verifyDigest, ours));
  // The same signature fails over the other digest, so it is bound to the transcript.
  EXPECT_FALSE(opensslVerifies(skeDigest, ours));
  auto theirs = ServiceFixture::Received(htCertificateVerify, withLength(opensslSigns(verifyDigest)));
  f.service->VerifyCertificateVerify(*theirs, rsa.certificate.get());
  auto wrong = ServiceFixture::Received(htCertificateVerify, withLength(opensslSigns(skeDigest)));
  // An openssl signature over the wrong digest is refused with decrypt_error. A null certificate
  // gives handshake_failure, before any signature is read.
  ExpectAlert(f, adDecryptError, seHashVerificationNotCorrespond,
              [&] { f.service->VerifyCertificateVerify(*wrong, rsa.certificate.get()); });
  ExpectAlert(f, adHandshakeFailure, seServerCertificateNotReceived,
              [&] { f.service->VerifyCertificateVerify(*theirs, nullptr); });

  // ServerKeyExchange: randoms, then the parameters before the signature.
  THandshakeMessage ske;
  ske.Init(htServerKeyExchange);
  // The parameters are written before signing, so the signature follows them and is read at Start
  // plus their size.
  ske.WriteBytes(params);
  f.service->SignServerKeyExchange(ske, rsa.certificate.get());
  EXPECT_TRUE(opensslVerifies(skeDigest, signatureOf(ske, ske.Start + static_cast<int32_t>(params.size()))));
  auto received = ServiceFixture::Received(htServerKeyExchange, ServiceCat({params, withLength(opensslSigns(skeDigest))}));
  // The reader is moved past the parameters, because verification starts at the signature's length
  // field. Remaining 0 afterwards shows the whole signature was consumed.
  received->SkipBytes(static_cast<int32_t>(params.size()));
  f.service->VerifyServerKeyExchange(*received, rsa.certificate.get());
  EXPECT_EQ(received->Remaining(), 0);
  auto forged = ServiceFixture::Received(htServerKeyExchange, ServiceCat({params, withLength(opensslSigns(verifyDigest))}));
  forged->SkipBytes(static_cast<int32_t>(params.size()));
  ExpectAlert(f, adDecryptError, seHashVerificationNotCorrespond,
              [&] { f.service->VerifyServerKeyExchange(*forged, rsa.certificate.get()); });
  THandshakeMessage noCert;
  noCert.Init(htServerKeyExchange);
  // Signing with no certificate sends an alert, unlike WriteCertificateVerify below.
  ExpectAlert(f, adHandshakeFailure, seServerCertificateNotSpecified,
              [&] { f.service->SignServerKeyExchange(noCert, nullptr); });
  THandshakeMessage noCert2;
  noCert2.Init(htCertificateVerify);
  try {
    f.service->WriteCertificateVerify(noCert2, nullptr);
    ADD_FAILURE();
  } catch (const EScAlertError&) {
    ADD_FAILURE() << "no alert expected";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seInvalidInputArgs);
  }
}

TEST(HandshakeService, TicketsBelowTls13) {
  ServiceFixture f;
  f.service->SetMasterSecret(TBytes(48, 7));
  TScSSLSessionInfo session;
  THandshakeMessage out;
  out.Init(htNewSessionTicket);
  // The session receives the service's master secret. The body is four bytes (00 00 02 58) in the
  // place the read below takes as the lifetime, then a two-byte length of 48, then 48 bytes equal
  // to that secret.
  f.service->WriteNewSessionTicket(out, session);
  EXPECT_EQ(session.GetMasterSecret(), TBytes(48, 7));
  EXPECT_EQ(ServiceFixture::Body(out), ServiceCat({{0, 0, 2, 0x58, 0, 48}, TBytes(48, 7)}));

  // The body is lifetime 9, ticket length 2, then AB CD. The reader stores one ticket with a
  // nonzero creation time and gives the client session the service's master secret.
  auto in = ServiceFixture::Received(htNewSessionTicket, {0, 0, 0, 9, 0, 2, 0xAB, 0xCD});
  TScSSLSessionInfo client;
  f.service->ReadNewSessionTicket(*in, client);
  ASSERT_EQ(client.Tickets.Count(), 1);
  EXPECT_EQ(client.Tickets.Items(0)->Lifetime, 9u);
  EXPECT_EQ(client.Tickets.Items(0)->Ticket, (TBytes{0xAB, 0xCD}));
  EXPECT_GT(client.Tickets.Items(0)->CreationTime, 0u);
  EXPECT_EQ(client.GetMasterSecret(), TBytes(48, 7));

  // A ticket equal to AcceptedTicket gives index 0 and replaces the master secret with
  // TicketSecret. Anything else, including an empty ticket or a missing extension, gives -1 and
  // leaves the secret as it was.
  f.service->AcceptedTicket = {1, 2, 3};
  f.service->TicketSecret = TBytes(48, 9);
  struct Case {
    const char* name;
    TBytes ticket;
    bool present;
    int index;
  };
  const Case cases[] = {{"accepted", {1, 2, 3}, true, 0}, {"refused", {1, 2, 4}, true, -1},
                        {"empty", {}, true, -1}, {"no extension", {}, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTLSHelloExtensions hello;
    if (c.present) hello.GetOrAdd<TTLSSessionTicketExtension>()->Ticket = c.ticket;
    TScSSLSessionInfo s;
    // Seeded with 5 so that every case must overwrite it.
    int32_t index = 5;
    auto m = ServiceFixture::Received(htClientHello, {});
    // The secret is reset each round so that an accepted case cannot carry TicketSecret into the
    // next one.
    f.service->SetMasterSecret(TBytes(48, 1));
    f.service->FindResumptionTicket(*m, hello, s, index);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(f.service->MasterSecret(), c.index == 0 ? TBytes(48, 9) : TBytes(48, 1));
  }
}

}  // namespace
}  // namespace zbx::secure
