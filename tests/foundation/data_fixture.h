/*
 * Test helpers for record sets. SpecDataBase builds its field descriptions from a stored spec list
 * whenever the engine asks for them, and Field reads a built descriptor by index. RecordBuffer
 * allocates one raw record sized to a record set's current layout and initializes it. It can also
 * create the record's complex values and free them again when the buffer is destroyed.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "foundation/data.h"
#include "foundation/field_desc.h"
#include "foundation/field_spec.h"

namespace zbx::test {

using FieldSpec = TFieldSpec;

// A record set whose engine describes the fields of a fixed list.
class SpecDataBase : public TData {
public:
  explicit SpecDataBase(std::vector<FieldSpec> specs = {}) : specs_(std::move(specs)) {}

  void SetSpecs(std::vector<FieldSpec> specs) { specs_ = std::move(specs); }
  // The descriptors are rebuilt from specs_ on every field build, so a SetSpecs call takes effect
  // at the next InitFields.
  void InternalInitFieldDescs() override { DescribeFields(*this, specs_); }
  TFieldDesc* Field(int32_t index) const { return Fields->Items(index); }

private:
  std::vector<FieldSpec> specs_;
};
using SpecData = TDataInstance<SpecDataBase>;

// A record buffer of a record set's layout, released with its complex values.
class RecordBuffer {
public:
  explicit RecordBuffer(TData& data, bool withComplex = true) : data_(data) {
    // The buffer spans both the stored and the calculated part of the record, so the layout must
    // already be built. It is filled with 0xCC before InitRecord writes it.
    bytes_.assign(size_t(data.RecordSize + data.CalcRecordSize), 0xCC);
    data.InitRecord(bytes_.data());
    if (withComplex) {
      data.CreateComplexFields(bytes_.data(), true);
      complex_ = true;
    }
  }
  // Frees only what the constructor created, so a buffer made with withComplex false never frees
  // values it does not own.
  ~RecordBuffer() {
    if (complex_) data_.FreeComplexFields(bytes_.data(), true);
  }
  // A copy would hold the same complex-value bytes and free them a second time in its own
  // destructor.
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  uint8_t* get() { return bytes_.data(); }
  operator uint8_t*() { return bytes_.data(); }

private:
  // Held by reference: the record set must outlive the buffer.
  TData& data_;
  std::vector<uint8_t> bytes_;
  bool complex_ = false;
};

}  // namespace zbx::test
