// Field type letters: their database types, record-buffer data types and default sizes. Used within the DBF engine.
#pragma once
#include <cstdint>
#include <string>

#include "dbf/dbf_format.h"
#include "foundation/data_type.h"

namespace zbx {

class TIntValueStringList;

// The type letter of timestamp fields, which is no printable letter of its own.
constexpr char kTimestampLetter = '@';  // 0x40
// The letter of the null-flags system field.
constexpr char kNullFlagsLetter = '0';

// The letter as message text: the character itself, "0" for the byte 0.
std::string LetterText(char letter);

// Picture (P) fields are not read or made: raises naming the field and the table file.
[[noreturn]] void RaisePictureField(const std::string& field, const std::string& fileName);

// The database type of a field letter; false for a letter the engine does not know. B is a
// double in Visual FoxPro tables and a binary memo elsewhere.
bool TryDBFLetterToDBType(char letter, bool visualFoxPro, uint16_t& dbType);

// The record-buffer data type of a database type: numeric fields are 64-bit integers with 0
// decimals and doubles otherwise. False for a code the engine does not describe.
bool TryDBFDataTypeOfDBType(uint16_t dbType, int decimals, DataType& dataType);

// The storage size of a new field of a letter whose column gives no size; 0 when the letter
// has no default. Memo fields take 4 bytes in FoxPro 2 and Visual FoxPro tables.
int32_t DBFDefaultFieldSize(char letter, TDBFFormat dialect);

// The SQL type names of column definitions, each with the letter it creates as its value;
// found without regard to letter case. Built at start-up.
const TIntValueStringList& DBFTypeNames();

// The letter of a column given by a virtual-engine type code (5000-5040) or by one of the DBF
// engine's own codes (501-552); 0 when the code has none.
char VirtualTypeLetter(int32_t typeCode);

// Key length in bytes by key type letter; 0 means the field length.
int32_t IndexKeyLength(char keyType);
// Key type by field letter for MDX files of header version 2 and 3 and for CDX files; 0 when
// the letter cannot be indexed.
char MDXKeyTypeV2(char letter);
char MDXKeyTypeV3(char letter);
char CDXKeyType(char letter);
// The letter of a dBase VII field-property type code; 0 for codes without one.
char DBFVIIPropertyTypeLetter(int32_t code);

// Start-up step: builds the type-name list; the finalisation frees it.
void InitDBFFieldTypes();
void FiniDBFFieldTypes();

}  // namespace zbx
