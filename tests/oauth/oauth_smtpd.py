#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) that takes logins with OAuth tokens only.

    oauth_smtpd.py --dir DIR --state URL --ca CA_FILE [--mechanisms "OAUTHBEARER XOAUTH2"]

Listens on 127.0.0.1 on a free port, writes it to DIR/port. Offers the
given mechanisms (OAUTHBEARER, RFC 7628, and XOAUTH2), each token checked
against the access tokens the authorization server issued (its /test/state
at URL, trusting CA_FILE); a refused token gets the JSON error challenge,
then 535. Each login is appended to DIR/logins as "MECHANISM USER TOKEN";
each message's data is written to DIR/msg-N.eml. Ends after 240 seconds.
"""

import argparse
import asyncio
import base64
import json
import os
import ssl
import threading
import urllib.request

from aiosmtpd.smtp import SMTP, AuthResult

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--state", required=True)
parser.add_argument("--ca", required=True)
parser.add_argument("--mechanisms", default="OAUTHBEARER XOAUTH2")
args = parser.parse_args()
offered = args.mechanisms.split()


def issued(token):
    context = ssl.create_default_context(cafile=args.ca)
    with urllib.request.urlopen(args.state, context=context, timeout=30) as response:
        return token in json.load(response)["access_tokens"]


ERROR = base64.b64encode(json.dumps({"status": "invalid_token", "scope": "smtp"}).encode()).decode()


class Handler:
    def __init__(self):
        self.count = 0

    async def _check(self, server, mechanism, user, token):
        if user and token and issued(token):
            with open(os.path.join(args.dir, "logins"), "a") as f:
                f.write("%s %s %s\n" % (mechanism, user, token))
            return AuthResult(success=True, auth_data=user)
        # The error as a challenge; the client's answer ends the exchange.
        await server.challenge_auth(ERROR, encode_to_b64=False)
        return AuthResult(success=False)

    async def auth_OAUTHBEARER(self, server, words):
        response = base64.b64decode(words[1]) if len(words) > 1 else await server.challenge_auth("")
        # n,a=USER,^Aauth=Bearer TOKEN^A^A
        fields = response.split(b"\x01")
        header = fields[0].decode()
        user = next((part[2:] for part in header.split(",") if part.startswith("a=")), "")
        user = user.replace("=2C", ",").replace("=3D", "=")
        token = next((f[12:].decode() for f in fields if f.startswith(b"auth=Bearer ")), "")
        return await self._check(server, "OAUTHBEARER", user, token)

    async def auth_XOAUTH2(self, server, words):
        response = base64.b64decode(words[1]) if len(words) > 1 else await server.challenge_auth("")
        fields = response.split(b"\x01")
        user = next((f[5:].decode() for f in fields if f.startswith(b"user=")), "")
        token = next((f[12:].decode() for f in fields if f.startswith(b"auth=Bearer ")), "")
        return await self._check(server, "XOAUTH2", user, token)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(args.dir, "msg-%d.eml" % self.count), "wb") as f:
            f.write(envelope.original_content or envelope.content)
        return "250 OK"


class Server(SMTP):
    pass


async def main():
    handler = Handler()
    for name in ("OAUTHBEARER", "XOAUTH2"):
        if name not in offered:
            delattr(Handler, "auth_" + name)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Server(handler, auth_require_tls=False, auth_required=True,
                       auth_exclude_mechanism=["LOGIN", "PLAIN"]),
        "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(args.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.replace(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
    await asyncio.sleep(240)


threading.Timer(250, lambda: os._exit(0)).start()
asyncio.run(main())
