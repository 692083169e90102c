// MDX files: the layout of a new file, the keys the dialects build, the B-tree kept current
// through the table, the errors of tag definitions and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "dbf/dbf_codecs.h"
#include "dbf/dialect_table_builder.h"
#include "dbf/mdx_file.h"
#include "dbf/mdx_numeric_key.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

void PatchFile(const std::string& path, size_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TMDXFile& MDX(TDBFDBase& table) {
  auto* index = dynamic_cast<TMDXFile*>(table.GetIndexFile());
  if (!index) throw Exception("no MDX file");
  return *index;
}

struct MdxEntry {
  TIndexKey Key;
  int32_t RecNo;
};

// Every entry of a tag from First on with Next, and the record numbers from Last on with Prior.
std::vector<MdxEntry> Walk(TDBFDBase& table, int32_t tag, std::vector<int32_t>* backwards = nullptr) {
  TMDXFile& index = MDX(table);
  std::vector<MdxEntry> entries;
  TIndexPath path = index.First(tag);
  MdxEntry e;
  if (index.GetEntry(path, tag, e.Key, e.RecNo)) {
    entries.push_back(e);
    while (index.Next(path, tag)) {
      EXPECT_TRUE(index.GetEntry(path, tag, e.Key, e.RecNo));
      entries.push_back(e);
    }
  }
  if (backwards) {
    path = index.Last(tag);
    if (index.GetEntry(path, tag, e.Key, e.RecNo)) {
      backwards->push_back(e.RecNo);
      while (index.Prior(path, tag)) {
        index.GetEntry(path, tag, e.Key, e.RecNo);
        backwards->push_back(e.RecNo);
      }
    }
  }
  return entries;
}

std::vector<int32_t> Records(const std::vector<MdxEntry>& entries) {
  std::vector<int32_t> r;
  for (const MdxEntry& e : entries) r.push_back(e.RecNo);
  return r;
}

class MDXFileTest : public ::testing::Test {
protected:
  std::unique_ptr<TDBFDBase> Make(TDBFFormat format, std::vector<TColumnInfo> columns, std::vector<std::string> tags,
                                  TDBFCodePage codePage = dpDefault) {
    DialectTable spec;
    spec.Folder = folder_.Path();
    spec.Format = format;
    spec.Version = format == dfdBaseVII ? 0x04 : 0x0B;
    spec.CodePage = codePage;
    spec.Columns = std::move(columns);
    spec.Tags = std::move(tags);
    return spec.Create();
  }
  std::unique_ptr<TDBFDBase> Reopened(TDBFFormat format, TDBFTableOptions options = {}) {
    if (options.ConnectMode == cmShared) options.ConnectMode = cmExclusive;
    auto table = OpenTable(folder_.Path(), "t.dbf", format, options);
    table->Reopen(false, false);
    return table;
  }
  static void Append(TDBFDBase& table, TVirtualValues values) { table.AppendRecord(values); }
  std::string MdxPath() const { return folder_ / "t.MDX"; }

  TempFolder folder_;
};

// ---- a new file, byte for byte ----

TEST_F(MDXFileTest, NewFileByteForByte) {
  auto table = Make(dfdBaseIV, {Column("PRICE", "NUMERIC", 10, 2)}, {"PRICE"}, dpCyrillicDOS);
  table.reset();
  const std::string f = ReadFile(MdxPath());
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(f[at]); };
  auto u16 = [&](size_t at) { return LoadLE<uint16_t>(f.data(), at); };
  auto u32 = [&](size_t at) { return LoadLE<uint32_t>(f.data(), at); };
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(u8(0), 2);
  EXPECT_EQ(f.substr(4, 16), std::string("t") + std::string(15, '\0'));
  EXPECT_EQ(u16(20), 2);
  EXPECT_EQ(u16(22), 1024);
  EXPECT_EQ(u8(24), 1);
  EXPECT_EQ(u8(25), 48);
  EXPECT_EQ(u8(26), 32);
  EXPECT_EQ(u16(28), 1);     // tags
  EXPECT_EQ(u8(31), 0x65);   // cp866
  EXPECT_EQ(u32(32), 8u);    // next free block
  EXPECT_EQ(u8(512 + 17), 1);  // the leading entry
  const size_t entry = 512 + 32;
  EXPECT_EQ(u32(entry), 4u);
  EXPECT_EQ(f.substr(entry + 4, 11), std::string("PRICE") + std::string(6, '\0'));
  EXPECT_EQ(u8(entry + 15), 0x10);
  EXPECT_EQ(u8(entry + 19), 2);
  EXPECT_EQ(u8(entry + 20), 'N');
  const size_t header = 4 * 512;
  EXPECT_EQ(u32(header), 6u);           // root
  EXPECT_EQ(u32(header + 4), 2u);       // blocks of the tag
  EXPECT_EQ(u8(header + 8), 0x10);      // key format: never unique
  EXPECT_EQ(u8(header + 9), 'N');
  EXPECT_EQ(u8(header + 10), 0x65);
  EXPECT_EQ(u16(header + 12), 12);      // key length
  EXPECT_EQ(u16(header + 14), 63);      // (1024 - 12) div 16
  EXPECT_EQ(u16(header + 18), 16);      // key item length
  EXPECT_EQ(u8(header + 20), 1);
  EXPECT_EQ(f.substr(header + 24, 6), std::string("PRICE") + '\0');
  EXPECT_EQ(u32(header + 248), 6u);
  EXPECT_EQ(u32(header + 252), 6u);
  EXPECT_EQ(f.substr(6 * 512), std::string(1024, '\0'));  // the root: an empty leaf

  // dBase VII: version 3, 43-byte entries, blocks 0-5 as header.
  std::filesystem::remove(folder_ / "t.dbf");
  std::filesystem::remove(MdxPath());
  table = Make(dfdBaseVII, {Column("ID", "INTEGER")}, {"ID"});
  table.reset();
  const std::string g = ReadFile(MdxPath());
  ASSERT_EQ(g.size(), 5120u);
  EXPECT_EQ(static_cast<uint8_t>(g[0]), 3);
  EXPECT_EQ(static_cast<uint8_t>(g[26]), 43);
  EXPECT_EQ(static_cast<uint8_t>(g[512 + 39]), 1);
  EXPECT_EQ(LoadLE<uint32_t>(g.data(), 512 + 43), 6u);
  EXPECT_EQ(g.substr(512 + 43 + 4, 3), std::string("ID\0", 3));
  EXPECT_EQ(static_cast<uint8_t>(g[512 + 43 + 37]), 0x10);
  EXPECT_EQ(static_cast<uint8_t>(g[512 + 43 + 42]), 'I');
  EXPECT_EQ(LoadLE<uint32_t>(g.data(), 6 * 512), 8u);
  EXPECT_EQ(LoadLE<uint16_t>(g.data(), 6 * 512 + 12), 4);
  EXPECT_EQ(LoadLE<uint32_t>(g.data(), 32), 10u);
}

