// The code of dbf_table.h: opening the table file, the header, records read ahead and written, and field access.
// Used within the DBF engine.
#include "dbf/dbf_table.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_codecs.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_table_suspension.h"
#include "foundation/byte_order.h"
#include "foundation/encoding.h"
#include "platform/case_map.h"
#include "platform/file_switch.h"
#include "platform/file_system.h"
#include "platform/file_times.h"

namespace zbx {
namespace {

constexpr int64_t kReadAheadBytes = 64 * 1024;
// Bytes of the records kept across statements in cmExclusive.
constexpr size_t kKeptBytes = 2 * 1024 * 1024;
// The bytes of records read (or moved) at once by a pass over them.
constexpr int64_t kChunkBytes = 1024 * 1024;

// Opens that meet a switch marker again and again before giving up.
constexpr int kSwitchAttempts = 8;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsHexRun(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The names of the temporary files that statements on the table `table` write: a rewrite's
// ".<table>.<16 hex>" with an ending, the marker's "..<table>.switch.<16 hex>.tmp", and a
// file replaced in place of one of them, "..<table>.<16 hex>.<ending>.<16 hex>.tmp". Never a
// table (they start with ".", none ends in ".dbf"), never the marker ".<table>.switch" itself.
bool IsLeftoverOf(std::string_view name, std::string_view table) {
  if (name.empty() || name.front() != '.') return false;
  name.remove_prefix(name.size() > 1 && name[1] == '.' ? 2 : 1);
  if (name.size() <= table.size() || name.compare(0, table.size(), table) != 0 || name[table.size()] != '.')
    return false;
  name.remove_prefix(table.size() + 1);
  if (name.compare(0, 7, "switch.") == 0) name.remove_prefix(7);
  return IsHexRun(name.substr(0, 16)) && (name.size() == 16 || name[16] == '.');
}

// Whether a name may be a temporary of a statement on any table: it starts with "." and holds
// a run of 16 hex digits between dots (see IsLeftoverOf).
bool LooksLikeLeftover(std::string_view name) {
  if (name.empty() || name.front() != '.') return false;
  for (size_t dot = name.find('.', 1); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    const std::string_view run = name.substr(dot + 1, 16);
    if (IsHexRun(run) && (dot + 17 == name.size() || name[dot + 17] == '.')) return true;
  }
  return false;
}

// The folders whose listing found no temporaries of any table, with the modification time
// they had then; shared by the table objects of the process, so that a folder of many tables
// is listed once after a change rather than once per table and statement. A listing made
// within the clock's grain of the change may miss a file made later with the same time: such
// a folder is listed again until a listing comes after that grain.
class TCleanFolders {
public:
  bool NeedsLook(const std::string& folder, int64_t changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clean_.find(folder);
    return found == clean_.end() || found->second.Changed != changed || !found->second.Settled;
  }
  // `lookedAt`: when the listing began; `grainNs`: how finely the folder's times are kept. Answers
  // whether the mark is settled.
  bool MarkClean(const std::string& folder, int64_t changed, int64_t lookedAt, int64_t grainNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clean_.size() >= kMaxFolders) clean_.clear();
    const bool settled = lookedAt >= changed + grainNs;
    clean_[folder] = {changed, settled};
    return settled;
  }

private:
  struct Look {
    int64_t Changed;
    bool Settled;
  };
  static constexpr size_t kMaxFolders = 1024;
  std::mutex mutex_;
  std::unordered_map<std::string, Look> clean_;
};

TCleanFolders& CleanFolders() {
  static TCleanFolders* folders = new TCleanFolders();  // never freed: table objects may outlive statics
  return *folders;
}

std::unique_ptr<TDBFDBase> CreateBase(const std::string& folder, const std::string& name, TDBFFormat format) {
  return std::make_unique<TDBFDBase>(folder, name, format);
}

// The position of a file's extension (its last "."), or npos.
size_t ExtensionPosition(std::string_view name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string_view::npos;
  return dot;
}

// The name of the switch marker of the table file `fileName` (a name in its folder).
std::string SwitchMarkerOf(std::string_view fileName) { return "." + std::string(fileName) + ".switch"; }

// platform::FinishFileSwitch for the switch of the table `table`: one that would replace another
// program's writes is refused naming the table.
bool FinishSwitchOfTable(const std::string& marker, const std::string& table) {
  try {
    return platform::FinishFileSwitch(marker);
  } catch (platform::EFileSwitchConflict& e) {
    e.SetMessage("The table " + table + " cannot be opened: " + e.Message());
    throw;
  }
}

}  // namespace

const TDBFDBaseClass& TDBFDBase::Class() {
  static constexpr TDBFDBaseClass kClass("TDBFDBase", CreateBase);
  return kClass;
}

std::string DBFFormatName(TDBFFormat format) {
  static constexpr const char* kNames[] = {"Auto",     "dBaseIII", "dBaseIV",  "dBaseV",   "dBaseVII",
                                           "FoxPro2",  "VisualFoxPro", "HiPerSix", "Codebase", "Clipper"};
  return format <= dfClipper ? std::string(kNames[format]) : std::to_string(static_cast<int>(format));
}

bool FinishTableSwitch(const std::string& folder, const std::string& fileName) {
  const std::string marker = platform::JoinPath(folder, SwitchMarkerOf(fileName));
  struct stat st;
  if (::lstat(marker.c_str(), &st) != 0) return false;
  FinishSwitchOfTable(marker, platform::JoinPath(folder, fileName));
  return true;
}

std::vector<std::string> FindTableFileNames(const std::string& folder, const std::string& fileName) {
  std::vector<std::string> names = platform::FindFileNames(folder, fileName);
  bool pending = false;
  if (!names.empty()) {
    pending = FinishTableSwitch(folder, names.front());
  } else {
    // A table file that is a symbolic link is no table here (a rewrite would put a file of its own
    // in place of the link, leaving the file it leads to behind): refused naming it.
    const std::vector<std::string> links = platform::FindLinkNames(folder, fileName);
    if (!links.empty())
      throw Exception("The table file " + links.front() + " is a symbolic link, which the connection does not open "
                      "as a table: a table's file is a regular file of the folder (a rewrite of the table would "
                      "replace the link)");
    for (const std::string& marker : platform::FindFileNames(folder, SwitchMarkerOf(fileName))) {
      FinishSwitchOfTable(platform::JoinPath(folder, marker), platform::JoinPath(folder, fileName));
      pending = true;
    }
  }
  return pending ? platform::FindFileNames(folder, fileName) : names;
}

TDBFDBase::TDBFDBase(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : tableFormat_(tableFormat), folder_(folder) {
  std::string path = platform::JoinPath(folder, name);
  if (ExtensionPosition(name) == std::string_view::npos) path += ".DBF";
  fileName_ = platform::FindFileIgnoringCase(path);
  header_.assign(static_cast<size_t>(fixedHeaderSize_), 0);
  dateSettings_.DateSeparator = "-";
  dateSettings_.TimeSeparator = ":";
  dateSettings_.ShortDateFormat = "yyyy-mm-dd";
  dateSettings_.DecimalSeparator = ".";
}

TDBFDBase::~TDBFDBase() { Close(); }

std::string TDBFDBase::GetAlias() const {
  if (!alias_.empty()) return alias_;
  const std::string name = BaseName(fileName_);
  return name.substr(0, std::min(name.size(), ExtensionPosition(name)));
}

void TDBFDBase::SetLayout(int32_t fixedHeaderSize, int32_t descriptorSize) {
  fixedHeaderSize_ = fixedHeaderSize;
  descriptorSize_ = descriptorSize;
  header_.assign(static_cast<size_t>(fixedHeaderSize_), 0);
}

void TDBFDBase::SetOptions(const TDBFTableOptions& options) {
  bool encodingChanged = options.CodePage != options_.CodePage || options.UseFileCodepage != options_.UseFileCodepage;
  options_ = options;
  if (encodingChanged && headerLength_ > 0) ChooseEncoding();
}

TDBFFileMode TDBFDBase::CurrentFileMode() const {
  TDBFFileMode mode = FileModeForConnectMode(options_.ConnectMode, lastReadOnly_);
  if (writeRefusal_) mode.Access = platform::FileAccess::Read;
  return mode;
}

const Encoding& TDBFDBase::TextEncoding() const { return encoding_ ? *encoding_ : *Encoding::GetDefault(); }

uint32_t TDBFDBase::DoubleByteCodePage() const {
  const bool doubleByte = encoding_ && !encoding_->IsSingleByte() && !dynamic_cast<const UTF8Encoding*>(encoding_);
  return doubleByte ? codePage_ : 0;
}

std::string TDBFDBase::DerivedFileName(std::string_view extension, bool linksAllowed) const {
  size_t dot = ExtensionPosition(fileName_);
  std::string path = dot == std::string::npos ? fileName_ : fileName_.substr(0, dot);
  path += extension;
  // A companion file follows the table file's rule: a symbolic link out of the folder (or
  // to nothing) is refused, so that no statement reads or writes through it.
  std::string found = companions_.Find(path);
  const size_t slash = found.find_last_of('/');
  if (!linksAllowed && slash != std::string::npos)
    platform::ResolveNameInFolder(found.substr(0, slash), found.substr(slash + 1));
  return found;
}

// ---- lifecycle ----

std::string TDBFDBase::SwitchMarkerName() const {
  const size_t slash = fileName_.find_last_of('/');
  return slash == std::string::npos ? SwitchMarkerOf(fileName_)
                                    : fileName_.substr(0, slash + 1) + SwitchMarkerOf(fileName_.substr(slash + 1));
}

bool TDBFDBase::SwitchPending() const {
  struct stat st;
  return ::lstat(SwitchMarkerName().c_str(), &st) == 0;
}

void TDBFDBase::OpenFiles(bool readOnly, bool withDescriptors) {
  const std::string marker = SwitchMarkerName();
  TDBFFileMode mode = FileModeForConnectMode(options_.ConnectMode, readOnly);
  openedAtNs_ = WallClockNs();
  // The table file held through a recovery: no other open could write it nor switch the table's files
  // meanwhile. Taken up by an open in its mode; an open in another (a read within the statement) opens
  // the file again beside it, denying nothing, while the hold keeps the others out.
  if (recoveryHold_) {
    if (recoveryHold_->GetAccess() == mode.Access && recoveryHold_->GetShare() == mode.Share)
      stream_ = std::move(recoveryHold_);
    else
      stream_ = OpenTableFile(fileName_, mode.Access, platform::FileShare::DenyNone);
  }
  for (int attempt = 0; !stream_; ++attempt) {
    // A switch of the table's files that another program is making is waited for, and one
    // that a crash interrupted is finished, before any of them is read, so that the table,
    // its memo and its index are always read in step.
    FinishSwitchOfTable(marker, fileName_);
    try {
      stream_ = OpenTableFile(fileName_, mode.Access, mode.Share);
    } catch (const platform::EFOpenError& e) {
      // cmExclusive opens read-write to read too: a file it may not write (a read-only file
      // system, no right to write it) is read, still exclusively, and only writes are refused.
      const int code = e.ErrorCode();
      if (!readOnly || mode.Access != platform::FileAccess::ReadWrite ||
          (code != EROFS && code != EACCES && code != EPERM))
        throw;
      stream_ = OpenTableFile(fileName_, platform::FileAccess::Read, mode.Share);
      writeRefusal_ = std::make_unique<platform::EFOpenError>(e);
    }
    // Held, the table file is switched by no one (a switch holds it exclusively); a switch
    // that began before the hold shows its marker until its last file is in place.
    if (!SwitchPending()) break;
    stream_.reset();
    if (attempt == kSwitchAttempts)
      throw platform::EFOpenError(kErrorSharingViolation,
                                  "Cannot open file \"" + fileName_ + "\". " +
                                      SystemErrorText(kErrorSharingViolation));
  }
  removalWatch_.reset();  // the table file is held again
  try {
    const platform::FileStream::State state = stream_->GetState();
    // Another table file than last time: the table was rewritten (PACK, ALTER ...), and the
    // record numbers and images of the undo log no longer name its records.
    if (state.Device != openedDevice_ || state.Inode != openedInode_) {
      if (!undoLog_.IsEmpty()) {
        undoLog_.Clear();
        undoLost_ = true;
      }
      debts_.Clear();
    }
    openedDevice_ = state.Device;
    openedInode_ = state.Inode;
    ++opens_;
    debts_.Opened(state);
    ReadHeader(withDescriptors);
    if (earlierMarkExtended_) MendThroughWriteOpen(readOnly, withDescriptors);
    // Fewer records than one a change logged: another program rewrote the file in place (a PACK or
    // ZAP that moves records down and cuts the file), and the records logged before moved.
    if (!broken_ && undoLog_.MaxRecNo() >= GetRecordCount()) {
      undoLog_.Clear();
      undoLost_ = true;
    }
    RemoveLeftovers(false);
  } catch (...) {
    Close();
    throw;
  }
}

TDBFDBase::TFolderLook TDBFDBase::LookAtFolder() {
  TFolderLook look;
  struct stat st;
  if (::stat(folder_.c_str(), &st) != 0) return look;
  if (folderFileSystemGrainNs_ == 0) folderFileSystemGrainNs_ = platform::FileSystemTimeGrainNs(folder_.c_str());
  look.Seen = true;
  look.ModifiedNs = platform::FileTimeNs(st.st_mtim);
  const int64_t changedNs = platform::FileTimeNs(st.st_ctim);
  look.LastChangeNs = std::max(look.ModifiedNs, changedNs);
  look.TimeGrainNs = platform::FileTimeGrainNs(look.ModifiedNs, changedNs, folderFileSystemGrainNs_);
  return look;
}

void TDBFDBase::RemoveLeftovers(bool always) {
  const TFolderLook folder = LookAtFolder();
  if (folder.Seen) RemoveLeftovers(always, folder);
}

void TDBFDBase::RemoveLeftovers(bool always, const TFolderLook& folder) {
  const int64_t changed = folder.ModifiedNs;
  const std::string table = BaseName(fileName_);
  // A rewrite's own new table (a temporary itself) has none.
  if (table.empty() || table.front() == '.') return;
  if (!always && changed == cleanFolderNs_) return;
  const int64_t now = WallClockNs();
  if (!always && !CleanFolders().NeedsLook(folder_, changed)) {
    cleanFolderNs_ = changed;
    return;
  }
  // A switch marker names temporaries that its switch still needs: the open that completes it
  // comes first.
  if (SwitchPending()) return;
  bool othersLeft = false;
  try {
    for (const std::string& name : platform::ListFiles(folder_, ".*")) {
      if (IsLeftoverOf(name, table))
        platform::DeleteFile(platform::JoinPath(folder_, name));
      else
        othersLeft = othersLeft || LooksLikeLeftover(name);
    }
  } catch (const std::exception&) {
    return;  // a folder that cannot be listed keeps its leftovers; the statement goes on
  }
  if (!othersLeft && CleanFolders().MarkClean(folder_, changed, now, folder.TimeGrainNs)) cleanFolderNs_ = changed;
}

void TDBFDBase::Open() {
  // A table file held through a recovery is taken up by the open, where its mode is the open's.
  CloseFiles(recoveryHold_ != nullptr);
  lastReadOnly_ = true;
  lastFlag_ = false;
  OpenFiles(true, true);
}

std::vector<platform::FileStream*> TDBFDBase::OpenStreams() const {
  std::vector<platform::FileStream*> streams;
  if (stream_) streams.push_back(stream_.get());
  if (memo_ && memo_->GetStream()) streams.push_back(memo_->GetStream());
  if (indexFile_ && indexFile_->GetStream()) streams.push_back(indexFile_->GetStream());
  return streams;
}

bool TDBFDBase::Reopen(bool readOnly, bool flag) {
  if (suspended_) Resume(readOnly, flag);
  if (!readOnly && stream_ && writeRefusal_) throw platform::EFOpenError(*writeRefusal_);
  // A switch between reading and writing lets go of the table for a moment: the table file and
  // its fixed header are compared across it. Unchanged, what was read of the records still
  // holds; changed inside a statement that read records to write them, the statement stops.
  bool switching = false;
  std::vector<uint8_t> heldHeader;
  platform::FileStream::State heldState;
  const bool readingToWrite = statementMark_ >= 0 && lastReadOnly_ && !readOnly;
  if (stream_ && options_.ConnectMode != cmExclusive && (readOnly != lastReadOnly_ || flag != lastFlag_)) {
    switching = true;
    heldHeader = header_;
    heldState = stream_->GetState();
    // The table file held through a recovery stays held across the switch.
    CloseFiles(recoveryHold_ != nullptr);
  }
  lastReadOnly_ = readOnly;
  lastFlag_ = flag;
  bool opened = false;
  if (!stream_) {
    const uint64_t opens = opens_;
    opened = true;
    OpenFiles(readOnly, false);
    if (layoutChanged_) {
      layoutChanged_ = false;
      throw EDBFLayoutChanged("The fields of the table " + fileName_ +
                              " were changed by another program; the statement must be prepared again");
    }
    if (switching) {
      const platform::FileStream::State state = stream_->GetState();
      if (state.Device == heldState.Device && state.Inode == heldState.Inode && state.Size == heldState.Size &&
          header_ == heldHeader) {
        opens_ = opens;  // the same records: nothing read of them is stale
      } else if (readingToWrite) {
        Close();
        throw platform::EFOpenError(kErrorSharingViolation,
                                    "The table " + fileName_ + " was changed by another program while the statement "
                                    "read it. " + SystemErrorText(kErrorSharingViolation));
      }
    }
  }
  if (!broken_) {
    try {
      OpenBesideTable(readOnly, opened);
    } catch (...) {
      // Outside a statement that changes the table (a plan's look at it) nothing else lets go of the
      // files: a memo or index file that cannot be opened, or tags that cannot be rebuilt, leave no
      // lock behind outside cmExclusive. A statement's end lets go of them otherwise.
      if (options_.ConnectMode != cmExclusive && statementMark_ < 0 && !replaying_) Close();
      throw;
    }
  }
  return true;
}

void TDBFDBase::OpenBesideTable(bool readOnly, bool opened) {
  if (hasMemo_ && !memo_) OpenMemoFile();
  // The unfinished mark of a writer that did not finish (killed, or failed while its change was
  // half written): the tags may disagree with the records until an open for writing rebuilds
  // them, so a reader searches without them.
  if (!indexFile_ && !tagsSuspect_) {
    try {
      OpenIndexFile();
    } catch (const std::exception&) {
      // An index file that cannot be read is left out (not searched, not kept up to date)
      // when index errors are ignored.
      if (!GetIgnoreIndexErrors()) throw;
      SetIndexFile(nullptr, 0);
    }
  }
  if (!readOnly && !replaying_ && stream_->GetAccess() == platform::FileAccess::ReadWrite) {
    if (opened || debts_.OwesTail()) {
      try {
        PayTail(opened);
      } catch (const std::exception&) {
        // What lies past the count stays, no rows for any reader; an append writes over it.
      }
    }
    if (!debts_.Torn().empty()) RepairTornRecords();
  }
  if (debts_.OwesRebuild() && !replaying_) {
    try {
      RebuildOwedTags();
    } catch (...) {
      // The mark stays on disk: the next open rebuilds them, and nothing searches them meanwhile. The
      // table file stays held, as through a recovery (outside cmExclusive only within a statement's
      // change: see Reopen).
      CloseFiles(true);
      throw;
    }
  }
}

void TDBFDBase::Close() { CloseFiles(false); }

void TDBFDBase::CloseFiles(bool keepLocks) {
  if (stream_ && !suspended_) {
    try {
      FinishHeader();
    } catch (const std::exception&) {
      // The appends kept in memory go; the mark, where the change left it, stays for the next open.
    }
    LetGoOfFiles();
  }
  unfinished_ = false;
  recoveryNeeded_ = false;
  tagsSuspect_ = false;
  markFound_ = false;
  headerToPay_ = false;
  earlierMarkExtended_ = false;
  statementMemoMark_ = pendingMemoMark_ = rowMemoMark_ = TDBFMemoFile::TMark();
  // The mark on disk (or in the header owed) asks the next open for the rebuild again.
  debts_.Rebuilt();
  suspended_ = false;
  suspendedStates_.clear();
  suspendedWritten_.clear();
  aheadCount_ = 0;
  ++keptGeneration_;
  flagsCounted_ = noRowsCounted_ = 0;
  // Appends a failed flush left: never written, their keys alone may be (which no search takes).
  pendingRecords_.clear();
  pendingFirst_ = -1;
  // Counters not written moved on for records that were not written either: the next open reads
  // the file's.
  changedDescriptors_.clear();
  indexFile_.reset();
  indexKind_ = 0;
  tagsReadKnown_ = false;
  resumedIndexKnown_ = false;
  memo_.reset();
  if (const platform::FileStream* held = stream_ ? stream_.get() : recoveryHold_.get();
      held && inTransaction_ && !statementOnly_)
    removalWatch_ = std::make_unique<platform::FileRemovalWatch>(*held);
  if (!keepLocks)
    recoveryHold_.reset();
  else if (!recoveryHold_ && stream_ && !suspended_)
    recoveryHold_ = std::move(stream_);
  stream_.reset();
  writeRefusal_.reset();
}

// ---- header and descriptors ----

void TDBFDBase::ReadHeader(bool withDescriptors) {
  int64_t fileSize = stream_->GetSize();
  stream_->Seek(0, platform::SeekOrigin::Begin);
  std::vector<uint8_t> onDisk(static_cast<size_t>(fixedHeaderSize_));
  int64_t got = stream_->Read(onDisk.data(), fixedHeaderSize_);
  if (got < fixedHeaderSize_)
    throw Exception("Error reading file header: " + fileName_ + "\r\nFile size: " + std::to_string(fileSize) +
                    ", readed: " + std::to_string(got));
  TakeHeaderRead(onDisk, fileSize);
  ChooseEncoding();
  headerLength_ = LoadLE<uint16_t>(header_.data(), kHeaderLength);
  recordAreaChecked_ = false;
  recordLength_ = LoadLE<uint16_t>(header_.data(), kHeaderRecordLength);

  // A damaged layout leaves the table without fields and records when broken tables are
  // tolerated; such a table is never written, and stays so until it is opened again.
  if (withDescriptors) broken_ = false;
  auto check = [&](bool failed, const std::string& message) {
    if (!failed || broken_) return;
    if (!options_.IgnoreBrokenTables) throw Exception(message);
    broken_ = true;
    brokenMessage_ = message;
    fields_.clear();
    descriptors_.clear();
    upperFieldNames_.clear();
    nullFlagsField_ = -1;
  };
  const std::string recordSizeError = "Invalid record size (" + std::to_string(recordLength_) + "): " + fileName_;
  check(recordLength_ == 0, recordSizeError);
  check(headerLength_ <= fixedHeaderSize_ || headerLength_ > fileSize,
        "Invalid header size (" + std::to_string(headerLength_) + "): " + fileName_);
  // At a reopen the descriptors are compared with those read: another program may have
  // altered the table meanwhile, and then its records only read right with the new ones.
  const bool firstRead = layoutVersion_ == 0;
  const bool changed = !broken_ && !withDescriptors && !firstRead && !SameLayoutInFile();
  if (!broken_ && (withDescriptors || firstRead || changed)) {
    ReadDescriptors();
    // A header too short for the descriptors of its records' fields (no columns, yet records
    // longer than their deletion flag), or one that ends before the descriptors' terminator.
    check((fields_.empty() && recordLength_ > (hasDeletionByte_ ? 1 : 0)) || endsBeforeTerminator_,
          "Invalid header size (" + std::to_string(headerLength_) + "): " + fileName_);
    // Read so, every field after a wide one would be read and written at the wrong place.
    if (MissesWideWidths())
      check(true, "Invalid record size (" + std::to_string(recordLength_) + "): read as a table of type " +
                      DBFFormatName(GetDialect()) + ", its fields fill " + std::to_string(FieldsLength()) +
                      " bytes of each record; they fill all of them where the decimal counts of its C fields are "
                      "the high bytes of their widths, as Clipper and HiPer-Six keep C fields wider than 255: "
                      "DBFFormat=Clipper reads it so. " + fileName_);
    layoutChanged_ = changed;
    // Images logged in the old layout are never written into the new one.
    if (changed && !undoLog_.IsEmpty()) {
      undoLog_.Clear();
      undoLost_ = true;
    }
    if (changed) {
      debts_.Clear();
      headerToPay_ = false;
    }
  }
  // Every field inside the record; checked again at every reopen, since another program may
  // have changed the layout since the descriptors were read.
  for (const TDBFFieldInfo& f : fields_) check(static_cast<int64_t>(f.Offset) + f.Length > recordLength_, recordSizeError);
  hasMemo_ = HasMemoFile();
  record_.assign(static_cast<size_t>(recordLength_), ' ');
  record_.reserve(static_cast<size_t>(recordLength_) + 1);  // room for an append's end marker
  ahead_.resize(static_cast<size_t>(std::max<int64_t>(recordLength_, kReadAheadBytes / std::max(recordLength_, 1) * recordLength_)));
  aheadCount_ = 0;
  ++keptGeneration_;
  aheadFirst_ = -1;
  flagsCounted_ = noRowsCounted_ = 0;
  text_.assign(Encoding::GetMaxUtf8Count(static_cast<size_t>(recordLength_)), 0);
  if (broken_) return;
  CutRecordCount();
  if (headerToPay_ && stream_->GetAccess() == platform::FileAccess::ReadWrite) {
    headerToPay_ = false;
    try {
      WriteFixedHeader(MarkWanted());
    } catch (const std::exception&) {
      // Still owed: written at the end of the statement, or at the next open as here.
    }
  }
}

bool TDBFDBase::HasMemoFile() const {
  if ((header_[kHeaderVersion] & kVersionMemo) != 0 ||
      ((format_ == dfFoxPro2 || format_ == dfVisualFoxPro) && (header_[kHeaderTableFlags] & kTableFlagMemo) != 0))
    return true;
  // Without the flag (other programs write Visual FoxPro tables so): where fields keep their values
  // in a memo file and that file lies beside the table.
  bool memoFields = false;
  for (int32_t field = 0; field < FieldCount() && !memoFields; ++field) memoFields = UsesMemoFile(field);
  if (!memoFields) return false;
  try {
    return platform::FileExists(DerivedFileName(GetMemoExtension(), true));
  } catch (const std::exception&) {
    return false;
  }
}

void TDBFDBase::ReadDescriptors() {
  descriptors_.clear();
  fields_.clear();
  nullFlagsField_ = -1;
  int64_t position = fixedHeaderSize_;
  stream_->Seek(position, platform::SeekOrigin::Begin);
  std::vector<uint8_t> one(static_cast<size_t>(descriptorSize_));
  bool terminated = false;
  while (position + descriptorSize_ <= headerLength_) {
    int64_t got = stream_->Read(one.data(), descriptorSize_);
    if (got >= 1 && one[0] == kDescriptorTerminator) {
      ++position;
      stream_->Seek(position, platform::SeekOrigin::Begin);
      terminated = true;
      break;
    }
    if (got < descriptorSize_) throw Exception("error: readed " + std::to_string(got));
    descriptors_.insert(descriptors_.end(), one.begin(), one.end());
    position += descriptorSize_;
  }
  descriptorsEnd_ = position;
  // A header length that ends right before the terminator (one short): the records would
  // be read from the terminator on, every field shifted by a byte.
  uint8_t next = 0;
  endsBeforeTerminator_ = !terminated && position == headerLength_ && stream_->Read(&next, 1) == 1 &&
                          next == kDescriptorTerminator;

  int32_t count = static_cast<int32_t>(descriptors_.size() / static_cast<size_t>(descriptorSize_));
  fields_.resize(static_cast<size_t>(count));
  int32_t offset = hasDeletionByte_ ? 1 : 0;
  for (int32_t i = 0; i < count; ++i) {
    TDBFFieldInfo& f = fields_[static_cast<size_t>(i)];
    f.Letter = GetFieldTypeLetter(i);
    f.Length = GetFieldSize(i);
    f.Decimals = static_cast<uint8_t>(GetFieldDecimals(i));
    f.Offset = offset;
    offset += f.Length;
  }
  RefreshFieldNames();
  for (int32_t i = 0; i < count; ++i) CheckField(i);
  layoutHeaderLength_ = headerLength_;
  layoutRecordLength_ = recordLength_;
  ++layoutVersion_;
  FieldsRead();
}

int64_t TDBFDBase::LayoutAreaSize() const {
  if (headerLength_ != layoutHeaderLength_ || recordLength_ != layoutRecordLength_) return -1;
  const size_t size = static_cast<size_t>(descriptorSize_);
  const size_t count = fields_.size();
  if (descriptors_.size() != count * size) return -1;
  // The descriptors and what ends them: the terminator, or a header too short for another.
  const int64_t end = fixedHeaderSize_ + static_cast<int64_t>(count * size);
  const bool terminated = end + descriptorSize_ <= headerLength_;
  return static_cast<int64_t>(count * size) + (terminated ? 1 : 0);
}

bool TDBFDBase::SameLayoutInFile() {
  const int64_t areaSize = LayoutAreaSize();
  if (areaSize < 0) return false;
  std::vector<uint8_t> area(static_cast<size_t>(areaSize));
  stream_->Seek(fixedHeaderSize_, platform::SeekOrigin::Begin);
  if (stream_->Read(area.data(), areaSize) != areaSize) return false;
  return SameLayout(area);
}

bool TDBFDBase::SameLayout(std::span<const uint8_t> area) {
  const size_t size = static_cast<size_t>(descriptorSize_);
  const size_t count = fields_.size();
  if (static_cast<int64_t>(area.size()) != LayoutAreaSize()) return false;
  if (area.size() > count * size && area.back() != kDescriptorTerminator) return false;
  // What gives a field its place and meaning; counters kept in descriptors (autoincrement)
  // change with every append and are no part of it.
  const bool wide = size == 48;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* now = area.data() + i * size;
    const uint8_t* read = descriptors_.data() + i * size;
    const size_t nameAndType = wide ? kField7Type + 1 : kFieldType + 1;
    if (std::memcmp(now, read, nameAndType) != 0) return false;
    const size_t first = wide ? kField7Length : kFieldLength, last = wide ? kField7Decimals : kFieldFlags;
    if (std::memcmp(now + first, read + first, last - first + 1) != 0) return false;
  }
  // The same fields: the counters take the file's values, which another program's appends
  // moved on.
  std::copy_n(area.begin(), count * size, descriptors_.begin());
  return true;
}

int32_t TDBFDBase::FixedFieldWidth(char letter) const {
  switch (letter) {
    case 'D':
    case 'T':
    case kTimestampLetter:
    case 'Y': return 8;
    case 'I':
    case '+': return 4;
    case 'L': return 1;
    case 'B': return format_ == dfVisualFoxPro ? 8 : 0;  // elsewhere a binary memo
    default: return 0;
  }
}

void TDBFDBase::CheckField(int32_t field) {
  const TDBFFieldInfo& f = FieldInfo(field);
  const char letter = f.Letter;
  const int32_t length = f.Length;
  const bool ignore = options_.IgnoreMetadataErrors;
  const std::string name = GetFieldName(field);
  auto notAllowed = [&] {
    throw Exception("Type \"" + LetterText(letter) + "\" of the field \"" + name + "\" is not allowed for a table of type " +
                    DBFFormatName(GetDialect()) + " (" + fileName_ + ").");
  };
  auto wrongSize = [&] {
    throw Exception("Field \"" + name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                    std::to_string(length) + " (" + fileName_ + ").");
  };
  // Exactly `size`: shorter always fails, longer unless metadata errors are ignored.
  auto exactly = [&](int32_t size) {
    if (length < size || (length > size && !ignore)) wrongSize();
  };
  auto within = [&](int32_t max) {
    if ((length < 1 || length > max) && !ignore) wrongSize();
  };
  uint16_t dbType;
  if (letter == 0) notAllowed();
  if (letter == 'P') RaisePictureField(name, fileName_);
  if (!TryDBFLetterToDBType(letter, false, dbType)) throw Exception("Unknown type " + LetterText(letter) + "\r\n" + fileName_);
  if (!IsTypeAllowed(letter) && !ignore) notAllowed();
  switch (letter) {
    case 'C':
    case 'Q':
    case 'V': within(KeepsWideWidth(letter) ? 32768 : 254); break;
    case 'F':
    case 'N': within(32); break;
    case 'D':
    case 'T':
    case kTimestampLetter:
    case 'Y':
    case 'I':
    case '+':
    case 'L': exactly(FixedFieldWidth(letter)); break;
    case 'B':
      if (FixedFieldWidth(letter) > 0)
        exactly(FixedFieldWidth(letter));
      else if (length < 1)
        wrongSize();
      break;
    case kNullFlagsLetter:
      if (length < 1) wrongSize();
      nullFlagsField_ = field;
      break;
    default:  // G, M, O, W
      if (length < 1) wrongSize();
      break;
  }
}

void TDBFDBase::ChooseEncoding() {
  const Encoding* previous = encoding_;
  encoding_ = nullptr;
  codePage_ = 0;
  if (options_.UseFileCodepage) {
    uint32_t codePage;
    if (options_.CodePage != dpDefault) {
      codePage = GetDBFCodePageInfo(options_.CodePage).CodePage;
    } else if (fixedHeaderSize_ >= 64) {
      codePage = LanguageDriverNameToCodePage(
          std::string_view(reinterpret_cast<const char*>(header_.data()) + 32, 32));
    } else {
      codePage = GetDBFCodePageInfo(LanguageDriverToCodePage(header_[kHeaderLanguageDriver])).CodePage;
    }
    if (codePage != 0) {
      encoding_ = Encoding::GetEncoding(codePage);
      codePage_ = codePage;
    }
  }
  if (encoding_ != previous) RefreshFieldNames();
}

void TDBFDBase::RefreshFieldNames() {
  upperFieldNames_.clear();
  for (int32_t i = 0; i < FieldCount(); ++i) upperFieldNames_.push_back(platform::UpperCaseUtf8(GetFieldName(i)));
}

int32_t TDBFDBase::GetRecordCount() const {
  if (broken_) return 0;
  uint32_t count = LoadLE<uint32_t>(header_.data(), kHeaderRecordCount);
  if (tornFrom_ >= 0 && count > static_cast<uint32_t>(tornFrom_)) return tornFrom_;
  return count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t TDBFDBase::RecordsInFile() const {
  const int32_t count = GetRecordCount();
  if (!stream_ || recordLength_ <= 0) return count;
  const int64_t available = stream_->GetSize() - headerLength_;
  if (available <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(count, (available + recordLength_ - 1) / recordLength_));
}

void TDBFDBase::SetRecordCount(int32_t count) {
  if (LoadLE<uint32_t>(header_.data(), kHeaderRecordCount) != static_cast<uint32_t>(count)) ++changes_;
  StoreLE<uint32_t>(header_.data(), kHeaderRecordCount, static_cast<uint32_t>(count));
}

bool TDBFDBase::ProductionIndexMissing() const {
  return !indexFile_ && header_.size() > kHeaderTableFlags &&
         (header_[kHeaderTableFlags] & kTableFlagProductionIndex) != 0;
}

void TDBFDBase::CheckNotBroken() const {
  if (broken_) throw Exception(brokenMessage_);
}

void TDBFDBase::CheckWritable() const {
  CheckNotBroken();
  if (tornFrom_ >= 0)
    RaiseCountBeyondSize(LoadLE<uint32_t>(header_.data(), kHeaderRecordCount), stream_ ? stream_->GetSize() : 0);
  if (!ProductionIndexMissing() || GetIgnoreIndexErrors()) return;
  // The index file the header promises: the dialect's own, or whichever of the two lies beside.
  const std::string own = GetIndexExtension();
  std::string index;
  for (std::string_view extension : {std::string_view(own), std::string_view(".CDX"), std::string_view(".MDX")}) {
    if (extension.empty()) continue;
    std::string candidate = DerivedFileName(extension);
    if (platform::FileExists(candidate) || extension == own) {
      index = std::move(candidate);
      break;
    }
  }
  if (index.empty()) index = DerivedFileName(".CDX") + " or " + DerivedFileName(".MDX");
  throw Exception("The production index " + index + " of " + fileName_ +
                  " cannot be opened or kept up to date; the table is read-only (IgnoreIndexErrors allows writes)");
}

void TDBFDBase::RaiseCountBeyondSize(uint32_t count, int64_t size) const {
  throw Exception("The record count " + std::to_string(count) + " of " + fileName_ + " does not fit its size " +
                  std::to_string(size) + ": the table is damaged");
}

void TDBFDBase::CheckRecordArea() {
  // Where no other program writes, the appends of this object keep the area sound; so do the
  // appends a statement keeps in memory (checked at its first).
  if (recordAreaChecked_ && (options_.ConnectMode == cmExclusive || pendingFirst_ >= 0)) return;
  const uint32_t count = LoadLE<uint32_t>(header_.data(), kHeaderRecordCount);
  const int64_t size = stream_->GetSize();
  const int64_t end = headerLength_ + int64_t{count} * recordLength_;
  if (count >= static_cast<uint32_t>(INT32_MAX) || end > size) RaiseCountBeyondSize(count, size);
  // Past the counted records lie no rows (another program killed between its records and its count
  // left some): an append writes over them, as the xBase programs append at the count.
  recordAreaChecked_ = true;
}

void TDBFDBase::WriteChangedDescriptors() {
  // Few fields (the autoincrement ones) at most: each descriptor in a write of its own.
  while (!changedDescriptors_.empty()) {
    WriteFieldDescriptor(changedDescriptors_.back());
    changedDescriptors_.pop_back();
  }
}

void TDBFDBase::DescriptorChanged(int32_t field) {
  if (std::find(changedDescriptors_.begin(), changedDescriptors_.end(), field) == changedDescriptors_.end())
    changedDescriptors_.push_back(field);
}

void TDBFDBase::FlushAppends() {
  if (pendingFirst_ < 0) {
    WriteChangedDescriptors();
    return;
  }
  try {
    // The counters the records took their values from before the records: a crash never leaves a
    // record whose value the counter on disk gives again.
    WriteChangedDescriptors();
    // The keys before the records: a record on disk always has its keys.
    if (indexFile_ && indexFile_->GetStream()) indexFile_->GetStream()->WriteDeferred();
    if (!pendingRecords_.empty()) {
      ++changes_;
      pendingRecords_.push_back(kEndMarker);
      stream_->SetPosition(RecordPosition(pendingFirst_));
      const int64_t length = static_cast<int64_t>(pendingRecords_.size());
      const int64_t written = stream_->Write(pendingRecords_.data(), length);
      pendingRecords_.pop_back();
      if (written != length)
        throw Exception("Written " + std::to_string(written) + " bytes instead of " + std::to_string(length));
    }
    // Then their count: until it is written they are past the count, no rows for any program, and
    // where it cannot be written they go as if never written. The mark stays while the change goes on.
    const int32_t first = pendingFirst_;
    pendingFirst_ = -1;
    try {
      WriteFixedHeader(MarkWanted());
    } catch (...) {
      pendingFirst_ = first;
      throw;
    }
  } catch (...) {
    DropPendingAppends();
    throw;
  }
  pendingRecords_.clear();
  pendingMemoMark_ = TDBFMemoFile::TMark();
}

void TDBFDBase::DropPendingAppends() {
  const int32_t first = pendingFirst_;
  if (first < 0) return;
  pendingFirst_ = -1;
  std::vector<uint8_t> records = std::move(pendingRecords_);
  pendingRecords_.clear();
  if (!records.empty() && records.size() % static_cast<size_t>(recordLength_) != 0) records.pop_back();  // the marker
  const int32_t count = static_cast<int32_t>(records.size() / static_cast<size_t>(recordLength_));
  // The records were never counted (or cut away now): the table ends before them, their keys
  // go, and so do their entries in the undo log (the statement's last ones).
  SetRecordCount(first);
  CutAfterCount();
  // Their memo values, written after every value a record kept refers to, go too.
  CutMemoBack(pendingMemoMark_);
  pendingMemoMark_ = TDBFMemoFile::TMark();
  platform::FileStream* index = indexFile_ ? indexFile_->GetStream() : nullptr;
  if (index && index->DefersWrites()) {
    // The index file's pages were not all written: what it still held goes, and the file reads
    // as before these appends (a full disk fails the new pages past its end, which go first).
    // Where a page already in it was written, the tags are rebuilt at the next open instead.
    if (!index->DiscardDeferred()) recoveryNeeded_ = true;
    try {
      indexFile_->Reload();
    } catch (const std::exception&) {
      recoveryNeeded_ = true;
    }
  } else if (indexFile_) {
    // The records could not be written after the index pages were: their keys go again.
    const int32_t saved = recNo_;
    indexFile_->TakeBack([&] {
      for (int32_t r = 0; r < count; ++r) {
        std::memcpy(record_.data(), records.data() + static_cast<size_t>(r) * recordLength_,
                    static_cast<size_t>(recordLength_));
        recNo_ = first + r;
        try {
          for (const TagKey& key : BuildTagKeys(StoredKeyValues()))
            if (!key.Key.empty()) indexFile_->DeleteKey(key.Tag, recNo_ + 1, &key.Key);
        } catch (const std::exception&) {
          recoveryNeeded_ = true;  // the first error is the one reported
        }
      }
    });
    recNo_ = saved;
  }
  int32_t kept = undoLog_.Count();
  while (kept > 0) {
    const TDBFTransactionBuffer entry = undoLog_.Item(kept - 1);
    if (entry.Action != uaAppended || entry.RecNo < first) break;
    --kept;
  }
  undoLog_.Truncate(kept);
}

void TDBFDBase::WriteFieldDescriptor(int32_t field) {
  if (!IsFileOpen()) Reopen(false, false);
  CheckNotBroken();
  std::span<uint8_t> d = FieldDescriptor(field);
  stream_->Seek(fixedHeaderSize_ + static_cast<int64_t>(field) * descriptorSize_, platform::SeekOrigin::Begin);
  int64_t written = stream_->Write(d.data(), static_cast<int64_t>(d.size()));
  if (written != static_cast<int64_t>(d.size()))
    throw Exception("Written " + std::to_string(written) + " bytes instead of " + std::to_string(d.size()));
}

// ---- records ----

int64_t TDBFDBase::RecordPosition(int32_t recNo) const {
  return headerLength_ + static_cast<int64_t>(recNo) * recordLength_;
}

void TDBFDBase::SeekRecord() {
  if (!IsFileOpen()) Reopen(true, false);
  int64_t position = RecordPosition(recNo_);
  if (stream_->Seek(position, platform::SeekOrigin::Begin) != position)
    throw Exception("DBFData seek error: record " + std::to_string(recNo_ + 1) + " of " + fileName_);
}

bool TDBFDBase::ReadRecord() {
  if (recNo_ < 0) return false;
  if (!IsFileOpen()) Reopen(true, false);
  if (recNo_ >= GetRecordCount()) return false;
  if (recNo_ >= aheadFirst_ && recNo_ < aheadFirst_ + aheadCount_) {
    std::memcpy(record_.data(), ahead_.data() + static_cast<size_t>(recNo_ - aheadFirst_) * recordLength_,
                static_cast<size_t>(recordLength_));
    return true;
  }
  if (pendingFirst_ >= 0 && recNo_ >= pendingFirst_) {
    // An append of the statement not written yet.
    std::memcpy(record_.data(), pendingRecords_.data() + static_cast<size_t>(recNo_ - pendingFirst_) * recordLength_,
                static_cast<size_t>(recordLength_));
    return true;
  }
  if (TakeKeptRecord()) return true;
  // Records are read ahead in chunks while they are read in order (a scan), one at a time
  // when they are not (lookups); what was read ahead is dropped at every write and between
  // statements, and so is the guess (outside cmExclusive, whose buffer stays).
  const bool sequential = recNo_ == 0 || recNo_ == aheadFirst_ + aheadCount_ || recNo_ == aheadFirst_ + 1;
  int64_t wanted = 1;
  if (sequential)
    wanted = std::clamp<int64_t>(kReadAheadBytes / recordLength_, 1, GetRecordCount() - recNo_);
  aheadCount_ = 0;
  SeekRecord();
  int64_t got = stream_->Read(ahead_.data(), wanted * recordLength_);
  if (got < recordLength_) {
    if (got == 0 || ahead_[0] == kEndMarker) {
      // The records end here: the count says more than the file holds.
      SetRecordCount(recNo_);
      if (stream_->GetAccess() == platform::FileAccess::ReadWrite) WriteHeader();
      return false;
    }
    throw Exception("Read " + std::to_string(got) + " bytes instead of " + std::to_string(recordLength_) +
                    ": record " + std::to_string(recNo_ + 1) + " of " + fileName_);
  }
  aheadFirst_ = recNo_;
  aheadCount_ = static_cast<int32_t>(got / recordLength_);
  std::memcpy(record_.data(), ahead_.data(), static_cast<size_t>(recordLength_));
  if (!sequential) KeepRecord();
  return true;
}

TDBFDBase::TKeptStamp TDBFDBase::CurrentKeptStamp() const {
  return TKeptStamp{stream_.get(), stream_ ? stream_->GetWriteCount() : 0, opens_, changes_, layoutVersion_,
                    rewrites_, recordLength_, headerLength_};
}

bool TDBFDBase::TakeKeptRecord() {
  if (options_.ConnectMode != cmExclusive || keptSlots_.empty()) return false;
  if (!(keptStamp_ == CurrentKeptStamp())) {
    ++keptGeneration_;
    return false;
  }
  const size_t slot = KeptSlotOf(recNo_);
  if (keptSlots_[slot].RecNo != recNo_ || keptSlots_[slot].Generation != keptGeneration_) return false;
  const size_t length = static_cast<size_t>(recordLength_);
  std::memcpy(record_.data(), kept_.data() + slot * length, length);
  return true;
}

void TDBFDBase::KeepRecord() {
  if (options_.ConnectMode != cmExclusive || recordLength_ <= 0) return;
  const TKeptStamp stamp = CurrentKeptStamp();
  if (!(keptStamp_ == stamp)) {
    ++keptGeneration_;
    keptStamp_ = stamp;
  }
  const size_t length = static_cast<size_t>(recordLength_);
  // A power of two of slots, up to 2 MB of records; a smaller table has the power at or above its
  // record count (a growing table makes them anew only when its count doubles).
  size_t most = 2;
  while (most * 2 * length <= kKeptBytes) most *= 2;
  const auto count = static_cast<size_t>(GetRecordCount());
  size_t slots = keptSlots_.size();
  if (slots == 0 || slots > most || (slots < most && slots < count) || kept_.size() != slots * length) {
    slots = 2;
    keptBits_ = 1;
    while (slots < most && slots < count) {
      slots *= 2;
      ++keptBits_;
    }
    keptSlots_.assign(slots, TKeptSlot());
    kept_.assign(slots * length, 0);
  }
  const size_t slot = KeptSlotOf(recNo_);
  std::memcpy(kept_.data() + slot * length, record_.data(), length);
  keptSlots_[slot] = TKeptSlot{recNo_, keptGeneration_};
}

int64_t TDBFDBase::RecordsPerChunk() const { return std::max<int64_t>(1, kChunkBytes / recordLength_); }

int32_t TDBFDBase::CountLiveRecords() {
  if (!IsFileOpen()) Reopen(true, false);
  FlushAppends();
  const int32_t count = GetRecordCount();
  if (flagsCounted_ > count) flagsCounted_ = noRowsCounted_ = 0;
  if (flagsCounted_ < count) {
    const int64_t perChunk = RecordsPerChunk();
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(perChunk, count - flagsCounted_) * recordLength_));
    while (flagsCounted_ < count) {
      const int64_t wanted = std::min<int64_t>(perChunk, count - flagsCounted_);
      stream_->SetPosition(RecordPosition(flagsCounted_));
      const int64_t got = stream_->Read(chunk.data(), wanted * recordLength_);
      const int64_t whole = got / recordLength_;
      for (int64_t i = 0; i < whole; ++i)
        if (!IsRowFlag(chunk[static_cast<size_t>(i * recordLength_) + kRecordDeletion])) ++noRowsCounted_;
      flagsCounted_ += static_cast<int32_t>(whole);
      if (whole == wanted) continue;
      // Fewer records than counted: as a read of the next one, the end marker or nothing ends
      // them, anything else is a torn record.
      const int64_t rest = got - whole * recordLength_;
      if (rest == 0 || chunk[static_cast<size_t>(whole * recordLength_)] == kEndMarker) {
        SetRecordCount(flagsCounted_);
        if (stream_->GetAccess() == platform::FileAccess::ReadWrite) WriteHeader();
        break;
      }
      throw Exception("Read " + std::to_string(rest) + " bytes instead of " + std::to_string(recordLength_) +
                      ": record " + std::to_string(flagsCounted_ + 1) + " of " + fileName_);
    }
  }
  return GetRecordCount() - noRowsCounted_;
}

