// Races XString against std::wstring on the same work in one process and prints both times.
#include "xtoolkit/xstring.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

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

void Appends()
{
    const int n = 1000000;
    double x = Time([&] {
        XString s;
        for (int i = 0; i < n; ++i)
            s += kPieces[i & 7];
        g_sink = s.GetLength();
    });
    double w = Time([&] {
        std::wstring s;
        for (int i = 0; i < n; ++i)
            s += kPieces[i & 7];
        g_sink = s.size();
    });
    Report("1 M appends (+=)", x, w);
    double xa = Time([&] {
        XString s;
        for (int i = 0; i < n; ++i)
            s.Append(kPieces[i & 7]);
        g_sink = s.GetLength();
    });
    Report("1 M appends (Append)", xa, w);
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
    Report("Find in 1 MiB, noCase (x20)", xn, w);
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
