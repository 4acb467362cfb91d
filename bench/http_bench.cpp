// Keep-alive GETs of a small file and one of 1 MiB from a loopback nginx (bench/http_bench.py starts it
// and passes the two URLs): Nq::httpRequest against Wine's own WinHTTP (no proxy) and against a bare
// blocking Winsock client (one socket, Content-Length framing: the floor of any client here), all in this
// one process. Bodies are checked equal first; then the best of five rounds per client, GETs per second
// and both ratios.
//
//     http_bench.exe http://127.0.0.1:PORT/small.txt http://127.0.0.1:PORT/big.bin
#include "nq/net/httprequest.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "nq/streams.h"

namespace {

// Holds a URL both whole and split: NqFetch passes url on as it is, while the other two clients
// build their requests from host, port and path.
struct Target {
    std::string url;
    std::string host;
    int port = 80;
    std::string path;
};

bool ParseTarget(const char* text, Target& target)
{
    target.url = text;
    const char* rest = std::strstr(text, "://");
    if (!rest)
        return false;
    rest += 3;
    const char* slash = std::strchr(rest, '/');
    const std::string authority(rest, slash ? size_t(slash - rest) : std::strlen(rest));
    // The path keeps its leading slash and any query, since it goes into the request line as it
    // stands.
    target.path = slash ? slash : "/";
    const size_t colon = authority.rfind(':');
    // With no colon, colon is npos, so substr takes the whole authority as the host and the port
    // falls back to 80.
    target.host = authority.substr(0, colon);
    target.port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
    return true;
}

// One client: fetch(url) puts the body into the buffer.
struct Client {
    const char* name;
    std::function<void(const Target&, std::string&)> fetch;
};

// --- Nq::httpRequest

void NqFetch(Nq::httpRequest& request, const Target& target, std::string& body)
{
    request.execute(target.url.c_str(), "GET");
    const uint64_t length = request.contentLength();
    // UINT64_MAX stands for a length that is not known. The buffer is then empty, so a single body
    // byte makes the check below throw.
    body.resize(length == UINT64_MAX ? 0 : size_t(length));
    const size_t got = request.read(&body[0], body.size());
    // A short read shrinks the body to what came, so main's comparison sees the difference instead
    // of padding.
    body.resize(got);
    char more;
    // Asks for one byte past the announced length; a result of 0 shows that the body really ended
    // there.
    if (request.read(&more, 1) != 0)
        throw std::runtime_error("body longer than its length");
}

// --- WinHTTP

struct WinHttp {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    int port = 0;

    ~WinHttp()
    {
        // The connection was opened from the session, so it is closed first.
        if (connection)
            WinHttpCloseHandle(connection);
        if (session)
            WinHttpCloseHandle(session);
    }

    // Opens session and connection on first use and keeps both for later calls; only the request
    // handle is made anew for each GET, and it is closed on every way out.
    void Fetch(const Target& target, std::string& body)
    {
        if (!session)
            session = WinHttpOpen(L"http_bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        // Only the port is compared, so two targets with the same port must also have the same
        // host.
        if (!connection || port != target.port) {
            if (connection)
                WinHttpCloseHandle(connection);
            // Widens byte by byte, which is right for ASCII hosts and paths only.
            const std::wstring host(target.host.begin(), target.host.end());
            connection = WinHttpConnect(session, host.c_str(), INTERNET_PORT(target.port), 0);
            port = target.port;
        }
        const std::wstring path(target.path.begin(), target.path.end());
        HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        if (!request || !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request, nullptr)) {
            if (request)
                WinHttpCloseHandle(request);
            throw std::runtime_error("WinHTTP request failed");
        }
        body.clear();
        char buffer[65536];
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(request, buffer, sizeof(buffer), &read)) {
                WinHttpCloseHandle(request);
                throw std::runtime_error("WinHttpReadData failed");
            }
            // A successful read of zero bytes marks the end of the body.
            if (read == 0)
                break;
            body.append(buffer, read);
        }
        WinHttpCloseHandle(request);
    }
};

// --- a bare blocking Winsock client

struct BareClient {
    SOCKET socket = INVALID_SOCKET;
    int port = 0;
    // Collects received bytes until the whole response head is there; it may then also hold the
    // start of the body.
    std::string pending;

