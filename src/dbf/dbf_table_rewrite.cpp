// The code of dbf_table_rewrite.h: the plan of one rewrite of a table's files (private to the table object's DDL
// sources).
#include "dbf/dbf_table_rewrite.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_types.h"
#include "dbf/dbf_variant.h"
#include "foundation/number_text.h"
#include "dbf/dbf_visual_foxpro.h"
#include "foundation/bcd_variant.h"
#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "foundation/date_time_encoding.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"
#include "platform/file_switch.h"
#include "platform/file_system.h"
#include "platform/time_zone.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/virtual_type_map.h"

namespace zbx {
namespace {

constexpr size_t kWriteChunk = 1 << 20;
const char kModule[] = "DBFTableRewrite";

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of a new file beside the table `tableFile` with `extension`, which takes the
// letter case of the table file's own extension.
std::string NewSiblingName(const std::string& tableFile, const std::string& extension) {
  std::string name = BaseName(tableFile);
  size_t dot = name.find_last_of('.');
  std::string tableExtension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (dot != std::string::npos) name.resize(dot);
  bool lower = !tableExtension.empty() && platform::LowerCaseUtf8(tableExtension) == tableExtension &&
               platform::UpperCaseUtf8(tableExtension) != tableExtension;
  return name + (lower ? platform::LowerCaseUtf8(extension) : extension);
}

// The version byte of a new table of the dialect.
uint8_t CreatedVersionByte(TDBFFormat format) {
  switch (format) {
    case dfdBaseIII: return 0x03;
    case dfdBaseVII: return 0x04;
    case dfFoxPro2:
    case dfCodebase: return kFoxPro2Version;  // kFoxPro2MemoVersion once a memo field is added
    case dfVisualFoxPro: return 0x30;
    case dfHiPerSix: return 0x65;
    default: return 0x03;  // dBase IV, V, Clipper; 0x8B (0x83 in Clipper) once a memo field is added
  }
}

// Deletes the files it holds when it goes, unless they were moved away or are kept.
class TTemporaryFiles {
public:
  void Add(std::string path) { files_.push_back(std::move(path)); }
  // Keeps the file of that name.
  void Keep(const std::string& name) {
    std::erase_if(files_, [&](const std::string& f) { return BaseName(f) == name; });
  }
  ~TTemporaryFiles() {
    for (const std::string& f : files_) platform::DeleteFile(f);
  }

private:
  std::vector<std::string> files_;
};

// Replaces every occurrence of `from` in `text` by `to`.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Replaces every name of a temporary in the message of `e` (a path, then a bare name) by the
// name of the file it was written to become: a user knows the table's files, not the names a
// rewrite writes them under. `names` pairs each temporary with that file's name in `folder`; a
// name without an extension (no index file in the dialect) is passed over.
void NameTheTable(Exception& e, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& names) {
  std::string message = e.Message();
  for (const bool paths : {true, false}) {
    for (const auto& [temporary, file] : names) {
      const std::string name = BaseName(file);
      if (name.find('.') == std::string::npos) continue;
      if (paths)
        ReplaceAll(message, temporary, platform::JoinPath(folder, name));
      else
        ReplaceAll(message, BaseName(temporary), name);
    }
  }
  e.SetMessage(std::move(message));
}

// The text of an error of the rewrite's new table without the line naming that table's file.
std::string ReasonOf(const std::exception& e, const TDBFDBase& fresh) {
  std::string text = e.what();
  const std::string line = "\r\n" + fresh.GetFileName();
  if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0)
    text.resize(text.size() - line.size());
  return text;
}

// A hard link to `from` at `to`, or a copy where the file system has no links.
void LinkOrCopy(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) platform::CopyFileContents(from, to);
}

// The text of a value for a character or memo column; NULL stays NULL.
Variant AsColumnText(const Variant& value) {
  if (VarIsNull(value) || VarIsText(value) || value.Type() == varSharedObject) return value;
  return Variant::FromAnsiString(VarToAnsiText(value));
}

// A number from text for a numeric column: blank text is NULL, other text must be a decimal
// number.
Variant AsColumnNumber(const Variant& value) {
  if (!VarIsText(value)) return value;
  std::string text = VarToAnsiText(value);
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return Variant::Null();
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (!IsDecimalNumberText(text)) throw EConvertError("'" + text + "' is not a valid number");
  Variant textValue = Variant::FromAnsiString(text);
  if (text.find_first_of(".eE") == std::string::npos) {
    try {
      return VarAsType(textValue, varInt64);
    } catch (const EVariantOverflowError&) {
    }
  }
  return VarAsType(textValue, varDouble);
}

// A value in the form a field of `letter` in `dialect` takes: text for character and memo fields,
// a number read from text for numeric ones. B is a double in Visual FoxPro, a binary memo in
// every other dialect.
Variant AsColumnValue(char letter, TDBFFormat dialect, const Variant& value) {
  if (letter == 'B') letter = dialect == dfVisualFoxPro ? 'O' : 'W';
  if (letter == 'C' || letter == 'V' || letter == 'M' || letter == 'W') return AsColumnText(value);
  if (letter != 0 && std::string_view("NFIOY+").find(letter) != std::string_view::npos) return AsColumnNumber(value);
  return value;
}

// A stored value as SQL reads it, which ALTER COLUMN writes into the new field as INSERT ... SELECT
// would: a logical is 1 or 0, a date its ISO text, a date-time its ISO text with the milliseconds,
// a memo its text, a binary memo its bytes; a currency keeps its exact value.
Variant SqlValueOf(const TDBFFieldValue& stored, bool textMemo) {
  switch (stored.Kind) {
    case TDBFValueKind::Boolean: return Variant::FromInt64(stored.Integer != 0 ? 1 : 0);
    case TDBFValueKind::Date:
    case TDBFValueKind::DateTime: {
      char text[kIsoDateTimeTextSize];
      const size_t length = WriteIsoDateTimeText(stored.Kind == TDBFValueKind::Date ? dtDate : dtDateTime,
                                                 stored.Float, 3, text);
      if (length > 0) return Variant::FromAnsiString(std::string(text, length));
      return stored.ToVariant();
    }
    case TDBFValueKind::Blob:
      if (textMemo) return Variant::TakeAnsiString(stored.Blob ? stored.Blob->GetAsString() : std::string());
      return stored.ToVariant();
    default: return stored.ToVariant();
  }
}

// The value of a DEFAULT literal as SQL reads it, which the field then takes as INSERT takes it: a
// quoted text, TRUE or FALSE (1 or 0), NULL, or a number: an integer within 64 bits, the exact
// digits of a whole number beyond them, else a double.
Variant DefaultLiteral(const std::string& literal) {
  const std::string upper = platform::UpperCaseUtf8(literal);
  if (upper == "NULL") return Variant::Null();
  if (upper == "TRUE" || upper == "FALSE") return Variant::FromInt64(upper == "TRUE" ? 1 : 0);
  if (literal.size() >= 2 && (literal[0] == '\'' || literal[0] == '"') && literal.back() == literal[0]) {
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
      text += literal[i];
      if (literal[i] == literal[0] && literal[i + 1] == literal[0]) ++i;  // a doubled quote
    }
    return Variant::FromAnsiString(text);
  }
  const std::string number = !literal.empty() && literal[0] == '+' ? literal.substr(1) : literal;
  if (number.find_first_of(".eE") == std::string::npos) {
    int64_t integer;
    if (TryParseIntegerText(number, integer)) return Variant::FromInt64(integer);
    Bcd digits{};
    if (TryParseDecimalText(number, digits, u'.', u'\0')) return VarFMTBcdCreate(digits);
  }
  double value;
  if (TryParseFloatText(number, value, u'.', u'\0')) return Variant::FromDouble(value);
  return Variant::FromAnsiString(literal);
}

}  // namespace

// ---- helpers ----

bool TDBFDBase::UsesMemoFile(int32_t field) const {
  const char letter = FieldInfo(field).Letter;
  return IsMemoLetter(letter) || (letter == 'B' && format_ != dfVisualFoxPro);
}

bool TDBFDBase::CanCreateIndex() const {
  switch (format_) {
    case dfdBaseIV:
    case dfdBaseV:
    case dfdBaseVII:
    case dfFoxPro2:
    case dfVisualFoxPro:
    case dfCodebase: return true;
    default: return false;
  }
}

std::vector<uint8_t> TDBFDBase::ReadHeaderImage() {
  if (!stream_) Reopen(false, false);
  std::vector<uint8_t> image(static_cast<size_t>(headerLength_));
  stream_->Seek(0, platform::SeekOrigin::Begin);
  int64_t got = stream_->Read(image.data(), headerLength_);
  if (got != headerLength_) throw Exception("error: read " + std::to_string(got));
  std::copy(header_.begin(), header_.end(), image.begin());
  return image;
}

