// The code of dbf_sql_functions.h: a SQL function served by the dBase/FoxPro function library. Used by
// dbf_virtual_connection.cpp.
#include "dbf/dbf_sql_functions.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "sqlengine/sqlite_connection.h"

namespace zbx {
namespace {

// No overload of the library takes more arguments; a longer call fits none.
constexpr size_t kMaxArguments = 8;

// SQLite's functions that the library's replace (with the differences README.md lists); every
// other function SQLite has by a name and argument count of the library (FLOOR, CEIL, SQRT, LOG,
// LOG10, IIF) stays SQLite's own.
constexpr std::string_view kReplacedBuiltIns[] = {"ABS", "LOWER", "LTRIM", "MAX", "MIN",
                                                  "MOD", "ROUND", "SUBSTR", "TRIM", "UPPER"};

bool ReplacesBuiltIn(std::string_view name) {
  return std::any_of(std::begin(kReplacedBuiltIns), std::end(kReplacedBuiltIns),
                     [&](std::string_view replaced) { return EqualsNoCase(replaced, name); });
}

}  // namespace

TDBFFunctionDesc::TDBFFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                                   TLiteScalarMethod method)
    : TLiteFunctionDesc(connection, name, argCount, std::move(method)),
      overloads_(DBFFunctions().FindOverloads(FunctionName)),
      substr_(EqualsNoCase(FunctionName, "SUBSTR")) {}

void TDBFFunctionDesc::DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) {
  if (overloads_ != nullptr && argCount >= 0 && static_cast<size_t>(argCount) <= kMaxArguments) {
    std::array<Variant, kMaxArguments> buffer;
    const std::span<Variant> args(buffer.data(), static_cast<size_t>(argCount));
    GetArguments(args, argCount, argValues);
    TSQLite3API& api = *Connection.API;
    if (substr_ && argCount >= 2 && api.sqlite3_value_type(argValues[0]) == SQLITE_BLOB) {
      for (int32_t i = 1; i < argCount; ++i) {
        if (api.sqlite3_value_type(argValues[i]) == SQLITE_NULL) {
          api.sqlite3_result_null(context);
          return;
        }
        args[static_cast<size_t>(i)] = Variant::FromInteger(api.sqlite3_value_int(argValues[i]));
      }
    }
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
    if (!ReplacesBuiltIn(overload.Name) && manager.Connection.HasBuiltInFunction(overload.Name, overload.ArgumentCount))
      continue;
    manager.RegisterFunction(overload.Name, overload.ArgumentCount, [](TLiteFunctionArgs, Variant&) {});
  }
}

}  // namespace zbx
