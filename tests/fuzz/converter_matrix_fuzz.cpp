// Drives one pair of the conversion matrix (either direction, picked by the input) with a
// source value built from the input bytes, target room taken from the input, with or without
// IgnoreConvertErrors. Targets are allocated to their exact size, so any write past the room
// is caught by the sanitizers. Errors the converters document (conversion errors that pass
// through, assertion failures for blobs of the wrong text kind) are exceptions of the library's
// root class; anything else aborts. Lossless pairs must round-trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/data_type.h"
#include "foundation/errors.h"
#include "foundation/string_heap.h"
#include "foundation/variant.h"
#include "foundation/variant_object.h"
#include "startup/library_startup.h"
#include "typemap/converter_manager.h"
#include "typemap/converter_targets.h"

using namespace zbx;

namespace {

struct Conversion {
  DataType source, target;
  TConvertFunction convert;
  TConvertFunction back;  // the way back, when the pair is lossless
};

std::vector<Conversion>* conversions = nullptr;

// Pairs whose forward conversion keeps every value, so the backward one restores it.
bool Lossless(DataType a, DataType b) {
  static const std::pair<DataType, DataType> kPairs[] = {
      {dtInt8, dtInt16},   {dtInt16, dtInt32},   {dtInt32, dtInt64},     {dtUInt8, dtUInt16},
      {dtUInt16, dtUInt32}, {dtUInt32, dtUInt64}, {dtInt32, dtFloat},     {dtString, dtExtString},
      {dtWideString, dtExtWideString}, {dtBytes, dtExtVarBytes}, {dtVarBytes, dtExtVarBytes},
      {dtDate, dtDateTime}};
  for (const auto& p : kPairs)
    if (p.first == a && p.second == b) return true;
  return false;
}

// Reads the input from the front.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size);
    std::vector<uint8_t> b(data, data + n);
    data += n;
    size -= n;
    return b;
  }
};

// A value slot of one data type with the storage it references.
struct Slot {
  DataType type = dtUnknown;
  std::vector<uint8_t> storage;  // fixed slots, in-record text and bytes (exact size)
  void* pointer = nullptr;       // heap buffer, blob or variant holder held by the slot
  int32_t length = 0;            // SourceLength or DestLength
  TStringHeap* heap = nullptr;

  void* Address() { return storage.data(); }
  ~Slot() {
    if (type == dtExtString || type == dtExtWideString || type == dtBytesByRef || type == dtExtVarBytes) {
      heap->DisposeBuf(LoadPtr<void>(storage.data()));
    } else if (type == dtBlob || type == dtMemo || type == dtWideMemo || type == dtVariant) {
      TSharedObject::Free(LoadPtr<TSharedObject>(storage.data()));
    }
  }
};

int32_t FixedWidth(DataType t) {
  if (t == dtGuid) return 41;
  return StorageImageWidth(t);
}

Variant RandomVariant(Input& in) {
  const uint8_t kind = in.Byte() % 12;
  std::vector<uint8_t> b = in.Bytes(8);
  b.resize(8);
  int64_t i;
  double d;
  std::memcpy(&i, b.data(), 8);
  std::memcpy(&d, b.data(), 8);
  switch (kind) {
    case 0: return Variant();
    case 1: return Variant::Null();
    case 2: return Variant::FromInteger(static_cast<int32_t>(i));
    case 3: return Variant::FromInt64(i);
    case 4: return Variant::FromDouble(d);
    case 5: return Variant::FromCurrency({i});
    case 6: return Variant::FromDate(d);
    case 7: return Variant::FromBoolean(i & 1);
    case 8: return Variant::FromAnsiString(std::string(b.begin(), b.end()));
    case 9: return Variant::FromOleStr(u"2024-05-01 10:00");
    case 10: return Variant::FromBytes(b.data(), b[0] % 9);
    default: return Variant::FromUInt64(static_cast<uint64_t>(i));
  }
}

