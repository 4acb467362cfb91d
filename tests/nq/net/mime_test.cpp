/*
 * Checks the helpers that map a path to a MIME type, take header values apart, compare content
 * types and cut a multipart body into parts. Most tests walk a table of rows, run one function on
 * the row and compare the result with the row's expectation. Many inputs first go through
 * GuardedText or GuardedCopy, and the function gets a pointer into that copy, not into the
 * literal. The multipart tests share parseGuarded, which flattens each parsed part to one string,
 * and writtenBody, which serves both as a plain parse and as the source of the truncated bodies.
 */
#include "nq/net/mime.h"

#include <gtest/gtest.h>

#include <ostream>
#include <list>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "tests/common/guardedcopy.h"

namespace {

using Nq::parameterMap;

TEST(MimeTable, DefaultsInOrder)
{
    Nq::mimeTable table;
    Nq::mimeTypes(table);
    const Nq::mimeTable expected = {
        {".txt", "text/plain"}, {".html", "text/html"},  {".htm", "text/html"},  {".xml", "text/xml"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},  {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},  {".opus", "audio/opus"}, {".wav", "audio/wave"}, {".mp4", "audio/mp4"},
        {".m4a", "audio/x-m4a"},
    };
    EXPECT_EQ(table, expected);
    // Adding under ".TXT" replaces the ".txt" entry instead of making a second one: the size stays
    // the same and the lower-case key now gives the new type.
    Nq::addMimeType(table, ".TXT", "text/x-plain");
    EXPECT_EQ(table.size(), expected.size());
    EXPECT_EQ(table.at(".txt"), "text/x-plain");
}

TEST(MimeTable, Lookup)
{
    Nq::mimeTable table;
    Nq::mimeTypes(table);
    struct Row {
        const char* path;
        const char* type;
    };
    // The last dot decides, so "archive.tar.gz" is looked up as ".gz", which the default table
    // lacks, while "a.b.txt" gives ".txt". A directory with a dot, as in "C:\dir.html\file",
    // yields no known extension and falls back to application/octet-stream.
    const Row rows[] = {
        {"photo.JPG", "image/jpeg"},
        {"C:\\music\\song.Mp3", "audio/mpeg"},
        {"tune.m4a", "audio/x-m4a"},
        {"archive.tar.gz", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"C:\\dir.html\\file", "application/octet-stream"},
        {"a.b.txt", "text/plain"},
        {"/web/dir.html/file", "application/octet-stream"},  // ".html/file" is no extension in the table
        {"page.html/", "application/octet-stream"},
        {".png", "image/png"},
        {"x.", "application/octet-stream"},
    };
    for (const Row& r : rows) {
        GuardedText path(r.path);
        EXPECT_STREQ(Nq::mimeTypeForExtension(table, path.c_str()), r.type) << r.path;
    }
    // The result points into the table.
    EXPECT_EQ(Nq::mimeTypeForExtension(table, "a.txt"), table.at(".txt").c_str());
    // Until here ".gz" was unknown and gave the fallback. Once added in lower case it is also
    // found for ".GZ", since the lookup ignores the case of the path.
    Nq::addMimeType(table, ".gz", "application/gzip");
    EXPECT_STREQ(Nq::mimeTypeForExtension(table, "archive.tar.GZ"), "application/gzip");
    // The fallback does not depend on a table entry, so even an empty table gives a usable string.
    EXPECT_STREQ(Nq::mimeTypeForExtension(Nq::mimeTable(), "a.txt"), "application/octet-stream");
}

struct ParametersCase {
    const char* text;
    const char* value;
    parameterMap parameters;
};

// GoogleTest finds this by argument-dependent lookup when it names a failing parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const ParametersCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

// The instantiation below gives these cases the suite name Table/HeaderParameters, which keeps
// them apart from the plain TEST(HeaderParameters, Quotes).
class HeaderParameters : public ::testing::TestWithParam<ParametersCase> {};

TEST_P(HeaderParameters, ValueAndParameters)
{
    const ParametersCase& c = GetParam();
    GuardedText text(c.text);
    // Both outputs start with leftovers, so a parser that merely adds to them, or returns early
    // for an empty text, fails the comparison.
    std::string value = "stale";
    parameterMap parameters{{"stale", "1"}};
    Nq::parseHeaderParameters(text.c_str(), value, parameters);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(parameters, c.parameters);
}

// Parameters are cut at semicolons outside quotes, then at the first '=' outside quotes, with
// blanks around the pieces dropped. "a/b; n = v ; flag ; n=w" stores n as v, flag as empty, then
// overwrites n with w. Blank pieces are skipped, but "=v" counts and gets an empty name. Names
// keep their case and their quotes, whereas quotes are removed from parameter values.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderParameters,
    ::testing::Values(
        ParametersCase{"text/html; charset=\"utf-8\"", "text/html", {{"charset", "utf-8"}}},
        ParametersCase{" text/plain \t", "text/plain", {}},
        ParametersCase{"", "", {}},
        ParametersCase{"a/b;x=\"1;2\";y=3", "a/b", {{"x", "1;2"}, {"y", "3"}}},
        ParametersCase{"a/b; n = v ; flag ; n=w", "a/b", {{"n", "w"}, {"flag", ""}}},
        ParametersCase{"a/b; k=\"x=y\"; \"q=r\"", "a/b", {{"k", "x=y"}, {"\"q=r\"", ""}}},
        ParametersCase{"a/b; k=\"a\"b\"c\"", "a/b", {{"k", "abc"}}},
        ParametersCase{"a/b;;  ; c=", "a/b", {{"c", ""}}},
        ParametersCase{"a/b; =v", "a/b", {{"", "v"}}},
        ParametersCase{"a/b;Name=1;name=2", "a/b", {{"Name", "1"}, {"name", "2"}}},
        // The value ends at the first ';' even inside quotes; an unclosed quote runs to the end.
        ParametersCase{"\"a;b\"; c=1", "\"a", {{"b\"; c=1", ""}}},
        ParametersCase{"a/b; k=\"open; j=2", "a/b", {{"k", "open; j=2"}}},
        ParametersCase{"form-data; name=\"f\"; filename=\"a b.txt\"", "form-data",
                       {{"name", "f"}, {"filename", "a b.txt"}}}));

