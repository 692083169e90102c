// The math SQL functions every SQLite connection registers where SQLite has none of the name.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include "foundation/variant_convert.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

bool AnyNull(TLiteFunctionArgs args) {
  for (const Variant& arg : args)
    if (arg.IsNull() || arg.IsEmpty()) return true;
  return false;
}

// A float result; a domain error (NaN) is NULL.
Variant FloatResult(double value) { return std::isnan(value) ? Variant::Null() : Variant::FromDouble(value); }

// Whether a float lies within the signed 64-bit range (so that converting it is defined).
bool FitsInt64(double value) { return value >= -9223372036854775808.0 && value < 9223372036854775808.0; }

// An integral float as the narrowest of a 32-bit and a 64-bit integer; the float itself beyond.
Variant IntegralResult(double value) {
  if (std::isnan(value)) return Variant::Null();
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
    return Variant::FromInteger(static_cast<int32_t>(value));
  if (FitsInt64(value)) return Variant::FromInt64(static_cast<int64_t>(value));
  return Variant::FromDouble(value);
}

// x scaled by 10^d, made integral by `integral`, scaled back; x itself when the scaled value
// leaves the 64-bit range.
template <class Integral>
Variant ScaledResult(TLiteFunctionArgs args, Integral integral) {
  const double x = VarToDouble(args[0]);
  const double scale = std::pow(10.0, VarToDouble(args[1]));
  const double scaled = x * scale;
  if (!FitsInt64(scaled)) return FloatResult(x);
  return FloatResult(static_cast<double>(integral(scaled)) / scale);
}

using Unary = double (*)(double);

// A function of floats whose arguments and result follow the NULL rule.
template <class F>
TLiteScalarMethod FloatFunction(F body) {
  return [body](TLiteFunctionArgs args, Variant& result) { result = AnyNull(args) ? Variant::Null() : body(args); };
}

TLiteScalarMethod UnaryFunction(Unary f) {
  return FloatFunction([f](TLiteFunctionArgs args) { return FloatResult(f(VarToDouble(args[0]))); });
}

double RandomFraction() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<double>(generator()) / 4294967296.0;
}

}  // namespace

void TSQLiteConnection::RegisterMathFunctions() {
  // SQLite's own functions (the math functions of its usual build) are left as they are.
  struct TMathFunctions {
    TSQLiteConnection& connection;
    void RegisterFunction(std::string_view name, int32_t argCount, TLiteScalarMethod method) {
      if (!connection.HasBuiltInFunction(name, argCount))
        connection.GetFunctionManager().RegisterFunction(name, argCount, std::move(method));
    }
  } functions{*this};
  functions.RegisterFunction("COS", 1, UnaryFunction([](double x) { return std::cos(x); }));
  functions.RegisterFunction("SIN", 1, UnaryFunction([](double x) { return std::sin(x); }));
  functions.RegisterFunction("TAN", 1, UnaryFunction([](double x) { return std::tan(x); }));
  functions.RegisterFunction("COT", 1, UnaryFunction([](double x) { return 1.0 / std::tan(x); }));
  functions.RegisterFunction("ACOS", 1, UnaryFunction([](double x) { return std::acos(x); }));
  functions.RegisterFunction("ASIN", 1, UnaryFunction([](double x) { return std::asin(x); }));
  functions.RegisterFunction("ATAN", 1, UnaryFunction([](double x) { return std::atan(x); }));
  functions.RegisterFunction("ATAN2", 2, FloatFunction([](TLiteFunctionArgs args) {
                               return FloatResult(std::atan2(VarToDouble(args[0]), VarToDouble(args[1])));
                             }));
  functions.RegisterFunction("DEGREES", 1, UnaryFunction([](double x) { return x * 57.29577951308232; }));
  functions.RegisterFunction("RADIANS", 1, UnaryFunction([](double x) { return x * 0.017453292519943295; }));
  functions.RegisterFunction("TRUNCATE", 2, FloatFunction([](TLiteFunctionArgs args) {
                               return ScaledResult(args, [](double v) { return static_cast<int64_t>(v); });
                             }));
  // Halves go to the even neighbour (the default rounding mode).
  functions.RegisterFunction("ROUND", 2, FloatFunction([](TLiteFunctionArgs args) {
                               return ScaledResult(args, [](double v) { return std::llrint(v); });
                             }));
  functions.RegisterFunction("CEILING", 1, FloatFunction([](TLiteFunctionArgs args) {
                               return IntegralResult(std::ceil(VarToDouble(args[0])));
                             }));
  functions.RegisterFunction("FLOOR", 1, FloatFunction([](TLiteFunctionArgs args) {
                               return IntegralResult(std::floor(VarToDouble(args[0])));
                             }));
  // The integer remainder of the values by the variant rules; NULL for a zero divisor.
  functions.RegisterFunction("MOD", 2, FloatFunction([](TLiteFunctionArgs args) {
                               const int64_t a = VarToInt64(args[0]);
                               const int64_t b = VarToInt64(args[1]);
                               if (b == 0) return Variant::Null();
                               return Variant::FromInt64(b == -1 ? 0 : a % b);
                             }));
  functions.RegisterFunction("POWER", 2, FloatFunction([](TLiteFunctionArgs args) {
                               return FloatResult(std::pow(VarToDouble(args[0]), VarToDouble(args[1])));
                             }));
  functions.RegisterFunction("SQRT", 1, UnaryFunction([](double x) { return std::sqrt(x); }));
  // The sign of x rounded to an integer (halves to the even neighbour).
  functions.RegisterFunction("SIGN", 1, FloatFunction([](TLiteFunctionArgs args) {
                               const double x = std::nearbyint(VarToDouble(args[0]));
                               if (std::isnan(x)) return Variant::Null();
                               return Variant::FromSmallint(static_cast<int16_t>(x > 0 ? 1 : (x < 0 ? -1 : 0)));
                             }));
  functions.RegisterFunction("RAND", 0, [](TLiteFunctionArgs, Variant& result) {
    result = Variant::FromDouble(RandomFraction());
  });
  functions.RegisterFunction("EXP", 1, UnaryFunction([](double x) { return std::exp(x); }));
  functions.RegisterFunction("LOG", 1, UnaryFunction([](double x) { return std::log(x); }));
  functions.RegisterFunction("LOG10", 1, UnaryFunction([](double x) { return std::log10(x); }));
}

}  // namespace zbx