// Fills `s` as a source of its type from the input.
void MakeSource(Slot& s, Input& in) {
  const DataType t = s.type;
  const uint8_t n = in.Byte() % 48;
  std::vector<uint8_t> bytes = in.Bytes(n);
  const int32_t count = static_cast<int32_t>(bytes.size());
  switch (t) {
    case dtString:
      s.storage = bytes;
      s.storage.push_back(0);
      s.length = (in.Byte() & 1) ? -1 : count;
      return;
    case dtWideString: {
      s.storage.assign(static_cast<size_t>(count / 2) * 2 + 2, 0);
      if (count >= 2) std::memcpy(s.storage.data(), bytes.data(), static_cast<size_t>(count / 2) * 2);
      s.length = (in.Byte() & 1) ? -1 : count / 2;
      return;
    }
    case dtExtString:
    case dtExtWideString:
    case dtBytesByRef:
    case dtExtVarBytes: {
      s.storage.assign(8, 0);
      std::vector<uint8_t> buffer = bytes;
      if (t == dtExtVarBytes) {
        buffer.insert(buffer.begin(), 2, 0);
        StoreLE<uint16_t>(buffer.data(), static_cast<uint16_t>(count));
      }
      buffer.resize(buffer.size() + 2, 0);  // terminators
      void* p = s.heap->NewBuf(static_cast<int32_t>(buffer.size()));
      std::memcpy(p, buffer.data(), buffer.size());  // never empty: the terminators
      StorePtr(s.storage.data(), p);
      s.length = t == dtExtWideString ? count / 2 : count;
      return;
    }
    case dtBytes:
      s.storage = bytes;
      s.length = count;
      return;
    case dtVarBytes:
      s.storage.assign(2, 0);
      StoreLE<uint16_t>(s.storage.data(), static_cast<uint16_t>(count));
      s.storage.insert(s.storage.end(), bytes.begin(), bytes.end());
      s.length = count;
      return;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = new TBlob(t == dtWideMemo);
      if (t == dtWideMemo) bytes.resize(bytes.size() / 2 * 2);
      blob->SetBytes(bytes);
      s.storage.assign(8, 0);
      StorePtr(s.storage.data(), static_cast<TSharedObject*>(blob));
      return;
    }
    case dtVariant: {
      auto* holder = new TVariantObject();
      Input v{bytes.data(), bytes.size()};
      holder->Value = RandomVariant(v);
      s.storage.assign(8, 0);
      StorePtr(s.storage.data(), static_cast<TSharedObject*>(holder));
      return;
    }
    case dtGuid: {
      static const char kHex[] = "0123456789abcdefABCDEF-{}xz ";
      std::string text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
      for (size_t i = 0; i < bytes.size() && i < text.size(); ++i)
        if (bytes[i] < 64) text[i] = kHex[bytes[i] % (sizeof kHex - 1)];
      s.storage.assign(41, 0);
      std::memcpy(s.storage.data(), text.data(), text.size());
      s.length = (in.Byte() & 1) ? -1 : 38;
      return;
    }
    default: {
      const int32_t width = FixedWidth(t);
      s.storage.assign(static_cast<size_t>(width), 0);
      if (!bytes.empty()) std::memcpy(s.storage.data(), bytes.data(), std::min<size_t>(bytes.size(), width));
      s.length = width;
      return;
    }
  }
}

// Prepares `s` as a target of its type with a room from the input.
void MakeTarget(Slot& s, Input& in) {
  const DataType t = s.type;
  const int32_t room = in.Byte() % 48;
  switch (t) {
    case dtString:
      s.storage.assign(static_cast<size_t>(room) + 1, 0xA5);
      s.length = room;
      return;
    case dtWideString:
      s.storage.assign(static_cast<size_t>(room) * 2 + 2, 0xA5);
      s.length = room;
      return;
    case dtBytes:
      // A target slot is never nil, even for no room.
      s.storage.assign(static_cast<size_t>(std::max(room, 1)), 0xA5);
      s.length = room;
      return;
    case dtVarBytes:
      s.storage.assign(static_cast<size_t>(room) + 2, 0xA5);
      s.length = room;
      return;
    case dtExtString:
    case dtExtWideString:
    case dtBytesByRef:
    case dtExtVarBytes:
      s.storage.assign(8, 0);
      if (in.Byte() & 1) StorePtr(s.storage.data(), s.heap->NewBuf(4));
      s.length = room;
      return;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = new TBlob(in.Byte() & 1);
      s.storage.assign(8, 0);
      StorePtr(s.storage.data(), static_cast<TSharedObject*>(blob));
      s.length = (in.Byte() & 1) ? 0 : room;
      return;
    }
    case dtVariant:
      s.storage.assign(8, 0);
      StorePtr(s.storage.data(), static_cast<TSharedObject*>(new TVariantObject()));
      return;
    case dtGuid:
      s.storage.assign(41, 0xA5);
      s.length = 38;
      return;
    default:
      s.storage.assign(static_cast<size_t>(FixedWidth(t)), 0xA5);
      s.length = t == dtBCD || t == dtFmtBCD ? room % 20 : 0;
      return;
  }
}

