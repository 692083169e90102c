#include "access/cr_record_set.h"

namespace zbx {

bool TCRRecordSet::SetProp(TPropId prop, const Variant&) { RaiseInvalidProp("TCRRecordSet.SetProp", prop); }

bool TCRRecordSet::GetProp(TPropId prop, Variant& value) {
  value.Clear();
  RaiseInvalidProp("TCRRecordSet.GetProp", prop);
}

}  // namespace zbx