// ---- keys ----

// The key a dialect builds for one value, read back from the tag.
TIndexKey KeyOf(TDBFDBase& table, TVirtualValue value) {
  TVirtualValues values(static_cast<size_t>(table.FieldCount()));
  values[0] = std::move(value);
  table.AppendRecord(values);
  for (const MdxEntry& e : Walk(table, 0))
    if (e.RecNo == table.GetRecordCount()) return e.Key;
  throw Exception("no entry");
}

// A D key: the Julian day number as a little-endian double.
std::string JulianDay(double day) {
  uint8_t b[8];
  StoreLE<double>(b, day);
  return Hex(b);
}

TEST_F(MDXFileTest, KeysOfEachType) {
  struct Case {
    TDBFFormat Format;
    TColumnInfo Column;
    TVirtualValue Value;
    std::string Key;
    TDBFCodePage CodePage = dpDefault;
  } cases[] = {
      {dfdBaseIV, Column("D", "DATE"), TextValue("2024-01-01"), JulianDay(2460311.0)},
      {dfdBaseIV, Column("C", "CHAR", 5), TextValue("ab"), "61 62 20 20 20"},
      {dfdBaseIV, Column("C", "CHAR", 3), TextValue("Жук"), "86 E3 AA", dpCyrillicDOS},
      {dfdBaseIV, Column("N", "NUMERIC", 10, 2), FloatValue(123.45), "37 15 12 34 50 00 00 00 00 00 00 00"},
      {dfdBaseIV, Column("N", "NUMERIC", 10, 2), IntValue(0), "34 01 00 00 00 00 00 00 00 00 00 00"},
      {dfdBaseIV, Column("N", "NUMERIC", 10, 2), IntValue(-1), "35 85 10 00 00 00 00 00 00 00 00 00"},
      {dfdBaseIV, Column("N", "NUMERIC", 10, 3), TextValue("0.001"), "32 05 10 00 00 00 00 00 00 00 00 00"},
      {dfdBaseIV, Column("N", "NUMERIC", 12), IntValue(99999999999), "3F 2D 99 99 99 99 99 90 00 00 00 00"},
      {dfdBaseIV, Column("N", "NUMERIC", 20), TextValue("1234567890123456789"),
       "47 4D 12 34 56 78 90 12 34 56 78 90"},
      // An F field keys as an N field does.
      {dfdBaseIV, Column("F", "FLOAT", 10, 2), FloatValue(123.45), "37 15 12 34 50 00 00 00 00 00 00 00"},
      {dfdBaseV, Column("F", "FLOAT", 10, 2), IntValue(-1), "35 85 10 00 00 00 00 00 00 00 00 00"},
      {dfdBaseVII, Column("I", "INTEGER"), IntValue(1), "80 00 00 01"},
      {dfdBaseVII, Column("I", "INTEGER"), IntValue(-1), "7F FF FF FF"},
      {dfdBaseVII, Column("A", "AUTOINC", 0, -1, true), NullValue(), "80 00 00 01"},  // the counter's first number
      {dfdBaseVII, Column("O", "DOUBLE"), FloatValue(-1.5), Hex(EncodeDoubleKey(-1.5))},
      {dfdBaseVII, Column("T", "TIMESTAMP"), TextValue("2024-01-01 12:00:00"),
       Hex(EncodeTimestampKey(45292.5))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.Column.Name + " " + c.Key);
    std::filesystem::remove(folder_ / "t.dbf");
    std::filesystem::remove(MdxPath());
    auto table = Make(c.Format, {c.Column}, {c.Column.Name}, c.CodePage);
    EXPECT_EQ(Hex(KeyOf(*table, c.Value)), c.Key);
  }
}

