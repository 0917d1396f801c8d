#!/usr/bin/python3
"""Sends the same message (a short text and one attachment) with Tessiva and
with the mail tools people use instead, against a discard SMTP server on
127.0.0.1, and prints medians of wall time, CPU time and peak memory, the
limits of this machine, the cost of an idle wait, and the targets met.

Run through bench/run.sh, which installs the peers and builds first."""

import argparse
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build-release")
TESSIVA = os.path.join(RELEASE, "tessiva")
SINK = os.path.join(RELEASE, "bench", "discard_sink")
IDLE = os.path.join(RELEASE, "bench", "idle_wait")
SENDER = "bench@example.com"
RCPT = "sink@example.org"
SUBJECT = "Benchmark"
MB = 1000 * 1000
GNU_TIME = "/usr/bin/time"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_greeting(port, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
                if s.recv(100).startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    return
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError(f"no SMTP server on port {port}")


class Result:
    def __init__(self, wall, cpu, rss_kib, status):
        self.wall, self.cpu, self.rss_kib, self.status = wall, cpu, rss_kib, status


def measure(argv, stdin_path=None):
    """Runs one command. Wall time, and CPU time (user + system) from the
    resource usage of the child; the peak resident memory from GNU time
    around it, since a child forked from this interpreter would count the
    interpreter's own pages as its peak (the peak survives exec). The CPU
    time includes GNU time's own, well under a millisecond."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as rss_file:
        try:
            start = time.perf_counter()
            proc = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", rss_file.name] + argv, stdin=stdin,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
        finally:
            if stdin_path:
                stdin.close()
        lines = rss_file.read().split()
        rss_kib = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return Result(wall, usage.ru_utime + usage.ru_stime, rss_kib, os.waitstatus_to_exitcode(status))


class Server:
    """A discard server started for the run and stopped by its own pid."""

    def __init__(self, kind, workdir):
        self.kind = kind
        if kind == "smtp-sink":
            self.port = free_port()
            argv = ["smtp-sink"]
            if os.getuid() == 0:
                argv += ["-u", "nobody"]  # it refuses to run as root otherwise
            argv += [f"127.0.0.1:{self.port}", "256"]
            self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            port_file = os.path.join(workdir, "sink.port")
            self.proc = subprocess.Popen([SINK, port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 10
            while not os.path.exists(port_file):
                if time.monotonic() > end or self.proc.poll() is not None:
                    raise RuntimeError("the discard sink did not start")
                time.sleep(0.02)
            with open(port_file) as f:
                self.port = int(f.read())
        wait_greeting(self.port)

    def stop(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait()


def tool_commands(port, text_path, attachment):
    """Each tool's command line and the file for its standard input."""
    tools = {
        "tessiva": ([TESSIVA, f"/HOST=127.0.0.1:{port}", f"/REPLYTO={SENDER}", f"/TO={RCPT}",
                     f"/SUBJECT={SUBJECT}", f"/BODY={text_path}", f"/ATT={attachment}"], None),
        "curl": (["curl", "-sS", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER, "--mail-rcpt", RCPT,
                  "-H", f"Subject: {SUBJECT}", "-F", "=<" + text_path, "-F", f"=@{attachment};encoder=base64"],
                 None),
        # -# batch mode, -n no system start-up file: the settings here are all.
        "s-nail": (["s-nail", "-n", "-#", "-S", "v15-compat", "-S", f"mta=smtp://127.0.0.1:{port}",
                    "-S", "smtp-auth=none", "-r", SENDER, "-s", SUBJECT, "-a", attachment, RCPT], text_path),
        "swaks": (["swaks", "--silent", "2", "--server", f"127.0.0.1:{port}", "--from", SENDER, "--to", RCPT,
                   "--header", f"Subject: {SUBJECT}", "--body", "@" + text_path, "--attach", "@" + attachment],
                  None),
        # Not a mail tool: the encoding of the file alone, the limit.
        "base64": (["base64", attachment], None),
    }
    return tools


def median(values):
    return statistics.median(list(values))


def run_set(server_kind, sizes, runs, workdir, text_path, files, wanted, reference):
    """Alternating runs of every tool, a warm-up round first. Returns
    {size: {tool: [Result]}}; a tool that fails its warm-up is left out."""
    print(f"\n== against {server_kind} ({runs} runs each after a warm-up, alternating; medians) ==")
    server = Server(server_kind, workdir)
    table = {}
    try:
        print(f"{'size':>6} {'tool':>8} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall/' + reference:>12}")
        for size in sizes:
            tools = tool_commands(server.port, text_path, files[size])
            names = [n for n in wanted if n in tools]
            for name in list(names):
                if not shutil.which(tools[name][0][0]):
                    print(f"   {name}: not installed, skipped", file=sys.stderr)
                    names.remove(name)
            results = {n: [] for n in names}
            for round_no in range(runs + 1):  # round 0 is the warm-up
                for name in list(names):  # alternating, so that drift hits every tool alike
                    argv, stdin_path = tools[name]
                    r = measure(argv, stdin_path)
                    if r.status != 0:
                        print(f"   {name} exited with {r.status}; left out", file=sys.stderr)
                        names.remove(name)
                        del results[name]
                        continue
                    if round_no > 0:
                        results[name].append(r)
            for name in names:
                rs = results[name]
                ratio = ""
                if reference in results and name != reference:
                    # Pair by pair: each run against the reference run next to it.
                    ratio = f"{median(a.wall / b.wall for a, b in zip(rs, results[reference])):12.2f}"
                print(f"{size // MB:>4}MB {name:>8} {median(r.wall for r in rs):8.3f} "
                      f"{median(r.cpu for r in rs):8.3f} {median(r.rss_kib for r in rs) / 1024:8.1f} {ratio:>12}")
            table[size] = results
    finally:
        server.stop()
    return table


def loopback_rate(biggest):
    """nc pushing the file into a listener that discards it; bytes per second."""
    if not shutil.which("nc"):
        return None
    rates = []
    for _ in range(3):
        port = free_port()
        listener = subprocess.Popen(["nc", "-d", "-l", "127.0.0.1", str(port)],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # until it listens; a probe would be its one connection
        start = time.perf_counter()
        with open(biggest, "rb") as src:
            subprocess.run(["nc", "-N", "127.0.0.1", str(port)], stdin=src, stderr=subprocess.DEVNULL, check=False)
        try:
            listener.wait(timeout=60)
        except subprocess.TimeoutExpired:
            listener.kill()
            listener.wait()
            return None
        rates.append(os.path.getsize(biggest) / (time.perf_counter() - start))
    return median(rates)


def idle_cost(seconds=5):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)  # the system accepts; nobody answers
        port = listener.getsockname()[1]
        r = measure([IDLE, "127.0.0.1", str(port), str(seconds)])
    return r


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), model)
    return f"{model}, {os.cpu_count()} logical CPUs, Linux {platform.release()}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,10,100", help="attachment sizes in MB")
    parser.add_argument("--peers", default="curl,s-nail,swaks")
    args = parser.parse_args()
    sizes = sorted(int(s) * MB for s in args.sizes.split(","))
    peers = [p for p in args.peers.split(",") if p]
    print(f"machine: {machine()}; {time.strftime('%Y-%m-%d %H:%M %Z')}")
    with tempfile.TemporaryDirectory() as workdir:
        text_path = os.path.join(workdir, "text.txt")
        with open(text_path, "w") as f:
            f.write("Hallo,\nanbei die Datei.\n")
        files = {}
        for size in sizes:
            path = os.path.join(workdir, f"attachment-{size // MB}MB.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            files[size] = path

        smtp_sink = run_set("smtp-sink", sizes, args.runs, workdir, text_path, files, ["tessiva"] + peers, "curl")
        # Tessiva against the limit, in three times the rounds: both take a
        # fraction of a second, so drift and noise weigh more. (curl is as
        # slow here as against smtp-sink: its own CPU bounds it.)
        discard = run_set("the discard sink", [max(sizes)], 3 * args.runs, workdir, text_path, files,
                          ["tessiva", "base64"], "base64")

        print("\n== limits on this machine ==")
        biggest = max(sizes)
        base64 = discard[biggest].get("base64")
        if base64:
            print(f"coreutils base64 of {biggest // MB} MB: {median(r.wall for r in base64):.3f} s")
        rate = loopback_rate(files[biggest])
        if rate:
            print(f"loopback TCP (nc): {rate / 1e9:.2f} GB/s")

        idle = idle_cost() if os.path.exists(IDLE) else None
        if idle:
            print("\n== idle: SyncOpen waiting 5 s on a server that accepts and never answers ==")
            print(f"wall {idle.wall:.2f} s, cpu {idle.cpu * 1000:.1f} ms = {100 * idle.cpu / idle.wall:.3f} % of the wall time")

        print("\n== targets ==")

        def verdict(ok):
            return "met" if ok else "MISSED"

        def ratio(results, name, reference):
            return median(a.wall / b.wall for a, b in zip(results[name], results[reference]))

        smallest = min(sizes)
        for size, limit in ((biggest, 0.25), (smallest, 0.5)):
            rs = smtp_sink.get(size, {})
            if "tessiva" in rs and "curl" in rs:
                value = ratio(rs, "tessiva", "curl")
                print(f"smtp-sink, {size // MB} MB: wall {value:.3f} x curl (at most {limit}): {verdict(value <= limit)}")
        rs = discard.get(biggest, {})
        if "tessiva" in rs and "base64" in rs:
            value = ratio(rs, "tessiva", "base64")
            pairs = sorted(a.wall / b.wall for a, b in zip(rs["tessiva"], rs["base64"]))
            print(f"discard sink, {biggest // MB} MB: wall {value:.2f} x coreutils base64 (at most 2; pairs from "
                  f"{pairs[0]:.2f} to {pairs[-1]:.2f}): {verdict(value <= 2)}")
        if "tessiva" in smtp_sink.get(biggest, {}) and "tessiva" in smtp_sink.get(smallest, {}):
            big = median(r.rss_kib for r in smtp_sink[biggest]["tessiva"]) / 1024
            small = median(r.rss_kib for r in smtp_sink[smallest]["tessiva"]) / 1024
            print(f"peak RSS: {big:.1f} MiB at {biggest // MB} MB, {small:.1f} MiB at {smallest // MB} MB "
                  f"(within 1 MiB, under 8 MiB): {verdict(abs(big - small) <= 1 and big < 8)}")
        if idle:
            share = 100 * idle.cpu / idle.wall
            print(f"idle: {share:.3f} % of the wall time in CPU (under 1 %): {verdict(share < 1 and idle.status == 0)}")


if __name__ == "__main__":
    main()
