// The SQLite command's parameter scan, the readers of date-time texts and declared types, and the
// ATTACH statement's parts and URI check over arbitrary text: no crash, no hang, no read past the
// text, and the results hold together (every position item points at a ":", "?", "$" or "@" of the
// scanned text, every parameter without a mark is a number's; a declared type only loses text; an
// ATTACH's parts lie in order inside the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "foundation/data_type.h"
#include "platform/exception.h"
#include "sqlengine/lite_attach_text.h"
#include "sqlengine/lite_authorizer.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/lite_type_length.h"
#include "sqlengine/sqlite_command.h"
#include "startup/library_startup.h"

namespace {

void CheckScan(const std::string& text, bool scanParams) {
  std::unique_ptr<zbx::TCRCommand> command = zbx::TSQLiteCommandClass::Instance().Create();
  command->ScanParams = scanParams;
  try {
    command->SetSQL(text);
    command->DetectStatementType();
  } catch (const zbx::Exception&) {
    return;
  }
  std::set<const zbx::TParamDesc*> marked;
  for (int32_t i = 0; i < command->ParamsInfo.Count(); ++i) {
    const zbx::TDAParamInfo* info = command->ParamsInfo.GetItem(i);
    marked.insert(info->Param);
    if (info->StartPosition < 1 || info->EndPosition <= info->StartPosition) std::abort();
    if (static_cast<size_t>(info->EndPosition) > command->SQL.size() + 1) std::abort();
    const char mark = command->SQL[static_cast<size_t>(info->StartPosition - 1)];
    if (mark != ':' && mark != '?' && mark != '$' && mark != '@') std::abort();
  }
  // A parameter no mark refers to is one of the numbers below the largest "?NNN", named as SQLite
  // names it.
  if (!scanParams) return;
  for (int32_t i = 0; i < command->Params.Count(); ++i) {
    const zbx::TParamDesc* param = command->Params.GetItem(i);
    if (marked.count(param) != 0) continue;
    const std::string& name = param->GetName();
    if (name.size() < 2 || name[0] != '?' || name.find_first_not_of("0123456789", 1) != std::string::npos) std::abort();
  }
}

void CheckDateTime(const std::string& text, uint8_t flags) {
  static const zbx::DataType types[] = {zbx::dtDate, zbx::dtTime, zbx::dtDateTime, zbx::dtSQLTimeStamp};
  int32_t fraction = -1;
  bool failed = false;
  try {
    zbx::ParseDateTimeText(types[flags & 3], text, (flags & 4) ? '.' : '-', (flags & 8) ? '.' : ':',
                           (flags & 16) ? "dd.mm.yyyy" : "yyyy-mm-dd", "hh:nn:ss", (flags & 32) != 0, fraction, failed);
  } catch (const zbx::Exception&) {
    return;
  }
  if (fraction < 0 || fraction > 999999 || (failed && fraction != 0)) std::abort();
}

void CheckAttach(const std::string& text) {
  const zbx::TAttachText parts = zbx::ParseAttachText(text);
  if (parts.FileStart > parts.FileEnd || parts.FileEnd > text.size() || parts.KeyStart > text.size() ||
      parts.KeyEnd > text.size() || (parts.HasKey() && parts.KeyStart < parts.FileEnd))
    std::abort();
  if ((!parts.IsAttach || !parts.Whole) && (parts.FileEnd != 0 || parts.HasKey())) std::abort();
  const std::string guarded = zbx::GuardedAttachText(text, parts, "f", "k");
  if (!parts.Readable() && guarded != text) std::abort();
  if (!parts.IsAttach && guarded != text) std::abort();
  zbx::AttachBypassesCodec(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CheckScan(text, (flags & 64) != 0);
  CheckDateTime(text, flags);
  CheckAttach(text);

  std::string name = text;
  int32_t length = 0, scale = 0;
  zbx::ParseTypeLength(name, length, scale);
  if (name.size() > text.size() || text.compare(0, name.size(), name) != 0) std::abort();
  return 0;
}
