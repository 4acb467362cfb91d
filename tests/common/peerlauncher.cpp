/*
 * Starts a native python3 launcher from a program under Wine and talks to its peer over one
 * loopback connection. Start opens a listener, passes its port and a random token on the command
 * line, accepts the connection that says the token, and reads a ready line whose key=value words
 * fill m_values for Port and Value. SendLine and ReadLine then exchange lines on that connection,
 * with bytes read ahead kept in m_pending. Stop closes the sending side and waits for the other
 * end to close; Start and the destructor call it first.
 */
#include "tests/common/peerlauncher.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/common/testpaths.h"

namespace {

ULONGLONG Deadline(double seconds)
{
    return GetTickCount64() + ULONGLONG(seconds * 1000);
}

double SecondsLeft(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    // Both are unsigned, so a deadline already past has to be caught before the subtraction.
    return now >= deadline ? 0.0 : double(deadline - now) / 1000.0;
}

bool WaitReadable(SOCKET socket, double seconds)
{
    fd_set read;
    read.fd_count = 1;
    read.fd_array[0] = socket;
    timeval limit;
    // Whole seconds and the rest in microseconds: 2.5 s gives 2 and 500000. Zero only looks and
    // does not wait.
    limit.tv_sec = long(seconds);
    limit.tv_usec = long((seconds - double(limit.tv_sec)) * 1e6);
    return select(0, &read, nullptr, nullptr, &limit) == 1;
}

// The next line (without "\n") from the socket, with what was read past it kept in pending.
bool ReadLineFrom(SOCKET socket, std::string& pending, std::string& line, double seconds)
{
    // One deadline covers the whole line, however many pieces it comes in.
    const ULONGLONG deadline = Deadline(seconds);
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        if (!WaitReadable(socket, SecondsLeft(deadline)))
            return false;
        char buffer[4096];
        const int n = recv(socket, buffer, sizeof(buffer), 0);
        // 0 means that the other side has closed. The part of a line read so far stays in pending.
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
}

std::wstring Widen(const std::string& text)
{
    // UTF-16 never needs more units than UTF-8 needs bytes, so the size of text is enough; the
    // result is then cut to the units written.
    std::wstring wide(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], int(wide.size()));
    wide.resize(size_t(n > 0 ? n : 0));
    return wide;
}

// One argument as the Windows command-line rules read it back (Wine hands them on so to a native
// program).
void AppendQuoted(std::wstring& line, const std::wstring& arg)
{
    if (!line.empty())
        line += L' ';
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one before a quote inside the argument
        // becomes three, while one before a letter stays one.
        line.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += ch;
    }
    // Doubled, so that the last one does not escape the closing quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Wine's own path conversions (kernel32 exports under Wine only).
typedef char*(CDECL* UnixNameFn)(const wchar_t*);
typedef wchar_t*(CDECL* DosNameFn)(const char*);

bool DosPath(const std::string& unix, std::wstring& path)
{
    // Looked up at run time because Windows itself does not export it; there the result is false.
    const auto toDos = reinterpret_cast<DosNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    wchar_t* name = toDos ? toDos(unix.c_str()) : nullptr;
    if (!name)
        return false;
    path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return true;
}

std::string NewToken()
{
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

} // namespace

bool UnixPath(const std::wstring& path, std::string& unix)
{
    const auto toUnix = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!name)
        return false;
    unix = name;
    HeapFree(GetProcessHeap(), 0, name);
    return true;
}

