#pragma once
// The plan of one rewrite of a table's files (private to the table object's DDL sources).
#include <functional>
#include <span>
#include <vector>

#include "dbf/dbf_table.h"

namespace zbx {

// What a rewrite does with the memo or index file.
enum class TRewriteFile : uint8_t {
  None,   // the new table has none
  Link,   // the old file as it is (a hard link beside the new table, or a copy); not switched
  Copy,   // a copy that the rewrite changes, switched in
  Fresh,  // a new file, switched in
  Drop,   // the old file is deleted with the switch
};

struct TDBFDBase::TRewritePlan {
  // Fixed header and descriptor area (terminator, padding) of the new table; the rewrite sets
  // the record count.
  std::vector<uint8_t> Image;
  bool CopyTable = false;   // the table file is copied as it is and not switched (REINDEX)
  // The records stay as they are (CREATE and DROP INDEX): the table file is copied whole, takes
  // Image as its header when that has the old header's length, and is switched in; another
  // length rewrites the records.
  bool SameRecords = false;
  bool KeepDeleted = true;  // deleted records are carried over
  bool NoRecords = false;   // ZAP
  // The new record from an old one (the new record length); null: the record as it is.
  std::function<void(std::span<const uint8_t> old, std::vector<uint8_t>& fresh)> MapRecord;
  TRewriteFile Memo = TRewriteFile::None;
  TRewriteFile Index = TRewriteFile::None;
  bool ZapMemo = false;         // the copied memo is emptied
  TIndexFieldArray NewTags;     // of a fresh index file
  // Changes the copied index as the old table reads it, before the new table opens it (tags
  // that would not fit the new fields dropped).
  std::function<void(TDBFIndexFile&)> EditIndexCopy;
  // Changes the copied index (tags added or dropped) before the rebuild.
  std::function<void(TDBFIndexFile&)> EditIndex;
  bool RebuildIndex = false;
  // A pass over the new table once its records are written: new record i holds old record
  // kept[i].
  std::function<void(TDBFDBase& fresh, const std::vector<int32_t>& kept)> Fill;

  // New tags: added to the copied index file, or to a new one (which the plan may have already)
  // announced in `flags` (header byte 28).
  void AddTags(const TIndexFieldArray& tags, bool hasIndex, uint8_t& flags) {
    RebuildIndex = true;
    if (hasIndex && Index != TRewriteFile::Fresh) {
      Index = TRewriteFile::Copy;
      EditIndex = [tags, before = std::move(EditIndex)](TDBFIndexFile& index) {
        if (before) before(index);
        for (const TIndexFieldValue& t : tags)
          index.AddTag(t.FieldNo, t.TagName, index.GetTable().GetFieldName(t.FieldNo), t.Descending);
      };
    } else {
      Index = TRewriteFile::Fresh;
      NewTags.insert(NewTags.end(), tags.begin(), tags.end());
      flags |= 0x01;
    }
  }
};

}  // namespace zbx
