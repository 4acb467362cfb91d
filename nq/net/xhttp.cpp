/*
 * Builds HTTP requests as one block of bytes, sends them over the socket and collects the raw
 * reply in m_reply. HttpGet and HttpPost run the whole exchange: SendHttpRequest assembles the
 * text, Send logs and writes it, and ReceiveReply reads until the mode, the expected size or the
 * connection ends the reply. The GetReply methods search m_reply afterwards, so they describe the
 * latest reply only. The remaining helpers work on URLs, relative paths, MIME types and HTTP dates
 * without touching the socket.
 */
#include "nq/net/xhttp.h"

#include <cstring>
#include <string>
#include <vector>

#include "xtoolkit/xbase64.h"
#include "xtoolkit/xdatetime.h"
#include "xtoolkit/xfile.h"
#include "xtoolkit/xpath.h"

namespace {

// MimeTypeForExtension lowers the extension it looks for and takes the first row that matches, so
// extensions here must be lower case with their dot.
const XMimeType kMimeTypes[] = {
    {L".xml", L"text/xml; charset=\"utf-8\""},
    {L".htm", L"text/html"},
    {L".html", L"text/html"},
    {L".c", L"text/plain"},
    {L".css", L"text/css"},
    {L".h", L"text/plain"},
    {L".txt", L"text/plain"},
    {L".gif", L"image/gif"},
    {L".thm", L"image/jpeg"},
    {L".jpg", L"image/jpeg"},
    {L".jpeg", L"image/jpeg"},
    {L".jpe", L"image/jpeg"},
    {L".jp2", L"image/jp2"},
    {L".png", L"image/png"},
    {L".bmp", L"image/bmp"},
    {L".png", L"image/png"},
    {L".tif", L"image/tiff"},
    {L".tiff", L"image/tiff"},
    {L".mpa", L"audio/mpeg"},
    {L".mp2", L"audio/mpeg"},
    {L".mp3", L"audio/mpeg"},
    {L".m4a", L"audio/mp4"},
    {L".wma", L"audio/x-ms-wma"},
    {L".aif", L"audio/x-aiff"},
    {L".aifc", L"audio/x-aiff"},
    {L".aiff", L"audio/x-aiff"},
    {L".wav", L"audio/x-wav"},
    {L".mpg", L"video/mpeg"},
    {L".mpeg", L"video/mpeg"},
    {L".mp4", L"video/mp4"},
    {L".m4v", L"video/mp4"},
    {L".mov", L"video/quicktime"},
    {L".wmv", L"video/x-ms-wmv"},
    {L".asf", L"video/x-ms-asf"},
    {L".avi", L"video/x-msvideo"},
    {L".divx", L"video/x-msvideo"},
    {L".xvid", L"video/x-msvideo"},
    {L".doc", L"application/msword"},
    {L".eps", L"application/postscript"},
    {L".js", L"application/javascript"},
    {L".pdf", L"application/pdf"},
    {L".ps", L"application/postscript"},
    {L".zip", L"application/zip"},
    {L".bz2", L"application/x-bzip2"},
};

// Index 0 is Sunday. The names are fixed English text, since HTTP dates must not follow the
// locale.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Ansi(const XString& text)
{
    // The returned std::string owns its bytes, so it outlives this copy.
    XString copy(text);
    return copy.GetAnsi();
}

bool HasLineBreak(const char* text)
{
    // Null counts as having no line break, because method, path and version may be left out.
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Where the first CR LF CR LF of the bytes begins, from start on; -1 when there is none.
int64_t FindHeadEnd(const uint8_t* data, uint32_t count, uint32_t start = 0)
{
    // Written as a sum, the bound also holds for fewer than four bytes, where count - 4 would wrap
    // around.
    for (uint32_t i = start; i + 4 <= count; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return i;
    }
    return -1;
}

char UpperAscii(char ch)
{
    return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
}

// The text has a length and needs no NUL; the length test keeps the loop inside it.
bool StartsWithNoCase(const char* text, size_t length, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (UpperAscii(text[i]) != UpperAscii(prefix[i]))
            return false;
    }
    return true;
}

// The request as the send log keeps it: the credentials of Authorization and Proxy-Authorization lines
// of the head become "***" (the scheme word stays).
std::string MaskCredentials(const char* data, uint32_t count)
{
    std::string text(data, count);
    const int64_t end = FindHeadEnd(reinterpret_cast<const uint8_t*>(data), count);
    // Without a blank line the whole text counts as head, so nothing in it escapes the masking.
    size_t headEnd = end < 0 ? text.size() : size_t(end);
    for (size_t line = 0; line < headEnd;) {
        size_t lineEnd = text.find("\r\n", line);
        if (lineEnd == std::string::npos || lineEnd > headEnd)
            lineEnd = headEnd;
        const char* start = text.data() + line;
        const size_t length = lineEnd - line;
        size_t name = 0;
        // 14 and 20 are the lengths of the two names with their colons.
        if (StartsWithNoCase(start, length, "Authorization:"))
            name = 14;
        else if (StartsWithNoCase(start, length, "Proxy-Authorization:"))
            name = 20;
        if (name) {
            size_t value = line + name;
            while (value < lineEnd && text[value] == ' ')
                ++value;
            // Skips the scheme word: of "Authorization: Basic abcd" the value starts at "abcd". A
            // value without a blank has no scheme word and is masked whole.
            const size_t blank = text.find(' ', value);
            if (blank != std::string::npos && blank < lineEnd)
                value = blank + 1;
            if (value < lineEnd) {
                text.replace(value, lineEnd - value, "***");
                // The replacement changes the length of the text, so the ends of the head and of
                // this line move along. A 10-byte value shortens the head by 7. Without this the
                // loop would go on at a wrong place.
                headEnd = headEnd - (lineEnd - value) + 3;
                lineEnd = value + 3;
            }
        }
        line = lineEnd + 2;
    }
    return text;
}

XString AsciiLower(const XString& text)
{
    XString lower = text;
    // Only A to Z are changed, so the result doesn't depend on the locale. The loop ends at the
    // buffer's NUL.
    wchar_t* units = lower.GetWriteBuffer(lower.GetLength());
    for (int i = 0; units[i]; ++i) {
        if (units[i] >= L'A' && units[i] <= L'Z')
            units[i] = wchar_t(units[i] - L'A' + L'a');
    }
    lower.ReleaseWriteBuffer();
    return lower;
}

XString WithBackslashes(const wchar_t* text)
{
    XString result = text ? text : L"";
    result.Replace(L"/", L"\\");
    return result;
}

// Made of dots and blanks only, but neither "." nor "..": Windows strips trailing dots and blanks from a
// path segment, and Wine even makes ".." of "...", so such a segment could climb out of the base.
bool IsDotsAndBlanks(const XString& segment)
{
    // The two names are let through here because ResolveRelativePath treats ".." itself.
    if (segment.IsEmpty() || XString::Equals(segment, L".") || XString::Equals(segment, L".."))
        return false;
    for (const wchar_t* ch = segment; *ch; ++ch) {
        if (*ch != L'.' && *ch != L' ')
            return false;
    }
    return true;
}

}  // namespace

