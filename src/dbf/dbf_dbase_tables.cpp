// The dBase IV, V and VII dialects: MDX keys, the value encodings of their later field
// letters and the dBase VII field descriptors and field properties.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf/dbf_codecs.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_variant.h"
#include "dbf/mdx_numeric_key.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/decimal_text.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/number_text.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"
#include "platform/file_system.h"

namespace zbx {
namespace {

constexpr const char* kModule = "DBFDBase";
// Days from 1899-12-30 to the Julian day number of the same date.
constexpr double kJulianDayOffset = 2415019.0;

bool IsTextKind(uint8_t kind) { return kind == vvText || kind == vvAnsiText || kind == vvWideText; }


// A date text of the written value: year, month and day in characters 1-4, 5-6 and 7-8 once
// every '-' is removed, each of decimal digits only ("x1" is no 1).
double DateOfText(std::string text) {
  // Dashes go first, so "2024-01-31" and "20240131" both split as year 2024, month 01, day 31. A
  // text shorter than eight characters after that yields an empty part and raises the same
  // EConvertError as a non-digit part.
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  auto part = [&](size_t from, size_t count) {
    std::string piece = from < text.size() ? text.substr(from, count) : std::string();
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw EConvertError("'" + piece + "' is not a valid integer value");
    return static_cast<int64_t>(std::stoi(piece));
  };
  // The parts are read in order, so the first bad part is the one the error names.
  const int64_t year = part(0, 4), month = part(4, 2), day = part(6, 2);
  double date;
  // The range checks come before the cast to uint16_t, so an out-of-range part raises here instead
  // of wrapping into a smaller number; TryEncodeDateDays still rejects days a month lacks, such as
  // 31 April.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 ||
      !TryEncodeDateDays(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date))
    throw EConvertError("Invalid argument to date encode");
  return date;
}

// The decimal text a numeric key is made from: every digit of the value, never a double's
// rounding of a longer text.
std::string NumericKeyText(const Variant& result, uint8_t kind) {
  // A NULL result or a null kind is keyed as the number zero.
  if (VarIsNull(result) || kind == vvNull) return "0";
  char buffer[64];
  switch (kind) {
    case vvInteger: {
      // to_chars writes every digit of the 64-bit integer, so a value past 2^53 keeps its last
      // digits; it would lose them as a double.
      auto end = std::to_chars(buffer, buffer + sizeof buffer, VarToInt64(result)).ptr;
      return std::string(buffer, end);
    }
    case vvFloat: {
      const VarType t = result.Type();
      // An integer variant under a float kind is sent down the integer path, for the same
      // exactness.
      if (IsInt64VarType(t)) return NumericKeyText(result, vvInteger);
      // Variant types that are not binary floating point are turned into text by the variant
      // conversion, not rounded through a double.
      if (t != varDouble && t != varSingle && t != varDate) return VarToAnsiText(result);
      const double d = VarToDouble(result);
      // A NaN or infinity has no decimal text the BCD parser could take.
      if (!std::isfinite(d)) throw EConvertError("Invalid numeric key value");
      // to_chars without a precision gives the shortest text that reads back as the same double,
      // so 0.1 becomes "0.1", not "0.1000000000000000055...".
      auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
      return std::string(buffer, end);
    }
    case vvText:
    case vvAnsiText:
    case vvWideText: {
      std::string text = VarToAnsiText(result);
      // Text kinds are cut to 255 characters before parsing.
      if (text.size() > 255) text.resize(255);
      return text;
    }
    default: throw Exception("Wrong ValueType " + std::to_string(kind));
  }
}

void CopyKey(TIndexKey& key, const uint8_t* bytes, size_t count) {
  // At most key.size() bytes are copied; any bytes of the key past `count` keep what they held
  // before, which for an index key is the zero fill BuildIndexKey gives it.
  std::memcpy(key.data(), bytes, std::min(count, key.size()));
}

}  // namespace

// ---- dBase IV: the production index and its keys ----

