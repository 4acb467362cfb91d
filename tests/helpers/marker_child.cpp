// Child program of the tests that hand things to the shell: it writes its command line (UTF-16, without
// terminator) to a marker file, so that a test can tell whether, and with what, it was started. The file is
// named by the first argument or, without arguments, by the environment variable VQN_MARKER_FILE; it is
// written whole under a temporary name first, so a reader never sees half of it. Exit code 0 when it was
// written, 2 without a file name, 4 when writing failed.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring path;
    if (argv && argc > 1) {
        path = argv[1];
    } else {
        wchar_t value[MAX_PATH * 2] = {};
        DWORD n = GetEnvironmentVariableW(L"VQN_MARKER_FILE", value, MAX_PATH * 2);
        if (n > 0 && n < MAX_PATH * 2)
            path = value;
    }
    if (argv)
        LocalFree(argv);
    if (path.empty())
        return 2;
    const std::wstring part = path + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    const wchar_t* line = GetCommandLineW();
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(wcslen(line) * sizeof(wchar_t));
    const bool ok = WriteFile(file, line, size, &written, nullptr) && written == size;
    CloseHandle(file);
    if (!ok || !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}
