// The index-file model and the protocol through which a table keeps its tags current, shown
// with an index that records what the table asks of it.
#include <gtest/gtest.h>

#include "dbf/dbf_table_image.h"
#include "dbf/value_text.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// What the recording index holds and was asked, kept by the test across closes of the table.
struct Recorder {
  std::vector<std::string> Expressions;
  struct Entry {
    int32_t Tag;
    int32_t RecNo;
    std::string Key;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> Entries;
  std::vector<std::string> Calls;

  std::vector<Entry> EntriesOf(int32_t recNo) const {
    std::vector<Entry> found;
    for (const Entry& e : Entries)
      if (e.RecNo == recNo) found.push_back(e);
    return found;
  }
};

class RecordingIndex : public TDBFIndexFile {
public:
  RecordingIndex(TDBFDBase& table, Recorder& recorder) : TDBFIndexFile(table, "recording", true), r_(recorder) {}

  void Open() override {
    for (const std::string& e : r_.Expressions) LoadTagExpression(e);
  }
  int32_t GetTagCount() override { return static_cast<int32_t>(r_.Expressions.size()); }
  std::string GetTagName(int32_t tag) override { return "TAG" + std::to_string(tag); }
  void InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) override {
    std::string k(key.begin(), key.end());
    r_.Calls.push_back("insert " + std::to_string(tag) + " " + std::to_string(recNo) + " " + k);
    r_.Entries.push_back({tag, recNo, k});
  }
  bool DeleteKey(int32_t tag, int32_t recNo, const TIndexKey* key) override {
    std::string k = key ? std::string(key->begin(), key->end()) : "-";
    r_.Calls.push_back("delete " + std::to_string(tag) + " " + std::to_string(recNo) + " " + k);
    for (auto it = r_.Entries.begin(); it != r_.Entries.end(); ++it)
      if (it->Tag == tag && it->RecNo == recNo && (!key || it->Key == k)) {
        r_.Entries.erase(it);
        return true;
      }
    return false;
  }
  int CompareKeys(const uint8_t* a, const uint8_t* b, char, int32_t n) override { return CompareBinaryKeys(a, b, n); }

  // Not asked by the table.
  void SeekBlock(uint32_t) override { Unused(); }
  std::vector<uint8_t> ReadPage(uint32_t) override { Unused(); }
  void WritePage(uint32_t, const std::vector<uint8_t>&) override { Unused(); }
  void CreateFile(const TIndexFieldArray&) override { Unused(); }
  void Reset() override { Unused(); }
  int32_t IndexOfTag(std::string_view) override { Unused(); }
  char GetKeyType(int32_t) override { Unused(); }
  void SetKeyType(int32_t, char) override { Unused(); }
  int32_t GetKeyLength(int32_t) override { Unused(); }
  void GetTagExpressions(std::vector<std::string>&) override { Unused(); }
  void AddTag(int32_t, std::string_view, std::string_view, bool) override { Unused(); }
  void DropTag(std::string_view) override { Unused(); }
  bool Next(TIndexPath&, int32_t) override { Unused(); }
  bool Prior(TIndexPath&, int32_t) override { Unused(); }
  TIndexPath First(int32_t) override { Unused(); }
  TIndexPath Last(int32_t) override { Unused(); }
  TIndexPath Seek(int32_t, const TIndexKey&, bool&) override { Unused(); }
  TIndexPath SeekLast(int32_t, const TIndexKey&, bool&) override { Unused(); }
  TIndexPath SkipEqual(const TIndexPath&, int32_t, const TIndexKey&, bool&) override { Unused(); }
  void CollectRecords(const TIndexPath&, const TIndexPath&, int32_t, std::vector<int32_t>&) override { Unused(); }
  TIndexPathEntry* FindPath(TIndexPath&, uint32_t, int32_t, const TIndexKey*, bool&) override { Unused(); }

private:
  [[noreturn]] static void Unused() { throw EAbstractError("Abstract Error"); }
  Recorder& r_;
};

