// The table object: one open DBF table file with its header, field descriptors, record buffer, memo and index
// files, and the dialect classes' base. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_disk_debts.h"
#include "dbf/dbf_table_suspension.h"
#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_field_value.h"
#include "dbf/dbf_format.h"
#include "platform/file_stream.h"
#include "dbf/dbf_index_file.h"
#include "dbf/dbf_memo_file.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_undo_log.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "platform/file_stream.h"
#include "platform/found_file_names.h"
#include "sqlengine/column_info.h"
#include "sqlengine/virtual_field_desc.h"
#include "sqlengine/virtual_value.h"

namespace zbx {

class Encoding;
class TDBFDBase;

// "Invalid data for the field ...": stored bytes that give no value of the field's type.
ZBX_DECLARE_EXCEPTION(EDBFInvalidData, Exception);
// A memo value its memo file does not hold as the record names it (a block past the file's end, a
// damaged block), said with the memo file, the field and the record.
ZBX_DECLARE_EXCEPTION(EDBFMemoUnreadable, Exception);
// A value the field cannot hold (a number wider than the field): reaches Python as DataError.
ZBX_DECLARE_EXCEPTION(EDBFValueOutOfRange, EDataValueError);
// A text with a character the table's code page has no byte for: reaches Python as DataError.
ZBX_DECLARE_EXCEPTION(EDBFTextNotHeld, EDataValueError);
// Stored bytes of a text or memo field that are no text of the table's code page: reaches Python
// as DataError.
ZBX_DECLARE_EXCEPTION(EDBFTextNotOfPage, EDataValueError);
// The files, opened again, hold other fields than the object had read (another program altered
// the table): the object has taken the new ones; what was under way with the old ones stops.
ZBX_DECLARE_EXCEPTION(EDBFLayoutChanged, EColumnsChanged);
// The table file left the folder since the table was declared (another program dropped it):
// the statement is prepared again, which finds no such table.
ZBX_DECLARE_EXCEPTION(EDBFTableGone, EColumnsChanged);

// The class of a table dialect: its name and its virtual constructor.
class TDBFDBaseClass {
public:
  using Factory = std::unique_ptr<TDBFDBase> (*)(const std::string& folder, const std::string& name,
                                                 TDBFFormat tableFormat);
  constexpr TDBFDBaseClass(const char* name, Factory factory) : name_(name), factory_(factory) {}
  const char* ClassName() const { return name_; }
  // A table object of the class for the table `name` in `folder`, laid out as `tableFormat`.
  std::unique_ptr<TDBFDBase> Create(const std::string& folder, const std::string& name,
                                    TDBFFormat tableFormat) const {
    return factory_(folder, name, tableFormat);
  }

private:
  const char* name_;
  Factory factory_;
};

// Gives the next row's values (one per field, in field order); false when there is none.
using TDBFRowSource = std::function<bool(TVirtualValues&)>;

// What the table keeps per field, filled when the descriptors are read.
// An N or F field's text as its digits: the value is +-Magnitude / 10^Decimals (Magnitude below
// 10^15, so the value and every power of ten it is divided by are exact doubles).
struct TDBFPlainNumber {
  bool Negative = false;
  uint64_t Magnitude = 0;
  int32_t Decimals = 0;

  // The value SQL gets, as the field's reading makes it: an integer in a field without decimals
  // (a fraction there stays a double), else the nearest double. True for an integer.
  bool Value(bool wholeField, int64_t& integer, double& real) const;
};

struct TDBFFieldInfo {
  char Letter = 0;
  uint8_t Decimals = 0;
  int32_t Offset = 0;   // in the record
  int32_t Length = 0;
  uint8_t LogicalStyle = 0;  // 1 T/F seen, 2 Y/N seen
  bool Indexed = false;
};

// The logical styles of L fields.
constexpr uint8_t lsUnknown = 0;
constexpr uint8_t lsTrueFalse = 1;
constexpr uint8_t lsYesNo = 2;

// One open DBF table file: header, field descriptors, the current record, its values and
// changes, and the memo and index files beside it. This class is the dBase III dialect; the
// other dialects derive from it and replace its virtual operations. No record locks: only
// the share modes of the connect mode keep other programs out.
class TDBFDBase : public TDBFMemoOwner {
public:
  static const TDBFDBaseClass& Class();
  virtual const TDBFDBaseClass& ClassType() const { return Class(); }

  // The table `name` (".DBF" added when it has no extension) in `folder`, laid out as
  // `tableFormat`. Nothing is opened.
  TDBFDBase(const std::string& folder, const std::string& name, TDBFFormat tableFormat);
  virtual ~TDBFDBase();
  TDBFDBase(const TDBFDBase&) = delete;
  TDBFDBase& operator=(const TDBFDBase&) = delete;

  // ---- lifecycle ----
  // Opens the table file (read-only outside cmExclusive; in cmExclusive read-write, or
  // read-only where the file cannot be written, every write then refused with the open's error),
  // reads the header and the field descriptors and checks every field.
  virtual void Open();
  // Opens the files for reading or for writing: outside cmExclusive a switch closes the files
  // first, but for one between statements of cmShared that keeps files opened for writing (see
  // Suspend). Reads the header again when the table file was closed, opens the memo file the
  // header names and the index file. Files found with other fields than were read (another
  // program altered the table) give the object the new fields and raise EDBFLayoutChanged
  // (GetLayoutVersion moves on). Inside a statement a switch from reading to writing finds
  // the table as it was read, or raises the sharing-violation error: the records read may
  // have moved.
  virtual bool Reopen(bool readOnly, bool flag);
  // Frees the table, memo and index files. The undo log stays.
  void Close();
  // Whether the object holds the table file: open (not suspended), or kept with its locks through a
  // change left for recovery (LeaveForRecovery) until the next open takes it up.
  bool HoldsTableFile() const { return IsFileOpen() || recoveryHold_ != nullptr; }
  // Before the object goes: records that failed writes left torn (see WriteRecord) are written
  // whole, a header a failed write left owed (a record count that may count appends a failed
  // statement dropped) is written, and records past the count a failed cut left are cut off, by an
  // open for writing where the files can be opened and written now; after the files were let go, only
  // where no other program wrote the table since.
  void WriteWhatIsOwed() noexcept;
  // WriteWhatIsOwed for a close that can still report: where a record count that may count rows a
  // failed statement appended, or a record a failed write left torn, still cannot be written, raises
  // EOSError (the write's code) naming the table and those records, which stay so once the object goes;
  // so it does where the open found that another program wrote the table first: rows a failed
  // statement appended that its count on disk left counted (TDBFDiskDebts::LeftCounted), records left
  // as a failed write stored them (TDBFDiskDebts::LeftAsStored) and no error named yet.
  void PayWhatIsOwed();
  // Outside cmExclusive, between statements: writes what the statement left unwritten of the
  // header, then lets go of the share locks of the table, memo and index files while they stay
  // open with what was read of them. The next Reopen takes the locks again and keeps the
  // files only when none changed meanwhile (same file, size, modification time and fixed
  // header); otherwise it closes and opens them anew. In cmShared a switch between reading and
  // writing keeps them too where they were opened for writing: only their locks change. A header
  // still owed is written then only over a header as this object left it (TDBFDiskDebts::OwedOver).
  void Suspend();
  bool IsSuspended() const { return suspended_; }
  bool IsFileOpen() const { return stream_ != nullptr && !suspended_; }
  // Open for reading only (outside cmExclusive).
  bool IsOpenForReading() const { return IsFileOpen() && lastReadOnly_ && options_.ConnectMode != cmExclusive; }
  // Counts the times the field descriptors were read: a change tells that the fields may differ
  // from those a caller described.
  uint64_t GetLayoutVersion() const { return layoutVersion_; }
  // Counts the opens of the table file after which what was read of the records before may no
  // longer hold (a suspension that found the files unchanged, and a switch between reading and
  // writing that found the same file and header, count nothing).
  uint64_t GetOpenCount() const { return opens_; }
  // Counts the writes of records and changes of the record count this object made, whatever made
  // them (a change, an undo, a repair): a reader that kept something of the records in step with
  // the changes it made itself learns that another write came between.
  uint64_t GetChangeCount() const { return changes_; }
  // Removes the temporary files that statements killed before their switch left beside the
  // table (".<table file>.<16 hex digits>" with any ending); called while this object holds
  // the table file, when no rewrite of another program can be writing them. Unless `always`,
  // only when the folder changed since a look found no temporaries of any table in it.
  void RemoveLeftovers(bool always);
  // The folder as one look found it: its modification time, the later of its two times and their
  // grain (platform/file_times.h); Seen false where the folder is gone.
  struct TFolderLook {
    bool Seen = false;
    int64_t ModifiedNs = 0;
    int64_t LastChangeNs = -1;
    int64_t TimeGrainNs = 0;
  };
  TFolderLook LookAtFolder();
  // RemoveLeftovers with the folder already looked at.
  void RemoveLeftovers(bool always, const TFolderLook& folder);

