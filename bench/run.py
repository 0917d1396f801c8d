#!/usr/bin/python3
"""Sends the same message (a short text and one attachment) with Tessiva and
with the mail tools people use instead, and prints medians of wall time, CPU
time and peak memory, the limits of this machine, the cost of an idle wait,
and the targets met:

- plain text against Postfix's smtp-sink and against a discard server of
  our own (bench/discard_sink) beside coreutils base64;
- over TLS (STARTTLS, and TLS from the first byte) against a TLS sink of
  our own (bench/tls_sink) with a certificate of a test CA made here, beside
  the limit: the cipher alone for the same bytes plus base64;
- on a slow link: through a relay that holds every chunk back 25 ms each
  way (bench/delay_relay.py), one message to 1, 10 and 100 recipients, with
  the round trips the relay counted.

It writes the table to bench/results/latest.txt as well, and a chart of the
wall times to bench/results/wall.png. Run through bench/run.sh, which
installs the peers and builds first."""

import argparse
import json
import os
import pty
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build-release")
TESSIVA = os.path.join(RELEASE, "tessiva")
SINK = os.path.join(RELEASE, "bench", "discard_sink")
TLS_SINK = os.path.join(RELEASE, "bench", "tls_sink")
FLOOR = os.path.join(RELEASE, "bench", "floor_parts")
IDLE = os.path.join(RELEASE, "bench", "idle_wait")
RELAY = os.path.join(ROOT, "bench", "delay_relay.py")
RESULTS = os.path.join(ROOT, "bench", "results")
SENDER = "bench@example.com"
RCPT = "sink@example.org"
SUBJECT = "Benchmark"
MB = 1000 * 1000
GNU_TIME = "/usr/bin/time"
RELAY_DELAY = 0.025
BOUNDARY = "bench-boundary-7f3a"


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


def wait_file(path, proc, what, timeout=10.0):
    """The numbers a starting server writes to `path`, once it has."""
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > end or proc.poll() is not None:
            raise RuntimeError(f"{what} did not start")
        time.sleep(0.02)
    with open(path) as f:
        return [int(p) for p in f.read().split()]


class Result:
    def __init__(self, wall, cpu, rss_kib, status):
        self.wall, self.cpu, self.rss_kib, self.status = wall, cpu, rss_kib, status
        self.turns = None


def measure(argv, stdin_path=None, terminal=False):
    """Runs one command (terminal: with standard output and error on a
    fresh pseudo-terminal, read as it comes, as a user's terminal would). Wall time, and CPU time (user + system) from the
    resource usage of the child; the peak resident memory from GNU time
    around it, since a child forked from this interpreter would count the
    interpreter's own pages as its peak (the peak survives exec). The CPU
    time includes GNU time's own, well under a millisecond."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    out, master, reader = subprocess.DEVNULL, None, None
    if terminal:
        master, out = pty.openpty()

        def drain():
            while True:
                try:
                    if not os.read(master, 65536):
                        return
                except OSError:
                    return

        reader = threading.Thread(target=drain)
        reader.start()
    with tempfile.NamedTemporaryFile("r") as rss_file:
        try:
            start = time.perf_counter()
            proc = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", rss_file.name] + argv, stdin=stdin,
                                    stdout=out, stderr=out)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - start
        finally:
            if stdin_path:
                stdin.close()
            if terminal:
                os.close(out)
                reader.join()
                os.close(master)
        lines = rss_file.read().split()
        rss_kib = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return Result(wall, usage.ru_utime + usage.ru_stime, rss_kib, os.waitstatus_to_exitcode(status))


class Process:
    """A server of the run's own, stopped by its own pid."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait()


def start_smtp_sink():
    port = free_port()
    argv = ["smtp-sink"]
    if os.getuid() == 0:
        argv += ["-u", "nobody"]  # it refuses to run as root otherwise
    server = Process(argv + [f"127.0.0.1:{port}", "256"])
    wait_greeting(port)
    return server, port


def start_discard_sink(workdir):
    port_file = os.path.join(workdir, "sink.port")
    if os.path.exists(port_file):
        os.remove(port_file)  # a server started before wrote it
    server = Process([SINK, port_file])
    (port,) = wait_file(port_file, server.proc, "the discard sink")
    wait_greeting(port)
    return server, port


def make_test_ca(workdir):
    """A test CA and a certificate of it for 127.0.0.1, made with the
    openssl command line; returns (ca, chain, key)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca = os.path.join(workdir, "ca.key"), os.path.join(workdir, "ca.pem")
    key, csr = os.path.join(workdir, "server.key"), os.path.join(workdir, "server.csr")
    cert, ext = os.path.join(workdir, "server.pem"), os.path.join(workdir, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Tessiva Bench Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", ext)
    return ca, cert, key


def start_tls_sink(workdir, chain, key):
    port_file = os.path.join(workdir, "tls-sink.port")
    if os.path.exists(port_file):
        os.remove(port_file)  # a server started before wrote it
    log = os.path.join(workdir, "tls-sessions.log")
    server = Process([TLS_SINK, port_file, chain, key, log])
    starttls_port, smtps_port = wait_file(port_file, server.proc, "the TLS sink")
    wait_greeting(starttls_port)
    return server, starttls_port, smtps_port, log


class RelayProcess(Process):
    """The slow link in front of a server; reads back the turns it counted."""

    def __init__(self, workdir, target_port, max_connections):
        self.port_file = os.path.join(workdir, "relay.port")
        self.log = os.path.join(workdir, "relay.log")
        for path in (self.port_file, self.log):
            if os.path.exists(path):
                os.remove(path)
        super().__init__(["/usr/bin/python3", RELAY, "--target-port", str(target_port), "--port-file", self.port_file,
                          "--log", self.log, "--delay", str(RELAY_DELAY), "--max-connections", str(max_connections),
                          "--max-seconds", "3600"])
        (self.port,) = wait_file(self.port_file, self.proc, "the relay")
        self.seen = 0

    def next_turns(self, timeout=10.0):
        """The turns of the connection that ended last, once the relay has
        written them (it writes when both sides have closed)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(self.log):
                with open(self.log) as f:
                    lines = f.read().splitlines()
                if len(lines) > self.seen:
                    self.seen = len(lines)
                    return json.loads(lines[-1])["turns"]
            time.sleep(0.01)
        return None


