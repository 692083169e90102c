// Failed writes and killed writers, one point after another: the file layer's hook fails the
// Nth write (or cut, flush, creating open, rename, removal) of a statement, or makes its Nth write
// store part of its bytes before it fails, or a child process running the statement is killed at
// its Nth write, for every N of an indexed executemany that crosses the 1 MiB flush, an INSERT with
// memos, an UPDATE that grows memos, an UPDATE of the indexed fields and a ROLLBACK, in Visual
// FoxPro, FoxPro 2, dBase IV and Codebase tables (the writes stopped part-way in the shared and the
// exclusive connect modes). After each, the table reads as the invariant says: every record whole,
// a failed statement changes nothing (a failed executemany keeps the rows of the flushes before the
// failing one, never all of them), a killed one leaves each record as it was or as the statement
// wrote it; the file is no longer than its count says (but for records a killed statement wrote
// before their count, with the unfinished mark, which dbfread reads as rows until the next open for
// writing cuts them); searches through the tags give what a scan gives; dbfread reads the same
// records; the next INSERT and REINDEX work and every tag then equals the tags a REINDEX builds from
// the records. A check that only reads the files (dbfread, the searches, the tags against their
// rebuild) runs once for the same bytes: most points leave the table as others did.
//
// The sweep runs every N where ZBX_LONG_VECTORS is "all" (the optimized tree's long tests). Else it
// runs a sample bounded by the runs of writes to one file (about a third of the points): failures
// at the first write of each run, the last of each run on the index file and the statement's last,
// kills at the first and second write of each run, writes stopped part-way at the points of the
// failures, each in one of the two connect modes. A child is killed at the second write of each
// run on the index file; the other kills are taken from one more run of the statement, whose files
// are copied before each write (what a kill there leaves on disk).
//
// From the fault on, another writer waits for the table in each failure of one statement (see
// ArmGapWriter): the statement keeps the table's locks through its recovery and undo, so that writer
// never gets in before the statement ends; an exclusive connection also keeps the table to itself
// after the failure.
//
// Two more models run over these statements, an UPDATE of most records' keys (alone, and in a
// transaction that is then rolled back) and a DELETE: a full disk (a write that would make the files larger
// stores what fits and fails with ENOSPC, writes in place succeed) filling at each growing write,
// and writes of the table file that store part of their bytes and cannot put back what these
// replaced. Their samples are described at RunFullDisk and RunShortWrites.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbf/dbf_options.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dbf_variant.h"
#include "dbf_connection_support.h"
#include "error_message.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/lock_wait.h"
#include "sweep_share.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx {
namespace {

using platform::FileOperation;
using testing::ConnectDBF;
using testing::ExecDBF;
using testing::QueryDBF;

bool SweepWhole() {
  const char* mode = std::getenv("ZBX_LONG_VECTORS");
  return mode != nullptr && std::string_view(mode) == "all";
}

// A new folder on the memory file system where there is one: each point of the sweep runs a
// REINDEX, whose flushes to a disk would cost more than the rest.
std::string NewSweepFolder() {
  std::string base = "/dev/shm";
  if (::access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = base + "/zbx-sweep-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A new sweep folder, removed with its files (or one made already, taken over).
class SweepFolder {
public:
  explicit SweepFolder(std::string path = NewSweepFolder()) : path_(std::move(path)) {}
  ~SweepFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SweepFolder(const SweepFolder&) = delete;
  SweepFolder& operator=(const SweepFolder&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

struct Dialect {
  const char* Name;  // the DBFFormat parameter
  TDBFFormat Format;
};
constexpr Dialect kDialects[] = {
    {"VisualFoxPro", dfVisualFoxPro}, {"FoxPro2", dfFoxPro2}, {"dBaseIV", dfdBaseIV}, {"Codebase", dfCodebase}};

std::string Options(const Dialect& dialect) { return std::string("DBFFormat=") + dialect.Name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the fixed header of a table file's bytes says of its records.
struct RecordArea {
  uint32_t Count = 0;
  uint16_t HeaderLength = 0, RecordLength = 0;
};
RecordArea RecordAreaOf(const std::string& bytes) {
  RecordArea area;
  std::memcpy(&area.Count, bytes.data() + 4, 4);
  std::memcpy(&area.HeaderLength, bytes.data() + 8, 2);
  std::memcpy(&area.RecordLength, bytes.data() + 10, 2);
  return area;
}

// ---- the fault hook ----

constexpr FileOperation kOperations[] = {FileOperation::Write, FileOperation::Truncate, FileOperation::Sync,
                                         FileOperation::Create, FileOperation::Rename, FileOperation::Remove};
const char* OperationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::Write: return "write";
    case FileOperation::Truncate: return "truncate";
    case FileOperation::Sync: return "sync";
    case FileOperation::Create: return "create";
    case FileOperation::Rename: return "rename";
    case FileOperation::Remove: return "remove";
  }
  return "?";
}

struct FaultPlan {
  FileOperation Operation = FileOperation::Write;
  int At = 0;         // the operation of that kind to fail or stop at (from 1); 0 none
  bool Kill = false;  // end the process there instead of failing the call
  std::map<FileOperation, int> Seen;
  // Per kind of operation, the file of each in turn.
  std::map<FileOperation, std::vector<std::string>> Files;
  // Where set, a copy of this folder is taken before every write: the files a kill there leaves.
  std::string Folder;
  std::vector<std::string> Snapshots;
  // The write fails after it stored part of its bytes (EIO), not before.
  bool Partial = false;
  // With Partial: putting back what the stored part replaced fails too (the file keeps that part).
  bool PutBackFails = false;
  // With Partial: the bytes stored (0: half of a large write, 5 of a small one).
  int64_t Stored = 0;
  // The write stores all its bytes and fails as if it stored none (EIO): the writer cannot tell what
  // the file holds. With PutBackFails, putting back what it replaced fails too.
  bool Whole = false;
  // The writes right after the one at At that fail too (EIO, nothing stored): a device that takes
  // no write for a moment.
  int FailingAfter = 0;
  // After the failure at At, the first write of the table file's header (a write of the table file
  // shorter than a record) fails once (EIO, nothing stored).
  bool HeaderFailsAfter = false;
  // After the failure at At, the next cut of a file fails once (EIO).
  bool CutFailsAfter = false;
  // After the failure at At, every cut fails (EIO) while writes work; of the table file only, with
  // TableCutsFail.
  bool CutsFail = false;
  bool TableCutsFail = false;
  // From the failure at At on, every write and cut fails (EIO): a device that died.
  bool Dies = false;
  // From the failure at At on, every write fails (EIO) while cuts work.
  bool WritesFail = false;
  bool Fired = false;  // the fault at At came
  // The full-disk model: the files of DiskFolder may take Budget more bytes (-1: any); the growth
  // of each write as it comes.
  std::string DiskFolder;
  int64_t Budget = -1;
  int64_t Limit = 0;
  std::vector<int64_t> Growth;
  // The bytes of each write as it comes (a header's are fewer than a record's).
  std::vector<int64_t> Sizes;
  // From the fault on, another writer waits for the table (ArmGapWriter).
  bool GapWriter = false;
};
FaultPlan plan;

void CopyFolder(const std::string& from, const std::string& to);
uint32_t AppendAsAnotherProgram(const std::string& folder);

// ---- another writer in the recovery's gap ----
// From a fault on, another writer waits for the table: a switch marker beside it, held as a switch
// under way holds it, makes every open of the table the statement makes from then on pause before
// the table file is open (it waits for the switch to end). At the first pause that writer takes a
// writer's share lock of the table file, as a program of this module does (without waiting); where
// it gets it (the statement let go of the table between its close and that open), it appends a
// record as another program does. Then it lets the marker go. A statement that keeps its locks
// through its recovery lets no writer in.
struct GapWriterState {
  std::string Folder;
  std::unique_ptr<platform::FileStream> Marker;
  int Entered = 0;  // the writes it made
};
GapWriterState gapWriter;

void LetGapMarkerGo() {
  if (!gapWriter.Marker) return;
  gapWriter.Marker.reset();
  ::unlink((gapWriter.Folder + "/.t.DBF.switch").c_str());
}

void GapWriterPause() {
  if (!gapWriter.Marker) return;
  try {
    platform::FileStream lock(gapWriter.Folder + "/t.DBF", platform::FileAccess::ReadWrite,
                              platform::FileShare::DenyWrite);
    AppendAsAnotherProgram(gapWriter.Folder);
    ++gapWriter.Entered;
  } catch (const platform::EFOpenError&) {
    // The statement holds the table.
  }
  LetGapMarkerGo();
}

// Plants the marker beside the table of `path` (a file of the table's folder).
void ArmGapWriter(const std::string& path) {
  if (gapWriter.Marker) return;
  gapWriter.Folder = std::filesystem::path(path).parent_path().string();
  const std::string marker = gapWriter.Folder + "/.t.DBF.switch";
  // Made without the file layer, whose hook is running.
  const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::close(fd);
  gapWriter.Marker = std::make_unique<platform::FileStream>(marker, platform::FileAccess::ReadWrite,
                                                            platform::FileShare::Exclusive);
  platform::SetLockWaitHooks(GapWriterPause, nullptr);
}

// After the statement: the marker gone, and the writes the writer made.
int EndGapWriter() {
  LetGapMarkerGo();
  platform::SetLockWaitHooks(nullptr, nullptr);
  const int entered = gapWriter.Entered;
  gapWriter = GapWriterState();
  return entered;
}

// Whether another program's open for writing beside the connection (a shared one, as this module's
// shared connect mode opens) is refused: an exclusive connection keeps its tables to itself.
bool KeptToItself(const std::string& folder) {
  try {
    platform::FileStream other(folder + "/t.DBF", platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite);
  } catch (const platform::EFOpenError& e) {
    return e.ErrorCode() == kErrorSharingViolation;
  }
  return false;
}

int FaultHook(FileOperation operation, const std::string& path) {
  const int n = ++plan.Seen[operation];
  if (plan.At == 0) {
    plan.Files[operation].push_back(path);
    if (operation == FileOperation::Write) {
      plan.Growth.push_back(platform::FileOperationGrowth());
      plan.Sizes.push_back(platform::FileOperationBytes());
    }
  }
  const bool afterFault = plan.Fired;
  if (afterFault && plan.Dies && (operation == FileOperation::Write || operation == FileOperation::Truncate))
    return EIO;
  if (afterFault && plan.WritesFail && operation == FileOperation::Write) return EIO;
  if (afterFault && plan.CutsFail && operation == FileOperation::Truncate) return EIO;
  if (afterFault && plan.TableCutsFail && operation == FileOperation::Truncate &&
      std::filesystem::path(path).extension() == ".DBF")
    return EIO;
  if (afterFault && plan.CutFailsAfter && operation == FileOperation::Truncate) {
    plan.CutFailsAfter = false;
    return EIO;
  }
  if (!plan.Folder.empty() && operation == FileOperation::Write) {
    plan.Snapshots.push_back(NewSweepFolder());
    CopyFolder(plan.Folder, plan.Snapshots.back());
  }
  if (plan.At > 0 && operation == FileOperation::Write && operation == plan.Operation && n > plan.At) {
    if (n <= plan.At + plan.FailingAfter) return EIO;
    const int64_t bytes = platform::FileOperationBytes();
    if (plan.HeaderFailsAfter && bytes > 1 && bytes < 100 && std::filesystem::path(path).extension() == ".DBF") {
      plan.HeaderFailsAfter = false;
      return EIO;
    }
  }
  if (operation != plan.Operation || n != plan.At) return 0;
  plan.Fired = true;
  if (plan.Kill) ::kill(::getpid(), SIGKILL);
  if (plan.GapWriter) ArmGapWriter(path);
  if (plan.Whole) {
    platform::StoreWholeOfFailingWrite();
    if (plan.PutBackFails) platform::FailPutBackOfFailingWrite();
    return EIO;
  }
  if (plan.Partial) {
    // A header's record count (bytes 4 to 7) torn after its first byte; a record, an index page
    // or a memo value half stored.
    const int64_t bytes = platform::FileOperationBytes();
    platform::StorePartOfFailingWrite(plan.Stored > 0 ? std::min(plan.Stored, bytes - 1) : bytes > 64 ? bytes / 2 : 5);
    if (plan.PutBackFails) platform::FailPutBackOfFailingWrite();
    return EIO;
  }
  return ENOSPC;
}

int64_t FolderBytes(const std::string& folder) {
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code error;
    const auto size = entry.file_size(error);
    if (!error) total += static_cast<int64_t>(size);
  }
  return total;
}

// A full disk: the folder's files hold at most plan.Limit bytes. A write that would make them
// larger stores what fits (its bytes inside its file first) and fails with ENOSPC; writes in place
// always succeed, and so do extensions by a cut (the file gets no blocks for them).
int FullDiskHook(FileOperation operation, const std::string&) {
  const int64_t growth = platform::FileOperationGrowth();
  if (operation != FileOperation::Write) return 0;
  plan.Growth.push_back(growth);
  if (plan.Budget < 0 || growth == 0) return 0;
  const int64_t room = plan.Limit - FolderBytes(plan.DiskFolder);
  if (growth <= room) return 0;
  if (plan.GapWriter) ArmGapWriter(plan.DiskFolder + "/t.DBF");
  platform::StorePartOfFailingWrite(platform::FileOperationBytes() - growth + std::max<int64_t>(room, 0));
  return ENOSPC;
}

// A disk that fills and then takes few writes: the first write that would make a file longer
// fails with ENOSPC, and from then on two of every three writes of the table file fail with EIO
// (a record whose write fails twice stays as the failed statement left it).
int refusedWrites = -1;  // the table file's writes since the disk filled; -1 while it has room
int RefusingHook(FileOperation operation, const std::string& path) {
  if (operation != FileOperation::Write) return 0;
  if (refusedWrites < 0) {
    if (platform::FileOperationGrowth() == 0) return 0;
    refusedWrites = 0;
    return ENOSPC;
  }
  if (std::filesystem::path(path).extension() != ".DBF") return 0;
  return refusedWrites++ % 3 == 0 ? 0 : EIO;
}

// ---- the table ----

// The table's memo file in `folder`.
std::string MemoFileIn(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".FPT" || extension == ".DBT" || extension == ".SMT") return entry.path().string();
  }
  ADD_FAILURE() << "no memo file in " << folder;
  return folder + "/t.FPT";
}

// No open holds the table's files: each opens exclusively.
void ExpectLetGo(const std::string& folder) {
  for (const std::string& file : {folder + "/t.DBF", MemoFileIn(folder)}) {
    std::string error = "none";
    try {
      platform::FileStream holder(file, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "none") << file;
  }
}

std::string Name(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "n%06d", (i * 7919 + 13) % 999983);
  return text;
}
std::string Pad(int i, int field) {
  return std::string(static_cast<size_t>(200 + (i + field) % 50), static_cast<char>('a' + field));
}
std::string Memo(int i, size_t length) {
  std::string text;
  while (text.size() < length) text += "memo " + std::to_string(i) + " ";
  text.resize(length);
  return text;
}

// executemany of `rows` parameter sets, as the Python cursor runs it: one batch.
void ExecMany(TDBFConnection& connection, const std::string& sql, int32_t rows,
              const std::function<std::vector<Variant>(int32_t)>& row) {
  auto recordSet = testing::MakeDBFRecordSet(connection, sql);
  recordSet->Prepare();
  TParamDescs& params = recordSet->GetCommand()->Params;
  const std::vector<Variant> first = row(0);
  for (int32_t p = 0; p < params.Count(); ++p) {
    const Variant& value = first[static_cast<size_t>(p)];
    params.GetItem(p)->SetDataType(VarIsText(value) || value.IsNull() ? dtString : dtInt32);
    params.GetItem(p)->SetArraySize(rows);
  }
  for (int32_t r = 0; r < rows; ++r) {
    std::vector<Variant> values = row(r);
    for (int32_t p = 0; p < params.Count(); ++p) params.GetItem(p)->SetItemValue(r, values[static_cast<size_t>(p)]);
  }
  recordSet->ExecCommand(rows, 0);
}

// Wide records (fourteen filler fields, 3.5 KB, within the 4000 bytes of a dBase IV record) make
// the 1 MiB of appends a statement keeps in memory about 300 records.
constexpr int kPads = 14;
const std::string kInsert = "INSERT INTO t VALUES (?, ?, ?, ?" + [] {
  std::string more;
  for (int p = 0; p < kPads; ++p) more += ", ?";
  return more;
}() + ")";

std::vector<Variant> Row(int id, int seed, bool memo) {
  std::vector<Variant> row{Variant::FromInteger(id), Variant::FromAnsiString(Name(seed)),
                           memo ? Variant::FromAnsiString(Memo(seed, 100 + seed % 900)) : Variant::Null(),
                           Variant::Null()};
  for (int p = 0; p < kPads; ++p) row.push_back(Variant::FromAnsiString(Pad(seed, p)));
  return row;
}

// A table with two tags and two memo fields, 200 records (every tenth with a memo), some deleted.
void MakeTable(const std::string& folder, const Dialect& dialect) {
  auto connection = ConnectDBF(folder, Options(dialect));
  std::string fields = "id NUMERIC(8), name CHAR(30), m1 MEMO, m2 MEMO";
  for (int p = 0; p < kPads; ++p) fields += ", pad" + std::to_string(p) + " CHAR(250)";
  ExecDBF(*connection, "CREATE TABLE t (" + fields + ")");
  ExecDBF(*connection, "CREATE INDEX id ON t (id)");
  ExecDBF(*connection, "CREATE INDEX name ON t (name)");
  ExecMany(*connection, kInsert, 200, [](int32_t r) { return Row(r + 1, r, r % 10 == 0); });
  ExecDBF(*connection, "DELETE FROM t WHERE id % 13 = 0");
}

// ---- the statements ----

struct Scenario {
  const char* Name;
  // Run before the hook is set (the changes a ROLLBACK undoes), on the same connection.
  std::function<void(TDBFConnection&)> Before;
  std::function<void(TDBFConnection&)> Statement;
  bool Batch = false;  // an executemany of appends: rows of the flushes before a failure stay
  bool Rollback = false;
  // The statement runs other changes before its rollback: where the rollback fails, records may
  // be as those left them (the next rollback still undoes them).
  bool ChangesBeforeRollback = false;
  bool Appends = false;  // the statement only appends records (past the end of the file)
};

constexpr int kBatchRows = 650;

// With `manyRows`, three more for the sweeps that fail writes once their file must grow, or
// part-way: an UPDATE of most records' keys, alone and in a transaction that is rolled back, and a
// DELETE.
std::vector<Scenario> Scenarios(bool manyRows = false) {
  std::vector<Scenario> list;
  list.push_back({"executemany", nullptr,
                  [](TDBFConnection& c) {
                    ExecMany(c, kInsert, kBatchRows, [](int32_t r) { return Row(100001 + r, 5000 + r, r % 47 == 3); });
                  },
                  true, false});
  list.back().Appends = true;
  list.push_back({"insert with memos", nullptr,
                  [](TDBFConnection& c) {
                    ExecMany(c, kInsert, 1, [](int32_t) {
                      std::vector<Variant> row = Row(700001, 77, true);
                      row[2] = Variant::FromAnsiString(Memo(1, 5000));
                      row[3] = Variant::FromAnsiString(Memo(2, 700));
                      return row;
                    });
                  }});
  list.back().Appends = true;
  list.push_back({"update growing memos", nullptr,
                  [](TDBFConnection& c) {
                    ExecMany(c, "UPDATE t SET m1 = ?, m2 = ? WHERE id BETWEEN 20 AND 22", 1, [](int32_t) {
                      return std::vector<Variant>{Variant::FromAnsiString(Memo(3, 3000)),
                                                  Variant::FromAnsiString(Memo(4, 1500))};
                    });
                  }});
  list.push_back({"update of indexed fields", nullptr,
                  [](TDBFConnection& c) {
                    ExecDBF(c, "UPDATE t SET name = 'u' || name, id = id + 500000 WHERE id BETWEEN 31 AND 33");
                  }});
  list.push_back({"rollback",
                  [](TDBFConnection& c) {
                    c.GetInternalTransaction()->StartTransaction();
                    ExecDBF(c, "INSERT INTO t (id, name, m1) VALUES (800001, 'added 1', 'memo 1')");
                    ExecDBF(c, "INSERT INTO t (id, name, m1) VALUES (800002, 'added 2', 'memo 2')");
                    ExecDBF(c, "UPDATE t SET name = 'r' || name, m1 = 'rolled' WHERE id BETWEEN 41 AND 43");
                    ExecDBF(c, "DELETE FROM t WHERE id IN (44, 45)");
                  },
                  [](TDBFConnection& c) { c.GetInternalTransaction()->Rollback(); }, false, true});
  if (!manyRows) return list;
  // Most records of the table change a key of each tag: index pages split.
  list.push_back({"update of many indexed fields", nullptr,
                  [](TDBFConnection& c) {
                    ExecDBF(c, "UPDATE t SET name = 'v' || substr(name, 2, 5) || name, id = 900000 - id WHERE id <= 150");
                  }});
  // In a transaction: an INSERT, then such an UPDATE, failing or not, then the rollback; only the
  // rollback's failure is the scenario's.
  list.push_back({"update rolled back",
                  [](TDBFConnection& c) {
                    c.GetInternalTransaction()->StartTransaction();
                    ExecDBF(c, "INSERT INTO t (id, name, m1) VALUES (800001, 'added 1', 'memo 1')");
                  },
                  [](TDBFConnection& c) {
                    try {
                      ExecDBF(c, "UPDATE t SET name = 'w' || substr(name, 2, 5) || name, id = 900000 - id "
                                 "WHERE id <= 150");
                    } catch (const std::exception&) {
                    }
                    c.GetInternalTransaction()->Rollback();
                  },
                  false, true, true});
  list.push_back({"delete", nullptr, [](TDBFConnection& c) { ExecDBF(c, "DELETE FROM t WHERE id IN (50, 51, 52)"); }});
  return list;
}

// ---- what the table holds ----

// One record: its bytes (deletion flag, every field, memo references) and the values the
// checks read: id, name and the memo texts.
struct SweepRecord {
  std::string Bytes;
  std::string Id, Name, M1, M2;
  bool Deleted = false;
  bool operator==(const SweepRecord&) const = default;
};

struct TableState {
  std::vector<SweepRecord> Rows;
  int64_t FileSize = 0;
  int64_t CountedEnd = 0;  // the header length plus the counted records
  bool operator==(const TableState& other) const { return Rows == other.Rows; }
};

TDBFTableOptions ReadOptions() {
  TDBFTableOptions options;
  options.ConnectMode = cmShared;
  return options;
}

TableState ReadState(const std::string& folder, const Dialect& dialect) {
  auto table = testing::OpenTable(folder, "t", dialect.Format, ReadOptions());
  TableState state;
  for (table->First(); !table->IsEof(); table->Next()) {
    if (!table->ReadRecord()) break;
    SweepRecord r;
    const std::span<const uint8_t> bytes = table->GetRecordBuffer();
    r.Bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    r.Deleted = table->IsDeleted();
    r.Id = testing::FieldText(*table, 0);
    r.Name = testing::FieldText(*table, 1);
    r.M1 = testing::FieldText(*table, 2);
    r.M2 = testing::FieldText(*table, 3);
    state.Rows.push_back(std::move(r));
  }
  state.FileSize = static_cast<int64_t>(std::filesystem::file_size(table->GetFileName()));
  state.CountedEnd = table->GetHeaderLength() + int64_t{table->GetRecordCount()} * table->GetRecordLength();
  return state;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---- the tags ----

struct TagEntry {
  TIndexKey Key;
  int32_t RecNo = 0;
  bool operator<(const TagEntry& other) const {
    const size_t n = std::min(Key.size(), other.Key.size());
    const int c = n ? std::memcmp(Key.data(), other.Key.data(), n) : 0;
    if (c != 0) return c < 0;
    return Key.size() != other.Key.size() ? Key.size() < other.Key.size() : RecNo < other.RecNo;
  }
  bool operator==(const TagEntry& other) const {
    return RecNo == other.RecNo && Key.size() == other.Key.size() &&
           (Key.empty() || std::memcmp(Key.data(), other.Key.data(), Key.size()) == 0);
  }
};

// Every tag's entries, first to last; a walk that goes back in key order fails.
std::map<std::string, std::vector<TagEntry>> WalkTags(const std::string& folder, const Dialect& dialect) {
  auto table = testing::OpenTable(folder, "t", dialect.Format, ReadOptions());
  table->Reopen(true, false);
  TDBFIndexFile* index = table->GetIndexFile();
  std::map<std::string, std::vector<TagEntry>> tags;
  if (!index) {
    ADD_FAILURE() << "no index file open";
    return tags;
  }
  for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
    std::vector<TagEntry>& entries = tags[index->GetTagName(tag)];
    TIndexPath path = index->First(tag);
    TagEntry e;
    while (index->GetEntry(path, tag, e.Key, e.RecNo)) {
      if (!entries.empty())
        EXPECT_LE(index->CompareKeys(entries.back().Key.data(), e.Key.data(), index->GetKeyType(tag),
                                     index->GetKeyLength(tag)),
                  0)
            << "tag " << index->GetTagName(tag) << " goes back at record " << e.RecNo;
      entries.push_back(e);
      if (!index->Next(path, tag)) break;
    }
    // A search for a key finds its record (checked on a sample).
    for (size_t i = 0; i < entries.size(); i += 7) {
      std::vector<int32_t> records;
      index->CollectEqualRecords(tag, entries[i].Key, records);
      EXPECT_NE(std::find(records.begin(), records.end(), entries[i].RecNo), records.end())
          << "a search in " << index->GetTagName(tag) << " misses record " << entries[i].RecNo;
    }
  }
  return tags;
}

std::map<std::string, std::vector<TagEntry>> Sorted(std::map<std::string, std::vector<TagEntry>> tags) {
  for (auto& [name, entries] : tags) std::sort(entries.begin(), entries.end());
  return tags;
}

void CopyFolder(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from))
    std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
}

