// The value converters whose source is dtString, dtExtString. Used by blob_converters.cpp and
// conversion_matrix.cpp.
#pragma once
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The value converters whose source is dtString, dtExtString (8-bit text in the slot or in the
// string heap), dtWideString or dtExtWideString (UTF-16 text). Targets:
// - the text types: copied from SourceOffset to DestOffset (a negative SourceLength measures a
//   same-width source up to its zero), converted between UTF-8 and UTF-16 where the widths
//   differ; csStringTruncated when the room is too small;
// - the byte types: the stored bytes (UTF-16 units little-endian), csBinaryTruncated;
// - dtBlob, dtMemo, dtWideMemo: the text written into the blob (dtBlob takes UTF-16 units as
//   they are), csStringTruncated for a positive limit below the text;
// - the numbers and dtBool (the string-to-number converters);
// - dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset: the text read with the
//   rule's Format (dtString into dtSQLTimeStamp reads with the FormatSettings' short date and
//   long time formats instead); csInvalidDateTimeValue for unreadable text;
// - dtGuid: the braced GUID text; dtVariant: a string variant (8-bit 0x100 or UTF-16 8).
//
// Answers nullptr for a pair outside this family.
TConvertFunction GetStringConverter(DataType source, DataType target);

}  // namespace zbx
