// The User-Agent token list is process-wide and only grows, so its tests have a program of their own.
#include "nq/net/url.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(UserAgent, EmptyWithoutTokens)
{
    EXPECT_EQ(Nq::defaultUserAgent(), "");
}

TEST(UserAgent, ByPriorityThenNameWithoutDuplicates)
{
    static Nq::userAgentToken codec("Codec/2", 1.0);
    static Nq::userAgentToken agent("Agent/7", 0.0);
    static Nq::userAgentToken base("Base/1", 1.0);
    EXPECT_EQ(Nq::defaultUserAgent(), "Agent/7 Base/1 Codec/2");

    // The same name twice at one priority is written once; at another priority it is written again.
    static Nq::userAgentToken baseAgain("Base/1", 1.0);
    static Nq::userAgentToken late("Base/1", 2.5);
    static Nq::userAgentToken early("Zed/0", -1.0);
    static Nq::userAgentToken lower("base/1", 1.0);
    EXPECT_EQ(Nq::defaultUserAgent(), "Zed/0 Agent/7 Base/1 Codec/2 base/1 Base/1");
}

TEST(UserAgent, TokensMadeOnSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 8; ++i)
                new Nq::userAgentToken(("T" + std::to_string(t * 8 + i)).c_str(), 10.0);  // lives for good
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::string text = " " + Nq::defaultUserAgent() + " ";
    for (int i = 0; i < 64; ++i) {
        const std::string word = " T" + std::to_string(i) + " ";
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(text.size(), 10 * 2 + 54 * 3 + 63 + 2u) << text;  // names, blanks between, the two added
}

} // namespace