// A table whose keys are the text of the tag's expression.
class IndexedTable : public TDBFDBase {
public:
  IndexedTable(const std::string& folder, const std::string& name, Recorder& recorder)
      : TDBFDBase(folder, name, dfdBaseIII), r_(recorder) {}
  int32_t FailingTag = -1;
  uint8_t Kind = 1;  // the index kind the table reports (1 MDX, 2 CDX)

  void OpenIndexFile() override {
    auto index = std::make_unique<RecordingIndex>(*this, r_);
    index->Open();
    SetIndexFile(std::move(index), Kind);
  }
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override {
    if (tag == FailingTag) throw Exception("key of tag " + std::to_string(tag) + " failed");
    std::string text = VarToAnsiText(EvaluateTagExpression(tag, value, field));
    key.assign(text.begin(), text.end());
  }

private:
  Recorder& r_;
};

class IndexProtocol : public ::testing::Test {
protected:
  void SetUp() override {
    DbfImage image(0x03, {{"NAME", 'C', 5}, {"QTY", 'N', 3}, {"CODE", 'C', 2}});
    image.Record("abc    7xy").Record("def   12zz");
    folder_.Write("t.dbf", image.Bytes());
    recorder_.Expressions = {"UPPER(NAME)", "STR(QTY,3)+CODE", "'constant'"};
    Open();
    recorder_.Entries = {{0, 1, "ABC  "}, {1, 1, "  7xy"}, {2, 1, "constant"},
                         {0, 2, "DEF  "}, {1, 2, " 12zz"}, {2, 2, "constant"}};
  }
  void Open(uint8_t kind = 1) {
    table_ = std::make_unique<IndexedTable>(folder_.Path(), "t.dbf", recorder_);
    table_->Kind = kind;
    TDBFTableOptions options;
    options.ConnectMode = cmExclusive;
    table_->SetOptions(options);
    table_->Open();
    table_->Reopen(false, false);
  }
  TempFolder folder_;
  Recorder recorder_;
  std::unique_ptr<IndexedTable> table_;
};

TEST_F(IndexProtocol, AppendGivesEachTagOneKey) {
  TVirtualValues values{TextValue("ghi"), IntValue(5), TextValue("qq")};
  table_->AppendRecord(values);
  EXPECT_EQ(recorder_.Calls, (std::vector<std::string>{"insert 0 3 GHI  ", "insert 1 3   5qq", "insert 2 3 constant"}));
}

TEST_F(IndexProtocol, UpdateReplacesTheKeys) {
  table_->SetRecNo(0);
  TVirtualValues values{TextValue("abd"), IntValue(7), TextValue("xy")};
  table_->UpdateRecord(values);
  EXPECT_EQ(recorder_.Calls, (std::vector<std::string>{"delete 0 1 ABC  ", "insert 0 1 ABD  ", "delete 1 1   7xy",
                                                       "insert 1 1   7xy", "delete 2 1 constant",
                                                       "insert 2 1 constant"}));
  EXPECT_EQ(recorder_.EntriesOf(1),
            (std::vector<Recorder::Entry>{{0, 1, "ABD  "}, {1, 1, "  7xy"}, {2, 1, "constant"}}));
  // Changed values are marked and carry the stored value.
  EXPECT_EQ(values[0].ChangeKind, ckUpdated);
  EXPECT_EQ(VarToAnsiText(values[0].ExtraValue), "abc");
  EXPECT_EQ(values[1].ChangeKind, ckNone);
}