const XMimeType* XMimeTypeTable(int* count)
{
    if (count)
        *count = int(sizeof(kMimeTypes) / sizeof(kMimeTypes[0]));
    return kMimeTypes;
}

// --- requests

void XTCPSocket::AppendProxyTarget(std::string& request)
{
    request += " http://";
    request += Ansi(m_host);
    if (m_port != 80) {
        request += ':';
        request += std::to_string(m_port);
    }
}

bool XTCPSocket::SendHttpRequest(const char* method, const char* path, const char* headers, const void* body,
                                 uint32_t bodyLength, const char* version, bool forceContentLength)
{
    const std::string userAgent = Ansi(m_userAgent);
    const std::string host = Ansi(m_host);
    // A line break in these would end the request line or a header early and let the rest pass for
    // headers of the caller's choosing.
    if (HasLineBreak(method) || HasLineBreak(path) || HasLineBreak(version) || HasLineBreak(userAgent) ||
        HasLineBreak(host)) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // A body with length 0 is taken as text up to its NUL, so binary data must come with its
    // length.
    const uint32_t length =
        body ? (bodyLength ? bodyLength : uint32_t(std::strlen(static_cast<const char*>(body)))) : 0;

    std::string request;
    request.reserve(2000);
    std::string proxyHeader;
    if (method)
        request += method;
    if (m_useProxy) {
        AppendProxyTarget(request);
        if (!m_proxyUser.IsEmpty()) {
            const std::string credentials = Ansi(m_proxyUser) + ":" + Ansi(m_proxyPassword);
            // Base64 makes four characters of every three bytes begun: 5 bytes need 4 * 2 = 8.
            std::string encoded(4 * ((credentials.size() + 2) / 3), '\0');
            Base64EncodeSimple(&encoded[0], uint32_t(credentials.size()), credentials.data());
            proxyHeader = "\r\nProxy-Authorization: Basic " + encoded;
        }
    }
    if (path && *path) {
        if (!m_useProxy)
            request += ' ';
        request += path;
    }
    if (version && *version) {
        request += ' ';
        request += version;
    }
    // Each header line brings the line break in front of it instead of behind, so the last line
    // stays open until the blank line below closes the head.
    if (!userAgent.empty())
        request += "\r\nUser-Agent: " + userAgent;
    if (!host.empty()) {
        request += "\r\nHost: " + host;
        // Port 80 is left out only without a proxy; through a proxy the port is always written.
        if (m_port != 80 || m_useProxy)
            request += ":" + std::to_string(m_port);
    }
    request += proxyHeader;
    // The caller's headers may be several lines joined by CR LF, but must not end with one:
    // together with the next line break it would form the blank line and push Content-Length into
    // the body.
    if (headers && *headers) {
        request += "\r\n";
        request += headers;
    }
    // forceContentLength makes a POST with an empty body still announce its length.
    const bool withLength = length != 0 || forceContentLength;
    // The announced length includes the CR LF that is sent after the body when m_bodyCrLf is set:
    // a body of 10 bytes gives 12. Both places test the same conditions, so the header and the
    // bytes sent agree. The sum is made in 64 bits so that it can't wrap.
    if (withLength)
        request += "\r\nContent-Length: " + std::to_string(uint64_t(length) + (m_bodyCrLf ? 2 : 0));
    request += "\r\n\r\n";
    if (length)
        request.append(static_cast<const char*>(body), length);
    if (withLength && m_bodyCrLf)
        request += "\r\n";
    // Send takes a 32-bit count; the cast would otherwise cut a larger size and send only part of
    // the request.
    if (request.size() > 0xFFFFFFFFu) {
        WSASetLastError(WSAEMSGSIZE);
        return false;
    }
    return Send(request.data(), uint32_t(request.size()));
}

