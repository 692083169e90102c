#pragma once
// A folder for a benchmark program's files, made once per process from a mkdtemp pattern.
#include <cstdlib>
#include <string>

inline std::string MakeBenchFolder(std::string pattern) {
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}
