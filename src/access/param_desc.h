// One parameter of a command: name, data type, size, direction and value. Used by the data-access framework, the
// SQL engine and the Python binding.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blob.h"
#include "foundation/data_type.h"
#include "foundation/object_list.h"
#include "foundation/persistent.h"
#include "foundation/shared_object.h"
#include "foundation/variant.h"

namespace zbx {

class AnsiStringBuilder;
class TCRCommand;
class TCRConnection;
class TFieldDesc;

// The encryption hook of a parameter: encrypts `length` bytes at `data`, which are of kind
// `dataType` (1 8-bit text, 3 UTF-16 text, 27 bytes, 32 memo, 33 UTF-16 memo), into `result`
// and sets `length` to the encrypted size; a hook that leaves `length` at 0 keeps the value as
// it was.
using TParamEncryptMethod = std::function<void(Variant& result, const void* data, DataType dataType, uint32_t& length)>;

// One parameter of a command: name, data type, size, direction and value. A batch holds one
// value per row (ArraySize above 1); blob and memo types hold blob objects.
//
// Items: item i is element i of the value array when ArraySize is above 1, else Value itself.
// The value array is a reference-counted VarArray of variants held by the descriptor; Value
// then is the by-reference array variant over it (type 0x600C). Objects put into items through
// SetItemObject or AllocBlobs are referenced by the descriptor until the item changes or the
// array goes; objects put in through SetObject / SetValue are referenced by the caller.
class TParamDesc {
public:
  TParamDesc() = default;
  virtual ~TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  virtual const char* ClassName() const { return "TParamDesc"; }

  // With ArraySize above 1: a fresh value array of ArraySize empty items becomes Value.
  virtual void AllocValueArray();
  // FreeBlobs, then the value array goes (Value becomes empty when it was the array).
  virtual void FreeValueArray();
  virtual bool GetItemNull(int32_t index) const;
  // Only `true` acts: the blob of a blob item is cleared, any other item becomes empty.
  virtual void SetItemNull(int32_t index, bool value);
  // The shared object an item holds; nullptr when it holds none (or no live one).
  virtual TSharedObject* GetItemObject(int32_t index) const;
  // The item holds `object` (referenced) or becomes null for nullptr; the object it held is
  // released.
  virtual void SetItemObject(int32_t index, TSharedObject* object);
  virtual Variant GetItemValue(int32_t index) const;
  // The item receives `value` (encrypted first when an encryption hook is set); with ArraySize 1
  // IsNull follows the value.
  virtual void SetItemValue(int32_t index, const Variant& value);
  // Name, types, size, IsNull and the option flags; not the value.
  virtual void Assign(const TParamDesc& source);
  // Back to one value; a blob object is emptied.
  virtual void Clear();
  // The connection's property 26 (prMaxStringSize).
  virtual int32_t GetMaxStringSize(TCRConnection& connection) const;
  // A new code releases the blobs and, for a batch, gives a fresh array of empty items.
  virtual void SetDataType(DataType value);
  virtual void SetSubDataType(DataType value) { subDataType_ = value; }
  virtual void SetParamType(uint8_t value) { ParamType = value; }
  // A new size replaces the value array; a negative one is the range error.
  virtual void SetArraySize(int32_t value);
  virtual void SetSize(int32_t value);
  virtual Variant GetValue() const { return value_; }
  // A by-reference array of variants (0x600C) goes to SetValueArray; anything else becomes the
  // value (encrypted first when an encryption hook is set).
  virtual void SetValue(const Variant& value);
  // The array (one dimension of variants, shared, not copied) becomes the value array;
  // ArraySize is its length.
  virtual void SetValueArray(VarArray* array);
  virtual void SetValueArrayRef(VarArray* array) { SetValueArray(array); }
  // The place of an item: "Array index out of range" (range error) for an index below 0 or
  // above 0 and not below ArraySize.
  virtual Variant* GetItemPtr(int32_t index);
  // Blob types: a blob for every item without an object (single value: BlobObject).
  virtual void AllocBlobs();
  // Blob types: the blobs go and their items become null.
  virtual void FreeBlobs();
  // 31 dtBlob, 32 dtMemo, 33 dtWideMemo, 35.
  virtual bool IsBlobDataType() const;
  // Value's object (type 0x400D), nullptr otherwise.
  virtual TSharedObject* GetObject() const;
  // Value becomes the object (not referenced), or the encrypted copy of the blob when an
  // encryption hook is set.
  virtual void SetObject(TSharedObject* object);
  virtual bool GetNull() const { return isNull_; }
  // IsNull; a single non-object Value becomes null (true) or empty (false).
  virtual void SetNull(bool value);
  virtual void SetOptionFlag1(bool value) { OptionFlag1 = value; }
  virtual bool GetOptionFlag3() const { return OptionFlag3; }
  virtual void SetOptionFlag3(bool value) { OptionFlag3 = value; }

