// Paths, files and folders of the local file system. Paths are UTF-8 std::string, with UTF-16 forms.
#pragma once

#include <cstddef>
#include <string>

namespace Nq {

// The path without its last name, the separator before that name kept: "C:\a\b" and "C:\a\b\" give
// "C:\a\", "\a" gives "\", "a" and "C:\" give "". Both '\' and '/' separate; a path of separators alone
// keeps its first one.
std::string parentFolder(const std::string& path);
std::wstring parentFolder(const std::wstring& path);

// The index of the last '.' when it comes after the last '\', else the length (no extension). Only '\'
// separates here.
size_t extensionOffset(const std::string& path);
size_t extensionOffset(const std::wstring& path);

} // namespace Nq
