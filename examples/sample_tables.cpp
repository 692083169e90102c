// Loads DBF tables of a sample folder into in-memory record sets, decoding
// their text through the table's code page, then sorts and filters them.
//
// The DBF engine is not part of the library yet: the reader below takes only
// the header, the field list and the fixed-width character, number, date and
// logical fields, which is all this example needs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/encoding.h"
#include "foundation/field_desc.h"
#include "foundation/field_spec.h"
#include "foundation/mem_data.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"
#include "startup/library_startup.h"

using namespace zbx;

namespace {

struct DbfField {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals;
  size_t offset;  // in the record, after the deletion flag
};

struct DbfTable {
  std::vector<DbfField> fields;
  std::vector<std::vector<uint8_t>> records;  // live records only
};

// Reads the whole file into memory. An unreadable or missing path yields an empty buffer, which
// the size check rejects just like any file under 32 bytes.
DbfTable ReadDbf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 32) throw std::runtime_error(path.string() + ": not a table file");
  // The record count is a 32-bit little-endian value at byte 4; the header size at byte 8 and the
  // record size at byte 10 are 16-bit.
  uint32_t count = LoadLE<uint32_t>(file.data(), 4);
  uint16_t headerSize = LoadLE<uint16_t>(file.data(), 8);
  uint16_t recordSize = LoadLE<uint16_t>(file.data(), 10);
  DbfTable table;
  size_t offset = 1;
  // Field descriptors are 32 bytes each, starting at byte 32. The list ends at a 0x0D byte, at the
  // header's end or at the file's end, whichever comes first.
  for (size_t pos = 32; pos + 32 <= headerSize && pos < file.size() && file[pos] != 0x0D; pos += 32) {
    DbfField f;
    f.name.assign(reinterpret_cast<const char*>(&file[pos]), 11);
    // A name takes up to 11 bytes and stops at the first NUL.
    f.name.resize(f.name.find('\0') == std::string::npos ? 11 : f.name.find('\0'));
    f.type = static_cast<char>(file[pos + 11]);
    f.length = file[pos + 16];
    f.decimals = file[pos + 17];
    f.offset = offset;
    // Offsets accumulate from 1: fields of 10 and 5 bytes sit at offsets 1 and 11.
    offset += f.length;
    table.fields.push_back(f);
  }
  for (uint32_t i = 0; i < count; ++i) {
    size_t start = headerSize + static_cast<size_t>(i) * recordSize;
    // A truncated last record ends the loop. Records flagged '*' are skipped, and kept records are
    // copied whole, flag byte included, so field offsets apply as read.
    if (start + recordSize > file.size()) break;
    if (file[start] == '*') continue;  // deleted
    table.records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(start),
                               file.begin() + static_cast<std::ptrdiff_t>(start + recordSize));
  }
  return table;
}

// An in-memory record set over the character, number, date and logical fields of a table.
class TableRecordsBase : public TMemData {
public:
  TableRecordsBase(DbfTable table, const Encoding* encoding) : table_(std::move(table)), encoding_(encoding) {
    // Only C, N, D and L fields are kept. used_ fixes the order of the field descriptions, so
    // field i and used_[i] stay paired in InternalOpen.
    for (const DbfField& f : table_.fields)
      if (f.type == 'C' || f.type == 'N' || f.type == 'D' || f.type == 'L') used_.push_back(f);
  }

  void InternalInitFieldDescs() override {
    std::vector<TFieldSpec> specs;
    for (const DbfField& f : used_) {
      // C becomes a wide string of the field's length, D a date and L a boolean. N with decimals
      // becomes a float, and any other N a 32-bit integer.
      DataType type = f.type == 'C'   ? dtWideString
                      : f.type == 'D' ? dtDate
                      : f.type == 'L' ? dtBool
                      : f.decimals    ? dtFloat
                                      : dtInt32;
      specs.push_back({f.name, type, static_cast<uint16_t>(type == dtWideString ? f.length : 0)});
    }
    DescribeFields(*this, specs);
  }

