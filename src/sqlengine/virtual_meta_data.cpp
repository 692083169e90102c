// The code of virtual_meta_data.h: the catalogue of a virtual connection. Used by virtual_connection.cpp.
#include "sqlengine/virtual_meta_data.h"

#include "access/cr_record_set.h"
#include "sqlengine/virtual_record_set.h"

namespace zbx {

const TCRVirtualMetaDataClass& TCRVirtualMetaDataClass::Instance() {
  static const TCRVirtualMetaDataClass instance;
  return instance;
}

std::unique_ptr<TCRMetaData> TCRVirtualMetaDataClass::Create() const { return Construct<TCRVirtualMetaData>(); }

void TCRVirtualMetaData::SetRecordSetConnection(TCRConnection* connection) {
  RecordSet->Close();
  RecordSet->SetConnection(connection);
}

std::unique_ptr<TCRRecordSet> TCRVirtualMetaData::CreateRecordSet() { return TCRVirtualRecordSetClass::Instance().Create(); }

}  // namespace zbx
