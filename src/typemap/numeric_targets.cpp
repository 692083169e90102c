#include "typemap/numeric_targets.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"

namespace zbx {
namespace {

constexpr int32_t kScaleDivisors[4] = {10000, 1000, 100, 10};

}  // namespace

TConvertStatus CheckFixedPointScale(const TConvertInfo& info, int64_t& c) {
  if (!(info.DestLength > 0 || info.DestScale > 0)) return csSuccess;
  if (info.DestScale < 0 || info.DestScale > 3) return csSuccess;
  const int64_t m = kScaleDivisors[info.DestScale];
  if (c % m == 0) return csSuccess;
  if (info.IgnoreConvertErrors) c = c / m * m;
  return csInvalidValueScale;
}

TConvertStatus StoreFixedPoint(TConvertInfo& info, int64_t c, TConvertStatus prior) {
  const TConvertStatus scale = CheckFixedPointScale(info, c);
  if (scale != csSuccess && !info.IgnoreConvertErrors) return prior != csSuccess ? prior : scale;
  StoreLE<int64_t>(info.Dest, c);
  return prior != csSuccess ? prior : scale;
}

TConvertStatus WriteByteImage(TConvertInfo& info, DataType target, const void* bytes, int32_t size) {
  info.SourceLength = size;
  const bool fits = info.DestLength >= size;
  switch (target) {
    case dtBytes: {
      if (!fits && !info.IgnoreConvertErrors) return csBinaryTruncated;
      const int32_t n = fits ? size : std::max<int32_t>(info.DestLength, 0);
      std::memcpy(info.Dest, bytes, static_cast<size_t>(n));
      return fits ? csSuccess : csBinaryTruncated;
    }
    case dtVarBytes: {
      if (!fits && !info.IgnoreConvertErrors) return csBinaryTruncated;
      const int32_t n = fits ? size : std::max<int32_t>(info.DestLength, 0);
      StoreLE<uint16_t>(info.Dest, static_cast<uint16_t>(n));
      std::memcpy(static_cast<uint8_t*>(info.Dest) + 2, bytes, static_cast<size_t>(n));
      return fits ? csSuccess : csBinaryTruncated;
    }
    default:
      ZBX_ASSERT(target == dtBytes || target == dtVarBytes, "NumericTargets");
      return csInvalidDataMapping;
  }
}

}  // namespace zbx
