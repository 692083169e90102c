// The code of lite_function.h: a user SQL function as SQLite knows it: name, argument count and text encoding. Used
// by the SQL engine and the DBF engine.
#include "sqlengine/lite_function.h"

#include <array>
#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

// The bridges find their descriptor through sqlite3_user_data of the library that calls them.
// Each distinct sqlite3_user_data entry point (one per SQLite library in use) gets a slot and a
// bridge set of its own, so a call costs no lookup.
using UserDataReader = void* (*)(sqlite3_context*);
constexpr int kReaderSlots = 4;
std::array<std::atomic<UserDataReader>, kReaderSlots> readers{};
std::mutex readersLock;

// Calls the reader stored in slot N with the context. BridgesFor stores the reader before it hands
// out bridge set N, so any bridge SQLite calls finds it set. A null context gives a null
// descriptor, and the bridge then returns without setting a result.
template <int N>
TCustomLiteFunctionDesc* DescOf(sqlite3_context* context) {
  if (context == nullptr) return nullptr;
  return static_cast<TCustomLiteFunctionDesc*>(readers[N].load(std::memory_order_acquire)(context));
}

// Reports the exception being handled as the failure of the call; nothing escapes.
void ReportFailure(TCustomLiteFunctionDesc& desc, sqlite3_context* context) noexcept {
  TSQLite3API& api = *desc.Connection.API;
  // The outer try swallows anything thrown while the failure is reported, so the noexcept function
  // never terminates the process from within SQLite's call.
  try {
    try {
      // Rethrows the exception being handled, so this must only be called from inside a catch
      // handler, as each bridge does; it then sorts the exception by type.
      throw;
    } catch (const std::bad_alloc&) {
      // Out-of-memory becomes SQLite's own no-memory error, which carries no message text to
      // allocate.
      api.sqlite3_result_error_nomem(context);
    } catch (const std::exception& e) {
      // A length of -1 lets SQLite read the message up to its terminating NUL.
      api.sqlite3_result_error(context, e.what(), -1);
    } catch (...) {
      api.sqlite3_result_error(context, "Unknown exception", -1);
    }
  } catch (...) {
  }
}

// The scalar entry for library slot N. The callback scope is held across the handler and the
// failure report, and it ends when the bridge returns.
template <int N>
void ScalarBridge(sqlite3_context* context, int argCount, sqlite3_value** argValues) {
  TCustomLiteFunctionDesc* desc = DescOf<N>(context);
  if (desc == nullptr) return;
  const TSQLiteConnection::TCallbackScope scope(desc->Connection);
  try {
    desc->DoFunc(context, argCount, argValues);
  } catch (...) {
    ReportFailure(*desc, context);
  }
}

// The per-row entry of an aggregate for slot N. It sets no result unless the step fails, and then
// the failure fails the statement.
template <int N>
void StepBridge(sqlite3_context* context, int argCount, sqlite3_value** argValues) {
  TCustomLiteFunctionDesc* desc = DescOf<N>(context);
  if (desc == nullptr) return;
  const TSQLiteConnection::TCallbackScope scope(desc->Connection);
  try {
    desc->DoStep(context, argCount, argValues);
  } catch (...) {
    ReportFailure(*desc, context);
  }
}

// The end-of-aggregate entry for slot N, which sets the aggregate's result through DoFinal.
template <int N>
void FinalBridge(sqlite3_context* context) {
  TCustomLiteFunctionDesc* desc = DescOf<N>(context);
  if (desc == nullptr) return;
  const TSQLiteConnection::TCallbackScope scope(desc->Connection);
  try {
    desc->DoFinal(context);
  } catch (...) {
    ReportFailure(*desc, context);
  }
}

struct BridgeSet {
  void (*scalar)(sqlite3_context*, int, sqlite3_value**);
  void (*step)(sqlite3_context*, int, sqlite3_value**);
  void (*final)(sqlite3_context*);
};

// Expands one bridge set per slot index at compile time. With kReaderSlots at 4, N runs 0, 1, 2,
// 3, and set i reads its descriptor through readers[i].
template <int... N>
constexpr std::array<BridgeSet, sizeof...(N)> MakeBridgeSets(std::integer_sequence<int, N...>) {
  return {BridgeSet{&ScalarBridge<N>, &StepBridge<N>, &FinalBridge<N>}...};
}
constexpr auto kBridgeSets = MakeBridgeSets(std::make_integer_sequence<int, kReaderSlots>());

