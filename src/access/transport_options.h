// The option sets that describe how a connection would reach a server (an HTTP tunnel, a proxy, TLS, an SSH
// tunnel). Used by the data-access framework and the secure package.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_props.h"
#include "foundation/class_info.h"
#include "foundation/persistent.h"

namespace zbx {

class TProxyOptions;

// The option sets that describe how a connection would reach a server (an HTTP tunnel, a proxy,
// TLS, an SSH tunnel). Every connection owns one of each and fills them through its property
// bag (ids 50-82); the pool compares them. They are carried and compared only: nothing in this
// system opens such a transport.
//
// Each set answers the property ids of its fields: SetProp / GetProp return false for an id
// that is not one of them.

using THttpAuthenticationType = uint8_t;
constexpr THttpAuthenticationType atBasic = 0;
constexpr THttpAuthenticationType atBearerToken = 1;

using TCRSocksVersion = uint8_t;
constexpr TCRSocksVersion svNoSocks = 0;
constexpr TCRSocksVersion svSocks4 = 1;
constexpr TCRSocksVersion svSocks5 = 2;

// The kinds of proxy in the system settings; TProxyTypeArray holds their names there.
enum class TCRProxyType : uint8_t { ptAll, ptHttp, ptHttps, ptFtp, ptSocks };
constexpr TCRProxyType ptAll = TCRProxyType::ptAll;
constexpr TCRProxyType ptHttp = TCRProxyType::ptHttp;
constexpr TCRProxyType ptHttps = TCRProxyType::ptHttps;
constexpr TCRProxyType ptFtp = TCRProxyType::ptFtp;
constexpr TCRProxyType ptSocks = TCRProxyType::ptSocks;
extern const char* const TProxyTypeArray[5];

// Chooses which entry of the system settings GetSystemProxy takes.
using TGetProxyTypeEvent = std::function<void(TCRProxyType& proxyType)>;

// Splits delimited text at ";" and at runs of characters below 33, dropping the blanks around
// entries; a part in double quotes is one entry ("" inside stands for one quote).
std::vector<std::string> SplitDelimitedText(std::string_view text);

class THttpOptions : public TPersistent, public IClassTyped {
public:
  const char* ClassName() const override { return "THttpOptions"; }
  const TClassInfo& ClassType() const override;

  // Into a THttpOptions (or a class derived from it, by name): the fields and, when both sides
  // have a proxy set, the proxy set. Any other destination refuses.
  void AssignTo(TPersistent& dest) const override;
  // Url, Username, Password, Token, AuthenticationType and TrustServerCertificate are equal;
  // Enabled and the proxy set are not compared. False for no other set.
  bool IsEqual(const THttpOptions* other) const;

  // The keys of older stored option streams ("HttpOptions.ProxyOptions.Hostname", ".Port",
  // ".Username", ".Password"): the value goes into the attached proxy set, or is dropped when
  // none is attached. Answers whether the key is one of them.
  bool ReadStoredProperty(std::string_view key, const Variant& value);

  bool SetProp(TPropId prop, const Variant& value);
  bool GetProp(TPropId prop, Variant& value);

  void SetProxyOptions(TProxyOptions* options) { ProxyOptions = options; }

  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  std::string Token;
  THttpAuthenticationType AuthenticationType = atBasic;
  bool TrustServerCertificate = false;
  TProxyOptions* ProxyOptions = nullptr;  // not owned

private:
  template <class F>
  bool WithField(TPropId prop, F&& f);
};

class TProxyOptions : public TPersistent {
public:
  const char* ClassName() const override { return "TProxyOptions"; }

  // Into a set whose class is named "TProxyOptions": every field but SystemProxyFound.
  void AssignTo(TPersistent& dest) const override;
  // Every field but ResolveDNS, SystemProxyFound and OnGetProxyType. False for no other set.
  bool IsEqual(const TProxyOptions* other) const;

  bool SetProp(TPropId prop, const Variant& value);
  bool GetProp(TPropId prop, Variant& value);

  // The system's proxy entries (platform/system_proxy.h) split into `list`; a single entry
  // without "=" becomes "all=<entry>".
  static void ReadSystemProxyList(std::vector<std::string>& list);
  // The proxy of the system settings for the type OnGetProxyType chooses (socks without the
  // hook), else all_proxy's (the "all" entry, else the "socks" one). The host may be a bracketed
  // IPv6 address (answered without its brackets). Sets SystemProxyFound, SystemSocksVersion and
  // SystemProxyResolvesNames; answers whether a proxy was found. An entry found that cannot be
  // used (no host, no port or one outside 1-65535, text after a bracketed address, an https: or
  // unknown scheme) raises Exception naming its variable: the connection never goes around it.
  bool GetSystemProxy(std::string& host, int32_t& port);

  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = svNoSocks;
  bool ResolveDNS = true;
  // Not published. The caller runs HTTP CONNECT itself: the TCP transport neither connects to
  // an explicit HTTP proxy by name nor sends CONNECT.
  bool ExternalHttpConnect = false;
  bool UseSystemSettings = false;
  // Set by the last GetSystemProxy, never copied: whether it found a proxy, how to speak to it
  // (svNoSocks: HTTP CONNECT, else the SOCKS version its scheme names) and whether a SOCKS5 proxy
  // resolves the target's name itself (socks5h).
  bool SystemProxyFound = false;
  TCRSocksVersion SystemSocksVersion = svNoSocks;
  bool SystemProxyResolvesNames = false;
  TGetProxyTypeEvent OnGetProxyType;

private:
  template <class F>
  bool WithField(TPropId prop, F&& f);
};

class TSSLOptions : public TPersistent {
public:
  const char* ClassName() const override { return "TSSLOptions"; }

  // Into a set of exactly the same class: every field, the internal ones included.
  void AssignTo(TPersistent& dest) const override;
  // Every field, the internal ones included. False for no other set.
  bool IsEqual(const TSSLOptions* other) const;

  bool SetProp(TPropId prop, const Variant& value);
  bool GetProp(TPropId prop, Variant& value);

  bool Enabled = false;
  std::string CA;
  std::string Cert;
  std::string Key;
  std::string KeyPassword;
  std::string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  uint8_t InternalFlag = 0;  // not published; copied and compared only
  std::string InternalText1;
  std::string InternalText2;
  std::string InternalText3;
  std::string InternalText4;

private:
  template <class F>
  bool WithField(TPropId prop, F&& f);
};

class TSSHOptions : public TPersistent {
public:
  const char* ClassName() const override { return "TSSHOptions"; }

  // Into a set of exactly the same class: every field.
  void AssignTo(TPersistent& dest) const override;

  bool SetProp(TPropId prop, const Variant& value);
  bool GetProp(TPropId prop, Variant& value);

  bool Enabled = false;
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;

private:
  template <class F>
  bool WithField(TPropId prop, F&& f);
};

}  // namespace zbx