// ---- what was checked of a folder's bytes ----

// A digest of the names and bytes of a folder's files, of all of them and of those dbfread reads (the
// index files left out). A sweep meets the same files over and over (most failed statements leave
// the table as before), and a check that only reads them answers the same for the same bytes: it
// runs once per digest.
struct FolderDigest {
  uint64_t All = 0, Records = 0;
};
uint64_t Mix(uint64_t digest, uint64_t value) { return (digest ^ value) * 0x100000001B3u; }
FolderDigest DigestOf(const std::string& folder) {
  std::vector<std::pair<std::string, uint64_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.emplace_back(entry.path().filename().string(), std::hash<std::string>()(ReadFile(entry.path().string())));
  std::sort(files.begin(), files.end());
  FolderDigest digest;
  for (const auto& [name, bytes] : files) {
    const uint64_t file = Mix(std::hash<std::string>()(name), bytes);
    digest.All = Mix(digest.All, file);
    const std::string extension = std::filesystem::path(name).extension().string();
    if (extension != ".CDX" && extension != ".MDX") digest.Records = Mix(digest.Records, file);
  }
  return digest;
}

// Whether a check of `digest` is new to `done` (none: every check is); notes it.
bool FirstCheckOf(std::set<uint64_t>* done, uint64_t digest) { return done == nullptr || done->insert(digest).second; }

// Every tag holds exactly the keys a REINDEX builds from the records (in a copy of the folder). Once per
// digest of the folder's files in `done`, where given.
void ExpectTagsAsRebuilt(const std::string& folder, const Dialect& dialect, std::set<uint64_t>* done = nullptr) {
  if (done && !FirstCheckOf(done, DigestOf(folder).All)) return;
  SweepFolder copy;
  CopyFolder(folder, copy.Path());
  {
    auto connection = ConnectDBF(copy.Path(), Options(dialect));
    ExecDBF(*connection, "REINDEX t");
  }

  const auto rebuilt = Sorted(WalkTags(copy.Path(), dialect));
  const auto tags = Sorted(WalkTags(folder, dialect));
  ASSERT_EQ(tags.size(), 2u);
  for (const auto& [name, entries] : rebuilt) {
    auto it = tags.find(name);
    ASSERT_NE(it, tags.end()) << name;
    if (it->second == entries) continue;
    std::vector<TagEntry> extra, missing;
    const std::vector<TagEntry>& got = it->second;
    std::set_difference(got.begin(), got.end(), entries.begin(), entries.end(), std::back_inserter(extra));
    std::set_difference(entries.begin(), entries.end(), got.begin(), got.end(), std::back_inserter(missing));
    auto list = [](const std::vector<TagEntry>& e) {
      std::string text;
      for (size_t i = 0; i < e.size() && i < 5; ++i) text += " " + std::to_string(e[i].RecNo);
      return text + (e.size() > 5 ? " ..." : "");
    };
    ADD_FAILURE() << "tag " << name << " differs from its rebuild: " << extra.size() << " entries more (records"
                  << list(extra) << "), " << missing.size() << " missing (records" << list(missing) << ")";
  }
}

// Searches through the tags give what the records say (a reader's view, before any writer): for a
// sample of the names, for every name and id a statement changed (those of `before` and `after`
// that differ), and for the ids past 100000. Once per digest of the folder's files (`digest`) and
// searches in `done`, where given.
void ExpectSearchesAsScan(const std::string& folder, const Dialect& dialect, const TableState& state,
                          const TableState* before = nullptr, const TableState* after = nullptr,
                          std::set<uint64_t>* done = nullptr, uint64_t digest = 0) {
  std::map<std::string, int> byName, byId;
  int above = 0;
  for (const SweepRecord& r : state.Rows) {
    if (r.Deleted) continue;
    ++byName[TrimRight(r.Name)];
    ++byId[r.Id];
    if (std::atoll(r.Id.c_str()) > 100000) ++above;
  }
  std::set<std::string> names, ids;
  int n = 0;
  for (const auto& [name, count] : byName)
    if (n++ % 40 == 0) names.insert(name);
  if (before && after) {
    std::vector<size_t> changed;
    for (size_t r = 0; r < after->Rows.size(); ++r)
      if (r >= before->Rows.size() || !(before->Rows[r] == after->Rows[r])) changed.push_back(r);
    // At most a dozen of them, spread over the statement's records.
    const size_t step = std::max<size_t>(1, changed.size() / 12);
    for (size_t k = 0; k < changed.size(); k += step) {
      const size_t r = changed[k];
      for (const SweepRecord* record : {r < before->Rows.size() ? &before->Rows[r] : nullptr, &after->Rows[r]}) {
        if (!record) continue;
        names.insert(TrimRight(record->Name));
        ids.insert(record->Id);
      }
    }
  }
  // Each query and the count it must give.
  std::vector<std::pair<std::string, std::string>> searches;
  for (const std::string& name : names)
    searches.emplace_back("SELECT count(*) FROM t WHERE name = '" + name + "'", std::to_string(byName[name]));
  for (const std::string& id : ids)
    searches.emplace_back("SELECT count(*) FROM t WHERE id = " + id, std::to_string(byId[id]));
  searches.emplace_back("SELECT count(*) FROM t WHERE id > 100000", std::to_string(above));
  std::string all;
  for (const auto& [sql, count] : searches) all += sql + '=' + count + '\n';
  if (!FirstCheckOf(done, Mix(digest, std::hash<std::string>()(all)))) return;
  auto connection = ConnectDBF(folder, Options(dialect));
  for (const auto& [sql, count] : searches) EXPECT_EQ(QueryDBF(*connection, sql)[0][0], count) << sql;
}

// ---- dbfread ----

