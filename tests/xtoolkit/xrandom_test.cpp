/*
 * Compares seeded XRandom generators with std::mt19937, and file-fed ones with the bytes of a
 * temporary file. Range(0) gives the raw 32-bit word and Range(n) scales it to below n, so the
 * tests use Range(0) to watch the sequence itself. With a file the starting offset is not known
 * beforehand: the tests find it from the first words drawn and then predict the following ones
 * with WordAt.
 */
#include "xtoolkit/xrandom.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file of its own in the temporary folder, deleted at the end.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        static int counter = 0;
        // The process id and tick count keep parallel runs apart, and the counter separates files
        // made within one tick.
        m_path = std::wstring(folder) + L"xrandom-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter) + L".bin";
        HANDLE h = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        DWORD written = 0;
        if (!bytes.empty())
            WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }
    ~TempFile() { DeleteFileW(m_path.c_str()); }
    XString path() const { return XString(m_path.c_str()); }

private:
    std::wstring m_path;
};

// The four bytes from offset on as a little-endian word, wrapping at the end of the data. With the
// bytes 11 22 ... 88 (hex), offset 6 takes 77 88 11 22 and gives 0x22118877.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w |= uint32_t(bytes[(offset + i) % bytes.size()]) << (8 * i);
    return w;
}

TEST(XRandom, ReferenceOutputsForSeed5489)
{
    XRandom r(5489);
    EXPECT_EQ(r.Range(0), 3499211612u);
    EXPECT_EQ(r.Range(0), 581869302u);
    EXPECT_FALSE(r.UsesEntropyFile());
}

TEST(XRandom, MatchesTheReferenceAlgorithmAcrossRegenerations)
{
    for (uint32_t seed : {0u, 1u, 5489u, 19650218u, 0xFFFFFFFFu}) {
        XRandom r(seed);
        std::mt19937 reference(seed);
        // The generator renews its state every 624 words, so 2000 draws cross that border several
        // times.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(r.Range(0), uint32_t(reference())) << "seed " << seed << " draw " << i;
    }
    // The 10000th output for the default seed.
    XRandom r(5489);
    for (int i = 0; i < 9999; ++i)
        r.Range(0);
    EXPECT_EQ(r.Range(0), 4123659995u);
}

TEST(XRandom, SeedRestartsTheSequence)
{
    XRandom r(1);
    // One draw first, so that Seed has to reset the position in the sequence as well as the state.
    r.Range(0);
    r.Seed(5489);
    EXPECT_EQ(r.Range(0), 3499211612u);
}

TEST(XRandom, RangeScalesTheWordAndStaysBelowN)
{
    // 3499211612 / 2^32 = 0.8147...
    const struct { uint32_t n; uint32_t first; } cases[] = {{10, 8}, {2, 1}, {1000, 814}, {0xFFFFFFFFu, 3499211611u}};
    for (const auto& c : cases) {
        // A new generator for each case, so that each scales the same first word: times 10 it
        // gives 8.147, cut to 8. With n = 2^32 - 1 the product falls just short of the word, which
        // gives the word minus 1.
        XRandom r(5489);
        EXPECT_EQ(r.Range(c.n), c.first) << c.n;
    }
    XRandom r(42);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(r.Range(1), 0u);
        ASSERT_LT(r.Range(3), 3u);
        ASSERT_LT(r.Range(0xFFFFFFFFu), 0xFFFFFFFFu);
    }
}

TEST(XRandom, SharedInstanceGivesEachWordOnce)
{
    const int threads = 4, draws = 5000;
    XRandom r(777);
    std::vector<std::vector<uint32_t>> got(threads);
    std::vector<std::thread> workers;
    // Each worker appends only to its own, already existing vector, so the generator is the only
    // object that the threads change together.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < draws; ++i)
                got[t].push_back(r.Range(0));
        });
    for (auto& w : workers)
        w.join();
    std::vector<uint32_t> all;
    for (auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    std::mt19937 reference(777);
    std::vector<uint32_t> expected;
    for (int i = 0; i < threads * draws; ++i)
        expected.push_back(uint32_t(reference()));
    // Which thread gets which word is left open, so both sides are sorted. A word lost or handed
    // out twice would still show as a difference.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(XRandom, ClockSeededInstancesDiffer)
{
    XRandom::Global().Range(0);
    XRandom a, b;
    bool differ = false;
    // Two different sequences can share a word by chance, so up to four draws are compared.
    for (int i = 0; i < 4 && !differ; ++i)
        differ = a.Range(0) != b.Range(0);
    EXPECT_TRUE(differ);
}

TEST(XRandom, MissingEntropyFileFallsBack)
{
    XRandom r(XString(L"C:\\no such folder\\random.bin"));
    EXPECT_FALSE(r.UsesEntropyFile());
    EXPECT_LT(r.Range(10), 10u);
}

TEST(XRandom, EntropyFileOfThreeBytesIsClosedAtTheFirstDraw)
{
    // Three bytes cannot fill a four-byte word. The file still counts as in use after
    // construction; the first draw gives it up, and numbers keep coming without it.
    TempFile file({1, 2, 3});
    XRandom r(file.path());
    EXPECT_TRUE(r.UsesEntropyFile());
    EXPECT_LT(r.Range(100), 100u);
    EXPECT_FALSE(r.UsesEntropyFile());
    EXPECT_LT(r.Range(100), 100u);
}

TEST(XRandom, EntropyFileOfEightBytesRepeatsItsRotation)
{
    std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    TempFile file(bytes);
    XRandom r(file.path());
    // Eight bytes hold two words. From any start s the third word begins at s + 8, which wraps
    // back to s, so the two words alternate for ever.
    uint32_t first = r.Range(0), second = r.Range(0);
    int start = -1;
    // The eight bytes all differ, so at most one start can match.
    for (int s = 0; s < 8; ++s)
        if (WordAt(bytes, s) == first && WordAt(bytes, s + 4) == second)
            start = s;
    ASSERT_GE(start, 0) << std::hex << first << " " << second;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.Range(0), first);
        EXPECT_EQ(r.Range(0), second);
    }
    // Scaled draws take the high part of word x n.
    EXPECT_EQ(r.Range(1000), uint32_t((uint64_t(first) * 1000) >> 32));
    // Eight bytes are enough to go on with: the file is still in use after 23 draws.
    EXPECT_TRUE(r.UsesEntropyFile());
}

TEST(XRandom, LargeEntropyFileIsReadCyclicallyInBlocks)
{
    // 40000 bytes: more than one block, and the blocks wrap at the end of the file.
    std::vector<uint8_t> bytes(40000);
    std::mt19937 fill(99);
    for (auto& b : bytes)
        b = uint8_t(fill());
    TempFile file(bytes);
    XRandom r(file.path());
    std::vector<uint32_t> words;
    // 25000 words are 100000 bytes, two and a half times round the file.
    for (int i = 0; i < 25000; ++i)
        words.push_back(r.Range(0));

    // Three words, or 12 bytes, identify the start. It has to be the only match, as the check of
    // the whole sequence below builds on it.
    int matches = 0;
    size_t start = 0;
    for (size_t s = 0; s < bytes.size(); ++s)
        if (WordAt(bytes, s) == words[0] && WordAt(bytes, s + 4) == words[1] && WordAt(bytes, s + 8) == words[2]) {
            start = s;
            ++matches;
        }
    ASSERT_EQ(matches, 1);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], WordAt(bytes, start + 4 * i)) << "draw " << i;
}

} // namespace
