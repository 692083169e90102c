// The native side of a cursor: a record set on the connection's database connection that prepares, executes and
// fetches. Used within the Python binding.
#pragma once
#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cr_record_set.h"
#include "python/python_columns.h"
#include "python/python_helpers.h"
#include "python/python_object.h"
#include "python/statement_cache.h"
#include "typemap/map_rules.h"

namespace zbx {

class TCRRecordSet;
class TParamDesc;
class TPythonConnection;
class TPythonCursor;
struct TItemHeader;

// The Python cursor object. It holds a reference to its connection object, and may be weakly
// referenced (as Python's sqlite3 cursors may).
struct TPyCursorObject {
  PyObject_HEAD
  PyObject* description;
  TPythonCursor* native;
  PyObject* connection;
  int arraysize;
  char closed;
  PyObject* weakreflist;
};

enum TPythonCursorState : uint8_t {
  pcsNew,
  pcsPrepared,
  pcsParametersSet,
  pcsExecuted,
  pcsFetching,
  pcsFetched,
  pcsClosing,
  pcsClosed,
};
extern const char* const PythonCursorStateNames[pcsClosed + 1];

// The operations CheckState guards.
enum TCursorOperation : uint8_t { opSetSizes = 1, opExecute = 3, opFetch = 4, opClose = 7 };

enum TCursorRowType : uint8_t { rtTuple, rtList, rtDict, rtObject };


// One parameter set: the value of each parameter, an owned reference each, so that caller code
// that runs while later values are read (a mapping key's __eq__, a generator) frees none of them.
using TParamSet = std::vector<TPyRef>;

// Where a call's parameter sets come from: execute's one set, or executemany's sequence or
// iterator, which is read a batch at a time (an iterator never ahead of the batch).
struct TParamSource {
  TParamSource(PyObject* params, bool many);
  bool Many;
  TPyRef Params;                            // the call's argument, or executemany's iterator of it
  std::unique_ptr<TPythonSequence> Sets;    // executemany's sets when they are no iterator
  Py_ssize_t Next = 0;                      // the next of Sets
  bool Done = false;
};

// The native side of a cursor: a record set on the connection's database connection that
// prepares, executes and holds the whole result, the cursor's state, the parameter binding and
// the fetch path.
class TPythonCursor : public TPythonDbObject {
public:
  TPythonCursor() = default;
  ~TPythonCursor() override;

  PyObject* ReportedConnection() const override;
  PyObject* ReportedCursor() const override { return Object; }

  void AddTypeCast(int32_t dbType, DataType dataType, int32_t size) override;
  void AddTypeCast(std::string_view fieldName, DataType dataType, int32_t size) override;
  void ClearTypeCast() override;

  // Enters the connection's list; the record set comes with the first statement.
  void Attach(TPythonConnection* connection, PyObject* connectionObject, std::string_view name);
  // Raises the state's refusal of an operation; false when it was refused.
  bool CheckState(TCursorOperation operation);
  // Runs a statement with no parameters (params null), one parameter set or (many) a sequence
  // of them; the new reference to the cursor object, or null with the error raised.
  PyObject* ExecuteStatement(std::string_view text, PyObject* params, bool many);
  void Close();
  // Whether the statement held gives rows: a query, or another statement SQLite prepared with
  // result columns (a PRAGMA that reports, INSERT ... RETURNING) run by execute.
  bool HasResultSet() const;
  int64_t GetRowCount() const;
  PyObject* GetLastRowId();
  void SetInputSizes(PyObject* sizes);

  // mode 0 one row, 1 up to count rows, 2 every row; new reference (the row, a list, or None
  // for no row with mode 0), null with the Python error raised.
  PyObject* Fetch(int mode, int64_t count);
  bool Scroll(int64_t value, bool absolute);
  // The description tuple of the current result (new reference), or None.
  PyObject* Description() const;

