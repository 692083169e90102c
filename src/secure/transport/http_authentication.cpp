// TScHttpAuthentication: Basic and Bearer values, the Digest answer.
#include "secure/transport/http_authentication.h"

#include <cctype>
#include <memory>
#include <span>

#include "access/hash_md5.h"
#include "access/hash_sha256.h"
#include "foundation/base64.h"
#include "secure/base/hashes.h"
#include "secure/base/package_random.h"
#include "secure/base/text_routines.h"
#include "secure/transport/http_parser.h"

namespace zbx::secure {
namespace {

std::span<const uint8_t> BytesOf(std::string_view text) {
  // This is a view over the text's characters, valid only while that text lives.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Lower-case hexadecimal digest of the text's bytes.
std::string HexDigest(THashAlgorithm& hash, std::string_view text) {
  hash.Initialize();
  return BytesToHex(hash.ComputeHash(BytesOf(text)));
}

// Names compare without regard to case and a missing algorithm means MD5; any other name gives
// nullptr, which makes AnswerDigest decline.
std::unique_ptr<THashAlgorithm> DigestHash(std::string algorithm) {
  for (char& c : algorithm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (algorithm.empty() || algorithm == "MD5") return std::make_unique<THash_MD5>();
  if (algorithm == "SHA-256") return std::make_unique<THash_SHA2_256>();
  if (algorithm == "SHA-512-256") return std::make_unique<THash_SHA2_512_256>();
  return nullptr;
}

}  // namespace

std::string TScHttpAuthentication::CredentialsAuthorization(const TScNetworkCredential& credentials) {
  switch (credentials.AuthenticationType) {
    case watBasic: {
      if (credentials.UserName.empty() || credentials.Password.empty()) return {};
      const std::string pair = credentials.UserName + ":" + credentials.Password;
      const std::vector<uint8_t> encoded = TBase64::Encode(BytesOf(pair));
      return "Basic " + std::string(encoded.begin(), encoded.end());
    }
    case watBearerToken:
      return credentials.Token.empty() ? std::string() : "Bearer " + credentials.Token;
    default:
      return {};
  }
}

bool TScHttpAuthentication::AnswerDigest(TScNetworkCredential& credentials, std::string_view method,
                                         std::string_view requestTarget, TStrValueStringList& headers,
                                         std::string_view challenge) {
  const size_t space = challenge.find(' ');
  // The scheme word must be followed by a space and parameters, so a bare "Digest" is declined.
  if (space == std::string_view::npos || !TScHttpParser::SameText(challenge.substr(0, space), "digest")) return false;
  const std::string_view rest = challenge.substr(space + 1);
  if (rest.empty()) return false;
  const auto params = TScHttpParser::ParseParameters(rest);

  const std::string qopList = params->GetValueByKey("qop");
  // Only the first listed qop counts: "auth,auth-int" is answered, while "auth-int,auth" is
  // declined.
  const std::string qop = qopList.substr(0, qopList.find(','));
  if (!TScHttpParser::SameText(qop, "auth")) return false;
  const std::unique_ptr<THashAlgorithm> hash = DigestHash(params->GetValueByKey("algorithm"));
  if (!hash) return false;

  const std::string realm = params->GetValueByKey("realm");
  const std::string nonce = params->GetValueByKey("nonce");
  const std::string opaque = params->GetValueByKey("opaque");
  const bool userhash = TScHttpParser::SameText(params->GetValueByKey("userhash"), "true");
  const std::string& user = credentials.UserName;

  // With userhash, the name sent is the digest of user:realm, while ha1 always uses the plain
  // name.
  const std::string userSent = userhash ? HexDigest(*hash, user + ":" + realm) : user;
  const std::string ha1 = HexDigest(*hash, user + ":" + realm + ":" + credentials.Password);
  const std::string ha2 = HexDigest(*hash, std::string(method) + ":" + std::string(requestTarget));
  constexpr const char* kNonceCount = "00000001";
  uint8_t random[16];
  PackageRandom().GetBytes(random, sizeof random);
  // The client nonce is the hex digest of the hex of 16 random bytes, so its length matches the
  // chosen hash's hex output.
  const std::string cnonce = HexDigest(*hash, BytesToHex(random));
  // The response is H(ha1:nonce:nc:cnonce:qop:ha2) with every part in lower-case hex, and the
  // nonce count is fixed at 00000001.
  const std::string response = HexDigest(*hash, ha1 + ":" + nonce + ":" + kNonceCount + ":" + cnonce + ":" + qop + ":" + ha2);

  auto quoted = [](const char* name, std::string_view value) { return std::string(name) + "=\"" + std::string(value) + "\""; };
  // opaque is always sent, quoted even when the challenge had none; qop and nc are unquoted
  // tokens.
  std::string value = "Digest " + quoted("username", userSent) + ", " + quoted("realm", realm) + ", " +
                      quoted("uri", requestTarget) + ", " + quoted("nonce", nonce) + ", qop=auth, nc=" + kNonceCount +
                      ", " + quoted("cnonce", cnonce) + ", " + quoted("response", response) + ", " +
                      quoted("opaque", opaque);
  if (userhash) value += ", userhash=true";
  headers.SetValueByKey("Authorization", value);
  // The credentials are marked as Digest only after the header has been set, once every check
  // above has passed.
  credentials.AuthenticationType = watDigest;
  return true;
}

}  // namespace zbx::secure
