// Folder operations: joining and resolving names inside a folder, listing and testing files. Used by the platform
// layer and the DBF engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stream.h"

namespace zbx::platform {

// `folder` and `name` joined with "/" (a trailing "/" of the folder is not doubled).
std::string JoinPath(std::string_view folder, std::string_view name);

// `path` as an absolute name: a relative one joined to the process's working directory as it is
// now (leading "./" dropped; nothing else resolved, nothing checked). The empty path, and any path
// when the working directory cannot be had, stay as they are.
std::string AbsolutePath(const std::string& path);

// Whether a regular file, or a directory, is at the path (symbolic links followed).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The one check for a file name that comes from outside (SQL): its path inside `folder`.
// Refuses, with EOSError kErrorInvalidName naming it, an empty name, "." and "..", a name holding "/",
// "\", or NUL (absolute names included), and a name that is a symbolic link whose target
// lies outside the folder or does not exist.
std::string ResolveNameInFolder(const std::string& folder, std::string_view name);

// The regular files of a folder (no directories, no symbolic links) whose names match
// `pattern` ("*" and "?", letter case ignored), in the order the folder lists them. A folder
// that cannot be read raises EOSError.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern = "*");

// The regular files of a folder whose names end in `suffix` (ASCII letter case ignored) and
// are longer than it, in the order the folder lists them; one pass, no pattern matching.
std::vector<std::string> ListFilesEndingWith(const std::string& folder, std::string_view suffix);

// The regular files of a folder whose names equal `name` without regard to letter case (Unicode
// case folding: "STRASSE.DBF" finds "Straße.dbf"), the exact spelling first: empty when there is
// none, more than one when names differ only in case.
std::vector<std::string> FindFileNames(const std::string& folder, std::string_view name);
// The symbolic links of a folder whose names equal `name` as FindFileNames compares them.
std::vector<std::string> FindLinkNames(const std::string& folder, std::string_view name);
// The file at `path` when it exists; otherwise the one beside it whose name differs only in
// letter case (the exact spelling first, as FindFileNames); `path` itself when there is none.
std::string FindFileIgnoringCase(const std::string& path);

// Deletes a file; a symbolic link is deleted itself, never its target. Answers 0 or the
// system error code (kErrorFileNotFound for a missing file).
int DeleteFile(const std::string& path);
// Renames a file (or a folder) without replacing an existing one (kErrorFileExists). Answers 0 or
// the system error code. A rename reported failed is judged by the folder: where `from` is gone and
// `to` is the file it was (a device that applied the rename and then failed it), it is done.
int RenameFile(const std::string& from, const std::string& to);
// The same, replacing `to` (rename(2)).
int ReplaceName(const std::string& from, const std::string& to);

// The whole file, read through an open with the given share mode.
std::vector<uint8_t> LoadFile(const std::string& path, FileShare share = FileShare::DenyWrite);
// Writes `data` as the whole file, creating it or emptying it first (opened exclusively).
void SaveFile(const std::string& path, std::span<const uint8_t> data);

// Replaces a file as one step: the new content is written to a file created exclusively
// beside it under a unique name that does not end in ".dbf", flushed to the disk and renamed
// over the old one, then the folder is flushed. While it runs the old file is held open
// exclusively, so a holder of it refuses the replace with the sharing-violation error. A
// crash at any point leaves the complete old file or the complete new one. The new file keeps
// the old one's mode, or has 0666 less the umask when there was none; a mode given (0 to
// 07777) is the new file's mode in every case, whatever the umask.
void ReplaceFile(const std::string& path, std::span<const uint8_t> data, int mode = -1);

// A name beside `path` for a new file that no other writer uses: ".<file name>.<16 hex>"
// followed by `extension`.
std::string UniqueSiblingName(const std::string& path, const std::string& extension);
// Whether `name` (a file name, without a folder) is one UniqueSiblingName gives for the file named
// `fileName` and `extension`: the temporary file of a writer of that file.
bool IsUniqueSiblingName(std::string_view name, std::string_view fileName, std::string_view extension);

// Copies a whole file into a new file `to` (created exclusively) with copy_file_range. The
// source is read without share locks: the caller holds it open.
void CopyFileContents(const std::string& from, const std::string& to);

// The points between the steps of ReplaceFile, reported to a test hook.
// SwitchFiles (file_switch.h) reports MarkerWritten, Switched after each entry and
// MarkerRemoved; rewrites of tables report TemporaryWritten once a new file is complete.
enum class ReplaceStep : uint8_t { Created, HalfWritten, Flushed, Renamed, TemporaryWritten, MarkerWritten, Switched, MarkerRemoved };
using ReplaceStepHook = void (*)(ReplaceStep step);
// Test hook: called at each step (nullptr: none).
void SetReplaceStepHook(ReplaceStepHook hook);
// Reports a step to the hook.
void ReportReplaceStep(ReplaceStep step);
// The calls of the platform layer that change a file or a folder's entries: a write (also the
// start of a copy), a cut or extension, a flush of a file's data, an open that creates, a rename
// and a removal. Each is reported to a test hook before it runs.
enum class FileOperation : uint8_t { Write, Truncate, Sync, Create, Rename, Remove };
// Test hook: called with the operation and the path it concerns; a nonzero errno value returned
// fails the call with that error before it changes anything; the hook may also end the process
// there (nullptr: no hook). Failures of best-effort clean-ups (a leftover temporary removed after
// an error) are not reported.
using FileOperationHook = int (*)(FileOperation operation, const std::string& path);
void SetFileOperationHook(FileOperationHook hook);
// The hook's verdict on an operation about to run: 0 to go on, else the errno value to fail with.
int CheckFileOperation(FileOperation operation, const std::string& path);
// Within the hook, before it fails a rename, a removal or a flush: the call runs and then fails as if
// it had not (an EIO for a rename the device applied, ENOENT where a network file system's
// retransmitted rename answers once the first was applied): the caller cannot tell what the folder
// holds but by looking. Honoured by the renames and removals of a file switch (file_switch.h),
// RenameFile, ReplaceName (and ReplaceFile's rename), DeleteFile and the flushes; elsewhere the call
// fails without running.
void ApplyFailingOperation();
// CheckFileOperation for a call that honours ApplyFailingOperation: `applyFirst` tells whether the
// call is to run before the failure is reported.
int CheckFileOperation(FileOperation operation, const std::string& path, bool& applyFirst);
// Within the hook, for a write: its byte count (0 for the other operations).
int64_t FileOperationBytes();
// Within the hook, for a write or a cut: the bytes by which it makes its file longer (0 where it
// stays inside the file or makes it shorter, and for the other operations).
int64_t FileOperationGrowth();
// Within the hook, before it fails a write: the write stores its first `bytes` bytes (at most all
// but one) and then fails, as a full disk, a quota or a failing device may stop a write part-way.
void StorePartOfFailingWrite(int64_t bytes);
// Within the hook, before it fails a write: the write stores all its bytes and then fails as if it
// stored none (an EIO for a write the device applied, a network file system's time-out for a write
// the server applied): the writer cannot tell what the file holds.
void StoreWholeOfFailingWrite();
// Within the hook, with StorePartOfFailingWrite or StoreWholeOfFailingWrite: putting back what the
// stored bytes replaced fails too (a device that takes no write for a moment), so that the file
// keeps them.
void FailPutBackOfFailingWrite();
// The hook's verdict on a write of `count` bytes that makes its file `growth` bytes longer: 0 to go
// on; else the errno value to fail with once the first `stored` bytes are written (0 unless the
// hook asked for part of them, less than `count`; all of them where it asked for the whole).
// `putBackFails` (where given) tells whether the hook asked for FailPutBackOfFailingWrite,
// `unreported` whether it asked for StoreWholeOfFailingWrite (the failure then reports nothing
// stored).
int CheckFileWrite(const std::string& path, int64_t count, int64_t& stored, int64_t growth,
                   bool* putBackFails = nullptr, bool* unreported = nullptr);
// The hook's verdict on a cut or extension of a file that makes it `growth` bytes longer.
int CheckFileResize(const std::string& path, int64_t growth);
// Raises the hook's failure as the operation's error (EOSError), if it gives one.
void ThrowIfFailing(FileOperation operation, const std::string& path);
// Flushes the folder that holds `path` (its entries: names created, renamed, removed).
void FlushFolderOf(const std::string& path);
// Flushes the file's data to the disk.
void FlushFile(const std::string& path);

}  // namespace zbx::platform
