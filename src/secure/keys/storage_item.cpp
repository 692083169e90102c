// The storage item base: loading through the owner list, write-through saving, moving between
// lists, cloning, and the PEM block finder and line writer the item kinds' text formats use.
#include "secure/keys/storage_item.h"

#include <algorithm>
#include <cstring>

#include "secure/base/sc_error.h"
#include "secure/keys/storage_list.h"

namespace zbx::secure {
namespace {

// The per-item line buffer; one line plus its line feed must fit in it, which bounds lineLength in
// WriteLines.
constexpr size_t kLineBufferSize = 65536;
constexpr uint8_t kContinuationMark = '\\';
constexpr uint8_t kLineFeed = 10;

// Bytes up to space and DEL count as blank when a PEM body is trimmed; bytes above 127 do not.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; }

}  // namespace

const TClassInfo TScStorageItem::ClassInfo{"TScStorageItem", nullptr};

// A new item joins its list under an empty name, under the list's lock, and is marked as not
// stored.
TScStorageItem::TScStorageItem(TScStorageList* list) : ownerList_(list) {
  if (list != nullptr) {
    std::lock_guard guard(list->lock_);
    list->Append(std::string(), this);
    stored_.store(false);
  }
}

// Leaving the list here keeps the list from pointing at a freed item.
TScStorageItem::~TScStorageItem() { SetOwnerList(nullptr); }

std::string TScStorageItem::GetItemName() const {
  std::lock_guard guard(lock_);
  return itemName_;
}

void TScStorageItem::SetReady(bool value) {
  std::lock_guard guard(lock_);
  // Asking for the current state does nothing.
  if (ready_.load() == value) return;
  if (!value) {
    InternalClear();
    ready_.store(false);
    return;
  }
  TScStorageList* list = ownerList_.load();
  if (list == nullptr) throw EScError(seStorageNoSet);
  // Readiness comes only from the list loading the item; an item without a list, or one the load
  // leaves not ready, raises seStorageNoSet.
  list->LoadItem(this);
  if (!ready_.load()) throw EScError(seStorageNoSet);
}

void TScStorageItem::CheckReady() {
  SetReady(true);
  if (!ready_.load()) throw EScError::CreateFmt(seObjNotReady, {ClassName()});
}

void TScStorageItem::Assign(const TScStorageItem& source) {
  // A source that IsClass rejects raises seAssignError before anything changes; assigning an item
  // to itself does nothing.
  if (!IsClass(&source, ClassType()))
    throw EScError::CreateFmt(seAssignError, {source.ClassName(), ClassName()});
  if (&source == this) return;
  {
    // One step under the lock: a reader on another thread sees the old content or the new one.
    std::scoped_lock guard(lock_, source.lock_);
    SetReady(false);
    InternalAssign(source);
  }
  // Saved after the locks are let go; SaveToStorage does nothing while loading or for an item that
  // is not ready, has no list or has no name.
  SaveToStorage();
}

void TScStorageItem::SetItemName(const std::string& name) {
  if (name == GetItemName()) return;
  // The list renames first, so a rename the list refuses raises before the item's own name
  // changes.
  if (TScStorageList* list = ownerList_.load()) list->Rename(this, name);
  std::lock_guard guard(lock_);
  itemName_ = name;
}

void TScStorageItem::SetOwnerList(TScStorageList* list) {
  if (list == ownerList_.load()) return;
  if (list != nullptr) {
    // The new list takes the item through its Add; ownerList_ is not set here.
    list->Add(this, true);
    return;
  }
  // The old list's lock comes before the item's, as everywhere else.
  for (;;) {
    TScStorageList* old = ownerList_.load();
    if (old == nullptr) return;
    std::lock_guard listGuard(old->lock_);
    std::lock_guard itemGuard(lock_);
    if (ownerList_.load() != old) continue;  // moved meanwhile by another thread
    old->ForgetItem(this);
    ownerList_.store(nullptr);
    return;
  }
}

void TScStorageItem::SaveToStorage() {
  if (loading_.load() || !ready_.load()) return;
  TScStorageList* list = ownerList_.load();
  // An unnamed item is never saved.
  if (list == nullptr || GetItemName().empty()) return;
  list->SaveItem(this);
}

bool TScStorageItem::IsEqual(const TScStorageItem* item) const {
  // Equal here means only a non-null item that passes IsClass.
  return item != nullptr && IsClass(item, ClassType());
}

std::unique_ptr<TScStorageItem> TScStorageItem::Clone() const {
  std::lock_guard guard(lock_);
  // The copy belongs to no list (Create gets nullptr), so the copy's own saves do nothing; the
  // name is set directly, without SetItemName and the list rename it would do.
  std::unique_ptr<TScStorageItem> copy = GetClass().Create(nullptr);
  copy->itemName_ = itemName_;
  copy->InternalAssign(*this);
  return copy;
}

void TScStorageItem::FindPemBlock(std::string_view text, std::string_view label, std::string& body,
                                  int64_t& endIndex) {
  body.clear();
  const std::string beginLine = "-----BEGIN " + std::string(label) + "-----";
  const std::string endLine = "-----END " + std::string(label) + "-----";
  const size_t begin = text.find(beginLine);
  if (begin == std::string_view::npos) {
    // No begin line is not an error: body stays empty and endIndex is 0.
    endIndex = 0;
    return;
  }
  const size_t bodyStart = begin + beginLine.size();
  const size_t end = text.find(endLine, bodyStart);
  // A begin line without its end line raises.
  if (end == std::string_view::npos) throw EScError(seUnexpectedEndStorageContent);
  // One past the end line, over the byte that follows it. Example: label KEY gives the
  // 17-character "-----END KEY-----"; found at 100, endIndex is 100 + 17 + 1 = 118.
  endIndex = static_cast<int64_t>(end + endLine.size()) + 1;
  size_t first = bodyStart;
  size_t last = end;
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  // The text between the two lines, trimmed of blank and control bytes at both ends; line breaks
  // inside stay.
  body.assign(text.substr(first, last - first));
}

void TScStorageItem::WriteLines(std::ostream& stream, std::span<const uint8_t> data, int32_t lineLength,
                                bool continuation) {
  // A width that leaves no room for a data byte would never end.
  if (lineLength < (continuation ? 2 : 1) || static_cast<size_t>(lineLength) + 1 > kLineBufferSize)
    throw EScError(seInvalidInputArgs);
  std::lock_guard guard(lock_);
  // Allocated at the first use and kept with the item for later calls.
  if (lineBuffer_.empty()) lineBuffer_.resize(kLineBufferSize);
  size_t fill = 0;
  const size_t width = static_cast<size_t>(lineLength);
  auto flush = [&] {
    stream.write(reinterpret_cast<const char*>(lineBuffer_.data()), static_cast<std::streamsize>(fill));
    fill = 0;
  };
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t remaining = data.size() - pos;
    size_t piece;
    bool mark = false;
    // Fewer bytes than the width end the data as a last line with no mark. Exactly width bytes
    // still take a full-line branch, so with continuation they get a mark and one more short line
    // follows.
    if (remaining < width) {
      piece = remaining;
    } else if (continuation) {
      piece = width - 1;
      mark = true;
    } else {
      piece = width;
    }
    std::memcpy(lineBuffer_.data() + fill, data.data() + pos, piece);
    fill += piece;
    pos += piece;
    if (mark) lineBuffer_[fill++] = kContinuationMark;
    lineBuffer_[fill++] = kLineFeed;
    // A line is at most width + 1 bytes, so flushing whenever another such line might not fit
    // keeps the buffer from overflowing.
    if (fill + width + 1 > kLineBufferSize) flush();
  }
  // Writes what is left; empty data writes nothing.
  flush();
}

}  // namespace zbx::secure