void TDBFDBaseIV::OpenIndexFile() {
  // Only a table whose header flags a production index opens one; for any other table this returns
  // at once.
  if ((GetHeader()[kHeaderTableFlags] & kTableFlagProductionIndex) == 0) return;
  // A production index that is not there leaves the table readable and refuses its writes
  // (CheckWritable), as a plain table whose index file is missing is read as dBase III.
  const std::string path = DerivedFileName(GetIndexExtension());
  if (!platform::FileExists(path)) return;
  // The index file is created, opened and read before SetIndexFile takes ownership of it, so a
  // failure here leaves the table with no index set.
  std::unique_ptr<TDBFIndexFile> index = GetIndexFileClass().Create(*this, path, false, {});
  index->Open();
  std::vector<std::string> expressions;
  index->GetTagExpressions(expressions);
  // A field is marked indexed only when some tag's expression is exactly its upper-cased name; an
  // expression such as UPPER(NAME) marks no field.
  for (int32_t field = 0; field < FieldCount(); ++field) {
    const std::string name = platform::UpperCaseUtf8(GetFieldName(field));
    if (std::find(expressions.begin(), expressions.end(), name) != expressions.end()) SetFieldIndexed(field, true);
  }
  SetIndexFile(std::move(index), 1);
}

void TDBFDBaseIV::BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) {
  TDBFIndexFile* index = GetIndexFile();
  // The key length comes from the tag itself; a length below 1 is an assertion, not a user error.
  const int32_t length = index->GetKeyLength(tag);
  if (length < 1) AssertionFailedText(kModule, "Key length " + std::to_string(length));
  // No tag with a FOR condition is keyed: none is evaluated here, and the index file raises,
  // naming the tag, for one it finds.
  if (index->GetForCondition(tag))
    throw Exception("FOR condition of index " + index->GetTagName(tag) + " is not evaluated in " +
                    index->GetFileName());
  // The key is resized to the tag's length and zero-filled before evaluation, so a type that
  // writes nothing for NULL leaves zeros.
  key.assign(static_cast<size_t>(length), 0);
  try {
    // The tag's expression is evaluated against the value being written, not the stored record.
    const Variant& result = EvaluateTagExpression(tag, value, field);
    // The dBase programs key no logical value: a key of .F. and .T. alike would say neither.
    if (result.Type() == varBoolean) throw Exception("a logical value is not keyed in a dBase index");
    char keyType = index->GetKeyType(tag);
    // A tag whose key type byte is 0 takes the result type of its parsed expression, and that type
    // is cached on the tag so later keys skip this lookup.
    if (keyType == 0) {
      TDBFExpression* expression = index->GetTagExpression(tag);
      keyType = expression ? expression->ResultType : 0;
      index->SetKeyType(tag, keyType);
    }
    BuildTypedKey(key, keyType, result, field);
  } catch (Exception& e) {
    // The index file adds the tag's name to the error, and the original exception is then
    // rethrown.
    index->NameTagInKeyError(tag, e);
    throw;
  }
}

void TDBFDBaseIV::BuildTypedKey(TIndexKey& key, char keyType, const Variant& result, int32_t field) {
  // The variant's kind is taken once; the date and numeric cases both use it.
  const uint8_t kind = VariantKind(result);
  switch (keyType) {
    case 'C': {
      // A character key is padded with blanks, and a NULL result stays all blanks.
      std::fill(key.begin(), key.end(), ' ');
      // The key text in the table's code page, as the other programs of the folder build it (a
      // double-byte table's key expressions compute in it already).
      if (VarIsNull(result)) break;
      const std::string text = VarToAnsiText(result);
      // A single-byte code page converts the UTF-8 text; a double-byte table copies the bytes as
      // they are, cut to the key's length.
      if (DoubleByteCodePage() == 0)
        TextEncoding().EncodeFromUtf8(text, key);
      else
        std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
      break;
    }
    case 'D': {
      // A date key holds a double, so a tag shorter than eight bytes cannot take one.
      if (key.size() < sizeof(double))
        throw Exception("Key length " + std::to_string(key.size()) + " too short for a date key: " +
                        GetIndexFile()->GetFileName());
      if (VarIsNull(result)) break;
      // A text is read as digits (DateOfText); any other variant is converted as a date-time.
      const double dateTime = IsTextKind(kind) ? DateOfText(VarToAnsiText(result)) : VarToDateTime(result);
      const double day = std::trunc(dateTime);
      // The whole days move to the Julian scale and the fraction of the day is added back as a
      // positive amount. For example, 1.5 becomes 2415020.5 and -1.25 becomes 2415018.25.
      const double julian = day + kJulianDayOffset + std::fabs(dateTime - day);
      // The double is stored little-endian in the first eight bytes; any further bytes stay zero.
      StoreLE<double>(key.data(), julian);
      break;
    }
    case 'N': {
      const std::string text = NumericKeyText(result, kind);
      Bcd bcd{};
      // The text is parsed into BCD with '.' as the decimal point, matching the '.' that to_chars
      // writes.
      if (!TryParseDecimalText(text, bcd, u'.', u'\0')) throw EConvertError("'" + text + "' is not a valid BCD value");
      const TMDXNumericKey encoded = EncodeNumericKey(bcd);
      CopyKey(key, encoded.data(), encoded.size());
      break;
    }
    default: throw Exception("Unknown fType " + LetterText(keyType));
  }
}

