// Races the Nq UTF conversions against MultiByteToWideChar / WideCharToMultiByte (CP_UTF8, the size
// query counted) and the Nq base64 against crypt32 (CryptBinaryToStringA with BASE64 | NOCRLF, and
// CryptStringToBinaryA, size queries counted), on the same data in one process: outputs compared first,
// then the time of each and the ratio (peer time / ours; above 1 is faster than the peer).
#include "nq/base64.h"
#include "nq/encoding.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/benchclock.h"

namespace {

volatile size_t g_sink;

// Best of runs of each, in seconds; the runs alternate so that a busy moment hits both alike.
template <class Ours, class Theirs>
void Time(Ours ours, Theirs theirs, int runs, double& oursBest, double& theirsBest)
{
    oursBest = theirsBest = 1e300;
    for (int i = 0; i < runs; ++i) {
        double start = Now();
        ours();
        oursBest = std::min(oursBest, Now() - start);
        start = Now();
        theirs();
        theirsBest = std::min(theirsBest, Now() - start);
    }
}

struct Worst {
    const char* goal;
    double limit;
    double ratio = 1e300;
};

void Report(const char* what, double megabytes, double ours, double theirs, const char* peer, Worst* worst)
{
    const double ratio = theirs / ours;
    if (worst && ratio < worst->ratio)
        worst->ratio = ratio;
    std::printf("%-52s Nq %8.1f MB/s   %s %8.1f MB/s   ratio %5.2fx\n", what, megabytes / ours, peer,
                megabytes / theirs, ratio);
}

// UTF-8 text of about the given size from a code-point generator.
template <class Next>
std::string MakeText(size_t size, Next next)
{
    std::string text;
    text.reserve(size + 8);
    char bytes[8];
    while (text.size() < size) {
        const size_t length = Nq::encodeUtf8(next(), bytes);
        if (text.size() + length > size)
            break;
        text.append(bytes, length);
    }
    while (text.size() < size)
        text.push_back(' ');
    return text;
}

struct Kind {
    const char* name;
    uint32_t (*next)(std::mt19937&);
};

uint32_t NextAscii(std::mt19937& random)
{
    // Words of letters between blanks and the odd punctuation.
    const uint32_t r = random() % 100;
    return r < 15 ? ' ' : r < 17 ? '.' : r < 18 ? '\n' : 'a' + random() % 26;
}

uint32_t NextLatin(std::mt19937& random)
{
    // Western European text: mostly ASCII, about one letter in eight accented.
    static const uint32_t accented[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE7, 0xF4, 0xFC, 0xF6, 0xE4, 0xDF, 0xF1, 0xC9};
    const uint32_t r = random() % 100;
    return r < 12 ? accented[random() % 12] : NextAscii(random);
}

uint32_t NextCjk(std::mt19937& random)
{
    // Han ideographs with punctuation, some ASCII and some astral characters (extension B, emoji).
    const uint32_t r = random() % 100;
    return r < 80   ? 0x4E00 + random() % 0x5200
           : r < 85 ? 0x3001 + random() % 2
           : r < 92 ? 'a' + random() % 26
           : r < 96 ? 0x20000 + random() % 0xA6D0
                    : 0x1F600 + random() % 0x50;
}

std::wstring WindowsToUtf16(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string WindowsToUtf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Both directions on a set of texts; false when an output differs.
bool RaceUtf(const char* kind, const std::vector<std::string>& texts, int runs, Worst& toWide, Worst& toNarrow)
{
    std::vector<std::wstring> wides;
    wides.reserve(texts.size());
    double megabytes = 0, wideMegabytes = 0;
    for (const std::string& text : texts) {
        wides.push_back(WindowsToUtf16(text));
        if (Nq::toUtf16(text) != wides.back() || Nq::toUtf8(wides.back()) != text ||
            WindowsToUtf8(wides.back()) != text) {
            std::printf("%s: the conversions differ\n", kind);
            return false;
        }
        megabytes += text.size() / 1e6;
        wideMegabytes += wides.back().size() * 2 / 1e6;
    }
    char what[96];
    double ours, theirs;
    std::snprintf(what, sizeof what, "UTF-8 to UTF-16, %s, %zu x %zu bytes", kind, texts.size(), texts[0].size());
    Time([&] { for (const std::string& t : texts) g_sink = Nq::toUtf16(t).size(); },
         [&] { for (const std::string& t : texts) g_sink = WindowsToUtf16(t).size(); }, runs, ours, theirs);
    Report(what, megabytes, ours, theirs, "MultiByteToWideChar", &toWide);
    std::snprintf(what, sizeof what, "UTF-16 to UTF-8, %s, %zu x %zu bytes", kind, texts.size(), texts[0].size());
    Time([&] { for (const std::wstring& w : wides) g_sink = Nq::toUtf8(w).size(); },
         [&] { for (const std::wstring& w : wides) g_sink = WindowsToUtf8(w).size(); }, runs, ours, theirs);
    Report(what, wideMegabytes, ours, theirs, "WideCharToMultiByte", &toNarrow);
    return true;
}

bool Utf(Worst& toWide, Worst& toNarrow)
{
    const Kind kinds[] = {{"ASCII", NextAscii}, {"Latin", NextLatin}, {"CJK and astral", NextCjk}};
    for (const Kind& kind : kinds) {
        std::mt19937 random(7);
        auto next = [&] { return kind.next(random); };
        std::vector<std::string> small;
        small.reserve(65536);
        for (int i = 0; i < 65536; ++i)
            small.push_back(MakeText(1024, next));
        if (!RaceUtf(kind.name, small, 7, toWide, toNarrow))
            return false;
        small.clear();
        small.shrink_to_fit();
        std::vector<std::string> large(1, MakeText(48u << 20, next));
        if (!RaceUtf(kind.name, large, 7, toWide, toNarrow))
            return false;
    }
    return true;
}

// The peer's two calls (size, then text) into a string that keeps its storage between calls.
void Crypt32Encode(const std::vector<uint8_t>& bytes, std::string& text)
{
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD n = 0;
    CryptBinaryToStringA(bytes.data(), DWORD(bytes.size()), flags, nullptr, &n);
    text.resize(n);
    CryptBinaryToStringA(bytes.data(), DWORD(bytes.size()), flags, &text[0], &n);
    text.resize(n);
}

std::string Crypt32Encode(const std::vector<uint8_t>& bytes)
{
    std::string text;
    Crypt32Encode(bytes, text);
    return text;
}

std::vector<uint8_t> Crypt32Decode(const std::string& text)
{
    DWORD n = 0;
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr);
    std::vector<uint8_t> bytes(n);
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, bytes.data(), &n, nullptr, nullptr);
    bytes.resize(n);
    return bytes;
}

