// The proxy and HTTP option sets as the transport uses them: assignment by class name, the
// connection's property ids, and the system proxy taken from the environment.
#include <gtest/gtest.h>

#include "access/cr_props.h"
#include "access/transport_options.h"
#include "error_message.h"
#include "foundation/variant.h"
#include "platform/system_proxy.h"
#include "secure/transport/vio_tcp.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using namespace testing;

// Passing the source to TCRVioTcp fills the transport's own set with every field listed.
// SystemProxyFound stays false, because it records a lookup and is not copied.
TEST(ProxyOptions, AssignToCopiesTheListedFieldsIntoATProxyOptions) {
  TProxyOptions source;
  source.Hostname = "proxy";
  source.Port = 1080;
  source.Username = "u";
  source.Password = "p";
  source.SocksVersion = svSocks5;
  source.ResolveDNS = false;
  source.ExternalHttpConnect = true;
  source.UseSystemSettings = true;
  source.SystemProxyFound = true;
  int hookCalls = 0;
  source.OnGetProxyType = [&](TCRProxyType&) { ++hookCalls; };

  TCRVioTcp vio(&source, "", "target", 80, ivIPv4);  // the transport's own set, assigned
  TProxyOptions& copy = vio.ProxyOptions();
  EXPECT_EQ(copy.Hostname, "proxy");
  EXPECT_EQ(copy.Port, 1080);
  EXPECT_EQ(copy.Username, "u");
  EXPECT_EQ(copy.Password, "p");
  EXPECT_EQ(copy.SocksVersion, svSocks5);
  EXPECT_FALSE(copy.ResolveDNS);
  EXPECT_TRUE(copy.ExternalHttpConnect);
  EXPECT_TRUE(copy.UseSystemSettings);
  EXPECT_FALSE(copy.SystemProxyFound);
  ASSERT_TRUE(copy.OnGetProxyType);
  TCRProxyType type = ptAll;
  // The copied hook still runs the source lambda, which holds hookCalls by reference, so the count
  // goes from 0 to 1.
  copy.OnGetProxyType(type);
  EXPECT_EQ(hookCalls, 1);

  // Only a destination named "TProxyOptions" takes it.
  class Renamed : public TProxyOptions {
  public:
    // Only ClassName changes. AssignTo checks the destination by that name, so this descendant is
    // refused even though it is a TProxyOptions.
    const char* ClassName() const override { return "TOtherOptions"; }
  } renamed;
  EXPECT_EQ(MessageOf([&] { source.AssignTo(renamed); }), "Cannot assign a TProxyOptions to a TOtherOptions.");
  THttpOptions http;
  // A THttpOptions destination is refused just the same.
  EXPECT_EQ(MessageOf([&] { source.AssignTo(http); }), "Cannot assign a TProxyOptions to a THttpOptions.");
}

TEST(ProxyOptions, HttpOptionsAssignIntoADescendantAndCarryTheProxySet) {
  class TTunnelOptions : public THttpOptions {
  public:
    const char* ClassName() const override { return "TTunnelOptions"; }
    // ClassType names THttpOptions as the parent. That lets Assign accept this type as a
    // descendant even though its ClassName differs.
    const TClassInfo& ClassType() const override {
      static const TClassInfo info{"TTunnelOptions", &THttpOptions().ClassType()};
      return info;
    }
  };
  TProxyOptions sourceProxy, targetProxy;
  sourceProxy.Hostname = "p";
  THttpOptions source;
  source.Url = "https://tunnel/";
  source.Token = "t";
  source.AuthenticationType = atBearerToken;
  // Each options object is linked to its own proxy set. Assign copies the proxy fields into the
  // target's linked set, which the targetProxy check confirms.
  source.SetProxyOptions(&sourceProxy);
  TTunnelOptions target;
  target.SetProxyOptions(&targetProxy);
  target.Assign(source);
  EXPECT_EQ(target.Url, "https://tunnel/");
  EXPECT_EQ(target.AuthenticationType, atBearerToken);
  EXPECT_EQ(targetProxy.Hostname, "p");
  TProxyOptions other;
  // The reverse direction, from THttpOptions into a TProxyOptions, is refused.
  EXPECT_EQ(MessageOf([&] { source.AssignTo(other); }), "Cannot assign a THttpOptions to a TProxyOptions.");
}

