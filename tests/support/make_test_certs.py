#!/usr/bin/python3
"""Makes the certificates of the TLS tests with the openssl command line.

    make_test_certs.py --dir DIR

Into DIR (which must exist), all with EC P-256 keys:
  ca.pem            the test CA ("Tessiva Test CA"), to be trusted through a CA file
  server.key        the key of every server certificate below
  localhost.pem     for "localhost", 127.0.0.1 and ::1, from the test CA
  other-name.pem    for "mail.example.org" only, from the test CA
  expired.pem       for localhost, from the test CA, valid in January 2020 only
  self-signed.pem   for localhost, signed by its own key
  unrelated.pem     for localhost from another CA, with that CA's certificate
  unrelated-leaf.pem  the same without the CA's certificate
  forged.pem        for localhost from a CA of the test CA's name and serial
                    number but another key, with that CA's certificate
  forged-leaf.pem   the same without the CA's certificate
  client.pem        a client's ("Tessiva Test Client"), from the test CA, with server.key
  client-other.pem  the same from the other CA, which the servers do not trust
  client-encrypted.key  server.key encrypted with the pass phrase "geheim-1"
  server.pin, other-ca.pin  the pins of server.key and other-ca.key: "sha256//" and
                    the base64 of the SHA-256 of the key's SubjectPublicKeyInfo
Every ECDSA signature has r and s of full length (see full_length_signature).
Writes DIR/done last, so that its presence means the set is complete.
"""

import argparse
import base64
import hashlib
import datetime
import os
import subprocess
import sys

OPENSSL = "/usr/bin/openssl"
CA_NAME = "/CN=Tessiva Test CA/O=Tessiva Tests"
CA_SERIAL = "0x1001"
LOCALHOST_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1"

CA_CONFIG = """\
[ ca ]
default_ca = test_ca
[ test_ca ]
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[ any ]
commonName = supplied
"""


