#pragma once
// The sample tables written by an independent xBase runtime, with that runtime's JSON dumps,
// and walks over the tags of their compound index files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbf/cdx_file.h"
#include "dbf/dbf_table_image.h"
#include "dbf/json_value.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx::testing {

inline std::string SampleFolder(const std::string& sub) { return XBaseSamples() + sub; }

inline JsonValue ReadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return JsonReader(text.str()).Read();
}

// A sample folder copied into `folder`, for changing; answers the copy's path.
inline std::string CopySample(const TempFolder& folder, const std::string& sub) {
  std::string target = folder / sub;
  std::filesystem::copy(SampleFolder(sub), target);
  for (const auto& entry : std::filesystem::directory_iterator(target))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  return target;
}

// A table of the sample folders (or a copy) opened with the code page given, its files open
// for reading, or exclusively for writing.
inline std::unique_ptr<TDBFDBase> OpenIndexedTable(const std::string& folder, const std::string& file,
                                                   TDBFFormat format, TDBFCodePage codePage, bool writable) {
  TDBFTableOptions options;
  options.CodePage = codePage;
  if (writable) options.ConnectMode = cmExclusive;
  auto table = OpenTable(folder, file, format, options);
  table->Reopen(!writable, false);
  return table;
}

struct TagEntry {
  TIndexKey Key;
  int32_t RecNo;
};

// Every entry of a tag, first to last (or last to first), through Next (Prior).
inline std::vector<TagEntry> WalkTag(TCDXFile& index, int32_t tag, bool backwards = false) {
  std::vector<TagEntry> entries;
  TIndexPath path = backwards ? index.Last(tag) : index.First(tag);
  TagEntry e;
  while (index.GetEntry(path, tag, e.Key, e.RecNo)) {
    entries.push_back(e);
    if (!(backwards ? index.Prior(path, tag) : index.Next(path, tag))) break;
  }
  return entries;
}

inline std::vector<int32_t> RecordsOf(const std::vector<TagEntry>& entries) {
  std::vector<int32_t> records;
  for (const TagEntry& e : entries) records.push_back(e.RecNo);
  return records;
}

inline TCDXFile& CDXOf(TDBFDBase& table) { return dynamic_cast<TCDXFile&>(*table.GetIndexFile()); }

// The value of a dump's cell as the typed read gives it: C without trailing blanks (memo text
// keeps them), blank fields, empty dates and empty memos NULL.
inline std::string DumpCell(const JsonValue& cell, char letter) {
  if (cell.kind == JsonValue::Bool) return cell.boolean ? "1" : "0";
  std::string text = cell.text;
  while (letter != 'M' && !text.empty() && text.back() == ' ') text.pop_back();
  if (cell.kind == JsonValue::String && text.empty()) return "NULL";
  if (letter == 'D') return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
  if (cell.kind == JsonValue::Number) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", cell.AsNumber());
    return buffer;
  }
  return text;
}

}  // namespace zbx::testing