  // The layout was damaged and the table opened without fields (IgnoreBrokenTables), and why.
  bool IsBroken() const { return broken_; }
  const std::string& GetBrokenMessage() const { return brokenMessage_; }

  // ---- identity and options ----
  TDBFFormat GetFormat() const { return format_; }
  TDBFFormat GetTableFormat() const { return tableFormat_; }
  // The dialect for messages: the one asked for (one class serves dBase IV and V, another
  // FoxPro 2 and Codebase), else the class's own.
  TDBFFormat GetDialect() const { return tableFormat_ != dfAuto ? tableFormat_ : format_; }
  const std::string& GetFileName() const { return fileName_; }
  // The name xBase expressions give the table (ALIAS.FIELD): its file's name without the
  // extension; the files a rewrite writes under other names keep the table's.
  std::string GetAlias() const;
  const std::string& GetFolder() const { return folder_; }
  const TDBFTableOptions& GetOptions() const { return options_; }
  // Takes the connection's options; a new code page applies at once when the header is read.
  void SetOptions(const TDBFTableOptions& options);
  // The access and share mode of the last Reopen (the memo and index files open with it); for
  // reading only where cmExclusive could not open the table file for writing.
  TDBFFileMode CurrentFileMode() const;
  // The table's text encoding; null when it has none.
  const Encoding* GetEncoding() const override { return encoding_; }
  TDBFFileMode GetMemoFileMode() const override { return CurrentFileMode(); }
  // The table's encoding, or UTF-8 when it has none.
  const Encoding& TextEncoding() const;
  // The code page of a table whose code page stores characters in two bytes (932, 936, 949, 950):
  // its key expressions and FOR conditions compute over texts in its bytes, and their text keys
  // are those bytes. 0 for single-byte code pages and UTF-8.
  uint32_t DoubleByteCodePage() const;
  // A file beside the table: the table's name with another extension, found without regard
  // to letter case (a name found once is checked with a stat the next time, not looked for in
  // a listing of the folder); the plain name when no such file exists. Unless `linksAllowed`, a
  // symbolic link out of the folder raises as a table name would (EOSError naming it).
  std::string DerivedFileName(std::string_view extension, bool linksAllowed = false) const;

  // ---- header ----
  int32_t GetFixedHeaderSize() const { return fixedHeaderSize_; }
  int32_t GetDescriptorSize() const { return descriptorSize_; }
  int32_t GetHeaderLength() const { return headerLength_; }
  int32_t GetRecordLength() const { return recordLength_; }
  std::span<const uint8_t> GetHeader() const { return header_; }
  std::span<uint8_t> Header() { return header_; }
  bool HasMemo() const { return hasMemo_; }
  bool HasDeletionByte() const { return hasDeletionByte_; }
  // The record count of the header (a count beyond what the file holds is cut at open); the
  // whole records before a torn last one. Records past it are no rows: an append writes over them.
  int32_t GetRecordCount() const;
  // Of the records the header counts, those that begin inside the file (a torn last one too): a
  // damaged count beyond them sizes nothing, and reading the torn one fails as a scan fails.
  int32_t RecordsInFile() const;
  void SetRecordCount(int32_t count);
  // Writes the header now: the count of the records written, and the unfinished mark where a change
  // is under way or left something owed (MarkWanted).
  void WriteHeader();
  // Before the first change of a tag or the first append of a change: the header on disk gets the
  // unfinished mark (dbf_disk_debts.h), so that a crash before the change ends leaves the tags to be
  // rebuilt, and what it appended past the count to be cut, at the next open for writing. The count
  // stays the count of the records written: the appends' writes move it on after their records.
  void MarkUnfinished();
  // Writes the appends kept in memory (FlushAppends, their count's write too; its failure raises) with
  // the mark dropped: the change is over. A header that only drops the mark and cannot be written is
  // owed (the records and their count are in place, so that is no failure): tried again at the next
  // call, and after the files were let go only over a header as this object left it.
  void FinishHeader();
  void WriteFieldDescriptor(int32_t field);
  // The field's descriptor changed in memory (an autoincrement counter moved on for an append): it
  // is written once before the next records are (FlushAppends, also where a record is written at
  // once), however many appends moved it.
  void DescriptorChanged(int32_t field);

  // ---- records ----
  int32_t GetRecNo() const { return recNo_; }
  void SetRecNo(int32_t recNo) { recNo_ = recNo; }
  void First() { recNo_ = GetRecordCount() > 0 ? 0 : -1; }
  void Next() {
    if (!IsEof()) ++recNo_;
  }
  bool IsEof() const { return recNo_ >= GetRecordCount(); }
  // Reads the current record into the record buffer; false without a current record or past
  // the end of the records (a count beyond them is cut).
  bool ReadRecord();
  // Writes the record buffer at the current record; `withEndMarker`: the end-of-file marker
  // follows it in the same write (an append).
  void WriteRecord(bool withEndMarker = false);
  // Writes the record buffer in place over a record whose whole image (as it stands on disk, or
  // as an undo writes it) is `whole`, of the record's length: where the write stores part of the
  // buffer and cannot put back what it replaced, `whole` is written again at once, the error says
  // how that went, and the table is left for recovery (its tags rebuilt at the next open for
  // writing); a record still torn is owed its whole image (TDBFDiskDebts::NoteTorn). The buffer is
  // left as it was given.
  void WriteRecord(std::span<const uint8_t> whole);
  bool IsDeleted() const { return !record_.empty() && hasDeletionByte_ && record_[kRecordDeletion] == kRecordDeleted; }
  // Whether the record read is a row: neither deleted nor void. A void record has the deletion byte 0,
  // which no writer puts there (a blank or "*"): a crash may leave a record zero-filled among the
  // table's own. It is no row, as for the programs that go by the deletion byte (dbfread), and stays
  // in the file (PACK keeps it, as every record not deleted).
  bool IsRow() const { return !record_.empty() && IsRowFlag(record_[kRecordDeletion]); }
  // Whether record recNo is a row (IsRow) straight from the read-ahead, nothing copied; false when
  // the read-ahead does not hold the record.
  bool PeekRow(int32_t recNo, bool& row) const {
    if (recNo < aheadFirst_ || recNo >= aheadFirst_ + aheadCount_) return false;
    row = IsRowFlag(ahead_[static_cast<size_t>(recNo - aheadFirst_) * static_cast<size_t>(recordLength_) + kRecordDeletion]);
    return true;
  }
  std::span<const uint8_t> GetRecordBuffer() const { return record_; }
  std::span<uint8_t> RecordBuffer() { return record_; }
  // Positions the table stream on the current record.
  void SeekRecord();
  // The counted records that are rows (IsRow), from their deletion flags alone, read in large
  // chunks; a count beyond the records present is cut as ReadRecord cuts it. The flags already
  // summed are kept while the files stay open and no record among them is written, so a count
  // again reads only the records added since.
  int32_t CountLiveRecords();

  // ---- fields ----
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  std::span<uint8_t> FieldDescriptor(int32_t field);
  std::span<const uint8_t> FieldDescriptor(int32_t field) const;
  const TDBFFieldInfo& FieldInfo(int32_t field) const { return fields_[static_cast<size_t>(field)]; }
  // The field's bytes in the record buffer.
  std::span<const uint8_t> FieldBytes(int32_t field) const;
  std::span<uint8_t> FieldBytes(int32_t field);
  // The index of a field by name, letter case ignored; -1 when there is none.
  int32_t FindField(std::string_view name) const;
  bool IsFieldIndexed(int32_t field) const { return FieldInfo(field).Indexed; }
  void SetFieldIndexed(int32_t field, bool indexed) { fields_[static_cast<size_t>(field)].Indexed = indexed; }
  // The database type of a field's letter; "Unknown field type %s" for a letter without one.
  uint16_t FieldTypeToDBType(int32_t field) const;
  int32_t GetNullFlagsField() const { return nullFlagsField_; }