// A Python process that reads tables with dbfread: a folder per line in, its records as one
// JSON line out ({"live": [...], "deleted": [...]}, each record [id, name, m1, m2]).
class DbfreadReader {
public:
  DbfreadReader() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      const std::string python = testing::PythonInterpreter();
      ::execlp(python.c_str(), python.c_str(), "-c", kScript, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~DbfreadReader() {
    std::fclose(to_);
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // The records dbfread reads, as a JSON line.
  std::string Read(const std::string& folder, bool memos) {
    std::fprintf(to_, "%s\t%d\n", folder.c_str(), memos ? 1 : 0);
    std::fflush(to_);
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }

private:
  static constexpr const char* kScript = R"(
import json, sys
try:
    import dbfread
except ImportError as e:
    dbfread = None
class Parser(dbfread.FieldParser if dbfread else object):
    # The filler fields are only looked at: their text is not compared.
    def parse(self, field, data):
        if field.name.lower().startswith("pad"):
            return None
        return super().parse(field, data)
for line in sys.stdin:
    folder, memos = line.rstrip("\n").split("\t")
    if dbfread is None:
        print(json.dumps({"error": "dbfread is not installed"}), flush=True)
        continue
    try:
        # Without memos the fields are read raw: no memo file is read.
        raw = memos != "1"
        table = dbfread.DBF(folder + "/t.DBF", load=True, char_decode_errors="strict", raw=raw,
                            parserclass=Parser)
        def row(r):
            values = list(r.values())
            if raw:
                values = [int(values[0]) if values[0].strip() else None, values[1].decode("ascii"), None, None]
            out = [str(int(values[0])) if values[0] is not None else "NULL", (values[1] or "").rstrip()]
            # dbfread counts a dBase IV memo's block header into its length: the padding after
            # the value reads as NUL bytes.
            out += [(v or "").rstrip("\0") if memos == "1" else "" for v in values[2:4]]
            return out
        print(json.dumps({"live": [row(r) for r in table.records], "deleted": [row(r) for r in table.deleted]}),
              flush=True)
    except Exception as e:
        print(json.dumps({"error": "%s: %s" % (type(e).__name__, e)}), flush=True)
)";
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The records of a state as the dbfread reader reports them.
std::string AsDbfread(const TableState& state, const Dialect& dialect) {
  auto quote = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  // dbfread reads dBase IV memos in blocks of 512 bytes whatever the header says: the memos of
  // the 1024-byte blocks these tables have are not compared.
  const bool memos = dialect.Format != dfdBaseIV;
  std::string live, deleted;
  for (const SweepRecord& r : state.Rows) {
    auto memo = [&](const std::string& m) { return m == "NULL" || !memos ? std::string() : m; };
    std::string item = "[" + quote(r.Id) + ", " + quote(TrimRight(r.Name)) + ", " + quote(memo(r.M1)) + ", " +
                       quote(memo(r.M2)) + "]";
    std::string& list = r.Deleted ? deleted : live;
    list += (list.empty() ? "" : ", ") + item;
  }
  return "{\"live\": [" + live + "], \"deleted\": [" + deleted + "]}";
}

// Two long texts equal, or a failure showing where they part.
void ExpectSameText(const std::string& got, const std::string& expected, const char* what) {
  if (got == expected) return;
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t from = at > 80 ? at - 80 : 0;
  ADD_FAILURE() << what << " differs at " << at << ":\n  got      ..." << got.substr(from, 200)
                << "\n  expected ..." << expected.substr(from, 200);
}

// ---- the invariant ----

// A statement killed after it wrote records and before it wrote their count leaves them past the
// count: no rows for the programs that go by the count (this module, the dbf package), rows for
// those that read to the end marker (dbfread), until the next open for writing cuts them, which the
// unfinished mark on disk asks for. Each must be whole and the statement's next row; they join
// `state` as dbfread reads them.
void AddUncountedRows(const std::string& folder, const TableState& after, TableState& state) {
  const std::string bytes = ReadFile(folder + "/t.DBF");
  const uint16_t recordLength = RecordAreaOf(bytes).RecordLength;
  int64_t at = state.CountedEnd;
  for (; at < static_cast<int64_t>(bytes.size()) && bytes[static_cast<size_t>(at)] != '\x1A'; at += recordLength) {
    const size_t row = state.Rows.size();
    ASSERT_LT(row, after.Rows.size()) << "a record past the count at " << at << " is none of the statement's";
    ASSERT_EQ(bytes.substr(static_cast<size_t>(at), recordLength), after.Rows[row].Bytes)
        << "the record past the count at " << at << " is not the statement's record " << row + 1;
    state.Rows.push_back(after.Rows[row]);
  }
  if (at == state.CountedEnd) return;
  EXPECT_EQ(bytes[30], 'U') << "records past the count without the unfinished mark";
  state.CountedEnd = at;
}

// Whether `state` is what the statement may leave, each record whole and the file ending after the
// counted ones: failed (`exact`), the records of `before` (a failed rollback: each as before or as
// after it); else each record as in `before` or as in `after`. A batch of appends adds a prefix of
// its rows: killed, those of the flushes it wrote; failed, also those before the parameter set
// whose own write failed.
::testing::AssertionResult Allowed(const TableState& state, const TableState& before, const TableState& after,
                                   bool exact, const Scenario& scenario, int32_t rowsPerFlush) {
  const size_t n = state.Rows.size();
  if (n < before.Rows.size() || n > after.Rows.size())
    return ::testing::AssertionFailure() << n << " records, not between " << before.Rows.size() << " and "
                                         << after.Rows.size();
  if (scenario.Batch) {
    // A killed batch keeps the rows of the flushes it wrote; a failed one also those before the
    // parameter set that failed, when its own write failed (not a flush).
    const size_t added = n - before.Rows.size();
    if (!exact && added % static_cast<size_t>(rowsPerFlush) != 0 && n != after.Rows.size())
      return ::testing::AssertionFailure() << added << " rows of the batch, not whole flushes of " << rowsPerFlush;
    // A failure means that the rows from the failing one on are not there.
    if (exact && n == after.Rows.size())
      return ::testing::AssertionFailure() << "the batch failed, yet all its " << added << " rows are in the table";
  } else if (exact && n != before.Rows.size()) {
    return ::testing::AssertionFailure() << n << " records after a failed statement, " << before.Rows.size()
                                         << " before it";
  }
  for (size_t r = 0; r < n; ++r) {
    const bool asBefore = r < before.Rows.size() && state.Rows[r] == before.Rows[r];
    const bool asAfter = state.Rows[r] == after.Rows[r];
    if (exact && !scenario.Rollback && r < before.Rows.size() ? !asBefore : !(asBefore || asAfter))
      return ::testing::AssertionFailure() << "record " << r + 1 << " (id " << state.Rows[r].Id
                                           << ") is neither as before nor as after";
  }
  if (state.FileSize != state.CountedEnd && state.FileSize != state.CountedEnd + 1)
    return ::testing::AssertionFailure() << "the file has " << state.FileSize << " bytes, its records end at "
                                         << state.CountedEnd;
  return ::testing::AssertionSuccess();
}

// ---- the sweep ----

class FaultSweep : public ::testing::TestWithParam<Dialect> {
protected:
  // The table of each dialect is made once for the suite.
  static void TearDownTestSuite() { templates_.clear(); }
  void SetUp() override {
    // The sweep's name without its dialect.
    const std::string_view name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!testing::SweepTakesDialect(name.substr(0, name.find('/')), DialectIndex(), std::size(kDialects)))
      GTEST_SKIP() << "this run takes the sweep in another dialect (ZBX_SWEEP_SHARE)";
    std::unique_ptr<SweepFolder>& made = templates_[GetParam().Format];
    if (!made) {
      made = std::make_unique<SweepFolder>();
      MakeTable(made->Path(), GetParam());
    }
    template_ = made->Path();
    auto table = testing::OpenTable(template_, "t", GetParam().Format, ReadOptions());
    const size_t length = static_cast<size_t>(table->GetRecordLength());
    rowsPerFlush_ = static_cast<int32_t>((kPendingAppendBytes + length - 1) / length);
    recordLength_ = static_cast<int64_t>(length);
    padOffset_ = table->FieldInfo(4).Offset;
  }

  // A fresh copy of the table in `folder`.
  void Prepare(const std::string& folder) { CopyFolder(template_, folder); }

  // A reference run of the scenario on a fresh copy, in the exclusive connect mode or the shared
  // one, under `hook`: the table before the statement (in the shared mode only: an exclusive
  // connection keeps others out) and after it, and the plan the hook filled (the operations'
  // files, the writes' growth).
  struct Reference {
    TableState Before, After;
    FaultPlan Plan;
  };
  Reference RunReference(const Scenario& scenario, bool exclusive = false,
                         platform::FileOperationHook hook = FaultHook) {
    const Dialect& dialect = GetParam();
    Reference reference;
    SweepFolder folder;
    Prepare(folder.Path());
    {
      auto connection = ConnectDBF(folder.Path(), Options(dialect) + (exclusive ? ";ConnectMode=Exclusive" : ""));
      if (scenario.Before) scenario.Before(*connection);
      if (!exclusive) reference.Before = ReadState(folder.Path(), dialect);
      plan = FaultPlan();
      platform::SetFileOperationHook(hook);
      scenario.Statement(*connection);
      platform::SetFileOperationHook(nullptr);
      reference.Plan = std::move(plan);
      plan = FaultPlan();
    }
    reference.After = ReadState(folder.Path(), dialect);
    return reference;
  }

  // A scenario of one SQL statement.
  static Scenario SqlScenario(const char* name, std::string sql) {
    return {name, nullptr, [sql = std::move(sql)](TDBFConnection& c) { ExecDBF(c, sql); }};
  }

  void RunScenario(const Scenario& scenario) {
    SCOPED_TRACE(scenario.Name);
    const Dialect& dialect = GetParam();
    // The reference run: the state before the statement, after it, and its operations.
    Reference reference = RunReference(scenario);
    const TableState &before = reference.Before, &after = reference.After;
    std::map<FileOperation, std::vector<std::string>>& files = reference.Plan.Files;
    ASSERT_NE(before.Rows, after.Rows);
    DbfreadReader dbfread;
    for (FileOperation operation : kOperations) {
      for (int at : Points(files[operation], false)) {
        Sweep(scenario, before, after, operation, at, false, dbfread);
        if (HasFatalFailure()) return;
      }
    }
    if (SweepWhole()) {
      for (int at : Points(files[FileOperation::Write], true)) {
        Sweep(scenario, before, after, FileOperation::Write, at, true, dbfread);
        if (HasFatalFailure()) return;
      }
      return;
    }
    // The sample kills a child at the second write of each run on the index file (where a
    // change of the tags is under way), and takes what a kill leaves at its other points from
    // one more run: the files as they stand before each write.
    SweepFolder run;
    Prepare(run.Path());
    std::vector<std::unique_ptr<SweepFolder>> snapshots;
    {
      auto connection = ConnectDBF(run.Path(), Options(dialect));
      if (scenario.Before) scenario.Before(*connection);
      plan = FaultPlan();
      plan.Folder = run.Path();
      platform::SetFileOperationHook(FaultHook);
      scenario.Statement(*connection);
      platform::SetFileOperationHook(nullptr);
      for (std::string& path : plan.Snapshots) snapshots.push_back(std::make_unique<SweepFolder>(std::move(path)));
      plan = FaultPlan();
    }
    const std::vector<std::string>& writes = files[FileOperation::Write];
    for (int at : Points(writes, true)) {
      const size_t i = static_cast<size_t>(at) - 1;
      if (i >= 1 && writes[i - 1] == writes[i] && IsIndexFile(writes[i])) {
        Sweep(scenario, before, after, FileOperation::Write, at, true, dbfread);
      } else {
        SCOPED_TRACE("as killed at write " + std::to_string(at));
        ASSERT_LT(i, snapshots.size());
        Check(scenario, before, after, snapshots[i]->Path(), false, true, nullptr, dbfread);
      }
      if (HasFatalFailure()) return;
    }
  }

  // The dialect's place in kDialects: the samples differ between dialects.
  size_t DialectIndex() const {
    for (size_t i = 0; i < std::size(kDialects); ++i)
      if (kDialects[i].Format == GetParam().Format) return i;
    return 0;
  }

  static bool IsTableFile(const std::string& path) { return std::filesystem::path(path).extension() == ".DBF"; }

  // The writes of the table file a reference run made (numbered from 1) of which `pick` (given the
  // write's place in the plan) holds.
  static std::vector<int> TableWrites(const Reference& reference, const std::function<bool(size_t)>& pick) {
    const std::vector<std::string>& writes = reference.Plan.Files.at(FileOperation::Write);
    std::vector<int> points;
    for (size_t i = 0; i < writes.size(); ++i)
      if (IsTableFile(writes[i]) && pick(i)) points.push_back(static_cast<int>(i) + 1);
    return points;
  }

  // The write at `at` stores part of its bytes and fails, and what it replaced cannot be put back.
  static FaultPlan TornWrite(int at) {
    FaultPlan torn{FileOperation::Write, at, false, {}};
    torn.Partial = torn.PutBackFails = true;
    return torn;
  }

  static bool IsIndexFile(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".CDX" || extension == ".MDX";
  }

  // The points of a sweep over operations on `files` in turn: all of them, or those where the
  // order of the writes matters most: where a run of writes to one file begins, for kills also its
  // second write (one written, the others not), for failures also the statement's last write and
  // the last of each run of a batch's index pages (a page inside the file).
  static std::vector<int> Points(const std::vector<std::string>& files, bool kill) {
    std::vector<int> points;
    for (size_t i = 0; i < files.size(); ++i) {
      const bool first = i == 0 || files[i - 1] != files[i];
      const bool second = !first && (i == 1 || files[i - 2] != files[i]);
      const bool last = i + 1 == files.size() || files[i + 1] != files[i];
      const bool lastPage = last && !first && IsIndexFile(files[i]);
      if (SweepWhole() || first || (kill ? second : i + 1 == files.size() || lastPage))
        points.push_back(static_cast<int>(i) + 1);
    }
    return points;
  }

  // The statement's connection in the exclusive connect mode, else in the shared one.
  std::string ConnectOptions() const { return Options(GetParam()) + (exclusive_ ? ";ConnectMode=Exclusive" : ""); }

  // `more`: the failures that follow the one at `at` (FailingAfter, HeaderFailsAfter, CutFailsAfter,
  // Dies) and whether the one at `at` stores its whole bytes (Whole). With Dies the statement's
  // connection is closed once the device works (it writes what it was left owing), and each record
  // may be as before or as after the statement (its error names those it could not undo).
  void Sweep(const Scenario& scenario, const TableState& before, const TableState& after, FileOperation operation,
             int at, bool kill, DbfreadReader& dbfread, bool partial = false, bool putBackFails = false,
             const FaultPlan& more = FaultPlan()) {
    SCOPED_TRACE(std::string(kill      ? "killed at "
                             : partial ? "stopped part-way in "
                             : more.Whole ? "stored whole, failed "
                                          : "failed ") +
                 OperationName(operation) + " " + std::to_string(at) + (putBackFails ? ", not put back" : "") +
                 (more.FailingAfter ? ", " + std::to_string(more.FailingAfter) + " more writes failing" : "") +
                 (more.HeaderFailsAfter ? ", the next header write failing" : "") +
                 (more.CutFailsAfter ? ", the next cut failing" : "") +
                 (more.Dies ? ", every later write failing" : ""));
    SweepFolder folder;
    Prepare(folder.Path());
    bool failed = false;
    std::unique_ptr<TDBFConnection> connection;
    if (kill) {
      const int code = RunInChild([&] {
        auto child = ConnectDBF(folder.Path(), ConnectOptions());
        if (scenario.Before) scenario.Before(*child);
        plan = FaultPlan{operation, at, true, {}};
        platform::SetFileOperationHook(FaultHook);
        scenario.Statement(*child);
        return 0;
      });
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << "child exit " << code;
    } else {
      connection = ConnectDBF(folder.Path(), ConnectOptions());
      if (scenario.Before) scenario.Before(*connection);
      plan = FaultPlan{operation, at, false, {}};
      plan.Partial = partial;
      plan.PutBackFails = putBackFails;
      plan.FailingAfter = more.FailingAfter;
      plan.HeaderFailsAfter = more.HeaderFailsAfter;
      plan.CutFailsAfter = more.CutFailsAfter;
      plan.Dies = more.Dies;
      plan.Whole = more.Whole;
      // Between the statements of a scenario the shared mode lets go of the table, as it should.
      plan.GapWriter = !scenario.ChangesBeforeRollback;
      platform::SetFileOperationHook(FaultHook);
      std::string error;
      try {
        scenario.Statement(*connection);
      } catch (const std::exception& e) {
        failed = true;
        error = e.what();
      }
      platform::SetFileOperationHook(nullptr);
      EXPECT_EQ(EndGapWriter(), 0) << "another writer wrote the table while the statement recovered from the fault";
      if (more.Dies && !scenario.Rollback) {
        connection.reset();
        const TableState state = ReadState(folder.Path(), GetParam());
        if (failed && !(state == before) && !(scenario.Batch && state.Rows.size() > before.Rows.size()))
          EXPECT_NE(error.find("could not be undone"), std::string::npos) << error;
        Check(scenario, before, after, folder.Path(), false, true, nullptr, dbfread);
        return;
      }
    }

    Check(scenario, before, after, folder.Path(), failed, kill, std::move(connection), dbfread);
  }

  // Through a connection that keeps the table open (the exclusive mode), right after the fault:
  // searches through the tags count what scans count, for the names and ids the statement changes
  // and for the ids past 100000.
  void ExpectTagsAnswerAsScans(TDBFConnection& connection, const TableState& before, const TableState& after) {
    std::vector<std::pair<std::string, std::string>> searches = {{"id > 100000", "id + 0 > 100000"}};
    for (size_t r = 0; r < after.Rows.size(); ++r) {
      if (r < before.Rows.size() && before.Rows[r] == after.Rows[r]) continue;
      for (const SweepRecord* record : {r < before.Rows.size() ? &before.Rows[r] : nullptr, &after.Rows[r]}) {
        if (!record || searches.size() > 24) continue;
        const std::string name = "'" + TrimRight(record->Name) + "'";
        searches.push_back({"name = " + name, "name || '' = " + name});
        searches.push_back({"id = " + record->Id, "id + 0 = " + record->Id});
      }
    }
    for (const auto& [tagged, scanned] : searches) {
      std::string byTag = "error";
      try {
        byTag = QueryDBF(connection, "SELECT count(*) FROM t WHERE " + tagged)[0][0];
      } catch (const std::exception& e) {
        ADD_FAILURE() << tagged << ": " << e.what();
      }
      EXPECT_EQ(byTag, QueryDBF(connection, "SELECT count(*) FROM t WHERE " + scanned)[0][0]) << tagged;
    }
  }

  // What the table holds after a fault, read in `folder`; `connection` is the one that failed,
  // if any.
  void Check(const Scenario& scenario, const TableState& before, const TableState& after, const std::string& path,
             bool failed, bool kill, std::unique_ptr<TDBFConnection> connection, DbfreadReader& dbfread) {
    const Dialect& dialect = GetParam();
    if (exclusive_ && connection) {
      // The connection holds the table, whatever its failure left: what it answers first, then, once
      // it finished a failed rollback and closed, what other programs see.
      EXPECT_TRUE(KeptToItself(path)) << "another program may write the table beside the exclusive connection";
      ExpectTagsAnswerAsScans(*connection, before, after);
      if (scenario.Rollback && failed) {
        EXPECT_NO_THROW(connection->GetInternalTransaction()->Rollback());
        failed = false;
      }
      connection.reset();
    }
    // What other programs see now: the counted records, and where a killed statement wrote records
    // before their count, those too for a program that reads to the end marker.
    const TableState state = ReadState(path, dialect);
    TableState seen = state;
    if (kill) AddUncountedRows(path, after, seen);
    if (!(failed && scenario.ChangesBeforeRollback))
      EXPECT_TRUE(Allowed(seen, before, after, failed, scenario, rowsPerFlush_));
    if (!failed && !kill) EXPECT_TRUE(state == after) << "a statement that did not fail changed less";
    const FolderDigest digest = DigestOf(path);
    auto [read, first] = dbfreadRead_.try_emplace(digest.Records);
    if (first) read->second = dbfread.Read(path, dialect.Format != dfdBaseIV);
    ExpectSameText(read->second, AsDbfread(seen, dialect), "dbfread");
    ExpectSearchesAsScan(path, dialect, state, &before, &after, &searched_, digest.All);

    // A failed rollback finishes at the next one.
    if (scenario.Rollback && failed) {
      EXPECT_NO_THROW(connection->GetInternalTransaction()->Rollback());
      EXPECT_TRUE(ReadState(path, dialect) == after) << "the second rollback left another table";
    }
    // The next INSERT, on the connection that failed or on a new one.
    if (!connection) connection = ConnectDBF(path, Options(dialect));
    EXPECT_NO_THROW(ExecMany(*connection, kInsert, 1, [](int32_t) { return Row(999999, 31337, true); }));
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE id = 999999")[0][0], "1");
    connection.reset();
    const TableState inserted = ReadState(path, dialect);
    EXPECT_EQ(inserted.FileSize, inserted.CountedEnd + 1);
    // REINDEX runs on a copy, whose tags every tag must equal.
    ExpectTagsAsRebuilt(path, dialect, &rebuilt_);
  }


  // Writes that store part of their bytes and then fail, at the points of a failure sweep (half of
  // them in the sample), with the statement's connection in the exclusive connect mode or in the
  // shared one.
  void RunShortWrites(const Scenario& scenario, bool exclusive, bool putBackFails = false, int failingAfter = 0) {
    SCOPED_TRACE(std::string(scenario.Name) + (exclusive ? ", exclusive" : ", shared"));
    // The states before and after the statement, from a shared connection (the exclusive one
    // keeps others out while it is open); the writes from a connection of the mode swept.
    Reference shared = RunReference(scenario);
    const TableState &before = shared.Before, &after = shared.After;
    std::vector<std::string> writes = shared.Plan.Files[FileOperation::Write];
    if (exclusive) {
      Reference own = RunReference(scenario, true);
      ASSERT_TRUE(own.After == after);
      writes = own.Plan.Files[FileOperation::Write];
    }
    exclusive_ = exclusive;
    // The sample takes every other point in each mode, so that each point meets one of them. Put-backs
    // fail at writes of the table file only (records and headers): in the sample at four of them,
    // spread over the statement and shifted from one dialect to the next, and at the last one, in
    // the two modes in turn.
    std::vector<int> points;
    for (int at : Points(writes, false))
      if (!putBackFails || IsTableFile(writes[static_cast<size_t>(at) - 1])) points.push_back(at);
    const size_t step = putBackFails ? std::max<size_t>(1, points.size() / 4) : 1;
    const size_t shift = putBackFails ? DialectIndex() % step : 0;
    DbfreadReader dbfread;
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole()) {
        const bool last = putBackFails && n + 1 == points.size();
        if ((n % step != shift && !last) || (n / step) % 2 != (exclusive ? 1u : 0u)) continue;
      }
      FaultPlan more;
      more.FailingAfter = failingAfter;
      Sweep(scenario, before, after, FileOperation::Write, points[n], false, dbfread, true, putBackFails, more);
      if (HasFatalFailure()) break;
    }
    exclusive_ = false;
  }

  // The full-disk model at the growing writes of the statement: the disk fills right before each
  // (none of its new bytes fit) and, for a write of more than one new byte, half-way through its
  // new bytes; in the shared and the exclusive connect modes in turn (both under
  // ZBX_LONG_VECTORS=all). The sample takes the points where none of a write's new bytes fit, each
  // third of them (shifted from one dialect to the next, so that the dialects share them out) and
  // the statement's last: the growing writes come in runs of one kind (index pages, memo blocks,
  // records). Answers the points swept (none where the statement writes no new bytes).
  size_t RunFullDisk(const Scenario& scenario) {
    SCOPED_TRACE(std::string(scenario.Name) + ", full disk");
    const Reference reference = RunReference(scenario, false, FullDiskHook);
    const TableState &before = reference.Before, &after = reference.After;
    const std::vector<int64_t>& growth = reference.Plan.Growth;
    std::vector<int64_t> budgets;
    int64_t grown = 0;
    for (int64_t bytes : growth) {
      if (bytes == 0) continue;
      budgets.push_back(grown);
      if (bytes > 1) budgets.push_back(grown + bytes / 2);
      grown += bytes;
    }
    DbfreadReader dbfread;
    size_t points = 0;
    for (size_t n = 0; n < budgets.size(); ++n) {
      const size_t k = n / 2 + DialectIndex();  // the point's place among those where nothing fits
      if (!SweepWhole() && (n % 2 != 0 || k % 3 != 0) && n + 1 != budgets.size()) continue;
      for (bool exclusive : {false, true}) {
        if (!SweepWhole() && exclusive != (k / 3 % 2 == 1)) continue;
        ++points;
        SweepFullDisk(scenario, before, after, budgets[n], exclusive, dbfread);
        if (HasFatalFailure()) return points;
      }
    }
    return points;
  }

  void SweepFullDisk(const Scenario& scenario, const TableState& before, const TableState& after, int64_t budget,
                     bool exclusive, DbfreadReader& dbfread) {
    SCOPED_TRACE("disk full after " + std::to_string(budget) + " new bytes" + (exclusive ? ", exclusive" : ", shared"));
    exclusive_ = exclusive;
    SweepFolder folder;
    Prepare(folder.Path());
    auto connection = ConnectDBF(folder.Path(), ConnectOptions());
    if (scenario.Before) scenario.Before(*connection);
    plan = FaultPlan();
    plan.DiskFolder = folder.Path();
    plan.Budget = budget;
    plan.Limit = FolderBytes(folder.Path()) + budget;
    plan.GapWriter = !scenario.ChangesBeforeRollback;
    bool failed = false;
    platform::SetFileOperationHook(FullDiskHook);
    try {
      scenario.Statement(*connection);
    } catch (const std::exception& e) {
      failed = true;
    }
    platform::SetFileOperationHook(nullptr);
    EXPECT_EQ(EndGapWriter(), 0) << "another writer wrote the table while the statement recovered from the full disk";
    Check(scenario, before, after, folder.Path(), failed, false, std::move(connection), dbfread);
    exclusive_ = false;
  }

  static inline std::map<TDBFFormat, std::unique_ptr<SweepFolder>> templates_;
  // What Check read of a folder's bytes once (see FolderDigest): dbfread's records per digest of the
  // files it reads, the digests whose searches and whose tags were checked.
  std::map<uint64_t, std::string> dbfreadRead_;
  std::set<uint64_t> searched_, rebuilt_;
  std::string template_;
  int32_t rowsPerFlush_ = 0;
  int64_t recordLength_ = 0;
  int32_t padOffset_ = 0;  // of the first filler field in a record
  bool exclusive_ = false;  // the statement's connection is exclusive
};

