#pragma once
#include <string>
#include <utility>

#include "platform/exception.h"

// The message of the E that `action` raises, or "<no exception>" when it
// returns; an exception of another class passes through and fails the test.
template <class E = zbx::Exception, class F>
std::string MessageOf(F&& action) {
  try {
    std::forward<F>(action)();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}
