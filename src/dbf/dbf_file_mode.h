// How a table opens its files (table, memo and index) under its connect mode: the access asked for and what the
// open denies to others. Used by dbf_memo_file.h and dbf_options.h.
#pragma once

#include <memory>
#include <string>

#include "platform/file_stream.h"

namespace zbx {

// How a table opens its files (table, memo and index) under its connect mode: the access
// asked for and what the open denies to others.
struct TDBFFileMode {
  platform::FileAccess Access = platform::FileAccess::Read;
  platform::FileShare Share = platform::FileShare::DenyWrite;
};

// Opens an existing file of a table (the table, its memo or index file, or a look at its header).
// Every such open that meets a holder tries again for half a second before it fails with the
// sharing error (ShareWait::Always), whatever the share mode.
inline std::unique_ptr<platform::FileStream> OpenTableFile(const std::string& path, platform::FileAccess access,
                                                           platform::FileShare share) {
  return std::make_unique<platform::FileStream>(path, access, share, platform::FileCreation::OpenExisting, -1,
                                                platform::ShareWait::Always);
}

}  // namespace zbx
