#!/usr/bin/python3
"""A real proxy of Debian's on loopback for the socket tests.

    proxy_peer.py --dir DIR --kind socks|http [--user NAME --password WORD]
                  [--connect-port PORT] [--lifetime SECONDS]

Starts microsocks (socks) or tinyproxy (http, its configuration in DIR,
CONNECT allowed to PORT only) on 127.0.0.1 on a free port, waits until it
takes connections and writes the port to DIR/port. With a user name and
password the proxy asks for them (SOCKS user name and password, HTTP Basic
authentication). Stops the proxy and ends when DIR/port goes (the test's
folder was removed) or after --lifetime. Exits with 3 when the proxy is
not installed.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import time


def write_atomically(path: str, data: bytes) -> None:
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def command(args: argparse.Namespace, port: int) -> list:
    if args.kind == "socks":
        line = ["microsocks", "-i", "127.0.0.1", "-p", str(port)]
        if args.user:
            line += ["-u", args.user, "-P", args.password]
        return line
    conf = os.path.join(args.dir, "tinyproxy.conf")
    lines = [
        "Port %d" % port,
        "Listen 127.0.0.1",
        "Allow 127.0.0.1",
        "Timeout 60",
        "MaxClients 10",
        "LogLevel Info",
        "ConnectPort %d" % args.connect_port,
    ]
    if args.user:
        lines.append("BasicAuth %s %s" % (args.user, args.password))
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ["tinyproxy", "-d", "-c", conf]


def main() -> int:
    parser = argparse.ArgumentParser(description="A proxy for the socket tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--kind", choices=["socks", "http"], required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--connect-port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    deadline = time.monotonic() + args.lifetime
    if shutil.which("microsocks" if args.kind == "socks" else "tinyproxy") is None:
        return 3

    for _ in range(5):  # another program may take the port first
        port = free_port()
        proxy = subprocess.Popen(command(args, port), stdin=subprocess.DEVNULL)
        while proxy.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        if proxy.poll() is None:
            break
    else:
        return 1

    port_file = os.path.join(args.dir, "port")
    write_atomically(port_file, b"%d\n" % port)
    try:
        while os.path.exists(port_file) and time.monotonic() < deadline and proxy.poll() is None:
            time.sleep(0.1)
    finally:
        proxy.terminate()
        try:
            proxy.wait(5)
        except subprocess.TimeoutExpired:
            proxy.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
