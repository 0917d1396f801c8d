#!/usr/bin/python3
"""Checks for scripts/test-package.sh.

    check-package.py windows-texts DIR
        The texts of the unpacked zip in DIR are their UTF-8 sources in
        code page 1252 with CR LF, byte for byte.
    check-package.py arrived MESSAGE ENVELOPE SCRIPT CHARSET
        The message that the server received is the one the script file
        describes: envelope, headers, and the text in CHARSET.
"""

import email
import email.policy
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each text of the zip and its source.
WINDOWS_TEXTS = {
    "LIESMICH.TXT": "packaging/windows/LIESMICH.TXT",
    "TESSIVA.INI": "examples/TESSIVA.INI",
    "BEISPIEL.TXT": "examples/beispiel.txt",
}


def fail(message: str) -> None:
    print("check-package: " + message, file=sys.stderr)
    sys.exit(1)


def check_windows_texts(folder: str) -> None:
    for name, source in WINDOWS_TEXTS.items():
        with open(os.path.join(ROOT, source), "rb") as f:
            original = f.read().decode("utf-8")
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        try:
            text = data.decode("cp1252")
        except UnicodeDecodeError as e:
            fail("%s: not code page 1252: %s" % (name, e))
        if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
            fail("%s: a line does not end with CR LF" % name)
        if not data.endswith(b"\r\n"):
            fail("%s: the last line has no CR LF" % name)
        if text.replace("\r\n", "\n") != original:
            fail("%s: differs from %s" % (name, source))
        if any(ord(c) > 127 for c in original):
            try:
                data.decode("utf-8")
                fail("%s: still UTF-8" % name)
            except UnicodeDecodeError:
                pass  # as it should be: umlauts are single bytes
        print("%-13s %5d bytes, code page 1252, CR LF, as %s" % (name, len(data), source))


def unescape(field: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(field):
        if field[i:i + 1] == b"\\" and i + 1 < len(field):
            out += {b"\\": b"\\", b"t": b"\t", b"r": b"\r", b"n": b"\n"}[field[i + 1:i + 2]]
            i += 2
        else:
            out += field[i:i + 1]
            i += 1
    return bytes(out)


def read_script(path: str):
    """The settings and the message text of a script file, as the program reads them."""
    settings = {}
    text = []
    in_text = False
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        key, _, value = line.partition("=")
        if in_text:
            if key.upper() == "BODYEND":
                in_text = False
            else:
                text.append(line)
        elif key.upper() == "BODYBEGIN":
            text = []
            in_text = True
        else:
            settings[key.upper()] = value  # the last one counts
    return settings, text


def check_arrived(message_path: str, envelope_path: str, script_path: str, charset: str) -> None:
    settings, text = read_script(script_path)
    with open(envelope_path, "rb") as f:
        records = [line.split(b"\t") for line in f.read().splitlines()]
    mail_from = [unescape(r[1]).decode() for r in records if r[0] == b"mail_from"]
    rcpt_to = [unescape(r[1]).decode() for r in records if r[0] == b"rcpt_to"]
    expected_rcpt = [a for key in ("TO", "CC", "BCC") for a in settings.get(key, "").split(";") if a]
    if mail_from != [settings["REPLYTO"]]:
        fail("envelope sender %r, expected %r" % (mail_from, settings["REPLYTO"]))
    if rcpt_to != expected_rcpt:
        fail("envelope recipients %r, expected %r" % (rcpt_to, expected_rcpt))

    with open(message_path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    expected_headers = {
        "From": settings["REPLYTO"],
        "Reply-To": settings["REPLYTO"],
        "To": settings["TO"].replace(";", ", "),
        "Subject": settings["SUBJECT"],
    }
    if "CC" in settings:
        expected_headers["Cc"] = settings["CC"].replace(";", ", ")
    for name, value in expected_headers.items():
        if message.get(name) != value:
            fail("header %s: %r, expected %r" % (name, message.get(name), value))
    if message.is_multipart() or message.get_content_type() != "text/plain":
        fail("a plain text message was expected, not %s" % message.get_content_type())
    if message.get_content_charset() != charset:
        fail("charset %r, expected %r" % (message.get_content_charset(), charset))
    body = message.get_payload(decode=True).decode(charset)
    if body.split("\r\n") != text and body.split("\r\n") != text + [""]:
        fail("the text differs:\n%r\nexpected:\n%r" % (body, "\r\n".join(text)))
    print("arrived: from %s to %s, %d text lines in %s, as in %s"
          % (mail_from[0], ", ".join(rcpt_to), len(text), charset, os.path.basename(script_path)))


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "windows-texts":
        check_windows_texts(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "arrived":
        check_arrived(*sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        return 64
    return 0


if __name__ == "__main__":
    sys.exit(main())
