// The converters' own settings record. Used by the type map, the data-access framework and start-up.
#pragma once

#include "foundation/format_settings.h"

namespace zbx {

// The converters' own settings record: the date and time text parsers write its short date
// format, long time format, date separator and decimal separator before each parse that has
// a format. Conversions therefore run one at a time.
TFormatSettings& ConverterFormatSettings();

// Start-up steps: copy the separators, formats and AM/PM designators from the process-wide
// default settings (every other member stays empty) / release the record.
void InitConverterFormatSettings();
void FiniConverterFormatSettings();

}  // namespace zbx
