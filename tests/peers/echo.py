"""Echo peer: sends back every byte it receives, on every connection, until the client closes.

Arguments: [--host 127.0.0.1|::1]. Reports port=N and host=...
"""

import argparse


def start(peer, args):
    parser = argparse.ArgumentParser(prog="echo")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    options = parser.parse_args(args)
    listener = peer.listen(options.host)

    def echo(connection, address):
        while True:
            data = connection.recv(65536)
            if not data:
                return
            connection.sendall(data)

    peer.serve(listener, echo)
    return {"port": listener.getsockname()[1], "host": options.host}
