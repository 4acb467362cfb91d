"""Relay peer: forwards each connection to a target server and cuts it at a chosen byte of what the
server sends, to show a client a connection that ends there.

Arguments: --to PORT [--to-host 127.0.0.1|::1] [--host 127.0.0.1|::1] [--cut-at N] [--after-records K]
           [--tls CERT]
  --cut-at N         forwards N bytes from the server (counted from the start, or from the end of the
                     K-th application-data record), then closes both connections; without it nothing is
                     cut
  --after-records K  counts from the end of the K-th TLS application-data record (type 23) the server
                     sends, so that N = 0 cuts between two records and N > 0 inside the next one
  --tls CERT         the client side speaks TLS with that test certificate (certfiles.py), so the relay
                     puts TLS in front of a plain server (an https proxy before tinyproxy)
Bytes from the client pass unchanged. Reports port=N.
"""

import argparse
import socket
import ssl
import threading

import certfiles


class Cutter:
    """How many of the server's bytes pass: follows the TLS record headers while records are counted."""

    def __init__(self, cut_at, after_records):
        self.budget = cut_at  # None: nothing is cut
        self.records_left = after_records
        self.header = b""
        self.body_left = 0
        self.record_type = 0

    def counting(self):
        return self.records_left <= 0

    def done(self):
        return self.budget is not None and self.counting() and self.budget == 0

    def allowed(self, data):
        if self.budget is None:
            return len(data)
        passed = 0
        while passed < len(data) and not self.done():
            if self.counting():
                take = min(self.budget, len(data) - passed)
                self.budget -= take
                passed += take
            elif self.body_left == 0:
                take = min(5 - len(self.header), len(data) - passed)
                self.header += data[passed:passed + take]
                passed += take
                if len(self.header) == 5:
                    self.record_type = self.header[0]
                    self.body_left = int.from_bytes(self.header[3:5], "big")
                    self.header = b""
                    if self.body_left == 0:
                        self.record_done()
            else:
                take = min(self.body_left, len(data) - passed)
                self.body_left -= take
                passed += take
                if self.body_left == 0:
                    self.record_done()
        return passed

    def record_done(self):
        if self.record_type == 23:
            self.records_left -= 1


def start(peer, args):
    parser = argparse.ArgumentParser(prog="relay")
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--to-host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--cut-at", type=int)
    parser.add_argument("--after-records", type=int, default=0)
    parser.add_argument("--tls", choices=certfiles.NAMES)
    options = parser.parse_args(args)
    context = None
    if options.tls:
        _, key, chain = certfiles.paths(options.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain, key)

    def relay(client, address):
        if context:
            client = context.wrap_socket(client, server_side=True)
        server = socket.create_connection((options.to_host, options.to), timeout=30.0)
        server.settimeout(None)

        def upstream():
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        server.shutdown(socket.SHUT_WR)
                        return
                    server.sendall(data)
            except OSError:
                pass

        threading.Thread(target=upstream, daemon=True).start()
        cutter = Cutter(options.cut_at, options.after_records)
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                allowed = cutter.allowed(data)
                client.sendall(data[:allowed])
                if cutter.done():
                    break
        finally:
            server.close()
            try:
                client.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    listener = peer.listen(options.host)
    peer.serve(listener, relay)
    return {"port": listener.getsockname()[1]}
