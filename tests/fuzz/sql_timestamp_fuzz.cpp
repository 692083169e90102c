// SQL timestamp text: plain and with an offset, and the timestamp format language with the
// input as the format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zbx::TSQLTimeStamp ts;
  if (zbx::TryStrToSQLTimeStamp(text, ts)) {
    if (!zbx::IsValidSQLTimeStamp(ts)) std::abort();
    zbx::TSQLTimeStamp back;
    if (!zbx::TryStrToSQLTimeStamp(zbx::SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", ts), back) ||
        zbx::CompareSQLTimeStamps(ts, back) != 0)
      std::abort();
  } else if (!zbx::IsSQLTimeStampZero(ts)) {
    std::abort();
  }
  zbx::TSQLTimeStampOffset o;
  try {
    if (zbx::TryStrToSQLTimeStampOffset(text, o)) {
      if (!zbx::IsValidSQLTimeStampOffset(o)) std::abort();
      zbx::SQLTimeStampOffsetToUTC(o);
    }
  } catch (const zbx::EConvertError&) {
    // an offset text that is no time
  }
  zbx::TSQLTimeStamp odd{65535, 13, 99, 99, 99, 99, 4000000000u};
  (void)zbx::SQLTimeStampToStr(text, odd);
  (void)zbx::SQLTimeStampToStr(text, zbx::TSQLTimeStamp{2024, 2, 29, 13, 5, 7, 45});
  return 0;
}
