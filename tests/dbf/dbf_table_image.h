#pragma once
// Hand-built table files for the table tests: a header, descriptors and records laid out byte
// by byte, with every count and length open to damage.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_table_classes.h"
#include "foundation/blob.h"
#include "foundation/variant_convert.h"

namespace zbx::testing {

struct FieldSpec {
  std::string Name;
  char Letter;
  int Length;
  int Decimals = 0;
  uint8_t Flags = 0;
};

class DbfImage {
public:
  DbfImage(uint8_t version, std::vector<FieldSpec> fields) : version_(version), fields_(std::move(fields)) {}

  // One record: the deletion flag, then the fields' bytes in order.
  DbfImage& Record(const std::string& fieldBytes, bool deleted = false) {
    records_.push_back((deleted ? "*" : " ") + fieldBytes);
    return *this;
  }

  std::optional<uint32_t> Count;          // the header's record count
  std::optional<uint16_t> HeaderLength;   // the header-length field
  std::optional<uint16_t> RecordLength;   // the record-length field
  uint8_t Driver = 0;                     // byte 29
  uint8_t Flags28 = 0;                    // byte 28
  bool Marker = true;                     // 0x1A after the records
  bool Terminator = true;                 // 0x0D after the descriptors
  int Padding = 0;                        // zero bytes after the terminator
  uint8_t Year = 124, Month = 5, Day = 6;

  int32_t RecordSize() const {
    int size = 1;
    for (const FieldSpec& f : fields_) size += f.Length;
    return size;
  }

  std::string Bytes() const {
    std::string out(32, '\0');
    int headerLength = 32 + 32 * static_cast<int>(fields_.size()) + (Terminator ? 1 : 0) + Padding;
    out[0] = static_cast<char>(version_);
    out[1] = static_cast<char>(Year);
    out[2] = static_cast<char>(Month);
    out[3] = static_cast<char>(Day);
    Put32(out, 4, Count.value_or(static_cast<uint32_t>(records_.size())));
    Put16(out, 8, HeaderLength.value_or(static_cast<uint16_t>(headerLength)));
    Put16(out, 10, RecordLength.value_or(static_cast<uint16_t>(RecordSize())));
    out[28] = static_cast<char>(Flags28);
    out[29] = static_cast<char>(Driver);
    for (const FieldSpec& f : fields_) {
      std::string d(32, '\0');
      d.replace(0, std::min<size_t>(11, f.Name.size()), f.Name.substr(0, 11));
      d[11] = f.Letter;
      d[16] = static_cast<char>(f.Length & 0xFF);
      d[17] = static_cast<char>(f.Length > 255 ? (f.Length >> 8) : f.Decimals);
      d[18] = static_cast<char>(f.Flags);
      out += d;
    }
    if (Terminator) out += '\x0D';
    out.append(static_cast<size_t>(Padding), '\0');
    for (const std::string& r : records_) out += r;
    if (Marker) out += '\x1A';
    return out;
  }

private:
  static void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  }
  static void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  uint8_t version_;
  std::vector<FieldSpec> fields_;
  std::vector<std::string> records_;
};

// A table object of a format's class for the file `name` in `folder`, opened with `options`.
inline std::unique_ptr<TDBFDBase> OpenTable(const std::string& folder, const std::string& name, TDBFFormat format,
                                            const TDBFTableOptions& options = {}) {
  std::unique_ptr<TDBFDBase> table = DBFClassForFormat(format).Create(folder, name, format);
  table->SetOptions(options);
  table->Open();
  return table;
}

// Text, integer, float and NULL values as the SQL engine hands them over.
inline TVirtualValue TextValue(const std::string& text) {
  TVirtualValue v;
  v.ValueType = vvAnsiText;
  v.Value = Variant::FromAnsiString(text);
  return v;
}
inline TVirtualValue IntValue(int64_t x) {
  TVirtualValue v;
  v.ValueType = vvInteger;
  v.Value = Variant::FromInt64(x);
  return v;
}
inline TVirtualValue FloatValue(double x) {
  TVirtualValue v;
  v.ValueType = vvFloat;
  v.Value = Variant::FromDouble(x);
  return v;
}
inline TVirtualValue NullValue() { return TVirtualValue(); }

// A field of the current record as text: "NULL", a memo's content, or the value's text.
inline std::string FieldText(TDBFDBase& table, int32_t field) {
  Variant v = table.ReadFieldVariant(field);
  if (v.Type() == varNull || v.Type() == varEmpty) return "NULL";
  if (v.Type() == varSharedObject) return dynamic_cast<TBlob*>(TSharedObject::FromVariant(v))->GetAsString();
  return VarToAnsiText(v);
}

}  // namespace zbx::testing
