// The dialect classes and the factory that chooses them.
#include <gtest/gtest.h>

#include "dbf/dbf_table_image.h"
#include "error_message.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// Each format goes to its factory class, and the table made from that class is checked. dBaseIV
// uses the dBaseV class and dialect, and Codebase uses FoxPro2 as its dialect. GetTableFormat
// still returns the format that was requested.
TEST(DBFTableClasses, ClassForEachFormat) {
  struct Case {
    TDBFFormat Format;
    std::string Class;
    TDBFFormat Dialect;
    std::string MemoExtension, IndexClass, IndexExtension;
    // FixedHeader is the byte size of the fixed table header, and Descriptor is the byte size of
    // each field descriptor.
    int32_t FixedHeader, Descriptor;
  } cases[] = {
      {dfdBaseIII, "TDBFDBase", dfdBaseIII, ".DBT", "TDBFIndexFile", "", 32, 32},
      {dfdBaseIV, "TDBFDBaseV", dfdBaseV, ".DBT", "TMDXFile", ".MDX", 32, 32},
      {dfdBaseV, "TDBFDBaseV", dfdBaseV, ".DBT", "TMDXFile", ".MDX", 32, 32},
      {dfdBaseVII, "TDBFDBaseVII", dfdBaseVII, ".DBT", "TMDXFile", ".MDX", 68, 48},
      {dfFoxPro2, "TDBFFoxPro", dfFoxPro2, ".FPT", "TCDXFile", ".CDX", 32, 32},
      {dfVisualFoxPro, "TDBFVisualFoxPro", dfVisualFoxPro, ".FPT", "TCDXFile", ".CDX", 32, 32},
      {dfCodebase, "TDBFCodebase", dfFoxPro2, ".FPT", "TCDXFile", ".CDX", 32, 32},
      {dfHiPerSix, "TDBFHiPerSix", dfHiPerSix, ".SMT", "TCDXFile", ".CDX", 32, 32},
      {dfClipper, "TDBFClipper", dfClipper, ".DBT", "TDBFIndexFile", "", 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DBFFormatName(c.Format));
    const TDBFDBaseClass& cls = DBFClassForFormat(c.Format);
    EXPECT_EQ(cls.ClassName(), c.Class);
    // The table is built from the folder "/data" and the name "t", and the factory adds the ".DBF"
    // checked below.
    std::unique_ptr<TDBFDBase> table = cls.Create("/data", "t", c.Format);
    EXPECT_EQ(table->ClassType().ClassName(), c.Class);
    EXPECT_EQ(table->GetFormat(), c.Dialect);
    EXPECT_EQ(table->GetTableFormat(), c.Format);
    EXPECT_EQ(table->GetMemoExtension(), c.MemoExtension);
    EXPECT_EQ(table->GetIndexFileClass().ClassName(), c.IndexClass);
    EXPECT_EQ(table->GetIndexExtension(), c.IndexExtension);
    EXPECT_EQ(table->GetFixedHeaderSize(), c.FixedHeader);
    EXPECT_EQ(table->GetDescriptorSize(), c.Descriptor);
    EXPECT_EQ(table->GetFileName(), "/data/t.DBF");
  }
  // dfAuto names no dialect, so no class can be chosen. The error lists every dialect the factory
  // accepts.
  EXPECT_EQ(MessageOf([] { DBFClassForFormat(dfAuto); }),
            "A new table needs the connection parameter DBFFormat, its dialect: dBaseIII, dBaseIV, dBaseV, dBaseVII, "
            "FoxPro2, VisualFoxPro, HiPerSix, Codebase or Clipper");
  // A value outside the enum is rejected, and the message gives its number.
  EXPECT_EQ(MessageOf([] { DBFClassForFormat(static_cast<TDBFFormat>(12)); }), "Unknown DBFFormat 12");
}

TEST(DBFTableClasses, MemoMarks) {
  struct Case {
    TDBFFormat Format;
    int Byte;
    uint8_t On, Off;  // the byte with the mark set and cleared, from 0x03 / 0x00
  } cases[] = {
      {dfdBaseIII, 0, 0x83, 0x03}, {dfClipper, 0, 0x83, 0x03},   {dfdBaseIV, 0, 0x8B, 0x03},
      {dfdBaseVII, 0, 0x8B, 0x03}, {dfHiPerSix, 0, 0x83, 0x03},  {dfFoxPro2, 28, 0x02, 0x00},
      {dfVisualFoxPro, 28, 0x02, 0x00}, {dfCodebase, 28, 0x02, 0x00},
  };
  for (const Case& c : cases) {
    auto table = DBFClassForFormat(c.Format).Create("/data", "t", c.Format);
    // Byte 0 is set to 0x03 so every mark is compared from a known base. The dBase family sets
    // 0x80 (III, Clipper, HiPerSix) or 0x88 (IV, VII) in byte 0. FoxPro-style dialects set 0x02 in
    // byte 28.
    table->Header()[0] = 0x03;
    table->SetMemoFlag(true);
    EXPECT_EQ(table->GetHeader()[c.Byte], c.On) << DBFFormatName(c.Format);
    table->SetMemoFlag(false);
    EXPECT_EQ(table->GetHeader()[c.Byte], c.Off) << DBFFormatName(c.Format);
  }
}

// dBase VII tables: 68-byte header with the driver's name, 48-byte descriptors.
TEST(DBFTableClasses, DBaseVIILayout) {
  std::string bytes(68, '\0');
  bytes[0] = 0x04;
  // Byte 8 holds the header length: 68 + 2 * 48 + 1 terminator = 165, which fits in one byte.
  bytes[8] = static_cast<char>(68 + 2 * 48 + 1);
  // Byte 10 holds the record length: 1 deletion byte + 10 + 4 = 15.
  bytes[10] = 1 + 10 + 4;
  // An 8-byte driver name is written at offset 32 of the 68-byte header.
  bytes.replace(32, 8, "DB866RU0");
  auto descriptor = [](const std::string& name, char letter, int length) {
    std::string d(48, '\0');
    d.replace(0, name.size(), name);
    // In a 48-byte descriptor the type letter sits at offset 32 and the length at 33. A 32-byte
    // name fills the whole name area with no zero after it.
    d[32] = letter;
    d[33] = static_cast<char>(length);
    return d;
  };
  bytes += descriptor("A_LONG_FIELD_NAME_OF_32_BYTES_XX", 'C', 10) + descriptor("QTY", 'N', 4) + "\x0D";
  // The record is a blank deletion byte, the 10-byte C field, the 4-byte N field "  42", then the
  // 0x1A end mark.
  bytes += std::string(" \x8F\xE0\xA8\xA2\xA5\xE2    ") + "  42" + "\x1A";  // cp866 "Привет"
  // Byte 4 holds the record count, which is set to one record.
  bytes[4] = 1;
  TempFolder folder;
  folder.Write("t.dbf", bytes);
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseVII);
  ASSERT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->GetFieldName(0), "A_LONG_FIELD_NAME_OF_32_BYTES_XX");
  // Offset 11 is the deletion byte plus the 10 bytes of the first field.
  EXPECT_EQ(table->FieldInfo(1).Offset, 11);
  table->Reopen(true, false);
  table->First();
  ASSERT_TRUE(table->ReadRecord());
  // The text comes back without its four padding spaces.
  EXPECT_EQ(table->GetFieldText(0), "Привет");
  EXPECT_EQ(table->ReadFieldVariant(1).AsInt64(), 42);
}

}  // namespace
}  // namespace zbx