  void InternalOpen(bool) override {
    // Field objects are made only if none exist yet.
    if (Fields->Count() == 0) InitFields();
    uint8_t* buf = nullptr;
    // One record buffer serves every row. Each row is reset, gets its complex fields created, is
    // filled and appended; the buffer is freed after the last row.
    AllocRecBuf(buf);
    for (const std::vector<uint8_t>& record : table_.records) {
      InitRecord(buf);
      CreateComplexFields(buf, true);
      for (size_t i = 0; i < used_.size(); ++i) {
        Variant v = Value(used_[i], record.data() + used_[i].offset);
        if (v.IsNull())
          SetNull(Fields->Items(static_cast<int32_t>(i)), buf, true);
        else
          PutFieldAsVariant(Fields->Items(static_cast<int32_t>(i)), buf, v, false);
      }
      AppendRecord(buf);
    }
    FreeRecBuf(buf);
  }

  std::string Row() {
    std::string out;
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      Variant v;
      GetFieldAsVariant(Fields->Items(i), ItemRecord(CurrentItem), v, false);
      // Columns are joined with " | ", and null values print as null.
      out += (i ? " | " : "") + (v.IsNull() ? std::string("null") : VarToAnsiText(v));
    }
    return out;
  }

  void Print(const char* title, size_t limit = 8) {
    std::cout << "  " << title << "\n";
    size_t n = 0;
    // Rewinds first, then prints at most limit rows (8 by default).
    SetToBegin();
    for (GetNextRecord(nullptr); !GetEOF() && n < limit; GetNextRecord(nullptr), ++n)
      std::cout << "    " << Row() << "\n";
  }

private:
  Variant Value(const DbfField& f, const uint8_t* raw) const {
    std::string text(reinterpret_cast<const char*>(raw), f.length);
    auto trimmed = [&] {
      size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
      return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    };
    switch (f.type) {
      case 'C': {
        // Text is decoded through the table's encoding before trailing spaces are cut, so the
        // padding is trimmed as characters rather than bytes.
        std::u16string wide = encoding_->GetWideString(std::span<const uint8_t>(raw, f.length));
        while (!wide.empty() && wide.back() == u' ') wide.pop_back();
        return Variant::FromUnicodeString(wide);
      }
      case 'D': {
        double day = 0;
        // Only exactly eight digits make a date, read as four of year, two of month and two of
        // day. A blank field, or numbers TryEncodeDateDays rejects, give null.
        if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos &&
            TryEncodeDateDays(static_cast<uint16_t>(std::stoi(text.substr(0, 4))),
                              static_cast<uint16_t>(std::stoi(text.substr(4, 2))),
                              static_cast<uint16_t>(std::stoi(text.substr(6, 2))), day))
          return Variant::FromDate(day);
        return Variant::Null();
      }
      case 'L':
        // T or Y means true and F or N means false, in either case. Anything else, such as a blank
        // or '?', is null.
        if (text == "T" || text == "t" || text == "Y" || text == "y") return Variant::FromBoolean(true);
        if (text == "F" || text == "f" || text == "N" || text == "n") return Variant::FromBoolean(false);
        return Variant::Null();
      default: {
        // Numbers are trimmed of spaces on both sides, and an all-blank field is null. Text that
        // std::stod or std::stoi cannot parse throws out to main's catch.
        std::string number = trimmed();
        if (number.empty()) return Variant::Null();
        return f.decimals ? Variant::FromDouble(std::stod(number)) : Variant::FromInteger(std::stoi(number));
      }
    }
  }

  DbfTable table_;
  const Encoding* encoding_;
  std::vector<DbfField> used_;
};
using TableRecords = TDataInstance<TableRecordsBase>;

void Show(const std::filesystem::path& file, uint32_t codePage, const char* sort, const char* filter) {
  TableRecords records(ReadDbf(file), Encoding::GetEncoding(codePage));
  records.Open();
  std::cout << file.filename().string() << " (code page " << codePage << "): " << records.GetRecordCount()
            << " live records\n";
  records.SetIndexFieldNames(sort);
  records.Print((std::string("sorted by ") + sort).c_str());
  records.SetFilterText(filter);
  records.Print((std::string("filtered by ") + filter).c_str());
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument, if given, names the sample folder; otherwise a path relative to the
  // working directory is used.
  std::filesystem::path folder = argc > 1 ? argv[1] : "../shared/testdata/xbase";
  StartLibrary();
  try {
    Show(folder / "cp866" / "towns.dbf", 866, "NAME", "NAME LIKE '%а%'");
    Show(folder / "cdx_fpt" / "inventory.dbf", 1252, "PRICE DESC", "QTY > 50 AND ACTIVE = TRUE");
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    StopLibrary();
    return 1;
  }
  StopLibrary();
  return 0;
}
