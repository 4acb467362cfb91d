"""Canned-answer peer: on each connection, waits for the client's first bytes, answers with fixed bytes,
then closes, or keeps the connection until the client closes it.

Arguments: [--host 127.0.0.1|::1] (--hex HEX | --random N) [--seed S] [--stay]
  --hex HEX    the answer as hexadecimal digits
  --random N   N pseudo-random bytes of the seed (default 1)
  --stay       keeps the connection open after the answer until the client closes it
Reports port=N.
"""

import argparse
import random


def start(peer, args):
    parser = argparse.ArgumentParser(prog="canned")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    answer = parser.add_mutually_exclusive_group(required=True)
    answer.add_argument("--hex")
    answer.add_argument("--random", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--stay", action="store_true")
    options = parser.parse_args(args)
    if options.hex is not None:
        data = bytes.fromhex(options.hex)
    else:
        data = random.Random(options.seed).randbytes(options.random)

    def answer_once(connection, address):
        if not connection.recv(65536):
            return
        connection.sendall(data)
        if options.stay:
            while connection.recv(65536):
                pass

    listener = peer.listen(options.host)
    peer.serve(listener, answer_once)
    return {"port": listener.getsockname()[1]}