TEST_P(FaultSweep, ExecuteManyAcrossAFlush) { RunScenario(Scenarios()[0]); }
TEST_P(FaultSweep, InsertWithMemos) { RunScenario(Scenarios()[1]); }
TEST_P(FaultSweep, UpdateGrowingMemos) { RunScenario(Scenarios()[2]); }
TEST_P(FaultSweep, UpdateOfIndexedFields) { RunScenario(Scenarios()[3]); }
TEST_P(FaultSweep, Rollback) { RunScenario(Scenarios()[4]); }

// A full disk at every growing write of each statement (see RunFullDisk): a failed statement
// changes nothing (its undo writes the records back in place, which needs no new space, and leaves
// the tags to be rebuilt where they cannot follow), and a rollback that reports success left no
// change.
TEST_P(FaultSweep, FullDisk) {
  size_t points = 0;
  for (const Scenario& scenario : Scenarios(true)) {
    points += RunFullDisk(scenario);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(points, 0u);
}

// A write that stores part of its bytes and then fails (a full disk, a quota, a failing device)
// is undone as one that stored nothing: records, headers, memo values and index pages. The same
// invariant holds in both connect modes; in the exclusive one the failed connection's own searches
// answer as scans before it closes.
TEST_P(FaultSweep, ShortWritesInTheSharedMode) {
  for (const Scenario& scenario : Scenarios()) {
    RunShortWrites(scenario, false);
    if (HasFatalFailure()) return;
  }
}
TEST_P(FaultSweep, ShortWritesInTheExclusiveMode) {
  for (const Scenario& scenario : Scenarios()) {
    RunShortWrites(scenario, true);
    if (HasFatalFailure()) return;
  }
}

// A write of the table file that stores part of its bytes and cannot put back what they replaced
// (the device takes no write for a moment): the record torn is written again whole from its saved
// image, and the tags are rebuilt from the records at the next open for writing. So a failed
// statement leaves no record torn and no tag that disagrees with the records. (Appends are written
// past the end of the file, where putting back is a cut: the statements that change records are
// swept.)
TEST_P(FaultSweep, ShortWritesNotPutBack) {
  for (const Scenario& scenario : Scenarios(true)) {
    if (scenario.Appends) continue;
    for (bool exclusive : {false, true}) {
      RunShortWrites(scenario, exclusive, true);
      if (HasFatalFailure()) return;
    }
  }
}

// Where the undo of a failed UPDATE cannot write a record back (see RefusingHook), it goes on with
// the others, the error says that the table holds part of the statement, naming records, and the
// shared mode lets go of the table all the same. In a transaction the changes not undone stay in
// its log: rollback() fails while the device refuses (never reporting success with rows changed),
// and once it takes writes again rollback() undoes them, so the table is as before the
// transaction; the tags answer as scans throughout.
TEST_P(FaultSweep, AnUndoThatCannotWriteSaysWhatItLeft) {
  const Dialect& dialect = GetParam();
  const std::string update = "UPDATE t SET name = 'v' || substr(name, 2, 5) || name, id = 900000 - id WHERE id <= 150";
  for (bool exclusive : {false, true}) {
    for (bool transaction : {false, true}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + (transaction ? ", in a transaction" : ""));
      SweepFolder folder;
      Prepare(folder.Path());
      const TableState original = ReadState(folder.Path(), dialect);
      auto connection = ConnectDBF(folder.Path(), Options(dialect) + (exclusive ? ";ConnectMode=Exclusive" : ""));
      if (transaction) connection->GetInternalTransaction()->StartTransaction();
      refusedWrites = -1;
      platform::SetFileOperationHook(RefusingHook);
      const std::string error = MessageOf([&] { ExecDBF(*connection, update); });
      EXPECT_NE(error.find("holds part of the failed statement"), std::string::npos) << error;
      EXPECT_NE(error.find("could not be undone (records "), std::string::npos) << error;
      EXPECT_EQ(error.find("which rollback() undoes") != std::string::npos, transaction) << error;
      if (transaction) {
        const std::string rollback = MessageOf([&] { connection->GetInternalTransaction()->Rollback(); });
        EXPECT_NE(rollback.find("could not be undone"), std::string::npos) << rollback;
        EXPECT_TRUE(connection->GetInternalTransaction()->GetInTransaction());
      }
      platform::SetFileOperationHook(nullptr);
      // The shared mode lets go of the table when the statement (and the rollback) ends.
      if (!exclusive) ExpectLetGo(folder.Path());
      if (exclusive) {
        ExpectTagsAnswerAsScans(*connection, original, original);
        if (!transaction) connection.reset();
      }
      if (!transaction) {
        // Some records as before, some as the statement made them, none torn.
        const TableState state = ReadState(folder.Path(), dialect);
        size_t changed = 0;
        ASSERT_EQ(state.Rows.size(), original.Rows.size());
        for (size_t r = 0; r < state.Rows.size(); ++r) changed += state.Rows[r] == original.Rows[r] ? 0 : 1;
        EXPECT_GT(changed, 0u);
        EXPECT_LT(changed, 150u);
        ExpectSearchesAsScan(folder.Path(), dialect, state);
        // The next writer rebuilds tags the undo left for recovery.
        ExecMany(*ConnectDBF(folder.Path(), Options(dialect)), kInsert, 1, [](int32_t) { return Row(999999, 31337, true); });
        ExpectTagsAsRebuilt(folder.Path(), dialect);
        continue;
      }
      EXPECT_NO_THROW(connection->GetInternalTransaction()->Rollback());
      EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
      connection.reset();
      const TableState state = ReadState(folder.Path(), dialect);
      EXPECT_TRUE(state == original) << "the rollback left changes";
      ExpectSearchesAsScan(folder.Path(), dialect, state);
      ExpectTagsAsRebuilt(folder.Path(), dialect);
    }
  }
}

// In the shared mode an executemany with memo values that a full disk stops after its first write
// of records lets go of the table when it ends (an exclusive open beside the connection, which
// stays open, succeeds), and gives back the memo blocks of the rows it dropped: the table
// and its memo file are as after a batch of the rows that stayed.
TEST_P(FaultSweep, AFailedMemoBatchLetsGoAndGivesBackItsMemoBlocks) {
  const Dialect& dialect = GetParam();
  const auto row = [](int32_t r) { return Row(200001 + r, 6000 + r, true); };
  const int32_t rows = rowsPerFlush_ + rowsPerFlush_ / 2;
  std::vector<int64_t> growth;
  {
    SweepFolder reference;
    Prepare(reference.Path());
    auto connection = ConnectDBF(reference.Path(), Options(dialect));
    plan = FaultPlan();
    platform::SetFileOperationHook(FullDiskHook);
    ExecMany(*connection, kInsert, rows, row);
    platform::SetFileOperationHook(nullptr);
    growth = plan.Growth;
  }
  // The disk fills half-way through what the batch writes after its first write of records.
  int64_t grown = 0, total = 0;
  for (int64_t bytes : growth) total += bytes;
  size_t flush = 0;
  while (flush < growth.size() && growth[flush] < kPendingAppendBytes / 2) grown += growth[flush++];
  ASSERT_LT(flush, growth.size()) << "no write of records";
  grown += growth[flush];
  const int64_t budget = grown + (total - grown) / 2;

  SweepFolder folder;
  Prepare(folder.Path());
  const size_t before = ReadState(folder.Path(), dialect).Rows.size();
  auto connection = ConnectDBF(folder.Path(), Options(dialect));
  plan = FaultPlan();
  plan.DiskFolder = folder.Path();
  plan.Budget = budget;
  plan.Limit = FolderBytes(folder.Path()) + budget;
  platform::SetFileOperationHook(FullDiskHook);
  EXPECT_ANY_THROW(ExecMany(*connection, kInsert, rows, row));
  platform::SetFileOperationHook(nullptr);
  ExpectLetGo(folder.Path());
  const TableState state = ReadState(folder.Path(), dialect);
  ASSERT_GT(state.Rows.size(), before) << "the batch kept no row";
  ASSERT_LT(state.Rows.size(), before + static_cast<size_t>(rows));
  connection.reset();

  SweepFolder expected;
  Prepare(expected.Path());
  {
    auto other = ConnectDBF(expected.Path(), Options(dialect));
    ExecMany(*other, kInsert, static_cast<int32_t>(state.Rows.size() - before), row);
  }
  EXPECT_TRUE(ReadState(folder.Path(), dialect) == ReadState(expected.Path(), dialect));
  EXPECT_EQ(std::filesystem::file_size(MemoFileIn(folder.Path())), std::filesystem::file_size(MemoFileIn(expected.Path())));
}

