/*
 * Checks the percent and form encoders, the decoder and the query readers of Nq against expected
 * text. The encoder tests build their expectation independently: expectEncoding walks the input
 * byte by byte and compares the outcome with what the encoder wrote, so a test only names the
 * bytes left alone and the form of a blank. Table rows cover the decoder and the path splitter,
 * where malformed escapes, empty pieces and repeated names matter most. The tests share no state,
 * so their order does not matter.
 */
#include "nq/net/urlencode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/common/guardedcopy.h"

namespace {

using Nq::parameterMap;

// Gives the 255 bytes 0x01 to 0xFF in ascending order. NUL is left out because the encoders that
// take a C string would end there.
std::string allBytesFrom1()
{
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        bytes += char(c);
    return bytes;
}

// The bytes that a "%XX" encoder with the kept set leaves alone; every other byte must come out as
// "%XX" in upper case, the blank as blankText.
void expectEncoding(const std::string& input, const std::string& output, const std::string& kept,
                    const std::string& blankText, const std::string& before = "")
{
    // Starting from the text already in the output shows that an appending encoder adds to its
    // string instead of replacing it.
    std::string expected = before;
    for (const char c : input) {
        // The unsigned value is needed twice: isalnum is undefined for negative arguments, and the
        // shift must give a table index from 0 to 15. For '/', 0x2F, the digits are at 2 and 15,
        // giving "%2F".
        const unsigned char u = static_cast<unsigned char>(c);
        // The bound of 0x80 keeps the expectation independent of the locale, in which isalnum may
        // accept bytes above ASCII.
        if (std::isalnum(u) && u < 0x80)
            expected += c;
        else if (kept.find(c) != std::string::npos)
            expected += c;
        else if (c == ' ')
            expected += blankText;
        else
            expected += "%" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 15];
    }
    EXPECT_EQ(output, expected);
}