  TPythonConnection* Connection = nullptr;
  PyObject* ConnectionObject = nullptr;  // borrowed; the Python cursor holds the reference
  // A call of the cursor that may run the caller's Python code is running (python_cursor_type.cpp):
  // every other checked call is refused until it ends.
  bool Busy = false;
  // The connection was closed while the cursor was busy: the cursor closes as the call ends.
  bool ConnectionClosed = false;
  // Why the call under way must stop after the caller's Python code ran: the connection was closed
  // meanwhile (kClosedDuringCall), or that code forked and this is the child (kOpenedInAnotherProcess);
  // null when it goes on.
  const char* CallStopped() const;
  TPythonCursorState State = pcsNew;
  TCursorRowType RowType = rtTuple;
  int64_t RowNumber = 0;
  std::string Name;
  std::vector<uint8_t> Buffer;  // conversion buffer of mapped values
  // The record set of the statement last prepared (one is made when there is none yet).
  TCRRecordSet* RecordSet();

private:
  // A record set on the connection's database connection with the cursor's type casts.
  std::unique_ptr<TCRRecordSet> NewRecordSet() const;
  // Whether the cursor has type casts of its own: its statements are then its own, never the
  // connection's cached ones.
  bool HasOwnCasts() const;
  // Whether the statement held is a query or a change of rows that SQLite prepared.
  bool WorksOnRows() const;
  // Whether the statement held is one SQLite prepared that writes (it runs inside the
  // transaction that the connection begins when autocommit is off).
  bool Writes() const;
  // Whether the statement held is an INSERT, UPDATE, DELETE or REPLACE that SQLite prepared.
  bool ChangesRows() const;
  // Whether the statement held can serve another cursor: WorksOnRows, prepared under the
  // connection's present conditions, without the cursor's type casts.
  bool IsCacheable() const;
  // Lets go of the statement held: its result closed, back to the connection's cache when it
  // can serve again, else unprepared (the record set kept when it carries no type casts).
  void ReleaseStatement();
  void PrepareStatement(std::string_view text);
  // Reads the next parameter sets of the call from `source` into `sets` (emptied first): at most
  // kParamBatch of executemany's, each value an owned reference. False when none were left.
  bool ReadParamSets(TParamSource& source, std::vector<TParamSet>& sets);
  void ApplyParams(const std::vector<TParamSet>& sets, int32_t row);
  // The values of the parameter numbered `index` (from 0) in the rows [first, first + count).
  void ApplyParam(TParamDesc* param, int32_t index, const std::vector<TParamSet>& sets, int32_t first,
                  int32_t count);
  // Runs the statement with the sets given (none: once without values); `first` for the call's
  // first sets, which start the counts, later ones add to them. setsDone_ counts the sets that
  // went through, also when a later one fails.
  void ExecuteWithParams(const std::vector<TParamSet>& sets, bool first);
  void BuildColumns();
  // Whether the readers were made for columns of the shapes of these slots.
  bool ColumnsFit(const std::vector<TFieldSlot>& slots) const;
  // The rows an INSERT ... RETURNING reads back from the table it wrote become Python values while
  // the insert is still open (TSQLiteRecordSet::HoldReadBack): one the cursor cannot give (a text
  // that is no UTF-8, a type cast that fails) raises and undoes the insert, as an error of the
  // RETURNING list does; else the insert is committed.
  void ConfirmReadBack();
  void ClearColumns();
  PyObject* BuildRow(const uint8_t* record);
  void RaiseUndecodable(const TColumnReader& column);

  std::unique_ptr<TCRRecordSet> recordSet_;
  std::string sql_;
  bool prepared_ = false;
  // The last run came from executemany: a writing statement's rows are not kept (as Python's
  // sqlite3), each set runs as a command.
  bool runsMany_ = false;
  // The changes of the cursor's type casts, and the count the statement was described with.
  uint64_t typeCastChanges_ = 0;
  uint64_t describedCasts_ = 0;
  // What the statement held was prepared under (the connection's casts and schema version).
  TStatementConditions conditions_;
  // The cursor's own type casts; null until the first.
  std::unique_ptr<TCRMapRules> castRules_;
  std::unique_ptr<class TPythonSequence> inputSizes_;
  int64_t rowCount_ = -1;
  int64_t affected_ = 0;
  // The sets of the last ExecuteWithParams that went through (those before the failing one), or
  // kSetsUnknown where which of them stay written is not known.
  static constexpr size_t kSetsUnknown = SIZE_MAX;
  size_t setsDone_ = 0;
  // The row id of the last insert, as the connection reported it after this cursor's last
  // statement that changed rows and succeeded (a query, another statement or a failed one leaves
  // it).
  int64_t lastRowId_ = 0;
  PyObject* description_ = nullptr;  // the tuple of the current result
  std::vector<TColumnReader> columns_;
  std::vector<TColumnShape> shapes_;  // of the columns the readers and the description were made for
  std::vector<TFieldSlot> slots_;     // BuildColumns' buffer
  TItemHeader* position_ = nullptr;  // the last row handed out; null before the first
};

// The type `cursor`.
class TPythonCursorType : public TPythonObjectType {
public:
  explicit TPythonCursorType(TPythonModuleType* owner);
  PyObject* CreateInstance(PyTypeObject* type, PyObject* args, PyObject* kwds) override;

protected:
  void FillType(PyTypeObject& type) override;
};

// Closes a cursor object's native cursor from the connection's close (no Python error set); a
// busy cursor only takes note (ConnectionClosed) and closes as its call ends.
void CloseCursorObject(TPythonCursor* cursor);

// The error of a call during which the connection was closed.
inline constexpr const char* kClosedDuringCall = "the connection was closed during the call";

}  // namespace zbx
