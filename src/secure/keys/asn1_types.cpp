// The type table of the description language.
#include "secure/keys/asn1_types.h"

#include "secure/base/sc_error.h"

namespace zbx::secure {

// Row n must stay at index n, in the order of the dt constants. Both CHOICE rows share one
// keyword, so a lookup by name finds row 2 and never dtSimpleChoice.
const TASN1ClassInfo kASN1ClassInfos[kASN1DataTypeCount] = {
    {kPlaceholderTag, "ANY"},   {kPlaceholderTag, "ARRAY"},    {kPlaceholderTag, "CHOICE"},
    {kPlaceholderTag, "CHOICE"}, {0x01, "BOOL"},               {0x02, "INT"},
    {0x03, "BIT"},              {0x04, "OCTSTR"},              {0x05, "NULL"},
    {0x06, "OID"},              {0x0A, "ENUM"},                {0x0C, "UTF8STR"},
    {0x12, "NUMERICSTR"},       {0x13, "PRINTABLESTR"},        {0x14, "TELETEXSTR"},
    {0x15, "VIDEOTEXSTR"},      {0x16, "IA5STR"},              {0x19, "GRAPHICSTR"},
    {0x1A, "VISIBLESTR"},       {0x1B, "GENERALSTR"},          {0x1C, "UNIVERSALSTR"},
    {0x1E, "BMPSTR"},           {0x17, "UTCTIME"},             {0x18, "GENTIME"},
    {0x30, "SEQ"},              {0x31, "SET"},
};

TScASN1DataType DataTypeByName(std::string_view keyword) {
  for (int i = 0; i < kASN1DataTypeCount; ++i)
    if (kASN1ClassInfos[i].Keyword == keyword) return static_cast<TScASN1DataType>(i);
  throw EScError(seWrongDataFormat);
}

bool DataTypeByTag(uint8_t tag, TScASN1DataType& type) {
  // Starting at dtBoolean skips the four placeholder rows, whose shared octet 0x3F would otherwise
  // match. The remaining octets are all distinct, so the first match is the only one.
  for (int i = dtBoolean; i < kASN1DataTypeCount; ++i) {
    if (kASN1ClassInfos[i].Tag == tag) {
      type = static_cast<TScASN1DataType>(i);
      return true;
    }
  }
  return false;
}

// Relies on types 11 through 21 being contiguous string types; inserting a type inside that range
// changes this test.
bool IsStringType(TScASN1DataType t) { return t >= dtUTF8String && t <= dtBMPString; }

bool IsSimpleType(TScASN1DataType t) {
  return t == dtBoolean || t == dtInteger || t == dtNull || t == dtEnumerated || IsStringType(t) ||
         t == dtUTCTime || t == dtGeneralizedTime;
}

}  // namespace zbx::secure
