// The table object's field descriptors: reading them at open and building them for a new table. Used through
// dbf_table.h.
#include <algorithm>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_layout.h"
#include "dbf/dbf_types.h"
#include "foundation/encoding.h"
#include "foundation/int_value_string_list.h"
#include "foundation/number_text.h"
#include "platform/case_map.h"

namespace zbx {

char TDBFDBase::ColumnTypeLetter(std::span<uint8_t> descriptor, TColumnInfo& column) {
  char letter;
  if (!column.TypeName.empty()) {
    int32_t index = DBFTypeNames().IndexOf(platform::UpperCaseUtf8(column.TypeName));
    if (index < 0)
      throw Exception("Unknown type \"" + column.TypeName + "\" of the field \"" + column.Name + "\"");
    letter = static_cast<char>(DBFTypeNames().GetValue(index));
    // A number type without a width would be 20 digits without decimals, which drop every
    // fraction: the dialect's double where it has one, else the width is asked for.
    if ((letter == 'N' || letter == 'F') && column.Length < 0 && column.SizeText.empty()) {
      if (format_ != dfVisualFoxPro && format_ != dfdBaseVII)
        throw Exception("The field \"" + column.Name + "\" of type " + column.TypeName +
                        " needs its width and decimals in a table of type " + DBFFormatName(GetDialect()) +
                        " (NUMERIC(12, 2); NUMERIC(20) for whole numbers): without them its values would lose "
                        "their fractions. " + fileName_);
      letter = 'O';  // a double: B in Visual FoxPro (AdjustColumnType)
    }
  } else {
    letter = VirtualTypeLetter(column.TypeCode);
    // A definition without a type ("id AUTOINCREMENT": the word is no type).
    if (letter == 0 && column.TypeCode == 0)
      throw Exception("The field \"" + column.Name + "\" has no type: write one after its name (CHAR(10), " +
                      "NUMERIC(8,2), DATE ...; a counter is AUTOINC or INTEGER PRIMARY KEY where the dialect has one)");
    if (letter == 0)
      throw Exception("Unknown field DB type " + std::to_string(column.TypeCode) + " of the field \"" + column.Name +
                      "\"");
  }
  AdjustColumnType(descriptor, column, letter);
  // Earlier versions made such fields; they still read.
  if (letter == 'O' && (format_ == dfdBaseIV || format_ == dfdBaseV))
    throw Exception("The field \"" + column.Name + "\" of type " +
                    (column.TypeName.empty() ? std::string("O") : column.TypeName) +
                    " would be a double (O), a dBase VII type that dBase IV and V programs do not read and that a "
                    "table of type " + DBFFormatName(GetDialect()) +
                    " cannot index: write FLOAT or NUMERIC with a width and decimals (FLOAT(20, 10)). " + fileName_);
  if (!IsTypeAllowed(letter))
    throw Exception("Type \"" + LetterText(letter) + "\" of the field \"" + column.Name +
                    "\" is not allowed for a table of type " + DBFFormatName(GetDialect()) + ". " + fileName_);
  return letter;
}

void TDBFDBase::StoreDescriptorName(std::span<uint8_t> nameBytes, std::string_view name) const {
  std::string cased(name);
  if (options_.IdentifierCase == icLower)
    cased = platform::LowerCaseUtf8(name);
  else if (options_.IdentifierCase == icUpper)
    cased = platform::UpperCaseUtf8(name);
  std::fill(nameBytes.begin(), nameBytes.end(), 0);
  TextEncoding().EncodeFromUtf8(cased, nameBytes);
}

void TDBFDBase::CheckNewColumn(const TColumnInfo& column, char letter, int32_t size) const {
  if (column.Name == "_NullFlags" && letter == kNullFlagsLetter) return;
  // Names, widths and decimals the dialect's descriptors hold and its programs accept.
  const size_t nameLimit = format_ == dfdBaseVII ? 31 : 10;
  std::string cased(column.Name);
  if (options_.IdentifierCase == icLower)
    cased = platform::LowerCaseUtf8(column.Name);
  else if (options_.IdentifierCase == icUpper)
    cased = platform::UpperCaseUtf8(column.Name);
  if (cased.empty() || TextEncoding().GetAnsiBytes(cased).size() > nameLimit)
    throw Exception("Field name \"" + column.Name + "\" is empty or longer than " + std::to_string(nameLimit) +
                    " characters. " + fileName_);
  // The xBase programs (and other readers) take names of ASCII letters, digits and underscores
  // that do not start with a digit.
  const auto nameCharacter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (!std::all_of(cased.begin(), cased.end(), nameCharacter) || (cased[0] >= '0' && cased[0] <= '9'))
    throw Exception("Field name \"" + column.Name +
                    "\" holds characters other than ASCII letters, digits and underscores, or starts with a digit. " +
                    fileName_);
  const bool number = letter == 'N' || letter == 'F';
  const bool wideText = tableFormat_ == dfClipper || tableFormat_ == dfHiPerSix;
  const bool varying = letter == 'V' || letter == 'Q';
  // A width or decimals written that are no number from 0 up (-1, 4294967297, 5.5, x, nothing)
  // are named as written, never taken for the type's default.
  if (!column.SizeText.empty()) {
    std::string_view inner(column.SizeText);
    inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
    const size_t comma = inner.find(',');
    const std::string_view width = TrimControlChars(inner.substr(0, comma));
    if (column.Length < 0)
      throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                      (width.empty() ? std::string("(none)") : std::string(width)) + " (" + fileName_ + ").");
    const std::string_view places = comma == std::string_view::npos ? std::string_view()
                                                                     : TrimControlChars(inner.substr(comma + 1));
    if (comma != std::string_view::npos && column.Scale < 0)
      throw Exception("Field \"" + column.Name + "\" has a wrong number of decimals " +
                      (places.empty() ? std::string("(none)") : std::string(places)) + " (" + fileName_ + ").");
  }
  // The decimal count of a text field holds the high byte of a wide length in the FoxPro family:
  // decimals there would make another width.
  if ((letter == 'C' || varying) && column.Scale > 0)
    throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" takes no decimals (" +
                    std::to_string(column.Scale) + ") (" + fileName_ + ").");
  const int32_t decimals = std::max(column.Scale, 0);
  // A width written as 0 is no width (the type's default is for a width not written at all).
  const bool sized = number || letter == 'C' || varying;
  if ((sized && !column.TypeName.empty() && column.Length == 0) || (number && size > 20) ||
      (letter == 'C' && size > 254 && !wideText) || (varying && size > 254))
    throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                    std::to_string(column.Length == 0 ? 0 : size) + " (" + fileName_ + ").");
  // A field of a fixed width in any other would not open again; a memo reference of another
  // width than the dialect's (4 binary bytes in Visual FoxPro, 10 digits elsewhere) would not
  // hold the block numbers its programs write.
  const bool memoReference = IsMemoLetter(letter) || (letter == 'B' && format_ != dfVisualFoxPro);
  if ((FixedFieldWidth(letter) > 0 && size != FixedFieldWidth(letter)) ||
      (memoReference && size != (format_ == dfVisualFoxPro ? 4 : 10)))
    throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                    std::to_string(size) + " (" + fileName_ + ").");
  if (number && decimals > 0 && decimals >= size)
    throw Exception("Field \"" + column.Name + "\" has " + std::to_string(decimals) + " decimals for a width of " +
                    std::to_string(size) + " (" + fileName_ + ").");
}

