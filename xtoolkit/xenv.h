// Where the code runs: module paths, the process's command line, system version tests, a message pump.
#pragma once

#include <windows.h>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

// The module that contains this code: the DLL when the toolkit is linked into one, else the program.
HMODULE GetOwnModuleHandle();
// Full path of the module (null = the process's main executable); empty when it cannot be read whole.
XString GetModulePath(HMODULE module);
// The module's folder with its trailing backslash; empty when the path cannot be read.
XString GetModuleFolder(HMODULE module);
// The name in the main executable's folder; empty when that folder cannot be read.
XString GetModuleFolderFile(const wchar_t* name);

// Options of the command line, after a quoted program name (an unquoted one is parsed like the rest).
XNameValueList GetCommandLineOptions();
XNameValueList GetCommandLineOptions(const wchar_t* commandLine);
// The text after the program name, without leading and trailing spaces.
XString GetCommandLineArgs();
XString GetCommandLineArgs(const wchar_t* commandLine);

// Greater-or-equal tests on the running system's version.
bool IsOSVersionAtLeast(DWORD major, DWORD minor, WORD servicePackMajor);
// Includes the build number; answered by ntdll, so the host program's manifest does not change it.
bool IsOSBuildAtLeast(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor);
// ntdll's RtlVerifyVersionInfo, looked up at run time; false when it is missing or the test fails.
bool CallRtlVerifyVersionInfo(OSVERSIONINFOEXW* info, ULONG typeMask, ULONGLONG conditionMask);
bool IsWin7OrLater();
bool IsWin11OrLater();
bool IsMinimumOSVersion();

// Takes one message (wait: blocking) or every waiting one and dispatches it, through the dialog when one
// is given and still exists. A WM_QUIT (or a failed wait) sets quit and ends the call at once. Returns
// false when quit is set at the end, also when it was set before the call (then nothing is taken).
bool PumpMessage(bool& quit, bool wait, HWND dialog = nullptr);
// Pumps until quit is set.
void RunMessageLoop(bool& quit);

// The text between two double-quote characters, unescaped.
XString QuoteText(const wchar_t* text);
