// The catalogue of a virtual connection. Used by virtual_connection.cpp.
#pragma once
#include <memory>

#include "sqlengine/sqlite_meta_data.h"

namespace zbx {

class TCRVirtualMetaDataClass : public TSQLiteMetaDataClass {
public:
  static const TCRVirtualMetaDataClass& Instance();
  const char* ClassName() const override { return "TCRVirtualMetaData"; }
  std::unique_ptr<TCRMetaData> Create() const override;
};

// The catalogue of a virtual connection: the SQLite catalogue read through a virtual record
// set, so that the registered tables exist as virtual tables when it is asked.
class TCRVirtualMetaData : public TSQLiteMetaData {
public:
  // Closes the source record set and gives it the connection.
  virtual void SetRecordSetConnection(TCRConnection* connection);

protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
};

}  // namespace zbx
