// The code of dbf_visual_foxpro.h: Visual FoxPro: FoxPro 2 with binary field encodings. Used by dbf_table_classes.h
// and dbf_table_rewrite.cpp.
#include "dbf/dbf_visual_foxpro.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table_layout.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"

namespace zbx {
namespace {

// Days since 1899-12-30 of the first and the last valid date.
constexpr int64_t kFirstDay = -693593;
// ReadDateTime refuses any converted day count outside kFirstDay..kLastDay.
constexpr int64_t kLastDay = 2958465;
// The Julian day number of 1899-12-30.
constexpr int64_t kJulian18991230 = 2415019;

// Q and V are the varying-length letters. Each field of these letters takes a varying-length bit
// in "_NullFlags" ahead of its null bit.
bool IsVarying(char letter) { return letter == 'Q' || letter == 'V'; }

}  // namespace

// The class object is a constexpr static whose factory builds a TDBFVisualFoxPro from the folder,
// the name and the table format.
const TDBFDBaseClass& TDBFVisualFoxPro::Class() {
  static constexpr TDBFDBaseClass kClass(
      "TDBFVisualFoxPro", [](const std::string& folder, const std::string& name,
                             TDBFFormat tableFormat) -> std::unique_ptr<TDBFDBase> {
        return std::make_unique<TDBFVisualFoxPro>(folder, name, tableFormat);
      });
  return kClass;
}

TDBFVisualFoxPro::TDBFVisualFoxPro(const std::string& folder, const std::string& name, TDBFFormat tableFormat)
    : TDBFFoxPro(folder, name, tableFormat) {
  // The format is set after the FoxPro 2 base has been constructed.
  SetFormat(dfVisualFoxPro);
}

// Bit numbers are stored plus one, so 0 means the field has no bit. "_NullFlags" itself is
// skipped. For example, fields C (nullable), V and Q (nullable) give: C null bit 1, V varying bit
// 2, Q varying bit 3, Q null bit 4.
void TDBFVisualFoxPro::FieldsRead() {
  const int32_t count = FieldCount();
  varBits_.assign(static_cast<size_t>(count), 0);
  nullBits_.assign(static_cast<size_t>(count), 0);
  int32_t bits = 0;
  for (int32_t field = 0; field < count; ++field) {
    if (IsNullFlagsField(field)) continue;
    if (IsVarying(FieldInfo(field).Letter)) varBits_[static_cast<size_t>(field)] = ++bits;
    if (IsNullableField(field)) nullBits_[static_cast<size_t>(field)] = ++bits;
  }
  const int32_t flags = GetNullFlagsField();
  // Blanks are kept FoxPro-style only when the table format is not dfVisualFoxPro and there is no
  // "_NullFlags" field.
  foxProBlanks_ = GetTableFormat() != dfVisualFoxPro && flags < 0;
  // The flags field must hold every numbered bit. Nine bits need 2 bytes, so a one-byte
  // "_NullFlags" (8 bits) fails the open.
  if (flags >= 0 && FieldInfo(flags).Length * 8 < bits) {
    throw Exception("Field \"" + GetFieldName(flags) + "\" of type \"0\" has a wrong size " +
                    std::to_string(FieldInfo(flags).Length) + " (" + GetFileName() + ").");
  }
}

bool TDBFVisualFoxPro::IsTypeAllowed(char letter) const {
  // A letter passes only if it is in this list; the NUL letter never passes.
  return std::string_view("CDLMN0BFGIPQTVWY").find(letter) != std::string_view::npos && letter != 0;
}

bool TDBFVisualFoxPro::IsTypeIndexable(char letter) const {
  return std::string_view("CDNBFIQTVY").find(letter) != std::string_view::npos && letter != 0;
}

bool TDBFVisualFoxPro::IsNullFlagsField(int32_t field) const {
  return GetNullFlagsField() >= 0 && GetNullFlagsField() == field;
}

// The bits are counted from the descriptors alone: one for each Q or V letter and one for each
// field with flag 0x02. AdjustColumnType uses this count to size a new "_NullFlags" column.
int32_t TDBFVisualFoxPro::GetNullFlagBitCount() const {
  int32_t bits = 0;
  for (int32_t field = 0; field < FieldCount(); ++field) {
    if (IsVarying(GetFieldTypeLetter(field))) ++bits;
    if ((GetFieldFlags(field) & 0x02) != 0) ++bits;
  }
  return bits;
}

// When a B field has no length but has a scale, its length becomes the field size plus the scale.
uint16_t TDBFVisualFoxPro::GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const {
  uint16_t dbType = TDBFFoxPro::GetFieldDBType(field, bitCounter, desc);
  if (FieldInfo(field).Letter == 'B' && desc.Length == 0 && desc.Scale > 0)
    desc.Length = static_cast<uint16_t>(GetFieldSize(field) + desc.Scale);
  // Date-times keep milliseconds: the SQL engine gets them with three fraction digits.
  if (FieldInfo(field).Letter == 'T') desc.Scale = 3;
  // The bits are numbered at open in the same order.
  if (IsVarying(FieldInfo(field).Letter)) ++bitCounter;
  // bitCounter must advance exactly as in FieldsRead, or later fields would be given the wrong
  // bits.
  if ((GetFieldFlags(field) & 0x02) != 0) ++bitCounter;
  return dbType;
}

// ---- new columns ----

void TDBFVisualFoxPro::AdjustColumnType(std::span<uint8_t> descriptor, TColumnInfo& column, char& letter) {
  // A column with no type name and type code 5016 is stored as B; after that the letter is
  // adjusted.
  if (column.TypeName.empty() && column.TypeCode == 5016) letter = 'B';
  switch (letter) {
    case '+':
      letter = 'I';
      descriptor[kFieldFlags] |= kFieldFlagAutoIncrement;
      column.NotNull = 1;
      column.IsAutoIncrement = true;
      break;
    case kNullFlagsLetter:
      column.Name = "_NullFlags";
      // For example, 10 bits give (10 + 7) / 8 = 2 bytes, and 0 bits give a length of 0.
      column.Length = GetNullFlagSize(GetNullFlagBitCount());
      column.NotNull = 1;
      break;
    case 'O': letter = 'B'; break;
    default: break;
  }
}

void TDBFVisualFoxPro::GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& runningLength) {
  // The descriptor is zeroed first, so its flags and autoincrement bytes start at 0 unless set
  // below or by AdjustColumnType.
  std::fill(descriptor.begin(), descriptor.end(), 0);
  const char letter = ColumnTypeLetter(descriptor, column);
  if (letter == 'P') RaisePictureField(column.Name, GetFileName());
  // Names are stored upper-cased in the first 11 bytes, except "_NullFlags", which keeps its case.
  StoreDescriptorName(descriptor.first(11), letter == kNullFlagsLetter ? column.Name : platform::UpperCaseUtf8(column.Name));
  int32_t length = column.Length;
  // A column with no length gets 4 for memos (a block number), 8 for B (a double), or else the
  // default size for the letter. If that is still 0 or less, the column is refused.
  if (length <= 0) length = IsMemoLetter(letter) ? 4 : letter == 'B' ? 8 : DBFDefaultFieldSize(letter, dfVisualFoxPro);
  if (length <= 0)
    throw Exception("Unknown field length for field " + column.Name + " of type " + LetterText(letter) + ". " +
                    GetFileName());
  CheckNewColumn(column, letter, length);
  descriptor[kFieldType] = static_cast<uint8_t>(letter);
  // The displacement is the running offset of the field within the record. For example, lengths 10
  // then 4 give offsets r and r + 10.
  StoreLE<uint32_t>(descriptor.data(), kFieldDisplacement, static_cast<uint32_t>(runningLength));
  runningLength += length;
  descriptor[kFieldLength] = static_cast<uint8_t>(length & 0xFF);
  // Lengths above 255 of C, Q and V fields keep their high byte in the decimal count.
  const bool wide = length > 255 && (letter == 'C' || IsVarying(letter));
  // T fields store 0 decimals; any other field stores the column scale, with a negative scale
  // stored as 0.
  descriptor[kFieldDecimals] = static_cast<uint8_t>(wide ? length >> 8 : letter == 'T' ? 0 : std::max(column.Scale, 0));
  uint8_t flags = descriptor[kFieldFlags];
  if (letter == kNullFlagsLetter) flags |= kFieldFlagSystem | kFieldFlagBinary;
  // A column without NotNull is marked nullable, which gives it a null bit at the next open.
  if (!column.NotNull) flags |= kFieldFlagNullable;
  if (letter == 'B' || letter == 'I' || letter == 'T' || letter == 'Y') flags |= kFieldFlagBinary;
  descriptor[kFieldFlags] = flags;
  // A new autoincrement column starts with next value 1 and step 1.
  if (column.IsAutoIncrement) {
    StoreLE<uint32_t>(descriptor.data(), kFieldAutoIncrementNext, 1);
    descriptor[kFieldAutoIncrementStep] = 1;
  }
}

