#pragma once
// The ASN.1 data types of the description language: their keywords and universal identifier
// octets. The description compiler, the DER reader and the encoder look types up here.
#include <cstdint>
#include <string_view>

namespace zbx::secure {

using TScASN1DataType = uint8_t;

constexpr TScASN1DataType dtAny = 0;
constexpr TScASN1DataType dtImplicitArray = 1;
constexpr TScASN1DataType dtChoice = 2;
constexpr TScASN1DataType dtSimpleChoice = 3;
constexpr TScASN1DataType dtBoolean = 4;
constexpr TScASN1DataType dtInteger = 5;
constexpr TScASN1DataType dtBit = 6;
constexpr TScASN1DataType dtOctetString = 7;
constexpr TScASN1DataType dtNull = 8;
constexpr TScASN1DataType dtObjectIdentifier = 9;
constexpr TScASN1DataType dtEnumerated = 10;
constexpr TScASN1DataType dtUTF8String = 11;
constexpr TScASN1DataType dtNumericString = 12;
constexpr TScASN1DataType dtPrintableString = 13;
constexpr TScASN1DataType dtTeletexString = 14;
constexpr TScASN1DataType dtVideotexString = 15;
constexpr TScASN1DataType dtIA5String = 16;
constexpr TScASN1DataType dtGraphicString = 17;
constexpr TScASN1DataType dtVisibleString = 18;
constexpr TScASN1DataType dtGeneralString = 19;
constexpr TScASN1DataType dtUniversalString = 20;
constexpr TScASN1DataType dtBMPString = 21;
constexpr TScASN1DataType dtUTCTime = 22;
constexpr TScASN1DataType dtGeneralizedTime = 23;
constexpr TScASN1DataType dtSequence = 24;
constexpr TScASN1DataType dtSet = 25;
constexpr int kASN1DataTypeCount = 26;

// Identifier octet of the placeholder rows (ANY, ARRAY, CHOICE, simple choice).
constexpr uint8_t kPlaceholderTag = 0x3F;
// Tag of an item that takes any identifier octet.
constexpr uint8_t kAnyTag = 0xFF;

struct TASN1ClassInfo {
  uint8_t Tag;
  std::string_view Keyword;
};

// Row n describes data type n.
extern const TASN1ClassInfo kASN1ClassInfos[kASN1DataTypeCount];

constexpr uint32_t DataTypeBit(TScASN1DataType t) { return uint32_t{1} << t; }

// The first row whose keyword equals `keyword` exactly; none raises seWrongDataFormat.
TScASN1DataType DataTypeByName(std::string_view keyword);
// The first row (placeholders ignored) whose identifier octet is `tag`; false when none.
bool DataTypeByTag(uint8_t tag, TScASN1DataType& type);

// The eleven character-string types.
bool IsStringType(TScASN1DataType t);
// Types a CHOICE may hold and still become a simple choice: BOOL, INT, NULL, ENUM, strings, times.
bool IsSimpleType(TScASN1DataType t);

// The class bits of an identifier octet (context-specific, application or private).
constexpr bool HasTagClass(uint8_t tag) { return (tag & 0xC0) != 0; }
constexpr bool IsContextTag(uint8_t tag) { return (tag & 0xC0) == 0x80; }

}  // namespace zbx::secure
