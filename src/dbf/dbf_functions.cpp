// The code of dbf_functions.h: the ordered registry of function overloads and their evaluator. Used within the DBF
// engine.
#include "dbf/dbf_functions.h"

#include "dbf/dbf_variant.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/object_list.h"

namespace zbx {
namespace {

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

// Owned through this raw pointer: InitDBFFunctions creates it and FiniDBFFunctions deletes it.
TDBFFunctions* globalFunctions = nullptr;

}  // namespace

// items_ owns each overload through a unique_ptr, so the pointer kept in byName_ stays valid as
// items_ grows.
void TDBFFunctions::Register(std::string_view name, int32_t identifier, int32_t argumentCount,
                             std::span<const TDBFArgumentType> kinds, TDBFNullPolicy nullPolicy,
                             TDBFFunctionBody body) {
  ZBX_ASSERT(argumentCount >= 0 && static_cast<size_t>(argumentCount) == kinds.size(), "DBFFunctions");
  auto info = std::make_unique<TDBFFunctionInfo>();
  info->Name = name;
  info->Identifier = identifier;
  info->ArgumentCount = argumentCount;
  info->ArgumentTypes.assign(kinds.begin(), kinds.end());
  info->NullPolicy = nullPolicy;
  info->Body = body;
  const TDBFFunctionInfo* added = info.get();
  items_.push_back(std::move(info));
  const auto [entry, isNew] = byUpperName_.emplace(AsciiUpperCopy(name), byName_.size());
  if (!isNew) {
    byName_[entry->second].push_back(added);
    return;
  }
  byName_.push_back({added});
}

const TDBFFunctionInfo& TDBFFunctions::Items(int32_t index) const {
  // An index outside 0..Count()-1 raises a list index error.
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

const TDBFOverloads* TDBFFunctions::FindOverloads(std::string_view name) const {
  // Upper-casing the ASCII letters makes lookups ignore case, matching how Register keys names.
  const auto found = byUpperName_.find(AsciiUpperCopy(name));
  return found != byUpperName_.end() ? &byName_[found->second] : nullptr;
}

const TDBFFunctionInfo* TDBFFunctions::FindFunction(std::string_view name, std::span<const Variant> arguments) const {
  const TDBFOverloads* overloads = FindOverloads(name);
  return overloads ? FindFunction(*overloads, arguments) : nullptr;
}

const TDBFFunctionInfo* TDBFFunctions::FindFunction(const TDBFOverloads& overloads,
                                                    std::span<const Variant> arguments) {
  // The first overload in registration order that passes both tests wins, so registration order
  // decides between overloads that both fit.
  for (const TDBFFunctionInfo* overload : overloads)
    if (static_cast<size_t>(overload->ArgumentCount) == arguments.size() && ArgumentsFit(*overload, arguments))
      return overload;
  return nullptr;
}

bool TDBFFunctions::ArgumentsFit(const TDBFFunctionInfo& overload, std::span<const Variant> arguments) {
  // A wrong argument count fails here, before any kind is tested, so Execute also refuses calls
  // with the wrong count.
  if (arguments.size() != overload.ArgumentTypes.size()) return false;
  // Each test replaces the previous verdict, so the last argument decides.
  return arguments.empty() || ArgumentFits(overload.ArgumentTypes.back(), arguments.back());
}

void TDBFFunctions::Execute(TSQLiteConnection*, const TDBFFunctionInfo& f, std::span<const Variant> args,
                            Variant& result) {
  // The null policy is applied before the fit test, so a call that gives no result leaves `result`
  // untouched and never raises. Under npSeesNull, Null arguments still pass the fit test and reach
  // Body.
  if (f.NullPolicy == npAnyArgument) {
    for (const Variant& arg : args)
      if (VarIsNull(arg)) return;
  } else if (f.NullPolicy == npFirstArgument && !args.empty() && VarIsNull(args[0])) {
    return;
  }
  // A missing Body raises the same message as arguments that do not fit.
  if (!ArgumentsFit(f, args) || !f.Body) throw Exception("Invalid arguments for function " + f.Name);
  f.Body(f, args, result);
}

const TDBFFunctions& DBFFunctions() {
  // InitDBFFunctions must have run first.
  ZBX_ASSERT(globalFunctions != nullptr, "DBFFunctions");
  return *globalFunctions;
}

void InitDBFFunctions() {
  // A second call keeps the existing registry.
  if (globalFunctions) return;
  // The registry is built under a unique_ptr, so if RegisterLibraryFunctions throws, the partly
  // filled registry is freed and globalFunctions stays null.
  auto functions = std::make_unique<TDBFFunctions>();
  RegisterLibraryFunctions(*functions);
  globalFunctions = functions.release();
}

void FiniDBFFunctions() {
  // Deleting null does nothing, so calling this twice is harmless. References from DBFFunctions
  // are invalid afterwards.
  delete globalFunctions;
  globalFunctions = nullptr;
}

}  // namespace zbx
