#!/usr/bin/env bash
# The Windows build and its tests, on a Debian machine: installs mingw-w64
# and Wine if missing, builds tessiva.exe and the Windows test programs into
# build-windows/, runs those under Wine, then runs the end-to-end tests of
# tessiva.exe from a Linux test program against local SMTP servers. Under CI
# (the environment variable CI set) warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${TESSIVA_WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
HOST_BUILD="$BUILD/host"
werror=OFF
[ -z "${CI:-}" ] || werror=ON

# Missing Debian packages are installed with apt-get as root, or through sudo.
# Wine's TLS (Schannel) stands on GnuTLS, which Wine only recommends.
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine64 libgnutls30

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)

echo "== Building tessiva.exe and the Windows tests in $BUILD"
toolchain=()  # a configured folder keeps its compilers
[ -f "$BUILD/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake")
cmake -S . -B "$BUILD" -G Ninja "${toolchain[@]}" -DTESSIVA_WINE="$WINE" -DTESSIVA_WERROR=$werror >/dev/null
cmake --build "$BUILD"

# Wine's prefix, made once and quietly; no Mono or Gecko is asked for.
export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Creating the Wine prefix $WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1
fi
# One server for every test, kept until the end, and the prefix's own
# background processes started here, away from any test: started by a
# test's program they would hold its output pipes open after it ended.
"$WINESERVER" -k >/dev/null 2>&1 || true  # one left from wineboot or an interrupted run
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot </dev/null >/dev/null 2>&1
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT

echo "== Unit tests under Wine"
# Now and then Wine fails to start a program, or a socket under its
# emulation stalls: a failed test is run again, up to three times in all.
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 120 --repeat until-pass:3

echo "== tessiva.exe under Wine, tested from Linux"
cmake -S . -B "$HOST_BUILD" -G Ninja -DTESSIVA_SANITIZE=OFF -DTESSIVA_WERROR=$werror \
  -DTESSIVA_WINDOWS_PROGRAM="$BUILD/tessiva.exe" -DTESSIVA_WINE="$WINE" >/dev/null
cmake --build "$HOST_BUILD" --target windows_program_tests tessiva
ctest --test-dir "$HOST_BUILD" -R '^WindowsProgram\.' --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:3
