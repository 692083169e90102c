#pragma once
// TMethod, a bound method with identity (a code pointer and an object pointer), for the lists
// that must find a method again: CancellationToken's callbacks and RunInMainThread.
// Events that need no identity are std::function.
#include <type_traits>

namespace zbx::secure {

struct TMethod {
  void (*Code)(void* object) = nullptr;
  void* Data = nullptr;

  void operator()() const { Code(Data); }
  bool Assigned() const { return Code != nullptr; }
};

// Same code and same object.
inline bool SameMethod(const TMethod& a, const TMethod& b) { return a.Code == b.Code && a.Data == b.Data; }

namespace detail {
template <class M>
struct MemberClass;
template <class C>
struct MemberClass<void (C::*)()> {
  using type = C;
};
template <auto M>
void CallMember(void* object) {
  (static_cast<typename MemberClass<decltype(M)>::type*>(object)->*M)();
}
}  // namespace detail

// MakeMethod<&TWorker::Done>(worker): the method Done bound to worker.
template <auto M>
TMethod MakeMethod(typename detail::MemberClass<decltype(M)>::type* object) {
  return TMethod{&detail::CallMember<M>, object};
}

}  // namespace zbx::secure
