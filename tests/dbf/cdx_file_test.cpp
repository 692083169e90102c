// The compound index file: its layout byte for byte, compact leaves, node splits, the tag
// directory, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>

#include "dbf/cdx_node.h"
#include "dbf/corpus_dump.h"
#include "dbf/dbf_options.h"
#include "dbf/dbf_table_image.h"
#include "error_message.h"
#include "foundation/byte_order.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t Le32(const std::string& b, size_t at) { return LoadLE<uint32_t>(b.data() + at); }
uint16_t Le16(const std::string& b, size_t at) { return LoadLE<uint16_t>(b.data() + at); }

TCDXNode NodeAt(const std::string& file, uint32_t offset, int32_t keyLength, char keyType) {
  TCDXNode node;
  const char* reason = DecompressNode(reinterpret_cast<const uint8_t*>(file.data()) + offset, keyLength,
                                      CDXFillByte(keyType), node);
  EXPECT_EQ(reason, nullptr);
  return node;
}

std::string KeyText(const TCDXNode& node, int32_t i) {
  return std::string(reinterpret_cast<const char*>(node.Key(i)), static_cast<size_t>(node.KeyLength));
}

// A FoxPro 2 table t.dbf that announces a production index, with the fields given.
class CDXFileTest : public ::testing::Test {
protected:
  void MakeTable(std::vector<FieldSpec> fields) {
    DbfImage image(0x03, std::move(fields));
    image.Flags28 = 0x01;
    folder_.Write("t.dbf", image.Bytes());
  }
  // Creates t.cdx with the tags and opens the table with it.
  void CreateIndex(const TIndexFieldArray& tags) {
    {
      auto table = OpenTable(folder_.Path(), "t.dbf", dfFoxPro2);
      CDXFileClass().Create(*table, folder_ / "t.cdx", true, tags);
    }
    Reopen();
  }
  void Reopen() {
    table_.reset();
    TDBFTableOptions options;
    options.ConnectMode = cmExclusive;
    table_ = OpenTable(folder_.Path(), "t.dbf", dfFoxPro2, options);
    table_->Reopen(false, false);
  }
  TCDXFile& Index() { return CDXOf(*table_); }
  std::string File() { return ReadBytes(folder_ / "t.cdx"); }
  void Append(TVirtualValues values) { table_->AppendRecord(values); }

  TempFolder folder_;
  std::unique_ptr<TDBFDBase> table_;
};

TEST_F(CDXFileTest, NewFileLayout) {
  MakeTable({{"AB", 'C', 6}, {"N", 'N', 5}});
  CreateIndex({{0, "ab"}});
  std::string b = File();
  ASSERT_EQ(b.size(), 3072u);
  // The directory header.
  EXPECT_EQ(Le32(b, 0), 1024u);
  EXPECT_EQ(Le16(b, 12), 10);
  EXPECT_EQ(static_cast<uint8_t>(b[14]), 0xE0);
  EXPECT_EQ(b[15], 1);
  EXPECT_EQ((std::vector<uint16_t>{Le16(b, 502), Le16(b, 504), Le16(b, 506), Le16(b, 508), Le16(b, 510)}),
            (std::vector<uint16_t>{0, 1, 1, 0, 1}));
  // The directory's root leaf holds "AB" and eight blanks, pointing at the tag header.
  TCDXNode directory = NodeAt(b, 1024, 10, 'C');
  EXPECT_EQ(directory.Attributes, cdxRootNode | cdxLeafNode);
  ASSERT_EQ(directory.Count(), 1);
  EXPECT_EQ(KeyText(directory, 0), "AB        ");
  EXPECT_EQ(directory.RecNo(0), 1536u);
  // The tag header at 1536 and its empty root leaf at 2560.
  EXPECT_EQ(Le32(b, 1536), 2560u);
  EXPECT_EQ(Le16(b, 1536 + 12), 6);
  EXPECT_EQ(static_cast<uint8_t>(b[1536 + 14]), 0x60);  // never the unique bit
  EXPECT_EQ(b[1536 + 15], 1);
  EXPECT_EQ(Le16(b, 1536 + 504), 3);
  EXPECT_EQ(Le16(b, 1536 + 506), 1);
  EXPECT_EQ(b.substr(1536 + 512, 3), std::string("AB\0", 3));
  TCDXNode root = NodeAt(b, 2560, 6, 'C');
  EXPECT_EQ(root.Attributes, cdxRootNode | cdxLeafNode);
  EXPECT_EQ(root.Count(), 0);
  EXPECT_EQ(root.Left, kCDXNoNode);
  EXPECT_EQ(root.Right, kCDXNoNode);
  EXPECT_EQ(Index().GetTagName(0), "AB");
  EXPECT_EQ(Index().GetKeyLength(0), 6);
  EXPECT_EQ(Index().GetKeyLength(-1), 10);
}

