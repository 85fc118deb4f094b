// Calendar arithmetic on the proleptic Gregorian calendar, without the C
// library's time zone: gmtime and timegm count leap seconds when TZ names a
// zone that has them (right/UTC), these never do.
#pragma once

#include <cstdint>

namespace kelvarn {

// A date and a time of day.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0, minute = 0, second = 0;
};

// Seconds since 1970-01-01T00:00:00 of the calendar time `t` (any year;
// fields out of range count on, as 24:00 is the next midnight).
constexpr std::int64_t SecondsOfCivil(const CivilTime& t) {
  const std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t m = t.month;
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days = era * 146097 + day_of_era - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The calendar time `seconds` after 1970-01-01T00:00:00.
constexpr CivilTime CivilOfSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t of_day = seconds % 86400;
  if (of_day < 0) of_day += 86400, --days;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = year_of_era + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  return t;
}

static_assert(SecondsOfCivil({1969, 12, 31, 23, 59, 59}) == -1);
static_assert(CivilOfSeconds(-1).year == 1969 && CivilOfSeconds(-1).second == 59);
static_assert(SecondsOfCivil({2000, 3, 1, 0, 0, 0}) == 951868800);
static_assert(CivilOfSeconds(951868800 - 1).day == 29);

}  // namespace kelvarn
