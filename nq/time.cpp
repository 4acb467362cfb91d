/*
 * Converts between FILETIME ticks, Unix seconds, durations in double seconds, timeval and
 * broken-down UTC dates, and turns dates and durations into text and back. The FILETIME count is
 * the hub: a date reaches Unix seconds, and the other way round, by passing through it, with
 * Windows doing the calendar arithmetic. Numbers beyond a target's range are held at its limit,
 * whereas impossible dates throw invalid_input. Nothing here keeps state between calls, so the
 * functions may be called in any order.
 */
#include "nq/time.h"

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "nq/errors.h"
#include "nq/numbers.h"
#include "nq/text.h"

namespace Nq {

namespace {

const char* const monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeapYear(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1-12, because it indexes the table; isValidDate tests it before
// calling here.
uint32_t daysInMonth(uint32_t month, uint32_t year)
{
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// A number read as the C run-time's atoi reads it (leading blanks, an optional sign, then digits up to
// the first other character), but held at INT_MAX instead of overflowing.
int readNumber(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // The test comes before the step, so value stays below about ten times INT_MAX and cannot
        // overflow a long long. Further digits are passed over without being added.
        if (value <= INT_MAX)
            value = value * 10 + (*text - '0');
    }
    if (value > INT_MAX)
        value = negative ? -(long long)INT_MAX - 1 : INT_MAX;
    else if (negative)
        value = -value;
    return int(value);
}

// Milliseconds are dropped, so a date is cut to its second, while fileTimeToUnixSeconds rounds:
// 0.7 s past a second stays in that second here but counts as the next one there.
dateTime fromSystemTime(const SYSTEMTIME& st)
{
    dateTime date;
    date.year = st.wYear;
    date.month = st.wMonth;
    date.day = st.wDay;
    date.hour = st.wHour;
    date.minute = st.wMinute;
    date.second = st.wSecond;
    return date;
}

// Whole microseconds as a timeval; negative and NaN give {0, 0}, too many seconds the largest value.
timeval microsecondsToTimeval(double microseconds)
{
    timeval value = {0, 0};
    // Written as a negation so that NaN, which fails every comparison, is caught as well.
    if (!(microseconds >= 0))
        return value;
    // The bound is 2^31 seconds in microseconds, the first value whose seconds no longer fit a
    // 32-bit long. It is tested before the cast, since converting an out-of-range double to an
    // integer is undefined.
    if (microseconds >= double(LONG_MAX) * 1000000.0 + 1000000.0) {
        value.tv_sec = LONG_MAX;
        value.tv_usec = 999999;
        return value;
    }
    const uint64_t x = uint64_t(microseconds);
    value.tv_sec = long(x / 1000000);
    value.tv_usec = long(x % 1000000);
    return value;
}

} // namespace

uint64_t nowFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

uint64_t nowUnixSeconds()
{
    return fileTimeToUnixSeconds(nowFileTime());
}

dateTime nowDateTime()
{
    return fileTimeToDateTime(nowFileTime());
}

uint64_t unixSecondsToFileTime(uint64_t seconds)
{
    // The offset is taken off the limit instead of being added to seconds, where the sum could
    // wrap. The largest value that passes is 1833029933770.
    const uint64_t limit = UINT64_MAX / fileTimeTicksPerSecond - 11644473600ull;
    if (seconds > limit)
        return UINT64_MAX;
    return (seconds + 11644473600ull) * fileTimeTicksPerSecond;
}

uint64_t secondsToFileTime(double seconds)
{
    const double ticks = std::floor(seconds * double(fileTimeTicksPerSecond) + 0.5);
    if (!(ticks >= -double(unixEpochFileTime)))
        return 0;
    if (ticks >= 9223372036854775808.0)
        return UINT64_MAX;
    // Ticks may be negative for times between 1601 and 1970, hence the signed cast first; the
    // unsigned addition then wraps to the right value. For -1 s, -10000000 gives
    // 116444735990000000. Below 2^63 ticks the sum cannot overflow.
    return uint64_t(int64_t(ticks)) + unixEpochFileTime;
}

uint64_t fileTimeToUnixSeconds(uint64_t fileTime)
{
    // Half a second before the epoch: from there on the result rounds to whole seconds.
    const uint64_t origin = unixEpochFileTime - fileTimeTicksPerSecond / 2;
    // 1.4 s after 1970 gives 1 and 1.5 s gives 2. Comparing first keeps the unsigned subtraction
    // from wrapping for earlier times.
    return fileTime < origin ? 0 : (fileTime - origin) / fileTimeTicksPerSecond;
}

double timevalToSeconds(const timeval& value)
{
    return double(value.tv_sec) + double(value.tv_usec) / 1000000.0;
}

timeval toTimeval(double seconds)
{
    return microsecondsToTimeval(seconds * 1000000.0);
}

// For 1.9999999 s this gives {2, 0}, where toTimeval gives {1, 999999}.
timeval toTimevalRounded(double seconds)
{
    return microsecondsToTimeval(std::floor(seconds * 1000000.0 + 0.5));
}

uint32_t secondsToMs(double seconds)
{
    if (!(seconds >= 0))
        return 0xFFFFFFFFu;
    const double ms = std::floor(seconds * 1000 + 0.5);
    // The cap stays one below INFINITE, so a long finite time-out never turns into an endless
    // wait. A tiny positive value such as 0.0004 s becomes 0, a wait that returns at once.
    return ms < 4294967294.0 ? uint32_t(ms) : 0xFFFFFFFEu;
}

dateTime fileTimeToDateTime(uint64_t fileTime)
{
    // This also catches the all-ones value that unixSecondsToFileTime returns on overflow, so
    // unixSecondsToDateTime throws for such seconds.
    if (fileTime >= 0x8000000000000000ull)
        throwDefault<invalid_input>();
    FILETIME ft;
    ft.dwLowDateTime = DWORD(fileTime);
    ft.dwHighDateTime = DWORD(fileTime >> 32);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st))
        throwDefault<invalid_input>();
    return fromSystemTime(st);
}