// ---- dBase V ----

bool TDBFDBaseV::IsTypeAllowed(char letter) const {
  // Version V allows every letter IV allows, and adds B, F, G and O.
  return TDBFDBaseIV::IsTypeAllowed(letter) || letter == 'B' || letter == 'F' || letter == 'G' || letter == 'O';
}

bool TDBFDBaseV::IsTypeIndexable(char letter) const {
  // F and O join the letters IV can index.
  return TDBFDBaseIV::IsTypeIndexable(letter) || letter == 'F' || letter == 'O';
}

bool TDBFDBaseV::IsFieldNull(int32_t field) {
  // A double's key is never eight zero bytes: they are the blank of the field.
  if (FieldInfo(field).Letter == 'O') {
    std::span<const uint8_t> bytes = FieldBytes(field);
    // Eight zero bytes are the blank of an O field, so they read as NULL.
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  }
  // Every other letter is judged by the IV rules.
  return TDBFDBaseIV::IsFieldNull(field);
}

void TDBFDBaseV::ReadFieldValue(int32_t field, TDBFFieldValue& value) {
  switch (FieldInfo(field).Letter) {
    case 'G':
      value.Clear();
      // G is read as a memo, passing true as the VII reader does for every memo letter but M.
      ReadMemoField(field, value, true);
      break;
    case 'O': {
      std::span<const uint8_t> bytes = FieldBytes(field);
      // An O field other than eight bytes is a broken descriptor, raised as an assertion.
      if (bytes.size() != 8) AssertionFailedText(kModule, "Field length " + std::to_string(bytes.size()) + " of an O field");
      value.Clear();
      // The eight bytes are decoded from their key form, not read as a plain double.
      value.SetFloat(TDBFValueKind::Float, DecodeDoubleKey(bytes.first<8>()));
      break;
    }
    default: TDBFDBaseIV::ReadFieldValue(field, value);
  }
}

void TDBFDBaseV::WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) {
  switch (FieldInfo(field).Letter) {
    case 'G':
      // A G value with no data writes an empty memo reference, leaving the field blank.
      if (HasValue(value))
        WriteVariantValue(field, false, true, false, value);
      else
        WriteMemoReference(field, 0, 0);
      break;
    case 'O': {
      std::span<uint8_t> bytes = FieldBytes(field);
      if (bytes.size() != 8) AssertionFailedText(kModule, "Field length " + std::to_string(bytes.size()) + " of an O field");
      // A value-less O field gets eight zero bytes, the blank IsFieldNull tests for.
      const TKey8 key = HasValue(value) ? EncodeDoubleKey(DoubleOfValue(field, value.Value)) : TKey8{};
      std::copy(key.begin(), key.end(), bytes.begin());
      break;
    }
    default: TDBFDBaseIV::WriteFieldValue(field, value, appending);
  }
}

// ---- dBase VII ----

bool TDBFDBaseVII::IsTypeAllowed(char letter) const {
  switch (letter) {
    // Version VII lists its letters afresh instead of extending IV's set.
    case 'C': case 'D': case 'L': case 'M': case 'N': case '+': case kTimestampLetter:
    case 'B': case 'F': case 'G': case 'I': case 'O': return true;
    default: return false;
  }
}

