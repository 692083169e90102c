// The code of dbf_code_page.h: the code pages a DBF table can declare: the CodePage parameter's values. Used by the
// DBF engine and the Python binding.
#include "dbf/dbf_code_page.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zbx {
namespace {

// Rows are indexed by TDBFCodePage value, so their order must follow the enum; dpDefault and
// dpUTF8 have driver byte 0 and are never found from a byte.
constexpr TDBFCodePageInfo kCodePages[kDBFCodePageCount] = {
    {"dpDefault", 0x00, 0, ""},  // 0
    {"dpUnitedStatesOEM", 0x01, 437, "US0"},  // 1
    {"dpGreekDOS437G", 0x6A, 737, "GR0"},  // 2
    {"dpWesternEuropeanDOS", 0x02, 850, "UK0"},  // 3
    {"dpCentralEuropeanDOS", 0x64, 852, "CZ0"},  // 4
    {"dpTurkishDOS", 0x6B, 857, "TR0"},  // 5
    {"dpPortugueseDOS", 0x24, 860, "PT0"},  // 6
    {"dpIcelandicDOS", 0x67, 861, "IC0"},  // 7
    {"dpFrenchCanadianDOS", 0x6C, 863, ""},  // 8
    {"dpNordicDOS", 0x66, 865, "NO"},  // 9
    {"dpCyrillicDOS", 0x65, 866, "RU0"},  // 10
    {"dpThai", 0x7C, 874, "TH0"},  // 11
    {"dpJapanese", 0x7B, 932, "JP0"},  // 12
    {"dpChineseSimplified", 0x7A, 936, "CS0"},  // 13
    {"dpChineseTraditional", 0x78, 950, "CH0"},  // 14
    {"dpKorean", 0x79, 949, "KO0"},  // 15
    {"dpCentralEuropeanANSI", 0xC8, 1250, "CZ0"},  // 16
    {"dpCyrillicANSI", 0xC9, 1251, "RU0"},  // 17
    {"dpWindowsANSILatin1", 0x03, 1252, "UK0"},  // 18
    {"dpGreekANSI", 0xCB, 1253, "GR0"},  // 19
    {"dpTurkishANSI", 0xCA, 1254, "TR0"},  // 20
    {"dpHebrewANSI", 0x7D, 1255, "REW"},  // 21
    {"dpArabicANSI", 0x7E, 1256, "AR0"},  // 22
    {"dpBalticANSI", 0xCC, 1257, ""},  // 23
    {"dpStandartMacintosh", 0x04, 10000, "UK0"},  // 24
    {"dpDanishDOS", 0x08, 865, "DA0"},  // 25
    {"dpDutchDOS", 0x09, 437, "NL0"},  // 26
    {"dpDutchDOSInternational", 0x0A, 850, "NL0"},  // 27
    {"dpFinnishDOS", 0x0B, 437, "FI0"},  // 28
    {"dpFrenchDOS", 0x0D, 437, "FR0"},  // 29
    {"dpFrenchDOSInternational", 0x0E, 850, "FR0"},  // 30
    {"dpGermanDOS", 0x0F, 437, "DE0"},  // 31
    {"dpGermanDOSInternational", 0x10, 850, "DE0"},  // 32
    {"dpItalianDOS", 0x11, 437, "IT0"},  // 33
    {"dpItalianDOSInternational", 0x12, 850, "IT1"},  // 34
    {"dpJapaneseShiftJIS", 0x13, 932, "JP0"},  // 35
    {"dpSpanishDOSInternational", 0x14, 850, "ES0"},  // 36
    {"dpSwedishDOS", 0x15, 437, "SV0"},  // 37
    {"dpSwedishDOSInternational", 0x16, 850, "SV1"},  // 38
    {"dpNorwegianDOS", 0x17, 865, "NO0"},  // 39
    {"dpSpanishDOS", 0x18, 437, "ES1"},  // 40
    {"dpEnglishDOSGreatBritain", 0x19, 437, "UK0"},  // 41
    {"dpEnglishDOSGreatBritainInt", 0x1A, 850, "UK0"},  // 42
    {"dpEnglishDOSUnitedStates", 0x1B, 437, "US0"},  // 43
    {"dpFrenchDOSCanada", 0x1C, 863, "CF1"},  // 44
    {"dpFrenchDOSCanadaInt", 0x1D, 850, "CF1"},  // 45
    {"dpCzechDOS", 0x1F, 852, "CZ0"},  // 46
    {"dpHungarianDOS", 0x22, 852, "HDC"},  // 47
    {"dpPolishDOS", 0x23, 852, "PO0"},  // 48
    {"dpPortugueseDOSInternational", 0x25, 850, "PT0"},  // 49
    {"dpRussianDOS", 0x26, 866, "RU0"},  // 50
    {"dpEnglishDOSUnitedStatesInt", 0x37, 850, "US0"},  // 51
    {"dpRomanianDOS", 0x40, 852, ""},  // 52
    {"dpChineseGBK", 0x4D, 936, "CN0"},  // 53
    {"dpKoreanANSI", 0x4E, 949, "KO0"},  // 54
    {"dpChineseBig5", 0x4F, 950, "TW0"},  // 55
    {"dpThaiANSI", 0x50, 874, "TH0"},  // 56
    {"dpWesternEuropeanANSI", 0x58, 1252, "WE0"},  // 57
    {"dpSpanishANSI", 0x59, 1252, "ES0"},  // 58
    {"dpKamenickyCzechDOS", 0x68, 895, "CZ0"},  // 59
    {"dpMazoviaPolishDOS", 0x69, 620, "PO1"},  // 60
    {"dpGreekDOS", 0x86, 737, "GR0"},  // 61
    {"dpSlovenianDOS", 0x87, 852, "SL0"},  // 62
    {"dpTurkishOEM", 0x88, 857, "TR0"},  // 63
    {"dpRussianMacintosh", 0x96, 10007, "RU0"},  // 64
    {"dpEasternEuropianMacintosh", 0x97, 10029, "CZ0"},  // 65
    {"dpGreekMacintosh", 0x98, 10006, "GR0"},  // 66
    {"dpUTF8", 0x00, 65001, ""},  // 67
};

// Language-driver byte to value, built once from the table.
struct DriverIndex {
  // Zero-initialised, so every byte not set below maps to dpDefault.
  std::array<TDBFCodePage, 256> values{};
  // Runs at compile time; a later row with the same driver byte would replace an earlier one.
  constexpr DriverIndex() {
    for (int v = 0; v < kDBFCodePageCount; ++v) {
      const auto value = static_cast<TDBFCodePage>(v);
      if (kCodePages[v].DriverByte != 0) values[kCodePages[v].DriverByte] = value;
    }
    // Two bytes read as the row of another byte with the same code page.
    values[0x03] = dpWesternEuropeanANSI;
    values[0x6A] = dpGreekDOS;
  }
};
constexpr DriverIndex kDriverIndex;

constexpr size_t kMaxLanguageDriverName = 31;

// Only the text is upper-cased; the prefix must already be upper case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    if (c != prefix[i]) return false;
  }
  return true;
}