dateTime unixSecondsToDateTime(uint64_t seconds)
{
    return fileTimeToDateTime(unixSecondsToFileTime(seconds));
}

bool isValidDate(const dateTime& date)
{
    // Every field is looked at in full, before anything narrows it to 16 bits.
    return date.year >= 1601 && date.year <= 30827 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= daysInMonth(date.month, date.year) && date.hour <= 23 && date.minute <= 59 && date.second <= 59;
}

uint64_t dateTimeToFileTime(const dateTime& date)
{
    if (!isValidDate(date))
        throwDefault<invalid_input>();
    // Zeroing leaves the milliseconds at 0, so the result is a whole second. The day of the week
    // may stay unset because SystemTimeToFileTime ignores it.
    SYSTEMTIME st = {};
    st.wYear = WORD(date.year);
    st.wMonth = WORD(date.month);
    st.wDay = WORD(date.day);
    st.wHour = WORD(date.hour);
    st.wMinute = WORD(date.minute);
    st.wSecond = WORD(date.second);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft))
        throwDefault<invalid_input>();
    return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

uint64_t dateTimeToUnixSeconds(const dateTime& date)
{
    return fileTimeToUnixSeconds(dateTimeToFileTime(date));
}

const char* monthAbbreviation(uint32_t month)
{
    return month >= 1 && month <= 12 ? monthNames[month - 1] : "";
}

uint32_t monthFromName(const char* text)
{
    for (uint32_t month = 1; month <= 12; ++month) {
        // A prefix is enough, so "November" gives 11 and parseHttpDate can pass the whole rest of
        // its text. parseMonth compares the full text instead.
        if (startsWithNoCase(text, monthNames[month - 1]))
            return month;
    }
    return 0;
}

uint32_t parseMonth(const char* text)
{
    // The number is not held to 1-12 here: "13" returns 13, and dateTimeToFileTime refuses it
    // later.
    if (*text >= '0' && *text <= '9')
        return parseUInt(text);
    for (uint32_t month = 1; month <= 12; ++month) {
        if (equalsNoCase(text, monthNames[month - 1]))
            return month;
    }
    throwDefault<invalid_input>();
}

