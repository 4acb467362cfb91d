#include "xtoolkit/xprocess.h"

#include <windows.h>

#include <vector>

#include "xtoolkit/xpath.h"
#include "xtoolkit/xstring.h"

namespace {

// How long a terminated process is given to be gone before the call returns.
const DWORD TerminateWaitMs = 5000;
const DWORD WaitSliceMs = 250 + 25;

}  // namespace

bool RunProcess(const wchar_t* executable, const wchar_t* arguments, bool wait, uint32_t timeoutMs,
                bool inheritHandles, uint32_t creationFlags, bool terminateOnTimeout)
{
    XString commandLine(executable);
    XPath::Quote(commandLine);
    commandLine.AppendChar(L' ');
    commandLine.Append(arguments);
    return RunCommandLine(commandLine, wait, timeoutMs, inheritHandles, creationFlags, terminateOnTimeout);
}

bool RunCommandLine(const wchar_t* commandLine, bool wait, uint32_t timeoutMs, bool inheritHandles,
                    uint32_t creationFlags, bool terminateOnTimeout)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line.
    XString text(commandLine);
    std::vector<wchar_t> writable(text.GetBuffer(), text.GetBuffer() + text.GetLength());
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, creationFlags,
                        nullptr, nullptr, &startup, &process))
        return false;

    bool result = true;
    if (wait) {
        if (timeoutMs == 0) {
            WaitForSingleObject(process.hProcess, INFINITE);
        } else {
            // Slices of 275 ms (a 250 ms wait and the 25 ms pause after it, both on the process), so an
            // ending process is noticed at once and the time-out is still checked as often.
            DWORD start = GetTickCount();
            for (;;) {
                DWORD waited = WaitForSingleObject(process.hProcess, WaitSliceMs);
                if (waited == WAIT_OBJECT_0)
                    break;
                if (waited == WAIT_FAILED)
                    Sleep(WaitSliceMs);  // counts as not finished, without spinning
                if (GetTickCount() - start > timeoutMs) {
                    if (terminateOnTimeout && TerminateProcess(process.hProcess, 0))
                        WaitForSingleObject(process.hProcess, TerminateWaitMs);
                    result = false;
                    break;
                }
            }
        }
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}
