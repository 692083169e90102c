#include "foundation/shared_object.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/variant.h"

namespace zbx {
namespace {

// Live shared objects. Record sets of different connections may live on different
// threads, hence the lock.
struct Registry {
  std::mutex lock;
  std::unordered_set<const void*> live;
};

Registry& LiveObjects() {
  static Registry* registry = new Registry;  // never destroyed: objects may outlive statics
  return *registry;
}

}  // namespace

TSharedObject::TSharedObject() {
  Registry& r = LiveObjects();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live.insert(this);
}

TSharedObject::~TSharedObject() {
  refCount_ = 0;
  Registry& r = LiveObjects();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live.erase(this);
}

void TSharedObject::Release() {
  if (refCount_ < 1)
    AssertionFailedText("SharedObject", std::string(ClassName()) + ".Free RefCount = " + std::to_string(refCount_));
  if (refCount_ == 1) {
    refCount_ = 0;
    BeforeDestruction();
    delete this;
    return;
  }
  --refCount_;
}

TSharedObject* TSharedObject::GetHandle() {
  if (!handle_) handle_ = this;
  return handle_;
}

bool TSharedObject::IsLive(const void* p) {
  if (!p) return false;
  Registry& r = LiveObjects();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.live.count(p) != 0;
}

void TSharedObject::ToVariant(TSharedObject* object, Variant& variant) {
  variant = Variant::FromSharedObject(object);
}

TSharedObject* TSharedObject::FromVariant(const Variant& variant) {
  if (variant.Type() < varSmallint) return nullptr;
  if (variant.Type() != varSharedObject)
    AssertionFailedText("SharedObject", "Variant of type " + std::to_string(variant.Type()) + " holds no shared object");
  return FromPointer(variant.AsPointer());
}

TSharedObject* TSharedObject::FromPointer(void* p) {
  if (!p) return nullptr;
  if (!IsLive(p)) throw Exception("Invalid SharedObject");
  return static_cast<TSharedObject*>(p);
}

}  // namespace zbx
