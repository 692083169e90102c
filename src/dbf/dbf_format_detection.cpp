// The code of dbf_format_detection.h: the dialect of the table file at `fileName` (a full path). Used by
// dbf_data.cpp and dbf_statement.cpp.
#include "dbf/dbf_format_detection.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "dbf/dbf_memo_file.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/mdx_file.h"
#include "foundation/byte_order.h"
#include "platform/exception.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace zbx {
namespace {

// The version byte of a table without memo file that several dialects write, and of a dBase III
// or Clipper table with one.
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionDBaseIIIMemo = 0x83;

// The version byte of a FoxBASE table, whose layout FoxPro 2 reads and writes.
constexpr uint8_t kVersionFoxBase = 0x02;

// The dialect a version byte names; "Invalid table header" naming the byte and the file when it
// names none.
TDBFFormat FormatOfVersion(uint8_t v, const std::string& fileName) {
  // 0x65 is what a HiPer-Six table without a memo file carries once written by this engine.
  if (v == 0xE5 || v == 0x65) return dfHiPerSix;
  if ((v & 0x7F) == 0x75 || v == kVersionFoxBase) return dfFoxPro2;
  if ((v & 0xF0) == 0x30) return dfVisualFoxPro;
  if ((v & 7) == 4) return dfdBaseVII;
  // Bits 0-2 name the version: 7 names none (0x07, 0x77). Bits 3 and 7 mark memo files, bits 5
  // and 6 dBase IV's SQL tables; bit 4 beside version 3 alone (0x13) marks nothing known.
  if ((v & 7) != 7) {
    if ((v & 8) != 0) return dfdBaseV;
    if ((v & 3) == 3 && (v & 0x10) == 0) return dfdBaseIII;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", v);
  throw Exception("Invalid table header: the version byte " + std::string(hex) +
                  " names no dialect (the connection parameter DBFFormat reads the table as one): " + fileName);
}

// The least dialect a field letter needs, given the dialect found so far. `plain`: the table
// carries the version byte 0x03, which Visual FoxPro never writes (its tables carry 0x30 to 0x32):
// there an F field is dBase IV's.
TDBFFormat FormatOfLetter(char letter, TDBFFormat sofar, bool plain) {
  switch (letter) {
    case 'C':
    case 'D':
    case 'L':
    case 'M':
    case 'N': return dfdBaseIII;
    case 'B': return sofar == dfdBaseV ? dfdBaseV : dfdBaseVII;  // a binary memo in both
    case '+':
    case '@':
    case 'O': return dfdBaseVII;
    case 'F':
    case 'G':
      // dBase V's own (0x8B tables of dBase IV and V hold F fields).
      if (sofar == dfdBaseV || sofar == dfdBaseVII) return sofar;
      return letter == 'F' && plain ? dfdBaseIV : dfVisualFoxPro;
    case 'I': return sofar == dfdBaseVII ? dfdBaseVII : dfVisualFoxPro;
    default: return dfVisualFoxPro;
  }
}

// Where index files keep what tells them apart: a CDX header starts with the root node's
// offset (whole 512-byte nodes past the 1024-byte header) and holds the tag directory's key
// length (10) at 12; an MDX header starts with its version byte (2, or 3 for dBase VII).
constexpr int64_t kCDXHeaderSize = 1024;
constexpr int64_t kCDXNodeSize = 512;
constexpr size_t kCDXDirectoryKeyLengthAt = 12;
constexpr uint16_t kCDXDirectoryKeyLength = 10;
constexpr int64_t kMDXHeaderSize = 1024;

enum class IndexKind { CDX, MDX };

// Whether the file at `path` reads as an index file of `kind`. A file that exists but cannot
// be opened now (another program holds it) counts as one: opening it later names the problem.
// `production`: an MDX that marks itself its table's production index.
bool LooksLikeIndexFile(const std::string& path, IndexKind kind, bool* production = nullptr) {
  uint8_t head[32];
  int64_t size = 0;
  try {
    platform::FileStream stream(path, platform::FileAccess::Read, platform::FileShare::DenyNone);
    size = stream.GetSize();
    if (stream.Read(head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
  } catch (const std::exception&) {
    return platform::FileExists(path);
  }
  if (kind == IndexKind::MDX) {
    if (production) *production = head[kMdxHeaderProduction] == 1;
    return size >= kMDXHeaderSize && (head[kMdxHeaderVersion] == 2 || head[kMdxHeaderVersion] == 3);
  }
  const int64_t root = LoadLE<uint32_t>(head, 0);
  return size >= kCDXHeaderSize + kCDXNodeSize && root >= kCDXHeaderSize && root % kCDXNodeSize == 0 &&
         root + kCDXNodeSize <= size && LoadLE<uint16_t>(head, kCDXDirectoryKeyLengthAt) == kCDXDirectoryKeyLength;
}

// The index file with `extension` beside the table file, found without regard to case, or
// empty.
std::string SiblingFile(const std::string& tableFile, std::string_view extension) {
  const size_t slash = tableFile.find_last_of('/');
  const size_t dot = tableFile.find_last_of('.');
  std::string path = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? tableFile
                                                                                                : tableFile.substr(0, dot);
  path += extension;
  path = platform::FindFileIgnoringCase(path);
  return platform::FileExists(path) ? path : std::string();
}

// A plain table (version 0x03) whose header names a production index belongs to the dialect
// whose index file lies beside it: FoxPro 2 with a CDX, dBase IV with an MDX; with both, the MDX
// that marks itself the production index is it (a CDX another program left beside it would be
// kept instead, the MDX left stale). Without a readable one it stays dBase III, which refuses
// writes (the index would go stale).
TDBFFormat FormatOfProductionIndex(const std::string& tableFile) {
  const std::string cdx = SiblingFile(tableFile, ".CDX");
  const std::string mdx = SiblingFile(tableFile, ".MDX");
  bool production = false;
  const bool hasMdx = !mdx.empty() && LooksLikeIndexFile(mdx, IndexKind::MDX, &production);
  const bool hasCdx = !cdx.empty() && LooksLikeIndexFile(cdx, IndexKind::CDX);
  if (hasMdx && (production || !hasCdx)) return dfdBaseIV;
  return hasCdx ? dfFoxPro2 : dfdBaseIII;
}

// A dBase III table with a memo file (0x83) is Clipper's when its .DBT holds values of the
// Clipper format; a file without values, or with dBase III values, leaves it dBase III.
TDBFFormat FormatOfMemoFile(const std::string& tableFile) {
  const std::string dbt = SiblingFile(tableFile, ".DBT");
  if (dbt.empty()) return dfdBaseIII;
  try {
    platform::FileStream stream(dbt, platform::FileAccess::Read, platform::FileShare::DenyNone);
    return DBTValuesOf(stream) == TDBTValues::Clipper ? dfClipper : dfdBaseIII;
  } catch (const std::exception&) {
    return dfdBaseIII;  // opening the table names the problem
  }
}

}  // namespace

TDBFFormat DetectDBFFormat(const std::string& fileName, TDBFFormat format, TDBFFormat& layoutFormat) {
  layoutFormat = format;
  if (!platform::FileExists(fileName)) return format;
  platform::FileStream stream(fileName, platform::FileAccess::Read, platform::FileShare::DenyNone,
                              platform::FileCreation::OpenExisting, -1, platform::ShareWait::Always);
  uint8_t header[32];
  const int64_t got = stream.Read(header, sizeof header);
  if (got < static_cast<int64_t>(sizeof header))
    throw Exception("Invalid header size (" + std::to_string(got) + "): " + fileName);
  if (format != dfAuto) return format;

  TDBFFormat result = FormatOfVersion(header[kHeaderVersion], fileName);
  layoutFormat = result;
  const int64_t headerLength = LoadLE<uint16_t>(header, kHeaderLength);
  const int64_t descriptorSize = result == dfdBaseVII ? 48 : 32;
  int64_t position = result == dfdBaseVII ? 68 : 32;
  const size_t letterAt = result == dfdBaseVII ? kField7Type : kFieldType;
  const bool plain = header[kHeaderVersion] == kVersionPlain;
  // The record length as the fields give it (the deletion flag first), with the widths of the
  // C fields read from their length byte alone, and the high bytes of those widths that their
  // decimal counts would hold in Clipper's wide fields.
  int64_t narrowLength = 1, highBytes = 0;
  std::vector<uint8_t> descriptor(static_cast<size_t>(descriptorSize));
  stream.Seek(position, platform::SeekOrigin::Begin);
  while (position + descriptorSize <= headerLength) {
    const int64_t read = stream.Read(descriptor.data(), descriptorSize);
    if (read < descriptorSize || descriptor[kFieldName] == kDescriptorTerminator) break;
    position += descriptorSize;
    const char letter = static_cast<char>(descriptor[letterAt]);
    const TDBFFormat needed = FormatOfLetter(letter, result, plain);
    if (needed > result) result = needed;
    if (result != dfdBaseVII) {
      narrowLength += descriptor[kFieldLength];
      if (letter == 'C') highBytes += 256 * int64_t{descriptor[kFieldDecimals]};
    }
  }
  // C fields wider than 255 whose widths fit the record (other programs may pad a record after
  // its fields): Clipper's, read so. Read by their low bytes alone, a change of the next field
  // would land inside the wide one.
  const int64_t recordLength = LoadLE<uint16_t>(header, kHeaderRecordLength);
  const bool wideText = result == dfdBaseIII && highBytes > 0 && narrowLength + highBytes <= recordLength;
  const bool production = (header[kHeaderTableFlags] & kTableFlagProductionIndex) != 0;
  if (result == dfdBaseIII && plain && production) {
    result = FormatOfProductionIndex(fileName);
  } else if (result == dfdBaseIV && plain && production && FormatOfProductionIndex(fileName) == dfFoxPro2) {
    // F fields beside a CDX: a FoxPro table, read by the dialect that takes F fields with a CDX.
    result = dfVisualFoxPro;
  } else if (result == dfdBaseIII && header[kHeaderVersion] == kVersionDBaseIIIMemo) {
    result = FormatOfMemoFile(fileName);
  }
  if (wideText && result == dfdBaseIII) result = dfClipper;
  if (wideText && result == dfClipper) layoutFormat = dfClipper;
  return result;
}

}  // namespace zbx
