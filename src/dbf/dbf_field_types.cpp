// The code of dbf_field_types.h: the letter tables of the field types. Used within the DBF engine.
#include "dbf/dbf_field_types.h"

#include <memory>

#include "dbf/dbf_types.h"
#include "foundation/errors.h"
#include "foundation/int_value_string_list.h"

namespace zbx {
namespace {

// Null until InitDBFFieldTypes runs and again after FiniDBFFieldTypes, so DBFTypeNames may only be
// called between the two.
std::unique_ptr<TIntValueStringList> typeNames;

struct LetterValue {
  char Letter;
  char Value;
};

// Scans the rows in order and returns the value of the first row whose letter matches, or 0 when
// none does; 0 is how the key-type functions say a letter cannot be indexed. For example
// MDXKeyTypeV2('F') finds {'F','N'} and gives 'N', while MDXKeyTypeV2('I') finds no row and gives
// 0.
char Lookup(std::initializer_list<LetterValue> table, char letter) {
  for (const LetterValue& row : table)
    if (row.Letter == letter) return row.Value;
  return 0;
}

}  // namespace

std::string LetterText(char letter) { return letter == 0 ? std::string("0") : std::string(1, letter); }

void RaisePictureField(const std::string& field, const std::string& fileName) {
  throw Exception("Field \"" + field + "\" of type \"P\" (picture) is not supported (" + fileName + ").");
}

// The null-flags letter is the character '0', not the byte 0, so the byte 0 falls to the default
// and yields false.
bool TryDBFLetterToDBType(char letter, bool visualFoxPro, uint16_t& dbType) {
  switch (letter) {
    case 'C': dbType = dbChar; return true;
    case 'N':
    case 'F': dbType = dbNumeric; return true;
    case 'D': dbType = dbDate; return true;
    case 'L': dbType = dbLogical; return true;
    case 'M': dbType = dbMemo; return true;
    case 'G':
    case 'P':
    case 'W':
    case 'Q': dbType = dbBlob; return true;
    // The same letter gives two database types, so a caller must pass the dialect: B gives
    // dbDouble when visualFoxPro is true and dbBlob otherwise.
    case 'B': dbType = visualFoxPro ? dbDouble : dbBlob; return true;
    case 'O': dbType = dbDouble; return true;
    case 'I': dbType = dbInteger; return true;
    case '+': dbType = dbAutoincrement; return true;
    case 'Y': dbType = dbCurrency; return true;
    case 'T':
    // T and the timestamp letter '@' both become dbTime; only their storage sizes and index key
    // types differ.
    case kTimestampLetter: dbType = dbTime; return true;
    case 'V': dbType = dbVarChar; return true;
    case kNullFlagsLetter: dbType = dbVarBinary; return true;
    default: return false;
  }
}

bool TryDBFDataTypeOfDBType(uint16_t dbType, int decimals, DataType& dataType) {
  switch (dbType) {
    case dbChar:
    case dbVarChar: dataType = dtString; return true;
    case dbMemo: dataType = dtMemo; return true;
    // The decimal count picks the buffer type: N(10,0) becomes dtInt64 and N(10,2) becomes
    // dtFloat.
    case dbNumeric: dataType = decimals == 0 ? dtInt64 : dtFloat; return true;
    case dbDate: dataType = dtDate; return true;
    case dbTime: dataType = dtDateTime; return true;
    case dbLogical: dataType = dtBool; return true;
    case dbFloat: dataType = dtSingle; return true;
    case dbDouble: dataType = dtFloat; return true;
    case dbInteger:
    case dbAutoincrement: dataType = dtInt32; return true;
    case dbBlob: dataType = dtBlob; return true;
    case dbVarBinary: dataType = dtVarBytes; return true;
    case dbCurrency: dataType = dtCurrency; return true;
    default: return false;
  }
}

int32_t DBFDefaultFieldSize(char letter, TDBFFormat dialect) {
  switch (letter) {
    case 'C':
    case 'V': return 254;
    case 'N':
    case 'F': return 20;
    // Visual FoxPro keeps the block number in 4 binary bytes; every other dialect as text in 10.
    case 'M': return dialect == dfVisualFoxPro ? 4 : 10;
    case 'G':
    case 'B':
    case 'W': return 10;
    case 'L': return 1;
    case 'D':
    case kTimestampLetter:
    case 'T':
    case 'O':
    case 'Y': return 8;
    case 'I':
    case '+': return 4;
    // Letters without a fixed size, such as P, Q and the null-flags letter, give 0 here, so the
    // column has to supply a size.
    default: return 0;
  }
}

const TIntValueStringList& DBFTypeNames() { return *typeNames; }

char VirtualTypeLetter(int32_t typeCode) {
  switch (typeCode) {
    case 5000: return 'M';
    case 5001: case 5002: case 5003: case 5004: return 'V';
    case 5005: case 5006: return 'C';
    case 5007: case 5008: case 5009: case 5010: case 5011: case 5012: case 5013: case 5014: return 'I';
    case 5015: case 5016: case 5017: return 'F';
    case 5018: return 'Y';
    case 5019: case 5020: case 5021: return 'N';
    case 5022: return 'D';
    case 5023: case 5024: return 'T';
    case 5025: case 5026: return kTimestampLetter;
    case 5027: return 'L';
    case 5028: return 'B';
    case 5029: case 5030: return 'Q';
    case 5031: return 'W';
    // Codes 5034 to 5039 have no case and fall to the default, which yields 0.
    case 5032: case 5033: case 5040: return 'M';
    // The DBF engine's own codes, which columns of DBF tables carry.
    case dbChar: return 'C';
    case dbMemo: return 'M';
    case dbNumeric: return 'N';
    case dbDate: return 'D';
    case dbTime: return 'T';
    case dbLogical: return 'L';
    case dbFloat: return 'F';
    case dbDouble: return 'O';  // B in Visual FoxPro (AdjustColumnType)
    case dbInteger: case dbAutoincrement: return 'I';
    case dbBlob: return 'B';
    case dbVarBinary: return 'Q';
    case dbVarChar: return 'V';
    case dbCurrency: return 'Y';
    default: return 0;
  }
}

// Only N has a key length of its own, 12 bytes. C, and any other letter not listed, gives 0, which
// means the key is as long as the field.
int32_t IndexKeyLength(char keyType) {
  switch (keyType) {
    case 'N': return 12;
    case 'F':
    case 'D':
    case kTimestampLetter:
    case 'O':
    case 'B': return 8;
    case 'I':
    case '+': return 4;
    default: return 0;
  }
}

// An F field is a number written as text, as an N field is: its keys are the numeric ones.
char MDXKeyTypeV2(char letter) { return Lookup({{'C', 'C'}, {'N', 'N'}, {'F', 'N'}, {'D', 'D'}}, letter); }

// Compared with version 2, this table also indexes timestamp, I, + and O fields; L and M still
// yield 0.
char MDXKeyTypeV3(char letter) {
  return Lookup({{'C', 'C'},
                 {'N', 'N'},
                 {'F', 'N'},
                 {'D', 'D'},
                 {kTimestampLetter, kTimestampLetter},
                 {'I', 'I'},
                 {'+', '+'},
                 {'O', 'O'}},
                letter);
}

// Unlike the MDX tables, F keeps its own key type 'F' here, and the binary-memo letters G, P and W
// all give 'I' keys. L, M and the timestamp letter yield 0.
char CDXKeyType(char letter) {
  return Lookup({{'C', 'C'},
                 {'N', 'N'},
                 {'D', 'D'},
                 {'Y', 'Y'},
                 {'F', 'F'},
                 {'T', 'T'},
                 {'B', 'B'},
                 {'I', 'I'},
                 {'G', 'I'},
                 {'P', 'I'},
                 {'W', 'I'},
                 {'Q', 'Q'},
                 {'V', 'V'}},
                letter);
}

// The code is used directly as the array index. Code 12 gives the timestamp letter, and both 8 and
// 13 give 'O'. Codes 0, 7 and 10 hold 0.
char DBFVIIPropertyTypeLetter(int32_t code) {
  static constexpr char kLetters[15] = {0,   'C', 'N', 'M', 'L', 'D', 'F', 0,
                                        'O', 'B', 0,   'I', kTimestampLetter, 'O', '+'};
  // The bounds check returns 0 for a negative code or one of 15 or more, so the array is never
  // read outside its 15 entries.
  return code >= 0 && code < 15 ? kLetters[code] : 0;
}

// Several names share one letter: NUMBER and NUMERIC give N, TIME and DATETIME give T, INT and
// INTEGER give I. Calling it again replaces the previous list.
void InitDBFFieldTypes() {
  static constexpr struct {
    const char* Name;
    char Letter;
  } kNames[] = {{"CHAR", 'C'},     {"CURRENCY", 'Y'},  {"NUMBER", 'N'},        {"NUMERIC", 'N'},
                {"FLOAT", 'F'},    {"DATE", 'D'},      {"TIME", 'T'},          {"DATETIME", 'T'},
                {"TIMESTAMP", kTimestampLetter},       {"BINARY", 'B'},        {"INT", 'I'},
                {"INTEGER", 'I'},  {"LOGICAL", 'L'},   {"MEMO", 'M'},          {"GENERAL", 'G'},
                {"PICTURE", 'P'},  {"AUTOINC", '+'},   {"DOUBLE", 'O'},        {"BLOB", 'W'},
                {"VARBINARY", 'Q'}, {"VARCHAR", 'V'},  {"NULLFLAGS", kNullFlagsLetter}};
  typeNames = std::make_unique<TIntValueStringList>();
  // Each letter is stored through unsigned char, so its value lies in 0 to 255; the null-flags
  // letter '0', for instance, is stored as 48.
  for (const auto& row : kNames) typeNames->Add(row.Name, static_cast<unsigned char>(row.Letter));
}

// Leaves typeNames null, so DBFTypeNames must not be called after this.
void FiniDBFFieldTypes() { typeNames.reset(); }

}  // namespace zbx
