#!/usr/bin/env bash
# Runs share_database.mjs: installs the engine's Node SDK (@powersync/node and better-sqlite3,
# pinned by package-lock.json, the two tarballs also by sha256) into SDK_DIR once, then runs the
# script there over databases in WORK_DIR.
#
#   run.sh VORNIX ENGINE_CORE SDK_DIR WORK_DIR
#
# better-sqlite3 12 needs Node 20 or later: when the node on PATH is older or missing, a pinned
# one is fetched into build/node/ (scripts/find-node.sh; VORNIX_FETCH_NODE=1 takes it always) and
# npm and node-gyp run under it too. Exit 77 (skipped) only when no Node 20 exists for this
# machine; a failed fetch or install, a missing engine core or a failed check is exit 1.
set -euo pipefail

tool="$1"
core="$2"
sdk="$3"
work="$4"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"

status=0
nodedir="$(bash "$root/scripts/find-node.sh" "$root/build/node")" || status=$?
if (( status == 77 )); then
  echo "SKIPPED: the SDK (better-sqlite3 12) needs Node 20 or later" >&2
  exit 77
elif (( status != 0 )); then
  exit 1
fi
if [[ "$(command -v node)" != "$nodedir/bin/node" ]]; then
  export PATH="$nodedir/bin:$PATH"
  # A fetched node trusts only the certificates built into it; Debian's trusts the system's, which
  # may hold a local CA that the registry's connection needs.
  if [[ -z "${NODE_EXTRA_CA_CERTS:-}" && -f /etc/ssl/certs/ca-certificates.crt ]]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
if [[ ! -f "$core" ]]; then
  echo "the engine core is missing ($core): run \`make engine-core\`" >&2
  exit 1
fi

# Two builds may run this at once; one installs, the other waits.
mkdir -p "$sdk"
exec 9>"$sdk/.lock"
flock 9
# better-sqlite3 is compiled for one node by one npm's node-gyp: another of either installs again.
stamp="$( (cat "$here/package.json" "$here/package-lock.json"
           node -p 'process.version + " " + process.versions.modules'
           command -v npm
           npm --version) | sha256sum | cut -d' ' -f1)"
if [[ "$(cat "$sdk/.installed" 2>/dev/null)" != "$stamp" ]]; then
  echo "installing the engine's Node SDK into $sdk (once; it compiles better-sqlite3)" >&2
  rm -rf "$sdk/node_modules" "$sdk/.installed"
  cp "$here/package.json" "$here/package-lock.json" "$sdk/"
  # The two packages the issue pins by sha256, beside the lockfile's own integrity sums.
  bash "$root/scripts/fetch-npm-files.sh" "@powersync/node@1.1.0" "$root/scripts/engine-core.sha256" "$sdk"
  bash "$root/scripts/fetch-npm-files.sh" "better-sqlite3@12.11.1" "$root/scripts/sqlite.sha256" "$sdk"
  # better-sqlite3 compiles against the headers that come with node (no download).
  if ! (cd "$sdk" && npm_config_nodedir="$nodedir" npm ci --no-audit --no-fund \
          --loglevel=error >"$sdk/npm.log" 2>&1); then
    echo "npm ci of the SDK failed (log: $sdk/npm.log):" >&2
    tail -n 20 "$sdk/npm.log" >&2
    exit 1
  fi
  echo "$stamp" >"$sdk/.installed"
fi
flock -u 9

rm -rf "$work"
mkdir -p "$work"
cp "$here/share_database.mjs" "$sdk/"
node "$sdk/share_database.mjs" "$tool" "$core" "$work"
