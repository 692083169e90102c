#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/field_desc.h"
#include "foundation/field_spec.h"
#include "foundation/mem_data.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"

namespace zbx::test {

using MemField = TFieldSpec;

using Row = std::vector<Variant>;

inline Variant I(int32_t v) { return Variant::FromInteger(v); }
inline Variant S(std::string_view v) { return Variant::FromAnsiString(v); }
inline Variant D(double v) { return Variant::FromDouble(v); }
inline Variant N() { return Variant::Null(); }

// An in-memory record set over a fixed field list that loads `Rows` when it opens.
class MemTableBase : public TMemData {
public:
  explicit MemTableBase(std::vector<MemField> fields, std::vector<Row> rows = {})
      : specs_(std::move(fields)), Rows(std::move(rows)) {}

  void InternalInitFieldDescs() override { DescribeFields(*this, specs_); }

  void InternalOpen(bool) override {
    if (Fields->Count() == 0) InitFields();
    // Rows come from the source: no events, no cached changes.
    bool cached = CachedUpdates;
    RecordEvent onInsert = std::move(OnInsertRecord);
    CachedUpdates = false;
    OnInsertRecord = nullptr;
    for (const Row& r : Rows) Append(r);
    CachedUpdates = cached;
    OnInsertRecord = std::move(onInsert);
  }

  TFieldDesc* F(int32_t i) const { return Fields->Items(i); }

  // A new record buffer with the values; its references pass to the list.
  uint8_t* Buffer(const Row& r) {
    uint8_t* buf = nullptr;
    AllocRecBuf(buf);
    InitRecord(buf);
    CreateComplexFields(buf, true);
    for (size_t i = 0; i < r.size(); ++i) Put(buf, static_cast<int32_t>(i), r[i]);
    return buf;
  }
  void Put(uint8_t* buf, int32_t field, const Variant& v) {
    if (v.IsNull())
      SetNull(F(field), buf, true);
    else
      PutFieldAsVariant(F(field), buf, v, false);
  }
  void Append(const Row& r) {
    uint8_t* buf = Buffer(r);
    AppendRecord(buf);
    FreeRecBuf(buf);
  }
  void Insert(const Row& r) {
    uint8_t* buf = Buffer(r);
    InsertRecord(buf);
    FreeRecBuf(buf);
  }
  // Changes one field of the current record the way an edit posts it.
  void Edit(int32_t field, const Variant& v) {
    uint8_t* buf = nullptr;
    AllocRecBuf(buf);
    GetRecord(buf);
    AddRefComplexFields(buf, false);
    Put(buf, field, v);
    PostRecord(buf);
    FreeRecBuf(buf);
  }
  Variant Value(int32_t field) {
    Variant v;
    if (CurrentItem) GetFieldAsVariant(F(field), ItemRecord(CurrentItem), v, false);
    return v;
  }
  std::string Text(int32_t field) {
    Variant v = Value(field);
    return v.IsNull() ? "null" : VarToAnsiText(v);
  }
  // The values of a field over the visible records, first to last.
  std::vector<std::string> Walk(int32_t field = 0) {
    std::vector<std::string> out;
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr)) out.push_back(Text(field));
    return out;
  }
  std::vector<std::string> WalkBack(int32_t field = 0) {
    std::vector<std::string> out;
    SetToEnd();
    for (GetPriorRecord(nullptr); !GetBOF(); GetPriorRecord(nullptr)) out.push_back(Text(field));
    return out;
  }
  // Record numbers of the visible records in list order.
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> out;
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr)) out.push_back(GetRecordNo());
    return out;
  }
  bool Locate(int32_t field, std::string_view text) {
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF(); GetNextRecord(nullptr))
      if (Text(field) == text) return true;
    return false;
  }

private:
  std::vector<MemField> specs_;

public:
  std::vector<Row> Rows;
};
using MemTable = TDataInstance<MemTableBase>;

inline std::vector<std::string> Strs(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// Runs `action` and checks that it raises a zbx::Exception with exactly `text`.
template <class F>
void ExpectError(F&& action, const std::string& text) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

}  // namespace zbx::test
