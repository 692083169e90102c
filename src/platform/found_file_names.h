// Files found without regard to letter case. Used by the DBF engine.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zbx::platform {

// Files found without regard to letter case (FindFileIgnoringCase), remembered per asked path
// so that asking again costs a stat or two instead of a listing of the folder. Each answer is
// what FindFileIgnoringCase gives: the exact spelling when it exists; else the remembered file
// while it is still a regular file; else the folder is listed again, so a file removed,
// renamed or created since is noticed at the next look-up.
class FoundFileNames {
public:
  std::string Find(const std::string& path);
  // How many look-ups listed the folder.
  int64_t Listings() const { return listings_; }

private:
  std::vector<std::pair<std::string, std::string>> found_;  // asked path, file found
  int64_t listings_ = 0;
};

}  // namespace zbx::platform
