#!/usr/bin/env bash
# The main job end to end on the example data: set up a local database through the engine core,
# create all tables, import every example file, export one table and walk the project tree.
#
#   examples/demo.sh VORNIX_TOOL [WORK_DIR]
#
# The engine core comes from VORNIX_ENGINE_CORE (`make demo` fetches it and sets it); without it
# the tool uses plain SQLite tables, and says so.
set -euo pipefail

tool="$(realpath "$1")"
work="$(realpath -m "${2:-build/demo}")"
cd "$(dirname "$0")/.."   # paths below are relative to the repository
db="$work/local.db"

step() { printf '\n== %s\n' "$*"; }

step "Setting up"
mkdir -p "$work"
rm -f "$db" "$db-journal" "$db-wal" "$db-shm"
if [[ -n "${VORNIX_ENGINE_CORE:-}" ]]; then
  echo "engine core: $VORNIX_ENGINE_CORE"
else
  echo "engine core: none (VORNIX_ENGINE_CORE is not set)"
fi
echo "database: $db"

step "vornix init"
"$tool" init "$db"

step "vornix import (every file of examples/data)"
count=0
for file in examples/data/*.json examples/data/*.jsonl; do
  [[ -e "$file" ]] || continue
  name="$(basename "$file")"
  "$tool" import "$db" "${name%%.*}" "$file"
  count=$((count + 1))
done
echo "$count files imported"

step "vornix export $db vorn_erp_core_projects"
"$tool" export "$db" vorn_erp_core_projects

step "vornix tree $db prj-company (the projects below Company)"
"$tool" tree "$db" prj-company

step "Done"
echo "The database is kept at $db; try: $tool export $db organizations"
