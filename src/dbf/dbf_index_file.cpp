// The code of dbf_index_file.h: a production index file beside a table: several named tags, each ordering the
// table's records by the key of its expression. Used within the DBF engine.
#include "dbf/dbf_index_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_functions.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_variant.h"
#include "foundation/encoding.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "platform/case_map.h"

namespace zbx {

// ---- paths ----

TIndexPathEntry* TIndexPath::Push(uint32_t page, int32_t position, bool leaf, std::string_view fileName) {
  if (depth_ >= kMaxIndexPathDepth)
    throw Exception("Index tree deeper than " + std::to_string(kMaxIndexPathDepth) + " levels: " + std::string(fileName));
  auto entry = std::make_unique<TIndexPathEntry>();
  entry->Page = page;
  entry->Position = position;
  entry->Leaf = leaf;
  TIndexPathEntry* added = entry.get();
  if (leaf_) {
    entry->Parent = leaf_;
    leaf_->Child = std::move(entry);
  } else {
    root_ = std::move(entry);
  }
  leaf_ = added;
  ++depth_;
  return added;
}

void TIndexPath::Pop() {
  if (!leaf_) return;
  TIndexPathEntry* parent = leaf_->Parent;
  if (parent)
    parent->Child.reset();
  else
    root_.reset();
  leaf_ = parent;
  --depth_;
}

void TIndexPath::Clear() {
  // From the deepest entry upwards: no recursion through the owning chain.
  while (leaf_) Pop();
  PagesEntered = 0;
}

TIndexPathEntry* PathRoot(TIndexPathEntry* entry) {
  while (entry && entry->Parent) entry = entry->Parent;
  return entry;
}

TIndexPathEntry* PathLeaf(TIndexPathEntry* entry) {
  while (entry && entry->Child) entry = entry->Child.get();
  return entry;
}

TIndexPath CopyPath(const TIndexPath& path) {
  TIndexPath copy;
  for (const TIndexPathEntry* e = path.Root(); e; e = e->Child.get()) copy.Push(e->Page, e->Position, e->Leaf, {});
  copy.PagesEntered = path.PagesEntered;
  return copy;
}

void FreePath(TIndexPath& path) { path.Clear(); }

// ---- key comparison ----

int CompareStringKeys(const uint8_t* a, const uint8_t* b, int32_t n) {
  if (n <= 0) return 0;
  // Up to and with the first NUL of a: equal bytes there mean b ends too.
  const void* end = std::memchr(a, 0, static_cast<size_t>(n));
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - a) + 1 : static_cast<size_t>(n);
  const int result = std::memcmp(a, b, length);
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// ---- bulk builds ----

void TIndexKeyList::Add(const TIndexKey& key, int32_t recNo) {
  const auto length = static_cast<size_t>(KeyLength);
  if (key.size() != length && MismatchedLength == 0) MismatchedLength = std::max<size_t>(key.size(), 1);
  const size_t at = Keys.size();
  Keys.resize(at + length, 0);
  std::memcpy(Keys.data() + at, key.data(), std::min(key.size(), length));
  if (!HoldsNul) HoldsNul = key.size() < length || std::memchr(Keys.data() + at, 0, length) != nullptr;
  RecNos.push_back(recNo);
}

void TDBFIndexFile::BuildTag(int32_t tag, const TIndexKeyList& list) {
  TIndexKey key;
  for (size_t i = 0; i < list.Count(); ++i) {
    key.assign(list.Key(i), list.Key(i) + list.KeyLength);
    InsertKey(tag, list.RecNos[i], key);
  }
}

// ---- classes ----

std::unique_ptr<TDBFIndexFile> TDBFIndexFileClass::Create(TDBFDBase& table, const std::string& fileName, bool create,
                                                          const TIndexFieldArray& tags) const {
  if (!factory_) throw EAbstractError("Abstract Error");
  return factory_(table, fileName, create, tags);
}

const TDBFIndexFileClass& DBFIndexFileClass() {
  static constexpr TDBFIndexFileClass kClass("TDBFIndexFile", nullptr);
  return kClass;
}

// ---- the index file ----

TDBFIndexFile::TDBFIndexFile(TDBFDBase& table, std::string fileName, bool create)
    : table_(table), fileName_(std::move(fileName)) {
  if (!create) {
    TDBFFileMode mode = table.CurrentFileMode();
    stream_ = OpenTableFile(fileName_, mode.Access, mode.Share);
  }
}

TDBFIndexFile::~TDBFIndexFile() = default;

void TDBFIndexFile::Close() {
  stream_.reset();
  ClearTagExpressions();
}

void TDBFIndexFile::CollectEqualRecords(int32_t tag, const TIndexKey& key, std::vector<int32_t>& records) {
  bool found;
  TIndexPath path = Seek(tag, key, found);
  if (found) CollectRecords(path, SkipEqual(path, tag, key, found), tag, records);
}

void TDBFIndexFile::TakeBack(const std::function<void()>& undo) {
  takingBack_ = true;
  try {
    undo();
  } catch (...) {
    takingBack_ = false;
    throw;
  }
  takingBack_ = false;
}

bool TDBFIndexFile::TagExists(std::string_view name) {
  std::string upper = platform::UpperCaseUtf8(name);
  int32_t count = GetTagCount();
  for (int32_t tag = 0; tag < count; ++tag)
    if (platform::UpperCaseUtf8(GetTagName(tag)) == upper) return true;
  return false;
}

void TDBFIndexFile::CheckTagNameLength(TDBFDBase& table, std::string_view name, int32_t limit) {
  const std::string upper = platform::UpperCaseUtf8(name);
  std::vector<uint8_t> bytes(upper.size() * 2 + 2);  // a UTF-8 character's bytes, at most
  const size_t length = table.TextEncoding().EncodeFromUtf8(upper, bytes);
  if (length > static_cast<size_t>(limit))
    throw Exception("Index name " + std::string(name) + " is longer than the " + std::to_string(limit) +
                    " bytes an index tag name holds");
}

TDBFExpression* TDBFIndexFile::GetTagExpression(int32_t tag) const {
  if (tag < 0 || tag >= GetTagExpressionCount()) return nullptr;
  return tagExpressions_[static_cast<size_t>(tag)].get();
}

std::string TDBFIndexFile::GetTagFieldName(int32_t tag) const {
  TDBFExpression* expression = GetTagExpression(tag);
  if (!expression || expression->Kind != ekField) return std::string();
  return expression->FieldNo >= 0 ? table_.GetFieldName(expression->FieldNo) : expression->Text;
}

namespace {

// Makes every name of an expression one of the table's fields: NAME, or ALIAS.NAME and
// ALIAS->NAME with the table's own alias (`upperAlias`), which become NAME. Any other name (no
// field, a memory variable M.X or M->X, another table's field, a function word without its
// parentheses such as DELETED) raises: the expression's owner could not key records by it either.
void ResolveFieldNames(TDBFExpression* node, const TDBFDBase& table, const std::string& upperAlias) {
  if (node == nullptr) return;
  ResolveFieldNames(node->Left.get(), table, upperAlias);
  ResolveFieldNames(node->Right.get(), table, upperAlias);
  for (const auto& child : node->Children) ResolveFieldNames(child.get(), table, upperAlias);
  if (node->Kind == ekField) {
    std::string name = node->Text;
    const size_t arrow = name.find("->"), dot = name.find('.');
    const size_t split = std::min(arrow, dot);
    if (split != std::string::npos && platform::UpperCaseUtf8(name.substr(0, split)) == upperAlias)
      name.erase(0, split + (split == arrow ? 2 : 1));
    if (name.find('.') != std::string::npos || name.find("->") != std::string::npos || table.FindField(name) < 0)
      throw Exception(node->Text + " is no field of the table");
    node->Text = name;
  }
  node->UpdateFieldNames();
}

// Raises for a call whose value the evaluator does not give as the xBase programs do: STRIPF()
// (none), FSIZE() (always 0), TRANSFORM() with a picture (not applied). A tag keyed by it would
// hold other keys than its owner's.
void RefuseUncomputedCalls(const TDBFExpression* node) {
  if (node == nullptr) return;
  RefuseUncomputedCalls(node->Left.get());
  RefuseUncomputedCalls(node->Right.get());
  for (const auto& child : node->Children) RefuseUncomputedCalls(child.get());
  if (node->Kind != ekFunction) return;
  if (node->Code == fnSTRIPF || node->Code == fnFSIZE)
    throw Exception("the function " + node->Text + " is not evaluated in index expressions");
  if (node->Code == fnTRANSFORM && node->Children.size() > 1)
    throw Exception("TRANSFORM with a picture is not evaluated in index expressions");
}

// A CTOD of a date text in another order raises: it fails every record alike.
void CheckDateTexts(const TDBFExpression* node) {
  if (node == nullptr) return;
  CheckDateTexts(node->Left.get());
  CheckDateTexts(node->Right.get());
  for (const auto& child : node->Children) CheckDateTexts(child.get());
  if (node->Kind == ekFunction && node->Code == fnCTOD && node->Children.size() == 1 &&
      node->Children[0]->Kind == ekLiteral && VarIsText(node->Children[0]->Literal))
    ReadAmericanDate(VarToAnsiText(node->Children[0]->Literal));
}

// Evaluates an expression over a value of each field's kind: operands of kinds the xBase programs
// refuse together (ACTIVE = 1 of a logical field, SKU + QTY) raise, as they would for every
// record. Any other failure belongs to the values and is left to the records.
void CheckOperandKinds(TDBFExpression* expression, TDBFDBase& table) {
  TDBFExpressionCalculator calculator;
  const TDBFFieldValueCallback sample = SampleFieldValues(table);
  try {
    calculator.Calculate(&table, expression, nullptr, -1, sample);
  } catch (const EDBFOperandKinds&) {
    throw;
  } catch (const std::exception&) {
  }
}

}  // namespace

std::unique_ptr<TDBFExpression> TDBFIndexFile::ParseKeyExpression(std::string_view text) const {
  TDBFExpressionSyntax syntax;
  const TDBFFormat dialect = table_.GetDialect();
  syntax.WordOperators = dialect == dfFoxPro2 || dialect == dfVisualFoxPro || dialect == dfCodebase;
  std::unique_ptr<TDBFExpression> root = TDBFExpression::Parse(text, syntax);
  if (!root) return root;
  ResolveFieldNames(root.get(), table_, platform::UpperCaseUtf8(table_.GetAlias()));
  RefuseUncomputedCalls(root.get());
  CheckDateTexts(root.get());
  if (root->Kind == ekField) root->FieldNo = table_.FindField(root->Text);
  root = TDBFExpressionNormalizer::Normalize(std::move(root));
  CheckOperandKinds(root.get(), table_);
  return root;
}

void TDBFIndexFile::LoadTagExpression(std::string_view text) {
  std::unique_ptr<TDBFExpression> expression;
  std::string refusal;
  try {
    expression = ParseKeyExpression(text);
    if (!expression) throw Exception("the key expression is empty");
  } catch (const std::exception& e) {
    // Not understood: the tag is left out of searches, and every write that keys it raises.
    refusal = e.what();
  }
  tagExpressions_.push_back(std::move(expression));
  tagTexts_.emplace_back(text);
  keyRefusals_.push_back(std::move(refusal));
}

void TDBFIndexFile::CheckKeyExpression(int32_t tag) {
  if (tag < 0 || tag >= GetTagExpressionCount() || keyRefusals_[static_cast<size_t>(tag)].empty()) return;
  throw Exception("Key expression of index " + GetTagName(tag) + " (" + GetTagExpressionText(tag) +
                  "): " + keyRefusals_[static_cast<size_t>(tag)] +
                  "; the tag cannot be kept up to date (drop the index, or change the table with the program that "
                  "made it)");
}

const std::string& TDBFIndexFile::GetTagExpressionText(int32_t tag) const {
  static const std::string kNone;
  return tag >= 0 && tag < GetTagExpressionCount() ? tagTexts_[static_cast<size_t>(tag)] : kNone;
}

void TDBFIndexFile::NameTagInKeyError(int32_t tag, Exception& error) {
  if (dynamic_cast<const EOSError*>(&error) || dynamic_cast<const EColumnsChanged*>(&error)) return;
  error.SetMessage("Key expression of index " + GetTagName(tag) + " (" +
                   GetTagExpressionText(tag) + ") in " + fileName_ + " cannot be computed for record " +
                   std::to_string(table_.GetRecNo() + 1) + ": " + error.Message());
}

}  // namespace zbx
