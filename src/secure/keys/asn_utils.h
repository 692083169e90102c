#pragma once
// TScASNUtils: fills an algorithm identifier, a distinguished name or an extension list from a
// node of a parsed certificate or revocation list.
#include "secure/keys/algorithm_identifier.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"

namespace zbx::secure {

class TScASNUtils {
public:
  TScASNUtils() = delete;

  static void ParseAlgorithmIdentifier(TScASN1AlgorithmIdentifier& target, TScLexemInfo& node) {
    target.DecodeFromLexem(node);
  }
  static void ParseDistinguishedName(TScDistinguishedName& target, TScLexemInfo& node) {
    target.DecodeFromLexem(&node);
  }
  static void ParseExtensions(TScExtensions& target, TScLexemInfo& node) { target.DecodeFromLexem(node); }
};

}  // namespace zbx::secure
