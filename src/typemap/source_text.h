// The 8-bit text of a string source (dtString, dtExtString, dtWideString, dtExtWideString) as the parsing
// converters read it. Used by the type map and the Python binding.
#pragma once
#include <string>

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// The 8-bit text of a string source (dtString, dtExtString, dtWideString, dtExtWideString) as
// the parsing converters read it: SourceLength characters (0 or less: empty), from the slot or
// from the heap buffer the slot references, UTF-16 converted to UTF-8. SourceOffset is not
// applied. A heap buffer is never read past its capacity.
std::string SourceAnsiText(const TConvertInfo& info, DataType sourceType);

}  // namespace zbx