// A decimal number made of the whole text, or of its leading digits; 0 when there is none
// or it does not fit.
uint32_t ReadDecimal(std::string_view text, bool whole) {
  uint32_t value = 0;
  // from_chars accepts no sign or spaces and reports overflow as an error, so "99999999999" gives
  // 0.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With `whole`, "1252" gives 1252 but "1252X" gives 0; without it, "866RU0" gives 866.
  if (error != std::errc() || (whole && end != text.data() + text.size())) return 0;
  return value;
}

}  // namespace

const TDBFCodePageInfo& GetDBFCodePageInfo(TDBFCodePage value) {
  // A value at or beyond kDBFCodePageCount falls back to row 0.
  return kCodePages[value < kDBFCodePageCount ? value : dpDefault];
}

TDBFCodePage LanguageDriverToCodePage(uint8_t driverByte) { return kDriverIndex.values[driverByte]; }

std::string CodePageToLanguageDriverName(TDBFCodePage value, TDBFFormat dialect) {
  if (value == dpDefault || value >= kDBFCodePageCount) return "DBWINUS0";
  const TDBFCodePageInfo& row = kCodePages[value];
  // dpCyrillicDOS gives "DB866RU0" and, in FoxPro dialects, "FOXRU0866"; dpCyrillicANSI gives
  // "DBWINRU0" and "FOXRU0WIN"; dpUTF8 gives "DB65001".
  std::string codePage = row.CodePage >= 1250 && row.CodePage <= 1257 ? "WIN" : std::to_string(row.CodePage);
  if (dialect == dfFoxPro2 || dialect == dfVisualFoxPro) return "FOX" + std::string(row.NameSuffix) + codePage;
  return "DB" + codePage + row.NameSuffix;
}

uint32_t LanguageDriverNameToCodePage(std::string_view name) {
  // find gives npos when there is no NUL, and min then keeps at most 31 characters.
  name = name.substr(0, std::min(name.find('\0'), kMaxLanguageDriverName));
  // "DB" alone or a shorter name gives 0.
  if (name.size() < 3 || !StartsWithNoCase(name, "DB")) return 0;
  name.remove_prefix(2);
  // "DBWIN1252" gives 1252; "DBWINUS0" gives 0 because "US0" is not a whole number.
  if (StartsWithNoCase(name, "WIN")) return ReadDecimal(name.substr(3), true);
  // "DB866RU0" gives 866; a name with no digits after "DB" gives 0.
  return ReadDecimal(name, false);
}

}  // namespace zbx
