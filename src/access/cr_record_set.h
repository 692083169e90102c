#pragma once

#include "access/cr_props.h"
#include "foundation/mem_data.h"

namespace zbx {

// The record set over a command: an in-memory record store whose rows a command's cursor
// produces. This header holds the part the connection relies on (the property bag); the record
// set's open / fetch / close cycle, its fields and its metaclass TCRRecordSetClass are added
// with the record set itself.
class TCRRecordSet : public TMemData {
public:
  // The property bag; an id nobody handles raises the internal error naming
  // "TCRRecordSet.SetProp" / "TCRRecordSet.GetProp".
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);
};

}  // namespace zbx
