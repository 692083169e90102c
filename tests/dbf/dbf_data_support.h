#pragma once
// Driving a DBF data source the way the virtual-table module does (plan, prepare a cursor's
// copy, find, step), and a small in-memory index file that a test dialect hands to its table.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_data.h"
#include "dbf/dbf_table_image.h"
#include "foundation/ascii_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/memory_data_source.h"

namespace zbx::testing {

struct Term {
  int32_t Field;
  uint8_t Operation;
  TVirtualValue Value;
  uint8_t Collation = vcBinary;
};

// Constraint values as the module fills them.
inline constexpr auto& Int = fixture::IntValue;
inline constexpr auto& Real = fixture::FloatValue;
inline constexpr auto& Text = fixture::TextValue;
inline constexpr auto& Null = fixture::NullValue;

// A plan of terms; `current` names the term a local index may serve.
inline TVirtualConstraint MakePlan(TDBFData& data, const std::vector<Term>& terms, int32_t current = -1) {
  TVirtualConstraint plan;
  for (size_t i = 0; i < terms.size(); ++i) {
    TVirtualConstraintItem item;
    item.FieldIndex = terms[i].Field;
    item.ArgIndex = static_cast<int32_t>(i + 1);
    item.Operation = terms[i].Operation;
    item.Value = terms[i].Value;
    item.CollationKind = terms[i].Collation;
    item.Comparable = terms[i].Field >= 0 && data.SupportsIndexes(terms[i].Field);
    plan.Items.push_back(std::move(item));
  }
  plan.CurrentItem = current;
  return plan;
}

// The row ids a cursor finds for the plan, in the order found.
inline std::vector<int64_t> FindRows(TDBFData& data, TVirtualConstraint plan) {
  data.CheckPrepared();
  data.GetIndexCost(plan);
  if (plan.CurrentItem >= 0) data.PlanLocalIndex(plan);
  TVirtualConstraint cursor = plan;
  data.PrepareSearch(cursor);
  std::vector<int64_t> rows;
  for (int64_t id = data.FindRecord(&cursor); id != -1; id = data.NextRecord(id, &cursor)) rows.push_back(id);
  return rows;
}

inline std::vector<int64_t> FindRows(TDBFData& data, const std::vector<Term>& terms, int32_t current = -1) {
  return FindRows(data, MakePlan(data, terms, current));
}

// A data source over a table file, opened and described as the module does.
inline std::unique_ptr<TDBFData> OpenData(const std::string& folder, const std::string& file,
                                          TDBFFormat format = dfAuto,
                                          const std::vector<std::pair<int32_t, Variant>>& props = {}) {
  auto data = std::make_unique<TDBFData>(folder, file, format);
  for (const auto& [id, value] : props) data->SetProp(id, value);
  TVirtualTypeNames names;
  data->PrepareFields(names);
  return data;
}

inline std::unique_ptr<TDBFData> OpenData(std::unique_ptr<TDBFData> data,
                                          const std::vector<std::pair<int32_t, Variant>>& props = {}) {
  for (const auto& [id, value] : props) data->SetProp(id, value);
  TVirtualTypeNames names;
  data->PrepareFields(names);
  return data;
}

// An index file held in memory: per tag, its entries sorted by key bytes (reversed for a
// descending tag), equal keys by record number. A path is one level whose Position is the
// entry's place in the tag.
class TMemoryIndexFile : public TDBFIndexFile {
public:
  struct Tag {
    std::string Name;
    std::string Field;
    bool Descending = false;
    bool Reversed = false;  // entries stored in descending key order (an MDX descending tag)
    bool Seekable = true;
    int32_t KeyLength = 8;
    std::vector<std::pair<TIndexKey, int32_t>> Entries;
  };

  TMemoryIndexFile(TDBFDBase& table, std::vector<Tag> tags) : TDBFIndexFile(table, "memory.idx", true), Tags(std::move(tags)) {
    for (Tag& t : Tags) {
      LoadTagExpression(t.Field);
      std::stable_sort(t.Entries.begin(), t.Entries.end(), [&](const auto& a, const auto& b) { return Less(t, a, b); });
    }
  }

