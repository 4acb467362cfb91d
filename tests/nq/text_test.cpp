/*
 * Pins down the text helpers of nq/text.h with googletest: which types they accept at compile
 * time, then what they return at run time. Most of the checks are tables of inputs and expected
 * results, either looped over in a test or fed to a parameterized fixture that compares both ways
 * round. Where reading too far matters, the texts are first put into a GuardedCopy, so that a read
 * past the end faults instead of passing unseen. The tests share no mutable state and can run in
 * any order.
 */
#include "nq/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nq/errors.h"
#include "tests/common/guardedcopy.h"

namespace {

using Nq::npos;
using Nq::stringList;

// Whether a type is accepted as a piece of concat.
template <class T, class = void>
struct IsPiece : std::false_type {};
// IsPiece<T> means IsPiece<T, void>, so this specialization is chosen only if the appendPiece call
// compiles and its type is exactly void. If appendPiece came to return something else, the trait
// would be false for all types and the first static_assert below would fail.
template <class T>
struct IsPiece<T, decltype(Nq::appendPiece(std::declval<std::string&>(), std::declval<T>()))> : std::true_type {};

// The array reference stands for a string literal: "abc" has type const char[4], its NUL included.
// Both long and long long are listed because they are distinct types even where their sizes agree.
static_assert(IsPiece<const char*>::value && IsPiece<std::string>::value && IsPiece<int>::value &&
                  IsPiece<long>::value && IsPiece<long long>::value && IsPiece<unsigned>::value &&
                  IsPiece<unsigned long>::value && IsPiece<unsigned long long>::value &&
                  IsPiece<const char (&)[4]>::value,
              "texts and every integer type of LLP64 are pieces");
// These need an explicit refusal, since char and bool would otherwise convert to int without a
// word and be written as numbers. A deleted overload counts as a failed substitution in the trait,
// so it shows up here as false and not as a compile error.
static_assert(!IsPiece<char>::value && !IsPiece<signed char>::value && !IsPiece<unsigned char>::value &&
                  !IsPiece<wchar_t>::value && !IsPiece<bool>::value && !IsPiece<float>::value &&
                  !IsPiece<double>::value && !IsPiece<long double>::value && !IsPiece<const wchar_t*>::value,
              "characters, truth values and floating-point values are refused");

TEST(Concat, PiecesInOrder)
{
    EXPECT_EQ(Nq::concat("network error", " (", 10061, ")"), "network error (10061)");
    // Nothing is put between pieces: "-5" and "4294967295" run together.
    EXPECT_EQ(Nq::concat(-5, 4294967295u), "-54294967295");
    EXPECT_EQ(Nq::concat(), "");
    // The minimum of a signed type has no positive counterpart, so a conversion that simply
    // negates the value would overflow here. The expected text for LONG_MIN also fixes long at 32
    // bits.
    EXPECT_EQ(Nq::concat(INT_MIN, " ", LONG_MIN, " ", LLONG_MIN), "-2147483648 -2147483648 -9223372036854775808");
    EXPECT_EQ(Nq::concat(UINT_MAX, " ", ULONG_MAX, " ", ULLONG_MAX), "4294967295 4294967295 18446744073709551615");
    // DWORD is unsigned long, a type apart from unsigned int although both have 32 bits here, so
    // it needs an overload of its own.
    const DWORD code = 5;
    EXPECT_EQ(Nq::concat("(win32:", code, ")"), "(win32:5)");
    // A C string ends at its NUL; a std::string gives all of its bytes.
    EXPECT_EQ(Nq::concat("a\0b", std::string("c\0d", 3)), std::string("ac\0d", 4));
    std::string line = "GET ";
    // Comparing addresses shows that concatTo returns the very string it was given, not a copy.
    EXPECT_EQ(&Nq::concatTo(line, "/x", " HTTP/1.", 1), &line);
    EXPECT_EQ(line, "GET /x HTTP/1.1");
}

// Checks concat against std::to_chars as an independent reference. The fixed seed gives the same
// values in each run, so a failure can be repeated.
TEST(Concat, IntegersAgreeWithToChars)
{
    std::mt19937_64 random(5);
    for (int i = 0; i < 5000; ++i) {
        // Plain 64-bit random values nearly all have 18 to 20 digits. Shifting by 0 to 63 bits
        // spreads them over all lengths, and the signed shift keeps the sign, so short negative
        // numbers occur too.
        const long long s = static_cast<long long>(random()) >> (random() % 64);
        const unsigned long long u = random() >> (random() % 64);
        // Each number takes at most 20 characters, a sign included, so 20 + 1 + 20 = 41 bytes are
        // enough and the error code of to_chars needs no check.
        char buf[64];
        char* end = std::to_chars(buf, buf + sizeof buf, s).ptr;
        *end++ = '|';
        end = std::to_chars(end, buf + sizeof buf, u).ptr;
        EXPECT_EQ(Nq::concat(s, "|", u), std::string(buf, end));
    }
}

// One pair of texts with its expected results. The first is a std::string so that it can hold a
// NUL byte; the second is a C string and cannot.
struct CompareCase {
    std::string a;
    const char* b;
    // Exactly -1, 0 or 1, not merely a sign: the test compares for equality and expects the
    // negated value when the texts are swapped.
    int exact;   // compare
    int folded;  // compareNoCase
};

class Comparisons : public ::testing::TestWithParam<CompareCase> {};

// Runs each pair through the overloads and in both orders, so a table row also proves that
// swapping the texts flips the sign and that the equality functions agree with a result of 0.
TEST_P(Comparisons, SignedBytesAndAsciiFolding)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(Nq::compare(c.a, c.b), c.exact) << c.a << " / " << c.b;
    EXPECT_EQ(Nq::compare(c.b, c.a), -c.exact) << c.b << " / " << c.a;
    EXPECT_EQ(Nq::equals(c.a, c.b), c.exact == 0);
    EXPECT_EQ(Nq::compareNoCase(c.a, c.b), c.folded) << c.a << " / " << c.b;
    EXPECT_EQ(Nq::compareNoCase(c.b, c.a), -c.folded);
    EXPECT_EQ(Nq::compareNoCase(c.a.c_str(), c.b), c.folded);
    EXPECT_EQ(Nq::compareNoCase(c.a, std::string(c.b)), c.folded);
    EXPECT_EQ(Nq::equalsNoCase(c.a, c.b), c.folded == 0);
    // The (pointer, length) form on copies that end right before a no-access page.
    const std::string aText = c.a.substr(0, c.a.find('\0'));
    // aText was cut at the first NUL, so "ab\0c" becomes "ab"; without a NUL, find gives npos and
    // substr keeps the whole text. The copies carry no terminator, so the length alone has to stop
    // the read.
    GuardedCopy a(aText);
    GuardedCopy b(std::string(c.b));
    EXPECT_EQ(Nq::compareNoCase(a.text(), a.size(), b.text(), b.size()), c.folded) << c.a << " / " << c.b;
    EXPECT_EQ(Nq::equalsNoCase(a.text(), a.size(), b.text(), b.size()), c.folded == 0);
}

