#!/usr/bin/env bash
# Fetches the sync engine's SQLite core: the extension that the npm package @powersync/node 1.1.0
# ships for this machine's architecture (core 0.5.3; lib/libpowersync_x64.linux.so or
# lib/libpowersync_aarch64.linux.so), checked against scripts/engine-core.sha256 and installed as
# DEST/libpowersync.so.
#
#   scripts/fetch-engine-core.sh [DEST_DIR]            # default: build/engine-core
#   scripts/fetch-engine-core.sh --legacy [DEST_DIR]   # core 0.3.11 (x86-64 only), for the tests
#                                                      # of databases our earlier tool made
#
# Prints the path of the library. Does nothing when DEST_DIR already holds the verified file.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
legacy=0
if [[ "${1:-}" == "--legacy" ]]; then
  legacy=1
  shift
fi

machine="$(uname -m)"
if [[ $legacy == 1 ]]; then
  dest="${1:-$root/build/engine-core/0.3.11}"
  package="@powersync/node@0.2.0"
  if [[ "$machine" != x86_64 ]]; then
    echo "fetch-engine-core: @powersync/node 0.2.0 has no core for $machine; the tests of" \
         "databases made by core 0.3.11 are skipped" >&2
    exit 0
  fi
  member="package/lib/libpowersync.so"
else
  dest="${1:-$root/build/engine-core}"
  package="@powersync/node@1.1.0"
  case "$machine" in
    x86_64) member="package/lib/libpowersync_x64.linux.so" ;;
    aarch64 | arm64) member="package/lib/libpowersync_aarch64.linux.so" ;;
    *)
      echo "fetch-engine-core: $package ships Linux cores for x86_64 and aarch64 only, not" \
           "for $machine; give a core built for it with --engine-core or VORNIX_ENGINE_CORE" >&2
      exit 1
      ;;
  esac
fi

bash "$root/scripts/fetch-npm-files.sh" "$package" "$root/scripts/engine-core.sha256" "$dest" \
  "$member=libpowersync.so"
echo "$dest/libpowersync.so"
