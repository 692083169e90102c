// What a table still owes its file: the unfinished mark of a change under way, a header a failed write left
// owed, records a failed write left torn, records past the count a failed cut left, and tags owed a rebuild.
// Used by the table object (dbf_table.h), through which every write of the table file goes.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/file_stream.h"

namespace zbx {

// Byte 30 of a table's fixed header (reserved, zero in every dialect) holds kUnfinishedMark from
// before a change of this module's first changes a tag or appends a record until it ends: a program
// that finds it may meet tags that disagree with the records and records past the count that a
// change wrote and did not count. The record count beside it always counts only records written
// whole, so another program that appends after the count appends where a reader finds its rows.
constexpr size_t kHeaderUnfinished = 30;
constexpr uint8_t kUnfinishedMark = 'U';
// Earlier builds marked a change under way with this record count instead (past any count a file
// reaches); another program that appended after it made the file that long.
constexpr uint32_t kEarlierCountMark = INT32_MAX - 1;

// Whether a fixed header carries the unfinished mark, or an earlier build's count (exactly: one that
// another program appended after is larger, and only the file's length tells it from a damaged count).
bool IsMarkedUnfinished(std::span<const uint8_t> header);
bool HasEarlierCountMark(std::span<const uint8_t> header);
// Sets or clears the mark (a byte another program left there is kept where the mark is cleared).
void SetUnfinishedMark(std::span<uint8_t> header, bool on);

// Whether each byte of `bytes` is that of `image` or of one of `others` at its place: what a write of
// one of them that stored part of its bytes over another may leave.
bool HoldsPartsOf(std::span<const uint8_t> bytes, std::span<const uint8_t> image,
                  const std::vector<std::vector<uint8_t>>& others);

// What a table still owes its file, each debt with what the file held when it was made: a debt is
// paid only where the file still holds that, and dropped where another program wrote the file since
// (its writes are never written over with an image this object kept).
class TDBFDiskDebts {
public:
  // ---- the fixed header ----
  // The header as read from the file (at an open), or as a write stored it whole.
  void HeaderRead(std::span<const uint8_t> image);
  void HeaderWritten(std::span<const uint8_t> image) { HeaderRead(image); }
  // A write of `image` failed: the header may hold any part of it over what it held. It is owed.
  void HeaderFailed(std::span<const uint8_t> image);
  bool OwesHeader() const { return owesHeader_; }
  // The header written last carries the unfinished mark (a failed write leaves it unknown: false).
  bool MarkOnDisk() const { return markOnDisk_; }
  // The files are let go (closed, or suspended between statements) while a header or a record is owed:
  // `image` is the header they must get (where it is owed), `state` the table file's as left.
  void LetGo(std::span<const uint8_t> image, const platform::FileStream::State& state);
  bool WasLetGo() const { return letGo_; }
  // A new open of the table file, found in `state`: what its header holds is read again, and whether
  // another program may have written it since it was let go is told from its state.
  void Opened(const platform::FileStream::State& state);
  // At the open after LetGo, the header read (`onDisk`) of a table file of `size` bytes: where it is as
  // this object left it (each byte of an image it held or tried, the size the same, and the file, its
  // times among them, as it was let go), the image owed, which is owed within the open from then on;
  // else the debt goes (another program wrote the file since) and the answer is empty.
  std::vector<uint8_t> OwedOver(std::span<const uint8_t> onDisk, int64_t size);
  // The largest record count the header on disk may hold while it is owed (of the images it held
  // and those written to it in part); 0 where nothing is owed. Above the count of the image owed,
  // the header on disk may count records the table no longer has (appends a failed statement dropped).
  uint32_t CountOnDiskAtMost() const;
  // The records [first, last) a header debt that went unpaid (OwedOver found the file written by
  // another program) left counted on disk above the count owed; first == last where none.
  std::pair<uint32_t, uint32_t> LeftCounted() const { return leftCounted_; }
  void ForgetLeftCounted() { leftCounted_ = {0, 0}; }

