// A failed SQLite call: ErrorCode is the SQLite result code. Used by the SQL engine and the DBF engine.
#pragma once

#include "foundation/errors.h"

namespace zbx {

// A failed SQLite call: ErrorCode is the SQLite result code (the extended one when the
// database reported one) and the message SQLite's text or the fixed text of the code.
ZBX_DECLARE_EXCEPTION(ESQLiteError, ECRError);

}  // namespace zbx