// The bridge set of the library whose sqlite3_user_data is `reader`.
const BridgeSet& BridgesFor(UserDataReader reader) {
  // This fast path takes no lock, because a slot, once filled, is never cleared or changed.
  for (int i = 0; i < kReaderSlots; ++i)
    if (readers[i].load(std::memory_order_acquire) == reader) return kBridgeSets[i];
  // The lock keeps two threads that bring new libraries from claiming the same empty slot. The
  // scan is repeated under it because another thread may have stored this reader in the meantime.
  std::lock_guard<std::mutex> guard(readersLock);
  for (int i = 0; i < kReaderSlots; ++i) {
    UserDataReader held = readers[i].load(std::memory_order_acquire);
    if (held == reader) return kBridgeSets[i];
    if (held == nullptr) {
      // The release store pairs with the acquire loads in DescOf and the fast path, so a bridge
      // never sees an empty slot.
      readers[i].store(reader, std::memory_order_release);
      return kBridgeSets[i];
    }
  }
  // Reached by a fifth distinct reader once all four slots are taken; Register then raises before
  // anything is registered.
  throw Exception("Too many SQLite libraries with user functions");
}

// The variants of one call: on the stack for up to eight arguments.
class ArgBuffer {
public:
  // Up to 8 arguments take a span over local_, and more go to the heap: 3 arguments use
  // local_[0..2], and 12 resize heap_ to 12. A negative count gives an empty span. args_ points
  // into this object, so a buffer must not be copied or moved.
  explicit ArgBuffer(int32_t count) {
    if (count <= static_cast<int32_t>(local_.size())) {
      args_ = std::span<Variant>(local_.data(), static_cast<size_t>(count < 0 ? 0 : count));
    } else {
      heap_.resize(static_cast<size_t>(count));
      args_ = heap_;
    }
  }
  std::span<Variant> Args() { return args_; }

private:
  std::array<Variant, 8> local_;
  std::vector<Variant> heap_;
  std::span<Variant> args_;
};

}  // namespace

// ---- TCustomLiteFunctionDesc ---------------------------------------------------------------

TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(TSQLiteConnection& connection, std::string_view name,
                                                 int32_t argCount)
    : Connection(connection),
      FunctionName(name),
      ArgCount(argCount),
      TextEncoding(connection.GetSQLiteTextEncoding()) {}

void TCustomLiteFunctionDesc::Register() {
  sqlite3* handle = Connection.GetDatabaseHandle();
  // Without a database handle nothing is registered yet; RegisterAll hands the function over when
  // the connection opens.
  if (handle == nullptr) return;
  TSQLite3API& api = *Connection.API;
  const BridgeSet& bridges = BridgesFor(api.sqlite3_user_data);
  const std::string name = Connection.EncodeText(FunctionName);
  // SQLite takes either xFunc alone or xStep together with xFinal, so IsScalar chooses which
  // bridges are passed and nulls the others.
  const bool scalar = IsScalar();
  // SQLite refuses to replace a function while a statement of the database runs (SQLITE_BUSY).
  Connection.Check(api.sqlite3_create_function(handle, name.c_str(), ArgCount, TextEncoding, this,
                                               scalar ? bridges.scalar : nullptr, scalar ? nullptr : bridges.step,
                                               scalar ? nullptr : bridges.final));
}

