// PKCS #12 description chain: the input read as a PFX, its authenticated safe, every plain safe
// contents and every bag value, each layer from the bytes the one above gives. Only
// seWrongDataFormat may leave a parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

// A format failure turns into false so the caller skips that layer; any other EScError aborts.
bool Parse(TScASN1Compiler& compiler, TScASN1Description d, std::span<const uint8_t> data) {
  try {
    return compiler.Parse(d, data);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) std::abort();
    return false;
  }
}

// Lexem access can also fail with a conversion error or a missing name, so these errors are
// tolerated as well as format errors.
template <class F>
void Guard(F&& step) {
  try {
    step();
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat && e.ErrorCode() != seCannotConvert && e.ErrorCode() != seLexemNotFound)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScASN1Compiler pfx;
  // Nothing below is tried unless the input parses as a PFX.
  if (!Parse(pfx, asn1_PFX_DESC, std::span<const uint8_t>(data, size))) return 0;
  Guard([&] {
    // The value is discarded; the call only exercises the integer conversion.
    pfx.GetLexem("Version")->GetAsInteger();
    TScASN1Compiler authSafe;
    if (!Parse(authSafe, asn1_AUTH_SAFE_DESC_EX, pfx.GetLexem("Content")->GetAsBytes())) return;
    TScLexemInfo* infos = authSafe.GetLexem("AuthSafes");
    for (int32_t i = 0; i < infos->GetCount(); ++i) {
      TScLexemInfo* info = infos->GetItem(i);
      info->GetLexemByName("ContentType")->GetAsOID();
      const std::vector<uint8_t> content = info->GetLexemByName("Content")->GetAsBytes();
      TScASN1Compiler encrypted;
      // The result is ignored. The same content is then parsed as plain safe contents, so each
      // content is tried under both descriptions.
      Parse(encrypted, asn1_ENCRYPTED_DATA_DESC, content);
      TScASN1Compiler contents;
      // Content that is not plain safe contents moves on to the next authenticated safe.
      if (!Parse(contents, asn1_SAFE_CONTENTS_DESC_EX, content)) continue;
      TScLexemInfo* bags = contents.GetLexem("SafeBags");
      for (int32_t b = 0; b < bags->GetCount(); ++b) {
        TScLexemInfo* bag = bags->GetItem(b);
        bag->GetLexemByName("BagID")->GetAsOID();
        TScASN1Compiler value;
        // Fields are read only when the bag value parses.
        if (Parse(value, asn1_SAFE_BAG_VALUE_DESC, bag->GetLexemByName("BagValue")->GetAsBytes())) {
          value.GetLexem("TypeID")->GetAsOID();
          value.GetLexem("Value")->GetAsBytes();
        }
      }
    }
  });
  return 0;
}
