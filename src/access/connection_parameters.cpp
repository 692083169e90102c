// The code of connection_parameters.h: what identifies a connection pool: login, server, connection string, pool
// settings and transport options. Used by connection_pool.h and connection_pool_manager.h.
#include "access/connection_parameters.h"

#include "foundation/ascii_text.h"

namespace zbx {
namespace {

// Both absent, or both present and equal by the set's own comparison.
template <class T>
bool SameOptions(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
  // Equal only when both are null, or both are set and IsEqual agrees; a set on one side and null
  // on the other compares unequal.
  if (!a || !b) return !a && !b;
  return a->IsEqual(b.get());
}

// A null source leaves the target's set as it was, so a set the target already has is kept.
template <class T>
void CopyOptions(const std::unique_ptr<T>& source, std::unique_ptr<T>& target) {
  if (!source) return;
  if (!target) target = std::make_unique<T>();
  target->Assign(*source);
}

// Makes a default set on first use, so SetProp can write a single setting before any set exists.
template <class T>
T& OptionsOf(std::unique_ptr<T>& options) {
  if (!options) options = std::make_unique<T>();
  return *options;
}

}  // namespace

TCRConnectionParameters::~TCRConnectionParameters() = default;

std::unique_ptr<TCRConnectionParameters> TCRConnectionParameters::NewInstance() const {
  return std::make_unique<TCRConnectionParameters>();
}

std::string TCRConnectionParameters::LoginText() const {
  return "Username=" + Username + "\rServer=" + Server + "\r";
}

std::string TCRConnectionParameters::PoolSettingsText() const {
  // With the defaults this gives
  // "PoolId=0\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r".
  return "PoolId=" + std::to_string(PoolId) + "\rMinPoolSize=" + std::to_string(MinPoolSize) +
         "\rMaxPoolSize=" + std::to_string(MaxPoolSize) + "\rConnectionLifeTime=" +
         std::to_string(ConnectionLifeTime) + "\rValidate=" + (Validate ? "True" : "False") + "\r";
}

std::string TCRConnectionParameters::AsString() const { return LoginText() + PoolSettingsText(); }

bool TCRConnectionParameters::IsEqual(const TCRConnectionParameters& other) const {
  // Pool and PoolVersion are not compared, so parameters that differ only in a past lookup's
  // output still match the same pool.
  return PoolId == other.PoolId && MinPoolSize == other.MinPoolSize && MaxPoolSize == other.MaxPoolSize &&
         ConnectionLifeTime == other.ConnectionLifeTime && Validate == other.Validate &&
         ConnectionString == other.ConnectionString && Password == other.Password &&
         EqualsNoCase(Username, other.Username) && EqualsNoCase(Server, other.Server) &&
         IOHandler == other.IOHandler && SameOptions(SSLOptions, other.SSLOptions) &&
         SameOptions(HttpOptions, other.HttpOptions) && SameOptions(ProxyOptions, other.ProxyOptions);
}

void TCRConnectionParameters::SetProp(TPropId prop, const Variant& value) {
  // Each group is picked by a range of contiguous ids; prSSLKeyPassword lies outside the SSL range
  // and is tested on its own.
  if (prop >= prHttpEnabled && prop <= prHttpTrustServerCertificate) {
    OptionsOf(HttpOptions).SetProp(prop, value);
  } else if (prop >= prProxyHostname && prop <= prProxyUseSystemSettings) {
    OptionsOf(ProxyOptions).SetProp(prop, value);
  } else if ((prop >= prSSLCA && prop <= prSSLCipher) || prop == prSSLKeyPassword) {
    OptionsOf(SSLOptions).SetProp(prop, value);
  } else {
    // Raises before any option set is made, so an unknown id leaves the parameters unchanged.
    RaiseInvalidProp("TCRConnectionParameters.SetProp", prop);
  }
}

void TCRConnectionParameters::AssignTo(TPersistent& dest) const {
  // A destination of any other class goes to the base AssignTo.
  auto* target = dynamic_cast<TCRConnectionParameters*>(&dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  CopyOptions(SSLOptions, target->SSLOptions);
  CopyOptions(HttpOptions, target->HttpOptions);
  CopyOptions(ProxyOptions, target->ProxyOptions);
  target->PoolId = PoolId;
  target->ConnectionString = ConnectionString;
  target->MinPoolSize = MinPoolSize;
  target->MaxPoolSize = MaxPoolSize;
  target->Username = Username;
  target->Server = Server;
  target->Password = Password;
  target->ConnectionLifeTime = ConnectionLifeTime;
  target->Validate = Validate;
  // Only the pointer is copied; the handler itself stays with whoever owns it.
  target->IOHandler = IOHandler;
}

}  // namespace zbx
