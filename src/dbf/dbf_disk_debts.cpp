// The code of dbf_disk_debts.h: what a table still owes its file, and the checks before each is paid. Used by
// the table object (dbf_table.h).
#include "dbf/dbf_disk_debts.h"

#include <algorithm>

#include "dbf/dbf_table_layout.h"
#include "foundation/byte_order.h"

namespace zbx {


bool IsMarkedUnfinished(std::span<const uint8_t> header) {
  return (header.size() > kHeaderUnfinished && header[kHeaderUnfinished] == kUnfinishedMark) ||
         HasEarlierCountMark(header);
}

bool HasEarlierCountMark(std::span<const uint8_t> header) {
  return header.size() >= kHeaderRecordCount + 4 && LoadLE<uint32_t>(header.data(), kHeaderRecordCount) == kEarlierCountMark;
}

void SetUnfinishedMark(std::span<uint8_t> header, bool on) {
  if (header.size() <= kHeaderUnfinished) return;
  if (on)
    header[kHeaderUnfinished] = kUnfinishedMark;
  else if (header[kHeaderUnfinished] == kUnfinishedMark)
    header[kHeaderUnfinished] = 0;
}

bool HoldsPartsOf(std::span<const uint8_t> bytes, std::span<const uint8_t> image,
                  const std::vector<std::vector<uint8_t>>& others) {
  if (bytes.size() != image.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == image[i]) continue;
    const auto holds = [&](const std::vector<uint8_t>& other) { return other.size() == bytes.size() && other[i] == bytes[i]; };
    if (std::none_of(others.begin(), others.end(), holds)) return false;
  }
  return true;
}

namespace {

// The record count of a fixed header image (0 for one too short to hold it).
uint32_t CountOf(std::span<const uint8_t> header) {
  return header.size() >= kHeaderRecordCount + 4 ? LoadLE<uint32_t>(header.data(), kHeaderRecordCount) : 0;
}

// Adds `image` to `images` unless it is `first` or one of them already.
void AddImage(std::vector<std::vector<uint8_t>>& images, std::span<const uint8_t> first,
              std::span<const uint8_t> image) {
  const auto same = [&](std::span<const uint8_t> other) { return std::ranges::equal(other, image); };
  if (!same(first) && std::none_of(images.begin(), images.end(), same)) images.emplace_back(image.begin(), image.end());
}

}  // namespace

// ---- the fixed header ----

void TDBFDiskDebts::HeaderRead(std::span<const uint8_t> image) {
  held_.assign(image.begin(), image.end());
  tried_.clear();
  owed_.clear();
  owesHeader_ = false;
  letGo_ = false;
  markOnDisk_ = image.size() > kHeaderUnfinished && image[kHeaderUnfinished] == kUnfinishedMark;
}

void TDBFDiskDebts::HeaderFailed(std::span<const uint8_t> image) {
  AddImage(tried_, held_, image);
  owesHeader_ = true;
  markOnDisk_ = false;
}

void TDBFDiskDebts::LetGo(std::span<const uint8_t> image, const platform::FileStream::State& state) {
  keptState_ = true;
  letGoState_ = state;
  if (!owesHeader_ || letGo_) return;
  owed_.assign(image.begin(), image.end());
  letGo_ = true;
  letGoSize_ = state.Size;
}

void TDBFDiskDebts::Opened(const platform::FileStream::State& state) {
  markOnDisk_ = false;
  // Every write moves the status-change time on (but one within the same tick of the clock as this
  // object's last write, where the size stays: such a write of the image a torn record holds whole is
  // taken for none).
  const bool changed = !keptState_ || state != letGoState_;
  keptState_ = false;
  changedSinceLetGo_ = changed;
  if (changed)
    for (TornRecord& torn : torn_) torn.Unsure = true;
}

