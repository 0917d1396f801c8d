#!/usr/bin/python3
"""A scripted browser for the browser login's tests.

    browser.py --url URL --ca CA_FILE --out FILE

Opens URL (the authorization server's, over HTTPS trusting CA_FILE),
follows its redirect to the loopback address, and writes the final status
and page to FILE (written whole at the end).
"""

import argparse
import os
import ssl
import urllib.error
import urllib.request

parser = argparse.ArgumentParser()
parser.add_argument("--url", required=True)
parser.add_argument("--ca", required=True)
parser.add_argument("--out", required=True)
args = parser.parse_args()

context = ssl.create_default_context(cafile=args.ca)
opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context))
try:
    with opener.open(args.url, timeout=60) as response:
        result = "%d %s\n%s" % (response.status, response.geturl(), response.read().decode("utf-8"))
except urllib.error.HTTPError as error:
    result = "%d %s\n%s" % (error.code, error.geturl(), error.read().decode("utf-8", "replace"))
except Exception as error:  # noqa: BLE001 - the test reads what went wrong
    result = "failed %r" % (error,)
with open(args.out + ".tmp", "w", encoding="utf-8") as f:
    f.write(result)
os.replace(args.out + ".tmp", args.out)
