#!/usr/bin/env bash
# The packages as users get them. Builds the Debian package and the Windows
# zip (scripts/package.sh); lints the package and its manual pages; installs
# the package with apt-get and, with the build folder moved away, runs
# /usr/bin/tessiva and sends the installed example script to a local SMTP
# server (aiosmtpd); checks the zip's files byte for byte and runs its
# tessiva.exe under Wine, which sends the zip's example script too; then
# removes the package again, also when a check fails. Runs as root, or
# through sudo; installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export TESSIVA_DEB_BUILD_DIR="${TESSIVA_DEB_BUILD_DIR:-$ROOT/build-release-pkg}"
export TESSIVA_ZIP_BUILD_DIR="${TESSIVA_ZIP_BUILD_DIR:-$ROOT/build-windows-pkg}"
DEB_BUILD=$TESSIVA_DEB_BUILD_DIR
ZIP_BUILD=$TESSIVA_ZIP_BUILD_DIR
PYTHON=/usr/bin/python3  # the Debian interpreter, which sees python3-aiosmtpd
CHECK=("$PYTHON" -E -s -B "$ROOT/scripts/check-package.py")

say() { printf '\n== %s\n' "$*"; }
fail() {
  echo "test-package: $*" >&2
  exit 1
}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# lintian, mandoc and groff for the lint; man-db for man; Wine for the .exe;
# binutils for strings and readelf.
bash scripts/install-deps.sh lintian mandoc groff-base man-db unzip binutils wine64 g++-mingw-w64-x86-64-posix
bash scripts/package.sh deb zip

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$DEB_BUILD/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $DEB_BUILD/CPackConfig.cmake"
DEB="$DEB_BUILD/tessiva_${version}_amd64.deb"
ZIP="$ZIP_BUILD/tessiva-${version}-win64.zip"
[ -f "$DEB" ] || fail "$DEB was not made"
[ -f "$ZIP" ] || fail "$ZIP was not made"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessiva-package.XXXXXX")
SERVER_PID=""
INSTALLED=0
MOVED=""
WINESERVER=""
cleanup() {
  local status=$?
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  if [ -n "$WINESERVER" ]; then
    WINEPREFIX="$ZIP_BUILD/wineprefix" "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  [ -z "$MOVED" ] || mv "$MOVED" "$DEB_BUILD"
  if [ "$INSTALLED" = 1 ]; then
    echo "Removing the package tessiva"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove --purge -y -qq tessiva >/dev/null ||
      { echo "test-package: the package could not be removed" >&2; status=1; }
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "The Debian package $(basename "$DEB")"
dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB" | awk '{print $6}' | sed 's|/$||' | sort >"$WORK/contents"
cat >"$WORK/contents.expected" <<EOF
./usr
./usr/bin
./usr/bin/tessiva
./usr/share
./usr/share/doc
./usr/share/doc/tessiva
./usr/share/doc/tessiva/README.md
./usr/share/doc/tessiva/changelog.gz
./usr/share/doc/tessiva/copyright
./usr/share/doc/tessiva/examples
./usr/share/doc/tessiva/examples/beispiel.txt
./usr/share/man
./usr/share/man/en
./usr/share/man/en/man1
./usr/share/man/en/man1/tessiva.1.gz
./usr/share/man/man1
./usr/share/man/man1/tessiva.1.gz
EOF
sort -o "$WORK/contents.expected" "$WORK/contents.expected"
diff -u "$WORK/contents.expected" "$WORK/contents" || fail "the package holds other files than these"
depends=$(dpkg-deb --field "$DEB" Depends)
for library in libc6 libstdc++6 libcurl4; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends ($depends) lacks $library"
done
mkdir "$WORK/deb"
dpkg-deb --extract "$DEB" "$WORK/deb"
changelog_version=$(zcat "$WORK/deb/usr/share/doc/tessiva/changelog.gz" | sed -n '1s/^tessiva (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's newest entry is $changelog_version, the package $version: add an entry to packaging/debian/changelog"

say "lintian"
lintian --display-info --fail-on error "$DEB"

say "The manual pages"
for page in man1/tessiva.1.gz en/man1/tessiva.1.gz; do
  zcat "$WORK/deb/usr/share/man/$page" >"$WORK/page.1"
  grep -q "^\.TH TESSIVA 1 .* \"Tessiva $version\"" "$WORK/page.1" || fail "$page: no .TH line for version $version"
  lint=$(mandoc -T lint "$WORK/page.1" 2>&1) || true
  [ -z "$lint" ] || fail "$page: mandoc -T lint: $lint"
  # -k: the page is UTF-8, as its coding line says.
  lint=$(groff -k -ww -man -z "$WORK/page.1" 2>&1) || fail "$page: groff failed: $lint"
  [ -z "$lint" ] || fail "$page: groff -ww: $lint"
  lint=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$WORK/page.1" 2>&1 >/dev/null) || true
  [ -z "$lint" ] || fail "$page: man --warnings: $lint"
  echo "$page: $(lexgrog "$WORK/page.1" | cut -d: -f2-), no warnings"
done

say "Installing $(basename "$DEB") with apt-get"
if dpkg-query -W -f='${Status}' tessiva 2>/dev/null | grep -q "install ok installed"; then
  echo "A package tessiva is installed already; it is replaced and removed at the end."
fi
INSTALLED=1
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$DEB" >/dev/null
dpkg-query -W -f='${Package} ${Version} ${Status}\n' tessiva
[ "$(dpkg-query -W -f='${Version}' tessiva)" = "$version" ] || fail "the installed version is not $version"

# The installed program on its own: the build folder is out of the way.
rm -rf "$DEB_BUILD.away"  # left by a run that was killed
mv "$DEB_BUILD" "$DEB_BUILD.away"
MOVED="$DEB_BUILD.away"

say "/usr/bin/tessiva --version"
/usr/bin/tessiva --version >"$WORK/version.out"
cat "$WORK/version.out"
grep -q "^Tessiva $version " "$WORK/version.out" || fail "the banner does not name version $version"
for tree in "$ROOT" "$DEB_BUILD"; do
  if strings -a /usr/bin/tessiva | grep -F -q "$tree"; then fail "/usr/bin/tessiva holds the path $tree"; fi
done
if readelf -d /usr/bin/tessiva | grep -E -q 'RPATH|RUNPATH'; then fail "/usr/bin/tessiva has a library path"; fi
echo "no path of the source or build folder in the program, no library path"

say "man tessiva"
german=$(man -L de -w tessiva)
english=$(man -L en -w tessiva)
echo "German:  $german"
echo "English: $english"
[ "$german" = /usr/share/man/man1/tessiva.1.gz ] || fail "man finds no German page"
[ "$english" = /usr/share/man/en/man1/tessiva.1.gz ] || fail "man finds no English page"
MANWIDTH=80 man -L de tessiva 2>/dev/null | grep -q "EXIT-STATUS" || fail "man tessiva does not show the German page"

say "Starting the SMTP server (aiosmtpd) on 127.0.0.1"
mkdir "$WORK/server"
"$PYTHON" -E -s -B "$ROOT/tests/support/capture_smtpd.py" --dir "$WORK/server" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
waited=0
while [ ! -f "$WORK/server/port" ]; do
  if ! kill -0 "$SERVER_PID" 2>/dev/null || [ "$waited" -ge 200 ]; then
    cat "$WORK/server.log" >&2
    fail "the SMTP server did not start"
  fi
  sleep 0.1
  waited=$((waited + 1))
done
PORT=$(cat "$WORK/server/port")
echo "listening on 127.0.0.1:$PORT"

# Waits for message N to arrive and checks it against the script file.
check_arrived() {
  local base waited=0
  base="$WORK/server/$(printf 'msg-%04d' "$1")"
  while [ ! -f "$base.envelope" ]; do
    [ "$waited" -lt 100 ] || { cat "$WORK/server.log" >&2; fail "message $1 did not arrive"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  "${CHECK[@]}" arrived "$base.eml" "$base.envelope" "$2" "$3"
}

say "/usr/bin/tessiva /usr/share/doc/tessiva/examples/beispiel.txt /HOST=127.0.0.1:$PORT"
(cd "$WORK" && /usr/bin/tessiva /usr/share/doc/tessiva/examples/beispiel.txt "/HOST=127.0.0.1:$PORT") ||
  fail "the installed program did not send (exit status $?)"
check_arrived 1 "$ROOT/examples/beispiel.txt" utf-8

mv "$MOVED" "$DEB_BUILD"
MOVED=""

say "The Windows zip $(basename "$ZIP")"
top="tessiva-${version}-win64"
unzip -Z1 "$ZIP" | sort >"$WORK/zip.contents"
printf '%s\n' "$top/" "$top/tessiva.exe" "$top/TESSIVA.INI" "$top/BEISPIEL.TXT" "$top/LIESMICH.TXT" | sort >"$WORK/zip.expected"
# A zip may or may not list the folder itself.
grep -q "^$top/\$" "$WORK/zip.contents" || sed -i "\\|^$top/\$|d" "$WORK/zip.expected"
diff -u "$WORK/zip.expected" "$WORK/zip.contents" || fail "the zip holds other files than these"
mkdir "$WORK/zip"
unzip -q "$ZIP" -d "$WORK/zip"
"${CHECK[@]}" windows-texts "$WORK/zip/$top"
dlls=$(x86_64-w64-mingw32-objdump -p "$WORK/zip/$top/tessiva.exe" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
echo "tessiva.exe imports: $dlls"
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | user32.dll | advapi32.dll | ws2_32.dll | mswsock.dll | msvcrt.dll | crypt32.dll | secur32.dll | bcrypt.dll | winhttp.dll) ;;
    *) fail "tessiva.exe needs $dll, which is not part of Windows" ;;
  esac
done

say "tessiva.exe from the zip under Wine"
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
export WINEPREFIX="$ZIP_BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  "$WINE" wineboot -i </dev/null >/dev/null 2>&1
fi
# One server for both runs, and the prefix's own background processes
# started here, before the runs whose output is read.
"$WINESERVER" -k >/dev/null 2>&1 || true  # one left from wineboot or an interrupted run
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot </dev/null >/dev/null 2>&1
cd "$WORK/zip/$top"
"$WINE" tessiva.exe --version </dev/null >"$WORK/wine-version.out" 2>"$WORK/wine.err" ||
  { cat "$WORK/wine.err" >&2; fail "tessiva.exe --version failed under Wine"; }
tr -d '\r' <"$WORK/wine-version.out"
grep -q "^Tessiva $version " "$WORK/wine-version.out" || fail "tessiva.exe's banner does not name version $version"
echo "> tessiva.exe BEISPIEL.TXT /HOST=127.0.0.1:$PORT (beside TESSIVA.INI)"
"$WINE" tessiva.exe BEISPIEL.TXT "/HOST=127.0.0.1:$PORT" </dev/null >"$WORK/wine-send.out" 2>"$WORK/wine.err" ||
  { tr -d '\r' <"$WORK/wine-send.out"; cat "$WORK/wine.err" >&2; fail "tessiva.exe did not send under Wine"; }
tr -d '\r' <"$WORK/wine-send.out"
check_arrived 2 "$ROOT/examples/beispiel.txt" iso-8859-1
cd "$ROOT"

say "The packages passed"
echo "$DEB"
echo "$ZIP"
