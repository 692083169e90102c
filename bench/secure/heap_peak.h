// The peak growth of the heap over a stretch of a benchmark, OpenSSL's allocations included:
// heap_peak.cpp puts the C allocation functions of the program in front of the C library's and,
// while a THeapPeak is open, adds up the usable size of what is allocated and freed.
#pragma once
#include <cstdint>

namespace zbx::bench {

class THeapPeak {
public:
  // Starts counting from zero (one THeapPeak open at a time, on one thread).
  THeapPeak();
  ~THeapPeak();
  THeapPeak(const THeapPeak&) = delete;
  THeapPeak& operator=(const THeapPeak&) = delete;

  // The most the heap grew since the start, in bytes.
  int64_t Peak() const;
  // How many blocks were allocated since the start.
  int64_t Allocations() const;
};

}  // namespace zbx::bench
