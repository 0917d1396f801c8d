#!/usr/bin/python3
"""The cost of the progress line: one message with an attachment of 100 MB
(by default) to the discard sink, with standard error on a pseudo-terminal,
where the progress line shows, and on /dev/null, where it does not; the
runs alternate, medians of the wall time. The line is to cost at most a
tenth of the time without it.

  python3 bench/pty_progress.py [--runs 11] [--mb 100] [--program build-release/tessiva ...]

Every --program is measured the same way (an earlier build beside this
one, say). Needs the release build of bench/run.sh (build-release/ with
bench/discard_sink)."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  the benchmark's own helpers: the sink, its port


def on_terminal(argv):
    """Runs with standard error on a fresh pseudo-terminal, read as it comes;
    the wall time, and the bytes the terminal received."""
    master, slave = os.openpty()
    tty.setraw(slave)
    received = []

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            received.append(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    wall = time.perf_counter() - start
    os.close(slave)
    reader.join()
    os.close(master)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {proc.returncode}")
    return wall, b"".join(received)


def off_terminal(argv):
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {proc.returncode}")
    return wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--mb", type=int, default=100)
    parser.add_argument("--program", action="append", default=[])
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in args.program] or [run.TESSIVA]
    with tempfile.TemporaryDirectory() as workdir:
        text_path = os.path.join(workdir, "text.txt")
        with open(text_path, "w") as f:
            f.write("Ein Text zum Anhang.\n")
        attachment = os.path.join(workdir, "attachment.bin")
        with open(attachment, "wb") as f:
            for _ in range(args.mb):
                f.write(os.urandom(run.MB))
        server, port = run.start_discard_sink(workdir)
        try:
            for program in programs:
                argv = [program] + run.tool_commands(port, text_path, attachment)["tessiva"][0][1:]
                _, shown = on_terminal(argv)  # warm-up, and the line shows
                if b"Gesendet" not in shown:
                    print(f"{program}: no progress line on the terminal", file=sys.stderr)
                pty, null = [], []
                for _ in range(args.runs):
                    pty.append(on_terminal(argv)[0])
                    null.append(off_terminal(argv))
                p, n = statistics.median(pty), statistics.median(null)
                print(f"{program}: {args.mb} MB, {args.runs} runs each, medians: "
                      f"progress line on a pty {p:.3f} s, stderr on /dev/null {n:.3f} s, ratio {p / n:.2f}"
                      f" ({'met' if p <= 1.1 * n else 'missed'}: at most 1.1)")
        finally:
            server.stop()


if __name__ == "__main__":
    main()
