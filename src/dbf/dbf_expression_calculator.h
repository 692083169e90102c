// Computes an expression tree for one record. Used by cdx_keys.cpp and dbf_table.h.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "dbf/dbf_expression_visitor.h"
#include "foundation/errors.h"

namespace zbx {

class Encoding;
class TDBFDBase;
class TVirtualValue;

// Delivers the value of the named field for the record being keyed (the stored value when the name
// is the field at `fieldPosition` of `record`) and answers the field's type letter, 0 for a name
// that is no field: the value of a 'T' field (a Visual FoxPro date-time) is a date-time, whose
// arithmetic counts seconds.
using TDBFFieldValueCallback = std::function<char(Variant& value, const TVirtualValue* record,
                                                  int32_t fieldPosition, std::string_view fieldName)>;

// Operands of kinds the xBase programs refuse together (see TDBFExpressionCalculator::Calculate),
// a logical operator over no logical value, and arguments of another kind than an xBase function
// computed here takes.
class EDBFOperandKinds : public Exception {
public:
  using Exception::Exception;
};

// The day an empty date (or date-time) field reads as in key expressions and FOR conditions: Julian
// day 0, below every date, where the xBase programs have it (and where a CDX keys it). Library
// functions get it as no date (DTOS gives blanks, YEAR 0, EMPTY true).
constexpr double kEmptyDateDay = -2415019.0;

// The date a text writes in the xBase programs' default order (SET DATE AMERICAN), as their
// CTOD reads it: month, day and year, each of digits, apart by one other character
// ("01/15/1999", "1-5-99"); a year of two digits is of the 1900s (SET EPOCH 1900). A text of
// nothing but blanks and those separators ("  /  /  ", what DTOC gives of the empty date) is the
// empty date (kEmptyDateDay). A text that writes no such date raises, or without `raise` gives the
// empty date too (what the programs' CTOD gives of it).
double ReadAmericanDate(std::string_view text, bool raise = true);

// Field values for finding what an expression gives without a record: each field of the table a
// value of its kind (0 for numbers, day 0 for dates, false for L, an empty text for the rest), a
// name that is no field Null.
TDBFFieldValueCallback SampleFieldValues(const TDBFDBase& table);

// Computes an expression tree for one record, a key expression and a FOR condition alike, as the
// xBase programs compute it. After Calculate the root's Value holds the key value and its
// ResultType the letter of its kind (TDBFExpression::ResultType; a date-time is a date value of
// kind 'T').
//
// Texts are the table's own bytes wherever a character may take more than one: in a table of a
// double-byte code page (932, 936, 949, 950) the texts of fields and literals are taken in the code
// page, in a UTF-8 table they are UTF-8 already. There LEN, LEFT, RIGHT, SUBSTR, PADL, PADR, PADC,
// AT and POS count bytes, as the programs count them, and a result may hold part of a character
// (SUBSTR(NAME, 2, 2) of '日本' in code page 932 is FA 96); UPPER, LOWER, PROPER and CHRTRAN leave
// the second byte of a double-byte character as it is, and ASC gives the first byte. In single-byte
// code pages a character is a byte: the texts are UTF-8 and the library counts characters.
class TDBFExpressionCalculator : public TDBFExpressionVisitor {
public:
  // Evaluates `root`; fields without a callback are Null. Returns the root. Operands are taken
  // only of the kinds the xBase programs take together: texts, numbers, logical values compared
  // with their own kind, dates and date-times with either, + of two texts or two numbers, - * / of
  // numbers, $ of texts, a number added to or taken from a date or a date-time, a date taken from a
  // date, a date-time from a date-time; any other pair raises EDBFOperandKinds "Invalid arguments
  // for ...".
  TDBFExpression* Calculate(TDBFDBase* table, TDBFExpression* root, const TVirtualValue* record,
                            int32_t fieldPosition, const TDBFFieldValueCallback& callback);