bool XTCPSocket::HttpGet(const char* path, const char* headers, int mode, uint32_t expectedSize, const char* version,
                         bool halfClose, const XEvent* abortEvent)
{
    if (!SendHttpRequest("GET", path, headers, nullptr, 0, version, false))
        return false;
    // Closes only the sending direction: the server sees the end of the request, and the reply can
    // still be read.
    if (halfClose)
        shutdown(m_socket, SD_SEND);
    return ReceiveReply(mode, expectedSize, abortEvent);
}

bool XTCPSocket::HttpPost(const void* body, uint32_t bodyLength, const char* path, const char* headers, int mode,
                          uint32_t expectedSize, const char* version, bool halfClose, const XEvent* abortEvent)
{
    // The last argument forces Content-Length, which HttpGet leaves out.
    if (!SendHttpRequest("POST", path, headers, body, bodyLength, version, true))
        return false;
    if (halfClose)
        shutdown(m_socket, SD_SEND);
    return ReceiveReply(mode, expectedSize, abortEvent);
}

bool XTCPSocket::Send(const void* data, uint32_t count)
{
    // Reset on every call, so the flag tells whether the latest Send failed for want of a socket.
    m_noConnection = false;
    // The log is written before the socket is tested, so a request that can't be sent is still
    // recorded.
    if (!m_sendLogPath.IsEmpty())
        WriteSendLog(data, count);
    if (!m_socket) {
        m_noConnection = true;
        WSASetLastError(WSAENOTCONN);
        return false;
    }
    MarkActivity();
    return Write(data, count);
}

