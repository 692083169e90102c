// The comparisons of local-index keys. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace zbx {

// The comparisons of local-index keys, shared by the data source's key comparisons and by the
// sorts of local indexes, so that an index is sorted in the order it is searched. Each answers
// the sign of a minus b.

// Integers.
inline int CompareInt64Keys(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// Doubles equal within max(1e-12, 1e-12 * min(|a|, |b|)); an infinity equals only itself; NaN
// sorts below every number and equals NaN.
int CompareDoubleKeys(double a, double b);
// Doubles exactly, NaN first: a sort order in which every CompareDoubleKeys range is contiguous.
int OrderDoubleKeys(double a, double b);
// An integer against a double, exactly (a NaN double is below every integer).
int CompareInt64WithDouble(int64_t a, double b);
// Whether a term's operation (1 to 6) holds for the sign of the record's value minus the term's;
// a sign of -2 (not comparable) holds for none.
bool OperationHolds(uint8_t operation, int sign);
// Texts by a collation kind: vcBinary and vcOther by bytes, vcNoCase with ASCII letters folded,
// vcRTrim by bytes without blanks and control characters at both ends; any other kind 0.
int CompareTextKeys(std::string_view a, std::string_view b, uint8_t collationKind);

}  // namespace zbx
