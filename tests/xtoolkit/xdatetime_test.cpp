/*
 * Checks a date-time value kept as a SYSTEMTIME by building it from separate fields, FILETIME
 * values and tick counts and comparing what comes back. Ticks are 100-nanosecond steps from 1
 * January 1601, and the arithmetic, comparison and span tests rest on that scale. Input that forms
 * no date must collapse to an all-zero value, which gives 0 ticks and empty texts. The small
 * helpers compare fields, build unchecked values and strip locale text down to its digits.
 */
#include "xtoolkit/xdatetime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The order is that of the XDateTime constructor (day, month, year, then time), so a brace list
// reads the same in both places.
struct Fields {
    int day, month, year, hour, minute, second, milliseconds;
};

// The caller passes its own __LINE__, because a failure inside this helper would otherwise show
// only the helper's line. The day of the week is not compared here; tests that need it check it
// themselves.
void ExpectFields(const XDateTime& value, const Fields& f, int line)
{
    SCOPED_TRACE(testing::Message() << "line " << line);
    EXPECT_EQ(value.GetDay(), f.day);
    EXPECT_EQ(value.GetMonth(), f.month);
    EXPECT_EQ(value.GetYear(), f.year);
    EXPECT_EQ(value.GetHour(), f.hour);
    EXPECT_EQ(value.GetMinute(), f.minute);
    EXPECT_EQ(value.GetSecond(), f.second);
    EXPECT_EQ(value.GetMilliseconds(), f.milliseconds);
}

bool IsZero(const XDateTime& value)
{
    // Looks at the stored fields, not at ToTicks, since 1 January 1601 has 0 ticks too and could
    // not be told from no date.
    const SYSTEMTIME& v = value.Get();
    return v.wYear == 0 && v.wMonth == 0 && v.wDayOfWeek == 0 && v.wDay == 0 && v.wHour == 0 && v.wMinute == 0 &&
           v.wSecond == 0 && v.wMilliseconds == 0;
}

// Fills the structure directly, so a day such as 29 February 2023 reaches XDateTime without
// passing the checks of the field constructor.
SYSTEMTIME Raw(int day, int month, int year)
{
    SYSTEMTIME value = {};
    value.wDay = WORD(day);
    value.wMonth = WORD(month);
    value.wYear = WORD(year);
    return value;
}

// The digits of a text, in order.
std::wstring Digits(const XString& text)
{
    std::wstring digits;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9')
            digits += *p;
    }
    return digits;
}

TEST(XDateTime, FieldsAreNormalisedWithTheirDayOfWeek)
{
    const XDateTime leap(29, 2, 2024, 12, 0, 0, 0);
    ExpectFields(leap, {29, 2, 2024, 12, 0, 0, 0}, __LINE__);
    EXPECT_EQ(leap.GetDayOfWeek(), 4);  // Thursday
    // 31 days of January plus 29 of February make 60.
    EXPECT_EQ(leap.DayOfYear(), 60);
    EXPECT_EQ(XDateTime(1, 1, 2024).DayOfYear(), 1);
    EXPECT_EQ(XDateTime(31, 12, 2023, 23, 59, 59, 999).DayOfYear(), 365);
    EXPECT_EQ(XDateTime(31, 12, 2024, 23).DayOfYear(), 366);
    EXPECT_EQ(XDateTime(1, 1, 1601).GetDayOfWeek(), 1);   // Monday
    EXPECT_EQ(XDateTime(14, 7, 2024).GetDayOfWeek(), 0);  // Sunday
}

TEST(XDateTime, FieldsThatFormNoDateGiveTheZeroValue)
{
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. The years 1600 and 30828
    // lie just outside the range 1601 to 30827. 2024 + 65536 would become 2024 if it were cut to a
    // WORD before the check, so the range must be tested on the int.
    const Fields cases[] = {
        {29, 2, 2023, 0, 0, 0, 0},   {29, 2, 1900, 0, 0, 0, 0},   {30, 2, 2024, 0, 0, 0, 0},
        {31, 4, 2024, 0, 0, 0, 0},   {0, 1, 2024, 0, 0, 0, 0},    {1, 13, 2024, 0, 0, 0, 0},
        {1, 0, 2024, 0, 0, 0, 0},    {31, 12, 1600, 0, 0, 0, 0},  {1, 1, 30828, 0, 0, 0, 0},
        {1, 1, 2024, 24, 0, 0, 0},   {1, 1, 2024, 0, 60, 0, 0},   {1, 1, 2024, 0, 0, 60, 0},
        {1, 1, 2024, 0, 0, 0, 1000}, {-1, 1, 2024, 0, 0, 0, 0},   {1, 1, 2024 + 65536, 0, 0, 0, 0},
    };
    for (const Fields& f : cases) {
        const XDateTime value(f.day, f.month, f.year, f.hour, f.minute, f.second, f.milliseconds);
        EXPECT_TRUE(IsZero(value)) << f.day << "." << f.month << "." << f.year << " " << f.hour << ":" << f.minute
                                   << ":" << f.second << "." << f.milliseconds;
        EXPECT_EQ(value.ToTicks(), 0u);
        EXPECT_FALSE(value.IsValid());
    }
    // Accepted neighbours of the cases above: 2000 and 2400 are divisible by 400, 1604 is the
    // first leap year in range, and the last entry is the highest moment a SYSTEMTIME can hold.
    const Fields leapDays[] = {{29, 2, 2000, 0, 0, 0, 0}, {29, 2, 2400, 0, 0, 0, 0}, {29, 2, 1604, 0, 0, 0, 0},
                               {31, 12, 30827, 23, 59, 59, 999}};
    for (const Fields& f : leapDays)
        ExpectFields(XDateTime(f.day, f.month, f.year, f.hour, f.minute, f.second, f.milliseconds), f, __LINE__);
}

