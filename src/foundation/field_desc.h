// Describes one field of a record set: name, data-type code, length and scale, and where its value lies in a record
// buffer. Used by the foundation, the data-access framework and the SQL engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/data_type.h"
#include "foundation/object_list.h"

namespace zbx {

class TCRFieldDesc;
class TData;
class TSharedObject;

// What a field's value is (TFieldDesc::FieldKind): read from the record, or computed.
constexpr uint8_t fkData = 0;
constexpr uint8_t fkCalculated = 2;
constexpr uint8_t fkLookup = 3;  // computed like a calculated field; no engine here makes one

// Describes one field of a record set: name, data-type code, length and scale, and
// where its value lies in a record buffer. The category flags cache the owner class's
// answers for the code; every change of the code goes through SetDataType.
class TFieldDesc {
public:
  // `ownerClass` classifies codes for the owner; nil means the base classification.
  explicit TFieldDesc(TData* owner = nullptr, const TDataTypeClass* ownerClass = nullptr);
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  virtual const char* ClassName() const { return "TFieldDesc"; }
  // This field as a record set's field, or null, without a search of the class tree.
  virtual TCRFieldDesc* AsCRFieldDesc() noexcept { return nullptr; }

  // Length and code as handed out; descendants may answer mapped ones.
  virtual uint16_t GetLength() const { return Length; }
  virtual DataType GetDataType() const { return dataType_; }
  // Stores the code and caches the owner class's categories of it.
  virtual void SetDataType(DataType value);
  virtual void SetSubDataType(uint16_t value) { subDataType_ = value; }
  // Copies the description of another field; ownership, parent and engine flags stay.
  virtual void Assign(const TFieldDesc& source);

  TData* GetOwner() const { return owner_; }
  const TDataTypeClass& GetOwnerClass() const { return *ownerClass_; }
  uint16_t GetSubDataType() const { return subDataType_; }

  // Type description of an object-valued field; the descriptor holds one reference.
  TSharedObject* GetObjectType() const { return objectType_; }
  void SetObjectType(TSharedObject* value);  // takes over the caller's reference

  TFieldDesc* GetParentField() const { return parentField_; }
  void SetParentField(TFieldDesc* value) {
    parentField_ = value;
    hasParent_ = value != nullptr;
  }
  bool HasParent() const { return hasParent_; }

  bool IsBlob() const { return isBlob_; }
  bool IsObject() const { return isObject_; }
  bool IsComplexObject() const { return isComplexObject_; }
  bool HasValueObject() const { return hasValueObject_; }
  bool IsSized() const { return isSized_; }

  bool Updatable = true;
  std::string Name;        // as the record set exposes it
  std::string ActualName;  // column name in the data source
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t FieldNo = 0;         // 1-based position in the field list
  int32_t ActualFieldNo = -1;   // position among calculated fields
  int32_t Size = 0;             // slot size
  int32_t Offset = 0;           // slot start in the record buffer
  int32_t DataOffset = 0;       // value start: Offset + 2 for sized codes
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Fixed = false;
  bool HasDuplicateName = false;
  uint8_t FieldKind = fkData;
  bool IsAutoIncrement = false;

private:
  TData* owner_;
  const TDataTypeClass* ownerClass_;
  DataType dataType_ = dtUnknown;
  uint16_t subDataType_ = 0;
  TSharedObject* objectType_ = nullptr;
  TFieldDesc* parentField_ = nullptr;
  bool isBlob_ = false;
  bool isObject_ = false;
  bool isComplexObject_ = false;
  bool hasValueObject_ = false;
  bool isSized_ = false;
  bool hasParent_ = false;
};

// The code of a field's value as stored (a descriptor may answer a mapped one).
inline DataType StoredType(const TFieldDesc* field) { return field->TFieldDesc::GetDataType(); }

// Whether a field has a slot of its own in the record: not calculated, not a child field.
inline bool IsStoredField(const TFieldDesc* field) { return field->FieldKind != fkCalculated && !field->HasParent(); }

// The owning list of a record set's field descriptors, in field order.
class TFieldDescs : public TCRObjectList<TFieldDesc> {
public:
  TFieldDesc* GetItem(int32_t index) const { return Items(index); }
  // A top-level field named `name` (case ignored); else a child field of that name or
  // any field whose column name is `name`; else nil.
  TFieldDesc* FindField(std::string_view name) const;
};

}  // namespace zbx
