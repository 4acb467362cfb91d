/*
 * Draws numbers from one of two sources behind a single call: the words of an entropy file while
 * that file is open, or the MT19937 state. Range takes the lock, asks RefillEntropy for unread
 * bytes and falls through to NextWord once the file has been closed after a failure. A module-wide
 * instance without a file supplies extra seed material for default-built objects and the random
 * start position in entropy files.
 */
#include "xtoolkit/xrandom.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

const uint32_t kMatrixA = 0x9908B0DFu;
const uint32_t kUpperMask = 0x80000000u;
const uint32_t kLowerMask = 0x7FFFFFFFu;
const int kShift = 397;

// Builds the module-wide instance while the module loads, so it exists before any caller needs it.
XRandom& g_globalAtLoad = XRandom::Global();

} // namespace

XRandom& XRandom::Global()
{
    static XRandom instance{GlobalTag()};
    return instance;
}

uint32_t XRandom::ClockSeed()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    uint32_t s = uint32_t(st.wYear) * st.wYear + uint32_t(st.wHour) * st.wHour +
                 uint32_t(st.wMinute) * st.wMinute + uint32_t(st.wSecond) * st.wSecond +
                 uint32_t(st.wMilliseconds) * st.wMilliseconds;
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter))
        s = s * uint32_t(counter.QuadPart) + uint32_t(uint64_t(counter.QuadPart) >> 32);
    return s + GetTickCount();
}

// A separate constructor, because the default one calls Global() and would re-enter the
// initialisation of its own static instance.
XRandom::XRandom(GlobalTag) : m_lock(0)
{
    Seed(ClockSeed());
}

XRandom::XRandom() : m_lock(0)
{
    Seed(ClockSeed() + Global().Range(0));
}

XRandom::XRandom(uint32_t seed) : m_lock(0)
{
    Seed(seed);
}

XRandom::XRandom(const XString& entropyPath) : m_lock(0)
{
    m_entropyFile.Open(entropyPath, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    m_block.Free();
    Seed(GetTickCount());
}

XRandom::~XRandom()
{
    m_block.Free();
    m_entropyFile.Close();
}

void XRandom::Seed(uint32_t seed)
{
    m_state[0] = seed;
    for (uint32_t i = 1; i < StateWords; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
    m_index = StateWords;
}

uint32_t XRandom::NextWord()
{
    // Regenerates all 624 words in place. From i = 227 on, (i + 397) % 624 starts again at 0 and
    // picks words already renewed in this pass, which MT19937 requires, so the loop cannot be
    // reordered.
    if (m_index >= StateWords) {
        for (uint32_t i = 0; i < StateWords; ++i) {
            uint32_t y = (m_state[i] & kUpperMask) | (m_state[(i + 1) % StateWords] & kLowerMask);
            m_state[i] = m_state[(i + kShift) % StateWords] ^ (y >> 1) ^ ((y & 1) ? kMatrixA : 0);
        }
        m_index = 0;
    }
    uint32_t y = m_state[m_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

uint32_t XRandom::ReadEntropy(uint32_t offset)
{
    uint32_t size = m_block.GetSize();
    if (offset >= size)
        return offset;
    return offset + m_entropyFile.Read(m_block.GetData() + offset, size - offset, 2);
}

bool XRandom::RefillEntropy()
{
    // Sets up the block before the first draw. It is marked as used up (length = size), so the
    // check below loads data at once.
    if (m_entropyFile.IsOpen() && m_block.GetSize() == 0) {
        uint64_t s = m_entropyFile.GetSize();
        if (s >= 4) {
            uint32_t blockSize = uint32_t(std::min<uint64_t>(s, EntropyBlockMax));
            if (m_block.Resize(blockSize))
                m_block.SetLength(blockSize);
            else
                m_entropyFile.Close();
        } else {
            m_entropyFile.Close();
        }
        if (m_entropyFile.IsOpen()) {
            uint32_t limit = uint32_t(std::min<uint64_t>(s, 0xFFFFFFFFu));
            m_entropyFile.Seek(int64_t(Global().Range(limit)), 0);
        }
    }
    if (!m_entropyFile.IsOpen())
        return false;

    uint32_t size = m_block.GetSize();
    if (size - std::min(m_block.GetLength(), size) >= 4)
        return true;

    // Near the end of the file the rest comes from its start: with a 10-byte file and position 7,
    // the first read gives 3 bytes and the second 7. A block still short closes the file for good.
    uint32_t got = ReadEntropy(0);
    if (got < size) {
        m_entropyFile.Seek(0, 0);
        if (ReadEntropy(got) < size)
            m_entropyFile.Close();
    }
    m_block.SetLength(0);
    return m_entropyFile.IsOpen();
}

uint32_t XRandom::Range(uint32_t n)
{
    XCriticalSectionLock lock(m_lock);
    if (m_entropyFile.IsOpen() && RefillEntropy()) {
        uint32_t offset = m_block.GetLength();
        const uint8_t* p = m_block.GetData() + offset;
        uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_block.SetLength(std::min(offset + 4, m_block.GetSize()));
        return n == 0 ? w : uint32_t((uint64_t(w) * n) >> 32);
    }

    uint32_t w = NextWord();
    if (n == 0)
        return w;
    // Puts the 32 bits of w behind the exponent of 1.0, so d - 1.0 is w / 2^32: w = 0x80000000 and
    // n = 10 give 0.5 and the result 5, as the integer formula above does.
    uint64_t bits = (uint64_t(0x3FF00000u | (w >> 12)) << 32) | uint64_t(w << 20);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    uint64_t r = uint64_t((d - 1.0) * n);
    return uint32_t(std::min<uint64_t>(n - 1, r));
}
