// The code of cr_props.h: property identifiers of the property bag (SetProp / GetProp). Used by the data-access
// framework, the SQL engine, the DBF engine and the Python binding.
#include "access/cr_props.h"

#include "foundation/errors.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"

namespace zbx {

void RaiseInternalError(std::string_view method, std::string_view what, std::string_view value) {
  std::string message = "Internal error in ";
  message.append(method);
  message += ".\r\nInvalid ";
  message.append(what);
  message += ": ";
  message.append(value);
  throw Exception(std::move(message));
}

void RaiseInvalidProp(std::string_view method, TPropId prop) {
  RaiseInternalError(method, "Prop", std::to_string(prop));
}

namespace {

// Runs a conversion; a text that does not read as the type becomes the variant conversion
// error, whose message does not repeat the value (it may be a secret).
template <class F>
auto Converted(F convert) {
  try {
    return convert();
  } catch (const EConvertError&) {
    RaiseVariantTypeCastError();
  }
}

}  // namespace

bool PropBool(const Variant& value) {
  return Converted([&] { return VarToBoolean(value); });
}

std::string PropString(const Variant& value) {
  return Converted([&] { return VarToAnsiText(value); });
}

int32_t PropInt32(const Variant& value) {
  return Converted([&] { return VarToInt32(value); });
}

uint8_t PropByte(const Variant& value) {
  int32_t v = PropInt32(value);
  if (v < 0 || v > 255) throw ERangeError("Range check error");
  return static_cast<uint8_t>(v);
}

}  // namespace zbx
