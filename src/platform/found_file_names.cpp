// The code of found_file_names.h: files found without regard to letter case. Used by the DBF engine.
#include "platform/found_file_names.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/file_system.h"

namespace zbx::platform {
namespace {

// A regular file at the path itself, as a listing of the folder sees one (a symbolic link is
// not followed).
bool IsListedFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FoundFileNames::Find(const std::string& path) {
  if (FileExists(path)) return path;
  const auto known = std::find_if(found_.begin(), found_.end(), [&](const auto& entry) { return entry.first == path; });
  if (known != found_.end()) {
    if (IsListedFile(known->second)) return known->second;
    found_.erase(known);
  }
  ++listings_;
  std::string found = FindFileIgnoringCase(path);
  if (found != path) found_.emplace_back(path, found);
  return found;
}

}  // namespace zbx::platform
