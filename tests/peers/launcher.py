#!/usr/bin/env python3
"""Starts one network peer for a test and ends it when the test lets go of it.

The tests are Windows programs under Wine. Wine starts a native program such as python3 but gives the
test no process handle and sends the program's output to the test's own stdout, so the test cannot wait
for the peer, read its port or end it. This launcher does that for the test over a loopback control
connection (tests/common/peerlauncher.h is the test's side):

    launcher.py --control PORT --token TOKEN [--max-life SECONDS] PEER [PEER ARGUMENTS...]

It connects to 127.0.0.1:PORT, where the test listens, and speaks lines of UTF-8 text ending in "\\n":
    launcher -> test   "hello TOKEN"             first, so the test knows who called
                       "ready port=N key=v ..."  once the peer is up, with what start() returned
                       "error TEXT"              when the peer could not start (the launcher then ends)
                       any line the peer sends   (peer.send)
                       "ended"                   after the peer was ended because the test closed its side
    test -> launcher   lines handed to the peer's on_line(peer, line), when it has one
When the test closes its side of the connection, or dies, the launcher ends the peer (its on stop(),
the programs it spawned, its servers, its working folder) and exits. It also ends after --max-life
seconds (default 900), should the connection never close.

Peers listen on loopback addresses only (127.0.0.1 or ::1) and on port 0, or on a port found free just
before (tests run in parallel): the port goes to the test in the ready line.

ADDING A PEER: put NAME.py in this folder (tests/peers/; the build copies every .py of it beside the
tests) with

    def start(peer, args):
        # args: the words after NAME on the launcher's command line.
        # Start servers with peer.listen() and peer.serve(), programs with peer.spawn() and
        # peer.wait_listening(); keep files in peer.workdir.
        return {"port": port}      # what the ready line reports; values without blanks

and, when needed, on_line(peer, line) for lines from the test and stop(peer) for an orderly end.
Add the Debian packages it needs to scripts/setup. A test starts it with
PeerLauncher::Start("NAME", {args...}) and reads PeerLauncher::Port() and PeerLauncher::Value("key").
"""

import argparse
import ctypes
import os
import re
import runpy
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_NAME = re.compile(r"^[a-z][a-z0-9_]*$")


class StartError(Exception):
    """A peer that cannot start raises this (or anything else) from start()."""


def _die_with_parent():
    # Runs in a spawned program before it starts: it gets SIGTERM when the launcher goes, even killed.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except Exception:
        pass


class Peer:
    """What a peer module gets: helpers for servers and programs, and the line back to the test."""

    def __init__(self, control, name):
        self.name = name
        self.workdir = tempfile.mkdtemp(prefix="vqn-peer-%s-" % name)
        self.stopping = threading.Event()
        self._control = control
        self._send_lock = threading.Lock()
        self._processes = []
        self._sockets = []
        self._connections = set()
        self._connections_lock = threading.Lock()

    # --- the test

    def send(self, line):
        """Sends one line to the test (no newline inside). False when the test is gone."""
        data = (line.replace("\n", " ") + "\n").encode("utf-8")
        with self._send_lock:
            try:
                self._control.sendall(data)
                return True
            except OSError:
                return False

    def log(self, text):
        sys.stderr.write("peer %s: %s\n" % (self.name, text))
        sys.stderr.flush()

    # --- servers of our own

    def listen(self, host="127.0.0.1", port=0, backlog=16):
        """A listening TCP socket on a loopback address; port 0 lets the system choose."""
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.bind((host, port))
        listener.listen(backlog)
        self._sockets.append(listener)
        return listener

    def serve(self, listener, handler):
        """Accepts connections on a thread; each runs handler(connection, address) on a thread of its
        own and is closed when the handler returns."""

        def run_one(connection, address):
            try:
                with self._connections_lock:
                    self._connections.add(connection)
                handler(connection, address)
            except Exception as error:  # a peer's fault must not end the others
                if not self.stopping.is_set():
                    self.log("handler: %r" % (error,))
            finally:
                with self._connections_lock:
                    self._connections.discard(connection)
                try:
                    connection.close()
                except OSError:
                    pass

        def accept_loop():
            while not self.stopping.is_set():
                try:
                    connection, address = listener.accept()
                except OSError:
                    return
                threading.Thread(target=run_one, args=(connection, address), daemon=True).start()

        thread = threading.Thread(target=accept_loop, daemon=True)
        thread.start()
        return thread

    # --- programs

    def spawn(self, argv, **popen_args):
        """Starts a program that ends with the peer. Its output goes to a log file in workdir unless
        stdout or stderr are given. Call it from start()."""
        if "stdout" not in popen_args or "stderr" not in popen_args:
            log = open(os.path.join(self.workdir, "%s-%d.log" % (os.path.basename(argv[0]), len(self._processes))),
                       "wb")
            popen_args.setdefault("stdout", log)
            popen_args.setdefault("stderr", subprocess.STDOUT)
        popen_args.setdefault("stdin", subprocess.DEVNULL)
        popen_args.setdefault("cwd", self.workdir)
        process = subprocess.Popen(argv, preexec_fn=_die_with_parent, **popen_args)
        process.log_path = getattr(popen_args.get("stdout"), "name", None)
        self._processes.append(process)
        return process

    def output_of(self, process, limit=4000):
        """The end of a spawned program's log, for error texts."""
        path = getattr(process, "log_path", None)
        if not path:
            return ""
        try:
            with open(path, "rb") as f:
                return f.read()[-limit:].decode("utf-8", "replace")
        except OSError:
            return ""

    def free_port(self, host="127.0.0.1"):
        """A port that was free a moment ago, for programs that cannot listen on port 0."""
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.bind((host, 0))
            return probe.getsockname()[1]

    def wait_listening(self, port, host="127.0.0.1", process=None, timeout=30.0):
        """Waits until something accepts connections on the port; StartError when the process ends
        first or the time runs out."""
        deadline = time.monotonic() + timeout
        while True:
            if process is not None and process.poll() is not None:
                raise StartError("%s ended with code %s: %s" % (process.args[0], process.returncode,
                                                                 self.output_of(process).strip()))
            try:
                with socket.create_connection((host, port), timeout=1.0):
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise StartError("nothing listens on %s port %d after %g s" % (host, port, timeout))
            time.sleep(0.05)

    # --- the end

    def _end(self, module):
        self.stopping.set()
        stop = getattr(module, "stop", None) if module else None
        if stop:
            try:
                stop(self)
            except Exception as error:
                self.log("stop: %r" % (error,))
        # shutdown wakes a thread blocked in accept or recv and stops the listening at once.
        with self._connections_lock:
            sockets = self._sockets + list(self._connections)
        for sock in sockets:
            for step in (lambda: sock.shutdown(socket.SHUT_RDWR), sock.close):
                try:
                    step()
                except OSError:
                    pass
        for process in self._processes:
            if process.poll() is None:
                process.terminate()
        deadline = time.monotonic() + 5.0
        for process in self._processes:
            try:
                process.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)


