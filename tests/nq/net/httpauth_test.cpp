#include "nq/net/httpauth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/guardedcopy.h"

namespace {

// The text with its NUL as the last byte before a no-access page.
struct GuardedText {
    explicit GuardedText(const std::string& text) : copy(text.c_str(), text.size() + 1) {}
    const char* c_str() const { return copy.text(); }
    GuardedCopy copy;
};

std::vector<std::string> allTokens(const std::string& text)
{
    GuardedText guarded(text);
    std::vector<std::string> tokens;
    std::string token;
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

} // namespace
