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
#include "python/python_object.h"

namespace zbx {

class TCRRecordSet;
class TParamDesc;
class TPythonConnection;
class TPythonCursor;
struct TItemHeader;

// The Python cursor object. It holds a reference to its connection object.
struct TPyCursorObject {
  PyObject_HEAD
  PyObject* description;
  TPythonCursor* native;
  PyObject* connection;
  int arraysize;
  char closed;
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

// How one visible column of a result becomes a Python value: chosen once per result.
struct TColumnReader;
using TColumnReadFunction = PyObject* (*)(TPythonCursor& cursor, const TColumnReader& column, const uint8_t* record);
struct TColumnReader {
  TFieldSlot Slot;
  TColumnReadFunction Read = nullptr;
  zbx::DataType DataType = dtUnknown;  // the type handed out (the mapped one for a mapped field)
  PyObject* Name = nullptr;       // the column name as a str (for dict rows)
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

  // Makes the record set on the connection and enters the connection's list.
  void Attach(TPythonConnection* connection, PyObject* connectionObject, std::string_view name);
  // Raises the state's refusal of an operation; false when it was refused.
  bool CheckState(TCursorOperation operation);
  // Runs a statement with no parameters (params null), one parameter set or (many) a sequence
  // of them; the new reference to the cursor object, or null with the error raised.
  PyObject* ExecuteStatement(std::string_view text, PyObject* params, bool many);
  void Close();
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
  TPythonCursorState State = pcsNew;
  TCursorRowType RowType = rtTuple;
  int64_t RowNumber = 0;
  std::string Name;
  std::vector<uint8_t> Buffer;  // conversion buffer of mapped values
  TCRRecordSet* RecordSet() const { return recordSet_.get(); }

private:
  void ResetStatement(std::string_view text);
  void PrepareStatement(std::string_view text);
  void BindParamSets(PyObject* params, bool many, std::vector<std::vector<PyObject*>>& sets,
                     std::vector<std::unique_ptr<class TPythonSequence>>& holders);
  void ApplyParams(const std::vector<std::vector<PyObject*>>& sets, int32_t row);
  void ExecuteWithParams(const std::vector<std::vector<PyObject*>>& sets);
  void BuildColumns();
  void ClearColumns();
  PyObject* BuildRow(const uint8_t* record);
  void RaiseUndecodable(const TColumnReader& column);

  std::unique_ptr<TCRRecordSet> recordSet_;
  std::string sql_;
  bool prepared_ = false;
  // The changes of the cursor's and the connection's type casts the statement was described with.
  uint64_t typeCastChanges_ = 0;
  uint64_t describedCasts_ = 0, describedConnectionCasts_ = 0;
  // The connection's schema version the statement was prepared against.
  uint64_t preparedSchema_ = 0;
  std::unique_ptr<class TPythonSequence> inputSizes_;
  int64_t rowCount_ = -1;
  int64_t affected_ = 0;
  PyObject* description_ = nullptr;  // the tuple of the current result
  std::vector<TColumnReader> columns_;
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

// Closes a cursor object's native cursor from the connection's close (no Python error set).
void CloseCursorObject(TPythonCursor* cursor);

}  // namespace zbx