  virtual char GetFieldTypeLetter(int32_t field) const;
  // The width of a C, Q or V field of the dialects with wide ones (FoxPro 2, Visual FoxPro,
  // Clipper, HiPer-Six) keeps its high byte in the decimal count, whose decimals are then 0.
  virtual int32_t GetFieldSize(int32_t field) const;
  virtual int32_t GetFieldDecimals(int32_t field) const;
  bool KeepsWideWidth(char letter) const;
  virtual uint8_t GetFieldFlags(int32_t field) const { return 0; }
  virtual std::string GetFieldName(int32_t field) const;
  virtual bool IsTypeAllowed(char letter) const;
  virtual bool IsTypeIndexable(char letter) const;
  virtual bool IsMemoLetter(char letter) const { return letter == 'G' || letter == 'M'; }
  virtual bool IsFieldNullable(char letter, uint8_t flags) const { return options_.AllFieldsAsNullable; }
  virtual bool IsNullableField(int32_t field) const { return options_.AllFieldsAsNullable; }
  // Whether the field can read NULL: every field with a blank form can, whatever the table says
  // of NULL; binary numbers without one cannot unless their null flag is set.
  virtual bool MayReadNull(int32_t field) const { return true; }
  virtual bool IsNullFlagsField(int32_t field) const { return false; }
  virtual int32_t GetNullFlagBitCount() const { return 0; }
  virtual int32_t GetNullFlagSize(int32_t bitCount) const { return 0; }
  // Fills the description of a field for the SQL engine and answers its database type.
  // `bitCounter` numbers the null-flag bits of dialects that have them.
  virtual uint16_t GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const;

  // ---- new columns ----
  // The letter of a new column: its type name, or its virtual type code, adjusted by the
  // dialect and checked against the letters the dialect allows.
  char ColumnTypeLetter(std::span<uint8_t> descriptor, TColumnInfo& column);
  virtual void AdjustColumnType(std::span<uint8_t> descriptor, TColumnInfo& column, char& letter) {}
  // Fills a new field descriptor from a column definition and adds the field's size to the
  // running record length.
  virtual void GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& runningLength);
  // Whether a constraint of a new field makes a tag of it: PRIMARY KEY (or an index) and UNIQUE,
  // neither of them enforced.
  static bool MakesTag(const TConstraintInfo* constraint) {
    return constraint && (constraint->Kind == ctPrimaryKeyOrIndex || constraint->Kind == ctUnique);
  }
  // Marks a new descriptor as indexed (byte 31) for a constraint that makes a tag in dBase IV and V.
  virtual void SetIndexFlag(std::span<uint8_t> descriptor, const TConstraintInfo* constraint);
  // The dialect's mark in the header that a memo file belongs to the table.
  virtual void SetMemoFlag(bool on);

  // ---- values of the current record ----
  virtual bool IsFieldNull(int32_t field);
  // The value of a field that is not NULL (callers ask IsFieldNull first).
  virtual void ReadFieldValue(int32_t field, TDBFFieldValue& value);
  // The field's text as UTF-8 without trailing blanks and control characters; valid until the
  // field is read again or the next record is read.
  virtual std::string_view GetFieldText(int32_t field);
  // The number of an N or F field's bytes (0 when damaged and errors are ignored).
  virtual double GetFieldFloat(int32_t field, bool ignoreErrors);
  // An N or F field's usual text, read in one pass without a value made: blanks around a sign,
  // at most 15 digits and at most one "." among them (a digit on each side). False for any other
  // bytes (blank, damaged, longer), which ReadFieldValue reads. The field is no NULL (IsFieldNull).
  bool ReadPlainNumber(int32_t field, TDBFPlainNumber& number) const;
  // Stores a value into the record buffer; memo values go to the memo file at once.
  virtual void WriteFieldValue(int32_t field, TVirtualValue& value, bool appending);
  // WriteFieldValue, where a value the field's type cannot take (a conversion refused, a number
  // beyond an integer field, a text that makes no date) raises RaiseValueNotHeld's error.
  void StoreFieldValue(int32_t field, TVirtualValue& value, bool appending);
  // EDBFValueOutOfRange naming the field, the record, the value given and the table.
  [[noreturn]] void RaiseValueNotHeld(int32_t field, const Variant& value) const;
  // The common writer of text and binary values: into the record (inline) or into the memo
  // file. Answers the stored length.
  virtual int32_t WriteVariantValue(int32_t field, bool inlineValue, bool binary, bool varying,
                                    const TVirtualValue& value);
  virtual void WriteMemoReference(int32_t field, uint32_t block, uint32_t length);
  virtual bool HasValue(const TVirtualValue& value) const;
  // Refuses a value given for an autoincrement field, which takes its numbers from the table's
  // counter (as a row id is refused): any value for a new record, and for a stored one any value
  // but its number `stored` (SET ID = ID changes nothing).
  void RefuseAutoIncrementValue(int32_t field, const TVirtualValue& value, bool appending, int64_t stored) const;
  // Reads a memo value into a new blob: from the memo file at `blockOrLength`, or (inline)
  // that many bytes from the field itself; raw bytes when binary, text otherwise.
  // `length` is the value's length where the record keeps it.
  void ReadMemoValue(TDBFFieldValue& value, int32_t field, uint32_t blockOrLength, bool inlineValue, bool binary,
                     uint32_t length = 0);
  // The value as a Variant (IsFieldNull first: a NULL field gives Null).
  Variant ReadFieldVariant(int32_t field);
  // Date and time text as the SQL engine writes it ("yyyy-mm-dd hh:mm:ss.zzz", the time and
  // the fraction optional; a time alone is on day 0); a date without its year or month, or text
  // it cannot read, raises the invalid-data error of the field.
  double ParseDateTime(std::string_view text, int32_t field) const;
  // The date-time a value written to a date-time field gives: a date-time as it is, a text by
  // ParseDateTime, a number as the Julian day it is to SQLite's date functions (JulianDayOfValue).
  // Bytes, and a number outside the years 1 to 9999, are no date-time: RaiseValueNotHeld.
  double DateTimeOfValue(int32_t field, const TVirtualValue& value) const;
  // A number given for a date or date-time field is a Julian day, as SQLite's date functions and
  // an attached DATE column read it (2460374.5 is 2024-03-05 00:00): its day count (the day alone
  // with `wholeDays`). RaiseValueNotHeld for a number outside the years 1 to 9999 (20240131, Unix
  // seconds); false for a value that is no number.
  bool JulianDayOfValue(int32_t field, const Variant& value, bool wholeDays, double& days) const;
  [[noreturn]] void RaiseInvalidData(int32_t field) const;
  // EDBFTextNotOfPage naming the field, the record and the table: the stored bytes of a text or
  // memo field are no text of the table's code page.
  [[noreturn]] void RaiseTextNotOfPage(int32_t field) const;
  // A text written to a field must be well-formed UTF-8 (in a UTF-8 table too) and be held as it
  // is by the code page it is stored in: the table's, or for a binary field the system ANSI code
  // page (1252). EDBFTextNotHeld naming the field, the record and the table otherwise, before
  // anything is written (reading raises for bytes the code page does not give, likewise):
  // nothing becomes "?" or a look-alike.
  void CheckTextHeld(int32_t field, const Variant& value, bool binary) const;
  // The text (UTF-8) that bytes given for a text field are in the table's code page: they must
  // decode to text that encodes back to them. EDBFTextNotHeld naming the field, the record and
  // the table otherwise.
  std::string PageTextOfBytes(int32_t field, const Variant& value) const;

  // ---- changes ----
  // Appends a record with one value per field, at the record count (over any record another program
  // left past it). Inside a statement the records and the index pages the appends change are kept
  // in memory and written together, the index pages first (FlushAppends): at most
  // kPendingAppendBytes of records, and at the end of the statement or before any other change,
  // read of the file or close. A crash between leaves the unfinished mark on disk, keys of records
  // not counted (which no search takes, and the next open for writing drops with the records past
  // the count); never a counted record without its keys.
  void AppendRecord(TVirtualValues& values);
  // Writes the appends kept in memory: the changed field descriptors, the index file's deferred
  // pages, the records with the end marker, then the header with their count; the index file writes
  // at once again. When a write fails (the count's too), the appends kept are dropped
  // (DropPendingAppends) and the error passes on.
  void FlushAppends();
  // Changes the current record to the values (one per field); values that differ from the
  // stored ones are marked as updated and carry the old value.
  void UpdateRecord(TVirtualValues& values);
  // Marks the current record deleted, or recalls it.
  void SetDeleted(bool deleted);