TEST(HeaderParameters, Quotes)
{
    // The characters are a, quote, semicolon, quote, b, semicolon, c. The semicolon at index 2
    // lies between quotes, so the first one that counts is at index 5.
    const char* text = "a\";\"b;c";
    EXPECT_EQ(Nq::findUnquoted(text, ';'), text + 5);
    EXPECT_EQ(Nq::findUnquoted("\";\"", ';'), nullptr);
    EXPECT_EQ(Nq::findUnquoted("abc", ';'), nullptr);
    EXPECT_EQ(Nq::findUnquoted("", ';'), nullptr);
    EXPECT_EQ(Nq::removeQuotes("\"a\"\"b\"c"), "abc");
    EXPECT_EQ(Nq::removeQuotes(""), "");
}

TEST(ContentType, Matches)
{
    struct Row {
        const char* a;
        const char* b;
        bool allowX;
        bool matches;
    };
    // The comparison is one-sided: parameters of b must be present in a with the same value, while
    // extra ones in a are ignored. That is why charset=utf-8 matches when it stands in a alone,
    // but not when it stands in b alone. Type and subtype are compared without regard to case,
    // parameter values with it. With allowX set, an "x-" may stand on either side.
    const Row rows[] = {
        {"audio/x-m4a", "audio/m4a", true, true},
        {"audio/x-m4a", "audio/m4a", false, false},
        {"audio/m4a", "audio/x-m4a", true, true},
        {"audio/x-m4a", "audio/x-m4a", false, true},
        {"Audio/X-M4A", "audio/m4a", true, false},  // only a lower-case "x-" is stripped
        {"AUDIO/x-M4A", "audio/m4a", true, true},
        {"text/plain; charset=utf-8", "text/plain", false, true},
        {"text/plain", "text/plain; charset=utf-8", false, false},
        {"text/plain; charset=utf-8; q=1", "text/plain;charset=\"utf-8\"", false, true},
        {"text/plain; charset=UTF-8", "text/plain; charset=utf-8", false, false},
        {"TEXT/Plain", "text/plain", false, true},
        {"text/plain", "text/html", true, false},
        {"x-a", "a", true, false},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8;", false, true},
    };
    for (const Row& r : rows) {
        GuardedText a(r.a), b(r.b);
        EXPECT_EQ(Nq::contentTypeMatches(a.c_str(), b.c_str(), r.allowX), r.matches)
            << r.a << " / " << r.b << " allowX " << r.allowX;
    }
}

TEST(ContentType, XSubtype)
{
    struct Row {
        const char* type;
        bool hasX;
        const char* stripped;
    };
    // The prefix counts directly behind the first slash. "x-a/b" has it before the slash and
    // "a/b/x-c" behind a second one, so both stay as they are, while "a/x-" is stripped down to an
    // empty subtype.
    const Row rows[] = {
        {"audio/x-m4a", true, "audio/m4a"}, {"audio/m4a", false, "audio/m4a"},  {"audio/X-m4a", false, "audio/X-m4a"},
        {"x-a/b", false, "x-a/b"},          {"a/x-", true, "a/"},               {"a/x", false, "a/x"},
        {"noslash", false, "noslash"},      {"a/b/x-c", false, "a/b/x-c"},      {"", false, ""},
    };
    for (const Row& r : rows) {
        GuardedText type(r.type);
        EXPECT_EQ(Nq::hasXSubtype(type.c_str()), r.hasX) << r.type;
        EXPECT_EQ(Nq::stripXSubtype(type.c_str()), r.stripped) << r.type;
    }
}

