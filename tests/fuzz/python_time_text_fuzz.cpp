// The binding's time converters over arbitrary text, and arbitrary 251/252 values into text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/sql_timestamp.h"
#include "python/python_data_converters.h"
#include "startup/library_startup.h"

using namespace zbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static starts the library once, on the first input, because this file defines
  // no initialize hook.
  static const bool started = (StartLibrary(), true);
  (void)started;
  if (size == 0) return 0;
  const bool ignore = data[0] & 1;
  // The other seven bits give a scale from -2 to 7; for example, 0x0B gives 5 % 10 - 2 = 3.
  const int32_t scale = static_cast<int32_t>(data[0] >> 1) % 10 - 2;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  TSQLTimeStamp ts{};
  TPythonTimeRecord record{};
  TConvertInfo info;
  info.Source = text.c_str();
  info.SourceLength = static_cast<int32_t>(text.size());
  info.IgnoreConvertErrors = ignore;
  info.Dest = &ts;
  TPythonDataConverters::StringToTimeStamp(info);
  info.Dest = &record;
  TPythonDataConverters::StringToTimeRecord(info);

  // The raw bytes as values of the two types, rendered into a short and a long target.
  std::memcpy(&ts, text.data(), std::min(text.size(), sizeof ts));
  // Each copy takes at most the size of its type, so short text overwrites only the front of what
  // parsing left there.
  std::memcpy(&record, text.data(), std::min(text.size(), sizeof record));
  char out[96];
  char16_t wide[96];
  // Both rooms lie inside the 96 elements of out and wide.
  for (int32_t room : {6, 90}) {
    TConvertInfo render;
    render.SourceScale = scale;
    render.DestLength = room;
    render.Source = &ts;
    render.Dest = out;
    TPythonDataConverters::TimeStampToString(render);
    // DestLength is set before each call, so no conversion depends on what the previous one left
    // in render.
    render.DestLength = room;
    render.Dest = wide;
    TPythonDataConverters::TimeStampToWideString(render);
    render.DestLength = room;
    render.Source = &record;
    render.Dest = out;
    TPythonDataConverters::TimeRecordToString(render);
  }
  return 0;
}
