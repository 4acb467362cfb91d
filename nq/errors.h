// The exception classes of the Nq libraries, the mappers from Windows and C run-time error codes to the
// file exceptions, system error texts, and the record of a file's flags, size and times.
//
// Every Nq function reports failure by throwing one of these. A thrower with nothing to add passes the
// class's defaultMessage (throwDefault does that); one that adds detail composes the text with concat.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Nq {

class bug_check : public std::runtime_error {
public:
    explicit bug_check(const char* text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "bug check"; }
};

class user_abort : public std::runtime_error {
public:
    explicit user_abort(const char* text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "user abort"; }
};

class invalid_input : public std::runtime_error {
public:
    explicit invalid_input(const char* text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "invalid input"; }
};

class invalid_url : public invalid_input {
public:
    explicit invalid_url(const char* text) : invalid_input(text) {}
    static const char* defaultMessage() { return "invalid URL"; }
};

class invalid_proxy_url : public invalid_url {
public:
    explicit invalid_proxy_url(const char* text) : invalid_url(text) {}
    static const char* defaultMessage() { return "invalid proxy URL"; }
};

class overflow : public std::overflow_error {
public:
    explicit overflow(const char* text) : std::overflow_error(text) {}
    static const char* defaultMessage() { return "overflow"; }
};

class not_implemented : public std::runtime_error {
public:
    explicit not_implemented(const char* text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "not implemented"; }
};

// Refused by a server or a rule; always carries a composed text.
class denied : public std::runtime_error {
public:
    explicit denied(const std::string& text) : std::runtime_error(text) {}
};

class file_access_error : public std::runtime_error {
public:
    explicit file_access_error(const char* text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "file access error"; }
};

class file_not_found : public file_access_error {
public:
    explicit file_not_found(const char* text) : file_access_error(text) {}
    static const char* defaultMessage() { return "file not found"; }
};

class file_already_exists : public file_access_error {
public:
    explicit file_already_exists(const char* text) : file_access_error(text) {}
    static const char* defaultMessage() { return "file already exists"; }
};

class directory_not_empty : public file_access_error {
public:
    explicit directory_not_empty(const char* text) : file_access_error(text) {}
    static const char* defaultMessage() { return "directory not empty"; }
};

class network_error : public std::runtime_error {
public:
    explicit network_error(const char* text) : std::runtime_error(text) {}
    explicit network_error(const std::string& text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "network error"; }
};

class network_error_connect : public network_error {
public:
    explicit network_error_connect(const char* text) : network_error(text) {}
    explicit network_error_connect(const std::string& text) : network_error(text) {}
    static const char* defaultMessage() { return "could not connect"; }
};

class network_error_timeout : public network_error {
public:
    explicit network_error_timeout(const char* text) : network_error(text) {}
    static const char* defaultMessage() { return "network timeout"; }
};

class exception_network_authentication : public std::runtime_error {
public:
    explicit exception_network_authentication(const char* text) : std::runtime_error(text) {}
    explicit exception_network_authentication(const std::string& text) : std::runtime_error(text) {}
    static const char* defaultMessage() { return "Network authentication error"; }
};

// Throws E with its default text.
template <class E>
[[noreturn]] void throwDefault()
{
    throw E(E::defaultMessage());
}

// Throws the file exception for a Windows error code: file_not_found for 2 and 3, file_already_exists
// for 80 and 183, directory_not_empty for 145, file_access_error for every other code (0 included).
[[noreturn]] void win32ErrorToException(uint32_t code);
// win32ErrorToException of the calling thread's GetLastError.
[[noreturn]] void throwLastError();
// The same for the C run-time errno: 2, 17 and 41 map to not found, already exists and not empty.
[[noreturn]] void errnoToException();

// The system's message for a Windows error or status code, on one line without trailing blanks. False,
// with text untouched, when the system has none. Inserts such as "%1" stay in the text as they are.
bool systemErrorText(uint32_t code, std::wstring& text);

// Flags, size and times (FILETIME counts) of a file or folder.
struct fileInfo {
    bool isFolder = false;
    bool isHidden = false;
    uint64_t size = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t creationTime = 0;
};

// The record from each of the three Windows records that carry these fields.
fileInfo toFileInfo(const WIN32_FIND_DATAW& data);
fileInfo toFileInfo(const WIN32_FILE_ATTRIBUTE_DATA& data);
fileInfo toFileInfo(const BY_HANDLE_FILE_INFORMATION& data);

// The record of an open file handle; a Windows failure throws through throwLastError.
fileInfo getFileInfo(HANDLE handle);

// A breakpoint trap when a debugger is attached; nothing otherwise.
void debugBreak();

} // namespace Nq