  // ---- torn records ----
  // A record that a failed write left holding parts of images: it must be written with `Wanted` (the
  // image it held before) before anything reads it for a change, but only while it holds `Torn` (its
  // bytes as read back after the failure) or, where they could not be read, only parts of `Wanted` and
  // `Parts` (the images written to it in part): another program that wrote it since wrote it whole.
  // `Unsure`: the files were let go since and found changed, so another program may have written it.
  struct TornRecord {
    int32_t RecNo = 0;
    std::vector<uint8_t> Wanted;
    std::vector<uint8_t> Torn;
    std::vector<std::vector<uint8_t>> Parts;
    bool Unsure = false;
  };
  // A write of `part` over record `recNo`, whose whole image is `wanted`, stored some of its bytes and
  // could not put back what it replaced; `held` is what the record holds now (empty: unread).
  void NoteTorn(int32_t recNo, std::span<const uint8_t> wanted, std::span<const uint8_t> part,
                std::span<const uint8_t> held);
  // A write stored the record whole: it is torn no more.
  void NoteWhole(int32_t recNo);
  const std::vector<TornRecord>& Torn() const { return torn_; }
  // Whether `onDisk`, the record read now, is as the failed writes left it. Where they left a whole
  // image (every byte that differs stored), a program that wrote that image since holds the same bytes:
  // such a record counts as torn only where no program may have written the file since.
  bool StillTorn(const TornRecord& torn, std::span<const uint8_t> onDisk) const;
  // A torn record that is torn no more (StillTorn answered false for `onDisk`): its entry goes. Where it
  // holds a whole image one of the failed writes was storing, it may be as that write left it (another
  // program that wrote the same image cannot be told from it): it stays so, and is kept among the
  // records left as stored until an error names them.
  void DropTorn(const TornRecord& torn, std::span<const uint8_t> onDisk);
  // The records DropTorn left as a failed write stored them, not yet named by an error.
  const std::vector<int32_t>& LeftAsStored() const { return leftAsStored_; }
  void ForgetLeftAsStored() { leftAsStored_.clear(); }

  // ---- records past the count ----
  // A failed append or undo left records (or part of one) past the count that it could not cut off:
  // the file counted `count` records and was `size` bytes long.
  void TailLeft(uint32_t count, int64_t size);
  bool OwesTail() const { return tailSize_ >= 0; }
  // Whether the file still counts and ends as it was left; the debt goes either way.
  bool TakeTail(uint32_t count, int64_t size);

  // ---- tags ----
  // A change left the tags (or an open found them left) to be rebuilt from the first `count` records.
  void RebuildOwed(int32_t count) { rebuildCount_ = count; }
  int32_t RebuildCount() const { return rebuildCount_; }
  bool OwesRebuild() const { return rebuildCount_ >= 0; }
  void Rebuilt() { rebuildCount_ = -1; }

  // Another table file (the table was rewritten) or another layout: nothing of the old one is owed.
  void Clear();
  // The file as it is is the one the debts describe again (what was let go was taken again unchanged).
  void Retaken() { letGo_ = keptState_ = false; }

private:
  std::vector<uint8_t> held_;                 // the header the file held last, as far as known
  std::vector<std::vector<uint8_t>> tried_;   // images written in part over it since
  std::vector<uint8_t> owed_;                 // the image owed, once let go
  bool owesHeader_ = false;
  bool markOnDisk_ = false;
  bool letGo_ = false;
  int64_t letGoSize_ = -1;
  platform::FileStream::State letGoState_;
  bool keptState_ = false;  // letGoState_ is of the last let-go
  bool changedSinceLetGo_ = false;  // the last open found the file otherwise than it was let go
  std::pair<uint32_t, uint32_t> leftCounted_{0, 0};
  std::vector<TornRecord> torn_;
  std::vector<int32_t> leftAsStored_;
  uint32_t tailCount_ = 0;
  int64_t tailSize_ = -1;
  int32_t rebuildCount_ = -1;
};

}  // namespace zbx
