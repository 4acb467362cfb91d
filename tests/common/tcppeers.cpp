/*
 * Talks to the two TCP peers in text lines: commands go out through PeerLauncher::SendLine, and
 * replies come back through PeerLines::Next, which picks them by their first words and keeps the
 * others. Received bytes travel as hex, so a line can be split at its spaces. NativeClients puts
 * the command and the client's id in front of both command and reply, so replies of several
 * clients may arrive in another order than they are read.
 */
#include "tests/common/tcppeers.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, because a signed char above 0x7F would give a negative index; 0xE9 gives "e9".
    for (unsigned char ch : bytes) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    if (hex == "-")
        return bytes;
    // Takes digits in pairs and drops a lone last one: "4a4" gives the single byte 0x4A.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

bool PeerLines::Next(const std::string& prefix, std::string& rest, double seconds)
{
    const auto take = [&](const std::string& line) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            return false;
        rest = line.substr(prefix.size());
        return true;
    };
    // Kept lines come first, oldest first, so lines with the same prefix are handed out in the
    // order they arrived.
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (take(*it)) {
            m_waiting.erase(it);
            return true;
        }
    }
    // One deadline for the whole call: if another reader's line arrives after 5 of 20 seconds, the
    // next ReadLine gets only 15.
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(seconds * 1000);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        std::string line;
        if (!m_peer.ReadLine(line, double(deadline - now) / 1000.0))
            return false;
        if (take(line))
            return true;
        m_waiting.push_back(line);
    }
}

// --- TcpScriptPeer

bool TcpScriptPeer::Start(const std::vector<std::string>& steps, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = extra;
    args.insert(args.end(), steps.begin(), steps.end());
    return m_peer.Start("tcpscript", args);
}

bool TcpScriptPeer::SetScript(const std::vector<std::string>& steps)
{
    std::string line = "script";
    for (const std::string& step : steps)
        line += " " + step;
    std::string rest;
    // A "done" line that arrives before the "ok" stays in m_lines for NextDone.
    return m_peer.SendLine(line) && m_lines.Next("ok", rest, 20.0);
}

TcpScriptPeer::Done TcpScriptPeer::NextDone(double seconds)
{
    Done done;
    std::string rest;
    if (!m_lines.Next("done ", rest, seconds))
        return done;
    std::istringstream words(rest);
    std::string number, hex, ending;
    // The number is read only to step over it. An empty hex field has to come as "-", or the
    // ending would slide into its place.
    words >> number >> hex >> ending;
    done.seen = true;
    done.bytes = FromHex(hex);
    done.reset = ending == "reset";
    return done;
}

// --- NativeClients

NativeClients::NativeClients(int port) : m_lines(m_peer)
{
    // A constructor has no result to return, so a failed start is printed here and callers check
    // IsReady().
    if (!m_peer.Start("tcpclients", {"--port", std::to_string(port)}))
        std::fprintf(stderr, "NativeClients: %s\n", m_peer.Error().c_str());
}

bool NativeClients::Ask(const std::string& command, const std::string& id, const std::string& arguments)
{
    return m_peer.SendLine(command + " " + id + (arguments.empty() ? "" : " " + arguments));
}

bool NativeClients::Answer(const std::string& command, const std::string& id, std::string& rest, double seconds)
{
    // The space after the id keeps client "a" from taking the reply for "ab".
    return m_lines.Next(command + " " + id + " ", rest, seconds);
}

bool NativeClients::Open(const std::string& id, const std::string& source)
{
    std::string rest;
    return Ask("open", id, source) && Answer("open", id, rest, 20.0) && rest == "ok";
}

bool NativeClients::Send(const std::string& id, const std::string& bytes)
{
    std::string rest;
    return Ask("send", id, ToHex(bytes)) && Answer("send", id, rest, 20.0) && rest == "ok";
}

NativeClients::Result NativeClients::Read(const std::string& id, size_t count, double seconds)
{
    Result result;
    result.how = "error";
    std::string rest;
    std::ostringstream arguments;
    arguments << count << " " << seconds;
    // Waits 20 seconds longer than the peer was told to, so that its own time-out report can still
    // arrive.
    if (!Ask("read", id, arguments.str()) || !Answer("read", id, rest, seconds + 20.0))
        return result;
    std::istringstream words(rest);
    std::string data, hex, how;
    // The first word is skipped. Without a third word how becomes "", meaning that all bytes came.
    words >> data >> hex >> how;
    result.data = FromHex(hex);
    result.how = how;
    return result;
}

bool NativeClients::AskEnd(const std::string& id, double seconds)
{
    std::ostringstream arguments;
    arguments << seconds;
    return Ask("end", id, arguments.str());
}

NativeClients::Result NativeClients::AnswerEnd(const std::string& id, double seconds)
{
    Result result;
    result.how = "error";
    std::string rest;
    if (!Answer("end", id, rest, seconds + 20.0))
        return result;
    std::istringstream words(rest);
    words >> result.how >> result.ms;
    return result;
}

NativeClients::Result NativeClients::End(const std::string& id, double seconds)
{
    if (!AskEnd(id, seconds)) {
        Result result;
        result.how = "error";
        return result;
    }
    return AnswerEnd(id, seconds);
}

bool NativeClients::Close(const std::string& id)
{
    std::string rest;
    return Ask("close", id) && Answer("close", id, rest, 20.0) && rest == "ok";
}