def load_peer(name):
    if not PEER_NAME.match(name) or name == "launcher":
        raise StartError("no such peer: %r" % name)
    path = os.path.join(HERE, name + ".py")
    if not os.path.isfile(path):
        raise StartError("no such peer: %r" % name)
    module = types.SimpleNamespace(**runpy.run_path(path, run_name="peer_" + name))
    if not callable(getattr(module, "start", None)):
        raise StartError("peer %r has no start(peer, args)" % name)
    return module


def ready_line(values):
    if not isinstance(values, dict) or "port" not in values:
        raise StartError("start() must return a dict with the port")
    words = []
    for key, value in values.items():
        text = str(value)
        if not re.match(r"^[A-Za-z0-9_.-]+$", str(key)) or not text or re.search(r"\s", text):
            raise StartError("bad ready value %r=%r" % (key, text))
        words.append("%s=%s" % (key, text))
    return "ready " + " ".join(words)


def read_lines(control, deadline, on_line):
    """Hands the test's lines to on_line until the test closes its side or the deadline passes."""
    pending = b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return
        readable, _, _ = select.select([control], [], [], min(left, 5.0))
        if not readable:
            continue
        try:
            data = control.recv(65536)
        except OSError:
            return
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if on_line:
                on_line(line.decode("utf-8", "replace").rstrip("\r"))


def main():
    parser = argparse.ArgumentParser(description="Starts a network peer for a test.")
    parser.add_argument("--control", type=int, required=True, help="the test's control port on 127.0.0.1")
    parser.add_argument("--token", required=True, help="sent back first, so the test knows the caller")
    parser.add_argument("--max-life", type=float, default=900.0, help="seconds before the peer ends anyway")
    parser.add_argument("peer")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    # The launcher outlives the test's process when that dies; it must not die with its group.
    try:
        os.setsid()
    except OSError:
        pass
    signal.signal(signal.SIGINT, signal.SIG_IGN)

    control = socket.create_connection(("127.0.0.1", options.control), timeout=30.0)
    control.settimeout(None)
    control.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    peer = Peer(control, options.peer)
    peer.send("hello " + options.token)
    module = None
    deadline = time.monotonic() + options.max_life
    try:
        module = load_peer(options.peer)
        peer.send(ready_line(module.start(peer, options.args)))
    except (Exception, SystemExit) as error:
        if isinstance(error, SystemExit):  # argparse in a peer; its reason went to stderr
            error = "bad arguments for peer %s: %s" % (options.peer, " ".join(options.args))
        peer.send("error %s" % (error,))
        peer._end(module)
        control.close()
        return 1

    on_line = getattr(module, "on_line", None)
    read_lines(control, deadline, (lambda line: on_line(peer, line)) if on_line else None)
    peer._end(module)
    peer.send("ended")
    control.close()
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # Daemon threads of the peer may still sit in accept or recv.
    os._exit(code)