std::vector<uint8_t> TDBFDiskDebts::OwedOver(std::span<const uint8_t> onDisk, int64_t size) {
  std::vector<uint8_t> owed;
  if (!owesHeader_ || !letGo_) return owed;
  // Another program that appended moved the file's end and the count; one that rewrote the header
  // (a count, a date, a flag of its own) left a byte no image of this object's holds; one that wrote
  // only records (say the last counted one, in place) moved the file's times on.
  if (size == letGoSize_ && !changedSinceLetGo_ && HoldsPartsOf(onDisk, held_, tried_)) {
    owed = owed_;
    letGo_ = false;
  } else {
    const uint32_t counted = CountOnDiskAtMost(), wanted = CountOf(owed_);
    if (counted > wanted) leftCounted_ = {wanted, counted};
    HeaderRead(onDisk);
  }
  return owed;
}

uint32_t TDBFDiskDebts::CountOnDiskAtMost() const {
  if (!owesHeader_) return 0;
  uint32_t count = CountOf(held_);
  for (const std::vector<uint8_t>& image : tried_) count = std::max(count, CountOf(image));
  return count;
}

// ---- torn records ----

void TDBFDiskDebts::NoteTorn(int32_t recNo, std::span<const uint8_t> wanted, std::span<const uint8_t> part,
                             std::span<const uint8_t> held) {
  auto it = std::find_if(torn_.begin(), torn_.end(), [&](const TornRecord& t) { return t.RecNo == recNo; });
  if (it == torn_.end()) {
    torn_.push_back({recNo, std::vector<uint8_t>(wanted.begin(), wanted.end()), {}, {}});
    it = std::prev(torn_.end());
  }
  it->Torn.assign(held.begin(), held.end());
  it->Unsure = false;
  // Torn again: its bytes may come from any image written to it in part since it was first torn.
  for (std::span<const uint8_t> image : {wanted, part}) AddImage(it->Parts, it->Wanted, image);
}

void TDBFDiskDebts::NoteWhole(int32_t recNo) {
  if (!torn_.empty()) std::erase_if(torn_, [&](const TornRecord& t) { return t.RecNo == recNo; });
}

bool TDBFDiskDebts::StillTorn(const TornRecord& torn, std::span<const uint8_t> onDisk) const {
  // The bytes themselves where they were read back: a record another program wrote whole since holds
  // other bytes, but where the failed write stored a whole image (of the ones it was writing).
  const bool held = torn.Torn.empty() ? HoldsPartsOf(onDisk, torn.Wanted, torn.Parts) : std::ranges::equal(torn.Torn, onDisk);
  if (!held) return false;
  const bool whole = std::any_of(torn.Parts.begin(), torn.Parts.end(),
                                 [&](const std::vector<uint8_t>& part) { return std::ranges::equal(part, onDisk); });
  return !whole || !torn.Unsure;
}

void TDBFDiskDebts::DropTorn(const TornRecord& torn, std::span<const uint8_t> onDisk) {
  const bool stored = std::any_of(torn.Parts.begin(), torn.Parts.end(),
                                  [&](const std::vector<uint8_t>& part) { return std::ranges::equal(part, onDisk); });
  if (stored && std::find(leftAsStored_.begin(), leftAsStored_.end(), torn.RecNo) == leftAsStored_.end())
    leftAsStored_.push_back(torn.RecNo);
  NoteWhole(torn.RecNo);
}

// ---- records past the count ----

void TDBFDiskDebts::TailLeft(uint32_t count, int64_t size) {
  tailCount_ = count;
  tailSize_ = size;
}

bool TDBFDiskDebts::TakeTail(uint32_t count, int64_t size) {
  const bool ours = tailSize_ >= 0 && count == tailCount_ && size == tailSize_;
  tailSize_ = -1;
  return ours;
}

void TDBFDiskDebts::Clear() {
  held_.clear();
  tried_.clear();
  owed_.clear();
  owesHeader_ = false;
  markOnDisk_ = false;
  letGo_ = false;
  keptState_ = false;
  changedSinceLetGo_ = false;
  leftCounted_ = {0, 0};
  torn_.clear();
  leftAsStored_.clear();
  tailSize_ = -1;
  rebuildCount_ = -1;
}

}  // namespace zbx
