// The undo log of a table in a transaction: each change's record, action and former image. Used by the table object
// (dbf_table.h).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zbx {

// What a change did to a record, for undoing it.
enum TDBFUndoAction : uint8_t {
  uaAppended = 0,
  uaModified = 1,  // with the record's image before the change
  uaDeleted = 2,   // a live record marked deleted
};

// The digest of a record's bytes that an entry keeps of the record as its change left it.
uint64_t RecordDigest(std::span<const uint8_t> record);

// One entry of the undo log: the record (0-based), the action, for uaModified the whole record as
// it was, deletion byte included (a view into the log's storage, valid until the log changes), and
// the digests of the record as the change left it, its bytes and the memo values it wrote (0: none;
// another program may rewrite a value in its own block and leave the record's bytes as they are): an
// undo writes nothing over a record that holds something else (another program changed it, or moved
// other records there).
struct TDBFTransactionBuffer {
  int32_t RecNo = 0;
  uint8_t Action = uaAppended;
  std::span<const uint8_t> Image;
  uint64_t After = 0;
  uint64_t Memos = 0;
};

// The undo log of a table in a transaction: its changes in the order they were made. The
// saved images share one buffer, so a long transaction makes no allocation per entry.
class TTDBFTransactionData {
public:
  // `image` is empty except for uaModified; `after` is RecordDigest of the record as the change
  // wrote it, `memos` the digest of the memo values it wrote. Any action byte is kept; replay refuses
  // unknown ones.
  void Add(int32_t recNo, uint8_t action, std::span<const uint8_t> image, uint64_t after, uint64_t memos = 0);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  bool IsEmpty() const { return entries_.empty(); }
  TDBFTransactionBuffer Item(int32_t index) const;
  // The highest record number of an entry; -1 for an empty log.
  int32_t MaxRecNo() const { return maxRecNo_; }
  // Frees every saved image and empties the log.
  void Clear();
  // Drops the entries from `count` on (those of a statement undone).
  void Truncate(int32_t count);
  // Of the entries from `from` on, keeps those whose flag in `kept` (one per entry, in order) is
  // set, in their order, and drops the others (those undone).
  void KeepFrom(int32_t from, const std::vector<bool>& kept);

private:
  struct Entry {
    int32_t RecNo;
    uint8_t Action;
    uint32_t ImageLength;
    size_t ImageOffset;
    uint64_t After;
    uint64_t Memos;
  };
  void FindMaxRecNo();
  std::vector<Entry> entries_;
  std::vector<uint8_t> images_;
  int32_t maxRecNo_ = -1;
};

}  // namespace zbx