// A CDX keeps equal keys in record-number order: the unchanged key of a tag on one field keeps
// its entry. An MDX update puts every key in again (where record-number order puts it). A tag
// on an expression is always put in again (its old key comes from the stored first field alone).
TEST_F(IndexProtocol, UnchangedKeyOfAOneFieldTagStaysInACDX) {
  recorder_.Expressions = {"NAME", "STR(QTY,3)+CODE"};
  // Each case updates QTY of record 1 from its stored value to the next.
  const struct {
    uint8_t Kind;
    int Qty;
    std::vector<std::string> Calls;
  } cases[] = {
      {1, 7, {"delete 0 1 abc  ", "insert 0 1 abc  ", "delete 1 1   7xy", "insert 1 1   8xy"}},
      {2, 8, {"delete 1 1   8xy", "insert 1 1   9xy"}},
  };
  for (const auto& c : cases) {
    Open(c.Kind);
    recorder_.Calls.clear();
    recorder_.Entries = {{0, 1, "abc  "}, {1, 1, "  " + std::to_string(c.Qty) + "xy"}, {0, 2, "def  "}, {1, 2, " 12zz"}};
    table_->SetRecNo(0);
    TVirtualValues values{TextValue("abc"), IntValue(c.Qty + 1), TextValue("xy")};
    table_->UpdateRecord(values);
    EXPECT_EQ(recorder_.Calls, c.Calls) << int{c.Kind};
    EXPECT_EQ(recorder_.EntriesOf(1).size(), 2u) << int{c.Kind};
  }
}

// Keys another program wrote: the old key the table builds is not in the tag; the record's
// entry goes by record number.
TEST_F(IndexProtocol, UpdateFallsBackOnTheRecordNumber) {
  recorder_.Entries[0].Key = "abc";
  table_->SetRecNo(0);
  TVirtualValues values{TextValue("xyz"), IntValue(7), TextValue("xy")};
  table_->UpdateRecord(values);
  EXPECT_EQ(recorder_.Calls[0], "delete 0 1 ABC  ");
  EXPECT_EQ(recorder_.Calls[1], "delete 0 1 -");
  EXPECT_EQ(recorder_.EntriesOf(1),
            (std::vector<Recorder::Entry>{{0, 1, "XYZ  "}, {1, 1, "  7xy"}, {2, 1, "constant"}}));
}

TEST_F(IndexProtocol, DeleteAndRecall) {
  table_->SetRecNo(1);
  const auto before = recorder_.EntriesOf(2);
  ASSERT_FALSE(before.empty());
  table_->SetDeleted(true);
  // Only the flag changes: the deleted record keeps its keys, and the tags are not searched.
  EXPECT_TRUE(recorder_.Calls.empty());
  EXPECT_EQ(recorder_.EntriesOf(2), before);
  table_->SetDeleted(false);
  EXPECT_TRUE(recorder_.Calls.empty());
  EXPECT_EQ(recorder_.EntriesOf(2), before);
}

// A key of no field comes from the record alone: RECNO() is the new record's number, and a key
// asking DELETED() moves with the flag (the other tags are not asked).
TEST_F(IndexProtocol, KeysOfNoField) {
  recorder_.Expressions = {"NAME", "STR(RECNO(), 2)", "IIF(DELETED(), 'D', 'L')"};
  Open();
  recorder_.Entries.clear();
  TVirtualValues values{TextValue("ghi"), IntValue(5), TextValue("qq")};
  table_->AppendRecord(values);
  table_->SetRecNo(2);
  table_->SetDeleted(true);
  table_->SetDeleted(false);
  EXPECT_EQ(recorder_.Calls, (std::vector<std::string>{"insert 0 3 ghi  ", "insert 1 3  3", "insert 2 3 L",
                                                       "delete 2 3 L", "insert 2 3 D", "delete 2 3 D",
                                                       "insert 2 3 L"}));
}