TEST(HeaderLine, Split)
{
    // The name is lowered and blanks in front of the value go, but the trailing blank stays part
    // of the value.
    EXPECT_EQ(Nq::splitHeaderLine("Content-Type:  text/plain "), std::make_pair(std::string("content-type"),
                                                                                 std::string("text/plain ")));
    // The first colon splits the line; a later one belongs to the value, and a tab is skipped like
    // a space.
    EXPECT_EQ(Nq::splitHeaderLine("X-A:\tb: c"), std::make_pair(std::string("x-a"), std::string("b: c")));
    EXPECT_EQ(Nq::splitHeaderLine(":"), std::make_pair(std::string(), std::string()));
    EXPECT_THROW(Nq::splitHeaderLine("no colon"), Nq::invalid_input);
    EXPECT_THROW(Nq::splitHeaderLine(""), Nq::invalid_input);
}

TEST(FindBytes, FirstCompleteOccurrence)
{
    // The explicit length keeps the zero byte at index 2 and what follows it. Index 3 starts the
    // first "--b" and index 5 the only "b--b", because the b at index 1 is followed by the zero
    // byte.
    const std::string data("ab\0--b--b", 9);
    GuardedCopy guarded(data);
    EXPECT_EQ(Nq::findBytes(guarded.data(), guarded.size(), "--b"), 3u);
    EXPECT_EQ(Nq::findBytes(guarded.data(), guarded.size(), std::string("\0-", 2)), 2u);
    EXPECT_EQ(Nq::findBytes(guarded.data(), guarded.size(), "b--b"), 5u);
    EXPECT_EQ(Nq::findBytes(guarded.data(), guarded.size(), ""), 0u);
    // Four of the five bytes match at index 5 before the data ends. A partial match at the end
    // must count as not found.
    EXPECT_THROW(Nq::findBytes(guarded.data(), guarded.size(), "b--bx"), Nq::invalid_input);  // cut at the end
    EXPECT_THROW(Nq::findBytes(guarded.data(), guarded.size(), "zz"), Nq::invalid_input);
    // Ten bytes are sought in nine, so no starting position exists and the search has to fail
    // before it compares beyond the data.
    EXPECT_THROW(Nq::findBytes(guarded.data(), guarded.size(), data + "x"), Nq::invalid_input);
    EXPECT_THROW(Nq::findBytes(nullptr, 0, "a"), Nq::invalid_input);
}

// A part as text for comparisons: name|filename|contentType|data.
std::string describe(const Nq::formPart_t& part)
{
    return part.name + "|" + part.filename + "|" + part.contentType + "|" +
           std::string(part.data.begin(), part.data.end());
}

std::vector<std::string> describeAll(const std::list<Nq::formPart_t>& parts)
{
    std::vector<std::string> described;
    for (const Nq::formPart_t& part : parts)
        described.push_back(describe(part));
    return described;
}

// The parts are turned into strings while the guarded copy still exists, so the result does not
// depend on its lifetime.
std::vector<std::string> parseGuarded(const std::string& body, const char* boundary = "B")
{
    GuardedCopy guarded(body);
    return describeAll(Nq::parseMultipartFormData(guarded.data(), guarded.size(), boundary));
}

// A body as the request writes it: each part with its length, then the closing line.
const char writtenBodyText[] = "--B\r\n"
                                "Content-Disposition: form-data; name=\"a\"\r\n"
                                "Content-Length: 3\r\n"
                                "\r\n"
                                "1 2\r\n"
                                "--B\r\n"
                                "Content-Disposition: form-data; name=\"f\"; filename=\"x y.bin\"\r\n"
                                "Content-Length: 10\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "\r\n"
                                "\r\n--B\r\n\0--\r\n"
                                "--B--\r\n";
// The array size is used because the second part contains a zero byte, at which a string built
// from the pointer alone would stop. The 1 takes off the literal's own terminator.
const std::string writtenBody(writtenBodyText, sizeof writtenBodyText - 1);

TEST(Multipart, WrittenBodyWithLengths)
{
    // The second part's ten data bytes contain a complete delimiter line. Its Content-Length has
    // to win over a search for "--B", or the part would end up empty and the rest be misread.
    EXPECT_EQ(parseGuarded(writtenBody), (std::vector<std::string>{
                                      "a|||1 2",
                                      "f|x y.bin|application/octet-stream|" + std::string("\r\n--B\r\n\0--", 10),
                                  }));
}

