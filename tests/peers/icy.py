"""ICY server: an internet radio stream with metadata blocks between its audio bytes.

Arguments: [--metaint M] [--meta TEXT ...] [--tail N] [--split N,N,...] [--header "Name: value" ...]
[--always]. Reports port=N.

Every request gets "HTTP/1.0 200 OK", the --header lines, and a body of audio bytes (audio byte i is
i % 251) with a metadata block after every M of them: one block per --meta, in order, each its length
byte (16-byte units) and TEXT padded with NULs ("-" makes an empty block, the length byte 0); then N
audio bytes more (default M, at most M), and the connection closes. The body goes out in writes that
end at the --split offsets (counted in body bytes, blocks included), 30 ms apart. Like a real station
the server sends "icy-metaint: M" and the blocks only when the request says "Icy-MetaData: 1" (or with
--always); otherwise the same audio bytes come without blocks.

Lines from the test: "request I" -> "request BASE64" (the head of request I, from 0) or "none".
"""

import argparse
import base64
import re
import threading
import time


def audio(first, count):
    return bytes((first + i) % 251 for i in range(count))


def block(text):
    data = text.encode("latin-1")
    units = (len(data) + 15) // 16
    if units > 255:
        raise ValueError("metadata too long: %r" % text)
    return bytes([units]) + data + b"\0" * (units * 16 - len(data))


def body(metaint, texts, tail, with_blocks):
    parts = []
    sent = 0
    for text in texts:
        parts.append(audio(sent, metaint))
        sent += metaint
        if with_blocks:
            parts.append(block(text))
    parts.append(audio(sent, tail))
    return b"".join(parts)


def start(peer, args):
    parser = argparse.ArgumentParser(prog="icy")
    parser.add_argument("--metaint", type=int, default=16)
    parser.add_argument("--meta", action="append", default=[])
    parser.add_argument("--tail", type=int, default=-1)
    parser.add_argument("--split", default="")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--always", action="store_true")
    options = parser.parse_args(args)
    tail = options.metaint if options.tail < 0 else options.tail
    if options.metaint <= 0 or tail > options.metaint:
        raise ValueError("need 0 < tail <= metaint")
    # The test's texts come through the command line: "\x" escapes give other bytes.
    texts = ["" if t == "-" else re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), t)
             for t in options.meta]
    splits = [int(n) for n in options.split.split(",") if n]
    peer.requests = []
    peer.requests_lock = threading.Lock()
    listener = peer.listen()

    def handle(connection, address):
        head = b""
        while b"\r\n\r\n" not in head:
            data = connection.recv(65536)
            if not data:
                return
            head += data
        head = head[:head.index(b"\r\n\r\n") + 4]
        with peer.requests_lock:
            peer.requests.append(head)
        asked = re.search(rb"(?im)^Icy-MetaData:[ \t]*1[ \t]*\r$", head) is not None
        with_blocks = asked or options.always
        lines = ["HTTP/1.0 200 OK", "Content-Type: audio/mpeg"] + options.header
        if with_blocks:
            lines.append("icy-metaint: %d" % options.metaint)
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        data = body(options.metaint, texts, tail, with_blocks)
        at = 0
        for end in splits + [len(data)]:
            if end > at:
                connection.sendall(data[at:end])
                at = end
                time.sleep(0.03)

    peer.serve(listener, handle)
    return {"port": listener.getsockname()[1]}


def on_line(peer, line):
    words = line.split()
    if len(words) == 2 and words[0] == "request":
        index = int(words[1])
        with peer.requests_lock:
            head = peer.requests[index] if 0 <= index < len(peer.requests) else None
        peer.send("none" if head is None else "request " + base64.b64encode(head).decode())
    else:
        peer.send("error unknown command")
