/*
 * Checks that ReplaceFile and a FileStream opened with CreateAlways leave exactly the asked
 * permission bits, whatever the process umask. Each table case gets a fresh folder, optionally
 * holding a 0644 file, sets the umask for that scope, writes, then compares the stat mode. Without
 * a mode, a new file gets 0666 less the umask (022 gives 0644), while an existing file keeps 0644.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "temp_folder.h"

using namespace zbx::platform;

namespace {

int ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 drops the file-type bits, so a regular file's 0100644 compares as 0644.
  return static_cast<int>(st.st_mode & 07777);
}

// Sets the umask for one scope.
class UmaskScope {
public:
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

private:
  mode_t old_;
};

struct ModeCase {
  mode_t umask;
  bool existing;  // a file of mode 0644 is there before
  int mode;       // -1: none given
  int expected;
};

const ModeCase kCases[] = {
    {022, false, -1, 0644}, {077, false, -1, 0600},  {0, false, 0600, 0600},
    {0, true, 0600, 0600},  {027, false, 0640, 0640}, {077, true, -1, 0644},
};

}  // namespace

TEST(FileModes, ReplaceGivesTheModeAskedWhateverTheUmask) {
  for (const ModeCase& c : kCases) {
    TempFolder folder;
    const std::string path = folder / "f.bin";
    if (c.existing) {
      folder.Write("f.bin", "old");
      ::chmod(path.c_str(), 0644);
    }
    UmaskScope mask(c.umask);
    const std::vector<uint8_t> data{1, 2, 3};
    ReplaceFile(path, data, c.mode);
    EXPECT_EQ(ModeOf(path), c.expected) << "umask " << c.umask << " mode " << c.mode;
  }
}

TEST(FileModes, CreatingStreamGivesTheModeAskedWhateverTheUmask) {
  for (const ModeCase& c : kCases) {
    TempFolder folder;
    const std::string path = folder / "f.bin";
    if (c.existing) {
      folder.Write("f.bin", "old");
      ::chmod(path.c_str(), 0644);
    }
    UmaskScope mask(c.umask);
    { FileStream stream(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateAlways, c.mode); }
    // The stream's block has ended, so the file is closed before its mode is read.
    EXPECT_EQ(ModeOf(path), c.expected) << "umask " << c.umask << " mode " << c.mode;
  }
}
