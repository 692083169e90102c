// The code of dbf_sql_functions.h: a SQL function served by the dBase/FoxPro function library. Used by
// dbf_virtual_connection.cpp.
#include "dbf/dbf_sql_functions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string_view>

#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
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

std::string_view TextOf(TSQLite3API& api, sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
  return text ? std::string_view(text, static_cast<size_t>(api.sqlite3_value_bytes(value))) : std::string_view();
}

// Whether a text is a whole decimal number beyond 64 bits, as an N field of 19 or 20 digits gives
// one to SQLite.
bool IsWideWholeNumber(std::string_view text) {
  const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const std::string_view digits = text.substr(sign);
  if (digits.size() < 19 || digits.size() > 60 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int64_t value;
  const char* from = text.data() + (text[0] == '+' ? 1 : 0);
  return std::from_chars(from, text.data() + text.size(), value).ec == std::errc::result_out_of_range;
}

// Whether every overload of `count` arguments takes a number at `position`.
bool TakesNumberAt(const TDBFOverloads& overloads, size_t count, size_t position) {
  bool any = false;
  for (const TDBFFunctionInfo* overload : overloads) {
    if (overload->ArgumentTypes.size() != count) continue;
    const TDBFArgumentType kind = overload->ArgumentTypes[position];
    if (kind != atNumeric && kind != atOrdinal) return false;
    any = true;
  }
  return any;
}

// Whether every overload of `count` arguments takes a text at `position`.
bool TakesTextAt(const TDBFOverloads& overloads, size_t count, size_t position) {
  bool any = false;
  for (const TDBFFunctionInfo* overload : overloads) {
    if (overload->ArgumentTypes.size() != count) continue;
    if (overload->ArgumentTypes[position] != atString) return false;
    any = true;
  }
  return any;
}

// A blob, or a text that reads as no number: MIN and MAX then order as SQLite's own.
bool OrderedAsSQLite(TSQLite3API& api, sqlite3_value* value) {
  const int type = api.sqlite3_value_type(value);
  double number;
  return type == SQLITE_BLOB ||
         (type == SQLITE_TEXT && !TryParseFloatText(TrimControlChars(TextOf(api, value)), number));
}

// SQLite's order of two values that are not NULL: numbers, then texts by their bytes, then blobs
// by their bytes and length.
int CompareAsSQLite(TSQLite3API& api, sqlite3_value* a, sqlite3_value* b) {
  const auto rank = [&](sqlite3_value* v) {
    const int type = api.sqlite3_value_type(v);
    return type == SQLITE_BLOB ? 2 : type == SQLITE_TEXT ? 1 : 0;
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) {
    const double x = api.sqlite3_value_double(a), y = api.sqlite3_value_double(b);
    return (x > y) - (x < y);
  }
  std::string_view x, y;
  if (ra == 1) {
    x = TextOf(api, a);
    y = TextOf(api, b);
  } else {
    const auto bytes = [&](sqlite3_value* v) {
      const auto* data = static_cast<const char*>(api.sqlite3_value_blob(v));
      return data ? std::string_view(data, static_cast<size_t>(api.sqlite3_value_bytes(v))) : std::string_view();
    };
    x = bytes(a);
    y = bytes(b);
  }
  const int c = x.compare(y);
  return (c > 0) - (c < 0);
}

}  // namespace

TDBFFunctionDesc::TDBFFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                                   TLiteScalarMethod method)
    : TLiteFunctionDesc(connection, name, argCount, std::move(method)),
      overloads_(DBFFunctions().FindOverloads(FunctionName)),
      substr_(EqualsNoCase(FunctionName, "SUBSTR")),
      minMax_(EqualsNoCase(FunctionName, "MIN") ? -1 : EqualsNoCase(FunctionName, "MAX") ? 1 : 0),
      replacesBuiltIn_(ReplacesBuiltIn(FunctionName)) {}

void TDBFFunctionDesc::DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) {
  if (overloads_ != nullptr && argCount >= 0 && static_cast<size_t>(argCount) <= kMaxArguments) {
    TSQLite3API& api = *Connection.API;
    if (minMax_ != 0 && argCount == 2 && api.sqlite3_value_type(argValues[0]) != SQLITE_NULL &&
        api.sqlite3_value_type(argValues[1]) != SQLITE_NULL &&
        (OrderedAsSQLite(api, argValues[0]) || OrderedAsSQLite(api, argValues[1]))) {
      const int c = CompareAsSQLite(api, argValues[0], argValues[1]);
      api.sqlite3_result_value(context, argValues[(minMax_ < 0 ? c <= 0 : c >= 0) ? 0 : 1]);
      return;
    }
    std::array<Variant, kMaxArguments> buffer;
    const std::span<Variant> args(buffer.data(), static_cast<size_t>(argCount));
    GetArguments(args, argCount, argValues);
    // A whole number beyond 64 bits, which SQLite holds as text, is a number where one is taken.
    for (size_t i = 0; i < args.size(); ++i) {
      const int type = api.sqlite3_value_type(argValues[i]);
      if (type == SQLITE_TEXT) {
        const std::string_view text = TextOf(api, argValues[i]);
        if (IsWideWholeNumber(text) && TakesNumberAt(*overloads_, args.size(), i))
          args[i] = VarFMTBcdCreate(VarToBcd(Variant::FromAnsiString(text)));
      } else if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && replacesBuiltIn_ &&
                 TakesTextAt(*overloads_, args.size(), i)) {
        args[i] = Variant::FromAnsiString(TextOf(api, argValues[i]));
      }
    }
    if (substr_ && argCount >= 2 && api.sqlite3_value_type(argValues[0]) == SQLITE_BLOB) {
      // SQLite's substr of an empty blob is NULL.
      if (api.sqlite3_value_bytes(argValues[0]) == 0) {
        api.sqlite3_result_null(context);
        return;
      }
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
