/*
 * Runs the Python model as a child process: requests are written one per line to a temporary file
 * fed to its standard input, standard error goes to another temporary file, and standard output is
 * read back as one answer per line. Both files are removed before the outcome is checked.
 */
#include "python_model.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/vector_file.h"
#include "test_paths.h"

namespace zbx::test {
namespace {

std::string TempPath(const char* pattern) {
  std::string path = std::string("/tmp/") + pattern;
  // mkstemp fills in the XXXXXX and creates the file; the descriptor is closed because the file is
  // reopened by name.
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  close(fd);
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::vector<std::string> RunCryptoModel(const std::vector<std::string>& requests) {
  std::string input = TempPath("zbx_model_in_XXXXXX"), errors = TempPath("zbx_model_err_XXXXXX");
  {
    // Scoped so the stream is flushed and closed before the model reads the file.
    std::ofstream out(input);
    for (const std::string& r : requests) out << r << '\n';
  }
  std::string command = "'" + zbx::testing::PythonInterpreter() + "' '" + TestFilePath("crypto_model.py") +
                        "' < '" + input + "' 2> '" + errors + "'";
  std::vector<std::string> answers;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string line;
  // Text after the last newline is never pushed, so an unterminated final line counts as no
  // answer.
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      answers.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  int rc = pclose(pipe);
  std::string errorText = ReadAll(errors);
  std::remove(input.c_str());
  std::remove(errors.c_str());
  if (rc != 0 || answers.size() != requests.size())
    throw std::runtime_error("the Python model failed (it needs Python 3 with the `cryptography` package): " +
                             errorText);
  return answers;
}

}  // namespace zbx::test
