// Batch conversion overhead: a batch of 50 pairs through the component, with a converter that ends at
// once, against a loop that starts and waits for the same program directly, with the same command text.
#include <windows.h>
#include <oaidl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "automation/vQNScripting.h"

namespace {

const int kPairs = 50;
const int kRounds = 10;

// Keeps the trailing backslash, so file names can be appended directly: "C:\b\x.exe" gives
// "C:\b\". Without a backslash, npos + 1 wraps to 0 and the result is empty.
std::wstring ExeFolder()
{
    wchar_t buffer[4096];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// A file that cannot be opened gives the same empty string as an empty file; main treats both as a
// mismatch.
std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[4096];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with a count of 0, so the count has to end the loop
    // as well as a failure.
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Starts the program as the component does (no window, both outputs to a pipe) and waits for it.
bool RunDirect(const std::wstring& exe, const std::wstring& commandFile)
{
    // TRUE makes both pipe handles inheritable, which the child needs for its output end.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    // Takes the read end back out of inheritance, so that the child receives only the write end.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write;
    PROCESS_INFORMATION process = {};
    // The quotes keep paths with blanks in one argument. CreateProcessW may modify the command
    // line in place, so it gets a writable string rather than a literal.
    std::wstring line = L"\"" + exe + L"\" -zocmd=\"" + commandFile + L"\"";
    bool ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &startup, &process) != FALSE;
    // The child holds its own inherited copy, so the parent's write end can go whether or not the
    // start succeeded.
    CloseHandle(write);
    if (ok) {
        // The result tells only whether the program started; its exit code is not looked at.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read);
    return ok;
}

} // namespace

int main()
{
    const std::wstring here = ExeFolder();
    wchar_t tempBuffer[MAX_PATH];
    GetTempPathW(MAX_PATH, tempBuffer);
    // GetTempPathW ends its path with a backslash. The process id keeps benches running at the
    // same time in separate folders.
    const std::wstring layout = std::wstring(tempBuffer) + L"converter_bench_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(layout.c_str(), nullptr);
    const std::wstring exe = layout + L"Trakmill.exe";
    // The test program is copied under the name Trakmill.exe beside the DLL, and the direct loop
    // starts that same copy.
    if (!CopyFileW((here + L"..\\bin\\vQNScripting.dll").c_str(), (layout + L"vQNScripting.dll").c_str(), FALSE) ||
        !CopyFileW((here + L"..\\tests\\trakmill_child.exe").c_str(), exe.c_str(), FALSE)) {
        std::printf("needs bin\\vQNScripting.dll and tests\\trakmill_child.exe of the build\n");
        return 1;
    }
    CoInitialize(nullptr);
    // Loading by path and calling DllGetClassObject directly needs no registration of the class,
    // which CoCreateInstance would look up.
    HMODULE module = LoadLibraryW((layout + L"vQNScripting.dll").c_str());
    auto getClassObject = module ? reinterpret_cast<HRESULT(__stdcall*)(REFCLSID, REFIID, LPVOID*)>(
                                       GetProcAddress(module, "DllGetClassObject"))
                                 : nullptr;
    IClassFactory* factory = nullptr;
    IConverter* converter = nullptr;
    // The order matters: each step runs only when the one before it has delivered its pointer.
    if (!getClassObject || FAILED(getClassObject(CLSID_Converter, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IConverter, reinterpret_cast<void**>(&converter)))) {
        std::printf("cannot create the converter\n");
        return 1;
    }
    factory->Release();

    BSTR from = SysAllocString(L"C:\\in.wav");
    BSTR to = SysAllocString(L"C:\\out");
    BSTR type = SysAllocString(L"Wave");
    // The direct loop hands the program the command text that the component writes for these pairs.
    const std::wstring command = L" -infile=\"C:\\in.wav\" -outfile=\"C:\\out\" -convert_to=\"Wave\" ";
    const std::wstring commandFile = layout + L"command";
    HANDLE file = CreateFileW(commandFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    // WriteFile counts bytes, hence the factor. The file holds bare UTF-16 units, with neither a
    // byte order mark nor a terminator.
    WriteFile(file, command.data(), DWORD(command.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);

    // One conversion each way first, the program recording the command file it read: the same bytes (a
    // batch adds only its error file's option).
    const std::wstring seen = layout + L"seen";
    // Set in this process because child processes inherit its environment; RunDirect passes a null
    // environment block for that reason.
    SetEnvironmentVariableW(L"TRAKMILL_CHILD_CMDFILE", seen.c_str());
    converter->Convert(from, to, type, nullptr, nullptr);
    std::string viaComponent = ReadFileBytes(seen);
    // Removed between the two conversions, so that the second read cannot pick up the first one's
    // record.
    DeleteFileW(seen.c_str());
    RunDirect(exe, commandFile);
    std::string viaDirect = ReadFileBytes(seen);
    DeleteFileW(seen.c_str());
    // Cleared before the rounds, so that the timed runs are not asked to record anything.
    SetEnvironmentVariableW(L"TRAKMILL_CHILD_CMDFILE", nullptr);
    // The test for empty is needed because two missing records would otherwise compare equal.
    if (viaComponent.empty() || viaComponent != viaDirect) {
        std::printf("MISMATCH: the program read %zu bytes through the component and %zu directly\n",
                    viaComponent.size(), viaDirect.size());
        return 1;
    }

    // Rounds in turn, each side going first every other round, so that both see the same load.
    double best = 1e9, bestDirect = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // The pairs are added before the clock starts, so only GoConversion is measured. They are
        // added again for each round.
        auto batchRun = [&] {
            for (int i = 0; i < kPairs; ++i)
                converter->AddFromToFiles(from, to);
            auto start = std::chrono::steady_clock::now();
            converter->GoConversion(type, 0, 0, 0, 0);
            return Seconds(std::chrono::steady_clock::now() - start);
        };
        auto directRun = [&] {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPairs; ++i)
                RunDirect(exe, commandFile);
            return Seconds(std::chrono::steady_clock::now() - start);
        };
        double batch, direct;
        if (round % 2 == 0) {
            batch = batchRun();
            direct = directRun();
        } else {
            direct = directRun();
            batch = batchRun();
        }
        // Each side keeps its own minimum, so the two best times may come from different rounds.
        if (batch < best)
            best = batch;
        if (direct < bestDirect)
            bestDirect = direct;
        std::printf("round %d: batch %.3f s, direct %.3f s\n", round + 1, batch, direct);
    }
    std::printf("%d pairs, best of %d: batch %.3f s, direct %.3f s\n", kPairs, kRounds, best, bestDirect);
    // Seconds for a whole round become milliseconds per pair: 0.600 s against 0.500 s prints 12.00
    // ms, 10.00 ms, an overhead of 2.00 ms and a ratio of 1.20. Here a ratio above 1 means that
    // the component is slower.
    std::printf("per pair: component %.2f ms, direct %.2f ms, overhead %.2f ms, ratio %.2f\n", 1000 * best / kPairs,
                1000 * bestDirect / kPairs, 1000 * (best - bestDirect) / kPairs, best / bestDirect);

    SysFreeString(from);
    SysFreeString(to);
    SysFreeString(type);
    // The converter's code lives in the DLL, so it must be released before FreeLibrary unmaps that
    // code.
    converter->Release();
    FreeLibrary(module);
    CoUninitialize();
    // Windows refuses to delete a DLL that is still loaded, so this has to follow FreeLibrary.
    DeleteFileW((layout + L"vQNScripting.dll").c_str());
    DeleteFileW(exe.c_str());
    DeleteFileW(commandFile.c_str());
    // RemoveDirectoryW removes only an empty folder, so it comes after the files are deleted.
    RemoveDirectoryW(layout.c_str());
    return 0;
}
