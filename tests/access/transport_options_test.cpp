/*
 * Checks the proxy, HTTP, SSL and SSH option sets: their defaults, which fields IsEqual compares,
 * and how Assign copies within a class but raises EConvertError across classes. It also checks
 * that THttpOptions routes stored "HttpOptions.ProxyOptions." keys into the proxy set it points
 * at. Last, it checks that the slot from CRLibraryLoader starts unloaded, with an entry point that
 * raises an error.
 */
#include "access/transport_options.h"

#include <gtest/gtest.h>

#include "access/cr_library_loader.h"
#include "error_message.h"
#include "foundation/errors.h"

namespace zbx {
namespace {

TEST(TransportOptions, ProxyDefaultsAndComparison) {
  TProxyOptions a;
  EXPECT_TRUE(a.ResolveDNS);
  EXPECT_EQ(a.SocksVersion, svNoSocks);
  TProxyOptions b;
  b.ResolveDNS = false;
  EXPECT_TRUE(a.IsEqual(&b));  // ResolveDNS is not compared
  // A null argument compares unequal rather than failing.
  EXPECT_FALSE(a.IsEqual(nullptr));
  b.ExternalHttpConnect = true;
  EXPECT_FALSE(a.IsEqual(&b));
  // Reset so that Port is the only difference in the next comparison.
  b.ExternalHttpConnect = false;
  b.Port = 8080;
  EXPECT_FALSE(a.IsEqual(&b));
}

TEST(TransportOptions, HttpComparisonIgnoresEnabledAndProxy) {
  THttpOptions a, b;
  TProxyOptions proxy;
  a.Url = b.Url = "https://h";
  b.Enabled = true;
  b.ProxyOptions = &proxy;
  // Equal although Enabled and ProxyOptions differ, so neither field takes part in the comparison.
  EXPECT_TRUE(a.IsEqual(&b));
  b.Token = "t";
  EXPECT_FALSE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));
}

TEST(TransportOptions, SSLComparisonCoversInternalFields) {
  TSSLOptions a, b;
  EXPECT_TRUE(a.IsEqual(&b));
  // One internal field alone is enough to make the sets unequal.
  b.InternalText3 = "x";
  EXPECT_FALSE(a.IsEqual(&b));
}

TEST(TransportOptions, AssignCopiesWithinTheClass) {
  TProxyOptions source;
  source.Hostname = "proxy";
  source.ResolveDNS = false;
  source.OnGetProxyType = [](TCRProxyType& type) { type = ptHttps; };
  source.SystemProxyFound = true;
  TProxyOptions copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Hostname, "proxy");
  EXPECT_FALSE(copy.ResolveDNS);
  ASSERT_TRUE(copy.OnGetProxyType);
  // Starts from another type, so the result proves the copied callback ran.
  TCRProxyType chosen = ptSocks;
  copy.OnGetProxyType(chosen);
  EXPECT_EQ(chosen, ptHttps);
  EXPECT_FALSE(copy.SystemProxyFound);  // the lookup's result is not copied

  THttpOptions http;
  http.Enabled = true;
  http.Password = "secret";
  TProxyOptions sourceProxy, targetProxy;
  sourceProxy.Port = 3128;
  http.ProxyOptions = &sourceProxy;
  THttpOptions target;
  target.ProxyOptions = &targetProxy;
  target.Assign(http);
  EXPECT_TRUE(target.Enabled);
  EXPECT_EQ(target.Password, "secret");
  EXPECT_EQ(target.ProxyOptions, &targetProxy);  // the set is assigned, not shared
  // The source proxy's port reaches the target's own proxy set through the nested Assign.
  EXPECT_EQ(targetProxy.Port, 3128);

  TSSLOptions ssl;
  TSSHOptions ssh;
  // Assigning across classes raises EConvertError, whose message names the source class first and
  // then the target.
  EXPECT_EQ(MessageOf<EConvertError>([&] { ssh.Assign(ssl); }), "Cannot assign a TSSLOptions to a TSSHOptions.");
  EXPECT_EQ(MessageOf<EConvertError>([&] { http.Assign(sourceProxy); }),
            "Cannot assign a TProxyOptions to a THttpOptions.");
}

TEST(TransportOptions, StoredProxyKeys) {
  THttpOptions http;
  // Without a proxy set the value is dropped, also one of the wrong kind.
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Port", Variant::FromInteger(8080)));
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Port", Variant::FromAnsiString("x")));
  TProxyOptions proxy;
  http.ProxyOptions = &proxy;
  // Once a proxy set is attached, the proxy keys are written into it and still reported as
  // handled.
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Port", Variant::FromInteger(8080)));
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Hostname", Variant::FromAnsiString("px")));
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Username", Variant::FromAnsiString("u")));
  EXPECT_TRUE(http.ReadStoredProperty("HttpOptions.ProxyOptions.Password", Variant::FromAnsiString("p")));
  EXPECT_EQ(proxy.Port, 8080);
  EXPECT_EQ(proxy.Hostname, "px");
  EXPECT_EQ(proxy.Username, "u");
  EXPECT_EQ(proxy.Password, "p");
  // A key outside the proxy prefix is reported as not handled and leaves Url untouched.
  EXPECT_FALSE(http.ReadStoredProperty("HttpOptions.Url", Variant::FromAnsiString("u")));
  EXPECT_EQ(http.Url, "");
}

TEST(TransportOptions, LibrarySlotIsNotLinked) {
  TCRLibrarySlot& slot = CRLibraryLoader();
  ASSERT_NE(slot.EntryPoint, nullptr);
  EXPECT_FALSE(slot.Loaded);
  EXPECT_NE(slot.Lock, nullptr);
  EXPECT_EQ(MessageOf([&] { slot.EntryPoint(); }), "Function is not linked");
}

}  // namespace
}  // namespace zbx
