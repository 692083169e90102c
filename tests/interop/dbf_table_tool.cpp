// A test-only command line over the table object, for the interoperability tests in Python:
//
//   dbf_table_tool dump <folder> <file> <format> [<code page value>]
//       prints the table as JSON: {"fields": [[name, letter, length, decimals], ...],
//       "count": n, "rows": [{"deleted": bool, "values": [...]}, ...]} with NULL as null,
//       numbers, Booleans, dates as "YYYYMMDD" and texts and memo texts as strings;
//   dbf_table_tool apply <folder> <file> <format> <operations file> [<code page value>]
//       applies a JSON list of {"op": "append", "values": [...]},
//       {"op": "update", "recno": n, "values": [...]} and {"op": "delete", "recno": n}
//       (record numbers from 1; values null, numbers, Booleans or strings, one per field; an
//       update's null for an autoincrement field leaves it as stored, as an UPDATE that does not
//       set the field);
//   dbf_table_tool tags <folder> <file> <format> [<code page value>]
//       prints every tag of the table's production index as JSON: {"NAME": {"type": "C",
//       "descending": bool, "records": [record numbers, first key to last]}, ...};
//   dbf_table_tool create <folder> <file> <format> <version byte> <column> ...
//       writes a new empty table laid out by the dialect (and its memo file), a column being
//       NAME:TYPE[:LENGTH[:SCALE]] with a type name of column definitions ("AUTOINC" columns
//       count from 1);
//   dbf_table_tool index <folder> <file> <format> <field>[,<field>...] ...
//       creates the table's production index file with one tag per named field (the tag
//       takes the field's name) and marks it in the header;
//   dbf_table_tool walk <folder> <file> <format> <tag>
//       prints the record numbers of a tag from its first key to its last as a JSON list;
//   dbf_table_tool sql <folder> <connection options> <statement> ...
//       connects a DBF connection to the folder ("Database=<folder>;" then the options) and
//       runs the statements in order; a SELECT prints its rows as one JSON list of rows, each
//       value null or its text. With ZBX_FILE_FAULT set, the file operations of the statements
//       (writes, cuts, flushes, creating opens, renames, removals) are counted from 1 and
//       "fail-once:N" fails the Nth with EIO, "fail-from:N" every one from the Nth on with
//       ENOSPC, "kill:N" ends the process at the Nth with SIGKILL, "done-eio:N" and
//       "done-enoent:N" run the Nth (a rename, removal or flush) and then report it failed with
//       EIO or ENOENT, and "count" prints "operations: <count> switch: <number of the first rename
//       of a switch marker, or 0> steps: <the numbers of the renames and removals from that one on,
//       up to the marker's removal, comma-separated>" to standard error at the end.
//
// Date-times are dumped as "YYYYMMDDhhmmss", currency as a number, bytes as hex text.
// <format> is a format's name ("dfdBaseIII"). Errors go to standard error with exit code 1.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dbf/cdx_file.h"
#include "access/cr_command.h"
#include "access/data_helper.h"
#include "dbf/dbf_connection.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_types.h"
#include "dbf/dbf_variant.h"
#include "dbf/dialect_table_builder.h"
#include "dbf/json_value.h"
#include "foundation/ascii_text.h"
#include "foundation/variant_convert.h"
#include "platform/file_system.h"
#include "startup/library_startup.h"

using namespace zbx;
using zbx::testing::JsonReader;
using zbx::testing::JsonValue;

