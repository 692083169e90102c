// TCRListItem's destroy notification.
#include "secure/keys/ssh_connection_info.h"

namespace zbx::secure {

TCRListItem::~TCRListItem() {
  try {
    if (OnDestroy) OnDestroy(this);
  } catch (...) {
    // A destructor reports nothing; the item goes all the same.
  }
}

}  // namespace zbx::secure
