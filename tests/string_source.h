#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/data_type.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "typemap/convert_info.h"

// A text laid out as a converter source of one of the four string kinds, and the info that
// reads it: dtString and dtWideString point at the characters, dtExtString and dtExtWideString
// at a slot holding a heap copy.
struct StringSource {
  zbx::TStringHeap heap;
  std::string ansi;
  std::u16string wide;
  void* slot = nullptr;
  zbx::TConvertInfo info;

  // SourceLength is `sourceLength`.
  StringSource(zbx::DataType type, std::u16string_view text, int32_t sourceLength)
      : ansi(zbx::ConvertToAnsiString(text)), wide(text) {
    Lay(type, sourceLength);
  }
  // SourceLength is the text's length in the units of the source kind.
  StringSource(zbx::DataType type, std::u16string_view text) : ansi(zbx::ConvertToAnsiString(text)), wide(text) {
    Lay(type, TextLength(type));
  }
  // The 8-bit kinds read these bytes as they are; SourceLength as above.
  StringSource(zbx::DataType type, std::string_view bytes) : ansi(bytes), wide(zbx::ConvertToUnicodeString(bytes)) {
    Lay(type, TextLength(type));
  }
  ~StringSource() { heap.DisposeBuf(slot); }
  StringSource(const StringSource&) = delete;
  StringSource& operator=(const StringSource&) = delete;

private:
  int32_t TextLength(zbx::DataType type) const {
    const bool isWide = type == zbx::dtWideString || type == zbx::dtExtWideString;
    return static_cast<int32_t>(isWide ? wide.size() : ansi.size());
  }
  void Lay(zbx::DataType type, int32_t sourceLength) {
    info.StringHeap = &heap;
    info.SourceLength = sourceLength;
    switch (type) {
      case zbx::dtString:
        info.Source = ansi.c_str();
        break;
      case zbx::dtWideString:
        info.Source = wide.c_str();
        break;
      case zbx::dtExtString:
        slot = heap.NewAnsiString(ansi.c_str(), static_cast<int32_t>(ansi.size()));
        info.Source = &slot;
        break;
      default:
        slot = heap.NewWideString(wide.c_str(), static_cast<int32_t>(wide.size()));
        info.Source = &slot;
        break;
    }
  }
};