void TDBFDBase::WriteRecord(bool withEndMarker) {
  if (!IsFileOpen()) Reopen(false, false);
  CheckNotBroken();
  FlushAppends();
  aheadCount_ = 0;
  // A flag CountLiveRecords summed may change.
  if (recNo_ < flagsCounted_) flagsCounted_ = noRowsCounted_ = 0;
  SeekRecord();
  ++changes_;
  const int64_t length = recordLength_ + (withEndMarker ? 1 : 0);
  if (withEndMarker) {
    record_.push_back(kEndMarker);
  }
  int64_t written = 0;
  try {
    written = stream_->Write(record_.data(), length);
  } catch (...) {
    if (withEndMarker) record_.pop_back();
    throw;
  }
  if (withEndMarker) record_.pop_back();
  if (written != length)
    throw Exception("Written " + std::to_string(written) + " bytes instead of " + std::to_string(length));
}

void TDBFDBase::WriteRecord(std::span<const uint8_t> whole) {
  if (!IsFileOpen()) Reopen(false, false);
  FlushAppends();
  const uint64_t writes = stream_->GetWriteCount();
  try {
    WriteRecord();
  } catch (Exception& e) {
    // A write that failed and left the file as it was counts no write. One that stored part of
    // the record and could not put back what it replaced left it torn: the whole image is
    // written again (the disk may take it a moment later), and the tags are rebuilt from what
    // the records hold at the next open for writing either way. A record still torn is owed its
    // whole image (debts_), which the undo and the next open for writing write.
    if (!stream_ || stream_->GetWriteCount() == writes) throw;
    recoveryNeeded_ = true;
    const std::vector<uint8_t> wanted = record_;
    std::copy(whole.begin(), whole.end(), record_.begin());
    std::string outcome;
    try {
      WriteRecord();
      debts_.NoteWhole(recNo_);
      outcome = "; record " + std::to_string(recNo_ + 1) + " was then written again whole";
    } catch (const std::exception& again) {
      NoteTorn(whole, wanted);
      outcome = "; record " + std::to_string(recNo_ + 1) + " could not be written again whole either (" + again.what() +
                ")";
    }
    record_ = wanted;
    e.SetMessage(e.Message() + outcome);
    throw;
  }
  debts_.NoteWhole(recNo_);
}

