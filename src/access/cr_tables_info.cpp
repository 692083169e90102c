// The code of cr_tables_info.h: the table list of a statement. Used by the data-access framework, the SQL engine
// and the Python binding.
#include "access/cr_tables_info.h"

#include <algorithm>

#include "foundation/ascii_text.h"
#include "foundation/string_list_key.h"
#include "platform/exception.h"

namespace zbx {

void TCRTableInfo::SetTableName(std::string_view value) {
  // Rebuilding the name index is a no-op while an update is open (see Rebuild).
  TableName = value;
  if (Owner) Owner->RebuildNameIndex();
}

void TCRTableInfo::SetTableAlias(std::string_view value) {
  TableAlias = value;
  if (Owner) Owner->RebuildAliasIndex();
}

TCRTablesInfo::TCRTablesInfo(TCRTableInfoClass tableInfoClass) : TableInfoClass(tableInfoClass) {}

void TCRTablesInfo::EndUpdate() {
  // Updates nest; only the outermost EndUpdate rebuilds both indexes.
  --UpdateCount;
  if (UpdateCount == 0) {
    RebuildNameIndex();
    RebuildAliasIndex();
  }
}

TCRTableInfo* TCRTablesInfo::Add() {
  // TableInfoClass creates the item with this list as owner. The indexes are not rebuilt here, so
  // the new item is found by name only after SetTableName or a rebuild.
  std::unique_ptr<TCRTableInfo> item = TableInfoClass(this);
  TCRTableInfo* raw = item.get();
  raw->Index = Items.Add(std::move(item));
  return raw;
}

void TCRTablesInfo::Clear() {
  Items.Clear();
  RebuildNameIndex();
  RebuildAliasIndex();
}

TCRTableInfo* TCRTablesInfo::GetItem(int32_t index) const {
  // An out-of-range index throws; it never answers null.
  if (index < 0 || index >= Items.Count())
    throw Exception("List index (" + std::to_string(index) + ") out of bounds");
  return Items[index];
}

bool TCRTablesInfo::SameName(std::string_view a, std::string_view b) const {
  return CaseSensitive ? a == b : EqualsNoCase(a, b);
}

int32_t TCRTablesInfo::Lookup(const Index& index, std::string_view key,
                              const std::string TCRTableInfo::*field) const {
  // With no update open, lower_bound searches the sorted index with the same ordering Rebuild
  // used, and SameName confirms the hit. Of equal names the earliest added wins, because
  // stable_sort keeps insertion order; the scan below also returns the first.
  if (UpdateCount == 0) {
    auto less = [this](const std::pair<std::string, TCRTableInfo*>& entry, std::string_view k) {
      return CaseSensitive ? std::string_view(entry.first) < k : CompareStringListKeys(entry.first, k) < 0;
    };
    auto it = std::lower_bound(index.begin(), index.end(), key, less);
    if (it != index.end() && SameName(it->first, key)) return it->second->Index;
    return -1;
  }
  // During an update the indexes may be stale, so the items are scanned through the member
  // pointer.
  for (const auto& item : Items)
    if (SameName(item.get()->*field, key)) return item->Index;
  return -1;
}

int32_t TCRTablesInfo::IndexByName(std::string_view name) const {
  return Lookup(NameIndex, name, &TCRTableInfo::TableName);
}

int32_t TCRTablesInfo::IndexByAlias(std::string_view alias) const {
  return Lookup(AliasIndex, alias, &TCRTableInfo::TableAlias);
}

TCRTableInfo* TCRTablesInfo::FindByName(std::string_view name) const {
  int32_t index = IndexByName(name);
  return index < 0 ? nullptr : Items[index];
}

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(std::string_view name, std::string_view alias,
                                                bool strictAlias) const {
  // A linear scan that ignores both indexes, so it works inside an update too.
  for (const auto& item : Items) {
    if (!SameName(item->TableName, name)) continue;
    if (SameName(item->TableAlias, alias) || (!strictAlias && item->TableAlias.empty())) return item.get();
  }
  return nullptr;
}

void TCRTablesInfo::SetCaseSensitive(bool value) {
  // Changing the comparison changes the sort order, so both indexes are sorted again.
  CaseSensitive = value;
  RebuildNameIndex();
  RebuildAliasIndex();
}

void TCRTablesInfo::Rebuild(Index& index, const std::string TCRTableInfo::*field) {
  // Skipped during an update; the outermost EndUpdate rebuilds both indexes.
  if (UpdateCount != 0) return;
  index.clear();
  index.reserve(static_cast<size_t>(Items.Count()));
  for (const auto& item : Items) index.emplace_back(item.get()->*field, item.get());
  std::stable_sort(index.begin(), index.end(), [this](const auto& a, const auto& b) {
    return CaseSensitive ? a.first < b.first : CompareStringListKeys(a.first, b.first) < 0;
  });
}

void TCRTablesInfo::RebuildNameIndex() { Rebuild(NameIndex, &TCRTableInfo::TableName); }

void TCRTablesInfo::RebuildAliasIndex() { Rebuild(AliasIndex, &TCRTableInfo::TableAlias); }

}  // namespace zbx