TEST(PercentDecode, Table)
{
    struct Row {
        const char* text;
        const char* decoded;
    };
    // An escape that is cut short or has a non-hex digit stays as it stands, and so does "%00". In
    // "%%41" the first '%' has no two hex digits after it, so it is copied and reading goes on at
    // the second, giving "%A".
    const Row rows[] = {
        {"a+b%2Fc%41", "a b/cA"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%2x", "%2x"},
        {"%zz", "%zz"},
        {"%00", "%00"},
        {"%0", "%0"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%2b%2B", "++"},
        {"%c3%A4", "\xC3\xA4"},
        {"%7f%80%ff", "\x7F\x80\xFF"},
        {"%01", "\x01"},
        {"+%20+", "   "},
        {"\xC3\xA4 x", "\xC3\xA4 x"},
        {"", ""},
    };
    for (const Row& r : rows) {
        const std::string text = r.text;
        GuardedText withNul(text);
        EXPECT_EQ(Nq::percentDecode(withNul.c_str()), r.decoded) << r.text;
        GuardedCopy bare(text);
        EXPECT_EQ(Nq::percentDecode(bare.text(), bare.size()), r.decoded) << r.text;
    }
    // The length form stops at its length, also inside an escape, and keeps NUL bytes.
    EXPECT_EQ(Nq::percentDecode("%41%42", 5), "A%4");
    // The expected string needs its explicit length of 3, since a plain literal would end at the
    // NUL.
    EXPECT_EQ(Nq::percentDecode("a\0%41", 5), std::string("a\0A", 3));
}

TEST(PercentEncode, KeptSetsAtTheirEdges)
{
    const std::string bytes = allBytesFrom1();
    // The kept sets differ by encoder: the path form also leaves '/', while formEncodeText turns
    // '_' and '~' into escapes that the other two form encoders do not write.
    expectEncoding(bytes, Nq::percentEncodeComponent(bytes.c_str()), "_-!.~'()*", "%20");
    expectEncoding(bytes, Nq::percentEncodePath(bytes.c_str()), "_-!.~'()*/", "%20");
    expectEncoding(bytes, Nq::percentEncode(bytes.c_str(), ";/"), ";/", "%20");
    expectEncoding(bytes, Nq::percentEncode(bytes.c_str(), ""), "", "%20");
    expectEncoding(bytes, Nq::formEncodeText(bytes.c_str()), "-.", "+");
    std::string appended = ">";
    Nq::formEncodeAppend(appended, bytes.c_str());
    expectEncoding(bytes, appended, "_-.~", "+", ">");
    std::string formed = "<";
    Nq::formEncode(formed, bytes.data(), bytes.size());
    expectEncoding(bytes, formed, "_-.~", "+", "<");
}

TEST(PercentEncode, Examples)
{
    EXPECT_EQ(Nq::percentEncodeComponent("a b/c~(1)"), "a%20b%2Fc~(1)");
    EXPECT_EQ(Nq::percentEncodePath("a b/c~(1)"), "a%20b/c~(1)");
    // A '%' in the input is encoded like other bytes, so text that is already encoded gets encoded
    // a second time: "%41" becomes "%2541".
    EXPECT_EQ(Nq::percentEncodePath(std::string("%41+")), "%2541%2B");
    EXPECT_EQ(Nq::formEncodeText("a_b~c"), "a%5Fb%7Ec");
    EXPECT_EQ(Nq::formEncodeText("a b"), "a+b");
    std::string out;
    const std::string text = "x y&z=\xC3\xA9";
    Nq::formEncode(out, text.data(), text.size());
    EXPECT_EQ(out, "x+y%26z%3D%C3%A9");
    // formEncode takes NUL bytes; the C-string encoders end at the NUL.
    out.clear();
    Nq::formEncode(out, "a\0b", 3);
    EXPECT_EQ(out, "a%00b");
    EXPECT_EQ(Nq::percentEncodeComponent("a\0b"), "a");
    out = "k=";
    Nq::formEncodeAppend(out, "1 2");
    EXPECT_EQ(out, "k=1+2");
    // A null pointer is accepted with length 0 and leaves the output as it was.
    Nq::formEncode(out, nullptr, 0);
    EXPECT_EQ(out, "k=1+2");
}

TEST(PercentEncode, DecodeReversesTheEncoders)
{
    // The round trip depends on '+' being written as "%2B": the decoder reads a bare '+' as a
    // blank, so a literal plus would otherwise be lost.
    const std::string bytes = allBytesFrom1();
    EXPECT_EQ(Nq::percentDecode(Nq::percentEncodeComponent(bytes.c_str()).c_str()), bytes);
    std::string formed;
    Nq::formEncode(formed, bytes.data(), bytes.size());
    EXPECT_EQ(Nq::percentDecode(formed.c_str()), bytes);
}

TEST(PercentEncode, UnreservedCharacters)
{
    std::string kept;
    for (int c = 0; c < 256; ++c)
        if (Nq::isUnreservedChar(char(c)))
            kept += char(c);
    // The loop runs in byte order, which is why '-' and '.' come before the digits and '_' stands
    // between the two cases of letters.
    EXPECT_EQ(kept, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

TEST(WideHelpers, UrlEncodeWide)
{
    EXPECT_EQ(Nq::urlEncodeWide(L"aZ09 -_.~\u00E4\u20AC"), L"aZ09%20%2D%5F%2E%7E%C3%A4%E2%82%AC");
    // With 16-bit wchar_t this character is a surrogate pair; the two halves must be joined before
    // the UTF-8 step to give these four bytes.
    EXPECT_EQ(Nq::urlEncodeWide(L"\U0001F600"), L"%F0%9F%98%80");
    EXPECT_EQ(Nq::urlEncodeWide(L""), L"");
}

TEST(WideHelpers, PlusEscape)
{
    XString text(L"a b@c&d & e");
    // The text is changed in place: blanks and '@' become '+', and the flag decides whether '&'
    // becomes "&amp;".
    Nq::plusEscape(text, false);
    EXPECT_EQ(text, L"a+b+c&d+&+e");
    XString escaped(L"a b@c&d & e");
    Nq::plusEscape(escaped, true);
    EXPECT_EQ(escaped, L"a+b+c&amp;d+&amp;+e");
    XString unchanged(L"plain");
    Nq::plusEscape(unchanged, true);
    EXPECT_EQ(unchanged, L"plain");
}

TEST(Query, SplitPathQuery)
{
    struct Row {
        const char* target;
        const char* path;
        parameterMap parameters;
    };
    // Pieces are split at '&' and at their first '=' before decoding, so "%3D=%26" gives the name
    // "=" with the value "&". Empty pieces are dropped, a later value replaces an earlier one, and
    // a name without '=' gets an empty value.
    const Row rows[] = {
        {"/p?a=1&&b=%41&a=2&c", "/p", {{"a", "2"}, {"b", "A"}, {"c", ""}}},
        {"/p", "/p", {}},
        {"/p?", "/p", {}},
        {"?x", "", {{"x", ""}}},
        {"/p?&&&", "/p", {}},
        {"/p?a==b&=v&%3D=%26", "/p", {{"a", "=b"}, {"", "v"}, {"=", "&"}}},
        {"/p?q=a+b%2&r=%", "/p", {{"q", "a b%2"}, {"r", "%"}}},
        {"/a?b?c=d", "/a", {{"b?c", "d"}}},
        {"", "", {}},
    };
    for (const Row& r : rows) {
        const std::string target = r.target;
        GuardedText guarded(target);
        // Stale contents show that both outputs are replaced, even by an empty target.
        std::string path = "stale";
        parameterMap parameters{{"stale", "1"}};
        Nq::splitPathQuery(path, parameters, guarded.c_str());
        EXPECT_EQ(path, r.path) << r.target;
        EXPECT_EQ(parameters, r.parameters) << r.target;
    }
}

TEST(Query, ParseQueryAddsFromItsStart)
{
    parameterMap parameters{{"keep", "1"}, {"a", "old"}};
    // Index 3 is the 'a' after "xx&". Entries already in the map stay unless the query names them
    // again.
    Nq::parseQuery(parameters, "xx&a=new&b", 3);
    EXPECT_EQ(parameters, (parameterMap{{"keep", "1"}, {"a", "new"}, {"b", ""}}));
    Nq::parseQuery(parameters, "abc", 9);  // a start past the end reads nothing
    EXPECT_EQ(parameters.size(), 3u);
}

TEST(Query, ParseQueryParameterReadsOnlyItsPiece)
{
    // Both escapes are incomplete, one ending at the '=' and one at the end of the piece, so
    // neither may take in what follows.
    const std::string piece = "n%4=v%4";
    GuardedCopy guarded(piece);
    parameterMap parameters;
    Nq::parseQueryParameter(parameters, guarded.text(), guarded.size());
    EXPECT_EQ(parameters, (parameterMap{{"n%4", "v%4"}}));
    GuardedCopy name(std::string("a%2"));
    Nq::parseQueryParameter(parameters, name.text(), name.size());
    EXPECT_EQ(parameters.at("a%2"), "");
    Nq::parseQueryParameter(parameters, "x=1&y=2", 3);
    EXPECT_EQ(parameters.at("x"), "1");
    EXPECT_EQ(parameters.count("y"), 0u);
}

TEST(Query, ParametersContained)
{
    const parameterMap empty;
    const parameterMap a{{"charset", "utf-8"}};
    const parameterMap ab{{"charset", "utf-8"}, {"q", "1"}};
    const parameterMap upper{{"charset", "UTF-8"}};
    const parameterMap otherName{{"Charset", "utf-8"}};
    // The first map must be found within the second, with equal names and values and case
    // respected; an empty first map is contained in any second one.
    EXPECT_TRUE(Nq::parametersContained(empty, empty));
    EXPECT_TRUE(Nq::parametersContained(empty, ab));
    EXPECT_TRUE(Nq::parametersContained(a, ab));
    EXPECT_TRUE(Nq::parametersContained(a, a));
    EXPECT_FALSE(Nq::parametersContained(ab, a));
    EXPECT_FALSE(Nq::parametersContained(a, empty));
    EXPECT_FALSE(Nq::parametersContained(a, upper));
    EXPECT_FALSE(Nq::parametersContained(a, otherName));
}

} // namespace
