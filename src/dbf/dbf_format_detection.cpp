#include "dbf/dbf_format_detection.h"

#include <cstdint>
#include <vector>

#include "foundation/byte_order.h"
#include "platform/exception.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace zbx {
namespace {

// The dialect a version byte names; "Invalid table header" when it names none.
TDBFFormat FormatOfVersion(uint8_t v) {
  // 0x65 is what a HiPer-Six table without a memo file carries once written by this engine.
  if (v == 0xE5 || v == 0x65) return dfHiPerSix;
  if ((v & 0x7F) == 0x75) return dfFoxPro2;
  if ((v & 0xF0) == 0x30) return dfVisualFoxPro;
  if ((v & 7) == 4) return dfdBaseVII;
  if ((v & 8) != 0) return dfdBaseV;
  if ((v & 3) == 3) return dfdBaseIII;
  throw Exception("Invalid table header");
}

// The least dialect a field letter needs, given the dialect found so far.
TDBFFormat FormatOfLetter(char letter, TDBFFormat sofar) {
  switch (letter) {
    case 'C':
    case 'D':
    case 'L':
    case 'M':
    case 'N': return dfdBaseIII;
    case '+':
    case '@':
    case 'B':
    case 'O': return dfdBaseVII;
    case 'F':
    case 'G':
    case 'I': return sofar == dfdBaseVII ? dfdBaseVII : dfVisualFoxPro;
    default: return dfVisualFoxPro;
  }
}

}  // namespace

TDBFFormat DetectDBFFormat(const std::string& fileName, TDBFFormat format, TDBFFormat& layoutFormat) {
  layoutFormat = format;
  if (!platform::FileExists(fileName)) return format;
  platform::FileStream stream(fileName, platform::FileAccess::Read, platform::FileShare::DenyNone);
  uint8_t header[32];
  const int64_t got = stream.Read(header, sizeof header);
  if (got < static_cast<int64_t>(sizeof header))
    throw Exception("Invalid header size (" + std::to_string(got) + "): " + fileName);
  if (format != dfAuto) return format;

  TDBFFormat result = FormatOfVersion(header[0]);
  layoutFormat = result;
  const int64_t headerLength = LoadLE<uint16_t>(header, 8);
  const int64_t descriptorSize = result == dfdBaseVII ? 48 : 32;
  int64_t position = result == dfdBaseVII ? 68 : 32;
  const size_t letterAt = result == dfdBaseVII ? 32 : 11;
  std::vector<uint8_t> descriptor(static_cast<size_t>(descriptorSize));
  stream.Seek(position, platform::SeekOrigin::Begin);
  while (position + descriptorSize <= headerLength) {
    const int64_t read = stream.Read(descriptor.data(), descriptorSize);
    if (read < descriptorSize || descriptor[0] == 0x0D) break;
    position += descriptorSize;
    const TDBFFormat needed = FormatOfLetter(static_cast<char>(descriptor[letterAt]), result);
    if (needed > result) result = needed;
  }
  return result;
}

}  // namespace zbx