std::vector<uint8_t> TDBFDBase::BuildHeaderImage(std::span<const uint8_t> fixedHeader,
                                                 std::span<const uint8_t> descriptors, int32_t recordLength) const {
  std::vector<uint8_t> image(fixedHeader.begin(), fixedHeader.end());
  image.insert(image.end(), descriptors.begin(), descriptors.end());
  image.push_back(kDescriptorTerminator);
  if (format_ == dfFoxPro2 || format_ == dfVisualFoxPro) {
    // The area behind the descriptors: 256 bytes more, then up to a multiple of 8 plus 1.
    size_t area = descriptors.size() + 1 + 256;
    if (area % 8 != 0) area = (area / 8 + 1) * 8 + 1;
    image.resize(fixedHeader.size() + area, 0);
  }
  if (recordLength > 0xFFFF)
    throw Exception("The fields make a record of " + std::to_string(recordLength) +
                    " bytes, wider than the 65,535 a table's record holds. " + fileName_);
  if (image.size() > 0xFFFF) throw Exception("Too many fields for a table: " + fileName_);
  StoreLE<uint16_t>(image.data(), kHeaderLength, static_cast<uint16_t>(image.size()));
  StoreLE<uint16_t>(image.data(), kHeaderRecordLength, static_cast<uint16_t>(recordLength));
  return image;
}

void TDBFDBase::RebuildTags() {
  if (!indexFile_ || indexKind_ == 0) return;
  indexFile_->Reset();
  // Every tag's keys first, then each tag written at once.
  std::vector<TIndexKeyList> lists(static_cast<size_t>(indexFile_->GetTagCount()));
  std::vector<int32_t> fields(lists.size());
  // Per tag: the bytes before a key copied from its field (KeysAreStoredBytes), else -1.
  std::vector<int32_t> copiedAfter(lists.size(), -1);
  for (size_t tag = 0; tag < lists.size(); ++tag) {
    const auto index = static_cast<int32_t>(tag);
    lists[tag].KeyLength = indexFile_->GetKeyLength(index);
    fields[tag] = TagFirstField(index);
    if (fields[tag] >= 0 && KeysAreStoredBytes(index, fields[tag]))
      copiedAfter[tag] = lists[tag].KeyLength - FieldInfo(fields[tag]).Length;
  }
  // Each record's keys as BuildTagKeys(StoredKeyValues()) gives them, without a value per field
  // (and none for a key of no field, a constant or RECNO(), which comes from the record alone).
  TVirtualValue value;
  TIndexKey key;
  const int32_t count = GetRecordCount();
  for (recNo_ = 0; recNo_ < count; ++recNo_) {
    if (!ReadRecord()) break;
    // Deleted records keep their keys, as in the tags the xBase programs build.
    for (size_t tag = 0; tag < lists.size(); ++tag) {
      const int32_t field = fields[tag];
      if (copiedAfter[tag] >= 0 && StoredBytesKey(key, field, static_cast<size_t>(copiedAfter[tag]))) {
        lists[tag].Add(key, recNo_ + 1);
        continue;
      }
      value.Value = field >= 0 ? StoredKeyVariant(field) : Variant::Null();
      value.ValueType = VariantKind(value.Value);
      BuildIndexKey(key, value, field, static_cast<int32_t>(tag));
      if (!key.empty()) lists[tag].Add(key, recNo_ + 1);
    }
  }
  recNo_ = -1;
  for (size_t tag = 0; tag < lists.size(); ++tag) {
    indexFile_->BuildTag(static_cast<int32_t>(tag), lists[tag]);
    lists[tag] = TIndexKeyList();
  }
}

