"""Scripted TCP server: every connection plays the current script, then reports what it read.

Arguments: [--host 127.0.0.1|::1] [--rcvbuf BYTES] STEP...   Reports port=N.

The steps, in order, for each connection:
    send:HEX       sends the bytes
    sleep:MS       pauses
    read:N         reads until N bytes have come in all (or the client closed)
    request        reads one HTTP request: the head up to CR LF CR LF, then Content-Length bytes
    drain          reads until the client closes
    hold           reads nothing and keeps the connection until the peer ends
    close          closes in order (FIN)
    reset          closes abortively (RST)
The connection is closed in order when the script ends without close or reset. Afterwards the peer
sends the test "done N HEX": the connection's number (from 1) and every byte it read ("-" for none),
or "done N HEX reset" when the client reset the connection meanwhile.

The test replaces the script for later connections with the line "script STEP...", answered "ok".
"""

import argparse
import socket
import struct
import threading
import time

_lock = threading.Lock()
_state = {"script": [], "count": 0}


def _parse(steps):
    script = []
    for step in steps:
        name, _, value = step.partition(":")
        if name == "send":
            script.append((name, bytes.fromhex(value)))
        elif name in ("sleep", "read"):
            script.append((name, int(value)))
        elif name in ("request", "drain", "hold", "close", "reset") and not value:
            script.append((name, None))
        else:
            raise ValueError("bad step %r" % step)
    return script


def _read_request(connection, received):
    while b"\r\n\r\n" not in received:
        data = connection.recv(65536)
        if not data:
            return
        received += data
    head, _, body = bytes(received).partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        data = connection.recv(65536)
        if not data:
            return
        body += data
        received += data


def _play(peer, connection, number, script):
    received = bytearray()
    ending = ""
    try:
        for name, value in script:
            if name == "send":
                connection.sendall(value)
            elif name == "sleep":
                time.sleep(value / 1000.0)
            elif name == "read":
                while len(received) < value:
                    data = connection.recv(65536)
                    if not data:
                        break
                    received += data
            elif name == "request":
                _read_request(connection, received)
            elif name == "drain":
                while True:
                    data = connection.recv(65536)
                    if not data:
                        break
                    received += data
            elif name == "hold":
                peer.stopping.wait()
            elif name == "close":
                connection.shutdown(socket.SHUT_WR)
                break
            elif name == "reset":
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                break
    except ConnectionResetError:
        ending = " reset"
    except OSError:
        if peer.stopping.is_set():
            return
        ending = " reset"
    peer.send("done %d %s%s" % (number, received.hex() or "-", ending))


def start(peer, args):
    parser = argparse.ArgumentParser(prog="tcpscript")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--rcvbuf", type=int, default=0)
    parser.add_argument("steps", nargs="*")
    options = parser.parse_args(args)
    _state["script"] = _parse(options.steps)
    listener = peer.listen(options.host)
    if options.rcvbuf:
        # Inherited by the accepted connections: a small window makes a client's writes stall soon.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, options.rcvbuf)

    def serve(connection, address):
        with _lock:
            _state["count"] += 1
            number = _state["count"]
            script = _state["script"]
        _play(peer, connection, number, script)

    peer.serve(listener, serve)
    return {"port": listener.getsockname()[1]}


def on_line(peer, line):
    words = line.split()
    if words and words[0] == "script":
        try:
            script = _parse(words[1:])
        except ValueError as error:
            peer.send("error %s" % error)
            return
        with _lock:
            _state["script"] = script
        peer.send("ok")
