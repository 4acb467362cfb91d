// Races XString against std::wstring on the same work in one process and prints both times.
#include "xtoolkit/xstring.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/benchclock.h"

namespace {

// Best of a few runs, in milliseconds.
template <class F> double Time(F work, int runs = 5)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double start = Now();
        work();
        double elapsed = (Now() - start) * 1000.0;
        if (elapsed < best)
            best = elapsed;
    }
    return best;
}

volatile size_t g_sink;

void Report(const char* name, double xstring, double wstring)
{
    std::printf("%-34s XString %9.3f ms   std::wstring %9.3f ms   ratio %6.2f\n", name, xstring, wstring,
                wstring > 0 ? xstring / wstring : 0.0);
}

const wchar_t* const kPieces[] = {L"ab", L"cde", L"f", L"ghij", L"klmnopq", L"r", L"st", L"uvwxyz"};

// Growths and block moves of n appends; the heap often extends a block in place.
template <class F> void CountGrowth(const char* name, int n, F append)
{
    XString s;
    int growths = 0, moves = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t capacity = s.GetCapacity();
        const wchar_t* data = s.GetBuffer();
        append(s, kPieces[i & 7]);
        if (s.GetCapacity() != capacity) {
            ++growths;
            if (s.GetBuffer() != data)
                ++moves;
        }
    }
    std::printf("%-34s %d growths, %d of them moved the text\n", name, growths, moves);
}

void Appends()
{
    auto plus = [](XString& s, const wchar_t* piece) { s += piece; };
    auto append = [](XString& s, const wchar_t* piece) { s.Append(piece); };
    // += reserves only 25 units per growth; whether that stays linear depends on the heap, so the
    // time of n/4, n/2 and n appends is shown next to std::wstring.
    for (int n : {250000, 500000, 1000000}) {
        char name[64];
        double x = Time([&] {
            XString s;
            for (int i = 0; i < n; ++i)
                plus(s, kPieces[i & 7]);
            g_sink = s.GetLength();
        });
        double xa = Time([&] {
            XString s;
            for (int i = 0; i < n; ++i)
                append(s, kPieces[i & 7]);
            g_sink = s.GetLength();
        });
        double w = Time([&] {
            std::wstring s;
            for (int i = 0; i < n; ++i)
                s += kPieces[i & 7];
            g_sink = s.size();
        });
        std::snprintf(name, sizeof name, "%d K appends (+=)", n / 1000);
        Report(name, x, w);
        std::snprintf(name, sizeof name, "%d K appends (Append)", n / 1000);
        Report(name, xa, w);
    }
    CountGrowth("1000 K appends (+=)", 1000000, plus);
    CountGrowth("1000 K appends (Append)", 1000000, append);
}

void Finds()
{
    // 1 MiB of text (512 K units) with the needle at the very end.
    const size_t units = 512 * 1024;
    std::wstring text;
    text.reserve(units);
    while (text.size() + 16 < units)
        text += L"abcabdabeabfabg ";
    text += L"needle";
    XString xtext(text.c_str());
    const int rounds = 20;
    double x = Time([&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += static_cast<size_t>(xtext.Find(L"needle"));
        g_sink = total;
    });
    double w = Time([&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += text.find(L"needle");
        g_sink = total;
    });
    Report("Find in 1 MiB (x20)", x, w);
    double xn = Time([&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += static_cast<size_t>(xtext.Find(L"NEEDLE", 1, true));
        g_sink = total;
    });
    Report("Find in 1 MiB, noCase (x20)", xn, w);  // against the case-sensitive std::wstring::find
}

void CompareAndCopy()
{
    const int n = 10000;
    std::vector<std::wstring> wide;
    std::vector<XString> xs;
    wide.reserve(n);
    xs.reserve(n);
    for (int i = 0; i < n; ++i) {
        std::wstring s = L"C:\\Music\\Artist " + std::to_wstring(i % 97) + L"\\Album\\Track " + std::to_wstring(i) +
                         L".flac";
        wide.push_back(s);
        xs.emplace_back(s.c_str());
    }
    const int rounds = 20;
    double x = Time([&] {
        int total = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 1; i < n; ++i)
                total += XString::Compare(xs[i - 1].GetBuffer(), xs[i].GetBuffer());
        g_sink = static_cast<size_t>(total);
    });
    double w = Time([&] {
        int total = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 1; i < n; ++i)
                total += wide[i - 1].compare(wide[i]) < 0 ? -1 : 1;
        g_sink = static_cast<size_t>(total);
    });
    Report("Compare 10 K strings (x20)", x, w);
    double xc = Time([&] {
        std::vector<XString> copy(xs);
        g_sink = copy.size();
    });
    double wc = Time([&] {
        std::vector<std::wstring> copy(wide);
        g_sink = copy.size();
    });
    Report("Copy 10 K strings", xc, wc);
}

}  // namespace

int main()
{
    std::printf("XString against std::wstring (best of 5 runs; ratio = XString / std::wstring)\n");
    Appends();
    Finds();
    CompareAndCopy();
    return 0;
}
