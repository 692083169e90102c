#include <benchmark/benchmark.h>

#include "startup/library_startup.h"

int main(int argc, char** argv) {
  zbx::StartLibrary();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  zbx::StopLibrary();
  return 0;
}
