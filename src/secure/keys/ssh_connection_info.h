#pragma once
// The SSH connection information an SSH server hands to the storage's user checks: a list item
// that tells its owner when it is destroyed, the connection's peer, and the user asking to log in.
#include <cstdint>
#include <functional>
#include <string>

namespace zbx::secure {

// A list item whose destructor calls OnDestroy (when assigned) with the item, so a list that
// holds it without owning it can drop it; what the handler raises goes no further.
class TCRListItem {
public:
  TCRListItem() = default;
  TCRListItem(const TCRListItem&) = delete;
  TCRListItem& operator=(const TCRListItem&) = delete;
  virtual ~TCRListItem();

  std::function<void(TCRListItem* sender)> OnDestroy;
};

// The connection an SSH client made: its peer's address and port, and what it announced.
class TScSSHConnectionInfo : public TCRListItem {
public:
  std::string Host;         // the peer's address
  int32_t Port = 0;         // the peer's port
  std::string Client;       // the client's identification string
};

// What the storage's user checks are told about the client asking to log in.
class TScSSHClientInfo : public TScSSHConnectionInfo {
public:
  std::string User;         // the user name the client asks for
};

}  // namespace zbx::secure