  // ---- creation, rewrites and table-side DDL (dbf_table_create.cpp, dbf_table_rewrite.cpp) ----
  // Every rewrite writes its new files beside the old ones under unique names and switches
  // them together (platform::SwitchFiles with the marker SwitchMarkerName()), so a crash leaves
  // the old files or the new ones; nothing is changed in place but by CREATE INDEX (see
  // AddTagsBeside), whose records stay. The table is open for writing
  // before and after each operation. An error before the switch's marker is written leaves the
  // old files; once it is written the operation took effect, and a switch that still cannot be
  // completed raises platform::EFileSwitchIncomplete with this object closed and the marker and
  // its temporaries left for the next open, which completes it.
  //
  // Writes a new table: the file name is `name` converted by IdentifierCase (".DBF" added
  // when it has no extension) in the folder; with the memo file when a column is a memo and
  // the index file when a key or index constraint asks for one (dialects with index files).
  // A table file of that name raises "Table \"%s\" already exists".
  void CreateTable(const std::string& name, const TTableMembers& members);
  // CREATE TABLE ... AS SELECT: a result column a value may type takes the type that holds every
  // value `rows` gives it, the nearest the dialect has: integers I where they fit one, else
  // N(20,0); text (numbers among it as their text) V in Visual FoxPro, else C as wide as the
  // longest value in the table's code page (at least 1), a memo beyond 254 bytes; reals (and
  // integers among them) Visual FoxPro's double, else N(20) with the decimals their values need;
  // blobs W or the binary memo B. A column of a field keeps the field's type, but a double field
  // becomes the dialect's double (B, O), or without one is typed by its values as reals are, and a
  // binary field the dialect's binary field (W in Visual FoxPro, else B). Values no type holds
  // whole raise EDBFValueOutOfRange.
  void FitQueryColumns(TTableMembers& members, const TDBFRowSource& rows) const;
  // Appends one record per row the source gives (false: no more rows); values beyond the
  // row's are NULL, a number in a text field goes in as its text.
  void AppendFromRecordSet(const TDBFRowSource& next);
  // PACK: both flags false means both. Records: deleted records go, every tag is rebuilt.
  // Memo: the values that live records reference are copied byte for byte into a new memo.
  void Pack(bool memo, bool records);
  // No records, empty tags, an empty memo file.
  void Zap();
  // Rebuilds every tag from the live records (in a copy of the index file that replaces it).
  void Reindex();
  // ALTER TABLE with exactly one column ("Error: Members.Columns length %d isntead of 1"
  // otherwise). Visual FoxPro keeps "_NullFlags" in step within the same rewrite.
  void AddColumn(const TTableMembers& members);
  void DropColumn(const TTableMembers& members);
  // Carries every value over converted to the new type; a value that cannot be converted
  // fails the statement naming the field and the record, and the files stay as they were.
  void AlterColumn(const TTableMembers& members);
  // Deletes the table file, then the memo and index files (links are deleted, never followed).
  void DropTable();
  void CreateIndex(const TTableMembers& members);
  void DropIndex(const TTableMembers& members);
  // The marker of an unfinished switch of the table's files, beside the table file.
  std::string SwitchMarkerName() const;

  // ---- transactions ----
  // While the in-transaction flag is set, every append, update and delete adds an entry to the
  // undo log once its record is in the file. The log belongs to this object: closing and
  // reopening the files keeps it; only commit, rollback and ClearUndoLog end it.
  // Empties the log and sets the flag.
  void StartTransaction();
  // Empties the log (the changes are in the files) and clears the flag.
  void CommitTransaction();
  // With the flag set, replays the log (RollbackUndoLog); then empties the log and clears the
  // flag. A replay that leaves entries not undone raises and keeps them, with the flag, for
  // another try, as do files that cannot be opened for writing; outside cmExclusive the files
  // are closed afterwards. When another program rewrote the table during the transaction (its
  // file replaced, or its fields changed), the changes logged before cannot be undone: the later
  // ones are, and the rollback then raises, naming the table.
  void RollbackTransaction();
  // Undoes the logged changes from the last to the first (ReplayUndoLog), records, index keys
  // and memo references together: an appended record is marked deleted (it keeps its keys, as a
  // deleted record does); a modified record gets its saved image back (memo references
  // included) and the keys of the restored values; a deleted record is recalled. Entries that
  // could not be undone stay in the log, and the error names their records. An unknown action
  // raises "Unknown action %d" and stops the replay, the entries before it staying.
  void RollbackUndoLog();
  // Frees the saved images and empties the log; the flag stays, so later changes are logged.
  // A rewrite of the table (which moves or drops records) calls it: the changes logged
  // before can no longer be undone.
  void ClearUndoLog() { undoLog_.Clear(); }
  // Counts the switches of the table's files this object made (PACK, ZAP, REINDEX, ALTER TABLE,
  // CREATE and DROP INDEX), one that could not complete too: each ended the undo log.
  uint32_t GetRewriteCount() const { return rewrites_; }
  // The undo log holds changes of a transaction (or held some that another program's rewrite
  // dropped): a rollback has something to undo or to report.
  bool HoldsTransactionChanges() const { return GetInTransaction() && (!undoLog_.IsEmpty() || undoLost_); }
  TTDBFTransactionData& UndoLog() { return undoLog_; }
  bool GetInTransaction() const { return inTransaction_ && !statementOnly_; }
  // SQLite's write transaction on the table (a statement outside a transaction, or a batch):
  // the changes are logged from here, in a transaction or not, so that a failing statement
  // changes nothing.
  void BeginStatement();
  // The statement of serial number `serial` (the connection's count of statements run) changes
  // the table or ends: a new number starts the statement's part of the log.
  void NoteStatement(uint64_t serial);
  // Success keeps the changes (and ends the log begun outside a transaction). Failure undoes
  // the changes of the last statement only, from the last to the first: the earlier
  // statements of a batch stay, as do a transaction's (its rollback undoes them).
  void EndStatement(bool success);

  // ---- memo ----
  virtual TDBFMemoFileClass GetMemoFileClass() const;
  virtual std::string GetMemoExtension() const { return ".DBT"; }
  // The memo file; opened on first use when the header does not name one.
  TDBFMemoFile& MemoFile();

  // ---- index ----
  TDBFIndexFile* GetIndexFile() const { return indexFile_.get(); }
  // 0 none, 1 MDX, 2 CDX.
  uint8_t GetIndexKind() const { return indexKind_; }
  virtual const TDBFIndexFileClass& GetIndexFileClass() const { return DBFIndexFileClass(); }
  virtual std::string GetIndexExtension() const { return std::string(); }
  // Open for reading by a connection that takes no share lock (cmUnsafe): another program may
  // write the tags while a search walks them.
  bool ReadsWithoutLock() const { return IsOpenForReading() && options_.ConnectMode == cmUnsafe; }
  // A look at the index file before a walk of its tags without a lock. Usable when a walk that
  // finds the file as it is now (TagsUnchangedSince) saw the tags of one moment: nothing wrote
  // the file for a clock grain, so that any later write moves its times on, and the header on
  // disk shows no change of tags under way (no unfinished mark). The tags and the pages
  // kept of them are read again when the file changed since they were read.
  struct TTagsLook {
    platform::FileStream::State State;
    bool Usable = false;
  };
  // (`look` is filled before the tags are read again: a failure to read them can be told apart
  // from a change of the file with TagsUnchangedSince.)
  void LookAtTags(TTagsLook& look);
  bool TagsUnchangedSince(const TTagsLook& look) const;
  // Opens the production index the header names; the base dialect has none.
  virtual void OpenIndexFile() {}
  // The key of `tag` for the current record in which `field` receives `value`; an empty key
  // means that the record has no entry in the tag. The base dialect builds none.
  virtual void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag);
  // Whether every key of `tag` (whose first field is `field`) is what BuildIndexKey makes of the
  // stored bytes of that field alone, copied as they are (StoredBytesKey): a rebuild then keys the
  // records without the expression calculator. No in the base dialect.
  virtual bool KeysAreStoredBytes(int32_t tag, int32_t field) {
    (void)tag;
    (void)field;
    return false;
  }
  // The value of the named field for key expressions and FOR conditions alike, the one reading of
  // a record both have: `value` for the field being written, the record buffer's value for the
  // others, Null for a name that is no field. Character fields give their whole width, trailing
  // blanks included. A blank field that the file does not let hold NULL reads as an xBase
  // program reads it: a logical one false, a number 0, a date or date-time the empty date
  // (kEmptyDateDay), below every date; a Visual FoxPro field that may hold NULL keeps it. Answers
  // the field's type letter (0 for no field), as TDBFFieldValueCallback does.
  char ExpressionFieldValue(Variant& result, const TVirtualValue* value, int32_t valueField, std::string_view name);
  // Evaluates a tag's key expression for the current record in which `field` receives `value`.
  const Variant& EvaluateTagExpression(int32_t tag, const TVirtualValue& value, int32_t field);
  // Evaluates any key expression or FOR condition the same way.
  const Variant& EvaluateExpression(TDBFExpression* expression, const TVirtualValue& value, int32_t field);

