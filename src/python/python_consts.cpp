// The code of python_consts.h: the module's names and version. Used within the Python binding.
#include "python/python_consts.h"

#include <cctype>
#include <string>

#include "dbf/dbf_code_page.h"

namespace zbx {

// Builds the key from the product name by dropping each space and lower-casing every other byte. A
// name of "Ab C" would give "abc"; a name of blanks alone gives an empty key. Only the space
// character is dropped, so a tab or other blank stays in the key.
std::string TPythonModuleInfo::GetProductKey() {
  std::string key;
  // The cast to unsigned char keeps a byte above 127 from reaching std::tolower as a negative
  // value, which the function does not accept. Under the default "C" locale, only the ASCII
  // letters A to Z change case and every other byte passes through as it is.
  for (char c : GetProductName())
    if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The key also forms the home path (GetHomePath), so the home page line of the module doc
  // follows any change to the product name.
  return key;
}

// Returns a new string on each call rather than a cached one, so each call pays for the
// concatenation. The version and home path are read afresh each time.
std::string PythonModuleDoc() {
  // The chain works because the first operand is a std::string, so each + has a string on its
  // left. Adjacent literals between two + signs, such as the whole description, are joined by the
  // compiler into one literal. Placing a + between two bare literals would not compile.
  return "Tobrel Python DB-API module for " + TPythonModuleInfo::GetProductName() +
         "\r\n\r\n"
         "The module gives Python programs the DB-API 2.0 interface to folders of DBF tables written "
         "by dBase III, IV, V and VII, FoxPro 2, Visual FoxPro, HiPer-Six, Codebase and Clipper "
         "programs, with their memo files and MDX and CDX indexes. SQL statements run in an embedded "
         "SQLite engine that sees every table of the folder as a table of its own.\r\n"
         "\r\n"
         "Direct connection\r\n"
         "    The module reads and writes the table, memo and index files itself: no database server "
         "or client library is needed.\r\n"
         "\r\n"
         "Local indexing\r\n"
         "    With IndexOnReading set to Local, rows are found through an index built in memory while "
         "a table is read, in place of the table's own index files.\r\n"
         "\r\n"
         "Retrieval of corrupted data\r\n"
         "    The options IgnoreBrokenTables, IgnoreMetadataErrors, IgnoreDataErrors and "
         "IgnoreIndexErrors let a connection skip broken tables and tolerate damaged headers, values "
         "and indexes, so that the intact rows of damaged files can still be read.\r\n"
         "\r\n"
         "Version: " +
         TPythonModuleInfo::GetVersion() +
         "\r\n\r\n"
         "Homepage:\r\n"
         "    https://www.example.com/" +
         TPythonModuleInfo::GetHomePath();
}

// Each help text is a fixed array with static storage, so the pointer stays valid for the whole
// process. Because the header's extern declaration is visible here, these const objects get
// external linkage instead of the internal linkage a namespace-scope const would otherwise have.
const char* const kDateDoc =
    "Constructs an object holding a date value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    Date(year, month, day)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    year\r\n"
    "        The year, an integer from 1 to 9999.\r\n"
    "    month\r\n"
    "        The month, an integer from 1 to 12.\r\n"
    "    day\r\n"
    "        The day of the month, an integer from 1 to the number of days of the month.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.date object.\r\n";

// Lines end in CR LF like every other help text of the module. The optional argument is shown in
// brackets in the SYNTAX line.
const char* const kTimeDoc =
    "Constructs an object holding a time value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    Time(hour, minute, second[, tzinfo])\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    hour\r\n"
    "        The hour, an integer from 0 to 23.\r\n"
    "    minute\r\n"
    "        The minute, an integer from 0 to 59.\r\n"
    "    second\r\n"
    "        The second, a number from 0 to less than 60; its fraction gives the microseconds.\r\n"
    "    tzinfo\r\n"
    "        Optional. A datetime.tzinfo object or None.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.time object.\r\n";

// Each nested bracket marks an argument that may be left out only together with every argument
// after it.
const char* const kTimestampDoc =
    "Constructs an object holding a time stamp value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    Timestamp(year, month, day[, hour[, minute[, second[, tzinfo]]]])\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    year, month, day\r\n"
    "        The date, as for Date().\r\n"
    "    hour, minute, second\r\n"
    "        Optional. The time of day, as for Time(); 0 when left out.\r\n"
    "    tzinfo\r\n"
    "        Optional. A datetime.tzinfo object or None.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.datetime object.\r\n";

// The three ticks texts share their ARGUMENTS and REMARKS wording and differ only in the object
// returned.
const char* const kDateFromTicksDoc =
    "Constructs an object holding a date value from the given ticks value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    DateFromTicks(ticks)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    ticks\r\n"
    "        The number of seconds since 1970-01-01 00:00:00 UTC.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.date object: the local date at that moment.\r\n"
    "\r\n"
    "REMARKS\r\n"
    "    The local time zone's rules in force at that moment apply, daylight saving time included.\r\n";

// Uses the same layout as DateFromTicks, with the time-of-day result in place of the date.
const char* const kTimeFromTicksDoc =
    "Constructs an object holding a time value from the given ticks value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    TimeFromTicks(ticks)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    ticks\r\n"
    "        The number of seconds since 1970-01-01 00:00:00 UTC.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.time object: the local time of day at that moment.\r\n"
    "\r\n"
    "REMARKS\r\n"
    "    The local time zone's rules in force at that moment apply, daylight saving time included.\r\n";

// This is the last of the ticks texts, and its RETURN VALUE names the combined date and time.
const char* const kTimestampFromTicksDoc =
    "Constructs an object holding a time stamp value from the given ticks value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    TimestampFromTicks(ticks)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    ticks\r\n"
    "        The number of seconds since 1970-01-01 00:00:00 UTC.\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A datetime.datetime object: the local date and time at that moment.\r\n"
    "\r\n"
    "REMARKS\r\n"
    "    The local time zone's rules in force at that moment apply, daylight saving time included.\r\n";

// The text is built on the first call and kept in a function-local static. C++ initialises that
// static once, even when threads race on the first call. The returned pointer stays valid until
// the program ends, because nothing writes to the string afterwards.
const char* ConnectDoc() {
  // An immediately invoked lambda lets the code page list be computed inside the static's
  // initialiser. The loop therefore runs on the first call only.
  static const std::string doc = [] {
    // The names of the code pages are joined here in index order. The result is placed in the
    // middle of the text, after the CodePage parameter's description.
    std::string codePages;
    // Each index from 0 up to kDBFCodePageCount - 1 is cast to TDBFCodePage and looked up. The
    // list therefore has one entry per index, taken from the code page table at the time of the
    // first call.
    for (int32_t i = 0; i < kDBFCodePageCount; ++i) {
      std::string_view name = GetDBFCodePageInfo(static_cast<TDBFCodePage>(i)).Name;
      // A leading "dp" is removed so that the list shows the bare value a connection string may
      // use, for example "dpX" would show as "X". A name without that prefix is kept whole.
      if (name.starts_with("dp")) name.remove_prefix(2);
      // The separator is chosen per index. Index 0 gets none, each multiple of 4 (4, 8, 12 ...)
      // gets a comma and a line break with the same twelve-space indent the text uses before the
      // list, and any other index gets ", ". With ten pages, indexes 0–3, 4–7 and 8–9 form three
      // lines.
      codePages += (i == 0 ? "" : i % 4 == 0 ? ",\r\n            " : ", ") + std::string(name);
    }
    // The first literal is wrapped in std::string so that + can add codePages to it. The literals
    // after codePages are then appended to that string one by one.
    return std::string(
               "Opens a connection to a folder of DBF tables.\r\n"
               "\r\n"
               "SYNTAX\r\n"
               "    connect(connectstring)\r\n"
               "    connect([connectstring, ]keyword=value, ...)\r\n"
               "\r\n"
               "ARGUMENTS\r\n"
               "    connectstring\r\n"
               "        Name=value pairs separated by \";\". Names and enumeration values take any case;\r\n"
               "        an enumeration value may carry its prefix (cmShared for Shared).\r\n"
               "    keyword=value\r\n"
               "        Further parameters, appended to the connection string. Each value is taken whole,\r\n"
               "        as str() gives it, blanks at either end included: a \";\", \"=\" or quote in it\r\n"
               "        sets no other parameter. A value with a NUL, and a keyword that names no\r\n"
               "        parameter, raise ProgrammingError.\r\n"
               "\r\n"
               "PARAMETERS (default in brackets)\r\n"
               "    Database (Host)\r\n"
               "        The folder that holds the tables. Required.\r\n"
               "    DBFFormat [Auto]\r\n"
               "        The dialect of every table: the one CREATE TABLE makes and the one existing\r\n"
               "        tables are read in (a table of another dialect may fail to open). Auto: each\r\n"
               "        table's own, told by its files, and CREATE TABLE asks for a dialect. Auto,\r\n"
               "        dBaseIII, dBaseIV, dBaseV, dBaseVII, FoxPro2, VisualFoxPro, HiPerSix, Codebase,\r\n"
               "        Clipper.\r\n"
               "    CodePage [Default]\r\n"
               "        The code page of every table's text, in place of the one a table's header\r\n"
               "        marks; CREATE TABLE also writes it into the new table's header. Default: the\r\n"
               "        page a table's header marks, and UTF-8 for a table that marks none (a table\r\n"
               "        made without CodePage is such a table). The pages:\r\n"
               "            ") +
           codePages +
           ".\r\n"
           "    UseFileCodepage [True]\r\n"
           "        False: every table's text is UTF-8, whatever CodePage and the table's header\r\n"
           "        say (CREATE TABLE still writes CodePage into the new table's header).\r\n"
           "    ConnectMode [Shared]\r\n"
           "        Shared: a table's files are open only while a statement uses them, with share\r\n"
           "        locks: other programs may read the table meanwhile, not write it. Exclusive: a\r\n"
           "        table stays open, to this connection alone, from the first statement naming it\r\n"
           "        until the connection closes or goes back to the pool. Unsafe: reading takes no\r\n"
           "        locks (only an exclusive holder refuses it); two programs writing one table at\r\n"
           "        once lose records.\r\n"
           "    IndexOnReading [Native]\r\n"
           "        Native: searches use the tables' index files (MDX, CDX). Local: searches build\r\n"
           "        indexes in memory.\r\n"
           "    IdentifierCase [Original]\r\n"
           "        The case of table and field names: Original, Lower, Upper.\r\n"
           "    IgnoreDataErrors [False]\r\n"
           "        A damaged value (bytes its field's type does not give, a memo its memo file\r\n"
           "        does not hold) reads NULL instead of failing.\r\n"
           "    IgnoreMetadataErrors [False]\r\n"
           "        A damaged table header or field description is read as far as it goes instead\r\n"
           "        of failing.\r\n"
           "    IgnoreBrokenTables [False]\r\n"
           "        A table that cannot be opened is left out of what covers the whole folder\r\n"
           "        instead of failing it; a statement naming the table still fails. Tables are\r\n"
           "        opened when first named, so a damaged table never fails the connect. Two table\r\n"
           "        files whose names differ only in letter case (a.dbf, A.DBF) name one table and\r\n"
           "        fail the connect; with IgnoreBrokenTables one of them is left out.\r\n"
           "    IgnoreIndexErrors [False]\r\n"
           "        A damaged index file is not used instead of failing; one flag for the process.\r\n"
           "    AllFieldsAsNullable [False]\r\n"
           "        Every field counts as one that may hold NULL: a damaged value reads NULL instead\r\n"
           "        of failing, a number too.\r\n"
           "    Autocommit [True]\r\n"
           "        False: the changes of a transaction are written to the table files as they are\r\n"
           "        made, and other connections and programs read them at once; commit() keeps them,\r\n"
           "        rollback() undoes them.\r\n"
           "    TimeKind [Local]\r\n"
           "        Local or UTC; kept with the connection.\r\n"
           "    DisablePooling (disable_pooling) [False]\r\n"
           "        True: this connection never comes from or goes to the connection pool.\r\n"
           "    PoolId (pool_id) [0]\r\n"
           "        Connections of different pool ids come from different pools.\r\n"
           "    CachedStatements (cached_statements) [128]\r\n"
           "        How many prepared statements the connection keeps for its cursors, by text:\r\n"
           "        a new cursor running a text run before reuses its statement. 0 keeps none.\r\n"
           "\r\n"
           "RETURN VALUE\r\n"
           "    A connection object.\r\n";
  }();
  // The c_str pointer refers to the static string, so callers may keep it without copying. A copy
  // is needed only if the text is to be changed.
  return doc.c_str();
}

// The str case is described as reading up to the first NUL character.
const char* const kBinaryDoc =
    "Constructs an object capable of holding a binary (long) string value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    Binary(value)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    value\r\n"
    "        A bytes, bytearray or memoryview object, any object with the buffer interface, or a "
    "str (its UTF-8 text up to the first NUL character).\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A binary object.\r\n";

// This is the type's own doc, separate from the Binary() constructor above, whose argument rules
// it refers back to rather than repeats.
const char* const kBinaryTypeDoc =
    "A binary value.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    binary(value)\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    value\r\n"
    "        A bytes-like object or a str, as for Binary().\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    A binary object. Its value attribute holds the bytes; it compares equal to bytes, str and\r\n"
    "    binary objects of the same content and exports its bytes through the buffer interface.\r\n";

// The SYNTAX line shows membership tests, so this text describes the type object's "in" operator
// rather than a constructor.
const char* const kDbTypeDoc =
    "A DB-API type object.\r\n"
    "\r\n"
    "SYNTAX\r\n"
    "    code in STRING, name in STRING\r\n"
    "\r\n"
    "ARGUMENTS\r\n"
    "    code\r\n"
    "        A database type code, an int.\r\n"
    "    name\r\n"
    "        A database type name, a str (compared exactly).\r\n"
    "\r\n"
    "RETURN VALUE\r\n"
    "    True when the type object holds the code or name. The name attribute is the object's\r\n"
    "    name; the values attribute maps each database type code to its name.\r\n";

namespace {

// The order is the creation order that PythonExceptionDocs promises: each class comes after its
// base. Warning and Error come first with no base, so they derive from Python's Exception. Every
// later entry names Error or DatabaseError, both of which appear before it. Adding a class means
// placing it after its base, or the base will not exist yet when the class is created.
constexpr TPythonExceptionDoc kExceptionDocs[] = {
    {DbApiError::Warning, "Warning", std::nullopt,
     "Exception raised for important warnings like data truncations while inserting, etc.\r\n"
     "The `Warning` exception is a subclass of `Exception`."},
    {DbApiError::Error, "Error", std::nullopt,
     "Exception that is the base class of all other error exceptions.\r\n"
     "You can use this to catch all errors with one single `except` statement.\r\n"
     "Warnings are not considered errors and thus should not use this class as base.\r\n"
     "The `Error` exception is a subclass of `Exception`."},
    {DbApiError::Interface, "InterfaceError", DbApiError::Error,
     "Exception raised for errors that are related to the database interface rather than\r\n"
     "the database itself.\r\n"
     "The `InterfaceError` exception is a subclass of `Error`."},
    {DbApiError::Database, "DatabaseError", DbApiError::Error,
     "Exception raised for errors that are related to the database.\r\n"
     "The `DatabaseError` exception is a subclass of `Error`."},
    {DbApiError::Data, "DataError", DbApiError::Database,
     "Exception raised for errors that are due to problems with the processed data\r\n"
     "like division by zero, numeric value out of range, etc.\r\n"
     "The `DataError` exception is a subclass of `DatabaseError`."},
    {DbApiError::Operational, "OperationalError", DbApiError::Database,
     "Exception raised for errors that are related to the database's operation and not\r\n"
     "necessarily under the control of the programmer, e.g. an unexpected disconnect occurs,\r\n"
     "the data source name is not found, a transaction could not be processed, a memory\r\n"
     "allocation error occurred during processing, etc.\r\n"
     "The `OperationalError` exception is a subclass of `DatabaseError`."},
    {DbApiError::Integrity, "IntegrityError", DbApiError::Database,
     "Exception raised when the relational integrity of the database is affected,\r\n"
     "e.g. a foreign key check fails.\r\n"
     "The `IntegrityError` exception is a subclass of `DatabaseError`."},
    {DbApiError::Internal, "InternalError", DbApiError::Database,
     "Exception raised when the database encounters an internal error, e.g. the cursor\r\n"
     "is not valid anymore, the transaction is out of sync, etc.\r\n"
     "The `InternalError` exception is a subclass of `DatabaseError`."},
    {DbApiError::Programming, "ProgrammingError", DbApiError::Database,
     "Exception raised for programming errors, e.g. table not found or already exists,\r\n"
     "syntax error in the SQL statement, wrong number of parameters specified, etc.\r\n"
     "The `ProgrammingError` exception is a subclass of `DatabaseError`."},
    {DbApiError::NotSupported, "NotSupportedError", DbApiError::Database,
     "Exception raised in case a method or database API was used which is not supported\r\n"
     "by the database, e.g. requesting a .rollback() on a connection that does not support\r\n"
     "transactions or has transactions turned off.\r\n"
     "The `NotSupportedError` exception is a subclass of `DatabaseError`."},
};

}  // namespace

// The span covers all ten entries of the array and points into storage that lives as long as the
// program. Callers may therefore keep it, and it always lists the classes in the array's order.
std::span<const TPythonExceptionDoc> PythonExceptionDocs() { return kExceptionDocs; }

}  // namespace zbx