// A key that cannot be built leaves every tag, the file and the undo log as they were.
TEST_F(IndexProtocol, FailedKeyLeavesEverythingUntouched) {
  table_->StartTransaction();
  table_->FailingTag = 1;
  auto entries = recorder_.Entries;
  TVirtualValues values{TextValue("ghi"), IntValue(5), TextValue("qq")};
  EXPECT_EQ(MessageOf([&] { table_->AppendRecord(values); }), "key of tag 1 failed");
  table_->SetRecNo(0);
  EXPECT_EQ(MessageOf([&] { table_->UpdateRecord(values); }), "key of tag 1 failed");
  EXPECT_TRUE(recorder_.Calls.empty());
  EXPECT_EQ(recorder_.Entries, entries);
  EXPECT_EQ(table_->UndoLog().Count(), 0);
  table_->Close();
  Open();
  EXPECT_EQ(table_->GetRecordCount(), 2);
  table_->SetRecNo(0);
  ASSERT_TRUE(table_->ReadRecord());
  EXPECT_EQ(table_->GetFieldText(0), "abc");
}

TEST_F(IndexProtocol, ExpressionFieldValues) {
  table_->SetRecNo(1);
  ASSERT_TRUE(table_->ReadRecord());
  TVirtualValue fresh = TextValue("new");
  Variant v;
  table_->ExpressionFieldValue(v, &fresh, 0, "name");  // the field being written: the value given, as stored
  EXPECT_EQ(VarToAnsiText(v), "new  ");
  table_->ExpressionFieldValue(v, &fresh, 0, "QTY");  // the others: the record buffer
  EXPECT_EQ(VarToInt64(v), 12);
  table_->ExpressionFieldValue(v, &fresh, 0, "NOPE");
  EXPECT_TRUE(v.IsNull());
  TVirtualValue none;
  table_->ExpressionFieldValue(v, &none, 2, "code");
  EXPECT_TRUE(v.IsNull());
  // A blank number, which this table cannot mark NULL, is 0 as the xBase programs read it.
  table_->ExpressionFieldValue(v, &none, 1, "qty");
  EXPECT_EQ(Show(v), "int:0");
}

TEST_F(IndexProtocol, TagExpressions) {
  recorder_.Expressions = {"name", "qty+1", "T->Code", "t.qty"};
  table_->Close();
  Open();
  TDBFIndexFile* index = table_->GetIndexFile();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->GetTagExpression(0)->FieldNo, 0);  // a single field in lower case binds
  EXPECT_EQ(index->GetTagFieldName(0), "NAME");
  EXPECT_EQ(index->GetTagExpression(1)->FieldNo, -1);
  EXPECT_EQ(index->GetTagFieldName(1), "");
  // Through the table's own alias, in either form: the field itself.
  EXPECT_EQ(index->GetTagExpression(2)->FieldNo, 2);
  EXPECT_EQ(index->GetTagFieldName(3), "QTY");
  EXPECT_TRUE(index->TagExists("tag1"));
  EXPECT_FALSE(index->TagExists("tag4"));
}

