/*
 * Checks how URL text is split into fields, put together again, compared, resolved against a base
 * and escaped. Three parameterized suites run one gtest case for each table row: a row holds the
 * input and the expected texts, and a single test body feeds it to the code and compares field by
 * field. The remaining tests loop over local tables or check single calls, adding the row's text
 * to most failure messages so that a failing row can be found. Tests share no state, so they can
 * run in any order.
 */
#include "nq/net/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "nq/errors.h"
#include "nq/net/httprequest.h"
#include "tests/common/guardedcopy.h"

namespace {

// Rows that must fail give only the first three values. The remaining pointers are then null and
// must not be compared.
struct ParseCase {
    const char* text;
    const char* defaultScheme;
    bool ok;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
};

// gtest finds this overload through the argument's namespace, so it has to stay beside the type.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, Fields)
{
    const ParseCase& c = GetParam();
    GuardedText text(c.text);
    Nq::url u;
    // A leftover host shows that parse replaces what the object held before.
    u.host = "stale";
    ASSERT_EQ(u.parse(text.c_str(), c.defaultScheme), c.ok) << c.text;
    // Leaves before the comparisons, because the expected fields of a failing row are null
    // pointers.
    if (!c.ok)
        return;
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.user, c.user) << c.text;
    EXPECT_EQ(u.password, c.password) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        ParseCase{"HTTP://User@Server:8080/x?y=1", "http", true, "http", "User", "", "Server", "8080", "/x?y=1"},
        ParseCase{"https://server", "http", true, "https", "", "", "server", "443", "/"},
        ParseCase{"server/a", "http", true, "http", "", "", "server", "80", "/a"},
        ParseCase{"server/a", nullptr, false},
        ParseCase{"ftp://host", nullptr, true, "ftp", "", "", "host", "21", "/"},
        ParseCase{"FtpS://host/", nullptr, true, "ftps", "", "", "host", "990", "/"},
        ParseCase{"ftpes://host/", nullptr, true, "ftpes", "", "", "host", "21", "/"},
        ParseCase{"rtsp://host", nullptr, true, "rtsp", "", "", "host", "", "/"},
        // The default scheme is taken as given.
        ParseCase{"host", "RTSP", true, "RTSP", "", "", "host", "", "/"},
        // User information: first ':' splits, last '@' ends it.
        ParseCase{"http://u:p:q@h/", nullptr, true, "http", "u", "p:q", "h", "80", "/"},
        ParseCase{"http://a@b@host/", nullptr, true, "http", "a@b", "", "host", "80", "/"},
        ParseCase{"http://a:b@c:d@host:1/", nullptr, true, "http", "a", "b@c:d", "host", "1", "/"},
        ParseCase{"http://:pw@host/", nullptr, true, "http", "", "pw", "host", "80", "/"},
        ParseCase{"http://@host/", nullptr, true, "http", "", "", "host", "80", "/"},
        // Ports are text, not validated; an empty port stays empty.
        ParseCase{"http://h:/", nullptr, true, "http", "", "", "h", "", "/"},
        ParseCase{"http://h:abc/", nullptr, true, "http", "", "", "h", "abc", "/"},
        ParseCase{"http://h:080/", nullptr, true, "http", "", "", "h", "080", "/"},
        // IPv6: needs an explicit port, else its last group becomes the port.
        ParseCase{"http://[::1]:8080/", nullptr, true, "http", "", "", "[::1]", "8080", "/"},
        ParseCase{"http://[::1]/", nullptr, true, "http", "", "", "[:", "1]", "/"},
        // Empty hosts fail.
        ParseCase{"http://:80/", nullptr, false},
        ParseCase{"http:///x", nullptr, false},
        ParseCase{"http://user@/x", nullptr, false},
        ParseCase{"", "http", false},
        // The authority ends at '?' and '#' too; the path then gets "/" before them.
        ParseCase{"http://h?u=a@evil/p", nullptr, true, "http", "", "", "h", "80", "/?u=a@evil/p"},
        ParseCase{"http://h#x:1@evil", nullptr, true, "http", "", "", "h", "80", "/#x:1@evil"},
        ParseCase{"http://u@h:81?q", nullptr, true, "http", "u", "", "h", "81", "/?q"},
        ParseCase{"http://h/p?x=http://a@b:1/", nullptr, true, "http", "", "", "h", "80", "/p?x=http://a@b:1/"},
        // Hosts are kept as written.
        ParseCase{"http://My Host/", nullptr, true, "http", "", "", "My Host", "80", "/"}));

