// Regional settings read by every text conversion of numbers, Booleans, dates and times. Used across the library.
#pragma once
#include <array>
#include <string>

namespace zbx {

// Regional settings read by every text conversion of numbers, Booleans, dates and times.
struct TFormatSettings {
  std::u16string CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  uint8_t CurrencyDecimals = 2;
  char16_t ThousandSeparator = u',';
  char16_t DecimalSeparator = u'.';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  char16_t ListSeparator = u',';
  std::u16string ShortDateFormat;
  std::u16string LongDateFormat;
  std::u16string TimeAMString;
  std::u16string TimePMString;
  std::u16string ShortTimeFormat;
  std::u16string LongTimeFormat;
  std::array<std::u16string, 12> ShortMonthNames;
  std::array<std::u16string, 12> LongMonthNames;
  std::array<std::u16string, 7> ShortDayNames;  // Sunday first
  std::array<std::u16string, 7> LongDayNames;
  uint16_t TwoDigitYearCenturyWindow = 0;
};

// The settings of locale 1033 (United States English) as the system reports them.
TFormatSettings UnitedStatesFormatSettings();

// The process-wide default settings; fixed once at start-up and only read afterwards.
const TFormatSettings& DefaultFormatSettings();

// Start-up step: the United States settings with the connector's separators and
// formats ("." decimal, " " thousands, "-" date, "yyyy-mm-dd", ":" time, "hh:mm:ss").
void InitDefaultFormatSettings();

}  // namespace zbx
