// The dialect of the table file at `fileName` (a full path). Used by dbf_data.cpp and dbf_statement.cpp.
#pragma once
#include <string>

#include "dbf/dbf_format.h"

namespace zbx {

// The dialect of the table file at `fileName` (a full path). A missing file answers `format`
// as it is; otherwise the fixed header is read (fewer than 32 bytes: "Invalid header size
// (%d): %s"), a `format` other than dfAuto is answered without looking further, and the
// dialect comes from the version byte and then the field letters. A plain table (0x03) whose
// header flags a production index is FoxPro 2 when a CDX file lies beside it, dBase IV when an
// MDX does, dBase III otherwise. A plain table with an F field is dBase IV (Visual FoxPro never
// writes 0x03), unless its production index is a CDX: then Visual FoxPro, the dialect that reads a
// FoxPro table's F fields. A dBase III table with a memo file (0x83) is Clipper when the
// memo file's first value has the Clipper block header. A table of dBase III's fields (0x03 or
// 0x83) whose record length is the sum of its fields only with the decimal counts of its C
// fields read as the high bytes of their widths is Clipper's, laid out as Clipper's (its layout
// dialect, too, is then Clipper). `layoutFormat` is the
// version byte's dialect, which decides how the header is laid out. Reads at most the
// header length the file states.
TDBFFormat DetectDBFFormat(const std::string& fileName, TDBFFormat format, TDBFFormat& layoutFormat);

}  // namespace zbx
