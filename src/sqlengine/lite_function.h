// A user SQL function as SQLite knows it: name, argument count and text encoding. Used by the SQL engine and the
// DBF engine.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/object_list.h"
#include "foundation/variant.h"

namespace zbx {

class TSQLiteConnection;
class TLiteFunctionDesc;

// The arguments of one call of a user function, converted from SQLite's values.
using TLiteFunctionArgs = std::span<const Variant>;
using TLiteScalarFunction = Variant (*)(TLiteFunctionArgs args);
using TLiteStepProcedure = void (*)(TLiteFunctionArgs args);
using TLiteFinalFunction = Variant (*)();
using TLiteStepMethod = std::function<void(TLiteFunctionArgs args)>;
using TLiteFinalMethod = std::function<void(Variant& result)>;
using TLiteScalarMethod = std::function<void(TLiteFunctionArgs args, Variant& result)>;

// A user SQL function as SQLite knows it: name, argument count and text encoding. SQLite calls
// it through bridges that find the descriptor as the function's user data; a bridge lets no
// exception pass into SQLite: a failed call fails its statement with the exception's message.
class TCustomLiteFunctionDesc {
public:
  TCustomLiteFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount);
  virtual ~TCustomLiteFunctionDesc() = default;
  TCustomLiteFunctionDesc(const TCustomLiteFunctionDesc&) = delete;
  TCustomLiteFunctionDesc& operator=(const TCustomLiteFunctionDesc&) = delete;

  // Whether SQLite calls the scalar bridge (else the step and final bridges).
  virtual bool IsScalar() const = 0;
  // A scalar call, a step of an aggregate, the end of an aggregate.
  virtual void DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) = 0;
  virtual void DoStep(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) = 0;
  virtual void DoFinal(sqlite3_context* context) = 0;

  // Hands the function to the connection's database (nothing while it has none); a refusal
  // raises ESQLiteError.
  void Register();
  // Removes the function from the database while the connection is connected. False when
  // SQLite refused (a statement was running; it may then still call this descriptor).
  bool Unregister();

  TSQLiteConnection& Connection;  // not owned
  std::string FunctionName;
  int32_t ArgCount;
  int32_t TextEncoding;  // SQLITE_UTF16 or SQLITE_UTF8, fixed at construction
};

// A function descriptor with handlers: a scalar function (ScalarMethod or ScalarFunction) or
// an aggregate (StepMethod or StepProcedure per row, FinalMethod or FinalFunction at the end).
class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
public:
  // A scalar function served by `method` (an aggregate when it is empty and step and final
  // handlers are set afterwards).
  TLiteFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                    TLiteScalarMethod method);

  bool IsScalar() const override { return ScalarFunction != nullptr || ScalarMethod != nullptr; }
  void DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) override;
  void DoStep(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) override;
  void DoFinal(sqlite3_context* context) override;

  // SQLite's values as variants: INTEGER 64-bit integers, FLOAT doubles, TEXT by the connection's
  // text rule (UTF-16 strings with prUseUnicode; else 8-bit strings), BLOB byte arrays (also of
  // 0 bytes), NULL Null. `args` holds argCount variants. "Unknown data type" for another type.
  void GetArguments(std::span<Variant> args, int32_t argCount, sqlite3_value** argValues);
  // Hands a variant to SQLite as the result: integers, floats, texts (dates in ISO form), blobs.
  void SetResult(sqlite3_context* context, const Variant& result);

  TLiteScalarFunction ScalarFunction = nullptr;
  TLiteStepProcedure StepProcedure = nullptr;
  TLiteFinalFunction FinalFunction = nullptr;
  TLiteStepMethod StepMethod;
  TLiteFinalMethod FinalMethod;
  TLiteScalarMethod ScalarMethod;
};

// A descriptor class: makes a descriptor of a function manager.
using TLiteFunctionDescClass = std::unique_ptr<TLiteFunctionDesc> (*)(TSQLiteConnection& connection,
                                                                      std::string_view name, int32_t argCount,
                                                                      TLiteScalarMethod method);
template <class T>
std::unique_ptr<TLiteFunctionDesc> LiteFunctionDescClassOf(TSQLiteConnection& connection, std::string_view name,
                                                           int32_t argCount, TLiteScalarMethod method) {
  return std::make_unique<T>(connection, name, argCount, std::move(method));
}

// The user functions of one connection. A function is registered when added (when the
// connection is open) and by RegisterAll when the connection opens; a second function of the
// same name and argument count replaces the first.
class TSQLiteFunctionManager {
public:
  explicit TSQLiteFunctionManager(TSQLiteConnection& connection) : Connection(connection) {}
  // Unregisters every function (only while connected) and frees the descriptors.
  virtual ~TSQLiteFunctionManager();
  TSQLiteFunctionManager(const TSQLiteFunctionManager&) = delete;
  TSQLiteFunctionManager& operator=(const TSQLiteFunctionManager&) = delete;

  virtual TLiteFunctionDescClass GetFunctionDescClass() const { return &LiteFunctionDescClassOf<TLiteFunctionDesc>; }

  // A descriptor of GetFunctionDescClass for `method`, added.
  TLiteFunctionDesc* RegisterFunction(std::string_view name, int32_t argCount, TLiteScalarMethod method);
  // Registers and keeps `desc` in place of a descriptor of the same name (case-sensitive) and
  // argument count. While a statement of the database runs SQLite refuses the change: ESQLiteError
  // (SQLITE_BUSY), and the function in place stays.
  TCustomLiteFunctionDesc* AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> desc);
  void RegisterAll();
  // Unregisters and frees every descriptor; those SQLite keeps while a statement runs stay
  // registered and listed, and ESQLiteError (SQLITE_BUSY) names them.
  void UnRegisterAll();

  int32_t Count() const { return Functions.Count(); }
  TCustomLiteFunctionDesc* Items(int32_t index) const { return Functions.Items(index); }

  TSQLiteConnection& Connection;  // not owned
  TCRObjectList<TCustomLiteFunctionDesc> Functions;

private:
  // Replaced descriptors of another encoding that SQLite did not let go of, kept until the manager
  // goes.
  TCRObjectList<TCustomLiteFunctionDesc> retired_;
};

template <class T>
std::unique_ptr<TSQLiteFunctionManager> SQLiteFunctionManagerClassOf(TSQLiteConnection& connection) {
  return std::make_unique<T>(connection);
}

}  // namespace zbx