bool TDBFDBase::StoredBytesKey(TIndexKey& key, int32_t field, size_t start) {
  const std::span<const uint8_t> bytes = FieldBytes(field);
  key.assign(start + bytes.size(), ' ');
  if ((GetFieldFlags(field) & kFieldFlagNullable) != 0 && IsFieldNull(field)) return true;
  bool replaced;
  DecodeFieldText(field, bytes, &replaced);
  if (replaced) return false;
  if (start > 0) key[0] = 0x80;
  std::copy(bytes.begin(), bytes.end(), key.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

bool TDBFDBase::AppendNullFlagsDescriptor(std::vector<uint8_t>& descriptors, int32_t& recordLength) {
  const int32_t bits = GetNullFlagBitCount();
  if (bits <= 0) return false;
  TColumnInfo flags;
  flags.Name = "_NullFlags";
  flags.TypeName = "NULLFLAGS";
  const size_t size = static_cast<size_t>(descriptorSize_);
  const int32_t before = recordLength;
  descriptors.resize(descriptors.size() + size);
  std::span<uint8_t> d(descriptors.data() + descriptors.size() - size, size);
  GetFieldLength(d, flags, recordLength);
  d[kFieldLength] = static_cast<uint8_t>(GetNullFlagSize(bits));
  recordLength = before + d[kFieldLength];
  return true;
}

// ---- creation ----

void TDBFDBase::CreateTable(const std::string& name, const TTableMembers& members) {
  Close();
  std::string cased = name;
  if (options_.IdentifierCase == icLower)
    cased = platform::LowerCaseUtf8(name);
  else if (options_.IdentifierCase == icUpper)
    cased = platform::UpperCaseUtf8(name);
  std::string path = platform::JoinPath(folder_, cased);
  if (cased.find('.') == std::string::npos) path += ".DBF";
  if (!platform::FindFileNames(folder_, BaseName(path)).empty())
    throw Exception("Table \"" + name + "\" already exists");
  fileName_ = path;

  header_.assign(static_cast<size_t>(fixedHeaderSize_), 0);
  header_[kHeaderVersion] = CreatedVersionByte(format_);
  const int64_t utc = platform::CurrentUnixSeconds();
  const int64_t local = utc + int64_t{platform::LocalBiasMinutesAt(utc)} * 60;
  uint16_t year, month, day;
  DecodeDatePart(static_cast<double>(local / 86400 - (local < 0 && local % 86400 != 0 ? 1 : 0) + 25569), year, month,
                 day);
  header_[kHeaderLastUpdate] = static_cast<uint8_t>((year - (format_ == dfVisualFoxPro ? 2000 : 1900)) & 0xFF);
  header_[kHeaderLastUpdate + 1] = static_cast<uint8_t>(month);
  header_[kHeaderLastUpdate + 2] = static_cast<uint8_t>(day);
  if (fixedHeaderSize_ >= 68) {
    std::string driver = CodePageToLanguageDriverName(options_.CodePage, format_);
    std::copy_n(driver.begin(), std::min<size_t>(driver.size(), kHeaderLanguageDriverNameSize),
                header_.begin() + kHeaderLanguageDriverName);
  } else {
    header_[kHeaderLanguageDriver] = GetDBFCodePageInfo(options_.CodePage).DriverByte;
  }
  ChooseEncoding();

  // The descriptors, built in this object so that the dialect can count its null-flag bits.
  const size_t size = static_cast<size_t>(descriptorSize_);
  std::vector<uint8_t> descriptors(members.Columns.size() * size, 0);
  int32_t recordLength = 1;
  {
    std::vector<std::string> columnNames;
    for (const TColumnInfo& column : members.Columns) columnNames.push_back(column.Name);
    CheckFieldCount(columnNames);
  }
  std::set<std::string> names;
  for (size_t i = 0; i < members.Columns.size(); ++i) {
    TColumnInfo column = members.Columns[i];
    if (!names.insert(platform::UpperCaseUtf8(column.Name)).second)
      throw Exception("Duplicate field name \"" + column.Name + "\". " + fileName_);
    // An INTEGER PRIMARY KEY counts itself where the dialect has counters.
    const std::string type = platform::UpperCaseUtf8(column.TypeName);
    if (column.IsAutoIncrement && (type == "INT" || type == "INTEGER") &&
        (format_ == dfVisualFoxPro || IsTypeAllowed('+')))
      column.TypeName = "AUTOINC";
    GetFieldLength(std::span<uint8_t>(descriptors.data() + i * size, size), column, recordLength);
  }
  TIndexFieldArray tags;
  for (const TConstraintInfo& c : members.Constraints) {
    for (const TIndexColumnInfo& col : c.Columns) {
      if (col.ColumnIndex < 0 || static_cast<size_t>(col.ColumnIndex) >= members.Columns.size()) continue;
      if (!MakesTag(&c)) continue;
      SetIndexFlag(std::span<uint8_t>(descriptors.data() + static_cast<size_t>(col.ColumnIndex) * size, size), &c);
      if (!CanCreateIndex()) continue;
      header_[kHeaderTableFlags] |= kTableFlagProductionIndex;
      // A UNIQUE tag is named after its field, as ALTER TABLE ... ADD names it.
      if (std::none_of(tags.begin(), tags.end(), [&](const TIndexFieldValue& t) { return t.FieldNo == col.ColumnIndex; }))
        tags.push_back({col.ColumnIndex, c.Kind == ctUnique ? std::string() : c.Name});
    }
  }
  bool memo = false;
  for (size_t i = 0; i < members.Columns.size(); ++i) {
    const char letter = static_cast<char>(descriptors[i * size + (size == 48 ? 32 : 11)]);
    memo = memo || IsMemoLetter(letter) || (letter == 'B' && format_ != dfVisualFoxPro);
  }
  descriptors_ = descriptors;
  fields_.assign(members.Columns.size(), TDBFFieldInfo{});
  try {
    AppendNullFlagsDescriptor(descriptors, recordLength);
  } catch (...) {
    descriptors_.clear();
    fields_.clear();
    throw;
  }
  descriptors_.clear();
  fields_.clear();
  if (memo) SetMemoFlag(true);
  std::vector<uint8_t> image = BuildHeaderImage(header_, descriptors, recordLength);
  image.push_back(kEndMarker);

  // The files under new names, switched in together: memo and index first, the table last (no
  // program finds the table before its memo and index are in place).
  const std::string stem = platform::UniqueSiblingName(fileName_, "");
  const std::string tableTemp = stem + ".tmp", memoTemp = stem + GetMemoExtension(),
                    indexTemp = stem + GetIndexExtension();
  const std::string memoName = NewSiblingName(fileName_, GetMemoExtension()),
                    indexName = NewSiblingName(fileName_, GetIndexExtension());
  TTemporaryFiles temporaries;
  temporaries.Add(tableTemp);
  temporaries.Add(memoTemp);
  temporaries.Add(indexTemp);
  std::vector<platform::FileSwitchEntry> entries;
  std::unique_ptr<platform::FileStream> held;
  try {
    {
      platform::FileStream out(tableTemp, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                               platform::FileCreation::CreateNew);
      out.Write(image.data(), static_cast<int64_t>(image.size()));
    }
    if (memo || !tags.empty()) {
      std::unique_ptr<TDBFDBase> fresh = ClassType().Create(folder_, BaseName(tableTemp), tableFormat_);
      fresh->alias_ = GetAlias();
      TDBFTableOptions options = options_;
      options.ConnectMode = cmExclusive;
      fresh->SetOptions(options);
      fresh->Open();
      if (memo) {
        fresh->GetMemoFileClass()(*fresh, memoTemp, true)->SetHeaderName(memoName);
        entries.push_back({BaseName(memoTemp), memoName});
      }
      if (!tags.empty()) {
        fresh->GetIndexFileClass().Create(*fresh, indexTemp, true, tags);
        entries.push_back({BaseName(indexTemp), indexName});
      }
    }
    // Held from before it takes the table's name, so that no other program has it first.
    held = std::make_unique<platform::FileStream>(tableTemp, platform::FileAccess::ReadWrite,
                                                  platform::FileShare::Exclusive);
  } catch (Exception& e) {
    NameTheTable(e, folder_, {{tableTemp, fileName_}, {memoTemp, memoName}, {indexTemp, indexName}});
    throw;
  }
  platform::ReportReplaceStep(platform::ReplaceStep::TemporaryWritten);
  entries.push_back({BaseName(tableTemp), BaseName(fileName_)});
  try {
    platform::SwitchFiles(SwitchMarkerName(), entries);
  } catch (const platform::EFileSwitchIncomplete&) {
    // The statement took effect: the next statement that names the table completes the switch
    // from its marker (FindTableFileNames), with the temporaries the marker names.
    for (const platform::FileSwitchEntry& entry : entries) temporaries.Keep(entry.Temporary);
    held.reset();
    throw;
  }
  TakeSwitchedFiles(std::move(held));
}

void TDBFDBase::LetGoOfSwitchedFiles() {
  // The switch's marker keeps the old files' states: the next open completes it only over files as
  // they stand, so nothing this object still owes them is written.
  debts_.Clear();
  unfinished_ = false;
  Close();
}

void TDBFDBase::TakeSwitchedFiles(std::unique_ptr<platform::FileStream> held) {
  // The statement took effect with the switch; from here on only this object's view of the
  // files changes, and a failure leaves it closed (the next statement opens them).
  try {
    if (options_.ConnectMode == cmExclusive && (held || stream_)) {
      // The table file held across the switch (the new one, or the same one when only the
      // memo or index changed) is read in place: the table is never let go.
      debts_.Clear();
      unfinished_ = false;
      aheadCount_ = 0;
      indexFile_.reset();
      indexKind_ = 0;
      memo_.reset();
      if (held) {
        held->Renamed(fileName_);
        stream_ = std::move(held);
        const platform::FileStream::State state = stream_->GetState();
        openedDevice_ = state.Device;
        openedInode_ = state.Inode;
      }
      ReadHeader(true);
    } else {
      held.reset();
      Close();
      Open();
    }
    Reopen(false, false);
  } catch (const std::exception&) {
    Close();
  }
}

namespace {

// A 4-byte I field holds -2147483647 to 2147483647 (dBase VII keys refuse the lowest value); a
// double holds every integer up to 2^53 exactly.
constexpr int64_t kInteger32Limit = 2147483647;
constexpr int64_t kDoubleIntegerLimit = int64_t{1} << 53;
// N fields of a query column: 20 digits, at most 18 of them decimals.
constexpr size_t kNumberWidth = 20;
constexpr size_t kNumberDecimals = 18;
// The significant digits every double keeps through decimal text.
constexpr int kDoubleDigits = 15;

// The text of a number in a text column: an integer in full, a float with the fewest
// significant digits (15 to 17) that read back as the same double.
std::string QueryNumberText(const TVirtualValue& value) {
  return value.ValueType == vvInteger ? std::to_string(value.AsInt64) : FloatToRoundTripText(value.AsDouble, u'.');
}

bool IsQueryText(const TVirtualValue& value) {
  return value.ValueType == vvText || value.ValueType == vvAnsiText || value.ValueType == vvWideText;
}

// What the values of one result column ask of its field.
struct TQueryColumnValues {
  bool Integers = false, Reals = false, Texts = false, Blobs = false;
  bool BeyondInteger32 = false;  // an integer an I field does not hold
  bool BeyondDouble = false;     // an integer a double does not hold exactly
  size_t TextWidth = 1;          // bytes of the longest value as text, in the new table's code page
  size_t IntegerDigits = 1;      // of the widest number, its sign included
  size_t Decimals = 0;           // the most a real's shortest fixed text has
  size_t KeptDecimals = 0;       // the most a real needs to keep its first 15 significant digits
  // For messages: the widest number, the real that needs the most decimals, the first integer
  // beyond a double's.
  std::string WidestValue, KeptValue, LargeInteger;

  void Add(const TVirtualValue& value, const Encoding* encoding) {
    if (value.ValueType == vvNull) return;
    if (value.ValueType == vvBlob) {
      Blobs = true;
      return;
    }
    std::string text;
    if (IsQueryText(value)) {
      Texts = true;
      text = value.ValueType == vvAnsiText ? value.AsAnsiString : VarToAnsiText(value.Value);
    } else if (value.ValueType == vvInteger) {
      Integers = true;
      const int64_t n = value.AsInt64;
      text = QueryNumberText(value);
      BeyondInteger32 |= n < -kInteger32Limit || n > kInteger32Limit;
      if ((n < -kDoubleIntegerLimit || n > kDoubleIntegerLimit) && !BeyondDouble) {
        BeyondDouble = true;
        LargeInteger = text;
      }
      if (text.size() > IntegerDigits) {
        IntegerDigits = text.size();
        WidestValue = text;
      }
    } else if (value.ValueType == vvFloat) {
      Reals = true;
      text = QueryNumberText(value);
      AddReal(value.AsDouble, text);
    } else {
      return;
    }
    TextWidth = std::max(TextWidth, encoding ? encoding->GetAnsiBytes(text).size() : text.size());
  }

  void AddReal(double value, const std::string& text) {
    if (!std::isfinite(value)) return;
    // The shortest fixed text that reads back as the value.
    char fixed[400];
    const auto [end, error] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    if (error != std::errc()) return;
    const std::string_view digits(fixed, static_cast<size_t>(end - fixed));
    const size_t point = digits.find('.');
    if (const size_t whole = point == std::string_view::npos ? digits.size() : point; whole > IntegerDigits) {
      IntegerDigits = whole;
      WidestValue = text;
    }
    if (point != std::string_view::npos) Decimals = std::max(Decimals, digits.size() - point - 1);
    // The decimals of the value rounded to 15 significant digits: d.dddddddddddddde[+-]x.
    char rounded[32];
    const auto [last, failed] =
        std::to_chars(rounded, rounded + sizeof rounded, std::fabs(value), std::chars_format::scientific,
                      kDoubleDigits - 1);
    if (failed != std::errc()) return;
    const std::string_view form(rounded, static_cast<size_t>(last - rounded));
    const size_t e = form.find('e');
    int exponent = 0;
    std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1), form.data() + form.size(), exponent);
    std::string mantissa;
    for (size_t i = 0; i < e; ++i)
      if (form[i] != '.') mantissa.push_back(form[i]);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    const int64_t kept = static_cast<int64_t>(mantissa.size()) - 1 - exponent;
    if (kept > static_cast<int64_t>(KeptDecimals)) {
      KeptDecimals = static_cast<size_t>(kept);
      KeptValue = text;
    }
  }
};

}  // namespace

