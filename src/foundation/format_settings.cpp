// The code of format_settings.h: regional settings read by every text conversion of numbers, Booleans, dates and
// times. Used across the library.
#include "foundation/format_settings.h"

namespace zbx {
namespace {

// A function-local static, built on the first call with the member defaults of TFormatSettings
// (for example ',' thousands, '.' decimal and '/' date, with empty format strings and names). It
// keeps those values until InitDefaultFormatSettings assigns over it, so a conversion that runs
// before that step sees them.
TFormatSettings& Defaults() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace

// Builds a new value on each call, so a caller may change its copy without touching the
// process-wide defaults.
TFormatSettings UnitedStatesFormatSettings() {
  TFormatSettings s;
  s.CurrencyString = u"$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.CurrencyDecimals = 2;
  s.ThousandSeparator = u',';
  s.DecimalSeparator = u'.';
  s.DateSeparator = u'/';
  s.TimeSeparator = u':';
  s.ListSeparator = u',';
  s.ShortDateFormat = u"M/d/yyyy";
  s.LongDateFormat = u"dddd, MMMM d, yyyy";
  s.TimeAMString = u"AM";
  s.TimePMString = u"PM";
  s.ShortTimeFormat = u"h:mm AMPM";
  s.LongTimeFormat = u"h:mm:ss AMPM";
  s.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                       u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  s.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                      u"July",    u"August",   u"September", u"October", u"November", u"December"};
  s.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  s.LongDayNames = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  s.TwoDigitYearCenturyWindow = 0;
  return s;
}

// The reference stays valid across InitDefaultFormatSettings, because that step assigns into the
// same object, but the contents change then, so the step has to run before any reader.
const TFormatSettings& DefaultFormatSettings() { return Defaults(); }

void InitDefaultFormatSettings() {
  TFormatSettings s = UnitedStatesFormatSettings();
  s.DecimalSeparator = u'.';
  // Only the separators and the two formats set here differ from the United States values.
  // ShortTimeFormat, LongDateFormat, the AM/PM strings and the month and day names stay as above.
  s.ThousandSeparator = u' ';
  s.DateSeparator = u'-';
  s.ShortDateFormat = u"yyyy-mm-dd";
  s.TimeSeparator = u':';
  s.LongTimeFormat = u"hh:mm:ss";
  Defaults() = std::move(s);
}

}  // namespace zbx
