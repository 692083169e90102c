// Walks an expression tree. Used by dbf_expression_calculator.h.
#pragma once
#include <memory>

#include "dbf/dbf_expression.h"

namespace zbx {

// Walks an expression tree. Each visit returns the node that takes the visited node's place;
// a visit that returns another node leaves the visited one owned inside the returned node's
// subtree, and the caller's slot then takes over the returned node. Null operands are
// visited as null.
class TDBFExpressionVisitor {
public:
  virtual ~TDBFExpressionVisitor() = default;

  // Visits every child (a group's content, a function's arguments).
  virtual TDBFExpression* VisitGroup(TDBFExpression* node);
  virtual TDBFExpression* VisitField(TDBFExpression* node) { return node; }
  virtual TDBFExpression* VisitLiteral(TDBFExpression* node) { return node; }
  // Visits both operands.
  virtual TDBFExpression* VisitOperator(TDBFExpression* node);
  virtual TDBFExpression* VisitFunction(TDBFExpression* node);
  // Dispatches by kind; a kind other than 1, 2 and 4 to 7 raises "Invalid expression".
  virtual TDBFExpression* Visit(TDBFExpression* node);

protected:
  // Visits the node a slot owns and puts its replacement in the slot.
  void VisitSlot(std::unique_ptr<TDBFExpression>& slot);
  void VisitChildren(TDBFExpression* node);
};

// Makes * and / bind tighter than + and -, both tighter than comparisons, these tighter than
// AND, AND tighter than OR, and operators of equal precedence group from the left (A-B-C is
// (A-B)-C); signs bind tightest. A tree whose operators take everything to their right as right
// operand is rotated bottom-up; the parser's trees are already in this form and stay as they are.
// Parenthesised groups are never rotated.
class TDBFExpressionNormalizer : public TDBFExpressionVisitor {
public:
  TDBFExpression* VisitOperator(TDBFExpression* node) override;

  // The normalised tree.
  static std::unique_ptr<TDBFExpression> Normalize(std::unique_ptr<TDBFExpression> root);
};

}  // namespace zbx