void XTCPSocket::WriteSendLog(const void* data, uint32_t count) const
{
    // CREATE_ALWAYS empties the file each time, so it holds the latest request only. A log that
    // can't be opened doesn't stop the sending.
    XFile log(m_sendLogPath, GENERIC_WRITE, CREATE_ALWAYS);
    if (!log.IsOpen())
        return;
    const std::string masked = MaskCredentials(static_cast<const char*>(data), data ? count : 0);
    log.Write(masked.data(), uint32_t(masked.size()));
}

// --- replies

bool XTCPSocket::ReceiveReply(int mode, uint32_t expectedSize, const XEvent* abortEvent)
{
    if (!m_socket)
        return false;
    uint32_t received = 0;
    m_reply.SetLength(0);
    // expectedSize is compared with all bytes received, head included. The size here is only a
    // start, since the loop enlarges the buffer when needed.
    if (!m_reply.Resize(expectedSize ? uint64_t(expectedSize) + 10000 : 20000))
        return false;
    MarkActivity();

    bool complete = true;
    for (;;) {
        // Room for a full read must exist before Read writes into the buffer. The data pointer is
        // fetched again afterwards, as the buffer may have moved.
        if (!m_reply.Resize(uint64_t(received) + 1024, true, false, (uint64_t(received) + 2048) / 3))
            return false;
        const int n = Read(m_reply.GetData() + received, 1024, abortEvent);
        if (n < 0) {
            // The error code is taken at once, before another call can replace it.
            const int error = WSAGetLastError();
            // In this mode any failed read after the first data ends the reply, and it counts as
            // complete.
            if (mode == XHttpReplyUntilPause && received > 0)
                break;
            // Nothing has arrived yet: the loop reads again until the connection has been idle for
            // the whole timeout.
            if (m_idleTimeout != 0 && error == WSAEWOULDBLOCK && !IdleFor(m_idleTimeout))
                continue;
            // When the reply is read until the connection closes, an error after some data counts
            // as that close. In the other cases the result is false, but the data received so far
            // is still stored and logged below.
            complete = mode == XHttpReplyUntilClose && received > 0;
            break;
        }
        // The peer closed the connection in order; this counts as complete in every mode, even
        // with nothing received.
        if (n == 0)
            break;
        const uint32_t previous = received;
        received += uint32_t(n);
        if (received > m_reply.GetSize())
            received = m_reply.GetSize();
        if (expectedSize != 0 && received >= expectedSize)
            break;
        // The blank line may be split between two reads, so the search steps back 4 bytes: with
        // 100 bytes before this read it starts at 96. Bytes before that were searched already.
        if (mode == XHttpReplyHeadOnly && FindHeadEnd(m_reply.GetData(), received, previous >= 4 ? previous - 4 : 0) >= 0)
            break;
    }

    // A NUL after the data, so the reply reads as text.
    if (!m_reply.Resize(uint64_t(received) + 1, true))
        return false;
    m_reply.GetData()[received] = 0;
    // The NUL lies behind the stored length and is not counted as part of the reply.
    m_reply.SetLength(received);
    AppendReceiveLog();
    return complete;
}

void XTCPSocket::AppendReceiveLog() const
{
    if (m_receiveLogPath.IsEmpty() || m_reply.IsEmpty())
        return;
    // OPEN_ALWAYS keeps what is there and the write goes to the end, so replies add up, unlike the
    // send log.
    XFile log(m_receiveLogPath, GENERIC_WRITE, OPEN_ALWAYS);
    if (log.IsOpen())
        log.Write(m_reply.GetData(), m_reply.GetLength(), XFile::FromEnd);
}