// Null callbacks and null user data delete SQLite's entry for this exact name, argument count and
// encoding. Not connected counts as success, since nothing is registered then.
bool TCustomLiteFunctionDesc::Unregister() {
  if (!Connection.GetConnected()) return true;
  const std::string name = Connection.EncodeText(FunctionName);
  return Connection.API->sqlite3_create_function(Connection.GetDatabaseHandle(), name.c_str(), ArgCount,
                                                 TextEncoding, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- TLiteFunctionDesc ---------------------------------------------------------------------

TLiteFunctionDesc::TLiteFunctionDesc(TSQLiteConnection& connection, std::string_view name, int32_t argCount,
                                     TLiteScalarMethod method)
    : TCustomLiteFunctionDesc(connection, name, argCount), ScalarMethod(std::move(method)) {}

void TLiteFunctionDesc::GetArguments(std::span<Variant> args, int32_t argCount, sqlite3_value** argValues) {
  TSQLite3API& api = *Connection.API;
  // argValues must hold argCount values and args at least argCount variants; ArgBuffer sizes them
  // alike.
  for (int32_t i = 0; i < argCount; ++i) {
    sqlite3_value* value = argValues[i];
    Variant& arg = args[static_cast<size_t>(i)];
    switch (api.sqlite3_value_type(value)) {
      case SQLITE_INTEGER: arg = Variant::FromInt64(api.sqlite3_value_int64(value)); break;
      case SQLITE_FLOAT: arg = Variant::FromDouble(api.sqlite3_value_double(value)); break;
      case SQLITE_TEXT:
        // With UseUnicode the text becomes a UTF-16 string. Otherwise, when AnsiTexts is off,
        // SQLite's UTF-16 form is converted to an 8-bit string. Only with AnsiTexts on are
        // SQLite's 8-bit bytes taken as they are.
        if (Connection.UseUnicode || !Connection.AnsiTexts) {
          const auto* text = static_cast<const char16_t*>(api.sqlite3_value_text16(value));
          // The text is fetched before its byte count, so the count is of the UTF-16 form; halving
          // it gives char16_t units.
          const std::u16string_view wide(text, static_cast<size_t>(api.sqlite3_value_bytes16(value)) / 2);
          arg = Connection.UseUnicode ? Variant::FromUnicodeString(wide) : Variant::TakeAnsiString(ConvertToAnsiString(wide));
        } else {
          const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
          arg = Variant::FromAnsiString(std::string_view(text, static_cast<size_t>(api.sqlite3_value_bytes(value))));
        }
        break;
      case SQLITE_BLOB: {
        const auto* data = static_cast<const uint8_t*>(api.sqlite3_value_blob(value));
        arg = Variant::FromBytes(data, static_cast<size_t>(api.sqlite3_value_bytes(value)));
        break;
      }
      case SQLITE_NULL: arg = Variant::Null(); break;
      default: throw Exception("Unknown data type");
    }
  }
}

void TLiteFunctionDesc::SetResult(sqlite3_context* context, const Variant& result) {
  TSQLite3API& api = *Connection.API;
  // A by-reference variant is resolved first, so its referenced value decides the type below.
  const Variant value = result.IsByRef() ? result.Resolved() : result;
  if (value.IsNull()) {
    api.sqlite3_result_null(context);
    return;
  }
  const DataType dataType = TSQLiteTypes::GetVarDataType(value.Type());
  bool isDate;
  // GetSQLiteType maps the engine data type to a SQLite storage class and sets isDate for date and
  // time types, which leave as text.
  switch (TSQLiteTypes::GetSQLiteType(dataType, isDate)) {
    case kLiteInteger:
      // Booleans are 1 and 0, as SQLite's own.
      api.sqlite3_result_int64(context, dataType == dtBool ? int64_t{VarToBoolean(value)} : VarToInt64(value));
      break;
    case kLiteFloat: api.sqlite3_result_double(context, VarToDouble(value)); break;
    case kLiteText: {
      TSQLiteTypes& types = Connection.GetTypes();
      // Dates are written with 3 fraction digits, so a time of 10:00:00.5 leaves as
      // "10:00:00.500".
      const std::string text = isDate ? types.DateTimeToText(dataType, 3, value) : types.ValueToText(value);
      // The length goes to SQLite as an int, so a longer text fails the call with SQLite's too-big
      // error instead of being truncated.
      if (text.size() > INT_MAX) {
        api.sqlite3_result_error_toobig(context);
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because `text` is destroyed when this case
        // ends.
        api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      break;
    }
    case kLiteBlob: {
      const std::vector<uint8_t> bytes = Connection.GetTypes().ValueToBytes(value);
      if (bytes.empty()) {
        // A zero-length zeroblob gives an empty blob and passes no pointer of an empty vector.
        api.sqlite3_result_zeroblob(context, 0);
      } else if (bytes.size() > INT_MAX) {
        api.sqlite3_result_error_toobig(context);
      } else {
        api.sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      }
      break;
    }
    case kLiteNull: api.sqlite3_result_null(context); break;
    default: throw Exception("Unknown data type");
  }
}

void TLiteFunctionDesc::DoFunc(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) {
  ArgBuffer buffer(argCount);
  GetArguments(buffer.Args(), argCount, argValues);
  Variant result;
  // A ScalarMethod takes precedence over ScalarFunction; with neither set the default-constructed
  // result is handed to SetResult.
  if (ScalarMethod) {
    ScalarMethod(buffer.Args(), result);
  } else if (ScalarFunction != nullptr) {
    result = ScalarFunction(buffer.Args());
  }
  SetResult(context, result);
}

void TLiteFunctionDesc::DoStep(sqlite3_context* context, int32_t argCount, sqlite3_value** argValues) {
  ArgBuffer buffer(argCount);
  GetArguments(buffer.Args(), argCount, argValues);
  // Each row only feeds the handlers; the aggregate's running state lives in them, not in SQLite's
  // context.
  if (StepMethod) {
    StepMethod(buffer.Args());
  } else if (StepProcedure != nullptr) {
    StepProcedure(buffer.Args());
  }
}

void TLiteFunctionDesc::DoFinal(sqlite3_context* context) {
  Variant result;
  if (FinalMethod) {
    FinalMethod(result);
  } else if (FinalFunction != nullptr) {
    result = FinalFunction();
  }
  SetResult(context, result);
}

// ---- TSQLiteFunctionManager ----------------------------------------------------------------

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  // UnRegisterAll raises SQLITE_BUSY while a statement runs, and the destructor swallows it.
  // Descriptors that SQLite still holds then go with the list.
  try {
    UnRegisterAll();
  } catch (...) {
  }
}

TLiteFunctionDesc* TSQLiteFunctionManager::RegisterFunction(std::string_view name, int32_t argCount,
                                                            TLiteScalarMethod method) {
  // The factory lets a derived manager supply its own descriptor type for the same arguments.
  std::unique_ptr<TLiteFunctionDesc> desc = GetFunctionDescClass()(Connection, name, argCount, std::move(method));
  TLiteFunctionDesc* raw = desc.get();
  // If registration raises, the unique_ptr frees the new descriptor and nothing is listed; the
  // returned pointer stays valid only while the descriptor is listed.
  AddFunction(std::move(desc));
  return raw;
}

TCustomLiteFunctionDesc* TSQLiteFunctionManager::AddFunction(std::unique_ptr<TCustomLiteFunctionDesc> desc) {
  // The new function replaces SQLite's entry of its name, argument count and encoding; a refusal
  // raises and leaves the listed function in place.
  desc->Register();
  for (int32_t i = 0; i < Functions.Count(); ++i) {
    TCustomLiteFunctionDesc* listed = Functions.Items(i);
    if (listed->FunctionName == desc->FunctionName && listed->ArgCount == desc->ArgCount) {
      // Replaced, no statement running; one of another encoding is a function of its own to SQLite.
      if (listed->TextEncoding == desc->TextEncoding || listed->Unregister())
        Functions.Delete(i);
      else
        retired_.Add(Functions.ExtractAt(i));
      break;
    }
  }
  Connection.Session.NoteChange();
  TCustomLiteFunctionDesc* raw = desc.get();
  Functions.Add(std::move(desc));
  return raw;
}

void TSQLiteFunctionManager::RegisterAll() {
  for (const auto& desc : Functions) desc->Register();
}

void TSQLiteFunctionManager::UnRegisterAll() {
  std::string kept;
  // Walking backward keeps the indices not yet visited valid after Delete.
  for (int32_t i = Functions.Count() - 1; i >= 0; --i) {
    TCustomLiteFunctionDesc* desc = Functions.Items(i);
    if (desc->Unregister()) {
      Functions.Delete(i);
      Connection.Session.NoteChange();
    } else {
      // Collects the functions SQLite refused to drop, for example "f/2, g/1", to name them in the
      // error.
      kept += (kept.empty() ? "" : ", ") + desc->FunctionName + "/" + std::to_string(desc->ArgCount);
    }
  }
  // SQLite keeps a function while a statement of the database runs: it stays registered and listed.
  if (!kept.empty())
    throw ESQLiteError(SQLITE_BUSY, "unable to delete/modify user-function due to active statements: " + kept);
}

}  // namespace zbx
