// A client library that exports a single SQLite entry point, sqlite3_libversion.
extern "C" __attribute__((visibility("default"))) const char* sqlite3_libversion() { return "partial-client"; }
