// The class of an object as a chain of names, for class tests that must recognise objects made by another copy of
// the same classes (by name). Used by the foundation, the data-access framework and the secure package.
#pragma once
#include <string_view>

namespace zbx {

// The class of an object as a chain of names, for class tests that must
// recognise objects made by another copy of the same classes (by name).
struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;  // nullptr at the root

  // Identity test along the chain (the language's own type test).
  bool InheritsFrom(const TClassInfo& other) const;
};

// Implemented by classes that take part in class tests.
class IClassTyped {
public:
  virtual const TClassInfo& ClassType() const = 0;

protected:
  ~IClassTyped() = default;
};

// The class of obj or one of its ancestors is named exactly `name`; false for no object.
bool InheritsFromClassName(const IClassTyped* obj, std::string_view name);

using ClassTestFunc = bool (*)(const IClassTyped* obj, const TClassInfo& cls);

// The process-wide class test. As a loaded library (always, for this module) it
// is InheritsFromClassName(obj, cls.Name).
bool IsClass(const IClassTyped* obj, const TClassInfo& cls);

// Installs a class test; nullptr removes it.
void SetClassTest(ClassTestFunc test);
// Chooses the by-name test unless one is installed already (start-up).
void InstallDefaultClassTest();

}  // namespace zbx