void TDBFDBase::WriteRecordTwice(std::span<const uint8_t> whole) {
  try {
    WriteRecord(whole);
  } catch (const std::exception&) {
    WriteRecord(whole);
  }
}

// ---- fields ----

std::span<uint8_t> TDBFDBase::FieldDescriptor(int32_t field) {
  return std::span<uint8_t>(descriptors_).subspan(static_cast<size_t>(field) * descriptorSize_,
                                                  static_cast<size_t>(descriptorSize_));
}

std::span<const uint8_t> TDBFDBase::FieldDescriptor(int32_t field) const {
  return std::span<const uint8_t>(descriptors_)
      .subspan(static_cast<size_t>(field) * descriptorSize_, static_cast<size_t>(descriptorSize_));
}

std::span<const uint8_t> TDBFDBase::FieldBytes(int32_t field) const {
  const TDBFFieldInfo& f = FieldInfo(field);
  return std::span<const uint8_t>(record_).subspan(static_cast<size_t>(f.Offset), static_cast<size_t>(f.Length));
}

std::span<uint8_t> TDBFDBase::FieldBytes(int32_t field) {
  const TDBFFieldInfo& f = FieldInfo(field);
  return std::span<uint8_t>(record_).subspan(static_cast<size_t>(f.Offset), static_cast<size_t>(f.Length));
}

