#!/usr/bin/python3
"""A real SMTP server for tests (aiosmtpd) that keeps what it receives.

    capture_smtpd.py --dir DIR

Listens on 127.0.0.1 on a free port and, once listening, writes the port
number to DIR/port. Each message accepted becomes DIR/msg-NNNN.eml (the
data as received, dot-stuffing removed) and then DIR/msg-NNNN.envelope
(records "mail_from SENDER" and "rcpt_to RECIPIENT", in the format of
parse_message.py), so an .envelope file means its message is complete.
A recipient whose address begins with "refused" is refused with 550, as a
server refuses a mailbox it does not know. Runs until it is killed.
"""

import argparse
import asyncio
import logging
import os
import sys

from aiosmtpd.smtp import SMTP

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from parse_message import record  # noqa: E402


def write_atomically(path: str, data: bytes) -> None:
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def address_bytes(address: str) -> bytes:
    return address.encode("utf-8", "surrogateescape")


class CaptureHandler:
    def __init__(self, folder: str) -> None:
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options) -> str:
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope) -> str:
        self.count += 1
        base = os.path.join(self.folder, "msg-%04d" % self.count)
        write_atomically(base + ".eml", envelope.original_content or b"")
        lines = [record(b"mail_from", address_bytes(envelope.mail_from or ""))]
        lines += [record(b"rcpt_to", address_bytes(r)) for r in envelope.rcpt_tos]
        write_atomically(base + ".envelope", b"".join(lines))
        return "250 Message accepted"


async def serve(folder: str) -> None:
    handler = CaptureHandler(folder)
    loop = asyncio.get_running_loop()
    # A fixed host name: the default asks the resolver for this machine's name.
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", ident="capture-smtpd",
                     data_size_limit=1 << 31),
        "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    write_atomically(os.path.join(folder, "port"), b"%d\n" % port)
    async with server:
        await server.serve_forever()


def main() -> int:
    parser = argparse.ArgumentParser(description="SMTP server that keeps what it receives.")
    parser.add_argument("--dir", required=True, help="folder for the port file and the messages")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    asyncio.run(serve(args.dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
