/*
 * Keeps calendar fields in a single SYSTEMTIME and uses FILETIME as the bridge to 64-bit tick
 * counts. Arithmetic runs from ToTicks through an unsigned sum or difference to FromTicks, whose
 * FILETIME constructor also refills the day of week. Fields that fail IsValid count as 0 ticks,
 * and ticks out of range become the zero value, so a failed calculation shows up as a value with
 * no date. Formatting takes its own path, from the stored fields straight to the system's locale
 * functions.
 */
#include "xtoolkit/xdatetime.h"

#include <cstring>
#include <vector>

namespace {

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

SYSTEMTIME Zero()
{
    SYSTEMTIME value;
    std::memset(&value, 0, sizeof value);
    return value;
}

}  // namespace

XDateTime::XDateTime() : m_value(Zero())
{
}

XDateTime::XDateTime(const SYSTEMTIME& value) : m_value(value)
{
}

XDateTime::XDateTime(const FILETIME& value) : m_value(Zero())
{
    // The system call refuses counts of 2^63 and above. The reset makes sure that nothing
    // half-filled is kept after a failure.
    if (!FileTimeToSystemTime(&value, &m_value))
        m_value = Zero();
}

XDateTime::XDateTime(int day, int month, int year, int hour, int minute, int second, int milliseconds)
    : m_value(Zero())
{
    const int fields[] = {day, month, year, hour, minute, second, milliseconds};
    for (int field : fields) {
        // The range test comes before the casts to WORD, which would wrap: year 67560 would become
        // 2024 and pass as a valid date.
        if (field < 0 || field > 0xFFFF)
            return;
    }
    SYSTEMTIME value = Zero();
    value.wYear = static_cast<WORD>(year);
    value.wMonth = static_cast<WORD>(month);
    value.wDay = static_cast<WORD>(day);
    value.wHour = static_cast<WORD>(hour);
    value.wMinute = static_cast<WORD>(minute);
    value.wSecond = static_cast<WORD>(second);
    value.wMilliseconds = static_cast<WORD>(milliseconds);
    // The round trip through ticks fills in the day of week.
    if (IsValid(value))
        *this = FromTicks(XDateTime(value).ToTicks());
}

XDateTime& XDateTime::operator=(const SYSTEMTIME& value)
{
    m_value = value;
    return *this;
}

XDateTime XDateTime::NowLocal()
{
    SYSTEMTIME value;
    GetLocalTime(&value);
    return XDateTime(value);
}

XDateTime XDateTime::NowUtc()
{
    SYSTEMTIME value;
    GetSystemTime(&value);
    return XDateTime(value);
}

bool XDateTime::IsValid(const SYSTEMTIME& value)
{
    // The month test must stand before the call of DaysInMonth, which indexes its table with month
    // - 1 and checks nothing itself.
    return value.wYear >= 1601 && value.wYear <= 30827 && value.wMonth >= 1 && value.wMonth <= 12 &&
           value.wDay >= 1 && value.wDay <= DaysInMonth(value.wYear, value.wMonth) && value.wHour < 24 &&
           value.wMinute < 60 && value.wSecond < 60 && value.wMilliseconds < 1000;
}

