#!/usr/bin/python3
"""Reads one mail message as a mail reader shows it: Python's email package
with its default policy, encoded words (RFC 2047) and extended parameters
(RFC 2231) decoded.

    read_headers.py MESSAGE OUT

OUT gets one record per line, fields as in parse_message.py (separated by
a tab, backslash, tab, CR and LF escaped), texts in UTF-8 (bytes that did
not decode kept as they were). PART numbers the parts as message.walk()
meets them, 0 for the message itself.

    header    PART  NAME  TEXT             every header, decoded
    address   PART  NAME  DISPLAY  ADDRESS each mailbox of an address header
    param     PART  NAME  PARAM  VALUE     the parameters of Content-Type
                                           and Content-Disposition, decoded
    filename  PART  FILENAME               what get_filename() gives
    part      PART  TYPE                   each part's content type
    body      PART  BYTES                  the payload of a single part,
                                           decoded from its transfer encoding
    defect    PART  DESCRIPTION            a defect of the part or a header
"""

import email
import email.policy
import sys


def escape_field(data: bytes) -> bytes:
    return (data.replace(b"\\", b"\\\\").replace(b"\t", b"\\t")
            .replace(b"\r", b"\\r").replace(b"\n", b"\\n"))


def field(value) -> bytes:
    if isinstance(value, bytes):
        return value
    return str(value).encode("utf-8", "surrogateescape")


def record(*fields) -> bytes:
    return b"\t".join(escape_field(field(f)) for f in fields) + b"\n"


def main() -> int:
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.default)
    lines = []
    for number, part in enumerate(message.walk()):
        lines.append(record(b"part", number, part.get_content_type()))
        for defect in part.defects:
            lines.append(record(b"defect", number, type(defect).__name__ + ": " + str(defect)))
        for name, header in part.items():
            lines.append(record(b"header", number, name, str(header)))
            for defect in getattr(header, "defects", ()):
                lines.append(record(b"defect", number, name + ": " + type(defect).__name__ + ": " + str(defect)))
            for address in getattr(header, "addresses", ()):
                lines.append(record(b"address", number, name, address.display_name, address.addr_spec))
            for param, value in getattr(header, "params", {}).items():
                lines.append(record(b"param", number, name, param, value))
        if part.get_filename() is not None:
            lines.append(record(b"filename", number, part.get_filename()))
        if not part.is_multipart():
            lines.append(record(b"body", number, part.get_payload(decode=True) or b""))
    with open(sys.argv[2], "wb") as f:
        f.writelines(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
