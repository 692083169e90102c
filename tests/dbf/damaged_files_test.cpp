// Damaged and hostile table, memo and index files through the connection: each gives an error
// naming the file, never a crash or a wrong answer, and a write never makes the damage worse.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/resource.h>

#include "dbf_connection_support.h"
#include "error_message.h"
#include "dbf/dbf_options.h"
#include "foundation/byte_order.h"

namespace zbx {
namespace {

using testing::ConnectDBF;
using testing::ExecDBF;
using testing::QueryDBF;
using testing::Rows;

std::string Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Store(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void PutLE32(std::string& bytes, size_t at, uint32_t value) {
  StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(bytes.data()), at, value);
}

void PutLE16(std::string& bytes, size_t at, uint16_t value) {
  StoreLE<uint16_t>(reinterpret_cast<uint8_t*>(bytes.data()), at, value);
}

// The one file of the folder whose name ends with `extension` (letter case ignored).
std::string FileWith(const TempFolder& folder, const std::string& extension) {
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    std::string name = entry.path().filename().string();
    if (name.size() < extension.size()) continue;
    if (strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0) return entry.path().string();
  }
  return folder / ("<no " + extension + ">");
}

// Expects `action` to fail with a message naming `file`.
void ExpectErrorNaming(const std::function<void()>& action, const std::string& file, const std::string& what) {
  const std::string error = MessageOf(action);
  EXPECT_NE(error, "<no exception>") << what;
  EXPECT_NE(error.find(std::filesystem::path(file).filename().string()), std::string::npos) << what << ": " << error;
}

// Runs a query or a statement.
void RunSql(TDBFConnection& connection, const std::string& sql) {
  if (sql.rfind("SELECT", 0) == 0)
    QueryDBF(connection, sql);
  else
    ExecDBF(connection, sql);
}

// ---- table headers ----

struct HeaderCase {
  const char* Name;
  std::function<void(std::string&)> Damage;  // applied to the table file of three records
  std::vector<const char*> Statements;       // each must fail naming the table, changing nothing
};

TEST(DamagedTableHeader, StatementsFailNamingTheTableAndLeaveItAsItWas) {
  constexpr size_t kRecordCount = 4, kHeaderLength = 8;
  const std::vector<HeaderCase> cases = {
      // No room for one field descriptor: the table would have no columns.
      {"header length 40", [](std::string& b) { PutLE16(b, kHeaderLength, 40); },
       {"SELECT * FROM t", "INSERT INTO t (ID, NAME) VALUES (9, 'x')"}},
      {"header length 63", [](std::string& b) { PutLE16(b, kHeaderLength, 63); }, {"SELECT * FROM t"}},
      // A count that overflows when one is added, and a last record torn off.
      {"count 0xFFFFFFFF, torn last record",
       [](std::string& b) {
         PutLE32(b, kRecordCount, 0xFFFFFFFF);
         b.resize(b.size() - 5);
       },
       {"INSERT INTO t (ID, NAME) VALUES (9, 'x')", "PACK t"}},
      // A count far past the end of the file, with a torn tail.
      {"count 10,000,000, torn tail",
       [](std::string& b) {
         PutLE32(b, kRecordCount, 10'000'000);
         b.resize(b.size() - 5);
       },
       {"INSERT INTO t (ID, NAME) VALUES (9, 'x')"}},
  };
  for (const HeaderCase& c : cases) {
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIII");
      ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0), NAME CHAR(10))");
      ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    }
    const std::string file = FileWith(folder, ".dbf");
    std::string bytes = Load(file);
    c.Damage(bytes);
    Store(file, bytes);
    for (const char* mode : {"", ";ConnectMode=Exclusive"}) {
      for (const char* sql : c.Statements) {
        const std::string what = std::string(c.Name) + mode + ": " + sql;
        ExpectErrorNaming(
            [&] {
              auto connection = ConnectDBF(folder.Path(), std::string("DBFFormat=dBaseIII") + mode);
              RunSql(*connection, sql);
            },
            file, what);
        EXPECT_EQ(Load(file), bytes) << what;
      }
    }
  }
}

// A table whose every column was dropped keeps its records; SQL shows them as NULL.
TEST(DamagedTableHeader, TableWithoutFieldsReadsAsNulls) {
  TempFolder folder;
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIII");
  ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0))");
  ExecDBF(*connection, "INSERT INTO t (ID) VALUES (1), (2)");
  ExecDBF(*connection, "ALTER TABLE t DROP COLUMN ID");
  auto again = ConnectDBF(folder.Path(), "DBFFormat=dBaseIII");
  EXPECT_EQ(QueryDBF(*again, "SELECT count(*) FROM t"), (Rows{{"2"}}));
  EXPECT_EQ(QueryDBF(*again, "SELECT * FROM t"), (Rows{{"NULL"}, {"NULL"}}));
}

// ---- memo allocation ----

