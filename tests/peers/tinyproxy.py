"""tinyproxy in the foreground with a configuration of its own: an HTTP proxy that opens CONNECT tunnels.

Arguments: [--user USER:PASSWORD] [--connect-port N ...]. Reports port=N.

It listens on 127.0.0.1 only and takes clients from 127.0.0.1 only. With --user it asks every client
for Basic proxy authentication (407 until the right "Proxy-Authorization" comes). CONNECT is allowed
to the --connect-port ports only (none given: to none). Its log and configuration stay in the peer's
folder.
"""

import argparse
import os
import shutil


def start(peer, args):
    parser = argparse.ArgumentParser(prog="tinyproxy")
    parser.add_argument("--user", default="")
    parser.add_argument("--connect-port", type=int, action="append", default=[])
    options = parser.parse_args(args)
    tinyproxy = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
    if not os.path.exists(tinyproxy):
        raise RuntimeError("tinyproxy is not installed (scripts/setup installs it)")
    port = peer.free_port()
    lines = [
        "Port %d" % port,
        "Listen 127.0.0.1",
        "Allow 127.0.0.1",
        "Timeout 60",
        "MaxClients 50",
        "LogLevel Info",
        'LogFile "%s"' % os.path.join(peer.workdir, "tinyproxy.log"),
        'PidFile "%s"' % os.path.join(peer.workdir, "tinyproxy.pid"),
        "DisableViaHeader Yes",
    ]
    if os.geteuid() == 0:
        lines += ["User nobody", "Group nogroup"]
    if options.user:
        name, _, password = options.user.partition(":")
        lines.append("BasicAuth %s %s" % (name, password))
    # Without ConnectPort lines tinyproxy allows CONNECT to every port; one that matches nothing forbids.
    for connect_port in options.connect_port or [1]:
        lines.append("ConnectPort %d" % connect_port)
    config = os.path.join(peer.workdir, "tinyproxy.conf")
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    # The log is written by the user tinyproxy turns into.
    os.chmod(peer.workdir, 0o777)
    process = peer.spawn([tinyproxy, "-d", "-c", config])
    peer.wait_listening(port, process=process)
    return {"port": port}
