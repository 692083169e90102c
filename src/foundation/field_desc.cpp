// The code of field_desc.h: describes one field of a record set: name, data-type code, length and scale, and where
// its value lies in a record buffer. Used by the foundation, the data-access framework and the SQL engine.
#include "foundation/field_desc.h"

#include "foundation/shared_object.h"
#include "platform/collation.h"

namespace zbx {

TFieldDesc::TFieldDesc(TData* owner, const TDataTypeClass* ownerClass)
    : owner_(owner), ownerClass_(ownerClass ? ownerClass : &TDataTypeClass::Base()) {}

TFieldDesc::~TFieldDesc() { TSharedObject::Free(objectType_); }

void TFieldDesc::SetDataType(DataType value) {
  dataType_ = value;
  const TDataTypeClass& cls = *ownerClass_;
  isBlob_ = cls.IsBlobType(value);
  isObject_ = cls.IsObjectType(value);
  isComplexObject_ = cls.IsBlobOrObjectType(value);
  hasValueObject_ = cls.HasValueObject(value);
  isSized_ = cls.IsSizedType(value);
}

void TFieldDesc::SetObjectType(TSharedObject* value) {
  if (value == objectType_) return;
  TSharedObject::Free(objectType_);
  objectType_ = value;
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.dataType_);
  SetSubDataType(source.subDataType_);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  // The categories follow the source, whose owner may classify codes differently.
  isBlob_ = source.isBlob_;
  isObject_ = source.isObject_;
  isComplexObject_ = source.isComplexObject_;
  hasValueObject_ = source.hasValueObject_;
  isSized_ = source.isSized_;
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return platform::CompareUtf8(a, b, platform::CollationStrength::IgnoreCase) == 0;
}

}  // namespace

TFieldDesc* TFieldDescs::FindField(std::string_view name) const {
  for (const auto& field : *this)
    if (field && !field->HasParent() && SameName(field->Name, name)) return field.get();
  for (const auto& field : *this)
    if (field && ((field->HasParent() && SameName(field->Name, name)) || SameName(field->ActualName, name)))
      return field.get();
  return nullptr;
}

}  // namespace zbx
