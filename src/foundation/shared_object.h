// Base of reference-counted values held by record slots (blobs, variant holders, vectors). Used by the foundation,
// the data-access framework, the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zbx {

class Variant;

// Base of reference-counted values held by record slots (blobs, variant holders,
// vectors). The count starts at 1 for the creator; the last Release destroys the object.
// Every live shared object is registered, so that a pointer of unknown origin can be
// recognised without reading through it.
class TSharedObject {
public:
  TSharedObject();
  virtual ~TSharedObject();
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  virtual const char* ClassName() const { return "TSharedObject"; }

  int32_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  // Drops one reference; the last one destroys the object. A count below 1 is an
  // assertion failure naming the class and the count.
  void Release();
  void Free() { Release(); }
  // Release that accepts nil.
  static void Free(TSharedObject* object) {
    if (object) object->Release();
  }

  // The object itself; record slots store it.
  TSharedObject* GetHandle();

  // Whether `p` points at a live shared object. Never dereferences `p`.
  static bool IsLive(const void* p);
  // The shared object at `p` (a record slot's pointer): nil for nil; "Invalid SharedObject"
  // when `p` is no live shared object. Never dereferences a pointer it refuses.
  static TSharedObject* FromPointer(void* p);

  // Puts `object` into `variant` as varSharedObject; no reference is added.
  static void ToVariant(TSharedObject* object, Variant& variant);
  // The shared object a variant carries: nil for an empty or null variant or a nil
  // pointer; "Invalid SharedObject" when the pointer is not a live shared object.
  static TSharedObject* FromVariant(const Variant& variant);

protected:
  // Called once before the object is destroyed by its last release; descendants may
  // release what they hold while the object is still whole.
  virtual void BeforeDestruction() {}

private:
  int32_t refCount_ = 1;
  uint8_t shard_;  // where the registry of live objects holds this one
  TSharedObject* handle_ = nullptr;
};

// Holds one reference to a shared object (or any object counted by AddRef and Release, such as the
// secure package's storage items and lists).
template <class T>
class Ref {
public:
  Ref() = default;
  // Takes over the caller's reference (e.g. the creation reference).
  static Ref Adopt(T* object) {
    Ref r;
    r.p_ = object;
    return r;
  }
  // Adds a reference of its own.
  static Ref Share(T* object) {
    if (object) object->AddRef();
    return Adopt(object);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U>&& other) noexcept : p_(other.Detach()) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the reference up to the caller.
  T* Detach() { return std::exchange(p_, nullptr); }

private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeShared(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace zbx
