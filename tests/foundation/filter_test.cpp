// Filter expressions: grammar, evaluation against records, errors.
#include "foundation/filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/errors.h"
#include "mem_data_fixture.h"

namespace zbx::test {
namespace {

// Name, Qty, Price, Low, Start, DATE, Flag, "First Name", T.Name
MemTable MakeTable() {
  // Columns follow the comment above. Every row has Start 3, a null DATE and a null Flag, so Flag
  // comparisons against this table match nothing.
  return MemTable({{"Name", dtExtString, 20},
                   {"Qty", dtInt32},
                   {"Price", dtFloat},
                   {"Low", dtInt32},
                   {"Start", dtInt32},
                   {"DATE", dtDateTime},
                   {"Flag", dtBool},
                   {"First Name", dtExtString, 20},
                   {"T.Name", dtExtString, 20}},
                  {
                      {S("abc"), I(0), D(1.5), I(1), I(3), N(), N(), S("Ann"), S("t1")},
                      {S("aXc"), I(1), D(-2), I(2), I(3), N(), N(), S("Bob"), S("t2")},
                      {S("ac"), I(5), D(0), I(3), I(3), N(), N(), S("Cy"), S("t3")},
                      {S("A%"), I(6), N(), I(4), I(3), N(), N(), S("Di"), S("t4")},
                      {S(""), N(), D(10), I(5), I(3), N(), N(), S("Ed"), S("t5")},
                      {N(), I(-4), D(7), I(6), I(3), N(), N(), S("Flo"), S("t6")},
                      {S("it's"), I(8), D(2), I(7), I(3), N(), N(), S("Gil"), S("t7")},
                  });
}

// The records that a filter set on the open record set shows.
std::vector<std::string> Filtered(MemTable& t, const std::string& filter, int32_t field = 0) {
  // Opens only when closed, so the filter is set on an open record set and takes effect at once.
  // The result is the text of column field for each visible record, with a null shown as "null".
  if (!t.Active) t.Open();
  t.SetFilterText(filter);
  return t.Walk(field);
}

TEST(Filter, ComparisonsBetweenAndIn) {
  MemTable t = MakeTable();
  // Expected Qty values in table order. Qty BETWEEN Low AND 5 keeps only Qty 5 (Low 3), and Qty =
  // Low - 1 keeps 0 (Low 1) and 1 (Low 2). The mixed row reads as (Qty > 1 AND NOT Qty = 6) OR Qty
  // = 0, giving 0, 5 and 8, so NOT binds tighter than AND and AND tighter than OR.
  struct Case {
    const char* filter;
    std::vector<std::string> qty;
  } cases[] = {
      {"Qty BETWEEN 1 AND 5", {"1", "5"}},
      {"Qty NOT BETWEEN 1 AND 5", {"0", "6", "-4", "8"}},
      {"Qty BETWEEN Low AND 5", {"5"}},
      {"Qty IN (1, 2, -4, 'x')", {"1", "-4"}},
      {"Qty NOT IN (0, 1)", {"5", "6", "null", "-4", "8"}},
      {"Qty > 1 AND NOT Qty = 6 OR Qty = 0", {"0", "5", "8"}},
      {"-Qty > 3", {"-4"}},
      {"Qty * 2 + 1 = 11", {"5"}},
      {"(Qty - 1) / 2 = 2", {"5"}},
      {"Qty = Low - 1", {"0", "1"}},
      {"Qty IS NULL", {"null"}},
      {"Qty IS NOT NULL", {"0", "1", "5", "6", "-4", "8"}},
      {"Price > NULL", {}},
      {"NULL < Price", {}},
      {"Qty = NULL", {"null"}},
      {"Price >= 1.5", {"0", "null", "-4", "8"}},
      {"Flag = TRUE OR Flag = FALSE", {}},
      {"", {"0", "1", "5", "6", "null", "-4", "8"}},
      {"  \t ", {"0", "1", "5", "6", "null", "-4", "8"}},
  };
  // Qty = NULL and IS NULL both select the null row, and NOT IN also keeps it. An ordered
  // comparison with NULL selects nothing, and Price >= 1.5 keeps 1.5, 10, 7 and 2, the Qty values
  // 0, null, -4 and 8.
  for (const Case& c : cases) EXPECT_EQ(Filtered(t, c.filter, 1), c.qty) << c.filter;
}

TEST(Filter, BooleanFieldsMatchAsBooleans) {
  MemTable t({{"Qty", dtInt32}, {"Flag", dtBool}},
             {{I(1), Variant::FromBoolean(true)}, {I(2), Variant::FromBoolean(false)}, {I(3), N()}});
  // A null Flag fails = TRUE, so both <> TRUE and NOT Flag = TRUE keep row 3.
  struct Case {
    const char* filter;
    std::vector<std::string> qty;
  } cases[] = {
      {"Flag = TRUE", {"1"}},
      {"Flag = FALSE", {"2"}},
      {"Flag = -1", {"1"}},  // any non-zero number is True
      {"Flag = 7", {"1"}},
      {"Flag = 0", {"2"}},
      {"Flag <> TRUE", {"2", "3"}},
      {"Flag IN (0, 5)", {"1", "2"}},  // list elements are numbers or strings
      {"Flag IS NULL", {"3"}},
      {"NOT Flag = TRUE", {"2", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Filtered(t, c.filter, 0), c.qty) << c.filter;
}

TEST(Filter, PatternsAndStrings) {
  MemTable t = MakeTable();
  // With = and IN, a string holding % or _ matches as a pattern, so Name = 'a%' gives abc, aXc and
  // ac, unless the sign is escaped; * acts like %. LIKE is case-sensitive, so 'a%' misses A%. Yet
  // Name > 'ab' ignores case: it takes aXc because x follows b, and leaves A% because % precedes
  // b.
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"Name LIKE 'a_c'", {"abc", "aXc"}},
      {"Name LIKE '%'", {"abc", "aXc", "ac", "A%", "", "null", "it's"}},  // a null name is the empty string
      {"Name NOT LIKE 'a%'", {"A%", "", "null", "it's"}},
      {"Name = 'A%'", {"A%"}},
      {"Name = 'a%'", {"abc", "aXc", "ac"}},
      {"Name = 'A\\%'", {"A%"}},
      {"Name LIKE 'a*'", {"abc", "aXc", "ac"}},
      {"Name <> 'a%'", {"A%", "", "null", "it's"}},
      {"Name IN ('ac', 'A_')", {"ac", "A%"}},
      {"UPPER(Name) = 'AXC'", {"aXc"}},
      {"LOWER(Name) LIKE 'a_'", {"ac", "A%"}},
      {"SUBSTRING(Name, 2, 1) = 'X'", {"aXc"}},
      {"SUBSTR(Name, 2) = 'bc'", {"abc"}},
      {"SUBSTRING(Name, Start, 2) = 'ab'", {"abc"}},  // a name supplies no start position
      {"UPPER(TRIM(Name)) = 'AC'", {"ac"}},
      {"[First Name] = 'Bob'", {"aXc"}},
      {"T.Name = 't3'", {"ac"}},
      // Two quotes in a row are one, whatever precedes the literal.
      {"Name = 'it''s'", {"it's"}},
      {"Name='it''s'", {"it's"}},
      {"Name = \t'it''s'", {"it's"}},
      {"Name LIKE 'it''%'", {"it's"}},
      {"Name LIKE  '%''s'", {"it's"}},
      {"Name IN ('x', 'it''s')", {"it's"}},
      {"Name IN ( 'it''s' )", {"it's"}},
      {"UPPER(Name) = 'IT''S'", {"it's"}},
      {"LOWER( 'IT''S' ) = Name", {"it's"}},
      {"SUBSTRING(Name, 3, 2) = '''s'", {"it's"}},
      {"Name = 'it''''s'", {}},
      {"Name > 'ab'", {"abc", "aXc", "ac", "it's"}},
  };
  // SUBSTRING counts from 1, so SUBSTRING(Name, 2, 1) of aXc is X, and SUBSTR with two arguments
  // runs to the end: abc from 2 is bc.
  for (const Case& c : cases) EXPECT_EQ(Filtered(t, c.filter), c.names) << c.filter;
}

TEST(Filter, DatesAndFieldsNamedLikeFunctions) {
  MemTable t({{"DATE", dtDateTime}, {"N", dtInt32}},
             {{Variant::FromDate(1.0), I(1)}, {Variant::FromDate(45000.25), I(2)}, {Variant::FromDate(73000.5), I(3)}});
  // 1899-12-31, 2023-03-15 06:00, 2099-11-11 12:00
  struct Case {
    // GETDATE is written without parentheses; GETDATE() is refused in the malformed list. String
    // literals compare with DATE as dates.
    const char* filter;
    std::vector<std::string> n;
  } cases[] = {
      {"DATE > GETDATE", {"3"}},
      {"[DATE] < '2000-01-01'", {"1"}},
      {"DATE = '2023-03-15 06:00:00'", {"2"}},
      {"YEAR(DATE) = 2023", {"2"}},
      {"MONTH(DATE) = 12 OR DAY(DATE) = 11", {"1", "3"}},
      {"HOUR(DATE) = 12", {"3"}},
      {"DATE = GETDATE + 1 / 0", {}},  // an infinite date equals no stored one
      {"DATE <> GETDATE + 1 / 0", {"1", "2", "3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Filtered(t, c.filter, 1), c.n) << c.filter;
}

TEST(Filter, ArithmeticWithNaNAndInfinities) {
  MemTable t({{"A", dtFloat}, {"B", dtFloat}}, {{D(0), D(0)}, {D(3), D(0)}, {D(-3), D(0)}, {D(1), D(2)}});
  TFilter f(&t, "");
  t.Open();
  // Parses the text, moves to the given record, clears the evaluation record and evaluates the
  // root. It returns the raw number, not the true or false a filter would make of it.
  auto value = [&](const char* text, int row) {
    f.SetText(text);
    f.Parse();
    t.SetRecordNo(row);
    t.SetEvalRecord(nullptr);
    return VarToDouble(f.EvalNode(f.Root));
  };
  // Rows (A, B) are (0, 0), (3, 0), (-3, 0) and (1, 2), so row 1 gives 0/0, NaN; row 2 gives 3/0,
  // +inf; row 3 gives -3/0, -inf; row 4 gives 0.5.
  EXPECT_TRUE(std::isnan(value("A / B", 1)));
  EXPECT_EQ(value("A / B", 2), INFINITY);
  EXPECT_EQ(value("A / B", 3), -INFINITY);
  EXPECT_EQ(value("A / B", 4), 0.5);
  // Row 2 gives +inf minus +inf, which is NaN.
  EXPECT_TRUE(std::isnan(value("A / B - A / B", 2)));
  // A zero divisor keeps its sign, as in IEEE arithmetic: -B is -0.0.
  EXPECT_TRUE(std::signbit(value("-B", 1)));
  EXPECT_TRUE(std::signbit(value("-(B)", 1)));
  EXPECT_EQ(value("1.5 / -B", 1), -INFINITY);
  EXPECT_EQ(value("A / -B", 3), INFINITY);
  EXPECT_EQ(value("-1.5 / -B", 1), INFINITY);
  EXPECT_EQ(value("-A / B", 2), -INFINITY);
  EXPECT_EQ(Filtered(t, "A / B > 1000000"), Strs({"3"}));
  EXPECT_EQ(Filtered(t, "A / B < -1000000"), Strs({"-3"}));
  // Filtered walks column A. Row 1 yields NaN, which fails both a comparison and its complement,
  // so it appears in neither result.
  EXPECT_EQ(Filtered(t, "A / B = A / B"), Strs({"3", "-3", "1"}));  // NaN equals nothing
  EXPECT_EQ(Filtered(t, "A / B > 0 OR A / B <= 0"), Strs({"3", "-3", "1"}));
}

TEST(Filter, MalformedTextsRaiseAndLeaveTheSetClosed) {
  // Open refuses each text as it parses it. Qty BETWEEN Low AND 5 passes in the first test, yet
  // the NOT form and a field after AND fail here.
  const char* bad[] = {
      "Qty = 1 B",
      "Qty BETWEEN 1 AND Low",
      "Qty NOT BETWEEN Low AND 5",
      "Qty BETWEEN 1 5",
      "Qty IN 1",
      "Qty IN (1, Low)",
      "UPPER([First Name]) = 'X'",
      "UPPER(1) = 'X'",
      "SUBSTRING(Name) = 'a'",
      "SUBSTRING(Name, 1, 2, 3) = 'a'",
      "UPPER(Name = 'a'",
      "GETDATE() > DATE",
      "Qty IS 5",
      "Qty NOT 5",
      "(Qty = 1",
      "Qty = ",
      "= 1",
      "- 'x' = 1",
      "+ 'x' = 1",
      "Qty = 1)",
      "TRIM > 1",  // a function word without parentheses that names no field
      "Qty = 1 AND",
      "Name = 'a' \x01",
  };
  // A fresh table per text, since a failed Open must leave the set inactive with no records loaded
  // (FirstItem null).
  for (const char* text : bad) {
    MemTable t = MakeTable();
    t.SetFilterText(text);
    ExpectError([&] { t.Open(); }, "Illegal filter expression");
    EXPECT_FALSE(t.Active) << text;
    EXPECT_EQ(t.FirstItem, nullptr) << text;
  }
  for (const char* text : {"Nope = 1", "[No Such] = 1", "UPPER(Nope) = 'A'", "T.Nope = 1"}) {
    MemTable t = MakeTable();
    t.SetFilterText(text);
    // Derives the name the error should quote: the text before " =", with brackets dropped and the
    // UPPER call reduced to its argument; T.Nope keeps its prefix. For "[No Such] = 1" the cut
    // gives "[No Such]", which becomes "No Such".
    std::string name = std::string(text).substr(0, std::string(text).find(" ="));
    if (name[0] == '[') name = "No Such";
    if (name.rfind("UPPER", 0) == 0) name = "Nope";
    ExpectError([&] { t.Open(); }, "Field " + name + " not found");
  }
}

TEST(Filter, DeepNestingIsRefusedWithoutOverflow) {
  MemTable t = MakeTable();
  t.Open();
  // Ten thousand nested parentheses, signs or NOTs must end in the filter error rather than
  // exhausting the stack. SetFilterText on the open set parses at once, so the error comes from
  // that call.
  std::string deep = std::string(10000, '(') + "Qty = 1" + std::string(10000, ')');
  ExpectError([&] { t.SetFilterText(deep); }, "Illegal filter expression");
  std::string signs = std::string(10000, '+') + "Qty = 1";
  ExpectError([&] { t.SetFilterText(signs); }, "Illegal filter expression");
  std::string nots = "Qty = 1 AND " + [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "NOT ";
    return s;
  }() + "Qty = 1";
  ExpectError([&] { t.SetFilterText(nots); }, "Illegal filter expression");
  // Long chains of AND and OR are walked, not nested.
  std::string chain = "Qty = 0";
  for (int i = 1; i < 5000; ++i) chain += " OR Qty = " + std::to_string(i);
  t.SetFilterText(chain);
  // Of the table's Qty values only 0, 1, 5, 6 and 8 fall in 0..4999; -4 and the null match no
  // term.
  EXPECT_EQ(t.Walk(1), Strs({"0", "1", "5", "6", "8"}));
  // Moderate nesting is fine.
  t.SetFilterText(std::string(50, '(') + "Qty = 5" + std::string(50, ')'));
  EXPECT_EQ(t.Walk(1), Strs({"5"}));
}

TEST(Filter, AnEditThatHidesTheRecordCountsOnce) {
  MemTable t({{"Qty", dtInt32}}, {{I(1)}, {I(2)}, {I(3)}});
  int hookCalls = 0;
  // Counts calls and hides nothing, so only the expression decides which records show.
  t.FilterFunc = [&](uint8_t*) { return ++hookCalls, true; };
  t.Open();
  t.SetFilterText("Qty > 0");
  EXPECT_EQ(t.GetRecordCount(), 3);
  t.SetRecordNo(2);
  // Record 2 (Qty 2) becomes Qty 0 and fails Qty > 0. The count drops by one, not two, and the
  // survivors are renumbered 1 and 2.
  t.Edit(0, I(0));  // hidden by the expression, with the hook suspended while posting
  EXPECT_EQ(t.GetRecordCount(), 2);
  EXPECT_EQ(t.Walk(), Strs({"1", "3"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2}));
  EXPECT_GT(hookCalls, 0);
}

TEST(Filter, AnEditThatHidesTheRecordRenumbersTheRest) {
  // Hidden by the expression (while the update runs) or by the hook (after it).
  for (bool byHook : {false, true}) {
    MemTable t({{"K", dtInt32}}, {{I(1)}, {I(2)}, {I(3)}});
    if (byHook)
      t.FilterFunc = [&t](uint8_t* rec) {
        Variant v;
        t.GetFieldAsVariant(t.F(0), rec, v, false);
        return v.AsInteger() < 10;
      };
    t.Open();
    if (!byHook) t.SetFilterText("K < 10");
    t.SetRecordNo(1);
    // Record 1 goes from K 1 to 50 and is hidden. The other two take record numbers 1 and 2, so
    // record 2 now holds 3.
    t.Edit(0, I(50));
    EXPECT_EQ(t.GetRecordCount(), 2) << byHook;
    EXPECT_EQ(t.Walk(), Strs({"2", "3"})) << byHook;
    EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2})) << byHook;
    t.SetRecordNo(2);
    EXPECT_EQ(t.Text(0), "3") << byHook;
  }
}

TEST(Filter, AFilterSetBeforeOpenHidesTheFetchedRows) {
  MemTable t = MakeTable();
  t.SetFilterText("Qty > 0");
  t.Open();
  // Qty > 0 drops 0, -4 and the null, leaving 1, 5, 6 and 8, numbered 1 to 4 in table order.
  EXPECT_EQ(t.GetRecordCount(), 4);
  EXPECT_EQ(t.Walk(1), Strs({"1", "5", "6", "8"}));
  EXPECT_EQ(t.Numbers(), (std::vector<int32_t>{1, 2, 3, 4}));
  t.Close();
  t.Open();  // parsed again on every open
  EXPECT_EQ(t.GetRecordCount(), 4);
}

TEST(Filter, ChangingTheFilterRenumbers) {
  MemTable t = MakeTable();
  t.Open();
  EXPECT_EQ(t.GetRecordCount(), 7);
  t.SetFilterText("Qty > 0");
  EXPECT_EQ(t.GetRecordCount(), 4);
  t.SetRecordNo(2);
  // With Qty 0 hidden, record 2 is the row whose Qty is 5; clearing the filter brings back all 7.
  EXPECT_EQ(t.Text(1), "5");
  t.SetFilterText("");
  EXPECT_EQ(t.GetRecordCount(), 7);
}

}  // namespace
}  // namespace zbx::test
