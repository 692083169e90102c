/*
 * Checks the reading, normalizing and computing of xBase key expressions and FOR conditions. Each
 * text goes through TDBFExpression::Parse, then TDBFExpressionNormalizer::Normalize, then
 * optionally TDBFExpressionCalculator::Calculate, in that order. Tree shapes are checked by
 * rendering a normalized tree back to a compact text with Render. Failures are checked through the
 * message of the thrown exception. Field values reach the calculator through a callback built from
 * a Record of named Variants.
 */
#include "dbf/dbf_expression.h"

#include <cmath>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_expression_visitor.h"
#include "dbf/value_text.h"
#include "error_message.h"
#include "foundation/errors.h"
#include "foundation/lexem_codes.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// Operators in parentheses, groups in brackets, text literals quoted.
std::string Render(const TDBFExpression* n) {
  // A missing child renders as the word null, so a tree with a hole still compares as text instead
  // of crashing the renderer.
  if (!n) return "null";
  switch (n->Kind) {
    case ekField: return n->Text;
    // Only text literals get quotes, so a literal 'x' and a field x render differently; a
    // bracket-delimited text such as [x] also renders as 'x'.
    case ekLiteral: return VarIsText(n->Literal) ? "'" + n->Text + "'" : n->Text;
    // Binary operators render with no spaces, so word operators run into their operands, as in
    // (AANDB); unary minus shows as its normalized (-1*A).
    case ekOperator: return "(" + Render(n->Left.get()) + n->Text + Render(n->Right.get()) + ")";
    case ekFunction: {
      std::string out = n->Text + "(";
      // Arguments are comma-joined with no blanks, so SUBSTR(NAME+CITY,1,5) renders as
      // SUBSTR((NAME+CITY),1,5).
      for (size_t i = 0; i < n->Children.size(); ++i) out += (i ? "," : "") + Render(n->Children[i].get());
      return out + ")";
    }
    // Every other node kind renders its first child in brackets; in the cases below that is a
    // parenthesized group, so (A+B)*C renders as ([(A+B)]*C), and a childless node renders as [].
    default: return "[" + (n->Children.empty() ? std::string() : Render(n->Children[0].get())) + "]";
  }
}

// Default syntax, without word operators; the normalizer receives the parser's tree straight away
// and returns the tree that is checked.
std::unique_ptr<TDBFExpression> Normal(std::string_view text) {
  return TDBFExpressionNormalizer::Normalize(TDBFExpression::Parse(text));
}

// Every node's parent link points at the node that owns it.
void ExpectLinked(const TDBFExpression* n) {
  // The lambda captures n as the expected owner, so each child is checked against the node one
  // level up before the walk descends into it.
  auto check = [n](const TDBFExpression* child) {
    // Absent Left or Right children are skipped, so leaves and function nodes need no special
    // case.
    if (!child) return;
    EXPECT_EQ(child->Parent, n) << Render(child);
    ExpectLinked(child);
  };
  check(n->Left.get());
  check(n->Right.get());
  for (const auto& c : n->Children) check(c.get());
}

// Shows the rules the normalizer keeps: - and / chains group from the left, unary minus becomes
// -1*x and unary plus 0+x, function names are uppercased, a name without parentheses stays a field
// even when it matches a function such as YEAR, and comments are skipped.
TEST(DBFExpression, NormalForms) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"NAME", "NAME"},
      {"DTOS(BIRTH)+NAME", "(DTOS(BIRTH)+NAME)"},
      {"A*B+C*D", "((A*B)+(C*D))"},
      {"-A+B", "((-1*A)+B)"},
      {"A-B-C", "((A-B)-C)"},
      {"A/B/C", "((A/B)/C)"},
      {"A-B*C-D", "((A-(B*C))-D)"},
      {"A/-B*C", "((A/(-1*B))*C)"},
      {"A*+B+C", "((A*(0+B))+C)"},
      {"- -A", "(-1*(-1*A))"},
      {"(A+B)*C", "([(A+B)]*C)"},
      {"A*(B+C)", "(A*[(B+C)])"},
      {"A-(B-C)", "(A-[(B-C)])"},
      {"A+B=C", "((A+B)=C)"},
      {"C=A+B", "(C=(A+B))"},
      {"SUBSTR(NAME+CITY,1,5)", "SUBSTR((NAME+CITY),1,5)"},
      {"Str( QTY, 7 ) + SKU", "(STR(QTY,7)+SKU)"},
      {"YEAR", "YEAR"},
      {"year+1", "(YEAR+1)"},
      {"NOT(X)", "NOT(X)"},
      {".NOT.X", "NOT(X)"},
      {"RECNO()", "RECNO()"},
      {"ALIAS.NAME + 'x'", "(ALIAS.NAME+'x')"},
      {"1.5*2", "(1.5*2)"},
      {"A /* note */ + B", "(A+B)"},
  };
  for (const Case& c : cases) {
    auto root = Normal(c.text);
    EXPECT_EQ(Render(root.get()), c.normal) << c.text;
    // Only a non-null root is checked; a root must have no parent.
    if (root) {
      EXPECT_EQ(root->Parent, nullptr);
      ExpectLinked(root.get());
    }
  }
  // Empty text, or text that is only a comment, reads as no tree rather than as an error.
  EXPECT_EQ(TDBFExpression::Parse(""), nullptr);
  EXPECT_EQ(TDBFExpression::Parse(" /* nothing */ "), nullptr);
}

