#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf_code_page.h"
#include "foundation/encoding.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "test_paths.h"

using namespace zbx;

TEST(DBFCodePages, LanguageDriverBytes) {
  EXPECT_EQ(LanguageDriverToCodePage(0x03), dpWesternEuropeanANSI);
  EXPECT_EQ(LanguageDriverToCodePage(0x6A), dpGreekDOS);
  for (uint8_t unknown : {0x00, 0x05, 0xFF}) EXPECT_EQ(LanguageDriverToCodePage(unknown), dpDefault) << int(unknown);
  EXPECT_EQ(LanguageDriverToCodePage(0x00), dpDefault);  // dpUTF8 writes 0x00 and reads back as dpDefault

  std::set<int> driverBytes;
  for (int v = 0; v < kDBFCodePageCount; ++v) {
    const auto value = static_cast<TDBFCodePage>(v);
    const TDBFCodePageInfo& row = GetDBFCodePageInfo(value);
    SCOPED_TRACE(row.Name);
    driverBytes.insert(row.DriverByte);
    const TDBFCodePage read = LanguageDriverToCodePage(row.DriverByte);
    if (row.DriverByte == 0x00)
      EXPECT_EQ(read, dpDefault);
    else if (row.DriverByte == 0x03 || row.DriverByte == 0x6A)
      EXPECT_EQ(GetDBFCodePageInfo(read).CodePage, row.CodePage);  // another row, the same code page
    else
      EXPECT_EQ(read, value);
  }
  EXPECT_EQ(driverBytes.size(), 67u);  // only dpDefault and dpUTF8 share a byte
  for (int b = 0; b < 256; ++b)
    if (!driverBytes.count(b)) {
      EXPECT_EQ(LanguageDriverToCodePage(static_cast<uint8_t>(b)), dpDefault) << b;
    }

  EXPECT_EQ(GetDBFCodePageInfo(dpCyrillicDOS).CodePage, 866);
  EXPECT_STREQ(GetDBFCodePageInfo(dpMazoviaPolishDOS).Name, "dpMazoviaPolishDOS");
  EXPECT_EQ(GetDBFCodePageInfo(static_cast<TDBFCodePage>(200)).CodePage, 0);  // beyond the table: dpDefault
}

TEST(DBFCodePages, LanguageDriverNames) {
  struct {
    const char* name;
    uint32_t codePage;
  } reads[] = {{"DB866RU0", 866}, {"DBWINUS0", 0},   {"FOX437", 0},     {"db", 0},   {"", 0},
               {"db437us0", 437}, {"DBWIN1252", 1252}, {"dbwin", 0},    {"DBX", 0},  {"DB99999999999", 0},
               {"DB65001", 65001}};
  // A header field: the name ends at its first NUL, and no more than 31 characters count.
  EXPECT_EQ(LanguageDriverNameToCodePage(std::string_view("DBWIN1251\0\0\0", 12)), 1251u);
  EXPECT_EQ(LanguageDriverNameToCodePage("DBWIN" + std::string(26, '0') + "1251"), 0u);
  for (const auto& r : reads) EXPECT_EQ(LanguageDriverNameToCodePage(r.name), r.codePage) << r.name;

  struct {
    TDBFCodePage value;
    TDBFFormat dialect;
    const char* name;
  } writes[] = {
      {dpUnitedStatesOEM, dfdBaseVII, "DB437US0"},    {dpWindowsANSILatin1, dfdBaseVII, "DBWINUK0"},
      {dpUTF8, dfdBaseVII, "DB65001"},                {dpDefault, dfdBaseVII, "DBWINUS0"},
      {dpDefault, dfFoxPro2, "DBWINUS0"},             {dpCyrillicDOS, dfFoxPro2, "FOXRU0866"},
      {dpCyrillicDOS, dfVisualFoxPro, "FOXRU0866"},   {dpBalticANSI, dfdBaseIV, "DBWIN"},
      {dpFrenchCanadianDOS, dfClipper, "DB863"},      {dpWindowsANSILatin1, dfVisualFoxPro, "FOXUK0WIN"},
  };
  for (const auto& w : writes) EXPECT_EQ(CodePageToLanguageDriverName(w.value, w.dialect), w.name) << w.name;

  // Names the dBase dialects write read back as their code pages (WIN names carry none).
  for (int v = 1; v < kDBFCodePageCount; ++v) {
    const TDBFCodePageInfo& row = GetDBFCodePageInfo(static_cast<TDBFCodePage>(v));
    std::string name = CodePageToLanguageDriverName(static_cast<TDBFCodePage>(v), dfdBaseVII);
    bool windows = row.CodePage >= 1250 && row.CodePage <= 1257;
    EXPECT_EQ(LanguageDriverNameToCodePage(name), windows ? 0u : row.CodePage) << name;
  }
}

