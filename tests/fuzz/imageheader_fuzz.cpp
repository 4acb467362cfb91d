// libFuzzer target over the image header reader, built natively by scripts/fuzz with the address and
// undefined-behaviour sanitizers. Every input must end in a header or invalid_input; read as a stream it
// must give the same result (a TIFF excepted, which a stream cannot give).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageinfo/imageheader.h"
#include "nq/errors.h"
#include "nq/streams.h"

namespace {

struct outcome {
    bool valid = false;
    Nq::imageHeader_t header;
};

template <class Read>
outcome attempt(Read read)
{
    outcome o;
    try {
        o.header = read();
        o.valid = true;
    } catch (const Nq::invalid_input&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return o;
}

bool same(const outcome& a, const outcome& b)
{
    if (a.valid != b.valid)
        return false;
    if (!a.valid)
        return true;
    return a.header.format == b.header.format && a.header.width == b.header.width &&
           a.header.height == b.header.height && a.header.bitsPerPixel == b.header.bitsPerPixel &&
           a.header.alpha == b.header.alpha;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so the sanitizer sees any read past the end.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* bytes = copy.empty() ? nullptr : copy.data();

    const outcome memory = attempt([&]() { return Nq::readImageHeaderFromMemory(bytes, size); });
    if (memory.valid && (!memory.header.format || memory.header.reserved[0] || memory.header.reserved[1] ||
                         memory.header.reserved[2]))
        std::abort();

    const outcome stream = attempt([&]() {
        Nq::streamInMemRef source(bytes, size);
        return Nq::readImageHeaderFromStream(source);
    });
    const bool tiff = memory.valid && std::strcmp(memory.header.format, "TIFF") == 0;
    if (tiff ? stream.valid : !same(memory, stream)) {
        std::fprintf(stderr, "memory and stream reads differ\n");
        std::abort();
    }
    return 0;
}