TEST(XDateTime, TicksOfTheFileTimeScale)
{
    EXPECT_EQ(XDateTime(1, 1, 1601).ToTicks(), 0u);
    EXPECT_EQ(XDateTime(1, 1, 1970).ToTicks(), 116444736000000000ull);
    // One second is 10,000,000 ticks and 5 milliseconds are 50,000, so 10,050,000 is added to the
    // 1970 value.
    EXPECT_EQ(XDateTime(1, 1, 1970, 0, 0, 1, 5).ToTicks(), 116444736010050000ull);
    ExpectFields(XDateTime::FromTicks(116444736010050000ull), {1, 1, 1970, 0, 0, 1, 5}, __LINE__);

    FILETIME time;
    ASSERT_TRUE(XDateTime(29, 2, 2024, 6).ToFileTime(time));
    ExpectFields(XDateTime(time), {29, 2, 2024, 6, 0, 0, 0}, __LINE__);

    // No stale fields after a failed conversion, either way.
    XDateTime value(5, 5, 2005);
    // The variable holds a real date beforehand, so fields left over from it would show. A tick
    // count with the top bit set is beyond what FileTimeToSystemTime takes.
    value = XDateTime::FromTicks(0x8000000000000000ull);
    EXPECT_TRUE(IsZero(value));
    // The same count as above, split into its low and high halves.
    const FILETIME beyond = {0, 0x80000000u};
    EXPECT_TRUE(IsZero(XDateTime(beyond)));
    // 29 February of a common year set directly is no date (some systems would roll it to 1 March).
    EXPECT_EQ(XDateTime(Raw(29, 2, 2023)).ToTicks(), 0u);
    // The FILETIME still holds the value of 29 February 2024 from the earlier call, so the next
    // check proves that a failed conversion clears it.
    EXPECT_FALSE(XDateTime(Raw(29, 2, 2023)).ToFileTime(time));
    EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);
    EXPECT_NE(XDateTime(Raw(29, 2, 2024)).ToTicks(), 0u);
}

