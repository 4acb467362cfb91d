// Child program of the synchronisation, log and environment tests.
//   hold-mutex <mutex> <ready event> <go event> release|abandon
//       locks the named mutex, sets the ready event, waits for the go event, then releases the mutex or
//       ends without releasing it (the mutex is then abandoned). Exit code 0, or 2 when it failed.
//   set-event <event>    sets the named event; exit code 0 when it already existed, 3 when it had to create it.
//   log-at-exit <file>   logs nested lines to the file from a static object's destructor at exit.
//   registry-at-exit <HKCU sub-key>   sets the registry default key to it and, from a static object's
//       destructor at exit, stores the DWORD value "atExit" = 1 through the defaults.
// With XSYNC_CHILD_OUT set, whatever the command line, it writes its module folders, its module path, its
// command-line arguments and options (one per line, UTF-16) to that file instead.
#include <windows.h>
#include <shellapi.h>

#include "xtoolkit/xenv.h"
#include "xtoolkit/xlog.h"
#include "xtoolkit/xregistry.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"

namespace {

struct ExitLogger {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~ExitLogger()
    {
        if (file == INVALID_HANDLE_VALUE)
            return;
        const XLog log = {nullptr, nullptr, file};
        XLog::Write(L"->->exit", &log);
        XLog::Write(L"inner", &log, "ExitLogger");
        XLog::Write(L"<-<-exit", &log);
        CloseHandle(file);
    }
};

ExitLogger g_exitLogger;

struct ExitRegistryWriter {
    bool armed = false;
    ~ExitRegistryWriter()
    {
        if (armed)
            XRegistry::SetDWord(1, L"atExit");
    }
};

ExitRegistryWriter g_exitRegistryWriter;

void Line(HANDLE file, const wchar_t* text)
{
    XLog::WriteHandle(file, text);
    XLog::WriteHandle(file, L"\r\n");
}

int PrintEnvironment(const wchar_t* outPath)
{
    HANDLE file = CreateFileW(outPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    Line(file, GetModuleFolder(GetOwnModuleHandle()));
    Line(file, GetModuleFolder(nullptr));
    Line(file, GetModulePath(nullptr));
    Line(file, GetCommandLineArgs());
    Line(file, GetCommandLineOptions().ToText());
    CloseHandle(file);
    return 0;
}

int HoldMutex(const wchar_t* name, const wchar_t* ready, const wchar_t* go, bool release)
{
    XMutex mutex(name);
    XEvent readyEvent(ready);
    XEvent goEvent(go);
    if (!mutex.IsValid() || !readyEvent.IsValid() || !goEvent.IsValid() || !mutex.Lock())
        return 2;
    readyEvent.Set();
    if (!goEvent.Wait(60000))
        return 2;
    if (release) {
        mutex.Unlock();
        return 0;
    }
    // Leaves without running the destructors, so the mutex stays owned by this dying thread.
    ExitProcess(0);
}

}  // namespace

int main()
{
    wchar_t out[MAX_PATH * 4];
    if (GetEnvironmentVariableW(L"XSYNC_CHILD_OUT", out, MAX_PATH * 4) != 0)
        return PrintEnvironment(out);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 1;
    const XString command(argv[1]);
    int result = 1;
    if (command == L"hold-mutex" && argc == 6) {
        result = HoldMutex(argv[2], argv[3], argv[4], XString::Equals(argv[5], L"release"));
    } else if (command == L"set-event" && argc == 3) {
        XEvent event(argv[2]);
        result = !event.IsValid() ? 2 : !event.Existed() ? 3 : event.Set() ? 0 : 2;
    } else if (command == L"log-at-exit" && argc == 3) {
        g_exitLogger.file =
            CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        result = g_exitLogger.file == INVALID_HANDLE_VALUE ? 2 : 0;
    } else if (command == L"registry-at-exit" && argc == 3) {
        XRegistry::SetDefaultKey(HKEY_CURRENT_USER, argv[2]);
        g_exitRegistryWriter.armed = true;
        result = 0;
    }
    LocalFree(argv);
    return result;
}
