// The caller's code the keys run from their destructors: a storage's free notifications, a
// certificate's handle release, a list item's destroy notification. One that raises ends nothing
// but itself (an exception leaving a destructor ended the process), and the others still run.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/exception.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key_utils.h"
#include "secure/keys/memory_storage.h"
#include "secure/keys/ssh_connection_info.h"

namespace zbx::secure {
namespace {

TEST(DestructorCallbacks, ARaisingCallbackEndsOnlyItself) {
  std::vector<int> told;
  int first = 0, second = 0, third = 0;
  auto storage = std::make_unique<TScMemoryStorage>();
  storage->AddFreeNotification(&first, [&](TScStorage*) { told.push_back(1); });
  storage->AddFreeNotification(&second, [&](TScStorage*) {
    told.push_back(2);
    throw std::runtime_error("the holder failed");
  });
  storage->AddFreeNotification(&third, [&](TScStorage*) { told.push_back(3); });
  storage.reset();
  EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));

  int handle = 0, released = 0;
  auto certificate = std::make_unique<TScCertificate>(nullptr);
  TScCertificateUtils::SetHandle(*certificate, &handle, [&](void* h) {
    released += h == &handle ? 1 : 100;
    throw Exception("the release failed");
  });
  certificate.reset();
  EXPECT_EQ(released, 1);

  int destroyed = 0;
  auto item = std::make_unique<TScSSHConnectionInfo>();
  item->OnDestroy = [&](TCRListItem*) {
    ++destroyed;
    throw 7;  // not even a std::exception
  };
  item.reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace zbx::secure
