// The code of param_desc.h: one parameter of a command: name, data type, size, direction and value. Used by the
// data-access framework, the SQL engine and the Python binding.
#include "access/param_desc.h"

#include <cstring>

#include "access/cr_connection.h"
#include "access/cr_props.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

constexpr VarType kVariantArrayByRef = varByRef | varArray | varVariant;  // 0x600C

[[noreturn]] void RaiseCannotEncrypt(DataType dataType) {
  throw Exception("Data type can't be encrypted: " + std::to_string(dataType));
}

// The bytes of a byte-array variant, or of the variant's text.
std::vector<uint8_t> VariantBytes(const Variant& value) {
  // Resolved first, so that a by-reference variant is read through to its target.
  Variant v = value.Resolved();
  if (v.Type() == (varArray | varByte) && v.Array()) {
    const uint8_t* data = v.Array()->Data();
    return std::vector<uint8_t>(data, data + v.Array()->DataSize());
  }
  std::string text = VarToAnsiText(v);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The live shared object a variant of type 0x400D points at, else nullptr.
TSharedObject* HeldObject(const Variant& v) {
  // The type is checked before the liveness test; a variant of any other type gives nullptr.
  if (v.Type() != varSharedObject || !TSharedObject::IsLive(v.AsPointer())) return nullptr;
  return v.SharedObject();
}

}  // namespace

TParamDesc::~TParamDesc() {
  // The blobs go while the value array still exists, because FreeBlobs walks the items through it.
  FreeBlobs();
  EncryptedBlob = Ref<TBlob>();
  FreeValueArray();
}

void TParamDesc::CheckIndex(int32_t index) const {
  // Index 0 always passes, even when ArraySize is 0 or 1. Example: ArraySize 3 accepts 0 to 2 and
  // rejects 3; ArraySize 1 accepts only 0.
  if (index < 0 || (index > 0 && index >= arraySize_)) throw ERangeError("Array index out of range");
}

Variant& TParamDesc::Item(int32_t index) {
  CheckIndex(index);
  // A single value is Value itself; only index 0 reaches this line.
  if (!IsArray()) return value_;
  ZBX_ASSERT(valueArray_ != nullptr, "CRAccess");
  return reinterpret_cast<Variant*>(valueArray_->Data())[index];
}

void TParamDesc::ReleaseItemObject(int32_t index) {
  size_t slot = static_cast<size_t>(index);
  // An index outside the holder list, including a negative one cast to a huge size_t, is ignored.
  if (slot < itemObjects_.size()) itemObjects_[slot] = Ref<TSharedObject>();
}

void TParamDesc::AllocValueArray() {
  if (!IsArray()) return;
  // The new array is built before the old one is released, so a failing Create leaves the
  // descriptor as it was.
  VarArray* array = VarArray::Create(varVariant, {VarArrayBound{arraySize_, 0}});
  if (valueArray_) valueArray_->Release();
  valueArray_ = array;
  itemObjects_.clear();
  itemObjects_.resize(static_cast<size_t>(arraySize_));
  // Value points at the valueArray_ field itself, so a later array swap is seen through Value
  // without touching it.
  value_ = Variant::ByRef(varArray | varVariant, &valueArray_);
}

void TParamDesc::FreeValueArray() {
  FreeBlobs();
  // Value is cleared only when it is the by-reference variant over this descriptor's own slot; any
  // other Value stays.
  if (value_.Type() == kVariantArrayByRef && value_.AsPointer() == &valueArray_) value_.Clear();
  itemObjects_.clear();
  if (valueArray_) {
    valueArray_->Release();
    valueArray_ = nullptr;
  }
}

bool TParamDesc::GetItemNull(int32_t index) const {
  if (!IsArray()) return GetNull();
  const Variant& item = Item(index);
  if (IsBlobDataType() && item.Type() == varSharedObject) {
    auto* blob = dynamic_cast<TBlob*>(HeldObject(item));
    // A blob item counts as null when no live blob is held or the blob itself is null.
    return !blob || blob->IsNull();
  }
  return item.IsEmpty() || item.IsNull();
}