bool TDBFDBaseVII::IsTypeIndexable(char letter) const {
  // The letters CREATE INDEX keys in an MDX tag, doubles and floats too.
  switch (letter) {
    case 'C': case 'D': case 'N': case '+': case kTimestampLetter: case 'I': case 'F': case 'O': return true;
    default: return false;
  }
}

bool TDBFDBaseVII::IsFieldNullable(char letter, uint8_t flags) const {
  // An autoincrement field is never nullable, whatever its flags.
  return letter != '+' && TDBFDBaseIV::IsFieldNullable(letter, flags);
}

void TDBFDBaseVII::GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& recordLength) {
  // The whole descriptor is zeroed first, so bytes not set below stay zero.
  std::fill(descriptor.begin(), descriptor.end(), 0);
  StoreDescriptorName(descriptor.first(kField7NameSize), column.Name);
  const char letter = ColumnTypeLetter(descriptor, column);
  descriptor[kField7Type] = static_cast<uint8_t>(letter);
  // An O field always takes the format's default size; any other letter uses the column's length
  // when it is positive.
  const int32_t size = column.Length > 0 && letter != 'O' ? column.Length : DBFDefaultFieldSize(letter, GetFormat());
  // A letter with no default size and no given length cannot be stored.
  if (size == 0)
    throw Exception("Unknown field length for field " + column.Name + " type " +
                    (column.TypeName.empty() ? LetterText(letter) : column.TypeName));
  // The length byte holds at most 255.
  if (size > 0xFF)
    throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                    std::to_string(size) + " (" + GetFileName() + ").");
  CheckNewColumn(column, letter, size);
  descriptor[kField7Length] = static_cast<uint8_t>(size);
  // A negative scale, or any O field, stores 0 decimals.
  descriptor[kField7Decimals] = static_cast<uint8_t>(column.Scale < 0 || letter == 'O' ? 0 : column.Scale);
  // A counter starts at 1, also for a field ALTER TABLE adds.
  StoreLE<uint32_t>(descriptor.data(), kField7AutoIncrementNext, column.IsAutoIncrement || letter == '+' ? 1 : 0);
  recordLength += size;
}

void TDBFDBaseVII::SetIndexFlag(std::span<uint8_t> descriptor, const TConstraintInfo* constraint) {
  // The descriptor's index byte is 1 only for a constraint that makes a tag.
  descriptor[kField7Indexed] = MakesTag(constraint) ? 1 : 0;
}

bool TDBFDBaseVII::Reopen(bool readOnly, bool flag) {
  bool result = TDBFDBaseIV::Reopen(readOnly, flag);
  // The field properties are read again after every reopen, because the header may have changed.
  ReadFieldProperties();
  return result;
}

void TDBFDBaseVII::ReadFieldProperties() {
  // The old state is cleared first, so a table without properties, or a failed read, keeps none.
  propertiesStart_ = -1;
  properties_.clear();
  propertyArea_.clear();
  // Behind the terminator, which the descriptor scan leaves unread when fewer bytes than a
  // descriptor follow it.
  const int64_t start = int64_t{GetFixedHeaderSize()} + int64_t{FieldCount()} * GetDescriptorSize() + 1;
  // Only an open dBase VII table with fields and more than 16 header bytes past `start` has a
  // property area.
  if (GetTableFormat() != dfdBaseVII || !GetStream() || FieldCount() == 0 || start + 16 >= GetHeaderLength()) return;
  // The structure lies inside the header area; nothing of it is read from beyond.
  propertyArea_.resize(static_cast<size_t>(GetHeaderLength() - start));
  GetStream()->Seek(start, platform::SeekOrigin::Begin);
  const int64_t got = GetStream()->Read(propertyArea_.data(), static_cast<int64_t>(propertyArea_.size()));
  // A read shorter than 16 bytes cannot hold the area's header.
  if (got < 16) throw Exception("error: readed " + std::to_string(got));
  // The buffer is cut to the bytes actually read, and every bounds check below uses that size.
  propertyArea_.resize(static_cast<size_t>(got));
  propertiesStart_ = start;
  // Both the count and the offset of the first entry are relative to the start of the area.
  const uint16_t count = LoadLE<uint16_t>(propertyArea_.data(), kPropertiesCount);
  const uint16_t offset = LoadLE<uint16_t>(propertyArea_.data(), kPropertiesFirst);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + size_t{i} * kPropertySize;
    // An entry that runs past the bytes read empties the whole list before raising, so no partial
    // list is kept.
    if (at + kPropertySize > propertyArea_.size()) {
      properties_.clear();
      throw Exception("error: readed " + std::to_string(at < propertyArea_.size() ? propertyArea_.size() - at : 0));
    }
    const uint8_t* d = propertyArea_.data() + at;
    TFieldProperty property;
    // The field number is 1-based (GetFieldDBType compares it with field + 1).
    property.Field = LoadLE<uint16_t>(d, kPropertyField);
    property.Kind = d[kPropertyKind];
    property.TypeCode = d[kPropertyType];
    property.Check = d[kPropertyCheck];
    property.Offset = LoadLE<uint16_t>(d, kPropertyOffset);
    property.Width = LoadLE<uint16_t>(d, kPropertyWidth);
    properties_.push_back(property);
  }
}

