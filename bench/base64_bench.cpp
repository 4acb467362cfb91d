// Races the toolkit's base64 against crypt32 (CryptBinaryToStringA with BASE64 | NOCRLF, and
// CryptStringToBinaryA) on the same data in one process: outputs compared first, then throughput and ratio.
#include "xtoolkit/xbase64.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/benchclock.h"

namespace {

// Best of a few runs of repeat calls, in seconds per call.
template <class F> double Time(F work, int repeat)
{
    // Starting far above a real time lets the first run replace it. Keeping the minimum drops runs
    // that other load slowed down.
    double best = 1e300;
    for (int run = 0; run < 7; ++run) {
        const double start = Now();
        for (int i = 0; i < repeat; ++i)
            work();
        const double elapsed = (Now() - start) / repeat;
        if (elapsed < best)
            best = elapsed;
    }
    return best;
}

// Each timed lambda stores its result length here. A volatile write has to be carried out, so the
// result counts as used.
volatile uint32_t g_sink;

// The length goes in as the capacity of out and comes back as the number of characters written, so
// it is set afresh on every call.
bool EncodeOurs(const std::vector<uint8_t>& bytes, std::vector<char>& out, uint32_t& length)
{
    length = static_cast<uint32_t>(out.size());
    return Base64EncodeCore(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), &length,
                            Base64NoLineBreaks, false);
}

bool EncodeCrypt32(const std::vector<uint8_t>& bytes, std::vector<char>& out, DWORD& length)
{
    length = static_cast<DWORD>(out.size());
    return CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()),
                                CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &length) != FALSE;
}

bool DecodeOurs(const std::string& text, std::vector<uint8_t>& out, uint32_t& count)
{
    count = static_cast<uint32_t>(out.size());
    return Base64DecodeCore(text.data(), static_cast<uint32_t>(text.size()), out.data(), &count);
}

// The two null arguments decline the count of skipped characters and the format found.
bool DecodeCrypt32(const std::string& text, std::vector<uint8_t>& out, DWORD& count)
{
    count = static_cast<DWORD>(out.size());
    return CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &count,
                                nullptr, nullptr) != FALSE;
}

void Report(const char* what, size_t size, double ours, double theirs, double& worst)
{
    // Above 1 the toolkit is faster: 0.001 s against 0.004 s gives 4.00x. The caller's worst keeps
    // the smallest ratio over the sizes.
    const double ratio = theirs / ours;
    if (ratio < worst)
        worst = ratio;
    std::printf("%-7s %9zu bytes   toolkit %8.1f MB/s   crypt32 %8.1f MB/s   ratio %6.2fx\n", what, size,
                size / ours / 1e6, size / theirs / 1e6, ratio);
}

// One size: both encoders and both decoders, outputs checked equal first. False when they differ.
bool Race(size_t size, std::mt19937& random, double& worstEncode, double& worstDecode)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());

    // ours is declared first because theirs takes its size from it. The extra room leaves space
    // for the terminator that crypt32 writes.
    std::vector<char> ours(Base64EncodedLength(size, Base64NoLineBreaks) + 16), theirs(ours.size() + 16);
    uint32_t ourLength = 0;
    DWORD theirLength = 0;
    if (!EncodeOurs(bytes, ours, ourLength) || !EncodeCrypt32(bytes, theirs, theirLength)) {
        std::printf("encoding %zu bytes failed\n", size);
        return false;
    }
    // crypt32 counts no terminator in its result length.
    if (std::string(ours.data(), ourLength) != std::string(theirs.data(), theirLength)) {
        std::printf("encodings of %zu bytes differ (%u and %lu characters)\n", size, ourLength, theirLength);
        return false;
    }
    // Both encodings are equal by now, so the two decoders get the same input.
    const std::string text(ours.data(), ourLength);
    std::vector<uint8_t> ourBytes(size + 16), theirBytes(size + 16);
    uint32_t ourCount = 0;
    DWORD theirCount = 0;
    if (!DecodeOurs(text, ourBytes, ourCount) || !DecodeCrypt32(text, theirBytes, theirCount) || ourCount != size ||
        theirCount != size || std::memcmp(ourBytes.data(), bytes.data(), size) != 0 ||
        std::memcmp(theirBytes.data(), bytes.data(), size) != 0) {
        std::printf("decodings of %zu bytes differ\n", size);
        return false;
    }

    // About 4 MB of work per run: 48 bytes give 4000000 / 112 + 1 = 35715 calls, 65536 bytes give
    // 61, and 4 MiB gives 0 + 1 = 1. Without the + 1 the largest size would make Time divide by
    // zero.
    const int repeat = static_cast<int>(4000000 / (size + 64)) + 1;
    // The buffers from the check are reused, so no vector allocation falls inside the timing.
    const double encodeOurs = Time([&] { EncodeOurs(bytes, ours, ourLength); g_sink = ourLength; }, repeat);
    const double encodeTheirs = Time([&] { EncodeCrypt32(bytes, theirs, theirLength); g_sink = theirLength; }, repeat);
    const double decodeOurs = Time([&] { DecodeOurs(text, ourBytes, ourCount); g_sink = ourCount; }, repeat);
    const double decodeTheirs = Time([&] { DecodeCrypt32(text, theirBytes, theirCount); g_sink = theirCount; }, repeat);
    Report("encode", size, encodeOurs, encodeTheirs, worstEncode);
    // Decoding is also rated by the binary size, not by the longer base64 text.
    Report("decode", size, decodeOurs, decodeTheirs, worstDecode);
    return true;
}

}  // namespace

int main()
{
    // The fixed seed gives the same bytes on each execution. Race takes the generator by
    // reference, so every size continues the sequence.
    std::mt19937 random(1);
    double worstEncode = 1e300, worstDecode = 1e300;
    // 48 divides by 3 and encodes without padding; the other sizes leave a remainder of 1 and end
    // in "==".
    for (size_t size : {48u, 1000u, 65536u, 4u << 20}) {
        if (!Race(size, random, worstEncode, worstDecode))
            return 1;
    }
    // The goal is only printed. The exit code reports failed or differing conversions, not speed.
    std::printf("slowest ratio against crypt32: encode %.2fx, decode %.2fx (goal 3x or better)\n", worstEncode,
                worstDecode);
    return 0;
}