void TParamDesc::SetItemNull(int32_t index, bool value) {
  // false is ignored: there is no way back from null here.
  if (!value) return;
  if (!IsArray()) {
    SetNull(true);
    return;
  }
  Variant& item = Item(index);
  if (IsBlobDataType()) {
    // A blob item keeps its blob and the descriptor's reference to it; only the content goes.
    if (auto* blob = dynamic_cast<TBlob*>(HeldObject(item))) blob->Clear();
    return;
  }
  item.Clear();
  ReleaseItemObject(index);
}

TSharedObject* TParamDesc::GetItemObject(int32_t index) const { return HeldObject(Item(index)); }

void TParamDesc::SetItemObject(int32_t index, TSharedObject* object) {
  Variant& item = Item(index);
  TSharedObject* held = HeldObject(item);
  // Setting the same object again is a no-op, so the only reference to it is never dropped and
  // re-taken.
  if (held == object) return;
  // The new reference is taken before the assignment below releases the old one.
  Ref<TSharedObject> keep = Ref<TSharedObject>::Share(object);
  if (!IsArray() && held && held == BlobObject.Get()) BlobObject = Ref<TBlob>();
  // Grows the holder list for index 0 of a single value, whose list is empty.
  if (itemObjects_.size() <= static_cast<size_t>(index)) itemObjects_.resize(static_cast<size_t>(index) + 1);
  itemObjects_[static_cast<size_t>(index)] = std::move(keep);
  item = object ? Variant::FromSharedObject(object) : Variant::Null();
}

Variant TParamDesc::GetItemValue(int32_t index) const { return Item(index); }

void TParamDesc::SetItemValue(int32_t index, const Variant& value) {
  Variant& item = Item(index);
  // Encryption runs before the item is cleared, so a throwing EncryptValue leaves the item
  // untouched.
  Variant stored = EncryptMethod ? EncryptValue(dataType_, value) : value;
  item.Clear();
  ReleaseItemObject(index);
  item = std::move(stored);
  // Only with ArraySize exactly 1; EncryptValue returns empty and null values unchanged, so
  // testing the unencrypted value gives the same result.
  if (arraySize_ == 1) isNull_ = value.IsEmpty() || value.IsNull();
}

void TParamDesc::Assign(const TParamDesc& source) {
  Name = source.Name;
  dataType_ = source.dataType_;
  subDataType_ = source.subDataType_;
  ParamType = source.ParamType;
  size_ = source.size_;
  isNull_ = source.isNull_;
  OptionFlag1 = source.OptionFlag1;
  OptionFlag2 = source.OptionFlag2;
  OptionFlag3 = source.OptionFlag3;
}

void TParamDesc::Clear() {
  // Going from a batch to 1 frees the array and empties Value; AllocValueArray then does nothing,
  // because 1 is not a batch.
  if (IsArray()) SetArraySize(1);
  if (BlobObject) BlobObject->Clear();
}

int32_t TParamDesc::GetMaxStringSize(TCRConnection& connection) const {
  Variant value;
  connection.GetProp(prMaxStringSize, value);
  return VarToInt32(value);
}

void TParamDesc::SetDataType(DataType value) {
  // FreeBlobs runs while the old type is still set, so a switch from a blob type to another type
  // still releases the blobs. The fresh array holds empty items and no blobs.
  if (value == dataType_) return;
  FreeBlobs();
  if (IsArray()) FreeValueArray();
  dataType_ = value;
  if (IsArray()) AllocValueArray();
}

void TParamDesc::SetArraySize(int32_t value) {
  // 0 is accepted and behaves like a single value, because IsArray needs more than 1.
  if (value < 0) throw ERangeError("Range check error");
  if (value == arraySize_) return;
  // Runs while the old arraySize_ is still set, so FreeBlobs visits every old item. Example: 3 to
  // 1 frees the array and leaves Value empty.
  FreeValueArray();
  arraySize_ = value;
  AllocValueArray();
}