// Expressions as the FoxPro programs write them: AND, OR and NOT as words too.
std::unique_ptr<TDBFExpression> Condition(std::string_view text) {
  // WordOperators lets AND, OR and NOT be read as bare words, not only in their dotted forms.
  TDBFExpressionSyntax syntax;
  syntax.WordOperators = true;
  return TDBFExpressionNormalizer::Normalize(TDBFExpression::Parse(text, syntax));
}

// Precedence from the cases: AND binds tighter than OR, both chain from the left, and NOT sits
// below the comparisons, so !ID = 3 negates the whole comparison.
TEST(DBFExpression, LogicalAndComparisonOperators) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"!L", "NOT(L)"},
      {"NOT L", "NOT(L)"},
      {".not.l", "NOT(l)"},
      {"!DELETED()", "NOT(DELETED())"},
      {"! (ID=3)", "NOT([(ID=3)])"},
      {"ID<>3", "(ID<>3)"},
      {"ID # 3", "(ID#3)"},
      {"ID != 3", "(ID!=3)"},
      {"A <= 1 .and. B >= 2", "((A<=1)AND(B>=2))"},
      {"A .OR. B .AND. C", "(AOR(BANDC))"},
      {"A and B or C and D", "((AANDB)OR(CANDD))"},
      {"A OR B OR C", "((AORB)ORC)"},
      // NOT binds below the comparisons and above AND.
      {"!ID = 3 .AND. L", "(NOT((ID=3))ANDL)"},
      {"NOT A OR NOT B", "(NOT(A)ORNOT(B))"},
      {"L = .T.", "(L=.T.)"},
      {".f. .OR. .Y.", "(.F.OR.Y.)"},
      {"NAME == 'ab'", "(NAME=='ab')"},
      {"'b' $ NAME + [x]", "('b'$(NAME+'x'))"},
      {"ID>5.AND.L", "((ID>5)ANDL)"},
      {"A.B > .5", "(A.B>.5)"},
      {"-A * 2 < B + 1 .AND. !EMPTY(C)", "((((-1*A)*2)<(B+1))ANDNOT(EMPTY(C)))"},
  };
  // Every case goes through the word-operator syntax, so the dotted and the bare forms are both
  // read by the same reader.
  for (const Case& c : cases) {
    auto root = Condition(c.text);
    EXPECT_EQ(Render(root.get()), c.normal) << c.text;
    if (root) ExpectLinked(root.get());
  }
  // Where the dialect has no word operators, NOT before a parenthesis is the function and AND a
  // name, as the dBase programs read them.
  EXPECT_EQ(Render(Normal("NOT(X) .AND. .NOT.Y").get()), "(NOT(X)ANDNOT(Y))");
  // A bare AND in the default syntax is taken as a name following a field, which is refused.
  EXPECT_EQ(MessageOf([] { Normal("L AND M"); }), "Invalid expression: \"AND\" is not understood here");
  // FieldNames lists the fields in the order they first appear, keeps their written case (Name),
  // and leaves out functions.
  EXPECT_EQ(Normal("A .AND. B")->FieldNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Condition("!EMPTY(Name) .OR. ID # 3 .AND. L")->FieldNames, (std::vector<std::string>{"Name", "ID", "L"}));
}

// Key expressions and FOR conditions alike: a text is read whole or refused, never read as
// something else.
TEST(DBFExpression, ReadingRefusesWhatItDoesNotKnow) {
  // Each text pairs with the exact message its refusal must carry; an exponent beyond the double
  // range, as 1e400, gets the bare message.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"ID % 2 = 0", "Invalid expression: the operator % is not evaluated in index expressions"},
      {"STR(QTY ^ 2, 10)", "Invalid expression: the operator ^ is not evaluated in index expressions"},
      {"ID ** 2", "Invalid expression: the operator ** is not evaluated in index expressions"},
      {"ADDED > {^2020-01-01}", "Invalid expression: \"{\" is not understood here"},
      {"ID > 2 AND", "Invalid expression: it ends too early"},
      {"(ID > 2", "Invalid expression: it ends too early"},
      {"ID > 2)", "Invalid expression: \")\" is not understood here"},
      {"ID > 2 L", "Invalid expression: \"L\" is not understood here"},
      {"A B", "Invalid expression: \"B\" is not understood here"},
      {"NAME = 'AB", "Invalid expression: a string has no closing '"},
      {"LEFT(NAME, 2", "Invalid expression: it ends too early"},
      {"LEFT(NAME,, 2)", "Invalid expression: \",\" is not understood here"},
      {"()", "Invalid expression: \")\" is not understood here"},
      {"!", "Invalid expression: it ends too early"},
      {"ID = = 3", "Invalid expression: \"=\" is not understood here"},
      {"MYFUNC(ID)", "Unknown function MYFUNC"},
      {"ID;", "Invalid expression: \";\" is not understood here"},
      {"ID > 1e400", "Invalid expression"},
      {"ID > 1E", "Invalid expression: \"E\" is not understood here"},
  };
  // Every text goes through Condition, the word-operator syntax.
  for (const Case& c : cases) EXPECT_EQ(MessageOf([&] { Condition(c.text); }), c.message) << c.text;
  // Key texts another program would not have written, each refused in either syntax.
  const Case keys[] = {
      {"UPPER(SKU", "Invalid expression: it ends too early"},
      {"SKU,QTY", "Invalid expression: \",\" is not understood here"},
      {"STR(QTY,7) SKU", "Invalid expression: \"SKU\" is not understood here"},
      {"\\SKU", "Invalid expression: \"\\\" is not understood here"},
      {"&SKU", "Invalid expression: \"&\" is not understood here"},
      {"SKU && note", "Invalid expression: \"&\" is not understood here"},
      {"\"abc", "Invalid expression: a string has no closing \""},
      {"[abc", "Invalid expression: a string has no closing ]"},
      {"SKU+", "Invalid expression: it ends too early"},
      {"+", "Invalid expression: it ends too early"},
      {"(", "Invalid expression: it ends too early"},
      {".NULL.", "Invalid expression: \".\" is not understood here"},
      {"?", "Invalid expression: \"?\" is not understood here"},
      {"{", "Invalid expression: \"{\" is not understood here"},
      {":", "Invalid expression: \":\" is not understood here"},
      {"A.", "Invalid expression: it ends too early"},
      {"*A", "Invalid expression: \"*\" is not understood here"},
      {"A + =B", "Invalid expression: \"=\" is not understood here"},
  };
  // These key texts are refused with the same message whether word operators are on or off.
  for (const Case& c : keys) {
    EXPECT_EQ(MessageOf([&] { Condition(c.text); }), c.message) << c.text;
    EXPECT_EQ(MessageOf([&] { Normal(c.text); }), c.message) << c.text;
  }
}

