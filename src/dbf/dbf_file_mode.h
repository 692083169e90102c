// How a table opens its files (table, memo and index) under its connect mode: the access asked for and what the
// open denies to others. Used by dbf_memo_file.h and dbf_options.h.
#pragma once

#include "platform/file_stream.h"

namespace zbx {

// How a table opens its files (table, memo and index) under its connect mode: the access
// asked for and what the open denies to others.
struct TDBFFileMode {
  platform::FileAccess Access = platform::FileAccess::Read;
  platform::FileShare Share = platform::FileShare::DenyWrite;
};

}  // namespace zbx
