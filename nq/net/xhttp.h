// A small HTTP/1.x client on XTCPSocket (its HTTP members are defined in xhttp.cpp): one request as
// text, the reply read into the socket's reply buffer, lookups in the received head; and helpers for URLs,
// relative paths, media types by file extension and RFC 1123 dates.
//
//     XTCPSocket socket;
//     socket.Connect("127.0.0.1", port, "agent/1.0");
//     socket.HttpGet("/index.html", nullptr, XHttpReplyUntilClose, 0, "HTTP/1.0", false);
//     XString type = socket.GetReplyHeader("Content-Type: ", true);
#pragma once

#include "nq/net/xtcpsocket.h"

// The ways ReceiveReply knows a reply has ended.
enum XHttpReplyMode : int {
    XHttpReplyUntilClose = 0,        // the peer closes; an error after some data also ends it
    XHttpReplyUntilPause = 1,        // the first pause (idle time-out) or error after some data
    XHttpReplyUntilCloseStrict = 2,  // the peer closes; any error fails
    XHttpReplyHeadOnly = 3,          // the end of the head (CR LF CR LF) or a close; any error fails
};

// One row of the media-type table that MimeTypeForExtension reads from its first row on.
struct XMimeType {
    const wchar_t* extension;  // with its dot, lower case
    const wchar_t* type;
};

// The table and its row count.
const XMimeType* XMimeTypeTable(int* count);