// Checks the node fields the normalizer sets: kind, operator and function codes, children and each
// node's field list.
TEST(DBFExpression, NodesAndFieldLists) {
  auto name = Normal("NAME");
  EXPECT_EQ(name->Kind, ekField);
  // With no table the field is not bound to a column, so FieldNo stays -1.
  EXPECT_EQ(name->FieldNo, -1);

  auto key = Normal("DTOS(BIRTH)+NAME");
  EXPECT_EQ(key->Kind, ekOperator);
  EXPECT_EQ(key->Code, lxPlus);
  EXPECT_EQ(key->Left->Kind, ekFunction);
  EXPECT_EQ(key->Left->Code, fnDTOS);
  EXPECT_EQ(key->Right->Kind, ekField);
  EXPECT_EQ(key->FieldNames, (std::vector<std::string>{"BIRTH", "NAME"}));

  // Rotations keep every field list right.
  auto rotated = Normal("A*B+C*D-A");
  EXPECT_EQ(rotated->FieldNames, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(rotated->Left->FieldNames, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(rotated->Left->Left->FieldNames, (std::vector<std::string>{"A", "B"}));

  auto substr = Normal("SUBSTR(NAME+CITY,1,5)");
  // Function arguments live in Children, not in Left and Right, and the first argument keeps its
  // operator node.
  ASSERT_EQ(substr->Children.size(), 3u);
  EXPECT_EQ(substr->Children[0]->Kind, ekOperator);
  EXPECT_EQ(substr->FieldNames, (std::vector<std::string>{"NAME", "CITY"}));

  auto literal = Normal("'abc'");
  EXPECT_EQ(Show(literal->Literal), "text:'abc'");
  EXPECT_EQ(Show(Normal("12")->Literal), "int:12");
  // Whole numbers become int; 3000000000 exceeds the 32-bit range and so becomes float, as does
  // any text with an exponent.
  EXPECT_EQ(Show(Normal("3000000000")->Literal), "float:3000000000");
  EXPECT_EQ(Show(Normal("1e300")->Literal), "float:1E300");
  EXPECT_EQ(Show(Normal("2.5E-3")->Literal), "float:0.0025");
  EXPECT_EQ(Show(Normal(".5e+1")->Literal), "float:5");
}

TEST(DBFExpression, ParseErrors) {
  // Parse alone, without normalizing, already refuses unknown functions; a dotted name before a
  // parenthesis is kept whole as the function name, as in B.C.
  EXPECT_EQ(MessageOf([] { TDBFExpression::Parse("X(1)"); }), "Unknown function X");
  EXPECT_EQ(MessageOf([] { TDBFExpression::Parse("A + B.C(1)"); }), "Unknown function B.C");
}

TEST(DBFExpression, NestingIsBounded) {
  // Deep parentheses, a long run of unary minus signs and a balanced run of 5000 pairs are all
  // refused with the bare message.
  EXPECT_EQ(MessageOf([] { TDBFExpression::Parse(std::string(10000, '(') + "A"); }), "Invalid expression");
  EXPECT_EQ(MessageOf([] { TDBFExpression::Parse(std::string(10000, '-') + "A"); }), "Invalid expression");
  EXPECT_EQ(MessageOf([] { TDBFExpression::Parse(std::string(5000, '(') + std::string(5000, ')')); }),
            "Invalid expression");
  std::string chain = "1";
  // A chain of 301 terms is refused, while the 151-term chain below is accepted, so the bound lies
  // between them.
  for (int i = 0; i < 300; ++i) chain += "+1";
  EXPECT_EQ(MessageOf([&] { TDBFExpression::Parse(chain); }), "Invalid expression");
  // Within the bound, a long chain still evaluates from the left.
  std::string terms = "100";
  for (int i = 0; i < 150; ++i) terms += "-1";
  auto root = Normal(terms);
  TDBFExpressionCalculator calculator;
  // 100 minus 150 ones gives -50 as int64, which only comes out if the chain is taken from the
  // left: 100-1-1-...; no table, record or callback is passed, and position -1 goes with the
  // absent record.
  EXPECT_EQ(Show(calculator.Calculate(nullptr, root.get(), nullptr, -1, {})->Value), "int64:-50");
  // 150 nested pairs stay within the bound and parse.
  EXPECT_NE(Normal(std::string(150, '(') + "A" + std::string(150, ')')), nullptr);
}

// A record of named values; unknown names are Null. The fields named in `dateTimes` are date-time
// fields ('T').
struct Record {
  // Field name to value; names are matched exactly, case included.
  std::map<std::string, Variant> values;
  // Names listed here are reported to the calculator as 'T' fields; every other name reports kind
  // 0.
  std::set<std::string> dateTimes = {};
  TDBFFieldValueCallback Callback() const {
    // The lambda captures this, so the Record must outlive every Calculate call that uses the
    // callback.
    return [this](Variant& value, const TVirtualValue*, int32_t, std::string_view name) -> char {
      auto it = values.find(std::string(name));
      // A name not in the map yields Null rather than an error, which the MISSING case relies on.
      value = it == values.end() ? Variant::Null() : it->second;
      return dateTimes.count(std::string(name)) ? 'T' : 0;
    };
  }
};

// Evaluates with the default syntax. Only calculation errors become error: text; a parse or
// normalize failure happens before the try and still throws.
std::string Evaluate(std::string_view text, const Record& record) {
  auto root = Normal(text);
  TDBFExpressionCalculator calculator;
  try {
    // The calculator result's Value is turned into kind:value text by Show, so each case compares
    // as one string.
    return Show(calculator.Calculate(nullptr, root.get(), nullptr, -1, record.Callback())->Value);
  } catch (const Exception& e) {
    return "error:" + e.Message();
  }
}

// Key expressions compute as FOR conditions do (Conditions below): operands of kinds the xBase
// programs refuse together are refused, never converted to a common kind.
TEST(DBFExpressionCalculator, Operators) {
  // N holds Null so the cases can check that Null passes through arithmetic and functions.
  Record record{{{"NAME", S("Smith")}, {"N", Nul()}, {"I", I(1)}, {"F", F(2.5)},
                 {"D", D(2024, 1, 31)}, {"B", B(true)}}};
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"1 + 2.5", "float:3.5"},
      {"I + F", "float:3.5"},
      {"'A' + 1", "error:Invalid arguments for addition"},
      {"D + 'x'", "error:Invalid arguments for addition"},
      {"D + I", "date:20240201"},
      {"I + D", "date:20240201"},
      {"D - 30", "date:20240101"},
      {"D - D", "float:0"},
      {"B + B", "error:Invalid arguments for addition"},
      {"7 - 2 - 1", "int64:4"},
      {"8 / 4 / 2", "float:1"},
      {"2 * 3 + 4 * 5", "int64:26"},
      {"N + 1", "null"},
      {"N * 'x'", "null"},
      {"'x' + N", "null"},
      {"UPPER(NAME)+DTOS(D)", "text:'SMITH20240131'"},
      {"STR(I, 3) + NAME", "text:'  1Smith'"},
      {"UPPER(N)", "null"},
      {"1 + 2 = 3", "bool:true"},
      {"'abc' < 'abd'", "bool:true"},
      {"2 > 10", "bool:false"},
      {"'2' > '10'", "bool:true"},
      {"F > I", "bool:true"},
      {"D * 2.5", "error:Invalid arguments for multiplication"},
      {"D / 2.5", "error:Invalid arguments for division"},
      {"D = 2.5", "error:Invalid arguments for comparison"},
      {"'a' - 'b'", "error:Invalid arguments for substraction"},
      {"MISSING", "null"},
      {"(NAME)", "text:'Smith'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(c.text, record), c.expected) << c.text;
  // LEFT with one argument reads and normalizes, but calculating it fails with the bare message.
  auto unfit = Normal("LEFT(NAME)");
  TDBFExpressionCalculator calculator;
  EXPECT_EQ(MessageOf([&] { calculator.Calculate(nullptr, unfit.get(), nullptr, -1, {}); }), "Invalid expression");
}

// As Evaluate, but with word operators on, so FOR conditions can be written with AND, OR and NOT.
std::string EvaluateCondition(std::string_view text, const Record& record) {
  auto root = Condition(text);
  TDBFExpressionCalculator calculator;
  try {
    return Show(calculator.Calculate(nullptr, root.get(), nullptr, -1, record.Callback())->Value);
  } catch (const Exception& e) {
    return "error:" + e.Message();
  }
}

// Conditions over records as FoxPro evaluates them: NULL in three-valued logic, texts compared
// with SET EXACT OFF, EMPTY() of blanks true.
TEST(DBFExpressionCalculator, Conditions) {
  // r1 and r5 are chosen so most conditions flip between them: ID 1 or 5, L true or false, NAME AB
  // padded or all blanks.
  const Record r1{{{"ID", I(1)}, {"L", B(true)}, {"NAME", S("AB    ")}, {"N", Nul()}, {"D", D(2024, 1, 31)}}};
  const Record r5{{{"ID", I(5)}, {"L", B(false)}, {"NAME", S("      ")}, {"N", Nul()}, {"D", D(1999, 1, 4)}}};
  struct Case {
    const char* text;
    // Expected results for r1 and r5, in that order.
    std::string one, five;  // for r1 and r5
  } cases[] = {
      {"!L", "bool:false", "bool:true"},
      {"NOT L .AND. ID > 2", "bool:false", "bool:true"},
      {"ID > 2 .OR. L", "bool:true", "bool:true"},
      {"ID <> 1", "bool:false", "bool:true"},
      {"ID >= 5 .AND. ID <= 5", "bool:false", "bool:true"},
      {"!EMPTY(NAME)", "bool:true", "bool:false"},
      {"NAME = 'AB'", "bool:true", "bool:false"},
      {"NAME = 'A'", "bool:true", "bool:false"},
      {"NAME = ''", "bool:true", "bool:true"},
      {"'AB' = NAME", "bool:false", "bool:false"},
      {"NAME == 'AB'", "bool:false", "bool:false"},
      {"NAME == 'AB    '", "bool:true", "bool:false"},
      {"NAME > 'A'", "bool:false", "bool:false"},
      {"NAME >= 'AB'", "bool:true", "bool:false"},
      {"NAME # 'AB'", "bool:false", "bool:true"},
      {"'B ' $ NAME", "bool:true", "bool:false"},
      {"'' $ NAME", "bool:false", "bool:false"},
      // NULL: .F. AND NULL is .F., .T. OR NULL .T., otherwise NULL (no entry).
      {"N > 1", "null", "null"},
      {"N > 1 .AND. L", "null", "bool:false"},
      {"N > 1 .OR. L", "bool:true", "null"},
      {"!(N > 1)", "null", "null"},
      {"ID + .5 > 1.75", "bool:false", "bool:true"},
      // Operands of kinds the xBase programs refuse together are refused, not converted.
      {"ID + 'x' = '1x'", "error:Invalid arguments for addition", "error:Invalid arguments for addition"},
      {"L = 1", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"ID = .T.", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"NAME = 1", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"NAME > ID", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"D = '2024-01-31'", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"D > 1", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"L + 1 > 0", "error:Invalid arguments for addition", "error:Invalid arguments for addition"},
      {"NAME - 'x' = 'y'", "error:Invalid arguments for substraction", "error:Invalid arguments for substraction"},
      // Days added to or taken from a date give a date, a date taken from a date the days between.
      {"D + 1 > D", "bool:true", "bool:true"},
      {"5 + D > CTOD('01/01/2000')", "bool:true", "bool:false"},
      {"D - 1 < D", "bool:true", "bool:true"},
      {"D - CTOD('01/01/2024') = 30", "bool:true", "bool:false"},
      {"D - CTOD('01/01/2024') = 'x'", "error:Invalid arguments for comparison", "error:Invalid arguments for comparison"},
      {"1 - D > 0", "error:Invalid arguments for substraction", "error:Invalid arguments for substraction"},
      {"D * 2 > D", "error:Invalid arguments for multiplication", "error:Invalid arguments for multiplication"},
      {"D + D > D", "error:Invalid arguments for addition", "error:Invalid arguments for addition"},
      {"L = .T.", "bool:true", "bool:false"},
      {"L > .F.", "bool:true", "bool:false"},
      {".F. < L", "bool:true", "bool:false"},
      {"NAME + 'x' = 'AB'", "bool:true", "bool:false"},
      // CTOD reads month/day/year, as the xBase programs' default date order has it.
      {"D = CTOD('01/31/2024')", "bool:true", "bool:false"},
      {"D > CTOD('1-5-99')", "bool:true", "bool:false"},
      // A text that writes no such date gives the empty date (a tag refuses such a literal when it
      // reads its expression).
      {"D = CTOD('31/01/2024')", "bool:false", "bool:false"},
      {"EMPTY(CTOD('20240131')) .AND. CTOD('x') < D", "bool:true", "bool:true"},
      {"RECNO() > 0", "null", "null"},  // no table
      {"ID .AND. L", "error:Invalid arguments for AND", "error:Invalid arguments for AND"},
      {"NAME .OR. .F.", "error:Invalid arguments for OR", "error:Invalid arguments for OR"},
      {"1 $ 12", "error:Invalid arguments for $", "error:Invalid arguments for $"},
      {"DELETED()", "bool:false", "bool:false"},  // no record being keyed
  };
  // Each condition runs against both records with a fresh calculator each time.
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateCondition(c.text, r1), c.one) << c.text;
    EXPECT_EQ(EvaluateCondition(c.text, r5), c.five) << c.text;
  }
}

