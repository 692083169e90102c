// The shared holder of a dtVariant field value; the value goes with the object. Used by the foundation and the type
// map.
#pragma once
#include "foundation/shared_object.h"
#include "foundation/variant.h"

namespace zbx {

// The shared holder of a dtVariant field value; the value goes with the object.
class TVariantObject : public TSharedObject {
public:
  TVariantObject() = default;
  const char* ClassName() const override { return "TVariantObject"; }

  Variant Value;
};

}  // namespace zbx
