// Thread-safe pseudo-random numbers: MT19937, or the words of an entropy file.
//
// NOT FOR SECRETS. The generator is predictable: its state follows from a few hundred outputs, and the
// clock seed holds little entropy. Use the system's cryptographic generator for keys, tokens or salts.
#pragma once

#include <cstdint>

#include "xtoolkit/xfile.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"

class XRandom {
public:
    enum : uint32_t { StateWords = 624, EntropyBlockMax = 32768 };

    // Seeded from the clock, plus one draw of the module-wide instance.
    XRandom();
    explicit XRandom(uint32_t seed);
    // Draws the words of the file, read in blocks from a random position; falls back to MT19937 (seeded
    // with the tick count) when the file cannot be opened or holds fewer than 4 bytes.
    explicit XRandom(const XString& entropyPath);
    ~XRandom();

    XRandom(const XRandom&) = delete;
    XRandom& operator=(const XRandom&) = delete;

    // MT19937 initialisation; the next draw regenerates the state.
    void Seed(uint32_t seed);
    // One draw in [0, n); the raw 32-bit word for n = 0.
    uint32_t Range(uint32_t n);

    // The module-wide instance: built on first use, and at the latest while the module loads.
    static XRandom& Global();

    bool UsesEntropyFile() const { return m_entropyFile.IsOpen(); }

private:
    struct GlobalTag {};
    explicit XRandom(GlobalTag);

    static uint32_t ClockSeed();
    uint32_t NextWord();
    bool RefillEntropy();
    uint32_t ReadEntropy(uint32_t offset);

    XCriticalSection m_lock;
    uint32_t m_state[StateWords];
    uint32_t m_index;
    XFile m_entropyFile;
    XByteBuffer m_block; // size = bytes held, length = read offset
};