void TDBFDBase::CheckFieldCount(const std::vector<std::string>& names) const {
  // The field counts the dialects' own programs hold; the others are bound by the header length.
  // The dialect asked for (one class serves dBase IV and V), else the one found.
  const TDBFFormat dialect = tableFormat_ != dfAuto ? tableFormat_ : format_;
  int32_t limit;
  switch (dialect) {
    case dfdBaseIII: limit = 128; break;
    case dfdBaseIV:
    case dfFoxPro2:
    case dfVisualFoxPro: limit = 255; break;
    case dfdBaseV:
    case dfdBaseVII: limit = 1024; break;
    default: return;
  }
  if (static_cast<int32_t>(names.size()) > limit)
    throw Exception("Field \"" + names[static_cast<size_t>(limit)] + "\" is beyond the " + std::to_string(limit) +
                    " fields a table of type " + DBFFormatName(dialect) + " holds. " + fileName_);
}

void TDBFDBase::GetFieldLength(std::span<uint8_t> descriptor, TColumnInfo& column, int32_t& runningLength) {
  std::fill(descriptor.begin(), descriptor.end(), 0);
  StoreDescriptorName(descriptor.first(11), column.Name);
  const char letter = ColumnTypeLetter(descriptor, column);
  const int32_t size = column.Length > 0 ? column.Length : DBFDefaultFieldSize(letter, format_);
  if (size == 0)
    throw Exception("Unknown field length for field " + column.Name + " of type " + LetterText(letter) + ". " +
                    fileName_);
  const bool wide = (letter == 'C' || letter == 'Q' || letter == 'V') &&
                    (tableFormat_ == dfFoxPro2 || tableFormat_ == dfVisualFoxPro || tableFormat_ == dfHiPerSix ||
                     tableFormat_ == dfClipper);
  if (size > (wide ? 0xFFFF : 0xFF))
    throw Exception("Field \"" + column.Name + "\" of type \"" + LetterText(letter) + "\" has a wrong size " +
                    std::to_string(size) + " (" + fileName_ + ").");
  CheckNewColumn(column, letter, size);
  descriptor[kFieldType] = static_cast<uint8_t>(letter);
  descriptor[kFieldLength] = static_cast<uint8_t>(size & 0xFF);
  // Lengths above 255 of C, Q and V fields keep their high byte in the decimal count.
  descriptor[kFieldDecimals] = static_cast<uint8_t>(size > 0xFF ? size >> 8 : std::max(column.Scale, 0));
  runningLength += size;
}

