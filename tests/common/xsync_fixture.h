// Test helpers of the synchronisation, log and environment tests: the child program, temporary files.
#pragma once

#include <windows.h>

#include <string>

#include "tests/common/testpaths.h"

// Full path of the child program xsync_child.exe beside the test programs.
std::wstring SyncChildPath();
// Starts a program with the given command line (the program path is given separately); null on failure.
HANDLE StartProgram(const std::wstring& program, const std::wstring& commandLine);
// Waits up to 60 s for the process and closes its handle; its exit code, or -1 when it did not end.
int FinishProgram(HANDLE process);
// Starts the child with the arguments after its quoted path and waits for it.
int RunSyncChild(const std::wstring& args);

// A unique path in the temporary folder (nothing is created).
std::wstring SyncTempPath(const std::wstring& prefix);
// Creates a unique folder in the temporary folder; its path ends in a backslash.
std::wstring SyncTempFolder(const std::wstring& name);
// Bytes of a UTF-16LE text as they lie in a file.
std::string Utf16Bytes(const std::wstring& text);
