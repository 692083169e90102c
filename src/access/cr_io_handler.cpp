// The code of cr_io_handler.h: a transport handler that connections may share. Used by connection_pool.cpp and
// cr_connection.cpp.
#include "access/cr_io_handler.h"

#include <algorithm>

namespace zbx {

// The count is taken under the lock, but it can change as soon as the lock is released.
int32_t TCRIOHandler::ClientCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(clients_.size());
}

bool TCRIOHandler::HasClient(const TCRConnection* client) {
  std::lock_guard<std::mutex> guard(lock_);
  return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void TCRIOHandlerUtils::RegisterClient(TCRIOHandler& handler, TCRConnection* client) {
  {
    std::lock_guard<std::mutex> guard(handler.lock_);
    // A client already in the list returns here, so it is neither added twice nor notified again.
    if (std::find(handler.clients_.begin(), handler.clients_.end(), client) != handler.clients_.end()) return;
    handler.clients_.push_back(client);
  }
  // The notification runs after the lock is released, so a ClientNotify override can call
  // ClientCount or HasClient without blocking on the non-recursive mutex.
  handler.ClientNotify(client, ListNotification::Added);
}

void TCRIOHandlerUtils::UnRegisterClient(TCRIOHandler& handler, TCRConnection* client) {
  {
    std::lock_guard<std::mutex> guard(handler.lock_);
    auto it = std::find(handler.clients_.begin(), handler.clients_.end(), client);
    // A client that is not in the list returns here without any Extracted notification.
    if (it == handler.clients_.end()) return;
    handler.clients_.erase(it);
  }
  handler.ClientNotify(client, ListNotification::Extracted);
}

}  // namespace zbx
