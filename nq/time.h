// Time in the library's three units and the conversions between them: FILETIME values (unsigned 64-bit
// counts of 100 ns since 1601-01-01 UTC), seconds since 1970-01-01 UTC (integers, or doubles for durations
// and time-outs; a negative time-out means no limit) and the socket timeval. On top: a broken-down UTC
// date, month names, HTTP dates and the texts of durations and listing dates. Everything is UTC.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

namespace Nq {

// 1970-01-01 as a FILETIME value: 11644473600 seconds after 1601-01-01.
constexpr uint64_t unixEpochFileTime = 116444736000000000ull;
constexpr uint64_t fileTimeTicksPerSecond = 10000000ull;

// A UTC time to the second.
struct dateTime {
    uint32_t year = 0;    // e.g. 2024
    uint32_t month = 0;   // 1-12
    uint32_t day = 0;     // 1-31
    uint32_t hour = 0;    // 0-23
    uint32_t minute = 0;  // 0-59
    uint32_t second = 0;  // 0-59
};

uint64_t nowFileTime();
uint64_t nowUnixSeconds();
dateTime nowDateTime();

// (seconds + 11644473600) × 10^7; 0xFFFFFFFFFFFFFFFF when that does not fit.
uint64_t unixSecondsToFileTime(uint64_t seconds);
// floor(seconds × 10^7 + 0.5) ticks after 1970; times before 1601 (and NaN) give 0, times beyond the
// range of FILETIME values give 0xFFFFFFFFFFFFFFFF.
uint64_t secondsToFileTime(double seconds);
// The nearest whole second after 1970, halves rounded up; earlier times give 0.
uint64_t fileTimeToUnixSeconds(uint64_t fileTime);

double timevalToSeconds(const timeval& value);
// The whole microseconds of seconds (truncated, or rounded to the nearest). Negative values give {0, 0};
// beyond 2^31 - 1 seconds the result is {2147483647, 999999}.
timeval toTimeval(double seconds);
timeval toTimevalRounded(double seconds);

// Milliseconds for a wait: floor(seconds × 1000 + 0.5); a negative value (or NaN) gives INFINITE
// (0xFFFFFFFF), and values beyond 0xFFFFFFFE ms give 0xFFFFFFFE, the longest finite wait.
uint32_t secondsToMs(double seconds);

// The date of a FILETIME value; values of 2^63 and more throw invalid_input.
dateTime fileTimeToDateTime(uint64_t fileTime);
dateTime unixSecondsToDateTime(uint64_t seconds);
// The FILETIME value of a date. An impossible date throws invalid_input: a field that does not fit in 16
// bits, a month outside 1-12, a day outside its month (Gregorian leap years), an hour, minute or second
// out of range, a year outside 1601-30827.
uint64_t dateTimeToFileTime(const dateTime& date);
uint64_t dateTimeToUnixSeconds(const dateTime& date);
// Whether dateTimeToFileTime takes the date.
bool isValidDate(const dateTime& date);

// "Jan" ... "Dec" for 1-12, "" for any other number.
const char* monthAbbreviation(uint32_t month);
// 1-12 for the first of "jan" ... "dec" that the text begins with, ignoring ASCII case; 0 for none.
uint32_t monthFromName(const char* text);
// A text that begins with a digit is read whole as a decimal number (invalid_input for other characters,
// overflow beyond 32 bits); any other text must be a month abbreviation ignoring case, else invalid_input.
uint32_t parseMonth(const char* text);

// The FILETIME value of an RFC 1123 date ("Sun, 06 Nov 1994 08:49:37 GMT"; the zone is not read and the
// time taken as UTC); 0 for a text of another form (one with a '-' or without a ','). An impossible date
// (month 13, day 32, a two-digit year) throws invalid_input.
uint64_t parseHttpDate(const char* text);

// "1wk 1d 1:01:01", "1:00:00", "59:59", "0:05".
std::string formatDuration(uint64_t seconds);
// formatDuration of the rounded value with the given number of fraction digits: (61.25, 2) gives
// "1:01.25", (-5, 0) gives "-0:05".
std::string formatDurationFraction(double seconds, unsigned fractionDigits);
// The date column of a folder listing: "Mar 5 09:07" when the reference (if any) is in the same year,
// else "Mar 5  2023".
std::string formatListingDate(const dateTime& date, const dateTime* reference);

} // namespace Nq
