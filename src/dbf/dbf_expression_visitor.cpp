// The code of dbf_expression_visitor.h: walks an expression tree. Used by dbf_expression_calculator.h.
#include "dbf/dbf_expression_visitor.h"

#include "foundation/errors.h"
#include "foundation/lexem_codes.h"

namespace zbx {

void TDBFExpressionVisitor::VisitSlot(std::unique_ptr<TDBFExpression>& slot) {
  TDBFExpression* replacement = Visit(slot.get());
  if (replacement != slot.get()) {
    (void)slot.release();  // now owned inside the replacement's subtree
    slot.reset(replacement);
  }
}

void TDBFExpressionVisitor::VisitChildren(TDBFExpression* node) {
  for (auto& child : node->Children) {
    VisitSlot(child);
    if (child) child->Parent = node;
  }
}

TDBFExpression* TDBFExpressionVisitor::VisitGroup(TDBFExpression* node) {
  VisitChildren(node);
  return node;
}

TDBFExpression* TDBFExpressionVisitor::VisitFunction(TDBFExpression* node) {
  VisitChildren(node);
  return node;
}

TDBFExpression* TDBFExpressionVisitor::VisitOperator(TDBFExpression* node) {
  VisitSlot(node->Left);
  VisitSlot(node->Right);
  if (node->Left) node->Left->Parent = node;
  if (node->Right) node->Right->Parent = node;
  return node;
}

TDBFExpression* TDBFExpressionVisitor::Visit(TDBFExpression* node) {
  if (!node) return nullptr;
  switch (node->Kind) {
    case ekGroupAlias:
    case ekGroup: return VisitGroup(node);
    case ekField: return VisitField(node);
    case ekLiteral: return VisitLiteral(node);
    case ekOperator: return VisitOperator(node);
    case ekFunction: return VisitFunction(node);
  }
  throw Exception("Invalid expression");
}

namespace {

int Precedence(const TDBFExpression& op) {
  if (op.Unary) return 3;
  switch (op.Code) {
    case lxAsterisk:
    case lxSlash: return 2;
    case lxPlus:
    case lxMinus: return 1;
    case opAnd: return -1;
    case opOr: return -2;
    default: return 0;  // comparisons
  }
}

// While q's right operand is an ungrouped binary operator of no higher precedence, that
// operand takes q's place: q's right becomes its left operand, its left becomes q.
std::unique_ptr<TDBFExpression> Rotate(std::unique_ptr<TDBFExpression> q) {
  TDBFExpression* r = q->Right.get();
  if (!r || r->Kind != ekOperator || r->Unary || Precedence(*r) > Precedence(*q)) return q;
  std::unique_ptr<TDBFExpression> top = std::move(q->Right);
  q->Right = std::move(top->Left);
  if (q->Right) q->Right->Parent = q.get();
  top->Parent = q->Parent;
  q->UpdateFieldNames();
  top->Left = Rotate(std::move(q));
  top->Left->Parent = top.get();
  top->UpdateFieldNames();
  return top;
}

}  // namespace

TDBFExpression* TDBFExpressionNormalizer::VisitOperator(TDBFExpression* node) {
  TDBFExpressionVisitor::VisitOperator(node);
  // The caller's slot keeps owning `node` until it sees the replacement.
  std::unique_ptr<TDBFExpression> top = Rotate(std::unique_ptr<TDBFExpression>(node));
  return top.release();
}

std::unique_ptr<TDBFExpression> TDBFExpressionNormalizer::Normalize(std::unique_ptr<TDBFExpression> root) {
  TDBFExpressionNormalizer normalizer;
  normalizer.VisitSlot(root);
  if (root) root->Parent = nullptr;
  return root;
}

}  // namespace zbx