// Both directions on a set of buffers; false when an output differs. Encoding races twice: into a new
// string each time (for a large buffer mostly the cost of fresh pages, the same on both sides) and into
// a string that keeps its storage.
bool RaceBase64(const char* kind, const std::vector<std::vector<uint8_t>>& buffers, int runs, Worst* encode,
                Worst* decode)
{
    std::vector<std::string> texts;
    texts.reserve(buffers.size());
    double megabytes = 0, textMegabytes = 0;
    for (const std::vector<uint8_t>& bytes : buffers) {
        texts.push_back(Crypt32Encode(bytes));
        const std::string& text = texts.back();
        if (Nq::base64Encode(bytes.data(), bytes.size()) != text ||
            Nq::base64Decode(text.data(), text.size()) != bytes || Crypt32Decode(text) != bytes) {
            std::printf("base64 %s: the outputs differ\n", kind);
            return false;
        }
        megabytes += bytes.size() / 1e6;
        textMegabytes += text.size() / 1e6;
    }
    char what[96];
    double ours, theirs;
    std::snprintf(what, sizeof what, "base64 encode, %s, new string", kind);
    Time([&] { for (const auto& b : buffers) g_sink = Nq::base64Encode(b.data(), b.size()).size(); },
         [&] { for (const auto& b : buffers) g_sink = Crypt32Encode(b).size(); }, runs, ours, theirs);
    Report(what, megabytes, ours, theirs, "crypt32", nullptr);
    std::string ourText, theirText;
    std::snprintf(what, sizeof what, "base64 encode, %s, reused string", kind);
    Time([&] { for (const auto& b : buffers) Nq::base64Encode(ourText, b.data(), b.size()), g_sink = ourText.size(); },
         [&] { for (const auto& b : buffers) Crypt32Encode(b, theirText), g_sink = theirText.size(); }, runs, ours, theirs);
    Report(what, megabytes, ours, theirs, "crypt32", encode);
    std::snprintf(what, sizeof what, "base64 decode, %s", kind);
    Time([&] { for (const auto& t : texts) g_sink = Nq::base64Decode(t.data(), t.size()).size(); },
         [&] { for (const auto& t : texts) g_sink = Crypt32Decode(t).size(); }, runs, ours, theirs);
    Report(what, textMegabytes, ours, theirs, "crypt32", decode);
    return true;
}

bool Base64(Worst& encode, Worst& decode)
{
    std::mt19937 random(3);
    std::vector<std::vector<uint8_t>> buffers(1, std::vector<uint8_t>(64u << 20));
    for (uint8_t& b : buffers[0])
        b = uint8_t(random());
    if (!RaceBase64("64 MiB random", buffers, 7, &encode, &decode))
        return false;
    // Small inputs: the ratios are reported, not held to the goal.
    buffers.assign(1000000, {});
    for (std::vector<uint8_t>& bytes : buffers) {
        bytes.resize(20 + random() % 41);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
    }
    return RaceBase64("10^6 x 20-60 bytes", buffers, 5, nullptr, nullptr);
}

} // namespace

int main()
{
    Worst toWide{"UTF-8 to UTF-16", 1.0}, toNarrow{"UTF-16 to UTF-8", 1.0};
    Worst encode{"base64 encode, 64 MiB (reused string)", 3.0}, decode{"base64 decode, 64 MiB", 3.0};
    if (!Utf(toWide, toNarrow) || !Base64(encode, decode))
        return 1;
    for (const Worst* w : {&toWide, &toNarrow, &encode, &decode})
        std::printf("slowest %s: %.2fx (goal %.1fx or better)\n", w->goal, w->ratio, w->limit);
    return 0;
}