void TDBFDBase::FitQueryColumns(TTableMembers& members, const TDBFRowSource& rows) const {
  const std::string dialect = DBFFormatName(GetDialect());
  auto refuse = [&](const TColumnInfo& column, const std::string& why) {
    throw EDBFValueOutOfRange("The column \"" + column.Name + "\" of the query " + why +
                              " No table was created.\r\n" + fileName_);
  };
  auto setType = [](TColumnInfo& column, const char* name, int32_t length, int32_t scale) {
    column.TypeName = name;
    column.Length = length;
    column.Scale = scale;
  };
  // A date-time column (a T or @ field, an attached DATETIME or TIMESTAMP column) takes the
  // dialect's own date-time field, which keeps its milliseconds as INSERT ... SELECT stores them;
  // a dialect without one has no field that holds it whole (a date field drops the time). No
  // field holds a time of day (a date-time field would read back a date-time of 1899-12-30).
  // A column of date-times takes the dialect's date-time field; a dialect without one refuses it
  // (`holds`: what its values are).
  const auto asDateTime = [&](TColumnInfo& column, const std::string& holds) {
    if (IsTypeAllowed(kTimestampLetter))
      setType(column, "TIMESTAMP", -1, -1);
    else if (IsTypeAllowed('T'))
      setType(column, "DATETIME", -1, -1);
    else
      refuse(column, "holds " + holds + ", which no field of a table of type " + dialect +
                         " holds: its date field would drop their times.");
  };
  // The dialect's double: B in Visual FoxPro, O in dBase VII. Elsewhere a double column is typed
  // by its values, as a real result is.
  const bool hasDouble = format_ == dfVisualFoxPro || format_ == dfdBaseVII;
  for (TColumnInfo& column : members.Columns) {
    if (!column.TypeName.empty()) continue;
    // A field's binary values (B, G, W and Q fields alike) take the dialect's binary field.
    if (column.TypeCode == dbBlob) {
      if (format_ == dfVisualFoxPro)
        setType(column, "BLOB", -1, -1);
      else if (IsTypeAllowed('B'))
        setType(column, "BINARY", -1, -1);  // the binary memo
      else
        refuse(column, "holds binary values: a table of type " + dialect + " has no field type for them.");
      continue;
    }
    // Visual FoxPro keeps the decimals a B field shows.
    if (column.TypeCode == dbDouble && hasDouble)
      setType(column, "DOUBLE", -1, format_ == dfVisualFoxPro ? column.Scale : -1);
    // A field of a fixed width takes its own, and no decimals, as CREATE TABLE makes it.
    if (column.TypeName.empty() && FixedFieldWidth(VirtualTypeLetter(column.TypeCode)) > 0 &&
        VirtualTypeLetter(column.TypeCode) != 'B') {
      column.Length = -1;
      column.Scale = -1;
    }
    if (column.TypeCode == vdbTime)
      refuse(column, "holds times of day, which no field of a table of type " + dialect +
                         " holds (CAST the column AS TEXT to keep their text).");
    if (column.TypeCode == dbTime || column.TypeCode == vdbDateTime || column.TypeCode == vdbTimestamp)
      asDateTime(column, "date-times");
  }
  // The columns a value of the query may type (integer, real, text, blob or none yet): each
  // takes the type that holds every one of its values. A declared column's values are all of
  // its one kind.
  // A date column (an attached DATE column's values may name a time of day, which come as
  // date-time texts) is looked at too.
  std::vector<size_t> fitted, dated;
  for (size_t i = 0; i < members.Columns.size(); ++i) {
    const TColumnInfo& column = members.Columns[i];
    if (!column.TypeName.empty()) continue;
    const char letter = VirtualTypeLetter(column.TypeCode);
    const bool real = (column.TypeCode >= vdbSingle && column.TypeCode <= vdbExtended && column.Scale <= 0) ||
                      column.TypeCode == dbDouble;
    if (letter == 'I' || letter == 'V' || letter == 'W' || real || column.TypeCode == vdbNull) fitted.push_back(i);
    if (column.TypeCode == vdbDate) dated.push_back(i);
  }
  if (fitted.empty() && dated.empty()) return;
  // The widths of the values in the code page the new table gets.
  const Encoding* encoding = nullptr;
  if (options_.UseFileCodepage && options_.CodePage != dpDefault) {
    const uint32_t codePage = GetDBFCodePageInfo(options_.CodePage).CodePage;
    if (codePage != 0) encoding = Encoding::GetEncoding(codePage);
  }
  std::vector<TQueryColumnValues> seen(fitted.size());
  std::vector<bool> times(dated.size());
  TVirtualValues values;
  while (true) {
    values.assign(members.Columns.size(), TVirtualValue{});
    if (!rows(values)) break;
    for (size_t n = 0; n < fitted.size(); ++n) seen[n].Add(values[fitted[n]], encoding);
    for (size_t n = 0; n < dated.size(); ++n) {
      const TVirtualValue& value = values[dated[n]];
      if (IsQueryText(value) && (value.ValueType == vvAnsiText ? value.AsAnsiString : VarToAnsiText(value.Value)).size() > 10)
        times[n] = true;
    }
  }
  // A date column whose values name times of day: as a date-time column.
  for (size_t n = 0; n < dated.size(); ++n)
    if (times[n]) asDateTime(members.Columns[dated[n]], "dates with times of day");

  for (size_t n = 0; n < fitted.size(); ++n) {
    TColumnInfo& column = members.Columns[fitted[n]];
    const TQueryColumnValues& v = seen[n];
    const char letter = VirtualTypeLetter(column.TypeCode);
    const bool real = (column.TypeCode >= vdbSingle && column.TypeCode <= vdbExtended) || column.TypeCode == dbDouble;
    if (v.Blobs) {
      if (v.Integers || v.Reals || v.Texts)
        refuse(column, "mixes binary values with numbers or text: no field type holds them all.");
      if (IsTypeAllowed('W')) {
        if (letter != 'W') setType(column, "BLOB", -1, -1);
      } else if (format_ != dfVisualFoxPro && IsTypeAllowed('B')) {
        setType(column, "BINARY", -1, -1);  // the binary memo
      } else {
        refuse(column, "holds binary values: a table of type " + dialect + " has no field type for them.");
      }
    } else if (v.Texts || (!v.Integers && !v.Reals && letter == 'V')) {
      // Text, numbers among it as their text: as wide as the longest value, a memo beyond 254
      // bytes; a varying field where the dialect has one.
      if (v.TextWidth > 254 && IsTypeAllowed('M'))
        setType(column, "MEMO", -1, -1);
      else if (IsTypeAllowed('V'))
        setType(column, "VARCHAR", letter == 'V' && column.Length > 0 ? column.Length : -1, -1);
      else
        setType(column, "CHAR", static_cast<int32_t>(std::min<size_t>(v.TextWidth, 254)), -1);
    } else if (v.Reals || (!v.Integers && real)) {
      // Visual FoxPro's double holds every real, and integers up to 2^53.
      if (format_ == dfVisualFoxPro && !v.BeyondDouble) {
        if (!real) setType(column, "DOUBLE", -1, -1);
        continue;
      }
      // N(20): the integer digits first, the decimals in the room left. Refused: a number wider
      // than the field, a real whose first 15 significant digits the decimals do not keep, and
      // an integer beyond a double's beside decimals (such a field reads back as a double).
      const size_t room = v.IntegerDigits < kNumberWidth - 1 ? kNumberWidth - 1 - v.IntegerDigits : 0;
      const size_t decimals = std::min({v.Decimals, room, kNumberDecimals});
      const std::string field = "an N(" + std::to_string(kNumberWidth) + "," + std::to_string(decimals) +
                                ") field for all of the column's values";
      if (v.IntegerDigits > kNumberWidth)
        refuse(column, "holds the value " + v.WidestValue + ", wider than the " + std::to_string(kNumberWidth) +
                           " digits of an N field.");
      if (v.KeptDecimals > decimals)
        refuse(column, "holds the value " + v.KeptValue + ", whose decimals " + field +
                           " does not keep (ROUND the column in the query).");
      if (v.BeyondDouble && decimals > 0)
        refuse(column, "holds the integer " + v.LargeInteger + " beside values with decimals: " + field +
                           " reads back as a double, which does not keep it.");
      setType(column, "NUMERIC", static_cast<int32_t>(kNumberWidth), static_cast<int32_t>(decimals));
    } else if (v.Integers || letter == 'I') {
      // An I field where the dialect has one and the values fit it, else N(20,0).
      if (IsTypeAllowed('I') && !v.BeyondInteger32) {
        if (letter != 'I') setType(column, "INTEGER", -1, -1);
      } else {
        setType(column, "NUMERIC", static_cast<int32_t>(kNumberWidth), 0);
      }
    }
  }
}

void TDBFDBase::AppendFromRecordSet(const TDBFRowSource& next) {
  Reopen(false, false);
  // A number in a text field goes in as the text FitQueryColumns measured.
  std::vector<bool> text(static_cast<size_t>(FieldCount()));
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const char letter = GetFieldTypeLetter(i);
    text[static_cast<size_t>(i)] = letter == 'C' || letter == 'V' || letter == 'M';
  }
  TVirtualValues values;
  while (true) {
    values.assign(static_cast<size_t>(FieldCount()), TVirtualValue{});
    if (!next(values)) break;
    values.resize(static_cast<size_t>(FieldCount()));
    for (size_t i = 0; i < values.size(); ++i)
      if (text[i] && (values[i].ValueType == vvInteger || values[i].ValueType == vvFloat))
        values[i].SetAnsiText(QueryNumberText(values[i]));
    AppendRecord(values);
  }
}

// ---- the rewrite ----

