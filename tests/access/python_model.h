#pragma once
// Runs the Python reference model (crypto_model.py, on Python's `cryptography` package)
// over a batch of requests, one answer per request.
#include <string>
#include <vector>

namespace zbx::test {

// The interpreter is zbx::testing::PythonInterpreter() (test_paths.h). A model that cannot
// run (no Python, no `cryptography`) raises std::runtime_error with its error output.
std::vector<std::string> RunCryptoModel(const std::vector<std::string>& requests);

}  // namespace zbx::test