def mime_parts(workdir, text_path, attachment_name):
    """The message around the attachment's base64, for a tool that sends a
    finished message (msmtp): head and tail files."""
    with open(text_path) as f:
        text = f.read()
    head = os.path.join(workdir, f"mime-head-{attachment_name}")
    tail = os.path.join(workdir, "mime-tail")
    with open(head, "w") as f:
        f.write(f"From: {SENDER}\nTo: {RCPT}\nSubject: {SUBJECT}\nMIME-Version: 1.0\n"
                f"Content-Type: multipart/mixed; boundary=\"{BOUNDARY}\"\n\n"
                f"--{BOUNDARY}\nContent-Type: text/plain; charset=utf-8\n\n{text}\n"
                f"--{BOUNDARY}\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                f"Content-Disposition: attachment; filename=\"{attachment_name}\"\n\n")
    with open(tail, "w") as f:
        f.write(f"--{BOUNDARY}--\n")
    return head, tail


def prebuilt_message(workdir, mime, attachment):
    """The whole message in one file (head, coreutils base64 of the
    attachment, tail), for curl -T: a tool handed a finished message."""
    head, tail = mime
    path = os.path.join(workdir, f"message-{os.path.basename(attachment)}.eml")
    with open(path, "wb") as out:
        for part in (["cat", head], ["base64", attachment], ["cat", tail]):
            subprocess.run(part, stdout=out, check=True)
    return path