uint64_t parseHttpDate(const char* text)
{
    // This turns away the two older HTTP forms, "Sunday, 06-Nov-94 08:49:37 GMT" by its dashes and
    // "Sun Nov  6 08:49:37 1994" by its missing comma. A numeric zone such as "-0500" also gives
    // 0.
    if (std::strchr(text, '-') || !std::strchr(text, ','))
        return 0;
    const char* p = text;
    // Past the day name.
    if (!nextToken(p, ' '))
        return 0;
    dateTime date;
    // readNumber stops at the first character that is no digit, so it can read from the unsplit
    // rest of the text. An overlong number is held at INT_MAX and then fails isValidDate, rather
    // than wrapping into a plausible field.
    date.day = uint32_t(readNumber(p));
    nextToken(p, ' ');
    date.month = monthFromName(p);
    if (date.month == 0)
        return 0;
    if (!nextToken(p, ' '))
        return 0;
    date.year = uint32_t(readNumber(p));
    if (!nextToken(p, ' '))
        return 0;
    date.hour = uint32_t(readNumber(p));
    if (!nextToken(p, ':'))
        return 0;
    date.minute = uint32_t(readNumber(p));
    if (!nextToken(p, ':'))
        return 0;
    date.second = uint32_t(readNumber(p));
    return dateTimeToFileTime(date);
}

std::string formatDuration(uint64_t seconds)
{
    // Each unit is reduced by the next larger one, weeks excepted: 694861 s gives 1 week, 1 day, 1
    // hour, 1 minute and 1 second.
    const uint64_t weeks = seconds / 604800, days = seconds / 86400 % 7, hours = seconds / 3600 % 24;
    const uint64_t minutes = seconds / 60 % 60, rest = seconds % 60;
    std::string text;
    if (weeks > 0)
        concatTo(text, weeks, "wk ");
    // Once a larger unit is written the smaller ones follow even when zero, so 604800 s reads "1wk
    // 0d 0:00:00".
    if (days > 0 || weeks > 0)
        concatTo(text, days, "d ");
    if (hours > 0 || days > 0 || weeks > 0) {
        appendDecimal(text, hours);
        text += ':';
        appendDecimal(text, minutes, 2);
    } else {
        appendDecimal(text, minutes);
    }
    text += ':';
    appendDecimal(text, rest, 2);
    return text;
}

std::string formatDurationFraction(double seconds, unsigned fractionDigits)
{
    std::string text;
    double magnitude = seconds;
    if (seconds < 0) {
        text += '-';
        magnitude = -seconds;
    }
    const uint64_t scale = pow10(fractionDigits);
    // Rounding happens in units of the last fraction digit, before the split, so a carry reaches
    // the minutes: (59.996, 2) gives 6000 hundredths and "1:00.00", not "0:60.00".
    const double scaled = std::floor(double(scale) * magnitude + 0.5);
    // NaN becomes 0 and values too large for 64 bits become UINT64_MAX before the cast, which
    // would be undefined for them.
    const uint64_t n = !(scaled >= 0) ? 0 : scaled >= 18446744073709551615.0 ? UINT64_MAX : uint64_t(scaled);
    text += formatDuration(n / scale);
    if (fractionDigits > 0) {
        text += '.';
        appendDecimal(text, n % scale, fractionDigits);
    }
    return text;
}

std::string formatListingDate(const dateTime& date, const dateTime* reference)
{
    std::string text = concat(monthAbbreviation(date.month), " ", date.day, " ");
    if (reference && reference->year == date.year) {
        appendDecimal(text, date.hour, 2);
        text += ':';
        appendDecimal(text, date.minute, 2);
    } else {
        // The extra space makes a four-digit year as wide as the five characters of "09:07".
        text += ' ';
        appendDecimal(text, date.year, 4);
    }
    return text;
}

} // namespace Nq