struct MemoCase {
  const char* Format;
  const char* Extension;
  bool BigEndian;       // the next free block's byte order (at offset 0)
  uint32_t NextFree;    // the damaged value
};

std::string WithNextFree(std::string bytes, bool bigEndian, uint32_t block) {
  if (bigEndian)
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(block >> (24 - 8 * i));
  else
    PutLE32(bytes, 0, block);
  return bytes;
}

TEST(DamagedMemoFile, NextFreeBlockInsideTheValuesOrPastTheEndNeverOverwritesOrBloats) {
  const std::vector<MemoCase> cases = {
      {"dBaseIII", ".dbt", false, 1},           {"dBaseIII", ".dbt", false, 0x00FFFFFF},
      {"dBaseIV", ".dbt", false, 1},            {"dBaseIV", ".dbt", false, 0x00FFFFFF},
      {"FoxPro2", ".fpt", true, 8},             {"FoxPro2", ".fpt", true, 0x00FFFFFF},
      {"VisualFoxPro", ".fpt", true, 8},        {"VisualFoxPro", ".fpt", true, 0x7FFFFFFF},
      {"Clipper", ".dbt", false, 1},
  };
  const std::string first(700, 'a'), second(100, 'b');
  for (const MemoCase& c : cases) {
    const std::string what = std::string(c.Format) + " next free " + std::to_string(c.NextFree);
    TempFolder folder;
    const std::string options = std::string("DBFFormat=") + c.Format;
    {
      auto connection = ConnectDBF(folder.Path(), options);
      ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0), M MEMO)");
      ExecDBF(*connection, "INSERT INTO t (ID, M) VALUES (1, '" + first + "'), (2, '" + second + "')");
    }
    const std::string memo = FileWith(folder, c.Extension);
    const std::string bytes = Load(memo);
    ASSERT_GT(bytes.size(), 0u) << what;
    Store(memo, WithNextFree(bytes, c.BigEndian, c.NextFree));
    auto connection = ConnectDBF(folder.Path(), options);
    const std::string error = MessageOf([&] {
      ExecDBF(*connection, "UPDATE t SET M = 'changed' WHERE ID = 2");
      ExecDBF(*connection, "INSERT INTO t (ID, M) VALUES (3, 'third')");
    });
    EXPECT_LT(std::filesystem::file_size(memo), 64u * 1024) << what;
    if (error == "<no exception>")
      EXPECT_EQ(QueryDBF(*connection, "SELECT ID, M FROM t ORDER BY ID"),
                (Rows{{"1", first}, {"2", "changed"}, {"3", "third"}}))
          << what;
    else  // refused: the values stay as they were
      EXPECT_EQ(QueryDBF(*connection, "SELECT ID, M FROM t ORDER BY ID"), (Rows{{"1", first}, {"2", second}}))
          << what << ": " << error;
  }
}

TEST(DamagedIndexFile, MDXNextFreeBlockPastTheEndIsRefusedInsideTheUsedBlocksNotFollowed) {
  constexpr size_t kNextFreeBlock = 32;
  struct Case {
    uint32_t NextFree;
    bool Refused;
  };
  for (const Case& c : {Case{0x7FFFFFFF, true}, Case{1000, true}, Case{4, false}, Case{6, false}}) {
    const std::string what = "next free " + std::to_string(c.NextFree);
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV");
      ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(8, 0), NAME CHAR(10))");
      ExecDBF(*connection, "CREATE INDEX byid ON t (ID)");
      ExecDBF(*connection, "INSERT INTO t (ID, NAME) VALUES (1, 'one')");
    }
    const std::string mdx = FileWith(folder, ".mdx"), table = FileWith(folder, ".dbf");
    std::string bytes = Load(mdx);
    PutLE32(bytes, kNextFreeBlock, c.NextFree);
    Store(mdx, bytes);
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV");
    // Enough keys to split the root page: new pages are needed.
    std::string sql = "INSERT INTO t (ID, NAME) VALUES (2, 'n')";
    for (int i = 3; i <= 200; ++i) sql += ", (" + std::to_string(i) + ", 'n')";
    const std::string error = MessageOf([&] { ExecDBF(*connection, sql); });
    EXPECT_LT(std::filesystem::file_size(mdx), 256u * 1024) << what;
    if (c.Refused) {
      EXPECT_NE(error.find(std::filesystem::path(mdx).filename().string()), std::string::npos) << what << ": " << error;
    }
    // Whatever the outcome, the tag (read anew) answers as a scan does.
    connection.reset();
    auto again = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV");
    if (!c.Refused) {
      EXPECT_EQ(error, "<no exception>") << what;
      EXPECT_EQ(QueryDBF(*again, "SELECT count(*) FROM t WHERE ID >= 1"), (Rows{{"200"}})) << what;
      EXPECT_EQ(QueryDBF(*again, "SELECT ID FROM t WHERE ID = 150"), (Rows{{"150"}})) << what;
    }
    for (const char* query : {"SELECT count(*) FROM t WHERE ID >= 1", "SELECT ID FROM t WHERE ID = 77"}) {
      const std::string through = MessageOf([&] {
        EXPECT_EQ(QueryDBF(*again, query), QueryDBF(*again, std::string(query) + " AND NAME <> ''"))
            << what << ": " << query;
      });
      EXPECT_EQ(through, "<no exception>") << what;
    }
  }
}

