// Batch conversion overhead: a batch of 50 pairs through the component, with a converter that ends at
// once, against a loop that starts and waits for the same program directly.
#include <windows.h>
#include <oaidl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "automation/vQNScripting.h"

namespace {

const int kPairs = 50;
const int kRounds = 3;

std::wstring ExeFolder()
{
    wchar_t buffer[4096];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Starts the program as the component does (no window, both outputs to a pipe) and waits for it.
bool RunDirect(const std::wstring& exe, const std::wstring& commandFile)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = write;
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + exe + L"\" -zocmd=\"" + commandFile + L"\"";
    bool ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &startup, &process) != FALSE;
    CloseHandle(write);
    if (ok) {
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
    const std::wstring layout = std::wstring(tempBuffer) + L"converter_bench_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(layout.c_str(), nullptr);
    const std::wstring exe = layout + L"Trakmill.exe";
    if (!CopyFileW((here + L"..\\bin\\vQNScripting.dll").c_str(), (layout + L"vQNScripting.dll").c_str(), FALSE) ||
        !CopyFileW((here + L"..\\tests\\trakmill_child.exe").c_str(), exe.c_str(), FALSE)) {
        std::printf("needs bin\\vQNScripting.dll and tests\\trakmill_child.exe of the build\n");
        return 1;
    }
    CoInitialize(nullptr);
    HMODULE module = LoadLibraryW((layout + L"vQNScripting.dll").c_str());
    auto getClassObject = module ? reinterpret_cast<HRESULT(__stdcall*)(REFCLSID, REFIID, LPVOID*)>(
                                       GetProcAddress(module, "DllGetClassObject"))
                                 : nullptr;
    IClassFactory* factory = nullptr;
    IConverter* converter = nullptr;
    if (!getClassObject || FAILED(getClassObject(CLSID_Converter, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IConverter, reinterpret_cast<void**>(&converter)))) {
        std::printf("cannot create the converter\n");
        return 1;
    }
    factory->Release();

    const std::wstring commandFile = layout + L"command";
    HANDLE file = CreateFileW(commandFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    BSTR from = SysAllocString(L"C:\\in.wav");
    BSTR to = SysAllocString(L"C:\\out");
    BSTR type = SysAllocString(L"Wave");

    double best = 1e9, bestDirect = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPairs; ++i)
            converter->AddFromToFiles(from, to);
        auto start = std::chrono::steady_clock::now();
        converter->GoConversion(type, 0, 0, 0, 0);
        double batch = Seconds(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPairs; ++i)
            RunDirect(exe, commandFile);
        double direct = Seconds(std::chrono::steady_clock::now() - start);
        if (batch < best)
            best = batch;
        if (direct < bestDirect)
            bestDirect = direct;
        std::printf("round %d: batch %.3f s, direct %.3f s\n", round + 1, batch, direct);
    }
    std::printf("%d pairs, best of %d: batch %.3f s, direct %.3f s\n", kPairs, kRounds, best, bestDirect);
    std::printf("per pair: component %.2f ms, direct %.2f ms, overhead %.2f ms, ratio %.2f\n", 1000 * best / kPairs,
                1000 * bestDirect / kPairs, 1000 * (best - bestDirect) / kPairs, best / bestDirect);

    SysFreeString(from);
    SysFreeString(to);
    SysFreeString(type);
    converter->Release();
    FreeLibrary(module);
    CoUninitialize();
    DeleteFileW((layout + L"vQNScripting.dll").c_str());
    DeleteFileW(exe.c_str());
    DeleteFileW(commandFile.c_str());
    RemoveDirectoryW(layout.c_str());
    return 0;
}
