#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed.
# As root it installs what is missing with apt-get; otherwise it prints the
# exact command to run and fails, so nothing is half set up.
#
#   bash scripts/deps.sh          # as root
#   sudo bash scripts/deps.sh     # as anyone else
set -euo pipefail

packages=(
  build-essential cmake ninja-build python3 pkg-config
  clang-14 libclang-rt-14-dev
  # llvm-symbolizer-14, which the sanitizers' runtimes run to name a report's frames (without it
  # every frame is <null> and tests/tsan.supp, which matches names, suppresses nothing); clang-14
  # only recommends it.
  llvm-14
  sqlite3 libboost-json1.81-dev libutf8proc-dev libsimdjson-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  nodejs doxygen
  # Debian's SQLite 3.40, which the consumer test's app links beside our bundled one.
  libsqlite3-dev
  # The host's HTTP transport; zlib compresses the gzip bodies of its tests.
  libcurl4-openssl-dev zlib1g-dev
  # The system's CA store, the transport's default; it brings openssl, which makes the
  # certificates of the transport's TLS tests.
  ca-certificates
  # HTTP/2 for the TLS tests' Python server (tests/support/tls_test_server.py).
  python3-h2
  # Baselines of the benchmark suite, which the test build compiles too (simdjson is above).
  nlohmann-json3-dev
)
# SQLite itself is built from the amalgamation (cmake/VornixSQLite.cmake); the sqlite3 shell is
# for people. A build with VORNIX_USE_SYSTEM_SQLITE needs a libsqlite3-dev of 3.44 or newer,
# which Debian 12 does not have.
# matplotlib for the benchmark summary's plot, only. python3-munkres settles python3-fonttools'
# "scipy or munkres", whose scipy would pull in Boost 1.74 headers that conflict with Boost 1.81.
if [[ "${VORNIX_WITH_BENCH_BASELINES:-0}" == 1 ]]; then
  packages+=(python3-matplotlib python3-munkres)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm comes with Debian's npm package or with the nodesource build of nodejs.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

install="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends ${missing[*]} >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  # A minimal system has no sudo; root's own shell (su -) needs none.
  if command -v sudo >/dev/null 2>&1; then
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo $install" >&2
  else
    echo "Install them as root (su -, then the command; there is no sudo here):" >&2
    echo "  apt-get update && $install" >&2
  fi
  exit 1
fi