protected:
  // Refuses a new field the dialect cannot hold: a name longer than its limit or of other
  // characters than ASCII letters, digits and underscores (or starting with a digit), a width
  // written as 0, an N or F field wider than 20 or with decimals not below its width, a C field
  // wider than 254 (but in Clipper and HiPer-Six), a V or Q field wider than 254, a field of a
  // fixed width (FixedFieldWidth) of another width.
  void CheckNewColumn(const TColumnInfo& column, char letter, int32_t size) const;
  // The one width a field of the letter has (D, T, @ and Y 8, I and + 4, L 1, Visual FoxPro's
  // B 8); 0 for the others.
  int32_t FixedFieldWidth(char letter) const;
  // Refuses a table of more fields than the dialect's programs open, naming the first field
  // beyond them (`names` without "_NullFlags").
  void CheckFieldCount(const std::vector<std::string>& names) const;
  // The value in ten-thousandths, exact for integers and decimal text.
  int64_t CurrencyUnits(int32_t field, const Variant& value) const;
  // The value for a 32-bit integer field: a fraction rounded half away from zero as an N field
  // without decimals rounds it (2.5 is 3); RaiseValueNotHeld beyond 32 bits or for text that is
  // no decimal number.
  int32_t WholeNumber(int32_t field, const Variant& value) const;
  // The value for a double field (Visual FoxPro B, dBase O): RaiseValueNotHeld for text that is
  // no decimal number (an infinity's text aside) and for NaN, which no double field holds as such.
  double DoubleOfValue(int32_t field, const Variant& value) const;
  void SetFormat(TDBFFormat format) { format_ = format; }
  void SetLayout(int32_t fixedHeaderSize, int32_t descriptorSize);
  void SetHasDeletionByte(bool value) { hasDeletionByte_ = value; }
  void SetIndexFile(std::unique_ptr<TDBFIndexFile> file, uint8_t kind);
  // A new descriptor's name: converted by IdentifierCase, encoded, cut to 11 bytes.
  void StoreDescriptorName(std::span<uint8_t> nameBytes, std::string_view name) const;
  // Reads the fixed header, chooses the encoding and whether the table has memos (HasMemoFile); at
  // open also the descriptors.
  void ReadHeader(bool withDescriptors);
  // Whether the table has a memo file, the one reading every statement takes: the header's memo flag,
  // or fields that keep their values in a memo file with that file beside the table.
  bool HasMemoFile() const;
  // The position just behind the descriptor list.
  int64_t GetDescriptorsEnd() const { return descriptorsEnd_; }
  platform::FileStream* GetStream() const { return stream_.get(); }
  // A memo field's value: the block its text names read into a blob, raw bytes when binary.
  void ReadMemoField(int32_t field, TDBFFieldValue& value, bool binary);
  // A value read into the field's own area of the reused text buffer; `replaced`, when given,
  // tells whether bytes that are no text of the table's code page became U+FFFD.
  std::string_view DecodeFieldText(int32_t field, std::span<const uint8_t> bytes, bool* replaced = nullptr);
  // A text field's value: its bytes decoded, without trailing blanks and control characters.
  void ReadTextValue(int32_t field, std::span<const uint8_t> bytes, TDBFFieldValue& value);

