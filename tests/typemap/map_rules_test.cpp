/*
 * Tests TCRMapRules, an ordered collection of rules that map a database type (with length and
 * scale ranges), or a field name, to a field type. AddRule checks the database type against the
 * global DBTypeInfos catalogue. It throws EInvalidDBTypeMapping, or returns nullptr when
 * IgnoreInvalidRules is set. FindFieldRule and FindTypeRule scan in order and return the first
 * match, so moving a rule with SetIndex changes the winner. When a date rule is added without a
 * format, AddRule asks GetConverterManager for a default; the base class throws there and a
 * subclass supplies a manager.
 */
#include "typemap/map_rules.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "typemap/converter_manager.h"
#include "typemap/db_type_info.h"

namespace zbx {
namespace {

// Database types of a test engine, registered in the global catalogue.
constexpr uint16_t kChar = 8501;     // length allowed
constexpr uint16_t kMemo = 8502;     // neither length nor scale
constexpr uint16_t kNumeric = 8503;  // length and scale

// The types are registered once per suite. The first flag allows a length and the second allows a
// scale: Memo rejects both, and Char rejects only a scale.
class MapRulesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    DBTypeInfos().Add(kChar, "Char", true, false);
    DBTypeInfos().Add(kMemo, "Memo", false, false);
    DBTypeInfos().Add(kNumeric, "Numeric", true, true);
  }

  // Adds a pure type rule: no field name, field length and scale -1, errors not ignored, no
  // format.
  TCRMapRule* AddType(TCRMapRules& rules, uint16_t dbType, int32_t lenMin, int32_t lenMax, int32_t scaleMin,
                      int32_t scaleMax, DataType fieldType) {
    return rules.AddRule("", dbType, lenMin, lenMax, scaleMin, scaleMax, fieldType, -1, -1, false, "");
  }
};

// Returns the message of a rejected rule, or "" when AddRule accepted it. Exceptions of other
// types propagate to the test.
std::string AddError(TCRMapRules& rules, std::string_view name, uint16_t dbType, int32_t lenMin, int32_t lenMax,
                     int32_t scaleMin, int32_t scaleMax) {
  try {
    rules.AddRule(name, dbType, lenMin, lenMax, scaleMin, scaleMax, dtString, -1, -1, false, "");
  } catch (const EInvalidDBTypeMapping& e) {
    return e.Message();
  }
  return "";
}

TEST_F(MapRulesTest, ValidationMessages) {
  TCRMapRules rules;
  // Type 0 is rejected only without a field name; with a name (below) it is a valid field rule.
  EXPECT_EQ(AddError(rules, "", 0, -1, -1, -1, -1), "Database type is not defined");
  EXPECT_EQ(AddError(rules, "", 9999, -1, -1, -1, -1), "Unsupported database type: 9999");
  EXPECT_EQ(AddError(rules, "", kMemo, 1, -1, -1, -1), "Length can't be specified for the \"Memo\" database type");
  EXPECT_EQ(AddError(rules, "", kMemo, -1, 10, -1, -1), "Length can't be specified for the \"Memo\" database type");
  EXPECT_EQ(AddError(rules, "", kChar, 1, 10, 0, -1), "Scale can't be specified for the \"Char\" database type");
  // Length is checked before scale.
  EXPECT_EQ(AddError(rules, "", kMemo, 1, -1, 0, -1), "Length can't be specified for the \"Memo\" database type");
  // A rejected rule adds nothing to the collection.
  EXPECT_EQ(rules.Count(), 0);
  // A field rule without a database type is valid.
  EXPECT_EQ(AddError(rules, "NAME", 0, -1, -1, -1, -1), "");
  EXPECT_EQ(AddError(rules, "", kNumeric, 1, 10, 0, 2), "");
  EXPECT_EQ(rules.Count(), 2);
}

