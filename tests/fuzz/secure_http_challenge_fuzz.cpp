// Authentication challenges from hostile servers: the parameter parser and the Digest answer
// built from any WWW-Authenticate value. An answer must be a Digest value naming the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "secure/transport/http_authentication.h"
#include "secure/transport/http_parser.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx::secure;
  const std::string challenge(reinterpret_cast<const char*>(data), size);
  (void)TScHttpParser::ParseParameters(challenge);
  TScNetworkCredential credentials;
  credentials.UserName = "user";
  credentials.Password = "secret";
  zbx::TStrValueStringList headers;
  if (TScHttpAuthentication::AnswerDigest(credentials, "GET", "/t?q", headers, challenge)) {
    const std::string value = headers.GetValueByKey("Authorization");
    if (!value.starts_with("Digest ") || value.find("uri=\"/t?q\"") == std::string::npos) abort();
  }
  return 0;
}
