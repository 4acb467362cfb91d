// Races the image header reader against WIC (decoder, first frame's size and pixel format) on the real
// image files that tests/imageinfo/make_image_fixtures.py makes (scripts/bench makes them in
// $BUILD_DIR/bench/images). Each side opens the file anew for every read and reads it through a counting
// stream: an Nq::fileIn wrapper around the library's local file for ours, an IStream of our own for WIC.
// Sizes are checked equal first; then per file and per format the time of each side (the best of seven
// runs, the two sides taking turns), the ratio, and the bytes each read.
#include "imageinfo/imageheader.h"

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "nq/errors.h"
#include "nq/file_win32.h"
#include "nq/streams.h"
#include "tests/common/imagemanifest.h"

namespace {

// ---- The two counting streams over a file handle ----

class ownedFile {
public:
    // A failed open leaves INVALID_HANDLE_VALUE in h and throws nothing, so callers test h
    // themselves.
    explicit ownedFile(const std::wstring& path)
        : h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~ownedFile()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    // A copy would close the same handle twice.
    ownedFile(const ownedFile&) = delete;
    ownedFile& operator=(const ownedFile&) = delete;

    HANDLE h;
};

// Running totals that the streams only add to; a caller wanting the figures of one read passes a
// fresh object.
struct counts_t {
    uint64_t bytes = 0;
    uint64_t reads = 0;
};

// Counts what passes through to the wrapped file.
class countingFile final : public Nq::fileIn {
public:
    // Keeps references only, so the file and the counts must outlive the wrapper.
    countingFile(Nq::fileIn& file, counts_t& counts) : inner(file), c(counts) {}