// In the exclusive mode the table stays open between statements: an append batch (and a single
// INSERT) whose flush failed after it wrote index pages in place closes its files all the same, so that
// the connection's next statement opens them again and rebuilds the tags from the records (they were
// used as the failed flush left them: "damaged" errors on every statement). The table file stays held
// meanwhile: no other writer comes in during the recovery nor after it, while the connection is open
// (a shared open for writing beside it is refused), and a REINDEX runs on that hold. The second and the
// last write of each run of index writes fail.
TEST_P(FaultSweep, AnExclusiveConnectionRebuildsTheTagsAfterAFailedFlush) {
  const Dialect& dialect = GetParam();
  const std::string options = Options(dialect) + ";ConnectMode=Exclusive";
  std::string cols = "id + 300000, name, m1, m2";
  for (int p = 0; p < kPads; ++p) cols += ", pad" + std::to_string(p);
  int points = 0;
  for (const Scenario& scenario :
       {SqlScenario("insert select", "INSERT INTO t SELECT " + cols + " FROM t UNION ALL SELECT " + cols + " FROM t"),
        Scenarios()[1]}) {
    SCOPED_TRACE(scenario.Name);
    const std::vector<std::string> writes = RunReference(scenario, true).Plan.Files[FileOperation::Write];
    for (size_t i = 1; i < writes.size(); ++i) {
      const bool inRun = writes[i - 1] == writes[i];
      const bool second = inRun && (i == 1 || writes[i - 2] != writes[i]);
      const bool last = inRun && (i + 1 == writes.size() || writes[i + 1] != writes[i]);
      if (!IsIndexFile(writes[i]) || !(second || last)) continue;
      ++points;
      SCOPED_TRACE("failed write " + std::to_string(i + 1));
      SweepFolder folder;
      Prepare(folder.Path());
      {
        auto connection = ConnectDBF(folder.Path(), options);
        plan = FaultPlan{FileOperation::Write, static_cast<int>(i) + 1, false, {}};
        plan.GapWriter = true;
        platform::SetFileOperationHook(FaultHook);
        EXPECT_ANY_THROW(scenario.Statement(*connection));
        platform::SetFileOperationHook(nullptr);
        EXPECT_EQ(EndGapWriter(), 0) << "another writer wrote the table while the statement recovered";
        EXPECT_TRUE(KeptToItself(folder.Path()))
            << "another program may write the table beside the exclusive connection";
        // A statement that rewrites the table runs on the connection's hold.
        EXPECT_NO_THROW(ExecDBF(*connection, "REINDEX t"));
        // On the same connection: searches through the tags find what a scan finds, and the next
        // INSERT works.
        const std::pair<const char*, const char*> searches[] = {{"id > 100000", "id + 0 > 100000"},
                                                               {"name >= 'n'", "name || '' >= 'n'"}};
        for (const auto& [tagged, scanned] : searches) {
          std::string byTag = "error", byScan;
          try {
            byTag = QueryDBF(*connection, std::string("SELECT count(*) FROM t WHERE ") + tagged)[0][0];
          } catch (const std::exception& e) {
            ADD_FAILURE() << tagged << ": " << e.what();
          }
          byScan = QueryDBF(*connection, std::string("SELECT count(*) FROM t WHERE ") + scanned)[0][0];
          EXPECT_EQ(byTag, byScan) << tagged;
        }
        EXPECT_NO_THROW(ExecMany(*connection, kInsert, 1, [](int32_t) { return Row(999999, 31337, true); }));
        EXPECT_TRUE(KeptToItself(folder.Path())) << "after the next statement";
      }
      ExpectTagsAsRebuilt(folder.Path(), dialect);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(points, 0) << "no run of index writes";
}

// A write of the table file torn part-way whose put-back fails, and the writes right after it failing
// too (the record written again whole, then one or two more): a device that takes no write for a
// moment. The torn record keeps its whole image until a write of it succeeds, which the undo or the
// rollback makes: a rollback that returns normally left no record torn or changed, one that cannot
// raises and the next one finishes it, and a failed statement is undone whole. Two more failures in
// the shared mode, three in the exclusive one, at the points of ShortWritesNotPutBack.
TEST_P(FaultSweep, ABurstOfFailingWritesAfterATear) {
  for (const Scenario& scenario : Scenarios(true)) {
    const std::string name = scenario.Name;
    if (name != "update of indexed fields" && name != "rollback" && name != "update rolled back") continue;
    for (bool exclusive : {false, true}) {
      RunShortWrites(scenario, exclusive, true, exclusive ? 3 : 2);
      if (HasFatalFailure()) return;
    }
  }
}

// A write that fails at a point of a statement (nothing stored), and the first write of the table's
// header after it failing once: the undo's count put ahead, or a later header. The undo goes on
// writing the records back, and the failed statement changes nothing. The sample takes four points
// spread over each statement (shifted from one dialect to the next) and its last, in the two
// connect modes in turn; the batch of appends is left to ZBX_LONG_VECTORS=all (the INSERT with
// memos has its undo of an append).
TEST_P(FaultSweep, AHeaderWriteThatFailsInsideAnUndo) {
  FaultPlan more;
  more.HeaderFailsAfter = true;
  size_t swept = 0;
  for (const Scenario& scenario : Scenarios(true)) {
    if (scenario.Batch && !SweepWhole()) continue;
    SCOPED_TRACE(scenario.Name);
    Reference reference = RunReference(scenario);
    const TableState &before = reference.Before, &after = reference.After;
    const std::vector<int> points = Points(reference.Plan.Files[FileOperation::Write], false);
    const size_t step = std::max<size_t>(1, points.size() / 4);
    DbfreadReader dbfread;
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && n % step != DialectIndex() % step && n + 1 != points.size()) continue;
      exclusive_ = (n / step + swept) % 2 == 1;
      ++swept;
      Sweep(scenario, before, after, FileOperation::Write, points[n], false, dbfread, false, false, more);
      exclusive_ = false;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(swept, 0u);
}

// In a transaction that deleted five rows, an UPDATE of every name moves their keys to the end of
// the name tag, splitting its pages: the write of a new page stops half-way (cut back, as a write
// past the end of the file is) and the next write fails too. Whatever the UPDATE and the rollback
// then did, once the rollback has gone through the table is as before the transaction and every tag
// equals its rebuild, also where the connection kept the files open (the exclusive mode). The new
// pages' writes are swept: each third (shifted from one dialect to the next) and the last, each in
// the exclusive mode and every other one in the shared mode too.
TEST_P(FaultSweep, ATwiceFailingPageSplit) {
  Scenario scenario{"page split in a transaction",
                    [](TDBFConnection& c) {
                      c.GetInternalTransaction()->StartTransaction();
                      ExecDBF(c, "DELETE FROM t WHERE id IN (2, 3, 4, 5, 6)");
                    },
                    [](TDBFConnection& c) {
                      try {
                        ExecDBF(c, "UPDATE t SET name = 'z' || substr(name, 2), id = id + 1000");
                      } catch (const std::exception&) {
                      }
                      c.GetInternalTransaction()->Rollback();
                    },
                    false, true, true};
  // The transaction is rolled back: the table after it is as before.
  Reference reference = RunReference(scenario, true);
  const TableState &before = reference.After, &after = reference.After;
  const std::vector<std::string>& writes = reference.Plan.Files[FileOperation::Write];
  const std::vector<int64_t>& growth = reference.Plan.Growth;
  std::vector<int> pages;  // the writes of new index pages
  for (size_t i = 0; i < writes.size(); ++i)
    if (IsIndexFile(writes[i]) && growth[i] > 0) pages.push_back(static_cast<int>(i) + 1);
  ASSERT_FALSE(pages.empty()) << "the UPDATE split no page";
  FaultPlan more;
  more.FailingAfter = 1;
  DbfreadReader dbfread;
  for (size_t n = 0; n < pages.size(); ++n) {
    if (!SweepWhole() && (n + DialectIndex()) % 3 != 0 && n + 1 != pages.size()) continue;
    for (bool exclusive : {true, false}) {
      if (!exclusive && !SweepWhole() && n % 2 != 0) continue;
      SCOPED_TRACE(exclusive ? "exclusive" : "shared");
      exclusive_ = exclusive;
      Sweep(scenario, before, after, FileOperation::Write, pages[n], false, dbfread, true, false, more);
      exclusive_ = false;
      if (HasFatalFailure()) return;
    }
  }
}

// Another program rewrites the table in place between two statements of a transaction in the shared
// mode (the same file: as the dbf package packs, or a program that moves the records down and cuts
// the file): a PACK of the deleted records and the first nine, or a ZAP, then a REINDEX and rows
// of its own. The rollback undoes the changes made after the rewrite, keeps those made before (their
// records moved or went) and raises saying so: every record the other program wrote stays as it
// wrote it, the rows appended after it are deleted, and the tags answer as scans. The sample takes
// each third of the rewrites and the places (shifted from one dialect to the next).
void RewriteInPlace(const std::string& folder, bool zap) {
  const std::string path = folder + "/t.DBF";
  std::string bytes = ReadFile(path);
  const auto [count, headerLength, recordLength] = RecordAreaOf(bytes);
  std::string records;
  for (uint32_t r = 9; r < count && !zap; ++r) {
    const std::string record = bytes.substr(headerLength + size_t{r} * recordLength, recordLength);
    if (record[0] != '*') records += record;
  }
  const uint32_t kept = static_cast<uint32_t>(records.size() / recordLength);
  std::memcpy(bytes.data() + 4, &kept, 4);
  bytes = bytes.substr(0, headerLength) + records + "\x1A";
  // Written over the file and cut, not replaced: the same inode.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
}

TEST_P(FaultSweep, AnInPlaceRewriteBetweenStatements) {
  const Dialect& dialect = GetParam();
  const std::string statements[] = {"UPDATE t SET name = 'u' || name, m1 = 'changed' WHERE id BETWEEN 20 AND 40",
                                    "INSERT INTO t (id, name, m1) VALUES (800001, 'mine', 'my memo')",
                                    "DELETE FROM t WHERE id IN (60, 61, 600002)",
                                    "UPDATE t SET name = 'w' || name WHERE id BETWEEN 100 AND 105 OR id = 600003"};
  int run = 0;
  for (bool zap : {false, true}) {
    for (size_t at = 1; at < std::size(statements); ++at) {
      if (!SweepWhole() && (run++ + DialectIndex()) % 3 != 0) continue;
      SCOPED_TRACE(std::string(zap ? "ZAP" : "PACK") + " in place after statement " + std::to_string(at));
      SweepFolder folder;
      Prepare(folder.Path());
      auto connection = ConnectDBF(folder.Path(), Options(dialect));
      connection->GetInternalTransaction()->StartTransaction();
      for (size_t k = 0; k < at; ++k) ExecDBF(*connection, statements[k]);
      const auto inode = [&] {
        struct stat st {};
        ::stat((folder.Path() + "/t.DBF").c_str(), &st);
        return st.st_ino;
      };
      const auto file = inode();
      RewriteInPlace(folder.Path(), zap);
      {
        auto other = ConnectDBF(folder.Path(), Options(dialect));
        ExecDBF(*other, "REINDEX t");
        ExecMany(*other, kInsert, zap ? 50 : 15, [](int32_t r) { return Row(600001 + r, 9000 + r, r % 3 == 0); });
      }
      ASSERT_EQ(inode(), file) << "the rewrite replaced the table file";
      const TableState theirs = ReadState(folder.Path(), dialect);
      for (size_t k = at; k < std::size(statements); ++k) ExecDBF(*connection, statements[k]);
      const std::string error = MessageOf([&] { connection->GetInternalTransaction()->Rollback(); });
      EXPECT_NE(error.find("cannot be rolled back"), std::string::npos) << error;
      EXPECT_FALSE(connection->GetInternalTransaction()->GetInTransaction());
      connection.reset();
      const TableState state = ReadState(folder.Path(), dialect);
      ASSERT_GE(state.Rows.size(), theirs.Rows.size());
      for (size_t r = 0; r < state.Rows.size(); ++r) {
        if (r < theirs.Rows.size())
          EXPECT_TRUE(state.Rows[r] == theirs.Rows[r]) << "record " << r + 1 << " (id " << state.Rows[r].Id
                                                       << ") is not as the other program left it";
        else
          EXPECT_TRUE(state.Rows[r].Deleted) << "record " << r + 1 << " appended after the rewrite is live";
      }
      ExpectSearchesAsScan(folder.Path(), dialect, state);
      ExpectTagsAsRebuilt(folder.Path(), dialect);
      if (HasFailure()) return;
    }
  }
}

// An INSERT ... SELECT of rows with memos whose memo write fails at a point (nothing stored), and
// the undo's cut of the table file failing once: the appends that go are flagged deleted in place,
// past the count, so that no program reads them as rows (dbfread, which reads them as deleted ones,
// reads their memo values: the memo file is not cut under them), and the next open for writing cuts
// the file after the counted records. The memo writes are swept: every other one (shifted from one
// dialect to the next) and the last, in the two connect modes in turn.
TEST_P(FaultSweep, AnInsertSelectWhoseUndoCannotCut) {
  const Dialect& dialect = GetParam();
  const std::string sql = "INSERT INTO t (id, name, m1) SELECT id + 300000, name, m1 FROM t WHERE id % 10 = 1";
  Reference reference = RunReference(SqlScenario("insert select", sql));
  const TableState& before = reference.Before;
  std::vector<std::string> writes = reference.Plan.Files[FileOperation::Write];
  std::vector<int> memoWrites;
  for (size_t i = 0; i < writes.size(); ++i)
    if (!IsTableFile(writes[i]) && !IsIndexFile(writes[i])) memoWrites.push_back(static_cast<int>(i) + 1);
  ASSERT_GT(memoWrites.size(), 2u);
  DbfreadReader dbfread;
  size_t kept = 0;  // points where the batch had appends to undo past a write of records
  for (size_t n = 0; n < memoWrites.size(); ++n) {
    if (!SweepWhole() && (n + DialectIndex()) % 2 != 0 && n + 1 != memoWrites.size()) continue;
    const bool exclusive = (n / 2) % 2 == 1;
    SCOPED_TRACE("memo write " + std::to_string(memoWrites[n]) + " failed" + (exclusive ? ", exclusive" : ", shared"));
    SweepFolder folder;
    Prepare(folder.Path());
    auto connection = ConnectDBF(folder.Path(), Options(dialect) + (exclusive ? ";ConnectMode=Exclusive" : ""));
    plan = FaultPlan{FileOperation::Write, memoWrites[n], false, {}};
    plan.CutFailsAfter = true;
    platform::SetFileOperationHook(FaultHook);
    EXPECT_ANY_THROW(ExecDBF(*connection, sql));
    platform::SetFileOperationHook(nullptr);
    kept += plan.CutFailsAfter ? 0 : 1;
    if (!exclusive) {
      // What other programs read meanwhile: the rows as before; past them at most records flagged
      // deleted.
      const TableState state = ReadState(folder.Path(), dialect);
      EXPECT_TRUE(state == before) << state.Rows.size() << " rows, " << before.Rows.size() << " before";
      const std::string bytes = ReadFile(folder.Path() + "/t.DBF");
      const uint16_t recordLength = RecordAreaOf(bytes).RecordLength;
      for (int64_t at = state.CountedEnd; at + recordLength <= state.FileSize; at += recordLength)
        EXPECT_EQ(bytes[static_cast<size_t>(at)], '*') << "a live record past the count at " << at;
      const std::string read = dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV);
      EXPECT_EQ(read.find("\"error\""), std::string::npos) << read;
    }
    // The next INSERT (the next open for writing, or the same connection's next statement) cuts them.
    ExecMany(*connection, kInsert, 1, [](int32_t) { return Row(999999, 31337, true); });
    connection.reset();
    const TableState state = ReadState(folder.Path(), dialect);
    ASSERT_EQ(state.Rows.size(), before.Rows.size() + 1);
    EXPECT_TRUE(std::equal(before.Rows.begin(), before.Rows.end(), state.Rows.begin()));
    EXPECT_EQ(state.FileSize, state.CountedEnd + 1);
    ExpectTagsAsRebuilt(folder.Path(), dialect);
    if (HasFailure()) return;
  }
  EXPECT_GT(kept, 0u) << "no undo cut the file";

  // A device that dies at the first memo write after the first write of records of a larger
  // INSERT ... SELECT (two flushes' worth): the count of the rows written cannot be taken back any
  // more, and the error says that those rows stay, as they then do, once the device works again.
  std::string columns = "id + 300000, name, m1, m2";
  for (int p = 0; p < kPads; ++p) columns += ", pad" + std::to_string(p);
  const std::string large = "INSERT INTO t SELECT " + columns + " FROM t UNION ALL SELECT " + columns + " FROM t";
  Reference largeReference = RunReference(SqlScenario("large insert select", large));
  writes = largeReference.Plan.Files[FileOperation::Write];
  const std::vector<int64_t>& growth = largeReference.Plan.Growth;
  size_t memo = 0;  // the first memo write after the first write of records
  while (memo < writes.size() && !(IsTableFile(writes[memo]) && growth[memo] > 100000)) ++memo;
  while (memo < writes.size() && (IsTableFile(writes[memo]) || IsIndexFile(writes[memo]))) ++memo;
  ASSERT_LT(memo, writes.size());
  SweepFolder folder;
  Prepare(folder.Path());
  auto connection = ConnectDBF(folder.Path(), Options(dialect));
  plan = FaultPlan{FileOperation::Write, static_cast<int>(memo) + 1, false, {}};
  plan.Dies = true;
  platform::SetFileOperationHook(FaultHook);
  const std::string error = MessageOf([&] { ExecDBF(*connection, large); });
  platform::SetFileOperationHook(nullptr);
  const std::string appended = "rows it appended (records " + std::to_string(before.Rows.size() + 1) + " to ";
  EXPECT_NE(error.find(appended), std::string::npos) << error;
  EXPECT_NE(error.find("stay as rows: their record count could not be written back"), std::string::npos) << error;
  connection.reset();
  const TableState mid = ReadState(folder.Path(), dialect);
  EXPECT_GT(mid.Rows.size(), before.Rows.size());
  ExecMany(*ConnectDBF(folder.Path(), Options(dialect)), kInsert, 1, [](int32_t) { return Row(999999, 31337, true); });
  const TableState state = ReadState(folder.Path(), dialect);
  EXPECT_EQ(state.Rows.size(), mid.Rows.size() + 1);
  EXPECT_NE(error.find(std::to_string(mid.Rows.size() - before.Rows.size()) + " rows it appended"), std::string::npos)
      << error;
  ExpectTagsAsRebuilt(folder.Path(), dialect);
}

// In the exclusive mode an UPDATE of both tags' fields over every other record moves keys across the
// tags' pages; a write fails (nothing stored) and so does the next one, which may be the first write
// that takes the change's keys back. With autocommit the failed UPDATE changes nothing; in a
// transaction the rollback that follows leaves the table as before it. Either way the connection's
// own searches answer as scans, and so do other programs' once it closed (the tags agree with the
// records, or the table is left for the rebuild). The sample takes each fifth write (shifted from
// one dialect to the next) and the last.
TEST_P(FaultSweep, TwoFailingWritesOfAnExclusiveKeyUpdate) {
  const std::string update = "UPDATE t SET name = 'u' || substr(name, 2), id = id + 1000 WHERE id % 2 = 0";
  const Scenario scenarios[] = {
      SqlScenario("update of even ids", update),
      {"update of even ids rolled back",
       [](TDBFConnection& c) { c.GetInternalTransaction()->StartTransaction(); },
       [update](TDBFConnection& c) {
         try {
           ExecDBF(c, update);
         } catch (const std::exception&) {
         }
         c.GetInternalTransaction()->Rollback();
       },
       false, true, true}};
  FaultPlan more;
  more.FailingAfter = 1;
  DbfreadReader dbfread;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    Reference reference = RunReference(scenario);
    const TableState& before = reference.Before;
    const TableState after = scenario.Rollback ? before : reference.After;
    const std::vector<std::string>& writes = reference.Plan.Files[FileOperation::Write];
    exclusive_ = true;
    for (size_t n = 0; n < writes.size(); ++n) {
      if (!SweepWhole() && (n + DialectIndex()) % 5 != 0 && n + 1 != writes.size()) continue;
      Sweep(scenario, before, after, FileOperation::Write, static_cast<int>(n) + 1, false, dbfread, false, false,
            more);
      if (HasFatalFailure()) break;
    }
    exclusive_ = false;
    if (HasFatalFailure()) return;
  }
}

