#pragma once
#include <cstdint>
#include <span>

namespace zbx {

// What a change did to a record, for undoing it.
enum TDBFUndoAction : uint8_t {
  uaAppended = 0,
  uaModified = 1,  // with the record's image before the change
  uaDeleted = 2,   // deleting and recalling alike
};

// Where a table in a transaction records its changes; the transaction replays them backwards
// on rollback. The table adds an entry after the change is in the file and clears the log
// when it closes its files.
class TDBFUndoLog {
public:
  virtual ~TDBFUndoLog() = default;
  // `image` is the whole record as it was (deletion byte included) for uaModified, else empty.
  virtual void Add(int32_t recNo, TDBFUndoAction action, std::span<const uint8_t> image) = 0;
  virtual void Clear() = 0;
};

}  // namespace zbx