  int CompareKeys(const uint8_t* a, const uint8_t* b, char, int32_t length) override {
    return CompareBinaryKeys(a, b, length);
  }
  void SeekBlock(uint32_t) override {}
  std::vector<uint8_t> ReadPage(uint32_t) override { return {}; }
  void WritePage(uint32_t, const std::vector<uint8_t>&) override {}
  void CreateFile(const TIndexFieldArray&) override {}
  void Open() override {}
  void Reset() override {
    for (Tag& t : Tags) t.Entries.clear();
  }
  int32_t IndexOfTag(std::string_view name) override {
    for (size_t i = 0; i < Tags.size(); ++i)
      if (EqualsNoCase(Tags[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t GetTagCount() override { return static_cast<int32_t>(Tags.size()); }
  std::string GetTagName(int32_t tag) override { return Tags.at(static_cast<size_t>(tag)).Name; }
  bool CanSeek(int32_t tag) override { return Tags.at(static_cast<size_t>(tag)).Seekable; }
  bool IsDescending(int32_t tag) override { return Tags.at(static_cast<size_t>(tag)).Descending; }
  char GetKeyType(int32_t) override { return 'C'; }
  void SetKeyType(int32_t, char) override {}
  int32_t GetKeyLength(int32_t tag) override { return Tags.at(static_cast<size_t>(tag)).KeyLength; }
  void GetTagExpressions(std::vector<std::string>& list) override {
    list.clear();
    for (const Tag& t : Tags) list.push_back(t.Field);
  }
  void AddTag(int32_t, std::string_view, std::string_view, bool) override { throw Exception("not supported"); }
  void DropTag(std::string_view) override { throw Exception("not supported"); }
  bool Next(TIndexPath& path, int32_t tag) override {
    int32_t& position = path.Leaf()->Position;
    if (position + 1 >= Count(tag)) return false;
    ++position;
    return true;
  }
  bool Prior(TIndexPath& path, int32_t tag) override {
    int32_t& position = path.Leaf()->Position;
    if (position <= 0) return false;
    --position;
    return true;
  }
  TIndexPath First(int32_t tag) override { return PathAt(0); }
  TIndexPath Last(int32_t tag) override { return PathAt(std::max(Count(tag) - 1, 0)); }
  TIndexPath Seek(int32_t tag, const TIndexKey& key, bool& found) override {
    const Tag& t = Tags.at(static_cast<size_t>(tag));
    int32_t position = 0;
    while (position < Count(tag) && Sign(t, t.Entries[static_cast<size_t>(position)].first, key) < 0) ++position;
    found = position < Count(tag) && Sign(t, t.Entries[static_cast<size_t>(position)].first, key) == 0;
    ++Seeks;
    return PathAt(position);
  }
  TIndexPath SeekLast(int32_t tag, const TIndexKey& key, bool& found) override {
    TIndexPath path = Seek(tag, key, found);
    return found ? SkipEqual(path, tag, key, found) : std::move(path);
  }
  TIndexPath SkipEqual(const TIndexPath& path, int32_t tag, const TIndexKey& key, bool& found) override {
    const Tag& t = Tags.at(static_cast<size_t>(tag));
    int32_t position = path.Leaf()->Position;
    found = position < Count(tag) && Sign(t, t.Entries[static_cast<size_t>(position)].first, key) == 0;
    while (found && position + 1 < Count(tag) && Sign(t, t.Entries[static_cast<size_t>(position + 1)].first, key) == 0)
      ++position;
    return PathAt(position);
  }
  void CollectRecords(const TIndexPath& from, const TIndexPath& to, int32_t tag, std::vector<int32_t>& records) override {
    const Tag& t = Tags.at(static_cast<size_t>(tag));
    for (int32_t i = from.Leaf()->Position; i <= std::min(to.Leaf()->Position, Count(tag) - 1); ++i)
      records.push_back(t.Entries[static_cast<size_t>(i)].second);
  }
  TIndexPathEntry* FindPath(TIndexPath&, uint32_t, int32_t, const TIndexKey*, bool&) override {
    throw Exception("not supported");
  }
  void InsertKey(int32_t tag, int32_t recNo, const TIndexKey& key) override {
    Tag& t = Tags.at(static_cast<size_t>(tag));
    std::pair<TIndexKey, int32_t> entry(key, recNo);
    t.Entries.insert(std::upper_bound(t.Entries.begin(), t.Entries.end(), entry,
                                      [&](const auto& a, const auto& b) { return Less(t, a, b); }),
                     entry);
  }
  bool DeleteKey(int32_t tag, int32_t recNo, const TIndexKey*) override {
    auto& entries = Tags.at(static_cast<size_t>(tag)).Entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == recNo; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
  }

  std::vector<Tag> Tags;
  int32_t Seeks = 0;

private:
  int32_t Count(int32_t tag) const { return static_cast<int32_t>(Tags.at(static_cast<size_t>(tag)).Entries.size()); }
  static int Sign(const Tag& t, const TIndexKey& a, const TIndexKey& b) {
    int c = CompareBinaryKeys(a.data(), b.data(), t.KeyLength);
    return t.Reversed ? -c : c;
  }
  static bool Less(const Tag& t, const std::pair<TIndexKey, int32_t>& a, const std::pair<TIndexKey, int32_t>& b) {
    int c = Sign(t, a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  }
  TIndexPath PathAt(int32_t position) const {
    TIndexPath path;
    path.Push(0, position, true, "memory.idx");
    return path;
  }
};

// Order-preserving key bytes of a value: numbers and dates as a big-endian double with the
// sign flipped (all bits inverted for negatives), texts blank-padded; NULL as zero bytes.
inline TIndexKey MemoryKey(const Variant& value, char letter, int32_t length) {
  TIndexKey key(static_cast<size_t>(length), 0);
  if (value.IsNull() || value.IsEmpty()) return key;
  if (letter == 'C') {
    std::string text = VarToAnsiText(value);
    std::fill(key.begin(), key.end(), ' ');
    std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
    return key;
  }
  double d = VarToDouble(value);
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  for (int i = 0; i < 8; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return key;
}

// A dBase III table whose index file is a TMemoryIndexFile, its tags filled from the records
// at every reopen. Kind 1 stores descending tags in descending order as MDX does, kind 2 in
// ascending order as CDX does.
class TMemoryIndexedTable : public TDBFDBase {
public:
  struct TagSpec {
    std::string Name;
    std::string Field;
    bool Descending = false;
    bool Seekable = true;
  };
  TMemoryIndexedTable(const std::string& folder, const std::string& name, std::vector<TagSpec> specs, uint8_t kind)
      : TDBFDBase(folder, name, dfdBaseIII), specs_(std::move(specs)), kind_(kind) {}

  void OpenIndexFile() override {
    std::vector<TMemoryIndexFile::Tag> tags;
    for (const TagSpec& spec : specs_) {
      TMemoryIndexFile::Tag tag;
      tag.Name = spec.Name;
      tag.Field = spec.Field;
      tag.Descending = spec.Descending;
      tag.Reversed = spec.Descending && kind_ == 1;
      tag.Seekable = spec.Seekable;
      const int32_t field = FindField(spec.Field);
      const char letter = FieldInfo(field).Letter;
      tag.KeyLength = letter == 'C' ? FieldInfo(field).Length : 8;
      for (int32_t r = 0; r < GetRecordCount(); ++r) {
        SetRecNo(r);
        ReadRecord();
        tag.Entries.emplace_back(MemoryKey(ReadFieldVariant(field), letter, tag.KeyLength), r + 1);
      }
      SetFieldIndexed(field, true);
      tags.push_back(std::move(tag));
    }
    SetRecNo(-1);
    SetIndexFile(std::make_unique<TMemoryIndexFile>(*this, std::move(tags)), kind_);
  }
  void BuildIndexKey(TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag) override {
    key = MemoryKey(value.Value, FieldInfo(field).Letter, GetIndexFile()->GetKeyLength(tag));
  }
  TMemoryIndexFile& Index() { return static_cast<TMemoryIndexFile&>(*GetIndexFile()); }

private:
  std::vector<TagSpec> specs_;
  uint8_t kind_;
};

// Runs `body` in a child process; answers its exit code.
inline int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In the child: appends a record with 'NEW' in its first field to a dBase III table (0), or
// fails to open it for writing (1).
inline int AppendInChild(const std::string& folder, const std::string& file = "w", size_t fieldCount = 5) {
  return InChild([&] {
    try {
      TDBFTableOptions options;
      auto table = OpenTable(folder, file, dfdBaseIII, options);
      TVirtualValues values(fieldCount);
      values[0].SetAnsiText("NEW");
      table->AppendRecord(values);
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  });
}

}  // namespace zbx::testing