// Appends one record at the table's count the way the dbf package appends (the xBase programs go by
// the count): the first record's bytes with the id 777777, the count, the file cut right after it.
// Answers the count it found.
uint32_t AppendAsAnotherProgram(const std::string& folder) {
  const std::string path = folder + "/t.DBF";
  const std::string bytes = ReadFile(path);
  const auto [count, headerLength, recordLength] = RecordAreaOf(bytes);
  // A count past any a table reaches (an earlier build's mark) would make the file terabytes long.
  if (count > 1'000'000) return count;
  std::string record = bytes.substr(headerLength, recordLength);
  record.replace(1, 8, "  777777");
  const uint32_t counted = count + 1;
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(headerLength + int64_t{count} * recordLength);
  out.write(record.data(), recordLength);
  out.seekp(4);
  out.write(reinterpret_cast<const char*>(&counted), 4);
  out.close();
  EXPECT_EQ(::truncate(path.c_str(), headerLength + off_t{counted} * recordLength), 0);
  return count;
}

// The live rows of dbfread's answer (its "deleted" list left out).
std::string LiveRows(const std::string& dbfread) { return dbfread.substr(0, dbfread.find("], \"deleted\"")); }

// A statement of appends killed at a write of the table file, then another program that appends at
// the count as the xBase programs do (AppendAsAnotherProgram): the count it finds is a true one, so
// every program reads the rows the killed statement counted and the other program's row right after
// them, and the next INSERT keeps them all; where the killed statement had begun (its mark on disk),
// that INSERT's open also builds the tags again, the other program's record in them. The sample
// takes each third of the table file's writes (shifted from one dialect to the next) and the last.
TEST_P(FaultSweep, AnotherProgramAppendsAfterAKilledStatement) {
  const Dialect& dialect = GetParam();
  DbfreadReader dbfread;
  for (const Scenario& scenario : Scenarios()) {
    if (!scenario.Appends) continue;
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const std::vector<int> points = TableWrites(reference, [](size_t) { return true; });
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && (n + DialectIndex()) % 3 != 0 && n + 1 != points.size()) continue;
      SCOPED_TRACE("killed at write " + std::to_string(points[n]));
      SweepFolder folder;
      Prepare(folder.Path());
      const int code = RunInChild([&] {
        auto child = ConnectDBF(folder.Path(), Options(dialect));
        plan = FaultPlan{FileOperation::Write, points[n], true, {}};
        platform::SetFileOperationHook(FaultHook);
        scenario.Statement(*child);
        return 0;
      });
      ASSERT_TRUE(code == 0 || code == 128 + SIGKILL) << "child exit " << code;
      const bool marked = ReadFile(folder.Path() + "/t.DBF")[30] == 'U';
      ASSERT_LT(AppendAsAnotherProgram(folder.Path()), 1'000'000u) << "the count is no count of records";
      const TableState state = ReadState(folder.Path(), dialect);
      ASSERT_FALSE(state.Rows.empty());
      EXPECT_EQ(state.Rows.back().Id, "777777");
      TableState mine = state;
      mine.Rows.pop_back();
      mine.CountedEnd = mine.FileSize = state.CountedEnd - recordLength_;
      EXPECT_TRUE(Allowed(mine, reference.Before, reference.After, false, scenario, rowsPerFlush_));
      ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(state, dialect), "dbfread");
      ExecMany(*ConnectDBF(folder.Path(), Options(dialect)), kInsert, 1,
               [](int32_t) { return Row(999999, 31337, true); });
      const TableState inserted = ReadState(folder.Path(), dialect);
      ASSERT_EQ(inserted.Rows.size(), state.Rows.size() + 1);
      EXPECT_TRUE(std::equal(state.Rows.begin(), state.Rows.end(), inserted.Rows.begin()));
      EXPECT_EQ(inserted.FileSize, inserted.CountedEnd + 1);
      if (marked) ExpectTagsAsRebuilt(folder.Path(), dialect);
      if (HasFailure()) return;
    }
  }
}

// In the shared mode a write of the table's header stores its first bytes (the count's first among
// them) and fails, what it replaced cannot be put back, and the next three writes fail too; the device
// then works. Another program appends two rows before the connection's next statement: that statement
// and the connection's close find the header another program wrote and write none of their own over
// it, so the two rows stay counted. The sample takes every other header write (shifted from one
// dialect to the next) and the last of each statement.
TEST_P(FaultSweep, AHeaderOwedBesideAnotherProgramsAppends) {
  const Dialect& dialect = GetParam();
  const auto theirs = [](int32_t r) { return Row(600001 + r, 8000 + r, false); };
  DbfreadReader dbfread;
  size_t swept = 0;
  for (const Scenario& scenario : Scenarios(true)) {
    if (scenario.Before) continue;  // a transaction's connection would hold on to it
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const std::vector<int> points =
        TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] < recordLength_; });
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && (n + DialectIndex()) % 2 != 0 && n + 1 != points.size()) continue;
      SCOPED_TRACE("header write " + std::to_string(points[n]) + " torn");
      ++swept;
      SweepFolder folder;
      Prepare(folder.Path());
      auto connection = ConnectDBF(folder.Path(), Options(dialect));
      plan = TornWrite(points[n]);
      plan.FailingAfter = 3;
      platform::SetFileOperationHook(FaultHook);
      try {
        scenario.Statement(*connection);
      } catch (const std::exception&) {
      }
      platform::SetFileOperationHook(nullptr);
      ExecMany(*ConnectDBF(folder.Path(), Options(dialect)), kInsert, 2, theirs);
      EXPECT_NO_THROW(ExecDBF(*connection, "UPDATE t SET name = 'next' WHERE id = 7"));
      connection.reset();
      const TableState state = ReadState(folder.Path(), dialect);
      for (const char* id : {"600001", "600002"})
        EXPECT_EQ(std::count_if(state.Rows.begin(), state.Rows.end(), [&](const SweepRecord& r) { return r.Id == id; }), 1)
            << "row " << id << " of the other program";
      EXPECT_EQ(state.FileSize, state.CountedEnd + 1);
      ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(state, dialect), "dbfread");
      ExpectSearchesAsScan(folder.Path(), dialect, state);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(swept, 0u);
}

// A write of records an append statement makes stores part of its bytes and fails, and what it
// replaced cannot be put back (the file keeps the stored part past the count); the cut that follows
// fails too, once or until the device takes cuts again. No program reads a row of the failed
// statement (the whole records past the count are flagged deleted, part of one begun with the end
// marker), the connection cuts them once it can, and the next INSERT (of another connection) works
// and leaves the file ending after the counted records. The sample takes every growing write of the
// table file in the first dialect of each pair and the last one in the others.
TEST_P(FaultSweep, AFailedAppendWhoseTornWriteCannotBePutBack) {
  const Dialect& dialect = GetParam();
  DbfreadReader dbfread;
  size_t swept = 0;
  for (const Scenario& scenario : Scenarios()) {
    if (!scenario.Appends) continue;
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const TableState &before = reference.Before, &after = reference.After;
    const std::vector<int> points = TableWrites(reference, [&](size_t i) { return reference.Plan.Growth[i] > 0; });
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && DialectIndex() % 2 != 0 && n + 1 != points.size()) continue;
      for (bool cutsFail : {false, true}) {
        SCOPED_TRACE("write " + std::to_string(points[n]) + " torn, " + (cutsFail ? "every cut" : "one cut") +
                     " failing");
        ++swept;
        SweepFolder folder;
        Prepare(folder.Path());
        auto connection = ConnectDBF(folder.Path(), Options(dialect));
        plan = TornWrite(points[n]);
        plan.CutFailsAfter = !cutsFail;
        plan.CutsFail = cutsFail;
        platform::SetFileOperationHook(FaultHook);
        EXPECT_ANY_THROW(scenario.Statement(*connection));
        {
          const TableState state = ReadState(folder.Path(), dialect);
          EXPECT_TRUE(Allowed(TableState{state.Rows, state.CountedEnd, state.CountedEnd}, before, after, true,
                              scenario, rowsPerFlush_));
          const std::string read = dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV);
          ExpectSameText(LiveRows(read), LiveRows(AsDbfread(state, dialect)), "dbfread's rows");
          if (!cutsFail) ExpectSameText(read, AsDbfread(state, dialect), "dbfread");
          if (!cutsFail) EXPECT_EQ(state.FileSize, state.CountedEnd + 1) << "not cut once the cut worked";
        }
        platform::SetFileOperationHook(nullptr);
        connection.reset();
        ExecMany(*ConnectDBF(folder.Path(), Options(dialect)), kInsert, 1,
                 [](int32_t) { return Row(999999, 31337, true); });
        const TableState inserted = ReadState(folder.Path(), dialect);
        EXPECT_EQ(inserted.Rows.back().Id, "999999");
        EXPECT_EQ(inserted.FileSize, inserted.CountedEnd + 1);
        ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(inserted, dialect),
                       "dbfread after the next INSERT");
        ExpectTagsAsRebuilt(folder.Path(), dialect);
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(swept, 0u);
}

// In the shared mode a write of a record an UPDATE makes stores part of its bytes and fails, what it
// replaced cannot be put back, and every later write of the statement fails: the record stays torn,
// owed its former image. The device then works; another connection runs the same UPDATE, which
// writes the record whole, and closes; then the first connection closes, writing what it owes. It
// writes no former image over the other connection's record: the table is as after the UPDATE. The
// write stores the record's first 20 bytes (part of the new name) or half of it (every byte the UPDATE
// changes). The sample takes each third of the record writes (shifted from one dialect to the next)
// and the last.
TEST_P(FaultSweep, ATornRecordAnotherConnectionWroteWholeSince) {
  const Dialect& dialect = GetParam();
  for (const Scenario& scenario :
       {SqlScenario("update of a name", "UPDATE t SET name = 'ABCDEFGHIJKLMNOPQRST' WHERE id = 2"), Scenarios()[3]}) {
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const std::vector<int> points =
        TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] == recordLength_; });
    ASSERT_FALSE(points.empty());
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && (n + DialectIndex()) % 3 != 0 && n + 1 != points.size()) continue;
      for (int64_t stored : {int64_t{20}, recordLength_ / 2}) {
        SCOPED_TRACE("record write " + std::to_string(points[n]) + " torn after " + std::to_string(stored) + " bytes");
        SweepFolder folder;
        Prepare(folder.Path());
        auto connection = ConnectDBF(folder.Path(), Options(dialect));
        plan = TornWrite(points[n]);
        plan.Stored = stored;
        plan.FailingAfter = 1000;
        platform::SetFileOperationHook(FaultHook);
        EXPECT_ANY_THROW(scenario.Statement(*connection));
        platform::SetFileOperationHook(nullptr);
        scenario.Statement(*ConnectDBF(folder.Path(), Options(dialect)));
        connection.reset();
        EXPECT_TRUE(ReadState(folder.Path(), dialect) == reference.After)
            << "a record is not as the other connection wrote it";
        ExpectSearchesAsScan(folder.Path(), dialect, reference.After);
        if (HasFailure()) return;
      }
    }
  }
}

// Fails the first write of an index file, storing nothing (a full disk).
bool indexWriteFailed = false;
int FailFirstIndexWrite(FileOperation operation, const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (operation != FileOperation::Write || indexWriteFailed || (extension != ".CDX" && extension != ".MDX")) return 0;
  indexWriteFailed = true;
  return ENOSPC;
}