// Every code page a table can declare keeps every byte it defines through UTF-8, and a
// character it cannot hold becomes "?" without raising.
TEST(DBFCodePages, EveryCodePageKeepsItsBytes) {
  std::set<uint32_t> seen;
  for (int v = 0; v < kDBFCodePageCount; ++v) {
    const uint32_t cp = GetDBFCodePageInfo(static_cast<TDBFCodePage>(v)).CodePage;
    if (cp == 0 || cp == 65001 || !seen.insert(cp).second) continue;
    SCOPED_TRACE(cp);
    Encoding* e = Encoding::GetEncoding(cp);
    int kept = 0;
    for (int b = 0; b < 256; ++b) {
      const TBytes one{static_cast<uint8_t>(b)};
      std::string text = e->GetAnsiString(one);
      if (text == "\xEF\xBF\xBD") continue;  // a lead byte of a multi-byte page
      EXPECT_EQ(e->GetAnsiBytes(text), one) << "byte " << b;
      ++kept;
    }
    EXPECT_EQ(e->GetAnsiBytes("a\xE0\xBC\x80" "b"), (TBytes{'a', '?', 'b'}));  // U+0F00
    if (e->IsSingleByte()) {
      EXPECT_EQ(kept, 256);
      EXPECT_EQ(e->GetAnsiBytes("\xE4\xB8\xAD"), TBytes{'?'});  // U+4E2D
    }
  }
  EXPECT_EQ(seen.size(), 29u);
}

// The two code pages ICU lacks come from their charts.
TEST(DBFCodePages, MazoviaAndKamenicky) {
  struct {
    uint32_t cp;
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {620, 0x86, "\xC4\x85"},  {620, 0x9C, "\xC5\x81"},  {620, 0xA1, "\xC5\xBB"},  {620, 0x9B, "\xC2\xA2"},
      {620, 0xB0, "\xE2\x96\x91"}, {895, 0x80, "\xC4\x8C"}, {895, 0x9E, "\xC5\x98"}, {895, 0xAD, "\xC2\xA7"},
      {895, 0xFE, "\xE2\x96\xA0"}, {895, 0x7F, "\x7F"},
  };
  for (const auto& c : cases) {
    Encoding* e = Encoding::GetEncoding(c.cp);
    EXPECT_EQ(e->GetAnsiString(TBytes{c.byte}), c.utf8) << c.cp << " " << int(c.byte);
  }
  EXPECT_TRUE(platform::IsValidCodePage(620));
  EXPECT_EQ(platform::GetCodePageMaxCharSize(895), 1);
  EXPECT_EQ(platform::WideToMultiByte(620, u"Za\u017C\u00F3\u0142\u0107"), "Za\xA7\xA2\x92\x8D");
}

// The first record of a table written by another xBase program decodes through 866 to the
// text its own dump gives.
TEST(DBFCodePages, RussianTableDecodes) {
  const std::string folder = zbx::testing::XBaseSamples() + "cp866";
  std::vector<uint8_t> table = platform::LoadFile(folder + "/towns.dbf");
  ASSERT_GT(table.size(), 32u);
  const size_t headerLength = table[8] | (table[9] << 8);
  ASSERT_GE(table.size(), headerLength + 1 + 3 + 20);
  // Record: deletion flag, ID N(3), NAME C(20).
  std::span<const uint8_t> name(table.data() + headerLength + 1 + 3, 20);
  std::string text = Encoding::GetEncoding(866)->GetAnsiString(name);
  text.erase(text.find_last_not_of(' ') + 1);

  std::vector<uint8_t> dump = platform::LoadFile(folder + "/towns.json");
  std::string json(dump.begin(), dump.end());
  const std::string key = "\"NAME\": \"";
  size_t at = json.find(key);
  ASSERT_NE(at, std::string::npos);
  std::string expected = json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
  expected.erase(expected.find_last_not_of(' ') + 1);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text, "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");  // Москва
}
