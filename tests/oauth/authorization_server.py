#!/usr/bin/python3
"""A real OAuth 2.0 authorization server for the tests (authlib and Flask).

    authorization_server.py --dir DIR --cert PEM --key KEY [options]

Listens over HTTPS on 127.0.0.1 on a free port and writes the port to
DIR/port once it listens. Its grants: authorization code with PKCE
(RFC 7636, S256 required) to any loopback redirect (RFC 8252), refresh
token with rotation (the old one revoked at once), client credentials with
client_secret_post, and the device authorization grant (RFC 8628).

Clients: "public-app" (no secret: code, device, refresh) and "daemon-app"
with the secret "daemon-secret" (client credentials only).

Endpoints: /token, /devicecode, /authorize; for the tests /test/state
(what was asked and issued, as JSON), /test/revoke (every refresh token
revoked), /test/deny (the next device request is denied),
/test/expire (the next device code expires after its first poll),
/test/answer?status=S&body=B (the next token request answered so).

--access-expires S  lifetime of the access tokens (default 3600)
--approve-after N   a device code is approved at its N-th poll (default 3)
--slow-down-at N    the N-th poll is answered "slow_down" (default 1; 0: never)
--interval S        the polling interval announced (default 5)
--lifetime S        the script ends by itself after S seconds (default 300)
"""

import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse

from authlib.integrations.flask_oauth2 import AuthorizationServer
from authlib.oauth2.rfc6749 import grants
from authlib.oauth2.rfc6749.models import ClientMixin
from authlib.oauth2.rfc7636 import CodeChallenge
from authlib.oauth2.rfc8628 import DeviceAuthorizationEndpoint, DeviceCodeGrant, DeviceCredentialDict
from flask import Flask, jsonify, request
from werkzeug.serving import make_server

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--access-expires", type=int, default=3600)
parser.add_argument("--approve-after", type=int, default=3)
parser.add_argument("--slow-down-at", type=int, default=1)
parser.add_argument("--interval", type=int, default=5)
parser.add_argument("--lifetime", type=int, default=300)
args = parser.parse_args()

lock = threading.Lock()
state = {
    "token_requests": 0,
    "grants": [],             # the grant type of each token request, in order
    "access_tokens": [],      # every access token issued
    "refresh_tokens": {},     # refresh token -> {"revoked": bool, "scope": ..., "client_id": ...}
    "device_polls": 0,
    "authorize_requests": 0,
    "deny_next": False,
    "expire_next": False,
    "canned": None,           # (status, body) for the next token request instead of the real answer
}


class User:
    def get_user_id(self):
        return 1


USER = User()


class Client(ClientMixin):
    def __init__(self, client_id, secret, grant_types, auth_method):
        self.client_id = client_id
        self.secret = secret
        self.grant_types = grant_types
        self.auth_method = auth_method

    def get_client_id(self):
        return self.client_id

    def get_default_redirect_uri(self):
        return None

    def get_allowed_scope(self, scope):
        return scope

    def check_redirect_uri(self, redirect_uri):
        # RFC 8252, 7.3: any port of the loopback address.
        parts = urllib.parse.urlsplit(redirect_uri)
        return parts.scheme == "http" and parts.hostname == "127.0.0.1"

    def check_client_secret(self, client_secret):
        return self.secret is not None and client_secret == self.secret

    def check_endpoint_auth_method(self, method, endpoint):
        return method == self.auth_method

    def check_response_type(self, response_type):
        return response_type == "code" and "authorization_code" in self.grant_types

    def check_grant_type(self, grant_type):
        return grant_type in self.grant_types


CLIENTS = {
    "public-app": Client("public-app", None,
                         ["authorization_code", "refresh_token", DeviceCodeGrant.GRANT_TYPE], "none"),
    "daemon-app": Client("daemon-app", "daemon-secret", ["client_credentials"], "client_secret_post"),
}


class Token(dict):
    def check_client(self, client):
        return self["client_id"] == client.get_client_id()

    def get_scope(self):
        return self.get("scope")

    def get_expires_in(self):
        return args.access_expires

    def is_expired(self):
        return False

    def is_revoked(self):
        return self["revoked"]


def save_token(token, req):
    with lock:
        state["access_tokens"].append(token["access_token"])
        if "refresh_token" in token:
            state["refresh_tokens"][token["refresh_token"]] = Token(
                revoked=False, scope=token.get("scope"), client_id=req.client.get_client_id(),
                refresh_token=token["refresh_token"])


app = Flask(__name__)
app.config["OAUTH2_REFRESH_TOKEN_GENERATOR"] = True
app.config["OAUTH2_TOKEN_EXPIRES_IN"] = {
    grant: args.access_expires
    for grant in ("authorization_code", "refresh_token", "client_credentials", DeviceCodeGrant.GRANT_TYPE)
}
server = AuthorizationServer(app, query_client=CLIENTS.get, save_token=save_token)

codes = {}
devices = {}


