// Reads a thread's name back for tests of thread naming.
#pragma once

#include <windows.h>

#include <string>

// The thread's description through GetThreadDescription; false where Windows has none.
bool ReadThreadDescription(HANDLE thread, std::wstring& name);