TEST(ProxyOptions, ConnectionPropertiesAndTheTransportsSetAssignBothWays) {
  TProxyOptions connectionSet;  // as a connection fills it through its property ids
  // SetProp reports success for each known id. The SOCKS version is passed as a plain integer.
  ASSERT_TRUE(connectionSet.SetProp(prProxyHostname, Variant::FromAnsiString("proxy.local")));
  ASSERT_TRUE(connectionSet.SetProp(prProxyPort, Variant::FromInteger(3128)));
  ASSERT_TRUE(connectionSet.SetProp(prProxySocksVersion, Variant::FromInteger(svSocks4)));
  TCRVioTcp vio(&connectionSet, "", "h", 1, ivIPv4);
  EXPECT_EQ(vio.ProxyOptions().Hostname, "proxy.local");
  EXPECT_EQ(vio.ProxyOptions().SocksVersion, svSocks4);

  // The field is set on the transport's set and then read back through a property id. This shows
  // Assign copies the field and GetProp reads it.
  vio.ProxyOptions().Port = 8080;
  TProxyOptions back;
  back.Assign(vio.ProxyOptions());
  Variant port;
  ASSERT_TRUE(back.GetProp(prProxyPort, port));
  EXPECT_EQ(port.AsInteger(), 8080);
}

// Each case sets the variables, checks the settings text ReadSystemProxySettings builds, then runs
// GetSystemProxy for the chosen proxy type. Credentials and a trailing slash are dropped from the
// text. A value with a space is quoted. Upper-case HTTP_PROXY is never listed, while FTP_PROXY is
// listed but never used.
TEST(SystemProxy, EnvironmentTable) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string list;  // the settings text
    const char* host;
    int32_t port;
    // ptSocks is the default and installs no hook, so those cases show the lookup with no type
    // asked for. There only all_proxy answers: http_proxy alone gives no host.
    TCRProxyType chosen = ptSocks;
    TCRSocksVersion socks = svNoSocks;  // how the proxy found is spoken to
    bool resolvesNames = false;
  } cases[] = {
      {{{"all_proxy", "proxy:8080"}}, "all=proxy:8080", "proxy", 8080},
      {{{"http_proxy", "a:1"}, {"all_proxy", "socks://b:2"}}, "http=a:1;socks=socks://b:2", "b", 2, ptSocks, svSocks4},
      {{{"http_proxy", "a:1"}}, "http=a:1", "", 0},
      {{{"all_proxy", "socks5://b:3"}}, "socks=socks5://b:3", "b", 3, ptSocks, svSocks5},
      {{{"http_proxy", "http://user:pw@p:3128/"}}, "http=p:3128", "", 0},
      {{{"http_proxy", "http://user:pw@p:3128/"}}, "http=p:3128", "p", 3128, ptHttp},
      {{{"ALL_PROXY", "socks5h://s:1080"}}, "socks=socks5h://s:1080", "s", 1080, ptSocks, svSocks5, true},
      {{{"HTTP_PROXY", "http://evil:1"}}, "", "", 0, ptHttp},  // never read
      {{{"https_proxy", "h:443"}, {"http_proxy", "a:1"}}, "http=a:1;https=h:443", "h", 443, ptHttps},
      {{{"FTP_PROXY", "f:21"}}, "ftp=f:21", "", 0},
      {{{"all_proxy", "http://x:81"}}, "all=x:81", "x", 81, ptHttp},
      {{{"all_proxy", "p q:1"}}, "\"all=p q:1\"", "p q", 1},
      // The request's scheme first, then all_proxy, whatever its kind; never the other scheme's.
      {{{"https_proxy", "h:443"}}, "https=h:443", "h", 443, ptHttps},
      {{{"https_proxy", "h:443"}}, "https=h:443", "", 0, ptHttp},
      {{{"http_proxy", "a:1"}, {"all_proxy", "x:2"}}, "http=a:1;all=x:2", "x", 2, ptHttps},
      {{{"all_proxy", "SOCKS5://s:3"}}, "socks=socks5://s:3", "s", 3, ptHttps, svSocks5},
      {{{"https_proxy", "socks4a://s:4"}, {"all_proxy", "x:2"}}, "https=socks4a://s:4;all=x:2", "s", 4, ptHttps,
       svSocks4},
      // A bracketed IPv6 address; a port with leading zeros.
      {{{"all_proxy", "http://[::1]:3128"}}, "all=[::1]:3128", "::1", 3128, ptHttp},
      {{{"all_proxy", "socks5://[::1]:1080/"}}, "socks=socks5://[::1]:1080", "::1", 1080, ptHttps, svSocks5},
      {{{"http_proxy", "p:039080"}}, "http=p:039080", "p", 39080, ptHttp},
      {{{"http_proxy", "p:65535"}}, "http=p:65535", "p", 65535, ptHttp},
      // A value that is set but cannot be used is refused (below), not passed by; one the
      // lookup does not reach is not read.
      {{{"https_proxy", "https://h:8443"}}, "https=https://h:8443", "", 0, ptHttp},
  };
  for (const Case& c : cases) {
    // env keeps the ScopedEnv objects alive, so the variables stay set through the lookup.
    CleanProxyEnv clean;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::string trace;
    for (auto [name, value] : c.env) {
      env.push_back(std::make_unique<ScopedEnv>(name, value));
      trace += std::string(name) + "=" + value + " ";
    }
    SCOPED_TRACE(trace + "for " + TProxyTypeArray[static_cast<int>(c.chosen)]);
    EXPECT_EQ(platform::ReadSystemProxySettings(), c.list);
    TProxyOptions options;
    TCRProxyType chosen = c.chosen;
    // The hook overwrites the type the lookup asks for, so it is installed only when a case
    // chooses a type other than ptSocks.
    if (chosen != ptSocks) options.OnGetProxyType = [chosen](TCRProxyType& type) { type = chosen; };
    // Stale values are set first so each case shows both fields are overwritten, even by a lookup
    // that finds nothing (svNoSocks and false).
    options.SystemSocksVersion = svSocks4;  // stale values of an earlier lookup
    options.SystemProxyResolvesNames = true;
    std::string host = "stale";
    int32_t port = -1;
    // The result is true exactly when the case expects a host. Otherwise host must come back empty
    // and port 0, not "stale" and -1.
    EXPECT_EQ(options.GetSystemProxy(host, port), *c.host != 0);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(options.SystemProxyFound, *c.host != 0);
    EXPECT_EQ(options.SystemSocksVersion, c.socks);
    EXPECT_EQ(options.SystemProxyResolvesNames, c.resolvesNames);
  }
}

