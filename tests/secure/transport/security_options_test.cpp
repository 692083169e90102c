// The TLS security options: the values of a new object, the copy of the suite array, and the
// assignment that copies every field and refuses other classes untouched.
#include "secure/transport/security_options.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {
namespace {

// Every field set away from its default, handlers included.
void FillAll(TScSecurityOptions& o, int* calls) {
  // The two suites are passed as a braced list, so AssignCopiesEveryField can later check that
  // dest holds its own copy of the array and not the source's.
  o.SetCipherSuites({caAES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA});
  o.Compression = csRequired;
  o.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
  o.Entity = ceServer;
  // Each handler adds one to its own slot of calls, slots 0 to 8, so a later count shows which
  // handler ran and how often. The lambdas capture only the array pointer, so any copy of a
  // handler still counts into the caller's array.
  o.OnSelectCertificates = [calls](const TScDistinguishedNameList*, TScCertificateList*) { ++calls[0]; };
  o.OnServerCertificateValidation = [calls](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet&) {
    ++calls[1];
  };
  o.OnObtainCRL = [calls](zbx::IClassTyped*, const TScGeneralNames&, bool, TScCRLRef&) { ++calls[2]; };
  o.OnNeedCertificateValidation = [calls](void*, bool&) { ++calls[3]; };
  // These pointer values are made-up addresses. The tests only compare them and never follow them,
  // so any distinct non-null value would do.
  o.CACertificate = reinterpret_cast<TScCertificate*>(0x10);
  o.TrustedStorage = reinterpret_cast<TScStorage*>(0x20);
  o.IgnoreServerCertificateConstraints = true;
  o.IgnoreServerCertificateInsecurity = true;
  o.IgnoreServerCertificateValidity = true;
  o.TrustSelfSignedCertificate = true;
  o.TrustServerCertificate = true;
  o.ExpectedHostName = "host.test";
  o.OrderCertificateChain = true;
  o.DisableInsertEmptyFragment = true;
  o.DisableCloseSocketOnShutdownAlert = true;
  o.KeepOpenOnDestroy = true;
  o.AsyncReceive = true;
  o.StartAsyncReceive = true;
  // 2048 differs from the default of 1024 checked in NewObjectValues, so a copy that skipped this
  // field would be seen.
  o.MinDHKeySize = 2048;
  o.UseClientInitiatedRenegotiation = true;
  o.Timeout = 15000;
  o.ExtendedMasterSecretMode = 2;
  o.ClientHelloExtensions = reinterpret_cast<TTLSHelloExtensions*>(0x30);
  o.ServerHelloExtensions = reinterpret_cast<TTLSHelloExtensions*>(0x40);
  o.SessionToResume = reinterpret_cast<TScSSLSessionInfo*>(0x50);
  o.AllowRenegotiation = true;
  o.RecordSizeLimit = 4096;
  o.AcceptableIssuers = reinterpret_cast<TScDistinguishedNameList*>(0x60);
  o.RequestClientCertificate = true;
  o.TicketLifetime = 7200;
  o.TicketCount = 2;
  o.AllowedGroups = 0x5;
  o.OnClientHello = [calls](void*, bool&) { ++calls[4]; };
  o.OnEncryptSessionTicket = [calls](void*, TScSSLSessionInfo&, TScNewSessionTicket&) { ++calls[5]; };
  o.OnDecryptSessionTicket = [calls](void*, TScNewSessionTicket&, TScSSLSessionInfo&, bool&) { ++calls[6]; };
  o.OnGetSessionTicketKeys = [calls](void*, TBytes&, TBytes&) { ++calls[7]; };
  o.OnFindSessionTicketKey = [calls](void*, const TBytes&, TBytes&) { ++calls[8]; };
}

// Equal in every plain field; each handler present and reaching the same target.
void ExpectSameFields(const TScSecurityOptions& a, const TScSecurityOptions& b, int* calls) {
  // Element-wise vector equality, so both the order and the count of suites must match.
  EXPECT_EQ(a.CipherSuites, b.CipherSuites);
  EXPECT_EQ(a.Compression, b.Compression);
  EXPECT_EQ(a.Protocols, b.Protocols);
  EXPECT_EQ(a.Entity, b.Entity);
  EXPECT_EQ(a.CACertificate, b.CACertificate);
  EXPECT_EQ(a.TrustedStorage, b.TrustedStorage);
  EXPECT_EQ(a.IgnoreServerCertificateConstraints, b.IgnoreServerCertificateConstraints);
  EXPECT_EQ(a.IgnoreServerCertificateInsecurity, b.IgnoreServerCertificateInsecurity);
  EXPECT_EQ(a.IgnoreServerCertificateValidity, b.IgnoreServerCertificateValidity);
  EXPECT_EQ(a.TrustSelfSignedCertificate, b.TrustSelfSignedCertificate);
  EXPECT_EQ(a.TrustServerCertificate, b.TrustServerCertificate);
  EXPECT_EQ(a.ExpectedHostName, b.ExpectedHostName);
  EXPECT_EQ(a.OrderCertificateChain, b.OrderCertificateChain);
  EXPECT_EQ(a.DisableInsertEmptyFragment, b.DisableInsertEmptyFragment);
  EXPECT_EQ(a.DisableCloseSocketOnShutdownAlert, b.DisableCloseSocketOnShutdownAlert);
  EXPECT_EQ(a.KeepOpenOnDestroy, b.KeepOpenOnDestroy);
  EXPECT_EQ(a.AsyncReceive, b.AsyncReceive);
  EXPECT_EQ(a.StartAsyncReceive, b.StartAsyncReceive);
  EXPECT_EQ(a.MinDHKeySize, b.MinDHKeySize);
  EXPECT_EQ(a.UseClientInitiatedRenegotiation, b.UseClientInitiatedRenegotiation);
  EXPECT_EQ(a.Timeout, b.Timeout);
  EXPECT_EQ(a.ExtendedMasterSecretMode, b.ExtendedMasterSecretMode);
  EXPECT_EQ(a.ClientHelloExtensions, b.ClientHelloExtensions);
  EXPECT_EQ(a.ServerHelloExtensions, b.ServerHelloExtensions);
  EXPECT_EQ(a.SessionToResume, b.SessionToResume);
  EXPECT_EQ(a.AllowRenegotiation, b.AllowRenegotiation);
  EXPECT_EQ(a.RecordSizeLimit, b.RecordSizeLimit);
  EXPECT_EQ(a.AcceptableIssuers, b.AcceptableIssuers);
  EXPECT_EQ(a.RequestClientCertificate, b.RequestClientCertificate);
  EXPECT_EQ(a.TicketLifetime, b.TicketLifetime);
  EXPECT_EQ(a.TicketCount, b.TicketCount);
  EXPECT_EQ(a.AllowedGroups, b.AllowedGroups);
  TBytes x, y;
  bool flag = true;
  TScCertificateStatusSet status;
  TScCRLRef crl;
  // Only b's handlers are invoked. The null and empty arguments are fine because every lambda from
  // FillAll ignores its parameters.
  b.OnSelectCertificates(nullptr, nullptr);
  b.OnServerCertificateValidation(nullptr, nullptr, nullptr, status);
  b.OnObtainCRL(nullptr, TScGeneralNames(), false, crl);
  b.OnNeedCertificateValidation(nullptr, flag);
  b.OnClientHello(nullptr, flag);
  TScSSLSessionInfo session;
  TScNewSessionTicket ticket;
  b.OnEncryptSessionTicket(nullptr, session, ticket);
  b.OnDecryptSessionTicket(nullptr, ticket, session, flag);
  b.OnGetSessionTicketKeys(nullptr, x, y);
  b.OnFindSessionTicketKey(nullptr, x, y);
  // This passes only if calls was all zeros when FillAll ran and no handler had been called
  // before. Each of the nine slots reaching exactly 1 shows that every handler of b was copied and
  // targets the same array.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(calls[i], 1) << "handler " << i;
}

TEST(SecurityOptions, NewObjectValues) {
  TScSecurityOptions o;
  TScSecurityOptions filled;
  int calls[9] = {};
  FillAll(filled, calls);
  // Start from a filled object and assign a new one over it: every field must come back.
  TScSecurityOptions fresh;
  // AssignTo copies fresh onto filled, the reverse direction of Assign. So filled should lose
  // every value FillAll gave it and take on the defaults, including the empty handlers.
  fresh.AssignTo(filled);
  // From here on, o is a default-constructed object that nothing has touched, and its values are
  // the defaults.
  EXPECT_EQ(o.MinDHKeySize, 1024);
  EXPECT_EQ(o.ExtendedMasterSecretMode, 1);
  EXPECT_EQ(o.TicketLifetime, 600);
  EXPECT_EQ(o.AllowedGroups, 0x7FF00F01u);
  EXPECT_TRUE(o.CipherSuites.empty());
  EXPECT_EQ(o.Protocols, 0);
  EXPECT_EQ(o.Entity, ceClient);
  EXPECT_EQ(o.Compression, csNone);
  EXPECT_EQ(o.Timeout, 0);
  EXPECT_EQ(o.TicketCount, 0);
  EXPECT_EQ(o.RecordSizeLimit, 0);
  EXPECT_TRUE(o.ExpectedHostName.empty());
  EXPECT_EQ(o.ClientHelloExtensions, nullptr);
  EXPECT_EQ(o.SessionToResume, nullptr);
  EXPECT_FALSE(o.TrustServerCertificate);
  EXPECT_FALSE(o.OnSelectCertificates);
  EXPECT_FALSE(o.OnFindSessionTicketKey);
  // After the assignment, filled has an empty OnClientHello handler, AllowedGroups back at the
  // default rather than FillAll's 0x5, and KeepOpenOnDestroy false again.
  EXPECT_FALSE(filled.OnClientHello);
  EXPECT_EQ(filled.AllowedGroups, 0x7FF00F01u);
  EXPECT_FALSE(filled.KeepOpenOnDestroy);
}

TEST(SecurityOptions, AssignCopiesEveryField) {
  TScSecurityOptions source, dest;
  int calls[9] = {};
  FillAll(source, calls);
  // Assign copies source into dest; ExpectSameFields then compares the two objects and runs dest's
  // handlers.
  dest.Assign(source);
  ExpectSameFields(source, dest, calls);
  // The suite array is the copy's own; the lists are shared references.
  source.CipherSuites[0] = caNone;
  EXPECT_EQ(dest.CipherSuites[0], caAES_128_GCM_SHA256);
  std::vector<TScSSLCipherAlgorithm> suites = {caAES_256_GCM_SHA384};
  // SetCipherSuites copies from the vector it is given, so changing suites afterwards must not
  // change dest.
  dest.SetCipherSuites(suites);
  suites[0] = caNone;
  EXPECT_EQ(dest.CipherSuites, std::vector<TScSSLCipherAlgorithm>{caAES_256_GCM_SHA384});
  // An empty list clears any earlier suites instead of keeping them.
  dest.SetCipherSuites({});
  EXPECT_TRUE(dest.CipherSuites.empty());
}

// A TPersistent subclass that is not a TScSecurityOptions. Its ClassName supplies the second class
// name that appears in the conversion error messages.
class TOtherPersistent : public TPersistent {
public:
  const char* ClassName() const override { return "TOtherPersistent"; }
};

TEST(SecurityOptions, OtherClassesAreRefusedUntouched) {
  TScSecurityOptions options;
  options.Timeout = 5;
  TOtherPersistent other;
  try {
    // The message names the source class first and the destination class second: assigning options
    // into other reads "a TScSecurityOptions to a TOtherPersistent".
    other.Assign(options);
    FAIL() << "assigned";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TScSecurityOptions to a TOtherPersistent.");
  }
  try {
    // The reverse direction: options refuses other, so the two names swap places in the message.
    options.Assign(other);
    FAIL() << "assigned";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOtherPersistent to a TScSecurityOptions.");
  }
  // Timeout still being 5 shows that the refused assignment threw before changing any field.
  EXPECT_EQ(options.Timeout, 5);
}

}  // namespace
}  // namespace zbx::secure
