// A SQL function served by the dBase/FoxPro function library. Used by dbf_virtual_connection.cpp.
#pragma once
#include <cstdint>
#include <string_view>

#include "dbf/dbf_functions.h"
#include "sqlengine/lite_function.h"

namespace zbx {

// A SQL function served by the dBase/FoxPro function library: each call picks the overload of
// its name that fits the arguments and evaluates it. A whole number beyond 64 bits (the text
// SQLite holds for one from an N field) is a decimal value where every overload takes a number.
// A call that fits no overload falls back to the descriptor's own method (the base class's call),
// or fails with "Built-in function "%s" not found" when it has none. The descriptor is always
// scalar.
class TDBFFunctionDesc : public TLiteFunctionDesc {
public:
  TDBFFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                   TLiteScalarMethod method);

  bool IsScalar() const override { return true; }
  void DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) override;

private:
  const TDBFOverloads* overloads_;  // of FunctionName, looked up once; null outside the library
  // SUBSTR: of bytes it is SQLite's own, its numbers read as SQLite reads them (sqlite3_value_int:
  // a real cut toward zero, a text's leading integer, the low 32 bits) and a NULL one or an empty
  // blob giving NULL.
  bool substr_ = false;
  // MIN (-1) and MAX (1) of two values: with a blob or a text that is no number among them, the
  // one SQLite's own picks (numbers before texts before blobs), as it is.
  int minMax_ = 0;
  // One of SQLite's own that the library replaces (UPPER, TRIM, SUBSTR ...): a number where it takes
  // a text is the number's text as SQLite writes it.
  bool replacesBuiltIn_ = false;
};

// The function manager of a DBF connection: every function it registers gets a TDBFFunctionDesc.
class TDBFFunctionManager : public TSQLiteFunctionManager {
public:
  using TSQLiteFunctionManager::TSQLiteFunctionManager;

  TLiteFunctionDescClass GetFunctionDescClass() const override { return &LiteFunctionDescClassOf<TDBFFunctionDesc>; }
};

// Registers one SQL function per name and argument count of the library, in its order, each with
// a method that gives no result. Called with the connection's TDBFFunctionManager after every
// connect: the functions replace SQLite's own and the connection's of the same name and count.
void RegisterDBFFunctions(TSQLiteFunctionManager& manager);

}  // namespace zbx
