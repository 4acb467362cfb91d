// Races Nq::hasherMD5 against advapi32's MD5Init/MD5Update/MD5Final on the same buffers in one process
// and one thread: one write of 256 MiB, 4 Mi writes of 64 bytes, and a million 32-byte messages each finished.
// Digests are checked equal first; then the best of five warm runs, MB/s and the ratio.
#include "nq/md5.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/benchclock.h"
#include "tests/common/advapimd5.h"

namespace {

const size_t bufferSize = size_t(256) << 20;

// One case: the work of each side leaves a digest (or a XOR of digests) in out.
struct Case {
    const char* name;
    void (*ours)(const uint8_t* bytes, uint8_t* out);
    void (*theirs)(const uint8_t* bytes, uint8_t* out);
};

void xorInto(uint8_t* out, const uint8_t* digest)
{
    for (int i = 0; i < 16; ++i)
        out[i] ^= digest[i];
}

void oursOneWrite(const uint8_t* bytes, uint8_t* out)
{
    Nq::hasherMD5 hasher;
    hasher.write(bytes, bufferSize);
    hasher.digest(out);
}

void theirsOneWrite(const uint8_t* bytes, uint8_t* out)
{
    advapiMd5(bytes, bufferSize, out);
}

void oursSmallWrites(const uint8_t* bytes, uint8_t* out)
{
    Nq::hasherMD5 hasher;
    for (size_t i = 0; i < bufferSize; i += 64)
        hasher.write(bytes + i, 64);
    hasher.digest(out);
}

void theirsSmallWrites(const uint8_t* bytes, uint8_t* out)
{
    advapiMd5Context context;
    MD5Init(&context);
    for (size_t i = 0; i < bufferSize; i += 64)
        MD5Update(&context, bytes + i, 64);
    MD5Final(&context);
    std::memcpy(out, context.digest, 16);
}

const size_t messageCount = 1000000, messageSize = 32;

void oursMessages(const uint8_t* bytes, uint8_t* out)
{
    Nq::hasherMD5 hasher;
    std::memset(out, 0, 16);
    uint8_t digest[16];
    for (size_t i = 0; i < messageCount; ++i) {
        hasher.write(bytes + i * messageSize, messageSize);
        hasher.digest(digest);
        hasher.reset();
        xorInto(out, digest);
    }
}

void theirsMessages(const uint8_t* bytes, uint8_t* out)
{
    advapiMd5Context context;
    std::memset(out, 0, 16);
    for (size_t i = 0; i < messageCount; ++i) {
        MD5Init(&context);
        MD5Update(&context, bytes + i * messageSize, messageSize);
        MD5Final(&context);
        xorInto(out, context.digest);
    }
}

// One run of work, in seconds.
double timed(void (*work)(const uint8_t*, uint8_t*), const uint8_t* bytes)
{
    uint8_t out[16];
    const double start = Now();
    work(bytes, out);
    return Now() - start;
}

// The best of five warm runs of each side, the runs taken in turns so that both meet the same load.
void race(const Case& k, const uint8_t* bytes, double& ours, double& theirs)
{
    timed(k.ours, bytes);
    timed(k.theirs, bytes);
    ours = theirs = 1e300;
    for (int run = 0; run < 5; ++run) {
        ours = std::min(ours, timed(k.ours, bytes));
        theirs = std::min(theirs, timed(k.theirs, bytes));
    }
}

} // namespace

int main()
{
    std::vector<uint8_t> bytes(bufferSize);
    std::mt19937_64 random(7);
    for (size_t i = 0; i < bufferSize; i += 8) {
        const uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }

    const Case cases[] = {
        {"one write of 256 MiB", oursOneWrite, theirsOneWrite},
        {"4 Mi writes of 64 bytes", oursSmallWrites, theirsSmallWrites},
        {"1 M messages of 32 bytes", oursMessages, theirsMessages},
    };
    const double volumes[] = {double(bufferSize), double(bufferSize), double(messageCount * messageSize)};

    bool ok = true;
    double worst = 1e300, bigWrite = 0;
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const Case& k = cases[c];
        uint8_t ours[16], theirs[16];
        k.ours(bytes.data(), ours);
        k.theirs(bytes.data(), theirs);
        if (std::memcmp(ours, theirs, 16) != 0) {
            std::printf("%s: digests differ\n", k.name);
            return 1;
        }
        double tOurs, tTheirs;
        race(k, bytes.data(), tOurs, tTheirs);
        const double mbOurs = volumes[c] / tOurs / 1e6, mbTheirs = volumes[c] / tTheirs / 1e6;
        const double ratio = tTheirs / tOurs;
        if (ratio < worst)
            worst = ratio;
        if (c == 0)
            bigWrite = mbOurs;
        std::printf("%-26s hasherMD5 %8.1f MB/s   advapi32 %8.1f MB/s   ratio %5.2fx\n", k.name, mbOurs, mbTheirs,
                    ratio);
    }
    ok = worst >= 1.0 && bigWrite >= 600;
    std::printf("slowest ratio against advapi32 %.2fx (goal 1.0x or better), 256 MiB write %.0f MB/s (goal 600)%s\n",
                worst, bigWrite, ok ? "" : "   GOAL MISSED");
    return 0;
}
