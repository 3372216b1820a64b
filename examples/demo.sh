#!/usr/bin/env bash
# The main job end to end on the example data: set up a local database through the engine core,
# create all tables, import every example file, export one table and walk the project tree.
#
#   examples/demo.sh VORNIX_TOOL [WORK_DIR]
#
# The engine core is the one the tool finds (VORNIX_ENGINE_CORE, which `make demo` sets, else the one
# installed with it or fetched by its build); when it finds none, the demo asks for plain tables.
set -euo pipefail

tool="$(realpath "$1")"
work="$(realpath -m "${2:-build/demo}")"
cd "$(dirname "$0")/.."   # paths below are relative to the repository
db="$work/local.db"

step() { printf '\n== %s\n' "$*"; }

step "Setting up"
mkdir -p "$work"
rm -f "$db" "$db-journal" "$db-wal" "$db-shm"
version="$("$tool" --version)"
echo "$version"
init_args=()
if grep -q '^engine core none found' <<<"$version"; then
  init_args=(--plain-tables)
fi
echo "database: $db"

step "vornix init"
"$tool" init "$db" "${init_args[@]}"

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