  TDBFExpression* VisitGroup(TDBFExpression* node) override;
  TDBFExpression* VisitField(TDBFExpression* node) override;
  TDBFExpression* VisitLiteral(TDBFExpression* node) override;
  // AND and OR take logical values (or Null, in three-valued logic); anything else raises
  // EDBFOperandKinds "Invalid arguments for AND" (OR). For the others Null on either side gives
  // Null, and operands of kinds that do not go together raise (see Calculate). A number added to
  // or taken from a date gives a date, a date taken from a date the number of days between them;
  // on a date-time the number counts seconds (to the millisecond), and a date-time taken from a
  // date-time gives the seconds between them. Otherwise + adds or concatenates, + - * compute in
  // 64-bit integers where both numbers are whole and the result fits and else in doubles, / divides
  // as doubles, comparisons give Booleans (texts compared as xBase compares them with SET EXACT
  // OFF, == whole; whole numbers as 64-bit integers, other numbers as doubles, dates and date-times
  // as the moments they are, .F. below .T.), $ whether the left text stands in the right one.
  TDBFExpression* VisitOperator(TDBFExpression* node) override;
  // Calls the library function that fits the argument values; none fitting raises "Invalid
  // expression". The calls whose library function (the SQL function of the same name) computes
  // otherwise than the xBase programs are computed here as the programs compute them:
  // - DELETED() the deletion flag of the record being keyed (false without one), RECNO() its
  //   record number (Null without a table);
  // - NOT of a logical value its negation (of anything else EDBFOperandKinds), EMPTY of a text
  //   whether it holds only blanks, tabs and line ends;
  // - TRIM(text) and RTRIM(text) the text without its trailing blanks, LTRIM(text) without its
  //   leading ones, ALLTRIM(text) without either (blanks only: a tab or another control character
  //   stays, as the programs keep it);
  // - INT(n) n truncated toward zero, a 64-bit integer where one holds it, else a double;
  // - TTOD(t) the date of a date-time (or a date);
  // - AT(a, b) the character position of a in b, AT(a, b, n) of its n-th occurrence (occurrences
  //   may overlap; n below 1 raises), 0 where there is none or a is empty;
  // - IIF(c, a, b) a when c is true, b when it is false or Null; c must be a logical value. Only
  //   the branch taken fails on its values (a MOD by 0 in the other one does not); operands of
  //   kinds that never go together raise in either;
  // - CTOD(text) the date the text writes in month/day/year order (ReadAmericanDate), the empty
  //   date where it writes none;
  // - DTOC(date) "MM/DD/YY" (SET DATE AMERICAN, SET CENTURY OFF), "  /  /  " of the empty date;
  //   DTOC(date, 1) "YYYYMMDD", eight blanks of the empty date;
  // - STR(n [, width [, decimals]]) n rounded half away from zero to `decimals` places (default
  //   0) in `width` characters (default 10, 1 to 255: another width raises), right-aligned; where
  //   it is wider, with as many fewer decimals as make it fit, else `width` asterisks;
  // - ROUND(n, places) n rounded half away from zero (from its decimal digits: ROUND(2.675, 2) is
  //   2.68), places below 0 rounding to tens, hundreds ...;
  // - MOD(a, b) the remainder with the sign of b (MOD(-409, 7) is 4), "Division by zero" for b 0.
  // A Null argument gives Null (IIF's condition aside); STR, ROUND, MOD, INT of what is no number,
  // DTOC and TTOD of what is no date, CTOD of what is no text and AT of what are no texts raise
  // EDBFOperandKinds.
  TDBFExpression* VisitFunction(TDBFExpression* node) override;
  // Visits, then sets the node's result type letter from its value (T where the visit marked a
  // date-time).
  TDBFExpression* Visit(TDBFExpression* node) override;

private:
  // The calls computed here, as described at VisitFunction; false for a call left to the library.
  bool EvaluateInPlace(TDBFExpression* node);
  // IIF: its condition, then both branches, an error of the branch not taken dropped.
  void EvaluateIif(TDBFExpression* node);
  // A text of a field or a literal as the calculator holds it (see the class comment).
  void TakeTextInCodePage(Variant& value) const;

  TDBFDBase* table_ = nullptr;
  // Positions and lengths count bytes (a table of a double-byte code page or of UTF-8).
  bool byteTexts_ = false;
  // The encoding of a double-byte table, whose texts the calculator holds in its code page; else
  // null and 0.
  const Encoding* codePageTexts_ = nullptr;
  uint32_t doubleByteCodePage_ = 0;
  const TDBFFieldValueCallback* callback_ = nullptr;
  const TVirtualValue* record_ = nullptr;
  int32_t fieldPosition_ = -1;
  std::vector<Variant> arguments_;
};

}  // namespace zbx
