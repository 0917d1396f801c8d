#!/bin/sh
# Sends one real message through build/tessiva: builds the program if
# needed, starts a real SMTP server (Debian's python3-aiosmtpd) on
# 127.0.0.1 on a free port, sends a script with a German text and an
# attachment, shows the dialogue and then what arrived, and stops the
# server again.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="${TESSIVA_BUILD_DIR:-$ROOT/build}"  # build/ unless given
PYTHON=/usr/bin/python3  # the Debian interpreter, which sees python3-aiosmtpd

say() { printf '\n=== %s\n' "$*"; }

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "The demo needs a Debian system (dpkg, apt-get)." >&2
  exit 1
fi
# Missing Debian packages are installed with apt-get as root, or through sudo.
bash "$ROOT/scripts/install-deps.sh"

say "Building tessiva in $BUILD"
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target tessiva

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessiva-demo.XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "Starting the SMTP server (aiosmtpd) on 127.0.0.1"
mkdir "$WORK/server"
"$PYTHON" -E -s -B "$ROOT/tests/support/capture_smtpd.py" --dir "$WORK/server" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
waited=0
while [ ! -f "$WORK/server/port" ]; do
  if ! kill -0 "$SERVER_PID" 2>/dev/null || [ "$waited" -ge 200 ]; then
    echo "The SMTP server did not start:" >&2
    cat "$WORK/server.log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
PORT=$(cat "$WORK/server/port")
echo "listening on 127.0.0.1:$PORT"

# The attachment: some bytes that have to arrive exactly as they are.
head -c 30000 /dev/urandom >"$WORK/messwerte.bin"

cat >"$WORK/mail.txt" <<EOF
HOST=127.0.0.1:$PORT
SENDER=Tessiva Demo <demo@example.com>
REPLYTO=demo@example.com
SUBJECT=Monatsbericht Maerz
TO=anna@example.com;bernd@example.com
CC=chef@example.com
BCC=archiv@example.com
ATT=$WORK/messwerte.bin
BODYBEGIN
Liebe Anna, lieber Bernd,

anbei die Messwerte für März. Die Übersicht zeigt größere
Schwankungen als im Februar; wir sprechen am Dienstag darüber.

Viele Grüße
Jürgen
BODYEND
EOF

say "The script $WORK/mail.txt"
cat "$WORK/mail.txt"
echo "attachment: messwerte.bin, $(wc -c <"$WORK/messwerte.bin") bytes, SHA-256 $(sha256sum "$WORK/messwerte.bin" | cut -d' ' -f1)"

say "tessiva $WORK/mail.txt"
status=0
"$BUILD/tessiva" "$WORK/mail.txt" || status=$?
echo "exit status: $status"
[ "$status" -eq 0 ] || exit "$status"

say "What arrived"
waited=0
while [ ! -f "$WORK/server/msg-0001.envelope" ]; do
  if [ "$waited" -ge 100 ]; then
    echo "No message arrived." >&2
    cat "$WORK/server.log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
sed -e 's/^mail_from\t/Envelope sender:    /' -e 's/^rcpt_to\t/Envelope recipient: /' "$WORK/server/msg-0001.envelope"
"$PYTHON" -E -s -B "$ROOT/tests/support/parse_message.py" "$WORK/server/msg-0001.eml"

say "Stopping the SMTP server"
