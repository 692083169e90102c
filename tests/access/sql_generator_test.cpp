// The SQL statement generator over a recording record set: statement texts, parameter entries
// and their positions, key fallbacks, order lists, the key-first statements.
#include "access/sql_generator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "access/sql_info.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/block_manager.h"
#include "recording_engine.h"

namespace zbx {
namespace {

using testing::MakeRecordSet;
using testing::TRecordingRecordSet;
using testing::TTestColumn;
using testing::TTestResult;

// Record buffers and texts the tests hand the generator.
class TestService : public TSQLGeneratorService {
public:
  // Counts every request so a test can check how often the generator asks for the old record; it
  // hands back whatever the test stored in Old.
  uint8_t* GetOldRecBuf() override {
    ++OldAsked;
    return Old;
  }
  // The field argument is ignored, so every field reads from the same new record, and each request
  // is counted in NewAsked.
  uint8_t* GetNewRecBuf(TFieldDesc*) override {
    ++NewAsked;
    return New;
  }
  // The same fixed answer is given for every blob field, which lets a test decide whether a blob
  // that is otherwise unchanged counts as modified.
  bool BlobChanged(TFieldDesc*) override { return BlobChangedAnswer; }
  // Only a name equal to PrefixedName is reported as needing a prefix; the ParameterNames test
  // shows such a refresh parameter then gets the P_1_ prefix.
  bool RefreshParamNeedsPrefix(std::string_view name) override { return name == PrefixedName; }
  // The row-count test shows that GenerateRecCountSQL(true) wraps this text and
  // GenerateRecCountSQL(false) wraps FinalSQL.
  std::string GetUserSQL() override { return UserSQL; }
  std::string GetFinalSQL() override { return FinalSQL; }

  // These are the buffers handed out above; the fixture points them at its own GeneratorRecBuf
  // records after each Reset.
  uint8_t* Old = nullptr;
  uint8_t* New = nullptr;
  // Requests are counted across statements and never reset, so a second statement on the same
  // fixture adds to the same totals.
  int OldAsked = 0;
  int NewAsked = 0;
  bool BlobChangedAnswer = false;
  std::string PrefixedName;
  std::string UserSQL;
  std::string FinalSQL;
};

// String columns get length 20 and all others 0. The table index says which table of the result
// the column belongs to: 0 is the first table, which the fixture makes the updating table, and the
// tests use 1 for a second table and -1 for none.
TTestColumn Col(std::string name, DataType type = dtInt32, int32_t table = 0) {
  TTestColumn column = testing::Column(std::move(name), type, type == dtString ? 20 : 0);
  column.Table = table;
  return column;
}

// A record buffer of a record set's layout, with its complex values.
class GeneratorRecBuf {
public:
  // The steps run in this order: allocate, initialise, then create the complex values such as
  // blobs. The destructor undoes them in reverse, and the buffer keeps a reference to the record
  // set, so it must not outlive it.
  explicit GeneratorRecBuf(TData& data) : data_(data) {
    data.AllocRecBuf(p_);
    data.InitRecord(p_);
    data.CreateComplexFields(p_, true);
  }
  ~GeneratorRecBuf() {
    data_.FreeComplexFields(p_, true);
    TData::FreeRecBuf(p_);
  }
  uint8_t* get() const { return p_; }
  // The field is looked up by name on every call, so the name must exist in the record set's
  // current layout.
  void Set(std::string_view field, const Variant& value) {
    data_.PutFieldAsVariant(data_.FindField(field), p_, value, false);
  }

private:
  TData& data_;
  uint8_t* p_ = nullptr;
};

// Table T with the identity field ID and the fields A and B (and whatever `extra` adds), a
// generator over it, and an old and a new record: ID 7, A "x", B 1 in both.
struct Fixture {
  // With no columns given, the layout is ID (auto-increment, so it becomes the identity key), A as
  // a string and B as an integer, over the single table T with no alias.
  explicit Fixture(std::vector<TTestColumn> columns = {}, std::vector<std::pair<std::string, std::string>> tables =
                                                              {{"T", ""}}) {
    auto result = std::make_shared<TTestResult>();
    result->Tables = std::move(tables);
    if (columns.empty()) {
      TTestColumn id = Col("ID");
      id.AutoIncrement = true;
      columns = {id, Col("A", dtString), Col("B")};
    }
    result->Columns = std::move(columns);
    rs = MakeRecordSet();
    // The result is attached before the updating-table property and before Open; the property
    // names the table by its text.
    rs->SetResult(result, "SELECT * FROM T");
    // The first table receives the changes (which also finds its identity field).
    if (!result->Tables.empty()) rs->SetProp(prUpdatingTable, Variant::FromAnsiString(result->Tables[0].first));
    rs->Open();
    // Generator and buffers are only built after Open, because the buffers take the opened record
    // set's layout.
    Reset();
  }
  // Fresh buffers and generator (after properties of the record set changed).
  void Reset() {
    // A fresh generator is made each time, so properties set on the record set since the last
    // Reset, such as prKeyFields, take effect; tests that change such a property call Reset
    // afterwards.
    gen = std::make_unique<TDASQLGenerator>(&SQLGeneratorServiceClassOf<TestService>);
    gen->SetRecordSet(rs.get());
    oldBuf = std::make_unique<GeneratorRecBuf>(*rs);
    newBuf = std::make_unique<GeneratorRecBuf>(*rs);
    // Both records get the same values, so nothing counts as modified until a test changes one of
    // them. Fields missing from a custom layout are skipped, which is why layouts without ID keep
    // a null key unless the test sets one.
    for (GeneratorRecBuf* buf : {oldBuf.get(), newBuf.get()}) {
      if (rs->FindField("ID")) buf->Set("ID", Variant::FromInteger(7));
      if (TFieldDesc* a = rs->FindField("A"))
        buf->Set("A", a->GetDataType() == dtString ? Variant::FromAnsiString("x") : Variant::FromInteger(5));
      if (rs->FindField("B")) buf->Set("B", Variant::FromInteger(1));
    }
    Service().Old = oldBuf->get();
    Service().New = newBuf->get();
    // User and final texts start out equal; tests that need them to differ overwrite one of them
    // afterwards.
    Service().FinalSQL = Service().UserSQL = "SELECT * FROM T";
  }
  // The generator creates its own service from the class it was given; the cast holds because
  // every Fixture passes the TestService class.
  TestService& Service() const { return static_cast<TestService&>(gen->GetService()); }
  // The marker shows that the generator always replaces the text; for example "update, nothing
  // modified" expects "" and not the marker. The entries land in the fixture's shared params, so
  // Names and ExpectMarksAt describe the latest call.
  std::string Generate(TStatementKind kind, bool modifiedOnly = false, int32_t index = -1) {
    std::string sql = "<untouched>";
    gen->GenerateSQL(sql, params, kind, modifiedOnly, index);
    return sql;
  }
  // "(old)" marks entries whose FieldFlag is set. In the tests these are the condition parameters
  // read from the old record, such as Old_ID.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : params) names.push_back(item->ParamName + (item->FieldFlag ? "(old)" : ""));
    return names;
  }
  // Every entry's positions, made absolute, frame exactly its mark in `sql`.
  void ExpectMarksAt(const std::string& sql) const {
    for (const auto& item : params) {
      const int32_t start = item->StartPosition + gen->GetParamOffset(*item);
      const int32_t end = item->EndPosition + gen->GetParamOffset(*item);
      // The bounds are asserted before substr, so a wrong position fails the test instead of
      // throwing out of range.
      ASSERT_GE(start, 1) << item->ParamName;
      ASSERT_LE(end, int32_t(sql.size()) + 1) << item->ParamName;
      const std::string mark = sql.substr(size_t(start - 1), size_t(end - start));
      // A mark is either a bare question mark or a colon followed by the entry's own name, so
      // quoted names must match including their quotes.
      EXPECT_TRUE(mark == "?" || mark == ":" + item->ParamName) << item->ParamName << " at " << start << ": " << mark;
    }
  }

