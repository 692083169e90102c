// Arbitrary bytes as a table file opened through the DBF data source with its dialect
// detected: the detection reads the header and the field letters, then the source describes
// the columns, scans with a term on the first column and reads every value both ways. Any
// outcome but a crash, a leak or a hang is fine; errors are the library's exceptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbf/dbf_data.h"
#include "dbf/dbf_format_detection.h"
#include "startup/library_startup.h"
#include "table_fuzz.h"

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  folder = zbx::fuzzing::MakeFuzzFolder("/tmp/zbx-dbf-data-fuzz-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zbx;
  const std::string path = folder + "/t.dbf";
  fuzzing::WriteFuzzFile(path, data, size);
  try {
    TDBFFormat layout;
    DetectDBFFormat(path, dfAuto, layout);
    TDBFData source(folder, "t", dfAuto);
    source.Options.IgnoreDataErrors = size > 0 && (data[0] & 1) != 0;
    TVirtualTypeNames names;
    source.PrepareFields(names);
    TVirtualConstraint set;
    if (!source.FieldDescs.empty()) {
      TVirtualConstraintItem item;
      item.FieldIndex = 0;
      item.Operation = voNotEqual;
      item.Value.SetAnsiText("x");
      set.Items.push_back(item);
    }
    source.PrepareSearch(set);
    int rows = 0;
    for (int64_t id = source.FindRecord(&set); id != -1 && rows < 1000; id = source.NextRecord(id, &set), ++rows) {
      for (int32_t f = 0; f < static_cast<int32_t>(source.FieldDescs.size()); ++f) {
        try {
          TVirtualTypedValue typed;
          source.GetTypedValue(f, typed);
          Variant value;
          bool isNull;
          source.GetValue(value, f, isNull);
          source.FreeValue(value);
        } catch (const Exception&) {
        }
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