TEST(Multipart, Table)
{
    struct Row {
        const char* name;
        std::string body;
        std::vector<std::string> parts;
    };
    // Without a length the data runs up to the line end before the next delimiter, so the lone
    // carriage return in "va\rlue" stays in the data. Text before the first delimiter and behind
    // the closing line is dropped. Missing headers leave their fields empty, hence results such as
    // "|||x".
    const Row rows[] = {
        {"no parts", "--B--\r\n", {}},
        {"preamble and no lengths",
         "This is the preamble.\r\n--B\r\ncontent-disposition: form-data; name=q\r\n\r\nva\rlue\r\n--B\r\n"
         "Content-Disposition:form-data\r\nX-Other: ignored\r\n\r\n\r\n--B--\r\nepilogue",
         {"q|||va\rlue", "|||"}},
        {"empty data with length", "--B\r\nContent-Disposition: form-data; name=e\r\nContent-Length: 0\r\n\r\n\r\n--B--\r\n",
         {"e|||"}},
        {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\nt\r\n--B--\r\n", {"||text/plain|t"}},
        {"LF line ends in the head", "--B\nContent-Length: 1\n\nx\n--B--", {"|||x"}},
        {"closing line without line end", "--B\r\nContent-Length: 1\r\n\r\nx\r\n--B--", {"|||x"}},
        {"later header wins", "--B\r\nContent-Length: 9\r\ncontent-length: 1\r\n\r\nx\r\n--B--\r\n", {"|||x"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(parseGuarded(r.body), r.parts) << r.name;
}

TEST(Multipart, MalformedBodies)
{
    struct Row {
        const char* name;
        std::string body;
    };
    // The two large lengths sit on either side of the limit: 67108864 is exactly 64 MiB and fails
    // because the data is short, 67108865 is one byte over. Both give the same exception, as does
    // the length with a trailing blank.
    const Row rows[] = {
        {"empty", ""},
        {"no delimiter", "--A\r\n\r\nx\r\n--A--\r\n"},
        {"attachment", "--B\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--B--\r\n"},
        {"disposition case", "--B\r\nContent-Disposition: Form-Data; name=a\r\n\r\nx\r\n--B--\r\n"},
        {"header without colon", "--B\r\nContent-Length 1\r\n\r\nx\r\n--B--\r\n"},
        {"length not a number", "--B\r\nContent-Length: 1 \r\n\r\nx\r\n--B--\r\n"},
        {"length past 64 MiB", "--B\r\nContent-Length: 67108865\r\n\r\nx\r\n--B--\r\n"},
        {"64 MiB of short data", "--B\r\nContent-Length: 67108864\r\n\r\nx\r\n--B--\r\n"},
        {"short data", "--B\r\nContent-Length: 10\r\n\r\nx\r\n--B--\r\n"},
        {"data longer than its length", "--B\r\nContent-Length: 1\r\n\r\nxy\r\n--B--\r\n"},
        {"no delimiter after the data", "--B\r\n\r\nx\r\n--C--\r\n"},
        {"no closing line", "--B\r\nContent-Length: 1\r\n\r\nx\r\n"},
        {"other line instead of a delimiter", "--B\r\nContent-Length: 1\r\n\r\nx\r\n--Bx\r\n--B--\r\n"},
        {"delimiter with trailing blank", "--B \r\n\r\nx\r\n--B--\r\n"},
        {"head cut", "--B\r\nContent-Length: 1\r\n"},
        {"after the first delimiter only", "--B"},
    };
    for (const Row& r : rows)
        EXPECT_THROW(parseGuarded(r.body), Nq::invalid_input) << r.name;
    // The number is 2 to the power of 64, one more than 64 bits can hold. It raises another
    // exception type than the rows above, so it cannot join their loop.
    EXPECT_THROW(parseGuarded("--B\r\nContent-Length: 18446744073709551616\r\n\r\nx\r\n--B--\r\n"), Nq::overflow);
}

TEST(Multipart, EveryCutOfABodyThrowsOrIsWhole)
{
    const std::string& body = writtenBody;
    const std::vector<std::string> whole = parseGuarded(body);
    // Two cuts are therefore complete bodies: the one right behind "--B--" and the one that keeps
    // just the carriage return.
    const size_t closingEnd = body.size() - 2;  // after "--B--", before its CRLF
    for (size_t cut = 0; cut < body.size(); ++cut) {
        const std::string prefix = body.substr(0, cut);
        if (cut >= closingEnd) {
            EXPECT_EQ(parseGuarded(prefix), whole) << cut;
            continue;
        }
        // An exception of another type is not caught here and fails the test, so a cut may not
        // surface as, say, an overflow or a range error.
        try {
            parseGuarded(prefix);
            ADD_FAILURE() << "cut at " << cut << " parsed";
        } catch (const Nq::invalid_input&) {
        }
    }
}

} // namespace