// ---- null and varying-length bits ----

bool TDBFVisualFoxPro::TestBit(int32_t bitNumberPlusOne) const {
  // The bit number is 1-based, and 0 means no bit. Bits go LSB-first within each byte:
  // bitNumberPlusOne 10 gives bit 9, which is mask 0x02 of byte 1. A bit past the field's bytes,
  // or a table without "_NullFlags", reads false.
  const int32_t flags = GetNullFlagsField();
  if (flags < 0 || bitNumberPlusOne < 1) return false;
  const int32_t bit = bitNumberPlusOne - 1;
  std::span<const uint8_t> bytes = FieldBytes(flags);
  return static_cast<size_t>(bit / 8) < bytes.size() && ((bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1) != 0;
}

void TDBFVisualFoxPro::ChangeBit(int32_t bitNumberPlusOne, bool on) {
  const int32_t flags = GetNullFlagsField();
  if (flags < 0 || bitNumberPlusOne < 1) return;
  const int32_t bit = bitNumberPlusOne - 1;
  std::span<uint8_t> bytes = FieldBytes(flags);
  // A bit past the end of the flags field is left unwritten, without an error.
  if (static_cast<size_t>(bit / 8) >= bytes.size()) return;
  uint8_t& byte = bytes[static_cast<size_t>(bit / 8)];
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool TDBFVisualFoxPro::IsNullBitSet(int32_t field) const {
  return static_cast<size_t>(field) < nullBits_.size() && TestBit(nullBits_[static_cast<size_t>(field)]);
}

void TDBFVisualFoxPro::SetNullBit(int32_t field, bool on) {
  // The "_NullFlags" field itself never has a bit changed, nor does a field past the numbered
  // ones.
  if (!IsNullFlagsField(field) && static_cast<size_t>(field) < nullBits_.size())
    ChangeBit(nullBits_[static_cast<size_t>(field)], on);
}

bool TDBFVisualFoxPro::IsVarLengthBitSet(int32_t field) const {
  return static_cast<size_t>(field) < varBits_.size() && TestBit(varBits_[static_cast<size_t>(field)]);
}

void TDBFVisualFoxPro::SetVarLengthBit(int32_t field, bool on) {
  if (!IsNullFlagsField(field) && static_cast<size_t>(field) < varBits_.size())
    ChangeBit(varBits_[static_cast<size_t>(field)], on);
}

// ---- values ----

bool TDBFVisualFoxPro::MayReadNull(int32_t field) const {
  // Without a null bit, the binary numbers always hold a value; blank dates, date-times (day 0),
  // memos and the text-coded fields read NULL.
  const char letter = FieldInfo(field).Letter;
  // A field flagged nullable can always read NULL, whatever its letter.
  if (IsNullableField(field)) return true;
  return letter != '+' && letter != 'I' && letter != 'Y' && letter != 'B' && letter != kNullFlagsLetter;
}

bool TDBFVisualFoxPro::IsFieldNull(int32_t field) {
  const TDBFFieldInfo& f = FieldInfo(field);
  // A field of length 0 has no bytes to hold a value, so it always reads NULL.
  if (f.Length == 0) return true;
  switch (f.Letter) {
    case '+':
    case kNullFlagsLetter: return false;
    case 'G':
    case 'M':
    case 'W':
      // Where a NULL flag tells NULL from an empty memo (a memo of no block), the flag decides.
      if (IsNullableField(field)) return IsNullBitSet(field);
      // A 4-byte memo holds a block number; 0 or less means no block, which reads NULL here.
      if (f.Length == 4) return LoadLE<int32_t>(FieldBytes(field).data()) <= 0;
      if (f.Length == 10) return TDBFFoxPro::IsFieldNull(field);
      return false;
    case 'Q':
    // A Q or V field reads NULL only when its null bit is set and its last byte is 0.
    case 'V': return IsNullBitSet(field) && FieldBytes(field).back() == 0;
    case 'T': {  // day 0 and no milliseconds: no value
      const std::span<const uint8_t> bytes = FieldBytes(field);
      return IsNullBitSet(field) || std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    }
    case 'C':
    case 'D':
    case 'F':
    case 'L':
    case 'N':
      // Blanks are read FoxPro-style only when the table has no null flags; otherwise the null bit
      // alone decides.
      if (KeepsFoxProBlanks()) return TDBFFoxPro::IsFieldNull(field);
      return IsNullBitSet(field);
    default: return IsNullBitSet(field);
  }
}

// For example, in a V field of length 10 with its varying bit set, a last byte of 4 means 4 bytes
// are used. A last byte of 12 is invalid data, which raises an error or, when data errors are
// ignored, gives 0.
int32_t TDBFVisualFoxPro::UsedLength(int32_t field) {
  std::span<const uint8_t> bytes = FieldBytes(field);
  int32_t used = static_cast<int32_t>(bytes.size());
  if (!IsVarLengthBitSet(field)) return used;
  int32_t count = bytes.back();
  if (count > used) {
    if (!GetOptions().IgnoreDataErrors) RaiseInvalidData(field);
    return 0;
  }
  return count;
}

// The value is cleared first, so any case that sets nothing leaves it Unassigned.
void TDBFVisualFoxPro::ReadFieldValue(int32_t field, TDBFFieldValue& value) {
  value.Clear();
  const TDBFFieldInfo& f = FieldInfo(field);
  std::span<const uint8_t> bytes = FieldBytes(field);
  switch (f.Letter) {
    case '+':
    case 'I': value.SetInteger(LoadLE<int32_t>(bytes.data())); return;
    case kNullFlagsLetter:
      value.SetText(TDBFValueKind::Bytes, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return;
    case 'B': value.SetFloat(TDBFValueKind::Float, LoadLE<double>(bytes.data())); return;
    case 'G':
    case 'M':
    case 'W':
      // A memo reference is either a 4-byte block number, a 10-byte FoxPro reference, or, for any
      // other length, the value held inline in the field bytes.
      if (f.Length == 4) {
        const uint32_t block = LoadLE<uint32_t>(bytes.data());
        if (block > 0) ReadMemoValue(value, field, block, false, f.Letter != 'M');  // G and W hold bytes
      } else if (f.Length == 10) {
        TDBFFoxPro::ReadFieldValue(field, value);
      } else {
        ReadMemoValue(value, field, static_cast<uint32_t>(f.Length), true, true);
      }
      // A memo of no block that is no NULL: the empty value.
      if (value.Kind == TDBFValueKind::Unassigned) ReadMemoValue(value, field, 0, true, f.Letter != 'M');
      return;
    case 'P': throw Exception("Type P not implemented yet");
    // A Q value is read inline as bytes, only over the used length.
    case 'Q': ReadMemoValue(value, field, static_cast<uint32_t>(UsedLength(field)), true, true); return;
    case 'V': {
      // The value's own bytes, trailing blanks, tabs and NULs included: Visual FoxPro keeps them.
      bool replaced;
      value.SetText(TDBFValueKind::Text,
                    DecodeFieldText(field, bytes.first(static_cast<size_t>(UsedLength(field))), &replaced));
      value.Replaced = replaced;
      return;
    }
    case 'T': ReadDateTime(field, value); return;
    // Y holds the raw 64-bit currency integer, stored unscaled in Integer.
    case 'Y':
      value.Kind = TDBFValueKind::Currency;
      value.Integer = LoadLE<int64_t>(bytes.data());
      return;
    default: TDBFFoxPro::ReadFieldValue(field, value); return;
  }
}

// The first 4 bytes hold a Julian day number and the next 4 hold milliseconds. Day 0 maps to date
// 0 rather than a negative count. For example, day 2415020 with half a day of milliseconds gives
// the date-time 1.5.
void TDBFVisualFoxPro::ReadDateTime(int32_t field, TDBFFieldValue& value) {
  std::span<const uint8_t> bytes = FieldBytes(field);
  const int64_t day = LoadLE<int32_t>(bytes.data());
  const int32_t ms = LoadLE<int32_t>(bytes.data(), 4);
  const int64_t date = day == 0 ? 0 : day - kJulian18991230;
  if (date < kFirstDay || date > kLastDay || ms < 0 || ms >= kMSecsPerDay) {
    if (!GetOptions().IgnoreDataErrors) RaiseInvalidData(field);
    value.SetNull();  // tolerated, a damaged date-time reads NULL, never day 0
    return;
  }
  // The milliseconds as stored: a value reads back, and compares, as it was written.
  value.SetFloat(TDBFValueKind::DateTime, CombineDateAndTime(static_cast<double>(date), ms / double(kMSecsPerDay)));
}

// B fields read their stored double directly, with no text parsing.
double TDBFVisualFoxPro::GetFieldFloat(int32_t field, bool ignoreErrors) {
  if (FieldInfo(field).Letter == 'B') return LoadLE<double>(FieldBytes(field).data());
  return TDBFFoxPro::GetFieldFloat(field, ignoreErrors);
}

// The flags are cleared only when field 0 is written on append, so every append must write field 0
// first for the bits of the new record to start at zero.
void TDBFVisualFoxPro::WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) {
  // A new record starts with no bit set.
  if (appending && field == 0 && GetNullFlagsField() >= 0) {
    std::span<uint8_t> flags = FieldBytes(GetNullFlagsField());
    std::fill(flags.begin(), flags.end(), 0);
  }
  const TDBFFieldInfo& f = FieldInfo(field);
  const char letter = f.Letter;
  // A number field that may not hold NULL gets 0 where no value is given: it reads 0, and its
  // keys are the keys of 0.
  const std::string_view zeroForNull = KeepsFoxProBlanks() ? "IBY" : "NFIBY";
  // The autoincrement flag 0x08 is excluded, because autoincrement fields take the descriptor
  // counter instead.
  if (!HasValue(value) && !IsNullableField(field) && zeroForNull.find(letter) != std::string_view::npos &&
      (GetFieldFlags(field) & 0x08) == 0) {
    value.ValueType = vvInteger;
    value.Value = Variant::FromInt64(0);
  }
  // So does a memo that may not hold NULL get the empty value ('' or no bytes), where no block
  // would read NULL.
  if (!HasValue(value) && !IsNullableField(field) && (letter == 'M' || letter == 'G' || letter == 'W')) {
    if (letter == 'M') {
      value.SetAnsiText("");
    } else {
      value.ValueType = vvBlob;
      value.Value = Variant::FromBytes(nullptr, 0);
    }
  }
  // The null bit is set after the 0 or empty-memo substitution, so a substituted value leaves the
  // bit clear.
  const bool hasValue = HasValue(value);
  SetNullBit(field, !hasValue);
  std::span<uint8_t> bytes = FieldBytes(field);
  switch (letter) {
    case '+':
    case 'I':
      if (letter == '+' || (GetFieldFlags(field) & kFieldFlagAutoIncrement) != 0) {
        // Autoincrement: a new record takes the descriptor's counter, which advances by its
        // step and is written back before the record; an update keeps the stored number. Either
        // way the value becomes that number, for the keys.
        RefuseAutoIncrementValue(field, value, appending, LoadLE<int32_t>(bytes.data()));
        // For example, with next value 5 and step 1, the record gets 5 and the descriptor's next
        // value becomes 6. The descriptor is then marked changed so it is saved.
        if (appending) {
          std::span<uint8_t> descriptor = FieldDescriptor(field);
          const uint32_t next = LoadLE<uint32_t>(descriptor.data(), kFieldAutoIncrementNext);
          StoreLE<uint32_t>(descriptor.data(), kFieldAutoIncrementNext, next + descriptor[kFieldAutoIncrementStep]);
          StoreLE<uint32_t>(bytes.data(), 0, next);
          DescriptorChanged(field);
        }
        value.ValueType = vvInteger;
        value.Value = Variant::FromInt64(LoadLE<int32_t>(bytes.data()));
        return;
      }
      StoreLE<int32_t>(bytes.data(), 0, hasValue ? WholeNumber(field, value.Value) : 0);
      return;
    case kNullFlagsLetter:
      if (hasValue) {
        const Variant& v = value.Value;
        // A "_NullFlags" value must be a byte array exactly as long as the field; it is copied as
        // is.
        if (v.Type() != (varArray | varByte) || v.Array()->DataSize() != bytes.size())
          AssertionFailedText("DBFVisualFoxPro", "Null flags of " + std::to_string(bytes.size()) + " bytes expected");
        std::memcpy(bytes.data(), v.Array()->Data(), bytes.size());
      }
      return;
    case 'B':
      // Bytes are no double: never their first eight bytes taken for one.
      if (value.ValueType == vvBlob) RaiseValueNotHeld(field, value.Value);
      StoreLE<double>(bytes.data(), 0, hasValue ? DoubleOfValue(field, value.Value) : 0.0);
      return;
    case 'G':
    case 'M':
    case 'W':
      // Memos held by reference store block 0 when they have no value. Memos of any other length
      // are written inline, because inlineValue is true for every length except 4 and 10.
      if (!hasValue && (f.Length == 4 || f.Length == 10))
        WriteMemoReference(field, 0, 0);
      else
        WriteVariantValue(field, f.Length != 4 && f.Length != 10, letter != 'M', false, value);
      return;
    case 'P': throw Exception("Type P not implemented yet");
    // Q is written inline, binary and varying; V is written inline, as text and varying.
    case 'Q': WriteVariantValue(field, true, true, true, value); return;
    case 'T': WriteDateTime(field, value); return;
    case 'V': WriteVariantValue(field, true, false, true, value); return;
    case 'Y':
      StoreLE<int64_t>(bytes.data(), 0, hasValue ? CurrencyUnits(field, value.Value) : 0);
      return;
    default: TDBFFoxPro::WriteFieldValue(field, value, appending); return;
  }
}

void TDBFVisualFoxPro::WriteDateTime(int32_t field, const TVirtualValue& value) {
  std::span<uint8_t> bytes = FieldBytes(field);
  // Zeroing comes first, so a value-less date-time stays all zero bytes, which IsFieldNull reads
  // as NULL.
  std::fill(bytes.begin(), bytes.end(), 0);
  if (!HasValue(value)) return;
  const double dateTime = DateTimeOfValue(field, value);
  const double day = std::trunc(dateTime);
  int64_t julian = static_cast<int64_t>(day) + kJulian18991230;
  // The day is truncated toward zero and the milliseconds come from the fraction's magnitude,
  // rounded. If that rounds up to a full day, it carries over: 1.99999999999 gives the next day
  // with 0 ms.
  int64_t ms = std::llround(std::fabs(dateTime - day) * kMSecsPerDay);
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++julian;
  }
  StoreLE<int32_t>(bytes.data(), 0, static_cast<int32_t>(julian));
  StoreLE<int32_t>(bytes.data(), 4, static_cast<int32_t>(ms));
}

int32_t TDBFVisualFoxPro::WriteVariantValue(int32_t field, bool inlineValue, bool binary, bool varying,
                                            const TVirtualValue& value) {
  const int32_t stored = TDBFFoxPro::WriteVariantValue(field, inlineValue, binary, varying, value);
  // The varying bit is set only for inline values shorter than the field. For example, 4 bytes in
  // a V field of 10 set the bit, and 10 bytes clear it.
  SetVarLengthBit(field, inlineValue && stored < FieldInfo(field).Length);
  return stored;
}

void TDBFVisualFoxPro::WriteMemoReference(int32_t field, uint32_t block, uint32_t length) {
  // 4-byte references store only the block number, so the length is dropped; other sizes use the
  // FoxPro 2 form.
  if (FieldInfo(field).Length == 4)
    StoreLE<uint32_t>(FieldBytes(field).data(), 0, block);
  else
    TDBFFoxPro::WriteMemoReference(field, block, length);
}

}  // namespace zbx
