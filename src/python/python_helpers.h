// The module's own types and objects and the library types that the classification recognises. Used within the
// Python binding.
#pragma once
#include "python/python_api.h"

#include <string>
#include <string_view>
#include <utility>

#include "python/python_types.h"

namespace zbx {

// The module's own types and objects and the library types that the classification
// recognises; filled as the module type, the module object and the imports come into being.
struct TPythonKnownTypes {
  PyTypeObject* Binary = nullptr;
  PyTypeObject* DbType = nullptr;
  PyTypeObject* Description = nullptr;
  PyTypeObject* Specific = nullptr;
  PyTypeObject* NaN = nullptr;
  PyTypeObject* Infinity = nullptr;
  PyTypeObject* NegInfinity = nullptr;
  PyTypeObject* Array = nullptr;
  PyTypeObject* Date = nullptr;
  PyTypeObject* DateTime = nullptr;
  PyTypeObject* Time = nullptr;
  PyObject* NaNObject = nullptr;
  PyObject* InfinityObject = nullptr;
  PyObject* NegInfinityObject = nullptr;
  // The database type code a description object holds (set by the description type).
  long long (*DescriptionDbType)(PyObject* description) = nullptr;
};
TPythonKnownTypes& PythonKnownTypes();

// Whether this thread may release Python references: it holds the interpreter lock of an interpreter
// that is not finalising. A daemon thread that CPython ends on its way back to the lock during
// finalisation (pthread_exit) unwinds the module's frames without it: the references they hold are
// left, never released by a thread that races the finalisation.
bool HoldsInterpreterLock();
// Py_XDECREF where HoldsInterpreterLock; else the reference is left.
void ReleaseRef(PyObject* object);

// An owned reference, released (under the interpreter lock) when the holder goes; empty when null.
class TPyRef {
public:
  TPyRef() = default;
  // Takes over a new reference.
  explicit TPyRef(PyObject* owned) : object_(owned) {}
  TPyRef(TPyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  TPyRef& operator=(TPyRef&& other) noexcept {
    Py_XSETREF(object_, std::exchange(other.object_, nullptr));
    return *this;
  }
  TPyRef(const TPyRef&) = delete;
  TPyRef& operator=(const TPyRef&) = delete;
  ~TPyRef() { ReleaseRef(object_); }
  PyObject* Get() const { return object_; }

private:
  PyObject* object_ = nullptr;
};

// Whether the object is a list or of a list subtype.
bool IsPythonList(PyObject* object);

// The kind of a type object: the first match of type, bool, int, str, float, tuple, list,
// dict, bytes, binary, array.array, datetime, date, time, dbtype, description, specific,
// the special numbers' types (by identity), any type with an iteration step; else ptUnknown.
TPythonType GetPythonTypeOfType(PyTypeObject* type);
// The kind of an object (null: ptUnknown); an otherwise unknown callable object is ptCallable.
// ptObject is never produced.
TPythonType GetPythonType(PyObject* object);

// None or null: empty; str: its UTF-8; bytes: unchanged; anything else: empty.
std::string PyObjectToAnsi(PyObject* object);

// Sets attribute `name` of `object` to a str of the UTF-8 text; nothing when the str cannot
// be made.
void SetAttrText(PyObject* object, const char* name, std::string_view text);

// The number of positional plus keyword arguments; null or None counts 0.
Py_ssize_t CountArgs(PyObject* args, PyObject* kwds);

// A str of UTF-8 text that may hold bytes that are not UTF-8 (decoded with replacement
// characters); null only when memory runs out.
PyObject* TextToPython(std::string_view text);

}  // namespace zbx