void TDBFDBase::RunRewrite(TRewritePlan& plan) {
  Reopen(false, false);
  CheckWritable();
  if (!plan.CopyTable && !plan.NoRecords) CheckRecordArea();
  const std::string stem = platform::UniqueSiblingName(fileName_, "");
  const std::string tableTemp = stem + ".tmp";
  const std::string memoExtension = GetMemoExtension(), indexExtension = GetIndexExtension();
  const std::string memoTemp = stem + memoExtension, indexTemp = stem + indexExtension;
  TTemporaryFiles temporaries;
  temporaries.Add(tableTemp);
  temporaries.Add(memoTemp);
  if (!indexExtension.empty()) temporaries.Add(indexTemp);

  const std::string oldMemo = DerivedFileName(memoExtension);
  const bool memoExists = hasMemo_ && platform::FileExists(oldMemo);
  const std::string oldIndex = indexExtension.empty() ? std::string() : DerivedFileName(indexExtension);
  const bool indexExists = indexFile_ != nullptr && platform::FileExists(oldIndex);
  if (plan.Memo == TRewriteFile::Copy && !memoExists) plan.Memo = TRewriteFile::Fresh;
  if (plan.Memo == TRewriteFile::Link && !memoExists) plan.Memo = TRewriteFile::None;
  if (plan.Index == TRewriteFile::Copy && !indexExists) plan.Index = TRewriteFile::None;

  auto newName = [&](const std::string& extension) { return NewSiblingName(fileName_, extension); };
  const std::string memoName = memoExists ? BaseName(oldMemo) : newName(memoExtension);
  const std::string indexName = indexExists ? BaseName(oldIndex) : newName(indexExtension);
  std::unique_ptr<platform::FileStream> held;
  try {
    WriteRewriteFiles(plan, tableTemp, memoTemp, indexTemp, oldMemo, oldIndex, memoName);
    // The new table file is held from before it takes the table's name until this object reads
    // it there: no other program opens it first.
    if (!plan.CopyTable)
      held = std::make_unique<platform::FileStream>(tableTemp, platform::FileAccess::ReadWrite,
                                                    platform::FileShare::Exclusive);
  } catch (Exception& e) {
    NameTheTable(e, folder_, {{tableTemp, fileName_}, {memoTemp, memoName}, {indexTemp, indexName}});
    throw;
  }
  platform::ReportReplaceStep(platform::ReplaceStep::TemporaryWritten);

  // One switch for every file that changes.
  std::vector<platform::FileSwitchEntry> entries;
  if (!plan.CopyTable) entries.push_back({BaseName(tableTemp), BaseName(fileName_)});
  if (plan.Memo == TRewriteFile::Copy || plan.Memo == TRewriteFile::Fresh)
    entries.push_back({BaseName(memoTemp), memoName});
  else if (plan.Memo == TRewriteFile::Drop && memoExists)
    entries.push_back({"", BaseName(oldMemo)});
  if (plan.Index == TRewriteFile::Copy || plan.Index == TRewriteFile::Fresh)
    entries.push_back({BaseName(indexTemp), indexName});
  else if (plan.Index == TRewriteFile::Drop && !oldIndex.empty() && platform::FileExists(oldIndex))
    entries.push_back({"", BaseName(oldIndex)});
  try {
    platform::SwitchFiles(SwitchMarkerName(), entries);
  } catch (const platform::EFileSwitchIncomplete&) {
    ++rewrites_;
    // The switch took effect, and the next open of the table completes it from its marker: the
    // temporaries the marker names stay, and this object lets go of the old files.
    for (const platform::FileSwitchEntry& entry : entries)
      if (!entry.Temporary.empty()) temporaries.Keep(entry.Temporary);
    held.reset();
    ClearUndoLog();
    LetGoOfSwitchedFiles();
    throw;
  }

  // The records moved: changes logged before can no longer be undone.
  ++rewrites_;
  ClearUndoLog();
  TakeSwitchedFiles(std::move(held));
}

