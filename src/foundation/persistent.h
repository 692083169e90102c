// Base of the objects that copy themselves into one another. Used by the foundation, the data-access framework and
// the secure package.
#pragma once

namespace zbx {

// Base of the objects that copy themselves into one another: Assign asks the
// source to copy itself into the destination through its AssignTo; a pair of
// classes that cannot be assigned raises EConvertError
// "Cannot assign a <source class> to a <destination class>.".
class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  virtual const char* ClassName() const { return "TPersistent"; }

  virtual void Assign(const TPersistent& source);
  virtual void AssignTo(TPersistent& dest) const;

protected:
  // source == nullptr reads as "nil".
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace zbx
