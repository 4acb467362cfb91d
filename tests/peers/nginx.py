"""nginx with a configuration of its own: keep-alive, ranges, chunked replies and Basic authentication.

Arguments: [--file NAME:SIZE ... | --root FOLDER] [--user USER:PASSWORD] [--access-log]. Reports port=N.

Each --file makes www/NAME of SIZE bytes, byte i being i % 251 (content_byte); --root serves the files of
an existing FOLDER (a native path) instead, read-only. nginx serves them at
    /NAME             a static file: Content-Length, Accept-Ranges, ranges
    /chunked/NAME     the same bytes chunked (through the SSI filter, which drops the length)
    /auth/NAME        behind Basic authentication of USER:PASSWORD (default "user:secret")
    /redirect/NAME    302 to /NAME
Keep-alive lasts 60 s and 100000 requests a connection. With --access-log nginx logs every request
as "METHOD URI range=RANGE status=STATUS"; the test's line "log N" answers "log BASE64" with the log's
lines once it has at least N of them (or after 5 s), so that a test counts the requests a client made.
The configuration, pid, logs and temporary files live in a folder beside this file (under the build), never in the system's service paths.
"""

import argparse
import base64
import os
import shutil
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def content_byte(i):
    return i % 251


def make_file(path, size):
    pattern = bytes(content_byte(i) for i in range(251))
    with open(path, "wb") as f:
        whole, rest = divmod(size, len(pattern))
        f.write(pattern * whole + pattern[:rest])


def configure(workdir, port, files, user="user:secret", access_log=False, root=None):
    """Writes the files and the configuration into workdir; returns nginx's command line."""
    www = root or os.path.join(workdir, "www")
    if not root:
        os.makedirs(www, exist_ok=True)
        for name, size in files:
            make_file(os.path.join(www, name), size)
    for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(workdir, "tmp", sub), exist_ok=True)
    name, _, password = user.partition(":")
    with open(os.path.join(workdir, "htpasswd"), "w") as f:
        f.write("%s:{PLAIN}%s\n" % (name, password))
    config = """
daemon off;
master_process off;
worker_processes 1;
pid {w}/nginx.pid;
error_log {w}/error.log warn;
events {{ worker_connections 512; }}
http {{
    log_format vqn '$request_method $request_uri range=$http_range status=$status';
    access_log {log};
    client_body_temp_path {w}/tmp/body;
    proxy_temp_path {w}/tmp/proxy;
    fastcgi_temp_path {w}/tmp/fastcgi;
    uwsgi_temp_path {w}/tmp/uwsgi;
    scgi_temp_path {w}/tmp/scgi;
    keepalive_timeout 60s;
    keepalive_requests 100000;
    tcp_nodelay on;
    sendfile on;
    types {{ text/plain txt; }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        root {www};
        location / {{ }}
        location /chunked/ {{ alias {www}/; ssi on; ssi_types *; }}
        location /auth/ {{ alias {www}/; auth_basic "vqn test"; auth_basic_user_file {w}/htpasswd; }}
        location ~ ^/redirect/(.*)$ {{ return 302 /$1; }}
    }}
}}
""".format(w=workdir, www=www, port=port,
           log=("%s/access.log vqn" % workdir) if access_log else "off")
    path = os.path.join(workdir, "nginx.conf")
    with open(path, "w") as f:
        f.write(config)
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    return [nginx, "-p", workdir, "-c", path, "-e", os.path.join(workdir, "error.log")]


def parse_files(values):
    files = []
    for value in values:
        name, _, size = value.partition(":")
        if not name or "/" in name or not size.isdigit():
            raise ValueError("bad --file %r" % value)
        files.append((name, int(size)))
    return files


def start(peer, args):
    parser = argparse.ArgumentParser(prog="nginx")
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--user", default="user:secret")
    parser.add_argument("--access-log", action="store_true")
    parser.add_argument("--root")
    options = parser.parse_args(args)
    if options.root and (options.file or not os.path.isdir(options.root)):
        raise ValueError("--root needs an existing folder and no --file")
    if not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")):
        raise RuntimeError("nginx is not installed (scripts/setup installs it)")
    base = os.path.join(HERE, "work")
    os.makedirs(base, exist_ok=True)
    peer.nginx_dir = tempfile.mkdtemp(prefix="nginx-", dir=base)
    port = peer.free_port()
    argv = configure(peer.nginx_dir, port, parse_files(options.file), options.user, options.access_log,
                     os.path.abspath(options.root) if options.root else None)
    process = peer.spawn(argv)
    peer.nginx_process = process
    peer.wait_listening(port, process=process)
    return {"port": port}


def access_log_lines(peer):
    try:
        with open(os.path.join(peer.nginx_dir, "access.log"), "rb") as f:
            return f.read().splitlines()
    except OSError:
        return []


def on_line(peer, line):
    words = line.split()
    if len(words) == 2 and words[0] == "log":
        # nginx logs a request when it has ended, a moment after the client has what it needs.
        deadline = time.monotonic() + 5.0
        while len(access_log_lines(peer)) < int(words[1]) and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.1)
        peer.send("log " + base64.b64encode(b"\n".join(access_log_lines(peer))).decode())
    else:
        peer.send("error unknown command")


def stop(peer):
    process = getattr(peer, "nginx_process", None)
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5.0)
        except Exception:
            process.kill()
            process.wait()
    directory = getattr(peer, "nginx_dir", None)
    if directory:
        shutil.rmtree(directory, ignore_errors=True)