// ---- companion files behind symbolic links ----

TEST(CompanionFileLinks, LinksOutOfTheFolderAreRefusedAndTheirTargetsNeverWritten) {
  struct Case {
    const char* Format;
    std::vector<const char*> Extensions;
  };
  const std::vector<Case> cases = {
      {"dBaseIII", {".dbt"}},
      {"dBaseIV", {".dbt", ".mdx"}},
      {"FoxPro2", {".fpt", ".cdx"}},
      {"VisualFoxPro", {".fpt", ".cdx"}},
      {"HiPerSix", {".smt"}},
  };
  for (const Case& c : cases) {
    for (const char* extension : c.Extensions) {
      const std::string what = std::string(c.Format) + " " + extension;
      TempFolder outer;
      std::filesystem::create_directory(outer / "db");
      const std::string folder = outer / "db";
      const std::string options = std::string("DBFFormat=") + c.Format;
      {
        auto connection = ConnectDBF(folder, options);
        ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0), M MEMO)");
        if (std::string(c.Format) != "dBaseIII" && std::string(c.Format) != "HiPerSix")
          ExecDBF(*connection, "CREATE INDEX byid ON t (ID)");
        ExecDBF(*connection, "INSERT INTO t (ID, M) VALUES (1, 'one'), (2, 'two')");
      }
      std::string companion;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, extension) == 0) companion = name;
      }
      ASSERT_FALSE(companion.empty()) << what;
      const std::string target = outer / companion;
      std::filesystem::rename(folder + "/" + companion, target);
      std::filesystem::create_symlink(target, folder + "/" + companion);
      const std::string before = Load(target);
      for (const char* sql : {"INSERT INTO t (ID, M) VALUES (3, 'three')", "UPDATE t SET M = 'new', ID = 7 WHERE ID = 1",
                              "DELETE FROM t WHERE ID = 2", "SELECT ID, M FROM t"}) {
        const std::string error = MessageOf([&] {
          auto connection = ConnectDBF(folder, options);
          RunSql(*connection, sql);
        });
        EXPECT_NE(error.find(companion), std::string::npos) << what << ": " << sql << ": " << error;
        EXPECT_EQ(Load(target), before) << what << ": " << sql;
      }
    }
  }
}

// ---- tag key lengths against their types and fields ----

// The MDX tag `k`: its entry in the tag table, and the key length in its tag header (at the
// block the entry names).
size_t MDXEntryOffset(int k) { return 512 + static_cast<size_t>(k + 1) * 32; }
size_t MDXKeyLengthOffset(const std::string& mdx, int k) {
  const uint32_t block = LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(mdx.data()), MDXEntryOffset(k));
  return size_t{block} * 512 + 12;
}

// The key length of the CDX tag whose key expression is `expression`.
size_t CDXKeyLengthOffset(const std::string& cdx, const std::string& expression) {
  const std::string text = expression + '\0';
  for (size_t at = 512; at + 1024 <= cdx.size(); at += 512)
    if (cdx.compare(at + 512, text.size(), text) == 0) return at + 12;
  return std::string::npos;
}

