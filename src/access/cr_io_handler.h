// A transport handler that connections may share. Used by connection_pool.cpp and cr_connection.cpp.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/object_list.h"

namespace zbx {

class TCRConnection;

// A transport handler that connections may share. This system opens no transport; what it relies
// on is the handler's list of client connections (not owned), which pooled connections join when
// the pool takes them back and leave when they are destroyed.
class TCRIOHandler {
public:
  TCRIOHandler() = default;
  virtual ~TCRIOHandler() = default;
  TCRIOHandler(const TCRIOHandler&) = delete;
  TCRIOHandler& operator=(const TCRIOHandler&) = delete;

  int32_t ClientCount();
  bool HasClient(const TCRConnection* client);

protected:
  // Called after a client joined (Added) or left (Extracted) the list.
  virtual void ClientNotify(TCRConnection* client, ListNotification action) {}

private:
  friend class TCRIOHandlerUtils;
  std::mutex lock_;
  std::vector<TCRConnection*> clients_;
};

class TCRIOHandlerUtils {
public:
  // Adds the client to the handler's list (once) and notifies the handler.
  static void RegisterClient(TCRIOHandler& handler, TCRConnection* client);
  // Removes the client from the handler's list, when it is there, and notifies the handler.
  static void UnRegisterClient(TCRIOHandler& handler, TCRConnection* client);
};

}  // namespace zbx