Variant TDBFDBaseVII::ReadDefaultProperty(const TFieldProperty& property) const {
  const char letter = DBFVIIPropertyTypeLetter(property.TypeCode);
  const size_t width = property.Width;
  // A width of 0 is an assertion.
  if (width == 0) AssertionFailedText(kModule, "Property value of width 0");
  // A value's offset is relative to the area, like the entries, and must lie within the bytes
  // read.
  if (property.Offset + width > propertyArea_.size())
    throw Exception("error: readed " +
                    std::to_string(property.Offset < propertyArea_.size() ? propertyArea_.size() - property.Offset : 0));
  const uint8_t* bytes = propertyArea_.data() + property.Offset;
  auto text = [&] { return std::string(reinterpret_cast<const char*>(bytes), width); };
  auto needWidth = [&](size_t wanted) {
    if (width != wanted)
      AssertionFailedText(kModule, "Property value of width " + std::to_string(width) + " for type " + LetterText(letter));
  };
  switch (letter) {
    case '+':
      needWidth(4);
      // The counter's bytes are big-endian with the top bit set; the swap reads them and the mask
      // drops that bit. For example, bytes 80 00 00 05 give 5.
      return Variant::FromInt64(Swap32(LoadLE<uint32_t>(bytes)) & 0x7FFFFFFF);
    case kTimestampLetter:
      needWidth(8);
      return Variant::FromDate(DecodeTimestampKey(std::span<const uint8_t, 8>(bytes, 8)));
    case 'O':
      needWidth(8);
      return Variant::FromDouble(DecodeDoubleKey(std::span<const uint8_t, 8>(bytes, 8)));
    case 'B':
    case 'G':
    case 'M':
    case 'W': throw Exception("Not supported: types memo, binary, blob in props " + LetterText(letter));
    case 'C': {
      // Trailing blanks and control bytes are trimmed before the text is decoded.
      size_t n = width;
      while (n > 0 && bytes[n - 1] <= 32) --n;
      // The table's texts are kept as UTF-8: the default is decoded from its code page.
      return Variant::FromAnsiString(TextEncoding().ToAnsiString(std::span<const uint8_t>(bytes, n)));
    }
    case 'D': {
      needWidth(8);
      const std::string trimmed(TrimControlChars(text()));
      // An empty date, or one of all zeros, is no default.
      if (trimmed.empty() || trimmed == "00000000") return Variant();  // blank, or zeros: no date
      return Variant::FromDate(DateOfText(trimmed));
    }
    case 'F':
    case 'N': {
      std::string value(TrimControlChars(text()));
      if (value.empty()) return Variant();
      // A number default is kept as its text, not converted here.
      return Variant::FromAnsiString(value);
    }
    case 'I': {
      needWidth(4);
      const std::span<const uint8_t, 4> key(bytes, 4);
      // Four zero bytes are the blank integer, so they give no default.
      if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; })) return Variant();
      return Variant::FromInt64(DecodeInt32Key(key));
    }
    case 'L':
      // Only 'T' and 'F' give a logical default; any other byte gives none.
      if (bytes[0] == 'T') return Variant::FromBoolean(true);
      if (bytes[0] == 'F') return Variant::FromBoolean(false);
      return Variant();
    default: throw Exception("Unknown type " + LetterText(letter));
  }
}