// Bytes compare as signed values: "\xC3" is -61 and sorts before 'A' at 65. Since -61 is also
// below the NUL that ends a text, "a\xC3" sorts before its own prefix "a". Folding can turn an
// order round: '_' is 95, above 'A' at 65 but below 'a' at 97.
INSTANTIATE_TEST_SUITE_P(Texts, Comparisons,
                         ::testing::Values(CompareCase{"Content-Type", "content-type", -1, 0},
                                           CompareCase{"a", "B", 1, -1},
                                           CompareCase{"abc", "abd", -1, -1},
                                           CompareCase{"", "", 0, 0},
                                           CompareCase{"", "a", -1, -1},
                                           CompareCase{"ab", "abc", -1, -1},
                                           CompareCase{"\xC3", "A", -1, -1},  // bytes from 0x80 up come first
                                           CompareCase{"a\xC3", "a", -1, -1},
                                           CompareCase{"\xFF", "\x80", 1, 1},
                                           CompareCase{"_", "A", 1, -1},  // folding lowers: 'A' reads as 'a'
                                           CompareCase{"\xC3\x89", "\xC3\xA9", -1, -1},  // no folding beyond ASCII
                                           CompareCase{std::string("ab\0c", 4), "ab", 0, 0}));

TEST(CompareNoCase, LengthsEndTheTexts)
{
    // A length of npos means that the text runs to its NUL, so both sides are three letters here.
    EXPECT_EQ(Nq::compareNoCase("abcX", 3, "ABC", npos), 0);
    // The second text is cut to "ab", so "abc" is the greater one although 'c' is below 'd'.
    EXPECT_EQ(Nq::compareNoCase("abc", 3, "abd", 2), 1);
    EXPECT_EQ(Nq::compareNoCase("abc", 0, "", 0), 0);
    // The walk ends where both read NUL, inside the lengths too.
    EXPECT_EQ(Nq::compareNoCase("ab\0cd", 5, "AB\0xy", 5), 0);
    // A NUL inside one text matches the end by length of the other: both read as "ab".
    EXPECT_EQ(Nq::compareNoCase("ab\0cd", 5, "AB", 2), 0);
}

// One pair for the natural order, in which runs of digits compare by value. The flag fold asks for
// ASCII case to be ignored.
struct NaturalCase {
    const char* a;
    const char* b;
    bool fold;
    int order;
};

class CompareEx : public ::testing::TestWithParam<NaturalCase> {};

TEST_P(CompareEx, NaturalOrder)
{
    const NaturalCase& c = GetParam();
    GuardedCopy a{std::string(c.a)};
    GuardedCopy b{std::string(c.b)};
    EXPECT_EQ(Nq::compareEx(a.text(), a.size(), b.text(), b.size(), c.fold), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(Nq::compareEx(b.text(), b.size(), a.text(), a.size(), c.fold), -c.order) << c.b << " / " << c.a;
    // The two-argument form has no fold parameter, so only the rows without folding apply to it.
    if (!c.fold) {
        EXPECT_EQ(Nq::compareEx(c.a, c.b), c.order);
    }
}

// In "file10" and "file9" the digit runs compare as 10 and 9, which gives 1, while a byte order
// would give -1. Leading zeros do not count, so a result of 0 does not mean identical bytes ("x01"
// and "x1"). "ABC10" and "abc9" differ at the first letter without folding; with it the letters
// tie and the numbers decide. The literal "\xC3" "1" is split because the 1 would otherwise be
// read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Texts, CompareEx,
                         ::testing::Values(NaturalCase{"HTTP/1.0", "HTTP/1.1", false, -1},
                                           NaturalCase{"HTTP/1.10", "HTTP/1.9", false, 1},
                                           NaturalCase{"HTTP/1.1", "HTTP/1.1", false, 0},
                                           NaturalCase{"file10", "file9", false, 1},
                                           NaturalCase{"x01", "x1", false, 0},
                                           NaturalCase{"a007", "a7", false, 0},
                                           NaturalCase{"a7b", "a007c", false, -1},
                                           NaturalCase{"123", "0123", false, 0},
                                           NaturalCase{"99", "100", false, -1},
                                           NaturalCase{"a", "a1", false, -1},
                                           NaturalCase{"ABC10", "abc9", false, -1},
                                           NaturalCase{"ABC10", "abc9", true, 1},
                                           NaturalCase{"\xC3" "1", "a1", true, -1},
                                           NaturalCase{"", "", false, 0}));

TEST(CompareEx, LengthsEndTheTexts)
{
    // The length cuts through the digit run: "file10" with 5 bytes is "file1", so the number
    // compared is 1 and not 10.
    EXPECT_EQ(Nq::compareEx("file10", 5, "file1", npos, false), 0);
    EXPECT_EQ(Nq::compareEx("v12x", 3, "v12", 3, false), 0);
}

