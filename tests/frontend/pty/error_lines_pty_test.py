#!/usr/bin/python3
"""The "> Fehler:" lines where scripts look for them: on standard error as
well as in the dialogue, and once where the two lead to one place.

Run by ctest, one case at a time:
  TESSIVA_PROGRAM=build/tessiva python3 error_lines_pty_test.py ErrorLines.test_one_terminal_shows_each_line_once
With WINE set (and WINEPREFIX), the program is a Windows program run under
Wine, whose console stands for a Windows console on the pseudo-terminal.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from progress_pty_test import PROGRAM, Run, SlowSmtpServer, command, host_path, screen_lines  # noqa: E402
import re  # noqa: E402

ERROR = b"> Fehler: Textdatei fehlt.txt nicht gefunden\r\n"
NOTICE = b"> Hinweis: "
WINE = os.environ.get("WINE", "")
# Under Wine each standard handle is an object of its own and tells no file
# identity (GetFileInformationByHandle fails on it), so two handles on one
# file or pipe cannot be told from two places: the line shows on both.
WINE_TELLS_NO_IDENTITY = "Wine's standard handles tell no file identity"


def program_err(err):
    """Standard error less the lines Wine itself may write there under load."""
    if not WINE:
        return err
    return b"".join(line for line in err.splitlines(keepends=True) if not line.startswith(b"wine"))


class ErrorLines(unittest.TestCase):
    # A body file that is not there fails the run before any server is asked.

    def setUp(self):
        self.assertTrue(PROGRAM, "TESSIVA_PROGRAM is not set")
        self.folder = tempfile.TemporaryDirectory()
        self.argv = command(PROGRAM, "/HOST=127.0.0.1", "/TO=anna@example.org", "/REPLYTO=ich@example.org",
                            "/BODY=fehlt.txt")

    def tearDown(self):
        self.folder.cleanup()

    def test_one_terminal_shows_each_line_once(self):
        shared = Run(self.argv, stderr="shared", cwd=self.folder.name)
        self.assertEqual(shared.status, 66, shared.terminal)
        lines = screen_lines(shared.terminal)
        self.assertEqual(lines.count(ERROR.decode().rstrip("\r\n")), 1, lines)

    def test_a_terminal_for_errors_alone_gets_the_error_line(self):
        run = Run(self.argv, stderr="terminal", cwd=self.folder.name)
        self.assertEqual(run.status, 66, run.out)
        self.assertEqual(run.out.count(ERROR), 1, run.out)
        self.assertEqual(screen_lines(program_err(run.err)), [ERROR.decode().rstrip("\r\n"), ""])

    @unittest.skipIf(WINE, WINE_TELLS_NO_IDENTITY)
    def test_both_into_one_file_hold_each_line_once(self):
        with tempfile.TemporaryFile() as both:
            child = subprocess.run(self.argv, stdin=subprocess.DEVNULL, stdout=both, stderr=subprocess.STDOUT,
                                   cwd=self.folder.name, env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)
            both.seek(0)
            text = both.read()
        self.assertEqual(child.returncode, 66, text)
        self.assertEqual(text.count(ERROR), 1, text)
        self.assertTrue(text.endswith(ERROR), text)

    @unittest.skipIf(WINE, WINE_TELLS_NO_IDENTITY)
    def test_both_into_one_pipe_hold_each_line_once(self):
        child = subprocess.run(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               cwd=self.folder.name, env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)
        self.assertEqual(child.returncode, 66, child.stdout)
        self.assertEqual(child.stdout.count(ERROR), 1, child.stdout)

    def test_two_files_hold_the_error_line_each(self):
        run = Run(self.argv, stderr="file", cwd=self.folder.name)
        self.assertEqual(run.status, 66, run.out)
        self.assertTrue(run.out.endswith(ERROR), run.out)
        # Standard error gets the error lines alone, not the dialogue.
        self.assertEqual(program_err(run.err), ERROR)
        self.assertNotIn(NOTICE, run.err)

    def test_a_run_without_an_error_leaves_standard_error_empty(self):
        run = Run(command(PROGRAM, "/EXAMPLES"), stderr="file", cwd=self.folder.name)
        self.assertEqual(run.status, 0, run.out)
        self.assertEqual(program_err(run.err), b"")


STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d "


class UnattendedRuns(unittest.TestCase):
    """/QUIET and /LOG against a server that takes every message."""

    def setUp(self):
        self.assertTrue(PROGRAM, "TESSIVA_PROGRAM is not set")
        self.folder = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.folder.name, "tessiva.log")

    def tearDown(self):
        self.folder.cleanup()

    def run_program(self, *args, server=True):
        host = []
        if server:
            self.server = SlowSmtpServer(sessions=1, rate=1 << 30)
            host = [f"/HOST=127.0.0.1:{self.server.port}"]
        return Run(command(PROGRAM, *host, "/TO=anna@example.org", "/REPLYTO=ich@example.org",
                           "/SUBJECT=Nachtlauf", *args), stderr="file", cwd=self.folder.name)

    def test_a_quiet_run_that_sends_writes_nothing_and_logs_the_dialogue(self):
        run = self.run_program("/QUIET", "/LOG=" + host_path(self.log))
        self.assertEqual(run.status, 0, run.out)
        self.assertEqual(run.out, b"")
        self.assertEqual(program_err(run.err), b"")
        with open(self.log, "rb") as f:
            lines = f.read().decode("utf-8" if not os.environ.get("WINE") else "cp1252").splitlines()
        for line in lines:
            self.assertRegex(line, "^" + STAMP)
        texts = [line[30:] for line in lines]
        self.assertRegex(texts[0], r"^Start: Tessiva \S+, Prozess \d+, Server 127\.0\.0\.1:\d+, "
                                   r"Absender ich@example\.org, 1 Empfänger$")
        self.assertIn("> MAIL FROM:<ich@example.org>", texts)
        self.assertIn("> 250 angenommen", texts)
        self.assertRegex(texts[-1], r"^Ende: gesendet, Status 0, Message-ID -, Server-ID -, \d+ Bytes, "
                                    r"Dauer \d+,\d{3} s$")

    def test_a_quiet_run_that_fails_shows_its_dialogue_then_the_error(self):
        body = "/BODY=fehlt.txt"
        run = self.run_program("/QUIET", body, server=False)
        self.assertEqual(run.status, 66, run.out)
        self.assertTrue(run.out.startswith(b"\r\nTessiva "), run.out)
        self.assertTrue(run.out.endswith(ERROR), run.out)
        self.assertEqual(program_err(run.err), ERROR)

    def test_two_runs_append_to_one_log_readable_by_its_owner_alone(self):
        for _ in range(2):
            run = self.run_program("/LOG=" + host_path(self.log))
            self.assertEqual(run.status, 0, run.out)
            self.assertIn(b"> 250 angenommen", run.out)  # not quiet: the dialogue as ever
        with open(self.log, "rb") as f:
            text = f.read()
        self.assertEqual(text.count(b" Start: Tessiva "), 2)
        self.assertEqual(text.count(b" Ende: gesendet, Status 0"), 2)
        if not os.environ.get("WINE"):
            self.assertEqual(os.stat(self.log).st_mode & 0o777, 0o600)

    def test_a_log_that_cannot_be_opened_ends_the_run_before_sending(self):
        missing = os.path.join(self.folder.name, "fehlt", "tessiva.log")
        run = self.run_program("/LOG=" + host_path(missing), server=False)
        self.assertEqual(run.status, 73, run.out)
        self.assertIn(b"> Fehler: Protokolldatei ", run.err)
        self.assertNotIn(b"EHLO", run.out)


if __name__ == "__main__":
    unittest.main()
