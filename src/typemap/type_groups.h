/*
 * Sorts data-type codes into the groups the converters dispatch on. Each range test assumes that
 * group's codes lie next to each other in DataType, from the first named code to the last.
 */
#pragma once

#include "foundation/data_type.h"

namespace zbx {

// Groups of data-type codes that the converters dispatch on.
constexpr bool IsTextCode(DataType t) { return t >= dtString && t <= dtExtWideString; }
constexpr bool IsWideCode(DataType t) { return t == dtWideString || t == dtExtWideString; }
constexpr bool IsByteCode(DataType t) { return t >= dtBytes && t <= dtExtVarBytes; }
constexpr bool IsBlobCode(DataType t) { return t >= dtBlob && t <= dtWideMemo; }
constexpr bool IsMemoCode(DataType t) { return t == dtMemo || t == dtWideMemo; }
constexpr bool IsDateCode(DataType t) { return t >= dtDate && t <= dtSQLTimeStampOffset; }

}  // namespace zbx