const uint8_t* XTCPSocket::GetReplyBody(uint32_t* length) const
{
    if (length)
        *length = 0;
    const uint32_t count = GetReceivedCount();
    if (m_reply.IsEmpty() || count < 4)
        return nullptr;
    // Null means that the head has not arrived in full. A complete head without a body gives a
    // non-null pointer and length 0, so callers can tell the two apart.
    const int64_t end = FindHeadEnd(m_reply.GetData(), count);
    if (end < 0)
        return nullptr;
    if (length)
        *length = count - uint32_t(end) - 4;
    // The pointer leads into m_reply and holds only until the next reply is received.
    return m_reply.GetData() + end + 4;
}

XString XTCPSocket::GetReplyHead(uint32_t maxLength) const
{
    const uint8_t* body = GetReplyBody(nullptr);
    if (!body)
        return XString();
    // The head is everything before the body, its closing blank line included.
    uint32_t length = uint32_t(body - m_reply.GetData());
    if (maxLength != 0xFFFFFFFFu && length > maxLength)
        length = maxLength;
    return XString::FromAnsiBytes(m_reply.GetData(), length);
}

XString XTCPSocket::GetReplyHeader(const char* pattern, bool ignoreCase, int index) const
{
    if (m_reply.IsEmpty() || !pattern || !*pattern || index < 0)
        return XString();
    // The pattern is tried at each byte of the head, not just at line starts, and '?' matches any
    // one character. The value starts right behind the match, so the pattern must include the
    // colon and blank: "Content-Length: " gives "42" for "Content-Length: 42".
    const uint8_t* data = m_reply.GetData();
    const uint32_t count = GetReceivedCount();
    const uint8_t* body = GetReplyBody(nullptr);
    // While the head has no blank line yet, all received bytes are searched.
    const uint32_t headEnd = body ? uint32_t(body - data) : count;
    const size_t length = std::strlen(pattern);
    int seen = 0;
    for (uint32_t at = 0; at + length <= headEnd; ++at) {
        bool match = true;
        for (size_t i = 0; i < length && match; ++i) {
            char want = pattern[i];
            char have = char(data[at + i]);
            if (ignoreCase) {
                want = UpperAscii(want);
                have = UpperAscii(have);
            }
            match = want == '?' || want == have;
        }
        // seen grows only on a match, so index counts matches from 0.
        if (!match || seen++ != index)
            continue;
        uint32_t end = uint32_t(at + length);
        // The value ends at CR LF or at the end of the data; a single CR or LF belongs to it.
        while (end < count && !(data[end] == '\r' && end + 1 < count && data[end + 1] == '\n'))
            ++end;
        const uint32_t valueStart = uint32_t(at + length);
        return end > valueStart ? XString::FromAnsiBytes(data + valueStart, end - valueStart) : XString();
    }
    return XString();
}

// --- helpers

void XTCPSocket::ParseUrl(const wchar_t* url, XString& host, uint32_t& port, XString& path, XString* scheme)
{
    const XString text = url ? url : L"";
    uint32_t defaultPort = 80;
    XString schemeText;
    const int colon = text.Find(L':');
    if (colon != 0) {
        schemeText = AsciiLower(text.Left(colon - 1));
        if (XString::Equals(schemeText, L"https"))
            defaultPort = 443;
    }
    if (scheme)
        *scheme = schemeText;
    const int slashes = text.Find(L"//");
    XString hostPart = slashes != 0 ? text.Mid(slashes + 2) : text;
    path = L"/";
    const int slash = hostPart.Find(L'/');
    if (slash != 0) {
        path = hostPart.Mid(slash);
        hostPart = hostPart.Left(slash - 1);
    }
    port = defaultPort;
    const int portColon = hostPart.Find(L':');
    if (portColon != 0) {
        // 0 and what is no port number at all give the default.
        const int64_t number = hostPart.Mid(portColon + 1).ToInt64();
        if (number >= 1 && number <= 0xFFFF)
            port = uint32_t(number);
        // The host is cut at the colon even when the port text was unusable and the default stays.
        hostPart = hostPart.Left(portColon - 1);
    }
    host = hostPart;
}

