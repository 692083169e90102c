// The code of class_info.h: the class of an object as a chain of names, for class tests that must recognise objects
// made by another copy of the same classes (by name).
#include "foundation/class_info.h"

namespace zbx {
namespace {

ClassTestFunc classTest = nullptr;

bool ClassTestByName(const IClassTyped* obj, const TClassInfo& cls) {
  return InheritsFromClassName(obj, cls.Name);
}

}  // namespace

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c; c = c->Parent)
    if (c == &other) return true;
  return false;
}

bool InheritsFromClassName(const IClassTyped* obj, std::string_view name) {
  if (!obj) return false;
  for (const TClassInfo* c = &obj->ClassType(); c; c = c->Parent)
    if (name == c->Name) return true;
  return false;
}

bool IsClass(const IClassTyped* obj, const TClassInfo& cls) {
  if (classTest) return classTest(obj, cls);
  return ClassTestByName(obj, cls);
}

void SetClassTest(ClassTestFunc test) { classTest = test; }

void InstallDefaultClassTest() {
  if (!classTest) classTest = ClassTestByName;
}

}  // namespace zbx
