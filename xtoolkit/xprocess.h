// Starting a child process, optionally waiting for it with a time-out.
#pragma once

#include <cstdint>

// Runs "\"executable\" arguments" through RunCommandLine.
bool RunProcess(const wchar_t* executable, const wchar_t* arguments, bool wait, uint32_t timeoutMs,
                bool inheritHandles, uint32_t creationFlags, bool terminateOnTimeout);

// Starts the command line. Without wait, true once the process was created. With wait, a time-out of 0
// waits without limit; otherwise true only when the process ended within the time-out. On a time-out the
// process is ended when terminateOnTimeout is set (the call then waits a short while until it is gone).
// A process that cannot be created gives false with the last error of CreateProcessW.
bool RunCommandLine(const wchar_t* commandLine, bool wait, uint32_t timeoutMs, bool inheritHandles,
                    uint32_t creationFlags, bool terminateOnTimeout);