// A key expression naming what is no field of the table (or not parsing) leaves its tag out of
// searches and refuses every write that keys the tags, naming the tag; reading goes on.
TEST_F(IndexProtocol, KeyExpressionNotUnderstood) {
  const struct {
    const char* Expression;
    const char* Why;
  } cases[] = {
      {"UPPER(NAMEX)", "NAMEX is no field of the table"},
      {"NAME + M->X", "M->X is no field of the table"},
      {"OTHER.NAME", "OTHER.NAME is no field of the table"},
      {"IIF(DELETED, NAME, CODE)", "DELETED is no field of the table"},
      {"NAME - > CODE", "Invalid expression: \">\" is not understood here"},
      {"MYFUNC(NAME)", "Unknown function MYFUNC"},
      {"  ", "the key expression is empty"},
      {"NAME + QTY", "Invalid arguments for addition"},
      {"STR(QTY % 2, 1)", "Invalid expression: the operator % is not evaluated in index expressions"},
  };
  for (const auto& c : cases) {
    recorder_.Expressions = {"NAME", c.Expression};
    table_->Close();
    Open();
    recorder_.Calls.clear();
    TDBFIndexFile* index = table_->GetIndexFile();
    EXPECT_EQ(index->GetTagExpression(1), nullptr) << c.Expression;
    EXPECT_EQ(index->GetTagFieldName(1), "") << c.Expression;
    const std::string refusal =
        std::string("Key expression of index TAG1 (") + c.Expression + "): " + c.Why +
        "; the tag cannot be kept up to date (drop the index, or change the table with the program that made it)";
    TVirtualValues values{TextValue("ghi"), IntValue(5), TextValue("qq")};
    EXPECT_EQ(MessageOf([&] { table_->AppendRecord(values); }), refusal);
    table_->SetRecNo(0);
    EXPECT_EQ(MessageOf([&] { table_->UpdateRecord(values); }), refusal);
    EXPECT_EQ(MessageOf([&] { table_->SetDeleted(true); }), refusal);
    EXPECT_TRUE(recorder_.Calls.empty()) << c.Expression;
    EXPECT_EQ(table_->GetRecordCount(), 2);
    ASSERT_TRUE(table_->ReadRecord());
    EXPECT_EQ(table_->GetFieldText(0), "abc");
    EXPECT_FALSE(table_->IsDeleted());
  }
}

TEST(DBFIndexModel, KeyComparisons) {
  struct Case {
    std::string A, B;
    int Binary, String;
  } cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"ab\xFF", "ab\x01", 1, 1},  // unsigned bytes
      {std::string("a\0x", 3), std::string("a\0y", 3), -1, 0},  // a zero in both ends the text
      {std::string("a\0x", 3), std::string("a\1x", 3), -1, -1},
  };
  for (const Case& c : cases) {
    auto a = reinterpret_cast<const uint8_t*>(c.A.data());
    auto b = reinterpret_cast<const uint8_t*>(c.B.data());
    EXPECT_EQ(CompareBinaryKeys(a, b, 3), c.Binary) << c.A;
    EXPECT_EQ(CompareStringKeys(a, b, 3), c.String) << c.A;
    EXPECT_EQ(CompareBinaryKeys(b, a, 3), -c.Binary) << c.A;
  }
  // Never past n bytes: the bytes behind are different.
  const uint8_t x[] = {1, 2, 3}, y[] = {1, 2, 4};
  EXPECT_EQ(CompareStringKeys(x, y, 2), 0);
  EXPECT_EQ(CompareBinaryKeys(x, y, 2), 0);
}

TEST(DBFIndexModel, Paths) {
  TIndexPath path;
  path.Push(10, 0, false, "f");
  path.Push(20, 3, false, "f");
  TIndexPathEntry* leaf = path.Push(30, 7, true, "f");
  EXPECT_EQ(PathRoot(leaf), path.Root());
  EXPECT_EQ(PathLeaf(path.Root()), leaf);
  TIndexPath copy = CopyPath(path);
  EXPECT_EQ(copy.Depth(), 3);
  EXPECT_EQ(copy.Leaf()->Page, 30u);
  EXPECT_EQ(copy.Leaf()->Parent->Position, 3);
  EXPECT_NE(copy.Leaf(), leaf);
  FreePath(copy);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(path.Depth(), 3);  // the original stays whole
  EXPECT_EQ(path.Leaf()->Page, 30u);
  EXPECT_EQ(path.Root()->Child->Page, 20u);
  TIndexPath moved = std::move(path);
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_EQ(moved.Leaf(), leaf);

  TIndexPath deep;
  for (int i = 0; i < kMaxIndexPathDepth; ++i) deep.Push(i, 0, false, "x.cdx");
  EXPECT_EQ(MessageOf([&] { deep.Push(99, 0, true, "x.cdx"); }), "Index tree deeper than 64 levels: x.cdx");
  EXPECT_EQ(deep.Depth(), kMaxIndexPathDepth);
}

}  // namespace
}  // namespace zbx