TEST(Url, ConstructorThrowsInvalidUrl)
{
    // With one argument the constructor supplies a default scheme, so a text without one is
    // accepted; the explicit null below takes that default away.
    EXPECT_EQ(Nq::url("server/a").host, "server");
    try {
        Nq::url u("server/a", nullptr);
        FAIL() << "no exception";
    } catch (const Nq::invalid_url& e) {
        EXPECT_STREQ(e.what(), "invalid URL");
    }
    // The std::string form must throw as well, here for an empty host in front of the port.
    EXPECT_THROW(Nq::url(std::string("http://:1/")), Nq::invalid_url);
}

TEST(Url, ClearEmptiesEveryField)
{
    // Every field is set to something, so that one left behind by clear would show.
    Nq::url u("http://u:p@h:1/x");
    u.clear();
    EXPECT_TRUE(u.equals(Nq::url()));
    // Checks the fields directly, without relying on equals: the joined text is empty only if all
    // six parts are.
    EXPECT_EQ(u.scheme + u.user + u.password + u.host + u.port + u.path, "");
}

// One input and the six texts built from it. The credentials come without the "@", the port suffix
// includes its ":", and the host key has no scheme.
struct ComposeCase {
    const char* text;
    const char* toString;
    const char* withoutUser;
    const char* credentials;
    const char* portSuffix;
    const char* hostKey;
    const char* rootUrl;
};

