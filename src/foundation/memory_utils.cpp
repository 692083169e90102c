// The code of memory_utils.h. Used by the foundation and the data-access framework.
#include "foundation/memory_utils.h"

#include <cstring>
#include <string_view>

#include "platform/collation.h"

namespace zbx {

// Counts units up to the first zero unit, so `p` must be non-null and zero-terminated.
int32_t StrLenW(const char16_t* p) {
  return static_cast<int32_t>(std::char_traits<char16_t>::length(p));
}

void MoveMem(const void* source, void* dest, int32_t count) {
  // Zero or negative counts return here, so a negative int32_t is never cast to a huge size_t for
  // memmove.
  if (count < 1) return;
  std::memmove(dest, source, static_cast<size_t>(count));
}

namespace {

template <typename C>
int32_t TrimmedLength(const C* buffer, int32_t length) {
  // Walks back from `length` over blanks and zero units: "ab \0" with length 4 gives 2, and an
  // all-blank buffer gives 0.
  int32_t n = length;
  while (n > 0 && (buffer[n - 1] == C(' ') || buffer[n - 1] == C(0))) --n;
  return n;
}

template <typename C>
int32_t TrimInPlace(C* buffer, int32_t length) {
  if (length <= 0) return 0;
  const int32_t n = TrimmedLength(buffer, length);
  // Writes the terminator only when something was trimmed, so `n` is below `length` and the write
  // stays inside the given units.
  if (n < length) buffer[n] = C(0);
  return n;
}

template <typename C>
void TrimCopy(std::basic_string<C>& s, const C* buffer, int32_t length) {
  // Only -1 means "measure up to the zero terminator"; every other negative falls through to the
  // clear below.
  if (length == -1) length = static_cast<int32_t>(std::char_traits<C>::length(buffer));
  if (length <= 0) {
    s.clear();
    return;
  }
  s.assign(buffer, static_cast<size_t>(TrimmedLength(buffer, length)));
}

int Compare(const char16_t* a, size_t na, const char16_t* b, size_t nb,
            platform::CollationStrength strength) {
  return platform::CompareWide(std::u16string_view(a, na), std::u16string_view(b, nb), strength);
}

// Negative counts become 0, so the N comparisons then compare two empty views.
size_t Count(int32_t count) { return count > 0 ? static_cast<size_t>(count) : 0; }

}  // namespace

int32_t TrimTrailingInPlaceA(char* buffer, int32_t length) { return TrimInPlace(buffer, length); }
int32_t TrimTrailingInPlaceW(char16_t* buffer, int32_t length) { return TrimInPlace(buffer, length); }

void TrimTrailingCopyA(std::string& s, const char* buffer, int32_t length) {
  TrimCopy(s, buffer, length);
}
void TrimTrailingCopyW(std::u16string& s, const char16_t* buffer, int32_t length) {
  TrimCopy(s, buffer, length);
}

int CompareWideN(const char16_t* a, const char16_t* b, int32_t count) {
  // Both views take the same `count` units, so each buffer must hold at least that many readable
  // units.
  return Compare(a, Count(count), b, Count(count), platform::CollationStrength::CaseSensitive);
}
int CompareWideNIgnoreCase(const char16_t* a, const char16_t* b, int32_t count) {
  return Compare(a, Count(count), b, Count(count), platform::CollationStrength::IgnoreCase);
}
int CompareWideZ(const char16_t* a, const char16_t* b) {
  // Each length is measured separately, so strings of different lengths are compared whole.
  return Compare(a, std::char_traits<char16_t>::length(a), b, std::char_traits<char16_t>::length(b),
                 platform::CollationStrength::CaseSensitive);
}
int CompareWideZIgnoreCase(const char16_t* a, const char16_t* b) {
  return Compare(a, std::char_traits<char16_t>::length(a), b, std::char_traits<char16_t>::length(b),
                 platform::CollationStrength::IgnoreCase);
}

}  // namespace zbx
