#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "foundation/data_type.h"
#include "typemap/converter_manager.h"

namespace zbx {

// A requested type that no fetch rule covers.
constexpr DataType kNoRule = 0xFFFF;

// The stored data type of the fetch rule that covers a column, or kNoRule.
inline DataType StoredType(const TConverterManager& m, uint16_t dbType, int32_t length, int32_t scale,
                           DataType requested) {
  const TFetchConverter* rule = m.GetFetchConverter(dbType, length, scale, requested);
  return rule != nullptr ? rule->FetchType : kNoRule;
}

// A column of a database type, length and scale asked for as `requested`: stored as `stored`.
struct FetchRuleCase {
  uint16_t db;
  int32_t length;
  int32_t scale;
  DataType requested;
  DataType stored;
};

inline void ExpectFetchRules(const TConverterManager& m, std::span<const FetchRuleCase> cases) {
  for (const FetchRuleCase& c : cases)
    EXPECT_EQ(StoredType(m, c.db, c.length, c.scale, c.requested), c.stored)
        << c.db << " (" << c.length << "," << c.scale << ") as " << c.requested;
}

}  // namespace zbx
