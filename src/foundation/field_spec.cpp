// The code of field_spec.h: one field of a record set given by value, as a record set's InternalInitFieldDescs
// reads it from its source's description. Used by its tests.
#include "foundation/field_spec.h"

#include "foundation/data.h"
#include "foundation/field_desc.h"

namespace zbx {

void DescribeFields(TData& data, std::span<const TFieldSpec> specs) {
  auto no = static_cast<uint16_t>(data.Fields->Count());
  for (const TFieldSpec& s : specs) {
    std::unique_ptr<TFieldDesc> f = data.NewFieldDesc();
    f->Name = s.Name;
    f->ActualName = s.Name;
    f->SetDataType(s.Type);
    f->Length = s.Length;
    f->Scale = s.Scale;
    f->Fixed = s.Fixed;
    f->FieldKind = s.Kind;
    f->FieldNo = ++no;
    f->Size = data.GetFieldStoreSize(s.Type, s.Length);
    data.Fields->Add(std::move(f));
  }
}

}  // namespace zbx
