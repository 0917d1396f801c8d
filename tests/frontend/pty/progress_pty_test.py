#!/usr/bin/python3
"""The progress line as a terminal receives it: standard error on a
pseudo-terminal, on a file, and a terminal shared with standard output.

Run by ctest, one case at a time:
  PROGRESS_DRIVER=build/tests/progress_driver TESSIVA_PROGRAM=build/tessiva \\
      python3 progress_pty_test.py ProgressOfTheDriver.test_line_on_a_terminal
With WINE set (and WINEPREFIX), the two are Windows programs run under Wine,
whose console stands for a Windows console on the pseudo-terminal.
"""

import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest
import fcntl
import struct
import termios

DRIVER = os.environ.get("PROGRESS_DRIVER", "")
PROGRAM = os.environ.get("TESSIVA_PROGRAM", "")
WINE = os.environ.get("WINE", "")
COLUMNS = 100

# Wine's console draws on the terminal with control sequences of its own:
# it hides and shows the cursor, and erases to the end of a line ("K").
CONTROL = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")


def command(program, *args):
    return ([WINE] if WINE else []) + [program, *args]


def host_path(path):
    """A path as the program under test names it: Wine's drive Z: is the root."""
    return "Z:" + path.replace("/", "\\") if WINE else path

# One frame: the whole text, as the line shows it.
AMOUNT = r"\d{1,3}(?:\.\d{3})*,\d (?:KB|MB|GB)"
FRAME = re.compile(
    r"Gesendet (?P<percent>\d{1,3}) % \((?P<sent>" + AMOUNT + r") von (?P<total>" + AMOUNT + r")\)"
    r"(?:, " + AMOUNT + r"/s(?:, noch \d+:\d\d(?::\d\d)?)?)?"
)


def open_terminal():
    """A pseudo-terminal in raw mode (bytes as written, no CR added), COLUMNS wide."""
    master, slave = os.openpty()
    tty.setraw(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
    return master, slave


def read_all(fd, into):
    """Everything the terminal receives, until every writer has closed it."""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the other side is closed
            return
        if not chunk:
            return
        into.append(chunk)


class Run:
    """One run of a program: stdout and stderr as bytes."""

    def __init__(self, argv, stderr="terminal", env=None, cwd=None):
        # stderr: "terminal" (a pty of its own; stdout a pipe), "file", or
        # "shared" (stdout and stderr on one pty, as a user's shell has it).
        environment = dict(os.environ, LC_ALL="C.UTF-8")
        environment.update(env or {})
        master = slave = None
        stderr_file = None
        if stderr in ("terminal", "shared"):
            master, slave = open_terminal()
            err_target = slave
        else:
            stderr_file = tempfile.TemporaryFile()
            err_target = stderr_file
        out_target = slave if stderr == "shared" else subprocess.PIPE
        received = []
        reader = None
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out_target, stderr=err_target,
                                 env=environment, cwd=cwd)
        if slave is not None:
            os.close(slave)
            reader = threading.Thread(target=read_all, args=(master, received))
            reader.start()
        try:
            out, _ = child.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            raise
        finally:
            if reader is not None:
                reader.join(timeout=10)
                os.close(master)
        self.status = child.returncode
        if stderr == "shared":
            self.out = None
            self.terminal = b"".join(received)
            self.err = None
        else:
            self.out = out
            if stderr_file is not None:
                stderr_file.seek(0)
                self.err = stderr_file.read()
                stderr_file.close()
            else:
                self.err = b"".join(received)


def screen_lines(data):
    """What a terminal shows after these bytes: CR to the line's start, LF to
    the next line, an erase to the end of the line, everything else written
    over what stands there."""
    lines = [[]]
    column = 0
    text = data.decode("utf-8")
    at = 0
    while at < len(text):
        char = text[at]
        control = CONTROL.match(text, at)
        if control:
            if control[2] == "K" and control[1] in ("", "0"):
                del lines[-1][column:]
            at = control.end()
            continue
        at += 1
        if char == "\r":
            column = 0
        elif char == "\n":
            lines.append([])
            column = 0
        else:
            line = lines[-1]
            if column < len(line):
                line[column] = char
            else:
                line.append(char)
            column += 1
    return ["".join(line).rstrip(" ") for line in lines]


class FrameChecks:
    def frames_of(self, err):
        """The frames on standard error, checked for their form, and the
        line checked to be gone at the end."""
        self.assertNotIn(b"\n", err)
        text = CONTROL.sub("", err.decode("ascii"))
        frames = [piece.rstrip(" ") for piece in text.split("\r") if piece.strip(" ")]
        for frame in frames:
            self.assertRegex(frame, "^" + FRAME.pattern + "$")
            self.assertLess(len(frame), COLUMNS)
        self.assertEqual(screen_lines(err), [""], "the line is left standing")
        return [FRAME.match(frame) for frame in frames]

    def check_growing_to_the_whole(self, frames):
        percents = [int(frame["percent"]) for frame in frames]
        self.assertGreaterEqual(len(frames), 2, percents)
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        self.assertLess(percents[0], 100)
        self.assertEqual(frames[-1]["sent"], frames[-1]["total"])