uint16_t TDBFDBaseVII::GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const {
  const uint16_t dbType = TDBFDBaseIV::GetFieldDBType(field, bitCounter, desc);
  // Timestamps keep milliseconds: the SQL engine gets them with three fraction digits.
  if (FieldInfo(field).Letter == kTimestampLetter) desc.Scale = 3;
  for (const TFieldProperty& property : properties_) {
    if (property.Field != field + 1) continue;
    // The sixth byte of each entry must be 2; any other value is an assertion.
    if (property.Check != 2) AssertionFailedText(kModule, "Property byte 6 is " + std::to_string(property.Check));
    switch (property.Kind) {
      // Kind 1 makes the field required and kind 4 supplies its default; kinds 2, 3 and 6 are
      // skipped, and any other kind raises.
      case 1: desc.Required = true; break;
      case 2:
      case 3:
      case 6: break;
      case 4: desc.DefaultValue = ReadDefaultProperty(property); break;
      default: throw Exception("Unknown prop type " + std::to_string(property.Kind));
    }
  }
  return dbType;
}

bool TDBFDBaseVII::MayReadNull(int32_t field) const {
  // A blank timestamp, long integer or double (zero bytes) reads NULL; the counter has no blank.
  return FieldInfo(field).Letter != '+';
}

bool TDBFDBaseVII::IsFieldNull(int32_t field) {
  std::span<const uint8_t> bytes = FieldBytes(field);
  switch (FieldInfo(field).Letter) {
    // An autoincrement field always holds a number.
    case '+': return false;
    // Every number has a key other than zero bytes, which are the blank of the field.
    case 'I':
    case 'O':
    case kTimestampLetter: return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    case 'B':
    case 'G':
    case 'M':
      // An empty memo reference is all blanks.
      return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == ' '; });
    default: return TDBFDBaseIV::IsFieldNull(field);
  }
}

void TDBFDBaseVII::ReadFieldValue(int32_t field, TDBFFieldValue& value) {
  std::span<const uint8_t> bytes = FieldBytes(field);
  const char letter = FieldInfo(field).Letter;
  switch (letter) {
    case '+':
      value.Clear();
      // Same decoding as the counter's default: big-endian, top bit cleared.
      value.SetInteger(Swap32(LoadLE<uint32_t>(bytes.data())) & 0x7FFFFFFF);
      break;
    case 'I':
      value.Clear();
      value.SetInteger(DecodeInt32Key(bytes.first<4>()));
      break;
    case 'O':
      if (bytes.size() != 8) AssertionFailedText(kModule, "Field length " + std::to_string(bytes.size()) + " of an O field");
      value.Clear();
      value.SetFloat(TDBFValueKind::Float, DecodeDoubleKey(bytes.first<8>()));
      break;
    case kTimestampLetter: {
      value.Clear();
      // A count of milliseconds that names no moment of the years 1 to 9999 (NaN, all 0xFF
      // bytes, 1e300) is damaged data: "Invalid data for the field", or NULL where tolerated.
      static constexpr double kFirstDay = 1 - kDateDelta, kPastLastDay = kMaxDayNumber + 1 - kDateDelta;
      // NaN is the starting value, so a decode that throws falls into the range check below.
      double moment = std::nan("");
      try {
        moment = DecodeTimestampKey(bytes.first<8>());
      } catch (const EConvertError&) {
      }
      // The test is negated so that NaN, which compares false, also fails it.
      if (!(std::trunc(moment) >= kFirstDay && moment < kPastLastDay)) {
        // With IgnoreDataErrors set, bad data reads as NULL; without it, an error is raised.
        if (!GetOptions().IgnoreDataErrors) RaiseInvalidData(field);
        value.SetNull();
        break;
      }
      value.SetFloat(TDBFValueKind::DateTime, moment);
      break;
    }
    case 'B':
    case 'G':
    case 'M':
    case 'W':
      value.Clear();
      // Every memo letter but M is read as binary.
      ReadMemoField(field, value, letter != 'M');
      break;
    default: TDBFDBaseIV::ReadFieldValue(field, value);
  }
}

