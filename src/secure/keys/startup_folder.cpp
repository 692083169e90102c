// The recorded start-up folder.
#include "secure/keys/startup_folder.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace zbx::secure {
namespace {

std::mutex folderLock;
std::string recordedFolder;

// Under folderLock.
void RecordCurrentFolder() {
  // A recorded value stays until SetStartupFolder replaces it; only an empty record is read again.
  if (!recordedFolder.empty()) return;
  std::error_code error;
  recordedFolder = std::filesystem::current_path(error).string();
  // A failure records "." so later calls do not retry the query.
  if (error) recordedFolder = ".";
}

}  // namespace

std::string GetStartupFolder() {
  std::lock_guard guard(folderLock);
  RecordCurrentFolder();
  return recordedFolder;
}

void CaptureStartupFolder() {
  std::lock_guard guard(folderLock);
  RecordCurrentFolder();
}

std::string SetStartupFolder(std::string folder) {
  std::lock_guard guard(folderLock);
  // The swap hands back the previous value; an empty folder clears the record, and the next
  // GetStartupFolder reads the current folder again.
  std::swap(recordedFolder, folder);
  return folder;
}

}  // namespace zbx::secure