// Numeric keys decode to the values they were built from and sort as the numbers.
TEST_F(MDXFileTest, NumericKeysDecodeAndSort) {
  auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 16, 3)}, {"N"});
  const std::vector<std::string> values = {"99999999999", "0.001", "-1", "123.45", "0", "1", "-123.45",
                                           "100",         "-0.001", "10", "0.01", "-99999999999"};
  for (const std::string& v : values) Append(*table, {TextValue(v)});
  std::vector<MdxEntry> entries = Walk(*table, 0);
  ASSERT_EQ(entries.size(), values.size());
  std::vector<std::string> decoded;
  for (const MdxEntry& e : entries) {
    Bcd bcd = DecodeNumericKey(std::span<const uint8_t, 12>(e.Key.data(), 12));
    std::string text = BcdToText(bcd, u'.');
    Bcd original{};
    ASSERT_TRUE(TryParseDecimalText(values[static_cast<size_t>(e.RecNo - 1)], original, u'.', u'\0'));
    EXPECT_EQ(CompareNumericKeys(e.Key.data(), EncodeNumericKey(original).data()), 0) << text;
    decoded.push_back(text);
  }
  EXPECT_EQ(decoded, (std::vector<std::string>{"-99999999999", "-123.45", "-1", "-0.001", "0", "0.001", "0.01", "1",
                                               "10", "100", "123.45", "99999999999"}));
}

// ---- maintenance through the table ----

