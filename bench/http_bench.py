#!/usr/bin/env python3
"""Runs http_bench.exe against a loopback nginx of its own and measures native curl on the same URLs.

    http_bench.py BUILD_DIR

nginx (the test peer's configuration, tests/peers/nginx.py) serves small.txt (1 KiB) and big.bin
(1 MiB) on a free loopback port from a folder under BUILD_DIR/bench; the program races Nq::httpRequest,
WinHTTP and a bare Winsock client under Wine; then curl fetches each URL many times on one connection:
the native ceiling. Not a test: it only prints.
"""

import os
import runpy
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = {"small.txt": 1024, "big.bin": 1 << 20}
COUNTS = {"small.txt": 2000, "big.bin": 60}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port, process):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit("nginx ended with code %s" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx does not listen")


def curl_rate(url, count, expected, workdir):
    # One curl, count transfers of the URL: curl keeps the connection for all of them.
    config = os.path.join(workdir, "curl.conf")
    with open(config, "w") as f:
        for _ in range(count):
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)
    check = os.path.join(workdir, "curl.out")
    subprocess.run(["curl", "-s", "-o", check, url], check=True)
    with open(check, "rb") as f:
        if f.read() != expected:
            raise SystemExit("curl: the body of %s differs" % url)
    best = None
    for _ in range(5):
        start = time.monotonic()
        subprocess.run(["curl", "-s", "--config", config], check=True)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return count / best


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    nginx = runpy.run_path(os.path.join(ROOT, "tests", "peers", "nginx.py"))
    os.makedirs(os.path.join(build, "bench"), exist_ok=True)
    workdir = tempfile.mkdtemp(prefix="http-bench-", dir=os.path.join(build, "bench"))
    port = free_port()
    argv = nginx["configure"](workdir, port, list(SIZES.items()))
    log = open(os.path.join(workdir, "nginx.log"), "wb")
    process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_listening(port, process)
        urls = ["http://127.0.0.1:%d/%s" % (port, name) for name in SIZES]
        result = subprocess.run([os.path.join(ROOT, "scripts", "wine"), os.path.join(build, "bench", "http_bench.exe")] + urls)
        if result.returncode != 0:
            raise SystemExit("http_bench.exe failed (%d)" % result.returncode)
        for name, url in zip(SIZES, urls):
            expected = bytes(nginx["content_byte"](i) for i in range(SIZES[name]))
            rate = curl_rate(url, COUNTS[name], expected, workdir)
            print("%-10s %8d bytes: native curl %8.0f GETs/s on one connection (the native ceiling)" %
                  ("small" if name == "small.txt" else "1 MiB", SIZES[name], rate))
    finally:
        process.terminate()
        process.wait()
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    main()
