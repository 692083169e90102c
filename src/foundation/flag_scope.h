// A flag set for as long as a scope lives. Used across the library.
#pragma once

namespace zbx {

// Sets `flag` to `value` and gives it back its earlier value when the scope ends, also by an
// exception.
class TFlagScope {
public:
  explicit TFlagScope(bool& flag, bool value = true) : flag_(flag), saved_(flag) { flag = value; }
  ~TFlagScope() { flag_ = saved_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& flag_;
  const bool saved_;
};

}  // namespace zbx
