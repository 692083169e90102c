#pragma once
// Records a record set shares over an engine's rows: with a clone (a put into the clone's edit buffer,
// a buffer read through the clone) and with the next block of a UniDirectional record set (a bookmark
// to a row read over, the number of a row past the block). Used by the SQLite and DBF suites.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx::testing {

using TMakeRecordSet = std::function<std::unique_ptr<TSQLiteRecordSet>()>;

inline std::string SharedFieldText(TSQLiteRecordSet& rs, const std::string& name, uint8_t* rec) {
  Variant v;
  rs.GetFieldAsVariant(rs.FindField(name), rec, v, false);
  return v.IsNull() ? "NULL" : VarToAnsiText(v);
}

// Lets go the references a post or a cancel leaves an edit buffer: its blobs'.
inline void FreeBufferBlobs(TSQLiteRecordSet& rs, uint8_t* buf) {
  for (int32_t i = 0; i < rs.Fields->Count(); ++i)
    if (rs.Fields->Items(i)->IsBlob()) rs.FreeComplexField(buf, rs.Fields->Items(i));
}

// `make` gives a closed record set over rows whose field ID is 1, 2, ... in order and whose field
// `name` holds `old` in row 2. A put into a clone's edit buffer stays there: the source's record keeps
// `old` and its next post hands OnUpdateRecord `old` (a value holder was written in place in the
// source's record, and the handler was given the clone's refused value); a buffer read through the
// clone keeps its values after the source deleted the record (it read the freed objects).
inline void CheckClonePuts(const TMakeRecordSet& make, const std::string& name, const std::string& old) {
  std::unique_ptr<TSQLiteRecordSet> rs = make();
  rs->Open();
  std::unique_ptr<TSQLiteRecordSet> clone = make();
  clone->ShareDataWith(rs.get());
  clone->SetRecordNo(2);
  uint8_t* buf = nullptr;
  clone->AllocRecBuf(buf);
  clone->GetRecord(buf);
  clone->AddRefComplexFields(buf, false);
  clone->PutFieldAsVariant(clone->FindField(name), buf, Variant::FromAnsiString("zz"), false);
  rs->SetRecordNo(2);
  // A blob is written in place, its old value its rollback until a post: the refusal gives it back.
  const auto current = [&] { return SharedFieldText(*rs, name, rs->ItemRecord(rs->GetCurrentItem())); };
  if (!rs->FindField(name)->IsBlob()) {
    EXPECT_EQ(current(), old);
  }
  EXPECT_THROW(clone->PostRecord(buf), EInvalidOperation);
  EXPECT_EQ(current(), old);
  clone->CancelRecord(buf);
  FreeBufferBlobs(*clone, buf);
  TData::FreeRecBuf(buf);
  std::string handed;
  rs->OnUpdateRecord = [&](uint8_t* rec) { handed = SharedFieldText(*rs, name, rec); };
  uint8_t* edit = nullptr;
  rs->AllocRecBuf(edit);
  rs->GetRecord(edit);
  rs->AddRefComplexFields(edit, false);
  rs->PutFieldAsVariant(rs->FindField("ID"), edit, Variant::FromInteger(20), false);
  rs->PostRecord(edit);
  FreeBufferBlobs(*rs, edit);
  TData::FreeRecBuf(edit);
  EXPECT_EQ(handed, old);

  clone->SetRecordNo(2);
  clone->AllocRecBuf(buf);
  clone->GetRecord(buf);
  clone->AddRefComplexFields(buf, false);
  rs->DeleteRecord();
  EXPECT_EQ(SharedFieldText(*clone, name, buf), old);
  clone->FreeComplexFields(buf, true);
  TData::FreeRecBuf(buf);
}

// `make` gives a closed record set over rows whose field ID is 1 .. 9 in order. Read UniDirectional
// three rows a block, a bookmark to row 2 names no record once the walk is on row 7 (it led to row 8,
// read into row 2's item, which DeleteRecord then handed OnDeleteRecord).
inline void CheckUniDirectionalBookmarks(const TMakeRecordSet& make) {
  std::unique_ptr<TSQLiteRecordSet> rs = make();
  rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
  rs->SetProp(prFetchRows, Variant::FromInteger(3));
  rs->Open();
  const auto id = [&] {
    return rs->GetCurrentItem() ? SharedFieldText(*rs, "ID", rs->ItemRecord(rs->GetCurrentItem())) : "none";
  };
  std::vector<std::string> deleted;
  rs->OnDeleteRecord = [&] { deleted.push_back(id()); };
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  TRecBookmark mark;
  rs->GetBookmark(&mark);
  for (int i = 0; i < 5; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(id(), "7");
  EXPECT_FALSE(rs->BookmarkValid(&mark));
  EXPECT_THROW(rs->SetToBookmark(&mark), EInvalidOperation);
  rs->DeleteRecord();
  EXPECT_EQ(deleted, std::vector<std::string>{"7"});
}

// The same record set read UniDirectional two rows a block, on row 3 (the block [3, 4] held): the number
// of a record past those held is refused and the position kept (the search read a block over the held
// one and left no current record; the walk went on at 5 whatever was asked, and row 4 was never shown).
// Once every row is read, a number no record has keeps the position, as in a record set that is not
// UniDirectional.
inline void CheckUniDirectionalRecordNumbers(const TMakeRecordSet& make) {
  std::unique_ptr<TSQLiteRecordSet> rs = make();
  rs->SetProp(prUniDirectional, Variant::FromBoolean(true));
  rs->SetProp(prFetchRows, Variant::FromInteger(2));
  rs->Open();
  const auto id = [&] {
    return rs->GetCurrentItem() ? SharedFieldText(*rs, "ID", rs->ItemRecord(rs->GetCurrentItem())) : "none";
  };
  for (int i = 0; i < 3; ++i) rs->GetNextRecord(nullptr);
  ASSERT_EQ(id(), "3");
  for (int32_t n : {5, 8, 30}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(rs->SetRecordNo(n), EInvalidOperation);
    EXPECT_EQ(id(), "3");
  }
  rs->SetRecordNo(4);
  EXPECT_EQ(id(), "4");
  rs->SetRecordNo(3);
  EXPECT_EQ(id(), "3");
  std::vector<std::string> walked;
  for (rs->GetNextRecord(nullptr); !rs->GetEOF(); rs->GetNextRecord(nullptr)) walked.push_back(id());
  EXPECT_EQ(walked, (std::vector<std::string>{"4", "5", "6", "7", "8", "9"}));
  rs->SetRecordNo(9);
  EXPECT_EQ(id(), "9");
  rs->SetRecordNo(30);
  EXPECT_EQ(id(), "9");
}

}  // namespace zbx::testing
