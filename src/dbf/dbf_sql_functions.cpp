// The code of dbf_sql_functions.h: a SQL function served by the dBase/FoxPro function library. Used by
// dbf_virtual_connection.cpp.
#include "dbf/dbf_sql_functions.h"

#include <array>

#include "foundation/errors.h"

namespace zbx {
namespace {

// No overload of the library takes more arguments; a longer call fits none.
constexpr size_t kMaxArguments = 8;

}  // namespace

TDBFFunctionDesc::TDBFFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                                   TLiteScalarMethod method)
    : TLiteFunctionDesc(connection, name, argCount, std::move(method)),
      overloads_(DBFFunctions().FindOverloads(FunctionName)) {}

void TDBFFunctionDesc::DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) {
  if (overloads_ != nullptr && argCount >= 0 && static_cast<size_t>(argCount) <= kMaxArguments) {
    std::array<Variant, kMaxArguments> buffer;
    const std::span<Variant> args(buffer.data(), static_cast<size_t>(argCount));
    GetArguments(args, argCount, argValues);
    if (const TDBFFunctionInfo* overload = TDBFFunctions::FindFunction(*overloads_, args)) {
      Variant result;
      TDBFFunctions::Execute(&Connection, *overload, args, result);
      SetResult(context, result);
      return;
    }
  }
  if (!ScalarMethod && ScalarFunction == nullptr)
    throw Exception("Built-in function \"" + FunctionName + "\" not found");
  TLiteFunctionDesc::DoFunc(context, argCount, argValues);
}

void RegisterDBFFunctions(TSQLiteFunctionManager& manager) {
  const TDBFFunctions& functions = DBFFunctions();
  for (int32_t i = 0; i < functions.Count(); ++i) {
    const TDBFFunctionInfo& overload = functions.Items(i);
    manager.RegisterFunction(overload.Name, overload.ArgumentCount, [](TLiteFunctionArgs, Variant&) {});
  }
}

}  // namespace zbx