// A value that is set but cannot be used (curl refuses each: "Unsupported proxy syntax" or
// "scheme") fails the lookup naming its variable, rather than sending the connection around the
// proxy, to a wrapped port or in clear to a proxy that asked for TLS.
TEST(SystemProxy, ValuesThatCannotBeUsedAreRefused) {
  struct Case {
    const char* variable;
    const char* value;
    TCRProxyType chosen;
    const char* message;
  } cases[] = {
      {"http_proxy", "http://[::1", ptHttp, "http_proxy cannot be used: its IPv6 address has no closing ']'"},
      {"http_proxy", "[::1]x", ptHttp, "http_proxy cannot be used: text follows its IPv6 address"},
      {"all_proxy", "socks5://", ptSocks, "all_proxy cannot be used: it names no host"},
      {"ALL_PROXY", "socks5h://:1080", ptSocks, "ALL_PROXY cannot be used: it names no host"},
      {"http_proxy", "http://u:p@", ptHttp, "http_proxy cannot be used: it names no host"},
      {"http_proxy", ":39888", ptHttp, "http_proxy cannot be used: it names no host"},
      {"http_proxy", "http://127.0.0.1:105424", ptHttp,
       "http_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"all_proxy", "socks://q:88888888888888888888", ptSocks,
       "all_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"all_proxy", "socks4://q:9x", ptSocks, "all_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"http_proxy", "p:0", ptHttp, "http_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"http_proxy", "p:", ptHttp, "http_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"http_proxy", "p:3128/path", ptHttp, "http_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"http_proxy", "[2001:db8::2]", ptHttp, "http_proxy cannot be used: it names no port"},
      {"all_proxy", "socks5://b", ptSocks, "all_proxy cannot be used: it names no port"},
      {"HTTPS_PROXY", "https://127.0.0.1:39887", ptHttps,
       "HTTPS_PROXY cannot be used: TLS to a proxy (https://) is not supported"},
      {"all_proxy", "HTTPS://127.0.0.1:39887", ptHttp,
       "all_proxy cannot be used: TLS to a proxy (https://) is not supported"},
      {"https_proxy", "foo://127.0.0.1:3128", ptHttps, "https_proxy cannot be used: the scheme 'foo' is not supported"},
  };
  // Every case must throw. Its message is "The proxy setting " followed by the variable's name and
  // the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    CleanProxyEnv clean;
    ScopedEnv variable(c.variable, c.value);
    TProxyOptions options;
    // The lambda holds a reference to c, an element of the cases array, which outlives the call.
    options.OnGetProxyType = [&c](TCRProxyType& type) { type = c.chosen; };
    // A refused lookup must clear a found flag left over from an earlier one.
    options.SystemProxyFound = true;  // of an earlier lookup
    std::string host;
    int32_t port = 0;
    EXPECT_EQ(MessageOf([&] { options.GetSystemProxy(host, port); }),
              std::string("The proxy setting ") + c.message);
    EXPECT_FALSE(options.SystemProxyFound);
  }
}

// Entries split on ';' or runs of spaces, and leading and trailing spaces give no entries. A
// quoted part keeps its spaces and turns a doubled quote into one quote. ";;" keeps an empty entry
// between, and empty text gives no entries.
TEST(SystemProxy, ListSplitting) {
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"a=1;b=2", {"a=1", "b=2"}},
      {"  a=1   b=2 ", {"a=1", "b=2"}},
      {"\"a = 1\";b", {"a = 1", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a;;b", {"a", "", "b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitDelimitedText(c.text), c.entries);
  }
}

}  // namespace
}  // namespace zbx::secure