// The functions whose SQL form computes otherwise are computed in key expressions and FOR conditions as
// the xBase programs compute them: STR and ROUND half away from zero on the decimal digits, MOD with
// the divisor's sign, DTOC in the default MM/DD/YY, IIF over a logical value only, its other branch
// not failing on its values.
TEST(DBFExpressionCalculator, FunctionsAsTheXBaseProgramsComputeThem) {
  // NOON is listed as a date-time, so it counts seconds; NAN holds a not-a-number double to test
  // argument checks; BLANK holds the empty date.
  const Record r{{{"QTY", I(-409)}, {"ZERO", I(0)}, {"PRICE", F(79.19)}, {"HALF", F(878.5)}, {"CENTS", F(2.675)},
                  {"ADDED", D(1999, 1, 12)}, {"LATER", D(2008, 1, 14)}, {"BLANK", Variant::FromDate(kEmptyDateDay)},
                  {"ACTIVE", B(true)}, {"NAME", S("ab")}, {"NUL", Nul()}, {"NAN", F(std::nan(""))},
                  {"PADDED", S("  a b\t  ")}, {"FIRST", D(1, 1, 1)}, {"LAST", D(9999, 12, 31)},
                  {"NOON", D(1, 1, 2, 12)}},
                 {"NOON"}};
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"STR(QTY, 9, 2)", "text:'  -409.00'"},
      {"STR(NAN)", "error:Invalid number for function STR"},
      {"STR(QTY, NAN)", "error:Invalid number for function STR"},
      {"STR(QTY, 9, NAN)", "error:Invalid number for function STR"},
      {"ROUND(PRICE, NAN)", "error:Invalid number for function ROUND"},
      {"DTOC(ADDED, NAN)", "error:Invalid number for function DTOC"},
      {"STR(PRICE, 6, 1)", "text:'  79.2'"},
      {"STR(QTY)", "text:'      -409'"},
      {"STR(PRICE)", "text:'        79'"},
      {"STR(HALF, 7)", "text:'    879'"},
      {"STR(-HALF, 7)", "text:'   -879'"},
      {"STR(ROUND(HALF, 0), 7)", "text:'    879'"},
      {"STR(CENTS, 4, 2)", "text:'2.68'"},
      {"STR(1234.5678, 6, 2)", "text:'1234.6'"},  // fewer decimals where the width is short
      {"STR(12345.678, 6, 2)", "text:' 12346'"},
      {"STR(1234567, 5)", "text:'*****'"},
      {"STR(-0.004, 5, 2)", "text:' 0.00'"},
      {"STR(NUL, 3)", "null"},
      {"STR(NAME)", "error:Invalid arguments for function STR"},
      {"ROUND(CENTS, 2)", "float:2.68"},
      {"ROUND(-CENTS, 2)", "float:-2.68"},
      {"ROUND(HALF, 0)", "float:879"},
      {"ROUND(1234.5, -2)", "float:1200"},
      {"ROUND(1250, -2)", "float:1300"},
      {"ROUND(QTY, 0)", "int64:-409"},
      {"MOD(QTY, 7)", "int64:4"},
      {"MOD(409, -7)", "int64:-4"},
      {"MOD(QTY, -7)", "int64:-3"},
      {"MOD(7.5, 2)", "float:1.5"},
      {"MOD(-7.5, 2)", "float:0.5"},
      {"MOD(QTY, ZERO)", "error:Division by zero"},
      {"MOD(NUL, 7)", "null"},
      {"DTOC(ADDED)", "text:'01/12/99'"},
      {"DTOC(ADDED, 1)", "text:'19990112'"},
      {"DTOC(BLANK)", "text:'  /  /  '"},
      {"DTOC(BLANK, 1)", "text:'        '"},
      {"DTOC(QTY)", "error:Invalid arguments for function DTOC"},
      {"CTOD(DTOC(ADDED))", "date:19990112"},
      {"CTOD(DTOC(LATER))", "date:19080114"},  // a two-digit year is of the 1900s
      {"EMPTY(CTOD(DTOC(BLANK)))", "bool:true"},
      {"CTOD('  /  /  ') < ADDED", "bool:true"},
      {"IIF(ACTIVE, 'Y', 'N')", "text:'Y'"},
      {"IIF(NUL > 1, 'Y', 'N')", "text:'N'"},
      {"IIF(ADDED < BLANK, 'Y', 'N')", "text:'N'"},
      {"IIF(ACTIVE, LATER, LATER + 1)", "date:20080114"},
      {"IIF(QTY, 'Y', 'N')", "error:Invalid arguments for function IIF"},
      {"IIF(ZERO = 0, 0, MOD(1, ZERO))", "int:0"},
      {"IIF(ZERO = 0, 'x', 1 + 'a')", "error:Invalid arguments for addition"},
      // NOT of a logical value only.
      {"!ACTIVE", "bool:false"},
      {"!NUL", "null"},
      {"!QTY", "error:Invalid arguments for function NOT"},
      {"NOT(NAME)", "error:Invalid arguments for function NOT"},
      // STR takes a width of 1 to 255.
      {"STR(QTY, 255)", "text:'" + std::string(251, ' ') + "-409'"},
      {"STR(QTY, 2000000000)", "error:Invalid number for function STR: a width outside 1 to 255"},
      {"STR(QTY, 0)", "error:Invalid number for function STR: a width outside 1 to 255"},
      {"STR(QTY, -3)", "error:Invalid number for function STR: a width outside 1 to 255"},
      // AT(needle, text [, occurrence]) in characters; TTOD the date of a date-time.
      {"AT('b', NAME)", "int64:2"},
      {"STR(AT('b', NAME), 2)", "text:' 2'"},
      {"AT('x', NAME)", "int64:0"},
      {"AT('', NAME)", "int64:0"},
      {"AT('a', 'banana', 3)", "int64:6"},
      {"AT('aa', 'aaaa', 2)", "int64:2"},
      {"AT('a', 'banana', 4)", "int64:0"},
      {"AT('é', 'aéé', 2)", "int64:3"},
      {"AT('a', NAME, 0)", "error:Invalid number for function AT: the occurrence 0, where the first is 1"},
      {"AT(1, NAME)", "error:Invalid arguments for function AT"},
      {"AT('b', NUL)", "null"},
      {"TTOD(ADDED)", "date:19990112"},
      {"TTOD(QTY)", "error:Invalid arguments for function TTOD"},
      {"TTOD(NUL)", "null"},
      // The trims remove blanks only: TRIM and RTRIM the trailing ones, LTRIM the leading, ALLTRIM both.
      {"TRIM(PADDED) + '|'", "text:'  a b\t|'"},
      {"RTRIM(PADDED) + '|'", "text:'  a b\t|'"},
      {"LTRIM(PADDED) + '|'", "text:'a b\t  |'"},
      {"ALLTRIM(PADDED) + '|'", "text:'a b\t|'"},
      {"LEN(TRIM('   ')) + LEN(ALLTRIM('   ')) + LEN(LTRIM(''))", "int64:0"},
      {"TRIM(NUL)", "null"},
      {"TRIM(QTY)", "error:Invalid expression"},
      // Date arithmetic stays within 0001-01-01 to 9999-12-31.
      {"DTOS(FIRST + 1)", "text:'00010102'"},
      {"DTOS(FIRST - 1)", "error:A date minus a number falls outside 0001-01-01 to 9999-12-31"},
      {"DTOS(LAST + 1)", "error:A date plus a number falls outside 0001-01-01 to 9999-12-31"},
      {"YEAR(1 + LAST)", "error:A date plus a number falls outside 0001-01-01 to 9999-12-31"},
      {"TTOD(NOON - 86400) = FIRST", "bool:true"},  // 0001-01-01 12:00
      {"NOON - 86400 * 2", "error:A date-time minus a number falls outside 0001-01-01 to 9999-12-31"},
  };
  // All cases use the word-operator syntax against the same record.
  for (const Case& c : cases) EXPECT_EQ(EvaluateCondition(c.text, r), c.expected) << c.text;
}

