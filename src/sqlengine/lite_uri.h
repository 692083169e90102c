// The query parameters of a "file:" URI as the linked SQLite reads them when it opens one. Used by the ATTACH
// guard of the page codec and its file layer.
#pragma once
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zbx {

// The parameters of a "file:" URI (the text up to its first NUL byte) in order, as SQLite 3.40
// built without SQLITE_ENABLE_URI_00_ERROR reads them:
// - the query starts at the first '?' and everything from the first '#' on is ignored;
// - parameters are split at '&', a name from its value at its first '=' (a '=' in a value is
//   part of it); "%HH" escapes are decoded after the split, so an escaped '&' or '=' is a
//   character of the name or value;
// - "%00" ends the name or value it is in: the rest of it is skipped (to the next '=' or '&' in a
//   name, to the next '&' in a value), so `vfs%00x=unix` is "vfs" = "unix";
// - a parameter whose name is empty is dropped with its value;
// - an authority other than none or "localhost" ("file://host/...") fails the open: no
//   parameters.
// Nothing for a text that is no "file:" URI.
std::vector<std::pair<std::string, std::string>> LiteUriParameters(std::string_view uri);

// The VFS SQLite opens a URI through: the value of its last "vfs" parameter (the name compared
// exactly), or none when it has no such parameter. An empty name is no VFS: the open fails.
std::optional<std::string> LiteUriVfs(std::string_view uri);

// Whether the URI names a key for the page codec, as it would read the name SQLite opens
// (LiteUriKey): a last "hexkey" of any value, or a last "key" or "textkey" that is not empty.
bool LiteUriNamesKey(std::string_view uri);

// The value of the parameter `key` of a database file's name that SQLite made (the name it hands a
// VFS's xOpen, or sqlite3_db_filename), read from SQLite's own reading of the URI as SQLite reads
// the parameters it acts on itself ("cache", "mode", "vfs"): the last one of that name counts.
// nullptr when the name has none (or is no such name).
const char* LiteUriLastValue(sqlite3_filename name, std::string_view key);

// Whether the database file's name asks for a shared cache (its last "cache" is "shared") or a
// private one ("private"); nothing when it names no cache, and the open follows the connection's.
std::optional<bool> LiteUriSharedCache(sqlite3_filename name);

}  // namespace zbx
