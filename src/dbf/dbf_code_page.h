// The code pages a DBF table can declare: the CodePage parameter's values. Used by the DBF engine and the Python
// binding.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "dbf/dbf_format.h"

namespace zbx {

// The code pages a DBF table can declare: the CodePage parameter's values.
enum TDBFCodePage : uint8_t {
  dpDefault = 0,
  dpUnitedStatesOEM = 1,
  dpGreekDOS437G = 2,
  dpWesternEuropeanDOS = 3,
  dpCentralEuropeanDOS = 4,
  dpTurkishDOS = 5,
  dpPortugueseDOS = 6,
  dpIcelandicDOS = 7,
  dpFrenchCanadianDOS = 8,
  dpNordicDOS = 9,
  dpCyrillicDOS = 10,
  dpThai = 11,
  dpJapanese = 12,
  dpChineseSimplified = 13,
  dpChineseTraditional = 14,
  dpKorean = 15,
  dpCentralEuropeanANSI = 16,
  dpCyrillicANSI = 17,
  dpWindowsANSILatin1 = 18,
  dpGreekANSI = 19,
  dpTurkishANSI = 20,
  dpHebrewANSI = 21,
  dpArabicANSI = 22,
  dpBalticANSI = 23,
  dpStandartMacintosh = 24,
  dpDanishDOS = 25,
  dpDutchDOS = 26,
  dpDutchDOSInternational = 27,
  dpFinnishDOS = 28,
  dpFrenchDOS = 29,
  dpFrenchDOSInternational = 30,
  dpGermanDOS = 31,
  dpGermanDOSInternational = 32,
  dpItalianDOS = 33,
  dpItalianDOSInternational = 34,
  dpJapaneseShiftJIS = 35,
  dpSpanishDOSInternational = 36,
  dpSwedishDOS = 37,
  dpSwedishDOSInternational = 38,
  dpNorwegianDOS = 39,
  dpSpanishDOS = 40,
  dpEnglishDOSGreatBritain = 41,
  dpEnglishDOSGreatBritainInt = 42,
  dpEnglishDOSUnitedStates = 43,
  dpFrenchDOSCanada = 44,
  dpFrenchDOSCanadaInt = 45,
  dpCzechDOS = 46,
  dpHungarianDOS = 47,
  dpPolishDOS = 48,
  dpPortugueseDOSInternational = 49,
  dpRussianDOS = 50,
  dpEnglishDOSUnitedStatesInt = 51,
  dpRomanianDOS = 52,
  dpChineseGBK = 53,
  dpKoreanANSI = 54,
  dpChineseBig5 = 55,
  dpThaiANSI = 56,
  dpWesternEuropeanANSI = 57,
  dpSpanishANSI = 58,
  dpKamenickyCzechDOS = 59,
  dpMazoviaPolishDOS = 60,
  dpGreekDOS = 61,
  dpSlovenianDOS = 62,
  dpTurkishOEM = 63,
  dpRussianMacintosh = 64,
  dpEasternEuropianMacintosh = 65,
  dpGreekMacintosh = 66,
  dpUTF8 = 67,
};

constexpr int kDBFCodePageCount = 68;

// One row of the code-page table: the language-driver byte written into byte 29 of a new
// table's header, the code page texts are converted with (0: none), and the suffix of a
// dBase VII language-driver name (empty when the row has none).
struct TDBFCodePageInfo {
  const char* Name;
  uint8_t DriverByte;
  uint16_t CodePage;
  const char* NameSuffix;
};

// The row of a value; a value beyond the table gives the row of dpDefault.
const TDBFCodePageInfo& GetDBFCodePageInfo(TDBFCodePage value);

// The value a header's language-driver byte declares: 0x03 gives dpWesternEuropeanANSI and
// 0x6A dpGreekDOS (the same code pages as their writing rows); 0x00 and bytes not in the
// table give dpDefault.
TDBFCodePage LanguageDriverToCodePage(uint8_t driverByte);

// The dBase VII language-driver name of a value: "DBWINUS0" for dpDefault; otherwise
// "FOX" + suffix + code page part in the FoxPro 2 and Visual FoxPro dialects and
// "DB" + code page part + suffix in the others, the code page part being "WIN" for
// 1250-1257 and the code page in decimal for the rest.
std::string CodePageToLanguageDriverName(TDBFCodePage value, TDBFFormat dialect);

// The code page a dBase VII language-driver name declares, 0 when it declares none: "DB",
// then either "WIN" and a decimal number, or leading decimal digits ("DB866RU0" gives 866,
// "DBWINUS0" and "FOX437" give 0). Letter case is ignored; the name ends at its first NUL or
// after 31 characters.
uint32_t LanguageDriverNameToCodePage(std::string_view name);

}  // namespace zbx
