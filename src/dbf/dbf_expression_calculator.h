// Computes an expression tree for one record. Used by cdx_keys.cpp and dbf_table.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "dbf/dbf_expression_visitor.h"
#include "foundation/errors.h"

namespace zbx {

class TDBFDBase;
class TVirtualValue;

// Delivers the value of the named field for the record being keyed: the stored value when
// the name is the field at `fieldPosition` of `record`.
using TDBFFieldValueCallback = std::function<void(Variant& value, const TVirtualValue* record,
                                                  int32_t fieldPosition, std::string_view fieldName)>;

// Operands of kinds the xBase programs refuse together in a FOR condition (see
// TDBFExpressionCalculator::Calculate), and a logical operator over no logical value.
class EDBFOperandKinds : public Exception {
public:
  using Exception::Exception;
};

// The day an empty date (or date-time) field reads as in a FOR condition: Julian day 0, below every
// date, where the xBase programs have it (and where a CDX keys it). Functions get it as no date
// (DTOS gives blanks, YEAR 0, EMPTY true).
constexpr double kEmptyDateDay = -2415019.0;

// The date a text writes in the xBase programs' default order (SET DATE AMERICAN), as their
// CTOD reads it: month, day and year, each of digits, apart by one other character
// ("01/15/1999", "1-5-99"); a year of two digits is of the 1900s (SET EPOCH 1900). Raises for a
// text that writes no such date.
double ReadAmericanDate(std::string_view text);

// Field values for finding what an expression gives without a record: each field of the table a
// value of its kind (0 for numbers, day 0 for dates, false for L, an empty text for the rest), a
// name that is no field Null.
TDBFFieldValueCallback SampleFieldValues(const TDBFDBase& table);

// Computes an expression tree for one record. After Calculate the root's Value holds the key
// value and its ResultType the letter of its kind.
class TDBFExpressionCalculator : public TDBFExpressionVisitor {
public:
  // Evaluates `root`; fields without a callback are Null. Returns the root. A FOR condition
  // (`condition`) takes operands only of the kinds the xBase programs take together: texts,
  // numbers, dates or logical values compared with their own kind, + of two texts or two numbers,
  // - * / of numbers, $ of texts, a number added to or taken from a date, a date taken from a
  // date; any other pair raises EDBFOperandKinds "Invalid arguments for ..." (a key expression
  // converts them to a common type, as VisitOperator describes).
  TDBFExpression* Calculate(TDBFDBase* table, TDBFExpression* root, const TVirtualValue* record,
                            int32_t fieldPosition, const TDBFFieldValueCallback& callback, bool condition = false);

  TDBFExpression* VisitGroup(TDBFExpression* node) override;
  TDBFExpression* VisitField(TDBFExpression* node) override;
  TDBFExpression* VisitLiteral(TDBFExpression* node) override;
  // AND and OR take logical values (or Null, in three-valued logic); anything else raises
  // EDBFOperandKinds "Invalid arguments for AND" (OR). For the others Null on either side gives
  // Null. In a FOR condition a number added to or taken from a date gives a date, a date taken
  // from a date the number of days between them. Otherwise
  // both sides are converted to their common type (text when either is text; double when either
  // is a float kind; integer when both are integer kinds or Booleans; text otherwise, dates
  // included); a side that does not convert raises "Invalid arguments for addition"
  // (substraction, multiplication, division, comparison); two dates compare as their day counts.
  // + adds or concatenates, - and *
  // compute in the variant arithmetic, / divides as doubles, comparisons give Booleans (texts
  // compared as xBase compares them with SET EXACT OFF, == whole), $ whether the left text stands
  // in the right one.
  TDBFExpression* VisitOperator(TDBFExpression* node) override;
  // Calls the library function that fits the argument values; none fitting raises "Invalid
  // expression". Five calls are xBase's own here: DELETED() gives the deletion flag of the record
  // being keyed (false without one), RECNO() its record number (Null without a table), NOT of a
  // logical value its negation, EMPTY of a text whether it holds only blanks, tabs and line ends,
  // CTOD of a text the date it writes in the xBase programs' default order, month/day/year
  // ("01/15/1999"; a two-digit year is of the 1900s), raising for a text that writes none.
  TDBFExpression* VisitFunction(TDBFExpression* node) override;
  // Visits, then sets the node's result type letter from its value.
  TDBFExpression* Visit(TDBFExpression* node) override;

private:
  // DELETED(), RECNO(), NOT, EMPTY and CTOD as described at VisitFunction; false for a call left
  // to the library.
  bool EvaluateInPlace(TDBFExpression* node);

  TDBFDBase* table_ = nullptr;
  const TDBFFieldValueCallback* callback_ = nullptr;
  const TVirtualValue* record_ = nullptr;
  int32_t fieldPosition_ = -1;
  bool condition_ = false;
  std::vector<Variant> arguments_;
};

}  // namespace zbx
