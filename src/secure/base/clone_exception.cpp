// The cloner table of CloneException: the package's own classes, then the registered ones.
#include "secure/base/clone_exception.h"

#include <map>
#include <mutex>
#include <string>

#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

template <class E>
std::exception_ptr CloneWithMessage(const Exception& source) {
  // Only the message is carried over to the new exception.
  return std::make_exception_ptr(E(source.Message()));
}

std::exception_ptr CloneScError(const Exception& source) {
  // A source that reports the name EScError but is not one falls back to a plain Exception with
  // the same message.
  const auto* error = dynamic_cast<const EScError*>(&source);
  if (error == nullptr) return std::make_exception_ptr(Exception(source.Message()));
  // Keeps the error code as well as the message.
  return std::make_exception_ptr(EScError(error->ErrorCode(), error->Message()));
}

struct BuiltInCloner {
  std::string_view className;
  ExceptionCloner cloner;
};

constexpr BuiltInCloner kBuiltIn[] = {
    {"EScError", CloneScError},
    {"ArgumentException", CloneWithMessage<ArgumentException>},
    {"InvalidDataException", CloneWithMessage<InvalidDataException>},
    {"InvalidOperationException", CloneWithMessage<InvalidOperationException>},
    {"JSONException", CloneWithMessage<JSONException>},
    {"OperationCanceledException", CloneWithMessage<OperationCanceledException>},
};

// Guards the registered map; the built-in table is constant and is read without it.
std::mutex registryLock;
std::map<std::string, ExceptionCloner, std::less<>>& Registered() {
  // A function-local static, so the map exists on first use whatever the static initialization
  // order. std::less<> lets find take a string_view without building a string.
  static std::map<std::string, ExceptionCloner, std::less<>> cloners;
  return cloners;
}

}  // namespace

void RegisterExceptionCloner(std::string_view className, ExceptionCloner cloner) {
  std::lock_guard<std::mutex> guard(registryLock);
  // A second registration under the same name replaces the first.
  Registered()[std::string(className)] = cloner;
}

void UnregisterExceptionCloner(std::string_view className) {
  std::lock_guard<std::mutex> guard(registryLock);
  auto& cloners = Registered();
  // An unknown name is ignored.
  if (auto it = cloners.find(className); it != cloners.end()) cloners.erase(it);
}

std::exception_ptr CloneException(const Exception* source) {
  if (source == nullptr) return nullptr;
  std::string_view name = source->ClassName();
  // Built-ins are checked first, so a registered cloner cannot override them.
  for (const BuiltInCloner& entry : kBuiltIn)
    if (entry.className == name) return entry.cloner(*source);
  ExceptionCloner cloner = nullptr;
  {
    std::lock_guard<std::mutex> guard(registryLock);
    auto& cloners = Registered();
    // Only the lookup runs under the lock; the cloner is called after release, so it may itself
    // register or clone without blocking on the same mutex.
    if (auto it = cloners.find(name); it != cloners.end()) cloner = it->second;
  }
  if (cloner != nullptr) return cloner(*source);
  // An unknown class still yields a plain Exception that carries its message.
  return std::make_exception_ptr(Exception(source->Message()));
}

}  // namespace zbx::secure