TEST(CompareDigits, RightAlignedNumbers)
{
    // The shorter number is treated as if filled with zeros on the left, so 99 equals 0099, and
    // 100 beats 99 because its hundreds digit meets a 0.
    EXPECT_EQ(Nq::compareDigits("0099", 4, "99", 2), 0);
    EXPECT_EQ(Nq::compareDigits("100", 3, "99", 2), 1);
    EXPECT_EQ(Nq::compareDigits("98", 2, "099", 3), -1);
    EXPECT_EQ(Nq::compareDigits("", 0, "", 0), 0);
    // No digits at all count as zero, hence equal to "000" and below "1".
    EXPECT_EQ(Nq::compareDigits("", 0, "000", 3), 0);
    EXPECT_EQ(Nq::compareDigits("1", 1, "", 0), 1);
    // The explicit length cuts the first number to 123, and npos lets the second run to its NUL.
    EXPECT_EQ(Nq::compareDigits("123456", 3, "123", npos), 0);
}

TEST(PrefixAndSuffix, Table)
{
    EXPECT_TRUE(Nq::startsWith("abc", ""));
    EXPECT_TRUE(Nq::startsWith("abc", "ab"));
    EXPECT_FALSE(Nq::startsWith("ab", "abc"));
    EXPECT_FALSE(Nq::startsWith("abc", "aB"));
    EXPECT_TRUE(Nq::startsWith(std::string("abc"), "abc"));
    EXPECT_TRUE(Nq::startsWith("abc", std::string("a")));
    EXPECT_FALSE(Nq::startsWith(std::string(""), std::string("a")));
    EXPECT_TRUE(Nq::startsWith(std::string("a\0b", 3), std::string("a\0z", 3)));  // the prefix ends at its NUL
    EXPECT_TRUE(Nq::startsWithNoCase("Content-Length: 5", "content-"));
    EXPECT_TRUE(Nq::startsWithNoCase(std::string("HTTP/1.1"), std::string("http/")));
    // The two texts start with the UTF-8 forms of an upper and a lower case letter. Their second
    // bytes, 0x89 and 0xA9, lie outside ASCII and are not folded.
    EXPECT_FALSE(Nq::startsWithNoCase("\xC3\x89t\xC3\xA9", "\xC3\xA9"));

    // A suffix longer than the text must be turned down before the lengths are subtracted, as 2 -
    // 3 in size_t wraps to a huge offset.
    EXPECT_FALSE(Nq::endsWith("ab", "abc"));
    EXPECT_TRUE(Nq::endsWith("abc", ""));
    EXPECT_TRUE(Nq::endsWith("abc", "bc"));
    EXPECT_TRUE(Nq::endsWith("abc", "abc"));
    EXPECT_FALSE(Nq::endsWith("abc", "Bc"));
    EXPECT_TRUE(Nq::endsWith("path\\", '\\'));
    // An empty text has no last character to look at, so the answer is false and not a read before
    // the start.
    EXPECT_FALSE(Nq::endsWith("", '\\'));
    EXPECT_TRUE(Nq::endsWith(std::string("a/"), '/'));
    EXPECT_FALSE(Nq::endsWith(std::string(), '/'));
    EXPECT_TRUE(Nq::endsWithNoCase("index.HTML", std::string(".html")));
    EXPECT_FALSE(Nq::endsWithNoCase("html", std::string(".html")));
    EXPECT_TRUE(Nq::endsWithNoCase("x", std::string()));
}