TEST(TagKeyLength, MDXKeyThatDoesNotFitItsFieldIsRefusedAtOpen) {
  constexpr size_t kEntryKeyType = 20, kHeaderKeyType = 9;
  struct Case {
    int Tag;              // 0 over the date, 1 over the number, 2 over the text
    int KeyLength;        // -1: as written
    char KeyType;         // 0: as written
  };
  const std::vector<Case> cases = {
      // Shorter than the key type needs.
      {0, 4, 0}, {0, 7, 0}, {1, 8, 0}, {1, 0, 0},
      // A key type other than the field's, with room for its keys.
      {1, -1, 'D'}, {1, -1, 'C'}, {0, -1, 'C'}, {2, -1, 'D'}, {0, 12, 'N'},
  };
  for (const Case& c : cases) {
    const std::string what = "tag " + std::to_string(c.Tag) + " key length " + std::to_string(c.KeyLength) +
                             " type " + (c.KeyType ? std::string(1, c.KeyType) : "as written");
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV");
      ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0), D DATE, NAME CHAR(10))");
      ExecDBF(*connection, "CREATE INDEX byd ON t (D)");
      ExecDBF(*connection, "CREATE INDEX byid ON t (ID)");
      ExecDBF(*connection, "CREATE INDEX byname ON t (NAME)");
      ExecDBF(*connection, "INSERT INTO t (ID, D, NAME) VALUES (1, '2020-01-02', 'one')");
    }
    const std::string mdx = FileWith(folder, ".mdx"), table = FileWith(folder, ".dbf");
    std::string bytes = Load(mdx);
    if (c.KeyLength >= 0) PutLE16(bytes, MDXKeyLengthOffset(bytes, c.Tag), static_cast<uint16_t>(c.KeyLength));
    if (c.KeyType) {
      if (c.KeyLength > 0) {  // items and keys a page laid out for the new length
        constexpr size_t kMaxKeys = 14, kItemLength = 18;
        const auto item = static_cast<uint16_t>(c.KeyLength + 4);
        PutLE16(bytes, MDXKeyLengthOffset(bytes, c.Tag) - 12 + kItemLength, item);
        PutLE16(bytes, MDXKeyLengthOffset(bytes, c.Tag) - 12 + kMaxKeys, static_cast<uint16_t>(480 / item));
      }
      bytes[MDXEntryOffset(c.Tag) + kEntryKeyType] = c.KeyType;
      bytes[MDXKeyLengthOffset(bytes, c.Tag) - 12 + kHeaderKeyType] = c.KeyType;
    }
    Store(mdx, bytes);
    const std::string tableBytes = Load(table);
    for (const char* sql : {"UPDATE t SET D = '2021-03-04', ID = 5, NAME = 'five'",
                            "INSERT INTO t (ID, D, NAME) VALUES (2, '2022-01-01', 'two')",
                            "SELECT * FROM t WHERE ID = 1", "SELECT * FROM t WHERE D = '2020-01-02'",
                            "SELECT * FROM t WHERE NAME = 'one'"}) {
      ExpectErrorNaming(
          [&] {
            auto connection = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV");
            RunSql(*connection, sql);
          },
          mdx, what + ": " + sql);
      EXPECT_EQ(Load(mdx), bytes) << what << ": " << sql;
      EXPECT_EQ(Load(table), tableBytes) << what << ": " << sql;
    }
    // Ignoring index errors, the table reads by scans.
    auto ignoring = ConnectDBF(folder.Path(), "DBFFormat=dBaseIV;IgnoreIndexErrors=True");
    EXPECT_EQ(QueryDBF(*ignoring, "SELECT ID FROM t WHERE ID = 1 AND D = '2020-01-02' AND NAME = 'one'"),
              (Rows{{"1"}}))
        << what;
    SetIgnoreIndexErrors(false);
  }
}

// Twenty records: ID i, CODE "C<ii>", D 2020-01-<ii>.
void FillCodes(TDBFConnection& connection, const std::string& table) {
  for (int i = 1; i <= 20; ++i) {
    const std::string two = (i < 10 ? "0" : "") + std::to_string(i);
    ExecDBF(connection, "INSERT INTO " + table + " (ID, CODE, D) VALUES (" + std::to_string(i) + ", 'C" + two +
                            "', '2020-01-" + two + "')");
  }
}

TEST(TagKeyLength, VisualFoxProTagsFollowTheirOwnKeyLength) {
  TempFolder folder;
  const std::string options = "DBFFormat=VisualFoxPro";
  {
    auto connection = ConnectDBF(folder.Path(), options);
    // t's CODE may hold NULL; its tag comes from u, whose CODE may not: a key of 10 bytes
    // without the NULL marker, as other programs write tags on such fields.
    ExecDBF(*connection, "CREATE TABLE t (ID NUMERIC(5, 0), CODE CHAR(10) NULL, D DATE)");
    ExecDBF(*connection, "CREATE TABLE u (ID NUMERIC(5, 0), CODE CHAR(10) NOT NULL, D DATE)");
    ExecDBF(*connection, "CREATE INDEX bycode ON u (CODE)");
    ExecDBF(*connection, "CREATE INDEX byd ON u (D)");
    FillCodes(*connection, "t");
    FillCodes(*connection, "u");
  }
  const std::string cdx = folder / "t.cdx";
  std::filesystem::copy_file(FileWith(folder, "u.cdx"), cdx);
  // t's header gets u's flag of a production index.
  constexpr size_t kTableFlags = 28;
  std::string tableBytes = Load(FileWith(folder, "t.dbf"));
  tableBytes[kTableFlags] = Load(FileWith(folder, "u.dbf"))[kTableFlags];
  Store(FileWith(folder, "t.dbf"), tableBytes);
  {
    auto connection = ConnectDBF(folder.Path(), options);
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t WHERE CODE = 'C17'"), (Rows{{"17"}}));
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t WHERE CODE >= 'C19'"), (Rows{{"19"}, {"20"}}));
    ExecDBF(*connection, "UPDATE t SET CODE = 'X17' WHERE ID = 17");
    EXPECT_EQ(QueryDBF(*connection, "SELECT ID FROM t WHERE CODE = 'X17'"), (Rows{{"17"}}));
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE CODE = 'C17'"), (Rows{{"0"}}));
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE CODE >= 'C'"), (Rows{{"20"}}));
  }
  // Key lengths that fit neither form of the field, or are shorter than the type needs.
  struct Case {
    const char* Expression;
    uint16_t KeyLength;
  };
  const std::string good = Load(cdx);
  for (const Case& c : {Case{"CODE", 5}, Case{"CODE", 12}, Case{"D", 4}}) {
    const std::string what = std::string(c.Expression) + " key length " + std::to_string(c.KeyLength);
    std::string bytes = good;
    const size_t at = CDXKeyLengthOffset(bytes, c.Expression);
    ASSERT_NE(at, std::string::npos) << what;
    PutLE16(bytes, at, c.KeyLength);
    Store(cdx, bytes);
    const std::string before = Load(FileWith(folder, "t.dbf"));
    for (const char* sql : {"UPDATE t SET D = '2021-03-04', CODE = 'Y' WHERE ID = 3", "SELECT ID FROM t WHERE CODE = 'C03'"}) {
      ExpectErrorNaming(
          [&] {
            auto connection = ConnectDBF(folder.Path(), options);
            RunSql(*connection, sql);
          },
          cdx, what + ": " + sql);
      EXPECT_EQ(Load(cdx), bytes) << what << ": " << sql;
      EXPECT_EQ(Load(FileWith(folder, "t.dbf")), before) << what << ": " << sql;
    }
  }
}


