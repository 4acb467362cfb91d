/*
 * Turns calls into text lines for a peer process and its one-line answers back into values, with
 * binary data carried as base64. The server's table, statistics and record calls go through Ask,
 * which gives an empty string when the exchange fails; the callers' checks turn that into false,
 * -1 or empty results. Start has to succeed before any of them gets an answer.
 */
#include "tests/common/httpscript.h"

#include <algorithm>
#include <cstdlib>

#include "nq/base64.h"

std::string PeerFileBytes(size_t size, size_t first)
{
    // The remainder is taken of first + i, so a part from the middle of a file can be made: size 3
    // from first 250 gives 250, 0, 1.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((first + i) % 251);
    return bytes;
}

std::vector<std::string> NginxLog(PeerLauncher& nginx, size_t count)
{
    std::vector<std::string> lines;
    std::string answer;
    if (!nginx.SendLine("log " + std::to_string(count)) || !nginx.ReadLine(answer, 20.0) ||
        answer.compare(0, 4, "log ") != 0)
        return {"(no log: " + answer + ")"};
    std::string text;
    Nq::base64Decode(answer.c_str() + 4, answer.size() - 4, text);
    size_t at = 0;
    while (at < text.size()) {
        // Text after the last newline still makes a line, while a final newline adds no empty one,
        // as at then equals the size.
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool ScriptedHttpServer::Start(const std::vector<std::string>& args)
{
    return m_peer.Start("http_script", args);
}

std::string ScriptedHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string ScriptedHttpServer::Ask(const std::string& line)
{
    std::string answer;
    if (!m_peer.SendLine(line) || !m_peer.ReadLine(answer, 30.0))
        return std::string();
    return answer;
}

bool ScriptedHttpServer::Reply(const std::string& bytes, const std::string& options)
{
    // The dash keeps a word in the place of the data when the reply has no bytes.
    std::string line = "reply " + (bytes.empty() ? std::string("-") : Nq::base64Encode(bytes));
    if (!options.empty())
        line += " " + options;
    return Ask(line) == "ok";
}

bool ScriptedHttpServer::Clear()
{
    return Ask("clear") == "ok";
}

ScriptedHttpServer::Stats ScriptedHttpServer::GetStats()
{
    Stats stats;
    const std::string answer = Ask("stats");
    const auto value = [&](const char* key) {
        const size_t at = answer.find(key);
        // atoi stops at the blank after the number; a key that is absent, as after a failed Ask,
        // gives -1.
        return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + std::char_traits<char>::length(key));
    };
    stats.connections = value("connections=");
    stats.requests = value("requests=");
    stats.open = value("open=");
    return stats;
}

bool ScriptedHttpServer::Request(int index, std::string& bytes, int* connection, std::string* digest)
{
    // "request conn=C digest=D BASE64"
    const std::string answer = Ask("request " + std::to_string(index));
    if (answer.compare(0, 8, "request ") != 0)
        return false;
    const size_t conn = answer.find("conn=");
    const size_t dig = answer.find("digest=");
    // Without a digest this search starts at npos and gives npos as well, so the check below
    // covers it.
    const size_t data = answer.find(' ', dig);
    if (conn == std::string::npos || dig == std::string::npos || data == std::string::npos)
        return false;
    if (connection)
        *connection = std::atoi(answer.c_str() + conn + 5);
    if (digest)
        *digest = answer.substr(dig + 7, data - dig - 7);
    Nq::base64Decode(answer.c_str() + data + 1, bytes);
    return true;
}

std::string ScriptedHttpServer::RequestText(int index)
{
    std::string bytes;
    return Request(index, bytes) ? bytes : std::string();
}

std::string ScriptedHttpServer::ConnectionBytes(int index)
{
    const std::string answer = Ask("connection " + std::to_string(index));
    std::string bytes;
    if (answer.compare(0, 11, "connection ") == 0)
        Nq::base64Decode(answer.c_str() + 11, bytes);
    return bytes;
}