private:
  // The open streams of the table, memo and index files.
  std::vector<platform::FileStream*> OpenStreams() const;
  // Ends a suspension: the locks again and the files kept when nothing changed, else closed
  // (dbf_table_suspension.cpp).
  void Resume(bool readOnly, bool flag);
  // Resume's switch between reading and writing that keeps the suspended files: their access
  // changes while their locks are let go. False where the files must be opened anew for it.
  bool SwitchKeptFiles(bool readOnly);
  // Nothing owed to the files nor left for an open anew to take up (a debt, a mark, a tear).
  bool OwesKeptFilesNothing() const;
  // What a look at each suspended file tells (the worst of them). `namesUnchanged`: no name of the
  // folder changed since the suspension (its times say so), so the names still lead to the open
  // files and these are looked at through their handles.
  TSuspendedFileLook LookAtSuspendedFiles(bool namesUnchanged);
  // Files found unsettled (written within a grain of the suspension, the same files and sizes):
  // whether what was kept of them still holds, their headers read again and compared, the memo
  // header taken anew and the tags read again. False where the files must be opened anew.
  bool RevalidateKeptFiles();
  struct TRewritePlan;
  // CREATE INDEX: the index file with the new tags (every tag of a copy of the existing one, or
  // only the new ones) built beside the table from one pass over its records, flushed, and renamed
  // over the existing one, or to its name followed by the header `image` (its index flag set)
  // written in place. The table file is never copied.
  void AddTagsBeside(const TIndexFieldArray& tags, const std::vector<uint8_t>& image);
  // Writes the plan's new files beside the old ones, fills them through a second table object
  // and switches them in (see dbf_table_rewrite.cpp).
  void RunRewrite(TRewritePlan& plan);
  // The plan's new table file and the memo and index files beside it, under the temporary
  // names, filled through a second table object and closed.
  void WriteRewriteFiles(TRewritePlan& plan, const std::string& tableTemp, const std::string& memoTemp,
                         const std::string& indexTemp, const std::string& oldMemo, const std::string& oldIndex,
                         const std::string& memoName);
  // After a switch that took effect: the switched files in place of the old ones, the new table
  // file through `held` (held since before it took the table's name), or the same one when
  // null. A failure leaves the files closed; the statement took effect all the same.
  void TakeSwitchedFiles(std::unique_ptr<platform::FileStream> held);
  // After a switch that took effect and could not be completed: the old files are let go without a
  // write (the switch's marker keeps their states for the open that completes it).
  void LetGoOfSwitchedFiles();
  // Whether the descriptors in the file describe the fields read (name, letter, length,
  // decimals and flags of each field, the header and record lengths); when they do, the
  // descriptors take the file's other bytes (the autoincrement counters other programs moved on).
  bool SameLayoutInFile();
  // The bytes after the fixed header that hold the descriptors and their terminator, as the layout
  // read says (-1 where the header or record length moved since it was read); SameLayout compares
  // them, read from the file, with the layout read.
  int64_t LayoutAreaSize() const;
  bool SameLayout(std::span<const uint8_t> area);
  // The descriptors of the table after a column change, with "_NullFlags" kept in step, and
  // the rewrite that carries the records over.
  // action 1 ADD, 2 DROP, 3 ALTER COLUMN.
  void ChangeColumns(uint8_t action, const TTableMembers& members);
  // ALTER COLUMN of field `target`; `newOfOld` gives each old field's number among the new
  // `descriptors` (each `size` bytes): the tags of the field alone are made again for its new
  // type and width (in a new index file when every tag is of one field alone); a
  // tag they cannot be (a condition, descending, unique) refuses a change of the field's type
  // or width, and one whose expression uses the field otherwise a change of its type.
  void RemakeTagsOfChangedField(TRewritePlan& plan, int32_t target, const std::vector<int32_t>& newOfOld,
                                const std::vector<uint8_t>& descriptors, size_t size);
  // The file's fixed header and descriptor area as they stand (the in-memory fixed header).
  std::vector<uint8_t> ReadHeaderImage();
  // A fixed header followed by `descriptors`, the terminator and the dialect's padding, with
  // the header and record lengths set.
  std::vector<uint8_t> BuildHeaderImage(std::span<const uint8_t> fixedHeader, std::span<const uint8_t> descriptors,
                                        int32_t recordLength) const;
  // Empties every tag and inserts the keys of every live record, in place.
  void RebuildTags();
  // Whether the field keeps its value in the memo file.
  bool UsesMemoFile(int32_t field) const;
  // Appends "_NullFlags" for the null-flag bits of this object's descriptors (none: false).
  bool AppendNullFlagsDescriptor(std::vector<uint8_t>& descriptors, int32_t& recordLength);
  // Whether the dialect makes index files for new tags.
  bool CanCreateIndex() const;
  // Opens the table file and reads its header (and, at open, its descriptors).
  void OpenFiles(bool readOnly, bool withDescriptors);
  void ReadDescriptors();
  // The bytes of a record the fields fill, with its deletion flag.
  int64_t FieldsLength() const;
  // Whether the fields, their C fields read without a high byte of their widths, fall short of
  // the record length by just the high bytes their decimal counts would hold (Clipper's wide C
  // fields read as another dialect's).
  bool MissesWideWidths() const;
  void CheckField(int32_t field);
  // Whether a switch marker of the table's files exists.
  bool SwitchPending() const;
  void ChooseEncoding();
  // ---- debts to the file (dbf_table_debts.cpp) ----
  // The fixed header as written now: the in-memory one with the count of the records written (the
  // appends kept in memory left out) and the unfinished mark where `mark`.
  std::vector<uint8_t> FixedHeaderImage(bool mark) const;
  // Every write of the fixed header: noted in debts_ (owed where it fails), the error passed on.
  void WriteFixedHeader(bool mark);
  // WriteFixedHeader, once more where it fails: the disk may take it a moment later.
  void WriteFixedHeaderTwice(bool mark);
  // Whether the header written now keeps the unfinished mark: a change is under way, left for
  // recovery, or something is owed that the next open must do (a rebuild of the tags, a cut).
  bool MarkWanted() const;
  // Before the files are let go (closed or suspended): what is still owed is kept with the table
  // file's state, for the checks at the next open (TDBFDiskDebts::LetGo).
  void LetGoOfFiles();
  // The fixed header read at an open: taken, or where a header is owed, the owed one over a header
  // as this object left it (headerToPay_), or this object's own within an open.
  void TakeHeaderRead(std::span<const uint8_t> onDisk, int64_t fileSize);
  // At an open: the count and the mark as the file holds them. A count beyond the whole records is
  // cut (a torn last record, without the end marker, is left out and the table refuses changes);
  // the unfinished mark (or an earlier build's count) leaves the tags to be rebuilt at an open for
  // writing (readers search without them) and what lies past the count to be cut.
  void CutRecordCount();
  // The whole records the file holds, past the count too.
  int64_t RecordsPresent() const;
  // The records a pass over them reads (or moves) at once: about a megabyte, at least one.
  int64_t RecordsPerChunk() const;
  // An earlier build's count mark another program appended after: its records move down behind the
  // ones before the mark (see dbf_table_debts.cpp), by an open that holds the table to itself for
  // writing. Raises naming the table where it cannot (a write failed: the next open takes it up again).
  void MendEarlierMark();
  // The same found by any other open: the table is mended through an open for writing that holds it to
  // itself, then opened as asked (raises naming the table where it cannot be opened so).
  void MendThroughWriteOpen(bool readOnly, bool withDescriptors);
  // A file longer than kEarlierCountMark records whose header does not carry the unfinished mark: a
  // mend stopped before its header was written whole left its note right before the other program's
  // records.
  bool MendUnderWay();
  // The table's own records before an earlier build's gap that ends at `limit` (see MendEarlierMark).
  int64_t RecordsBeforeGap(int64_t limit);
  // "The table <file> holds records another program appended after the record count ..." for the
  // errors of the mend.
  std::string EarlierMarkText() const;
  // The tags owed a rebuild: every tag rebuilt from the records, then the mark dropped. A failure
  // leaves both for the next try.
  void RebuildOwedTags();
  // A change failed part-way and could not be taken back whole: the files close with the unfinished
  // mark on disk, so that the next open for writing rebuilds the tags (a reader meanwhile searches
  // without them). The table file stays open with its locks (recoveryHold_): the statement (an
  // exclusive connection) keeps the table to itself through its recovery and undo.
  void LeaveForRecovery();
  // Close, the table file kept open with its locks in recoveryHold_ where `keepLocks` (where one is held
  // there already, that one stays).
  void CloseFiles(bool keepLocks);
  // Reopen's part after the table file: the memo and index files, then what an open for writing pays
  // (records past the count, torn records, tags owed a rebuild).
  void OpenBesideTable(bool readOnly, bool opened);
  // After a failed append: the file ends after the counted records. Where it cannot be cut, the
  // records past them are flagged deleted (part of one gets the end marker) and the cut is owed.
  void CutAfterCount();
  // The end marker at `end`, where it can be written (the records end with the file otherwise).
  void WriteEndMarker(int64_t end) noexcept;
  // Whether only this module's leftovers lie past the counted records: whole records all flagged
  // deleted, the end marker over the first, part of a record.
  bool LeftoversPastCount();
  // The cut owed (where the file still counts and ends as it was left), and at an open (`atOpen`)
  // what lies past the count after an unfinished change or where LeftoversPastCount.
  void PayTail(bool atOpen);
  // The writes the index file has begun (see FileStream::GetWriteCount); kNoIndexChange: none
  // under way.
  uint64_t IndexWrites() const {
    return indexFile_ && indexFile_->GetStream() ? indexFile_->GetStream()->GetWriteCount() : 0;
  }
  static constexpr uint64_t kNoIndexChange = UINT64_MAX;
  // Raises the layout error of a table opened despite a damaged layout.
  void CheckNotBroken() const;
  // Before a change of records: CheckNotBroken, the refusal of a table whose last record is torn
  // (see tornFrom_) and of a table whose production index is missing (unless IgnoreIndexErrors is
  // set), naming the index file.
  void CheckWritable() const;
  // Raises "The record count <n> of <file> does not fit its size <size>: the table is damaged".
  [[noreturn]] void RaiseCountBeyondSize(uint32_t count, int64_t size) const;
  // Before an append or a rewrite that goes by the header's record count: raises, naming the
  // table, when the count does not fit the file. Records past the counted ones are no rows.
  void CheckRecordArea();
  // The header flags a production index that is not open (missing, or of a format this
  // dialect does not keep): a write would leave its tags stale.
  bool ProductionIndexMissing() const;
  int64_t RecordPosition(int32_t recNo) const;
  void ReadDateValue(int32_t field, TDBFFieldValue& value);
  void ReadNumberValue(int32_t field, TDBFFieldValue& value);
  void ReadLogicalValue(int32_t field, TDBFFieldValue& value);
  void WriteDateValue(int32_t field, const TVirtualValue& value);
  void WriteNumberValue(int32_t field, const TVirtualValue& value);
  // The value in fixed notation with exactly `decimals` places, rounded half away from zero;
  // EDBFValueOutOfRange when the text is wider than `width`, RaiseValueNotHeld for text that is
  // no decimal number (IsDecimalNumberText).
  std::string FixedNumberText(int32_t field, const Variant& value, size_t width, int32_t decimals) const;
  void WriteLogicalValue(int32_t field, const TVirtualValue& value);
  void StoreFieldText(int32_t field, std::string_view text);
  // The memo path of WriteVariantValue.
  int32_t WriteMemoValue(int32_t field, bool binary, const TVirtualValue& value);
  void OpenMemoFile();
  // Where the table is read as another dialect than its version byte names: " (it is read as ... for
  // its field ... of type ..., which a table of type ... has not; the dialects with fields of type ...:
  // ...)"; else empty.
  std::string ReadAsFor() const;
  // Gives back the memo blocks written since `mark` (see TDBFMemoFile::CutBack); a failure leaves
  // them, unreferenced. Where a record may still name them (a torn record, a header on disk that may
  // count dropped appends, records past the count not cut) they stay.
  void CutMemoBack(const TDBFMemoFile::TMark& mark);
  // The header on disk may count records this object no longer counts: the appends of a failed
  // statement whose count's write failed and has not been written since.
  bool HeaderMayCountMore() const;
  // "records <first> to <last>" for the records HeaderMayCountMore speaks of (numbered from 1).
  static std::string RecordsText(uint32_t first, uint32_t last);
  // "record <n> stays as a failed write stored it; ... (another program wrote the table since, ...)" for
  // the records TDBFDiskDebts::LeftAsStored holds.
  std::string LeftAsStoredText() const;
  // Keys of every tag for the record as the buffer holds it; `values` (one per field, as
  // StoredKeyValues gives them) holds each tag's first field's value.
  struct TagKey {
    int32_t Tag;
    TIndexKey Key;
  };
  std::vector<TagKey> BuildTagKeys(const TVirtualValues& values);
  // One tag's key of BuildTagKeys.
  TagKey BuildTagKey(int32_t tag, const TVirtualValues& values);
  // The first field, in field order, that a tag's expression uses; -1 when none (a constant,
  // RECNO(): the key comes from the record alone). Raises for a tag whose key expression is not
  // understood (TDBFIndexFile::CheckKeyExpression).
  int32_t TagFirstField(int32_t tag) const;
  // Whether a tag's key expression or FOR condition uses the field anywhere (inside calls too),
  // names matched as FindField matches them: other programs store expressions as typed.
  bool TagUsesField(int32_t tag, int32_t field) const;
  // The stored values of the fields the tags start with, for building the record's keys.
  TVirtualValues StoredKeyValues();
  // A field's stored value for a key: NULL, its value, a memo as its content.
  Variant StoredKeyVariant(int32_t field);
  // The key of a tag whose keys are the field's stored bytes (KeysAreStoredBytes): blanks for a
  // NULL, else the bytes after `start` bytes (0x80, the mark of a value in a tag over a nullable
  // field). False for a text the code page does not give, which takes the general road (refused,
  // or keyed as it reads where data errors are ignored).
  bool StoredBytesKey(TIndexKey& key, int32_t field, size_t start);
  // A value given for a field, for a key: text of a C field as the field would store it.
  Variant KeyText(int32_t field, const Variant& value) const;
  void ReadCurrentForChange();
  // Logs the change of the current record: `image` as the record was, the record buffer as the
  // change wrote it.
  void AddUndoEntry(TDBFUndoAction action, std::span<const uint8_t> image);
  // The digest of the memo values the change of the current record (`action`, from `image`) wrote, as
  // the record buffer names them, read back from the memo file (0: none); a value that cannot be read
  // raises. An undo entry keeps it with the record's bytes: another program may rewrite a value in
  // its own block and leave the record's bytes as they are.
  uint64_t MemoValuesDigest(uint8_t action, std::span<const uint8_t> image);
  // The memo digest of an entry whose change wrote a value that could not be read back.
  static constexpr uint64_t kUnreadMemos = UINT64_MAX;
  // Whether the record buffer holds the record as the entry's change left it (its bytes and the memo
  // values the change wrote).
  bool HoldsChangeOf(const TDBFTransactionBuffer& entry);
  // Before a replay from `from` on: records whose memo value an entry wrote another program rewrote in
  // its own block since, where later entries of the record hide that (their own check reads other
  // values), are added to `others`, so that no entry of them is undone.
  void FindMemosRewrittenElsewhere(int32_t from, std::vector<int32_t>& others);
  // Undoes the log's entries from `mark` on (those of a failed statement). Where some cannot be
  // undone, they stay in a transaction's log for its rollback (dropped otherwise), and the error
  // says that the table holds part of the statement and names their records. Undone whole, it
  // gives back the memo blocks the statement wrote (statementMemoMark_).
  void UndoTo(int32_t mark);
  // Undoes the log's entries from `from` on, the last first: every record first, written in place
  // (no write needs new space), then the tags. An entry whose record cannot be written (after a
  // second try) stays in the log, with the earlier entries of its record; the replay goes on with
  // the others and `error` receives the first failure. Where the tags cannot follow (a full disk
  // refuses a new index page), or a record was written torn, the table is left for recovery: its
  // tags are rebuilt from the records at the next open for writing. `removeAppends`: appended
  // records at the end of the table go (the count goes back) instead of being marked deleted.
  // Raises, undoing nothing, where the files cannot be opened for writing or marked. Answers the
  // error of an entry that cannot be undone at all (an unknown action): it left the log, the replay
  // stopped there and the entries before it stay.
  //
  // An entry is undone only where its record still holds what the change left there (see
  // TDBFTransactionBuffer::After): one that holds something else (another program changed the
  // record, or moved other records there by a PACK or ZAP in place) keeps it, and so do the
  // earlier entries of that record; they leave the log as lost (undoLost_). Records torn by a
  // failed write (TDBFDiskDebts::Torn) are written whole first. The unfinished mark goes on disk
  // before the first write that changes a record's keys (or the table's end): a header that cannot be
  // written is one more failed write, and the entries that need it stay.
  std::exception_ptr ReplayUndoLog(int32_t from, bool removeAppends, std::exception_ptr& error, int32_t& lost);
  // Reopen for writing that leaves the rebuild of tags an unfinished mark asks for to the replay.
  void ReopenForUndo();
  // "<n> of its changes could not be undone (records ...)" for the log's entries from `from` on.
  std::string UndoLeftText(int32_t from) const;
  // WriteRecord(whole), once more where it fails: the disk may take it a moment later.
  void WriteRecordTwice(std::span<const uint8_t> whole);
  // Notes that the current record is torn between `wanted` and `part` (WriteRecord), with the bytes
  // it holds now as read back.
  void NoteTorn(std::span<const uint8_t> wanted, std::span<const uint8_t> part);
  // Writes a torn record whole with its wanted image (once more where the first write fails) and
  // answers true; false where the record no longer holds what the failed writes left (another
  // program wrote it whole since, or the table is shorter), which drops it. `markAhead` runs before
  // the write.
  bool RepairTorn(const TDBFDiskDebts::TornRecord& torn, const std::function<void()>& markAhead);
  // At an open for writing: every torn record written whole, then the tags rebuilt from the
  // records; raises where a record cannot be written.
  void RepairTornRecords();
  // Replaces a record's keys in every tag: the old key goes (by record number when the tag holds
  // no entry under it), the new one comes in. Empty keys: no entry.
  void ReplaceTagKeys(const std::vector<TagKey>& oldKeys, const std::vector<TagKey>& newKeys);
  void ReplaceTagKey(const TagKey& oldKey, const TagKey& newKey);
  // Whether an update leaves the record's entry in the tag as it is.
  bool KeepsTagEntry(const TagKey& oldKey, const TagKey& newKey) const;
  // The first half of ReplaceTagKey: the record's old entry leaves the tag.
  void RemoveTagKey(const TagKey& oldKey, const TagKey& newKey);
  // Marks the current record (read already) deleted or live and writes it. Its keys stay, but in
  // the tags whose FOR condition or key asks DELETED(), where the record's entry comes, goes or
  // moves with it.
  void WriteDeletion(bool deleted);
  // The tags whose FOR condition or key expression calls DELETED(); a condition or key expression
  // that cannot be read raises (naming its tag), since the tag could not be kept right.
  std::vector<int32_t> TagsKeyedByDeletion();
  // Ends a replay: the log is emptied, the flag cleared, and outside cmExclusive the files close.
  void EndRollback();
  // Whether the table file this object holds (open, suspended or held through a recovery), or held
  // last within the open transaction, has no name left: removed, not renamed aside.
  bool HeldTableFileRemoved() const;
  void RefreshFieldNames();

