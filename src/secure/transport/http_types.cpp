// The HTTP client's value types: version text, and the assignment of credentials and proxies.
#include "secure/transport/http_types.h"

#include "foundation/errors.h"

namespace zbx::secure {

// Another TScVersion has all four parts copied; any other source goes to the base class's Assign.
void TScVersion::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TScVersion*>(&source);
  if (!other) return TPersistent::Assign(source);
  Major = other->Major;
  Minor = other->Minor;
  Build = other->Build;
  Revision = other->Revision;
}

std::string TScVersion::ToString() const {
  std::string text = std::to_string(Major) + "." + std::to_string(Minor);
  if (Build >= 0) text += "." + std::to_string(Build);
  if (Revision >= 0) text += "." + std::to_string(Revision);
  return text;
}

const char* RequestMethodName(TScRequestMethod method) {
  static constexpr const char* kNames[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE", "TRACE", "CONNECT", "PATCH"};
  // Indexed by the enumeration's value, so kNames must keep the enumeration's order.
  return kNames[static_cast<size_t>(method)];
}

namespace {
[[noreturn]] void VersionFormatError() { throw EConvertError("Invalid version format"); }
}  // namespace

void TScVersion::Parse(std::string_view text) {
  auto fail = [] { VersionFormatError(); };
  // Each dot stores the digits before it in the next of Major, Minor and Build; a fourth dot has
  // no part left and raises.
  int32_t* parts[3] = {&Major, &Minor, &Build};
  int dots = 0;
  int64_t accumulator = 0;
  for (char c : text) {
    if (c == '.') {
      if (dots == 3) fail();
      *parts[dots] = static_cast<int32_t>(accumulator);
      ++dots;
      accumulator = 0;
    } else if (c >= '0' && c <= '9') {
      accumulator = accumulator * 10 + (c - '0');
      // Checked after every digit, so the value never passes kMaxPart and fits the int32_t casts.
      if (accumulator > kMaxPart) fail();
    } else {
      fail();
    }
  }
  const auto value = static_cast<int32_t>(accumulator);
  switch (dots) {
    case 0:
      VersionFormatError();
    case 1:
      Minor = value;
      Build = Revision = -1;
      break;
    case 2:
      Build = value;
      Revision = -1;
      break;
    default:
      Revision = value;
  }
}

void TScNetworkCredential::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TScNetworkCredential*>(&source);
  if (!other) return TPersistent::Assign(source);
  AuthenticationType = other->AuthenticationType;
  Domain = other->Domain;
  Password = other->Password;
  UserName = other->UserName;
}

void TScWebProxy::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TScWebProxy*>(&source);
  if (!other) return TPersistent::Assign(source);
  Address = other->Address;
  Port = other->Port;
  SocksVersion = other->SocksVersion;
  // Goes through the credential's Assign, so the proxy keeps its own credentials object and only
  // its copied fields change.
  credentials_.Assign(other->credentials_);
  UseSystemSettings = other->UseSystemSettings;
}

}  // namespace zbx::secure
