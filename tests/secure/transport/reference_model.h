#pragma once
// Runs one of the Python reference scripts of this folder over a file of case lines and reads its
// answer: one line per case, the case name followed by hexadecimal fields.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace zbx::secure::testing {

inline std::map<std::string, std::vector<TBytes>> RunReferenceModel(const std::string& script,
                                                                    const std::vector<std::string>& caseLines) {
  std::map<std::string, std::vector<TBytes>> out;
  std::string path = ::testing::TempDir() + script + "_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream file(path);
    for (const auto& line : caseLines) file << line << "\n";
  }
  std::string command = std::string(ZBX_VENV_PYTHON) + " " + ZBX_TEST_DIR + "/reference/" + script + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  if (pipe) {
    char chunk[65536];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    pclose(pipe);
  }
  std::remove(path.c_str());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, field;
    fields >> name;
    auto& values = out[name];
    while (fields >> field) values.push_back(FromHex(field));
  }
  return out;
}

inline std::string HexOrDash(const TBytes& b) { return b.empty() ? "-" : ToHex(b); }

}  // namespace zbx::secure::testing