protected:
  // After the field descriptors were read (at open, or again when another program changed
  // them): a dialect sets up what it keeps per field; an error raised here fails the open.
  virtual void FieldsRead() {}

private:
  TDBFFormat format_ = dfdBaseIII;
  TDBFFormat tableFormat_ = dfdBaseIII;
  std::string folder_;
  std::string fileName_;
  std::string alias_;  // of the table a rewrite writes this object for; empty: of fileName_
  TDBFTableOptions options_;
  // The memo and index files found beside the table, re-checked at each look-up.
  mutable platform::FoundFileNames companions_;

  std::unique_ptr<platform::FileStream> stream_;
  // The table file a close for recovery kept open with its locks: the next open in its mode takes it up
  // as a new open would (the state it was let go in, its header read again; stream_ is null until
  // then); an open in another mode (a read within the statement) opens the file beside it denying
  // nothing, and leaves it held. A suspension outside cmExclusive and Close let go of it.
  std::unique_ptr<platform::FileStream> recoveryHold_;
  std::unique_ptr<TDBFMemoFile> memo_;
  // The memo file before the first value written by the statement, by the appends kept in memory
  // and by the append under way: a change undone whole gives back what was written after (unset:
  // nothing written since). Forgotten when the files close (another program may write then).
  TDBFMemoFile::TMark statementMemoMark_, pendingMemoMark_, rowMemoMark_;
  // The blob of the last memo value read; used again once no one else holds it.
  Ref<TBlob> memoBlob_;
  std::unique_ptr<TDBFIndexFile> indexFile_;
  uint8_t indexKind_ = 0;
  TDBFExpressionCalculator calculator_;
  TDBFFieldValueCallback fieldValueCallback_;

  int32_t fixedHeaderSize_ = 32;
  int32_t descriptorSize_ = 32;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> descriptors_;
  int32_t headerLength_ = 0;
  int32_t recordLength_ = 0;
  int64_t descriptorsEnd_ = 0;
  std::vector<TDBFFieldInfo> fields_;
  std::vector<std::string> upperFieldNames_;
  int32_t nullFlagsField_ = -1;
  bool hasMemo_ = false;
  bool hasDeletionByte_ = true;
  bool IsRowFlag(uint8_t flag) const { return !hasDeletionByte_ || (flag != kRecordDeleted && flag != 0); }
  bool broken_ = false;
  std::string brokenMessage_;
  bool endsBeforeTerminator_ = false;  // the header length stops right at the terminator
  uint64_t layoutVersion_ = 0;
  uint64_t opens_ = 0;
  uint64_t changes_ = 0;  // GetChangeCount
  int32_t layoutHeaderLength_ = 0;  // the header and record lengths the descriptors were read with
  int32_t layoutRecordLength_ = 0;
  bool layoutChanged_ = false;      // a reopen read new descriptors: Reopen raises
  // The table file last opened (device, inode): another one means the table was rewritten.
  uint64_t openedDevice_ = 0;
  uint64_t openedInode_ = 0;
  // While a transaction is open and the table file is not: a watch on the file last held, so that a
  // rollback can tell it dropped from renamed aside (HeldTableFileRemoved).
  std::unique_ptr<platform::FileRemovalWatch> removalWatch_;
  // The folder's modification time at which the folder was last found without temporaries.
  int64_t cleanFolderNs_ = -1;
  // The folder's status-change time at the last resume, and when it was looked at: an unchanged
  // time long enough before that look means no name in the folder changed meanwhile.
  int64_t folderSeenNs_ = -1;
  int64_t folderSeenAtNs_ = 0;
  // How finely the folder's file system keeps times, as its type tells (0: not looked up yet).
  int64_t folderFileSystemGrainNs_ = 0;
  // A resume found no switch marker of the table after its look at the folder at folderSeenNs_.
  bool noMarkerSeen_ = false;
  bool recordAreaChecked_ = false;  // CheckRecordArea found the header's count sound

  int32_t recNo_ = -1;
  // Forgets the appends kept in memory as if they had never been made: the table ends before
  // them, their keys are taken out of the tags and their entries out of the undo log.
  void DropPendingAppends();
  // Appends kept in memory: the records from pendingFirst_ on (-1: none, the index file writes
  // at once).
  std::vector<uint8_t> pendingRecords_;
  int32_t pendingFirst_ = -1;
  // Fields whose descriptors changed since they were written (DescriptorChanged).
  std::vector<int32_t> changedDescriptors_;
  void WriteChangedDescriptors();
  // CountLiveRecords: the records that are no rows among the first flagsCounted_ ones.
  int32_t flagsCounted_ = 0;
  int32_t noRowsCounted_ = 0;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> ahead_;  // records read ahead: aheadCount_ of them from aheadFirst_ on
  int32_t aheadFirst_ = 0;
  int32_t aheadCount_ = 0;
  // In cmExclusive nobody else changes the files: the records read one at a time (lookups) are
  // kept across statements, record n in slot n modulo the slot count. What is kept holds while the
  // table file, its write count and this object's open, change and rewrite counts and layout stay
  // as they were when it was kept; any of them moving drops it all (a new generation).
  struct TKeptStamp {
    const void* Stream = nullptr;
    uint64_t Writes = 0, Opens = 0, Changes = 0, Layout = 0;
    uint32_t Rewrites = 0;
    int32_t RecordLength = 0, HeaderLength = 0;
    bool operator==(const TKeptStamp&) const = default;
  };
  struct TKeptSlot {
    int32_t RecNo = -1;
    uint32_t Generation = 0;
  };
  std::vector<uint8_t> kept_;        // the slots' records
  std::vector<TKeptSlot> keptSlots_;  // 2^keptBits_ of them
  int32_t keptBits_ = 0;
  // The slot of record recNo: its number scattered by a multiplicative hash, so that records a
  // fixed stride apart do not take the same few slots.
  size_t KeptSlotOf(int32_t recNo) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(recNo)} * 0x9E3779B97F4A7C15ull) >> (64 - keptBits_));
  }
  uint32_t keptGeneration_ = 1;
  TKeptStamp keptStamp_;
  TKeptStamp CurrentKeptStamp() const;
  // Copies record recNo_ into record_ when it is kept; false when it is not (or outside cmExclusive).
  bool TakeKeptRecord();
  // Keeps record_ as record recNo_ (cmExclusive only).
  void KeepRecord();
  std::vector<char> text_;  // decoded text, 3 bytes per record byte: each field has its own area

  const Encoding* encoding_ = nullptr;
  uint32_t codePage_ = 0;  // of encoding_; 0 without one (UTF-8)
  DateTimeTextSettings dateSettings_;
  bool lastReadOnly_ = true;
  bool lastFlag_ = false;
  // Suspended files: the state of each (table, memo, index) when the locks were let go, and when.
  bool suspended_ = false;
  std::vector<platform::FileStream::State> suspendedStates_;
  // Per file: written by this object after its last look, so that its times were not looked up.
  std::vector<bool> suspendedWritten_;
  // Each file's state as the last resume looked at it.
  std::vector<platform::FileStream::State> resumedStates_;
  int64_t suspendedAtNs_ = 0;
  // When the files were last opened, before anything of them was read.
  int64_t openedAtNs_ = 0;
  // What the table still owes its file (dbf_disk_debts.h).
  TDBFDiskDebts debts_;
  // The change under way put the unfinished mark on disk (MarkUnfinished) and has not ended.
  bool unfinished_ = false;
  // The open for writing found the mark (a change of another open that did not finish): what lies
  // past the count is cut.
  bool markFound_ = false;
  // The open took a header owed over one as this object left it: written where it may be.
  bool headerToPay_ = false;
  // An open that does not hold the table to itself for writing found an earlier build's count mark
  // another program appended after: MendThroughWriteOpen mends it first.
  bool earlierMarkExtended_ = false;
  // The header counts a last record of which the file holds only a part, with no end marker in
  // its place (another program killed while it appended, a copy cut off): the records before it
  // are read, and every change is refused, so that nothing is written over it. -1: none.
  int32_t tornFrom_ = -1;
  // A change could not be taken back whole (see LeaveForRecovery): the mark stays on disk.
  bool recoveryNeeded_ = false;
  // An undo opens the files: the rebuild an unfinished mark asks for comes after its records.
  bool replaying_ = false;
  // Opened for reading with the unfinished mark on disk: the index file is not opened.
  bool tagsSuspect_ = false;
  // cmExclusive: the table file could not be opened for writing (a read-only file system, no
  // right to write it), so the files are open for reading; every write raises this error.
  std::unique_ptr<platform::EFOpenError> writeRefusal_;
  // The index file's state when its tags were last read in a moment nothing wrote it (LookAtTags);
  // unknown once the index file was opened anew.
  platform::FileStream::State tagsReadState_;
  bool tagsReadKnown_ = false;
  // The index file's state as the resume of the statement found it, before anything of it was read:
  // the first look at the tags (LookAtTags) takes it instead of looking again.
  platform::FileStream::State resumedIndexState_;
  bool resumedIndexKnown_ = false;

  TTDBFTransactionData undoLog_;
  bool inTransaction_ = false;
  bool statementOnly_ = false;   // the log holds one statement's changes, outside a transaction
  int32_t statementMark_ = -1;   // log entries before the last statement; -1: none runs
  uint64_t statementSerial_ = 0;  // the serial number of that statement
  // Logged changes were dropped: another program rewrote the table (records moved, fields
  // changed) under them, so they can no longer be undone; the rollback says so.
  bool undoLost_ = false;
  uint32_t rewrites_ = 0;   // GetRewriteCount
  bool appending_ = false;  // the record being written is new
  bool rawMemo_ = false;    // memo values are read as bytes (PACK MEMO copies them so)
};

// The records of a statement's appends a table keeps in memory before it writes them.
constexpr size_t kPendingAppendBytes = 1024 * 1024;

// The name of a format value as the DBFFormat parameter takes it ("dBaseIII", "VisualFoxPro").
std::string DBFFormatName(TDBFFormat format);

// Completes the switch pending under the marker of the table file `fileName` (a name in
// `folder`, as found there), as an open of the table does (waiting for one that another process
// is making). Answers whether there was a marker.
bool FinishTableSwitch(const std::string& folder, const std::string& fileName);
// The files of `folder` named `fileName` without regard to letter case (as
// platform::FindFileNames), once a switch pending under the name is completed: a CREATE TABLE
// or DROP TABLE that could not complete its switch (its process died, or a step failed twice)
// renames the new table in or removes the old one here, by the next statement that names the
// table, since no open of the table comes first. Without such a file the markers of the name
// in any letter case are completed, and a symbolic link of the name raises naming it.
std::vector<std::string> FindTableFileNames(const std::string& folder, const std::string& fileName);

}  // namespace zbx
