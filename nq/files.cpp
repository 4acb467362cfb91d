#include "nq/files.h"

#include "nq/text.h"

namespace Nq {

namespace {

template <class String>
String parentFolderOf(const String& path)
{
    size_t n = path.size();
    while (n > 0 && isPathSeparator(path[n - 1]))
        --n;
    while (n > 0 && !isPathSeparator(path[n - 1]))
        --n;
    if (n < path.size() && isPathSeparator(path[n]))
        ++n;
    return path.substr(0, n);
}

template <class String>
size_t extensionOffsetOf(const String& path, typename String::value_type dot, typename String::value_type backslash)
{
    const size_t found = path.find_last_of(dot);
    if (found == String::npos)
        return path.size();
    const size_t separator = path.find_last_of(backslash);
    return separator == String::npos || separator < found ? found : path.size();
}

} // namespace

std::string parentFolder(const std::string& path)
{
    return parentFolderOf(path);
}

std::wstring parentFolder(const std::wstring& path)
{
    return parentFolderOf(path);
}

size_t extensionOffset(const std::string& path)
{
    return extensionOffsetOf(path, '.', '\\');
}

size_t extensionOffset(const std::wstring& path)
{
    return extensionOffsetOf(path, L'.', L'\\');
}

} // namespace Nq
