// The code of numeric_targets.h: an integer on its way from a numeric source into an integer target: the value
// before narrowing and the fault met while reading the source. Used by the type map and the SQL engine.
#include "typemap/numeric_targets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/blob.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/single_narrowing.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/decimal_store.h"

namespace zbx {
namespace {

// Each byte becomes one UTF-16 unit; no multibyte decoding takes place.
std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The fit status of a number text in `room` characters: csFractionTruncated when only
// digits after the decimal separator are lost, csValueOverflow otherwise.
TConvertStatus NumberTextFit(std::string_view text, int32_t room) {
  // Example with the separator '.': "123.456" fits room 7. In room 5 the separator lies at 3,
  // which is at most 5, so only decimals are lost and the result is csFractionTruncated. In room 2
  // it is csValueOverflow.
  if (static_cast<int64_t>(text.size()) <= room) return csSuccess;
  const char separator = static_cast<char>(DefaultFormatSettings().DecimalSeparator);
  const size_t q = text.find(separator);
  return q != std::string_view::npos && static_cast<int64_t>(q) <= room ? csFractionTruncated
                                                                        : csValueOverflow;
}

}  // namespace

TConvertStatus StoreSingle(TConvertInfo& info, double v) {
  float single;
  // An infinity, or a value TryNarrowToSingle rejects, is out of range; with IgnoreConvertErrors
  // the float's largest magnitude of the same sign is stored.
  if (std::isinf(v) || !TryNarrowToSingle(v, single)) {
    constexpr float kMax = std::numeric_limits<float>::max();
    if (info.IgnoreConvertErrors) StoreLE<float>(info.Dest, v < 0 ? -kMax : kMax);
    return csValueOutOfRange;
  }
  StoreLE<float>(info.Dest, single);
  return csSuccess;
}

TConvertStatus CheckFixedPointScale(const TConvertInfo& info, int64_t& c) {
  // CutToFixedPointScale may change c to fit DestLength and DestScale.
  return CutToFixedPointScale(c, info.DestLength, info.DestScale, info.IgnoreConvertErrors);
}

TConvertStatus StoreFixedPoint(TConvertInfo& info, int64_t c, TConvertStatus prior) {
  const TConvertStatus scale = CheckFixedPointScale(info, c);
  // A status from the reading takes precedence over the scale check; on a scale fault without
  // IgnoreConvertErrors the target is left unwritten.
  if (scale != csSuccess && !info.IgnoreConvertErrors) return prior != csSuccess ? prior : scale;
  StoreLE<int64_t>(info.Dest, c);
  return prior != csSuccess ? prior : scale;
}

TConvertStatus WriteNumberText(TConvertInfo& info, DataType target, std::string_view text) {
  ZBX_ASSERT(info.DestOffset >= 0, "NumericTargets");
  const int32_t length = static_cast<int32_t>(text.size());
  info.SourceLength = length;
  const TConvertStatus fit = NumberTextFit(text, info.DestLength - info.DestOffset);
  // Without IgnoreConvertErrors a misfit writes nothing and leaves DestLength reduced to the room
  // after DestOffset.
  if (fit != csSuccess && !info.IgnoreConvertErrors) {
    info.DestLength -= info.DestOffset;
    return fit;
  }
  // Offset 0 and a length of 0 or more: the copy leaves SourceLength as it is.
  const TConvertStatus copied = target == dtString || target == dtExtString
                                    ? CopyCharsToTarget(info, target, text.data(), 0)
                                    : CopyCharsToTarget(info, target, Widen(text).data(), 0);
  if (fit != csSuccess) return fit;
  // A cut number text is reported as an overflow rather than as a string truncation.
  return copied == csStringTruncated ? csValueOverflow : copied;
}

TConvertStatus WriteTextToMemo(TConvertInfo& info, DataType target, std::string_view text,
                               bool fitStatus) {
  const bool wide = target == dtWideMemo;
  ZBX_ASSERT(info.SourceOffset >= 0 && info.DestOffset >= 0, "NumericTargets");
  // A DestLength of 0 or less means no limit, so neither the fit check nor truncation applies.
  const TConvertStatus fit =
      fitStatus && info.DestLength > 0 ? NumberTextFit(text, info.DestLength - info.DestOffset) : csSuccess;
  const int32_t first = std::min<int32_t>(info.SourceOffset, static_cast<int32_t>(text.size()));
  // Example: text "12345" with SourceOffset 2 and DestOffset 0 gives first 2 and SourceLength 3.
  // DestLength 0 writes "345"; DestLength 2 with IgnoreConvertErrors writes "34" and returns
  // csStringTruncated.
  info.SourceLength = static_cast<int32_t>(text.size()) - first;
  if (info.DestLength > 0) info.DestLength -= info.DestOffset;
  TConvertStatus truncated = csSuccess;
  if (info.DestLength > 0 && info.DestLength < info.SourceLength) {
    truncated = csStringTruncated;
    if (!info.IgnoreConvertErrors) return fit != csSuccess ? fit : truncated;
  } else {
    info.DestLength = info.SourceLength;
  }

  TBlob* blob = LoadPtr<TBlob>(info.Dest);
  ZBX_ASSERT(blob != nullptr, "NumericTargets");
  // An empty blob takes the target's character width; a non-empty one must already have it.
  if (blob->GetSize() == 0)
    blob->SetIsUnicode(wide);
  else
    ZBX_ASSERT(blob->GetIsUnicode() == wide, "NumericTargets");
  blob->EnableCache();
  // Writing at offset 0 replaces the blob's contents; a later offset writes into or beyond them.
  if (info.DestOffset == 0) blob->Clear();
  const std::string_view part = text.substr(static_cast<size_t>(first), static_cast<size_t>(info.DestLength));
  if (wide) {
    const std::u16string w = Widen(part);
    // Offsets and sizes are in bytes, two per wide character.
    blob->Write(static_cast<uint64_t>(info.DestOffset) * 2, w.size() * 2, w.data());
  } else {
    blob->Write(static_cast<uint64_t>(info.DestOffset), part.size(), part.data());
  }
  // DestLength is handed back including the offset, which is the end position written.
  info.DestLength += info.DestOffset;
  return fit != csSuccess ? fit : truncated;
}
}  // namespace zbx