  std::unique_ptr<TRecordingRecordSet> rs;
  std::unique_ptr<TDASQLGenerator> gen;
  std::unique_ptr<GeneratorRecBuf> oldBuf;
  std::unique_ptr<GeneratorRecBuf> newBuf;
  TDAParamsInfo params;
};

using Texts = std::vector<std::string>;

// The true/false argument picks the user text or the final text, as the two expectations show.
TEST(SQLGenerator, RowCount) {
  Fixture f;
  f.Service().UserSQL = "SELECT * FROM T WHERE A = :A";
  f.Service().FinalSQL = "SELECT * FROM T WHERE A = ?";
  EXPECT_EQ(f.gen->GenerateRecCountSQL(true), "SELECT COUNT(*) FROM (SELECT * FROM T WHERE A = :A)");
  EXPECT_EQ(f.gen->GenerateRecCountSQL(false), "SELECT COUNT(*) FROM (SELECT * FROM T WHERE A = ?)");
  // As a statement kind it counts the user's text too.
  EXPECT_EQ(f.Generate(skRecCount), "SELECT COUNT(*) FROM (SELECT * FROM T WHERE A = :A)");
  // An empty user text is refused with an error message instead of producing a count over an empty
  // subquery.
  f.Service().UserSQL.clear();
  EXPECT_EQ(MessageOf([&] { f.gen->GenerateRecCountSQL(true); }), "No SQL statement provided");

  // A generator without a record set answers from its service alone.
  TDASQLGenerator alone(&SQLGeneratorServiceClassOf<TestService>);
  static_cast<TestService&>(alone.GetService()).UserSQL = "SELECT 1";
  EXPECT_EQ(alone.GenerateRecCountSQL(true), "SELECT COUNT(*) FROM (SELECT 1)");
  // The base service has no texts.
  TDASQLGenerator bare(&SQLGeneratorServiceClassOf<TSQLGeneratorService>);
  EXPECT_THROW(bare.GenerateRecCountSQL(true), EAbstractError);
}

TEST(SQLGenerator, Statements) {
  using namespace std::string_view_literals;
  // Each case gets a fresh Fixture, so its setup only changes the default records ID 7, A "x", B
  // 1.
  struct Case {
    const char* name;
    TStatementKind kind;
    bool modifiedOnly;
    std::function<void(Fixture&)> setup;
    std::string sql;
    Texts params;
  };
  // Only the old record loses its key, which affects the WHERE of updates and deletes but not a
  // refresh.
  const auto nullOldKey = [](Fixture& f) { f.oldBuf->Set("ID", Variant::Null()); };
  // ID is left alone: as the identity field it is never in the insert list, so with A and B null
  // and only set values asked for, both lists come out empty.
  const auto allNull = [](Fixture& f) {
    for (const char* name : {"A", "B"}) f.newBuf->Set(name, Variant::Null());
  };
  const auto changeB = [](Fixture& f) { f.newBuf->Set("B", Variant::FromInteger(2)); };
  // The sv literals keep their embedded zero bytes, which a plain char pointer would cut off at
  // the zero.
  const auto textsAfterZero = [](std::string_view before, std::string_view after) {
    return [before, after](Fixture& f) {
      f.oldBuf->Set("A", Variant::FromAnsiString(before));
      f.newBuf->Set("A", Variant::FromAnsiString(after));
    };
  };
  // Conditions take Old_-prefixed parameters flagged as old; a null key turns into IS NULL with no
  // parameter; an update with nothing modified and a lock both give an empty text here; a refresh
  // aliases each field by its number, so A (after ID) is _1.
  const Case cases[] = {
      {"insert", skInsert, false, nullptr, "INSERT INTO T\r\n  (A, B)\r\nVALUES\r\n  (?, ?)", {"A", "B"}},
      {"insert, only set values", skInsert, true, allNull, "INSERT INTO T\r\n  ()\r\nVALUES\r\n  ()", {}},
      {"insert, one value set", skInsert, true, [](Fixture& f) { f.newBuf->Set("A", Variant::Null()); },
       "INSERT INTO T\r\n  (B)\r\nVALUES\r\n  (?)", {"B"}},
      {"update", skUpdate, false, nullptr, "UPDATE T\r\nSET\r\n  A = ?, B = ?\r\nWHERE\r\n  ID = ?",
       {"A", "B", "Old_ID(old)"}},
      {"update, nothing modified", skUpdate, true, nullptr, "", {}},
      {"update, B modified", skUpdate, true, changeB, "UPDATE T\r\nSET\r\n  B = ?\r\nWHERE\r\n  ID = ?",
       {"B", "Old_ID(old)"}},
      // A text changed only after an embedded 0 byte is modified (it compared up to the 0).
      {"update, A modified after a 0 byte", skUpdate, true, textsAfterZero("a\0b"sv, "a\0c"sv),
       "UPDATE T\r\nSET\r\n  A = ?\r\nWHERE\r\n  ID = ?", {"A", "Old_ID(old)"}},
      {"update, A modified by a 0 byte at its end", skUpdate, true, textsAfterZero("a"sv, "a\0"sv),
       "UPDATE T\r\nSET\r\n  A = ?\r\nWHERE\r\n  ID = ?", {"A", "Old_ID(old)"}},
      {"update, A the same with a 0 byte", skUpdate, true, textsAfterZero("a\0b"sv, "a\0b"sv), "", {}},
      {"update, old key null", skUpdate, false, nullOldKey, "UPDATE T\r\nSET\r\n  A = ?, B = ?\r\nWHERE\r\n  ID IS NULL",
       {"A", "B"}},
      {"delete", skDelete, false, nullptr, "DELETE FROM T\r\nWHERE\r\n  ID = ?", {"Old_ID(old)"}},
      {"delete, old key null", skDelete, false, nullOldKey, "DELETE FROM T\r\nWHERE\r\n  ID IS NULL", {}},
      {"lock", skLock, false, nullptr, "", {}},
      {"refresh", skRefresh, false, nullptr, "SELECT A AS _1, B AS _2 FROM T\r\nWHERE\r\n  ID = ?", {"ID"}},
      // A refresh tests the new key: a null old key still reads the row by its new one.
      {"refresh, old key null", skRefresh, false, nullOldKey, "SELECT A AS _1, B AS _2 FROM T\r\nWHERE\r\n  ID = ?",
       {"ID"}},
      {"refresh, new key null", skRefresh, false, [](Fixture& f) { f.newBuf->Set("ID", Variant::Null()); },
       "SELECT A AS _1, B AS _2 FROM T\r\nWHERE\r\n  ID IS NULL", {}},
      {"record by key", skRecordByKey, false,
       [](Fixture& f) { f.Service().FinalSQL = "SELECT * FROM T WHERE A = ? ORDER BY B"; },
       "SELECT * FROM T WHERE (A = ?) AND (ID = ?) ORDER BY B", {"Old_ID(old)"}},
  };
  // Every case builds its own Fixture, so each expected parameter list contains only that
  // statement's entries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) c.setup(f);
    const std::string sql = f.Generate(c.kind, c.modifiedOnly);
    EXPECT_EQ(sql, c.sql);
    EXPECT_EQ(f.Names(), c.params);
    // For the other kinds, every entry's position is checked against the generated text.
    if (c.kind != skRecordByKey) f.ExpectMarksAt(sql);
  }
}

