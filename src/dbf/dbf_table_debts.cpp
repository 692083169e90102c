// The table object's debts to its file (dbf_disk_debts.h): the header with its record count and unfinished
// mark, the repair an open finds owed (a change left unfinished, an earlier build's count mark), records torn
// by failed writes, and records left past the count. Every write of the table's header goes through here.
// Used through dbf_table.h.
#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "foundation/byte_order.h"

namespace zbx {
namespace {

// The note a mend of an earlier build's count mark writes at the end of the gap, right before the other
// program's records, before it moves any: this name, then the count of the records before the gap
// (4 bytes), so that a mend stopped part-way is taken up again behind the same records. The count is
// written first and the name after it: a note with its whole name has its count.
constexpr char kMendNote[] = "ZBXMEND";
constexpr int64_t kMendNoteBytes = sizeof kMendNote + 4;

// Whether a record's bytes are of the gap an earlier build's mark left before another program's
// records: zero bytes, the first of them the end marker where the table's records ended.
bool IsGapRecord(std::span<const uint8_t> record) {
  return !record.empty() && (record[0] == 0 || record[0] == kEndMarker) &&
         std::all_of(record.begin() + 1, record.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// ---- the fixed header ----

std::vector<uint8_t> TDBFDBase::FixedHeaderImage(bool mark) const {
  std::vector<uint8_t> image = header_;
  // Appends kept in memory are not in the file: the count is of the records written.
  if (pendingFirst_ >= 0) StoreLE<uint32_t>(image.data(), kHeaderRecordCount, static_cast<uint32_t>(pendingFirst_));
  SetUnfinishedMark(image, mark);
  return image;
}

void TDBFDBase::WriteFixedHeader(bool mark) {
  const std::vector<uint8_t> image = FixedHeaderImage(mark);
  try {
    stream_->Seek(0, platform::SeekOrigin::Begin);
    const int64_t written = stream_->Write(image.data(), fixedHeaderSize_);
    if (written != fixedHeaderSize_)
      throw Exception("Written " + std::to_string(written) + " bytes instead of " + std::to_string(fixedHeaderSize_));
  } catch (...) {
    debts_.HeaderFailed(image);
    throw;
  }
  debts_.HeaderWritten(image);
}

void TDBFDBase::WriteFixedHeaderTwice(bool mark) {
  try {
    WriteFixedHeader(mark);
  } catch (const std::exception&) {
    WriteFixedHeader(mark);  // once more: the disk may take it a moment later
  }
}

bool TDBFDBase::MarkWanted() const {
  return unfinished_ || recoveryNeeded_ || debts_.OwesRebuild() || debts_.OwesTail();
}

void TDBFDBase::WriteHeader() {
  if (!IsFileOpen()) Reopen(false, false);
  CheckNotBroken();
  WriteFixedHeader(MarkWanted());
}

void TDBFDBase::MarkUnfinished() {
  if (!debts_.MarkOnDisk()) WriteFixedHeader(true);
  unfinished_ = true;
}

void TDBFDBase::FinishHeader() {
  // The change is over: the header written now (with the last appends' count, or alone) drops the mark.
  unfinished_ = false;
  FlushAppends();
  if (!stream_ || recoveryNeeded_ || debts_.WasLetGo() || stream_->GetAccess() != platform::FileAccess::ReadWrite)
    return;
  PayTail(false);
  if (!debts_.OwesHeader() && (!debts_.MarkOnDisk() || MarkWanted())) return;
  try {
    WriteFixedHeader(MarkWanted());
    // A cut the count on disk held back is made once the count is written; the header then drops the mark.
    if (debts_.OwesTail()) {
      PayTail(false);
      if (!MarkWanted()) WriteFixedHeader(false);
    }
  } catch (const std::exception&) {
    // Owed: written at the next end of a statement, or at the next open over a header this object left.
    // Meanwhile the mark (a rebuild of the tags) is at worst in place where nothing is left to do.
  }
}

void TDBFDBase::LeaveForRecovery() {
  // The mark stays on disk (written before the first change of the tags, or here where an append
  // outside a statement wrote the true header before its keys), so the next open for writing rebuilds
  // the tags; the appends kept in memory are written where they can be (their keys with them), and so
  // are the deferred pages the index file still holds, as the files close.
  recoveryNeeded_ = true;
  try {
    FlushAppends();
  } catch (const std::exception&) {
  }
  pendingRecords_.clear();
  pendingFirst_ = -1;
  try {
    if (stream_ && !debts_.MarkOnDisk()) WriteFixedHeader(true);
  } catch (const std::exception&) {
    // Owed with the mark: the next open of this object takes the header it owes where the file is as left.
  }
  // The table file stays open with its locks: the statement (an exclusive connection) keeps the table
  // to itself until it ends, so no other writer comes between this close and the undo's open.
  CloseFiles(true);
}

// ---- what an open finds ----

void TDBFDBase::TakeHeaderRead(std::span<const uint8_t> onDisk, int64_t fileSize) {
  if (debts_.WasLetGo()) {
    // A header this object could not write before it let go of the files: taken (and written, where
    // the file is open for writing) only where the header and the file's end are as it left them.
    const std::vector<uint8_t> owed = debts_.OwedOver(onDisk, fileSize);
    if (owed.empty())
      header_.assign(onDisk.begin(), onDisk.end());
    else
      header_ = owed;
    headerToPay_ = !owed.empty();
    // The unfinished mark on disk stays, also where the header owed takes it away: another writer that
    // found it may have begun a rebuild of the tags under it and stopped part-way (failed, killed), and
    // a rebuild writes the table file only once it is done, so the file looks as this object left it.
    if (headerToPay_ && IsMarkedUnfinished(onDisk)) SetUnfinishedMark(header_, true);
  } else if (!debts_.OwesHeader()) {
    header_.assign(onDisk.begin(), onDisk.end());
    debts_.HeaderRead(onDisk);
  }
  // Within an open that owes the header, the file holds part of this object's images: its own stays.
}

void TDBFDBase::CutRecordCount() {
  tornFrom_ = -1;
  const bool writable = stream_->GetAccess() == platform::FileAccess::ReadWrite;
  // Another program that appended after an earlier build's mark made the file as long as that count;
  // a mend that stopped before its header was written whole left the file that long, whatever count a
  // torn header holds, and its note before the other program's records.
  const bool extended = RecordsPresent() > int64_t{kEarlierCountMark} &&
                        (LoadLE<uint32_t>(header_.data(), kHeaderRecordCount) > kEarlierCountMark || MendUnderWay());
  if (extended) {
    // The mend moves records and cuts the file: only an open that holds the table to itself makes it.
    if (!writable || stream_->GetShare() != platform::FileShare::Exclusive) {
      earlierMarkExtended_ = true;
      SetRecordCount(0);
      return;
    }
    MendEarlierMark();  // a true count, with the mark on disk
  }
  const bool earlier = HasEarlierCountMark(header_);
  const bool marked = IsMarkedUnfinished(header_) || extended;
  SetUnfinishedMark(header_, false);
  markFound_ = marked && writable;
  const int64_t count = LoadLE<uint32_t>(header_.data(), kHeaderRecordCount);
  const int64_t present = RecordsPresent();
  if (marked) {
    // A change that did not finish (killed, or failed and left for recovery): the count is of the records
    // it wrote whole (an earlier build's mark: every whole record present). Its tags may hold keys of
    // records never counted, which appends under those numbers would take as theirs, or miss keys: they
    // are rebuilt at the open for writing, and readers meanwhile search without them.
    SetRecordCount(static_cast<int32_t>(earlier ? present : std::min(count, present)));
    if (writable)
      debts_.RebuildOwed(GetRecordCount());
    else
      tagsSuspect_ = true;
    return;
  }
  if (count <= present) return;
  // Past the whole records lie either nothing or the end marker: the count is too large. A torn record
  // without the marker is left out of reading, and the table refuses changes.
  const int64_t available = stream_->GetSize() - headerLength_;
  if (available > present * recordLength_) {
    uint8_t first = 0;
    stream_->Seek(headerLength_ + present * recordLength_, platform::SeekOrigin::Begin);
    if (stream_->Read(&first, 1) != 1 || first != kEndMarker) {
      tornFrom_ = static_cast<int32_t>(present);
      return;
    }
  }
  SetRecordCount(static_cast<int32_t>(present));
  if (writable) WriteFixedHeader(MarkWanted());
}

int64_t TDBFDBase::RecordsPresent() const {
  const int64_t available = stream_->GetSize() - headerLength_;
  return available > 0 && recordLength_ > 0 ? available / recordLength_ : 0;
}

std::string TDBFDBase::EarlierMarkText() const {
  return "The table " + fileName_ + " holds records another program appended after the record count " +
         std::to_string(kEarlierCountMark) +
         " that an earlier build of this module wrote as the mark of an unfinished change";
}

bool TDBFDBase::MendUnderWay() {
  // The mend's header carries the unfinished mark (the tags are rebuilt after it): written whole, the
  // count in front of the mark is too.
  if (header_[kHeaderUnfinished] == kUnfinishedMark || recordLength_ <= 0) return false;
  std::vector<uint8_t> note(static_cast<size_t>(kMendNoteBytes));
  stream_->SetPosition(RecordPosition(kEarlierCountMark) - kMendNoteBytes);
  return stream_->Read(note.data(), kMendNoteBytes) == kMendNoteBytes &&
         std::equal(std::begin(kMendNote), std::end(kMendNote), note.begin());
}

int64_t TDBFDBase::RecordsBeforeGap(int64_t limit) {
  // The table's own records end at the last record before `limit` that holds a byte but zero (a crash
  // may leave zero-filled records among them): the gap is the run of zero bytes from there, which the
  // file system keeps as holes. Only its runs of data are read, and on a file system that shows no
  // holes no more bytes than the file takes on its device.
  const int64_t perChunk = RecordsPerChunk();
  std::vector<uint8_t> chunk(static_cast<size_t>(perChunk * recordLength_));
  int64_t budget = stream_->GetAllocatedBytes() + perChunk * recordLength_;
  const int64_t whole = (limit - headerLength_) / recordLength_;  // the records that end before `limit`
  int64_t records = 0;
  for (int64_t at = headerLength_; at < limit && budget > 0;) {
    int64_t start = 0, stop = 0;
    if (!stream_->NextDataRun(at, start, stop) || start >= limit) break;
    const int64_t end = std::min(whole, (stop - headerLength_ + recordLength_ - 1) / recordLength_);
    for (int64_t r = (std::max<int64_t>(start, headerLength_) - headerLength_) / recordLength_; r < end && budget > 0;) {
      const int64_t wanted = std::min(perChunk, end - r);
      stream_->SetPosition(headerLength_ + r * recordLength_);
      const int64_t got = stream_->Read(chunk.data(), wanted * recordLength_) / recordLength_;
      budget -= wanted * recordLength_;
      for (int64_t i = 0; i < got; ++i)
        if (!IsGapRecord(std::span<const uint8_t>(chunk).subspan(static_cast<size_t>(i * recordLength_),
                                                                 static_cast<size_t>(recordLength_))))
          records = r + i + 1;
      if (got < wanted) break;
      r += wanted;
    }
    at = stop;
  }
  return records;
}

void TDBFDBase::MendEarlierMark() {
  // The file holds the records before the mark, then zero bytes (the end marker first) up to record
  // kEarlierCountMark, then the other program's records. Those move down behind the first ones; the
  // header counts both, with the mark (the tags are rebuilt), and the file ends after them. The note
  // written before the first move keeps the place behind which they go: a mend stopped before its
  // header was written whole (killed, a write failed) moves the same records to the same place again
  // (MendUnderWay finds it, whatever a torn header counts); one stopped after it left a true count
  // with the mark, and what lies past the count is cut by the next open for writing.
  const int64_t present = RecordsPresent();
  const int64_t theirs = RecordPosition(kEarlierCountMark);
  const int64_t span = std::max<int64_t>(recordLength_, kMendNoteBytes);
  const int64_t perChunk = RecordsPerChunk();
  std::vector<uint8_t> chunk(static_cast<size_t>(perChunk * recordLength_));
  std::vector<uint8_t> before(static_cast<size_t>(span));
  const auto note = before.end() - kMendNoteBytes;
  const auto mending = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (Exception& e) {
      e.SetMessage(EarlierMarkText() + "; mending it (their records move down behind the others) failed, and the "
                   "next open takes it up again: " + e.Message());
      throw;
    }
  };
  int64_t first = -1;  // the records before the gap; -1: no gap another program's appends left
  int64_t last = std::min<int64_t>(LoadLE<uint32_t>(header_.data(), kHeaderRecordCount), present);
  bool noted = false;
  std::vector<uint8_t> noteImage(static_cast<size_t>(kMendNoteBytes));
  mending([&] {
    // The bytes right before the other program's records: the gap's zero bytes, the note at their end
    // where a mend began before (its count alone, or part of it, where it stopped within the note).
    const auto zero = [](uint8_t b) { return b == 0; };
    stream_->SetPosition(theirs - span);
    if (stream_->Read(before.data(), span) != span || !std::all_of(before.begin(), note, zero)) return;
    noted = std::equal(std::begin(kMendNote), std::end(kMendNote), note);
    if (noted) {
      first = LoadLE<uint32_t>(before.data(), static_cast<size_t>(span - 4));
      // Their records are every whole one past the mark: a torn header may count fewer or more.
      last = present;
      return;
    }
    first = RecordsBeforeGap(theirs - span);
    std::copy(std::begin(kMendNote), std::end(kMendNote), noteImage.begin());
    StoreLE<uint32_t>(noteImage.data(), sizeof kMendNote, static_cast<uint32_t>(first));
    const std::vector<uint8_t> zeros(noteImage.size(), 0);
    if (!HoldsPartsOf(std::span<const uint8_t>(&*note, static_cast<size_t>(kMendNoteBytes)), zeros, {noteImage}))
      first = -1;
  });
  const int64_t others = last - kEarlierCountMark;
  // Their records go behind the first ones, clear of the note.
  if (first < 0 || headerLength_ + (first + others) * recordLength_ > theirs - span)
    throw Exception("The table " + fileName_ + " counts " + std::to_string(last) +
                    " records, past the count an earlier build of this module wrote as the mark of an unfinished "
                    "change, and its records there are no gap another program's appends left: the table is "
                    "damaged");
  mending([&] {
    if (!noted) {
      stream_->SetPosition(theirs - 4);
      stream_->Write(noteImage.data() + sizeof kMendNote, 4);
      stream_->SetPosition(theirs - kMendNoteBytes);
      stream_->Write(noteImage.data(), sizeof kMendNote);
    }
    for (int64_t moved = 0; moved < others;) {
      const int64_t n = std::min(perChunk, others - moved);
      stream_->SetPosition(theirs + moved * recordLength_);
      if (stream_->Read(chunk.data(), n * recordLength_) != n * recordLength_)
        throw Exception("Read error in " + fileName_);
      stream_->SetPosition(RecordPosition(static_cast<int32_t>(first + moved)));
      stream_->Write(chunk.data(), n * recordLength_);
      moved += n;
    }
    SetRecordCount(static_cast<int32_t>(first + others));
    debts_.RebuildOwed(GetRecordCount());
    WriteFixedHeader(MarkWanted());
  });
  // What lies past the count is no rows; where it cannot be cut here, the next open for writing cuts it
  // (the mark asks for that), and the end marker meanwhile ends it for the programs that read up to it.
  recordAreaChecked_ = false;
  try {
    stream_->SetSize(RecordPosition(GetRecordCount()));
  } catch (const std::exception&) {
  }
  WriteEndMarker(RecordPosition(GetRecordCount()));
}

void TDBFDBase::MendThroughWriteOpen(bool readOnly, bool withDescriptors) {
  earlierMarkExtended_ = false;
  const TDBFFileMode mode = FileModeForConnectMode(options_.ConnectMode, readOnly);
  stream_.reset();
  try {
    stream_ = OpenTableFile(fileName_, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
  } catch (Exception& e) {
    e.SetMessage(EarlierMarkText() + "; an open for writing that holds the table to itself mends it (their records "
                 "move down behind the others), and this one failed: " + e.Message());
    throw;
  }
  debts_.Opened(stream_->GetState());
  ReadHeader(withDescriptors);
  // The tags are rebuilt by the next open for writing (the mark is on disk); this one goes on as asked.
  debts_.Rebuilt();
  stream_.reset();
  stream_ = OpenTableFile(fileName_, mode.Access, mode.Share);
  debts_.Opened(stream_->GetState());
  ReadHeader(withDescriptors);
}

void TDBFDBase::RebuildOwedTags() {
  SetRecordCount(debts_.RebuildCount());
  // The writer stopped anywhere in its change: its tags may hold keys of records it never wrote and,
  // where it stopped between an index file's pages, miss keys or hold them twice. They are built again
  // from the records, in place; until that succeeds the mark stays on disk and the debt with this object,
  // so that a failure part-way leaves them for the next open (or statement) to rebuild again.
  const int32_t current = recNo_;
  try {
    RebuildTags();
  } catch (const std::exception&) {
    recNo_ = current;
    // An index file too damaged to rebuild in place: left out when index errors are ignored (REINDEX
    // writes a new one), else the open fails naming it.
    if (!GetIgnoreIndexErrors()) throw;
    SetIndexFile(nullptr, 0);
  }
  recNo_ = current;
  debts_.Rebuilt();
  // The header written now drops the mark, which asks the next open for writing to cut what the change
  // left past the count: cut first (the exclusive mode rebuilds at its first statement, a read too).
  if (markFound_) PayTail(true);
  try {
    WriteFixedHeader(MarkWanted());
  } catch (const std::exception&) {
    // The tags agree with the records; the header with the mark dropped is owed.
  }
}

// ---- records past the count ----

void TDBFDBase::CutAfterCount() {
  const int32_t count = GetRecordCount();
  const int64_t end = RecordPosition(count);
  recordAreaChecked_ = false;
  aheadCount_ = 0;
  // A header on disk that may still count the records past the count is never left counting bytes the
  // file lacks: other programs read those records, and append after them, until the count is written.
  bool cut = false;
  if (!HeaderMayCountMore()) {
    try {
      stream_->SetSize(end);
      cut = true;
    } catch (const std::exception&) {
    }
  }
  if (cut) {
    WriteEndMarker(end);
    return;
  }
  // The records past the count stay for now: each whole one flagged deleted in place and part of one
  // begun with the end marker, so that no program reads them as rows, and the cut is owed (tried at the
  // end of the statement, at the next open for writing, and by any open after the mark).
  try {
    const int64_t size = stream_->GetSize();
    for (int64_t at = end; at < size; at += recordLength_) {
      stream_->SetPosition(at);
      uint8_t flag = 0;
      if (stream_->Read(&flag, 1) != 1 || flag == kEndMarker || flag == kRecordDeleted) continue;
      const uint8_t wanted = at + recordLength_ <= size ? kRecordDeleted : kEndMarker;
      stream_->SetPosition(at);
      stream_->Write(&wanted, 1);
    }
  } catch (const std::exception&) {
  }
  debts_.TailLeft(static_cast<uint32_t>(count), stream_->GetSize());
}

void TDBFDBase::WriteEndMarker(int64_t end) noexcept {
  try {
    stream_->SetPosition(end);
    stream_->Write(&kEndMarker, 1);
  } catch (const std::exception&) {
    // The records end with the file where it was cut there: the marker is not needed.
  }
}

bool TDBFDBase::LeftoversPastCount() {
  const int64_t end = RecordPosition(GetRecordCount());
  const int64_t size = stream_->GetSize();
  if (size <= end + 1) return false;
  // Whole records, every one flagged deleted (an undo or a failed append that could not cut them), then
  // less than a record or nothing; or less than a record alone (an append torn part-way).
  const int64_t whole = (size - end) / recordLength_;
  const int64_t perChunk = RecordsPerChunk();
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(perChunk, std::max<int64_t>(whole, 1)) * recordLength_));
  for (int64_t done = 0; done < whole;) {
    const int64_t wanted = std::min(perChunk, whole - done);
    stream_->SetPosition(end + done * recordLength_);
    if (stream_->Read(chunk.data(), wanted * recordLength_) != wanted * recordLength_) return false;
    for (int64_t i = 0; i < wanted; ++i) {
      const uint8_t flag = chunk[static_cast<size_t>(i * recordLength_) + kRecordDeletion];
      // The end marker over the first: what follows is read by no program.
      if (flag == kEndMarker && done + i == 0) return true;
      if (flag != kRecordDeleted) return false;
    }
    done += wanted;
  }
  return true;
}

void TDBFDBase::PayTail(bool atOpen) {
  // A count beyond the records (a torn last one) keeps the file as it is: changes are refused.
  if (broken_ || tornFrom_ >= 0 || !hasDeletionByte_ || recordLength_ <= 0) return;
  const uint32_t count = static_cast<uint32_t>(GetRecordCount());
  const bool owed = debts_.OwesTail();
  // Never below a count the header on disk may hold: the cut waits for the count written back.
  if (HeaderMayCountMore()) return;
  // Owed by this object: cut where the file still counts and ends as it was left. Found at an open: cut
  // after an unfinished change, or where only this module's leftovers lie past the count. Live records
  // another program left there stay (the count says they are no rows; an append writes over them).
  const bool ours = owed && debts_.TakeTail(count, stream_->GetSize());
  if (!ours && !(atOpen && (markFound_ || LeftoversPastCount()))) return;
  const int64_t end = RecordPosition(static_cast<int32_t>(count));
  if (stream_->GetSize() <= end + 1) return;
  try {
    stream_->SetSize(end);
  } catch (const std::exception&) {
    if (owed || atOpen) debts_.TailLeft(count, stream_->GetSize());
    return;
  }
  recordAreaChecked_ = false;
  aheadCount_ = 0;
  WriteEndMarker(end);
}

// ---- torn records ----

void TDBFDBase::NoteTorn(std::span<const uint8_t> wanted, std::span<const uint8_t> part) {
  // The bytes the record holds now, read past the read-ahead: a repair writes only over these.
  std::vector<uint8_t> held(static_cast<size_t>(recordLength_));
  try {
    stream_->SetPosition(RecordPosition(recNo_));
    if (stream_->Read(held.data(), recordLength_) != recordLength_) held.clear();
  } catch (const std::exception&) {
    held.clear();
  }
  debts_.NoteTorn(recNo_, wanted, part, held);
}

bool TDBFDBase::RepairTorn(const TDBFDiskDebts::TornRecord& torn, const std::function<void()>& markAhead) {
  recNo_ = torn.RecNo;
  aheadCount_ = 0;
  const bool read = recNo_ < GetRecordCount() && ReadRecord();
  if (!read) {
    debts_.NoteWhole(torn.RecNo);  // the table is shorter: another program rewrote it
    return false;
  }
  if (!debts_.StillTorn(torn, record_)) {
    // Another program wrote the record whole since: it stays as written (one holding what a failed write
    // was storing is named by the errors, LeftAsStoredText).
    debts_.DropTorn(torn, record_);
    return false;
  }
  markAhead();
  const std::vector<uint8_t> wanted = torn.Wanted;  // the entry goes once a write stores the record whole
  std::copy(wanted.begin(), wanted.end(), record_.begin());
  WriteRecordTwice(wanted);
  return true;
}

void TDBFDBase::RepairTornRecords() {
  const int32_t current = recNo_;
  bool repaired = false;
  try {
    // A copy: each repair changes the list.
    for (const TDBFDiskDebts::TornRecord& torn : std::vector<TDBFDiskDebts::TornRecord>(debts_.Torn()))
      repaired = RepairTorn(torn, [&] {
        if (!debts_.MarkOnDisk()) WriteFixedHeader(true);
      }) || repaired;
  } catch (Exception& e) {
    e.SetMessage("Record " + std::to_string(recNo_ + 1) + " of " + fileName_ +
                 " was left torn by a failed write and cannot be written again whole: " + e.Message());
    recNo_ = current;
    throw;
  }
  recNo_ = current;
  // The tags follow the records written: built again from them (the mark is on disk).
  if (repaired && !debts_.OwesRebuild()) debts_.RebuildOwed(GetRecordCount());
}

void TDBFDBase::WriteWhatIsOwed() noexcept {
  try {
    PayWhatIsOwed();
  } catch (const std::exception&) {
  }
}

void TDBFDBase::PayWhatIsOwed() {
  const auto leftCounted = [&] { return debts_.LeftCounted().first < debts_.LeftCounted().second; };
  if (broken_) return;
  const bool owes = !debts_.Torn().empty() || debts_.OwesHeader() || debts_.OwesTail();
  if (!owes && debts_.LeftAsStored().empty() && !leftCounted()) return;
  std::string cause;
  int code = kErrorIoDevice;
  try {
    if (owes) {
      Reopen(false, false);  // which writes the torn records, a header owed over one as left, and the cut
      FinishHeader();        // and one owed within the open
    }
  } catch (const std::exception& e) {
    cause = e.what();
    if (const auto* os = dynamic_cast<const EOSError*>(&e)) code = os->ErrorCode();
  }
  // A cut owed (records past the count, flagged deleted) and a header owed for its mark alone leave
  // no row otherwise than the statements said.
  std::string left;
  if (HeaderMayCountMore())
    left = "the record count on disk may still count the rows a failed statement appended (" +
           RecordsText(static_cast<uint32_t>(GetRecordCount()), debts_.CountOnDiskAtMost()) + "), which stay as rows";
  for (const TDBFDiskDebts::TornRecord& torn : debts_.Torn())
    left += std::string(left.empty() ? "" : "; ") + "record " + std::to_string(torn.RecNo + 1) +
            " stays as a failed write left it, torn";
  // What the open found it could not pay, another program having written the table since.
  if (leftCounted()) {
    const auto [first, last] = debts_.LeftCounted();
    left += std::string(left.empty() ? "" : "; ") + "the rows a failed statement appended (" +
            RecordsText(first, last) +
            ") stay as rows: another program wrote the table before their record count could be written back";
    debts_.ForgetLeftCounted();
  }
  if (!debts_.LeftAsStored().empty()) {
    left += std::string(left.empty() ? "" : "; ") + LeftAsStoredText();
    debts_.ForgetLeftAsStored();
  }
  if (left.empty()) return;
  if (!cause.empty() && cause.back() != '.') cause += '.';
  throw EOSError(code, "What failed statements left owed to " + fileName_ + " cannot be written: " + left +
                           (cause.empty() ? "." : ". " + cause));
}

bool TDBFDBase::HeaderMayCountMore() const {
  return debts_.OwesHeader() && debts_.CountOnDiskAtMost() > static_cast<uint32_t>(GetRecordCount());
}

std::string TDBFDBase::LeftAsStoredText() const {
  std::vector<int32_t> records = debts_.LeftAsStored();
  std::sort(records.begin(), records.end());
  std::string text;
  for (int32_t recNo : records)
    text += std::string(text.empty() ? "" : "; ") + "record " + std::to_string(recNo + 1) +
            " stays as a failed write stored it";
  return text + " (another program wrote the table since, and may have written the same bytes)";
}

std::string TDBFDBase::RecordsText(uint32_t first, uint32_t last) {
  return first + 1 == last ? "record " + std::to_string(last)
                           : "records " + std::to_string(first + 1) + " to " + std::to_string(last);
}

}  // namespace zbx
