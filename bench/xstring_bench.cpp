// Races XString against std::wstring (and the system's ordinal search) on the same work in one process:
// the outputs are checked equal first, then the best times and their ratio are printed.
#include "xtoolkit/xstring.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "bench/benchclock.h"

namespace {

// Both sides run in turn, each going first every other time, so that both see the same load; the best
// run of each side, in milliseconds. Short work runs more often: the machine is shared.
const int kRuns = 8;
const int kShortRuns = 40;

// The work comes by reference, so no copy of the closure falls inside the timing. The factor 1000
// turns the seconds of Now into milliseconds.
template <class F> double Elapsed(F& work)
{
    double start = Now();
    work();
    return (Now() - start) * 1000.0;
}

template <class F, class G> void Race(double& ours, F work, double& theirs, G peer, int runs = kShortRuns)
{
    // 1e300 is larger than a real timing, so the first run replaces it on both sides. Keeping the
    // minimum drops runs that other load on the machine slowed down.
    ours = theirs = 1e300;
    for (int i = 0; i < runs; ++i) {
        double a, b;
        if (i % 2 == 0) {
            a = Elapsed(work);
            b = Elapsed(peer);
        } else {
            b = Elapsed(peer);
            a = Elapsed(work);
        }
        if (a < ours)
            ours = a;
        if (b < theirs)
            theirs = b;
    }
}

// Each timed closure stores its result here. The store is volatile, so the compiler can't discard
// the work as unused.
volatile size_t g_sink;
bool g_mismatch = false;

// A mismatch is printed and remembered, but the program goes on: the timings still appear, and
// main returns 1 at the end. g_mismatch is never set back.
void Check(bool same, const char* what)
{
    if (!same) {
        std::printf("MISMATCH: %s\n", what);
        g_mismatch = true;
    }
}

void Report(const char* name, double ours, const char* peer, double theirs)
{
    // Below 1 XString is faster: 2 ms against 4 ms prints 0.50. A peer time of zero prints 0.00
    // instead of dividing by it.
    std::printf("%-30s XString %9.3f ms   %-18s %9.3f ms   ratio %5.2f\n", name, ours, peer, theirs,
                theirs > 0 ? ours / theirs : 0.0);
}

bool Same(const XString& x, const std::wstring& w)
{
    // Lengths are compared first, and && stops there when they differ, so wmemcmp never reads past
    // the shorter text.
    return x.GetCharCount() == static_cast<int>(w.size()) && std::wmemcmp(x.GetBuffer(), w.data(), w.size()) == 0;
}

// Picked with i & 7, so the table must keep eight entries. Their lengths add up to 26, so 250000
// appends, 31250 rounds of the table, build 812500 characters.
const wchar_t* const kPieces[] = {L"ab", L"cde", L"f", L"ghij", L"klmnopq", L"r", L"st", L"uvwxyz"};

// Growths and block moves of n appends; the heap often extends a block in place.
template <class F> void CountGrowth(const char* name, int n, F append)
{
    XString s;
    int growths = 0, moves = 0;
    for (int i = 0; i < n; ++i) {
        // Capacity and address are taken before the append, which may replace the block. The old
        // pointer is only compared afterwards, never read.
        uint32_t capacity = s.GetCapacity();
        const wchar_t* data = s.GetBuffer();
        append(s, kPieces[i & 7]);
        if (s.GetCapacity() != capacity) {
            ++growths;
            if (s.GetBuffer() != data)
                ++moves;
        }
    }
    std::printf("%-30s %d growths, %d of them moved the text\n", name, growths, moves);
}

template <class F> XString BuildX(int n, F append)
{
    XString s;
    for (int i = 0; i < n; ++i)
        append(s, kPieces[i & 7]);
    return s;
}

std::wstring BuildW(int n)
{
    std::wstring s;
    for (int i = 0; i < n; ++i)
        s += kPieces[i & 7];
    return s;
}

void Appends()
{
    auto plus = [](XString& s, const wchar_t* piece) { s += piece; };
    auto append = [](XString& s, const wchar_t* piece) { s.Append(piece); };
    for (int n : {250000, 1000000, 4000000}) {
        const std::wstring expected = BuildW(n);
        Check(Same(BuildX(n, plus), expected), "+= appends");
        Check(Same(BuildX(n, append), expected), "Append appends");
        double x, w, xa, wa;
        // The built string is a temporary that dies at the end of the statement, so growth and
        // release both fall inside the timing, on either side. These long builds use kRuns, 8,
        // instead of the default 40.
        Race(x, [&] { g_sink = BuildX(n, plus).GetLength(); }, w, [&] { g_sink = BuildW(n).size(); }, kRuns);
        Race(xa, [&] { g_sink = BuildX(n, append).GetLength(); }, wa, [&] { g_sink = BuildW(n).size(); }, kRuns);
        char name[64];
        std::snprintf(name, sizeof name, "%d K appends (+=)", n / 1000);
        Report(name, x, "std::wstring +=", w);
        std::snprintf(name, sizeof name, "%d K appends (Append)", n / 1000);
        Report(name, xa, "std::wstring +=", wa);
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
    // The filler is 16 characters long and stops at 524272, so with the needle the text has 524278
    // and stays within the reserve. No n occurs in the filler, so the needle is found only at the
    // end.
    while (text.size() + 16 < units)
        text += L"abcabdabeabfabg ";
    text += L"needle";
    XString xtext(text.c_str());
    const int rounds = 20;
    // XString counts positions from 1, so the expected result is 524272 + 1 = 524273.
    // FindStringOrdinal counts from 0 and gets its own + 1 below; its -1 for no match becomes 0,
    // which can't equal this.
    const int at = static_cast<int>(text.find(L"needle")) + 1;
    Check(xtext.Find(L"needle") == at, "Find");
    Check(xtext.Find(L"NEEDLE", 1, true) == at, "Find noCase");
    Check(FindStringOrdinal(FIND_FROMSTART, text.c_str(), static_cast<int>(text.size()), L"NEEDLE", 6, TRUE) + 1 ==
              at,
          "FindStringOrdinal");
    auto find = [&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += text.find(L"needle");
        g_sink = total;
    };
    double x, w;
    Race(x, [&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += static_cast<size_t>(xtext.Find(L"needle"));
        g_sink = total;
    }, w, find);
    Report("Find in 1 MiB (x20)", x, "wstring::find", w);
    auto findNoCase = [&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += static_cast<size_t>(xtext.Find(L"NEEDLE", 1, true));
        g_sink = total;
    };
    // Against the case-sensitive find, and against the system's ordinal search that ignores case.
    Race(x, findNoCase, w, find);
    Report("Find noCase in 1 MiB (x20)", x, "wstring::find", w);
    Race(x, findNoCase, w, [&] {
        size_t total = 0;
        for (int i = 0; i < rounds; ++i)
            total += static_cast<size_t>(
                FindStringOrdinal(FIND_FROMSTART, text.c_str(), static_cast<int>(text.size()), L"NEEDLE", 6, TRUE));
        g_sink = total;
    });
    Report("Find noCase in 1 MiB (x20)", x, "FindStringOrdinal", w);
}

void CompareAndCopy()
{
    const int n = 10000;
    std::vector<std::wstring> wide;
    std::vector<XString> xs;
    wide.reserve(n);
    xs.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Neighbours always differ in the artist number, i % 97, so comparing two of them runs
        // through the 16 shared characters before it. With at least 36 characters, the text
        // doesn't fit inside a std::wstring object, so copying one allocates.
        std::wstring s = L"C:\\Music\\Artist " + std::to_wstring(i % 97) + L"\\Album\\Track " + std::to_wstring(i) +
                         L".flac";
        wide.push_back(s);
        xs.emplace_back(s.c_str());
    }
    for (int i = 1; i < n; ++i) {
        int c = wide[i - 1].compare(wide[i]);
        // std::wstring::compare promises only a sign, so it is reduced to -1, 0 or 1 before the
        // two are held equal.
        Check(XString::Compare(xs[i - 1].GetBuffer(), xs[i].GetBuffer()) == (c < 0 ? -1 : c > 0 ? 1 : 0), "Compare");
    }
    const int rounds = 20;
    double x, w;
    Race(x, [&] {
        int total = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 1; i < n; ++i)
                total += XString::Compare(xs[i - 1].GetBuffer(), xs[i].GetBuffer());
        g_sink = static_cast<size_t>(total);
    }, w, [&] {
        int total = 0;
        for (int r = 0; r < rounds; ++r)
            for (int i = 1; i < n; ++i) {
                int c = wide[i - 1].compare(wide[i]);
                total += c < 0 ? -1 : c > 0 ? 1 : 0;
            }
        g_sink = static_cast<size_t>(total);
    });
    Report("Compare 10 K strings (x20)", x, "wstring::compare", w);
    {
        std::vector<XString> copy(xs);
        bool same = copy.size() == wide.size();
        // A wrong size or the first difference ends the loop, so copy[i] isn't read past its end.
        for (int i = 0; same && i < n; ++i)
            same = Same(copy[i], wide[i]);
        Check(same, "copy");
    }
    // The strings' own copies: copy-constructed into storage made once, then destroyed.
    std::vector<unsigned char> rawX(n * sizeof(XString)), rawW(n * sizeof(std::wstring));
    // The vectors only lend bytes and know nothing of the strings in them. Each run therefore has
    // to construct all n strings and destroy them all, or their heap blocks would leak when the
    // next run builds over them.
    XString* intoX = reinterpret_cast<XString*>(rawX.data());
    std::wstring* intoW = reinterpret_cast<std::wstring*>(rawW.data());
    Race(x, [&] {
        for (int i = 0; i < n; ++i)
            new (intoX + i) XString(xs[i]);
        g_sink = intoX[n - 1].GetLength();
        for (int i = 0; i < n; ++i)
            intoX[i].~XString();
    }, w, [&] {
        for (int i = 0; i < n; ++i)
            new (intoW + i) std::wstring(wide[i]);
        g_sink = intoW[n - 1].size();
        for (int i = 0; i < n; ++i)
            intoW[i].~basic_string();
    });
    Report("Copy 10 K strings", x, "std::wstring", w);
    // With a new vector each time, whose storage is larger for the larger object (48 bytes against 32).
    Race(x, [&] {
        std::vector<XString> copy(xs);
        g_sink = copy.size();
    }, w, [&] {
        std::vector<std::wstring> copy(wide);
        g_sink = copy.size();
    });
    Report("Copy a vector of 10 K strings", x, "std::wstring", w);
}

}  // namespace

int main()
{
    std::printf("XString against its peers (run in turn, best of %d or %d runs each; ratio = XString / peer)\n", kRuns,
                kShortRuns);
    Appends();
    Finds();
    CompareAndCopy();
    // The exit code tells only whether the results agreed; a slower XString still returns 0.
    return g_mismatch ? 1 : 0;
}
