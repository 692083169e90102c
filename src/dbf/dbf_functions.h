// The ordered registry of function overloads and their evaluator. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/variant.h"

namespace zbx {

class TSQLiteConnection;

// What an argument must be to fit an overload; a Null or Empty argument fits every kind.
enum TDBFArgumentType : uint8_t {
  atString = 0,   // text
  atOrdinal = 1,  // an integer kind or Boolean
  atNumeric = 2,  // an integer kind, Boolean or a float kind
  atBoolean = 3,  // nothing but Null
  atDate = 4,     // a date, or a value CanConvertToDate accepts
  atAny = 5,      // text, an integer kind, Boolean, a float kind or a date
};

// When a call gives no result because of Null or Empty arguments.
enum TDBFNullPolicy : uint8_t {
  npFirstArgument = 0,  // the first argument is Null
  npAnyArgument = 1,    // any argument is Null
  npSeesNull = 2,       // never: the function handles Null itself
};

// Function identifiers; the key expression parser uses them as its word codes.
enum TDBFFunctionId : int32_t {
  fnNOT = 131,
  fnABS = 1000, fnALLTRIM, fnCHR, fnINT, fnFLOOR, fnLEFT, fnLOWER, fnLTRIM, fnRIGHT, fnROUND,
  fnSTR = 1010, fnSUBSTR, fnTRIM, fnUPPER, fnVAL, fnAT, fnLEN, fnIIF, fnMIN, fnMAX,
  fnMOD = 1020, fnRECNO, fnREPLICATE, fnSPACE, fnCEIL, fnSQRT, fnLOG, fnLOG10, fnASC, fnPROPER,
  fnISUPPER = 1030, fnISLOWER, fnISDIGIT, fnISALPHA, fnPADL, fnPADR, fnPADC, fnDTOC, fnCTOD, fnDTOS,
  fnTTOC = 1040, fnTTOD, fnEMPTY, fnSTRTRAN, fnCHRTRAN, fnDELETED, fnSTRIPF, fnTRANSFORM, fnFSIZE, fnYEAR,
  fnMONTH = 1050, fnDAY, fnPOS,
  fnBITTEST = 1055,
};

struct TDBFFunctionInfo;

// The code of one function: computes `result` from arguments that fit the overload, or leaves
// it untouched when the call gives no result.
using TDBFFunctionBody = void (*)(const TDBFFunctionInfo& overload, std::span<const Variant> arguments,
                                  Variant& result);

// One overload of a function.
struct TDBFFunctionInfo {
  std::string Name;
  int32_t Identifier = 0;
  int32_t ArgumentCount = 0;
  std::vector<TDBFArgumentType> ArgumentTypes;
  TDBFNullPolicy NullPolicy = npFirstArgument;
  TDBFFunctionBody Body = nullptr;  // null: every call raises "Invalid arguments"
};

// The overloads of one name, in registration order.
using TDBFOverloads = std::vector<const TDBFFunctionInfo*>;

// The ordered registry of function overloads and their evaluator.
class TDBFFunctions {
public:
  TDBFFunctions() = default;
  TDBFFunctions(const TDBFFunctions&) = delete;
  TDBFFunctions& operator=(const TDBFFunctions&) = delete;

  // Appends an overload; the number of kinds must equal the argument count.
  void Register(std::string_view name, int32_t identifier, int32_t argumentCount,
                std::span<const TDBFArgumentType> kinds, TDBFNullPolicy nullPolicy,
                TDBFFunctionBody body = nullptr);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TDBFFunctionInfo& Items(int32_t index) const;

  // The overloads registered under `name` (ASCII letters in any case); null when none.
  const TDBFOverloads* FindOverloads(std::string_view name) const;
  // The first overload of `name` whose argument count matches and whose kinds fit.
  const TDBFFunctionInfo* FindFunction(std::string_view name, std::span<const Variant> arguments) const;
  // The same among the overloads of one name.
  static const TDBFFunctionInfo* FindFunction(const TDBFOverloads& overloads, std::span<const Variant> arguments);
  // Whether the arguments fit: only the last argument's kind decides (true without arguments).
  static bool ArgumentsFit(const TDBFFunctionInfo& overload, std::span<const Variant> arguments);

  // Evaluates one call through the overload's body. `connection` is the SQL connection of a call from SQL, null from the
  // key expression calculator. A call that gives no result leaves `result` untouched.
  // Raises "Invalid arguments for function %s" for arguments that do not fit.
  static void Execute(TSQLiteConnection* connection, const TDBFFunctionInfo& overload,
                      std::span<const Variant> arguments, Variant& result);

private:
  std::vector<std::unique_ptr<TDBFFunctionInfo>> items_;
  std::vector<TDBFOverloads> byName_;  // one entry per name, in order of first registration
  // The entry of byName_ of each name, in upper case (each connect looks its names up).
  std::unordered_map<std::string, size_t> byUpperName_;
};

// The process-wide registry, built at start-up and read-only afterwards.
const TDBFFunctions& DBFFunctions();
// Fills `functions` with the library's 74 overloads in registration order (dbf_function_bodies.cpp).
void RegisterLibraryFunctions(TDBFFunctions& functions);

void InitDBFFunctions();
void FiniDBFFunctions();

// Texts a function produces are limited to this many bytes.
constexpr size_t kMaxFunctionTextLength = 16 * 1024 * 1024;

}  // namespace zbx