class ProgressOfTheDriver(unittest.TestCase, FrameChecks):
    TOTAL = 37 * 1024 * 1024 + 12345
    MILLISECONDS = 1500  # of the driver's acted-out time

    def setUp(self):
        self.assertTrue(DRIVER, "PROGRESS_DRIVER is not set")
        self.argv = command(DRIVER, str(self.TOTAL), str(self.MILLISECONDS))

    def test_line_on_a_terminal(self):
        run = Run(self.argv, stderr="terminal")
        self.assertEqual(run.status, 0, run.err)
        frames = self.frames_of(run.err)
        self.check_growing_to_the_whole(frames)
        self.assertEqual(frames[-1]["total"], "37,0 MB")
        # At most ten frames a second, and the one that reaches the whole.
        self.assertLessEqual(len(frames), self.MILLISECONDS // 100 + 2, len(frames))

    def test_nothing_when_standard_error_is_a_file_and_the_same_dialogue(self):
        on_file = Run(self.argv, stderr="file")
        on_terminal = Run(self.argv, stderr="terminal")
        self.assertEqual(on_file.status, 0, on_file.err)
        self.assertEqual(on_file.err, b"")
        self.assertEqual(on_file.out, on_terminal.out)
        self.assertEqual(on_file.out, b"> DATA\r\n> 354 Daten bitte\r\n> 250 eine Zeile mittendrin\r\n"
                                      b"> .\r\n> 250 angenommen\r\n")

    def test_a_terminal_shared_with_the_dialogue_shows_the_dialogue_alone(self):
        shared = Run(self.argv, stderr="shared")
        self.assertEqual(shared.status, 0)
        self.assertIn(b"Gesendet ", shared.terminal)
        self.assertEqual(screen_lines(shared.terminal),
                         ["> DATA", "> 354 Daten bitte", "> 250 eine Zeile mittendrin", "> .", "> 250 angenommen", ""])


class SlowSmtpServer:
    """An SMTP peer that takes the data at a steady rate, in bytes a second,
    from a small receive buffer. Serves `sessions` connections."""

    def __init__(self, sessions, rate):
        self.rate = rate
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.messages = []
        self.thread = threading.Thread(target=self.serve, args=(sessions,), daemon=True)
        self.thread.start()

    def serve(self, sessions):
        for _ in range(sessions):
            connection, _ = self.listener.accept()
            with connection:
                connection.settimeout(30)
                self.session(connection)
        self.listener.close()

    def session(self, connection):
        pending = b""

        def line():
            nonlocal pending
            while b"\r\n" not in pending:
                chunk = connection.recv(4096)
                if not chunk:
                    return None
                pending += chunk
            text, pending = pending.split(b"\r\n", 1)
            return text.decode("ascii", "replace")

        connection.sendall(b"220 langsam ESMTP\r\n")
        while (command := line()) is not None:
            verb = command[:4].upper()
            if verb == "DATA":
                connection.sendall(b"354 Daten bitte\r\n")
                tail, size = pending, len(pending)
                started = time.monotonic()
                while not tail.endswith(b"\r\n.\r\n"):
                    allowed = int(self.rate * (time.monotonic() - started)) - size
                    if allowed <= 0:
                        time.sleep(0.002)
                        continue
                    chunk = connection.recv(min(allowed, 65536))
                    if not chunk:
                        return
                    size += len(chunk)
                    tail = (tail + chunk)[-5:]
                pending = b""
                self.messages.append(size)
                connection.sendall(b"250 angenommen\r\n")
            elif verb == "QUIT":
                connection.sendall(b"221 bye\r\n")
                return
            else:
                connection.sendall(b"250 ok\r\n")


class ProgressOfTheProgram(unittest.TestCase, FrameChecks):
    # The send job draws the line from the size the client computed ahead;
    # these runs check that it shows, is well formed and gone at the end.

    def setUp(self):
        self.assertTrue(PROGRAM, "TESSIVA_PROGRAM is not set")
        self.folder = tempfile.TemporaryDirectory()
        attachment = os.path.join(self.folder.name, "daten.bin")
        # Some 21 MB of data at 12 MB/s: the socket's and the system's
        # buffers (a few MB) fill at once, the rest goes at the server's pace.
        with open(attachment, "wb") as f:
            f.write(os.urandom(16 * 1024 * 1024))
        self.server = SlowSmtpServer(sessions=3, rate=12 * 1024 * 1024)
        self.argv = command(PROGRAM, f"/HOST=127.0.0.1:{self.server.port}", "/TO=anna@example.org",
                            "/REPLYTO=ich@example.org", "/SUBJECT=Messwerte", "/USERID=pruefstand",
                            "/ATT=" + host_path(attachment))

    def tearDown(self):
        self.folder.cleanup()

    def test_a_slow_send_on_a_terminal_on_a_file_and_shared(self):
        on_terminal = Run(self.argv, stderr="terminal", cwd=self.folder.name)
        on_file = Run(self.argv, stderr="file", cwd=self.folder.name)
        shared = Run(self.argv, stderr="shared", cwd=self.folder.name)
        for run in (on_terminal, on_file, shared):
            self.assertEqual(run.status, 0, run.out)
        self.assertEqual(len(self.server.messages), 3)

        self.assertEqual(on_file.err, b"")
        self.assertEqual(on_terminal.out, on_file.out)
        self.assertIn(b"> 354 Daten bitte\r\n> .\r\n> 250 angenommen\r\n", on_file.out)

        frames = self.frames_of(on_terminal.err)
        self.check_growing_to_the_whole(frames)
        # On a shared terminal the dialogue stands as it does in the file.
        self.assertEqual(screen_lines(shared.terminal), on_file.out.decode("utf-8").split("\r\n"))


if __name__ == "__main__":
    unittest.main()
