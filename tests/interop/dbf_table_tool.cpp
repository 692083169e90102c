// A test-only command line over the table object, for the interoperability tests in Python:
//
//   dbf_table_tool dump <folder> <file> <format> [<code page value>]
//       prints the table as JSON: {"fields": [[name, letter, length, decimals], ...],
//       "count": n, "rows": [{"deleted": bool, "values": [...]}, ...]} with NULL as null,
//       numbers, Booleans, dates as "YYYYMMDD" and texts and memo texts as strings;
//   dbf_table_tool apply <folder> <file> <format> <operations file>
//       applies a JSON list of {"op": "append", "values": [...]},
//       {"op": "update", "recno": n, "values": [...]} and {"op": "delete", "recno": n}
//       (record numbers from 1; values null, numbers, Booleans or strings, one per field).
//   dbf_table_tool create <folder> <file> <format> <version byte> <column> ...
//       writes a new empty table laid out by the dialect (and its memo file), a column being
//       NAME:TYPE[:LENGTH[:SCALE]] with a type name of column definitions ("AUTOINC" columns
//       count from 1);
//   dbf_table_tool index <folder> <file> <format> <field> ...
//       creates the table's production index file with one tag per named field (the tag
//       takes the field's name) and marks it in the header;
//   dbf_table_tool walk <folder> <file> <format> <tag>
//       prints the record numbers of a tag from its first key to its last as a JSON list.
//
// <format> is a format's name ("dfdBaseIII"). Errors go to standard error with exit code 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_variant.h"
#include "dbf/dialect_table_builder.h"
#include "dbf/json_value.h"
#include "startup/library_startup.h"

using namespace zbx;
using zbx::testing::JsonReader;
using zbx::testing::JsonValue;

namespace {

TDBFFormat FormatByName(const std::string& name) {
  for (int f = dfAuto; f <= dfClipper; ++f)
    if (DBFFormatName(static_cast<TDBFFormat>(f)) == name) return static_cast<TDBFFormat>(f);
  throw Exception("unknown format " + name);
}

void WriteJsonText(std::ostream& out, std::string_view text) {
  out << '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out << '\\' << ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out << escaped;
    } else {
      out << ch;
    }
  }
  out << '"';
}

void WriteValue(std::ostream& out, TDBFDBase& table, int32_t field) {
  if (table.IsFieldNull(field)) {
    out << "null";
    return;
  }
  TDBFFieldValue value;
  table.ReadFieldValue(field, value);
  switch (value.Kind) {
    case TDBFValueKind::Integer: out << value.Integer; break;
    case TDBFValueKind::Float: {
      char number[32];
      std::snprintf(number, sizeof number, "%.17g", value.Float);
      out << number;
      break;
    }
    case TDBFValueKind::Boolean: out << (value.Integer ? "true" : "false"); break;
    case TDBFValueKind::Date: WriteJsonText(out, DateDigits(value.Float)); break;
    case TDBFValueKind::Text: WriteJsonText(out, value.Text); break;
    case TDBFValueKind::Blob: WriteJsonText(out, value.Blob->GetAsString()); break;
    default: out << "null"; break;
  }
}

void Dump(TDBFDBase& table) {
  std::ostream& out = std::cout;
  out << "{\"fields\": [";
  for (int32_t i = 0; i < table.FieldCount(); ++i) {
    const TDBFFieldInfo& f = table.FieldInfo(i);
    out << (i ? ", " : "") << '[';
    WriteJsonText(out, table.GetFieldName(i));
    out << ", ";
    WriteJsonText(out, std::string(1, f.Letter));
    out << ", " << f.Length << ", " << static_cast<int>(f.Decimals) << ']';
  }
  table.Reopen(true, false);
  out << "], \"count\": " << table.GetRecordCount() << ", \"rows\": [";
  bool first = true;
  for (table.First(); !table.IsEof(); table.Next()) {
    if (!table.ReadRecord()) break;
    out << (first ? "" : ", ") << "{\"deleted\": " << (table.IsDeleted() ? "true" : "false") << ", \"values\": [";
    for (int32_t i = 0; i < table.FieldCount(); ++i) {
      if (i) out << ", ";
      WriteValue(out, table, i);
    }
    out << "]}";
    first = false;
  }
  out << "]}\n";
}