// In the shared mode a write of a record a DELETE or an UPDATE makes stores part of its bytes, what it
// replaced cannot be put back, and every later write of the statement fails: the record stays torn, owed
// its former image, and the statement says that the table holds part of it. The connection lets go of
// the table when the statement ends (with autocommit, or inside a transaction), another program appends a
// record, and the device works again. Where the record holds the whole image the failed write was storing
// (the DELETE's flag; half the record), another program may have written it so, and it is not written
// over: the table's next error names it, saying that it stays so: of the connection's close
// (PayOwedWrites), of its rollback, or of its next statement that fails (a write of the index file of an
// UPDATE of another record). Where it holds part of one (an UPDATE's first 20 bytes), the former image is
// written back. Either way no record of the failed statement stays changed without an error naming it,
// and the other program's record stays. The sample takes each third of the record writes (shifted from
// one dialect to the next) and the last.
TEST_P(FaultSweep, ARecordLeftAsAFailedWriteStoredItIsNamedByTheNextError) {
  const Dialect& dialect = GetParam();
  size_t named = 0;
  for (const Scenario& scenario :
       {SqlScenario("delete", "DELETE FROM t WHERE id = 5"),
        SqlScenario("update of a name", "UPDATE t SET name = 'ABCDEFGHIJKLMNOPQRST' WHERE id = 2")}) {
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const TableState& before = reference.Before;
    const std::vector<int> points =
        TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] == recordLength_; });
    ASSERT_FALSE(points.empty());
    for (size_t n = 0; n < points.size(); ++n) {
      if (!SweepWhole() && (n + DialectIndex()) % 3 != 0 && n + 1 != points.size()) continue;
      for (int64_t stored : {int64_t{20}, recordLength_ / 2}) {
        for (const std::string_view then : {"closed", "rolled back", "the next statement failing"}) {
          SCOPED_TRACE("record write " + std::to_string(points[n]) + " torn after " + std::to_string(stored) +
                       " bytes, " + std::string(then));
          SweepFolder folder;
          Prepare(folder.Path());
          auto connection = ConnectDBF(folder.Path(), Options(dialect));
          const bool transaction = then == "rolled back";
          if (transaction) connection->GetInternalTransaction()->StartTransaction();
          plan = TornWrite(points[n]);
          plan.Stored = stored;
          plan.FailingAfter = 1000;
          platform::SetFileOperationHook(FaultHook);
          const std::string error = MessageOf([&] { scenario.Statement(*connection); });
          platform::SetFileOperationHook(nullptr);
          EXPECT_NE(error.find("holds part of the failed statement"), std::string::npos) << error;
          ExpectLetGo(folder.Path());
          AppendAsAnotherProgram(folder.Path());
          const std::string closing = MessageOf([&] {
            if (transaction) {
              connection->GetInternalTransaction()->Rollback();
            } else if (then == "closed") {
              connection->PayOwedWrites();
            } else {
              indexWriteFailed = false;
              platform::SetFileOperationHook(FailFirstIndexWrite);
              struct Unhook {
                ~Unhook() { platform::SetFileOperationHook(nullptr); }
              } unhook;
              ExecDBF(*connection, "UPDATE t SET name = 'next' WHERE id = 7");
            }
          });
          connection.reset();
          const TableState state = ReadState(folder.Path(), dialect);
          ASSERT_EQ(state.Rows.size(), before.Rows.size() + 1);
          EXPECT_EQ(state.Rows.back().Id, "777777");
          bool changed = false;
          for (size_t r = 0; r < before.Rows.size(); ++r) {
            if (state.Rows[r] == before.Rows[r]) continue;
            changed = true;
            EXPECT_NE(closing.find("record " + std::to_string(r + 1) + " stays as a failed write stored it"),
                      std::string::npos)
                << "record " << r + 1 << " changed without a word: " << closing;
          }
          if (changed) ++named;
          if (!changed && then != "the next statement failing") EXPECT_EQ(closing, "<no exception>");
          if (!changed) EXPECT_EQ(closing.find("stays as a failed write stored it"), std::string::npos) << closing;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(named, 0u) << "no record stayed as a failed write stored it";
}

// A write that stores all its bytes and then reports that it failed (an EIO for a write the device
// applied, a network file system's time-out for one the server applied): the place may hold either
// image. What it replaced is put back, so a failed statement changes nothing; where putting back fails
// too (the next write fails), the write counts as one that tore its place and the undo writes the old
// image again; where every later write fails, once the device works and the connection closed each
// record is as before or as after, the error names the records it could not undo, and no memo file
// was cut under a record that names a cut block (every read and dbfread read the memos). The statements
// that change records are swept (an UPDATE of memos, of the tags' fields, a DELETE, a rollback; the
// appends' writes past the end of the file are cut back as a failure part-way is). Each point of a
// failure sweep takes one of the three models and one connect mode in turn (shifted from one dialect to
// the next); ZBX_LONG_VECTORS=all takes every write.
TEST_P(FaultSweep, AWriteStoredWholeThatReportsFailure) {
  size_t swept = 0;
  for (const Scenario& scenario : Scenarios(true)) {
    const std::string name = scenario.Name;
    if (name != "update growing memos" && name != "update of indexed fields" && name != "rollback" && name != "delete")
      continue;
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const std::vector<int> points = Points(reference.Plan.Files.at(FileOperation::Write), false);
    DbfreadReader dbfread;
    for (size_t n = 0; n < points.size(); ++n) {
      const size_t model = (n + DialectIndex()) % 3;
      ++swept;
      FaultPlan more;
      more.Whole = true;
      more.FailingAfter = model == 1 ? 1 : 0;
      more.Dies = model == 2;
      exclusive_ = (n / 3) % 2 == 1;
      Sweep(scenario, reference.Before, reference.After, FileOperation::Write, points[n], false, dbfread, false,
            model > 0, more);
      exclusive_ = false;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(swept, 0u);
}

// The record count on the header on disk (the count another program goes by).
uint32_t CountOnDisk(const std::string& folder) { return RecordAreaOf(ReadFile(folder + "/t.DBF")).Count; }

// A statement's appends whose count's write stores its first 16 bytes (the new count among them) and
// fails, the device then failing every write and cut until the statement ends: where the count on disk
// then counts the rows, the error says so, and once the device works they are not in the table: the
// count without them is written by close() (autocommit) or by rollback(), which returns normally. In
// the shared mode another program that edits the last record the torn count counts, before the
// connection's next statement or its rollback, keeps its edit: an owed count is not written over a
// file another program wrote since (the rows it counts stay, and the rollback says so). The header
// writes of the table file are swept, in the two connect modes, with autocommit and in a transaction
// (the edit beside a shared connection). Closed while the device still fails (autocommit, both modes),
// the close (PayOwedWrites) raises where the count on disk counts rows the statement dropped, naming the
// table and the records, which then stay as rows. The sample takes the shared autocommit one closed,
// one of the five others and one of the two closes on a dead device for each write (shifted from one
// dialect to the next).
TEST_P(FaultSweep, ATornCountWriteThenADeadDevice) {
  const Dialect& dialect = GetParam();
  const Scenario scenarios[] = {
      Scenarios()[0], Scenarios()[1],
      SqlScenario("insert select", "INSERT INTO t (id, name, m1) SELECT id + 300000, name, m1 FROM t WHERE id % 10 = 1")};
  DbfreadReader dbfread;
  size_t swept = 0, counted = 0, refusedClose = 0;
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const TableState& before = reference.Before;
    const std::vector<int> points =
        TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] < recordLength_; });
    ASSERT_FALSE(points.empty());
    for (size_t n = 0; n < points.size(); ++n) {
      // Shared and closed; shared beside the other program's edit; exclusive and closed; rolled back in
      // the shared mode and in the exclusive one; rolled back beside the other program's edit; closed
      // while the device still fails, shared and exclusive.
      for (int way = 0; way < 8; ++way) {
        if (!SweepWhole() && way > 0 && way < 6 && static_cast<int>((n + DialectIndex()) % 5) + 1 != way) continue;
        if (!SweepWhole() && way >= 6 && static_cast<int>((n + DialectIndex()) % 2) + 6 != way) continue;
        const bool exclusive = way == 2 || way == 4 || way == 7, transaction = way >= 3 && way < 6,
                   edit = way == 1 || way == 5, closedDead = way >= 6;
        SCOPED_TRACE("header write " + std::to_string(points[n]) + " torn" + (exclusive ? ", exclusive" : ", shared") +
                     (transaction  ? ", rolled back"
                      : edit       ? ", another program's edit"
                      : closedDead ? ", closed while the device fails"
                                   : ", closed"));
        ++swept;
        SweepFolder folder;
        Prepare(folder.Path());
        auto connection = ConnectDBF(folder.Path(), Options(dialect) + (exclusive ? ";ConnectMode=Exclusive" : ""));
        if (transaction) connection->GetInternalTransaction()->StartTransaction();
        plan = TornWrite(points[n]);
        plan.Stored = 16;
        plan.Dies = true;
        platform::SetFileOperationHook(FaultHook);
        const std::string error = MessageOf([&] { scenario.Statement(*connection); });
        if (!closedDead) platform::SetFileOperationHook(nullptr);
        ASSERT_NE(error, "<no exception>");
        const uint32_t torn = exclusive ? 0 : CountOnDisk(folder.Path());
        if (transaction && !edit) {
          // The rollback leaves the records as before, and the rows the transaction appended that stayed
          // counted (the batch's earlier flushes) deleted.
          EXPECT_NO_THROW(connection->GetInternalTransaction()->Rollback());
          connection.reset();
          const TableState state = ReadState(folder.Path(), dialect);
          ASSERT_GE(state.Rows.size(), before.Rows.size());
          EXPECT_TRUE(std::equal(before.Rows.begin(), before.Rows.end(), state.Rows.begin())) << "a record changed";
          for (size_t r = before.Rows.size(); r < state.Rows.size(); ++r)
            EXPECT_TRUE(state.Rows[r].Deleted) << "the rollback left row " << r + 1;
          EXPECT_EQ(state.FileSize, state.CountedEnd + 1);
          ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(state, dialect), "dbfread");
          ExpectSearchesAsScan(folder.Path(), dialect, state);
          ExpectTagsAsRebuilt(folder.Path(), dialect, &rebuilt_);
          if (HasFailure()) return;
          continue;
        }
        const bool dropped = torn > before.Rows.size() && !scenario.Batch;  // the torn count counts dropped rows
        if (dropped && !transaction) {
          ++counted;
          EXPECT_NE(error.find("the record count on disk may still count the rows it appended"), std::string::npos)
              << error;
        }
        if (closedDead) {
          // The close cannot write the count while the device fails: it says so, naming the table and
          // the rows, and they stay once the connection is gone.
          const uint32_t onDisk = CountOnDisk(folder.Path());
          const std::string closing = MessageOf([&] { connection->PayOwedWrites(); });
          connection.reset();
          platform::SetFileOperationHook(nullptr);
          const bool stays = onDisk > before.Rows.size() && !scenario.Batch;
          if (stays) {
            ++refusedClose;
            EXPECT_NE(closing.find("What failed statements left owed to " + folder.Path() + "/t.DBF cannot be written: "
                                   "the record count on disk may still count the rows a failed statement appended (" +
                                   (onDisk == before.Rows.size() + 1 ? "record " : "records " +
                                    std::to_string(before.Rows.size() + 1) + " to ") +
                                   std::to_string(onDisk) + "), which stay as rows"),
                      std::string::npos)
                << closing;
            EXPECT_EQ(CountOnDisk(folder.Path()), onDisk);
          } else if (!scenario.Batch) {
            EXPECT_EQ(closing, "<no exception>");
          }
          if (HasFailure()) return;
          continue;
        }
        if (!edit) {
          connection.reset();
          Check(scenario, before, reference.After, folder.Path(), true, false, nullptr, dbfread);
          if (HasFailure()) return;
          continue;
        }
        // Another program edits the last record the count on disk counts, in place (a field no tag keys), a
        // clock grain after the connection let go of the table.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const std::string path = folder.Path() + "/t.DBF", theirs = "EDITED BY THEM";
        const RecordArea area = RecordAreaOf(ReadFile(path));
        ASSERT_GT(area.Count, 0u);
        {
          std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
          out.seekp(area.HeaderLength + int64_t{area.Count - 1} * area.RecordLength + padOffset_);
          out.write(theirs.data(), static_cast<std::streamsize>(theirs.size()));
        }
        if (transaction) {
          const std::string rollback = MessageOf([&] { connection->GetInternalTransaction()->Rollback(); });
          if (dropped)
            EXPECT_NE(rollback.find("stay as rows: another program wrote the table"), std::string::npos) << rollback;
        } else {
          EXPECT_NO_THROW(ExecDBF(*connection, "UPDATE t SET name = 'next' WHERE id = 7"));
        }
        connection.reset();
        const TableState state = ReadState(folder.Path(), dialect);
        ASSERT_GE(state.Rows.size(), area.Count);
        EXPECT_EQ(state.Rows[area.Count - 1].Bytes.substr(static_cast<size_t>(padOffset_), theirs.size()), theirs)
            << "the other program's edit is gone";
        EXPECT_EQ(state.FileSize, state.CountedEnd + 1);
        ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(state, dialect), "dbfread");
        ExpectSearchesAsScan(folder.Path(), dialect, state);
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(swept, 0u);
  EXPECT_GT(counted, 0u) << "no torn count counted the rows";
  EXPECT_GT(refusedClose, 0u) << "no close met a count it could not write";
}

// An INSERT of a row with memo values whose count's write stores the new count and fails, what it
// replaced not put back, and whose cuts of the table file then fail (writes and the memo file's cuts
// work again): the record stays past the count, flagged deleted, and the count on disk counted it for a
// moment. The memo file is not cut under it: dbfread, which reads such records, reads its memo values.
// Once the connection closed, the table is as before. The statement's header writes are swept, in the
// shared mode.
TEST_P(FaultSweep, NoMemoFileIsCutUnderARecordThatMayNameIt) {
  const Dialect& dialect = GetParam();
  const Scenario scenario = Scenarios()[1];
  const Reference reference = RunReference(scenario);
  DbfreadReader dbfread;
  size_t flagged = 0;  // points that left the record past the count
  for (int at : TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] < recordLength_; })) {
    SCOPED_TRACE("header write " + std::to_string(at) + " torn, the table's cuts failing");
    SweepFolder folder;
    Prepare(folder.Path());
    auto connection = ConnectDBF(folder.Path(), Options(dialect));
    plan = TornWrite(at);
    plan.Stored = 16;
    plan.TableCutsFail = true;
    platform::SetFileOperationHook(FaultHook);
    EXPECT_ANY_THROW(scenario.Statement(*connection));
    const TableState state = ReadState(folder.Path(), dialect);
    platform::SetFileOperationHook(nullptr);
    flagged += state.FileSize > state.CountedEnd + 1 ? 1 : 0;
    const std::string read = dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV);
    EXPECT_EQ(read.find("\"error\""), std::string::npos) << read;
    connection.reset();
    Check(scenario, reference.Before, reference.After, folder.Path(), true, false, nullptr, dbfread);
    if (HasFailure()) return;
  }
  EXPECT_GT(flagged, 0u) << "no record was left past the count";
}

// Appends whose count's write stores the new count and fails, what it replaced not put back, every later
// write failing while cuts work: the table file is not cut under the records the count on disk counts,
// so another program reads the table whole meanwhile and appends after them. It appends one record by
// that count; the device works again, and the connection's rollback (the statement ran in a transaction),
// its close or a later INSERT, UPDATE or DELETE of it on the table finds the table written by another
// program and leaves the rows as they are (the rollback and the close, PayOwedWrites, say so, after such a
// later change too, which succeeds): no counted record of zero bytes, the
// other program's record once, every row read through the module as dbfread reads it. The statement's
// header writes are swept, in the shared mode.
TEST_P(FaultSweep, NoTableFileIsCutUnderACountOnDisk) {
  const Dialect& dialect = GetParam();
  const Scenario scenarios[] = {
      Scenarios()[1],
      {"executemany of three", nullptr,
       [](TDBFConnection& c) { ExecMany(c, kInsert, 3, [](int32_t r) { return Row(600001 + r, 60 + r, r == 1); }); }}};
  DbfreadReader dbfread;
  size_t counted = 0;  // points whose count on disk counted the dropped rows
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    const Reference reference = RunReference(scenario);
    const size_t before = reference.Before.Rows.size();
    for (int at : TableWrites(reference, [&](size_t i) { return reference.Plan.Sizes[i] < recordLength_; })) {
      // Rolled back, closed, or closed after a later change of the connection on the table.
      for (const std::string_view then : {"rolled back", "closed", "UPDATE t SET name = 'next' WHERE id = 7",
                                          "INSERT INTO t (id, name) VALUES (424242, 'late')",
                                          "DELETE FROM t WHERE id = 8"}) {
        SCOPED_TRACE("header write " + std::to_string(at) + " torn, writes failing, then " + std::string(then));
        const bool rollsBack = then == "rolled back", inserts = then.starts_with("INSERT");
        SweepFolder folder;
        Prepare(folder.Path());
        const std::string path = folder.Path() + "/t.DBF";
        auto connection = ConnectDBF(folder.Path(), Options(dialect));
        if (rollsBack) connection->GetInternalTransaction()->StartTransaction();
        plan = TornWrite(at);
        plan.Stored = 16;
        plan.WritesFail = true;
        platform::SetFileOperationHook(FaultHook);
        EXPECT_ANY_THROW(scenario.Statement(*connection));
        platform::SetFileOperationHook(nullptr);
        const std::string bytes = ReadFile(path);
        const RecordArea area = RecordAreaOf(bytes);
        const int64_t countedEnd = area.HeaderLength + int64_t{area.Count} * area.RecordLength;
        ASSERT_GE(static_cast<int64_t>(bytes.size()), countedEnd)
            << "the file ends before the " << area.Count << " records its count counts";
        if (area.Count > before) ++counted;
        const std::string read = dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV);
        EXPECT_EQ(read.find("\"error\""), std::string::npos) << read;
        AppendAsAnotherProgram(folder.Path());
        if (rollsBack) {
          const std::string rollback = MessageOf([&] { connection->GetInternalTransaction()->Rollback(); });
          if (area.Count > before)
            EXPECT_NE(rollback.find("stay as rows: another program wrote the table"), std::string::npos) << rollback;
        } else {
          // A later change of the connection on the table succeeds and keeps the report for the close.
          if (then != "closed") EXPECT_NO_THROW(ExecDBF(*connection, std::string(then)));
          // The close cannot write the count it owes over the other program's header: where that count
          // counted the rows, it says that they stay.
          const std::string closing = MessageOf([&] { connection->PayOwedWrites(); });
          if (area.Count > before)
            EXPECT_NE(closing.find("What failed statements left owed to " + path + " cannot be written: the rows a "
                                   "failed statement appended (record"),
                      std::string::npos)
                << closing;
          if (area.Count > before)
            EXPECT_NE(closing.find("stay as rows: another program wrote the table before their record count could "
                                   "be written back"),
                      std::string::npos)
                << closing;
        }
        connection.reset();
        const std::string after = ReadFile(path);
        const RecordArea now = RecordAreaOf(after);
        EXPECT_EQ(now.Count, area.Count + (inserts ? 2 : 1));
        size_t found = 0;
        for (uint32_t r = 0; r < now.Count; ++r) {
          const std::string row = after.substr(now.HeaderLength + size_t{r} * now.RecordLength, now.RecordLength);
          EXPECT_TRUE(row[0] == ' ' || row[0] == '*') << "record " << r + 1 << " is no record";
          found += row.compare(1, 8, "  777777") == 0 ? 1 : 0;
        }
        EXPECT_EQ(found, 1u) << "the other program's record";
        TableState state;
        ASSERT_NO_THROW(state = ReadState(folder.Path(), dialect));
        EXPECT_EQ(state.Rows.size(), now.Count);
        // Nothing past the counted records but the end marker.
        EXPECT_GE(state.FileSize, state.CountedEnd);
        EXPECT_LE(state.FileSize, state.CountedEnd + 1);
        ExpectSameText(dbfread.Read(folder.Path(), dialect.Format != dfdBaseIV), AsDbfread(state, dialect), "dbfread");
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(counted, 0u) << "no torn count counted the dropped rows";
}

INSTANTIATE_TEST_SUITE_P(Dialects, FaultSweep, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.Name); });