def openssl(*args: str) -> None:
    run = subprocess.run([OPENSSL, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write("openssl %s failed:\n%s%s" % (" ".join(args), run.stdout, run.stderr))
        sys.exit(1)


def der_item(data: bytes, at: int):
    """The tag, the content's start and its end of the DER item at `at`."""
    tag, length = data[at], data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def full_length_signature(pem: str) -> bool:
    """Whether r and s of the certificate's ECDSA signature both take all 32
    bytes. Wine's crypt32 verifies a signature with a shorter one (a leading
    zero byte, about one certificate in 128) as invalid; real Windows does
    not. Random keys and signatures made such a certificate now and then,
    and the chain checks under Wine then failed a test that passed when run
    again with a new set."""
    der = subprocess.run([OPENSSL, "x509", "-in", pem, "-outform", "DER"], stdin=subprocess.DEVNULL,
                         capture_output=True, check=True).stdout
    _, start, _ = der_item(der, 0)
    _, _, end = der_item(der, start)            # to be signed
    _, _, end = der_item(der, end)              # the algorithm
    _, bits, _ = der_item(der, end)             # the signature's BIT STRING
    _, at, _ = der_item(der, bits + 1)          # its ECDSA-Sig-Value, after the unused-bits byte
    for _ in range(2):
        _, value, at = der_item(der, at)
        number = der[value:at].lstrip(b"\0")
        if len(number) != 32:
            return False
    return True


def until_full_length(make, pem: str) -> None:
    for _ in range(100):
        make()
        if full_length_signature(pem):
            return
    sys.stderr.write("no signature of full length for %s\n" % pem)
    sys.exit(1)


def new_key(path: str) -> None:
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


def new_ca(folder: str, name: str, key: str, cert: str, serial: str) -> None:
    new_key(key)
    until_full_length(lambda: openssl("req", "-x509", "-new", "-key", key, "-out", cert, "-subj", name, "-days", "30",
                                      "-set_serial", serial,
                                      "-addext", "basicConstraints=critical,CA:TRUE",
                                      "-addext", "keyUsage=critical,keyCertSign,cRLSign"), cert)
    # Each CA keeps its own issuing records.
    records = cert + ".records"
    os.makedirs(os.path.join(records, "issued"), exist_ok=True)
    open(os.path.join(records, "index.txt"), "w").close()
    with open(os.path.join(records, "serial"), "w") as f:
        f.write("2000\n")
    with open(os.path.join(records, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=records))


def stamp(moment: datetime.datetime) -> str:
    return moment.strftime("%Y%m%d%H%M%SZ")


def issue(folder: str, ca_cert: str, ca_key: str, subject: str, names: str, out: str,
          start: datetime.datetime, end: datetime.datetime, usage: str = "serverAuth") -> None:
    request = out + ".csr"
    openssl("req", "-new", "-key", os.path.join(folder, "server.key"), "-out", request, "-subj", subject,
            "-addext", "subjectAltName=" + names,
            "-addext", "extendedKeyUsage=" + usage,
            "-addext", "basicConstraints=critical,CA:FALSE")
    until_full_length(lambda: openssl("ca", "-batch", "-notext", "-config", os.path.join(ca_cert + ".records", "ca.cnf"),
                                      "-cert", ca_cert, "-keyfile", ca_key, "-in", request, "-out", out,
                                      "-startdate", stamp(start), "-enddate", stamp(end)), out)
    os.remove(request)


def concatenate(out: str, *parts: str) -> None:
    with open(out, "w") as f:
        for part in parts:
            with open(part) as p:
                f.write(p.read())


def main() -> int:
    parser = argparse.ArgumentParser(description="Makes the TLS tests' certificates.")
    parser.add_argument("--dir", required=True)
    folder = os.path.abspath(parser.parse_args().dir)
    os.chdir(folder)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    valid = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
    expired = (datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc),
               datetime.datetime(2020, 1, 31, tzinfo=datetime.timezone.utc))

    new_key("server.key")
    new_ca(folder, CA_NAME, "ca.key", "ca.pem", CA_SERIAL)
    issue(folder, "ca.pem", "ca.key", "/CN=localhost", LOCALHOST_NAMES, "localhost.pem", *valid)
    issue(folder, "ca.pem", "ca.key", "/CN=mail.example.org", "DNS:mail.example.org", "other-name.pem", *valid)
    issue(folder, "ca.pem", "ca.key", "/CN=localhost", LOCALHOST_NAMES, "expired.pem", *expired)

    until_full_length(lambda: openssl("req", "-x509", "-new", "-key", "server.key", "-out", "self-signed.pem",
                                      "-subj", "/CN=localhost", "-days", "30",
                                      "-addext", "subjectAltName=" + LOCALHOST_NAMES), "self-signed.pem")

    new_ca(folder, "/CN=Tessiva Other CA/O=Elsewhere", "other-ca.key", "other-ca.pem", "0x2002")
    issue(folder, "other-ca.pem", "other-ca.key", "/CN=localhost", LOCALHOST_NAMES, "unrelated-leaf.pem", *valid)
    concatenate("unrelated.pem", "unrelated-leaf.pem", "other-ca.pem")

    # The test CA's name and serial number: only the key tells it apart.
    new_ca(folder, CA_NAME, "forged-ca.key", "forged-ca.pem", CA_SERIAL)
    issue(folder, "forged-ca.pem", "forged-ca.key", "/CN=localhost", LOCALHOST_NAMES, "forged-leaf.pem", *valid)
    concatenate("forged.pem", "forged-leaf.pem", "forged-ca.pem")

    issue(folder, "ca.pem", "ca.key", "/CN=Tessiva Test Client", "DNS:client.example", "client.pem", *valid,
          usage="clientAuth")
    issue(folder, "other-ca.pem", "other-ca.key", "/CN=Tessiva Test Client", "DNS:client.example",
          "client-other.pem", *valid, usage="clientAuth")
    openssl("pkey", "-in", "server.key", "-aes256", "-passout", "pass:geheim-1", "-out", "client-encrypted.key")

    for key in ("server", "other-ca"):
        der = subprocess.run([OPENSSL, "pkey", "-in", key + ".key", "-pubout", "-outform", "DER"],
                             capture_output=True, check=True).stdout
        with open(key + ".pin", "w") as f:
            f.write("sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode())

    open("done", "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