PeerLauncher::PeerLauncher()
{
    WSADATA data;
    m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

PeerLauncher::~PeerLauncher()
{
    // The connection has to be closed while Winsock is still up.
    Stop();
    if (m_winsock)
        WSACleanup();
}

bool PeerLauncher::Start(const std::string& peer, const std::vector<std::string>& args)
{
    Stop();
    m_values.clear();
    m_error.clear();
    constexpr int starts = 3;
    for (int attempt = 1; attempt <= starts; ++attempt) {
        bool retry = false;
        if (StartOnce(peer, args, retry))
            return true;
        // Only failures that a fresh attempt may cure, no process or no call back, set retry.
        if (!retry)
            return false;
        std::fprintf(stderr, "PeerLauncher: %s (start %d of %d)\n", m_error.c_str(), attempt, starts);
    }
    return false;
}

bool PeerLauncher::StartOnce(const std::string& peer, const std::vector<std::string>& args, bool& retry)
{
    retry = false;
    std::string text;
    std::wstring python;
    std::string launcher;
    const std::wstring folder = TestExeFolder() + L"peers\\";
    FILE* file = _wfopen((folder + L"python3.path").c_str(), L"rb");
    if (file) {
        char buffer[1024];
        const size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        std::fclose(file);
        text.assign(buffer, n);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
    }
    if (text.empty() || !DosPath(text, python) || !UnixPath(folder + L"launcher.py", launcher)) {
        m_error = "no python3 or launcher beside the tests (tests/peers/ of the build), or not under Wine";
        return false;
    }

    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so the system picks a free one, and getsockname writes it back into
    // address.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The error is read before closesocket can change it.
        m_error = "no control listener (Winsock error " + std::to_string(WSAGetLastError()) + ")";
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        return false;
    }

    const std::string token = NewToken();
    std::wstring line;
    AppendQuoted(line, python);
    AppendQuoted(line, Widen(launcher));
    for (const std::string& arg : std::vector<std::string>{"--control", std::to_string(ntohs(address.sin_port)),
                                                           "--token", token, peer})
        AppendQuoted(line, Widen(arg));
    for (const std::string& arg : args)
        AppendQuoted(line, Widen(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, hence the writable buffer.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
        m_error = "python3 did not start (error " + std::to_string(GetLastError()) + ")";
        closesocket(listener);
        retry = true;
        return false;
    }
    // Wine gives no handles for a native program; close whatever came.
    if (info.hThread)
        CloseHandle(info.hThread);
    if (info.hProcess)
        CloseHandle(info.hProcess);

    // The first connection that says our token is the launcher.
    const ULONGLONG helloDeadline = Deadline(helloSeconds);
    // A caller without the right token is closed and the wait goes on. Each gets at most 5.1 s, so
    // a silent one does not use up a longer deadline.
    while (m_control == INVALID_SOCKET && WaitReadable(listener, SecondsLeft(helloDeadline))) {
        const SOCKET caller = accept(listener, nullptr, nullptr);
        if (caller == INVALID_SOCKET)
            continue;
        std::string hello;
        // Drops what a refused caller sent. After the right hello, m_pending keeps the bytes
        // behind it, which may already hold the report.
        m_pending.clear();
        if (ReadLineFrom(caller, m_pending, hello, std::min(SecondsLeft(helloDeadline), 5.0) + 0.1) &&
            hello == "hello " + token)
            m_control = caller;
        else
            closesocket(caller);
    }
    closesocket(listener);
    if (m_control == INVALID_SOCKET) {
        m_error = "the launcher of peer " + peer + " did not call back in time";
        retry = true;
        return false;
    }

    std::string report;
    // From here on retry stays false, so a missing or bad report is final. Stop then ends the peer
    // and leaves m_error as it is.
    if (!ReadLineFrom(m_control, m_pending, report, readySeconds)) {
        m_error = "peer " + peer + " did not report ready in time";
        Stop();
        return false;
    }
    if (report.compare(0, 6, "ready ") != 0) {
        m_error = "peer " + peer + ": " + (report.compare(0, 6, "error ") == 0 ? report.substr(6) : report);
        Stop();
        return false;
    }
    // From "ready port=8080 x" comes only port with 8080, as x has no equals sign and is passed
    // over. The 6 is the length of "ready ".
    for (size_t start = 6; start < report.size();) {
        size_t end = report.find(' ', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string word = report.substr(start, end - start);
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            m_values[word.substr(0, equals)] = word.substr(equals + 1);
        start = end + 1;
    }
    return true;
}

void PeerLauncher::Stop()
{
    if (m_control == INVALID_SOCKET)
        return;
    // The launcher ends the peer when it sees our side closed, then says "ended" and closes its side.
    shutdown(m_control, SD_SEND);
    std::string line;
    const ULONGLONG deadline = Deadline(10.0);
    // The lines are dropped; the loop ends when the other side closes, or after 10 s if it does
    // not.
    while (ReadLineFrom(m_control, m_pending, line, SecondsLeft(deadline)))
        ;
    closesocket(m_control);
    m_control = INVALID_SOCKET;
    m_pending.clear();
}

int PeerLauncher::Port() const
{
    // 0 when the peer reported no port. The values stay after Stop until the next Start.
    return std::atoi(Value("port").c_str());
}

std::string PeerLauncher::Value(const std::string& key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

bool PeerLauncher::SendLine(const std::string& line)
{
    if (m_control == INVALID_SOCKET)
        return false;
    const std::string data = line + "\n";
    // send may take only a part of the data, so the rest goes out in further calls.
    for (size_t sent = 0; sent < data.size();) {
        const int n = send(m_control, data.data() + sent, int(data.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool PeerLauncher::ReadLine(std::string& line, double seconds)
{
    return m_control != INVALID_SOCKET && ReadLineFrom(m_control, m_pending, line, seconds);
}
