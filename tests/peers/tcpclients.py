"""Native TCP clients that the test drives line by line, so that it sees how a server of ours ends a
connection: an orderly close ("eof") or a reset ("reset"), which only a native peer can tell apart.

Arguments: --port N (the server's, on 127.0.0.1). Reports port=N (the same).

Commands (ID: a name the test gives the connection); each is answered by one line that starts with the
command and the ID. Commands of different connections run at the same time.
    open ID [SOURCE]      connects from SOURCE (a loopback address, default 127.0.0.1)
                          -> "open ID ok" or "open ID error TEXT"
    send ID HEX           -> "send ID ok" or "send ID error TEXT"
    read ID N SECONDS     reads until N bytes came, the end or the time
                          -> "read ID data HEX" (what came, "-" for nothing) with " eof", " reset" or
                             " timeout" after it when fewer than N came
    end ID SECONDS        reads (and drops) until the connection ends or the time is over
                          -> "end ID eof MS", "end ID reset MS" or "end ID timeout MS" (MS: how long it took)
    close ID              orderly close -> "close ID ok"
"""

import argparse
import socket
import threading
import time

_connections = {}
_queues = {}
_lock = threading.Lock()
_port = [0]


def _ended(error):
    return "reset" if isinstance(error, ConnectionResetError) else "error"


def _read(connection, count, seconds):
    deadline = time.monotonic() + seconds
    data = bytearray()
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            return data, "timeout"
        connection.settimeout(left)
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            return data, "timeout"
        except OSError as error:
            return data, _ended(error)
        if not chunk:
            return data, "eof"
        data += chunk
    return data, ""


def _run(peer, words):
    command, ident = words[0], words[1]
    try:
        if command == "open":
            source = words[2] if len(words) > 2 else "127.0.0.1"
            connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            connection.bind((source, 0))
            connection.settimeout(10.0)
            connection.connect(("127.0.0.1", _port[0]))
            with _lock:
                _connections[ident] = connection
            peer.send("open %s ok" % ident)
            return
        connection = _connections[ident]
        if command == "send":
            connection.settimeout(10.0)
            connection.sendall(bytes.fromhex(words[2]))
            peer.send("send %s ok" % ident)
        elif command == "read":
            data, how = _read(connection, int(words[2]), float(words[3]))
            peer.send("read %s data %s%s" % (ident, data.hex() or "-", " " + how if how else ""))
        elif command == "end":
            began = time.monotonic()
            _, how = _read(connection, 1 << 62, float(words[2]))
            peer.send("end %s %s %d" % (ident, how, int((time.monotonic() - began) * 1000)))
        elif command == "close":
            connection.close()
            peer.send("close %s ok" % ident)
    except Exception as error:
        peer.send("%s %s error %s" % (command, ident, str(error).replace(" ", "_") or type(error).__name__))


def _worker(peer, ident):
    # One thread per connection runs its commands in order.
    queue = _queues[ident]
    while True:
        with queue["ready"]:
            while not queue["lines"]:
                queue["ready"].wait()
            words = queue["lines"].pop(0)
        _run(peer, words)


def start(peer, args):
    parser = argparse.ArgumentParser(prog="tcpclients")
    parser.add_argument("--port", type=int, required=True)
    options = parser.parse_args(args)
    _port[0] = options.port
    return {"port": options.port}


def on_line(peer, line):
    words = line.split()
    if len(words) < 2:
        peer.send("error bad command %r" % line)
        return
    ident = words[1]
    with _lock:
        queue = _queues.get(ident)
        if queue is None:
            queue = {"lines": [], "ready": threading.Condition()}
            _queues[ident] = queue
            threading.Thread(target=_worker, args=(peer, ident), daemon=True).start()
    with queue["ready"]:
        queue["lines"].append(words)
        queue["ready"].notify()
