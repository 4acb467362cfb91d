// MD5 (RFC 1321) of everything written to a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nq/streams.h"

namespace Nq {

struct md5State_t;

// Write the message, then take one digest. Every digest finishes the computation and wipes the state:
// reset before hashing the next message.
class hasherMD5 final : public streamOut {
public:
    static const size_t digestSize = 16;

    hasherMD5();
    hasherMD5(const hasherMD5&) = delete;
    hasherMD5& operator=(const hasherMD5&) = delete;
    // Wipes the state.
    ~hasherMD5();

    void write(const void* buffer, size_t length) override;

    // Back to the initial state of an empty message.
    void reset();

    // The 16 digest bytes to out.
    void digest(uint8_t* out);
    std::vector<uint8_t> digestBytes();
    // 32 lower-case hexadecimal digits.
    std::string hexDigest();
    // The two 8-byte halves of the digest combined with XOR, read as a little-endian number.
    uint64_t digest64();

private:
    md5State_t* m_state;
};

} // namespace Nq
