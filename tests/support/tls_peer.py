#!/usr/bin/python3
"""The far end of one TLS connection for the socket tests (Python's ssl).

    tls_peer.py --dir DIR --cert PEM --key KEY [--starttls]
                [--max-version 1.0|1.2] [--close-at-hello] [--client-ca PEM]
                [--lifetime SECONDS]

Listens on 127.0.0.1 on a free port and writes it to DIR/port. Takes one
connection. With --starttls it first reads one unencrypted line and answers
"220 Go ahead". Then the TLS handshake as a server with the certificate
chain PEM (with --max-version, that version at most; 1.0 is the only
one then), and echoes every
byte it reads until the client's end, then closes with the close alert.
With --close-at-hello it closes instead as soon as the client's first
handshake bytes arrive. With --client-ca it requires a client certificate
from that CA, and reports its common name as "client CN".

Writes DIR/report at the end: records "handshake 0|1", "received N",
"version V" and "error TEXT" (parse_message.py's format). Ends by itself
when DIR/port goes (the test's folder was removed) or after --lifetime.
"""

import argparse
import os
import select
import socket
import ssl
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from parse_message import record  # noqa: E402


def write_atomically(path: str, data: bytes) -> None:
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def wait_readable(sock: socket.socket, port_file: str, deadline: float) -> None:
    """Waits until `sock` can be read; exits when the test has gone."""
    while True:
        if not os.path.exists(port_file) or time.monotonic() > deadline:
            sys.exit(0)
        if select.select([sock], [], [], 0.1)[0]:
            return


def server_context(args: argparse.Namespace) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(args.client_ca)
    if args.max_version == "1.2":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    elif args.max_version == "1.0":
        warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is what is wanted
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    return context


def serve(args: argparse.Namespace, connection: socket.socket, report: dict, port_file: str,
          deadline: float) -> None:
    if args.starttls:
        line = b""
        while not line.endswith(b"\n"):
            wait_readable(connection, port_file, deadline)
            chunk = connection.recv(1)
            if not chunk:
                return
            line += chunk
        connection.sendall(b"220 Go ahead\r\n")
    if args.close_at_hello:
        wait_readable(connection, port_file, deadline)
        connection.recv(1)
        return
    wait_readable(connection, port_file, deadline)
    tls = server_context(args).wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
    tls.do_handshake()
    report["handshake"] = b"1"
    report["version"] = (tls.version() or "").encode()
    peer = tls.getpeercert() or {}
    for part in peer.get("subject", ()):
        for key, value in part:
            if key == "commonName":
                report["client"] = value.encode()
    received = 0
    while True:
        if not tls.pending():
            wait_readable(tls, port_file, deadline)
        data = tls.recv(65536)
        if not data:
            break
        received += len(data)
        report["received"] = b"%d" % received
        tls.sendall(data)
    tls.unwrap()


def main() -> int:
    parser = argparse.ArgumentParser(description="One TLS connection for the socket tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--max-version", choices=["1.0", "1.2"])
    parser.add_argument("--close-at-hello", action="store_true")
    parser.add_argument("--client-ca", help="require a client certificate from this CA")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    deadline = time.monotonic() + args.lifetime

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port_file = os.path.join(args.dir, "port")
    write_atomically(port_file, b"%d\n" % listener.getsockname()[1])
    wait_readable(listener, port_file, deadline)
    connection, _ = listener.accept()
    listener.close()

    report = {"handshake": b"0", "received": b"0", "version": b"", "error": b"", "client": b""}
    try:
        serve(args, connection, report, port_file, deadline)
    except (OSError, ssl.SSLError) as error:
        report["error"] = str(error).encode("utf-8", "replace")
    finally:
        connection.close()
    lines = [record(key.encode(), value) for key, value in report.items()]
    if os.path.isdir(args.dir):
        write_atomically(os.path.join(args.dir, "report"), b"".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
