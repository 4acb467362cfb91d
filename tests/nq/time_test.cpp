#include "nq/time.h"

#include <gtest/gtest.h>

#include <limits>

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

} // namespace
