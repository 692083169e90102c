#pragma once
// Where the tests find the sample data files and the Python interpreter of the reference models;
// used by every suite that reads tests/data or runs a model script.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zbx::testing {

// The folder of the sample data (tests/data): $ZBX_TESTDATA when set, else the source tree's.
inline std::string TestDataRoot() {
  const char* root = std::getenv("ZBX_TESTDATA");
  return root && *root ? root : ZBX_TESTDATA_DIR;
}

// A folder of the sample tables written by an independent xBase runtime, with a trailing "/".
inline std::string XBaseSamples() { return TestDataRoot() + "/xbase/"; }

// The interpreter of the Python models: $ZBX_PYTHON, else the project's virtual environment
// (.venv, made by scripts/install_deps.sh), else python3 on the PATH.
inline std::string PythonInterpreter() {
  const char* python = std::getenv("ZBX_PYTHON");
  if (python && *python) return python;
  if (std::filesystem::exists(ZBX_VENV_PYTHON)) return ZBX_VENV_PYTHON;
  return "python3";
}

}  // namespace zbx::testing
