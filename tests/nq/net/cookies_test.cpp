/*
 * Checks which cookies a jar keeps from a reply and which it gives back for a request. setCookie
 * takes the replying host, the path that was requested and the header's value; cookiesFor takes
 * the host and path of a new request, then one flag that admits HttpOnly cookies and one that
 * admits Secure ones. Many tests flatten the returned map into one line, which checks names,
 * values and order together. The table tests build a jar for each row, so no row can see another's
 * cookies. The last test shares one jar between threads.
 */
#include "nq/net/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/guardedcopy.h"

namespace {

using Nq::cookieMap;

// The request's Cookie value: name=value pairs in the map's order, joined by "; ".
std::string cookieLine(const cookieMap& cookies)
{
    std::string line;
    for (const auto& cookie : cookies) {
        // An empty line means the first pair: every pair adds at least its "=", so the line cannot
        // stay empty after one.
        if (!line.empty())
            line += "; ";
        line += cookie.first + "=" + cookie.second;
    }
    return line;
}

std::string sent(const Nq::cookieJar& jar, const char* host, const char* path, bool secure = false)
{
    // HttpOnly cookies are always admitted here; tests that need them left out call cookiesFor
    // themselves.
    return cookieLine(jar.cookiesFor(host, path, true, secure));
}

TEST(Cookies, HttpOnlyCookieWithPath)
{
    Nq::cookieJar jar;
    jar.setCookie("H", "/shop/cart", "id=42; Path=/shop; HttpOnly");
    EXPECT_EQ(sent(jar, "H", "/shop/x"), "id=42");
    EXPECT_EQ(sent(jar, "H", "/shop"), "id=42");
    EXPECT_EQ(sent(jar, "h", "/shop/"), "id=42");
    // "/shopping" begins with "/shop", but the next character is not a slash, so it is a different
    // path.
    EXPECT_EQ(sent(jar, "H", "/shopping"), "");
    EXPECT_EQ(sent(jar, "H", "/"), "");
    EXPECT_EQ(sent(jar, "other", "/shop/x"), "");
    // Same host and path as the first check; only the HttpOnly flag differs.
    EXPECT_TRUE(jar.cookiesFor("H", "/shop/x", false, false).empty());
}

TEST(Cookies, SecureOnlyOverTls)
{
    Nq::cookieJar jar;
    jar.setCookie("h", "/", "s=1; Secure");
    jar.setCookie("h", "/", "p=2");
    EXPECT_EQ(sent(jar, "h", "/", false), "p=2");
    // The Secure cookie was set first but comes second: the order is that of the names, not of
    // arrival.
    EXPECT_EQ(sent(jar, "h", "/", true), "p=2; s=1");
    EXPECT_EQ(cookieLine(jar.cookiesFor("h", "/", false, true)), "p=2; s=1");
}

TEST(Cookies, NamesValuesAndPieces)
{
    struct Row {
        const char* setCookie;
        const char* sent;
    };
    // The first piece, up to the first ';', holds the cookie, and quotes do not protect a ';'
    // inside them. Only the outer blanks go: " a = 1 " keeps the name "a " and the value " 1". A
    // blank first piece stores nothing; a stored empty cookie would show as "=". Expires and
    // Max-Age have no effect, so even Max-Age=0 leaves the cookie in place.
    const Row rows[] = {
        {"flag", "flag="},
        {"a=1", "a=1"},
        {"a=b=c; x", "a=b=c"},
        {" a = 1 ;Path=/", "a = 1"},
        {"a=", "a="},
        {"=v", "=v"},
        {"a=\"q;r\"", "a=\"q"},
        {"", ""},
        {" ; ;", ""},
        {"\t", ""},
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=0", "a=1"},
    };
    for (const Row& r : rows) {
        Nq::cookieJar jar;
        GuardedText value(r.setCookie);
        jar.setCookie("h", "/", value.c_str());
        EXPECT_EQ(sent(jar, "h", "/"), r.sent) << r.setCookie;
    }
}

TEST(Cookies, LatestOfOneNameWinsAndOrderIgnoresCase)
{
    Nq::cookieJar jar;
    jar.setCookie("h", "/", "a=1");
    jar.setCookie("h", "/", "a=2");
    EXPECT_EQ(sent(jar, "h", "/"), "a=2");
    jar.setCookie("h", "/", "A=3");
    // Names that differ only in case are one cookie, and the latest spelling replaces the old one
    // along with the value.
    EXPECT_EQ(sent(jar, "h", "/"), "A=3");
    jar.setCookie("h", "/", "b=4");
    jar.setCookie("h", "/", "C=5");
    EXPECT_EQ(sent(jar, "h", "/"), "A=3; b=4; C=5");
    // A later cookie that does not apply leaves the earlier one in place.
    jar.setCookie("h", "/", "b=6; Path=/x");
    EXPECT_EQ(sent(jar, "h", "/"), "A=3; b=4; C=5");
    // Both b cookies match /x, and the map has room for one value per name: the one set later is
    // sent.
    EXPECT_EQ(sent(jar, "h", "/x"), "A=3; b=6; C=5");
}

TEST(Cookies, LaterAttributesReplaceEarlierOnes)
{
    Nq::cookieJar jar;
    jar.setCookie("h", "/", "a=1; Path=/one; path=/two");
    // Attribute names ignore case, so path=/two replaces Path=/one; the paths do not add up.
    EXPECT_EQ(sent(jar, "h", "/one"), "");
    EXPECT_EQ(sent(jar, "h", "/two"), "a=1");
    jar.setCookie("www.example.com", "/", "b=2; Domain=nowhere.org; DOMAIN=example.com");
    EXPECT_EQ(sent(jar, "example.com", "/"), "b=2");
    // Blanks around '=' belong to the attribute's name: "Path " is not the path.
    jar.setCookie("h", "/p", "c=3; Path = /");
    // With no Path recognised, the cookie falls back to the path of the reply, /p.
    EXPECT_EQ(sent(jar, "h", "/"), "");
    EXPECT_EQ(sent(jar, "h", "/p"), "c=3");
    // HttpOnly and Secure count with any value and any case.
    jar.setCookie("h", "/", "d=4; httponly=no; SECURE");
    // The HttpOnly flag is off here, so "httponly=no" still hides the cookie.
    EXPECT_EQ(cookieLine(jar.cookiesFor("h", "/", false, true)), "");
    EXPECT_EQ(cookieLine(jar.cookiesFor("h", "/", true, true)), "d=4");
}

TEST(Cookies, PathMatching)
{
    struct Row {
        const char* setPath;  // request path of the reply
        const char* setCookie;
        const char* path;     // request path asked for
        bool sent;
    };
    // A Path ending in '/' matches whatever starts with it, which leaves out "/a" for "/a/".
    // Without that slash the request path must be equal or go on with '/'. Case counts in paths,
    // unlike in hosts. Queries are cut off on both sides before comparing: "/a?/b" is just "/a",
    // and "/shop/cart?id=7/x" is "/shop/cart".
    const Row rows[] = {
        {"/", "a=1; Path=/a/", "/a/", true},
        {"/", "a=1; Path=/a/", "/a/b", true},
        {"/", "a=1; Path=/a/", "/a", false},
        {"/", "a=1; Path=/a", "/a", true},
        {"/", "a=1; Path=/a", "/a/", true},
        {"/", "a=1; Path=/a", "/a/b/c", true},
        {"/", "a=1; Path=/a", "/ab", false},
        {"/", "a=1; Path=/a", "/A", false},
        {"/", "a=1; Path=/", "/anything/at/all", true},
        // The default is the request path itself, without its query.
        {"/shop/cart?id=7", "a=1", "/shop/cart", true},
        {"/shop/cart?id=7", "a=1", "/shop/cart/x", true},
        {"/shop/cart?id=7", "a=1", "/shop/cart?id=7", true},
        {"/shop/cart?id=7", "a=1", "/shop/", false},
        {"/shop/cart?id=7", "a=1", "/shop/cart?id=7/x", true},
        // The request's query never makes a path match.
        {"/", "a=1; Path=/a/b", "/a?/b", false},
        {"/", "a=1; Path=/a/", "/a?x/", false},
        {"/", "a=1; Path=/a", "/a?x", true},
    };
    for (const Row& r : rows) {
        Nq::cookieJar jar;
        jar.setCookie("h", r.setPath, r.setCookie);
        GuardedText path(r.path);
        EXPECT_EQ(!jar.cookiesFor("h", path.c_str(), true, false).empty(), r.sent)
            << r.setCookie << " from " << r.setPath << " for " << r.path;
    }
}

TEST(Cookies, DomainMatching)
{
    struct Row {
        const char* setHost;
        const char* setCookie;
        const char* host;
        bool sent;
    };
    // "badexample.com" ends with "example.com" but has no dot before it, so the letters match and
    // the domain does not. A domain without an inner dot, such as localhost, is accepted when it
    // equals the replying host, and so is a numeric or bracketed address.
    const Row rows[] = {
        // A dotted Domain: hosts ending with it, not the domain itself.
        {"d", "a=1; Domain=.d", "a.d", true},
        {"d", "a=1; Domain=.d", "A.D", true},
        {"d", "a=1; Domain=.d", "d", false},
        {"www.example.com", "a=1; Domain=.example.com", "a.example.com", true},
        {"www.example.com", "a=1; Domain=.example.com", "A.EXAMPLE.COM", true},
        {"www.example.com", "a=1; Domain=.example.com", "example.com", false},
        {"www.example.com", "a=1; Domain=.example.com", "badexample.com", false},
        // Without the dot: the domain itself and the hosts in it.
        {"www.example.com", "a=1; Domain=example.com", "example.com", true},
        {"www.example.com", "a=1; Domain=example.com", "x.y.Example.com", true},
        {"www.example.com", "a=1; Domain=example.com", "badexample.com", false},
        {"www.example.com", "a=1; Domain=example.com", "example.com.evil", false},
        {"www.example.com", "a=1; Domain=EXAMPLE.com", "www.example.com", true},
        {"example.com", "a=1; Domain=example.com", "www.example.com", true},
        // Without a Domain piece: only the host itself.
        {"www.example.com", "a=1", "WWW.Example.COM", true},
        {"www.example.com", "a=1", "a.www.example.com", false},
        {"www.example.com", "a=1", "example.com", false},
        {"localhost", "a=1; Domain=localhost", "localhost", true},
        {"localhost", "a=1; Domain=localhost", "x.localhost", true},
        {"1.2.3.4", "a=1; Domain=1.2.3.4", "1.2.3.4", true},
        {"[::1]", "a=1; Domain=[::1]", "[::1]", true},
    };
    for (const Row& r : rows) {
        Nq::cookieJar jar;
        jar.setCookie(r.setHost, "/", r.setCookie);
        GuardedText host(r.host);
        // Each jar holds at most one cookie, so a result that is not empty means that this cookie
        // matched.
        EXPECT_EQ(!jar.cookiesFor(host.c_str(), "/", true, false).empty(), r.sent)
            << r.setCookie << " from " << r.setHost << " for " << r.host;
    }
}

TEST(Cookies, DomainsThatAreNotStored)
{
    struct Row {
        const char* setHost;
        const char* setCookie;
    };
    const Row rows[] = {
        {"a.example.com", "a=1; Domain=other.com"},
        {"a.example.com", "a=1; Domain=com"},
        {"a.example.com", "a=1; Domain=.com"},
        {"example.com", "a=1; Domain=ample.com"},
        {"example.com", "a=1; Domain=www.example.com"},
        {"a.example.com", "a=1; Domain="},
        {"a.example.com", "a=1; Domain=."},
        {"a.example.com", "a=1; Domain"},
        {"a.example.com", "a=1; Domain=a.example.com.evil"},
        {"1.2.3.4", "a=1; Domain=2.3.4"},
        {"1.2.3.4", "a=1; Domain=.3.4"},
        {"10.0.0.1", "a=1; Domain=0.0.1"},
        {"[::1]", "a=1; Domain=1]"},
        {"localhost", "a=1; Domain=host"},
    };
    // Every host a stored cookie could go to.
    const char* hosts[] = {"a.example.com", "example.com", "www.example.com", "other.com", "com", "ample.com",
                           "1.2.3.4", "2.3.4", "10.0.0.1", "0.0.1", "[::1]", "1]", "localhost", "host",
                           "a.example.com.evil", "x.com"};
    for (const Row& r : rows) {
        Nq::cookieJar jar;
        jar.setCookie(r.setHost, "/", r.setCookie);
        // Both flags are on, so neither HttpOnly nor Secure can be the reason for an empty result.
        for (const char* host : hosts)
            EXPECT_TRUE(jar.cookiesFor(host, "/", true, true).empty())
                << r.setCookie << " from " << r.setHost << " sent to " << host;
    }
}

TEST(Cookies, OneJarOnSeveralThreads)
{
    Nq::cookieJar jar;
    // Constants with known values, which lets the lambda use perThread without capturing it. The t
    // is captured by value, since the loop changes it while the threads run.
    const int threads = 8, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&jar, t] {
            // A host for each thread: a cookie lost to a race shows up later as a wrong count.
            const std::string host = "h" + std::to_string(t);
            for (int i = 0; i < perThread; ++i) {
                jar.setCookie(host.c_str(), "/", ("c" + std::to_string(i) + "=" + std::to_string(t)).c_str());
                // All threads write to this host, but each under its own name, so the final value
                // does not depend on how the threads interleave.
                jar.setCookie("shared", "/", ("s" + std::to_string(t) + "=" + std::to_string(i)).c_str());
                // Lookups run among the writes, 13 per thread (i = 0, 16, ... 192). Their results
                // change with timing and are not checked.
                if (i % 16 == 0)
                    jar.cookiesFor("shared", "/", true, false);
            }
        });
    // All writers must be done before the counts below mean anything.
    for (std::thread& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        const cookieMap mine = jar.cookiesFor(("h" + std::to_string(t)).c_str(), "/", true, false);
        ASSERT_EQ(mine.size(), size_t(perThread));
        for (const auto& cookie : mine)
            EXPECT_EQ(cookie.second, std::to_string(t));
    }
    const cookieMap shared = jar.cookiesFor("shared", "/", true, false);
    // Each thread overwrote its one name 200 times, so 8 cookies are left, each with the last
    // value, 199.
    ASSERT_EQ(shared.size(), size_t(threads));
    for (const auto& cookie : shared)
        EXPECT_EQ(cookie.second, std::to_string(perThread - 1)) << cookie.first;
}

} // namespace
