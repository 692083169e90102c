// Storage item text routines: the PEM block finder over arbitrary text and label, and the line
// writer over arbitrary data and widths. Only seUnexpectedEndStorageContent or
// seInvalidInputArgs may come out; a found block lies inside the text, and the written lines
// hold exactly the data's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "secure/base/sc_error.h"
#include "secure/keys/storage_item.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

namespace {

class TFuzzItem : public TScStorageItem {
public:
  static const zbx::TClassInfo ClassInfo;
  using TScStorageItem::TScStorageItem;
  const TScStorageItemClass& GetClass() const override { return TScStorageItemClassOf<TFuzzItem>::Instance(); }
};
const zbx::TClassInfo TFuzzItem::ClassInfo{"TFuzzItem", &TScStorageItem::ClassInfo};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t labelLength = std::min<size_t>(data[0] % 16, size - 2);
  const int32_t width = static_cast<int8_t>(data[1]);
  const std::string label(reinterpret_cast<const char*>(data + 2), labelLength);
  const std::string text(reinterpret_cast<const char*>(data + 2 + labelLength), size - 2 - labelLength);
  try {
    std::string body;
    int64_t endIndex = -1;
    TScStorageItem::FindPemBlock(text, label, body, endIndex);
    if (endIndex < 0 || endIndex > static_cast<int64_t>(text.size()) + 1) std::abort();
    if (endIndex == 0 ? !body.empty() : text.find(body) == std::string::npos) std::abort();
  } catch (const EScError& e) {
    if (e.ErrorCode() != seUnexpectedEndStorageContent) std::abort();
  }
  TFuzzItem item(nullptr);
  const bool continuation = (data[1] & 1) != 0;
  try {
    std::ostringstream out;
    item.WriteLines(out, std::span<const uint8_t>(data + 2, size - 2), width, continuation);
    size_t dataBytes = 0;
    for (char c : out.str())
      if (c != '\n' && c != '\\') ++dataBytes;
    size_t expected = 0;
    for (size_t i = 2; i < size; ++i)
      if (data[i] != '\n' && data[i] != '\\') ++expected;
    if (dataBytes != expected) std::abort();
  } catch (const EScError& e) {
    if (e.ErrorCode() != seInvalidInputArgs) std::abort();
  }
  return 0;
}