char TDBFDBase::GetFieldTypeLetter(int32_t field) const { return static_cast<char>(FieldDescriptor(field)[kFieldType]); }

int64_t TDBFDBase::FieldsLength() const {
  int64_t length = hasDeletionByte_ ? 1 : 0;
  for (const TDBFFieldInfo& f : fields_) length += f.Length;
  return length;
}

bool TDBFDBase::MissesWideWidths() const {
  if (descriptorSize_ != 32 || KeepsWideWidth('C')) return false;
  int64_t highBytes = 0;
  for (const TDBFFieldInfo& f : fields_)
    if (f.Letter == 'C') highBytes += 256 * int64_t{f.Decimals};
  const int64_t length = FieldsLength();
  return highBytes > 0 && length != recordLength_ && length + highBytes == recordLength_;
}

bool TDBFDBase::KeepsWideWidth(char letter) const {
  return (letter == 'C' || letter == 'Q' || letter == 'V') &&
         (tableFormat_ == dfFoxPro2 || tableFormat_ == dfVisualFoxPro || tableFormat_ == dfHiPerSix ||
          tableFormat_ == dfClipper);
}

int32_t TDBFDBase::GetFieldSize(int32_t field) const {
  std::span<const uint8_t> d = FieldDescriptor(field);
  return KeepsWideWidth(static_cast<char>(d[kFieldType])) ? d[kFieldLength] + 256 * d[kFieldDecimals]
                                                           : d[kFieldLength];
}