uint64_t XDateTime::ToTicks() const
{
    FILETIME time;
    if (!ToFileTime(time))
        return 0;
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

bool XDateTime::ToFileTime(FILETIME& out) const
{
    if (IsValid(m_value) && SystemTimeToFileTime(&m_value, &out))
        return true;
    out.dwLowDateTime = out.dwHighDateTime = 0;
    return false;
}

XDateTime XDateTime::FromTicks(uint64_t ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return XDateTime(time);
}

XDateTime XDateTime::operator-(const XDateTime& other) const
{
    // Both counts are below 2^63, so a negative difference wraps to 2^63 or more, which FromTicks
    // turns into the zero value. Equal operands give 0 ticks, which is 1 January 1601 and not the
    // zero value.
    return FromTicks(ToTicks() - other.ToTicks());
}

XDateTime XDateTime::operator+(const XDateTime& other) const
{
    return FromTicks(ToTicks() + other.ToTicks());
}

XDateTime XDateTime::operator-=(const XDateTime& other)
{
    *this = *this - other;
    return *this;
}

XDateTime XDateTime::operator+=(const XDateTime& other)
{
    *this = *this + other;
    return *this;
}

void XDateTime::AddSpan(int64_t seconds, int64_t minutes, int64_t hours, int64_t days)
{
    // The span is summed in seconds and scaled to ticks last: 1 day and 2 hours make 86400 + 7200
    // = 93600 seconds, or 936,000,000,000 ticks. Once overflow is set, the later steps are
    // skipped. Adding a negative total as an unsigned number subtracts it; a result before 1601
    // wraps to 2^63 or more and gives the zero value.
    int64_t total = 0, part = 0;
    bool overflow = __builtin_mul_overflow(days, int64_t(86400), &part) || __builtin_add_overflow(total, part, &total);
    overflow = overflow || __builtin_mul_overflow(hours, int64_t(3600), &part) ||
               __builtin_add_overflow(total, part, &total);
    overflow = overflow || __builtin_mul_overflow(minutes, int64_t(60), &part) ||
               __builtin_add_overflow(total, part, &total);
    overflow = overflow || __builtin_add_overflow(total, seconds, &total) ||
               __builtin_mul_overflow(total, int64_t(TicksPerSecond), &total);
    // Out of range either way gives the zero value.
    *this = overflow ? XDateTime() : FromTicks(ToTicks() + static_cast<uint64_t>(total));
}

int XDateTime::Compare(const XDateTime& a, const XDateTime& b)
{
    // ToFileTime writes 0 when it fails, so its result needs no check: a value with no date
    // compares equal to 1 January 1601, 00:00, and before anything later.
    FILETIME first, second;
    a.ToFileTime(first);
    b.ToFileTime(second);
    return CompareFileTime(&first, &second);
}

int64_t XDateTime::SecondsBetween(const XDateTime& a, const XDateTime& b)
{
    // Both counts stay below 2^63, so the difference fits.
    const int64_t difference = static_cast<int64_t>(b.ToTicks()) - static_cast<int64_t>(a.ToTicks());
    return difference / static_cast<int64_t>(TicksPerSecond);
}

int64_t XDateTime::DaysBetween(const XDateTime& a, const XDateTime& b)
{
    // Counts whole spans of 24 hours, not changes of date: from 23:00 to 01:00 the next day is
    // 7200 / 86400 = 0.
    return SecondsBetween(a, b) / 86400;
}

int XDateTime::DayOfYear() const
{
    if (!IsValid())
        return 0;
    // The span runs back to 1 January, so it is zero or negative and its sign is dropped. For 1
    // March 2024, 18:00, the 60 days and 18 hours truncate to 60, and the result is 61.
    const int64_t days = DaysBetween(*this, XDateTime(1, 1, m_value.wYear));
    return static_cast<int>(days < 0 ? -days : days) + 1;
}

XString XDateTime::FormatDate(const wchar_t* format) const
{
    return FormatWith(GetDateFormatW, 0, format);
}

XString XDateTime::FormatShortDate() const
{
    return FormatWith(GetDateFormatW, DATE_SHORTDATE, nullptr);
}

XString XDateTime::FormatLongDate() const
{
    return FormatWith(GetDateFormatW, DATE_LONGDATE, nullptr);
}

XString XDateTime::FormatTime(const wchar_t* format) const
{
    return FormatWith(GetTimeFormatW, TIME_FORCE24HOURFORMAT, format);
}

XString XDateTime::FormatWith(Formatter formatter, DWORD flags, const wchar_t* format) const
{
    if (!IsValid())
        return XString();
    // The size first, then a zero-filled buffer with some room to spare.
    const int n = formatter(LOCALE_USER_DEFAULT, flags, &m_value, format, nullptr, 0);
    // The count includes the terminating NUL. The second call gets n as its limit, not the larger
    // buffer size, so the spare units stay 0.
    if (n <= 0)
        return XString();
    std::vector<wchar_t> buffer(static_cast<size_t>(n) + 5, L'\0');
    if (formatter(LOCALE_USER_DEFAULT, flags, &m_value, format, buffer.data(), n) <= 0)
        return XString();
    return XString(buffer.data());
}
