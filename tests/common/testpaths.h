// Folders of the build, found from the test program's own place ($BUILD_DIR/tests/), unique test names
// and small file helpers.
#pragma once

#include <windows.h>

#include <string>

// The folder of the running test program, with a trailing backslash.
std::wstring TestExeFolder();
// The deployable folder $BUILD_DIR/bin/, with a trailing backslash.
std::wstring BinFolder();
// The component's full path in the deployable folder.
std::wstring ComponentPath();
// A new, unique name (prefix, process id, counter) for test files, folders and registry keys.
std::wstring UniqueName(const std::wstring& prefix);
// Creates a registry key below root, with the keys above it; true when it exists afterwards.
bool CreateRegKey(HKEY root, const std::wstring& path);
// Whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
// Creates or replaces the file with the bytes; true when all were written.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Deletes a folder (its path ends in a backslash) with everything in it.
void RemoveFolderTree(const std::wstring& folder);
