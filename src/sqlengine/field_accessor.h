// Reads the key of a local-index entry, given the index's key kind and the item's key
// (TVirtualLocalIndex::GetItemKey). Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zbx {

// Reads the key of a local-index entry, given the index's key kind and the item's key
// (TVirtualLocalIndex::GetItemKey). A data source hands out one such class object through
// TVirtualData::GetFieldAccessorClass. The base answers 0, 0.0 and empty texts.
class TFieldAccessor {
public:
  virtual ~TFieldAccessor() = default;
  virtual int64_t AsInt64(int32_t keyKind, const void* itemKey) const { return 0; }
  virtual double AsDouble(int32_t keyKind, const void* itemKey) const { return 0; }
  // A view of the key's UTF-8 text: of the item's own storage, or of `buffer` when the text
  // had to be made; valid while the item and the buffer are.
  virtual std::string_view AsString(int32_t keyKind, const void* itemKey, std::string& buffer) const { return {}; }
  virtual std::u16string_view AsWideString(int32_t keyKind, const void* itemKey, std::u16string& buffer) const {
    return {};
  }

  // The base class object.
  static const TFieldAccessor& Base() {
    static const TFieldAccessor base;
    return base;
  }
};

}  // namespace zbx