TEST(XDateTime, AddSpanCarriesAcrossFieldsAndBeyond32Bits)
{
    // The four amounts may differ in sign and are summed. For 30 seconds, 90 minutes and -25 hours
    // from 1 January 2024, the hours lead to 30 December 23:00, the minutes to 31 December 00:30
    // and the seconds to 00:30:30.
    struct Case {
        Fields start;
        int64_t seconds, minutes, hours, days;
        Fields expected;
    } cases[] = {
        {{31, 12, 2023, 23, 59, 59, 0}, 1, 0, 0, 0, {1, 1, 2024, 0, 0, 0, 0}},
        {{28, 2, 2024, 12, 0, 0, 0}, 0, 0, 0, 1, {29, 2, 2024, 12, 0, 0, 0}},
        {{28, 2, 2023, 12, 0, 0, 0}, 0, 0, 0, 1, {1, 3, 2023, 12, 0, 0, 0}},
        {{1, 3, 2024, 0, 0, 0, 0}, -1, 0, 0, 0, {29, 2, 2024, 23, 59, 59, 0}},
        {{1, 1, 2024, 0, 0, 0, 0}, 30, 90, -25, 0, {31, 12, 2023, 0, 30, 30, 0}},
        // Beyond the 32-bit products: 30000 days and 600000 hours.
        {{1, 1, 1900, 0, 0, 0, 0}, 0, 0, 0, 30000, {20, 2, 1982, 0, 0, 0, 0}},
        {{1, 1, 1900, 0, 0, 0, 0}, 0, 0, 600000, 0, {13, 6, 1968, 0, 0, 0, 0}},
        {{1, 1, 2000, 0, 0, 0, 0}, 0, 0, 0, -146097, {1, 1, 1600, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        XDateTime value(c.start.day, c.start.month, c.start.year, c.start.hour, c.start.minute, c.start.second,
                        c.start.milliseconds);
        value.AddSpan(c.seconds, c.minutes, c.hours, c.days);
        // An expected year below 1601 only marks the case as having no result; its other fields
        // are not compared. 146097 days are 400 years, which leads from 2000 to 1600.
        if (c.expected.year < 1601)
            EXPECT_TRUE(IsZero(value)) << "before 1601";
        else
            ExpectFields(value, c.expected, __LINE__);
    }
    XDateTime huge(1, 1, 2000);
    // So many days exceed 64 bits once turned into ticks; the result must be no date, not a
    // wrapped one.
    huge.AddSpan(0, 0, 0, INT64_MAX / 2);
    EXPECT_TRUE(IsZero(huge));
}

TEST(XDateTime, DifferencesAndComparisons)
{
    const XDateTime a(1, 1, 2024, 0), b(2, 1, 2024, 12);
    // From midnight to noon of the next day is 36 hours, or 129600 seconds. As whole days this is
    // 1, and -1 the other way, because the fraction is cut towards zero.
    EXPECT_EQ(XDateTime::SecondsBetween(a, b), 129600);
    EXPECT_EQ(XDateTime::SecondsBetween(b, a), -129600);
    EXPECT_EQ(XDateTime::DaysBetween(a, b), 1);
    EXPECT_EQ(XDateTime::DaysBetween(b, a), -1);
    EXPECT_EQ(XDateTime::SecondsBetween(XDateTime(1, 1, 2024, 0, 0, 0, 0), XDateTime(1, 1, 2024, 0, 0, 1, 999)), 1);
    EXPECT_EQ(XDateTime::SecondsBetween(XDateTime(1, 1, 2024, 0, 0, 1, 999), XDateTime(1, 1, 2024)), -1);
    EXPECT_EQ(XDateTime::SecondsBetween(XDateTime(1, 1, 1601), XDateTime(31, 12, 30827)), 922314902400ll);

    EXPECT_EQ(XDateTime::Compare(a, b), -1);
    EXPECT_EQ(XDateTime::Compare(b, a), 1);
    EXPECT_EQ(XDateTime::Compare(a, XDateTime(1, 1, 2024)), 0);
    EXPECT_EQ(XDateTime::Compare(XDateTime(), XDateTime(1, 1, 1601)), 0) << "no date counts as 0 ticks";

    // A span is a value counted from 1601.
    const XDateTime span = b - a;
    // 36 hours counted from 1 January 1601 00:00 end on 2 January at 12:00, so the span's day is
    // one more than the days it covers.
    ExpectFields(span, {2, 1, 1601, 12, 0, 0, 0}, __LINE__);
    ExpectFields(a + span, {2, 1, 2024, 12, 0, 0, 0}, __LINE__);
    XDateTime moving = a;
    const XDateTime copy = (moving += span);
    EXPECT_EQ(XDateTime::Compare(moving, b), 0);
    EXPECT_EQ(XDateTime::Compare(copy, b), 0);
    moving -= span;
    EXPECT_EQ(XDateTime::Compare(moving, a), 0);
    EXPECT_TRUE(IsZero(a - b)) << "a negative span is no date";
}

TEST(XDateTime, NowIsTheSystemsTime)
{
    SYSTEMTIME before, after;
    GetSystemTime(&before);
    const XDateTime now = XDateTime::NowUtc();
    GetSystemTime(&after);
    // The reading is bracketed by two of the system's own. Equality is allowed because all three
    // may fall in the same millisecond.
    EXPECT_LE(XDateTime::Compare(XDateTime(before), now), 0);
    EXPECT_LE(XDateTime::Compare(now, XDateTime(after)), 0);
    EXPECT_TRUE(XDateTime::NowLocal().IsValid());
}

TEST(XDateTime, FormatsThroughTheLocale)
{
    const XDateTime value(29, 2, 2024, 15, 30, 5, 0);
    EXPECT_EQ(value.FormatDate(L"yyyy-MM-dd"), L"2024-02-29");
    EXPECT_EQ(value.FormatDate(L"d.M.yy"), L"29.2.24");
    EXPECT_EQ(value.FormatTime(L"HH:mm:ss"), L"15:30:05");
    // A 24-hour clock whatever the locale prefers (some systems still add an AM/PM marker).
    EXPECT_EQ(Digits(value.FormatTime(nullptr)).substr(0, 4), L"1530");
    // The hour comes without a leading zero and the minute with one: 3:07 gives the digits 307,
    // where 03:07 would give 030.
    EXPECT_EQ(Digits(XDateTime(1, 1, 2024, 3, 7).FormatTime(nullptr)).substr(0, 3), L"307");
    // Order and separators depend on the user's locale, so only the day or the year is looked for.
    EXPECT_NE(Digits(value.FormatShortDate()).find(L"29"), std::wstring::npos);
    EXPECT_NE(Digits(value.FormatLongDate()).find(L"2024"), std::wstring::npos);
    EXPECT_FALSE(value.FormatDate(nullptr).IsEmpty());

    EXPECT_TRUE(XDateTime().FormatDate(nullptr).IsEmpty());
    EXPECT_TRUE(XDateTime().FormatTime(nullptr).IsEmpty());
    // This value is not all zero, yet it is no date, so formatting must fail on it as well.
    EXPECT_TRUE(XDateTime(Raw(29, 2, 2023)).FormatLongDate().IsEmpty());
}

}  // namespace
