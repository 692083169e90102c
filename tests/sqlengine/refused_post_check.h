#pragma once
// Posts that fail over a record set of the SQLite engine or of the DBF engine: the record keeps the
// value it had, whatever the kind of the field (a text held in the record, a blob, a value object),
// while the edit buffer keeps the edit for a retry or a cancel; no value object is lost or leaked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/blob.h"
#include "foundation/errors.h"
#include "foundation/shared_object.h"
#include "foundation/variant_convert.h"
#include "sqlengine/sqlite_record_set.h"

namespace zbx::testing {

// A field's value in a record buffer as text: "NULL", or the bytes of a blob, or the value's text.
inline std::string EditedValueText(TSQLiteRecordSet& rs, TFieldDesc* field, uint8_t* rec) {
  Variant v;
  rs.GetFieldAsVariant(field, rec, v, false);
  if (v.IsNull() || v.IsEmpty()) return "NULL";
  if (v.Type() == (varArray | varByte)) {
    const VarArray& bytes = *v.Array();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.ElementCount());
  }
  return VarToAnsiText(v);
}

// How an edit writes its new value into the edit buffer.
enum class TEditWrite {
  Put,      // PutFieldAsVariant
  InPlace,  // into the buffer's blob object (GetBlob(...)->SetAsString)
  Null,     // SetNull
};

struct TRefusedPostCase {
  const char* Field;
  TEditWrite Write;
  const char* NewValue;  // "NULL" for TEditWrite::Null
};

// Each case over a fresh record set from `make(cached)` (open, its first record holding a non-null
// value in each case's field), in direct mode (OnUpdateRecord raises) and in cached mode (a post
// from a hook is refused), then posted again or cancelled.
inline void CheckRefusedPosts(const std::function<std::unique_ptr<TSQLiteRecordSet>(bool cached)>& make,
                              const std::vector<TRefusedPostCase>& cases) {
  for (const TRefusedPostCase& c : cases) {
    for (bool cached : {false, true}) {
      for (bool retry : {true, false}) {
        SCOPED_TRACE(std::string(c.Field) + (c.Write == TEditWrite::InPlace ? " written in place" : "") +
                     (c.Write == TEditWrite::Null ? " set to NULL" : "") + (cached ? ", cached" : ", direct") +
                     (retry ? ", posted again" : ", cancelled"));
        std::unique_ptr<TSQLiteRecordSet> rs = make(cached);
        TFieldDesc* f = rs->FindField(c.Field);
        ASSERT_NE(f, nullptr);
        rs->SetRecordNo(1);
        const auto current = [&] { return EditedValueText(*rs, f, rs->ItemRecord(rs->GetCurrentItem())); };
        const std::string old = current();
        ASSERT_NE(old, "NULL");
        const int32_t count = rs->GetRecordCount();
        // Every value object the record or the buffer held, each with a reference of the test's: once
        // the record set is closed and the buffer let go, the test's is the last.
        std::vector<Ref<TSharedObject>> objects;
        const auto keep = [&](uint8_t* rec) {
          TSharedObject* object = rs->GetFieldObject(f, rec);
          for (const Ref<TSharedObject>& kept : objects)
            if (kept.Get() == object) return;
          if (object) objects.push_back(Ref<TSharedObject>::Share(object));
        };
        keep(rs->ItemRecord(rs->GetCurrentItem()));

        uint8_t* buf = nullptr;
        rs->AllocRecBuf(buf);
        rs->GetRecord(buf);
        rs->AddRefComplexFields(buf, false);
        switch (c.Write) {
          case TEditWrite::Put:
            rs->PutFieldAsVariant(f, buf, Variant::FromAnsiString(c.NewValue), false);
            break;
          case TEditWrite::InPlace:
            rs->GetBlob(f, buf)->SetAsString(c.NewValue);
            break;
          case TEditWrite::Null:
            rs->SetNull(f, buf, true);
            break;
        }
        keep(buf);
        ASSERT_EQ(EditedValueText(*rs, f, buf), c.NewValue);

        std::string refusal;
        if (cached) {
          rs->OnUpdatesApplied = [&] {
            try {
              rs->PostRecord(buf);
            } catch (const EInvalidOperation& e) {
              refusal = e.what();
            }
          };
          rs->ApplyUpdates(ukkUpdated | ukkAppended | ukkDeleted);
          rs->OnUpdatesApplied = nullptr;
          EXPECT_EQ(refusal, "The record set cannot post a record while its OnUpdatesApplied hook runs");
        } else {
          rs->OnUpdateRecord = [](uint8_t*) { throw Exception("refused"); };
          try {
            rs->PostRecord(buf);
          } catch (const Exception& e) {
            refusal = e.what();
          }
          EXPECT_EQ(refusal, "refused");
        }
        // The record as it was, the edit in the buffer.
        EXPECT_EQ(current(), old);
        EXPECT_EQ(EditedValueText(*rs, f, buf), c.NewValue);
        EXPECT_EQ(rs->GetRecordCount(), count);
        EXPECT_FALSE(rs->GetUpdatesPending());
        keep(buf);

        if (retry) {
          std::string seenNew, seenOld;
          rs->OnUpdateRecord = [&](uint8_t* rec) {
            seenNew = EditedValueText(*rs, f, rec);
            seenOld = current();
          };
          rs->PostRecord(buf);
          EXPECT_EQ(current(), c.NewValue);
          if (cached) {
            // The old value kept for the apply and the cancel.
            uint8_t* oldRec = nullptr;
            rs->AllocRecBuf(oldRec);
            rs->GetOldRecord(oldRec);
            EXPECT_EQ(EditedValueText(*rs, f, oldRec), old);
            TData::FreeRecBuf(oldRec);
            rs->CancelUpdates();
            EXPECT_EQ(current(), old);
          } else {
            EXPECT_EQ(seenNew, c.NewValue);
            EXPECT_EQ(seenOld, old);
          }
        } else {
          rs->CancelRecord(buf);
          EXPECT_EQ(current(), old);
        }
        EXPECT_EQ(rs->GetRecordCount(), count);
        // A post and a cancel leave the buffer its blobs' references (the record took or let go the
        // others).
        if (f->IsBlob()) rs->FreeComplexField(buf, f);
        TData::FreeRecBuf(buf);
        rs->Close();
        for (const Ref<TSharedObject>& object : objects) EXPECT_EQ(object->RefCount(), 1) << object->ClassName();
      }
    }
  }
}

}  // namespace zbx::testing
