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
from progress_pty_test import PROGRAM, Run, command, screen_lines  # noqa: E402

ERROR = b"> Fehler: Textdatei fehlt.txt nicht gefunden\r\n"
NOTICE = b"> Hinweis: "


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
        self.assertEqual(screen_lines(run.err), [ERROR.decode().rstrip("\r\n"), ""])

    def test_both_into_one_file_hold_each_line_once(self):
        with tempfile.TemporaryFile() as both:
            child = subprocess.run(self.argv, stdin=subprocess.DEVNULL, stdout=both, stderr=subprocess.STDOUT,
                                   cwd=self.folder.name, env=dict(os.environ, LC_ALL="C.UTF-8"), timeout=60)
            both.seek(0)
            text = both.read()
        self.assertEqual(child.returncode, 66, text)
        self.assertEqual(text.count(ERROR), 1, text)
        self.assertTrue(text.endswith(ERROR), text)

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
        self.assertEqual(run.err, ERROR)
        self.assertNotIn(NOTICE, run.err)

    def test_a_run_without_an_error_leaves_standard_error_empty(self):
        run = Run(command(PROGRAM, "/EXAMPLES"), stderr="file", cwd=self.folder.name)
        self.assertEqual(run.status, 0, run.out)
        self.assertEqual(run.err, b"")


if __name__ == "__main__":
    unittest.main()
