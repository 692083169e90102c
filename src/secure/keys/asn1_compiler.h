#pragma once
// TScASN1Compiler: the one object through which the package reads and writes DER. A caller
// names a built-in description; the compiler takes a private copy of its compiled tree and either
// matches data against it (Parse) or lets the caller set values and encodes them (Prepare,
// setters, Build). Values are reached by name through GetLexem.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "secure/keys/asn1_descriptions.h"
#include "secure/keys/lexem_info.h"

namespace zbx::secure {

// How data is read: by the description's own rule, or strictly / leniently whatever it says.
enum class TScDERMode : uint8_t { ByDescription, Strict, Lenient };

class TScASN1Compiler {
public:
  TScASN1Compiler() = default;
  TScASN1Compiler(const TScASN1Compiler&) = delete;
  TScASN1Compiler& operator=(const TScASN1Compiler&) = delete;

  // A tree for setters and Build: nodes start null except NULL nodes and fixed identifiers.
  void Prepare(TScASN1Description description);
  // True when the data matches the description. Malformed DER raises seWrongDataFormat; bytes
  // after the outermost element are allowed in every mode.
  bool Parse(TScASN1Description description, std::span<const uint8_t> data,
             TScDERMode mode = TScDERMode::ByDescription);
  bool ParseBuffer(TScASN1Description description, std::span<const uint8_t> buffer, int64_t offset, int64_t count,
                   TScDERMode mode = TScDERMode::ByDescription);

  // None before the first compile; otherwise the named node (seLexemNotFound when none).
  TScLexemInfo* GetLexem(std::string_view name);
  // The first top-level item.
  TScLexemInfo* GetRootLexem();
  TScRootLexemInfo* Root() { return root_.get(); }
  std::vector<uint8_t> Build();

private:
  void Compile(TScASN1Description description);

  std::unique_ptr<TScRootLexemInfo> root_;
};

// The compiled tree of a description, compiled on first use and kept until FiniASN1DescriptionCache.
const TScRootLexemInfo& CachedDescriptionTree(TScASN1Description description);

// Start-up steps of the description cache (its lock and its slots).
void InitASN1DescriptionCache();
void FiniASN1DescriptionCache();

}  // namespace zbx::secure