// ---- damaged index nodes ----

// A Visual FoxPro table of 2,000 records (N a permutation of 0..1999) with a tag over N.
std::string MakeIndexedTable(const TempFolder& folder) {
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
  ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), NAME CHAR(20))");
  ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
  for (int batch = 0; batch < 20; ++batch) {
    std::string sql = "INSERT INTO t (N, NAME) VALUES ";
    for (int i = batch * 100; i < batch * 100 + 100; ++i)
      sql += (i % 100 ? ", (" : "(") + std::to_string(i * 7 % 2000) + ", 'name" + std::to_string(i) + "')";
    ExecDBF(*connection, sql);
  }
  return FileWith(folder, ".cdx");
}

TEST(DamagedIndexNodes, ReadsNeverAnswerPartOfTheRowsAndWritesNeverUseTheTag) {
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Damage;
  };
  const std::vector<Case> cases = {
      // The interior root lists one key of the many it holds.
      {"root key count 1",
       [](std::string& b) {
         const size_t header = CDXKeyLengthOffset(b, "N") - 12;
         const uint32_t root = LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(b.data()), header);
         ASSERT_EQ(LoadLE<uint16_t>(reinterpret_cast<const uint8_t*>(b.data()), root) & 2, 0) << "root is a leaf";
         PutLE16(b, root + 2, 1);
       }},
      // A torn copy: the last node is gone.
      {"last node missing", [](std::string& b) { b.resize(b.size() - 512); }},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string cdx = MakeIndexedTable(folder);
    std::string bytes = Load(cdx);
    c.Damage(bytes);
    Store(cdx, bytes);
    const std::string table = FileWith(folder, ".dbf");
    const std::string tableBytes = Load(table);
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    // Reads through the tag: the right answer or an error naming the index.
    for (const char* sql : {"SELECT count(*) FROM t WHERE N >= 0", "SELECT count(*) FROM t WHERE N > 1990",
                            "SELECT NAME FROM t WHERE N = 1999"}) {
      const std::string error = MessageOf([&] {
        const Rows rows = QueryDBF(*connection, sql);
        const Rows scan = QueryDBF(*connection, std::string(sql) + " AND NAME <> ''");
        EXPECT_EQ(rows, scan) << c.Name << ": " << sql;
      });
      if (error != "<no exception>") EXPECT_NE(error.find(std::filesystem::path(cdx).filename().string()), std::string::npos) << c.Name << ": " << error;
    }
    // Ignoring index errors, the damaged tag gives way to a scan.
    {
      auto ignoring = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro;IgnoreIndexErrors=True");
      EXPECT_EQ(QueryDBF(*ignoring, "SELECT count(*) FROM t WHERE N >= 0"), (Rows{{"2000"}})) << c.Name;
      EXPECT_EQ(QueryDBF(*ignoring, "SELECT count(*) FROM t WHERE N > 1990"), (Rows{{"9"}})) << c.Name;
      ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro;IgnoreIndexErrors=False");
    }
    // Writes through the damaged tag fail naming it, and change neither file.
    for (const char* sql : {"INSERT INTO t (N, NAME) VALUES (5000, 'new')", "INSERT INTO t (N, NAME) VALUES (-1, 'low')",
                            "UPDATE t SET N = 4000 WHERE NAME = 'name3'"}) {
      ExpectErrorNaming([&] { ExecDBF(*connection, sql); }, cdx, std::string(c.Name) + ": " + sql);
      EXPECT_EQ(Load(cdx), bytes) << c.Name << ": " << sql;
      EXPECT_EQ(Load(table), tableBytes) << c.Name << ": " << sql;
    }
    // REINDEX mends the tag.
    ExecDBF(*connection, "REINDEX t");
    ExecDBF(*connection, "INSERT INTO t (N, NAME) VALUES (5000, 'new')");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N >= 0"), (Rows{{"2001"}})) << c.Name;
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE N = 5000"), (Rows{{"new"}})) << c.Name;
  }
}