void TParamDesc::SetSize(int32_t value) {
  if (value == size_) return;
  // A batch loses all its item values when the size changes.
  if (IsArray()) FreeValueArray();
  size_ = value;
  if (IsArray()) AllocValueArray();
}

void TParamDesc::SetValue(const Variant& value) {
  if (value.Type() == kVariantArrayByRef) {
    // The variant holds the address of a VarArray pointer; a null address ends in SetValueArray's
    // invalid-argument error.
    auto* slot = static_cast<VarArray* const*>(value.AsPointer());
    SetValueArray(slot ? *slot : nullptr);
    return;
  }
  Variant stored = EncryptMethod ? EncryptValue(dataType_, value) : value;
  value_ = std::move(stored);
  isNull_ = value_.IsEmpty() || value_.IsNull();
}

void TParamDesc::SetValueArray(VarArray* array) {
  if (!array || array->ElementType() != varVariant || array->DimCount() != 1 ||
      array->ElementCount() > static_cast<size_t>(INT32_MAX))
    RaiseVariantError(kVarInvalidArg);
  array->AddRef();  // before the old array goes: it may be the same one
  // This also drops the old reference; when the array is the same one, the AddRef above keeps it
  // alive.
  FreeValueArray();
  value_.Clear();
  valueArray_ = array;
  value_ = Variant::ByRef(varArray | varVariant, &valueArray_);
  arraySize_ = static_cast<int32_t>(array->ElementCount());
  // FreeValueArray cleared the holders, so every item starts without a held object.
  itemObjects_.resize(static_cast<size_t>(arraySize_));
  isNull_ = false;
}

Variant* TParamDesc::GetItemPtr(int32_t index) { return &Item(index); }

void TParamDesc::AllocBlobs() {
  if (!IsBlobDataType()) return;
  bool unicode = dataType_ == dtWideMemo;
  if (IsArray()) {
    for (int32_t i = 0; i < arraySize_; ++i) {
      // Items that already hold an object keep it.
      if (GetItemObject(i)) continue;
      Ref<TBlob> blob = MakeShared<TBlob>(unicode);
      // The local Ref goes out of scope; the descriptor's holder list keeps the blob alive.
      SetItemObject(i, blob.Get());
    }
  } else if (!BlobObject) {
    BlobObject = MakeShared<TBlob>(unicode);
    // With an encryption hook set, Value gets the encrypted copy, while BlobObject keeps the plain
    // blob.
    SetObject(BlobObject.Get());
  }
}

void TParamDesc::FreeBlobs() {
  if (!IsBlobDataType()) return;
  if (IsArray()) {
    // Nothing to walk before the array exists; Item would otherwise hit its assertion.
    if (!valueArray_) return;
    for (int32_t i = 0; i < arraySize_; ++i) {
      Variant& item = Item(i);
      // Only items that hold an object become null; other variants stay as they are.
      if (item.Type() == varSharedObject) item = Variant::Null();
      ReleaseItemObject(i);
    }
  } else if (BlobObject) {
    // Value must not keep pointing at the freed blob.
    if (value_.Type() == varSharedObject && value_.AsPointer() == BlobObject.Get()) value_.Clear();
    BlobObject = Ref<TBlob>();
  }
}

bool TParamDesc::IsBlobDataType() const {
  return dataType_ == dtBlob || dataType_ == dtMemo || dataType_ == dtWideMemo || dataType_ == dtReserved35;
}

TSharedObject* TParamDesc::GetObject() const { return HeldObject(value_); }

void TParamDesc::SetObject(TSharedObject* object) {
  value_.Clear();
  if (EncryptMethod) {
    auto* blob = dynamic_cast<TBlob*>(object);
    // The class is checked only when encrypting. nullptr then yields the current EncryptedBlob.
    if (object && !blob) throw EInvalidCast("Invalid class typecast");
    object = EncryptBlob(dataType_, blob);
  }
  value_ = Variant::FromSharedObject(object);
}

