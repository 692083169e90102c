#pragma once
// HTTP authentication of a request to its origin server: the Authorization value sent from
// Basic or Bearer credentials, and the Digest answer (RFC 7616, qop "auth", MD5, SHA-256 and
// SHA-512-256) computed in reply to a 401 challenge. Used by the HTTP request.
#include <string>
#include <string_view>

#include "foundation/str_value_string_list.h"
#include "secure/transport/http_types.h"

namespace zbx::secure {

class TScHttpAuthentication {
public:
  TScHttpAuthentication() = delete;

  // "Basic <base64 of user:password>" (both non-empty), "Bearer <token>", or "" for no line.
  static std::string CredentialsAuthorization(const TScNetworkCredential& credentials);
  // On a Digest challenge it can answer: sets "Authorization" in headers, AuthenticationType to
  // watDigest, and answers True. False leaves everything unchanged.
  static bool AnswerDigest(TScNetworkCredential& credentials, std::string_view method, std::string_view requestTarget,
                           TStrValueStringList& headers, std::string_view challenge);
};

}  // namespace zbx::secure