// A torn copy of a deep tag (keys of 200 bytes: a few per node, many levels): every write is
// refused, also one that would change only nodes far from the lost one, or only another tag;
// REINDEX mends the file.
TEST(DamagedIndexNodes, TornDeepTagIsNeverWritten) {
  auto key = [](int v) { return std::to_string(v) + std::string(150, 'x') + std::to_string(v); };
  struct Case {
    const char* Name;
    bool TornTagLast;  // the deep tag is built after the tag over N, so its nodes end the file
    std::vector<std::string> Statements;
  };
  const std::vector<Case> cases = {
      {"inserts", false, {}},
      {"updates of the other tag", true,
       {"UPDATE t SET N = N + 100000", "UPDATE t SET N = 5 WHERE N = 7", "DELETE FROM t WHERE N = 9"}},
  };
  for (Case c : cases) {
    if (c.Statements.empty())
      for (int v : {1000, 0, 55, 150, 199, 1001, 1002, 1003})
        c.Statements.push_back("INSERT INTO t (N, K) VALUES (" + std::to_string(v) + ", '" + key(v) + "n')");
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
      ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), K CHAR(200))");
      if (!c.TornTagLast) ExecDBF(*connection, "CREATE INDEX byk ON t (K)");
      std::string sql = "INSERT INTO t (N, K) VALUES ";
      for (int i = 0; i < 200; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", '" + key(i * 7 % 200) + "')";
      ExecDBF(*connection, sql);
      if (c.TornTagLast) {
        ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
        ExecDBF(*connection, "CREATE INDEX byk ON t (K)");
      }
    }
    const std::string cdx = FileWith(folder, ".cdx"), table = FileWith(folder, ".dbf");
    std::string bytes = Load(cdx);
    bytes.resize(bytes.size() - 512);
    Store(cdx, bytes);
    const std::string tableBytes = Load(table);
    for (const std::string& sql : c.Statements) {
      for (const char* mode : {"", ";ConnectMode=Exclusive"}) {
        auto connection = ConnectDBF(folder.Path(), std::string("DBFFormat=VisualFoxPro") + mode);
        ExpectErrorNaming([&] { ExecDBF(*connection, sql); }, cdx, std::string(c.Name) + mode + ": " + sql);
        EXPECT_TRUE(Load(cdx) == bytes) << c.Name << mode << ": " << sql;
        EXPECT_TRUE(Load(table) == tableBytes) << c.Name << mode << ": " << sql;
      }
    }
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*connection, "REINDEX t");
    ExecDBF(*connection, "INSERT INTO t (N, K) VALUES (2000, '" + key(2000) + "')");
    EXPECT_EQ(QueryDBF(*connection, "SELECT N FROM t WHERE K = '" + key(2000) + "'"), (Rows{{"2000"}})) << c.Name;
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE K >= '0'"), (Rows{{"201"}})) << c.Name;
    EXPECT_EQ(QueryDBF(*connection, "SELECT K FROM t WHERE N = 7"), (Rows{{key(49)}})) << c.Name;
  }
}