TEST(CDXNode, CompactLeaves) {
  struct Entry {
    std::string Key;
    uint32_t RecNo;
  };
  struct Case {
    const char* Name;
    std::vector<Entry> Entries;
    char KeyType;
    int32_t StoredBytes;   // key bytes the node holds
    int32_t RecordBits;    // of the node
    int32_t SecondDup;     // duplicate count of the second entry (-1: none)
  } cases[] = {
      {"a shared prefix", {{"AAAA", 1}, {"AAAB", 2}}, 'C', 5, 16, 3},
      {"a blank key stores nothing", {{"    ", 7}}, 'C', 0, 16, -1},
      {"trailing zeros of binary keys", {{std::string("\x80\x01\0\0", 4), 1}, {std::string("\x80\x02\0\0", 4), 2}}, 'N', 3, 16, 1},
      {"blanks are kept in binary keys", {{"A   ", 1}}, 'N', 4, 16, -1},
      {"a record number above 16 bits", {{"AAAA", 70000}}, 'C', 4, 17, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCDXNode node;
    node.Attributes = cdxRootNode | cdxLeafNode;
    node.KeyLength = 4;
    node.Fill = CDXFillByte(c.KeyType);
    for (const Entry& e : c.Entries) {
      std::vector<uint8_t> entry = MakeCDXEntry(reinterpret_cast<const uint8_t*>(e.Key.data()), 4, e.RecNo, 0);
      node.Entries.insert(node.Entries.end(), entry.begin(), entry.end());
    }
    uint8_t page[kCDXNodeSize];
    ASSERT_TRUE(BuildNode(node, page));
    const int32_t bytesPerEntry = page[23], recordBits = page[20], countBits = page[21];
    EXPECT_EQ(countBits, 3);  // 4-byte keys: counts up to 4
    EXPECT_GE(recordBits, c.RecordBits);
    EXPECT_EQ(bytesPerEntry, (c.RecordBits + 2 * countBits + 7) / 8);
    EXPECT_EQ(recordBits, bytesPerEntry * 8 - 2 * countBits);  // the record bits fill the entry
    EXPECT_EQ(LoadLE<uint16_t>(page, 12), 488 - c.StoredBytes - bytesPerEntry * node.Count());
    if (c.SecondDup >= 0) {
      uint64_t info = 0;
      std::memcpy(&info, page + 24 + bytesPerEntry, static_cast<size_t>(bytesPerEntry));
      EXPECT_EQ(static_cast<int32_t>((info >> recordBits) & 7), c.SecondDup);
    }
    TCDXNode back;
    ASSERT_EQ(DecompressNode(page, 4, node.Fill, back), nullptr);
    EXPECT_EQ(back.Entries, node.Entries);
  }
}

// A leaf grown one appended entry at a time holds the bytes a build of the whole leaf makes, and
// the append refuses where the entries would have to widen or the leaf is full.
TEST(CDXNode, AppendedEntriesMatchABuild) {
  struct Case {
    const char* Name;
    char KeyType;
    int32_t KeyLength;
    std::function<std::string(int)> Key;
    std::function<uint32_t(int)> RecNo;
  } cases[] = {
      {"ascending numbers", 'N', 4, [](int i) { std::string k(4, '\0'); StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(k.data()), __builtin_bswap32(0x80000000u + i)); return k; }, [](int i) { return uint32_t(i + 1); }},
      {"text with blanks and shared prefixes", 'C', 10, [](int i) { return ("AB" + std::to_string(i * 7 % 13) + "        ").substr(0, 10); }, [](int i) { return uint32_t(i * 3 + 1); }},
      {"equal keys", 'C', 6, [](int) { return std::string("SAME  "); }, [](int i) { return uint32_t(i + 1); }},
      {"record numbers that cross 16 bits", 'N', 8, [](int i) { return std::string(7, '\x10') + char(i); }, [](int i) { return uint32_t(65000 + i * 40); }},
      {"blank keys", 'C', 5, [](int) { return std::string(5, ' '); }, [](int i) { return uint32_t(i + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCDXNode node;
    node.Attributes = cdxRootNode | cdxLeafNode;
    node.KeyLength = c.KeyLength;
    node.Fill = CDXFillByte(c.KeyType);
    uint8_t grown[kCDXNodeSize], built[kCDXNodeSize];
    ASSERT_TRUE(BuildNode(node, grown));
    int appended = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
      const std::string key = c.Key(i);
      std::vector<uint8_t> entry = MakeCDXEntry(reinterpret_cast<const uint8_t*>(key.data()), c.KeyLength, c.RecNo(i), 0);
      node.Entries.insert(node.Entries.end(), entry.begin(), entry.end());
      const bool fits = BuildNode(node, built);
      if (AppendToLeaf(node, grown)) {
        ++appended;
        ASSERT_TRUE(fits);
      } else {
        ++refused;
        if (!fits) break;
        std::memcpy(grown, built, kCDXNodeSize);
      }
      ASSERT_EQ(0, std::memcmp(grown, built, kCDXNodeSize)) << "after entry " << i;
    }
    EXPECT_GT(appended, 10);
    EXPECT_GT(refused, 0);
  }
}

TEST_F(CDXFileTest, SplitsAndWalks) {
  MakeTable({{"K", 'C', 40}, {"N", 'N', 5}});
  CreateIndex({{0, "K"}});
  // Ascending keys: every insert goes to the end of the last leaf.
  auto key = [](int j) { return "KEY" + std::to_string(100000 + j * 37 % 100000); };
  int i = 0;
  const uint32_t root = Index().GetTagInfo(0).Root;
  while (NodeAt(File(), root, 40, 'C').IsLeaf()) Append({TextValue("KEY" + std::to_string(100000 + i++)), IntValue(i)});
  // The first split: the new key alone in the right node, appended first; the old entries in
  // the left node after it; the root over both.
  std::string b = File();
  TCDXNode top = NodeAt(b, root, 40, 'C');
  EXPECT_EQ(top.Attributes, cdxRootNode);
  ASSERT_EQ(top.Count(), 2);
  TCDXNode left = NodeAt(b, top.Child(0), 40, 'C'), right = NodeAt(b, top.Child(1), 40, 'C');
  EXPECT_EQ(top.Child(1) + 512, top.Child(0));
  ASSERT_EQ(right.Count(), 1);
  EXPECT_EQ(right.RecNo(0), static_cast<uint32_t>(i));
  EXPECT_EQ(left.Count(), i - 1);
  EXPECT_EQ(KeyText(top, 0), KeyText(left, left.Count() - 1));
  EXPECT_EQ(top.RecNo(0), static_cast<uint32_t>(i - 1));
  EXPECT_EQ(KeyText(top, 1), KeyText(right, 0));
  EXPECT_EQ(left.Right, top.Child(1));
  EXPECT_EQ(right.Left, top.Child(0));
  EXPECT_EQ(left.Attributes, cdxLeafNode);
  // Last on the two-level tree: the last key of the last leaf.
  TIndexKey k;
  int32_t recNo;
  TIndexPath last = Index().Last(0);
  EXPECT_EQ(last.Depth(), 2);
  ASSERT_TRUE(Index().GetEntry(last, 0, k, recNo));
  EXPECT_EQ(recNo, i);

  // Many more keys in shuffled order: three levels, every key found, the walk in order.
  for (int j = 0; j < 1500; ++j) Append({TextValue(key(j)), IntValue(j)});
  EXPECT_GE(Index().First(0).Depth(), 3);
  std::vector<TagEntry> entries = WalkTag(Index(), 0);
  ASSERT_EQ(entries.size(), static_cast<size_t>(i + 1500));
  for (size_t e = 1; e < entries.size(); ++e) ASSERT_LE(entries[e - 1].Key, entries[e].Key);
  std::vector<TagEntry> backwards = WalkTag(Index(), 0, true);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(RecordsOf(backwards), RecordsOf(entries));
  TIndexKey probe(40, ' ');
  std::memcpy(probe.data(), "KEY100037", 9);
  bool found;
  TIndexPath at = Index().Seek(0, probe, found);
  EXPECT_TRUE(found);
  ASSERT_TRUE(Index().GetEntry(at, 0, k, recNo));
  EXPECT_EQ(k, probe);

  // Every key deleted again: the root ends as an empty leaf.
  for (int32_t r = 1; r <= table_->GetRecordCount(); ++r) EXPECT_TRUE(Index().DeleteKey(0, r, nullptr)) << r;
  TCDXNode emptied = NodeAt(File(), root, 40, 'C');
  EXPECT_EQ(emptied.Count(), 0);
  EXPECT_TRUE(emptied.IsLeaf());
  EXPECT_TRUE(WalkTag(Index(), 0).empty());
}

TEST_F(CDXFileTest, TagDirectory) {
  MakeTable({{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"DAY", 'D', 8}, {"OK", 'L', 1}});
  CreateIndex({{0, "NAME"}});
  std::string before = File();
  // A name longer than the 10 bytes a tag name holds is refused: cut, it would name another tag.
  EXPECT_EQ(MessageOf([&] { Index().AddTag(1, "quantities_1", "", false); }),
            "Index name quantities_1 is longer than the 10 bytes an index tag name holds");
  Index().AddTag(1, "quantities", "", false);
  EXPECT_EQ(Index().GetTagName(Index().IndexOfTag("QUANTITIES")), "QUANTITIES");
  EXPECT_EQ(MessageOf([&] { Index().AddTag(1, "QUANTITIES", "", false); }), "Index QUANTITIES already exists");
  EXPECT_EQ(MessageOf([&] { Index().AddTag(0, "name", "", false); }), "Index NAME already exists");
  EXPECT_EQ(MessageOf([&] { Index().AddTag(3, "OK", "", false); }), "Unknown index type for field type L");
  EXPECT_EQ(MessageOf([&] { Index().DropTag("nosuch"); }), "Index nosuch not found");
  // Added and dropped again: the directory as before.
  Index().DropTag("quantities");
  EXPECT_EQ(Index().GetTagCount(), 1);
  std::string after = File();
  EXPECT_EQ(after.substr(0, 1536), before.substr(0, 1536));

  // 60 tags: the directory spans several nodes and survives a close and open.
  auto name = [](int t) { return std::string{static_cast<char>('A' + t % 26), static_cast<char>('A' + t / 26)} + "QRSTUVWX"; };
  for (int t = 0; t < 60; ++t) Index().AddTag(t % 3, name(t), "", false);
  EXPECT_FALSE(NodeAt(File(), 1024, 10, 'C').IsLeaf());
  table_->Close();
  Reopen();
  ASSERT_EQ(Index().GetTagCount(), 61);
  for (int t = 0; t < 60; ++t) EXPECT_GE(Index().IndexOfTag(name(t)), 0) << t;
  // Keys go to every tag over a written field.
  Append({TextValue("x"), IntValue(5), TextValue("2024-01-01"), IntValue(1)});
  EXPECT_EQ(WalkTag(Index(), Index().IndexOfTag(name(59))).size(), 1u);
  // Dropping a tag of a directory of several nodes.
  Index().DropTag(name(30));
  table_->Close();
  Reopen();
  EXPECT_EQ(Index().GetTagCount(), 60);
  EXPECT_LT(Index().IndexOfTag(name(30)), 0);
  // ZAP and REINDEX: every tag empty, the directory kept.
  Index().Reset();
  EXPECT_EQ(Index().GetTagCount(), 60);
  EXPECT_TRUE(WalkTag(Index(), Index().IndexOfTag(name(59))).empty());
}

TEST_F(CDXFileTest, EmptyExpression) {
  MakeTable({{"A", 'C', 4}, {"B", 'C', 4}});
  CreateIndex({{0, "A"}, {1, "B"}});
  table_.reset();
  // The expression of tag B (the second in the directory) made empty.
  std::string b = File();
  const uint32_t header = NodeAt(b, 1024, 10, 'C').RecNo(1);
  StoreLE<uint16_t>(b.data() + header + 504, 1);
  WriteBytes(folder_ / "t.cdx", b);
  // The file opens; the tag is refused by its name at every write, as a key not understood is.
  Reopen();
  EXPECT_EQ(Index().GetTagCount(), 2);
  EXPECT_EQ(Index().GetTagName(1), "B");
  EXPECT_EQ(Index().GetTagExpression(1), nullptr);
  EXPECT_NE(Index().GetTagExpression(0), nullptr);
  EXPECT_EQ(MessageOf([&] { Index().CheckKeyExpression(1); }),
            "Key expression of index B (): the key expression is empty; the tag cannot be kept up to date (drop the "
            "index, or change the table with the program that made it)");
}

// Crafted files: each damage gives a clear error when the tags are read, walked, searched and
// changed, never a crash, a read past a node or an endless walk.
TEST_F(CDXFileTest, DamagedFiles) {
  MakeTable({{"K", 'C', 20}, {"N", 'N', 5}});
  CreateIndex({{0, "K"}});
  for (int i = 0; i < 150; ++i) Append({TextValue("KEY" + std::to_string(1000 + i)), IntValue(i)});
  table_.reset();
  const std::string good = File();
  const uint32_t header = NodeAt(good, 1024, 10, 'C').RecNo(0);
  const uint32_t root = Le32(good, header);
  const TCDXNode top = NodeAt(good, root, 20, 'C');
  ASSERT_FALSE(top.IsLeaf());
  const uint32_t leaf = top.Child(0);
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Damage;
    const char* Message;  // part of the error
  } cases[] = {
      {"duplicate and trailing counts above the key length",
       [&](std::string& b) { b[leaf + 24 + 3] = static_cast<char>(0xFF); }, "counts above the key length"},
      {"bytes per entry 0", [&](std::string& b) { b[leaf + 23] = 0; }, "bytes per entry"},
      {"record bits beyond the entry", [&](std::string& b) { b[leaf + 20] = 40; }, "bit widths"},
      {"a key count too large for the leaf", [&](std::string& b) { StoreLE<uint16_t>(b.data() + leaf + 2, 200); },
       "key count too large"},
      {"a key count too large for an interior node",
       [&](std::string& b) { StoreLE<uint16_t>(b.data() + root + 2, 18); }, "key count too large"},
      {"a sibling cycle", [&](std::string& b) { StoreLE<uint32_t>(b.data() + leaf + 8, leaf); }, "is damaged"},
      {"a child offset not a multiple of 512",
       [&](std::string& b) { StoreLE<uint32_t>(b.data() + root + 12 + 20 + 4, __builtin_bswap32(leaf + 3)); },
       "outside the file"},
      {"a child offset past the end",
       [&](std::string& b) { StoreLE<uint32_t>(b.data() + root + 12 + 20 + 4, __builtin_bswap32(1 << 20)); },
       "outside the file"},
      {"a child that is its own parent",
       [&](std::string& b) { StoreLE<uint32_t>(b.data() + root + 12 + 20 + 4, __builtin_bswap32(root)); },
       "deeper than 64 levels"},
      {"a directory entry past the end",
       [&](std::string& b) {
         TCDXNode d = NodeAt(b, 1024, 10, 'C');
         std::vector<uint8_t> e = MakeCDXEntry(d.Key(0), 10, 1 << 20, 0);
         d.Entries.assign(e.begin(), e.end());
         BuildNode(d, reinterpret_cast<uint8_t*>(b.data()) + 1024);
       },
       "outside the file"},
      {"nodes shared by their parents (a walk of 2^40 steps)",
       [&](std::string& b) {
         // A chain of 40 interior nodes, each with two entries over the next one, and one
         // leaf; every node its own sibling.
         const uint32_t first = static_cast<uint32_t>(b.size());
         b.resize(b.size() + 41 * 512);
         for (uint32_t level = 0; level <= 40; ++level) {
           const uint32_t at = first + level * 512;
           TCDXNode n;
           n.KeyLength = 20;
           n.Fill = ' ';
           n.Attributes = level == 40 ? cdxLeafNode : 0;
           n.Left = n.Right = at;
           for (int e = 0; e < (level == 40 ? 1 : 2); ++e) {
             std::vector<uint8_t> entry = MakeCDXEntry(top.Key(top.Count() - 1), 20, 1, level == 40 ? 0 : at + 512);
             n.Entries.insert(n.Entries.end(), entry.begin(), entry.end());
           }
           BuildNode(n, reinterpret_cast<uint8_t*>(b.data()) + at);
         }
         StoreLE<uint32_t>(b.data() + header, first);
       },
       "is damaged"},
      {"a key length above 240", [&](std::string& b) { StoreLE<uint16_t>(b.data() + header + 12, 300); },
       "key length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string b = good;
    c.Damage(b);
    WriteBytes(folder_ / "t.cdx", b);
    std::string message = MessageOf([&] {
      Reopen();
      TCDXFile& index = Index();
      for (int32_t tag = 0; tag < index.GetTagCount(); ++tag) {
        WalkTag(index, tag);
        WalkTag(index, tag, true);
      }
      Append({TextValue("KEY1050"), IntValue(1)});
      table_->SetRecNo(3);
      table_->SetDeleted(true);
    });
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    table_.reset();
  }
}

}  // namespace
}  // namespace zbx
