/*
 * Checks the text handling behind HTTP authentication from the bottom up: splitting a challenge
 * into tokens, matching key=value parameters, building Basic and Digest answers, and choosing
 * among several challenges. Digest answers are taken apart again with paramValue and their hashes
 * rebuilt with a local MD5 helper. Where the test passes the client nonce, the whole answer is
 * compared with a fixed string; where the nonce is chosen inside the call, only the stable parts
 * or a recomputed hash can be. The last two tests work on one shared cache object and stay apart
 * by using different keys.
 */
#include "nq/net/httpauth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "nq/md5.h"
#include "nq/net/httprequest.h"
#include "tests/common/guardedcopy.h"

namespace {

// Collects tokens by asking nthToken for index 0, 1, 2 and so on until it reports that there is
// none.
std::vector<std::string> allTokens(const std::string& text)
{
    GuardedText guarded(text);
    std::vector<std::string> tokens;
    std::string token;
    // The count so far is also the index of the next token, so pushing a token is what moves the
    // loop on.
    while (Nq::nthToken(guarded.c_str(), tokens.size(), token))
        tokens.push_back(token);
    return tokens;
}

TEST(Tokens, NthToken)
{
    struct Row {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Commas, spaces and tabs separate tokens, and a run of them counts as one. Inside quotes they
    // are ordinary text, even when the quotes open in mid-token, as in x="a b"y. A quote that is
    // never closed takes the rest of the text into its token.
    const Row rows[] = {
        {"Digest realm=\"a b, c\", nonce=\"x\"", {"Digest", "realm=\"a b, c\"", "nonce=\"x\""}},
        {" ,\t, a,,b ,", {"a", "b"}},
        {"chunked", {"chunked"}},
        {"", {}},
        {" , ", {}},
        {"x=\"a b\"y z", {"x=\"a b\"y", "z"}},
        {"a \"b, c", {"a", "\"b, c"}},
        {"\"\" \"", {"\"\"", "\""}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(allTokens(r.text), r.tokens) << r.text;
    // The text has tokens 0 and 1 only, so index 2 fails, and a failed call must leave the
    // caller's string as it was.
    std::string token = "kept";
    EXPECT_FALSE(Nq::nthToken("a b", 2, token));
    EXPECT_EQ(token, "kept");
}

TEST(Tokens, MatchParam)
{
    struct Row {
        const char* token;
        const char* key;
        bool quoted;
        bool matches;
        const char* value;
    };
    // The key is compared without regard to case and must fill everything before the '='. In
    // quoted mode both quotes are required, they are stripped, an empty value is allowed, and text
    // after the closing quote is ignored, so realm="a"b gives a. In unquoted mode the value is
    // taken raw, with any quotes still on it, and an empty one is refused.
    const Row rows[] = {
        {"realm=\"r s\"", "realm", true, true, "r s"},
        {"REALM=\"r\"", "realm", true, true, "r"},
        {"realm=\"\"", "realm", true, true, ""},
        {"realm=\"a\"b", "realm", true, true, "a"},
        {"realm=\"r", "realm", true, false, ""},
        {"realm=\"", "realm", true, false, ""},
        {"realm=r", "realm", true, false, ""},
        {"realm=r", "realm", false, true, "r"},
        {"algorithm=\"MD5\"", "algorithm", false, true, "\"MD5\""},
        {"realm=", "realm", false, false, ""},
        {"realm", "realm", false, false, ""},
        {"realmx=1", "realm", false, false, ""},
        {"xrealm=1", "realm", false, false, ""},
        {"real=1", "realm", false, false, ""},
        {"=1", "", false, true, "1"},
    };
    for (const Row& r : rows) {
        const std::string token = r.token;
        GuardedCopy guarded(token);  // no NUL: the length alone bounds the token
        // Rows without a match expect this empty string, so a partial value, such as the r of the
        // unterminated realm="r, would show up as a failure.
        std::string value = "";
        EXPECT_EQ(Nq::matchParam(guarded.text(), guarded.size(), r.key, value, r.quoted), r.matches) << r.token;
        EXPECT_EQ(value, r.value) << r.token;
    }
}

TEST(Tokens, ParamValueTakesTheFirstMatch)
{
    struct Row {
        const char* text;
        const char* key;
        bool quoted;
        bool found;
        const char* value;
    };
    // A token counts as the first match only if its form fits too: in quoted mode the bare
    // qop=auth is passed over and the later qop="auth-int" is taken. Looking for nonce must not
    // stop at cnonce, because whole keys are compared.
    const Row rows[] = {
        {"Digest realm=\"a\", realm=\"b\"", "realm", true, true, "a"},
        {"Digest cnonce=\"x\", nonce=\"y\"", "nonce", true, true, "y"},
        {"Digest qop=auth, qop=\"auth-int\"", "qop", true, true, "auth-int"},
        {"Digest qop=\"auth,auth-int\"", "qop", true, true, "auth,auth-int"},
        {"Digest algorithm=MD5-sess,stale=false", "algorithm", false, true, "MD5-sess"},
        {"Digest realm=\"x\"", "nonce", true, false, ""},
        {"", "realm", false, false, ""},
    };
    for (const Row& r : rows) {
        GuardedText text(r.text);
        std::string value;
        EXPECT_EQ(Nq::paramValue(text.c_str(), r.key, value, r.quoted), r.found) << r.text;
        EXPECT_EQ(value, r.value) << r.text;
    }
}

using Nq::httpRequest;
using Nq::stringList;

// User and password in one string, split at the first ':' for Digest.
const char mufasa[] = "Mufasa:Circle Of Life";
const char rfcNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char rfcOpaque[] = "5ccc069c403ebaf9f0171e9517f40e41";

std::string md5Hex(const std::string& text)
{
    Nq::hasherMD5 hasher;
    hasher.write(text.data(), text.size());
    return hasher.hexDigest();
}

TEST(Authorization, Basic)
{
    // The same string takes each answer in turn, so the checks also show that an answer replaces
    // the old contents and is not appended. Basic encodes the credentials as they are: no ':' is
    // demanded, and empty ones leave just the scheme and its space.
    std::string value;
    httpRequest::basicAuthorization("Aladdin:open sesame", value);
    EXPECT_EQ(value, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    httpRequest::basicAuthorization("user", value);
    EXPECT_EQ(value, "Basic dXNlcg==");
    httpRequest::basicAuthorization("", value);
    EXPECT_EQ(value, "Basic ");
}

// One challenge and the complete answer expected for it; the name labels the case in the test
// output.
struct DigestCase {
    const char* name;
    const char* method;
    std::string challenge;
    const char* value;
};

// GoogleTest finds this overload through the namespace of DigestCase, so it has to stay beside the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const DigestCase& c, std::ostream* os)
{
    *os << c.name;
}

class DigestVectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestVectors, FieldByField)
{
    // The client nonce is passed in here, which makes the answer repeatable and lets the whole
    // string be compared, response hash included.
    const DigestCase& c = GetParam();
    GuardedText challenge(c.challenge);
    std::string value;
    httpRequest::digestAuthorization(c.method, challenge.c_str(), mufasa, "/dir/index.html", "0a4f113b", value);
    EXPECT_EQ(value, c.value);
    // Through the challenge dispatcher and the list the answer is the same.
    std::string dispatched;
    // This call takes no client nonce, so its cnonce, and with it the response, differs from the
    // one above.
    httpRequest::authorizationForChallenge(c.method, challenge.c_str(), mufasa, "/dir/index.html", dispatched);
    // Cuts an answer before qop or response, whichever comes first, leaving username, realm, nonce
    // and uri. Without a qop the first find gives npos, the largest value, so min picks the
    // position of response.
    const auto fixedPart = [](const std::string& answer) {
        return answer.substr(0, std::min(answer.find(", qop="), answer.find(", response=")));
    };
    EXPECT_EQ(fixedPart(dispatched), fixedPart(value)) << "apart from cnonce and response";
}

// The answers of RFC 2617's example, and the same challenge without qop and opaque and with MD5-sess.
INSTANTIATE_TEST_SUITE_P(
    Rfc2617, DigestVectors,
    ::testing::Values(
        DigestCase{"QopAndOpaque", "GET",
                   std::string("Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"") + rfcNonce +
                       "\", opaque=\"" + rfcOpaque + "\"",
                   "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                   "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
        DigestCase{"NoQop", "GET",
                   std::string("Digest realm=\"testrealm@host.com\",nonce=\"") + rfcNonce + "\"",
                   "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", response=\"670fd8c2df070c60b045671b8b24ff02\""},
        DigestCase{"SessionWithQop", "GET",
                   std::string("Digest realm=\"testrealm@host.com\", algorithm=MD5-sess, qop=\"auth\", nonce=\"") +
                       rfcNonce + "\", opaque=\"" + rfcOpaque + "\"",
                   "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                   "response=\"8e3825c57e897f5a0dec6c2d4e5059d0\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
        DigestCase{"SessionWithoutQop", "GET",
                   std::string("DIGEST realm=\"testrealm@host.com\" algorithm=md5-SESS nonce=\"") + rfcNonce + "\"",
                   "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", response=\"4726bc10c33fa6cb357eb27807b1cce8\""},
        // The qop is written as received; algorithm md5 in any case is plain MD5.
        DigestCase{"QopAsReceived", "POST",
                   std::string("digest algorithm=md5, realm=\"testrealm@host.com\", qop=\"Auth\", nonce=\"") + rfcNonce +
                       "\"",
                   "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "uri=\"/dir/index.html\", qop=Auth, nc=00000001, cnonce=\"0a4f113b\", "
                   "response=\"db36db38582562a2f3dcbb5053055930\""}));

TEST(Authorization, DigestWithNewClientNonceRecomputes)
{
    // MD5-sess mixes the client nonce into the first hash as well, so the response can only be
    // checked by recomputing it from the cnonce found in the answer.
    const std::string challenge = std::string("Digest realm=\"r\", qop=\"auth\", algorithm=MD5-sess, nonce=\"n1\", "
                                              "opaque=\"op\"");
    std::string first, second;
    httpRequest::digestAuthorization("GET", challenge.c_str(), "u:p:w", "/a?b", first);
    httpRequest::digestAuthorization("GET", challenge.c_str(), "u:p:w", "/a?b", second);

    std::string cnonce, response, opaque, qop, nc, algorithm;
    // The last argument also checks how each field is written: cnonce, response and opaque must be
    // in quotes. For qop and nc the raw text is compared below, so quotes around them would fail.
    ASSERT_TRUE(Nq::paramValue(first.c_str(), "cnonce", cnonce, true));
    ASSERT_TRUE(Nq::paramValue(first.c_str(), "response", response, true));
    ASSERT_TRUE(Nq::paramValue(first.c_str(), "opaque", opaque, true));
    ASSERT_TRUE(Nq::paramValue(first.c_str(), "qop", qop, false));
    ASSERT_TRUE(Nq::paramValue(first.c_str(), "nc", nc, false));
    // The algorithm is used for the hashes but not repeated in the answer.
    EXPECT_FALSE(Nq::paramValue(first.c_str(), "algorithm", algorithm, false));
    EXPECT_EQ(opaque, "op");
    EXPECT_EQ(qop, "auth");
    EXPECT_EQ(nc, "00000001");
    ASSERT_EQ(cnonce.size(), 32u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_EQ(response.size(), 32u);

    // The password is everything after the first ':'.
    const std::string ha1 = md5Hex(md5Hex("u:r:p:w") + ":n1:" + cnonce);
    // The response hashes the session hash, nonce, count, cnonce, qop and the hash of method and
    // uri, joined by colons. In ha1 the credentials u:p:w with realm r become u:r:p:w, that is
    // user u and password p:w.
    EXPECT_EQ(response, md5Hex(ha1 + ":n1:00000001:" + cnonce + ":auth:" + md5Hex("GET:/a?b")));

    // Two answers to the same challenge must not share a client nonce.
    std::string secondCnonce;
    ASSERT_TRUE(Nq::paramValue(second.c_str(), "cnonce", secondCnonce, true));
    EXPECT_NE(secondCnonce, cnonce);
}

TEST(Authorization, UnusableChallenges)
{
    // Usable by itself, so a row that appends one parameter fails because of that parameter alone.
    const std::string good = std::string("Digest realm=\"r\", nonce=\"n\"");
    struct Row {
        std::string challenge;
        const char* credentials;
    };
    // The rows cover other schemes, empty lists, a realm or nonce that is missing, unquoted or
    // unterminated, algorithms other than a bare MD5 or MD5-sess, a qop other than auth alone, and
    // credentials without a ':'. Digestive shows that the scheme must match as a whole word, not
    // as a prefix.
    const Row rows[] = {
        {"NTLM", mufasa},
        {"Negotiate abc", mufasa},
        {"", mufasa},
        {" , ,", mufasa},
        {"Digest nonce=\"n\"", mufasa},
        {"Digest realm=\"r\"", mufasa},
        {"Digest realm=r, nonce=\"n\"", mufasa},
        {"Digest realm=\"r\", nonce=n", mufasa},
        {"Digest realm=\"r\", nonce=\"n", mufasa},
        {good + ", algorithm=SHA-256", mufasa},
        {good + ", algorithm=\"MD5\"", mufasa},
        {good + ", algorithm=MD5-sess-x", mufasa},
        {good + ", qop=\"auth,auth-int\"", mufasa},
        {good + ", qop=\"auth auth-int\"", mufasa},
        {good + ", qop=\"auth-int\"", mufasa},
        {good, "user-without-password"},
        {"Digestive realm=\"r\", nonce=\"n\"", mufasa},
    };
    for (const Row& r : rows) {
        GuardedText challenge(r.challenge);
        std::string value = "kept";
        // Written out instead of EXPECT_THROW because the message is checked as well as the type.
        try {
            httpRequest::authorizationForChallenge("GET", challenge.c_str(), r.credentials, "/", value);
            ADD_FAILURE() << r.challenge << ": answered " << value;
        } catch (const httpRequest::auth_error& e) {
            EXPECT_STREQ(e.what(), "authentication failure");
        }
        // The single-challenge call throws before it touches the output.
        EXPECT_EQ(value, "kept") << r.challenge;
        // A list of only that challenge gives no answer at all.
        httpRequest::authorizationFor("GET", stringList{r.challenge}, r.credentials, "/", value);
        // The value still held "kept" before the list call, so an empty string shows that this
        // call clears it, and does so without throwing.
        EXPECT_EQ(value, "") << r.challenge;
    }
    // digestAuthorization checks its scheme too.
    std::string value;
    // Realm and nonce are both present and well formed, so only the scheme can be the reason for
    // the refusal.
    EXPECT_THROW(httpRequest::digestAuthorization("GET", "Basic realm=\"r\", nonce=\"n\"", mufasa, "/", value),
                 httpRequest::auth_error);
}

TEST(Authorization, ChoiceFromTheList)
{
    const std::string digest = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
    const std::string basicOfMufasa = "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl";
    struct Row {
        stringList challenges;
        const char* credentials;
        const char* expect;  // "basic", "digest" or "" for no answer
    };
    // The first challenge that can be answered wins, in list order and not by strength: Basic
    // ahead of Digest gives Basic. Unusable entries are passed over, and an empty list gives Basic
    // unasked. Credentials without a password rule out Digest but not Basic, so {digest, "basic"}
    // with "Mufasa" ends at Basic.
    const Row rows[] = {
        {{}, mufasa, "basic"},
        {{"NTLM", "Basic realm=\"x\""}, mufasa, "basic"},
        {{"Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "Basic realm=\"x\""}, mufasa, "basic"},
        {{"Basic realm=\"x\"", digest}, mufasa, "basic"},
        {{digest, "Basic realm=\"x\""}, mufasa, "digest"},
        {{"NTLM", "Negotiate", digest}, mufasa, "digest"},
        {{"NTLM"}, mufasa, ""},
        {{"Digest nonce=\"n\""}, mufasa, ""},
        {{digest}, "Mufasa", ""},
        {{digest, "basic"}, "Mufasa", "basic"},
    };
    for (const Row& r : rows) {
        // A leftover value must be overwritten in every row, also in those that expect no answer.
        std::string value = "stale";
        httpRequest::authorizationFor("GET", r.challenges, r.credentials, "/x", value);
        const std::string expect = r.expect;
        if (expect == "basic")
            EXPECT_EQ(value, std::string(r.credentials) == mufasa ? basicOfMufasa : "Basic TXVmYXNh");
        else if (expect == "digest")
            EXPECT_EQ(value.rfind("Digest username=\"Mufasa\", realm=\"r\"", 0), 0u) << value;
        else
            EXPECT_EQ(value, "");
    }
}

TEST(AuthCache, StoreLookupReplace)
{
    // The cache outlives this test, so the first lookup relies on nothing having been stored under
    // "h" before.
    Nq::authCache& cache = Nq::authCache::instance();
    EXPECT_EQ(&cache, &Nq::authCache::instance());
    EXPECT_TRUE(cache.lookup("h").empty());
    cache.store("h", {"Basic realm=\"a\""});
    cache.store("h:8080", {"NTLM", "Digest realm=\"b\""});
    EXPECT_EQ(cache.lookup("h"), stringList{"Basic realm=\"a\""});
    // A lookup by url uses host and port only: user, password and path drop out, and port 80 of
    // http is left off, giving the key "h". Port 8080 stays and gives "h:8080".
    EXPECT_EQ(cache.lookup(Nq::url("http://u:p@h:80/x")), stringList{"Basic realm=\"a\""});
    EXPECT_EQ(cache.lookup(Nq::url("http://h:8080/")), (stringList{"NTLM", "Digest realm=\"b\""}));
    EXPECT_EQ(cache.lookup(Nq::url("https://h/")), stringList{"Basic realm=\"a\""}) << "a default port is no part of the key";
    EXPECT_TRUE(cache.lookup("H").empty()) << "keys are byte for byte";
    // Storing under a known key replaces the list and does not add to it.
    cache.store("h", {"Digest realm=\"c\""});
    EXPECT_EQ(cache.lookup("h"), stringList{"Digest realm=\"c\""});
    // An empty list reads back just like a key that was never stored, and leaves "h" as the test
    // found it.
    cache.store("h", {});
    EXPECT_TRUE(cache.lookup("h").empty());
}

TEST(AuthCache, SharedBySeveralThreads)
{
    Nq::authCache& cache = Nq::authCache::instance();
    const int threads = 8, rounds = 500;
    std::vector<std::thread> workers;
    // The thread number is captured by value, since the loop goes on changing t while the workers
    // run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&cache, t] {
            const std::string own = "host" + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                cache.store(own, {std::to_string(i), "x"});
                // No other thread writes this key, so each round must read back exactly what it
                // has just stored.
                const stringList mine = cache.lookup(own);
                if (mine != stringList{std::to_string(i), "x"})
                    ADD_FAILURE() << own << " round " << i;
                cache.store("shared", {own, std::to_string(i)});
                // Any thread may have written last, so the contents cannot be predicted. Every
                // writer stores two entries, though, and this thread has already stored once, so
                // any other size means a list was seen half written.
                const stringList shared = cache.lookup("shared");
                if (shared.size() != 2)
                    ADD_FAILURE() << "torn shared list";
            }
        });
    // All workers must have finished before the final check, and a std::thread destroyed while
    // still joinable would end the process.
    for (std::thread& worker : workers)
        worker.join();
    // Each thread's own key must hold its last round, 499 for 500 rounds.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(cache.lookup("host" + std::to_string(t)), (stringList{std::to_string(rounds - 1), "x"}));
}

} // namespace