// A connection that checked and wrote an index file between statements of the shared mode does
// not vouch for what another program writes over it afterwards: damage found at the next statement
// (a write, a read first, or another connection's) is checked for again and refused, also where
// the change touches only a sound tag, and also after a write in a statement that took the files up
// again (which lets go of them without looking at their times).
TEST(DamagedIndexNodes, DamageWrittenBetweenStatementsIsCheckedFor) {
  auto key = [](int v) { return std::to_string(v) + std::string(150, 'x') + std::to_string(v); };
  struct Case {
    const char* Name;
    bool ReadFirst;      // a query resumes the table before the write
    bool NewConnection;  // the first connection is closed, another one writes
    bool WroteAgain = false;  // then two INSERTs, the second in a statement that took the files up again
  };
  for (const Case& c : {Case{"a write", false, false}, Case{"a read, then a write", true, false},
                        Case{"another connection", false, true}, Case{"a write after a second write", false, false, true},
                        Case{"another connection after a second write", false, true, true}}) {
    TempFolder folder;
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), K CHAR(200))");
    std::string sql = "INSERT INTO t (N, K) VALUES ";
    for (int i = 0; i < 200; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", '" + key(i * 7 % 200) + "')";
    ExecDBF(*connection, sql);
    ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
    ExecDBF(*connection, "CREATE INDEX byk ON t (K)");
    connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    // This connection checks every tag before its first change.
    ExecDBF(*connection, "UPDATE t SET N = 6 WHERE N = 7");
    if (c.WroteAgain)
      for (int n : {800, 900}) ExecDBF(*connection, "INSERT INTO t (N, K) VALUES (" + std::to_string(n) + ", '" + key(n) + "')");
    // The deep tag's last node one level under its root points past the file: only a walk of
    // the whole tag meets that (a change of the other tag never reads it).
    const std::string cdx = FileWith(folder, ".cdx"), table = FileWith(folder, ".dbf");
    std::string bytes = Load(cdx);
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t header = CDXKeyLengthOffset(bytes, "K") - 12;
    const uint32_t keyLength = LoadLE<uint16_t>(raw, header + 12);
    auto lastChild = [&](uint32_t node) {  // big-endian, after the last entry's key and record number
      const size_t at = node + 12 + (LoadLE<uint16_t>(raw, node + 2) - 1u) * (keyLength + 8) + keyLength + 4;
      return at;
    };
    const uint32_t root = LoadLE<uint32_t>(raw, header);
    ASSERT_EQ(LoadLE<uint16_t>(raw, root) & 2, 0) << "root is a leaf";
    uint32_t below = 0;
    for (size_t i = 0; i < 4; ++i) below = below << 8 | raw[lastChild(root) + i];
    ASSERT_LE(below + 512u, bytes.size());
    ASSERT_EQ(LoadLE<uint16_t>(raw, below) & 2, 0) << "the tag has two levels only";
    PutLE32(bytes, lastChild(below), 0x00000001);  // big-endian 1 << 24
    Store(cdx, bytes);
    const std::string tableBytes = Load(table);
    if (c.ReadFirst) EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N < 10"), (Rows{{"10"}})) << c.Name;
    if (c.NewConnection) connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExpectErrorNaming([&] { ExecDBF(*connection, "UPDATE t SET N = 5 WHERE N = 8"); }, cdx, c.Name);
    EXPECT_TRUE(Load(cdx) == bytes) << c.Name;
    EXPECT_TRUE(Load(table) == tableBytes) << c.Name;
  }
}

// Damage a read meets marks the file: a write afterwards is refused even where the tag it
// changes is sound.
TEST(DamagedIndexNodes, DamageSeenByAReadRefusesLaterWrites) {
  TempFolder folder;
  {
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), NAME CHAR(20))");
    std::string sql = "INSERT INTO t (N, NAME) VALUES ";
    for (int i = 0; i < 300; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", 'name" + std::to_string(i) + "')";
    ExecDBF(*connection, sql);
    ExecDBF(*connection, "CREATE INDEX byname ON t (NAME)");
    ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
  }
  const std::string cdx = FileWith(folder, ".cdx"), table = FileWith(folder, ".dbf");
  std::string bytes = Load(cdx);
  // The first leaf of the tag over N (under its root) claims more keys than a node holds.
  const size_t header = CDXKeyLengthOffset(bytes, "N") - 12;
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t root = LoadLE<uint32_t>(raw, header);
  const uint16_t keyLength = LoadLE<uint16_t>(raw, header + 12);
  ASSERT_EQ(LoadLE<uint16_t>(raw, root) & 2, 0) << "root is a leaf";
  uint32_t firstChild = 0;  // big-endian, after the first entry's key and record number
  for (size_t i = 0; i < 4; ++i) firstChild = firstChild << 8 | raw[root + 12 + keyLength + 4 + i];
  ASSERT_LT(firstChild + 512, bytes.size());
  PutLE16(bytes, firstChild + 2, 500);
  Store(cdx, bytes);
  const std::string tableBytes = Load(table);
  auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro;ConnectMode=Exclusive");
  ExpectErrorNaming([&] { QueryDBF(*connection, "SELECT NAME FROM t WHERE N = 3"); }, cdx, "read");
  // The update changes only keys of the tag over NAME, and the leaf of N = 250 is sound.
  ExpectErrorNaming([&] { ExecDBF(*connection, "UPDATE t SET NAME = 'x' WHERE N = 250"); }, cdx, "update");
  EXPECT_TRUE(Load(cdx) == bytes);
  EXPECT_TRUE(Load(table) == tableBytes);
}

