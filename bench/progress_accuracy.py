#!/usr/bin/python3
"""How closely the progress line follows the server: one message with an
attachment of 3 MB (by default) to a server that reads at 1.3 MB/s, the
program's standard error on a pseudo-terminal. Each frame is compared with
how much of the data the server had read when the frame arrived; printed:
the frames' percentages beside the server's, and the largest lead.

  python3 bench/progress_accuracy.py [--program build-release/tessiva ...] [--mb 3] [--rate 1.3]
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

FRAME = re.compile(rb"Gesendet (\d{1,3}) %")


class PacedServer:
    """Reads the data no faster than `rate` bytes a second and records, as
    it goes, (time, bytes of the data read)."""

    def __init__(self, rate):
        self.rate = rate
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.samples = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            pending = b""

            def line():
                nonlocal pending
                while b"\r\n" not in pending:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return None
                    pending += chunk
                text, pending = pending.split(b"\r\n", 1)
                return text

            connection.sendall(b"220 paced ESMTP\r\n")
            while (command := line()) is not None:
                verb = command[:4].upper()
                if verb == b"DATA":
                    connection.sendall(b"354 go\r\n")
                    size = len(pending)
                    tail = pending[-5:]
                    started = time.monotonic()
                    self.samples.append((started, size))
                    while not tail.endswith(b"\r\n.\r\n"):
                        allowed = int(self.rate * (time.monotonic() - started)) - size
                        if allowed <= 0:
                            time.sleep(0.002)
                            continue
                        chunk = connection.recv(min(allowed, 16384))
                        if not chunk:
                            return
                        size += len(chunk)
                        tail = (tail + chunk)[-5:]
                        self.samples.append((time.monotonic(), size))
                    pending = b""
                    connection.sendall(b"250 ok\r\n")
                elif verb == b"QUIT":
                    connection.sendall(b"221 bye\r\n")
                    return
                else:
                    connection.sendall(b"250 ok\r\n")

    def read_at(self, when):
        """The bytes read by `when`."""
        read = 0
        for at, size in self.samples:
            if at > when:
                break
            read = size
        return read


def run(program, attachment, rate):
    server = PacedServer(rate)
    master, slave = os.openpty()
    tty.setraw(slave)
    frames = []  # (time, percent)

    def reader():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            frames.extend((now, int(m.group(1))) for m in FRAME.finditer(chunk))

    thread = threading.Thread(target=reader)
    argv = [program, f"/HOST=127.0.0.1:{server.port}", "/TO=b@example.org", "/REPLYTO=a@example.org",
            "/SUBJECT=Messung", "/ATT=" + attachment]
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    thread.start()
    child.wait(timeout=120)
    thread.join(timeout=10)
    os.close(master)
    total = server.samples[-1][1] if server.samples else 1
    return [(at, percent, 100.0 * server.read_at(at) / total) for at, percent in frames], child.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--mb", type=float, default=3)
    parser.add_argument("--rate", type=float, default=1.3, help="MB/s the server reads")
    args = parser.parse_args()
    programs = args.program or [os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                             "build-release", "tessiva")]
    with tempfile.TemporaryDirectory() as folder:
        attachment = os.path.join(folder, "daten.bin")
        with open(attachment, "wb") as f:
            f.write(os.urandom(int(args.mb * 1000 * 1000)))
        for program in programs:
            frames, status = run(program, attachment, args.rate * 1000 * 1000)
            if status != 0 or not frames:
                print(f"{program}: status {status}, {len(frames)} frames", file=sys.stderr)
                continue
            start = frames[0][0]
            lead = max(shown - read for _, shown, read in frames)
            print(f"{program}: {args.mb:g} MB at {args.rate:g} MB/s, {len(frames)} frames; "
                  f"largest lead of the line over the server: {lead:.0f} points")
            for at, shown, read in frames[:: max(1, len(frames) // 12)] + frames[-1:]:
                print(f"  {at - start:5.2f} s  line {shown:3d} %  server {read:5.1f} %")


if __name__ == "__main__":
    main()