    ~BareClient()
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
    }

    // Drops the old socket and any bytes left from it. The host must be a dotted IPv4 address,
    // because inet_addr looks up no names.
    void Connect(const Target& target)
    {
        if (socket != INVALID_SOCKET)
            closesocket(socket);
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(u_short(target.port));
        address.sin_addr.s_addr = inet_addr(target.host.c_str());
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("bare connect failed");
        port = target.port;
        pending.clear();
    }

    // Sends one GET and reads exactly one response, so the next call finds the socket at the start
    // of a new head. It does not reconnect when the server closes: the server must allow 10001
    // small GETs on one connection, one for the check and 5 x 2000 timed.
    void Fetch(const Target& target, std::string& body)
    {
        if (socket == INVALID_SOCKET || port != target.port)
            Connect(target);
        const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host + "\r\n\r\n";
        if (send(socket, request.data(), int(request.size()), 0) != int(request.size()))
            throw std::runtime_error("bare send failed");
        char buffer[65536];
        size_t headEnd;
        // A head can arrive in pieces, so the search runs again over all of pending after each
        // recv.
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const int n = recv(socket, buffer, sizeof(buffer), 0);
            // Zero means that the peer closed the connection, a negative value that the call
            // failed.
            if (n <= 0)
                throw std::runtime_error("bare recv failed");
            pending.append(buffer, size_t(n));
        }
        const size_t at = pending.find("Content-Length: ");
        // A match beyond the head's end would be body text, not a header.
        if (at == std::string::npos || at > headEnd)
            throw std::runtime_error("no Content-Length");
        // 16 is the length of "Content-Length: ", so parsing starts at the first digit and stops
        // at the line end.
        const size_t length = size_t(std::strtoull(pending.c_str() + at + 16, nullptr, 10));
        // Skips the four bytes of the blank line and keeps the body bytes that came along with the
        // head.
        body.assign(pending, headEnd + 4, std::string::npos);
        pending.clear();
        body.reserve(length);
        while (body.size() < length) {
            // Never asks for more than the body still lacks: with 1048576 announced and 1000000
            // present, at most 48576 bytes.
            const int n = recv(socket, buffer, int(std::min(sizeof(buffer), length - body.size())), 0);
            if (n <= 0)
                throw std::runtime_error("bare recv failed");
            body.append(buffer, size_t(n));
        }
    }
};

// GETs per second of the best of five rounds, each of count GETs.
double Rate(const Client& client, const Target& target, int count, std::string& body)
{
    // Starts above any real round time, so the first round replaces it. The same body string
    // serves every GET, which lets its capacity be reused.
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const double start = Now();
        for (int i = 0; i < count; ++i)
            client.fetch(target, body);
        best = std::min(best, Now() - start);
    }
    return count / best;
}

} // namespace

int main(int argc, char** argv)
{
    Target targets[2];
    if (argc != 3 || !ParseTarget(argv[1], targets[0]) || !ParseTarget(argv[2], targets[1])) {
        std::fprintf(stderr, "usage: http_bench SMALL_URL BIG_URL (bench/http_bench.py passes them)\n");
        return 2;
    }
    // Winsock has to be started before BareClient opens its socket.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);

    // The lambdas below capture these three clients by reference, so each keeps its connection
    // from the check through all timed rounds.
    Nq::httpRequest request;
    request.keepAlive = true;
    WinHttp winHttp;
    BareClient bare;
    // The order is fixed: the first entry supplies the expected body, and the printed rates are
    // picked by index.
    const Client clients[] = {
        {"Nq::httpRequest", [&](const Target& t, std::string& b) { NqFetch(request, t, b); }},
        {"WinHTTP", [&](const Target& t, std::string& b) { winHttp.Fetch(t, b); }},
        {"bare Winsock", [&](const Target& t, std::string& b) { bare.Fetch(t, b); }},
    };
    // GETs per round, by target index: 2000 for the first URL, 60 for the much larger second one.
    const int counts[] = {2000, 60};
    try {
        for (int t = 0; t < 2; ++t) {
            const Target& target = targets[t];
            std::string expected;
            clients[0].fetch(target, expected);
            // The first client is fetched again too, so its own second answer must match its
            // first. This pass also opens the connections before timing starts.
            for (const Client& client : clients) {
                std::string body;
                client.fetch(target, body);
                if (body != expected) {
                    std::fprintf(stderr, "%s: the body of %s differs (%zu bytes, %zu expected)\n", client.name,
                                 target.url.c_str(), body.size(), expected.size());
                    return 1;
                }
            }
            double rates[3];
            std::string body;
            for (int c = 0; c < 3; ++c)
                rates[c] = Rate(clients[c], target, counts[t], body);
            std::printf("%-10s %8zu bytes: Nq %8.0f GETs/s, WinHTTP %8.0f, bare Winsock %8.0f; "
                        "Nq/WinHTTP %.2fx, Nq/bare %.2fx\n",
                        t == 0 ? "small" : "1 MiB", expected.size(), rates[0], rates[1], rates[2], rates[0] / rates[1],
                        rates[0] / rates[2]);
            // Shows the first target's line before the second target's rounds begin, even when the
            // output is a pipe.
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "http_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
