#!/usr/bin/python3
"""A real SMTP server for tests (aiosmtpd) that keeps what it receives.

    capture_smtpd.py --dir DIR [--tls starttls|implicit --cert PEM --key KEY
                     [--require-starttls]]
                     [--auth-user NAME --auth-password PASSWORD [--auth-without-tls]]

Listens on 127.0.0.1 on a free port and, once listening, writes the port
number to DIR/port. Each message accepted becomes DIR/msg-NNNN.eml (the
data as received, dot-stuffing removed) and then DIR/msg-NNNN.envelope
(records "mail_from SENDER", "rcpt_to RECIPIENT", for a message that
came encrypted "tls VERSION", and for one from a session that logged in
"login USER", in the format of parse_message.py), so an .envelope file
means its message is complete. A recipient whose address begins with
"refused" is refused with 550, as a server refuses a mailbox it does not
know. With --tls starttls the server offers STARTTLS (and with
--require-starttls refuses everything but EHLO, NOOP and QUIT before it);
with --tls implicit it speaks TLS from the start. With --auth-user and
--auth-password it offers AUTH PLAIN and LOGIN, takes that login only and
no mail before it, and (unless --auth-without-tls) no AUTH before TLS.
Runs until it is killed.
"""

import argparse
import asyncio
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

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
        tls = server.transport.get_extra_info("ssl_object") if server.transport else None
        if tls is not None:
            lines.append(record(b"tls", (tls.version() or "").encode()))
        if session.authenticated and session.login_data is not None:
            lines.append(record(b"login", session.login_data))
        write_atomically(base + ".envelope", b"".join(lines))
        return "250 Message accepted"


class Authenticator:
    """Takes one user name and its password, compared as bytes."""

    def __init__(self, user: bytes, password: bytes) -> None:
        self.user = user
        self.password = password

    def __call__(self, server, session, envelope, mechanism, auth_data) -> AuthResult:
        good = (isinstance(auth_data, LoginPassword)
                and auth_data.login == self.user and auth_data.password == self.password)
        return AuthResult(success=good, handled=False, auth_data=auth_data)


async def serve(args: argparse.Namespace) -> None:
    folder = args.dir
    handler = CaptureHandler(folder)
    loop = asyncio.get_running_loop()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    starttls = context if args.tls == "starttls" else None
    implicit = context if args.tls == "implicit" else None
    auth = {}
    if args.auth_user is not None:
        # Arguments as the system gave their bytes.
        auth = dict(authenticator=Authenticator(os.fsencode(args.auth_user), os.fsencode(args.auth_password)),
                    auth_required=True, auth_require_tls=not args.auth_without_tls)
    # A fixed host name: the default asks the resolver for this machine's name.
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", ident="capture-smtpd",
                     data_size_limit=1 << 31, tls_context=starttls,
                     require_starttls=args.require_starttls, **auth),
        "127.0.0.1", 0, ssl=implicit)
    port = server.sockets[0].getsockname()[1]
    write_atomically(os.path.join(folder, "port"), b"%d\n" % port)
    async with server:
        await server.serve_forever()


def main() -> int:
    parser = argparse.ArgumentParser(description="SMTP server that keeps what it receives.")
    parser.add_argument("--dir", required=True, help="folder for the port file and the messages")
    parser.add_argument("--tls", choices=["starttls", "implicit"], help="STARTTLS offered, or TLS from the start")
    parser.add_argument("--cert", help="the server's certificate chain (PEM)")
    parser.add_argument("--key", help="its key (PEM)")
    parser.add_argument("--require-starttls", action="store_true", help="nothing but EHLO, NOOP, QUIT before STARTTLS")
    parser.add_argument("--auth-user", help="the one user name AUTH takes")
    parser.add_argument("--auth-password", help="its password")
    parser.add_argument("--auth-without-tls", action="store_true", help="AUTH also before TLS")
    args = parser.parse_args()
    if args.tls and not (args.cert and args.key):
        parser.error("--tls needs --cert and --key")
    if (args.auth_user is None) != (args.auth_password is None):
        parser.error("--auth-user and --auth-password go together")
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
