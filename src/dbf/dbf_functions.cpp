#include "dbf/dbf_functions.h"

#include "dbf/dbf_variant.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/object_list.h"

namespace zbx {
namespace {

// One overload: name, identifier, argument kinds (S atString, O atOrdinal, N atNumeric,
// B atBoolean, D atDate, A atAny) and Null policy.
struct OverloadRow {
  const char* name;
  TDBFFunctionId id;
  const char* kinds;
  TDBFNullPolicy policy;
};

constexpr TDBFNullPolicy P0 = npFirstArgument, P1 = npAnyArgument, P2 = npSeesNull;

constexpr OverloadRow kOverloads[] = {
    {"VAL", fnVAL, "A", P0},
    {"ABS", fnABS, "N", P0},
    {"FLOOR", fnFLOOR, "N", P0},
    {"CEIL", fnCEIL, "N", P0},
    {"ROUND", fnROUND, "N", P0},
    {"ROUND", fnROUND, "NO", P0},
    {"INT", fnINT, "N", P0},
    {"SQRT", fnSQRT, "N", P0},
    {"LOG", fnLOG, "N", P0},
    {"LOG10", fnLOG10, "N", P0},
    {"STR", fnSTR, "N", P0},
    {"STR", fnSTR, "NO", P1},
    {"STR", fnSTR, "NOO", P1},
    {"STR", fnSTR, "NOOS", P1},
    {"CHR", fnCHR, "O", P0},
    {"ASC", fnASC, "S", P0},
    {"LTRIM", fnLTRIM, "S", P0},
    {"TRIM", fnTRIM, "S", P0},
    {"ALLTRIM", fnALLTRIM, "S", P0},
    {"LEN", fnLEN, "S", P0},
    {"LOWER", fnLOWER, "S", P0},
    {"UPPER", fnUPPER, "S", P0},
    {"PROPER", fnPROPER, "S", P0},
    {"ISUPPER", fnISUPPER, "S", P0},
    {"ISLOWER", fnISLOWER, "S", P0},
    {"ISDIGIT", fnISDIGIT, "S", P0},
    {"ISALPHA", fnISALPHA, "S", P0},
    {"LEFT", fnLEFT, "SO", P1},
    {"RIGHT", fnRIGHT, "SO", P1},
    {"SUBSTR", fnSUBSTR, "SO", P1},
    {"SUBSTR", fnSUBSTR, "SOO", P1},
    {"PADL", fnPADL, "SO", P1},
    {"PADL", fnPADL, "SOS", P1},
    {"PADR", fnPADR, "SO", P1},
    {"PADR", fnPADR, "SOS", P1},
    {"PADC", fnPADC, "SO", P1},
    {"PADC", fnPADC, "SOS", P1},
    {"AT", fnAT, "SSO", P1},
    {"IIF", fnIIF, "BAA", P0},
    {"MIN", fnMIN, "NN", P1},
    {"MAX", fnMAX, "NN", P1},
    {"MOD", fnMOD, "OO", P1},
    {"RECNO", fnRECNO, "", P1},
    {"REPLICATE", fnREPLICATE, "SO", P1},
    {"SPACE", fnSPACE, "O", P0},
    {"DTOC", fnDTOC, "D", P2},
    {"DTOC", fnDTOC, "DO", P2},
    {"CTOD", fnCTOD, "S", P2},
    {"DTOS", fnDTOS, "D", P2},
    {"DTOS", fnDTOS, "S", P2},
    {"TTOC", fnTTOC, "N", P0},
    {"TTOC", fnTTOC, "D", P0},
    {"TTOC", fnTTOC, "NO", P1},
    {"TTOC", fnTTOC, "SO", P1},
    {"TTOC", fnTTOC, "DO", P1},
    {"TTOD", fnTTOD, "N", P0},
    {"EMPTY", fnEMPTY, "A", P2},
    {"STRTRAN", fnSTRTRAN, "SS", P1},
    {"STRTRAN", fnSTRTRAN, "SSS", P1},
    {"STRTRAN", fnSTRTRAN, "SSSO", P1},
    {"STRTRAN", fnSTRTRAN, "SSSOO", P1},
    {"CHRTRAN", fnCHRTRAN, "SSS", P1},
    {"DELETED", fnDELETED, "", P1},
    {"STRIPF", fnSTRIPF, "", P1},
    {"TRANSFORM", fnTRANSFORM, "S", P0},
    {"TRANSFORM", fnTRANSFORM, "SS", P1},
    {"FSIZE", fnFSIZE, "S", P0},
    {"YEAR", fnYEAR, "D", P2},
    {"MONTH", fnMONTH, "D", P2},
    {"DAY", fnDAY, "D", P2},
    {"NOT", fnNOT, "A", P2},
    {"POS", fnPOS, "SS", P1},
    {"POS", fnPOS, "SSO", P1},
    {"BITTEST", fnBITTEST, "NN", P1},
};

TDBFArgumentType KindOfLetter(char letter) {
  switch (letter) {
    case 'S': return atString;
    case 'O': return atOrdinal;
    case 'N': return atNumeric;
    case 'B': return atBoolean;
    case 'D': return atDate;
    default: return atAny;
  }
}

bool ArgumentFits(TDBFArgumentType kind, const Variant& v) {
  if (VarIsNull(v)) return true;
  bool ordinal = VarIsIntegerKind(v) || v.Type() == varBoolean;
  switch (kind) {
    case atString: return VarIsText(v);
    case atOrdinal: return ordinal;
    case atNumeric: return ordinal || VarIsFloatKind(v);
    case atBoolean: return false;
    case atDate: return VarIsDate(v) || CanConvertToDate(v);
    case atAny: return ordinal || VarIsFloatKind(v) || VarIsText(v) || VarIsDate(v);
  }
  return false;
}

TDBFFunctions* globalFunctions = nullptr;

}  // namespace

void TDBFFunctions::Register(std::string_view name, int32_t identifier, int32_t argumentCount,
                             std::span<const TDBFArgumentType> kinds, TDBFNullPolicy nullPolicy) {
  ZBX_ASSERT(argumentCount >= 0 && static_cast<size_t>(argumentCount) == kinds.size(), "DBFFunctions");
  auto info = std::make_unique<TDBFFunctionInfo>();
  info->Name = name;
  info->Identifier = identifier;
  info->ArgumentCount = argumentCount;
  info->ArgumentTypes.assign(kinds.begin(), kinds.end());
  info->NullPolicy = nullPolicy;
  const TDBFFunctionInfo* added = info.get();
  items_.push_back(std::move(info));
  for (TDBFOverloads& overloads : byName_) {
    if (EqualsNoCase(overloads.front()->Name, name)) {
      overloads.push_back(added);
      return;
    }
  }
  byName_.push_back({added});
}

const TDBFFunctionInfo& TDBFFunctions::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

const TDBFOverloads* TDBFFunctions::FindOverloads(std::string_view name) const {
  for (const TDBFOverloads& overloads : byName_)
    if (EqualsNoCase(overloads.front()->Name, name)) return &overloads;
  return nullptr;
}

const TDBFFunctionInfo* TDBFFunctions::FindFunction(std::string_view name, std::span<const Variant> arguments) const {
  const TDBFOverloads* overloads = FindOverloads(name);
  return overloads ? FindFunction(*overloads, arguments) : nullptr;
}

const TDBFFunctionInfo* TDBFFunctions::FindFunction(const TDBFOverloads& overloads,
                                                    std::span<const Variant> arguments) {
  for (const TDBFFunctionInfo* overload : overloads)
    if (static_cast<size_t>(overload->ArgumentCount) == arguments.size() && ArgumentsFit(*overload, arguments))
      return overload;
  return nullptr;
}

bool TDBFFunctions::ArgumentsFit(const TDBFFunctionInfo& overload, std::span<const Variant> arguments) {
  if (arguments.size() != overload.ArgumentTypes.size()) return false;
  // Each test replaces the previous verdict, so the last argument decides.
  return arguments.empty() || ArgumentFits(overload.ArgumentTypes.back(), arguments.back());
}

void RegisterLibraryFunctions(TDBFFunctions& functions) {
  for (const OverloadRow& row : kOverloads) {
    std::vector<TDBFArgumentType> kinds;
    for (const char* k = row.kinds; *k; ++k) kinds.push_back(KindOfLetter(*k));
    functions.Register(row.name, row.id, static_cast<int32_t>(kinds.size()), kinds, row.policy);
  }
}

const TDBFFunctions& DBFFunctions() {
  ZBX_ASSERT(globalFunctions != nullptr, "DBFFunctions");
  return *globalFunctions;
}

void InitDBFFunctions() {
  if (globalFunctions) return;
  auto functions = std::make_unique<TDBFFunctions>();
  RegisterLibraryFunctions(*functions);
  globalFunctions = functions.release();
}

void FiniDBFFunctions() {
  delete globalFunctions;
  globalFunctions = nullptr;
}

}  // namespace zbx
