"""TLS 1.2 server peer of ours (python's ssl over memory buffers), for what s_server cannot do: the
records it is told to send go out in the same send as the server's last handshake message (so the
client receives them with it), then it echoes what it receives, or closes.

Arguments: [--cert localhost|othername|expired|untrusted] [--host 127.0.0.1|::1] [--records N,N,...]
[--echo] [--close-notify] [--stay]
  --records       one record per size, with certfiles.pattern bytes counted on across the records
  --echo          then sends back every byte it receives, one record per piece read, until the client
                  ends
  --close-notify  then ends TLS with a close_notify alert before closing TCP
  --stay          keeps the connection open (nothing more sent) until the client closes it
Without --echo or --stay the connection is closed right after the records. Reports port=N.
"""

import argparse
import ssl

import certfiles


def start(peer, args):
    parser = argparse.ArgumentParser(prog="tls_records")
    parser.add_argument("--cert", default="localhost", choices=certfiles.NAMES)
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--records", default="")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--close-notify", action="store_true")
    parser.add_argument("--stay", action="store_true")
    options = parser.parse_args(args)
    _, key, chain = certfiles.paths(options.cert)
    records = [int(size) for size in options.records.split(",") if size]

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(chain, key)

    def handle(connection, address):
        incoming = ssl.MemoryBIO()
        outgoing = ssl.MemoryBIO()
        tls = context.wrap_bio(incoming, outgoing, server_side=True)

        def flush():
            data = outgoing.read()
            if data:
                connection.sendall(data)

        def receive():
            data = connection.recv(65536)
            if not data:
                incoming.write_eof()
                return False
            incoming.write(data)
            return True

        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                flush()
                if not receive():
                    return
        offset = 0
        for size in records:
            tls.write(certfiles.pattern(size, offset))
            offset += size
        flush()  # the last handshake message and the records, in one send

        if options.echo:
            open_ = True
            while open_:
                open_ = receive()
                try:
                    while True:
                        data = tls.read(65536)
                        if not data:
                            open_ = False
                            break
                        tls.write(data)
                except ssl.SSLWantReadError:
                    pass
                except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                    open_ = False
                flush()
        elif options.stay:
            while connection.recv(65536):
                pass
        if options.close_notify:
            try:
                tls.unwrap()
            except ssl.SSLError:
                pass
            flush()

    listener = peer.listen(options.host)
    peer.serve(listener, handle)
    return {"port": listener.getsockname()[1]}