// REINDEX builds every tag again from the records whatever state a writer left the index in:
// pages lost at its end (pointers past it), pages of garbage, and the count a killed append left
// ahead besides, with index errors ignored or not. The tags then hold what a REINDEX of the sound
// file gives, and searches through them find every record.
class DamagedIndex : public ::testing::TestWithParam<Dialect> {};

TEST_P(DamagedIndex, ReindexRebuildsTheTagsFromTheRecords) {
  const Dialect& dialect = GetParam();
  SweepFolder sound;
  MakeTable(sound.Path(), dialect);
  const std::string index = sound.Path() + (dialect.Format == dfdBaseIV ? "/t.MDX" : "/t.CDX");
  struct Case {
    const char* Name;
    bool CountAhead;
    std::function<void(std::string&)> Damage;
  };
  const Case cases[] = {
      {"pages lost at the end", false, [](std::string& b) { b.resize(b.size() - 1024); }},
      {"killed append: pages lost, count ahead", true, [](std::string& b) { b.resize(b.size() - 1024); }},
      {"a page of garbage", false, [](std::string& b) { std::fill(b.end() - 512, b.end(), '\xFF'); }},
  };
  SweepFolder expected;
  CopyFolder(sound.Path(), expected.Path());
  {
    auto connection = ConnectDBF(expected.Path(), Options(dialect));
    ExecDBF(*connection, "REINDEX t");
  }
  const auto tags = Sorted(WalkTags(expected.Path(), dialect));
  const TableState state = ReadState(sound.Path(), dialect);
  for (const Case& c : cases) {
    for (bool ignoring : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (ignoring ? ", index errors ignored" : ""));
      SweepFolder folder;
      CopyFolder(sound.Path(), folder.Path());
      std::string bytes = ReadFile(folder.Path() + "/" + std::filesystem::path(index).filename().string());
      c.Damage(bytes);
      WriteFile(folder.Path() + "/" + std::filesystem::path(index).filename().string(), bytes);
      if (c.CountAhead) {
        std::string table = ReadFile(folder.Path() + "/t.DBF");
        const uint32_t ahead = 0x7FFFFFFE;
        std::memcpy(table.data() + 4, &ahead, 4);
        WriteFile(folder.Path() + "/t.DBF", table);
      }
      {
        auto connection = ConnectDBF(folder.Path(), Options(dialect) + (ignoring ? ";IgnoreIndexErrors=True" : ""));
        EXPECT_NO_THROW(ExecDBF(*connection, "REINDEX t"));
        SetIgnoreIndexErrors(false);
      }
      EXPECT_TRUE(Sorted(WalkTags(folder.Path(), dialect)) == tags);
      EXPECT_TRUE(ReadState(folder.Path(), dialect) == state);
      ExpectSearchesAsScan(folder.Path(), dialect, state);
    }
  }
  // An index whose tags cannot be read (cut to its first half page) is not passed over in
  // silence: REINDEX fails, index errors ignored or not.
  for (bool ignoring : {false, true}) {
    SweepFolder folder;
    CopyFolder(sound.Path(), folder.Path());
    const std::string path = folder.Path() + "/" + std::filesystem::path(index).filename().string();
    WriteFile(path, ReadFile(path).substr(0, 256));
    auto connection = ConnectDBF(folder.Path(), Options(dialect) + (ignoring ? ";IgnoreIndexErrors=True" : ""));
    std::string error = "no error";
    try {
      ExecDBF(*connection, "REINDEX t");
    } catch (const std::exception& e) {
      error = e.what();
    }
    SetIgnoreIndexErrors(false);
    EXPECT_NE(error, "no error") << ignoring;
  }
}

// Appends through the table object outside a statement, each writing its record and the count at
// once: where a key's insertion fails after it wrote a page of its tag (a split), the table closes
// with its count ahead, so that the next open for writing rebuilds the tags from the records (the
// count on disk was the true one, and the half-changed tag stayed). The writes of the index file
// that follow another of the same append fail in turn: every tenth, or all under
// ZBX_LONG_VECTORS=all.
TEST_P(DamagedIndex, AKeyHalfWrittenOutsideAStatementIsRebuilt) {
  const Dialect& dialect = GetParam();
  SweepFolder sound;
  MakeTable(sound.Path(), dialect);
  const auto append = [&](TDBFDBase& table, int i) {
    TVirtualValues values(static_cast<size_t>(table.FieldCount()));
    values[0] = testing::IntValue(300000 + i);
    values[1] = testing::TextValue(Name(4000 + i) + std::string(20, 'k'));
    table.AppendRecord(values);
  };
  constexpr int kAppends = 60;
  // The writes of the appends, and after which append each came.
  std::vector<std::pair<std::string, int>> writes;
  {
    SweepFolder folder;
    CopyFolder(sound.Path(), folder.Path());
    auto table = testing::OpenTable(folder.Path(), "t", dialect.Format, ReadOptions());
    table->Reopen(false, false);
    plan = FaultPlan();
    platform::SetFileOperationHook(FaultHook);
    for (int i = 0; i < kAppends; ++i) {
      const size_t before = plan.Files[FileOperation::Write].size();
      append(*table, i);
      for (size_t w = before; w < plan.Files[FileOperation::Write].size(); ++w)
        writes.emplace_back(plan.Files[FileOperation::Write][w], i);
    }
    platform::SetFileOperationHook(nullptr);
  }
  int points = 0;
  for (size_t w = 1; w < writes.size(); ++w) {
    const std::string extension = std::filesystem::path(writes[w].first).extension().string();
    if ((extension != ".CDX" && extension != ".MDX") || writes[w - 1].first != writes[w].first ||
        writes[w - 1].second != writes[w].second)
      continue;
    if (points++ % 10 != 0 && !SweepWhole()) continue;
    SCOPED_TRACE("write " + std::to_string(w + 1) + " failed");
    SweepFolder folder;
    CopyFolder(sound.Path(), folder.Path());
    {
      auto table = testing::OpenTable(folder.Path(), "t", dialect.Format, ReadOptions());
      table->Reopen(false, false);
      plan = FaultPlan{FileOperation::Write, static_cast<int>(w) + 1, false, {}};
      platform::SetFileOperationHook(FaultHook);
      EXPECT_ANY_THROW(for (int i = 0; i < kAppends; ++i) append(*table, i));
      platform::SetFileOperationHook(nullptr);
    }
    {
      auto connection = ConnectDBF(folder.Path(), Options(dialect));
      ExecDBF(*connection, "INSERT INTO t (id, name) VALUES (999998, 'after')");
    }
    ExpectTagsAsRebuilt(folder.Path(), dialect);
    ExpectSearchesAsScan(folder.Path(), dialect, ReadState(folder.Path(), dialect));
    if (HasFailure()) return;
  }
  EXPECT_GT(points, 0) << "no append wrote two pages of a tag";
}

INSTANTIATE_TEST_SUITE_P(Dialects, DamagedIndex, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.Name); });

// An executemany into a table with an autoincrement field writes the descriptor that holds the
// counter once per write of its records, before them, not once per row: what a program killed at
// any write of the batch leaves (the files as they stand before that write) holds no record whose
// value the counter on disk gives again, so the rows inserted next get new values.
class AutoincrementBatch : public ::testing::TestWithParam<Dialect> {};

TEST_P(AutoincrementBatch, TheCounterGoesBeforeTheRecordsOncePerWrite) {
  const Dialect& dialect = GetParam();
  SweepFolder made;
  {
    auto connection = ConnectDBF(made.Path(), Options(dialect));
    std::string fields = "id AUTOINC, name CHAR(30)";
    for (int p = 0; p < kPads; ++p) fields += ", pad" + std::to_string(p) + " CHAR(250)";
    ExecDBF(*connection, "CREATE TABLE t (" + fields + ")");
    ExecDBF(*connection, "CREATE INDEX name ON t (name)");
    ExecDBF(*connection, "INSERT INTO t (name) VALUES ('first')");
  }
  const std::string insert = "INSERT INTO t (name" + [] {
    std::string more;
    for (int p = 0; p < kPads; ++p) more += ", pad" + std::to_string(p);
    return more;
  }() + ") VALUES (?" + [] {
    std::string more;
    for (int p = 0; p < kPads; ++p) more += ", ?";
    return more;
  }() + ")";
  const auto row = [](int32_t r) {
    std::vector<Variant> values{Variant::FromAnsiString(Name(r))};
    for (int p = 0; p < kPads; ++p) values.push_back(Variant::FromAnsiString(Pad(r, p)));
    return values;
  };
  int32_t recordLength = 0;
  {
    auto table = testing::OpenTable(made.Path(), "t", dialect.Format, ReadOptions());
    recordLength = table->GetRecordLength();
  }
  const int32_t rowsPerWrite = static_cast<int32_t>((kPendingAppendBytes + recordLength - 1) / recordLength);
  const int32_t rows = rowsPerWrite * 2 + rowsPerWrite / 2;
  const int32_t recordWrites = (rows + rowsPerWrite - 1) / rowsPerWrite;

  SweepFolder run;
  CopyFolder(made.Path(), run.Path());
  std::vector<std::unique_ptr<SweepFolder>> snapshots;
  {
    auto connection = ConnectDBF(run.Path(), Options(dialect));
    plan = FaultPlan();
    plan.Folder = run.Path();
    platform::SetFileOperationHook(FaultHook);
    ExecMany(*connection, insert, rows, row);
    platform::SetFileOperationHook(nullptr);
    for (std::string& path : plan.Snapshots) snapshots.push_back(std::make_unique<SweepFolder>(std::move(path)));
  }
  // The table file's writes: the unfinished mark, per write of records the counter, the records and
  // their count (the last one without the mark).
  const std::vector<std::string> writes = plan.Files[FileOperation::Write];
  const auto tableWrites = std::count_if(writes.begin(), writes.end(), [](const std::string& path) {
    return std::filesystem::path(path).extension() == ".DBF";
  });
  EXPECT_LE(tableWrites, 1 + 3 * recordWrites) << rows << " rows";
  plan = FaultPlan();

  ASSERT_EQ(snapshots.size(), writes.size());
  snapshots.push_back(std::make_unique<SweepFolder>());
  CopyFolder(run.Path(), snapshots.back()->Path());
  for (size_t i = 0; i < snapshots.size(); ++i) {
    SCOPED_TRACE(i < writes.size() ? "as killed at write " + std::to_string(i + 1) : "after the batch");
    auto connection = ConnectDBF(snapshots[i]->Path(), Options(dialect));
    ExecDBF(*connection, "INSERT INTO t (name) VALUES ('next 1')");
    ExecDBF(*connection, "INSERT INTO t (name) VALUES ('next 2')");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM (SELECT id FROM t GROUP BY id HAVING count(*) > 1)")[0][0],
              "0");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE name LIKE 'next _'")[0][0], "2");
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, AutoincrementBatch,
                         ::testing::Values(Dialect{"VisualFoxPro", dfVisualFoxPro}, Dialect{"dBaseVII", dfdBaseVII}),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.Name); });

// ---- a memo or index file that cannot be opened when a statement opens its table to write ----

// At the first pause of a table open (a switch marker held beside the table makes the open wait), the
// file `Victim` becomes a folder, so that its open fails (EISDIR) where the table file's open goes on;
// then the marker goes.
struct FailingReopenState {
  std::string Marker, Victim;
  std::unique_ptr<platform::FileStream> Held;
  int Broken = 0;
};
FailingReopenState failingReopen;

void BreakVictimAtPause() {
  if (!failingReopen.Held) return;
  if (::rename(failingReopen.Victim.c_str(), (failingReopen.Victim + ".aside").c_str()) == 0 &&
      ::mkdir(failingReopen.Victim.c_str(), 0755) == 0)
    ++failingReopen.Broken;
  failingReopen.Held.reset();
  ::unlink(failingReopen.Marker.c_str());
}

// Whether another program's open of `path` for writing (shared, as this module's shared mode opens a
// table's files) is refused as a file held by another process is.
bool WriterRefused(const std::string& path) {
  try {
    platform::FileStream other(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite);
  } catch (const platform::EFOpenError& e) {
    return e.ErrorCode() == kErrorSharingViolation;
  }
  return false;
}

// A shared connection reads the table (a statement whose end lets go of the files while they stay open),
// then, a clock grain later, an UPDATE or DELETE opens the table again to write, and the open of its
// memo or index file fails. The statement fails, and when it has ended the connection holds no lock on
// any of the table's files: another writer gets in before the connection's next statement. That
// statement then works on the files as they are.
TEST(FailedReopenForWriting, LetsGoOfEveryFileOfTheTable) {
  struct Case {
    const char* Format;  // the DBFFormat parameter
    const char* Memo;
    const char* Index;  // nullptr: no index file
  };
  const Case dialects[] = {{"dBaseIII", "t.DBT", nullptr},
                           {"dBaseIV", "t.DBT", "t.MDX"},
                           {"VisualFoxPro", "t.FPT", "t.CDX"},
                           {"Codebase", "t.FPT", "t.CDX"}};
  int failed = 0;
  for (const Case& c : dialects) {
    for (const char* sql : {"UPDATE t SET n = n + 1 WHERE id > 1", "DELETE FROM t WHERE id = 2"}) {
      for (const char* victim : {c.Memo, c.Index}) {
        for (const bool settled : {false, true}) {
        if (victim == nullptr) continue;
        SCOPED_TRACE(std::string(c.Format) + ": " + sql + ", the open of " + victim + " failing" +
                     (settled ? ", the files read a clock grain old" : ", the files read just written"));
        SweepFolder folder;
        auto connection = ConnectDBF(folder.Path(), std::string("DBFFormat=") + c.Format);
        ExecDBF(*connection, "CREATE TABLE t (id NUMERIC(4), n NUMERIC(4), m MEMO)");
        if (c.Index) ExecDBF(*connection, "CREATE INDEX id ON t (id)");
        ExecDBF(*connection, "INSERT INTO t VALUES (1, 10, 'one'), (2, 20, 'two'), (3, 30, 'three')");
        const std::vector<std::string> files{folder.Path() + "/t.DBF", folder.Path() + "/" + c.Memo};
        ASSERT_TRUE(platform::FileExists(files[1]));
        if (c.Index) ASSERT_TRUE(platform::FileExists(folder.Path() + "/" + c.Index));
        // Past the clock's grain, the files the read let go of are taken up again as they were left (else
        // they are opened anew).
        if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t"), (testing::Rows{{"3"}}));
        failingReopen.Marker = folder.Path() + "/.t.DBF.switch";
        failingReopen.Victim = folder.Path() + "/" + victim;
        failingReopen.Broken = 0;
        const int fd = ::open(failingReopen.Marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        failingReopen.Held = std::make_unique<platform::FileStream>(
            failingReopen.Marker, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
        platform::SetLockWaitHooks(BreakVictimAtPause, nullptr);
        const std::string error = MessageOf([&] { ExecDBF(*connection, sql); });
        platform::SetLockWaitHooks(nullptr, nullptr);
        failingReopen.Held.reset();
        ::unlink(failingReopen.Marker.c_str());
        ASSERT_EQ(failingReopen.Broken, 1) << error;
        EXPECT_NE(error, "<no exception>");
        ++failed;
        EXPECT_FALSE(WriterRefused(files[0])) << "the table file stays locked after the failed statement";
        // The file back in place: no lock of the connection on it either.
        ASSERT_EQ(::rmdir(failingReopen.Victim.c_str()), 0);
        ASSERT_EQ(::rename((failingReopen.Victim + ".aside").c_str(), failingReopen.Victim.c_str()), 0);
        EXPECT_FALSE(WriterRefused(failingReopen.Victim)) << "the " << victim << " file stays locked";
        EXPECT_FALSE(WriterRefused(files[0])) << "the table file stays locked";
        // The failed statement changed nothing; the connection's next statement works.
        EXPECT_EQ(QueryDBF(*connection, "SELECT id, n, m FROM t ORDER BY id"),
                  (testing::Rows{{"1", "10", "one"}, {"2", "20", "two"}, {"3", "30", "three"}}));
        EXPECT_EQ(ExecDBF(*connection, sql), std::string_view(sql).starts_with("UPDATE") ? 2 : 1);
        EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE id = 3"), (testing::Rows{{"1"}}));
        if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_EQ(failed, 28);
}

}  // namespace
}  // namespace zbx