void TDBFDBase::WriteRewriteFiles(TRewritePlan& plan, const std::string& tableTemp, const std::string& memoTemp,
                                  const std::string& indexTemp, const std::string& oldMemo,
                                  const std::string& oldIndex, const std::string& memoName) {
  // The new table file, written record by record.
  std::vector<int32_t> kept;
  if (plan.SameRecords && plan.Image.size() != static_cast<size_t>(headerLength_)) plan.SameRecords = false;
  if (plan.CopyTable) {
    platform::CopyFileContents(fileName_, tableTemp);
  } else if (plan.SameRecords) {
    // A copy of the file system's own, then the new header over the old one.
    platform::CopyFileContents(fileName_, tableTemp);
    StoreLE<uint32_t>(plan.Image.data(), kHeaderRecordCount, static_cast<uint32_t>(GetRecordCount()));
    platform::FileStream out(tableTemp, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
    out.Seek(0, platform::SeekOrigin::Begin);
    if (out.Write(plan.Image.data(), static_cast<int64_t>(plan.Image.size())) != static_cast<int64_t>(plan.Image.size()))
      throw Exception("Write error: " + tableTemp);
  } else {
    platform::FileStream out(tableTemp, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive,
                             platform::FileCreation::CreateNew);
    std::vector<uint8_t>& image = plan.Image;
    const size_t newLength = LoadLE<uint16_t>(image.data(), kHeaderRecordLength);
    out.Write(image.data(), static_cast<int64_t>(image.size()));
    std::vector<uint8_t> buffer, fresh;
    buffer.reserve(kWriteChunk + newLength + 1);
    const int32_t count = plan.NoRecords ? 0 : GetRecordCount();
    for (recNo_ = 0; recNo_ < count; ++recNo_) {
      if (!ReadRecord()) break;
      if (!plan.KeepDeleted && IsDeleted()) continue;
      if (plan.MapRecord) {
        plan.MapRecord(record_, fresh);
        ZBX_ASSERT(fresh.size() == newLength, kModule);
        buffer.insert(buffer.end(), fresh.begin(), fresh.end());
      } else {
        buffer.insert(buffer.end(), record_.begin(), record_.end());
      }
      kept.push_back(recNo_);
      if (buffer.size() >= kWriteChunk) {
        out.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
        buffer.clear();
      }
    }
    recNo_ = -1;
    if (!(plan.NoRecords && format_ == dfVisualFoxPro)) buffer.push_back(kEndMarker);
    out.Write(buffer.data(), static_cast<int64_t>(buffer.size()));
    StoreLE<uint32_t>(image.data(), kHeaderRecordCount, static_cast<uint32_t>(kept.size()));
    out.Seek(0, platform::SeekOrigin::Begin);
    out.Write(image.data(), fixedHeaderSize_);
  }

  // Memo and index files beside it. A linked memo is shared with this table: its handle here
  // is let go first, since the second object opens it exclusively.
  if (plan.Memo == TRewriteFile::Link) {
    memo_.reset();
    LinkOrCopy(oldMemo, memoTemp);
  } else if (plan.Memo == TRewriteFile::Copy) {
    platform::CopyFileContents(oldMemo, memoTemp);
  }
  if (plan.Index == TRewriteFile::Copy || plan.Index == TRewriteFile::Link) platform::CopyFileContents(oldIndex, indexTemp);
  if (plan.EditIndexCopy && plan.Index == TRewriteFile::Copy) {
    std::unique_ptr<TDBFIndexFile> copy = GetIndexFileClass().Create(*this, indexTemp, false, {});
    copy->Open();
    plan.EditIndexCopy(*copy);
    copy->Close();
  }

  // The new files through a second table object of the same class.
  std::unique_ptr<TDBFDBase> fresh = ClassType().Create(folder_, BaseName(tableTemp), tableFormat_);
  fresh->alias_ = GetAlias();
  TDBFTableOptions options = options_;
  options.ConnectMode = cmExclusive;
  fresh->SetOptions(options);
  fresh->Open();
  if (plan.Memo == TRewriteFile::Fresh) fresh->GetMemoFileClass()(*fresh, memoTemp, true)->SetHeaderName(memoName);
  if (plan.Index == TRewriteFile::Fresh) fresh->GetIndexFileClass().Create(*fresh, indexTemp, true, plan.NewTags);
  fresh->Reopen(false, false);
  if (plan.ZapMemo && fresh->hasMemo_) fresh->MemoFile().Zap();
  if (plan.EditIndex && fresh->GetIndexFile()) {
    plan.EditIndex(*fresh->GetIndexFile());
    fresh->Close();
    fresh->Reopen(false, false);
  }
  if (plan.Fill) plan.Fill(*fresh, kept);
  if (plan.RebuildIndex) fresh->RebuildTags();
  fresh->Close();
}

// ---- PACK, ZAP, REINDEX ----

void TDBFDBase::Pack(bool memo, bool records) {
  if (!memo && !records) memo = records = true;
  Reopen(false, false);
  bool memoFields = false;
  for (int32_t field = 0; field < FieldCount(); ++field) memoFields = memoFields || UsesMemoFile(field);
  const bool packMemo = memo && hasMemo_ && memoFields;
  if (!records && !packMemo) return;
  TRewritePlan plan;
  plan.Image = ReadHeaderImage();
  plan.KeepDeleted = !records;
  plan.Memo = packMemo ? TRewriteFile::Fresh : TRewriteFile::Link;
  plan.Index = TRewriteFile::Copy;
  plan.RebuildIndex = records;
  if (packMemo) {
    // Every value a kept record references goes into the new memo file as the bytes it is.
    plan.Fill = [this](TDBFDBase& fresh, const std::vector<int32_t>& kept) {
      rawMemo_ = true;
      try {
        for (size_t i = 0; i < kept.size(); ++i) {
          recNo_ = kept[i];
          ReadRecord();
          fresh.recNo_ = static_cast<int32_t>(i);
          fresh.ReadRecord();
          for (int32_t field = 0; field < FieldCount(); ++field) {
            if (!UsesMemoFile(field) || IsFieldNull(field)) continue;
            TDBFFieldValue value;
            ReadFieldValue(field, value);
            if (value.Kind != TDBFValueKind::Blob) continue;
            TVirtualValue bytes;
            bytes.ValueType = vvBlob;
            bytes.Value = value.ToVariant();
            uint32_t block = 0;
            uint32_t length = fresh.MemoFile().WriteBlob(bytes, true, block);
            fresh.WriteMemoReference(field, block, length);
          }
          fresh.WriteRecord();
        }
      } catch (...) {
        rawMemo_ = false;
        throw;
      }
      rawMemo_ = false;
    };
  }
  RunRewrite(plan);
}

void TDBFDBase::Zap() {
  Reopen(false, false);
  TRewritePlan plan;
  plan.Image = ReadHeaderImage();
  plan.NoRecords = true;
  plan.Memo = TRewriteFile::Copy;
  plan.ZapMemo = true;
  plan.Index = TRewriteFile::Copy;
  plan.RebuildIndex = true;
  if (!hasMemo_) plan.Memo = TRewriteFile::None;
  RunRewrite(plan);
}

void TDBFDBase::Reindex() {
  Reopen(false, false);
  // An index file left out because its errors are ignored is opened here: its tags are built
  // again, or the statement fails naming it (whose tags cannot even be read).
  if (!indexFile_ && ProductionIndexMissing()) OpenIndexFile();
  if (!indexFile_ || indexKind_ == 0) return;
  TRewritePlan plan;
  plan.CopyTable = true;
  plan.Memo = TRewriteFile::Link;
  plan.Index = TRewriteFile::Copy;
  plan.RebuildIndex = true;
  RunRewrite(plan);
}

// ---- ALTER TABLE ----

void TDBFDBase::AddColumn(const TTableMembers& members) { ChangeColumns(1, members); }
void TDBFDBase::DropColumn(const TTableMembers& members) { ChangeColumns(2, members); }
void TDBFDBase::AlterColumn(const TTableMembers& members) { ChangeColumns(3, members); }

void TDBFDBase::ChangeColumns(uint8_t action, const TTableMembers& members) {
  if (members.Columns.size() != 1)
    AssertionFailedText(kModule, "Error: Members.Columns length " + std::to_string(members.Columns.size()) +
                                     " isntead of 1");
  Reopen(false, false);
  CheckWritable();
  TColumnInfo column = members.Columns[0];
  int32_t target = -1;
  if (action != 1) {
    target = FindField(column.Name);
    if (target < 0 || IsNullFlagsField(target)) throw Exception("Field " + column.Name + " not found");
  } else if (FindField(column.Name) >= 0) {
    throw Exception("Field " + column.Name + " already exists");
  } else {
    std::vector<std::string> names;
    for (int32_t f = 0; f < FieldCount(); ++f)
      if (f != nullFlagsField_) names.push_back(GetFieldName(f));
    names.push_back(column.Name);
    CheckFieldCount(names);
  }

  // The new fields: the old ones without "_NullFlags", changed; Old is the old field (-1 new).
  struct TNewField {
    int32_t Old;
    bool Converted;
  };
  std::vector<TNewField> fields;
  std::vector<uint8_t> saved = std::move(descriptors_);
  std::vector<TDBFFieldInfo> savedFields = fields_;
  const size_t size = static_cast<size_t>(descriptorSize_);
  auto restore = [&] {
    descriptors_ = std::move(saved);
    fields_ = std::move(savedFields);
  };
  std::vector<uint8_t> descriptors;
  int32_t recordLength = 1;
  TIndexFieldArray tags;
  int32_t newField = -1;
  try {
    auto append = [&](int32_t old) {
      descriptors.insert(descriptors.end(), saved.begin() + static_cast<ptrdiff_t>(old * size),
                         saved.begin() + static_cast<ptrdiff_t>((old + 1) * size));
      recordLength += savedFields[static_cast<size_t>(old)].Length;
      fields.push_back({old, false});
    };
    auto build = [&](int32_t old) {
      descriptors.resize(descriptors.size() + size);
      std::span<uint8_t> d(descriptors.data() + descriptors.size() - size, size);
      GetFieldLength(d, column, recordLength);
      newField = static_cast<int32_t>(fields.size());
      for (const TConstraintInfo& c : members.Constraints) {
        SetIndexFlag(d, &c);
        if (std::none_of(tags.begin(), tags.end(), [&](const TIndexFieldValue& t) { return t.FieldNo == newField; }))
          tags.push_back({newField, c.Name});
      }
      fields.push_back({old, old >= 0});
    };
    for (int32_t f = 0; f < static_cast<int32_t>(savedFields.size()); ++f) {
      if (f == nullFlagsField_) continue;
      if (f == target && action == 2) continue;
      if (f == target && action == 3)
        build(f);
      else
        append(f);
    }
    if (action == 1) build(-1);
    // The new layout as this object's descriptors, so that the dialect counts its null-flag
    // bits; "_NullFlags" follows the fields when there are any.
    descriptors_ = descriptors;
    fields_.assign(fields.size(), TDBFFieldInfo{});
    if (AppendNullFlagsDescriptor(descriptors, recordLength)) fields.push_back({-1, false});
    restore();
  } catch (...) {
    restore();
    throw;
  }

  // Offsets of the new fields; Visual FoxPro keeps them in its descriptors.
  std::vector<int32_t> offsets, lengths;
  int32_t offset = 1;
  bool memoFields = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::span<uint8_t> d(descriptors.data() + i * size, size);
    const char letter = static_cast<char>(d[size == 48 ? kField7Type : kFieldType]);
    int32_t length = size == 48 ? d[kField7Length] : d[kFieldLength];
    if ((letter == 'C' || letter == 'Q' || letter == 'V') &&
        (tableFormat_ == dfFoxPro2 || tableFormat_ == dfVisualFoxPro || tableFormat_ == dfHiPerSix ||
         tableFormat_ == dfClipper))
      length = d[kFieldLength] + 256 * d[kFieldDecimals];
    if (format_ == dfVisualFoxPro) StoreLE<uint32_t>(d.data(), kFieldDisplacement, static_cast<uint32_t>(offset));
    offsets.push_back(offset);
    lengths.push_back(length);
    offset += length;
    memoFields = memoFields || IsMemoLetter(letter) || (letter == 'B' && format_ != dfVisualFoxPro);
  }

  std::vector<uint8_t> fixed(header_.begin(), header_.end());
  TRewritePlan plan;
  // Memo file: kept, made for the first memo column, dropped with the last one; a table with
  // neither memo fields nor a memo file gets none. The memo flags go into the new header only:
  // this object's header stays the file's (a rewrite that fails leaves the object writing the
  // old table).
  if (memoFields != hasMemo_) {
    const std::vector<uint8_t> kept = header_;
    SetMemoFlag(memoFields);
    fixed = header_;
    header_ = kept;
    plan.Memo = memoFields ? TRewriteFile::Fresh : TRewriteFile::Drop;
  } else if (hasMemo_) {
    plan.Memo = action == 3 ? TRewriteFile::Copy : TRewriteFile::Link;
  }

  // Index file: tags of a dropped field go (with the file when none is left); new key
  // constraints add tags; a changed field's keys are built again.
  plan.Index = TRewriteFile::Copy;
  plan.RebuildIndex = true;
  if (action == 2 && indexFile_) {
    std::vector<std::string> dropped;
    for (int32_t tag = 0; tag < indexFile_->GetTagCount(); ++tag)
      if (TagUsesField(tag, target)) dropped.push_back(indexFile_->GetTagName(tag));
    if (!dropped.empty() && dropped.size() == static_cast<size_t>(indexFile_->GetTagCount())) {
      plan.Index = TRewriteFile::Drop;
      fixed[kHeaderTableFlags] &= static_cast<uint8_t>(~kTableFlagProductionIndex);
    } else if (!dropped.empty()) {
      plan.EditIndex = [dropped](TDBFIndexFile& index) {
        for (const std::string& tag : dropped) index.DropTag(tag);
      };
    }
  }
  if (action == 3 && indexFile_) {
    std::vector<int32_t> newOfOld(static_cast<size_t>(FieldCount()), -1);
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].Old >= 0) newOfOld[static_cast<size_t>(fields[i].Old)] = static_cast<int32_t>(i);
    RemakeTagsOfChangedField(plan, target, newOfOld, descriptors, size);
  }
  if (!tags.empty() && CanCreateIndex()) plan.AddTags(tags, indexFile_ != nullptr, fixed[kHeaderTableFlags]);

  plan.Image = BuildHeaderImage(fixed, descriptors, offset);
  const size_t newLength = static_cast<size_t>(offset);
  const TDBFFormat dialect = format_;
  const Variant defaultValue = action == 1 && !column.DefaultValue.empty() ? DefaultLiteral(column.DefaultValue)
                                                                           : Variant::Null();
  const bool fillDefault = !defaultValue.IsNull();
  const bool nullBits = format_ == dfVisualFoxPro;
  // A field added without DEFAULT holds in every record what a record appended without it holds
  // (a blank reference, '' in a VARCHAR NOT NULL, 0 in a number that may not hold NULL), never
  // the filler's zero bytes where they read as damaged; blanks are that already for the
  // text-coded letters.
  const char addedLetter =
      action == 1 ? static_cast<char>(descriptors[static_cast<size_t>(newField) * size + (size == 48 ? kField7Type : kFieldType)])
                  : 0;
  const bool fillNull = action == 1 && !fillDefault && (nullBits || std::string_view("CDFLN").find(addedLetter) == std::string_view::npos);
  plan.MapRecord = [&, newLength, dialect, fillNull](std::span<const uint8_t> old, std::vector<uint8_t>& fresh) {
    fresh.assign(newLength, 0);
    fresh[0] = old[0];
    for (size_t i = 0; i < fields.size(); ++i) {
      uint8_t* to = fresh.data() + offsets[i];
      const int32_t length = lengths[i];
      if (fields[i].Old >= 0 && !fields[i].Converted) {
        const TDBFFieldInfo& f = FieldInfo(fields[i].Old);
        std::memcpy(to, old.data() + f.Offset, static_cast<size_t>(f.Length));
        continue;
      }
      // A new or converted field starts blank: spaces for text-stored letters, zero bytes
      // for binary ones and for 4-byte memo references.
      const char letter = static_cast<char>(descriptors[i * size + (size == 48 ? 32 : 11)]);
      bool spaces = std::string_view("CDFLNV").find(letter) != std::string_view::npos;
      if (letter == 'M' || letter == 'G' || letter == 'W' || (letter == 'B' && dialect != dfVisualFoxPro))
        spaces = length != 4 && !(dialect == dfdBaseVII && letter != 'M');
      // A Visual FoxPro V field holds NULL with its last byte 0.
      if (letter == 'V' && dialect == dfVisualFoxPro) spaces = false;
      // An added field that takes what an append without it stores starts blank, as an
      // appended record does.
      if (fillNull && static_cast<int32_t>(i) == newField) spaces = true;
      std::memset(to, spaces ? ' ' : 0, static_cast<size_t>(length));
    }
  };

  // Values: a converted field gets each old value in its new type, an added field with a
  // DEFAULT that value; Visual FoxPro carries the null and varying-length bits of every field
  // over (their numbers move with the layout).
  // A default written into a memo goes into a copy of the memo file, never the shared one.
  if (fillDefault && plan.Memo == TRewriteFile::Link) plan.Memo = TRewriteFile::Copy;
  if (action == 3 || nullBits || fillDefault || fillNull) {
    plan.Fill = [&, action, nullBits, fillDefault, fillNull](TDBFDBase& fresh, const std::vector<int32_t>& kept) {
      auto* oldVfp = dynamic_cast<TDBFVisualFoxPro*>(this);
      auto* newVfp = dynamic_cast<TDBFVisualFoxPro*>(&fresh);
      for (size_t i = 0; i < kept.size(); ++i) {
        recNo_ = kept[i];
        ReadRecord();
        fresh.recNo_ = static_cast<int32_t>(i);
        fresh.ReadRecord();
        if (action == 3) {
          const char letter = fresh.FieldInfo(newField).Letter;
          const bool textField = letter == 'C' || letter == 'V' || letter == 'M';
          TVirtualValue value;
          try {
            Variant v = Variant::Null();
            bool numberOrDate = false;
            if (!IsFieldNull(target)) {
              TDBFFieldValue stored;
              ReadFieldValue(target, stored);
              numberOrDate = stored.Kind != TDBFValueKind::Text && stored.Kind != TDBFValueKind::Bytes &&
                             stored.Kind != TDBFValueKind::Blob;
              v = SqlValueOf(stored, FieldInfo(target).Letter == 'M');
            }
            v = AsColumnValue(letter, fresh.GetFormat(), v);
            // A number or date whose text a character field cannot hold whole is not cut.
            if (numberOrDate && letter != 'M' && textField &&
                VarToAnsiText(v).size() > static_cast<size_t>(fresh.FieldInfo(newField).Length))
              throw EDBFValueOutOfRange("Value " + VarToAnsiText(v) + " does not fit the field \"" +
                                        fresh.GetFieldName(newField) + "\" (" + std::string(1, letter) + " " +
                                        std::to_string(fresh.FieldInfo(newField).Length) + ")");
            value.Value = v;
            value.ValueType = v.Type() == (varArray | varByte) ? vvBlob : VariantKind(v);
            fresh.StoreFieldValue(newField, value, true);
          } catch (const std::exception& e) {
            std::string message = "Cannot convert the value of the field \"" + GetFieldName(target) + "\" in record " +
                                  std::to_string(kept[i] + 1) + " of the table " + fileName_ + ": " +
                                  ReasonOf(e, fresh);
            // A value the new type cannot take (text that is no number too) is a data error.
            if (dynamic_cast<const EDataValueError*>(&e) != nullptr || dynamic_cast<const EConvertError*>(&e) != nullptr)
              throw EDBFValueOutOfRange(message);
            throw Exception(message);
          }
        }
        if (fillNull) {
          TVirtualValue none;
          fresh.StoreFieldValue(newField, none, true);
        }
        if (fillDefault) {
          TVirtualValue value;
          try {
            value.Value = defaultValue;
            value.ValueType = VariantKind(value.Value);
            fresh.StoreFieldValue(newField, value, true);
          } catch (const std::exception& e) {
            std::string message = "Cannot write the DEFAULT value " + column.DefaultValue + " into the field \"" +
                                  column.Name + "\" of the table " + fileName_ + ": " + ReasonOf(e, fresh);
            if (dynamic_cast<const EDataValueError*>(&e) != nullptr) throw EDBFValueOutOfRange(message);
            throw Exception(message);
          }
        }
        // After the value: a first field written as new clears every bit.
        if (nullBits && oldVfp && newVfp) {
          for (size_t n = 0; n < fields.size(); ++n) {
            const int32_t old = fields[n].Old;
            if (old >= 0 && !fields[n].Converted) {
              newVfp->SetNullBit(static_cast<int32_t>(n), oldVfp->IsNullBitSet(old));
              newVfp->SetVarLengthBit(static_cast<int32_t>(n), oldVfp->IsVarLengthBitSet(old));
            } else if (old < 0 && static_cast<int32_t>(n) == newField) {
              newVfp->SetNullBit(static_cast<int32_t>(n),
                                 !fillDefault && newVfp->IsNullableField(static_cast<int32_t>(n)));
            }
          }
        }
        fresh.WriteRecord();
      }
    };
  }
  RunRewrite(plan);
}