class AuthorizationCode(dict):
    # authlib's PKCE check reads these as attributes.
    @property
    def code_challenge(self):
        return self["code_challenge"]

    @property
    def code_challenge_method(self):
        return self["code_challenge_method"]

    def get_redirect_uri(self):
        return self["redirect_uri"]

    def get_scope(self):
        return self["scope"]

    def get_nonce(self):
        return None

    def get_auth_time(self):
        return None

    def get_code_challenge(self):
        return self["code_challenge"]

    def get_code_challenge_method(self):
        return self["code_challenge_method"]


class CodeGrant(grants.AuthorizationCodeGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["none"]

    def save_authorization_code(self, code, req):
        codes[code] = AuthorizationCode(
            code=code, client_id=req.client_id, redirect_uri=req.redirect_uri, scope=req.scope,
            code_challenge=req.data.get("code_challenge"),
            code_challenge_method=req.data.get("code_challenge_method"))

    def query_authorization_code(self, code, client):
        item = codes.get(code)
        if item and item["client_id"] == client.get_client_id():
            return item
        return None

    def delete_authorization_code(self, authorization_code):
        codes.pop(authorization_code["code"], None)

    def authenticate_user(self, authorization_code):
        return USER


class RefreshGrant(grants.RefreshTokenGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["none", "client_secret_post"]
    INCLUDE_NEW_REFRESH_TOKEN = True

    def authenticate_refresh_token(self, refresh_token):
        with lock:
            item = state["refresh_tokens"].get(refresh_token)
            if item and not item["revoked"]:
                return item
        return None

    def authenticate_user(self, credential):
        return USER

    def revoke_old_credential(self, credential):
        with lock:
            credential["revoked"] = True


class ClientCredentials(grants.ClientCredentialsGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["client_secret_post"]


class DeviceGrant(DeviceCodeGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = ["none"]

    def query_device_credential(self, device_code):
        with lock:
            state["device_polls"] += 1
            item = devices.get(device_code)
            if item is not None:
                item["polls"] += 1
                if item["expire"] and item["polls"] >= 2:
                    item["expires_at"] = time.time() - 1
        return item

    def query_user_grant(self, user_code):
        item = next(d for d in devices.values() if d["user_code"] == user_code)
        if item["deny"]:
            return USER, False
        if item["polls"] >= args.approve_after:
            return USER, True
        return None

    def create_token_response(self):
        # A device code is good for one token.
        devices.pop(self.request.credential["device_code"], None)
        return super().create_token_response()

    def should_slow_down(self, credential):
        return credential["polls"] == args.slow_down_at


class DeviceEndpoint(DeviceAuthorizationEndpoint):
    CLIENT_AUTH_METHODS = ["none"]
    INTERVAL = args.interval

    def get_verification_uri(self):
        return "https://127.0.0.1:%d/device" % port

    def save_device_credential(self, client_id, scope, data):
        with lock:
            deny, expire = state["deny_next"], state["expire_next"]
            state["deny_next"] = state["expire_next"] = False
        devices[data["device_code"]] = DeviceCredentialDict(
            client_id=client_id, scope=scope, polls=0, deny=deny, expire=expire,
            expires_at=time.time() + data["expires_in"], **data)


server.register_grant(CodeGrant, [CodeChallenge(required=True)])
server.register_grant(RefreshGrant)
server.register_grant(ClientCredentials)
server.register_grant(DeviceGrant)
server.register_endpoint(DeviceEndpoint)


@app.route("/token", methods=["POST"])
def token():
    with lock:
        state["token_requests"] += 1
        state["grants"].append(request.form.get("grant_type", ""))
        canned, state["canned"] = state["canned"], None
    if canned:
        return canned[1], canned[0], {"Content-Type": "application/json"}
    return server.create_token_response()


@app.route("/devicecode", methods=["POST"])
def devicecode():
    return server.create_endpoint_response(DeviceEndpoint.ENDPOINT_NAME)


@app.route("/authorize")
def authorize():
    # The user agrees at once: the scripted browser only follows.
    with lock:
        state["authorize_requests"] += 1
    return server.create_authorization_response(grant_user=USER)


@app.route("/test/state")
def test_state():
    with lock:
        return jsonify({
            "token_requests": state["token_requests"],
            "grants": state["grants"],
            "access_tokens": state["access_tokens"],
            "valid_refresh_tokens": [t for t, item in state["refresh_tokens"].items() if not item["revoked"]],
            "device_polls": state["device_polls"],
            "authorize_requests": state["authorize_requests"],
        })


@app.route("/test/revoke")
def test_revoke():
    with lock:
        for item in state["refresh_tokens"].values():
            item["revoked"] = True
    return "revoked"


@app.route("/test/deny")
def test_deny():
    with lock:
        state["deny_next"] = True
    return "deny"


@app.route("/test/answer")
def test_answer():
    with lock:
        state["canned"] = (int(request.args["status"]), request.args.get("body", ""))
    return "answer"


@app.route("/test/expire")
def test_expire():
    with lock:
        state["expire_next"] = True
    return "expire"


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
http = make_server("127.0.0.1", 0, app, threaded=True, ssl_context=context)
port = http.server_port
threading.Timer(args.lifetime, lambda: os._exit(0)).start()
with open(os.path.join(args.dir, "port.tmp"), "w") as f:
    f.write(str(port))
os.replace(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
http.serve_forever()
