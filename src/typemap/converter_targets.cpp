#include "typemap/converter_targets.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/text_utf8.h"
#include "foundation/variant_object.h"
#include "typemap/copy_routines.h"

namespace zbx {
namespace {

constexpr const char* kModule = "ConverterTargets";
constexpr int32_t kMaxVarBytes = 0xFFFF;

int32_t Length32(size_t n) {
  ZBX_ASSERT(n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), kModule);
  return static_cast<int32_t>(n);
}

}  // namespace

TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::string_view text, int32_t sourceOffset) {
  switch (target) {
    case dtString:
    case dtExtString: {
      info.SourceLength = Length32(text.size());
      if (target == dtString)
        return TCopyRoutines::CopyAnsiStringPart(text.data(), sourceOffset, info.SourceLength,
                                                 static_cast<char*>(info.Dest), info.DestOffset, info.DestLength,
                                                 info.IgnoreConvertErrors);
      return TCopyRoutines::CopyAnsiStringToHeap(info.StringHeap, text.data(), sourceOffset, info.SourceLength,
                                                 info.Dest, info.DestOffset, info.DestLength,
                                                 info.IgnoreConvertErrors);
    }
    case dtWideString:
    case dtExtWideString: {
      const std::u16string wide = WidenText(text);
      return CopyTextToTarget(info, target, std::u16string_view(wide), sourceOffset);
    }
    default:
      ZBX_ASSERT(false && "not a text target", kModule);
  }
  return csInvalidDataMapping;
}

TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::u16string_view text,
                                int32_t sourceOffset) {
  switch (target) {
    case dtWideString:
    case dtExtWideString: {
      info.SourceLength = Length32(text.size());
      if (target == dtWideString)
        return TCopyRoutines::CopyWideStringPart(text.data(), sourceOffset, info.SourceLength,
                                                 static_cast<char16_t*>(info.Dest), info.DestOffset,
                                                 info.DestLength, info.IgnoreConvertErrors);
      return TCopyRoutines::CopyWideStringToHeap(info.StringHeap, text.data(), sourceOffset, info.SourceLength,
                                                 info.Dest, info.DestOffset, info.DestLength,
                                                 info.IgnoreConvertErrors);
    }
    case dtString:
    case dtExtString: {
      const std::string narrow = NarrowText(text);
      return CopyTextToTarget(info, target, std::string_view(narrow), sourceOffset);
    }
    default:
      ZBX_ASSERT(false && "not a text target", kModule);
  }
  return csInvalidDataMapping;
}

TConvertStatus CopyBytesToTarget(TConvertInfo& info, DataType target, const void* bytes, int32_t count,
                                 bool negativeRoomUnlimited) {
  ZBX_ASSERT(info.SourceOffset >= 0 && info.DestOffset >= 0 && count >= 0, kModule);
  const auto* source = static_cast<const uint8_t*>(bytes);
  if (target == dtBytesByRef || target == dtExtVarBytes) {
    info.SourceLength = count;
    if (negativeRoomUnlimited && int64_t{info.DestLength} - info.DestOffset < 0)
      info.DestLength = std::numeric_limits<int32_t>::max();
    if (target == dtBytesByRef)
      return TCopyRoutines::CopyBytesToHeap(info.StringHeap, source, info.SourceOffset, info.SourceLength,
                                            info.Dest, info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
    return TCopyRoutines::CopyVarBytesToHeap(info.StringHeap, source, info.SourceOffset, info.SourceLength,
                                             info.Dest, info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
  }
  ZBX_ASSERT(target == dtBytes || target == dtVarBytes, kModule);
  info.SourceLength = count - info.SourceOffset;
  int64_t room = int64_t{info.DestLength} - info.DestOffset;
  if (negativeRoomUnlimited && room < 0) room = std::numeric_limits<int32_t>::max();
  if (target == dtVarBytes) {
    ZBX_ASSERT(info.DestOffset <= kMaxVarBytes, kModule);
    room = std::min<int64_t>(room, kMaxVarBytes - info.DestOffset);
  }
  TConvertStatus status = csSuccess;
  int64_t n = std::max<int32_t>(info.SourceLength, 0);
  if (room < info.SourceLength) {
    status = csBinaryTruncated;
    if (!info.IgnoreConvertErrors) return status;
    n = std::max<int64_t>(room, 0);
  }
  auto* dest = static_cast<uint8_t*>(info.Dest);
  if (target == dtVarBytes) {
    StoreLE<uint16_t>(dest, static_cast<uint16_t>(info.DestOffset + n));
    dest += 2;
  }
  if (n > 0) std::memcpy(dest + info.DestOffset, source + info.SourceOffset, static_cast<size_t>(n));
  info.DestLength = static_cast<int32_t>(info.DestOffset + n);
  return status;
}

TConvertStatus WriteTextToBlob(TConvertInfo& info, const void* chars, int32_t count, BlobTextKind kind) {
  ZBX_ASSERT(info.SourceOffset >= 0 && info.DestOffset >= 0 && count >= 0, kModule);
  info.SourceLength = count - info.SourceOffset;
  if (info.DestLength > 0) info.DestLength -= info.DestOffset;
  TConvertStatus status = csSuccess;
  if (info.DestLength > 0 && info.DestLength < info.SourceLength) {
    status = csStringTruncated;
    if (!info.IgnoreConvertErrors) return status;
  } else {
    info.DestLength = info.SourceLength;
  }
  TBlob* blob = TCopyRoutines::SlotBlob(info.Dest);
  if (kind != BlobTextKind::Bytes) {
    const bool wide = kind == BlobTextKind::Wide;
    if (blob->GetSize() == 0)
      blob->SetIsUnicode(wide);
    else
      ZBX_ASSERT(blob->GetIsUnicode() == wide, kModule);
  }
  const uint64_t unit = kind == BlobTextKind::Wide ? 2 : 1;
  blob->EnableCache();
  if (info.DestOffset == 0) blob->Clear();
  if (info.DestLength > 0)
    blob->Write(static_cast<uint64_t>(info.DestOffset) * unit, static_cast<uint64_t>(info.DestLength) * unit,
                static_cast<const uint8_t*>(chars) + static_cast<uint64_t>(info.SourceOffset) * unit);
  info.DestLength = std::max(info.DestLength, 0) + info.DestOffset;
  return status;
}

TVariantObject* SlotVariantObject(const void* slot) {
  ZBX_ASSERT(slot != nullptr, kModule);
  TSharedObject* object = LoadPtr<TSharedObject>(slot);
  ZBX_ASSERT(object != nullptr && TSharedObject::IsLive(object), kModule);
  auto* holder = dynamic_cast<TVariantObject*>(object);
  ZBX_ASSERT(holder != nullptr, kModule);
  return holder;
}

void StoreBytesInVariantSlot(void* slot, const uint8_t* bytes, int32_t count) {
  TVariantObject* holder = SlotVariantObject(slot);
  holder->Value = Variant::FromBytes(bytes, static_cast<size_t>(std::max(count, 0)));
}

}  // namespace zbx