void PrintTo(const ComposeCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class UrlCompose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(UrlCompose, Texts)
{
    const ComposeCase& c = GetParam();
    // This constructor throws on a bad URL, so every row of the table has to be one that parses.
    const Nq::url u(c.text);
    EXPECT_EQ(u.toString(), c.toString) << c.text;
    EXPECT_EQ(u.toStringWithoutUser(), c.withoutUser) << c.text;
    EXPECT_EQ(u.credentials(), c.credentials) << c.text;
    EXPECT_EQ(u.portSuffix(), c.portSuffix) << c.text;
    EXPECT_EQ(u.hostKey(), c.hostKey) << c.text;
    EXPECT_EQ(u.rootUrl(), c.rootUrl) << c.text;
}

// The port is left out only when its text is exactly the scheme's default. Port 80 disappears from
// an http URL but stays in an https one, "080" stays because it is compared as text, and rtsp
// keeps 554 because it has no default. The root URL keeps the user information and puts "/" in
// place of path and query. An empty password drops its colon, so "u:@" becomes "u@".
INSTANTIATE_TEST_SUITE_P(
    Table, UrlCompose,
    ::testing::Values(
        ComposeCase{"HTTP://User@Server:8080/x?y=1", "http://User@Server:8080/x?y=1", "http://Server:8080/x?y=1",
                    "User", ":8080", "Server:8080", "http://User@Server:8080/"},
        ComposeCase{"https://server", "https://server/", "https://server/", "", "", "server", "https://server/"},
        ComposeCase{"http://u:p@h:80/a", "http://u:p@h/a", "http://h/a", "u:p", "", "h", "http://u:p@h/"},
        ComposeCase{"http://h:080/", "http://h:080/", "http://h:080/", "", ":080", "h:080", "http://h:080/"},
        ComposeCase{"https://h:80/", "https://h:80/", "https://h:80/", "", ":80", "h:80", "https://h:80/"},
        ComposeCase{"rtsp://h/", "rtsp://h/", "rtsp://h/", "", "", "h", "rtsp://h/"},
        ComposeCase{"rtsp://h:554/", "rtsp://h:554/", "rtsp://h:554/", "", ":554", "h:554", "rtsp://h:554/"},
        // An empty user drops the password from every text.
        ComposeCase{"http://:pw@h/", "http://h/", "http://h/", "", "", "h", "http://h/"},
        ComposeCase{"http://u:@h/", "http://u@h/", "http://h/", "u", "", "h", "http://u@h/"},
        ComposeCase{"http://h?q=1", "http://h/?q=1", "http://h/?q=1", "", "", "h", "http://h/"}));

TEST(Url, UserInfo)
{
    // Unlike credentials, this text ends with "@" and can go straight in front of a host; without
    // a user it is empty, with no stray "@".
    EXPECT_EQ(Nq::url("http://u:p@h/").userInfo(), "u:p@");
    EXPECT_EQ(Nq::url("http://u@h/").userInfo(), "u@");
    EXPECT_EQ(Nq::url("http://h/").userInfo(), "");
}

TEST(Url, Comparisons)
{
    struct Row {
        const char* a;
        const char* b;
        bool server, serverAndUser, equal;
    };
    const Row rows[] = {
        {"http://u:p@h/a", "http://u:p@h/a", true, true, true},
        {"http://u:p@h/a", "http://u:p@h/b", true, true, false},
        {"http://u:p@h/a", "http://u:q@h/a", true, false, false},
        {"http://u@h/a", "http://v@h/a", true, false, false},
        {"http://h/", "http://h:80/", true, true, true},
        {"http://h/", "http://h:080/", false, false, false},
        {"http://h/", "http://H/", false, false, false},
        {"http://h/", "https://h:80/", false, false, false},
        {"HTTP://h/", "http://h/", true, true, true},
    };
    for (const Row& r : rows) {
        const Nq::url a(r.a), b(r.b);
        EXPECT_EQ(a.sameServer(b), r.server) << r.a << " " << r.b;
        EXPECT_EQ(a.sameServerAndUser(b), r.serverAndUser) << r.a << " " << r.b;
        EXPECT_EQ(a.equals(b), r.equal) << r.a << " " << r.b;
        // Asked the other way round as well, since equality must not depend on the order.
        EXPECT_EQ(b.equals(a), r.equal) << r.a << " " << r.b;
    }
}

TEST(Url, PathQueryNameAndExtension)
{
    struct Row {
        const char* text;
        const char* pathPart;
        const char* query;
        const char* fileName;
        const char* extension;
    };
    // The path ends at the first "?", so "/a?b?c" gives "/a" and "?b?c", and slashes or dots in
    // the query do not count. The file name is what follows the last "/" of the path, and the
    // extension starts at the last "." of that name. A dot in a directory such as "/dir.new/file"
    // therefore gives no extension, and ".profile" is its own extension.
    const Row rows[] = {
        {"http://h/x/song.mp3?id=3", "/x/song.mp3", "?id=3", "song.mp3", ".mp3"},
        {"http://h/dir.new/file", "/dir.new/file", "", "file", ""},
        {"http://h/", "/", "", "", ""},
        {"http://h", "/", "", "", ""},
        {"http://h/a.tar.gz", "/a.tar.gz", "", "a.tar.gz", ".gz"},
        {"http://h/a/?x=1/b.c", "/a/", "?x=1/b.c", "", ""},
        {"http://h/a?b?c", "/a", "?b?c", "a", ""},
        {"http://h/.profile", "/.profile", "", ".profile", ".profile"},
        {"http://h/name.", "/name.", "", "name.", "."},
    };
    for (const Row& r : rows) {
        const Nq::url u(r.text);
        const auto split = u.pathAndQuery();
        EXPECT_EQ(split.first, r.pathPart) << r.text;
        EXPECT_EQ(split.second, r.query) << r.text;
        EXPECT_EQ(u.query(), r.query) << r.text;
        EXPECT_EQ(u.fileName(), r.fileName) << r.text;
        EXPECT_EQ(u.extension(), r.extension) << r.text;
    }
    // A path without any '/' (set by hand) is its own file name.
    Nq::url u;
    u.path = "a.b?c";
    EXPECT_EQ(u.fileName(), "a.b");
    EXPECT_EQ(u.extension(), ".b");
}

TEST(Url, DefaultPorts)
{
    EXPECT_EQ(Nq::defaultPort("http"), 80u);
    EXPECT_EQ(Nq::defaultPort("HTTPS"), 443u);
    EXPECT_EQ(Nq::defaultPort("Ftp"), 21u);
    EXPECT_EQ(Nq::defaultPort("ftpes"), 21u);
    EXPECT_EQ(Nq::defaultPort("ftps"), 990u);
    // 0 means that no default is known. The scheme must match as a whole apart from letter case,
    // so the trailing blank in "http " below also gives 0.
    EXPECT_EQ(Nq::defaultPort("rtsp"), 0u);
    EXPECT_EQ(Nq::defaultPort(""), 0u);
    EXPECT_EQ(Nq::defaultPort("http "), 0u);
}

TEST(Url, SchemeTests)
{
    const char* text = "HTTPS://x";
    EXPECT_EQ(Nq::afterScheme(text), text + 8);
    // The first ":" is followed by a single slash and does not count; the search goes on to the
    // real "://". Comparing with a std::string makes this a check of the characters, not of the
    // pointer.
    EXPECT_EQ(Nq::afterScheme("a:/b://c"), std::string("c"));
    EXPECT_EQ(Nq::afterScheme("no scheme"), nullptr);

    struct Row {
        const char* scheme;
        const char* text;
        bool has;
    };
    const Row rows[] = {
        {"https", "HTTPS://x", true}, {"http", "https://x", false}, {"http", "http:/x", false},
        {"http", "http", false},      {"http", "htt", false},       {"", "://x", true},
        {"ftp", "ftp://", true},
    };
    for (const Row& r : rows) {
        GuardedText guarded(r.text);
        EXPECT_EQ(Nq::hasScheme(r.scheme, guarded.c_str()), r.has) << r.scheme << " " << r.text;
    }
    EXPECT_TRUE(Nq::isHttpUrl("http://a"));
    EXPECT_TRUE(Nq::isHttpUrl(std::string("hTTps://a")));
    EXPECT_FALSE(Nq::isHttpUrl("ftp://a"));
    // A Windows path has a colon and the word http but no "://", so it is not taken for a URL.
    EXPECT_FALSE(Nq::isHttpUrl("C:\\http\\x"));
}

// Failing rows stop after the second value, which leaves the texts null and both flags false. The
// last flag is the expected result of splitPlainHttpUrl and is checked for failing rows too.
struct SplitCase {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
    const char* path;
    const char* userInfo;
    bool secure;
    bool plain;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class SplitHttpUrl : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHttpUrl, Fields)
{
    const SplitCase& c = GetParam();
    GuardedText text(c.text);
    std::string host, port, path, userInfo;
    // Starts as the opposite of what is expected, so a split that succeeds without setting the
    // flag fails the test.
    bool secure = !c.secure;
    ASSERT_EQ(Nq::splitHttpUrl(text.c_str(), host, port, path, userInfo, secure), c.ok) << c.text;
    std::string plainHost, plainPort, plainPath;
    // Only the return value is compared. It is true for http without user information, and false
    // for https, for a URL with a user and for texts that do not split at all.
    EXPECT_EQ(Nq::splitPlainHttpUrl(text.c_str(), plainHost, plainPort, plainPath), c.plain) << c.text;
    if (!c.ok)
        return;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(userInfo, c.userInfo) << c.text;
    EXPECT_EQ(secure, c.secure) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitHttpUrl,
    ::testing::Values(SplitCase{"http://h/a", true, "h", "80", "/a", "", false, true},
                      SplitCase{"HTTPS://h", true, "h", "443", "/", "", true, false},
                      SplitCase{"http://u:p:q@a@h:81/x", true, "h", "81", "/x", "u:p:q@a", false, false},
                      SplitCase{"https://[::1]:8443/", true, "[::1]", "8443", "/", "", true, false},
                      SplitCase{"http://h?u=a@evil/p", true, "h", "80", "/?u=a@evil/p", "", false, true},
                      SplitCase{"http://h#@evil:1", true, "h", "80", "/#@evil:1", "", false, true},
                      SplitCase{"http://:1/", false},
                      SplitCase{"http://u@/", false},
                      SplitCase{"ftp://h/", false},
                      SplitCase{"http:/h/", false},
                      SplitCase{"", false}));

TEST(Url, ComposeHttpUrl)
{
    // The flag picks the scheme, and the scheme decides which port can be left out: 80 without
    // TLS, 443 with it. The other pairing has to be written out, or the URL would lead to a
    // different port.
    EXPECT_EQ(Nq::composeHttpUrl("h", "80", false, "/a"), "http://h/a");
    EXPECT_EQ(Nq::composeHttpUrl("h", "443", false, "/a"), "http://h:443/a");
    EXPECT_EQ(Nq::composeHttpUrl("h", "443", true, "/a"), "https://h/a");
    EXPECT_EQ(Nq::composeHttpUrl("h", "80", true, "/"), "https://h:80/");
    EXPECT_EQ(Nq::composeHttpUrl("[::1]", "8080", false, "/?q"), "http://[::1]:8080/?q");
}

TEST(Url, ResolveReference)
{
    struct Row {
        const char* base;
        const char* reference;
        const char* resolved;
    };
    // Leading "./" and "../" are worked off from left to right. With the base directory "/a/b/",
    // the reference "./../.././c" drops "./", goes up to "/a/", then to "/", drops the next "./"
    // and ends as "/c". Dots further inside, as in "c/../d", are left alone. A query on the base
    // is cut off before the directory is looked for, so the "/" in "?q=1/2" does not count. A
    // reference that is just a query keeps the base's file name.
    const Row rows[] = {
        {"http://h/a/b/", "c.mp3", "http://h/a/b/c.mp3"},
        {"http://h/a/b/", "../c", "http://h/a/c"},
        {"http://h/a/b/", "?x=1", "http://h/a/b/?x=1"},
        {"http://h/a/b/", "./c", "http://h/a/b/c"},
        {"http://h/a/b/", "./../.././c", "http://h/c"},
        {"http://h/a/b/", "../../c", "http://h/c"},
        {"http://h/a/b/", "../../../c", "http://h/../c"},  // at the top the "../" stays
        {"http://h/a/b/", "", "http://h/a/b/"},
        {"http://h/a/b/", "c/../d", "http://h/a/b/c/../d"},
        // A file name at the end of the base is replaced, and "../" first strips it.
        {"http://h/a/b/page.html", "c", "http://h/a/b/c"},
        {"http://h/a/b/page.html", "../c", "http://h/a/b/c"},
        {"http://h/a/b/page.html", "?q", "http://h/a/b/page.html?q"},
        // The base's query is dropped.
        {"http://h/a/b?q=1/2", "c", "http://h/a/c"},
        {"http://h/a/b?q=1", "?r=2", "http://h/a/b?r=2"},
        // An absolute path keeps the server; a network path keeps only the scheme.
        {"http://u@h:81/a/b", "/x?y", "http://u@h:81/x?y"},
        {"https://h/a/b", "//other:8/p", "https://other:8/p"},
        {"http://h/a", "//evil", "http://evil"},
        // A base without path.
        {"http://h", "c", "http://h/c"},
        {"http://h", "/c", "http://h/c"},
        {"http://h", "?x", "http://h/?x"},
        {"http://h/", "c", "http://h/c"},
        {"http://h/", "../c", "http://h/../c"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Nq::resolveReference(r.base, r.reference), r.resolved) << r.base << " + " << r.reference;
    // The base must have a scheme. Without one the call throws invalid_input, not the invalid_url
    // that the url constructor uses.
    try {
        Nq::resolveReference("h/a/b", "c");
        FAIL() << "no exception";
    } catch (const Nq::invalid_input& e) {
        EXPECT_STREQ(e.what(), "invalid input");
    }
}

TEST(Url, InheritCredentials)
{
    // The first URL supplies the credentials and the second one receives them; the result is the
    // second URL with its path encoded.
    struct Row {
        const char* previous;
        const char* next;
        const char* expected;
    } rows[] = {
        // The same server: the previous user information replaces the next one's.
        {"http://u:p@h/a", "http://h/b", "http://u:p@h/b"},
        {"http://u:p@h/a", "http://x:y@h/b", "http://u:p@h/b"},
        {"http://u@h:80/a", "http://h/b", "http://u@h/b"},
        // Another scheme, host or port: nothing is carried over.
        {"http://u:p@h/a", "https://h/b", "https://h/b"},
        {"http://u:p@h/a", "http://g/b", "http://g/b"},
        {"http://u:p@h/a", "http://h:8080/b", "http://h:8080/b"},
        {"http://h/a", "http://x@h/b", "http://x@h/b"},
        // The path is encoded before its query; escapes it holds stay.
        {"http://h/a", "http://h/a b/c?q r", "http://h/a%20b/c?q r"},
        {"http://h/a", "http://h/%41%zz/%4", "http://h/%41%25zz/%254"},
        {"http://h/a", "http://h/x;y=1", "http://h/x%3By%3D1"},
        {"http://h/a", "http://h/plain-_.~!*'()/", "http://h/plain-_.~!*'()/"},
        // Texts that do not parse come back as they are.
        {"http://h/a", "no scheme", "no scheme"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Nq::url::inheritCredentials(row.previous, row.next), row.expected) << row.previous << " " << row.next;
}

TEST(Url, EscapeRequestUrl)
{
    // Blanks and bytes from 0x80 up are escaped, with lower-case hex digits, whereas
    // inheritCredentials writes upper-case ones. The "://" and the "?" stay, so a whole URL can be
    // passed in.
    EXPECT_EQ(Nq::escapeRequestUrl("http://h/a b/\xC3\xA4?q=1"), "http://h/a%20b/%c3%a4?q=1");
    // Escapes, reserved characters and control bytes other than the blank stay.
    EXPECT_EQ(Nq::escapeRequestUrl("/%41+&=#\x7F\x01"), "/%41+&=#\x7F\x01");
    // The lengths are given because the text contains a zero byte, at which a plain literal would
    // end. Two bytes grow to three characters each and the zero byte stays as it is, which makes
    // 7.
    EXPECT_EQ(Nq::escapeRequestUrl(std::string("\x80\xFF\0", 3)), std::string("%80%ff\0", 7));
    EXPECT_EQ(Nq::escapeRequestUrl(""), "");
}

TEST(Url, NormalizeUrl)
{
    struct Row {
        const char* text;
        const char* normalized;
    };
    const Row rows[] = {
        {"http://h", "http://h/"},
        {"http://h/x", "http://h/x"},
        {"http://u@h:1", "http://u@h:1/"},
        // A query or fragment right after the authority gets the "/" before it.
        {"http://h?x=/y", "http://h/?x=/y"},
        {"http://h#f", "http://h/#f"},
        {"a://", "a:///"},
    };
    for (const Row& r : rows) {
        std::string text = r.text;
        Nq::normalizeUrl(text);
        EXPECT_EQ(text, r.normalized) << r.text;
    }
    // None of these contains "://", the one thing normalizeUrl insists on.
    for (const char* bad : {"server/x", "", "http:/h", "http//h"}) {
        std::string text = bad;
        try {
            Nq::normalizeUrl(text);
            // Records the failure without leaving the test, so the remaining texts are still
            // tried; FAIL would return at once.
            ADD_FAILURE() << bad << ": no exception";
        } catch (const Nq::httpRequest::bad_url& e) {
            EXPECT_STREQ(e.what(), "invalid URL");
            // The call works on the caller's string, so a refused text must come back unchanged.
            EXPECT_EQ(text, bad);
        }
    }
}

} // namespace