void TDBFDBaseVII::WriteFieldValue(int32_t field, TVirtualValue& value, bool appending) {
  std::span<uint8_t> bytes = FieldBytes(field);
  const char letter = FieldInfo(field).Letter;
  auto store = [&](std::span<const uint8_t> key) { std::copy(key.begin(), key.end(), bytes.begin()); };
  switch (letter) {
    case '+': {
      // The check is given the stored counter, so a value the caller supplies can be compared with
      // it.
      RefuseAutoIncrementValue(field, value, appending, Swap32(LoadLE<uint32_t>(bytes.data())) & 0x7FFFFFFF);
      // An update leaves the counter as stored and reports that value to the keys.
      if (!appending) {
        // The counter is never changed; the keys see the stored value.
        value.ValueType = vvInteger;
        value.Value = Variant::FromInt64(Swap32(LoadLE<uint32_t>(bytes.data())) & 0x7FFFFFFF);
        break;
      }
      // The descriptor's counter moves on; it is written before the record.
      std::span<uint8_t> descriptor = FieldDescriptor(field);
      const uint32_t counter = LoadLE<uint32_t>(descriptor.data(), kField7AutoIncrementNext);
      // The top bit marks the stored form, so a counter above 0x7FFFFFFF cannot be written.
      if (counter > 0x7FFFFFFF)
        throw Exception("Autoincrement value " + std::to_string(counter) + " out of range in field " + GetFieldName(field));
      // The next value is stored in the descriptor before the record takes the current one. For
      // example, a descriptor holding 7 becomes 8, and the record gets 7.
      StoreLE<uint32_t>(descriptor.data(), kField7AutoIncrementNext, counter + 1);
      StoreLE<uint32_t>(bytes.data(), Swap32(counter | 0x80000000u));
      value.ValueType = vvInteger;
      value.Value = Variant::FromInt64(counter);
      // The changed descriptor is reported so it is written before the record.
      DescriptorChanged(field);
      break;
    }
    case kTimestampLetter: {
      TKey8 key{};
      // A value-less timestamp stays as eight zero bytes, the blank.
      if (HasValue(value)) key = EncodeTimestampKey(DateTimeOfValue(field, value));
      store(key);
      break;
    }
    case 'I': {
      TKey4 key{};
      if (HasValue(value)) {
        // The value must be a whole number that fits in 32 bits.
        const int32_t number = WholeNumber(field, value.Value);
        // Its bytes would be four zero bytes, the blank field.
        if (number == INT32_MIN) RaiseValueNotHeld(field, value.Value);
        key = EncodeInt32Key(number);
      }
      store(key);
      break;
    }
    case 'O':
      if (bytes.size() != 8) AssertionFailedText(kModule, "Field length " + std::to_string(bytes.size()) + " of an O field");
      // An O field is blanked with zeros when it has no value.
      store(HasValue(value) ? EncodeDoubleKey(DoubleOfValue(field, value.Value)) : TKey8{});
      break;
    case 'B':
    case 'G':
    case 'M':
    case 'W':
      // Only M is written as text; B, G and W are written as binary.
      if (HasValue(value))
        WriteVariantValue(field, false, letter != 'M', false, value);
      else
        WriteMemoReference(field, 0, 0);
      break;
    default: TDBFDBaseIV::WriteFieldValue(field, value, appending);
  }
}

void TDBFDBaseVII::BuildTypedKey(TIndexKey& key, char keyType, const Variant& result, int32_t field) {
  switch (keyType) {
    case '+':
    case 'I':
      if (!VarIsNull(result)) {
        const TKey4 encoded = EncodeInt32Key(VarToInt32(result));
        CopyKey(key, encoded.data(), encoded.size());
      }
      break;
    case kTimestampLetter:
      if (!VarIsNull(result)) {
        const double dateTime =
            IsTextKind(VariantKind(result)) ? ParseDateTime(VarToAnsiText(result), field) : VarToDateTime(result);
        const TKey8 encoded = EncodeTimestampKey(dateTime);
        CopyKey(key, encoded.data(), encoded.size());
      }
      break;
    case 'O':
      if (!VarIsNull(result)) {
        const TKey8 encoded = EncodeDoubleKey(VarToDouble(result));
        CopyKey(key, encoded.data(), encoded.size());
      }
      break;
    // C, D and N keys are built by the IV code.
    default: TDBFDBaseIV::BuildTypedKey(key, keyType, result, field);
  }
}

}  // namespace zbx