void TParamDesc::SetNull(bool value) {
  isNull_ = value;
  // Object values and batches (and ArraySize 0) change only the flag.
  if (value_.Type() != varSharedObject && arraySize_ == 1) {
    if (value) {
      value_ = Variant::Null();
    } else {
      value_.Clear();
    }
  }
}

Variant TParamDesc::EncryptValue(DataType dataType, const Variant& value) {
  ZBX_ASSERT(static_cast<bool>(EncryptMethod), "CRAccess");
  // Empty and null values pass through without a call to the hook.
  if (value.IsEmpty() || value.IsNull()) return value;
  std::vector<uint8_t> bytes;
  DataType kind;
  switch (dataType) {
    case dtString:
    case dtExtString: {
      kind = dtString;
      std::string text = VarToAnsiText(value);
      bytes.assign(text.begin(), text.end());
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      kind = dtWideString;
      std::u16string text = VarToWideText(value);
      // UTF-16 code units become 2 bytes each, copied in host byte order.
      bytes.resize(text.size() * 2);
      std::memcpy(bytes.data(), text.data(), bytes.size());
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      kind = dtBytes;
      bytes = VariantBytes(value);
      break;
    // Blob types are encrypted from their 8-bit text as plain bytes, dtWideMemo included.
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      kind = dtBytes;
      std::string text = VarToAnsiText(value);
      bytes.assign(text.begin(), text.end());
      break;
    }
    default: RaiseCannotEncrypt(dataType);
  }
  Variant result;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  EncryptMethod(result, bytes.data(), kind, size);
  // A hook that leaves the size at 0 keeps the original value; so does an empty string whose 0
  // bytes the hook leaves alone.
  return size == 0 ? value : result;
}

TBlob* TParamDesc::EncryptBlob(DataType dataType, TBlob* blob) {
  ZBX_ASSERT(static_cast<bool>(EncryptMethod), "CRAccess");
  // nullptr yields the last encrypted copy, which may itself be null.
  if (!blob) return EncryptedBlob.Get();
  // An independent copy: a clone would share the blob's data and the encryption would write
  // through to the caller's value.
  std::vector<uint8_t> bytes = blob->GetBytes();
  EncryptedBlob = MakeShared<TBlob>(blob->GetIsUnicode());
  EncryptedBlob->SetBytes(bytes);
  if (dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo) RaiseCannotEncrypt(dataType);
  // For memos the kind follows the blob's unicode flag, not the data type: a dtMemo parameter with
  // a unicode blob is encrypted as dtWideMemo.
  DataType kind = dataType == dtBlob ? dtBytes : (blob->GetIsUnicode() ? dtWideMemo : dtMemo);
  Variant result;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  EncryptMethod(result, bytes.data(), kind, size);
  // A size of 0 leaves the copy with the plain bytes.
  if (size > 0) EncryptedBlob->SetBytes(VariantBytes(result));
  return EncryptedBlob.Get();
}

int32_t TParamDescs::FindParamIndex(std::string_view name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TParamDesc* param = Items(i);
    // Null entries are skipped; with duplicate names, the lowest index wins.
    if (param && EqualsNoCase(param->Name, name)) return i;
  }
  return -1;
}

TParamDesc* TParamDescs::FindParam(std::string_view name) const {
  int32_t index = FindParamIndex(name);
  return index < 0 ? nullptr : Items(index);
}

void TDAParamInfo::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<TDAParamInfo*>(&dest);
  // A target of any other class goes to the base implementation.
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->FieldRef = FieldRef;
  target->FieldFlag = FieldFlag;
  target->ParamName = ParamName;
  target->ParamKind = ParamKind;
  // Only the pointer is copied; both items then refer to the same descriptor.
  target->Param = Param;
  target->SecondParam = SecondParam;
  target->StartPosition = StartPosition;
  target->EndPosition = EndPosition;
}

TDAParamInfo* TDAParamsInfo::AddItem() {
  auto item = std::make_unique<TDAParamInfo>();
  TDAParamInfo* raw = item.get();
  // The list owns the item; the returned pointer stays valid while the item is in the list.
  Add(std::move(item));
  return raw;
}

}  // namespace zbx