// With modifiedOnly the comparison needs both records, yet each buffer is requested only once per
// statement and not once per field.
TEST(SQLGenerator, RecordBuffersAreAskedOncePerStatement) {
  Fixture f;
  f.Generate(skUpdate, true);
  EXPECT_EQ(f.Service().NewAsked, 1);
  EXPECT_EQ(f.Service().OldAsked, 1);
  // A delete also requests the new buffer once, bringing the count to 2.
  f.Generate(skDelete);
  EXPECT_EQ(f.Service().NewAsked, 2);
  // A service without buffers: the abstract error of the base.
  TDASQLGenerator bare(&SQLGeneratorServiceClassOf<TSQLGeneratorService>);
  bare.SetRecordSet(f.rs.get());
  std::string sql;
  EXPECT_THROW(bare.GenerateSQL(sql, f.params, skDelete, false, -1), EAbstractError);
}

TEST(SQLGenerator, TheUpdatingTable) {
  Fixture f;
  // A pre-existing entry shows that this path leaves the parameter list as it was.
  f.params.AddItem()->ParamName = "kept";
  // With no updating table the update text is empty instead of an error, while the field's own
  // table name is still found through its column.
  f.rs->UpdatingTableIndex = -1;
  EXPECT_EQ(f.Generate(skUpdate), "");
  ASSERT_EQ(f.params.Count(), 1);
  EXPECT_EQ(f.params.GetItem(0)->ParamName, "kept");
  EXPECT_EQ(f.gen->GetFieldTableName(static_cast<TCRFieldDesc*>(f.rs->FindField("A"))), "T");

  // No table info for the index (a statement without tables), or a table without a name; the
  // kind is checked after the table.
  Fixture noTables({Col("A", dtInt32, -1)}, {});
  ASSERT_EQ(noTables.rs->UpdatingTableIndex, 0);
  Fixture unnamed({Col("A")}, {{"", ""}});
  // Even the raw kind 9, which is refused below, gets the table error, so the table is checked
  // first.
  for (Fixture* g : {&noTables, &unnamed})
    for (TStatementKind kind : {skInsert, skDelete, TStatementKind(9)})
      EXPECT_EQ(MessageOf([&] { g->Generate(kind); }), "TableInfo name must be provided") << int(kind);
  // Without any table info the field's table name is empty.
  EXPECT_EQ(noTables.gen->GetFieldTableName(static_cast<TCRFieldDesc*>(noTables.rs->FindField("A"))), "");
  // With a named table again, these raw values are outside the accepted kinds and give the
  // bad-type error.
  f.rs->UpdatingTableIndex = 0;
  for (TStatementKind kind : {0, 6, 9, 11, 255})
    EXPECT_EQ(MessageOf([&] { f.Generate(kind); }), "Bad statement type") << int(kind);
}