// An append that fails at its second tag takes the key it stored in the first back out: no
// tag keeps a key for a record that is not there. Damage found before any key is stored
// leaves both files as they were; damage found in a leaf after the first tag took its key
// (where the file then refuses other changes) still lets that key be taken back.
TEST(DamagedIndexNodes, FailedAppendLeavesNoKeyBehind) {
  struct Case {
    const char* Name;
    int Rows;
    bool LastLeaf;  // damage the rightmost leaf under the root, not the root
  };
  for (const Case& c : {Case{"root", 2, false}, Case{"leaf", 400, true}}) {
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
      ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), NAME CHAR(20))");
      std::string sql = "INSERT INTO t (N, NAME) VALUES ";
      for (int i = 0; i < c.Rows; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", 'name" + std::to_string(i) + "')";
      ExecDBF(*connection, sql);
      ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
      ExecDBF(*connection, "CREATE INDEX byname ON t (NAME)");
    }
    const std::string cdx = FileWith(folder, ".cdx"), table = FileWith(folder, ".dbf");
    std::string bytes = Load(cdx);
    const std::string good = bytes;
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t header = CDXKeyLengthOffset(bytes, "NAME") - 12;
    uint32_t node = LoadLE<uint32_t>(raw, header);
    if (c.LastLeaf) {
      ASSERT_EQ(LoadLE<uint16_t>(raw, node) & 2, 0) << c.Name << ": root is a leaf";
      const size_t keyLength = LoadLE<uint16_t>(raw, header + 12);
      // The last entry's child: big-endian, after its key and record number.
      const size_t at = node + 12 + (LoadLE<uint16_t>(raw, node + 2) - 1u) * (keyLength + 8) + keyLength + 4;
      node = 0;
      for (size_t i = 0; i < 4; ++i) node = node << 8 | raw[at + i];
      ASSERT_LE(node + 512u, bytes.size()) << c.Name;
      ASSERT_NE(LoadLE<uint16_t>(raw, node) & 2, 0) << c.Name << ": not a leaf";
    }
    PutLE16(bytes, node + 2, 500);  // more keys than a node holds
    Store(cdx, bytes);
    const std::string tableBytes = Load(table);
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
      ExpectErrorNaming([&] { ExecDBF(*connection, "INSERT INTO t (N, NAME) VALUES (5000, 'zzz')"); }, cdx, c.Name);
    }
    if (!c.LastLeaf) EXPECT_TRUE(Load(cdx) == bytes) << c.Name;
    EXPECT_TRUE(Load(table) == tableBytes) << c.Name;
    // With the damaged node mended, the next record takes the refused one's number: the tag
    // over N holds one key for it.
    std::string mended = Load(cdx);
    mended.replace(node + 2, 2, good, node + 2, 2);
    Store(cdx, mended);
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    ExecDBF(*connection, "INSERT INTO t (N, NAME) VALUES (7777, 'zzz')");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N >= 0"), (Rows{{std::to_string(c.Rows + 1)}}))
        << c.Name;
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N > 4000"), (Rows{{"1"}})) << c.Name;
  }
}

// A record that cannot be written (a full disk, a size limit) leaves every tag as it was: an
// append takes the keys it stored back out (the table ends at its counted records), an update
// puts the old keys back.
TEST(DamagedIndexNodes, ChangeFailingAtTheRecordLeavesTheKeysAsTheyWere) {
  for (const bool append : {true, false}) {
    const std::string what = append ? "append" : "update";
    TempFolder folder;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
      ExecDBF(*connection, "CREATE TABLE t (N NUMERIC(8, 0), NAME CHAR(20))");
      ExecDBF(*connection, "CREATE INDEX byn ON t (N)");
      std::string sql = "INSERT INTO t (N, NAME) VALUES ";
      for (int i = 0; i < 3000; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", 'name" + std::to_string(i) + "')";
      ExecDBF(*connection, sql);
    }
    const std::string cdx = FileWith(folder, ".cdx"), table = FileWith(folder, ".dbf");
    ASSERT_LT(std::filesystem::file_size(cdx) + 4096, std::filesystem::file_size(table) / 2) << what;
    const std::string tableBytes = Load(table);
    std::string error;
    {
      auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro;ConnectMode=Exclusive");
      // No file may be written past the table's end (append) or its middle (update): the index,
      // which is smaller, is written, the record is not.
      rlimit old{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
      rlimit limited = old;
      limited.rlim_cur = append ? tableBytes.size() : tableBytes.size() / 2;
      auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      error = MessageOf([&] {
        ExecDBF(*connection, append ? "INSERT INTO t (N, NAME) VALUES (5000, 'new')"
                                    : "UPDATE t SET N = 5000 WHERE N = 2990");
      });
      setrlimit(RLIMIT_FSIZE, &old);
      signal(SIGXFSZ, oldHandler);
    }
    EXPECT_NE(error, "<no exception>") << what;
    EXPECT_TRUE(Load(table) == tableBytes) << what;
    auto connection = ConnectDBF(folder.Path(), "DBFFormat=VisualFoxPro");
    if (append)  // the next record takes the failed one's number: the tag holds one key for it
      ExecDBF(*connection, "INSERT INTO t (N, NAME) VALUES (7777, 'next')");
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N > 4000"), (Rows{{append ? "1" : "0"}})) << what;
    EXPECT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE N = 2990"), (Rows{{"name2990"}})) << what;
    EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE N >= 0"), (Rows{{append ? "3001" : "3000"}})) << what;
  }
}

}  // namespace
}  // namespace zbx