// Whole numbers compute in 64-bit integers where they fit, else in doubles, as the xBase programs
// compute them: never an overflow on a value a field holds.
TEST(DBFExpressionCalculator, WholeNumbersBeyond32Bits) {
  // BIG exceeds 32 bits, TOP is the 32-bit maximum and MOST the 64-bit maximum, so the cases cross
  // both limits.
  const Record r{{{"BIG", Variant::FromInt64(3000000000)}, {"QTY", I(5)}, {"TOP", I(2147483647)},
                  {"MOST", Variant::FromInt64(INT64_MAX)}, {"PRICE", F(3000000000.75)}, {"RATE", F(1e300)}}};
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"BIG > 0", "bool:true"},
      {"BIG > QTY", "bool:true"},
      {"QTY < BIG", "bool:true"},
      {"BIG = 3000000000", "bool:true"},
      {"BIG + 1", "int64:3000000001"},
      {"-BIG < 0", "bool:true"},
      {"TOP + 1", "int64:2147483648"},
      {"TOP + 1 > TOP", "bool:true"},
      {"BIG * BIG", "int64:9000000000000000000"},
      {"MOST + 1", "float:9.22337203685478E18"},
      {"MOST * 2 > MOST", "bool:true"},
      {"MOST - 1 < MOST", "bool:true"},
      {"INT(BIG / 2)", "int64:1500000000"},
      {"STR(INT(BIG / 2), 12)", "text:'  1500000000'"},
      {"STR(BIG + 1, 12)", "text:'  3000000001'"},
      {"INT(PRICE) > 1", "bool:true"},
      {"INT(PRICE)", "int64:3000000000"},
      {"INT(-2.5)", "int64:-2"},
      {"INT(RATE)", "float:1E300"},
      {"STR(INT(RATE), 20)", "text:'********************'"},
      {"MOD(BIG, 7)", "int64:" + std::to_string(3000000000 % 7)},
  };
  // All cases use the word-operator syntax against the same record.
  for (const Case& c : cases) EXPECT_EQ(EvaluateCondition(c.text, r), c.expected) << c.text;
}

