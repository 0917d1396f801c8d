#!/usr/bin/env bash
# The benchmark: installs the peers, builds a release build-release/tessiva
# with the bench programs, and prints the table (also in
# bench/results/latest.txt) and a chart (bench/results/wall.png). Arguments
# go to run.py (--runs N, --sizes 1,10,100, --text-sizes 100,400,
# --peers curl,s-nail,swaks, --tls-peers curl,s-nail,msmtp,
# --slow-link-peers curl,msmtp, --recipients 1,10,100,1000,
# --sets smtp-sink,discard,terminal,tls,tiny,slow-link,text-bodies,floor,
# --tessiva-tls auto|on|off, --compare-with PROGRAM, --out-dir DIR;
# Tessiva always runs).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "postfix postfix/main_mailer_type select No configuration" | { [ "$(id -u)" -eq 0 ] && debconf-set-selections || sudo debconf-set-selections; } 2>/dev/null || true
bash scripts/install-deps.sh postfix curl s-nail swaks msmtp netcat-openbsd time libbenchmark-dev \
  openssl libssl-dev python3-matplotlib
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVA_SANITIZE=OFF -DTESSIVA_TESTS=OFF -DTESSIVA_BENCHMARKS=ON >/dev/null
cmake --build build-release
/usr/bin/python3 bench/run.py "$@"
