// The record set of a DBF connection: its command is a TDBFDirectCommand; column types are detected from the values
// (property 1023 on). Used within the DBF engine.
#pragma once
#include <memory>

#include "sqlengine/virtual_record_set.h"

namespace zbx {

class TDBFConnection;

class TDBFDirectRecordSetClass : public TCRVirtualRecordSetClass {
public:
  static const TDBFDirectRecordSetClass& Instance();
  const char* ClassName() const override { return "TDBFDirectRecordSet"; }
  std::unique_ptr<TCRRecordSet> Create() const override;
};

// The record set of a DBF connection: its command is a TDBFDirectCommand; column types are
// detected from the values (property 1023 on).
class TDBFDirectRecordSet : public TCRVirtualRecordSet {
public:
  TDBFDirectRecordSet();

  // Outside cmExclusive every registered table's files are closed and opened again read-only
  // (so its header is read again and rows other programs appended are seen); then the base.
  void Reopen() override;
  // A TDBFConnection is kept and handed to the command; any other goes to the base.
  void SetConnection(TCRConnection* value) override;
  // Property 92 is accepted and ignored, and answers 0.
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  // The type-cast rules of the DBF connection (statements run in its virtual connection).
  const TCRMapRules* GetConnectionMapRules() const override;

  TDBFConnection* DBFConnection = nullptr;  // not owned

protected:
  void CreateCommand() override;
  // A column of a DBF table reports the table's database type (dbChar ...) and length; the SQL
  // engine's declaration gives the virtual engine's type and a text column's size in bytes.
  void DescribeColumn(TCRFieldDesc* field, int32_t column) override;
};

}  // namespace zbx