namespace {

TDBFFormat FormatByName(const std::string& name) {
  for (int f = dfAuto; f <= dfClipper; ++f)
    if ("df" + DBFFormatName(static_cast<TDBFFormat>(f)) == name) return static_cast<TDBFFormat>(f);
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
    case TDBFValueKind::DateTime: {
      double seconds = std::round((value.Float - std::floor(value.Float)) * 86400);
      char time[16];
      std::snprintf(time, sizeof time, "%02d%02d%02d", static_cast<int>(seconds / 3600),
                    static_cast<int>(std::fmod(seconds, 3600) / 60), static_cast<int>(std::fmod(seconds, 60)));
      WriteJsonText(out, DateDigits(value.Float) + time);
      break;
    }
    case TDBFValueKind::Currency: {
      char number[32];
      std::snprintf(number, sizeof number, "%.4f", static_cast<double>(value.Integer) / 10000);
      out << number;
      break;
    }
    case TDBFValueKind::Bytes: {
      std::string hex;
      for (char c : value.Text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
      }
      WriteJsonText(out, hex);
      break;
    }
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
      for (size_t field = 0; field < values.size() && static_cast<int32_t>(field) < table.FieldCount(); ++field) {
        int32_t bits = 0;
        TVirtualFieldDesc desc;
        if (values[field].ValueType == vvNull &&
            table.GetFieldDBType(static_cast<int32_t>(field), bits, desc) == dbAutoincrement)
          values[field].ChangeKind = ckUnchanged;
      }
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

void Tags(TDBFDBase& table) {
  table.Reopen(true, false);
  auto* index = dynamic_cast<TCDXFile*>(table.GetIndexFile());
  std::ostream& out = std::cout;
  out << "{";
  for (int32_t tag = 0; index && tag < index->GetTagCount(); ++tag) {
    out << (tag ? ", " : "");
    WriteJsonText(out, index->GetTagName(tag));
    out << ": {\"type\": ";
    WriteJsonText(out, std::string(1, index->GetKeyType(tag)));
    out << ", \"descending\": " << (index->IsDescending(tag) ? "true" : "false") << ", \"records\": [";
    TIndexPath path = index->First(tag);
    TIndexKey key;
    int32_t recNo;
    bool first = true;
    while (index->GetEntry(path, tag, key, recNo)) {
      out << (first ? "" : ", ") << recNo;
      first = false;
      if (!index->Next(path, tag)) break;
    }
    out << "]}";
  }
  out << "}\n";
}

void CreateIndex(TDBFDBase& table, char** lists, int count) {
  TIndexFieldArray tags;
  for (int i = 0; i < count; ++i) {
    std::stringstream list(lists[i]);
    for (std::string name; std::getline(list, name, ',');) {
      int32_t field = table.FindField(name);
      if (field < 0) throw Exception("no field " + name);
      tags.push_back({field, name});
    }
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

// The fault ZBX_FILE_FAULT asks for (see the top of the file).
enum class FaultKind { None, Count, FailOnce, FailFrom, Kill, DoneEIO, DoneENOENT };
FaultKind faultKind = FaultKind::None;
int faultAt = 0, operationCount = 0, markerRename = 0;
std::string switchSteps;
bool markerRemoved = false;

int InjectFault(platform::FileOperation operation, const std::string& path) {
  ++operationCount;
  if (markerRename == 0 && operation == platform::FileOperation::Rename && path.ends_with(".switch"))
    markerRename = operationCount;
  if (markerRename != 0 && !markerRemoved &&
      (operation == platform::FileOperation::Rename || operation == platform::FileOperation::Remove)) {
    switchSteps += (switchSteps.empty() ? "" : ",") + std::to_string(operationCount);
    markerRemoved = operation == platform::FileOperation::Remove && path.ends_with(".switch");
  }
  if (faultKind == FaultKind::Count || operationCount < faultAt) return 0;
  switch (faultKind) {
    case FaultKind::FailOnce: return operationCount == faultAt ? EIO : 0;
    case FaultKind::FailFrom: return ENOSPC;
    case FaultKind::Kill: ::kill(::getpid(), SIGKILL); return 0;
    case FaultKind::DoneEIO:
    case FaultKind::DoneENOENT:
      if (operationCount != faultAt) return 0;
      platform::ApplyFailingOperation();
      return faultKind == FaultKind::DoneEIO ? EIO : ENOENT;
    default: return 0;
  }
}

void SetFault() {
  const char* text = std::getenv("ZBX_FILE_FAULT");
  if (!text || !*text) return;
  const std::string fault = text;
  const size_t colon = fault.find(':');
  const std::string kind = fault.substr(0, colon);
  if (kind == "count")
    faultKind = FaultKind::Count;
  else if (kind == "fail-once")
    faultKind = FaultKind::FailOnce;
  else if (kind == "fail-from")
    faultKind = FaultKind::FailFrom;
  else if (kind == "kill")
    faultKind = FaultKind::Kill;
  else if (kind == "done-eio")
    faultKind = FaultKind::DoneEIO;
  else if (kind == "done-enoent")
    faultKind = FaultKind::DoneENOENT;
  else
    throw Exception("unknown ZBX_FILE_FAULT " + fault);
  if (faultKind != FaultKind::Count) faultAt = std::stoi(fault.substr(colon + 1));
  platform::SetFileOperationHook(InjectFault);
}

void RunSQL(const std::string& folder, const std::string& options, char** statements, int count) {
  std::unique_ptr<TCRConnection> made = TDBFConnectionClass::Instance().Create();
  auto& connection = static_cast<TDBFConnection&>(*made);
  connection.CreateConnectionStringBuilder()->SetConnectionString("Database=\"" + folder + "\";" + options);
  connection.SetProp(prDBFDirect, Variant::FromBoolean(true));
  connection.Connect("");
  SetFault();
  for (int i = 0; i < count; ++i) {
    if (!StartsNoCase(statements[i], 0, "SELECT")) {
      std::unique_ptr<TCRCommand> command = connection.GetCommandClass().Create();
      command->SetConnection(&connection);
      command->SetSQL(statements[i]);
      command->Execute();
      continue;
    }
    std::unique_ptr<TCRRecordSet> recordSet = connection.GetRecordSetClass().Create();
    recordSet->SetConnection(&connection);
    recordSet->SetSQL(statements[i]);
    recordSet->Open();
    TDataHelper helper(recordSet.get());
    helper.AllocBuffer();
    std::cout << '[';
    for (bool first = true; helper.NextRecord(); first = false) {
      std::cout << (first ? "[" : ", [");
      for (int32_t f = 1; f <= recordSet->Fields->Count(); ++f) {
        const Variant value = helper.GetFieldValue(f);
        if (f > 1) std::cout << ", ";
        if (value.IsNull() || value.IsEmpty())
          std::cout << "null";
        else
          WriteJsonText(std::cout, VarToAnsiText(value));
      }
      std::cout << ']';
    }
    std::cout << "]\n";
  }
  if (faultKind == FaultKind::Count)
    std::cerr << "operations: " << operationCount << " switch: " << markerRename << " steps: " << switchSteps << "\n";
}

int Run(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "sql") {
    RunSQL(argv[2], argv[3], argv + 4, argc - 4);
    return 0;
  }
  if (argc < 5) {
    std::cerr << "usage: dbf_table_tool dump|apply|tags|create|index|walk <folder> <file> <format> [...]\n";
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
  const int codePageArg = command == "apply" ? 6 : command == "index" || command == "walk" ? argc : 5;
  if (argc > codePageArg) options.CodePage = static_cast<TDBFCodePage>(std::stoi(argv[codePageArg]));
  table->SetOptions(options);
  table->Open();
  if (command == "dump") {
    Dump(*table);
  } else if (command == "apply" && argc > 5) {
    Apply(*table, argv[5]);
  } else if (command == "tags") {
    Tags(*table);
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