    size_t read(void* buffer, size_t length) override
    {
        const size_t n = inner.read(buffer, length);
        // Counts the bytes delivered, not those asked for; a call that delivers nothing still
        // counts as a read.
        c.bytes += n;
        ++c.reads;
        return n;
    }
    // Skips and seeks are passed on uncounted, so bytes jumped over do not show up in the totals.
    size_t skip(size_t count) override { return inner.skip(count); }
    bool canSeek() override { return inner.canSeek(); }
    void seek(uint64_t position) override { inner.seek(position); }
    uint64_t getPosition() override { return inner.getPosition(); }
    uint64_t getSize() override { return inner.getSize(); }

private:
    Nq::fileIn& inner;
    counts_t& c;
};

// A Windows file as a read-only IStream that counts its reads; it lives on the caller's stack.
class countingIStream final : public IStream {
public:
    // Borrows the handle: the ownedFile in wic() closes it, after this stream is gone.
    countingIStream(HANDLE file, counts_t& counts) : h(file), c(counts) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // One pointer serves all three interfaces, because they form a single inheritance chain.
        // As COM requires, success adds a reference.
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, since the object's lifetime is that of its stack frame.
    // Whoever holds a reference must drop it before that frame ends.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG length, ULONG* read) override
    {
        DWORD got = 0;
        const BOOL ok = ReadFile(h, buffer, length, &got, nullptr);
        c.bytes += got;
        ++c.reads;
        // COM callers may pass null here when they do not want the count.
        if (read)
            *read = got;
        if (!ok)
            return HRESULT_FROM_WIN32(GetLastError());
        // A short read, as at the end of the file, is reported as S_FALSE, which still passes
        // SUCCEEDED.
        return got < length ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        LARGE_INTEGER at;
        // The origin needs no translation: STREAM_SEEK_SET, CUR and END have the values 0, 1 and 2
        // of FILE_BEGIN, FILE_CURRENT and FILE_END.
        if (!SetFilePointerEx(h, move, &at, origin))
            return HRESULT_FROM_WIN32(GetLastError());
        if (position)
            position->QuadPart = ULONGLONG(at.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        // Zeroing also leaves pwcsName null, so there is no name for the caller to free.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size))
            return HRESULT_FROM_WIN32(GetLastError());
        stat->cbSize.QuadPart = ULONGLONG(size.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    HANDLE h;
    counts_t& c;
    ULONG refs = 1;
};

// ---- One read by each side ----

struct size_t2 {
    // The size stays 0x0 and ok false until a reader succeeds.
    uint32_t width = 0, height = 0;
    bool ok = false;
};

// As readImageHeaderFromPath does it, with the counting wrapper between the file and the reader.
size_t2 ours(const std::wstring& path, counts_t& counts)
{
    size_t2 result;
    // A file that cannot be opened or parsed ends as ok == false rather than stopping the
    // benchmark. Opening and closing happen inside this block, so they are part of the timed work,
    // as they are in wic().
    try {
        const std::shared_ptr<Nq::fileInOutImpl_win32> file = Nq::openFileRead(path);
        countingFile counting(*file, counts);
        const Nq::imageHeader_t header = Nq::readImageHeader(counting);
        result.width = header.width;
        result.height = header.height;
        result.ok = true;
    } catch (const std::exception&) {
    }
    return result;
}

// The first frame's size and pixel format; for an icon, the largest frame (as ours picks it), which
// WIC can only find by looking at every frame.
size_t2 wic(IWICImagingFactory* factory, const std::wstring& path, bool icon, counts_t& counts)
{
    size_t2 result;
    // The order matters: file, then stream, then decoder. The decoder is released before the
    // return, and the stream goes before the handle that it reads from.
    ownedFile file(path);
    if (file.h == INVALID_HANDLE_VALUE)
        return result;
    countingIStream stream(file.h, counts);
    IWICBitmapDecoder* decoder = nullptr;
    // On-demand caching lets WIC put off reading metadata until it is asked for, which keeps its
    // work close to that of a header reader.
    if (FAILED(factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
        return result;
    // Formats other than icons look at frame 0 only. If an icon's frame count fails, no frame is
    // visited and the result stays not ok.
    UINT frames = 1;
    if (icon && FAILED(decoder->GetFrameCount(&frames)))
        frames = 0;
    for (UINT i = 0; i < frames; ++i) {
        IWICBitmapFrameDecode* frame = nullptr;
        // Stops at the first frame that cannot be opened but keeps the best one found so far.
        if (FAILED(decoder->GetFrame(i, &frame)))
            break;
        UINT width = 0, height = 0;
        WICPixelFormatGUID format;
        // A frame replaces the result only if it is no smaller in either direction: 16x16, 48x48,
        // 32x32 ends at 48x48. The pixel format is fetched as part of the work being timed; its
        // value is not used.
        if (SUCCEEDED(frame->GetSize(&width, &height)) && SUCCEEDED(frame->GetPixelFormat(&format)) &&
            width >= result.width && height >= result.height) {
            result.width = width;
            result.height = height;
            result.ok = true;
        }
        frame->Release();
    }
    decoder->Release();
    return result;
}

// ---- Files and timing ----

struct fixture_t {
    std::string name;
    std::string format;
    std::wstring path;
};

std::wstring exeFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// A missing or unreadable manifest throws nothing here; it only hands the parser an empty text.
std::vector<fixture_t> readManifest(const std::wstring& folder)
{
    std::vector<fixture_t> files;
    std::string text;
    {
        // The extra scope closes the manifest before its text is parsed.
        ownedFile file(folder + L"manifest.tsv");
        char buffer[4096];
        DWORD got = 0;
        while (file.h != INVALID_HANDLE_VALUE && ReadFile(file.h, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
    }
    // File names are widened byte by byte, so they have to be ASCII.
    for (const ImageFixture& fixture : ParseImageManifest(text))
        files.push_back({fixture.name, fixture.format,
                         folder + std::wstring(fixture.name.begin(), fixture.name.end())});
    return files;
}

// Formats listed here are raced against WIC; the others are timed for our side alone. The match is
// exact, upper case included.
bool wicReads(const std::string& format)
{
    return format == "JPEG" || format == "PNG" || format == "GIF" || format == "BMP" || format == "TIFF" ||
           format == "ICO";
}

// Seconds per call of read over one run of at least 20 calls and 20 ms.
template <class Read>
double oneRun(Read read)
{
    // Both limits must be met. A 50 us call repeats about 400 times to fill 20 ms, while a 5 ms
    // call still runs 20 times and takes about 100 ms. This keeps clock resolution from mattering
    // for fast files.
    int calls = 0;
    const double start = Now();
    double elapsed = 0;
    do {
        read();
        ++calls;
        elapsed = Now() - start;
    } while (elapsed < 0.02 || calls < 20);
    return elapsed / calls;
}

const int runs = 7;

// The best of the runs, after one warm-up call.
template <class Read>
double secondsPerCall(Read read)
{
    // The warm-up is not timed, so the cost of the first access to a file does not enter a run.
    read();
    double best = 1e9;
    // The minimum is taken because other load on the machine can only make a run slower.
    for (int run = 0; run < runs; ++run)
        best = std::min(best, oneRun(read));
    return best;
}

// Both sides' best, their runs taking turns so that both see the same load of the machine.
template <class A, class B>
std::pair<double, double> race(A a, B b)
{
    // Both sides are warmed up before either is timed, so neither pays for bringing the file into
    // the system's cache.
    a();
    b();
    std::pair<double, double> best(1e9, 1e9);
    for (int run = 0; run < runs; ++run) {
        best.first = std::min(best.first, oneRun(a));
        best.second = std::min(best.second, oneRun(b));
    }
    return best;
}

// The sums for one format. The WIC sums and oursRacedSeconds cover only raced files, so that a
// ratio compares both sides over the same files; oursSeconds also includes files that only our
// side read.
struct formatTotals {
    int files = 0;
    int raced = 0;
    double oursSeconds = 0, wicSeconds = 0, oursRacedSeconds = 0;
    uint64_t oursBytes = 0, wicBytes = 0, oursMaxBytes = 0;
    uint64_t oursReads = 0, wicReads = 0;
};

} // namespace

int main()
{
    const std::wstring folder = exeFolder() + L"images\\";
    const std::vector<fixture_t> files = readManifest(folder);
    if (files.empty()) {
        std::printf("no image files in %ls (scripts/bench makes them)\n", folder.c_str());
        return 1;
    }
    // COM has to be initialised on this thread before the factory can be created.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
        std::printf("WIC is not available\n");
        return 1;
    }

    // What every read of either side pays before the reader's own work: open, size, one block, close.
    const double floor = secondsPerCall([&]() {
        ownedFile file(files.front().path);
        LARGE_INTEGER size;
        GetFileSizeEx(file.h, &size);
        char block[1024];
        DWORD got;
        ReadFile(file.h, block, sizeof block, &got, nullptr);
    });
    std::printf("opening a file, reading its size and 1 KiB, closing it: %.1f us\n\n", floor * 1e6);

    std::printf("%-24s %-8s %10s %10s %7s %9s %9s\n", "file", "format", "ours us", "WIC us", "ratio", "ours B", "WIC B");
    std::map<std::string, formatTotals> totals;
    // The map sorts by name; this list keeps the order in which formats first appear in the
    // manifest.
    std::vector<std::string> order;
    bool mismatch = false;
    for (const fixture_t& f : files) {
        // Must come before the operator[] below, which inserts the format and would make count()
        // true.
        if (!totals.count(f.format))
            order.push_back(f.format);
        formatTotals& t = totals[f.format];
        ++t.files;
        // Filled by the one checking read on each side, so the printed bytes belong to a single
        // read and not to the timed repeats.
        counts_t oursCounts, wicCounts;
        const size_t2 a = ours(f.path, oursCounts);
        // A file that our reader rejects is not timed, and it makes the program exit with 1.
        if (!a.ok) {
            std::printf("%-24s ours cannot read it\n", f.name.c_str());
            mismatch = true;
            continue;
        }
        t.oursBytes += oursCounts.bytes;
        t.oursReads += oursCounts.reads;
        t.oursMaxBytes = std::max(t.oursMaxBytes, oursCounts.bytes);
        // Takes the counts of the timed calls, which nobody reads, so that the counting costs the
        // same as in the checking read.
        counts_t scratch;
        const auto readOurs = [&]() { ours(f.path, scratch); };
        double oursTime = 0;

        bool raced = false;
        double wicTime = 0;
        const char* note = "";
        if (wicReads(f.format)) {
            const size_t2 b = wic(factory, f.path, f.format == "ICO", wicCounts);
            // Ours applies a TIFF's orientation; WIC gives the stored size.
            const bool same = b.ok && b.width == a.width && b.height == a.height;
            // Accepts swapped sides for TIFF alone: stored as 3000x2000 and turned by a quarter,
            // ours reports 2000x3000. In another format the same swap counts as a mismatch.
            const bool turned = b.ok && b.width == a.height && b.height == a.width && f.format == "TIFF";
            // Not a mismatch: the file falls through to be timed for our side alone, with the note
            // on its line.
            if (!b.ok) {
                note = "  (WIC cannot read it)";
            } else if (!same && !turned) {
                std::printf("%-24s sizes differ: ours %ux%u, WIC %ux%u\n", f.name.c_str(), a.width, a.height, b.width,
                            b.height);
                mismatch = true;
                continue;
            } else {
                if (turned)
                    note = "  (orientation applied by ours)";
                // The lambda opens and decodes the file from scratch on each call, just as
                // readOurs does.
                const auto times = race(readOurs, [&]() { wic(factory, f.path, f.format == "ICO", scratch); });
                oursTime = times.first;
                wicTime = times.second;
                raced = true;
                ++t.raced;
                t.wicSeconds += wicTime;
                t.oursRacedSeconds += oursTime;
                t.wicBytes += wicCounts.bytes;
                t.wicReads += wicCounts.reads;
            }
        }
        // Reached for formats outside wicReads and for files that WIC could not read.
        if (!raced)
            oursTime = secondsPerCall(readOurs);
        t.oursSeconds += oursTime;
        // The ratio is WIC's time over ours, so 500 us against 50 us prints 10.0x and a value
        // below 1 means that WIC was faster.
        if (raced)
            std::printf("%-24s %-8s %10.1f %10.1f %6.1fx %9llu %9llu%s\n", f.name.c_str(), f.format.c_str(), oursTime * 1e6,
                        wicTime * 1e6, wicTime / oursTime, (unsigned long long)oursCounts.bytes,
                        (unsigned long long)wicCounts.bytes, note);
        else
            std::printf("%-24s %-8s %10.1f %10s %7s %9llu %9s%s\n", f.name.c_str(), f.format.c_str(), oursTime * 1e6, "-",
                        "-", (unsigned long long)oursCounts.bytes, "-", note);
    }

    std::printf("\nper format (time and bytes per file)\n");
    std::printf("%-8s %5s %10s %10s %7s %9s %9s %9s %8s %8s\n", "format", "files", "ours us", "WIC us", "ratio",
                "ours B", "max B", "WIC B", "ours rd", "WIC rd");
    double oursAll = 0, wicAll = 0;
    for (const std::string& format : order) {
        const formatTotals& t = totals[format];
        // Held as a double so that the integer byte and read totals divide without truncation.
        const double n = t.files;
        // WIC's averages divide by the raced files and ours by all files of the format, so the two
        // time columns can cover different sets. The ratio does not: it uses oursRacedSeconds.
        if (t.raced > 0) {
            std::printf("%-8s %5d %10.1f %10.1f %6.1fx %9.0f %9llu %9.0f %8.1f %8.1f\n", format.c_str(), t.files,
                        t.oursSeconds / n * 1e6, t.wicSeconds / t.raced * 1e6, t.wicSeconds / t.oursRacedSeconds,
                        t.oursBytes / n, (unsigned long long)t.oursMaxBytes, double(t.wicBytes) / t.raced,
                        t.oursReads / n, double(t.wicReads) / t.raced);
            // Adds up seconds, not ratios, so the overall figure gives slow files more weight than
            // quick ones.
            oursAll += t.oursRacedSeconds;
            wicAll += t.wicSeconds;
        } else {
            std::printf("%-8s %5d %10.1f %10s %7s %9.0f %9llu %9s %8.1f %8s\n", format.c_str(), t.files,
                        t.oursSeconds / n * 1e6, "-", "-", t.oursBytes / n, (unsigned long long)t.oursMaxBytes, "-",
                        t.oursReads / n, "-");
        }
    }
    // Zero means that nothing was raced; the test also avoids dividing by it.
    if (oursAll > 0)
        std::printf("\nall files WIC reads: WIC takes %.1fx the time of ours (goal: at least 10x)\n", wicAll / oursAll);
    // The factory has to go before CoUninitialize, which may unload the library that implements
    // it.
    factory->Release();
    CoUninitialize();
    // Only unreadable files and differing sizes fail the run; missing the speed goal does not
    // change the exit code.
    return mismatch ? 1 : 0;
}
