// What the SQL generator asks of a record set: the statement's tables, the updating table, the
// identity field, key fields and data fields.
#include "access/cr_command.h"
#include "access/cr_record_set.h"
#include "access/cr_tables_info.h"
#include "access/sql_info.h"
#include "platform/exception.h"

namespace zbx {

// Forgets the cached key and data field lists in both slots (slot 0 is the updating table only,
// slot 1 is all tables). With keysOnly true the data lists stay. The next GetKeyFieldDescs or
// GetDataFieldDescs call rebuilds whatever was dropped.
void TCRRecordSet::DropFieldCaches(bool keysOnly) {
  for (int slot = 0; slot < 2; ++slot) {
    keyFieldsCache_[slot].clear();
    keyFieldsCached_[slot] = false;
    if (keysOnly) continue;
    dataFieldsCache_[slot].clear();
    dataFieldsCached_[slot] = false;
  }
}

void TCRRecordSet::ClearTablesInfo() {
  // A clone returns here without changing anything.
  if (IsClone() || !TablesInfo) return;
  // Field TableInfo pointers are reset before Clear, so no field still points at a table item that
  // Clear frees.
  for (int32_t i = 0; i < Fields->Count(); ++i)
    if (auto* field = dynamic_cast<TCRFieldDesc*>(Fields->Items(i))) field->TableInfo = nullptr;
  TablesInfo->Clear();
}

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
  // Answers null when there is no table list, when it is empty, or when UpdatingTableIndex is -1
  // (no updating table). An index past the end throws from GetItem.
  if (!TablesInfo || TablesInfo->GetCount() == 0 || UpdatingTableIndex < 0) return nullptr;
  return TablesInfo->GetItem(UpdatingTableIndex);
}

void TCRRecordSet::ResolveUpdatingTable() {
  // Sets UpdatingTableIndex from the normalised UpdatingTable name. With a name and no parsed
  // tables, the name becomes the only table and UpdatingTableAdded records that it was added here.
  // Example: tables "orders o" and "items i" with UpdatingTable "i": IndexByName gives -1,
  // IndexByAlias gives 1.
  const std::string name = Command->GetSQLInfo().NormalizeName(UpdatingTable);
  UpdatingTableAdded = false;
  if (TablesInfo->GetCount() > 0) {
    if (name.empty()) {
      // With no name given, the statement's first table is the updating one.
      UpdatingTableIndex = 0;
      return;
    }
    int32_t index = TablesInfo->IndexByName(name);
    if (index < 0) index = TablesInfo->IndexByAlias(name);
    if (index < 0) index = FindTableInfoIndex(name);
    // Name, alias and FindTableInfoIndex have all missed.
    if (index < 0) throw Exception("Wrong UpdatingTable value - table " + name + " is unknown");
    UpdatingTableIndex = index;
  } else if (!name.empty()) {
    TablesInfo->Add()->SetTableName(name);
    UpdatingTableIndex = 0;
    UpdatingTableAdded = true;
  } else {
    // No tables and no name: no updating table, so GetUpdatingTableInfo answers null.
    UpdatingTableIndex = -1;
  }
}

void TCRRecordSet::DetectIdentityField() {
  // Takes the first auto-increment data field of the updating table. It depends on each field's
  // TableInfo and on UpdatingTableIndex already being set.
  IdentityField = nullptr;
  const TCRTableInfo* updating = GetUpdatingTableInfo();
  if (!updating) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(Fields->Items(i));
    if (field && field->FieldKind == fkData && field->IsAutoIncrement && field->TableInfo == updating) {
      IdentityField = field;
      return;
    }
  }
}

void TCRRecordSet::DetectKeyGeneratorField() {
  KeyGeneratorField = nullptr;
  if (KeyFields.empty()) return;
  // Only the first name of KeyFields is used. The result is null when the list is empty or when
  // that name matches no field.
  int32_t pos = 1;
  const std::string first = ExtractFieldName(KeyFields, pos);
  if (first.empty()) return;
  KeyGeneratorField = dynamic_cast<TCRFieldDesc*>(FindField(Command->GetSQLInfo().NormalizeName(first, false, true)));
}

