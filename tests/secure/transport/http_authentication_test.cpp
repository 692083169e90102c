// Basic, Bearer and Digest authentication: Digest answers are checked by an independent
// computation with Python's hashlib; SHA-512/256 against hashlib's digests.
#include "secure/transport/http_authentication.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secure/base/hashes.h"
#include "secure/base/text_routines.h"
#include "secure/transport/http_parser.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

TEST(HttpAuthentication, Sha512_256MatchesHashlib) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  const Vector vectors[] = {
      {"abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
      {"", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
      {std::string(111, 'a'), "0239e429f98d0ed61ee8e2a7c30afe98c1c3a80ce5dff62a107e9c538f7632ce"},
      {std::string(112, 'a'), "9216b5303edb66504570bee90e48ea5beaa5e9fe9f760bbd3e0460559fc005f6"},
      {std::string(1000, 'a'), "40eb4a70d4d69815407a9e272f0101cd67e3d11262a4a0bfc087712749c7fb53"},
  };
  // The vectors include 111 and 112 bytes because SHA-512 padding needs at least 17 bytes of a
  // 128-byte block. 111 + 17 = 128 fits one block, while 112 needs a second; the empty message and
  // 1000 bytes cover the other ends.
  THash_SHA2_512_256 hash;
  for (const Vector& v : vectors) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(v.message.data());
    EXPECT_EQ(BytesToHex(hash.ComputeHash({bytes, v.message.size()})), v.digest) << v.message.size();
  }
}

// Basic is "Basic " plus base64 of "user:password": "a:b" gives "YTpi". An empty user name or
// password gives no line, Bearer needs a token, and Digest or other types give none from the
// credentials alone.
TEST(HttpAuthentication, CredentialLines) {
  struct Case {
    TScWebAuthenticationType type;
    const char *user, *password, *token, *want;
  };
  const Case cases[] = {
      {watBasic, "a", "b", "", "Basic YTpi"},
      {watBasic, "Aladdin", "open sesame", "", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {watBasic, "a", "", "", ""},
      {watBasic, "", "b", "", ""},
      {watBearerToken, "a", "b", "tok.en", "Bearer tok.en"},
      {watBearerToken, "a", "b", "", ""},
      {watDigest, "a", "b", "t", ""},
      {watOther, "a", "b", "t", ""},
  };
  for (const Case& c : cases) {
    TScNetworkCredential credentials;
    credentials.AuthenticationType = c.type;
    credentials.UserName = c.user;
    credentials.Password = c.password;
    credentials.Token = c.token;
    EXPECT_EQ(TScHttpAuthentication::CredentialsAuthorization(credentials), c.want) << c.user << "/" << c.password;
  }
}

// Quotes text as a JSON string by escaping only '"' and '\\'; for example a"b becomes "a\"b". This
// is enough for the URI and header values written below, which hold no control characters.
std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// AnswerDigest writes each answer into the headers. Each answered case becomes one JSON line in a
// file, and the Python checker recomputes the response from those fields, printing one line per
// case.
TEST(HttpAuthentication, DigestAnswersCheckedByHashlib) {
  struct Case {
    std::string challenge;
    bool answered;
    const char* algorithm;  // as the checker names it
    const char* qop;        // as the server wrote it
    bool userhash;
  };
  // These realm, nonce and opaque values are written again by hand into each JSON line below, so
  // the two must stay equal.
  const std::string common = R"(realm="test@example.org", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
  // In these rows the scheme and userhash=TRUE are read without regard to case, and the qop is
  // echoed as the server wrote it. No answer is expected for a qop list led by auth-int, a missing
  // qop, -sess algorithms, a non-Digest scheme, or a bare "Digest".
  const Case cases[] = {
      {"Digest " + common + R"(, qop="auth", algorithm=MD5)", true, "MD5", "auth", false},
      {"digest " + common + R"(, qop="auth")", true, "MD5", "auth", false},
      {"Digest " + common + R"(, qop="Auth,auth-int", algorithm=sha-256)", true, "SHA-256", "Auth", false},
      {"Digest " + common + R"(, qop="auth", algorithm=SHA-512-256, userhash=true)", true, "SHA-512-256", "auth", true},
      {"Digest " + common + R"(, qop="auth", algorithm=MD5, userhash=TRUE)", true, "MD5", "auth", true},
      {"Digest " + common + R"(, qop="auth-int,auth", algorithm=MD5)", false, "", "", false},
      {"Digest " + common + R"(, algorithm=MD5)", false, "", "", false},
      {"Digest " + common + R"(, qop="auth", algorithm=MD5-sess)", false, "", "", false},
      {"Digest " + common + R"(, qop="auth", algorithm=SHA-256-sess)", false, "", "", false},
      {"Basic " + common + R"(, qop="auth")", false, "", "", false},
      {"Digest", false, "", "", false},
  };
  const std::string uri = "/dir/index.html;p?q=1&r=2";
  const std::string path = ::testing::TempDir() + "/digest_cases.jsonl";
  std::ofstream file(path);
  int expected = 0;
  std::vector<std::string> cnonces;
  for (const Case& c : cases) {
    TScNetworkCredential credentials;
    credentials.UserName = "Mufasa";
    credentials.Password = "Circle of Life";
    TStrValueStringList headers;
    // A stale Authorization value shows what each outcome does to it: an unanswered challenge must
    // leave it as it is, and an answer must replace it, so the header count stays 1.
    headers.Add("Authorization", "stale");
    const bool answered = TScHttpAuthentication::AnswerDigest(credentials, "GET", uri, headers, c.challenge);
    EXPECT_EQ(answered, c.answered) << c.challenge;
    if (!answered) {
      EXPECT_EQ(headers.GetValueByKey("Authorization"), "stale");
      EXPECT_EQ(credentials.AuthenticationType, watBasic);
      continue;
    }
    EXPECT_EQ(headers.GetCount(), 1);
    EXPECT_EQ(credentials.AuthenticationType, watDigest);
    const std::string value = headers.GetValueByKey("Authorization");
    // Only the parameters after the scheme word "Digest " are parsed.
    const auto items = TScHttpParser::ParseParameters(value.substr(value.find(' ') + 1));
    cnonces.push_back(items->GetValueByKey("cnonce"));
    EXPECT_EQ(items->GetValueByKey("nc"), "00000001");
    file << "{\"method\": \"GET\", \"uri\": " << JsonText(uri) << ", \"user\": \"Mufasa\", \"password\": \"Circle of Life\", "
         << "\"realm\": \"test@example.org\", \"nonce\": \"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         << "\"opaque\": \"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", \"algorithm\": \"" << c.algorithm
         << "\", \"qop\": \"" << c.qop << "\", \"userhash\": " << (c.userhash ? "true" : "false")
         << ", \"authorization\": " << JsonText(value) << "}\n";
    ++expected;
  }
  file.close();
  // Only neighbouring cnonces are compared, which is enough to show that each answer drew a fresh
  // one.
  for (size_t i = 1; i < cnonces.size(); ++i) EXPECT_NE(cnonces[i], cnonces[i - 1]);

  const std::string command = testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/digest_check.py " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256];
  int ok = 0, seen = 0;
  while (fgets(line, sizeof line, pipe)) {
    ++seen;
    // Any line other than "ok" is the checker's failure text for the case at that position.
    if (std::string(line) == "ok\n")
      ++ok;
    else
      ADD_FAILURE() << "case " << seen << ": " << line;
  }
  // pclose gives the checker's exit status, so a crash or error exit of the script fails here even
  // if the line counts match.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ok, expected);
}

}  // namespace
}  // namespace zbx::secure