TEST_F(MapRulesTest, IgnoreInvalidRulesDropsSilently) {
  TCRMapRules rules;
  // With this flag set, invalid rules come back as nullptr instead of throwing.
  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddRule("", 9999, -1, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.AddRule("", kMemo, 5, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.Count(), 0);
  EXPECT_NE(AddType(rules, kChar, -1, -1, -1, -1, dtWideString), nullptr);
  EXPECT_EQ(rules.Count(), 1);
}

TEST_F(MapRulesTest, AddRuleCopiesArguments) {
  TCRMapRules rules;
  // Every argument is expected back unchanged in the public fields. AssignTo copies them into a
  // detached rule, or into the base TMapRule.
  TCRMapRule* r = rules.AddRule("Col", kNumeric, 1, 2, 3, 4, dtFmtBCD, 20, 5, true, "fmt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Collection(), &rules);
  EXPECT_EQ(r->FieldName, "Col");
  EXPECT_EQ(r->DBType, kNumeric);
  EXPECT_EQ(r->DBLengthMin, 1);
  EXPECT_EQ(r->DBLengthMax, 2);
  EXPECT_EQ(r->DBScaleMin, 3);
  EXPECT_EQ(r->DBScaleMax, 4);
  EXPECT_EQ(r->FieldType, dtFmtBCD);
  EXPECT_EQ(r->FieldLength, 20);
  EXPECT_EQ(r->FieldScale, 5);
  EXPECT_TRUE(r->IgnoreErrors);
  EXPECT_EQ(r->Format, "fmt");
  // A rule made with a null collection, used only as an AssignTo target.
  TCRMapRule copy(nullptr);
  r->AssignTo(copy);
  EXPECT_EQ(copy.FieldName, "Col");
  EXPECT_EQ(copy.FieldType, dtFmtBCD);
  EXPECT_EQ(copy.DBScaleMax, 4);
  EXPECT_EQ(copy.Format, "fmt");
  TMapRule plain(nullptr);
  r->AssignTo(plain);
  EXPECT_EQ(plain.FieldLength, 20);
}

TEST_F(MapRulesTest, BaseClassMustBeOverriddenForDateDefaults) {
  TCRMapRules rules;
  try {
    // dtDate with an empty format makes AddRule ask the converter manager for a default, which the
    // base collection refuses.
    rules.AddRule("", kChar, -1, -1, -1, -1, dtDate, -1, -1, false, "");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The TCRMapRules.GetConverterManager function must be overriden");
  }
  // The failed add leaves no rule behind.
  EXPECT_EQ(rules.Count(), 0);
  // With a format, or for a type without a default format, the registry is not asked.
  EXPECT_NE(rules.AddRule("", kChar, -1, -1, -1, -1, dtDateTime, -1, -1, false, "yyyy"), nullptr);
  EXPECT_NE(AddType(rules, kChar, -1, -1, -1, -1, dtInt32), nullptr);
}

// Supplies a default time format and a provider number.
class EngineManager : public TConverterManager {
public:
  std::string GetDefaultTimeFormat() const override { return "hh:nn"; }
  uint16_t GetDBProvider() const override { return 2500; }
};

class EngineMapRules : public TCRMapRules {
public:
  // A function-local static, so every EngineMapRules instance returns the same manager.
  TConverterManager& GetConverterManager() const override {
    static EngineManager manager;
    return manager;
  }
};

TEST_F(MapRulesTest, EngineRulesTakeDefaultFormatsFromTheirRegistry) {
  EngineMapRules rules;
  EXPECT_EQ(rules.GetConverterManager().GetDBProvider(), 2500);
  TCRMapRule* time = rules.AddRule("", kChar, -1, -1, -1, -1, dtTime, -1, -1, false, "");
  TCRMapRule* date = rules.AddRule("", kChar, -1, -1, -1, -1, dtSQLTimeStamp, -1, -1, false, "");
  ASSERT_NE(time, nullptr);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(time->Format, "hh:nn");
  // Only the time format is overridden here, and the timestamp rule is expected to get an empty
  // format.
  EXPECT_EQ(date->Format, "");
}

TEST_F(MapRulesTest, FieldRulesMatchNamesIgnoringCase) {
  TCRMapRules rules;
  rules.AddRule("name", 0, -1, -1, -1, -1, dtWideString, -1, -1, false, "");
  TCRMapRule* typed = rules.AddRule("Price", kNumeric, 5, 10, -1, -1, dtFloat, -1, -1, false, "");
  // "name" matches "NAME" regardless of case, but "Näme" does not. The name rule has type 0, so it
  // matches any database type.
  EXPECT_EQ(rules.FindFieldRule("NAME", kChar, 10, -1), rules.Items(0));
  EXPECT_EQ(rules.FindFieldRule("Näme", kChar, 10, -1), nullptr);
  // The Price rule's scale range is -1, -1, so any scale matches; its length range 5..10 excludes
  // 11.
  EXPECT_EQ(rules.FindFieldRule("PRICE", kNumeric, 7, 2), typed);
  EXPECT_EQ(rules.FindFieldRule("PRICE", kNumeric, 11, 2), nullptr);
  EXPECT_EQ(rules.FindFieldRule("PRICE", kChar, 7, -1), nullptr);
  // A field rule with a database type is also a type rule for that type.
  EXPECT_EQ(rules.FindTypeRule(kNumeric, 7, -1), typed);
  // Type rules do not match by name, nor do field rules of type 0.
  EXPECT_EQ(rules.FindTypeRule(kChar, 10, -1), nullptr);
  // An empty field name matches no field rule.
  EXPECT_EQ(rules.FindFieldRule("", kChar, -1, -1), nullptr);
}

TEST_F(MapRulesTest, BoundsAreInclusiveAndUnknownMatchesAll) {
  TCRMapRules rules;
  TCRMapRule* r = AddType(rules, kNumeric, 10, 20, 2, 4, dtFloat);
  struct Case {
    int32_t length, scale;
    bool found;
  } cases[] = {{10, 2, true}, {20, 4, true}, {9, 2, false}, {21, 2, false}, {15, 1, false},
               {15, 5, false}, {-1, 3, true}, {15, -1, true}, {-1, -1, true}, {-1, 5, false}};
  for (const Case& c : cases)
    EXPECT_EQ(rules.FindTypeRule(kNumeric, c.length, c.scale) == r, c.found) << c.length << "," << c.scale;
  EXPECT_EQ(rules.FindTypeRule(kChar, 15, 2), nullptr);
}

TEST_F(MapRulesTest, FirstMatchingRuleWinsAndMovingChangesTheWinner) {
  TCRMapRules rules;
  TCRMapRule* wide = AddType(rules, kChar, -1, -1, -1, -1, dtWideString);
  TCRMapRule* narrow = AddType(rules, kChar, 1, 10, -1, -1, dtInt32);
  // Both rules match length 5, and the earlier rule wins.
  EXPECT_EQ(rules.FindTypeRule(kChar, 5, -1), wide);
  narrow->SetIndex(0);
  EXPECT_EQ(narrow->GetIndex(), 0);
  EXPECT_EQ(wide->GetIndex(), 1);
  // After the move, narrow wins within 1..10, while length 50 still falls through to wide.
  EXPECT_EQ(rules.FindTypeRule(kChar, 5, -1), narrow);
  EXPECT_EQ(rules.FindTypeRule(kChar, 50, -1), wide);
  // Deleting index 0 removes narrow, leaving wide as the only match.
  rules.Delete(0);
  EXPECT_EQ(rules.Count(), 1);
  EXPECT_EQ(rules.FindTypeRule(kChar, 5, -1), wide);
}

}  // namespace
}  // namespace zbx
