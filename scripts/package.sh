#!/usr/bin/env bash
# Builds the packages from release builds without sanitizers: the Debian
# package in build-release-pkg/ and the Windows zip in build-windows-pkg/.
#   bash scripts/package.sh          both
#   bash scripts/package.sh deb      the Debian package only (zip: the zip only)
# Installs what is missing with apt-get (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DEB_BUILD="${TESSIVA_DEB_BUILD_DIR:-$ROOT/build-release-pkg}"
ZIP_BUILD="${TESSIVA_ZIP_BUILD_DIR:-$ROOT/build-windows-pkg}"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
needs=()
for kind in "${kinds[@]}"; do
  case $kind in
    deb) needs+=(dpkg-dev) ;;  # dpkg-buildflags, and dpkg-shlibdeps for CPack
    zip) needs+=(g++-mingw-w64-x86-64-posix) ;;
    *) echo "usage: $0 [deb] [zip]" >&2; exit 64 ;;
  esac
done
bash scripts/install-deps.sh "${needs[@]}"

build_deb() {
  echo "== The Debian package, in $DEB_BUILD"
  # Debian's hardening flags, all of them. They map this folder's path to
  # ".", so none of the build machine's paths lands in the program.
  local cxxflags ldflags
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$DEB_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVA_SANITIZE=OFF -DTESSIVA_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$DEB_BUILD"
  (cd "$DEB_BUILD" && cpack -G DEB)
}

build_zip() {
  echo "== The Windows zip, in $ZIP_BUILD"
  local toolchain=()  # a configured folder keeps its compilers
  [ -f "$ZIP_BUILD/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake")
  cmake -S . -B "$ZIP_BUILD" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSIVA_TESTS=OFF >/dev/null
  cmake --build "$ZIP_BUILD"
  (cd "$ZIP_BUILD" && cpack -G ZIP)
}

for kind in "${kinds[@]}"; do
  "build_$kind"
done
