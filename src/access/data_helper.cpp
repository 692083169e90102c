// The code of data_helper.h: one record buffer of a data object with the steps that build results row by row. Used
// by the data-access framework, the SQL engine and the DBF engine.
#include "access/data_helper.h"

#include "foundation/data.h"
#include "foundation/variant.h"

namespace zbx {

void TDataHelper::AllocBuffer() {
  FreeBuffer();
  Data->AllocRecBuf(Buffer);
}

void TDataHelper::FreeBuffer() {
  if (!Buffer) return;
  TData::FreeRecBuf(Buffer);
  Buffer = nullptr;
}

void TDataHelper::InitRecord() {
  Data->InitRecord(Buffer);
  if (Data->HasComplexFields) Data->CreateComplexFields(Buffer, true);
}

void TDataHelper::SetFieldValue(int32_t fieldNo, const Variant& value) {
  Data->PutFieldAsVariant(Data->Fields->Items(fieldNo - 1), Buffer, value, false);
}

void TDataHelper::AppendRecord() { Data->AppendRecord(Buffer); }

bool TDataHelper::NextRecord() {
  Data->GetNextRecord(Buffer);
  return !Data->GetEOF();
}

Variant TDataHelper::GetFieldValue(int32_t fieldNo) {
  Variant value;
  Data->GetFieldAsVariant(Data->Fields->Items(fieldNo - 1), Buffer, value, false);
  return value;
}

}  // namespace zbx
