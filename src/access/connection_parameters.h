// What identifies a connection pool: login, server, connection string, pool settings and transport options. Used by
// connection_pool.h and connection_pool_manager.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "access/cr_props.h"
#include "access/transport_options.h"
#include "foundation/persistent.h"

namespace zbx {

class TCRConnectionPool;
class TCRIOHandler;

// What identifies a connection pool: login, server, connection string, pool settings and transport
// options. Pools keep copies (Assign), so a caller may free its parameters after a lookup. The
// overflow pool manager reports the pool of a lookup in Pool and PoolVersion.
//
// A descendant that adds fields overrides NewInstance, IsEqual and AssignTo.
class TCRConnectionParameters : public TPersistent {
public:
  TCRConnectionParameters() = default;
  ~TCRConnectionParameters() override;
  const char* ClassName() const override { return "TCRConnectionParameters"; }

  // A new object of this object's class with the default values.
  virtual std::unique_ptr<TCRConnectionParameters> NewInstance() const;
  // "Username=%s\rServer=%s\r"; never the password.
  virtual std::string LoginText() const;
  // "PoolId=%d\rMinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=True\r" (or False).
  virtual std::string PoolSettingsText() const;
  // Pool settings, connection string and password equal exactly, user name and server ignoring
  // ASCII case, the same I/O handler, and each option set absent on both sides or equal.
  virtual bool IsEqual(const TCRConnectionParameters& other) const;
  // Writes one transport setting (HTTP 50-56, proxy 57-63, SSL 65-68 and 73) into its option set,
  // creating the set when there is none; any other id raises the internal error naming
  // "TCRConnectionParameters.SetProp".
  virtual void SetProp(TPropId prop, const Variant& value);
  // LoginText followed by PoolSettingsText.
  virtual std::string AsString() const;
  // Into other parameters: every field but Pool and PoolVersion; an option set of the source is
  // copied into the target's, which is made when the target has none.
  void AssignTo(TPersistent& dest) const override;

  std::unique_ptr<TSSLOptions> SSLOptions;
  std::unique_ptr<THttpOptions> HttpOptions;
  std::unique_ptr<TProxyOptions> ProxyOptions;
  int32_t PoolId = 0;
  std::string ConnectionString;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  std::string Username;
  std::string Server;
  std::string Password;
  int32_t ConnectionLifeTime = 0;  // milliseconds; 0 is unlimited
  bool Validate = false;
  TCRIOHandler* IOHandler = nullptr;  // not owned; given to every connection the pool opens
  // Output of the overflow manager's lookup: the pool, and its version at that lookup.
  TCRConnectionPool* Pool = nullptr;
  int32_t PoolVersion = 0;
};

}  // namespace zbx
