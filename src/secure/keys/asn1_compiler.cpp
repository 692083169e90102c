// TScASN1Compiler and the process-wide cache of compiled descriptions. Each slot is published
// once, completely, through an atomic pointer; the first compile of a slot is serialised by the
// cache lock with a test before and after taking it.
#include "secure/keys/asn1_compiler.h"

#include <atomic>
#include <mutex>

#include "secure/base/sc_error.h"
#include "secure/keys/asn1_description_compiler.h"
#include "secure/keys/der_encoder.h"
#include "secure/keys/der_parser.h"

namespace zbx::secure {
namespace {

// Each slot holds the compiled tree of one built-in description, and it is empty until the first
// request for it. InitASN1DescriptionCache must run before the first compile, because otherwise
// CachedDescriptionTree raises seInternalError. FiniASN1DescriptionCache deletes the trees, so
// references it handed out become invalid. TScASN1Compiler never edits the shared tree: it clones
// it into its own root_, and then either parses a private copy of the input against it or encodes
// the values set on it.
std::atomic<TScRootLexemInfo*> descriptionCache[kASN1DescriptionCount];
std::recursive_mutex* descriptionCacheLock = nullptr;

}  // namespace

void InitASN1DescriptionCache() {
  // A repeat call keeps the existing lock.
  if (!descriptionCacheLock) descriptionCacheLock = new std::recursive_mutex;
}

void FiniASN1DescriptionCache() {
  // The exchange leaves every slot empty, so a later use would need Init again and would then
  // compile afresh.
  for (auto& slot : descriptionCache) delete slot.exchange(nullptr);
  delete descriptionCacheLock;
  descriptionCacheLock = nullptr;
}

const TScRootLexemInfo& CachedDescriptionTree(TScASN1Description description) {
  if (static_cast<int>(description) >= kASN1DescriptionCount) throw EScError(seInvalidInputArgs);
  std::atomic<TScRootLexemInfo*>& slot = descriptionCache[description];
  // This acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the fully built tree, and it takes no lock.
  if (TScRootLexemInfo* tree = slot.load(std::memory_order_acquire)) return *tree;
  if (!descriptionCacheLock) throw EScError(seInternalError);
  std::lock_guard<std::recursive_mutex> guard(*descriptionCacheLock);
  // This is checked again under the lock, because another thread may have compiled and published
  // the slot while this one was waiting.
  if (TScRootLexemInfo* tree = slot.load(std::memory_order_acquire)) return *tree;
  std::unique_ptr<TScRootLexemInfo> tree = TScASN1DescriptionCompiler::Compile(ASN1DescriptionText(description));
  // If Compile throws, the slot stays empty and the next call tries again. After the store, the
  // cache owns the tree, and release only gives up the unique_ptr's claim to it.
  slot.store(tree.get(), std::memory_order_release);
  return *tree.release();
}

void TScASN1Compiler::Compile(TScASN1Description description) {
  // The old tree is dropped first, so if the cache lookup throws, GetLexem returns nullptr instead
  // of nodes from the previous description.
  root_.reset();
  const TScRootLexemInfo& cached = CachedDescriptionTree(description);
  std::unique_ptr<TScLexemInfo> copy = cached.Clone();
  root_.reset(static_cast<TScRootLexemInfo*>(copy.release()));
  // The clone stands as its own root, so it has no parent.
  root_->Parent = nullptr;
}

void TScASN1Compiler::Prepare(TScASN1Description description) { Compile(description); }

bool TScASN1Compiler::Parse(TScASN1Description description, std::span<const uint8_t> data, TScDERMode mode) {
  return ParseBuffer(description, data, 0, static_cast<int64_t>(data.size()), mode);
}

bool TScASN1Compiler::ParseBuffer(TScASN1Description description, std::span<const uint8_t> buffer, int64_t offset,
                                  int64_t count, TScDERMode mode) {
  // The count is checked against size minus offset, so offset plus count is never computed before
  // it is known to fit; for example, with size 10 and offset 4, a count of 6 passes and a count of
  // 7 raises.
  if (offset < 0 || count < 0 || offset > static_cast<int64_t>(buffer.size()) ||
      count > static_cast<int64_t>(buffer.size()) - offset)
    throw EScError(seInvalidInputArgs);
  Compile(description);
  // The slice is copied into a buffer shared with the tree, so node offsets start at 0 and do not
  // depend on the caller's buffer staying alive.
  auto bytes = std::make_shared<std::vector<uint8_t>>(buffer.begin() + offset, buffer.begin() + offset + count);
  root_->Stream = bytes;
  root_->LexemData.Offset = 0;
  root_->LexemData.HeaderSize = 0;
  root_->LexemData.Size = count;
  // Strict mode applies when asked for directly, or when ByDescription is used and the description
  // itself is marked strict; Lenient is never strict.
  const bool strict = mode == TScDERMode::Strict ||
                      (mode == TScDERMode::ByDescription && ASN1DescriptionIsStrict(description));
  return ReadDERTree(*root_, strict);
}

TScLexemInfo* TScASN1Compiler::GetLexem(std::string_view name) {
  if (!root_) return nullptr;
  return root_->GetLexem(name);
}

TScLexemInfo* TScASN1Compiler::GetRootLexem() {
  // An empty or missing tree gives nullptr instead of raising.
  if (!root_ || root_->Items.empty()) return nullptr;
  return root_->Items.front().get();
}

std::vector<uint8_t> TScASN1Compiler::Build() {
  if (!root_) throw EScError(seInternalError);
  return EncodeDERTree(*root_);
}

}  // namespace zbx::secure
