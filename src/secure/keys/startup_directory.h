#pragma once
// The process's current folder when the library started; relative store paths that begin with
// "." are resolved against it.
#include <string>

namespace zbx::secure {

// The recorded folder, or the current folder when none was recorded yet.
std::string StartupDirectory();
void RecordStartupDirectory();
void ForgetStartupDirectory();

}  // namespace zbx::secure
