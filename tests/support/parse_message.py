#!/usr/bin/python3
"""Reads one received mail message with Python's email package.

    parse_message.py MESSAGE --out DIR   writes DIR/summary.txt and the
                                         decoded parts as files (for tests)
    parse_message.py MESSAGE             prints a summary for a person

summary.txt holds one record per line, fields separated by a tab, each
field escaped (backslash, tab, CR and LF as \\\\, \\t, \\r, \\n):

    content_type  TYPE
    header        NAME  VALUE          (in order, folding removed)
    text          FILE  TYPE  CHARSET  (the message text, decoded bytes)
    attachment    FILE  FILENAME  TYPE (each attachment, decoded bytes)
    defect        DESCRIPTION          (what the parser found malformed)

Header values and file names are the message's own bytes.
"""

import argparse
import email
import email.policy
import hashlib
import os
import re
import sys

_FOLD = re.compile(r"\r?\n(?=[ \t])")


def escape_field(data: bytes) -> bytes:
    return (data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t")
            .replace(b"\r", b"\\r").replace(b"\n", b"\\n"))


def record(*fields: bytes) -> bytes:
    return b"\t".join(escape_field(f) for f in fields) + b"\n"


def original_bytes(text: str) -> bytes:
    """The bytes the parser read: it keeps non-ASCII bytes as surrogates."""
    try:
        return text.encode("ascii", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogateescape")


def is_attachment(part) -> bool:
    return (part.get_filename() is not None
            or part.get_content_disposition() == "attachment"
            or part.get_content_maintype() != "text")


def analyse(raw: bytes):
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    headers = [(name, _FOLD.sub("", value)) for name, value in message.raw_items()]
    text = None
    attachments = []
    defects = []
    for part in message.walk():
        defects.extend(type(d).__name__ + ": " + str(d) for d in part.defects)
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if text is None and not is_attachment(part):
            text = (payload, part.get_content_type(), part.get_content_charset() or "")
        else:
            attachments.append((part.get_filename() or "", part.get_content_type(), payload))
    return message.get_content_type(), headers, text, attachments, defects


def write_summary(raw: bytes, out_dir: str) -> None:
    content_type, headers, text, attachments, defects = analyse(raw)
    os.makedirs(out_dir, exist_ok=True)
    lines = [record(b"content_type", content_type.encode())]
    lines += [record(b"header", original_bytes(n), original_bytes(v)) for n, v in headers]
    if text is not None:
        path = os.path.join(out_dir, "text.bin")
        with open(path, "wb") as f:
            f.write(text[0])
        lines.append(record(b"text", path.encode(), text[1].encode(), text[2].encode()))
    for number, (filename, part_type, payload) in enumerate(attachments, 1):
        path = os.path.join(out_dir, "attachment-%d.bin" % number)
        with open(path, "wb") as f:
            f.write(payload)
        lines.append(record(b"attachment", path.encode(), original_bytes(filename), part_type.encode()))
    lines += [record(b"defect", d.encode("utf-8", "surrogateescape")) for d in defects]
    with open(os.path.join(out_dir, "summary.txt"), "wb") as f:
        f.writelines(lines)


def print_summary(raw: bytes) -> None:
    content_type, headers, text, attachments, defects = analyse(raw)
    out = sys.stdout
    out.write("Headers:\n")
    for name, value in headers:
        out.write("  %s: %s\n" % (name, original_bytes(value).decode("latin-1")))
    if text is not None:
        charset = text[2] or "latin-1"
        try:
            shown = text[0].decode(charset)
        except (LookupError, UnicodeDecodeError):
            shown = text[0].decode("latin-1")
        out.write("Text (%s):\n" % text[1])
        for line in shown.splitlines():
            out.write("  | %s\n" % line)
    for filename, part_type, payload in attachments:
        out.write("Attachment: %s (%s), %d bytes, SHA-256 %s\n"
                  % (original_bytes(filename).decode("latin-1"), part_type, len(payload),
                     hashlib.sha256(payload).hexdigest()))
    for defect in defects:
        out.write("Defect: %s\n" % defect)


def main() -> int:
    parser = argparse.ArgumentParser(description="Read one received mail message.")
    parser.add_argument("message", help="the message file, as received")
    parser.add_argument("--out", help="folder for summary.txt and the decoded parts")
    args = parser.parse_args()
    with open(args.message, "rb") as f:
        raw = f.read()
    if args.out:
        write_summary(raw, args.out)
    else:
        print_summary(raw)
    return 0


if __name__ == "__main__":
    sys.exit(main())