// prKeyFields takes names separated by semicolons and only takes effect after Reset rebuilds the
// generator.
TEST(SQLGenerator, KeyFallbacks) {
  // Named key fields come first, then the identity field, then every non-blob data field.
  Fixture named;
  named.rs->SetProp(prKeyFields, Variant::FromAnsiString("A;B"));
  named.Reset();
  EXPECT_EQ(named.Generate(skDelete), "DELETE FROM T\r\nWHERE\r\n  A = ? AND B = ?");
  EXPECT_EQ(named.Names(), (Texts{"Old_A(old)", "Old_B(old)"}));

  // No auto-increment and no named keys: every non-blob field of the updating table becomes the
  // key, so the blob M is left out.
  Fixture plain({Col("ID"), Col("A", dtString), Col("M", dtBlob), Col("B")});
  EXPECT_EQ(plain.Generate(skDelete), "DELETE FROM T\r\nWHERE\r\n  ID = ? AND A = ? AND B = ?");

  // With only blob and memo fields nothing can serve as a key, and the delete fails.
  Fixture blobs({Col("M", dtBlob), Col("N", dtMemo)});
  EXPECT_EQ(MessageOf([&] { blobs.Generate(skDelete); }), "Key fields not found");
  // Only fields of another table: no data field at all.
  Fixture none({Col("A", dtInt32, 1)}, {{"T", ""}, {"U", ""}});
  EXPECT_EQ(MessageOf([&] { none.Generate(skDelete); }), "Key fields not found");
}