TEST_F(MDXFileTest, RandomChangesKeepEveryTagSorted) {
  // NOTE's long keys (8 to a page) make a deep tree whose interior pages split too.
  auto table = Make(dfdBaseIV,
                    {Column("NAME", "CHAR", 20), Column("PRICE", "NUMERIC", 10, 2), Column("DAY", "DATE"),
                     Column("NOTE", "CHAR", 120)},
                    {"NAME", "PRICE", "DAY", "NOTE"});
  std::mt19937 random(31);
  struct Row {
    std::string Name;
    int64_t Cents;
    int Day;
    bool Live;
  };
  std::vector<Row> rows;
  auto values = [](const Row& r) {
    char price[32], day[16];
    std::snprintf(price, sizeof price, "%lld.%02lld", static_cast<long long>(r.Cents / 100),
                  static_cast<long long>(std::llabs(r.Cents % 100)));
    std::string p = r.Cents < 0 && r.Cents > -100 ? std::string("-") + price : price;
    std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + r.Day / 28, 1 + r.Day % 28);
    return TVirtualValues{TextValue(r.Name), TextValue(p), TextValue(day), TextValue(r.Name + std::string(100, '.'))};
  };
  auto fresh = [&] {
    return Row{"n" + std::to_string(random() % 40), static_cast<int64_t>(random() % 2001) - 1000,
               static_cast<int>(random() % 300), true};
  };
  for (int op = 0; op < 3000; ++op) {
    int kind = static_cast<int>(random() % 10);
    std::vector<int> live;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Live) live.push_back(static_cast<int>(i));
    if (kind < 5 || live.empty()) {
      rows.push_back(fresh());
      TVirtualValues v = values(rows.back());
      table->AppendRecord(v);
    } else {
      int at = live[random() % live.size()];
      table->SetRecNo(at);
      if (kind < 8) {
        rows[static_cast<size_t>(at)] = fresh();
        TVirtualValues v = values(rows[static_cast<size_t>(at)]);
        table->UpdateRecord(v);
      } else {
        rows[static_cast<size_t>(at)].Live = false;
        table->SetDeleted(true);
      }
    }
  }
  // Expected: records by key (deleted ones keep theirs), equal keys by record number.
  auto expected = [&](auto key) {
    std::vector<int> order;
    for (size_t i = 0; i < rows.size(); ++i) order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      auto ka = key(rows[static_cast<size_t>(a)]), kb = key(rows[static_cast<size_t>(b)]);
      if (ka != kb) return ka < kb;
      return a < b;
    });
    std::vector<int32_t> recNos;
    for (int i : order) recNos.push_back(i + 1);
    return recNos;
  };
  auto check = [&](TDBFDBase& t) {
    const std::vector<int32_t> byName = expected([](const Row& r) { return r.Name; });
    const std::vector<int32_t> byPrice = expected([](const Row& r) { return r.Cents; });
    const std::vector<int32_t> byDay = expected([](const Row& r) { return r.Day; });
    const std::vector<int32_t>* wanted[] = {&byName, &byPrice, &byDay, &byName};
    for (int32_t tag = 0; tag < 4; ++tag) {
      std::vector<int32_t> backwards;
      EXPECT_EQ(Records(Walk(t, tag, &backwards)), *wanted[tag]) << "tag " << tag;
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_EQ(backwards, *wanted[tag]) << "tag " << tag;
    }
  };
  check(*table);
  // The trees are two and more levels deep and read the same after a reopen.
  EXPECT_GE(MDX(*table).First(0).Depth(), 2);
  EXPECT_GE(MDX(*table).First(3).Depth(), 4);
  table.reset();
  auto again = Reopened(dfdBaseIV);
  check(*again);
}

TEST_F(MDXFileTest, PagesAndPaths) {
  auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
  TMDXFile& index = MDX(*table);
  // An empty tag: First stands at 0 and Next fails at once.
  TIndexPath path = index.First(0);
  EXPECT_EQ(path.Leaf()->Position, 0);
  EXPECT_FALSE(index.Next(path, 0));
  for (int i = 1; i <= 63; ++i) Append(*table, {IntValue(i)});
  const std::string before = ReadFile(MdxPath());
  // At the end of a full page: nothing moves, the new page holds only the new key.
  Append(*table, {IntValue(64)});
  const std::string after = ReadFile(MdxPath());
  const uint32_t root = LoadLE<uint32_t>(after.data(), 4 * 512);
  ASSERT_NE(root, 6u);
  const char* rootPage = after.data() + root * 512;
  EXPECT_EQ(LoadLE<int32_t>(rootPage, 0), 1);
  EXPECT_EQ(LoadLE<uint32_t>(rootPage, 8), 6u);
  const uint32_t right = LoadLE<uint32_t>(rootPage, 8 + 16);
  EXPECT_EQ(LoadLE<int32_t>(after.data(), right * 512), 1);
  EXPECT_EQ(after.substr(6 * 512, 1024), before.substr(6 * 512, 1024));  // the full page is unchanged
  // Prior at the first key fails and stays at 0.
  path = index.First(0);
  EXPECT_FALSE(index.Prior(path, 0));
  EXPECT_EQ(path.Leaf()->Position, 0);
  // Deleting a record that has no entry changes nothing.
  EXPECT_FALSE(index.DeleteKey(0, 999, nullptr));
  EXPECT_FALSE(index.DeleteKey(0, 999, &Walk(*table, 0)[5].Key));
  EXPECT_EQ(ReadFile(MdxPath()), after);
  // Seek and SeekLast among equal keys; CollectRecords between two paths.
  for (int i = 0; i < 3; ++i) Append(*table, {IntValue(10)});
  bool found;
  TIndexKey ten = Walk(*table, 0)[9].Key;
  TIndexPath first = index.Seek(0, ten, found);
  EXPECT_TRUE(found);
  TIndexPath last = index.SeekLast(0, ten, found);
  EXPECT_TRUE(found);
  std::vector<int32_t> records;
  index.CollectRecords(first, last, 0, records);
  EXPECT_EQ(records, (std::vector<int32_t>{10, 65, 66, 67}));
  // FreePath of a SkipEqual result leaves the path it came from.
  TIndexPath skipped = index.SkipEqual(first, 0, ten, found);
  FreePath(skipped);
  EXPECT_FALSE(first.IsEmpty());
}

