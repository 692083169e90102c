// A member object that its holder either owns or borrows from another holder (a clone borrows its source's). Used
// by data.h.
#pragma once
#include <memory>
#include <utility>

namespace zbx {

// A member object that its holder either owns or borrows from another holder (a clone
// borrows its source's). Only an owned object is deleted: by Own, Borrow, Reset or the
// destructor, each exactly once.
template <class T>
class OwnedOrBorrowed {
public:
  OwnedOrBorrowed() = default;
  OwnedOrBorrowed(const OwnedOrBorrowed&) = delete;
  OwnedOrBorrowed& operator=(const OwnedOrBorrowed&) = delete;
  ~OwnedOrBorrowed() { Reset(); }

  void Own(std::unique_ptr<T> object) {
    Reset();
    p_ = object.release();
    owned_ = p_ != nullptr;
  }
  void Borrow(T* object) {
    Reset();
    p_ = object;
  }
  void Reset() noexcept {
    static_assert(sizeof(T) > 0, "deleting an incomplete type");
    T* p = std::exchange(p_, nullptr);
    if (std::exchange(owned_, false)) delete p;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
  bool owned_ = false;
};

}  // namespace zbx