XString XTCPSocket::ResolveRelativePath(const wchar_t* base, const wchar_t* relative)
{
    XString result = WithBackslashes(base);
    const XString rest = WithBackslashes(relative);

    std::vector<XString> segments;
    // Positions start at 1. A text without a backslash gives one segment, and an empty text gives
    // one empty segment, which is skipped later.
    for (int start = 1;;) {
        const int slash = rest.Find(L'\\', start);
        segments.push_back(slash ? rest.SubString(start, slash - 1) : rest.Mid(start));
        if (!slash)
            break;
        start = slash + 1;
    }
    // All segments are tested before anything is joined. The refusal is an empty string, so
    // callers must test for it.
    for (const XString& segment : segments) {
        if (IsDotsAndBlanks(segment))
            return XString();
    }

    // From the last segment to the first: each ".." takes the nearest earlier segment with it.
    std::vector<const XString*> kept;
    int climbs = 0;
    // In "a\..\b" the "b" is kept, ".." raises climbs to 1 and "a" uses it up, which leaves "b".
    // Climbs left over at the start are dropped, so "..\x" gives "x" under the base.
    for (size_t i = segments.size(); i-- > 0;) {
        const XString& segment = segments[i];
        // Empty segments, from doubled or leading slashes, are passed over before the climbs are
        // looked at, so they don't use one up.
        if (segment.IsEmpty())
            continue;
        if (XString::Equals(segment, L"..")) {
            ++climbs;
            continue;
        }
        if (climbs > 0) {
            --climbs;
            continue;
        }
        // The pointers stay valid because segments is not changed any more.
        kept.push_back(&segment);
    }
    if (result.GetAt() != L'\\')
        result.AppendChar(L'\\');
    // kept was filled from the last segment to the first, so it is read backwards. Backslashes go
    // only between segments, so none follows the last one.
    for (size_t i = kept.size(); i-- > 0;) {
        result.Append(*kept[i]);
        if (i != 0)
            result.AppendChar(L'\\');
    }
    return result;
}

XString XTCPSocket::MimeTypeForExtension(const wchar_t* path)
{
    // A null path is treated as empty, and an extension without a row gives an empty string.
    const XString extension = AsciiLower(XPath::GetExtension(path ? path : L""));
    for (const XMimeType& row : kMimeTypes) {
        if (XString::Equals(extension, row.extension))
            return XString(row.type);
    }
    return XString();
}

XString XTCPSocket::FindItemByStem(const wchar_t* fileName, const XStringList& list)
{
    XString stem = fileName ? fileName : L"";
    const int dot = stem.ReverseFind(L'.');
    // Only the last extension is cut off; a name without a dot is its own stem.
    if (dot != 0)
        stem = stem.Left(dot - 1);
    const size_t length = size_t(stem.GetCharCount());
    for (int i = 0; i < list.GetCount(); ++i) {
        const wchar_t* item = list.GetText(i);
        // The comparison is case-sensitive and covers just the stem's length, so an item needs
        // only to begin with it, and the first such item in list order is returned.
        if (item && std::wcsncmp(item, stem, length) == 0)
            return XString(item);
    }
    return XString();
}

XString XTCPSocket::FormatHttpDate(const XDateTime& dateTime)
{
    const int day = dateTime.GetDayOfWeek();
    const int month = dateTime.GetMonth();
    // Values out of range fall back to the first name instead of reading outside the tables.
    // Months count from 1, hence the - 1.
    const char* dayName = day >= 0 && day <= 6 ? kDayNames[day] : kDayNames[0];
    const char* monthName = month >= 1 && month <= 12 ? kMonthNames[month - 1] : kMonthNames[0];
    const XString dayText(dayName, false);
    const XString monthText(monthName, false);
    // The fields are written as they are and labelled GMT without conversion, so the caller must
    // pass a time in UTC.
    return XString::Formatted(L"%s, %02d %s %d %02d:%02d:%02d GMT", static_cast<const wchar_t*>(dayText),
                              dateTime.GetDay(), static_cast<const wchar_t*>(monthText), dateTime.GetYear(),
                              dateTime.GetHour(), dateTime.GetMinute(), dateTime.GetSecond());
}
