// TCRListItem's destroy notification.
#include "secure/keys/ssh_connection_info.h"

namespace zbx::secure {

TCRListItem::~TCRListItem() {
  if (OnDestroy) OnDestroy(this);
}

}  // namespace zbx::secure