int32_t TDBFDBase::GetFieldDecimals(int32_t field) const {
  std::span<const uint8_t> d = FieldDescriptor(field);
  return KeepsWideWidth(static_cast<char>(d[kFieldType])) ? 0 : d[kFieldDecimals];
}

std::string TDBFDBase::GetFieldName(int32_t field) const { return DecodeName11(FieldDescriptor(field), encoding_); }

int32_t TDBFDBase::FindField(std::string_view name) const {
  // An ASCII name (the usual one: every key and condition of a write looks its fields up) is
  // compared as UpperCaseUtf8 maps it, letter by letter, without a copy.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const auto upperOf = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i < upperFieldNames_.size(); ++i) {
      const std::string& field = upperFieldNames_[i];
      if (field.size() == name.size() &&
          std::equal(name.begin(), name.end(), field.begin(), [&](char a, char b) { return upperOf(a) == b; }))
        return static_cast<int32_t>(i);
    }
    return -1;
  }
  std::string upper = platform::UpperCaseUtf8(name);
  for (size_t i = 0; i < upperFieldNames_.size(); ++i)
    if (upperFieldNames_[i] == upper) return static_cast<int32_t>(i);
  return -1;
}

uint16_t TDBFDBase::FieldTypeToDBType(int32_t field) const {
  uint16_t dbType;
  char letter = GetFieldTypeLetter(field);
  if (!TryDBFLetterToDBType(letter, format_ == dfVisualFoxPro, dbType))
    throw Exception("Unknown field type " + LetterText(letter));
  return dbType;
}

