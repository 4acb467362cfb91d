"""TLS server peer: openssl s_server with one of the test certificates (certfiles.py), serving the files
of its folder (-WWW: "GET /NAME HTTP/1.0" answers "HTTP/1.0 200 ok", a blank line and the file, then the
server closes the connection).

Arguments: [--cert localhost|othername|expired|untrusted] [--host 127.0.0.1|::1] [--file NAME:SIZE ...]
(each file holds SIZE bytes of certfiles.pattern). The file hello.txt ("hello over TLS\\n") is always
there. Reports port=N.
"""

import argparse
import os
import shutil

import certfiles


def start(peer, args):
    parser = argparse.ArgumentParser(prog="tls_server")
    parser.add_argument("--cert", default="localhost", choices=certfiles.NAMES)
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--file", action="append", default=[])
    options = parser.parse_args(args)
    certificate, key, _ = certfiles.paths(options.cert)

    with open(os.path.join(peer.workdir, "hello.txt"), "wb") as f:
        f.write(b"hello over TLS\n")
    for item in options.file:
        name, size = item.rsplit(":", 1)
        if os.path.basename(name) != name:
            raise ValueError("bad file name %r" % name)
        with open(os.path.join(peer.workdir, name), "wb") as f:
            f.write(certfiles.pattern(int(size)))

    openssl = shutil.which("openssl")
    if not openssl:
        raise RuntimeError("openssl is not installed (scripts/setup)")
    port = peer.free_port(options.host)
    accept = "[%s]:%d" % (options.host, port) if ":" in options.host else "%s:%d" % (options.host, port)
    process = peer.spawn([openssl, "s_server", "-accept", accept, "-cert", certificate, "-key", key,
                          "-cert_chain", certfiles.issuer_of(options.cert), "-WWW", "-http_server_binmode", "-quiet"])
    peer.wait_listening(port, options.host, process)
    return {"port": port}
