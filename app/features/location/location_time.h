// Times on the location screens: the locale's hour-and-minute form and its
// short date form, in local time, through ICU.
#pragma once

#include <string>

#include "toolkit/json/date_time.h"

namespace velmarin::location {

// With an empty locale, ICU's default (the process's locale).
std::string clockText(const jsonkit::DateTime& t, const std::string& locale = {});
std::string shortDateText(const jsonkit::DateTime& t, const std::string& locale = {});

// Local 00:00 of the calendar day after the day of `t`.
jsonkit::DateTime nextLocalMidnight(const jsonkit::DateTime& t);

}  // namespace velmarin::location
