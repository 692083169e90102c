#pragma once
// The folder the process started in, against which storage paths beginning with "." resolve.
// It is recorded once, at the module's start-up or at the first use, whichever comes first.
#include <string>

namespace zbx::secure {

// The recorded folder (the current folder at the first call when nothing was recorded yet).
std::string GetStartupFolder();
// Records the current folder unless one is recorded; the module's start-up calls it.
void CaptureStartupFolder();
// Records folder (tests; the module's start-up records the current one); answers the previous
// value, empty when none was recorded. An empty folder forgets the record.
std::string SetStartupFolder(std::string folder);

}  // namespace zbx::secure
