// A date and time held as one SYSTEMTIME, with arithmetic in 100-ns ticks since 1 January 1601 (the
// FILETIME scale), comparisons and formatting through the user's locale. Whether a value is local time
// or UTC is the caller's knowledge; nothing converts between them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xstring.h"

class XDateTime {
public:
    enum : uint64_t { TicksPerSecond = 10000000ull };

    // All fields 0 (no date: its ticks are 0, and it formats as empty text).
    XDateTime();
    XDateTime(const SYSTEMTIME& value);
    explicit XDateTime(const FILETIME& value);
    // Fields that form no date (day 30 of February, month 13, hour 24, ...) give the zero value;
    // otherwise the day of week is filled in.
    XDateTime(int day, int month, int year, int hour = 0, int minute = 0, int second = 0, int milliseconds = 0);
    XDateTime& operator=(const SYSTEMTIME& value);

    static XDateTime NowLocal();
    static XDateTime NowUtc();

    // 0 when the fields form no date.
    uint64_t ToTicks() const;
    // Ticks beyond the system's range give the zero value.
    static XDateTime FromTicks(uint64_t ticks);
    bool ToFileTime(FILETIME& out) const;

    // Sums and differences of the tick counts; a span is a value counted from 1601.
    XDateTime operator-(const XDateTime& other) const;
    XDateTime operator+(const XDateTime& other) const;
    XDateTime operator-=(const XDateTime& other);
    XDateTime operator+=(const XDateTime& other);
    void AddSpan(int64_t seconds, int64_t minutes = 0, int64_t hours = 0, int64_t days = 0);

    // -1, 0 or 1.
    static int Compare(const XDateTime& a, const XDateTime& b);
    // b - a, truncated toward zero.
    static int64_t SecondsBetween(const XDateTime& a, const XDateTime& b);
    static int64_t DaysBetween(const XDateTime& a, const XDateTime& b);
    // 1 for 1 January.
    int DayOfYear() const;

    // Whether the fields form a date the system can hold (1601 to 30827; leap years checked here, as
    // not every system conversion rejects 29 February of a common year).
    static bool IsValid(const SYSTEMTIME& value);
    bool IsValid() const { return IsValid(m_value); }

    int GetYear() const { return m_value.wYear; }
    int GetMonth() const { return m_value.wMonth; }
    int GetDayOfWeek() const { return m_value.wDayOfWeek; }  // 0 = Sunday
    int GetDay() const { return m_value.wDay; }
    int GetHour() const { return m_value.wHour; }
    int GetMinute() const { return m_value.wMinute; }
    int GetSecond() const { return m_value.wSecond; }
    int GetMilliseconds() const { return m_value.wMilliseconds; }
    const SYSTEMTIME& Get() const { return m_value; }

    // The user's locale; a null format uses the locale's default. Empty when the value is no date.
    XString FormatDate(const wchar_t* format = nullptr) const;
    XString FormatShortDate() const;
    XString FormatLongDate() const;
    // Always with a 24-hour clock.
    XString FormatTime(const wchar_t* format = nullptr) const;

private:
    typedef int(WINAPI* Formatter)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int);
    XString FormatWith(Formatter formatter, DWORD flags, const wchar_t* format) const;

    SYSTEMTIME m_value;
};