  const std::string& GetName() const { return Name; }
  void SetName(std::string_view value) { Name = value; }
  DataType GetDataType() const { return dataType_; }
  DataType GetSubDataType() const { return subDataType_; }
  uint8_t GetParamType() const { return ParamType; }
  int32_t GetArraySize() const { return arraySize_; }
  int32_t GetSize() const { return size_; }
  void SetOptionFlag2(bool value) { OptionFlag2 = value; }
  void SetEncryptMethod(TParamEncryptMethod method) { EncryptMethod = std::move(method); }

  // The value encrypted through the hook by data type; "Data type can't be encrypted: <code>"
  // for a type without an encrypted kind.
  Variant EncryptValue(DataType dataType, const Variant& value);
  // A copy of the blob with encrypted bytes, kept as EncryptedBlob; for nullptr the current
  // EncryptedBlob.
  TBlob* EncryptBlob(DataType dataType, TBlob* blob);

  TCRCommand* Command = nullptr;  // not owned
  std::string Name;
  uint8_t ParamType = 0;  // the direction; read by the cursor
  bool OptionFlag1 = true;  // the option flags are stored and copied only
  bool OptionFlag2 = false;
  bool OptionFlag3 = false;
  Ref<TBlob> BlobObject;  // the blob of a single blob-typed value
  TParamEncryptMethod EncryptMethod;
  Ref<TBlob> EncryptedBlob;  // the encrypted copy of the last blob put in through SetObject

private:
  bool IsArray() const { return arraySize_ > 1; }
  void CheckIndex(int32_t index) const;
  Variant& Item(int32_t index);
  const Variant& Item(int32_t index) const { return const_cast<TParamDesc*>(this)->Item(index); }
  // Drops the reference this descriptor holds for the object of an item.
  void ReleaseItemObject(int32_t index);

  DataType dataType_ = dtUnknown;
  DataType subDataType_ = dtUnknown;
  int32_t size_ = 0;
  Variant value_;
  bool isNull_ = true;
  int32_t arraySize_ = 1;
  VarArray* valueArray_ = nullptr;  // one reference held
  std::vector<Ref<TSharedObject>> itemObjects_;
};

// The owned parameter list of a command.
class TParamDescs : public TCRObjectList<TParamDesc> {
public:
  TParamDesc* GetItem(int32_t index) const { return Items(index); }
  // The first non-nil descriptor whose name equals `name` ignoring ASCII case; -1 when none.
  int32_t FindParamIndex(std::string_view name) const;
  TParamDesc* FindParam(std::string_view name) const;
};

// One parameter mark of a command's SQL text: its name, positions and descriptor.
class TDAParamInfo : public TPersistent {
public:
  const char* ClassName() const override { return "TDAParamInfo"; }
  // Into another TDAParamInfo: all eight fields.
  void AssignTo(TPersistent& dest) const override;

  TFieldDesc* FieldRef = nullptr;  // set by the SQL generator
  bool FieldFlag = false;
  std::string ParamName;
  uint8_t ParamKind = 0;
  TParamDesc* Param = nullptr;                 // not owned; nullptr when the mark has none
  AnsiStringBuilder* SecondParam = nullptr;    // the generator's builder that holds the mark
  int32_t StartPosition = 0;  // 1-based position of the mark
  int32_t EndPosition = 0;    // just after the mark
};

class TDAParamsInfo : public TCRObjectList<TDAParamInfo> {
public:
  TDAParamInfo* GetItem(int32_t index) const { return Items(index); }
  // A new item, appended.
  TDAParamInfo* AddItem();
};

}  // namespace zbx
