"""Scripted HTTP server: plays a table of replies the test gives, records what clients sent.

Arguments: [--host 127.0.0.1|::1] [--digest USER:PASSWORD] [--nonce NONCE]. Reports port=N.

Every request (on any connection, in arrival order) takes the next reply of the table; with the table
empty it gets "500 No scripted reply". A request is its head up to the empty line and, when it has a
Content-Length, that many body bytes; empty lines before a request line are kept in the connection's
bytes but belong to no request. Works as an origin server and as a proxy asked in absolute form alike:
the request line is recorded as sent.

With --digest, every request that carries "Authorization: Digest ..." is checked with this server's own
MD5 against USER, PASSWORD, the realm in the header and NONCE (default "testnonce"); the request's
record says digest=ok, digest=bad or digest=none.

Lines from the test (tests/common/httpscript.h is its side), each answered by one line:
    reply BASE64 [OPTION...]  append a reply (its bytes, base64; "-" none) -> "ok"
        split=N,N,...  send the reply in pieces ending at these offsets, 30 ms apart
        cut=N          send only the first N bytes, then close the connection
        close          close the connection after the reply
        hangup         after the reply, read the next request on that connection and close unanswered
        wait=S         wait S seconds before the reply
    clear                     empty the table and the records               -> "ok"
    stats                     -> "stats connections=C requests=R open=O"
    request I                 -> "request conn=C digest=D BASE64" (record I from 0) or "none"
    connection I              -> "connection BASE64": every byte connection I (from 0) received
"""

import argparse
import base64
import hashlib
import re
import socket
import threading
import time


class Script:
    def __init__(self, digest, nonce):
        self.lock = threading.Lock()
        self.replies = []
        self.requests = []      # (connection number, digest result, raw bytes)
        self.connections = []   # bytearray of each connection
        self.open = 0
        self.digest = digest
        self.nonce = nonce

    def next_reply(self):
        with self.lock:
            if self.replies:
                return self.replies.pop(0)
        return (b"HTTP/1.1 500 No scripted reply\r\nContent-Length: 0\r\n\r\n", {})


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_result(script, head):
    match = re.search(rb"(?im)^Authorization:[ \t]*Digest[ \t]+(.*)$", head)
    if not match:
        return "none"
    if not script.digest:
        return "bad"
    fields = dict((k.lower(), v or w) for k, v, w in
                  re.findall(r'([A-Za-z0-9_-]+)=(?:"([^"]*)"|([^\s,]*))', match.group(1).decode("latin-1").rstrip("\r")))
    user, password = script.digest.split(":", 1)
    method = head.split(b" ", 1)[0].decode("latin-1")
    try:
        if fields["username"] != user or fields["nonce"] != script.nonce:
            return "bad"
        ha1 = md5("%s:%s:%s" % (user, fields["realm"], password))
        if fields.get("algorithm", "MD5").lower() == "md5-sess":
            ha1 = md5("%s:%s:%s" % (ha1, script.nonce, fields["cnonce"]))
        ha2 = md5("%s:%s" % (method, fields["uri"]))
        if fields.get("qop"):
            expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, script.nonce, fields["nc"], fields["cnonce"], fields["qop"], ha2))
        else:
            expected = md5("%s:%s:%s" % (ha1, script.nonce, ha2))
        return "ok" if fields["response"] == expected else "bad"
    except KeyError:
        return "bad"


def start(peer, args):
    parser = argparse.ArgumentParser(prog="http_script")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--digest", default="")
    parser.add_argument("--nonce", default="testnonce")
    options = parser.parse_args(args)
    script = Script(options.digest, options.nonce)
    peer.script = script
    listener = peer.listen(options.host)

    def handle(connection, address):
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with script.lock:
            number = len(script.connections)
            received = bytearray()
            script.connections.append(received)
            script.open += 1
        pending = bytearray()

        def receive():
            data = connection.recv(65536)
            if data:
                with script.lock:
                    received.extend(data)
                pending.extend(data)
            return bool(data)

        def read_request():
            # Empty lines before a request line are skipped.
            while True:
                while pending.startswith(b"\r\n") or pending.startswith(b"\n"):
                    del pending[:2 if pending.startswith(b"\r\n") else 1]
                end = pending.find(b"\r\n\r\n")
                if end >= 0:
                    break
                if not receive():
                    return None
            head = bytes(pending[:end + 4])
            match = re.search(rb"(?im)^Content-Length:[ \t]*(\d+)", head)
            length = int(match.group(1)) if match else 0
            while len(pending) < end + 4 + length:
                if not receive():
                    return None
            request = bytes(pending[:end + 4 + length])
            del pending[:end + 4 + length]
            return request

        def linger_close():
            # The reply has gone; take what the client still sends until it closes (no reset).
            try:
                connection.shutdown(socket.SHUT_WR)
                connection.settimeout(5.0)
                while receive():
                    pass
            except OSError:
                pass

        try:
            while True:
                request = read_request()
                if request is None:
                    return
                with script.lock:
                    script.requests.append((number, digest_result(script, request), request))
                reply, options = script.next_reply()
                if "wait" in options:
                    time.sleep(float(options["wait"]))
                if "cut" in options:
                    connection.sendall(reply[:int(options["cut"])])
                    linger_close()
                    return
                if "split" in options:
                    start_at = 0
                    for end in [int(n) for n in options["split"].split(",")] + [len(reply)]:
                        if end > start_at:
                            connection.sendall(reply[start_at:end])
                            time.sleep(0.03)
                            start_at = end
                else:
                    connection.sendall(reply)
                if "close" in options:
                    linger_close()
                    return
                if "hangup" in options:
                    request = read_request()
                    if request is not None:
                        with script.lock:
                            script.requests.append((number, digest_result(script, request), request))
                    linger_close()
                    return
        finally:
            with script.lock:
                script.open -= 1

    peer.serve(listener, handle)
    return {"port": listener.getsockname()[1], "host": options.host}


def on_line(peer, line):
    script = peer.script
    words = line.split()
    if not words:
        return
    command = words[0]
    if command == "reply" and len(words) >= 2:
        options = {}
        for word in words[2:]:
            key, _, value = word.partition("=")
            options[key] = value
        with script.lock:
            script.replies.append((b"" if words[1] == "-" else base64.b64decode(words[1]), options))
        peer.send("ok")
    elif command == "clear":
        with script.lock:
            script.replies = []
            script.requests = []
        peer.send("ok")
    elif command == "stats":
        with script.lock:
            peer.send("stats connections=%d requests=%d open=%d" %
                      (len(script.connections), len(script.requests), script.open))
    elif command == "request" and len(words) == 2:
        index = int(words[1])
        with script.lock:
            found = script.requests[index] if 0 <= index < len(script.requests) else None
        if found is None:
            peer.send("none")
        else:
            peer.send("request conn=%d digest=%s %s" % (found[0], found[1], base64.b64encode(found[2]).decode()))
    elif command == "connection" and len(words) == 2:
        index = int(words[1])
        with script.lock:
            data = bytes(script.connections[index]) if 0 <= index < len(script.connections) else None
        peer.send("none" if data is None else "connection " + base64.b64encode(data).decode())
    else:
        peer.send("error unknown command")
