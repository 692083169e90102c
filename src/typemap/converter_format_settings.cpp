// The code of converter_format_settings.h: the converters' own settings record. Used by the type map, the data-
// access framework and start-up.
#include "typemap/converter_format_settings.h"

#include <memory>

#include "foundation/errors.h"

namespace zbx {
namespace {

std::unique_ptr<TFormatSettings> settings;

}  // namespace

TFormatSettings& ConverterFormatSettings() {
  ZBX_ASSERT(settings != nullptr, "ConverterFormatSettings");
  return *settings;
}

void InitConverterFormatSettings() {
  const TFormatSettings& defaults = DefaultFormatSettings();
  auto s = std::make_unique<TFormatSettings>();
  s->CurrencyDecimals = 0;
  s->ThousandSeparator = 0;
  s->ListSeparator = 0;
  s->ShortDateFormat = defaults.ShortDateFormat;
  s->LongTimeFormat = defaults.LongTimeFormat;
  s->DateSeparator = defaults.DateSeparator;
  s->TimeSeparator = defaults.TimeSeparator;
  s->DecimalSeparator = defaults.DecimalSeparator;
  s->TimeAMString = defaults.TimeAMString;
  s->TimePMString = defaults.TimePMString;
  settings = std::move(s);
}

void FiniConverterFormatSettings() { settings.reset(); }

}  // namespace zbx
