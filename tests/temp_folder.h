#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

// A fresh folder under the temporary directory (or under `preferred` where that folder is
// writable), removed with everything in it when the object goes.
class TempFolder {
public:
  explicit TempFolder(const char* preferred = nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string parent = base && *base ? base : "/tmp";
    if (preferred != nullptr && ::access(preferred, W_OK) == 0) parent = preferred;
    std::string pattern = parent + "/zbx-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file of the folder.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = *this / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

private:
  std::string path_;
};

// Runs `body` in a child process and answers its exit code (the body's result), or 128 plus
// the signal that ended it.
template <class F>
int RunInChild(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 120;
    try {
      code = std::forward<F>(body)();
    } catch (...) {
      code = 121;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