void TDBFDBase::RemakeTagsOfChangedField(TRewritePlan& plan, int32_t target, const std::vector<int32_t>& newOfOld,
                                         const std::vector<uint8_t>& descriptors, size_t size) {
  const int32_t newField = newOfOld.at(static_cast<size_t>(target));
  const std::string fieldName = GetFieldName(target);
  // What a key of the field alone is built from: the letter, width and decimals, and in Visual
  // FoxPro the null flag (a nullable field's keys have a byte more).
  const auto shape = [&](std::span<const uint8_t> d) {
    return size == 48 ? std::vector<uint8_t>{d[kField7Type], d[kField7Length], d[kField7Decimals]}
                      : std::vector<uint8_t>{d[kFieldType], d[kFieldLength], d[kFieldDecimals], d[kFieldFlags]};
  };
  const std::span<const uint8_t> fresh(descriptors.data() + static_cast<size_t>(newField) * size, size);
  const bool reshaped = shape(FieldDescriptor(target)) != shape(fresh);
  const char letter = static_cast<char>(fresh[size == 48 ? kField7Type : kFieldType]);
  const bool retyped = letter != FieldInfo(target).Letter;
  std::vector<std::string> remade;
  // Every tag of the file, while each is of one field alone as CREATE INDEX makes it.
  TIndexFieldArray everyTag;
  bool allPlain = true;
  for (int32_t tag = 0; tag < indexFile_->GetTagCount(); ++tag) {
    const std::string name = indexFile_->GetTagName(tag);
    const std::string alone = indexFile_->GetTagFieldName(tag);
    const int32_t field = alone.empty() ? -1 : FindField(alone);
    const bool plain = field >= 0 && newOfOld.at(static_cast<size_t>(field)) >= 0 &&
                       indexFile_->HasNoConditionOfItsOwn(tag) &&
                       !indexFile_->IsDescending(tag) && !indexFile_->IsUnique(tag);
    if (plain)
      everyTag.push_back({newOfOld[static_cast<size_t>(field)], name});
    else
      allPlain = false;
    if (!TagUsesField(tag, target)) continue;
    // A tag of the field alone, with no condition, order or uniqueness of its own, is made
    // again as CREATE INDEX makes it, with the key type and length of the new field. Any other
    // tag keeps its definition: one of the field alone holds while the field keeps its type and
    // width, one of an expression (its text keys cut or padded to its key length, as always)
    // while the field keeps its type.
    if (plain && field == target && IsTypeIndexable(letter)) {
      remade.push_back(name);
      continue;
    }
    if (!(field == target ? reshaped : retyped)) continue;
    std::vector<std::string> texts;
    indexFile_->GetTagExpressions(texts);
    const char* why = field != target                 ? "its key expression or condition uses the field"
                      : plain                         ? "the new type takes no index"
                      : indexFile_->IsUnique(tag)     ? "the tag is unique"
                      : indexFile_->IsDescending(tag) ? "the tag is descending"
                                                      : "the tag has a FOR condition or a key of its own";
    throw Exception("The index tag " + name + " (" + texts.at(static_cast<size_t>(tag)) + ") cannot take the new " +
                    (retyped ? "type" : "width") + " of the field " + fieldName + " (" + why +
                    "); drop the tag first. " + fileName_);
  }
  if (remade.empty()) return;
  plan.RebuildIndex = true;
  if (allPlain) {
    // A new file with the same tags in the same order: the pages of the old ones stay behind.
    plan.Index = TRewriteFile::Fresh;
    plan.NewTags = std::move(everyTag);
    return;
  }
  // Other tags are kept: the changed field's tags leave the copy as the old table reads it, and
  // come back over the new field once the new table has opened it.
  plan.Index = TRewriteFile::Copy;
  plan.EditIndexCopy = [remade](TDBFIndexFile& index) {
    for (const std::string& name : remade) index.DropTag(name);
  };
  plan.EditIndex = [remade, newField, before = std::move(plan.EditIndex)](TDBFIndexFile& index) {
    if (before) before(index);
    for (const std::string& name : remade) index.AddTag(newField, name, index.GetTable().GetFieldName(newField), false);
  };
}

