/*
 * Checks time conversions between seconds, milliseconds, file times (100 ns units since 1601),
 * Unix seconds, timeval, calendar dates, HTTP dates and display text. One instant, 6 Nov 1994
 * 08:49:37, recurs as Unix time 784111777 and file time 124285853770000000, so separate
 * conversions are held to the same answer. Numeric conversions are expected to clamp input out of
 * range, while conversions to or from calendar dates throw Nq::invalid_input. The tests share no
 * state, only the helpers that build and compare Nq::dateTime values.
 */
#include "nq/time.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "nq/errors.h"

namespace {

struct MsCase {
    double seconds;
    uint32_t ms;
};

class SecondsToMs : public ::testing::TestWithParam<MsCase> {};

TEST_P(SecondsToMs, RoundsHalvesUp)
{
    EXPECT_EQ(Nq::secondsToMs(GetParam().seconds), GetParam().ms) << GetParam().seconds;
}

// Negative input and NaN give 0xFFFFFFFF, which is INFINITE in Windows waits, while -0.0 counts as
// zero. Large finite values and infinity stop one below that, so a long time is never mistaken for
// the special value: 4294967.2945 s is 4294967294.5 ms, which would round up to 0xFFFFFFFF but has
// to give 0xFFFFFFFE.
INSTANTIATE_TEST_SUITE_P(Values, SecondsToMs,
                         ::testing::Values(MsCase{-1, 0xFFFFFFFFu},
                                           MsCase{-0.0001, 0xFFFFFFFFu},
                                           MsCase{-0.0, 0},
                                           MsCase{0, 0},
                                           MsCase{0.0004, 0},
                                           MsCase{0.0005, 1},
                                           MsCase{0.05, 50},
                                           MsCase{1.5, 1500},
                                           MsCase{10, 10000},
                                           MsCase{2147483.647, 2147483647u},
                                           MsCase{4294967.293, 4294967293u},
                                           MsCase{4294967.2945, 0xFFFFFFFEu},
                                           MsCase{1e12, 0xFFFFFFFEu},
                                           MsCase{std::numeric_limits<double>::infinity(), 0xFFFFFFFEu},
                                           MsCase{std::numeric_limits<double>::quiet_NaN(), 0xFFFFFFFFu}));

// Nothing is checked here, so the refusal tests can build impossible dates with it. The time of
// day defaults to midnight.
Nq::dateTime Date(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0, uint32_t minute = 0,
                  uint32_t second = 0)
{
    Nq::dateTime date;
    date.year = year;
    date.month = month;
    date.day = day;
    date.hour = hour;
    date.minute = minute;
    date.second = second;
    return date;
}

// Lives in the unnamed namespace, where gtest's own templates don't find it by argument-dependent
// lookup. That is why the tests write EXPECT_TRUE(a == b) rather than EXPECT_EQ.
bool operator==(const Nq::dateTime& a, const Nq::dateTime& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

TEST(FileTimes, EpochsAndRounding)
{
    // 1970 begins 11644473600 s after 1601; times 10000000 units a second, that is this number.
    EXPECT_EQ(Nq::unixSecondsToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(Nq::unixSecondsToFileTime(784111777), 124285853770000000ull);
    // Scaling this by 10000000 can't fit 64 bits, so the result stays at the maximum instead of
    // wrapping.
    EXPECT_EQ(Nq::unixSecondsToFileTime(~0ull), ~0ull);
    // Rounds to the nearest second: 4999999 units past 1970 is just under half a second and gives
    // 0, one unit more gives 1.
    EXPECT_EQ(Nq::fileTimeToUnixSeconds(116444736004999999ull), 0u);
    EXPECT_EQ(Nq::fileTimeToUnixSeconds(116444736005000000ull), 1u);
    EXPECT_EQ(Nq::fileTimeToUnixSeconds(124285853770000000ull), 784111777u);
    // Times before 1970 give 0, as an unsigned count of Unix seconds can't go below it.
    EXPECT_EQ(Nq::fileTimeToUnixSeconds(116444735995000000ull), 0u);
    EXPECT_EQ(Nq::fileTimeToUnixSeconds(1000), 0u);
    EXPECT_EQ(Nq::secondsToFileTime(0), 116444736000000000ull);
    // 1.25 s adds 12500000 units and -1.5 s takes away 15000000. Below, 0.00000005 s is half a
    // unit and rounds up to one.
    EXPECT_EQ(Nq::secondsToFileTime(1.25), 116444736012500000ull);
    EXPECT_EQ(Nq::secondsToFileTime(-1.5), 116444735985000000ull);
    EXPECT_EQ(Nq::secondsToFileTime(0.00000005), 116444736000000001ull);
    // Results before 1601 clamp to 0 and those too large to the maximum; NaN gives 0 as well.
    EXPECT_EQ(Nq::secondsToFileTime(-1e12), 0u);
    EXPECT_EQ(Nq::secondsToFileTime(1e300), ~0ull);
    EXPECT_EQ(Nq::secondsToFileTime(std::numeric_limits<double>::quiet_NaN()), 0u);

    // Against the system clock: within a few seconds of each other.
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const uint64_t system = uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    // The difference is unsigned, so a reading earlier than the system's would wrap to a huge
    // number and fail too. The limit is 5 s.
    EXPECT_LT(Nq::nowFileTime() - system, 50000000u);
    EXPECT_LE(Nq::fileTimeToUnixSeconds(system), Nq::nowUnixSeconds());
    EXPECT_GE(Nq::nowDateTime().year, 2024u);
}

TEST(Timeval, TruncatedAndRounded)
{
    // Each row holds the truncated and the rounded result. 1.9999999 s is 1999999.9 microseconds:
    // cut, it gives 1 s and 999999; rounded, it must carry into 2 s and 0, as tv_usec has to stay
    // below 1000000. Negative input gives zero, and 1e12 stops at the largest 32-bit tv_sec.
    const struct {
        double seconds;
        long sec, usec, roundedSec, roundedUsec;
    } cases[] = {
        {1.9999999, 1, 999999, 2, 0},  {0, 0, 0, 0, 0},         {0.05, 0, 50000, 0, 50000},
        {2.5, 2, 500000, 2, 500000},   {0.0000004, 0, 0, 0, 0}, {0.0000005, 0, 0, 0, 1},
        {-1, 0, 0, 0, 0},              {1e12, 2147483647, 999999, 2147483647, 999999},
    };
    for (const auto& c : cases) {
        const timeval t = Nq::toTimeval(c.seconds), r = Nq::toTimevalRounded(c.seconds);
        EXPECT_EQ(t.tv_sec, c.sec) << c.seconds;
        EXPECT_EQ(t.tv_usec, c.usec) << c.seconds;
        EXPECT_EQ(r.tv_sec, c.roundedSec) << c.seconds;
        EXPECT_EQ(r.tv_usec, c.roundedUsec) << c.seconds;
    }
    const timeval t = {3, 250000};
    EXPECT_DOUBLE_EQ(Nq::timevalToSeconds(t), 3.25);
}

TEST(DateTime, RoundTripsAndAgreesWithWindows)
{
    EXPECT_EQ(Nq::dateTimeToFileTime(Date(1994, 11, 6, 8, 49, 37)), 124285853770000000ull);
    EXPECT_EQ(Nq::dateTimeToUnixSeconds(Date(1970, 1, 1)), 0u);
    EXPECT_EQ(Nq::dateTimeToFileTime(Date(1601, 1, 1)), 0u);
    EXPECT_TRUE(Nq::fileTimeToDateTime(0) == Date(1601, 1, 1));
    EXPECT_TRUE(Nq::unixSecondsToDateTime(784111777) == Date(1994, 11, 6, 8, 49, 37));
    EXPECT_TRUE(Nq::fileTimeToDateTime(Nq::dateTimeToFileTime(Date(2024, 2, 29, 23, 59, 59))) ==
                Date(2024, 2, 29, 23, 59, 59));
    // The last second of the last year accepted; the next test expects year 30828 to be refused.
    EXPECT_TRUE(Nq::fileTimeToDateTime(Nq::dateTimeToFileTime(Date(30827, 12, 31, 23, 59, 59))) ==
                Date(30827, 12, 31, 23, 59, 59));
    // Milliseconds are dropped.
    EXPECT_TRUE(Nq::fileTimeToDateTime(124285853779999999ull) == Date(1994, 11, 6, 8, 49, 37));
    // The first value with the top bit set, which FileTimeToSystemTime refuses as well.
    EXPECT_THROW(Nq::fileTimeToDateTime(0x8000000000000000ull), Nq::invalid_input);
    EXPECT_THROW(Nq::unixSecondsToDateTime(~0ull), Nq::invalid_input);

    // The fixed seed gives the same 2000 values on every run, so a failure can be repeated.
    std::mt19937_64 random(17);
    for (int i = 0; i < 2000; ++i) {
        // Dividing and multiplying back cuts the value to whole seconds. Nq::dateTime holds
        // nothing finer, so otherwise the round trip couldn't be exact.
        const uint64_t fileTime = random() % 0x7FFFFFFFFFFFFFFFull / 10000000 * 10000000;
        const Nq::dateTime date = Nq::fileTimeToDateTime(fileTime);
        ASSERT_EQ(Nq::dateTimeToFileTime(date), fileTime);
        FILETIME ft = {DWORD(fileTime), DWORD(fileTime >> 32)};
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ASSERT_TRUE(date == Date(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond));
    }
}

TEST(DateTime, ImpossibleDatesAreRefused)
{
    // 2100 divides by 100 but not by 400, so it has no 29 February. Second 60 is refused, so leap
    // seconds don't exist here. In the last rows, 2024 + 0x10000 is 67560, whose low 16 bits are
    // 2024 again.
    const Nq::dateTime cases[] = {
        Date(2023, 2, 29),       Date(2100, 2, 29),     Date(1900 + 300, 2, 30), Date(2024, 4, 31),
        Date(2024, 13, 1),       Date(2024, 0, 1),      Date(2024, 1, 0),        Date(2024, 1, 32),
        Date(2024, 1, 1, 24),    Date(2024, 1, 1, 0, 60), Date(2024, 1, 1, 0, 0, 60), Date(1600, 12, 31),
        Date(30828, 1, 1),       Date(94, 11, 6),
        // Fields beyond 16 bits that would narrow to a plausible date.
        Date(2024 + 0x10000, 1, 1), Date(2024, 1 + 0x10000, 1), Date(2024, 1, 1 + 0x10000),
        Date(2024, 1, 1, 0x10000),  Date(2024, 1, 1, 0, 0x10000), Date(2024, 1, 1, 0, 0, 0x10000),
    };
    for (const Nq::dateTime& date : cases) {
        EXPECT_FALSE(Nq::isValidDate(date)) << date.year << "-" << date.month << "-" << date.day;
        EXPECT_THROW(Nq::dateTimeToFileTime(date), Nq::invalid_input) << date.year << "-" << date.month << "-" << date.day;
    }
    // The accepted side of those limits: 2000 divides by 400 and is a leap year, and 1 January
    // 1601 is the earliest date.
    EXPECT_NO_THROW(Nq::dateTimeToFileTime(Date(2000, 2, 29)));
    EXPECT_NO_THROW(Nq::dateTimeToFileTime(Date(1601, 1, 1)));
}

TEST(Months, NamesAndNumbers)
{
    EXPECT_STREQ(Nq::monthAbbreviation(1), "Jan");
    EXPECT_STREQ(Nq::monthAbbreviation(12), "Dec");
    // Numbers outside 1 to 12 give an empty string, not a null pointer.
    EXPECT_STREQ(Nq::monthAbbreviation(0), "");
    EXPECT_STREQ(Nq::monthAbbreviation(13), "");
    // The first three letters decide, whatever their case, and what follows is ignored. Fewer
    // letters, such as "Ju", match no month and give 0.
    EXPECT_EQ(Nq::monthFromName("Decimal"), 12u);
    EXPECT_EQ(Nq::monthFromName("nov 1994"), 11u);
    EXPECT_EQ(Nq::monthFromName("Ju"), 0u);
    EXPECT_EQ(Nq::monthFromName(""), 0u);
    // Stricter than monthFromName: letters after the abbreviation are refused. Digits are returned
    // without a range check, so 13 comes back and the caller must still validate it. 4294967296 is
    // 2^32, one more than 32 bits hold.
    EXPECT_EQ(Nq::parseMonth("dec"), 12u);
    EXPECT_EQ(Nq::parseMonth("FEB"), 2u);
    EXPECT_EQ(Nq::parseMonth("13"), 13u);
    EXPECT_EQ(Nq::parseMonth("007"), 7u);
    EXPECT_THROW(Nq::parseMonth("Dece"), Nq::invalid_input);
    EXPECT_THROW(Nq::parseMonth(""), Nq::invalid_input);
    EXPECT_THROW(Nq::parseMonth("1a"), Nq::invalid_input);
    EXPECT_THROW(Nq::parseMonth("4294967296"), Nq::overflow);
}

TEST(ParseHttpDate, AcceptedRefusedAndImpossible)
{
    const uint64_t expected = 124285853770000000ull;
    // A result of 0 means that the text hasn't the expected form, which includes the two older
    // HTTP date forms and text cut short. The zone may be missing, the day padded with a space and
    // the month written in full or in lower case.
    const struct {
        const char* text;
        uint64_t fileTime;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", expected},
        {"Sun, 06 nov 1994 08:49:37", expected},
        {"Sun,  6 Nov 1994 08:49:37 GMT", expected},
        {"Sun, 06 November 1994 08:49:37 GMT", expected},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
        {"Sun Nov  6 08:49:37 1994", 0},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49", 0},
        {"Sun, 06 Nov 1994", 0},
        {"Sun, 06 Nov", 0},
        {"Sun,", 0},
        {"", 0},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 116444736000000000ull},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 133536816000000000ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Nq::parseHttpDate(c.text), c.fileTime) << c.text;
    // These have the right form but impossible values, so they throw instead of giving 0. A year
    // of 94 isn't expanded to 1994. 4294967302 is 2^32 + 6, 65542 is 65536 + 6 and 67530 is 65536
    // + 1994.
    const char* impossible[] = {
        "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 94 08:49:37 GMT", "Wed, 29 Feb 2023 00:00:00 GMT",
        "Mon, 29 Feb 2100 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
        // Numbers that wrap in 32 or 16 bits are held, not wrapped into a plausible date.
        "Sun, 4294967302 Nov 1994 08:49:37 GMT", "Sun, 65542 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 67530 08:49:37 GMT", "Sun, 06 Nov 99999999999999999999 08:49:37 GMT",
    };
    for (const char* text : impossible)
        EXPECT_THROW(Nq::parseHttpDate(text), Nq::invalid_input) << text;
}

TEST(FormatDuration, Fields)
{
    // Once a larger unit appears, the smaller ones stay even at zero, as in "1wk 0d 0:00:00".
    // 694861 is 604800 + 86400 + 3600 + 60 + 1, one of each unit.
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {{0, "0:00"},         {59, "0:59"},           {60, "1:00"},
                 {3599, "59:59"},     {3600, "1:00:00"},      {86399, "23:59:59"},
                 {86400, "1d 0:00:00"}, {90061, "1d 1:01:01"}, {604800, "1wk 0d 0:00:00"},
                 {694861, "1wk 1d 1:01:01"}, {6048000, "10wk 0d 0:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(Nq::formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(FormatDuration, Fractions)
{
    EXPECT_EQ(Nq::formatDurationFraction(61.25, 2), "1:01.25");
    // Rounding must come before the split into fields: 59.999 to two places is 60.00, which has to
    // carry into the minutes rather than show as "0:60.00".
    EXPECT_EQ(Nq::formatDurationFraction(59.999, 2), "1:00.00");
    EXPECT_EQ(Nq::formatDurationFraction(-5, 0), "-0:05");
    EXPECT_EQ(Nq::formatDurationFraction(3600.5, 1), "1:00:00.5");
    EXPECT_EQ(Nq::formatDurationFraction(0.05, 3), "0:00.050");
    EXPECT_EQ(Nq::formatDurationFraction(1.5, 0), "0:02");
}

TEST(FormatListingDate, TimeThisYearElseYear)
{
    const Nq::dateTime date = Date(2023, 3, 5, 9, 7, 30);
    // Only the year is compared: 1 December is almost nine months after the date and still gives
    // the time of day. Without a date to compare with, the year is shown.
    const Nq::dateTime sameYear = Date(2023, 12, 1), nextYear = Date(2024, 1, 1);
    EXPECT_EQ(Nq::formatListingDate(date, &sameYear), "Mar 5 09:07");
    EXPECT_EQ(Nq::formatListingDate(date, &nextYear), "Mar 5  2023");
    EXPECT_EQ(Nq::formatListingDate(date, nullptr), "Mar 5  2023");
    EXPECT_EQ(Nq::formatListingDate(Date(987, 11, 25), nullptr), "Nov 25  0987");
}

} // namespace
