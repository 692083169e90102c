// The test programs' entry: a scratch folder of this process's own for ::testing::TempDir() (so that
// test programs running side by side, such as the shards of one suite, never share a scratch file),
// then the library's start-up around the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "startup/library_startup.h"

int main(int argc, char** argv) {
  std::string scratch = (std::filesystem::temp_directory_path() / "zbx-test-XXXXXX").string();
  const bool ownScratch = mkdtemp(scratch.data()) != nullptr;
  if (ownScratch) setenv("TEST_TMPDIR", scratch.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  zbx::StartLibrary();
  int rc = RUN_ALL_TESTS();
  zbx::StopLibrary();
  if (ownScratch) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  return rc;
}
