// Shared value of the data-access layer: a shared object with a null flag (True after construction) and a text
// form. Used by vector_value.h.
#pragma once
#include <string>
#include <string_view>

#include "foundation/shared_object.h"

namespace zbx {

// Shared value of the data-access layer: a shared object with a null flag (True after
// construction) and a text form.
class TCRSharedObject : public TSharedObject {
public:
  TCRSharedObject() = default;

  const char* ClassName() const override { return "TCRSharedObject"; }

  virtual TCRSharedObject* GetObject() { return this; }
  virtual bool GetIsNull() const { return isNull_; }
  virtual void SetIsNull(bool value) { isNull_ = value; }
  // The value as text; descendants must provide it.
  virtual std::string GetAsString() const;
  // Sets the value from text; the base only clears the null flag.
  virtual void SetAsString(std::string_view text);
  // Copies another shared value; the base copies its null flag.
  virtual void Assign(const TCRSharedObject& source);

private:
  bool isNull_ = true;
};

}  // namespace zbx