def tool_commands(port, text_path, attachment, message=None):
    """Each tool's command line and the file for its standard input, plain
    text. curl (-F) builds the message from its parts, as users call it for
    an attachment, in pieces of a few hundred bytes; curl-T sends the same
    message pre-built (`message`), in 64 KiB writes: the fair anchor."""
    tools = {
        "tessiva": ([TESSIVA, f"/HOST=127.0.0.1:{port}", f"/REPLYTO={SENDER}", f"/TO={RCPT}",
                     f"/SUBJECT={SUBJECT}", f"/BODY={text_path}", f"/ATT={attachment}"], None),
        "curl": (["curl", "-sS", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER, "--mail-rcpt", RCPT,
                  "-H", f"Subject: {SUBJECT}", "-F", "=<" + text_path, "-F", f"=@{attachment};encoder=base64"],
                 None),
        **({"curl-T": (["curl", "-sS", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER, "--mail-rcpt", RCPT,
                         "-T", message], None)} if message else {}),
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


def trusting_alone(ca, no_certs, argv):
    """Tessiva's /CAFILE adds to the system's CA store, which OpenSSL reads
    whole at the start; pointed at the test CA and an empty folder instead
    (OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR), it trusts the test CA alone,
    as the other tools are told to."""
    return ["env", f"SSL_CERT_FILE={ca}", f"SSL_CERT_DIR={no_certs}"] + argv


def as_shipped(argv):
    """The system's CA store as a system ships it: OpenSSL's SSL_CERT_FILE
    and SSL_CERT_DIR unset (an environment may point SSL_CERT_FILE at the
    whole bundle, which Tessiva then reads whole, as asked)."""
    return ["env", "-u", "SSL_CERT_FILE", "-u", "SSL_CERT_DIR"] + argv


def tessiva_tls_command(mode, port, ca, text_path, attachment=None):
    return [TESSIVA, f"/HOST=127.0.0.1:{port}", f"/TLS={'STARTTLS' if mode == 'starttls' else 'SMTPS'}",
            f"/CAFILE={ca}", f"/REPLYTO={SENDER}", f"/TO={RCPT}", f"/SUBJECT={SUBJECT}",
            f"/BODY={text_path}"] + ([f"/ATT={attachment}"] if attachment else [])


def tls_tool_commands(mode, port, ca, no_certs, text_path, attachment, mime, message=None):
    """The same send over TLS: mode "starttls" (the port speaks plain text
    until STARTTLS) or "smtps" (TLS from the first byte), every tool
    trusting the test CA alone."""
    starttls = mode == "starttls"
    msmtp = ["msmtp", "-C", "/dev/null", "--host=127.0.0.1", f"--port={port}", f"--from={SENDER}", "--auth=off",
             "--tls=on", f"--tls-starttls={'on' if starttls else 'off'}", f"--tls-trust-file={ca}", RCPT]
    head, tail = mime
    tools = {
        "tessiva": (trusting_alone(ca, no_certs, tessiva_tls_command(mode, port, ca, text_path, attachment)), None),
        "curl": (["curl", "-sS", f"{'smtp' if starttls else 'smtps'}://127.0.0.1:{port}", "--cacert", ca]
                 + (["--ssl-reqd"] if starttls else [])
                 + ["--mail-from", SENDER, "--mail-rcpt", RCPT, "-H", f"Subject: {SUBJECT}",
                    "-F", "=<" + text_path, "-F", f"=@{attachment};encoder=base64"], None),
        **({"curl-T": (["curl", "-sS", f"{'smtp' if starttls else 'smtps'}://127.0.0.1:{port}", "--cacert", ca]
                       + (["--ssl-reqd"] if starttls else [])
                       + ["--mail-from", SENDER, "--mail-rcpt", RCPT, "-T", message], None)} if message else {}),
        "s-nail": (["s-nail", "-n", "-#", "-S", "v15-compat",
                    "-S", f"mta={'smtp' if starttls else 'smtps'}://127.0.0.1:{port}"]
                   + (["-S", "smtp-use-starttls"] if starttls else [])
                   + ["-S", f"tls-ca-file={ca}", "-S", "tls-ca-no-defaults", "-S", "tls-verify=strict",
                      "-S", "smtp-auth=none", "-r", SENDER, "-s", SUBJECT, "-a", attachment, RCPT], text_path),
        # msmtp sends a finished message: coreutils base64 builds it in a
        # pipe, and the figures are the whole pipeline's.
        "msmtp": (["sh", "-c", 'h=$1 a=$2 t=$3; shift 3; { cat "$h" && base64 "$a" && cat "$t"; } | exec "$@"',
                   "sh", head, attachment, tail] + msmtp, None),
    }
    return tools


def slow_link_commands(port, text_path, message_path, count):
    """One short message to `count` recipients, plain text (the sink offers
    STARTTLS, which Tessiva would take by default). Every tool's header names
    the first recipient and its envelope all of them (Tessiva: the rest as
    /BCC, since it refuses a To line over 1023 characters)."""
    rcpts = [f"rcpt{i}@example.org" for i in range(1, count + 1)]
    curl_rcpts = [arg for r in rcpts for arg in ("--mail-rcpt", r)]
    tools = {
        "tessiva": ([TESSIVA, f"/HOST=127.0.0.1:{port}", "/TLS=OFF", f"/REPLYTO={SENDER}", f"/TO={rcpts[0]}"]
                    + (["/BCC=" + ";".join(rcpts[1:])] if count > 1 else [])
                    + [f"/SUBJECT={SUBJECT}", f"/BODY={text_path}"], None),
        "curl": (["curl", "-sS", f"smtp://127.0.0.1:{port}", "--mail-from", SENDER] + curl_rcpts
                 + ["-T", message_path], None),
        "msmtp": (["msmtp", "-C", "/dev/null", "--host=127.0.0.1", f"--port={port}", f"--from={SENDER}",
                   "--auth=off", "--tls=off"] + rcpts, message_path),
    }
    if count > 100:
        del tools["curl"]  # one round trip per recipient: a minute a run, and nothing new
    return tools


def text_file(workdir, size, kind):
    """A text body of `size` bytes: "7bit", short ASCII lines; "qp", lines
    of 2000 octets with umlauts, which must go quoted-printable."""
    if kind == "7bit":
        line = b"Sehr geehrte Damen und Herren, anbei der Bericht des Quartals, Zeile fuer Zeile.\n"
    else:
        line = ("Gr\u00fc\u00dfe aus M\u00fcnchen, \u00e4rgerlich s\u00fc\u00df = 100 % " * 40).encode()[:1999] + b"\n"
    block = line * (MB // len(line) + 1)
    path = os.path.join(workdir, f"body-{kind}-{size // MB}MB.txt")
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    return path


def random_file(workdir, size):
    path = os.path.join(workdir, f"attachment-{size // MB}MB.bin")
    with open(path, "wb") as f:
        for _ in range(size // MB):
            f.write(os.urandom(MB))
        f.write(os.urandom(size % MB))
    return path


def load():
    """The machine's load while measuring: the others' work slows every
    figure."""
    with open("/proc/loadavg") as f:
        one, five, fifteen = f.read().split()[:3]
    return f"load average {one}, {five}, {fifteen} on {os.cpu_count()} CPUs"


def floor_parts(path):
    """bench/floor_parts on `path`: read, encode, send (CPU s), wire bytes."""
    if not os.path.exists(FLOOR):
        return None
    out = subprocess.run([FLOOR, path, "5"], capture_output=True, text=True, check=False).stdout
    parts = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
    try:
        return {**{k: float(parts[k]) for k in ("read", "encode", "send", "wire")}, "path": parts.get("path", "?")}
    except KeyError:
        return None


def median(values):
    return statistics.median(list(values))


def run_set(title, keys, runs, commands, wanted, reference, key_label=lambda k: f"{k // MB:>4}MB", after=None):
    """Alternating runs of every tool, a warm-up round first, for each key
    (a size, or a count of recipients); commands(key) gives the tools'
    command lines. after(result), where given, is called after each run.
    Returns {key: {tool: [Result]}}; a tool that fails is left out."""
    print(f"\n== {title} ({runs} runs each after a warm-up, alternating; medians) ==")
    print(f"   ({load()} at the start)")
    table = {}
    turns = after is not None
    print(f"{'':>6} {'tool':>10} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall/' + reference:>12}"
          + (f" {'turns':>6}" if turns else ""))
    for key in keys:
        tools = commands(key)
        names = [n for n in wanted if n in tools]
        for name in list(names):
            if not shutil.which(tools[name][0][0]):
                print(f"   {name}: not installed, skipped", file=sys.stderr)
                names.remove(name)
        results = {n: [] for n in names}
        for round_no in range(runs + 1):  # round 0 is the warm-up
            for name in list(names):  # alternating, so that drift hits every tool alike
                argv, stdin_path = tools[name][:2]
                r = measure(argv, stdin_path, terminal=len(tools[name]) > 2 and tools[name][2])
                if after:
                    r.turns = after(r)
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
            line = (f"{key_label(key):>6} {name:>10} {median(r.wall for r in rs):8.3f} "
                    f"{median(r.cpu for r in rs):8.3f} {median(r.rss_kib for r in rs) / 1024:8.1f} {ratio:>12}")
            if turns:
                counted = [r.turns for r in rs if r.turns is not None]
                line += f" {median(counted) if counted else '?':>6}"
            print(line)
        table[key] = results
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


def cipher_rate(cipher="aes-128-gcm"):
    """The cipher alone, in TLS's record size (16 KiB), through OpenSSL's own
    loop; bytes per second of one core, the best of three runs (the others
    on this machine slow it down, never up)."""
    rates = []
    for _ in range(3):
        out = subprocess.run(["openssl", "speed", "-mr", "-evp", cipher, "-bytes", "16384", "-seconds", "1"],
                             capture_output=True, text=True, check=False).stdout
        rates += [float(line.split(":")[-1]) for line in out.splitlines() if line.startswith("+F:")]
    return max(rates) if rates else None


def wire_bytes(size):
    """The attachment as it goes out: 62 characters for each started line of
    45 bytes."""
    return -(-size // 45) * 62


def idle_cost(seconds=5):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)  # the system accepts; nobody answers
        port = listener.getsockname()[1]
        r = measure([IDLE, "127.0.0.1", str(port), str(seconds)])
    return r


def tessiva_speaks_tls(choice):
    """Whether the program takes /TLS and /CAFILE: its /SECURITY screen names
    them. Until then the options would be ignored, and a run would measure a
    plain send against a TLS port."""
    if choice != "auto":
        return choice == "on"
    try:
        out = subprocess.run([TESSIVA, "/SECURITY"], stdin=subprocess.DEVNULL, capture_output=True, timeout=20).stdout
    except subprocess.TimeoutExpired:
        return False
    return b"/TLS" in out and b"/CAFILE" in out


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), model)
    return f"{model}, {os.cpu_count()} logical CPUs, Linux {platform.release()}"


class Tee:
    """Standard output, copied to a file."""

    def __init__(self, path):
        self.file = open(path, "w")
        self.stdout = sys.stdout

    def write(self, text):
        self.stdout.write(text)
        self.file.write(text)

    def flush(self):
        self.stdout.flush()
        self.file.flush()


TOOL_COLOURS = {"tessiva": "tab:blue", "curl": "tab:orange", "s-nail": "tab:green", "swaks": "tab:red",
                "msmtp": "tab:purple", "base64": "tab:gray", "before": "tab:cyan", "curl-T": "tab:brown",
                "attach": "tab:blue", "7bit": "tab:olive", "qp": "tab:pink"}


def chart(path, panels):
    """One panel per set: the median wall time per size (or recipients) and
    tool, on logarithmic axes; each tool in the same colour throughout."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    except ImportError:
        print("no chart: python3-matplotlib is missing", file=sys.stderr)
        return
    panels = [p for p in panels if p[1]]
    if not panels:
        return
    columns = 2 if len(panels) > 1 else 1
    rows = -(-len(panels) // columns)
    fig, axes = plt.subplots(rows, columns, figsize=(6 * columns, 4.2 * rows), squeeze=False)
    for ax in axes.flat[len(panels):]:
        ax.set_visible(False)
    for ax, (title, table, xlabel, scale) in zip(axes.flat, panels):
        tools = []
        for results in table.values():
            tools += [t for t in results if t not in tools]
        for tool in tools:
            keys = [k for k in sorted(table) if table[k].get(tool)]
            ax.plot([k / scale for k in keys], [median(r.wall for r in table[k][tool]) for k in keys],
                    marker="o", label=tool, color=TOOL_COLOURS.get(tool))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xticks([k / scale for k in sorted(table)])
        ax.set_xticklabels([f"{k / scale:g}" for k in sorted(table)])
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.yaxis.set_major_locator(LogLocator(subs=(1, 2, 5)))
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        ax.yaxis.set_minor_formatter(NullFormatter())
        ax.set_title(title, fontsize=10)
        ax.set_xlabel(xlabel)
        ax.set_ylabel("wall time, s (median)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"\nchart: {os.path.relpath(path, ROOT)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="1,10,100", help="attachment sizes in MB")
    parser.add_argument("--peers", default="curl,s-nail,swaks", help="peers of the plain-text set")
    parser.add_argument("--tls-peers", default="curl,s-nail,msmtp")
    parser.add_argument("--slow-link-peers", default="curl,msmtp")
    parser.add_argument("--recipients", default="1,10,100,1000", help="recipient counts on the slow link")
    parser.add_argument("--text-sizes", default="100,400", help="sizes of the text bodies in MB")
    parser.add_argument("--sets", default="smtp-sink,discard,terminal,tls,tiny,slow-link,text-bodies,floor")
    parser.add_argument("--tessiva-tls", choices=["auto", "on", "off"], default="auto",
                        help="run Tessiva over TLS (auto: where its /SECURITY screen names /TLS)")
    parser.add_argument("--compare-with", metavar="PROGRAM",
                        help="another tessiva (an earlier build) beside it against the discard sink and in the tiny TLS set")
    parser.add_argument("--out-dir", default=RESULTS, help="where latest.txt and wall.png go")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    sizes = sorted(int(s) * MB for s in args.sizes.split(","))
    counts = sorted(int(c) for c in args.recipients.split(","))
    text_sizes = sorted(int(s) * MB for s in args.text_sizes.split(",") if s)
    peers = [p for p in args.peers.split(",") if p]
    tls_peers = [p for p in args.tls_peers.split(",") if p]
    slow_peers = [p for p in args.slow_link_peers.split(",") if p]
    sets = set(args.sets.split(","))
    os.makedirs(args.out_dir, exist_ok=True)
    sys.stdout = Tee(os.path.join(args.out_dir, "latest.txt"))
    print(f"machine: {machine()}; {time.strftime('%Y-%m-%d %H:%M %Z')}; {load()}")
    biggest, smallest = max(sizes), min(sizes)
    with tempfile.TemporaryDirectory() as workdir:
        text_path = os.path.join(workdir, "text.txt")
        with open(text_path, "w") as f:
            f.write("Hallo,\nanbei die Datei.\n")
        message_path = os.path.join(workdir, "message.eml")
        with open(message_path, "w") as f:
            f.write(f"From: {SENDER}\nTo: rcpt1@example.org\nSubject: {SUBJECT}\n\nHallo,\nanbei nichts.\n")
        files = {}
        for size in sizes:
            path = os.path.join(workdir, f"attachment-{size // MB}MB.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            files[size] = path
        mimes = {size: mime_parts(workdir, text_path, os.path.basename(files[size])) for size in sizes}
        messages = {size: prebuilt_message(workdir, mimes[size], files[size]) for size in sizes}
        before = os.path.abspath(args.compare_with) if args.compare_with else None

        smtp_sink, discard, tls, slow, tiny = {}, {}, {}, {}, {}
        if "smtp-sink" in sets:
            server, port = start_smtp_sink()
            try:
                smtp_sink = run_set("plain text against smtp-sink", sizes, args.runs,
                                    lambda size: tool_commands(port, text_path, files[size], messages[size]),
                                    ["tessiva", "curl", "curl-T"] + [p for p in peers if p != "curl"], "curl")
            finally:
                server.stop()
        if "discard" in sets:
            # Tessiva against the limit, in three times the rounds: both take a
            # fraction of a second, so drift and noise weigh more. (curl is as
            # slow here as against smtp-sink: its own CPU bounds it.)
            server, port = start_discard_sink(workdir)
            try:
                def discard_commands(size):
                    tools = tool_commands(port, text_path, files[size])
                    if args.compare_with:
                        tools["before"] = ([os.path.abspath(args.compare_with)] + tools["tessiva"][0][1:], None)
                    return tools
                discard = run_set("plain text against the discard sink", [biggest], 3 * args.runs,
                                  discard_commands, ["tessiva", "base64"] + (["before"] if args.compare_with else []),
                                  "base64")
            finally:
                server.stop()

        terminal = {}
        if "terminal" in sets:
            # The same send, once with standard output and error on a
            # pseudo-terminal (where a progress line may show), once without.
            server, port = start_discard_sink(workdir)
            try:
                def terminal_commands(size):
                    argv = tool_commands(port, text_path, files[size])["tessiva"][0]
                    return {"tessiva": (argv, None), "tess@tty": (argv, None, True)}
                terminal = run_set("a terminal: Tessiva to the discard sink, plain and through a pseudo-terminal",
                                   [biggest], 2 * args.runs, terminal_commands, ["tessiva", "tess@tty"], "tessiva")
            finally:
                server.stop()

        bodies = {}
        if "text-bodies" in sets and text_sizes:
            # Text bodies as /BODY=file: 7bit (short ASCII lines) and
            # quoted-printable (lines over 998 octets with umlauts, which no
            # server may take unencoded), beside an attachment of the same
            # size; fewer runs, they are big.
            body_files = {}
            for size in text_sizes:
                body_files[size] = (text_file(workdir, size, "7bit"), text_file(workdir, size, "qp"),
                                    files.get(size) or random_file(workdir, size))
            server, port = start_discard_sink(workdir)
            try:
                def body_commands(size):
                    seven, qp, attachment = body_files[size]
                    base = tool_commands(port, text_path, attachment)["tessiva"][0]
                    text_only = [a for a in base if not a.startswith(("/BODY=", "/ATT="))]
                    return {"attach": (base, None), "7bit": (text_only + [f"/BODY={seven}"], None),
                            "qp": (text_only + [f"/BODY={qp}"], None)}
                bodies = run_set("text bodies (/BODY=file) against the discard sink, beside an attachment of the size",
                                 text_sizes, min(args.runs, 3), body_commands, ["attach", "7bit", "qp"], "attach")
            finally:
                server.stop()
                for paths in body_files.values():
                    for path in paths:
                        if path not in files.values():
                            os.remove(path)

        with_tls = tessiva_speaks_tls(args.tessiva_tls)
        tls_note = ("Tessiva over TLS: not measured: its /SECURITY screen names no /TLS and /CAFILE yet "
                    "(--tessiva-tls on runs it all the same)")
        store_cost = None
        if "tls" in sets or "tiny" in sets:
            ca, chain, key = make_test_ca(workdir)
            no_certs = os.path.join(workdir, "no-certs")
            os.makedirs(no_certs, exist_ok=True)
            server, starttls_port, smtps_port, session_log = start_tls_sink(workdir, chain, key)
            try:
                for mode, port in (("starttls", starttls_port), ("smtps", smtps_port)) if "tls" in sets else ():
                    tools = (["tessiva"] if with_tls else []) + tls_peers
                    tls[mode] = run_set(f"TLS ({'STARTTLS' if mode == 'starttls' else 'from the first byte'}) "
                                        "against the TLS sink", sizes, args.runs,
                                        lambda size, mode=mode, port=port: tls_tool_commands(
                                            mode, port, ca, no_certs, text_path, files[size], mimes[size],
                                            messages[size]),
                                        tools[:2] + ["curl-T"] + tools[2:], "curl-T")
                if with_tls and "tls" in sets:
                    # What the system's CA store costs a send, which the runs
                    # above leave out: the text alone, with it and without.
                    text_only = tessiva_tls_command("starttls", starttls_port, ca, text_path)
                    runs = [(measure(as_shipped(text_only)), measure(trusting_alone(ca, no_certs, text_only)))
                            for _ in range(5)]
                    if all(a.status == 0 and b.status == 0 for a, b in runs):
                        store_cost = (min(a.cpu for a, _ in runs), min(b.cpu for _, b in runs),
                                      median(a.rss_kib for a, _ in runs) / 1024,
                                      median(b.rss_kib for _, b in runs) / 1024)
                if with_tls and "tiny" in sets:
                    # The tiny message as shipped: the system's CA store as
                    # by default, the test CA added by /CAFILE; whole-process
                    # time against curl and msmtp, each trusting the test CA.
                    def tiny_commands(_):
                        msmtp = ["msmtp", "-C", "/dev/null", "--host=127.0.0.1", f"--port={starttls_port}",
                                 f"--from={SENDER}", "--auth=off", "--tls=on", "--tls-starttls=on",
                                 f"--tls-trust-file={ca}", RCPT]
                        tools = {"tessiva": (tessiva_tls_command("starttls", starttls_port, ca, text_path), None),
                                 "curl": (["curl", "-sS", f"smtp://127.0.0.1:{starttls_port}", "--cacert", ca,
                                           "--ssl-reqd", "--mail-from", SENDER, "--mail-rcpt", RCPT,
                                           "-T", message_path], None),
                                 "msmtp": (msmtp, message_path)}
                        if before:
                            tools["before"] = ([before] + tools["tessiva"][0][1:], None)
                        return {name: (as_shipped(argv), stdin) for name, (argv, stdin) in tools.items()}
                    tiny = run_set("tiny message over STARTTLS as shipped (system CA store, /CAFILE added)", [0],
                                   3 * args.runs, tiny_commands, ["tessiva", "curl", "msmtp"]
                                   + (["before"] if before else []), "curl", key_label=lambda _: "tiny")
                if not with_tls:
                    print(tls_note)
                with open(session_log) as f:
                    ciphers = sorted({" ".join(line.split()[1:]) for line in f if line.strip()})
                print(f"negotiated: {', '.join(ciphers) or '?'}")
            finally:
                server.stop()

        if "slow-link" in sets:
            # The TLS sink's STARTTLS port, which offers PIPELINING, used in
            # plain text by every tool alike.
            ca, chain, key = make_test_ca(workdir) if "tls" not in sets and "tiny" not in sets else (ca, chain, key)
            server, starttls_port, _, _ = start_tls_sink(workdir, chain, key)
            tools = ["tessiva"] + slow_peers
            relay = RelayProcess(workdir, starttls_port, len(tools) * (args.runs + 1) * len(counts) + 10)
            try:
                slow = run_set(f"slow link: {1000 * RELAY_DELAY:g} ms each way, one message to N recipients",
                               counts, args.runs, lambda n: slow_link_commands(relay.port, text_path, message_path, n),
                               tools, "curl", key_label=lambda n: f"{n:>4}rc", after=lambda r: relay.next_turns())
            finally:
                relay.stop()
                server.stop()

        print("\n== limits on this machine ==")
        base64 = discard.get(biggest, {}).get("base64")
        if base64:
            print(f"coreutils base64 of {biggest // MB} MB: {median(r.wall for r in base64):.3f} s wall, "
                  f"{median(r.cpu for r in base64):.3f} s CPU")
        rate = cipher_rate()
        limits = {}
        if rate:
            print(f"AES-128-GCM alone (openssl speed, 16 KiB records, best of 3): {rate / 1e9:.2f} GB/s")
            for size in sizes:
                # The best of five, like the cipher's rate: a limit.
                encode = min(measure(["base64", files[size]]).cpu for _ in range(5))
                encrypt = wire_bytes(size) / rate
                limits[size] = encode + encrypt
                print(f"limit for {size // MB} MB over TLS: base64 (best of 5) {encode:.3f} s + encryption of "
                      f"{wire_bytes(size) / MB:.1f} MB {encrypt:.3f} s = {limits[size]:.3f} s CPU")
        if store_cost:
            print(f"Tessiva over STARTTLS, the text alone (best of 5): {store_cost[0]:.3f} s CPU, "
                  f"{store_cost[2]:.1f} MiB with the system's CA store as shipped (no SSL_CERT_*); {store_cost[1]:.3f} s, "
                  f"{store_cost[3]:.1f} MiB with the test CA alone (the TLS rows above)")
        floor = floor_parts(files[biggest]) if "floor" in sets else None
        plain_floor = tls_floor = None
        if floor:
            # The floor from its parts, each the best of five (bench/floor_parts),
            # and the cipher's rate from above for the wire bytes.
            plain_floor = floor["read"] + floor["encode"] + floor["send"]
            print(f"floor for {biggest // MB} MB, from its parts (CPU, best of 5; {load()}):")
            print(f"   reading the file {floor['read']:.3f} s + base64 (the library's, {floor['path']}) {floor['encode']:.3f} s"
                  f" + moving {floor['wire'] / MB:.1f} MB through a loopback socket into a discard reader"
                  f" {floor['send']:.3f} s = {plain_floor:.3f} s (plain)")
            if rate:
                aes = floor["wire"] / rate
                tls_floor = plain_floor + aes
                print(f"   + AES-128-GCM of the wire bytes {aes:.3f} s = {tls_floor:.3f} s (over TLS)")
        rate = loopback_rate(files[biggest])
        if rate:
            print(f"loopback TCP (nc): {rate / 1e9:.2f} GB/s")

        idle = idle_cost() if os.path.exists(IDLE) else None
        if idle:
            print("\n== idle: SyncOpen waiting 5 s on a server that accepts and never answers ==")
            print(f"wall {idle.wall:.2f} s, cpu {idle.cpu * 1000:.1f} ms = {100 * idle.cpu / idle.wall:.3f} % of the wall time")

        print("\n== targets ==")
        # Every target gets its line: the figure and met or MISSED, or why it
        # was not measured.
        def target(label, figure=None, ok=None, why=None):
            if figure is None:
                print(f"{label}: not measured ({why})")
            else:
                print(f"{label}: {figure}: {'met' if ok else 'MISSED'}")

        def ratio(results, name, reference):
            return median(a.wall / b.wall for a, b in zip(results[name], results[reference]))

        def rss(table, size):
            return median(r.rss_kib for r in table[size]["tessiva"]) / 1024

        def absent(set_name, what="Tessiva failed"):
            return f"set {set_name} not run" if set_name not in sets else what

        for mode in ("starttls", "smtps"):
            label = "STARTTLS" if mode == "starttls" else "implicit TLS"
            table = tls.get(mode, {})
            rs = table.get(biggest, {})
            why = absent("tls", "Tessiva failed" if with_tls else "no /TLS yet")
            wall = f"{label}, {biggest // MB} MB: wall at most 0.25 x curl"
            cpu = f"{label}, {biggest // MB} MB: CPU at most 1.5 x (encryption + base64)"
            memory = f"{label}: peak RSS under 12 MiB, flat from {smallest // MB} to {biggest // MB} MB (within 1 MiB)"
            if "tessiva" not in rs:
                for name in (wall, cpu, memory):
                    target(name, why=why)
                continue
            if "curl" in rs:
                value = ratio(rs, "tessiva", "curl")
                target(wall, f"{value:.3f} x", value <= 0.25)
            else:
                target(wall, why="curl failed or is missing")
            if biggest in limits:
                used = median(r.cpu for r in rs["tessiva"])
                value = used / limits[biggest]
                target(cpu, f"{used:.3f} s of {limits[biggest]:.3f} s = {value:.2f} x", value <= 1.5)
            else:
                target(cpu, why="no cipher rate: openssl speed failed")
            if mode == "starttls":
                fair = f"{label}, {biggest // MB} MB: wall at most 0.7 x curl -T (pre-built message)"
                if "curl-T" in rs:
                    value = ratio(rs, "tessiva", "curl-T")
                    target(fair, f"{value:.3f} x", value <= 0.7)
                else:
                    target(fair, why="curl -T failed or is missing")
                floor_label = f"{label}, {biggest // MB} MB: CPU at most 1.2 x the measured floor"
                if tls_floor:
                    used = median(r.cpu for r in rs["tessiva"])
                    target(floor_label, f"{used:.3f} s of {tls_floor:.3f} s = {used / tls_floor:.2f} x",
                           used <= 1.2 * tls_floor)
                else:
                    target(floor_label, why=absent("floor", "no floor: bench/floor_parts or openssl speed failed"))
            if "tessiva" in table.get(smallest, {}) and smallest != biggest:
                big, small = rss(table, biggest), rss(table, smallest)
                target(memory, f"{small:.1f} MiB at {smallest // MB} MB, {big:.1f} MiB at {biggest // MB} MB",
                       abs(big - small) <= 1 and big < 12)
            else:
                target(memory, why="needs two sizes")

        def turns(rs):
            counted = [r.turns for r in rs if r.turns is not None]
            return median(counted) if counted else None

        fewest = min(counts)
        for most, limit in ((100, 1.3), (max(counts), 1.1)):
            slow_wall = f"slow link: wall for {most} recipients at most {limit} x that for {fewest}"
            if "tessiva" in slow.get(most, {}) and "tessiva" in slow.get(fewest, {}) and most != fewest:
                value = median(r.wall for r in slow[most]["tessiva"]) / median(r.wall for r in slow[fewest]["tessiva"])
                target(slow_wall, f"{value:.2f} x", value <= limit)
            else:
                target(slow_wall, why=absent("slow-link", f"needs {fewest} and {most} in --recipients"))
            if most == max(counts):
                break
        label = "slow link: 4 round trips for any number of recipients"
        mine_all = {n: turns(slow[n]["tessiva"]) for n in counts if "tessiva" in slow.get(n, {})}
        if mine_all and all(v is not None for v in mine_all.values()):
            target(label, ", ".join(f"{n}: {v:g}" for n, v in mine_all.items()),
                   all(v <= 4 for v in mine_all.values()))
        else:
            target(label, why=absent("slow-link", "no turns counted"))
        # At 100 recipients, as the earlier rounds set it (curl runs there);
        # else the most recipients that a peer was run for.
        with_peers = [n for n in counts if any(t != "tessiva" for t in slow.get(n, {}))] or [max(counts)]
        most = 100 if 100 in with_peers else max(with_peers)
        slow_turns = f"slow link, {most} recipients: at least 10 x fewer round trips than the slowest peer"
        mine = turns(slow.get(most, {}).get("tessiva", []))
        others = {t: turns(rs) for t, rs in slow.get(most, {}).items() if t != "tessiva" and turns(rs)}
        if others and mine:
            slowest = max(others, key=others.get)
            value = others[slowest] / mine
            target(slow_turns, f"Tessiva {mine:g}, {slowest} {others[slowest]:g}: {value:.1f} x", value >= 10)
        else:
            target(slow_turns, why=absent("slow-link", "no turns counted"))

        for size, limit in ((biggest, 0.25), (smallest, 0.5)):
            rs = smtp_sink.get(size, {})
            label = f"smtp-sink, {size // MB} MB: wall at most {limit} x curl"
            if "tessiva" in rs and "curl" in rs:
                value = ratio(rs, "tessiva", "curl")
                target(label, f"{value:.3f} x", value <= limit)
            else:
                target(label, why=absent("smtp-sink", "Tessiva or curl failed"))
        rs = discard.get(biggest, {})
        label = f"discard sink, {biggest // MB} MB: wall at most 1.3 x coreutils base64"
        if "tessiva" in rs and "base64" in rs:
            value = ratio(rs, "tessiva", "base64")
            pairs = sorted(a.wall / b.wall for a, b in zip(rs["tessiva"], rs["base64"]))
            target(label, f"{value:.2f} x (pairs from {pairs[0]:.2f} to {pairs[-1]:.2f})", value <= 1.3)
            if "before" in rs:
                value = ratio(rs, "before", "base64")
                print(f"   (the program given by --compare-with: {value:.2f} x coreutils base64)")
        else:
            target(label, why=absent("discard"))
        label = f"discard sink, {biggest // MB} MB: CPU at most 1.2 x the measured floor"
        if "tessiva" in rs and plain_floor:
            used = median(r.cpu for r in rs["tessiva"])
            target(label, f"{used:.3f} s of {plain_floor:.3f} s = {used / plain_floor:.2f} x", used <= 1.2 * plain_floor)
        else:
            target(label, why=absent("discard") if "tessiva" not in rs else absent("floor", "no floor"))
        rs = terminal.get(biggest, {})
        label = f"through a pseudo-terminal, {biggest // MB} MB: wall at most 1.1 x without"
        if "tessiva" in rs and "tess@tty" in rs:
            value = ratio(rs, "tess@tty", "tessiva")
            target(label, f"{median(r.wall for r in rs['tess@tty']):.3f} s against "
                   f"{median(r.wall for r in rs['tessiva']):.3f} s: {value:.2f} x", value <= 1.1)
        else:
            target(label, why=absent("terminal"))
        for size in text_sizes[-1:]:
            rs = bodies.get(size, {})
            for kind in ("7bit", "qp"):
                label = f"text body {kind}, {size // MB} MB: peak RSS under 12 MiB"
                if kind in rs:
                    value = median(r.rss_kib for r in rs[kind]) / 1024
                    target(label, f"{value:.1f} MiB", value < 12)
                else:
                    target(label, why=absent("text-bodies"))
                label = f"text body {kind}, {size // MB} MB: time at most 1.5 x the same size as an attachment"
                if kind in rs and "attach" in rs:
                    value = ratio(rs, kind, "attach")
                    target(label, f"{value:.2f} x", value <= 1.5)
                else:
                    target(label, why=absent("text-bodies"))
        rs = tiny.get(0, {})
        label = "tiny message over STARTTLS as shipped: wall at most 1.0 x curl"
        if "tessiva" in rs and "curl" in rs:
            value = ratio(rs, "tessiva", "curl")
            target(label, f"{median(r.wall for r in rs['tessiva']):.3f} s against "
                   f"{median(r.wall for r in rs['curl']):.3f} s: {value:.2f} x", value <= 1.0)
            if "before" in rs:
                print(f"   (the program given by --compare-with: {median(r.wall for r in rs['before']):.3f} s, "
                      f"{ratio(rs, 'before', 'curl'):.2f} x curl, "
                      f"{median(r.rss_kib for r in rs['before']) / 1024:.1f} MiB against "
                      f"{median(r.rss_kib for r in rs['tessiva']) / 1024:.1f} MiB)")
        else:
            target(label, why=absent("tiny", "Tessiva or curl failed"))
        label = "the system's CA store adds no peak RSS (within 0.25 MiB of the test CA alone)"
        if store_cost:
            added = store_cost[2] - store_cost[3]
            target(label, f"{added:+.2f} MiB", added <= 0.25)
        else:
            target(label, why=absent("tls", "Tessiva over TLS failed"))
        label = f"peak RSS under 8 MiB, flat from {smallest // MB} to {biggest // MB} MB (within 1 MiB), smtp-sink"
        if "tessiva" in smtp_sink.get(biggest, {}) and "tessiva" in smtp_sink.get(smallest, {}) and smallest != biggest:
            big, small = rss(smtp_sink, biggest), rss(smtp_sink, smallest)
            target(label, f"{small:.1f} MiB at {smallest // MB} MB, {big:.1f} MiB at {biggest // MB} MB",
                   abs(big - small) <= 1 and big < 8)
        else:
            target(label, why=absent("smtp-sink") if smallest != biggest else "needs two sizes")
        label = "idle: CPU under 1 % of the wall time"
        if idle:
            share = 100 * idle.cpu / idle.wall
            target(label, f"{share:.3f} %", share < 1 and idle.status == 0)
        else:
            target(label, why="bench/idle_wait not built")
        if "tls" in sets and not with_tls:
            print(tls_note)

        chart(os.path.join(args.out_dir, "wall.png"), [
            ("plain text, smtp-sink", smtp_sink, "attachment, MB", MB),
            ("STARTTLS, TLS sink" + ("" if with_tls else " (Tessiva: no TLS yet)"), tls.get("starttls", {}),
             "attachment, MB", MB),
            ("implicit TLS, TLS sink" + ("" if with_tls else " (Tessiva: no TLS yet)"), tls.get("smtps", {}),
             "attachment, MB", MB),
            (f"slow link ({1000 * RELAY_DELAY:g} ms each way)", slow, "recipients", 1),
            ("text bodies and attachment, discard sink", bodies, "size, MB", MB),
        ])
        sys.stdout.flush()


if __name__ == "__main__":
    main()
