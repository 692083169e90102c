// The registry of fetch converters and on-demand converter pairs. Used across the library.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// Derives a mapped field's length or scale from the source field's; nullptr means none.
using TSizeConvertFunction = int32_t (*)(int32_t size);

struct TSizeConverters {
  static int32_t SameSize(int32_t size) { return size; }
  static int32_t DoubleSize(int32_t size) { return static_cast<int32_t>(static_cast<uint32_t>(size) * 2u); }
  static int32_t HalfSize(int32_t size) { return static_cast<int32_t>(static_cast<uint32_t>(size) >> 1); }
  static int32_t ZeroSize(int32_t) { return 0; }
  static int32_t GuidSize(int32_t) { return 38; }
};

// The hash code of a pair of 16-bit keys; never 0 (0 marks an empty slot).
uint32_t ConverterHashCode(uint16_t key1, uint16_t key2);

// Whether inclusive bounds admit a length or scale; -1 stands for unknown (a value matches any
// bounds) and for an open bound.
bool SizeInBounds(int32_t value, int32_t min, int32_t max);

// In which data type an engine delivers a column of a database type when a rule asks for DataType.
class TFetchConverter {
public:
  uint16_t DBType = 0;
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  zbx::DataType DataType = dtUnknown;
  zbx::DataType FetchType = dtUnknown;
  TSizeConvertFunction LengthConverter = nullptr;
  TSizeConvertFunction ScaleConverter = nullptr;

  uint32_t HashCode() const { return ConverterHashCode(DBType, DataType); }
  bool SameKey(const TFetchConverter& other) const;
  // Whether the entry covers a length and scale (-1: unknown, matches any range).
  bool Covers(int32_t dbLength, int32_t dbScale) const;
};

// The converters between two data types: forward (A to B), backward (B to A) and the size
// converters of a field mapped from A to B.
class TOnDemandConverter {
public:
  zbx::DataType SourceType = dtUnknown;
  zbx::DataType TargetType = dtUnknown;
  TSizeConvertFunction LengthConverter = nullptr;
  TSizeConvertFunction ScaleConverter = nullptr;
  TConvertFunction ForwardConverter = nullptr;
  TConvertFunction BackwardConverter = nullptr;

  uint32_t HashCode() const { return ConverterHashCode(SourceType, TargetType); }
  bool SameKey(const TOnDemandConverter& other) const {
    return SourceType == other.SourceType && TargetType == other.TargetType;
  }
};

// Open-addressing hash dictionary owning its entries. The capacity is 0 or a power of two;
// the dictionary grows (doubles) before an addition once Count reaches half the capacity.
template <class Entry>
class TConverterDictionary {
public:
  TConverterDictionary() = default;
  explicit TConverterDictionary(int32_t capacity);
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  int32_t GrowThreshold() const { return growThreshold_; }

  void SetCapacity(int32_t capacity);
  void Rehash(int32_t newCapacity);
  void Clear();
  // Takes ownership; raises EDataTypeMappingError "List does not allow duplicates".
  Entry* Add(std::unique_ptr<Entry> entry);

  // The first entry in probe order of `code` that `match` accepts, or nullptr.
  template <class Match>
  Entry* Find(uint32_t code, Match match) const {
    const size_t capacity = items_.size();
    if (capacity == 0) return nullptr;
    size_t i = code & (capacity - 1);
    for (size_t n = 0; n < capacity; ++n) {
      const Slot& slot = items_[i];
      if (slot.code == 0) return nullptr;
      if (slot.code == code && match(*slot.entry)) return slot.entry.get();
      i = (i + 1) & (capacity - 1);
    }
    return nullptr;
  }

private:
  struct Slot {
    uint32_t code = 0;
    std::unique_ptr<Entry> entry;
  };

  std::vector<Slot> items_;
  int32_t count_ = 0;
  int32_t growThreshold_ = 0;
};

using TFetchConverterDictionary = TConverterDictionary<TFetchConverter>;
using TOnDemandConverterDictionary = TConverterDictionary<TOnDemandConverter>;

class TConverterManager;
// Registers converter pairs in a registry under construction (the conversion matrix).
using TConverterRegistration = void (*)(TConverterManager& manager);

// The registry of fetch converters and on-demand converter pairs. The base constructor
// registers the conversion matrix through the installed registration; each engine derives
// its registry from this class, adds its fetch converters and own pairs in its constructor,
// and answers its provider number.
class TConverterManager {
public:
  TConverterManager();
  virtual ~TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  // Installs the registration that every registry's constructor runs (nullptr: none).
  static void SetMatrixRegistration(TConverterRegistration registration);
  static TConverterRegistration MatrixRegistration();

  virtual std::string GetDefaultDateFormat() const { return {}; }
  virtual std::string GetDefaultTimeFormat() const { return {}; }
  virtual std::string GetDefaultDateTimeFormat() const { return {}; }
  virtual uint16_t GetDBProvider() const { return 0; }

  void AddFetchConverter(uint16_t dbType, DataType dataType);
  void AddFetchConverterSized(uint16_t dbType, DataType dataType, DataType fetchType,
                              TSizeConvertFunction lengthConverter, TSizeConvertFunction scaleConverter);
  void AddFetchConverterRange(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                              int32_t dbScaleMax, DataType dataType);
  void AddFetchConverterRangeSized(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                   int32_t dbScaleMin, int32_t dbScaleMax, DataType dataType,
                                   DataType fetchType, TSizeConvertFunction lengthConverter,
                                   TSizeConvertFunction scaleConverter);
  void AddOnDemandConverter(DataType sourceType, DataType targetType, TConvertFunction forwardConverter,
                            TConvertFunction backwardConverter, TSizeConvertFunction lengthConverter,
                            TSizeConvertFunction scaleConverter);

  // -1 for a length or scale means unknown and matches any range.
  TFetchConverter* GetFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                     DataType dataType) const;
  // The pair registered under exactly (sourceType, targetType), or nullptr.
  TOnDemandConverter* GetOnDemandConverter(DataType sourceType, DataType targetType) const;

  const TFetchConverterDictionary& FetchConverters() const { return fetchConverters_; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return onDemandConverters_; }

private:
  TFetchConverterDictionary fetchConverters_;
  TOnDemandConverterDictionary onDemandConverters_;
};

}  // namespace zbx