// A leaf emptied by deletions: the equal keys that follow it are still found, and a new equal
// key still goes after them.
TEST_F(MDXFileTest, EmptiedLeavesKeepTheOrder) {
  auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
  for (int i = 0; i < 64; ++i) Append(*table, {IntValue(5)});  // 63 on the first leaf, 1 on the second
  const TIndexKey five = Walk(*table, 0)[0].Key;
  for (int recNo = 1; recNo <= 63; ++recNo) EXPECT_TRUE(MDX(*table).DeleteKey(0, recNo, &five)) << recNo;
  Append(*table, {IntValue(5)});
  Append(*table, {IntValue(4)});
  EXPECT_EQ(Records(Walk(*table, 0)), (std::vector<int32_t>{66, 64, 65}));
  bool found;
  TIndexPath path = MDX(*table).Seek(0, Walk(*table, 0)[1].Key, found);
  EXPECT_TRUE(found);
  table->SetRecNo(63);
  TVirtualValues v{IntValue(6)};
  table->UpdateRecord(v);
  EXPECT_EQ(Records(Walk(*table, 0)), (std::vector<int32_t>{66, 65, 64}));
}

// The bytes this process has read from files so far (/proc/self/io): what a change of a tag
// costs in page reads, counted rather than timed.
int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value = -1;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// A key equal to thousands of others is put in and taken out where record-number order puts
// it, reading about as many pages as a key of its own: the equal keys are not walked.
TEST_F(MDXFileTest, EqualKeysCostWhatOtherKeysCost) {
  if (BytesRead() < 0) GTEST_SKIP() << "/proc/self/io is not readable";
  constexpr int kRecords = 4000;  // 64 leaves of equal keys
  auto table = Make(dfdBaseIV, {Column("SAME", "NUMERIC", 5), Column("EACH", "NUMERIC", 5)}, {"SAME", "EACH"});
  for (int i = 0; i < kRecords; ++i) Append(*table, {IntValue(5), IntValue(i)});
  const std::vector<MdxEntry> same = Walk(*table, 0), each = Walk(*table, 1);
  ASSERT_EQ(same.size(), static_cast<size_t>(kRecords));
  // Reads from a cold page cache: each change after a reopen.
  const auto cost = [&](const std::function<void(TMDXFile&)>& change) {
    table.reset();
    table = Reopened(dfdBaseIV);
    const int64_t before = BytesRead();
    change(MDX(*table));
    return BytesRead() - before;
  };
  struct Case {
    const char* Name;
    int32_t Tag;
    std::function<void(TMDXFile&)> Change;
  } cases[] = {
      {"insert after the equal keys", 0, [&](TMDXFile& m) { m.InsertKey(0, kRecords + 1, same[0].Key); }},
      {"delete the first of them", 0, [&](TMDXFile& m) { EXPECT_TRUE(m.DeleteKey(0, 1, &same[0].Key)); }},
      {"delete one in the middle", 0, [&](TMDXFile& m) { EXPECT_TRUE(m.DeleteKey(0, 2500, &same[0].Key)); }},
      {"put it back", 0, [&](TMDXFile& m) { m.InsertKey(0, 2500, same[0].Key); }},
      {"delete the last", 0, [&](TMDXFile& m) { EXPECT_TRUE(m.DeleteKey(0, kRecords + 1, &same[0].Key)); }},
  };
  const int64_t reference = cost([&](TMDXFile& m) {
    EXPECT_TRUE(m.DeleteKey(1, 2500, &each[2499].Key));
    m.InsertKey(1, 2500, each[2499].Key);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Far below the 64 pages of the run of equal keys.
    EXPECT_LE(cost(c.Change), reference + 8 * 1024);
  }
  std::vector<int32_t> wanted;
  for (int32_t r = 2; r <= kRecords; ++r) wanted.push_back(r);
  EXPECT_EQ(Records(Walk(*table, 0)), wanted);
  EXPECT_EQ(Records(Walk(*table, 1)), Records(each));
}

// ---- tags ----

TEST_F(MDXFileTest, TagErrors) {
  auto table = Make(dfdBaseIV, {Column("NAME", "CHAR", 10), Column("OK", "LOGICAL")}, {"NAME"});
  TMDXFile& index = MDX(*table);
  EXPECT_EQ(MessageOf([&] { index.AddTag(0, "name", "", false); }), "Index NAME already exists");
  EXPECT_EQ(MessageOf([&] { index.DropTag("OTHER"); }), "Index OTHER not found");
  EXPECT_EQ(MessageOf([&] { index.AddTag(1, "OK", "", false); }), "Unknown index type for field type L");
  EXPECT_EQ(MessageOf([&] { index.AddTag(0, "LONG", std::string(220, 'X'), false); }),
            "Index expression of LONG is longer than 219 bytes");
  EXPECT_EQ(index.GetTagCount(), 1);
  index.AddTag(0, "second", "UPPER(NAME)", false);
  index.DropTag("name");  // lower case finds the upper-case tag
  ASSERT_EQ(index.GetTagCount(), 1);
  EXPECT_EQ(index.GetTagName(0), "SECOND");
  // Version 2 takes 47 tags: the entry of a 48th would lie on the first tag header.
  for (int i = 1; i < 47; ++i) index.AddTag(0, "T" + std::to_string(i), "", false);
  EXPECT_EQ(index.GetTagCount(), 47);
  EXPECT_EQ(MessageOf([&] { index.AddTag(0, "T47", "", false); }), "Too much indexes");
  Append(*table, {TextValue("x"), NullValue()});
  table.reset();
  auto again = Reopened(dfdBaseIV);
  EXPECT_EQ(MDX(*again).GetTagCount(), 47);
  EXPECT_EQ(Records(Walk(*again, 46)), std::vector<int32_t>{1});

  // Version 3 takes 48.
  std::filesystem::remove(folder_ / "t.dbf");
  std::filesystem::remove(MdxPath());
  auto seven = Make(dfdBaseVII, {Column("ID", "INTEGER")}, {"ID"});
  for (int i = 1; i < 48; ++i) MDX(*seven).AddTag(0, "T" + std::to_string(i), "", false);
  EXPECT_EQ(MessageOf([&] { MDX(*seven).AddTag(0, "T48", "", false); }), "Too much indexes");
}

TEST_F(MDXFileTest, EmptyExpression) {
  auto table = Make(dfdBaseIV, {Column("A", "CHAR", 4), Column("B", "CHAR", 4)}, {"A", "B"});
  table.reset();
  PatchFile(MdxPath(), 8 * 512 + 24, std::string(1, '\0'));  // the second tag's expression
  // The file opens; the tag is refused by its name at every write, as a key not understood is.
  auto again = Reopened(dfdBaseIV);
  EXPECT_EQ(MDX(*again).GetTagCount(), 2);
  EXPECT_EQ(MessageOf([&] { Append(*again, {TextValue("ab"), TextValue("cd")}); }),
            "Key expression of index B (): the key expression is empty; the tag cannot be kept up to date (drop the "
            "index, or change the table with the program that made it)");
  EXPECT_EQ(again->GetRecordCount(), 0);
  EXPECT_TRUE(Records(Walk(*again, 0)).empty());
}

TEST_F(MDXFileTest, DBaseVIIKeyTypesInAnotherDialect) {
  auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
  Append(*table, {IntValue(1)});
  table.reset();
  for (char type : {'+', 'O'}) {
    PatchFile(MdxPath(), 512 + 32 + 20, std::string(1, type));
    // Over the field itself, the key type does not fit the field's: damage, found at open.
    PatchFile(MdxPath(), 4 * 512 + 24, std::string("N\0\0\0", 4));
    EXPECT_EQ(MessageOf([&] { Reopened(dfdBaseIV); }).rfind(std::string("Invalid key type ") + type + " of tag 1", 0), 0u);
    // Over an expression, the key type is the tag's own.
    PatchFile(MdxPath(), 4 * 512 + 24, "N+0");
    auto again = Reopened(dfdBaseIV);
    bool found;
    EXPECT_EQ(MessageOf([&] { MDX(*again).Seek(0, TIndexKey(12, 0), found); }),
              std::string("dfdBaseVII only type ") + type + " (MDXFile)");
    // Nor does the dialect build such keys.
    again->SetRecNo(0);
    TVirtualValues v{IntValue(2)};
    EXPECT_EQ(MessageOf([&] { again->UpdateRecord(v); }), "Key expression of index N (N+0) in " + MdxPath() +
                                                             " cannot be computed for record 1: Unknown fType " + type);
  }
}

// A unique tag from a file lists one record per key; such a tag answers no searches.
TEST_F(MDXFileTest, UniqueTagFromAFile) {
  auto table = Make(dfdBaseIV, {Column("C", "CHAR", 4)}, {"C"});
  EXPECT_TRUE(MDX(*table).CanSeek(0));
  EXPECT_FALSE(MDX(*table).IsUnique(0));
  table.reset();
  PatchFile(MdxPath(), 4 * 512 + 8, "\x50");
  auto again = Reopened(dfdBaseIV);
  EXPECT_TRUE(MDX(*again).IsUnique(0));
  EXPECT_FALSE(MDX(*again).CanSeek(0));
  Append(*again, {TextValue("a")});
  Append(*again, {TextValue("b")});
  Append(*again, {TextValue("a")});  // no error, no entry
  EXPECT_EQ(again->GetRecordCount(), 3);
  EXPECT_EQ(Records(Walk(*again, 0)), (std::vector<int32_t>{1, 2}));
}

// Descending tags of existing files keep their order; equal keys by record number.
TEST_F(MDXFileTest, DescendingTagFromAFile) {
  auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
  table.reset();
  PatchFile(MdxPath(), 4 * 512 + 8, "\x18");
  auto again = Reopened(dfdBaseIV);
  EXPECT_TRUE(MDX(*again).IsDescending(0));
  std::vector<int> values;
  for (int i = 0; i < 200; ++i) values.push_back((i * 37) % 50);
  for (int v : values) Append(*again, {IntValue(v)});
  std::vector<int32_t> wanted(values.size());
  for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = static_cast<int32_t>(i + 1);
  std::sort(wanted.begin(), wanted.end(), [&](int32_t a, int32_t b) {
    const int x = values[static_cast<size_t>(a - 1)], y = values[static_cast<size_t>(b - 1)];
    return x != y ? x > y : a < b;
  });
  std::vector<MdxEntry> entries = Walk(*again, 0);
  EXPECT_EQ(Records(entries), wanted);
  bool found;
  TIndexPath at = MDX(*again).SeekLast(0, entries[10].Key, found);
  EXPECT_TRUE(found);
  TIndexKey key;
  int32_t recNo;
  MDX(*again).GetEntry(at, 0, key, recNo);
  EXPECT_EQ(key, entries[10].Key);
  EXPECT_EQ(values[static_cast<size_t>(recNo - 1)], values[static_cast<size_t>(entries[10].RecNo - 1)]);
}

TEST_F(MDXFileTest, ResetEmptiesEveryTag) {
  auto table = Make(dfdBaseIV, {Column("A", "CHAR", 4), Column("N", "NUMERIC", 4)}, {"A", "N"});
  for (int i = 0; i < 100; ++i) Append(*table, {TextValue(std::to_string(i)), IntValue(i)});
  MDX(*table).Reset();
  EXPECT_TRUE(Walk(*table, 0).empty());
  EXPECT_TRUE(Walk(*table, 1).empty());
  EXPECT_EQ(ReadFile(MdxPath()).size(), (4 + 4 * 2) * 512u);
  Append(*table, {TextValue("z"), IntValue(1)});
  EXPECT_EQ(Records(Walk(*table, 1)), std::vector<int32_t>{101});
}

// Another program keeps a tag's FOR condition as text past the key expression in the tag's
// header page. Such a tag answers no searches and is never keyed; bytes that are no text do not
// count.
TEST_F(MDXFileTest, TextPastTheKeyExpressionIsACondition) {
  struct Case {
    size_t Offset;
    std::string Bytes;
    bool Condition;
  } cases[] = {
      {26, "N>5", true},         // after the zero that ends "N"
      {243, "L", true},          // the field's last byte
      {260, "N>5", true},        // after the header fields
      {1023, "L", true},         // the page's last byte
      {26, "   ", false},        // blanks
      {25, "   ", false},        // the expression padded with blanks
      {300, "\x01\x1F", false},  // control bytes
      {245, "\x01", false},      // a flag beside the expression's field
  };
  const std::string tableFile = folder_ / "t.dbf";
  const auto [baseTable, baseIndex] = [&] {
    auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
    for (int i = 0; i < 10; ++i) Append(*table, {IntValue(i)});
    table.reset();
    return std::pair(ReadFile(tableFile), ReadFile(MdxPath()));
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Offset);
    folder_.Write("t.dbf", baseTable);
    folder_.Write("t.MDX", std::string(baseIndex).replace(4 * 512 + c.Offset, c.Bytes.size(), c.Bytes));
    const std::string before = ReadFile(MdxPath());
    auto again = Reopened(dfdBaseIV);
    EXPECT_EQ(MDX(*again).CanSeek(0), !c.Condition);
    const std::string message = MessageOf([&] { Append(*again, {IntValue(3)}); });
    if (c.Condition) {
      EXPECT_NE(message.find("FOR condition of index N cannot be read"), std::string::npos) << message;
      EXPECT_NE(message.find("byte " + std::to_string(c.Offset)), std::string::npos) << message;
      EXPECT_TRUE(ReadFile(MdxPath()) == before) << "the index file changed";
      EXPECT_EQ(again->GetRecordCount(), 10);
    } else {
      EXPECT_EQ(message, "<no exception>");
      EXPECT_EQ(Walk(*again, 0).size(), 11u);
    }
  }
}