TEST(SQLGenerator, ParameterNames) {
  // Without an identity field, an update with modifiedOnly false writes ID as well. The blank in
  // "Unit Price" forces quotes on both the column and its parameter name.
  Fixture f({Col("ID"), Col("Unit Price")});
  f.rs->SetProp(prKeyFields, Variant::FromAnsiString("Unit Price"));
  f.Reset();
  // The key is set equal in both records so it is not null and gets a parameter.
  f.oldBuf->Set("Unit Price", Variant::FromInteger(3));
  f.newBuf->Set("Unit Price", Variant::FromInteger(3));
  struct Case {
    int32_t index;
    bool questionMarks;
    std::string sql;
    Texts names;
  };
  // An index of 0 or more adds P_<index>_ in front of every name, before Old_ and inside the
  // quotes. Named marks write a colon before the same names the question-mark form records.
  const Case cases[] = {
      {-1, true, "UPDATE T\r\nSET\r\n  ID = ?, \"Unit Price\" = ?\r\nWHERE\r\n  \"Unit Price\" = ?",
       {"ID", "\"Unit Price\"", "\"Old_Unit Price\"(old)"}},
      {2, true, "UPDATE T\r\nSET\r\n  ID = ?, \"Unit Price\" = ?\r\nWHERE\r\n  \"Unit Price\" = ?",
       {"P_2_ID", "\"P_2_Unit Price\"", "\"P_2_Old_Unit Price\"(old)"}},
      {-1, false,
       "UPDATE T\r\nSET\r\n  ID = :ID, \"Unit Price\" = :\"Unit Price\"\r\nWHERE\r\n  \"Unit Price\" = :\"Old_Unit Price\"",
       {"ID", "\"Unit Price\"", "\"Old_Unit Price\"(old)"}},
      {0, false,
       "UPDATE T\r\nSET\r\n  ID = :P_0_ID, \"Unit Price\" = :\"P_0_Unit Price\"\r\nWHERE\r\n  \"Unit Price\" = "
       ":\"P_0_Old_Unit Price\"",
       {"P_0_ID", "\"P_0_Unit Price\"", "\"P_0_Old_Unit Price\"(old)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The same generator and fixture are reused, so each case's entries replace the previous
    // case's.
    f.gen->UseQuestionMarks = c.questionMarks;
    const std::string sql = f.Generate(skUpdate, false, c.index);
    EXPECT_EQ(sql, c.sql);
    EXPECT_EQ(f.Names(), c.names);
    f.ExpectMarksAt(sql);
  }
  // A refresh parameter the service asks to prefix gets the number 1.
  f.gen->UseQuestionMarks = true;
  f.Service().PrefixedName = "Unit Price";
  f.Generate(skRefresh);
  EXPECT_EQ(f.Names(), Texts{"\"P_1_Unit Price\""});
}

// A dialect that never writes parameter names quoted, like the SQLite one.
class TUnquotedParamsInfo : public TSQLInfo {
public:
  using TSQLInfo::TSQLInfo;
  // This is the only change from the base dialect; it makes the generator rewrite parameter names
  // instead of quoting them.
  bool ParamQuoteAllowed() const override { return false; }
};

class TUnquotedParamsCommandClass : public testing::TRecordingCommandClass {
public:
  // One static instance serves every record set of this type.
  static const TUnquotedParamsCommandClass& Instance() {
    static const TUnquotedParamsCommandClass instance;
    return instance;
  }
  TSQLInfoClass GetSQLInfoClass() const override { return &SQLInfoClassOf<TUnquotedParamsInfo>; }
};

class TUnquotedParamsRecordSet : public TRecordingRecordSet {
protected:
  // The record set builds its command from this class, so the generator sees the unquoted dialect
  // through it.
  void CreateCommand() override { SetCommand(TUnquotedParamsCommandClass::Instance().Create()); }
};

TEST(SQLGenerator, ParameterNamesOfADialectWithoutQuotedNames) {
  auto result = std::make_shared<TTestResult>();
  result->Tables = {{"T", ""}};
  result->Columns = {Col("ID"), Col("Unit Price")};
  // A record set built this way has no updating-table property, unlike the Fixture, yet the delete
  // below still names T.
  std::unique_ptr<TCRRecordSet> made = TData::Create<TUnquotedParamsRecordSet>();
  auto& rs = static_cast<TUnquotedParamsRecordSet&>(*made);
  rs.SetResult(result, "SELECT * FROM T");
  rs.SetProp(prKeyFields, Variant::FromAnsiString("Unit Price"));
  rs.Open();
  TDASQLGenerator gen(&SQLGeneratorServiceClassOf<TestService>);
  gen.SetRecordSet(&rs);
  GeneratorRecBuf oldBuf(rs);
  oldBuf.Set("Unit Price", Variant::FromInteger(3));
  auto& service = static_cast<TestService&>(gen.GetService());
  // Both buffers are the same record, so old and new values agree and the key 3 is not null.
  service.Old = service.New = oldBuf.get();
  TDAParamsInfo params;
  std::string sql;
  // Named marks: blanks become "_"; question marks: the name would need quotes, so the
  // field's number stands in for it.
  gen.UseQuestionMarks = false;
  gen.GenerateSQL(sql, params, skDelete, false, -1);
  // The column keeps its quotes in the text; only the parameter name changes.
  EXPECT_EQ(sql, "DELETE FROM T\r\nWHERE\r\n  \"Unit Price\" = :Old_Unit_Price");
  EXPECT_EQ(params.GetItem(0)->ParamName, "Old_Unit_Price");
  gen.UseQuestionMarks = true;
  // The same params list is passed again, and its first entry is replaced by the new name.
  gen.GenerateSQL(sql, params, skDelete, false, -1);
  EXPECT_EQ(sql, "DELETE FROM T\r\nWHERE\r\n  \"Unit Price\" = ?");
  EXPECT_EQ(params.GetItem(0)->ParamName, "Old_2");
}

TEST(SQLGenerator, OldAndNewValues) {
  Fixture f;
  // Conditions test the old value, a refresh the new one.
  f.newBuf->Set("ID", Variant::Null());
  EXPECT_EQ(f.Generate(skDelete), "DELETE FROM T\r\nWHERE\r\n  ID = ?");
  EXPECT_TRUE(f.params.GetItem(0)->FieldFlag);
  EXPECT_EQ(f.Generate(skRefresh), "SELECT A AS _1, B AS _2 FROM T\r\nWHERE\r\n  ID IS NULL");

  // In cached-updates mode, while not applying, the refresh parameter carries the old value.
  struct Case {
    bool cached, applying, old;
  };
  // Only the combination of cached updates without applying switches the refresh to the old value
  // and the Old_ name; applying or plain mode keep the new one.
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
    Fixture g;
    g.rs->CachedUpdates = c.cached;
    g.rs->InCacheProcessing = c.applying;
    g.Generate(skRefresh);
    ASSERT_EQ(g.params.Count(), 1);
    EXPECT_EQ(g.params.GetItem(0)->FieldFlag, c.old) << c.cached << c.applying;
    EXPECT_EQ(g.params.GetItem(0)->ParamName, c.old ? "Old_ID" : "ID");
  }
}

TEST(SQLGenerator, ModifiedBlobsAndMarkedFields) {
  // The blob column makes the generator compare blob objects rather than values when deciding what
  // was modified.
  Fixture f({Col("ID"), Col("M", dtBlob)});
  f.rs->SetProp(prKeyFields, Variant::FromAnsiString("ID"));
  f.Reset();
  TFieldDesc* m = f.rs->FindField("M");
  // The new record holds the old record's blob, as an edit leaves it.
  TBlob* shared = f.rs->GetBlob(m, f.oldBuf->get());
  f.rs->GetBlob(m, f.newBuf->get())->Release();
  shared->AddRef();
  f.rs->SetBlob(m, f.newBuf->get(), shared);
  const std::string update = "UPDATE T\r\nSET\r\n  M = ?\r\nWHERE\r\n  ID = ?";
  // An unchanged blob is not written unless the service says it changed.
  EXPECT_EQ(f.Generate(skUpdate, true), "");
  f.Service().BlobChangedAnswer = true;
  EXPECT_EQ(f.Generate(skUpdate, true), update);
  f.Service().BlobChangedAnswer = false;
  // In cached-updates mode a blob changed when the new record holds another blob object.
  f.rs->CachedUpdates = true;
  // Cached-updates mode compares blob objects, and both records still hold the same one.
  EXPECT_EQ(f.Generate(skUpdate, true), "");
  TBlob* replacement = new TBlob(false);
  // This drops the new buffer's reference to the shared blob before the replacement takes its
  // place.
  shared->Release();
  f.rs->SetBlob(m, f.newBuf->get(), replacement);
  EXPECT_EQ(f.Generate(skUpdate, true), update);
  // Otherwise a blob changed when it keeps its earlier value for a rollback.
  f.rs->CachedUpdates = false;
  // Outside cached updates a different object alone does not count as a change.
  EXPECT_EQ(f.Generate(skUpdate, true), "");
  // With its cache enabled, the write keeps the earlier value, and that kept value is what marks
  // the blob as changed.
  replacement->EnableCache();
  replacement->SetAsString("new");
  EXPECT_EQ(f.Generate(skUpdate, true), update);

  // A null field that is marked is written into an INSERT of the values set.
  auto result = std::make_shared<TTestResult>();
  result->Tables = {{"T", ""}};
  result->Columns = {Col("A"), Col("B")};
  auto rs = MakeRecordSet();
  // The marks property is set before the result and Open, so the record layout can hold marks.
  rs->SetProp(prFieldMarks, Variant::FromBoolean(true));
  rs->SetResult(result, "SELECT * FROM T");
  rs->Open();
  TDASQLGenerator gen(&SQLGeneratorServiceClassOf<TestService>);
  gen.SetRecordSet(rs.get());
  GeneratorRecBuf buf(*rs);
  // Both fields are left as InitRecord made them; only B is marked, so only B enters the insert,
  // while unmarked A is skipped.
  rs->SetFieldMarked(rs->FindField("B"), buf.get(), true);
  auto& service = static_cast<TestService&>(gen.GetService());
  // Old and new are one buffer, so no field differs, and the mark alone decides which field is
  // written.
  service.Old = service.New = buf.get();
  std::string sql;
  gen.GenerateSQL(sql, f.params, skInsert, true, -1);
  EXPECT_EQ(sql, "INSERT INTO T\r\n  (B)\r\nVALUES\r\n  (?)");
}

TEST(SQLGenerator, RefreshThroughTheUsersText) {
  // Two tables: the key condition is qualified by the table's alias.
  TTestColumn id = Col("ID");
  id.AutoIncrement = true;
  // C belongs to the second table U, so only ID and A are fields of the updating table T, whose
  // alias is X.
  Fixture f({id, Col("A", dtString), Col("C", dtInt32, 1)}, {{"T", "X"}, {"U", ""}});
  f.Service().UserSQL = "SELECT * FROM T X, U WHERE X.ID = U.C";
  // Each property is tested alone and switched off again, so both produce the same statement.
  for (TPropId prop : {prRefreshByQuery, prFullRefresh}) {
    SCOPED_TRACE(prop);
    f.rs->SetProp(prop, Variant::FromBoolean(true));
    // The user's condition is wrapped in parentheses before AND, and the key is qualified by the
    // alias.
    EXPECT_EQ(f.Generate(skRefresh), "SELECT * FROM T X, U WHERE (X.ID = U.C) AND (\r\n  X.ID = ?)");
    EXPECT_EQ(f.Names(), Texts{"ID"});
    f.rs->SetProp(prop, Variant::FromBoolean(false));
  }
  // Without the flags the refresh reads the updating table by its alias.
  EXPECT_EQ(f.Generate(skRefresh), "SELECT A AS _1 FROM T X\r\nWHERE\r\n  ID = ?");
  // A text without WHERE gets one.
  f.rs->SetProp(prRefreshByQuery, Variant::FromBoolean(true));
  f.Service().UserSQL = "SELECT * FROM T X, U ORDER BY 1";
  // A WHERE is put in before ORDER BY, and the rest of the user's text follows the key condition.
  EXPECT_EQ(f.Generate(skRefresh), "SELECT * FROM T X, U\r\nWHERE \r\n  X.ID = ? ORDER BY 1");
}

TEST(SQLGenerator, KeyList) {
  Fixture f({Col("K1"), Col("K2", dtString), Col("A")});
  f.rs->SetProp(prKeyFields, Variant::FromAnsiString("K1;K2"));
  f.Reset();
  f.Service().FinalSQL = "SELECT * FROM T WHERE A > 1 ORDER BY A";
  // The final text's select list is replaced by the key fields and its ORDER BY by the key order.
  // The WHERE is kept, and no parameters are made.
  EXPECT_EQ(f.Generate(skKeyList), "SELECT K1, K2 FROM T WHERE A > 1 ORDER BY K1, K2");
  EXPECT_EQ(f.params.Count(), 0);
  // A field whose name differs from its column is read under its name.
  f.rs->FindField("K2")->Name = "Second";
  f.Service().FinalSQL = "SELECT * FROM T";
  EXPECT_EQ(f.Generate(skKeyList), "SELECT K1, K2 AS Second FROM T ORDER BY K1, K2");
}

TEST(SQLGenerator, FieldIndexOfAlias) {
  Fixture f;
  struct Case {
    const char* alias;
    int32_t index;
  };
  // Only an underscore followed by decimal digits gives a number. A missing underscore, no digits,
  // a letter, an empty text or a value too large for 32 bits all give -1.
  for (const Case& c : {Case{"_12", 12}, Case{"_0", 0}, Case{"_", -1}, Case{"12", -1}, Case{"_x", -1}, Case{"", -1},
                        Case{"_99999999999", -1}})
    EXPECT_EQ(f.gen->FieldIndexOfAlias(c.alias), c.index) << c.alias;
}

TEST(SQLGenerator, ParamOffsets) {
  Fixture f;
  // The builders are filled by an update so that their lengths are known.
  f.Generate(skUpdate);
  struct Case {
    AnsiStringBuilder* sb;
    int32_t offset;
  };
  // The offset of a builder is the sum of the lengths of the builders before it, in the order
  // Header, Fields, Middle, Values, Condition, Footer.
  const int32_t h = f.gen->HeaderSB.Length(), fl = f.gen->FieldsSB.Length(), m = f.gen->MiddleSB.Length(),
                v = f.gen->ValuesSB.Length(), c = f.gen->ConditionSB.Length();
  TDAParamInfo info;
  for (const Case& k : {Case{&f.gen->FieldsSB, h}, Case{&f.gen->ValuesSB, h + fl + m},
                        Case{&f.gen->ConditionSB, h + fl + m + v}, Case{&f.gen->FooterSB, h + fl + m + v + c}}) {
    info.SecondParam = k.sb;
    EXPECT_EQ(f.gen->GetParamOffset(info), k.offset);
  }
  // Entries may only point into the Fields, Values, Condition or Footer builder; the header, the
  // middle part or no builder at all raise the internal error.
  for (AnsiStringBuilder* sb : {&f.gen->HeaderSB, &f.gen->MiddleSB, static_cast<AnsiStringBuilder*>(nullptr)}) {
    info.SecondParam = sb;
    EXPECT_EQ(MessageOf([&] { f.gen->GetParamOffset(info); }),
              "Internal error in TDASQLGenerator.GetParamOffset.\r\nInvalid ParamInfo.SB: Unknown");
  }
}

TEST(SQLGenerator, TableStatementAndOrderLists) {
  Fixture f;
  struct Case {
    const char* order;
    const char* orderBy;  // nullptr: refused
  };
  // Accepted lists are trimmed, joined with ", " and get upper-case directions. Names that are not
  // plain identifiers (a leading digit, non-ASCII letters, a keyword) get quoted, and quoted names
  // stay as written. Statement separators, comments, parentheses, expressions, repeated
  // directions, empty items, bad quoting, brackets and COLLATE are refused.
  const Case cases[] = {
      {" A DESC ", "A DESC"},
      {"", ""},
      {"   ", ""},
      {"A,b asc , C desc", "A, b ASC, C DESC"},
      {"X.A, \"my col\" DESC, \"a\"\"b\"", "X.A, \"my col\" DESC, \"a\"\"b\""},
      {"1st, Größe", "\"1st\", \"Größe\""},
      {"SELECT", "\"SELECT\""},
      {"A; DROP TABLE T", nullptr},
      {"A DESC; DROP TABLE T", nullptr},
      {"A -- comment", nullptr},
      {"(A)", nullptr},
      {"A + 1", nullptr},
      {"A DESC DESC", nullptr},
      {"A,,B", nullptr},
      {"A,", nullptr},
      {"\"a\"b\"", nullptr},
      {"\"open", nullptr},
      {"[A]", nullptr},
      {"A COLLATE NOCASE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    if (!c.orderBy) {
      // rfind from position 0 only checks that the message starts with the prefix; the offending
      // list that follows is not compared.
      EXPECT_EQ(MessageOf([&] { f.gen->GenerateTableSQL("T", c.order); }).rfind("Invalid ORDER BY list: ", 0), 0u);
      continue;
    }
    const std::string expected =
        *c.orderBy ? "SELECT * FROM T\r\nORDER BY " + std::string(c.orderBy) + "\r\n" : "SELECT * FROM T\r\n";
    EXPECT_EQ(f.gen->GenerateTableSQL("T", c.order), expected);
  }
  // The lengths are given explicitly so the zero byte stays in the text; it is refused both
  // outside and inside quotes.
  for (const std::string& order : {std::string("A\0B", 3), std::string("\"A\0\"", 4)})
    EXPECT_EQ(MessageOf([&] { f.gen->GenerateTableSQL("T", order); }).rfind("Invalid ORDER BY", 0), 0u);
  EXPECT_EQ(f.gen->GenerateTableSQL("my table", ""), "SELECT * FROM \"my table\"\r\n");
  EXPECT_EQ(f.gen->GenerateDeleteAllSQL("my table"), "DELETE FROM \"my table\"");
  EXPECT_EQ(f.gen->GenerateSelectSQL("1"), "SELECT 1");
  // With prQuoteNames every name is quoted.
  f.rs->GetCommand()->SetProp(prQuoteNames, Variant::FromBoolean(true));
  EXPECT_EQ(f.gen->GenerateTableSQL("T", "A DESC"), "SELECT * FROM \"T\"\r\nORDER BY \"A\" DESC\r\n");
}

TEST(SQLGenerator, HostileNames) {
  // Names with quotes, blanks, keywords: every one quoted, inner quotes doubled.
  TTestColumn id = Col("order");
  id.AutoIncrement = true;
  // Every column needs quoting for a different reason, and inner quotes are doubled both in the
  // table and in the column names.
  Fixture f({id, Col("a\"b", dtString), Col("x]y"), Col("\"B\"")}, {{"\"my \"\"table\"\"\"", ""}});
  // Reset only fills ID, which this layout lacks, so the key is set here to keep it from being
  // null and turning into IS NULL.
  for (GeneratorRecBuf* buf : {f.oldBuf.get(), f.newBuf.get()}) buf->Set("order", Variant::FromInteger(1));
  const std::string table = "\"my \"\"table\"\"\"";
  EXPECT_EQ(f.Generate(skInsert), "INSERT INTO " + table + "\r\n  (\"a\"\"b\", \"x]y\", \"\"\"B\"\"\")\r\nVALUES\r\n  (?, ?, ?)");
  EXPECT_EQ(f.Generate(skUpdate),
            "UPDATE " + table + "\r\nSET\r\n  \"a\"\"b\" = ?, \"x]y\" = ?, \"\"\"B\"\"\" = ?\r\nWHERE\r\n  \"order\" = ?");
  // Parameter names take the quoted form of their column, but the Old_ key name needs no quotes
  // even though its column does.
  EXPECT_EQ(f.Names(), (Texts{"\"a\"\"b\"", "\"x]y\"", "\"\"\"B\"\"\"", "Old_order(old)"}));
  EXPECT_EQ(f.Generate(skDelete), "DELETE FROM " + table + "\r\nWHERE\r\n  \"order\" = ?");
  f.gen->UseQuestionMarks = false;
  // Named marks must still line up with the recorded positions after all the doubled quotes in
  // front of them.
  const std::string named = f.Generate(skDelete);
  EXPECT_EQ(named, "DELETE FROM " + table + "\r\nWHERE\r\n  \"order\" = :Old_order");
  f.ExpectMarksAt(named);
}

TEST(SQLGenerator, CloneIsIndependent) {
  Fixture f;
  // The clone shares the record set but gets a service object of its own, and its texts start out
  // empty.
  std::unique_ptr<TSQLGenerator> cloned = f.gen->Clone();
  auto& clone = static_cast<TDASQLGenerator&>(*cloned);
  EXPECT_EQ(clone.GetRecordSet(), f.rs.get());
  EXPECT_NE(&clone.GetService(), &f.gen->GetService());
  EXPECT_STREQ(clone.GetService().ClassName(), "TSQLGeneratorService");
  auto& service = static_cast<TestService&>(clone.GetService());
  EXPECT_TRUE(service.UserSQL.empty());
  service.UserSQL = "SELECT 2";
  // Generating with the original afterwards leaves the clone's result and builders untouched, and
  // each side's header holds its own statement.
  f.Generate(skUpdate);
  EXPECT_EQ(clone.GenerateRecCountSQL(true), "SELECT COUNT(*) FROM (SELECT 2)");
  EXPECT_EQ(clone.HeaderSB.View(), "SELECT COUNT(*) FROM (");
  EXPECT_EQ(f.gen->HeaderSB.View(), "UPDATE T\r\nSET\r\n  ");
}

TEST(SQLGenerator, KeyFirstStatements) {
  Fixture f({Col("K"), Col("A", dtString), Col("B")});
  f.rs->SetProp(prKeyFields, Variant::FromAnsiString("K"));
  f.Reset();
  // The text has a subquery in its select list, so the key statement must replace the whole list
  // while keeping FROM, WHERE and ORDER BY.
  f.rs->SmartFetchSQL = "SELECT A, (SELECT 1 FROM U) AS S, B FROM T WHERE B > :p ORDER BY A";
  TFieldDescArray prefetched = {static_cast<TCRFieldDesc*>(f.rs->FindField("K")),
                                static_cast<TCRFieldDesc*>(f.rs->FindField("B"))};
  EXPECT_EQ(f.gen->GenerateSmartFetchKeySQL(prefetched), "SELECT K, B FROM T WHERE B > :p ORDER BY A");
  // Adding (1=0) to the wrapped condition yields a statement with the full select list that
  // returns no rows.
  EXPECT_EQ(f.gen->GenerateNoRowsSQL(),
            "SELECT A, (SELECT 1 FROM U) AS S, B FROM T WHERE (B > :p) AND (1=0) ORDER BY A");
  // A text that is not a SELECT gives an empty key statement rather than an error.
  f.rs->SmartFetchSQL = "UPDATE T SET A = 1";
  EXPECT_EQ(f.gen->GenerateSmartFetchKeySQL({}), "");
  // A delete on this layout would fall back to A, but the key statement refuses and throws the
  // smart-fetch error.
  Fixture keyless({Col("A")});
  EXPECT_EQ(MessageOf<ESmartFetchError>([&] { keyless.gen->GenerateSmartFetchKeySQL({}); }), "Key fields not found");

  // Splitting: the parameter after the WHERE condition moves to the footer.
  TSmartFetchInfo info;
  const std::string sql = "SELECT * FROM T WHERE B > ? ORDER BY ?";
  // In the text, position 27 is the "?" after "B > " and 38 is the one after ORDER BY.
  for (int32_t start : {27, 38}) {
    TDAParamInfo* item = info.ParamsInfo.AddItem();
    item->ParamName = "p" + std::to_string(start);
    item->StartPosition = start;
    item->EndPosition = start + 1;
  }
  EXPECT_EQ(MessageOf<ESmartFetchError>([&] { f.gen->PrepareSmartFetchInfo("DELETE FROM T", info); }),
            "Only SELECT statement is allowed");
  // The WHERE condition is wrapped in parentheses and followed by AND. The entry before the split
  // stays relative to the whole text (no builder) and moves by one for the "(", while the entry
  // after it is moved into the footer: 38 minus 27 characters gives 11.
  f.gen->PrepareSmartFetchInfo(sql, info);
  EXPECT_EQ(info.SQLBeforeWhere, "SELECT * FROM T WHERE (B > ?) AND ");
  EXPECT_EQ(info.SQLAfterWhere, " ORDER BY ?");
  EXPECT_EQ(info.ParamsInfo.GetItem(0)->SecondParam, nullptr);
  EXPECT_EQ(info.ParamsInfo.GetItem(0)->StartPosition, 28);  // after the "(" put in
  EXPECT_EQ(info.ParamsInfo.GetItem(1)->SecondParam, &f.gen->FooterSB);
  EXPECT_EQ(info.ParamsInfo.GetItem(1)->StartPosition, 11);

  // The data statement for three records (keys 10, null, 30), two of them asked for.
  f.rs->Cmd().Result->Rows = {{Variant::FromInteger(10), Variant::FromAnsiString("a"), Variant::FromInteger(1)},
                              {Variant::Null(), Variant::FromAnsiString("b"), Variant::FromInteger(2)},
                              {Variant::FromInteger(30), Variant::FromAnsiString("c"), Variant::FromInteger(3)}};
  // The record set is reopened and fetched completely so that the new rows exist as items.
  f.rs->Close();
  f.rs->Open();
  f.rs->FetchAll();
  info.KeyFieldDescs = {static_cast<TCRFieldDesc*>(f.rs->FindField("K"))};
  TItemHeader* first = f.rs->FirstItem;
  const int32_t paramsBefore = f.rs->GetCommand()->Params.Count();
  TDAParamsInfo params;
  // Three items from the first are covered, one group per record, joined by OR. The key parameters
  // are named P_<record index>_K, so rows 0 and 2 get parameters, and the split's own entries keep
  // their names in text order with absolute positions.
  const std::string data = f.gen->GenerateSmartFetchDataSQL(info, params, first, 3);
  EXPECT_EQ(data, "SELECT * FROM T WHERE (B > ?) AND ((K=?) OR (K IS NULL) OR (K=?))  ORDER BY ?");
  ASSERT_EQ(params.Count(), 4);
  Texts names;
  for (const auto& item : params) {
    names.push_back(item->ParamName);
    EXPECT_EQ(data.substr(size_t(item->StartPosition - 1), 1), "?") << item->ParamName;
  }
  EXPECT_EQ(names, (Texts{"p27", "P_0_K", "P_2_K", "p38"}));
  TCRCommand& command = *f.rs->GetCommand();
  // Each key parameter also appends a command parameter holding that record's key value, 10 and
  // 30, and the entry points at the command parameter.
  ASSERT_EQ(command.Params.Count(), paramsBefore + 2);
  EXPECT_EQ(params.GetItem(1)->Param, command.Params.GetItem(paramsBefore));
  EXPECT_EQ(command.Params.GetItem(paramsBefore)->GetValue().AsInteger(), 10);
  EXPECT_EQ(command.Params.GetItem(paramsBefore + 1)->GetValue().AsInteger(), 30);
  // Fewer items than asked for end the list; two keys make groups of parenthesised terms.
  info.KeyFieldDescs.push_back(static_cast<TCRFieldDesc*>(f.rs->FindField("B")));
  // Starting at the last item and asking for 5, only one record remains, so the list stops there.
  // With two key fields each record becomes a parenthesised group joined by AND.
  EXPECT_EQ(f.gen->GenerateSmartFetchDataSQL(info, params, f.rs->LastItem, 5),
            "SELECT * FROM T WHERE (B > ?) AND (((K=?) AND (B=?)))  ORDER BY ?");
}

}  // namespace
}  // namespace zbx