void Run(const Conversion& c, const uint8_t* data, size_t size, bool ignore) {
  TStringHeap heap;
  Input in{data, size};
  Slot source, target;
  source.type = c.source;
  source.heap = &heap;
  target.type = c.target;
  target.heap = &heap;
  MakeSource(source, in);
  MakeTarget(target, in);
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = source.Address();
  info.SourceLength = source.length;
  info.SourceScale = in.Byte() % 8;
  info.Dest = target.Address();
  info.DestLength = target.length;
  info.DestScale = in.Byte() % 6;
  info.IgnoreConvertErrors = ignore;
  if (in.Byte() & 1) info.Format = (in.Byte() & 1) ? "dd.mm.yyyy hh:nn:ss.zzz" : "hh:nn AM/PM";
  void* const targetObject = target.storage.size() >= 8 ? LoadPtr<void>(target.Address()) : nullptr;
  TConvertStatus status;
  try {
    status = c.convert(info);
  } catch (const Exception&) {
    return;
  }
  // The pairs among the blob types copy the reference without adding one; the caller owns
  // that bookkeeping.
  const bool blobs = c.source >= dtBlob && c.source <= dtWideMemo && c.target >= dtBlob && c.target <= dtWideMemo;
  if (blobs && LoadPtr<void>(target.Address()) != targetObject) {
    TSharedObject::Free(static_cast<TSharedObject*>(targetObject));
    LoadPtr<TSharedObject>(target.Address())->AddRef();
  }
  if (status >= kConvertStatusCount) std::abort();
  if (status != csSuccess || c.back == nullptr) return;

  // The way back restores the source's value.
  const DataType t = c.source;
  Slot back;
  back.type = dtUnknown;  // plain storage: the kinds round-tripped here hold no references
  back.storage.assign(source.storage.size() + 64, 0);
  TConvertInfo reverse;
  reverse.StringHeap = &heap;
  reverse.Source = target.Address();
  reverse.SourceLength = info.DestLength;
  reverse.Dest = back.Address();
  reverse.DestLength = static_cast<int32_t>(source.storage.size());
  try {
    if (c.back(reverse) != csSuccess) std::abort();
  } catch (const Exception&) {
    std::abort();
  }
  size_t compared = 0;
  if (t == dtString)
    compared = source.length >= 0 ? static_cast<size_t>(source.length)
                                  : std::strlen(reinterpret_cast<const char*>(source.storage.data()));
  else if (t == dtWideString) {
    size_t units = 0;
    if (source.length >= 0) {
      units = static_cast<size_t>(source.length);
    } else {
      const uint8_t* p = source.storage.data();
      while (p[units * 2] != 0 || p[units * 2 + 1] != 0) ++units;  // the storage ends in a terminator
    }
    compared = units * 2;
  } else if (t == dtBytes || t == dtVarBytes || FixedWidth(t) > 0)
    compared = source.storage.size();
  if (compared > 0 && std::memcmp(back.storage.data(), source.storage.data(), compared) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  TConverterManager manager;
  conversions = new std::vector<Conversion>();
  for (DataType a = 0; a < 64; ++a)
    for (DataType b = 0; b < 64; ++b)
      if (const TOnDemandConverter* pair = manager.GetOnDemandConverter(a, b)) {
        conversions->push_back({a, b, pair->ForwardConverter, Lossless(a, b) ? pair->BackwardConverter : nullptr});
        conversions->push_back({b, a, pair->BackwardConverter, nullptr});
      }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 256) return 0;
  // The first two bytes pick the pair, the third the error mode.
  const size_t pick = (size_t{data[0]} << 8 | data[1]) % conversions->size();
  Run((*conversions)[pick], data + 3, size - 3, data[2] & 1);
  return 0;
}
