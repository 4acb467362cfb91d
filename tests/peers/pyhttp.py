"""python3 -m http.server: an HTTP/1.0 server that closes the connection after each reply.

Arguments: [--file NAME:SIZE ...] (the files of the nginx peer, byte i being i % 251). Reports port=N.
"""

import argparse
import os
import runpy
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def start(peer, args):
    parser = argparse.ArgumentParser(prog="pyhttp")
    parser.add_argument("--file", action="append", default=[])
    options = parser.parse_args(args)
    nginx = runpy.run_path(os.path.join(HERE, "nginx.py"))
    www = os.path.join(peer.workdir, "www")
    os.makedirs(www)
    for name, size in nginx["parse_files"](options.file):
        nginx["make_file"](os.path.join(www, name), size)
    port = peer.free_port()
    # Started through Wine, this interpreter may not know its own path; the build wrote it down.
    python = sys.executable
    if not python:
        with open(os.path.join(HERE, "python3.path")) as f:
            python = f.read().strip()
    process = peer.spawn([python, "-m", "http.server", "--bind", "127.0.0.1", "--directory", www, str(port)])
    peer.wait_listening(port, process=process)
    return {"port": port}
