#pragma once
// The HTTP client's small value types: the four-part protocol version, network credentials and
// the request's proxy settings. Used by the request, the response, authentication and the tunnel.
#include <cstdint>
#include <string>
#include <string_view>

#include "access/transport_options.h"
#include "foundation/persistent.h"

namespace zbx::secure {

enum class TScRequestMethod : uint8_t { rmGET, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT, rmPATCH };
// "GET", "HEAD", ... in the enumeration's order.
const char* RequestMethodName(TScRequestMethod method);

// A dotted version of up to four parts; Build and Revision are -1 when absent.
class TScVersion : public TPersistent {
public:
  static constexpr int32_t kMaxPart = 0x7FFFFFF;

  TScVersion() = default;
  TScVersion(int32_t major, int32_t minor) : Major(major), Minor(minor) {}

  const char* ClassName() const override { return "TScVersion"; }
  void Assign(const TPersistent& source) override;

  std::string ToString() const;
  // Raises EConvertError "Invalid version format"; parts set before the error keep their values.
  void Parse(std::string_view text);

  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Build = -1;
  int32_t Revision = -1;
};

enum class TScWebAuthenticationType : uint8_t { watBasic, watDigest, watBearerToken, watOther };
constexpr TScWebAuthenticationType watBasic = TScWebAuthenticationType::watBasic;
constexpr TScWebAuthenticationType watDigest = TScWebAuthenticationType::watDigest;
constexpr TScWebAuthenticationType watBearerToken = TScWebAuthenticationType::watBearerToken;
constexpr TScWebAuthenticationType watOther = TScWebAuthenticationType::watOther;

class TScNetworkCredential : public TPersistent {
public:
  const char* ClassName() const override { return "TScNetworkCredential"; }
  // Copies everything but Token.
  void Assign(const TPersistent& source) override;

  TScWebAuthenticationType AuthenticationType = watBasic;
  std::string Domain;
  std::string Password;
  std::string UserName;
  std::string Token;
};

class TScWebProxy : public TPersistent {
public:
  const char* ClassName() const override { return "TScWebProxy"; }
  // Copies everything but SystemProxyInUse.
  void Assign(const TPersistent& source) override;

  const TScNetworkCredential& GetCredentials() const { return credentials_; }
  TScNetworkCredential& Credentials() { return credentials_; }
  void SetCredentials(const TScNetworkCredential& value) { credentials_.Assign(value); }

  std::string Address;
  int32_t Port = 8080;
  TCRSocksVersion SocksVersion = svNoSocks;
  bool UseSystemSettings = false;
  // Set by the request after connecting: whether the system settings gave the HTTP proxy the
  // request runs CONNECT through (a SOCKS proxy they give is passed by the transport).
  bool SystemProxyInUse = false;

private:
  TScNetworkCredential credentials_;
};

}  // namespace zbx::secure