TEST(Editing, AppendTrimAndCase)
{
    std::string s = "dir";
    Nq::appendIfMissing(s, '\\');
    // The second call finds the separator in place and changes nothing, so the function can be
    // repeated without harm.
    Nq::appendIfMissing(s, '\\');
    EXPECT_EQ(s, "dir\\");
    s.clear();
    // An empty string counts as missing the character and receives it.
    Nq::appendIfMissing(s, '/');
    EXPECT_EQ(s, "/");
    EXPECT_EQ(Nq::appendIfMissing("a/", '/'), "a/");
    EXPECT_EQ(Nq::appendIfMissing("a", '/'), "a/");

    s = "a//b///";
    // Just the run at the end goes; the double slash in the middle stays.
    Nq::trimRight(s, '/');
    EXPECT_EQ(s, "a//b");
    s = "///";
    Nq::trimRight(s, '/');
    EXPECT_EQ(s, "");
    EXPECT_EQ(Nq::trimRight("1.500", '0'), "1.5");

    EXPECT_EQ(Nq::trim("  \t\r\n"), "");
    EXPECT_EQ(Nq::trim(" a b "), "a b");
    // Control bytes count as blanks too, not only the usual white space: 0x01 and 0x1F are both
    // removed.
    EXPECT_EQ(Nq::trim("\x01x\x1F"), "x");
    EXPECT_EQ(Nq::trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes from 0x80 up are no blanks
    EXPECT_EQ(Nq::trim(""), "");

    const char text[] = "  value \r\n";
    const char* begin = text;
    // The array size includes the NUL, so one is subtracted. The range is then 10 bytes, and
    // trimRange moves both pointers inward until they enclose the 5 bytes of "value".
    const char* end = text + sizeof text - 1;
    Nq::trimRange(begin, end);
    EXPECT_EQ(std::string(begin, end), "value");
    begin = text;
    // The first two bytes are both blanks. Only that the pointers meet is checked, not where they
    // meet.
    end = text + 2;
    Nq::trimRange(begin, end);
    EXPECT_EQ(begin, end);
    std::string trimmed = "old";
    const std::string source = "\t x y \t";
    // The old contents are replaced, not extended.
    Nq::assignTrimmed(trimmed, source.begin(), source.end());
    EXPECT_EQ(trimmed, "x y");

    EXPECT_EQ(Nq::toLowerCopy("MiXeD-09 \xC3\x89"), "mixed-09 \xC3\x89");
    EXPECT_EQ(Nq::toUpperCopy("MiXeD-09 \xC3\xA9"), "MIXED-09 \xC3\xA9");
    // The wide forms fold ASCII letters only as well: U+00C0 stays while 'C' becomes 'c'.
    EXPECT_EQ(Nq::toLowerCopy(L"\u00C0bC"), L"\u00C0bc");
    EXPECT_EQ(Nq::toUpperCopy(L"\u00E0bC"), L"\u00E0BC");
    // These four characters are the direct neighbours of the letter ranges: '@' is 64 before 'A'
    // at 65, and '[' is 91 after 'Z' at 90. A range check that is off by one would turn '@' into
    // '`'.
    EXPECT_EQ(Nq::toLowerAscii('@'), '@');
    EXPECT_EQ(Nq::toLowerAscii('['), '[');
    EXPECT_EQ(Nq::toUpperAscii('`'), '`');
    EXPECT_EQ(Nq::toUpperAscii('{'), '{');
    EXPECT_EQ(Nq::toUpperAscii(L'z'), L'Z');
}

// Builds an expected list from C strings. An item therefore ends at its first NUL, which is why
// the one test with a NUL inside a piece spells out its stringList.
stringList List(std::initializer_list<const char*> items)
{
    stringList list;
    for (const char* item : items)
        list.emplace_back(item);
    return list;
}

TEST(Split, EmptyPiecesAreKept)
{
    EXPECT_EQ(Nq::split("a,,b", ','), List({"a", "", "b"}));
    // The number of pieces is the number of separators found plus one, so a separator at the end
    // leaves an empty last piece.
    EXPECT_EQ(Nq::split("a,", ","), List({"a", ""}));
    EXPECT_EQ(Nq::split(",", ','), List({"", ""}));
    // An empty text still gives one empty piece, not an empty list.
    EXPECT_EQ(Nq::split("", ","), List({""}));
    EXPECT_EQ(Nq::split("abc", ";"), List({"abc"}));
    EXPECT_EQ(Nq::split("a::b:c::", "::"), List({"a", "b:c", ""}));
    // Matches do not overlap: "aa" is taken at 0, the search goes on at 2, and "a" is left.
    EXPECT_EQ(Nq::split("aaa", "aa"), List({"", "a"}));
    EXPECT_EQ(Nq::split(std::string("k=v; a=b"), "; "), List({"k=v", "a=b"}));
    // A std::string is split whole, NUL bytes included.
    EXPECT_EQ(Nq::split(std::string("a\0b,c", 5), ','), (stringList{std::string("a\0b", 3), "c"}));
    stringList pieces = List({"kept"});
    // The form with an output list appends, so pieces from several calls collect after what was
    // there.
    Nq::split("x y", ' ', pieces);
    Nq::split(std::string("z"), ' ', pieces);
    Nq::split(std::string("1--2"), "--", pieces);
    EXPECT_EQ(pieces, List({"kept", "x", "y", "z", "1", "2"}));
}

// An empty separator would match at each position without moving on, so it is refused by an
// exception.
TEST(Split, EmptySeparatorIsInvalidInput)
{
    stringList pieces = List({"kept"});
    EXPECT_THROW(Nq::split("abc", "", pieces), Nq::invalid_input);
    EXPECT_THROW(Nq::split(std::string("abc"), "", pieces), Nq::invalid_input);
    EXPECT_THROW(Nq::split("abc", ""), Nq::invalid_input);
    // The throwing calls leave the caller's list as it was.
    EXPECT_EQ(pieces, List({"kept"}));
}

TEST(Split, TrimmedAndNonEmptyForms)
{
    // Pieces are trimmed first and dropped if empty afterwards; the blank between the two
    // semicolons therefore leaves no item.
    EXPECT_EQ(Nq::splitTrim(" a ; ; b ", ';'), List({"a", "b"}));
    // Unlike split, an empty text gives an empty list here.
    EXPECT_EQ(Nq::splitTrim("", ';'), List({}));
    EXPECT_EQ(Nq::splitTrim("gzip,  deflate ,br", ','), List({"gzip", "deflate", "br"}));
    EXPECT_EQ(Nq::splitTrim("x;", ';'), List({"x"}));
    EXPECT_EQ(Nq::splitNonEmptyBackslash("\\a\\\\b\\"), List({"a", "b"}));
    EXPECT_EQ(Nq::splitNonEmptySlash("/usr//lib/"), List({"usr", "lib"}));
    EXPECT_EQ(Nq::splitNonEmpty("::", ':'), List({}));
    stringList pieces = List({""});
    // The filter applies to the new pieces only. Cleaning the whole list instead would also remove
    // the empty item put in beforehand.
    Nq::splitNonEmpty("a,,b", ',', pieces);
    EXPECT_EQ(pieces, List({"", "a", "b"}));  // what was in the list stays
    stringList withEmpty = List({"", "a", "", "", "b", ""});
    Nq::removeEmpty(withEmpty);
    EXPECT_EQ(withEmpty, List({"a", "b"}));
}

TEST(Split, Once)
{
    EXPECT_EQ(Nq::splitOnce("k=v=w", "="), std::make_pair(std::string("k"), std::string("v=w")));
    // Without a separator the whole text is the first part. An empty second part therefore does
    // not tell whether a separator was found.
    EXPECT_EQ(Nq::splitOnce("kv", "="), std::make_pair(std::string("kv"), std::string()));
    EXPECT_EQ(Nq::splitOnce("a: b", ": "), std::make_pair(std::string("a"), std::string("b")));
    EXPECT_EQ(Nq::splitOnce("=", "="), std::make_pair(std::string(), std::string()));
}

TEST(JoinArgs, OnlyItemsWithABlankAreQuoted)
{
    // The empty last item adds nothing but the space before it. An empty first item leaves no
    // space, as the next check shows, because nothing has been written yet.
    EXPECT_EQ(Nq::joinArgs(List({"prog", "a b", ""})), "prog \"a b\" ");
    EXPECT_EQ(Nq::joinArgs(List({"", "x"})), "x");
    EXPECT_EQ(Nq::joinArgs(List({})), "");
    // Only the space triggers quoting: the item with a tab stays bare. Backslashes are copied
    // unchanged.
    EXPECT_EQ(Nq::joinArgs(List({"-o", "C:\\Program Files\\x", "tab\there"})), "-o \"C:\\Program Files\\x\" tab\there");
    EXPECT_EQ(Nq::joinArgs(List({"say \"hi\""})), "\"say \"hi\"\"");
}

TEST(Paths, JoinSeparatorsAndTokens)
{
    std::string path;
    // An empty path gets no separator, since a leading one would turn a relative name into a path
    // from the root.
    Nq::pathJoin(path, "x");
    EXPECT_EQ(path, "x");
    path = "c:/";
    // A separator of either kind at the end is kept as it is; only a path without one gets a
    // backslash.
    Nq::pathJoin(path, "x");
    EXPECT_EQ(path, "c:/x");
    path = "c:\\dir\\";
    Nq::pathJoin(path, std::string("x"));
    EXPECT_EQ(path, "c:\\dir\\x");
    path = "c:\\dir";
    Nq::pathJoin(path, "x");
    EXPECT_EQ(path, "c:\\dir\\x");

    EXPECT_TRUE(Nq::isPathSeparator('/'));
    EXPECT_TRUE(Nq::isPathSeparator('\\'));
    EXPECT_FALSE(Nq::isPathSeparator(':'));
    EXPECT_TRUE(Nq::isPathSeparator(L'\\'));
    EXPECT_FALSE(Nq::isPathSeparator(L'|'));

    const char* date = "Sun, 06 Nov  1994";
    const char* p = date;
    // nextToken moves the pointer past the next run of separators and returns whether any text
    // follows. In the date it goes from 0 to 5, 8 and 13; the last call finds no more blanks and
    // stops at the NUL.
    EXPECT_TRUE(Nq::nextToken(p, ' '));
    EXPECT_EQ(p, date + 5);
    EXPECT_TRUE(Nq::nextToken(p, ' '));
    EXPECT_EQ(p, date + 8);
    EXPECT_TRUE(Nq::nextToken(p, ' '));  // past both blanks
    EXPECT_EQ(p, date + 13);
    EXPECT_FALSE(Nq::nextToken(p, ' '));
    EXPECT_EQ(*p, '\0');
    const char* trailing = "a::";
    p = trailing;
    // A run of separators that reaches the end gives false, because no token follows it.
    EXPECT_FALSE(Nq::nextToken(p, ':'));
    EXPECT_EQ(p, trailing + 3);
    p = trailing;
    // With NUL as the separator the walk must still stop at the end of the text instead of
    // stepping over it.
    EXPECT_FALSE(Nq::nextToken(p, '\0'));
    EXPECT_EQ(p, trailing + 3);

    EXPECT_FALSE(Nq::hasNonDot(L""));
    EXPECT_FALSE(Nq::hasNonDot(L"."));
    EXPECT_FALSE(Nq::hasNonDot(L".."));
    EXPECT_FALSE(Nq::hasNonDot(L"..."));
    EXPECT_TRUE(Nq::hasNonDot(L".git"));
    EXPECT_TRUE(Nq::hasNonDot(L"a."));
}

// Finds on a text that ends right before a no-access page; the C-string forms get its NUL as the last
// byte of the copy.
class Find : public ::testing::Test {
protected:
    // Runs the counted and the NUL-terminated form on the same input and expects one answer. The
    // counted copy holds no NUL, so stepping past its length faults; the other copy faults on a
    // step past its NUL.
    size_t FindIn(const std::string& text, const char* needle, size_t start)
    {
        GuardedCopy counted(text);
        GuardedCopy terminated(text.c_str(), text.size() + 1);
        const size_t a = Nq::find(counted.text(), counted.size(), needle, npos, start);
        const size_t b = Nq::find(terminated.text(), needle, start);
        EXPECT_EQ(a, b) << text << " / " << needle;
        return a;
    }
    // The same double check for the backward search. Here start is the highest position at which a
    // match may begin.
    size_t RFindIn(const std::string& text, const char* needle, size_t start)
    {
        GuardedCopy counted(text);
        GuardedCopy terminated(text.c_str(), text.size() + 1);
        const size_t a = Nq::rfind(counted.text(), counted.size(), needle, start);
        const size_t b = Nq::rfind(terminated.text(), needle, start);
        EXPECT_EQ(a, b) << text << " / " << needle;
        return a;
    }
};

TEST_F(Find, SubstringsWithStarts)
{
    // An empty needle is found at any start up to and including the length: 3 is accepted in
    // "abc", 4 is not.
    EXPECT_EQ(FindIn("abc", "", 3), 3u);
    EXPECT_EQ(FindIn("abc", "", 4), npos);
    EXPECT_EQ(FindIn("abc", "", 0), 0u);
    EXPECT_EQ(FindIn("abcabc", "bc", 0), 1u);
    EXPECT_EQ(FindIn("abcabc", "bc", 2), 4u);
    EXPECT_EQ(FindIn("abcabc", "bc", 5), npos);
    // A start far beyond the end gives npos. The terminated form has to notice this before it
    // reads at the start offset, which lies outside the text.
    EXPECT_EQ(FindIn("abcabc", "bc", 100), npos);
    EXPECT_EQ(FindIn("ab", "abc", 0), npos);
    EXPECT_EQ(FindIn("aab", "ab", 0), 1u);
    EXPECT_EQ(FindIn("xyz", "z", 0), 2u);
    EXPECT_EQ(FindIn("\r\n\r\n", "\r\n\r\n", 0), 0u);
    EXPECT_EQ(FindIn("", "", 0), 0u);
    EXPECT_EQ(FindIn("", "a", 0), npos);
    // Both lengths end at an earlier NUL.
    EXPECT_EQ(Nq::find("ab\0cd", 5, "cd", npos, 0), npos);
    // The needle's length cuts "cdx" to "cd", which sits at 2.
    EXPECT_EQ(Nq::find("abcd", 4, "cdx", 2, 0), 2u);
    EXPECT_EQ(Nq::find("abcd", 4, "c\0d", 3, 0), 2u);
}

TEST_F(Find, ReverseWithStarts)
{
    EXPECT_EQ(RFindIn("abcabc", "bc", 100), 4u);
    EXPECT_EQ(RFindIn("abcabc", "bc", npos), 4u);
    // The match at 4 begins after the start of 3, so the earlier one at 1 is the answer.
    EXPECT_EQ(RFindIn("abcabc", "bc", 3), 1u);
    EXPECT_EQ(RFindIn("abcabc", "bc", 0), npos);
    EXPECT_EQ(RFindIn("abcabc", "ab", 0), 0u);
    EXPECT_EQ(RFindIn("ab", "abc", npos), npos);  // a needle longer than the text
    EXPECT_EQ(RFindIn("", "a", npos), npos);
    // An empty needle is found at the start or at the length, whichever is smaller: 1, then 3 for
    // a start of 100.
    EXPECT_EQ(RFindIn("abc", "", 1), 1u);
    EXPECT_EQ(RFindIn("abc", "", 100), 3u);
    EXPECT_EQ(Nq::rfind("ab\0ab", 5, "ab", npos), 0u);
}

TEST_F(Find, Characters)
{
    // The bytes are 'a', 'b', NUL, 'c', 'b'. find and rfind see just the first two, while findChar
    // sees all five.
    GuardedCopy counted(std::string("ab\0cb", 5));
    EXPECT_EQ(Nq::find(counted.text(), 5, 'b', 0), 1u);
    EXPECT_EQ(Nq::find(counted.text(), 5, 'b', 2), npos);  // the NUL ends the text
    EXPECT_EQ(Nq::find(counted.text(), 5, 'c', 0), npos);
    EXPECT_EQ(Nq::findChar(counted.text(), 5, 'c', 0), 3u);  // NUL bytes are ordinary
    EXPECT_EQ(Nq::findChar(counted.text(), 5, 'b', 2), 4u);
    EXPECT_EQ(Nq::findChar(counted.text(), 5, '\0', 0), 2u);
    EXPECT_EQ(Nq::findChar(counted.text(), 5, 'b', 5), npos);
    EXPECT_EQ(Nq::findChar(counted.text(), 4, 'b', 2), npos);
    EXPECT_EQ(Nq::rfind(counted.text(), 5, 'b'), 1u);
    EXPECT_EQ(Nq::rfind(counted.text(), 1, 'b'), npos);
    EXPECT_EQ(Nq::rfind(counted.text(), 0, 'a'), npos);

    // The length of 6 takes the literal's NUL into the copy, which the forms without a length need
    // in order to stop.
    GuardedCopy terminated(std::string("a/b/c", 6));
    EXPECT_EQ(Nq::find(terminated.text(), '/'), 1u);
    EXPECT_EQ(Nq::find(terminated.text(), '/', 2), 3u);
    EXPECT_EQ(Nq::find(terminated.text(), '/', 4), npos);
    EXPECT_EQ(Nq::find(terminated.text(), '/', 100), npos);
    EXPECT_EQ(Nq::rfind(terminated.text(), '/'), 3u);
    EXPECT_EQ(Nq::rfind(terminated.text(), '/', 2), 1u);
    EXPECT_EQ(Nq::rfind(terminated.text(), '/', 0), npos);
    // A miss gives the text's length, not npos, so the result can serve directly as the end of a
    // range.
    EXPECT_EQ(Nq::findOrEnd(terminated.text(), 'z'), 5u);
    EXPECT_EQ(Nq::findOrEnd(terminated.text(), 'b'), 2u);
    EXPECT_EQ(Nq::findOrEnd(terminated.text(), "z"), 5u);
    EXPECT_EQ(Nq::findOrEnd(terminated.text(), "/c"), 3u);
    EXPECT_EQ(Nq::findOrEnd("abc", "z"), 3u);
}

TEST(GetOrThrow, KeysIgnoreAsciiCase)
{
    std::map<std::string, int, Nq::lessNoCase> map = {{"Path", 1}, {"Max-Age", 2}, {"\xC3\xA9", 3}};
    EXPECT_EQ(Nq::getOrThrow(map, "PATH"), 1);
    // On a map that is not const the result is a reference to the stored value, so the assignment
    // reaches the map.
    Nq::getOrThrow(map, "max-age") = 5;
    EXPECT_EQ(map["Max-Age"], 5);
    const auto& view = map;
    EXPECT_EQ(Nq::getOrThrow(view, "\xC3\xA9"), 3);
    EXPECT_THROW(Nq::getOrThrow(map, "\xC3\x89"), Nq::invalid_input);
    try {
        Nq::getOrThrow(view, "Domain");
        ADD_FAILURE() << "no exception";
    } catch (const Nq::invalid_input& e) {
        EXPECT_STREQ(e.what(), "invalid input");
    }
    // Failed lookups add no entry, as operator[] would have done.
    EXPECT_EQ(map.size(), 3u);
    // Signed bytes: the non-ASCII key orders first.
    EXPECT_EQ(map.begin()->first, "\xC3\xA9");
}

TEST(Bytes, CopyZeroAndData)
{
    const char source[] = "abcdef";
    // The array starts as zeros, so the six copied bytes are followed by a NUL and can be compared
    // as a C string.
    char target[8] = {};
    EXPECT_EQ(Nq::copyBytes(source, source + 6, target), target + 6);
    EXPECT_STREQ(target, "abcdef");
    const uint8_t bytes[] = {1, 2};
    uint8_t out[2] = {};
    EXPECT_EQ(Nq::copyBytes(bytes, bytes, out), out);

    // Every start alignment and length; the bytes around stay.
    for (size_t offset = 0; offset < 9; ++offset) {
        // Starts 0 to 8 and lengths 0 to 39 cover uneven heads, whole words and short tails for
        // code that clears several bytes at a time. The last byte touched is at most 46 of 64, so
        // untouched bytes follow in each round.
        for (size_t count = 0; count < 40; ++count) {
            std::vector<uint8_t> buffer(64, 0xAA);
            Nq::zeroBytes(buffer.data() + offset, count);
            for (size_t i = 0; i < buffer.size(); ++i) {
                const bool zeroed = i >= offset && i < offset + count;
                ASSERT_EQ(buffer[i], zeroed ? 0 : 0xAA) << offset << " " << count << " " << i;
            }
        }
    }

    std::vector<uint8_t> empty;
    std::vector<uint8_t> full(3);
    // For an empty vector data() may or may not be null; dataOrNull settles on null.
    EXPECT_EQ(Nq::dataOrNull(empty), nullptr);
    EXPECT_EQ(Nq::dataOrNull(full), full.data());
    const std::vector<uint8_t>& constFull = full;
    EXPECT_EQ(Nq::dataOrNull(constFull), full.data());
    EXPECT_EQ(Nq::dataOrNull(std::string_view()), nullptr);
    EXPECT_EQ(Nq::dataOrNull(std::string_view(source, 2)), source);
}

// ----- matching, scanning, escaping -----

TEST(MatchLists, WholeTextsHeadsAndNumberedItems)
{
    // whole is the result for the complete text, head for the part before its first semicolon.
    // "Text/HTML ; charset=x" is cut to "Text/HTML" with the blank before the semicolon dropped,
    // and matches without regard to case. Without a semicolon the trailing blank counts, so
    // "text/html " fails both ways. Empty list items match nothing, not even an empty text.
    const struct {
        const char* text;
        const char* list;
        bool whole, head;
    } cases[] = {
        {"JPG", "bmp;jpg", true, true},
        {"", ";;", false, false},
        {"", "", false, false},
        {"jp", "jpg", false, false},
        {"jpg", ";;jpg;", true, true},
        {"Text/HTML ; charset=x", "text/plain;text/html", false, true},
        {"text/html;q=1", "text/html", false, true},
        {"text/html ", "text/html", false, false},
        {"text/html", "text/html ", false, false},
        {"\xC3\xA9", "\xC3\x89", false, false},
        {".WAV", ".mp3;.wav", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Nq::matchesList(c.text, c.list), c.whole) << c.text << " in " << c.list;
        EXPECT_EQ(Nq::matchesListUpToSemicolon(c.text, c.list), c.head) << c.text << " in " << c.list;
    }
    // A text matches if it is an item followed by nothing but digits, or by nothing: "COM12" is
    // "COM" and "12", while "LPT1x" fails at the x. Case matters here. An empty item is a valid
    // prefix, so "12" matches between the two commas of "COM,,LPT".
    const struct {
        const char* text;
        const char* list;
        bool match;
    } numbered[] = {
        {"COM1", "COM,LPT", true}, {"LPT", "COM,LPT", true},   {"COMX", "COM,LPT", false}, {"com1", "COM,LPT", false},
        {"COM12", "COM,LPT", true}, {"CO", "COM,LPT", false},  {"12", "COM,,LPT", true},   {"", "COM,", true},
        {"12", "COM,LPT", false},  {"x", "", false},           {"7", "", true},            {"LPT1x", "COM,LPT", false},
    };
    for (const auto& c : numbered)
        EXPECT_EQ(Nq::matchesNumberedList(c.text, c.list), c.match) << c.text << " in " << c.list;
    // A null list sets no limit and accepts the text.
    EXPECT_TRUE(Nq::matchesNumberedList("anything", nullptr));
}

TEST(WildcardMatch, Patterns)
{
    // '?' stands for exactly one byte, so the two bytes of "\xC3\xA9" do not match a single one.
    // For "abcb" and "*b" the star has to give up the first 'b' and stretch to the last. Case is
    // ignored.
    const struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"Song.MP3", "*.mp3", true},  {"a", "?*", true},         {"", "?", false},          {"abc", "a*c*", true},
        {"abc", "", false},           {"", "", true},            {"", "*", true},           {"", "**", true},
        {"abc", "a?c", true},         {"ac", "a?c", false},      {"abc", "*b", false},      {"abcb", "*b", true},
        {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*x", false}, {"a.b.c", "*.*.*", true},
        {"x.wav", "*.WAV", true},     {"abc", "abc*", true},     {"abcd", "abc", false},    {"ab", "abc", false},
        {"aXbXc", "a*b*c", true},     {"acb", "a*b*c", false},   {"a*b", "a*b", true},      {"\xC3\xA9", "?", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Nq::wildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
    // Many stars and no match: answered at once rather than after trying every split.
    const std::string as(60, 'a');
    // The eight literal 'a's could be placed on 60 letters in about 2.5 billion ways, all of them
    // failing for want of a 'b'.
    EXPECT_FALSE(Nq::wildcardMatch(as.c_str(), "*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(Nq::wildcardMatch((as + "b").c_str(), "*a*a*a*a*a*a*a*a*b"));

    EXPECT_TRUE(Nq::wildcardMatchAny("x.wav", "*.mp3;*.wav"));
    EXPECT_FALSE(Nq::wildcardMatchAny("x.ogg", "*.mp3;*.wav"));
    // The empty pattern between the two semicolons counts and matches the empty text, and no
    // other: "x" fails in the next check.
    EXPECT_TRUE(Nq::wildcardMatchAny("", "*.mp3;;*.wav"));
    EXPECT_FALSE(Nq::wildcardMatchAny("x", "*.mp3;;x.*"));
    EXPECT_TRUE(Nq::wildcardMatchAny("abc", "x;a*"));
}

TEST(ScanPattern, ConversionsAndViews)
{
    std::string_view out[3];
    // The fourth argument is the number of outputs and must agree with the conversions in the
    // pattern; the last one turns on case folding.
    ASSERT_TRUE(Nq::scanPattern("id=42;name=bob", "id=%d;name=%s", out, 2, false));
    EXPECT_EQ(out[0], "42");
    EXPECT_EQ(out[1], "bob");
    EXPECT_FALSE(Nq::scanPattern("id=x", "id=%d", out, 1, false));
    // %i accepts a sign where %d takes digits only, and a sign without a digit is no number.
    ASSERT_TRUE(Nq::scanPattern("v-3", "v%i", out, 1, false));
    EXPECT_EQ(out[0], "-3");
    EXPECT_FALSE(Nq::scanPattern("v-", "v%i", out, 1, false));
    EXPECT_FALSE(Nq::scanPattern("v-3", "v%d", out, 1, false));
    ASSERT_TRUE(Nq::scanPattern("100%", "%d%%", out, 1, false));
    EXPECT_EQ(out[0], "100");
    EXPECT_FALSE(Nq::scanPattern("100", "%d%%", out, 1, false));
    // %x takes hex digits of either case and stops at the '-'. The view shows them as written,
    // without folding.
    ASSERT_TRUE(Nq::scanPattern("0xBeEf-7", "0x%x-%u", out, 2, false));
    EXPECT_EQ(out[0], "BeEf");
    EXPECT_EQ(out[1], "7");
    // The view points into the scanned text.
    const char* text = "key=value";
    ASSERT_TRUE(Nq::scanPattern(text, "key=%s", out, 1, false));
    EXPECT_EQ(out[0].data(), text + 4);
    // Case folding only when asked.
    EXPECT_FALSE(Nq::scanPattern("ID=1", "id=%d", out, 1, false));
    EXPECT_TRUE(Nq::scanPatternNoCase("ID=1", "id=%d", out, 1));
    // The text must end with the pattern.
    EXPECT_FALSE(Nq::scanPattern("12x", "%d", out, 1, false));
    // %s needs at least one byte, so an empty text does not match it.
    EXPECT_FALSE(Nq::scanPattern("", "%s", out, 1, false));
    EXPECT_TRUE(Nq::scanPattern("", "", out, 0, false));
    EXPECT_FALSE(Nq::scanPattern("x", "", out, 0, false));
}

TEST(ScanPattern, ShortestStringRunsBackTrack)
{
    std::string_view out[3];
    // The first %s stops at the first place after which the rest matches.
    ASSERT_TRUE(Nq::scanPattern("a-b-c", "%s-%s", out, 2, false));
    EXPECT_EQ(out[0], "a");
    EXPECT_EQ(out[1], "b-c");
    // With "a" as the first run, %d meets 'b' and fails. The run then grows to "a-b", after which
    // "-12" fits.
    ASSERT_TRUE(Nq::scanPattern("a-b-12", "%s-%d", out, 2, false));
    EXPECT_EQ(out[0], "a-b");
    EXPECT_EQ(out[1], "12");
    ASSERT_TRUE(Nq::scanPattern("x:y:z", "%s:%s:%s", out, 3, false));
    EXPECT_EQ(out[2], "z");
    EXPECT_FALSE(Nq::scanPattern("a-b", "%s-%s-%s", out, 3, false));
    ASSERT_TRUE(Nq::scanPattern("name.tar.gz", "%s.gz", out, 1, false));
    EXPECT_EQ(out[0], "name.tar");
}

TEST(ScanPattern, PatternErrorsWhereTheWalkReachesThem)
{
    std::string_view out[2];
    const struct {
        const char* text;
        const char* pattern;
        size_t outputs;
    } errors[] = {
        {"id=42;name=bob", "id=%d;name=%s", 1},  // too few outputs
        {"42", "%d", 2},                         // too many
        {"42", "%d", 0},
        {"42", "%q", 1},                         // unknown conversion
        {"5%", "%d%", 1},                        // '%' at the end of the pattern
        {"%", "%", 0},
        {"abc", "abc%", 0},
    };
    for (const auto& e : errors)
        EXPECT_THROW(Nq::scanPattern(e.text, e.pattern, out, e.outputs, false), Nq::invalid_input) << e.pattern;
    // A text that fails to match before the walk reaches the error gives false.
    EXPECT_FALSE(Nq::scanPattern("x", "y%q", out, 1, false));
    EXPECT_FALSE(Nq::scanPattern("x", "y%", out, 0, false));
    // The pattern's last byte is the '%': nothing past its NUL is read.
    GuardedCopy pattern(std::string("v%\0", 3));
    EXPECT_THROW(Nq::scanPattern("v1", pattern.text(), out, 1, false), Nq::invalid_input);
}

TEST(XmlEscape, MarkupCharacters)
{
    // xmlEscape leaves the apostrophe alone; xmlEscapeAll also turns it into &apos;. The '&' of an
    // entity just written must not be escaped again, or '<' would end up as &amp;lt;.
    EXPECT_EQ(Nq::xmlEscape("a<b & \"c\" 'd' >"), "a&lt;b &amp; &quot;c&quot; 'd' &gt;");
    EXPECT_EQ(Nq::xmlEscapeAll("a<b & \"c\" 'd' >"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;");
    EXPECT_EQ(Nq::xmlEscape(""), "");
    EXPECT_EQ(Nq::xmlEscape("caf\xC3\xA9"), "caf\xC3\xA9");
    // Both the address and the caption are escaped, so the quotes in the address cannot end the
    // href attribute early. The caption's apostrophe comes out as &apos;, as with xmlEscapeAll.
    EXPECT_EQ(Nq::htmlLink("http://h/?a=1&b=\"2\"", "Tom's <page>"),
              "<a href=\"http://h/?a=1&amp;b=&quot;2&quot;\">Tom&apos;s &lt;page&gt;</a>");
}

} // namespace
