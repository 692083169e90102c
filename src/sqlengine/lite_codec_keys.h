// The key operations of the page codec. Used within the SQL engine.
#pragma once
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "sqlengine/lite_encryption.h"

namespace zbx {

struct TCodecFile;

// The key operations of the page codec. They answer SQLite result codes (0 SQLITE_OK,
// 1 SQLITE_ERROR, or the code of a failed rewrite) and never raise. A key is the n bytes at
// `key` (a negative n: up to the terminating zero byte). Schemas are named as in SQL ("main"
// or no name is the main schema); a schema whose file the codec's layer did not open has no
// codec.

// Direct mode binds these to the entry points sqlite3_key, sqlite3_key_v2, sqlite3_rekey and
// sqlite3_rekey_v2. They run the key pragma on the handle ("PRAGMA schema.hexkey", "hexrekey"; the
// empty key as key=''), as a statement would: the schema is named as SQLite names it (nullptr is
// main, "" a schema attached as ""), the handle's authorizer sees the pragma, and a refusal leaves
// its code and message as the handle's error. A key only takes effect on a schema that has a codec
// (after "PRAGMA encryption=" named an algorithm): without one, a key for a schema that has a file
// is refused (SQLITE_ERROR), as the pragma is, rather than dropped; the empty key changes nothing.
// A key that is not the file's own is refused (LiteCodecSetKey).
int LiteCodecKeyMain(sqlite3* db, const void* key, int n);
int LiteCodecKey(sqlite3* db, const char* schema, const void* key, int n);
// Rewrites every page of the schema's file under the new key in one journaled transaction of a
// connection of its own: a failed or killed rekey leaves the file readable with the old key.
// The empty key leaves a plain file and removes the codec. Refused for a schema without codec
// (1), a file opened read-only (SQLITE_READONLY) and a database in WAL mode (1).
int LiteCodecRekeyMain(sqlite3* db, const void* key, int n);
int LiteCodecRekey(sqlite3* db, const char* schema, const void* key, int n);

// The schema index of a name: 0 for "main" (any letter case) or no name, else the index of the
// schema of that name ("" names one attached as ""); -1 when there is none.
int LiteCodecSchemaIndex(sqlite3* db, const char* schema);
// Sets Key and NewKey of the schema's codec; answers 0 (also when it has none). A key that
// differs from the codec's own is refused with SQLITE_NOTADB unless it fits the file
// (KeyFitsFile: an empty file, or one whose pages, journal or WAL read under it): a new key
// on a file that holds pages would leave the pages SQLite writes under it and the others under
// the old one (or in plain). Only a rekey adds or changes the key of such a file.
int LiteCodecSetKey(sqlite3* db, int index, const void* key, int n);
// Attaches a codec with the key to the schema. An attached schema (index 2 or more) takes the
// main schema's algorithm when that has a codec; leDefault attaches nothing (0). 1 when the
// schema has a codec already or no file of the layer.
int LiteCodecAttach(sqlite3* db, int index, const void* key, int n, TLiteEncryptionAlgorithm algorithm);
// The key text of the schema's codec (nullptr without one); the length answered is always 0.
void LiteCodecGetKey(sqlite3* db, int index, const void** key, int* n);
int LiteCodecRekeyDb(sqlite3* db, int index, const void* key, int n);

// Whether a key given to the main schema reached its pages: true when the database has no file
// of its own (in memory, temporary) or the codec of its file holds a key.
bool LiteCodecCoversMainFile(sqlite3* db);

// The algorithm of the main schema's codec; leDefault when it has none.
TLiteEncryptionAlgorithm LiteCodecMainAlgorithm(sqlite3* db);
// The same for the schema of that name.
TLiteEncryptionAlgorithm LiteCodecSchemaAlgorithm(sqlite3* db, const char* schema);

// The file layer's side.
// The codec of a database that an ATTACH of `db` opens, with the key and the main schema's
// algorithm, or `algorithm` when the main schema has no codec; but for a file that holds pages
// and does not open under that algorithm, the algorithm whose key opens it (KeyFitsFile), if one
// does. 1 when neither names an algorithm.
int LiteCodecAttachFile(TCodecFile& file, sqlite3* db, std::string_view key, TLiteEncryptionAlgorithm algorithm);
// A PRAGMA on the file's schema: "encryption", "key", "hexkey", "textkey", "rekey",
// "hexrekey" and "textrekey" in any letter case. SQLITE_NOTFOUND for every other name (and
// after "encryption", which then ends without rows). A key pragma answers SQLITE_OK with
// *message "ok" for a non-empty key. A failure answers its code with *message (sqlite3_malloc'ed)
// saying why, and changes nothing; refused are "encryption" on a schema whose codec holds a key,
// a hex key that is not pairs of hex digits (or none, to "hexkey"), a non-empty key to
// "key", "hexkey" or "textkey" on a schema without codec, and (SQLITE_NOTADB) a key other than
// the one the schema's file already has (see LiteCodecSetKey).
int LiteCodecFilePragma(TCodecFile& file, const char* name, const char* value, char** message);

// The SQL function through which a command hands the KEY of an ATTACH statement to the codec:
// an integer or real key fails with "Invalid key value", a text or blob key becomes the key of
// the database the statement opens (a non-empty one fails when no algorithm is known for it),
// NULL is no key. Answers its argument.
constexpr const char* kAttachKeyFunction = "zbx_attach_key";
void LiteAttachKeyFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

}  // namespace zbx
