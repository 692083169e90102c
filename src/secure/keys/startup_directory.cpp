// The start-up folder.
#include "secure/keys/startup_directory.h"

#include <unistd.h>

#include <mutex>

namespace zbx::secure {
namespace {

std::mutex lock;
std::string recorded;

std::string CurrentFolder() {
  // A 4096-byte buffer: a longer path makes getcwd fail, and "." is returned instead of an error.
  std::string path(4096, '\0');
  if (getcwd(path.data(), path.size()) == nullptr) return ".";
  path.resize(path.find('\0'));
  return path;
}

}  // namespace

std::string StartupDirectory() {
  std::lock_guard guard(lock);
  // While nothing is recorded the folder is read anew at each call, so it follows later directory
  // changes.
  return recorded.empty() ? CurrentFolder() : recorded;
}

void RecordStartupDirectory() {
  // Read before the lock is taken, so the system call never runs under it.
  std::string folder = CurrentFolder();
  std::lock_guard guard(lock);
  recorded = std::move(folder);
}

void ForgetStartupDirectory() {
  std::lock_guard guard(lock);
  recorded.clear();
}

}  // namespace zbx::secure
