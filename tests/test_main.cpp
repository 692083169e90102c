#include <gtest/gtest.h>

#include "startup/library_startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zbx::StartLibrary();
  int rc = RUN_ALL_TESTS();
  zbx::StopLibrary();
  return rc;
}