void TDBFDBase::SetIndexFlag(std::span<uint8_t> descriptor, const TConstraintInfo* constraint) {
  descriptor[kFieldIndexed] = MakesTag(constraint) && (format_ == dfdBaseIV || format_ == dfdBaseV) ? 1 : 0;
}

void TDBFDBase::SetMemoFlag(bool on) {
  if (on)
    header_[kHeaderVersion] |= kVersionMemo;
  else
    header_[kHeaderVersion] &= static_cast<uint8_t>(~kVersionMemo);
}

uint16_t TDBFDBase::GetFieldDBType(int32_t field, int32_t& bitCounter, TVirtualFieldDesc& desc) const {
  const uint8_t flags = GetFieldFlags(field);
  const char letter = FieldInfo(field).Letter;
  uint16_t dbType = FieldTypeToDBType(field);
  std::string name = GetFieldName(field);
  if (options_.IdentifierCase == icLower)
    name = platform::LowerCaseUtf8(name);
  else if (options_.IdentifierCase == icUpper)
    name = platform::UpperCaseUtf8(name);
  desc.Name = name;
  desc.SourceName = name;
  if (format_ == dfVisualFoxPro && (flags & 0x08) != 0) dbType = dbAutoincrement;
  if (letter == 'C' || letter == 'F' || letter == 'N' || letter == 'Q' || letter == 'V')
    desc.Length = static_cast<uint16_t>(GetFieldSize(field));
  desc.Scale = static_cast<uint16_t>(GetFieldDecimals(field));
  DataType dataType;
  if (!TryDBFDataTypeOfDBType(dbType, desc.Scale, dataType)) throw Exception("Unknown dbfType " + std::to_string(dbType));
  desc.DataType = dataType;
  desc.Indexed = IsFieldIndexed(field);
  desc.Required = !IsFieldNullable(letter, flags) && !options_.AllFieldsAsNullable;
  desc.Hidden = (flags & 0x01) != 0;
  desc.NativeIndex = field;
  return dbType;
}

}  // namespace zbx
