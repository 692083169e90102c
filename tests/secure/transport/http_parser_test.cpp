// URL, header, token-list and challenge-parameter splitting, and the version text, as tables.
#include "secure/transport/http_parser.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secure/transport/http_types.h"
#include "error_message.h"

namespace zbx::secure {
namespace {

// The text after the authority: what the pieces must give back.
std::string AfterAuthority(std::string_view url, const TScUrlParts& p) {
  std::string rest(url);
  rest.erase(0, p.Protocol.size());
  if (!p.Host.empty() || rest.starts_with("//")) {
    size_t from = rest.starts_with("//") ? 2 : 0;
    size_t end = rest.find_first_of("/?#", from);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
  }
  return rest;
}

TEST(HttpParser, ParseUrlTable) {
  struct Case {
    const char* url;
    TScUrlParts want;
  };
  const Case cases[] = {
      {"http://u:p@h:8080/dir/f.html;a?b=c#t",
       {"http:", "u", "p", "h", ":8080", "/dir/", "f.html", ";a", "?b=c", "#t"}},
      {"h/x", {"", "", "", "h", "", "/x", "", "", "", ""}},
      {"/only/path", {"", "", "", "", "", "/only/path", "", "", "", ""}},
      {"https://example.org", {"https:", "", "", "example.org", "", "/", "", "", "", ""}},
      {"http://h/docs.old/items", {"http:", "", "", "h", "", "/docs.old/", "items", "", "", ""}},
      {"http://[::1]:8080/x", {"http:", "", "", "[::1]", ":8080", "/x", "", "", "", ""}},
      {"http://a@[fe80::2]/", {"http:", "a", "", "[fe80::2]", "", "/", "", "", "", ""}},
      {"http://h?q#f", {"http:", "", "", "h", "", "/", "", "", "?q", "#f"}},
      {"http://h/a;p/b.c", {"http:", "", "", "h", "", "/a", "", ";p/b.c", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TScUrlParts p;
    TScHttpParser::ParseURL(c.url, p);
    EXPECT_EQ(p.Protocol, c.want.Protocol);
    EXPECT_EQ(p.User, c.want.User);
    EXPECT_EQ(p.Password, c.want.Password);
    EXPECT_EQ(p.Host, c.want.Host);
    EXPECT_EQ(p.Port, c.want.Port);
    EXPECT_EQ(p.Path, c.want.Path);
    EXPECT_EQ(p.Document, c.want.Document);
    EXPECT_EQ(p.Params, c.want.Params);
    EXPECT_EQ(p.Query, c.want.Query);
    EXPECT_EQ(p.Fragment, c.want.Fragment);
    const std::string target = p.Path + p.Document + p.Params + p.Query + p.Fragment;
    const std::string rest = AfterAuthority(c.url, p);
    EXPECT_EQ(target, rest.empty() || rest[0] != '/' ? "/" + rest : rest);
  }
}

// The examples of RFC 3986 section 5.4 (normal and abnormal), then the Location forms a server
// sends: a bare name, a parent folder, a query alone, another scheme's authority.
TEST(HttpParser, ResolveReferenceTable) {
  const std::pair<const char*, const char*> rfc[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, want] : rfc)
    EXPECT_EQ(TScHttpParser::ResolveReference("http://a/b/c/d;p?q", reference), want) << reference;

  const std::pair<const char*, const char*> locations[] = {
      {"echo-rel", "https://h:8443/dir/echo-rel"},
      {"../up", "https://h:8443/up"},
      {"?q=1", "https://h:8443/dir/page?q=1"},
      {"//other:81/x", "https://other:81/x"},
      {"HTTP://Other/Y", "HTTP://Other/Y"},
      {" /spaced ", "https://h:8443/spaced"},
      {"localhost:8080/x", "localhost:8080/x"},
  };
  for (const auto& [reference, want] : locations)
    EXPECT_EQ(TScHttpParser::ResolveReference("https://h:8443/dir/page?old", reference), want) << reference;
  EXPECT_EQ(TScHttpParser::ResolveReference("http://h", "x"), "http://h/x");
}

TEST(HttpParser, HeaderSplitAndTokens) {
  struct Header {
    const char* line;
    const char* name;
    const char* value;
  };
  const Header headers[] = {{"Host: h", "Host", "h"},
                            {"Host:h", "Host", "h"},
                            {"Host :\th \r", "Host ", "h"},
                            {"NoColon", "NoColon", ""},
                            {"A: b: c", "A", "b: c"}};
  for (const Header& h : headers) {
    std::string name, value;
    TScHttpParser::ParseHeader(h.line, name, value);
    EXPECT_EQ(name, h.name) << h.line;
    EXPECT_EQ(value, h.value) << h.line;
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(TScHttpParser::Split("a;;b", ';'), (V{"a", "", "b"}));
  EXPECT_EQ(TScHttpParser::Split("a;", ';'), (V{"a"}));
  EXPECT_EQ(TScHttpParser::Split(" a ; b", ';'), (V{"a", "b"}));
  EXPECT_EQ(TScHttpParser::Split("", ';'), V{});
  EXPECT_EQ(TScHttpParser::Split(";", ';'), V{""});

  EXPECT_TRUE(TScHttpParser::ContainsToken("chunked", "gzip, Chunked"));
  EXPECT_TRUE(TScHttpParser::ContainsToken("close", "close"));
  EXPECT_FALSE(TScHttpParser::ContainsToken("close", "closed, keep-alive"));
  EXPECT_FALSE(TScHttpParser::ContainsToken("close", ""));

  struct Set {
    const char* list;
    const char* name;
    const char* value;
    const char* want;
  };
  const Set sets[] = {{"", "close", "keep-alive", "keep-alive"},
                      {"Upgrade", "close", "keep-alive", "Upgrade, keep-alive"},
                      {"Upgrade", "close", "", "Upgrade"},
                      {"a, close, b", "close", "keep-alive", "a, keep-alive, b"},
                      {"a, close, b", "CLOSE", "", "a, b"},
                      {"close, b", "close", "", " b"},
                      {"close, b", "close", "x", "x, b"},
                      {"a, close", "close", "x", "a, x"},
                      {"a, close", "close", "", "a"},
                      {"close", "close", "", ""},
                      {"close", "close", "keep-alive", "keep-alive"}};
  for (const Set& s : sets)
    EXPECT_EQ(TScHttpParser::SetToken(s.list, s.name, s.value), s.want) << s.list << " / " << s.name;
}

TEST(HttpParser, ParseParametersTable) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {R"(realm="a,b", nonce="x=y", qop="auth,auth-int")",
       {{"realm", "a,b"}, {"nonce", "x=y"}, {"qop", "auth,auth-int"}}},
      {"a=b=c", {{"a=b", "c"}}},
      {"realm =x", {{"realm ", "x"}}},
      {" { a=1, b : 2 } ", {{"a", "1"}, {"b ", "2"}}},
      {"=v, k=, flag", {{"k", ""}, {"flag", ""}}},
      {R"("q"="v", k=v, k=w)", {{"q", "v"}, {"k", "v"}, {"k", "w"}}},
      {R"(open="never closed, x=1)", {{"open", "never closed, x=1"}}},
  };
  for (const Case& c : cases) {
    auto list = TScHttpParser::ParseParameters(c.text);
    Pairs got;
    for (int32_t i = 0; i < list->GetCount(); ++i) got.emplace_back(list->GetKey(i), list->GetValue(i));
    EXPECT_EQ(got, c.want) << c.text;
  }
  EXPECT_EQ(TScHttpParser::ParseParameters("Realm=r")->GetValueByKey("REALM"), "r");
}

TEST(HttpParser, VersionTable) {
  struct Case {
    const char* text;
    int32_t major, minor, build, revision;
    const char* printed;  // nullptr: the text is refused
  };
  const Case cases[] = {{"1.1", 1, 1, -1, -1, "1.1"},
                        {"1.2.3", 1, 2, 3, -1, "1.2.3"},
                        {"1.2.3.4", 1, 2, 3, 4, "1.2.3.4"},
                        {"1..", 1, 0, 0, -1, "1.0.0"},
                        {"134217727.0", 134217727, 0, -1, -1, "134217727.0"},
                        {"11", 0, 0, -1, -1, nullptr},
                        {"1.2.3.4.5", 0, 0, -1, -1, nullptr},
                        {"134217728.0", 0, 0, -1, -1, nullptr},
                        {"1.x", 0, 0, -1, -1, nullptr},
                        {"", 0, 0, -1, -1, nullptr}};
  for (const Case& c : cases) {
    TScVersion v;
    if (!c.printed) {
      EXPECT_EQ(MessageOf([&] { v.Parse(c.text); }), "Invalid version format") << c.text;
      continue;
    }
    v.Parse(c.text);
    EXPECT_EQ(v.Major, c.major) << c.text;
    EXPECT_EQ(v.Minor, c.minor) << c.text;
    EXPECT_EQ(v.Build, c.build) << c.text;
    EXPECT_EQ(v.Revision, c.revision) << c.text;
    EXPECT_EQ(v.ToString(), c.printed);
  }
  // A shorter text after a longer one clears the absent parts.
  TScVersion v;
  v.Parse("1.2.3.4");
  v.Parse("2.0");
  EXPECT_EQ(v.ToString(), "2.0");
}

TEST(HttpTypes, Assignment) {
  TScNetworkCredential a;
  a.AuthenticationType = watDigest;
  a.UserName = "u";
  a.Password = "p";
  a.Domain = "d";
  a.Token = "t";
  TScWebProxy proxy, copy;
  proxy.Address = "px";
  proxy.Port = 3128;
  proxy.SocksVersion = svSocks5;
  proxy.UseSystemSettings = true;
  proxy.SystemProxyInUse = true;
  proxy.SetCredentials(a);
  copy.Assign(proxy);
  EXPECT_EQ(copy.Address, "px");
  EXPECT_EQ(copy.Port, 3128);
  EXPECT_EQ(copy.SocksVersion, svSocks5);
  EXPECT_TRUE(copy.UseSystemSettings);
  EXPECT_FALSE(copy.SystemProxyInUse);
  EXPECT_EQ(copy.GetCredentials().UserName, "u");
  EXPECT_EQ(copy.GetCredentials().Password, "p");
  EXPECT_EQ(copy.GetCredentials().Domain, "d");
  EXPECT_EQ(copy.GetCredentials().AuthenticationType, watDigest);
  EXPECT_EQ(copy.GetCredentials().Token, "");
  EXPECT_EQ(MessageOf([&] { copy.Credentials().Assign(proxy); }),
            "Cannot assign a TScWebProxy to a TScNetworkCredential.");
}

}  // namespace
}  // namespace zbx::secure
