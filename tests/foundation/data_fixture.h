#pragma once
#include <memory>
#include <string>
#include <vector>

#include "foundation/data.h"
#include "foundation/field_desc.h"

namespace zbx::test {

struct FieldSpec {
  std::string name;
  DataType type = dtUnknown;
  uint16_t length = 0;
  uint16_t scale = 0;
  bool fixed = false;
  uint8_t kind = 0;  // 2 = calculated
};

// A record set whose engine describes the fields of a fixed list.
class SpecData : public TData {
public:
  explicit SpecData(std::vector<FieldSpec> specs = {}) : specs_(std::move(specs)) {}

  void SetSpecs(std::vector<FieldSpec> specs) { specs_ = std::move(specs); }

  void InternalInitFieldDescs() override {
    uint16_t no = 1;
    for (const FieldSpec& s : specs_) {
      std::unique_ptr<TFieldDesc> f = NewFieldDesc();
      f->Name = s.name;
      f->ActualName = s.name;
      f->SetDataType(s.type);
      f->Length = s.length;
      f->Scale = s.scale;
      f->Fixed = s.fixed;
      f->FieldKind = s.kind;
      f->FieldNo = no++;
      f->Size = GetFieldStoreSize(s.type, s.length);
      Fields->Add(std::move(f));
    }
  }

  TFieldDesc* Field(int32_t index) const { return Fields->Items(index); }

private:
  std::vector<FieldSpec> specs_;
};

// A record buffer of a record set's layout, released with its complex values.
class RecordBuffer {
public:
  explicit RecordBuffer(TData& data, bool withComplex = true) : data_(data) {
    bytes_.assign(size_t(data.RecordSize + data.CalcRecordSize), 0xCC);
    data.InitRecord(bytes_.data());
    if (withComplex) {
      data.CreateComplexFields(bytes_.data(), true);
      complex_ = true;
    }
  }
  ~RecordBuffer() {
    if (complex_) data_.FreeComplexFields(bytes_.data(), true);
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  uint8_t* get() { return bytes_.data(); }
  operator uint8_t*() { return bytes_.data(); }

private:
  TData& data_;
  std::vector<uint8_t> bytes_;
  bool complex_ = false;
};

}  // namespace zbx::test
