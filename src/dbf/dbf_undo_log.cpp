// The code of dbf_undo_log.h: the undo log's entries in one shared buffer. Used by the table object (dbf_table.h).
#include "dbf/dbf_undo_log.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace zbx {

uint64_t RecordDigest(std::span<const uint8_t> record) {
  // Compared only within the process that made it: the library's string hash serves.
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
}

void TTDBFTransactionData::Add(int32_t recNo, uint8_t action, std::span<const uint8_t> image, uint64_t after,
                               uint64_t memos) {
  entries_.push_back({recNo, action, static_cast<uint32_t>(image.size()), images_.size(), after, memos});
  images_.insert(images_.end(), image.begin(), image.end());
  maxRecNo_ = std::max(maxRecNo_, recNo);
}

TDBFTransactionBuffer TTDBFTransactionData::Item(int32_t index) const {
  const Entry& e = entries_.at(static_cast<size_t>(index));
  return {e.RecNo, e.Action, std::span<const uint8_t>(images_.data() + e.ImageOffset, e.ImageLength), e.After, e.Memos};
}

void TTDBFTransactionData::Clear() {
  std::vector<Entry>().swap(entries_);
  std::vector<uint8_t>().swap(images_);
  maxRecNo_ = -1;
}

void TTDBFTransactionData::FindMaxRecNo() {
  maxRecNo_ = -1;
  for (const Entry& e : entries_) maxRecNo_ = std::max(maxRecNo_, e.RecNo);
}

void TTDBFTransactionData::Truncate(int32_t count) {
  if (count <= 0) {
    Clear();
    return;
  }
  if (size_t(count) >= entries_.size()) return;
  images_.resize(entries_[size_t(count)].ImageOffset);
  entries_.resize(size_t(count));
  FindMaxRecNo();
}

void TTDBFTransactionData::KeepFrom(int32_t from, const std::vector<bool>& kept) {
  if (from < 0) from = 0;
  size_t to = static_cast<size_t>(from);
  if (to >= entries_.size()) return;
  size_t imageEnd = entries_[to].ImageOffset;
  for (size_t i = to; i < entries_.size(); ++i) {
    if (i - static_cast<size_t>(from) >= kept.size() || !kept[i - static_cast<size_t>(from)]) continue;
    Entry e = entries_[i];
    // Images only move towards the start: each lies at or after where it goes.
    std::copy(images_.begin() + static_cast<std::ptrdiff_t>(e.ImageOffset),
              images_.begin() + static_cast<std::ptrdiff_t>(e.ImageOffset + e.ImageLength),
              images_.begin() + static_cast<std::ptrdiff_t>(imageEnd));
    e.ImageOffset = imageEnd;
    imageEnd += e.ImageLength;
    entries_[to++] = e;
  }
  entries_.resize(to);
  images_.resize(imageEnd);
  FindMaxRecNo();
}

}  // namespace zbx