// A reset keeps what lies past the header fields in a tag's header page, wherever the page moves.
TEST_F(MDXFileTest, ResetKeepsTheHeaderPages) {
  auto table = Make(dfdBaseIV, {Column("A", "CHAR", 4), Column("N", "NUMERIC", 4)}, {"A", "N"});
  table.reset();
  PatchFile(MdxPath(), 8 * 512 + 600, "N>1");  // the second tag's header page
  auto again = Reopened(dfdBaseIV);
  MDX(*again).Reset();
  again.reset();
  const std::string bytes = ReadFile(MdxPath());
  EXPECT_EQ(LoadLE<uint32_t>(bytes.data(), 512 + 2 * 32), 6u);  // the page moved
  EXPECT_EQ(bytes.substr(6 * 512 + 600, 3), "N>1");
  EXPECT_FALSE(Reopened(dfdBaseIV)->GetIndexFile()->CanSeek(1));
}

// ---- damaged files ----

TEST_F(MDXFileTest, DamagedFiles) {
  const std::string base = [&] {
    auto table = Make(dfdBaseIV, {Column("N", "NUMERIC", 5)}, {"N"});
    for (int i = 0; i < 64; ++i) Append(*table, {IntValue(i)});  // a root over two leaves
    table.reset();
    return ReadFile(MdxPath());
  }();
  const uint32_t root = LoadLE<uint32_t>(base.data(), 4 * 512);
  const uint32_t left = LoadLE<uint32_t>(base.data(), root * 512 + 8);
  const uint32_t right = LoadLE<uint32_t>(base.data(), root * 512 + 8 + 16);
  struct Case {
    std::string Name;
    size_t Offset;
    std::string Bytes;
    std::string Message;
    size_t Offset2 = 0;  // a second patch, when not 0
    std::string Bytes2 = {};
  } cases[] = {
      {"negative key count", left * 512, LE32(0xFFFFFFFF), "Invalid key count -1"},
      {"key count above the maximum", left * 512, LE32(64), "Invalid key count 64"},
      {"child block 2", root * 512 + 8, LE32(2), "SeekBlock error: BlockNo 2"},
      {"child past the end", root * 512 + 8, LE32(4000), "SeekBlock error: BlockNo 4000"},
      {"child on its own page", root * 512 + 8, LE32(root), "twice on one path"},
      {"two-page cycle", left * 512 + 8 + 63 * 16, LE32(root), "twice on one path", left * 512 + 8, LE32(root)},
      {"key length 0", 4 * 512 + 12, std::string(2, '\0'), "Invalid key length 0"},
      {"key length for one key", 4 * 512 + 12, "\xF8\x01", "Invalid key length 504"},
      {"60 tags", 28, "\x3C", "Too many tags (60)"},
      {"tag header past the end", 512 + 32, LE32(9000), "SeekBlock error: BlockNo 9000"},
      {"tag header in the header area", 512 + 32, LE32(1), "SeekBlock error: BlockNo 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string bytes = base;
    bytes.replace(c.Offset, c.Bytes.size(), c.Bytes);
    if (c.Offset2) bytes.replace(c.Offset2, c.Bytes2.size(), c.Bytes2);
    folder_.Write("t.MDX", bytes);
    std::string message = MessageOf([&] {
      auto table = Reopened(dfdBaseIV);
      Walk(*table, 0);
      std::vector<int32_t> backwards;
      Walk(*table, 0, &backwards);
      Append(*table, {IntValue(1)});
      table->SetRecNo(0);
      table->SetDeleted(true);
    });
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
  EXPECT_EQ(LoadLE<int32_t>(base.data(), right * 512), 1);
}

}  // namespace
}  // namespace zbx