void TCRRecordSet::FieldsByNames(TFieldDescArray& fields, std::string_view names, bool raiseIfMissing) {
  // Each name goes through NormalizeName and FindField. A name with no field throws when
  // raiseIfMissing is true; otherwise it is skipped, so the array can be shorter than the list.
  fields.clear();
  const TSQLInfo& sqlInfo = Command->GetSQLInfo();
  // pos is 1-based. The loop ends only because ExtractFieldName moves pos past each item,
  // including an empty one that is skipped.
  for (int32_t pos = 1; pos <= int32_t(names.size());) {
    const std::string item = ExtractFieldName(names, pos);
    if (item.empty()) continue;
    const std::string name = sqlInfo.NormalizeName(item, false, true);
    if (auto* field = dynamic_cast<TCRFieldDesc*>(FindField(name))) {
      fields.push_back(field);
    } else if (raiseIfMissing) {
      throw Exception("Field " + name + " not found");
    }
  }
}

void TCRRecordSet::GetKeyFieldDescs(TFieldDescArray& fields, bool allTables) {
  // Slot 1 is used only when all tables are asked for and SupportsAllTablesKeys agrees; otherwise
  // both requests share slot 0.
  const int slot = allTables && SupportsAllTablesKeys() ? 1 : 0;
  if (keyFieldsCached_[slot]) {
    fields = keyFieldsCache_[slot];
    return;
  }
  // Order of precedence: explicit KeyFields (each must exist), then the identity field alone, and
  // only without either of those the table's own keys.
  if (!KeyFields.empty())
    FieldsByNames(fields, KeyFields, true);
  else if (!IdentityField)
    GetTableKeyFieldDescs(fields, slot == 1);
  else
    fields = {IdentityField};
  // An empty result is cached too, so it is not recomputed until DropFieldCaches.
  keyFieldsCache_[slot] = fields;
  keyFieldsCached_[slot] = true;
}

void TCRRecordSet::GetTableKeyFieldDescs(TFieldDescArray& fields, bool) {
  // The key names of a table would come from the engine; none of this system supplies them, so
  // without key fields and identity field there are none (the SQL generator then uses the data
  // fields).
  fields.clear();
}

void TCRRecordSet::GetDataFieldDescs(TFieldDescArray& fields, bool allTables, bool forceAll) {
  // The cache slot depends on allTables only.
  const int slot = allTables ? 1 : 0;
  if (dataFieldsCached_[slot]) {
    fields = dataFieldsCache_[slot];
    return;
  }
  GetTableDataFieldDescs(fields, allTables, forceAll);
  dataFieldsCache_[slot] = fields;
  dataFieldsCached_[slot] = true;
}

void TCRRecordSet::GetTableDataFieldDescs(TFieldDescArray& fields, bool allTables, bool forceAll) {
  fields.clear();
  const TCRTableInfo* updating = GetUpdatingTableInfo();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(Fields->Items(i));
    // Only top-level data fields count; child fields (HasParent) and fields of other kinds are
    // skipped.
    if (!field || field->FieldKind != fkData || field->HasParent()) continue;
    // Without allTables, fields with no table and fields of other tables are left out.
    if (!allTables && (!field->TableInfo || field->TableInfo != updating)) continue;
    // The identity field is writable only when IdentityFieldIsWritable allows it. forceAll also
    // takes read-only fields.
    const bool writable = !field->ReadOnly && (field != IdentityField || IdentityFieldIsWritable());
    if (forceAll || writable) fields.push_back(field);
  }
}

void TCRRecordSet::GetKeyAndDataFields(TKeyAndDataFields& keyAndData, bool allTables, bool forceAll) {
  // Both lists come through their caches, so repeated calls for the same slot copy the cached
  // arrays.
  GetKeyFieldDescs(keyAndData.KeyFieldDescs, allTables);
  GetDataFieldDescs(keyAndData.DataFieldDescs, allTables, forceAll);
}

}  // namespace zbx
