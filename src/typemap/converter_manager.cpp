// The code of converter_manager.h: the registry of fetch converters and on-demand converter pairs. Used across the
// library.
#include "typemap/converter_manager.h"

#include "foundation/errors.h"

namespace zbx {
namespace {

// Larger capacities would overflow the 32-bit counts (and no registry comes near them).
constexpr int64_t kMaxCapacity = int64_t{1} << 30;

// Set by InitConversionMatrix and FiniConversionMatrix through SetMatrixRegistration; each
// TConverterManager constructor reads it.
TConverterRegistration matrixRegistration = nullptr;

[[noreturn]] void CapacityError() { throw EDataTypeMappingError("List capacity out of bounds"); }

}  // namespace

// -1 stands for an unknown value or an open bound: an unknown value fits any range, and value 10
// fits min 1, max -1 but not min 12.
bool SizeInBounds(int32_t value, int32_t min, int32_t max) {
  return value == -1 || ((min == -1 || min <= value) && (max == -1 || max >= value));
}

// Mixes the two 16-bit keys into a positive code; keys 1 and 2 give 1 ^ 2 ^ 16 ^ 64 ^ 1024 ^ 4096
// = 5203, returned as 5204.
uint32_t ConverterHashCode(uint16_t key1, uint16_t key2) {
  uint32_t k1 = key1, k2 = key2;
  uint32_t h;
  // The pair (0, 0) takes a fixed value instead of the formula's 0.
  if (k1 == 0 && k2 == 0)
    h = 42;
  else
    h = (k1 ^ k2) ^ (k2 << 3) ^ (k1 << 6) ^ (k2 << 9) ^ (k1 << 12);
  // With 16-bit keys h stays below 2^28, so adding 1 never wraps and the code is never 0, the mark
  // of an empty slot.
  return ((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu;
}

bool TFetchConverter::SameKey(const TFetchConverter& other) const {
  // Two fetch entries clash only when all six key fields match, so one database and data type pair
  // can hold several length and scale ranges.
  return DBType == other.DBType && DataType == other.DataType && DBLengthMin == other.DBLengthMin &&
         DBLengthMax == other.DBLengthMax && DBScaleMin == other.DBScaleMin && DBScaleMax == other.DBScaleMax;
}

bool TFetchConverter::Covers(int32_t dbLength, int32_t dbScale) const {
  return SizeInBounds(dbLength, DBLengthMin, DBLengthMax) && SizeInBounds(dbScale, DBScaleMin, DBScaleMax);
}

template <class Entry>
TConverterDictionary<Entry>::TConverterDictionary(int32_t capacity) {
  if (capacity < 0) CapacityError();
  SetCapacity(capacity);
}

template <class Entry>
void TConverterDictionary<Entry>::SetCapacity(int32_t capacity) {
  if (capacity < 0) CapacityError();
  // An unchanged capacity keeps the table as is; shrinking below the entry count is refused.
  if (capacity == Capacity()) return;
  if (capacity < count_) CapacityError();
  if (capacity == 0) {
    Clear();
    return;
  }
  // The slot count is the next power of two from 4 that keeps the request within three quarters of
  // it: 256 asks for 512 slots, 3 for 4.
  int64_t actual = 4;
  while (actual < capacity) actual *= 2;
  if (actual * 3 / 4 < capacity) actual *= 2;
  if (actual > kMaxCapacity) CapacityError();
  Rehash(static_cast<int32_t>(actual));
}

template <class Entry>
void TConverterDictionary<Entry>::Rehash(int32_t newCapacity) {
  // Probing masks with newCapacity - 1, which needs a power of two.
  ZBX_ASSERT(newCapacity >= 0 && (newCapacity & (newCapacity - 1)) == 0 && newCapacity >= count_,
             "ConverterManager");
  std::vector<Slot> old = std::move(items_);
  items_ = std::vector<Slot>(static_cast<size_t>(newCapacity));
  // Add grows the table once it is half full, so 2048 slots hold at most 1024 entries before
  // growing.
  growThreshold_ = static_cast<int32_t>(static_cast<uint32_t>(newCapacity) >> 1);
  const size_t mask = static_cast<size_t>(newCapacity) - 1;
  for (Slot& slot : old) {
    // Code 0 marks an empty slot; the unique_ptr is moved, so entry addresses returned by Add stay
    // valid.
    if (slot.code == 0) continue;
    size_t i = slot.code & mask;
    while (items_[i].code != 0) i = (i + 1) & mask;
    items_[i] = std::move(slot);
  }
}

template <class Entry>
void TConverterDictionary<Entry>::Clear() {
  items_.clear();
  // The storage is freed; the next Add starts again at 4 slots.
  items_.shrink_to_fit();
  count_ = 0;
  growThreshold_ = 0;
}

template <class Entry>
Entry* TConverterDictionary<Entry>::Add(std::unique_ptr<Entry> entry) {
  if (count_ >= growThreshold_) {
    // An empty table starts at 4 slots, otherwise the size doubles.
    int64_t grown = items_.empty() ? 4 : static_cast<int64_t>(items_.size()) * 2;
    if (grown > kMaxCapacity) CapacityError();
    Rehash(static_cast<int32_t>(grown));
  }
  const uint32_t code = entry->HashCode();
  const size_t mask = items_.size() - 1;
  size_t i = code & mask;
  while (items_[i].code != 0) {
    // A matching code and key throws before anything is stored, and the unique_ptr frees the new
    // entry.
    if (items_[i].code == code && items_[i].entry->SameKey(*entry))
      throw EDataTypeMappingError("List does not allow duplicates");
    i = (i + 1) & mask;
  }
  items_[i].code = code;
  items_[i].entry = std::move(entry);
  ++count_;
  return items_[i].entry.get();
}

// The member definitions live in this file, so these two are the only entry types the dictionary
// is built for.
template class TConverterDictionary<TFetchConverter>;
template class TConverterDictionary<TOnDemandConverter>;

// With 1024 requested, the on-demand table gets 2048 slots and a growth threshold of 1024; the
// fetch table gets 512 and 256.
TConverterManager::TConverterManager() : fetchConverters_(256), onDemandConverters_(1024) {
  if (matrixRegistration != nullptr) matrixRegistration(*this);
}

TConverterManager::~TConverterManager() = default;

void TConverterManager::SetMatrixRegistration(TConverterRegistration registration) {
  matrixRegistration = registration;
}

TConverterRegistration TConverterManager::MatrixRegistration() { return matrixRegistration; }

void TConverterManager::AddFetchConverter(uint16_t dbType, DataType dataType) {
  // Bounds of -1 make the entry cover every length and scale; the fetch type equals the data type.
  AddFetchConverterRangeSized(dbType, -1, -1, -1, -1, dataType, dataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverterSized(uint16_t dbType, DataType dataType, DataType fetchType,
                                               TSizeConvertFunction lengthConverter,
                                               TSizeConvertFunction scaleConverter) {
  AddFetchConverterRangeSized(dbType, -1, -1, -1, -1, dataType, fetchType, lengthConverter, scaleConverter);
}

void TConverterManager::AddFetchConverterRange(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                               int32_t dbScaleMin, int32_t dbScaleMax, DataType dataType) {
  AddFetchConverterRangeSized(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, dataType, dataType,
                              nullptr, nullptr);
}

void TConverterManager::AddFetchConverterRangeSized(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                                    int32_t dbScaleMin, int32_t dbScaleMax, DataType dataType,
                                                    DataType fetchType, TSizeConvertFunction lengthConverter,
                                                    TSizeConvertFunction scaleConverter) {
  auto entry = std::make_unique<TFetchConverter>();
  entry->DBType = dbType;
  entry->DBLengthMin = dbLengthMin;
  entry->DBLengthMax = dbLengthMax;
  entry->DBScaleMin = dbScaleMin;
  entry->DBScaleMax = dbScaleMax;
  entry->DataType = dataType;
  entry->FetchType = fetchType;
  entry->LengthConverter = lengthConverter;
  entry->ScaleConverter = scaleConverter;
  // The dictionary takes ownership; a duplicate key throws EDataTypeMappingError.
  fetchConverters_.Add(std::move(entry));
}

void TConverterManager::AddOnDemandConverter(DataType sourceType, DataType targetType,
                                             TConvertFunction forwardConverter,
                                             TConvertFunction backwardConverter,
                                             TSizeConvertFunction lengthConverter,
                                             TSizeConvertFunction scaleConverter) {
  auto entry = std::make_unique<TOnDemandConverter>();
  entry->SourceType = sourceType;
  entry->TargetType = targetType;
  entry->LengthConverter = lengthConverter;
  entry->ScaleConverter = scaleConverter;
  entry->ForwardConverter = forwardConverter;
  entry->BackwardConverter = backwardConverter;
  onDemandConverters_.Add(std::move(entry));
}

TFetchConverter* TConverterManager::GetFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                      DataType dataType) const {
  // Only dbType and dataType feed the hash, so entries differing in ranges share a code; the
  // predicate picks one whose ranges cover the given length and scale.
  return fetchConverters_.Find(ConverterHashCode(dbType, dataType), [&](const TFetchConverter& e) {
    return e.DBType == dbType && e.DataType == dataType && e.Covers(dbLength, dbScale);
  });
}

TOnDemandConverter* TConverterManager::GetOnDemandConverter(DataType sourceType, DataType targetType) const {
  return onDemandConverters_.Find(ConverterHashCode(sourceType, targetType), [&](const TOnDemandConverter& e) {
    return e.SourceType == sourceType && e.TargetType == targetType;
  });
}

}  // namespace zbx