// ---- DROP TABLE ----

void TDBFDBase::DropTable() {
  Reopen(false, false);
  std::vector<platform::FileSwitchEntry> entries{{"", BaseName(fileName_)}};
  // The table goes first: a crash leaves at most memo or index files that no table lists. A
  // companion that is a link goes as a link.
  entries.push_back({"", BaseName(DerivedFileName(GetMemoExtension(), true))});
  if (!GetIndexExtension().empty()) entries.push_back({"", BaseName(DerivedFileName(GetIndexExtension(), true))});
  // Held until the files are gone: no other program opens the table in between. A switch that
  // cannot complete took effect: the next statement that names the table completes it
  // (FindTableFileNames).
  try {
    platform::SwitchFiles(SwitchMarkerName(), entries);
  } catch (const platform::EFileSwitchIncomplete&) {
    LetGoOfSwitchedFiles();
    throw;
  }
  Close();
}

// ---- CREATE INDEX, DROP INDEX ----

void TDBFDBase::CreateIndex(const TTableMembers& members) {
  Reopen(false, false);
  if (members.Columns.empty()) throw Exception("Invalid index expression");
  const std::string& name = members.Columns[0].Name;
  const int32_t field = FindField(name);
  if (field < 0) throw Exception("Field " + name + " not found");
  TIndexFieldArray tags;
  std::vector<uint8_t> image = ReadHeaderImage();
  for (const TConstraintInfo& c : members.Constraints) {
    std::span<uint8_t> d(image.data() + fixedHeaderSize_ + static_cast<size_t>(field) * descriptorSize_,
                         static_cast<size_t>(descriptorSize_));
    SetIndexFlag(d, &c);
    tags.push_back({field, c.Name, !c.Columns.empty() && c.Columns[0].Descending});
  }
  if (tags.empty()) return;
  if (!CanCreateIndex()) throw Exception("CREATE INDEX is not supported for a table of type " + DBFFormatName(GetDialect()) +
                    ": the dialect has no index file");
  image[kHeaderTableFlags] |= kTableFlagProductionIndex;
  AddTagsBeside(tags, image);
}

void TDBFDBase::AddTagsBeside(const TIndexFieldArray& tags, const std::vector<uint8_t>& image) {
  CheckWritable();
  CheckRecordArea();
  const std::string extension = GetIndexExtension();
  const std::string indexTemp = platform::UniqueSiblingName(fileName_, "") + extension;
  const std::string oldIndex = DerivedFileName(extension);
  const bool replaces = indexFile_ != nullptr && platform::FileExists(oldIndex);
  const std::string indexName = replaces ? BaseName(oldIndex) : NewSiblingName(fileName_, extension);
  const std::string indexPath = platform::JoinPath(folder_, indexName);
  TTemporaryFiles temporaries;
  temporaries.Add(indexTemp);

  // The new index file, every tag built from one pass over the records, under its temporary name.
  // The keys are built by this object's own code, so the new file stands in for the old one while
  // it is filled; the old one is back in place whatever happens.
  std::unique_ptr<TDBFIndexFile> kept;
  const uint8_t keptKind = indexKind_;
  const uint8_t kind = &GetIndexFileClass() == &MDXFileClass() ? 1 : 2;
  bool standIn = false;
  try {
    try {
      // A folder that takes no new file refuses the statement on the table, as every rewrite's is.
      if (replaces)
        platform::CopyFileContents(oldIndex, indexTemp);
      else
        GetIndexFileClass().Create(*this, indexTemp, true, tags)->Close();
    } catch (Exception& e) {
      NameTheTable(e, folder_, {{indexTemp, fileName_}});
      throw;
    }
    if (replaces) {
      std::unique_ptr<TDBFIndexFile> copy = GetIndexFileClass().Create(*this, indexTemp, false, {});
      copy->Open();
      for (const TIndexFieldValue& t : tags) copy->AddTag(t.FieldNo, t.TagName, GetFieldName(t.FieldNo), t.Descending);
      copy->Close();
    }
    std::unique_ptr<TDBFIndexFile> fresh = GetIndexFileClass().Create(*this, indexTemp, false, {});
    fresh->Open();
    kept = std::move(indexFile_);
    standIn = true;
    SetIndexFile(std::move(fresh), kind);
    RebuildTags();
    indexFile_->Close();
    SetIndexFile(std::move(kept), keptKind);
    standIn = false;
    platform::FlushFile(indexTemp);
  } catch (Exception& e) {
    recNo_ = -1;
    if (standIn) SetIndexFile(std::move(kept), keptKind);
    NameTheTable(e, folder_, {{indexTemp, indexName}});
    throw;
  } catch (...) {
    recNo_ = -1;
    if (standIn) SetIndexFile(std::move(kept), keptKind);
    throw;
  }
  platform::ReportReplaceStep(platform::ReplaceStep::TemporaryWritten);

  // The complete new file under its name, over the old one where there is one: one step for every
  // reader.
  if (const int error = platform::ReplaceName(indexTemp, indexPath); error != 0)
    EOSError::Raise(error, "The index file " + indexPath + " cannot be written");
  temporaries.Keep(BaseName(indexTemp));
  if (replaces) {
    // The table lists its tags in place already: the new file took effect with the rename, and a
    // folder that cannot be flushed keeps it all the same, as after a switch's last step.
    try {
      platform::FlushFolderOf(indexPath);
    } catch (const std::exception&) {
    }
  } else {
    // Then the header's index flag: until the flag is on disk the table has no production index
    // and no program reads the file; a crash leaves the table without the tags or, once the flag
    // is written, with them whole. `flagged`: the flag may be on disk, so the file stays.
    bool flagged = false;
    try {
      platform::FlushFolderOf(indexPath);
      const uint8_t flags = header_[kHeaderTableFlags];
      header_[kHeaderTableFlags] = image[kHeaderTableFlags];
      flagged = true;
      try {
        WriteFixedHeader(MarkWanted());
      } catch (...) {
        // A write reported failed may have stored the flag: the file decides. Where it holds the
        // flag the tags are in place and the statement took effect; else the header stays without
        // it (and where the file cannot be read, so does the index file the flag may promise).
        std::optional<bool> inFile;
        try {
          uint8_t onDisk = 0;
          stream_->Seek(kHeaderTableFlags, platform::SeekOrigin::Begin);
          if (stream_->Read(&onDisk, 1) == 1) inFile = (onDisk & kTableFlagProductionIndex) != 0;
        } catch (const std::exception&) {
        }
        if (!inFile.value_or(false)) {
          header_[kHeaderTableFlags] = flags;
          flagged = !inFile.has_value();
          throw;
        }
      }
    } catch (...) {
      if (!flagged) platform::DeleteFile(indexPath);
      throw;
    }
  }
  // The descriptors' marks of tagged fields (dBase IV and V) follow the tags: they only repeat what
  // the index file lists, which is what a table reads its tags from.
  const size_t from = static_cast<size_t>(fixedHeaderSize_);
  std::vector<uint8_t> onDisk(image.size() - from);
  try {
    stream_->Seek(fixedHeaderSize_, platform::SeekOrigin::Begin);
    if (stream_->Read(onDisk.data(), static_cast<int64_t>(onDisk.size())) == static_cast<int64_t>(onDisk.size()) &&
        !std::equal(onDisk.begin(), onDisk.end(), image.begin() + fixedHeaderSize_)) {
      stream_->Seek(fixedHeaderSize_, platform::SeekOrigin::Begin);
      stream_->Write(image.data() + from, static_cast<int64_t>(onDisk.size()));
    }
  } catch (const std::exception&) {
    // Left as they were: the tags are in place all the same.
  }
  ++rewrites_;
  ClearUndoLog();
  TakeSwitchedFiles(nullptr);
}

void TDBFDBase::DropIndex(const TTableMembers& members) {
  Reopen(false, false);
  if (!indexFile_) {
    if (!members.Constraints.empty()) throw Exception("Index " + members.Constraints[0].Name + " not found");
    return;
  }
  std::vector<std::string> names;
  for (const TConstraintInfo& c : members.Constraints) {
    if (indexFile_->IndexOfTag(c.Name) < 0) throw Exception("Index " + c.Name + " not found");
    names.push_back(c.Name);
  }
  if (names.empty()) return;
  TRewritePlan plan;
  plan.Image = ReadHeaderImage();
  plan.Memo = TRewriteFile::Link;
  plan.SameRecords = true;
  if (names.size() >= static_cast<size_t>(indexFile_->GetTagCount())) {
    plan.Index = TRewriteFile::Drop;
    plan.Image[kHeaderTableFlags] &= static_cast<uint8_t>(~kTableFlagProductionIndex);
    for (int32_t field = 0; field < FieldCount(); ++field)
      if (descriptorSize_ == 32) plan.Image[static_cast<size_t>(fixedHeaderSize_ + field * 32) + kFieldIndexed] = 0;
  } else {
    plan.Index = TRewriteFile::Copy;
    plan.EditIndex = [names](TDBFIndexFile& index) {
      for (const std::string& name : names) index.DropTag(name);
    };
  }
  RunRewrite(plan);
}

}  // namespace zbx
