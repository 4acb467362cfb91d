"""HTTPS peer: nginx with ssl and one of the test certificates (certfiles.py), serving the files of its
folder. Without keep-alive (the default) it answers one request per connection and then ends TLS and
closes TCP, as a server must that closes after TLS.

Arguments: [--cert localhost|othername|expired|untrusted] [--host 127.0.0.1|::1] [--file NAME:SIZE ...]
[--root FOLDER] [--keepalive SECONDS]
  --file NAME:SIZE  a file of SIZE bytes of certfiles.pattern; hello.txt ("hello over TLS\\n") is always
                    there
  --root FOLDER     serves the files of an existing FOLDER (a native path) instead, read-only
  --keepalive S     nginx's keepalive_timeout (0, the default, closes after each reply)
Reports port=N.
"""

import argparse
import os
import shutil

import certfiles


def start(peer, args):
    parser = argparse.ArgumentParser(prog="nginx_tls")
    parser.add_argument("--cert", default="localhost", choices=certfiles.NAMES)
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--keepalive", type=int, default=0)
    parser.add_argument("--root")
    options = parser.parse_args(args)
    if options.root and (options.file or not os.path.isdir(options.root)):
        raise ValueError("--root needs an existing folder and no --file")
    _, key, chain = certfiles.paths(options.cert)
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if not nginx:
        raise RuntimeError("nginx is not installed (scripts/setup)")

    root = os.path.abspath(options.root) if options.root else os.path.join(peer.workdir, "www")
    if not options.root:
        os.makedirs(root)
        with open(os.path.join(root, "hello.txt"), "wb") as f:
            f.write(b"hello over TLS\n")
        for item in options.file:
            name, size = item.rsplit(":", 1)
            if os.path.basename(name) != name:
                raise ValueError("bad file name %r" % name)
            with open(os.path.join(root, name), "wb") as f:
                f.write(certfiles.pattern(int(size)))

    port = peer.free_port(options.host)
    listen = "[%s]:%d" % (options.host, port) if ":" in options.host else "%s:%d" % (options.host, port)
    work = peer.workdir
    config = os.path.join(work, "nginx.conf")
    with open(config, "w") as f:
        f.write("""
daemon off;
master_process off;
worker_processes 1;
pid %(work)s/nginx.pid;
error_log stderr warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(work)s/body;
    proxy_temp_path %(work)s/proxy;
    fastcgi_temp_path %(work)s/fastcgi;
    uwsgi_temp_path %(work)s/uwsgi;
    scgi_temp_path %(work)s/scgi;
    types { text/plain txt; application/octet-stream bin; }
    default_type application/octet-stream;
    keepalive_timeout %(keepalive)d;
    server {
        listen %(listen)s ssl;
        server_name localhost;
        ssl_certificate %(chain)s;
        ssl_certificate_key %(key)s;
        root %(root)s;
    }
}
""" % {"work": work, "keepalive": options.keepalive, "listen": listen, "chain": chain, "key": key, "root": root})
    process = peer.spawn([nginx, "-p", work, "-c", config, "-e", "stderr"])
    peer.wait_listening(port, options.host, process)
    return {"port": port}
