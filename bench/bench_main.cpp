// The main of every benchmark program: the library started, the benchmarks run, and the exit
// status 1 when one of them reported an error (a check of its own results failed, a reference
// program missing), so that a run of the test command fails on it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench_size.h"
#include "startup/library_startup.h"

namespace {

// The console report (in colour on a terminal), counting the runs that reported an error.
class ErrorCountingReporter : public ::benchmark::ConsoleReporter {
public:
  ErrorCountingReporter()
      : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred) ++Errors;
    ConsoleReporter::ReportRuns(runs);
  }

  int Errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
  zbx::StartLibrary();
  // Another format than the console's keeps the library's own reporter (errors then pass). A
  // quick run (bench_size.h) runs each benchmark once unless a minimum time is given.
  bool ownFormat = false, minTime = false;
  std::vector<char*> args(argv, argv + argc);
  for (int i = 1; i < argc; ++i) {
    ownFormat = ownFormat || std::strncmp(argv[i], "--benchmark_format=", 19) == 0;
    minTime = minTime || std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0;
  }
  char once[] = "--benchmark_min_time=0.000001";
  if (zbx::bench::Quick() && !minTime) args.push_back(once);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  ::benchmark::Initialize(&count, args.data());
  if (::benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  int errors = 0;
  if (ownFormat) {
    ::benchmark::RunSpecifiedBenchmarks();
  } else {
    ErrorCountingReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    errors = reporter.Errors;
  }
  ::benchmark::Shutdown();
  zbx::StopLibrary();
  return errors == 0 ? 0 : 1;
}