bool TDBFDBase::IsTypeAllowed(char letter) const {
  return letter == 'C' || letter == 'D' || letter == 'L' || letter == 'M' || letter == 'N';
}

bool TDBFDBase::IsTypeIndexable(char letter) const { return letter == 'C' || letter == 'D' || letter == 'N'; }

void TDBFDBase::SetIndexFile(std::unique_ptr<TDBFIndexFile> file, uint8_t kind) {
  resumedIndexKnown_ = false;
  indexFile_ = std::move(file);
  indexKind_ = indexFile_ ? kind : 0;
  tagsReadKnown_ = false;
}

void TDBFDBase::LookAtTags(TTagsLook& look) {
  look = TTagsLook();
  platform::FileStream* index = indexFile_ ? indexFile_->GetStream() : nullptr;
  if (!index || !stream_) return;
  // Taken once: a later look in the statement looks at the file again.
  look.State = resumedIndexKnown_ ? resumedIndexState_ : index->GetState();
  resumedIndexKnown_ = false;
  // A write within a grain of the file's times may leave them as they are: the walk could not tell
  // it from an unchanged file.
  if (look.State.LastChangeNs() + look.State.TimeGrainNs > WallClockNs()) return;
  // A writer of this module puts the unfinished mark on disk before its first change of a tag and
  // takes it away after its last one: read after the look, a header without the mark means that no
  // change of tags began before the look and goes on after it.
  std::vector<uint8_t> header(static_cast<size_t>(fixedHeaderSize_));
  stream_->Seek(0, platform::SeekOrigin::Begin);
  if (stream_->Read(header.data(), fixedHeaderSize_) != fixedHeaderSize_ || IsMarkedUnfinished(header)) return;
  look.Usable = true;
  if (!tagsReadKnown_ || tagsReadState_ != look.State) {
    tagsReadKnown_ = false;
    indexFile_->Reload();
    tagsReadState_ = look.State;
    tagsReadKnown_ = true;
  }
}

bool TDBFDBase::TagsUnchangedSince(const TTagsLook& look) const {
  const platform::FileStream* index = indexFile_ ? indexFile_->GetStream() : nullptr;
  return look.Usable && index && index->GetState() == look.State;
}

}  // namespace zbx
