// The command's parameter scan and statement typing, the table-list and select-list readers
// and the name rules over arbitrary text: no crash, no hang, no read past the text, and the
// results hold together (every position item points at a "?" of the scanned text, quoted names
// unquote to themselves).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "access/cr_command.h"
#include "access/cr_tables_info.h"
#include "access/sql_info.h"
#include "foundation/sql_parser.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

// A concrete command type for the fuzz class to construct; it adds nothing to TCRCommand.
class TFuzzCommand : public zbx::TCRCommand {
public:
  using TCRCommand::TCRCommand;
};

class TFuzzCommandClass : public zbx::TCRCommandClass {
public:
  // Every command made this way uses the base SQL parser.
  std::unique_ptr<zbx::TCRCommand> Create() const override { return Construct<TFuzzCommand>(); }
  zbx::TSQLParserClass GetParserClass() const override { return &zbx::SQLParserClassOf<zbx::TSQLParser>; }
};

// One class object serves every input.
const TFuzzCommandClass commandClass;

// Sets the SQL with or without the parameter scan, then checks each position item the command
// recorded.
void CheckScan(const std::string& text, bool scanParams) {
  std::unique_ptr<zbx::TCRCommand> command = commandClass.Create();
  command->ScanParams = scanParams;
  try {
    command->SetSQL(text);
  } catch (const zbx::Exception&) {
    return;
  }
  // With the scan on, each parameter must have exactly one position item.
  if (scanParams && command->ParamsInfo.Count() != command->Params.Count()) std::abort();
  for (int32_t i = 0; i < command->ParamsInfo.Count(); ++i) {
    const zbx::TDAParamInfo* info = command->ParamsInfo.GetItem(i);
    // Positions are 1-based and span one character, so StartPosition 3 requires SQL[2] to be "?".
    if (info->StartPosition < 1 || info->EndPosition != info->StartPosition + 1) std::abort();
    if (static_cast<size_t>(info->StartPosition) > command->SQL.size()) std::abort();
    if (command->SQL[static_cast<size_t>(info->StartPosition - 1)] != '?') std::abort();
  }
  try {
    // Statement typing runs on the raw text afterwards, and its exceptions are accepted.
    command->ScanStatementType(text);
  } catch (const zbx::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Bit 0 turns the parameter scan on, and bits 1 and 2 are passed to NormalizeName.
  uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckScan(text, (flags & 1) != 0);

  zbx::TSQLInfo info(&zbx::SQLParserClassOf<zbx::TSQLParser>);
  try {
    zbx::TCRTablesInfo tables(&zbx::TableInfoClassOf<zbx::TCRTableInfo>);
    info.ParseTablesInfo(text, tables);
    // After a table list is read, UpdateCount must be zero and each table read must be found again
    // by its own name.
    if (tables.UpdateCount != 0) std::abort();
    for (int32_t i = 0; i < tables.GetCount(); ++i)
      if (tables.IndexByName(tables.GetItem(i)->TableName) < 0) std::abort();
  } catch (const zbx::Exception&) {
  }
  try {
    zbx::TCRColumnsInfo columns;
    info.ParseColumnsInfo(text, columns);
    for (int32_t i = 0; i < columns.Count(); ++i)
      if (columns.GetItem(i)->Expr.size() > text.size()) std::abort();
  } catch (const zbx::Exception&) {
  }

  std::string quoted = info.Quote(text);
  // Only for text that is not already quoted must quoting and then unquoting give the text back
  // unchanged.
  if (!info.IsQuoted(text) && info.UnquoteName(quoted) != text) std::abort();
  (void)info.NormalizeName(text, (flags & 2) != 0, (flags & 4) != 0);
  zbx::TSQLObjectInfo parts;
  info.SplitObjectName(text, parts);
  // Name, schema and catalog are all taken from the text, so together they are no longer than it.
  if (parts.Name.size() + parts.Schema.size() + parts.Catalog.size() > text.size()) std::abort();
  return 0;
}