// In a Visual FoxPro date-time (a 'T' field) a number counts seconds: added or taken, a date-time
// to the millisecond; between two date-times, the seconds. Dates keep days; a date and a date-time
// are not taken from one another, and compare as the moments they are.
TEST(DBFExpressionCalculator, DateTimeArithmeticInSeconds) {
  // T, U, OLD and NUL are date-time fields; D is a plain date, so the cases can set days against
  // seconds.
  const Record r{{{"T", D(2024, 1, 31, 23, 59, 59)}, {"U", D(2024, 2, 1)}, {"D", D(2024, 1, 31)},
                  {"OLD", D(1899, 12, 29, 6, 0, 0)}, {"NUL", Nul()}},
                 {"T", "U", "OLD", "NUL"}};
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"T + 1", "date:20240201"},
      {"1 + T", "date:20240201"},
      // The very day count a date-time field holding that moment reads as.
      {"T - 59", Show(D(2024, 1, 31, 23, 59, 0))},
      {"T + 0.25", Show(Variant::FromDate(EncodeDateTimeEx(2024, 1, 31, 23, 59, 59, 250)))},
      {"U - T", "float:1"},
      {"T - U", "float:-1"},
      {"U - T = 1", "bool:true"},
      {"DTOS(T + 1) = DTOS(T)", "bool:false"},
      {"DTOS(T + 1)", "text:'20240201'"},
      {"(T) + 1", "date:20240201"},
      {"IIF(.T., T, U) + 1", "date:20240201"},
      {"NUL + 1", "null"},
      // Before 1899-12-30 the seconds count on as after it.
      {"OLD + 1 > OLD", "bool:true"},
      {"(OLD + 1) - OLD", "float:1"},
      {"(OLD - 86400) - OLD", "float:-86400"},
      {"DTOS(OLD - 21600)", "text:'18991229'"},
      {"DTOS(OLD - 21601)", "text:'18991228'"},
      {"TTOD(OLD)", "date:18991229"},
      // Dates keep days.
      {"D + 1", "date:20240201"},
      {"TTOD(T) + 1", "date:20240201"},
      {"TTOD(T) = D", "bool:true"},
      {"T > D", "bool:true"},
      {"U > D + 1", "bool:false"},
      {"T - D", "error:Invalid arguments for substraction"},
      {"D - T", "error:Invalid arguments for substraction"},
  };
  // All cases use the word-operator syntax against the same record.
  for (const Case& c : cases) EXPECT_EQ(EvaluateCondition(c.text, r), c.expected) << c.text;
}

