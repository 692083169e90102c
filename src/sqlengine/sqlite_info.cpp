#include "sqlengine/sqlite_info.h"

#include <memory>

#include "foundation/errors.h"

namespace zbx {
namespace {

std::unique_ptr<TSQLiteInfo> sharedInfo;

}  // namespace

bool TSQLiteInfo::IsQuoted(std::string_view value) const {
  if (value.size() < 2) return false;
  const std::string_view body = value.substr(1, value.size() - 2);
  switch (value.front()) {
    case '"':
    case '`': return value.back() == value.front() && QuotesDoubled(body, value.front());
    case '[': return value.back() == ']' && body.find(']') == std::string_view::npos;
    default: return false;
  }
}

std::string TSQLiteInfo::UnquoteName(std::string_view value) const {
  if (!IsQuoted(value)) return std::string(value);
  const std::string_view body = value.substr(1, value.size() - 2);
  return value.front() == '[' ? std::string(body) : UndoubleQuotes(body, value.front());
}

void TSQLiteInfo::SplitObjectName(std::string_view name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  info.Catalog = std::move(info.Schema);
  info.Schema.clear();
}

void TSQLiteInfo::ParseTablesInfo(std::string_view sql, TCRTablesInfo& tablesInfo) const {
  const int32_t first = tablesInfo.GetCount();
  TSQLInfo::ParseTablesInfo(sql, tablesInfo);
  SplitTableNames(tablesInfo, first);
}

void TSQLiteInfo::SplitTableNames(TCRTablesInfo& tablesInfo, int32_t first) const {
  tablesInfo.BeginUpdate();
  for (int32_t i = first; i < tablesInfo.GetCount(); ++i) {
    TCRTableInfo* table = tablesInfo.GetItem(i);
    std::string full = table->TableName;
    TSQLObjectInfo parts;
    SplitObjectName(full, parts);
    table->SetTableNameFull(full);
    table->SetTableName(parts.Name);
  }
  tablesInfo.EndUpdate();
}

const TSQLiteInfo& SQLiteInfo() {
  ZBX_ASSERT(sharedInfo != nullptr, "LiteClasses");
  return *sharedInfo;
}

void InitSQLiteInfo() { sharedInfo = std::make_unique<TSQLiteInfo>(nullptr); }

void FiniSQLiteInfo() { sharedInfo.reset(); }

}  // namespace zbx