TVirtualValue ToValue(const JsonValue& v) {
  TVirtualValue value;
  switch (v.kind) {
    case JsonValue::Null: break;
    case JsonValue::Bool:
      value.ValueType = vvInteger;
      value.Value = Variant::FromInt64(v.boolean ? 1 : 0);
      break;
    case JsonValue::Number:
      if (v.text.find_first_of(".eE") == std::string::npos) {
        value.ValueType = vvInteger;
        value.Value = Variant::FromInt64(std::stoll(v.text));
      } else {
        value.ValueType = vvFloat;
        value.Value = Variant::FromDouble(std::stod(v.text));
      }
      break;
    case JsonValue::String:
      value.ValueType = vvAnsiText;
      value.Value = Variant::FromAnsiString(v.text);
      break;
    default: throw Exception("a value must be null, a number, a Boolean or a string");
  }
  return value;
}

TVirtualValues ToValues(const JsonValue& list) {
  TVirtualValues values;
  for (const JsonValue& v : list.items) values.push_back(ToValue(v));
  return values;
}

void Apply(TDBFDBase& table, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  JsonValue operations = JsonReader(text.str()).Read();
  for (const JsonValue& op : operations.items) {
    const std::string& kind = op["op"].text;
    if (kind == "append") {
      TVirtualValues values = ToValues(op["values"]);
      table.AppendRecord(values);
    } else if (kind == "update") {
      table.SetRecNo(static_cast<int32_t>(op["recno"].AsNumber()) - 1);
      TVirtualValues values = ToValues(op["values"]);
      table.UpdateRecord(values);
    } else if (kind == "delete") {
      table.SetRecNo(static_cast<int32_t>(op["recno"].AsNumber()) - 1);
      table.SetDeleted(true);
    } else {
      throw Exception("unknown operation " + kind);
    }
  }
}

void CreateTable(const std::string& folder, const std::string& name, TDBFFormat format, const std::string& version,
                 char** columns, int count) {
  zbx::testing::DialectTable spec;
  spec.Folder = folder;
  spec.Name = name;
  spec.Format = format;
  spec.Version = static_cast<uint8_t>(std::stoi(version, nullptr, 0));
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> parts;
    std::stringstream text(columns[i]);
    for (std::string part; std::getline(text, part, ':');) parts.push_back(part);
    if (parts.size() < 2) throw Exception(std::string("bad column ") + columns[i]);
    spec.Columns.push_back(zbx::testing::Column(parts[0], parts[1], parts.size() > 2 ? std::stoi(parts[2]) : 0,
                                                parts.size() > 3 ? std::stoi(parts[3]) : -1, parts[1] == "AUTOINC"));
  }
  spec.Create();
}

void CreateIndex(TDBFDBase& table, char** names, int count) {
  TIndexFieldArray tags;
  for (int i = 0; i < count; ++i) {
    int32_t field = table.FindField(names[i]);
    if (field < 0) throw Exception(std::string("no field ") + names[i]);
    tags.push_back({field, names[i]});
  }
  table.Reopen(false, false);
  table.GetIndexFileClass().Create(table, table.DerivedFileName(table.GetIndexExtension()), true, tags);
  table.Header()[28] |= 0x01;
  table.WriteHeader();
}

void Walk(TDBFDBase& table, const std::string& tagName) {
  table.Reopen(true, false);
  TDBFIndexFile* index = table.GetIndexFile();
  if (!index) throw Exception("the table has no index");
  int32_t tag = index->IndexOfTag(tagName);
  if (tag < 0) throw Exception("no tag " + tagName);
  std::vector<int32_t> records;
  TIndexPath path = index->First(tag);
  do {
    index->CollectRecords(path, path, tag, records);
  } while (index->Next(path, tag));
  std::cout << '[';
  for (size_t i = 0; i < records.size(); ++i) std::cout << (i ? ", " : "") << records[i];
  std::cout << "]\n";
}

int Run(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: dbf_table_tool dump|apply <folder> <file> <format> [...]\n";
    return 2;
  }
  std::string command = argv[1];
  TDBFFormat format = FormatByName(argv[4]);
  if (command == "create" && argc > 5) {
    CreateTable(argv[2], argv[3], format, argv[5], argv + 6, argc - 6);
    return 0;
  }
  std::unique_ptr<TDBFDBase> table = DBFClassForFormat(format).Create(argv[2], argv[3], format);
  TDBFTableOptions options;
  if (command == "dump" && argc > 5) options.CodePage = static_cast<TDBFCodePage>(std::stoi(argv[5]));
  table->SetOptions(options);
  table->Open();
  if (command == "dump") {
    Dump(*table);
  } else if (command == "apply" && argc > 5) {
    Apply(*table, argv[5]);
  } else if (command == "index" && argc > 5) {
    CreateIndex(*table, argv + 5, argc - 5);
  } else if (command == "walk" && argc > 5) {
    Walk(*table, argv[5]);
  } else {
    std::cerr << "unknown command " << command << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  StartLibrary();
  int rc;
  try {
    rc = Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    rc = 1;
  }
  StopLibrary();
  return rc;
}