TEST(DBFExpressionCalculator, ResultTypesAndCallback) {
  // T is listed as a date-time, so T + 1 adds a second and keeps kind 'T'.
  Record record{{{"NAME", S("Smith")}, {"D", D(2024, 1, 31)}, {"T", D(2024, 1, 31, 12)}, {"N", I(1)}}, {"T"}};
  auto root = Normal("UPPER(NAME) + 'x'");
  TDBFExpressionCalculator calculator;
  EXPECT_EQ(calculator.Calculate(nullptr, root.get(), nullptr, -1, record.Callback())->ResultType, 'C');
  // Calculate sets ResultType on inner nodes too, not only on the node it returns.
  EXPECT_EQ(root->Left->ResultType, 'C');
  // The kind of each result: N numbers, D dates, T date-times, L logical values.
  const std::pair<const char*, char> kinds[] = {{"N * 2", 'N'},  {"D", 'D'},      {"D + 1", 'D'},    {"T", 'T'},
                                                {"T + 1", 'T'},  {"T - T", 'N'},  {"TTOD(T)", 'D'},  {"1 = 1", 'L'},
                                                {"!(N > 1)", 'L'}, {"IIF(N = 1, T, T)", 'T'}};
  for (const auto& [text, kind] : kinds) {
    auto tree = Normal(text);
    EXPECT_EQ(calculator.Calculate(nullptr, tree.get(), nullptr, -1, record.Callback())->ResultType, kind) << text;
  }
  // Without a callback fields are Null.
  auto name = Normal("NAME");
  // With an empty callback the field reads as Null, and its ResultType stays 0.
  EXPECT_EQ(Show(calculator.Calculate(nullptr, name.get(), nullptr, -1, {})->Value), "null");
  EXPECT_EQ(name->ResultType, 0);

  // The callback receives the record and the position it was given, and each field's name.
  int anchor = 0;
  // The address only serves as a recognizable pointer; the callback checks that the calculator
  // passes it through unchanged.
  auto* stored = reinterpret_cast<const TVirtualValue*>(&anchor);
  std::vector<std::string> seen;
  // Every field reads as the text v, so A + B gives vv, and seen records the order in which the
  // calculator asks for fields: A, then B.
  TDBFFieldValueCallback callback = [&](Variant& value, const TVirtualValue* rec, int32_t position,
                                        std::string_view field) {
    EXPECT_EQ(rec, stored);
    EXPECT_EQ(position, 3);
    seen.emplace_back(field);
    value = S("v");
    return 'C';
  };
  auto two = Normal("A + B");
  EXPECT_EQ(Show(calculator.Calculate(nullptr, two.get(), stored, 3, callback)->Value), "text:'vv'");
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
}

// The parsed operator is < in every case, but its Code is overwritten before calculating, so the
// result follows the code, not the text: 1 < 2 under opNotEqual is true, 2 < 2 under
// opGreaterOrEqual is true.
TEST(DBFExpressionCalculator, ComparisonCodes) {
  struct Case {
    const char* text;
    int32_t code;
    bool expected;
  } cases[] = {
      {"1 < 2", opNotEqual, true},   {"2 < 2", opNotEqual, false},     {"2 < 2", opGreaterOrEqual, true},
      {"1 < 2", opGreaterOrEqual, false}, {"3 < 2", opLessOrEqual, false}, {"'a' < 'a'", opLessOrEqual, true},
  };
  TDBFExpressionCalculator calculator;
  for (const Case& c : cases) {
    auto root = Normal(c.text);
    // Changing Code after normalizing is enough to change the comparison the calculator applies.
    root->Code = c.code;
    EXPECT_EQ(Show(calculator.Calculate(nullptr, root.get(), nullptr, -1, {})->Value),
              c.expected ? "bool:true" : "bool:false")
        << c.text << " " << c.code;
  }
}

}  // namespace
}  // namespace zbx
